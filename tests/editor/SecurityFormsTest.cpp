// The groups-and-users window, the user dialog, the privilege window with its table list and
// field dialogs, on a secured database; every question and dialog answered by script.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

#include "SecurityWindowsSupport.h"
#include "editor/SecurityForms.h"
#include "platform/ui/Prompts.h"

using namespace brenwick;
using namespace editor_windows_test;
using plat::ui::ScriptedPrompts;
using plat::ui::TAnswer;

namespace {

const char* kInconsistency =
    "There are possible inconsistancies in privilege allocations: \r\n"
    "orders: Read data privilege allocated without Open object privilege\r\n"
    "Proceed?";

class SecurityFormsTest : public ::testing::Test {
protected:
  SecurityFormsTest() : path(dir.File("sec.vrk")) {
    CreateDatabaseFile(path, true);
    ConnectAs(db, path, "administrator", "vintol");
    sarnov::TSecurityManager& s = db.SecurityManager();
    s.AddGroup("clerks");
    s.AddUser("carl", "pw-carl", "clerks");
    CreateFilledTable(db, "orders", 3);
    CreateFilledTable(db, "stock", 2);
  }
  // Stores the clerks' privileges: Open object on every table, Create Object, View users, and
  // Read data on orders for the fields List.
  void StoreClerkPrivileges(const std::string& Fields) {
    sarnov::TPrivileges p;
    p.SetGroupName("clerks");
    auto add = [&](const std::string& Object, sarnov::TObjectPrivilegeType Type, const std::string& F) {
      sarnov::TObjectPrivilege* o = p.ObjectPrivileges().Add();
      o->SetObjectType(1);
      o->SetObjectName(Object);
      o->SetPrivilege(Type);
      o->SetFields(F);
    };
    add("ALL", sarnov::opOpenObject, "ALL");
    add("ALL", sarnov::opCreateObject, "ALL");
    add("orders", sarnov::opOpenObject, "ALL");
    add("orders", sarnov::opReadData, Fields);
    p.SystemPrivileges().Add()->SetPrivilege(sarnov::spViewUsers);
    db.SecurityManager().SetPrivileges(p, true);
  }
  // The clerks' privileges as stored: "object/type/fields" lines.
  std::vector<std::string> Stored() {
    sarnov::TPrivileges p;
    p.SetGroupName("clerks");
    db.SecurityManager().GetPrivileges(1, "ALL", p);
    std::vector<std::string> out;
    for (int i = 0; i < p.ObjectPrivileges().Count(); ++i) {
      const sarnov::TObjectPrivilege* o = p.ObjectPrivileges().GetItem(i);
      out.push_back(o->ObjectName() + "/" + std::to_string(o->Privilege()) + "/" + o->Fields());
    }
    for (int i = 0; i < p.SystemPrivileges().Count(); ++i)
      out.push_back("sys/" + std::to_string(p.SystemPrivileges().GetItem(i)->Privilege()));
    std::sort(out.begin(), out.end());
    return out;
  }
  static QTreeWidgetItem* ItemOf(QTreeWidget* List, const QString& Caption) {
    for (int i = 0; i < List->topLevelItemCount(); ++i)
      if (List->topLevelItem(i)->text(0) == Caption) return List->topLevelItem(i);
    return nullptr;
  }
  static void SelectEntry(TPrivilegeMgtForm& F, const QString& Entry) {
    F.lvTables->setCurrentItem(F.lvTables->findItems(Entry, Qt::MatchExactly).value(0));
  }
  static QStringList Entries(const TPrivilegeMgtForm& F) {
    QStringList out;
    for (int i = 0; i < F.lvTables->count(); ++i) out << F.lvTables->item(i)->text();
    return out;
  }

  plat::file::TSyncOffScope syncOff;
  paradox_test::TempDir dir;
  std::string path;
  sarnov::TVrkDataBase db;
  ScriptedPrompts prompts;
};

TEST_F(SecurityFormsTest, GroupButtonsFollowTheSelection) {
  TGroupMgtForm form(prompts);
  form.Setup(db);
  struct Case {
    const char* group;
    bool renameDelete, privileges, userButtons;
  } cases[] = {{"administrators", false, true, true}, {"ADMINISTRATORS", false, true, true}, {"clerks", true, true, true}};
  for (const Case& c : cases) {
    form.RefreshGroups(c.group);
    SCOPED_TRACE(c.group);
    ASSERT_NE(form.lbGroups->currentItem(), nullptr);
    EXPECT_EQ(form.btnRenameGroup->isEnabled(), c.renameDelete);
    EXPECT_EQ(form.btnDeleteGroup->isEnabled(), c.renameDelete);
    EXPECT_EQ(form.btnViewGroup->isEnabled(), c.privileges);
    EXPECT_EQ(form.btnDeleteUser->isEnabled(), c.userButtons);
    EXPECT_EQ(form.btnChangePword->isEnabled(), c.userButtons);
    EXPECT_TRUE(form.btnAddGroup->isEnabled());
    EXPECT_TRUE(form.btnAddUser->isEnabled());
  }
  // A new group: selected, no users, so the user buttons are off.
  prompts.AnswerInput(QString("temps"));
  form.btnAddGroup->click();
  EXPECT_EQ(prompts.Calls().back().Title, "Add new group");
  EXPECT_EQ(prompts.Calls().back().Text, "Enter a group name");
  EXPECT_EQ(form.lbGroups->currentItem()->text(), "temps");
  EXPECT_EQ(form.lbUsers->count(), 0);
  EXPECT_FALSE(form.btnDeleteUser->isEnabled());
  EXPECT_FALSE(form.btnChangePword->isEnabled());
  // A refused name shows the engine's text and leaves the list as it was.
  const int groups = form.lbGroups->count();
  prompts.AnswerInput(QString("temps"));
  form.btnAddGroup->click();
  ASSERT_EQ(prompts.Errors().size(), 1);
  EXPECT_TRUE(prompts.Errors()[0].contains("The requested object already exists")) << prompts.Errors()[0].toStdString();
  EXPECT_EQ(form.lbGroups->count(), groups);
  // Rename with its own texts.
  prompts.AnswerInput(QString("helpers"));
  form.btnRenameGroup->click();
  EXPECT_EQ(prompts.Calls().back().Title, "Rename the group: temps");
  EXPECT_EQ(prompts.Calls().back().Text, "Enter the new group name");
  EXPECT_EQ(form.lbGroups->currentItem()->text(), "helpers");
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
}

TEST_F(SecurityFormsTest, AddUserAsksUntilThePasswordsMatch) {
  TGroupMgtForm form(prompts);
  form.Setup(db);
  form.RefreshGroups("clerks");
  auto fill = [](const char* User, const char* P1, const char* P2) {
    return DialogScript<TNewUserForm>([=](TNewUserForm& F) {
      EXPECT_EQ(F.windowTitle(), "Add new user");
      EXPECT_EQ(F.ebUsername->maxLength(), 30);
      EXPECT_EQ(F.ebPassword1->echoMode(), QLineEdit::Password);
      F.ebUsername->setText(User);
      F.ebPassword1->setText(P1);
      F.ebPassword2->setText(P2);
      F.BitBtn2->click();
      return F.result();
    });
  };
  prompts.AnswerDialog(fill("dora", "one", "two"));
  prompts.AnswerDialog(fill("dora", "same", "same"));
  form.btnAddUser->click();
  EXPECT_EQ(prompts.Messages(), QStringList{"The passwords entered do not match"});
  EXPECT_FALSE(form.lbUsers->findItems("dora", Qt::MatchExactly).isEmpty());
  // Cancel adds nobody.
  prompts.AnswerDialog(QDialog::Rejected);
  form.btnAddUser->click();
  EXPECT_EQ(form.lbUsers->count(), 2);
  // Delete User asks; No keeps the user.
  form.lbUsers->setCurrentItem(form.lbUsers->findItems("dora", Qt::MatchExactly).value(0));
  prompts.AnswerQuestion(TAnswer::No);
  form.btnDeleteUser->click();
  EXPECT_EQ(prompts.Questions().back(), "Delete the user: dora");
  EXPECT_EQ(prompts.DefaultNoQuestions().back(), "Delete the user: dora");
  EXPECT_EQ(form.lbUsers->count(), 2);
  prompts.AnswerQuestion(TAnswer::Yes);
  form.lbUsers->setCurrentItem(form.lbUsers->findItems("dora", Qt::MatchExactly).value(0));
  form.btnDeleteUser->click();
  EXPECT_EQ(form.lbUsers->count(), 1);
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
}

TEST_F(SecurityFormsTest, ChangeLogonPasswordSavesTheNewPassword) {
  prompts.AnswerDialog(DialogScript<TNewUserForm>([](TNewUserForm& F) {
    EXPECT_EQ(F.windowTitle(), "Change user password");
    EXPECT_FALSE(F.ebUsername->isEnabled());
    EXPECT_EQ(F.ebUsername->text(), "administrator");
    F.ebPassword1->setText("a");
    F.ebPassword2->setText("b");
    return static_cast<int>(QDialog::Accepted);
  }));
  prompts.AnswerDialog(DialogScript<TNewUserForm>([](TNewUserForm& F) {
    F.ebPassword1->setText("new-pw");
    F.ebPassword2->setText("new-pw");
    return static_cast<int>(QDialog::Accepted);
  }));
  ChangeLogonPassword(db, prompts);
  EXPECT_EQ(prompts.Messages(),
            (QStringList{"The passwords entered do not match", "The new password has been saved"}));
  db.Disconnect();
  sarnov::TVrkDataBase other;
  EXPECT_NE(ErrorCodeOf([&] { ConnectAs(other, path, "administrator", "vintol"); }), 0u);
  sarnov::TVrkDataBase again;
  EXPECT_EQ(ErrorCodeOf([&] { ConnectAs(again, path, "administrator", "new-pw"); }), 0u);
}

TEST_F(SecurityFormsTest, DeleteGroupAsksItsWarning) {
  TGroupMgtForm form(prompts);
  form.Setup(db);
  for (TAnswer answer : {TAnswer::No, TAnswer::Yes}) {
    form.RefreshGroups("clerks");
    prompts.AnswerQuestion(answer);
    form.btnDeleteGroup->click();
    EXPECT_EQ(prompts.Calls().back().Text,
              "Delete this group and all it's users? Warning - all users in this group will be permenantly deleted.");
    EXPECT_EQ(prompts.Calls().back().MsgKind, plat::ui::TMsgKind::Warning);
    EXPECT_EQ(prompts.Calls().back().Default, plat::ui::TDefaultButton::No);
    EXPECT_EQ(form.lbGroups->findItems("clerks", Qt::MatchExactly).isEmpty(), answer == TAnswer::Yes);
  }
  EXPECT_EQ(form.lbGroups->currentRow(), 0);
}

TEST_F(SecurityFormsTest, PrivilegeWindowShowsStoredPrivileges) {
  StoreClerkPrivileges("ID,Notes");
  TPrivilegeMgtForm form(prompts);
  form.Setup(db, "clerks", false);
  EXPECT_EQ(form.windowTitle(), "Privileges for the group: clerks");
  EXPECT_EQ(Entries(form), (QStringList{"<default>", "orders"}));
  // Object privilege items: types 2 to 8, no "Create Object".
  QStringList captions;
  for (int i = 0; i < form.lvObjPrivileges->topLevelItemCount(); ++i)
    captions << form.lvObjPrivileges->topLevelItem(i)->text(0);
  EXPECT_EQ(captions, (QStringList{"Delete Object", "Open object", "Alter Object", "Insert data", "Delete data",
                                   "Read data", "Update data"}));
  EXPECT_EQ(form.lvObjPrivileges->headerItem()->text(1), "Applicable Fields");
  // "<default>" is shown first: Open object on every table, the create check box on.
  EXPECT_EQ(ItemOf(form.lvObjPrivileges, "Open object")->checkState(0), Qt::Checked);
  EXPECT_EQ(ItemOf(form.lvObjPrivileges, "Open object")->text(1), "ALL");
  EXPECT_TRUE(form.cbCreateObjPriv->isChecked());
  EXPECT_TRUE(form.cbCreateObjPriv->isEnabled());
  EXPECT_EQ(ItemOf(form.lvSysPrivileges, "View users")->checkState(0), Qt::Checked);
  EXPECT_EQ(ItemOf(form.lvSysPrivileges, "Edit users")->checkState(0), Qt::Unchecked);
  SelectEntry(form, "orders");
  EXPECT_EQ(ItemOf(form.lvObjPrivileges, "Read data")->checkState(0), Qt::Checked);
  EXPECT_EQ(ItemOf(form.lvObjPrivileges, "Read data")->text(1), "ID,NOTES");
  EXPECT_FALSE(form.cbCreateObjPriv->isEnabled());
  EXPECT_FALSE(form.Modified());
  EXPECT_FALSE(form.btnApply->isEnabled());
}

TEST_F(SecurityFormsTest, PrivilegeEditsAsATableOfActions) {
  StoreClerkPrivileges("ALL");
  TPrivilegeMgtForm form(prompts);
  form.Setup(db, "clerks", false);
  struct Action {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> expected;  // the edited privileges, sorted
  };
  auto check = [&](const QString& Caption, bool On) {
    ItemOf(form.lvObjPrivileges, Caption)->setCheckState(0, On ? Qt::Checked : Qt::Unchecked);
  };
  auto select = [&](const QString& Caption) {
    form.lvObjPrivileges->setCurrentItem(ItemOf(form.lvObjPrivileges, Caption));
  };
  auto edited = [&] {
    std::vector<std::string> out;
    const auto& objects = form.Privileges().ObjectPrivileges();
    for (int i = 0; i < objects.Count(); ++i)
      out.push_back(objects.GetItem(i)->ObjectName() + "/" + std::to_string(objects.GetItem(i)->Privilege()));
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<Action> actions = {
      {"check Insert data on orders",
       [&] {
         SelectEntry(form, "orders");
         check("Insert data", true);
       },
       {"ALL/1", "ALL/3", "orders/3", "orders/5", "orders/7"}},
      {"uncheck it", [&] { check("Insert data", false); }, {"ALL/1", "ALL/3", "orders/3", "orders/7"}},
      {"create objects off and on again gives one",
       [&] {
         SelectEntry(form, "<default>");
         form.cbCreateObjPriv->setChecked(false);
         form.cbCreateObjPriv->setChecked(true);
         form.cbCreateObjPriv->setChecked(true);
       },
       {"ALL/1", "ALL/3", "orders/3", "orders/7"}},
      {"Delete Object Privilege on <default>",
       [&] {
         select("Open object");
         form.btnDeletePriv->click();
       },
       {"ALL/1", "orders/3", "orders/7"}},
      {"Add table stock",
       [&] {
         prompts.AnswerDialog(DialogScript<TListDlgForm>([](TListDlgForm& F) {
           F.ListBox1->findItems("stock", Qt::MatchExactly).value(0)->setSelected(true);
           return static_cast<int>(QDialog::Accepted);
         }));
         form.btnAddTable->click();
         check("Delete data", true);
       },
       {"ALL/1", "orders/3", "orders/7", "stock/6"}},
      {"Delete table orders",
       [&] {
         SelectEntry(form, "orders");
         form.btnDeleteTable->click();
       },
       {"ALL/1", "stock/6"}},
  };
  for (const Action& a : actions) {
    SCOPED_TRACE(a.what);
    a.act();
    EXPECT_EQ(edited(), a.expected);
    EXPECT_TRUE(form.Modified());
    EXPECT_TRUE(form.btnApply->isEnabled());
  }
  // After deleting orders, the entry before it is selected; every table is listed: Add table is off.
  EXPECT_EQ(Entries(form), (QStringList{"<default>", "stock"}));
  EXPECT_EQ(form.lvTables->currentItem()->text(), "<default>");
  EXPECT_FALSE(form.btnDeleteTable->isEnabled());  // "<default>" cannot be deleted
  SelectEntry(form, "stock");
  EXPECT_TRUE(form.btnDeleteTable->isEnabled());
  EXPECT_TRUE(form.btnAddTable->isEnabled());  // 1 of 2 tables listed
  // Add table with nothing selected.
  prompts.AnswerDialog(QDialog::Accepted);
  form.btnAddTable->click();
  EXPECT_EQ(prompts.Errors(), QStringList{"No table was selected"});
  // Delete Object Privilege on an unchecked item: not enabled; the slot says it is missing.
  SelectEntry(form, "stock");
  select("Update data");
  EXPECT_FALSE(form.btnDeletePriv->isEnabled());
  form.DeleteObjectPrivilege();
  EXPECT_EQ(prompts.Messages(), QStringList{"The object privilege could not be found"});
  // Set Object Privilege Fields: only for Read/Update data on a table.
  select("Delete data");
  EXPECT_FALSE(form.btnEditPriv->isEnabled());
  check("Update data", true);
  select("Update data");
  EXPECT_TRUE(form.btnEditPriv->isEnabled());
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
}

TEST_F(SecurityFormsTest, ApplyAsksAboutInconsistenciesAndSaves) {
  StoreClerkPrivileges("ALL");
  TPrivilegeMgtForm form(prompts);
  form.Setup(db, "clerks", false);
  SelectEntry(form, "orders");
  ItemOf(form.lvObjPrivileges, "Open object")->setCheckState(0, Qt::Unchecked);
  const auto before = Stored();
  prompts.AnswerQuestion(TAnswer::No);
  form.btnApply->click();
  EXPECT_EQ(prompts.Questions(), QStringList{kInconsistency});
  EXPECT_EQ(Stored(), before);
  EXPECT_TRUE(form.Modified());
  prompts.AnswerQuestion(TAnswer::Yes);
  form.btnApply->click();
  EXPECT_FALSE(form.Modified());
  EXPECT_FALSE(form.btnApply->isEnabled());
  EXPECT_EQ(Stored(), (std::vector<std::string>{"ALL/1/ALL", "ALL/3/ALL", "orders/7/ALL", "sys/1"}));
}

TEST_F(SecurityFormsTest, FieldDialogListsEachFieldOnceAndAllIsStoredAsAll) {
  StoreClerkPrivileges("ID,Notes");
  TPrivilegeMgtForm form(prompts);
  form.Setup(db, "clerks", false);
  SelectEntry(form, "orders");
  form.lvObjPrivileges->setCurrentItem(ItemOf(form.lvObjPrivileges, "Read data"));
  ASSERT_TRUE(form.btnEditPriv->isEnabled());
  // The stored upper-case names show in the table's spelling, each in one list only.
  prompts.AnswerDialog(DialogScript<TObjPrivForm>([](TObjPrivForm& F) {
    EXPECT_EQ(F.windowTitle(), "Data Privilege Settings");
    EXPECT_EQ(F.Included(), (QStringList{"ID", "Notes"}));
    EXPECT_EQ(F.Available(), QStringList{"Name"});
    EXPECT_TRUE(F.ExcludeBtn->isEnabled());
    // "<" on Notes: it moves back, the included list selects the line at its place (clamped).
    F.DstList->item(1)->setSelected(true);
    F.ExcludeBtn->click();
    EXPECT_EQ(F.Included(), QStringList{"ID"});
    EXPECT_EQ(F.DstList->currentRow(), 0);
    EXPECT_TRUE(F.Changed());
    F.OKBtn->click();
    return F.result();
  }));
  form.btnEditPriv->click();
  EXPECT_EQ(ItemOf(form.lvObjPrivileges, "Read data")->text(1), "ID");
  // Showing the entry again selects its first item.
  EXPECT_EQ(form.lvObjPrivileges->currentItem()->text(0), "Delete Object");
  EXPECT_FALSE(form.btnEditPriv->isEnabled());
  form.lvObjPrivileges->setCurrentItem(ItemOf(form.lvObjPrivileges, "Read data"));
  // Every field included: stored as "ALL".
  prompts.AnswerDialog(DialogScript<TObjPrivForm>([](TObjPrivForm& F) {
    F.IncAllBtn->click();
    EXPECT_FALSE(F.IncludeBtn->isEnabled());
    return static_cast<int>(QDialog::Accepted);
  }));
  form.btnEditPriv->click();
  EXPECT_EQ(ItemOf(form.lvObjPrivileges, "Read data")->text(1), "ALL");
  form.lvObjPrivileges->setCurrentItem(ItemOf(form.lvObjPrivileges, "Read data"));
  // Nothing included: refused.
  prompts.AnswerDialog(DialogScript<TObjPrivForm>([](TObjPrivForm& F) {
    F.ExAllBtn->click();
    return static_cast<int>(QDialog::Accepted);
  }));
  form.btnEditPriv->click();
  EXPECT_EQ(prompts.Errors(), QStringList{"No fields were selected"});
  form.Apply();
  EXPECT_EQ(Stored(), (std::vector<std::string>{"ALL/1/ALL", "ALL/3/ALL", "orders/3/ALL", "orders/7/ALL", "sys/1"}));
}

TEST_F(SecurityFormsTest, ViewOnlyChangesNothing) {
  StoreClerkPrivileges("ALL");
  TPrivilegeMgtForm form(prompts);
  form.Setup(db, "clerks", true);
  for (QWidget* w : std::initializer_list<QWidget*>{form.btnAddTable, form.btnDeleteTable, form.btnDeletePriv,
                                                    form.btnEditPriv, form.btnApply, form.lvObjPrivileges,
                                                    form.lvSysPrivileges, form.cbCreateObjPriv})
    EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
  SelectEntry(form, "orders");
  EXPECT_FALSE(form.cbCreateObjPriv->isEnabled());
  EXPECT_FALSE(form.btnApply->isEnabled());
  EXPECT_FALSE(form.Modified());
}

TEST_F(SecurityFormsTest, AdministratorsCannotBeSavedAndTheWindowStaysModified) {
  TPrivilegeMgtForm form(prompts);
  form.Setup(db, "administrators", false);
  ItemOf(form.lvSysPrivileges, "Edit users")->setCheckState(0, Qt::Unchecked);
  form.btnApply->click();
  ASSERT_EQ(prompts.Errors().size(), 1);
  EXPECT_TRUE(prompts.Errors()[0].contains("The requested object cannot be edited")) << prompts.Errors()[0].toStdString();
  EXPECT_TRUE(form.Modified());
  // Closing with Yes whose save fails keeps the window open and modified.
  form.open();
  prompts.AnswerQuestion(TAnswer::Yes);
  form.BitBtn1->click();
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.Modified());
  form.BitBtn2->click();  // Cancel: closes without a question
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(prompts.Questions().size(), 1);
}

TEST_F(SecurityFormsTest, CloseQuestionYesNoCancel) {
  StoreClerkPrivileges("ALL");
  struct Case {
    TAnswer answer;
    bool stillOpen;
    bool saved;
  } cases[] = {{TAnswer::Cancel, true, false}, {TAnswer::No, false, false}, {TAnswer::Yes, false, true}};
  for (const Case& c : cases) {
    TPrivilegeMgtForm form(prompts);
    form.Setup(db, "clerks", false);
    ItemOf(form.lvSysPrivileges, "Edit groups")->setCheckState(0, Qt::Checked);
    form.open();
    prompts.AnswerQuestion(c.answer);
    form.BitBtn1->click();
    EXPECT_EQ(prompts.Questions().back(),
              "The current privileges have been altered - do you want to save the changes?");
    EXPECT_EQ(form.isVisible(), c.stillOpen);
    const auto stored = Stored();
    EXPECT_EQ(std::find(stored.begin(), stored.end(), "sys/4") != stored.end(), c.saved);
    form.BitBtn2->click();
  }
}

TEST_F(SecurityFormsTest, SavedPrivilegesBindAMemberOfTheGroup) {
  TPrivilegeMgtForm form(prompts);
  form.Setup(db, "clerks", false);
  // Open object and Read data on orders for ID and Name only; nothing on stock (listed, none held).
  prompts.AnswerDialog(DialogScript<TListDlgForm>([](TListDlgForm& F) {
    F.cbSelectAll->setChecked(true);
    return static_cast<int>(QDialog::Accepted);
  }));
  form.btnAddTable->click();
  SelectEntry(form, "orders");
  ItemOf(form.lvObjPrivileges, "Open object")->setCheckState(0, Qt::Checked);
  ItemOf(form.lvObjPrivileges, "Read data")->setCheckState(0, Qt::Checked);
  form.lvObjPrivileges->setCurrentItem(ItemOf(form.lvObjPrivileges, "Read data"));
  prompts.AnswerDialog(DialogScript<TObjPrivForm>([](TObjPrivForm& F) {
    F.DstList->findItems("Notes", Qt::MatchExactly).value(0)->setSelected(true);
    F.ExcludeBtn->click();
    return static_cast<int>(QDialog::Accepted);
  }));
  form.btnEditPriv->click();
  form.Apply();
  ASSERT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join("|").toStdString();
  ASSERT_FALSE(form.Modified());
  db.Disconnect();

  sarnov::TVrkDataBase member;
  ConnectAs(member, path, "carl", "pw-carl");
  sarnov::TVrkTable orders;
  orders.SetDataBase(&member);
  orders.SetTableName("orders");
  orders.Open();
  orders.First();
  EXPECT_EQ(orders.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(orders.FieldByName("Name").AsString(), "N1");
  EXPECT_FALSE(orders.FieldByName("Notes").Visible());  // hidden field
  orders.Close();
  sarnov::TVrkTable stock;
  stock.SetDataBase(&member);
  stock.SetTableName("stock");
  EXPECT_EQ(ErrorCodeOf([&] { stock.Open(); }), 10624u);
}

}  // namespace
