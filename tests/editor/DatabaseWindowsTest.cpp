// The properties dialog and the opened-database window: the encryption rule, the key check,
// read-only mode, buttons by connection, rename limits, the picker's Browse, and closing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

#include "EditorFixture.h"
#include "editor/DBPropertiesForm.h"
#include "editor/EditorTexts.h"
#include "editor/OpenDataBaseForm.h"
#include "editor/TableDataForm.h"

namespace brenwick::test {
namespace {

using plat::ui::TAnswer;

TEST_F(EditorTest, PropertiesEncryptionRuleAndKeyCheck) {
  TDBPropertiesForm form(prompts);
  form.SetReadOnlyMode(false);
  EXPECT_FALSE(form.ebMasterKey1->isEnabled());
  EXPECT_FALSE(form.cbPasswordAccess->isEnabled());
  form.cbEncryption->click();
  EXPECT_TRUE(form.ebMasterKey1->isEnabled());
  EXPECT_TRUE(form.ebMasterKey2->isEnabled());
  EXPECT_TRUE(form.cbPasswordAccess->isEnabled());
  form.ebMasterKey1->setText("secret-1");
  form.ebMasterKey2->setText("secret-2");
  // Create with differing keys: the message, and the dialog stays open.
  form.show();
  form.btnCreate->click();
  EXPECT_EQ(prompts.Messages(), QStringList{texts::SKeysDoNotMatch});
  EXPECT_TRUE(form.isVisible());
  form.ebMasterKey2->setText("secret-1");
  form.btnCreate->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), QDialog::Accepted);
  // Unticking empties both keys and disables user management.
  form.cbEncryption->click();
  EXPECT_EQ(form.ebMasterKey1->text(), "");
  EXPECT_EQ(form.ebMasterKey2->text(), "");
  EXPECT_FALSE(form.cbPasswordAccess->isEnabled());
  form.SetReadOnlyMode(true);
  for (QWidget* w : std::initializer_list<QWidget*>{form.ebDBName, form.ebOwner, form.cbDefaultSort, form.cbEncryption,
                                                    form.cbPasswordAccess, form.ebMasterKey1})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_EQ(form.btnCreate->text(), "Done");
}

TEST_F(EditorTest, PropertiesCommandShowsAPlaceholderForTheKey) {
  const QString file = File("enc.vrk");
  {
    sarnov::TVrkDataBase db;
    db.SetDataBaseName(file.toStdString());
    db.SetUseEncryption(true);
    db.SetMasterKey("the-real-key");
    db.CreateDatabase();
  }
  login.Key = "the-real-key";
  Open(file);
  prompts.AnswerDialog([](QDialog& D) {
    auto& f = dynamic_cast<TDBPropertiesForm&>(D);
    EXPECT_EQ(f.ebDBName->text(), "enc.vrk");
    EXPECT_TRUE(f.cbEncryption->isChecked());
    EXPECT_EQ(f.ebMasterKey1->text(), "********");
    EXPECT_EQ(f.ebMasterKey2->text(), "********");
    EXPECT_EQ(f.btnCreate->text(), "Done");
    f.btnCreate->click();  // read-only: closes
    return f.result();
  });
  main->actProperties->trigger();
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
  EXPECT_EQ(prompts.Messages(), QStringList{});
}

TEST_F(EditorTest, OpenedDatabaseButtonsByConnection) {
  const QString file = MakeDatabase("db.vrk");
  struct Case {
    bool exclusive, readOnly;
    bool newTable, exclusiveButtons;
  } cases[] = {{true, false, true, true}, {false, false, true, false}, {false, true, false, false}};
  for (const Case& c : cases) {
    Open(file, c.exclusive, c.readOnly);
    TOpenDataBaseForm* form = main->FindOpenDatabaseForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->ListView1->count(), 2);
    EXPECT_EQ(form->SelectedTable(), form->ListView1->item(0)->text());
    EXPECT_EQ(form->btnNew->isEnabled(), c.newTable);
    for (QPushButton* b : {form->btnDelete, form->btnRestructure, form->btnRename})
      EXPECT_EQ(b->isEnabled(), c.exclusiveButtons);
    EXPECT_TRUE(form->btnBrowse->isHidden());
  }
}

// Deleting a table and a new database over an existing file ask with No as the default
// button; No keeps the table and the file.
TEST_F(EditorTest, DestructiveQuestionsDefaultToNo) {
  const QString file = MakeDatabase("db.vrk");
  Open(file);
  TOpenDataBaseForm* form = main->FindOpenDatabaseForm();
  ASSERT_NE(form, nullptr);
  form->ListView1->setCurrentRow(form->ListView1->row(form->ListView1->findItems("Plain", Qt::MatchExactly)[0]));
  prompts.AnswerQuestion(TAnswer::No);
  form->btnDelete->click();
  EXPECT_EQ(prompts.DefaultNoQuestions(), QStringList{QString(texts::SConfirmDeleteTable) + "Plain" + texts::SAllDataLost});
  EXPECT_EQ(form->ListView1->findItems("Plain", Qt::MatchExactly).size(), 1);

  prompts.Clear();
  const qint64 size = QFileInfo(file).size();
  prompts.AnswerDialog([](QDialog&) { return int(QDialog::Accepted); });
  prompts.AnswerSave(file);
  prompts.AnswerQuestion(TAnswer::No);
  main->actNew->trigger();
  EXPECT_EQ(prompts.DefaultNoQuestions(), QStringList{texts::SDatabaseExists1 + file + texts::SDatabaseExists2});
  EXPECT_EQ(QFileInfo(file).size(), size);
  EXPECT_TRUE(main->IsConnected());
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
}

TEST_F(EditorTest, RenameTableLengthLimit) {
  Open(MakeDatabase("db.vrk"));
  TOpenDataBaseForm* form = main->FindOpenDatabaseForm();
  ASSERT_NE(form, nullptr);
  const QString name40(40, 'r'), name41(41, 'r');
  form->ListView1->setCurrentRow(form->ListView1->row(form->ListView1->findItems("Plain", Qt::MatchExactly)[0]));
  prompts.AnswerInput(name41);
  form->btnRename->click();
  EXPECT_EQ(prompts.Errors(), QStringList{QString(texts::STableNameTooLong1) + "40" + texts::STableNameTooLong2});
  EXPECT_EQ(form->ListView1->findItems("Plain", Qt::MatchExactly).size(), 1);
  EXPECT_EQ(prompts.Calls()[0].Text, QString(texts::SRenamePrompt) + "Plain");
  prompts.Clear();
  prompts.AnswerInput(name40);
  form->btnRename->click();
  EXPECT_EQ(prompts.Errors(), QStringList{});
  EXPECT_EQ(form->ListView1->findItems(name40, Qt::MatchExactly).size(), 1);
}

TEST_F(EditorTest, PickerBrowseToTheMainFileThroughALinkAndToAnother) {
  const QString mainFile = MakeDatabase("db.vrk");
  const QString other = MakeDatabase("other.vrk");
  ASSERT_TRUE(QFile::link(mainFile, File("link.vrk")));
  Open(mainFile);
  sarnov::TVrkDataBase picker;
  TOpenDataBaseDialog dialog(*main);
  TOpenDataBaseForm* form = dialog.Form();
  form->SetupPicker(&Db(), &picker);
  EXPECT_FALSE(form->btnBrowse->isHidden());
  EXPECT_TRUE(form->btnNew->isHidden());
  prompts.AnswerOpen(File("link.vrk"));
  form->btnBrowse->click();
  EXPECT_EQ(form->ShownDatabase(), &Db());
  EXPECT_FALSE(picker.Connected());
  prompts.AnswerOpen(other);
  form->btnBrowse->click();
  EXPECT_EQ(prompts.Errors(), QStringList{});
  EXPECT_EQ(form->ShownDatabase(), &picker);
  EXPECT_TRUE(picker.Connected());
  EXPECT_TRUE(picker.ReadOnly());
  EXPECT_EQ(form->ListView1->count(), 2);
  picker.Disconnect();
}

TEST_F(EditorTest, ClosingTheOpenedDatabaseWindowDisconnects) {
  Open(MakeDatabase("db.vrk"));
  main->ShowTableData("Parts");
  main->ShowTableData("Plain");
  EXPECT_EQ(main->MdiArea()->subWindowList().size(), 3);
  TOpenDataBaseForm* form = main->FindOpenDatabaseForm();
  ASSERT_NE(form, nullptr);
  qobject_cast<QMdiSubWindow*>(form->parentWidget())->close();
  EXPECT_FALSE(main->IsConnected());
  EXPECT_EQ(main->FindTableDataForm("Parts"), nullptr);
  EXPECT_EQ(main->FindTableDataForm("Plain"), nullptr);
  EXPECT_EQ(main->FindOpenDatabaseForm(), nullptr);
  EXPECT_EQ(main->StatusPanels[1]->text(), texts::SNotConnected);
}

}  // namespace
}  // namespace brenwick::test
