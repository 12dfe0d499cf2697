#include "editor/SecurityForms.h"

#include <stdexcept>

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkSecurity.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkPrivileges.h"
#include "platform/ui/ErrorGuard.h"
#include "platform/ui/Prompts.h"

namespace brenwick {

namespace {

constexpr const char* SPasswordsDiffer = "The passwords entered do not match";
constexpr const char* SPasswordSaved = "The new password has been saved";
constexpr const char* SDeleteGroupQuestion =
    "Delete this group and all it's users? Warning - all users in this group will be permenantly deleted.";
constexpr const char* SPrivilegesAltered =
    "The current privileges have been altered - do you want to save the changes?";
constexpr const char* SPrivilegeNotFound = "The object privilege could not be found";
constexpr const char* SNoTableSelected = "No table was selected";
constexpr const char* SNoFieldsSelected = "No fields were selected";
constexpr const char* SPrivilegeMissing = "Internal error - Object privilege could not be found";
constexpr const char* SInconsistent = "There are possible inconsistancies in privilege allocations: \r\n";
constexpr const char* SInconsistentLine = "%1: %2 privilege allocated without %3 privilege\r\n";
constexpr const char* SAllObjects = "ALL";

QString Q(const std::string& S) { return QString::fromStdString(S); }
std::string S(const QString& Q) { return Q.toStdString(); }
bool SameText(const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) == 0; }

// Comma text as the security manager reads it: names with a space, comma or quote are quoted.
QString JoinCommaText(const QStringList& Items) {
  QStringList out;
  for (const QString& item : Items) {
    if (item.contains(' ') || item.contains(',') || item.contains('"')) {
      QString quoted = item;
      quoted.replace("\"", "\"\"");
      out << "\"" + quoted + "\"";
    } else {
      out << item;
    }
  }
  return out.join(',');
}

QStringList SplitCommaText(const QString& Text) {
  QStringList out;
  QString cur;
  bool quoted = false;
  for (qsizetype i = 0; i < Text.size(); ++i) {
    const QChar c = Text[i];
    if (c == '"') {
      if (quoted && i + 1 < Text.size() && Text[i + 1] == '"') {
        cur += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if ((c == ',' || c == ';') && !quoted) {
      if (!cur.isEmpty()) out << cur;
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.isEmpty()) out << cur;
  return out;
}

QStringList ToQStringList(const std::vector<std::string>& List) {
  QStringList out;
  for (const auto& s : List) out << Q(s);
  return out;
}

// The held object privilege of Type on Object (names without regard to case), or -1.
int FindObjectPrivilege(const sarnov::TObjectPrivileges& List, const QString& Object, int Type) {
  for (int32_t i = 0; i < List.Count(); ++i) {
    const sarnov::TObjectPrivilege* p = List.GetItem(i);
    if (p->Privilege() == Type && SameText(Q(p->ObjectName()), Object)) return i;
  }
  return -1;
}

int FindSystemPrivilege(const sarnov::TSystemPrivileges& List, int Type) {
  for (int32_t i = 0; i < List.Count(); ++i)
    if (List.GetItem(i)->Privilege() == Type) return i;
  return -1;
}

QLabel* Caption(const QString& Text, QWidget* Buddy, QWidget* Parent) {
  auto* label = new QLabel(Text, Parent);
  label->setBuddy(Buddy);
  return label;
}

// Lists shown read-only take the menu colour, editable ones the window colour.
void SetListColour(QWidget* List, bool ViewOnly) {
  QPalette palette = List->palette();
  palette.setColor(QPalette::Base, ViewOnly ? List->palette().color(QPalette::Window)
                                            : QWidget().palette().color(QPalette::Base));
  List->setPalette(palette);
}

}  // namespace

// ---- TNewUserForm -------------------------------------------------------------------------

TNewUserForm::TNewUserForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName("NewUserForm");
  setWindowTitle("Add new user");
  ebUsername = new QLineEdit(this);
  ebPassword1 = new QLineEdit(this);
  ebPassword2 = new QLineEdit(this);
  for (QLineEdit* edit : {ebUsername, ebPassword1, ebPassword2}) edit->setMaxLength(30);
  ebPassword1->setEchoMode(QLineEdit::Password);
  ebPassword2->setEchoMode(QLineEdit::Password);
  BitBtn1 = new QPushButton("Cancel", this);
  BitBtn2 = new QPushButton("OK", this);
  BitBtn2->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::reject);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::accept);

  auto* grid = new QGridLayout;
  grid->addWidget(Caption("User name:", ebUsername, this), 0, 0);
  grid->addWidget(ebUsername, 0, 1);
  grid->addWidget(Caption("Password:", ebPassword1, this), 1, 0);
  grid->addWidget(ebPassword1, 1, 1);
  grid->addWidget(Caption("Confirm password:", ebPassword2, this), 2, 0);
  grid->addWidget(ebPassword2, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
}

void TNewUserForm::SetChangePassword(const QString& UserName) {
  setWindowTitle("Change user password");
  ebUsername->setText(UserName);
  ebUsername->setEnabled(false);
  QPalette palette = ebUsername->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Button));
  ebUsername->setPalette(palette);
  ebPassword1->setFocus();
}

namespace {

// Shows Form until its two passwords match (true) or it is cancelled (false).
bool AskMatchingPasswords(TNewUserForm& Form, plat::ui::Prompts& Prompts, QWidget* Parent) {
  for (;;) {
    if (Prompts.Exec(Form) != QDialog::Accepted) return false;
    if (Form.ebPassword1->text() == Form.ebPassword2->text()) return true;
    Prompts.Message(SPasswordsDiffer, Parent);
  }
}

}  // namespace

void ChangeLogonPassword(sarnov::TVrkDataBase& Database, plat::ui::Prompts& Prompts, QWidget* Parent) {
  sarnov::TSecurityManager& security = Database.SecurityManager();
  const QString user = Q(security.CurrentUser());
  TNewUserForm form(Parent);
  form.SetChangePassword(user);
  if (!AskMatchingPasswords(form, Prompts, Parent)) return;
  security.ChangePassword(S(user), S(form.ebPassword1->text()));
  Prompts.Message(SPasswordSaved, Parent);
}

// ---- TGroupMgtForm ------------------------------------------------------------------------

TGroupMgtForm::TGroupMgtForm(plat::ui::Prompts& Prompts, QWidget* Parent) : QDialog(Parent), prompts_(Prompts) {
  setObjectName("GroupMgtForm");
  setWindowTitle("Groups and Users");
  resize(557, 351);
  auto* pages = new QTabWidget(this);
  auto* page = new QWidget;
  pages->addTab(page, "Group and User Management");

  lbGroups = new QListWidget(page);
  lbUsers = new QListWidget(page);
  btnAddGroup = new QPushButton("Add Group", page);
  btnDeleteGroup = new QPushButton("Delete Group", page);
  btnRenameGroup = new QPushButton("Rename Group", page);
  btnViewGroup = new QPushButton("Edit Privileges", page);
  btnAddUser = new QPushButton("Add User", page);
  btnDeleteUser = new QPushButton("Delete User", page);
  btnChangePword = new QPushButton("Change Password", page);
  BitBtn1 = new QPushButton("Close", this);
  BitBtn1->setDefault(true);

  auto* groupButtons = new QVBoxLayout;
  for (QPushButton* b : {btnAddGroup, btnDeleteGroup, btnRenameGroup, btnViewGroup}) groupButtons->addWidget(b);
  groupButtons->addStretch();
  auto* userButtons = new QVBoxLayout;
  for (QPushButton* b : {btnAddUser, btnDeleteUser, btnChangePword}) userButtons->addWidget(b);
  userButtons->addStretch();
  auto* grid = new QGridLayout(page);
  grid->addWidget(Caption("Groups:", lbGroups, page), 0, 0);
  grid->addWidget(lbGroups, 1, 0);
  grid->addLayout(groupButtons, 1, 1);
  grid->addWidget(Caption("Users:", lbUsers, page), 0, 2);
  grid->addWidget(lbUsers, 1, 2);
  grid->addLayout(userButtons, 1, 3);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(BitBtn1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages, 1);
  layout->addLayout(bottom);

  auto guarded = [this](void (TGroupMgtForm::*Action)()) {
    return plat::ui::Guarded(prompts_, this, [this, Action](auto&&...) { (this->*Action)(); });
  };
  connect(lbGroups, &QListWidget::currentRowChanged, this, guarded(&TGroupMgtForm::RefreshUsers));
  connect(lbUsers, &QListWidget::currentRowChanged, this, guarded(&TGroupMgtForm::UpdateButtons));
  connect(btnAddGroup, &QPushButton::clicked, this, guarded(&TGroupMgtForm::AddGroup));
  connect(btnRenameGroup, &QPushButton::clicked, this, guarded(&TGroupMgtForm::RenameGroup));
  connect(btnDeleteGroup, &QPushButton::clicked, this, guarded(&TGroupMgtForm::DeleteGroup));
  connect(btnViewGroup, &QPushButton::clicked, this, guarded(&TGroupMgtForm::EditPrivileges));
  connect(btnAddUser, &QPushButton::clicked, this, guarded(&TGroupMgtForm::AddUser));
  connect(btnDeleteUser, &QPushButton::clicked, this, guarded(&TGroupMgtForm::DeleteUser));
  connect(btnChangePword, &QPushButton::clicked, this, guarded(&TGroupMgtForm::ChangePassword));
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

void TGroupMgtForm::Setup(sarnov::TVrkDataBase& Database) {
  db_ = &Database;
  RefreshGroups(QString());
  UpdateButtons();
}

QString TGroupMgtForm::SelectedGroup() const {
  const QListWidgetItem* item = lbGroups->currentItem();
  return item && item->isSelected() ? item->text() : QString();
}

QString TGroupMgtForm::SelectedUser() const {
  const QListWidgetItem* item = lbUsers->currentItem();
  return item && item->isSelected() ? item->text() : QString();
}

void TGroupMgtForm::RefreshGroups(const QString& SelectName) {
  std::vector<std::string> names;
  db_->SecurityManager().ListGroupNames(names);
  {
    const QSignalBlocker blocker(lbGroups);
    lbGroups->clear();
    lbGroups->addItems(ToQStringList(names));
    int selected = -1;
    if (lbGroups->count() > 0) {
      selected = 0;
      if (!SelectName.isEmpty()) {
        selected = -1;
        for (int i = 0; i < lbGroups->count(); ++i)
          if (SameText(lbGroups->item(i)->text(), SelectName)) {
            selected = i;
            break;
          }
      }
    }
    lbGroups->setCurrentRow(selected);
  }
  RefreshUsers();
}

void TGroupMgtForm::RefreshUsers() {
  const QString group = SelectedGroup();
  std::vector<std::string> names;
  if (!group.isEmpty()) db_->SecurityManager().ListUserNames(S(group), names);
  {
    const QSignalBlocker blocker(lbUsers);
    lbUsers->clear();
    lbUsers->addItems(ToQStringList(names));
    lbUsers->setCurrentRow(lbUsers->count() > 0 ? 0 : -1);
  }
  UpdateButtons();
}

void TGroupMgtForm::UpdateButtons() {
  const QString group = SelectedGroup();
  const bool other = !group.isEmpty() && !SameText(group, "administrators");
  btnRenameGroup->setEnabled(other);
  btnDeleteGroup->setEnabled(other);
  btnViewGroup->setEnabled(!group.isEmpty());
  const bool user = !SelectedUser().isEmpty();
  btnDeleteUser->setEnabled(user);
  btnChangePword->setEnabled(user);
  btnAddGroup->setEnabled(true);
  btnAddUser->setEnabled(true);
}

void TGroupMgtForm::AddGroup() {
  const std::optional<QString> name = prompts_.Input("Add new group", "Enter a group name", QString(), this);
  if (!name) return;
  db_->SecurityManager().AddGroup(S(*name));
  RefreshGroups(*name);
}

void TGroupMgtForm::RenameGroup() {
  const QString old = SelectedGroup();
  if (old.isEmpty()) return;
  const std::optional<QString> name =
      prompts_.Input("Rename the group: " + old, "Enter the new group name", QString(), this);
  if (!name) return;
  db_->SecurityManager().RenameGroup(S(old), S(*name));
  RefreshGroups(*name);
}

void TGroupMgtForm::DeleteGroup() {
  const QString group = SelectedGroup();
  if (group.isEmpty()) return;
  if (prompts_.Question(SDeleteGroupQuestion, plat::ui::TButtons::YesNo, plat::ui::TMsgKind::Warning, this,
                        plat::ui::TDefaultButton::No) !=
      plat::ui::TAnswer::Yes)
    return;
  db_->SecurityManager().DeleteGroup(S(group));
  RefreshGroups(QString());
}

void TGroupMgtForm::AddUser() {
  const QString group = SelectedGroup();
  if (group.isEmpty()) return;
  TNewUserForm form(this);
  if (!AskMatchingPasswords(form, prompts_, this)) return;
  db_->SecurityManager().AddUser(S(form.ebUsername->text()), S(form.ebPassword1->text()), S(group));
  RefreshUsers();
}

void TGroupMgtForm::ChangePassword() {
  const QString user = SelectedUser();
  if (user.isEmpty()) return;
  TNewUserForm form(this);
  form.SetChangePassword(user);
  if (!AskMatchingPasswords(form, prompts_, this)) return;
  db_->SecurityManager().ChangePassword(S(user), S(form.ebPassword1->text()));
}

void TGroupMgtForm::DeleteUser() {
  const QString user = SelectedUser();
  if (user.isEmpty()) return;
  if (prompts_.ConfirmLoss("Delete the user: " + user, plat::ui::TMsgKind::Confirmation, this))
    db_->SecurityManager().DeleteUser(S(user));
  RefreshUsers();
}

void TGroupMgtForm::EditPrivileges() {
  const QString group = SelectedGroup();
  if (group.isEmpty()) return;
  TPrivilegeMgtForm form(prompts_, this);
  form.Setup(*db_, group, false);
  prompts_.Exec(form);
}

// ---- TObjPrivForm -------------------------------------------------------------------------

TObjPrivForm::TObjPrivForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName("ObjPrivForm");
  setWindowTitle("Data Privilege Settings");
  resize(393, 278);
  auto* box = new QFrame(this);
  auto* boxLabel = new QLabel("Fields included in privilege", this);
  SrcList = new QListWidget(box);
  SrcList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  SrcList->setSortingEnabled(true);
  DstList = new QListWidget(box);
  DstList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  IncludeBtn = new QPushButton(">", box);
  IncAllBtn = new QPushButton(">>", box);
  ExcludeBtn = new QPushButton("<", box);
  ExAllBtn = new QPushButton("<<", box);
  ExcludeBtn->setEnabled(false);
  ExAllBtn->setEnabled(false);
  OKBtn = new QPushButton("OK", this);
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton("Cancel", this);

  auto* moves = new QVBoxLayout;
  moves->addStretch();
  for (QPushButton* b : {IncludeBtn, IncAllBtn, ExcludeBtn, ExAllBtn}) moves->addWidget(b);
  moves->addStretch();
  auto* grid = new QGridLayout(box);
  grid->addWidget(Caption("Available Fields:", SrcList, box), 0, 0);
  grid->addWidget(SrcList, 1, 0);
  grid->addLayout(moves, 1, 1);
  grid->addWidget(Caption("Included Fields:", DstList, box), 0, 2);
  grid->addWidget(DstList, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(boxLabel);
  layout->addWidget(box, 1);
  layout->addLayout(buttons);

  connect(IncludeBtn, &QPushButton::clicked, this, &TObjPrivForm::Include);
  connect(IncAllBtn, &QPushButton::clicked, this, &TObjPrivForm::IncludeAll);
  connect(ExcludeBtn, &QPushButton::clicked, this, &TObjPrivForm::Exclude);
  connect(ExAllBtn, &QPushButton::clicked, this, &TObjPrivForm::ExcludeAll);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TObjPrivForm::Setup(const sarnov::TObjectPrivilege* Privilege, const QStringList& FieldNames) {
  SrcList->clear();
  DstList->clear();
  if (!Privilege) {
    SrcList->addItems(FieldNames);
  } else if (SameText(Q(Privilege->Fields()), SAllObjects)) {
    DstList->addItems(FieldNames);
  } else {
    // Included: the privilege's fields in the table's spelling, each once; available: the rest.
    QStringList included;
    for (const QString& name : SplitCommaText(Q(Privilege->Fields()))) {
      QString shown = name;
      for (const QString& field : FieldNames)
        if (SameText(field, name)) shown = field;
      bool present = false;
      for (const QString& i : included) present = present || SameText(i, shown);
      if (!present) included << shown;
    }
    DstList->addItems(included);
    for (const QString& field : FieldNames) {
      bool present = false;
      for (const QString& i : included) present = present || SameText(i, field);
      if (!present) SrcList->addItem(field);
    }
  }
  changed_ = false;
  UpdateButtons();
}

QStringList TObjPrivForm::Available() const {
  QStringList out;
  for (int i = 0; i < SrcList->count(); ++i) out << SrcList->item(i)->text();
  return out;
}

QStringList TObjPrivForm::Included() const {
  QStringList out;
  for (int i = 0; i < DstList->count(); ++i) out << DstList->item(i)->text();
  return out;
}

void TObjPrivForm::MoveSelected(QListWidget* From, QListWidget* To) {
  int first = -1;
  for (int i = 0; i < From->count(); ++i)
    if (From->item(i)->isSelected()) {
      first = i;
      break;
    }
  if (first < 0) return;
  for (int i = From->count() - 1; i >= 0; --i)
    if (From->item(i)->isSelected()) To->addItem(From->takeItem(i));
  To->clearSelection();
  From->clearSelection();
  if (From->count() > 0) {
    const int row = std::min(first, From->count() - 1);
    From->setCurrentRow(row);
    From->item(row)->setSelected(true);
  }
  From->setFocus();
  changed_ = true;
  UpdateButtons();
}

void TObjPrivForm::MoveAll(QListWidget* From, QListWidget* To) {
  while (From->count() > 0) To->addItem(From->takeItem(0));
  To->clearSelection();
  changed_ = true;
  UpdateButtons();
}

void TObjPrivForm::Include() { MoveSelected(SrcList, DstList); }
void TObjPrivForm::IncludeAll() { MoveAll(SrcList, DstList); }
void TObjPrivForm::Exclude() { MoveSelected(DstList, SrcList); }
void TObjPrivForm::ExcludeAll() { MoveAll(DstList, SrcList); }

void TObjPrivForm::UpdateButtons() {
  const bool available = SrcList->count() > 0;
  const bool included = DstList->count() > 0;
  IncludeBtn->setEnabled(available);
  IncAllBtn->setEnabled(available);
  ExcludeBtn->setEnabled(included);
  ExAllBtn->setEnabled(included);
}

// ---- TListDlgForm -------------------------------------------------------------------------

TListDlgForm::TListDlgForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName("ListDlgForm");
  setWindowTitle("Choose Tables");
  ListBox1 = new QListWidget(this);
  ListBox1->setSelectionMode(QAbstractItemView::MultiSelection);
  OKBtn = new QPushButton("OK", this);
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton("Cancel", this);
  cbSelectAll = new QCheckBox("Select All", this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cbSelectAll);
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(ListBox1, 1);
  layout->addLayout(buttons);
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  connect(ListBox1, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  connect(cbSelectAll, &QCheckBox::toggled, this, [this](bool Checked) {
    if (Checked) ListBox1->selectAll();
    else ListBox1->clearSelection();
  });
}

QStringList TListDlgForm::Selected() const {
  QStringList out;
  for (int i = 0; i < ListBox1->count(); ++i)
    if (ListBox1->item(i)->isSelected()) out << ListBox1->item(i)->text();
  return out;
}

// ---- TPrivilegeMgtForm --------------------------------------------------------------------

TPrivilegeMgtForm::TPrivilegeMgtForm(plat::ui::Prompts& Prompts, QWidget* Parent)
    : QDialog(Parent), prompts_(Prompts), privileges_(std::make_unique<sarnov::TPrivileges>()) {
  setObjectName("PrivilegeMgtForm");
  resize(560, 380);
  PageControl = new QTabWidget(this);

  auto* objPage = new QWidget;
  lvTables = new QListWidget(objPage);
  lvObjPrivileges = new QTreeWidget(objPage);
  lvObjPrivileges->setColumnCount(2);
  lvObjPrivileges->setHeaderLabels({"Privilege Type", "Applicable Fields"});
  lvObjPrivileges->setColumnWidth(0, 120);
  lvObjPrivileges->setColumnWidth(1, 260);
  lvObjPrivileges->setRootIsDecorated(false);
  lvObjPrivileges->setSelectionBehavior(QAbstractItemView::SelectRows);
  btnDeletePriv = new QPushButton("Delete Object Privilege", objPage);
  btnEditPriv = new QPushButton("Set Object Privilege Fields", objPage);
  btnAddTable = new QPushButton("Add table", objPage);
  btnDeleteTable = new QPushButton("Delete table", objPage);
  auto* panel = new QFrame(objPage);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  cbCreateObjPriv = new QCheckBox("Can create new objects of this type", panel);
  auto* panelLayout = new QHBoxLayout(panel);
  panelLayout->addWidget(cbCreateObjPriv);

  auto* tableButtons = new QHBoxLayout;
  tableButtons->addWidget(btnAddTable);
  tableButtons->addWidget(btnDeleteTable);
  auto* privButtons = new QHBoxLayout;
  privButtons->addWidget(btnDeletePriv);
  privButtons->addWidget(btnEditPriv);
  auto* objGrid = new QGridLayout(objPage);
  objGrid->addWidget(Caption("Tables with privileges allocated", lvTables, objPage), 0, 0);
  objGrid->addWidget(lvTables, 1, 0);
  objGrid->addLayout(tableButtons, 2, 0);
  objGrid->addWidget(Caption("Table Privileges", lvObjPrivileges, objPage), 0, 1);
  objGrid->addWidget(lvObjPrivileges, 1, 1);
  objGrid->addLayout(privButtons, 2, 1);
  objGrid->addWidget(panel, 3, 0, 1, 2);
  objGrid->setColumnStretch(1, 2);
  PageControl->addTab(objPage, "Data Object Privileges");

  auto* sysPage = new QWidget;
  lvSysPrivileges = new QTreeWidget(sysPage);
  lvSysPrivileges->setColumnCount(1);
  lvSysPrivileges->setHeaderLabels({"Privilege Type"});
  lvSysPrivileges->setColumnWidth(0, 180);
  lvSysPrivileges->setRootIsDecorated(false);
  auto* sysLayout = new QVBoxLayout(sysPage);
  sysLayout->addWidget(lvSysPrivileges);
  PageControl->addTab(sysPage, "System Privileges");

  BitBtn1 = new QPushButton("Done", this);
  BitBtn1->setDefault(true);
  btnApply = new QPushButton("Apply", this);
  BitBtn2 = new QPushButton("Cancel", this);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(BitBtn1);
  bottom->addWidget(btnApply);
  bottom->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl, 1);
  layout->addLayout(bottom);

  auto guarded = [this](auto Fn) { return plat::ui::Guarded(prompts_, this, std::move(Fn)); };
  connect(lvTables, &QListWidget::currentRowChanged, this, guarded([this](int Row) { SelectEntry(Row); }));
  connect(lvObjPrivileges, &QTreeWidget::itemChanged, this,
          guarded([this](QTreeWidgetItem* Item, int) { ObjectItemChanged(Item); }));
  connect(lvObjPrivileges, &QTreeWidget::currentItemChanged, this, guarded([this](auto&&...) { UpdateButtons(); }));
  connect(lvSysPrivileges, &QTreeWidget::itemChanged, this,
          guarded([this](QTreeWidgetItem* Item, int) { SystemItemChanged(Item); }));
  connect(cbCreateObjPriv, &QCheckBox::toggled, this, guarded([this](bool Checked) { CreateObjChanged(Checked); }));
  connect(btnDeletePriv, &QPushButton::clicked, this, guarded([this](auto&&...) { DeleteObjectPrivilege(); }));
  connect(btnEditPriv, &QPushButton::clicked, this, guarded([this](auto&&...) { EditPrivilegeFields(); }));
  connect(btnAddTable, &QPushButton::clicked, this, guarded([this](auto&&...) { AddTable(); }));
  connect(btnDeleteTable, &QPushButton::clicked, this, guarded([this](auto&&...) { DeleteTable(); }));
  connect(btnApply, &QPushButton::clicked, this, guarded([this](auto&&...) { Apply(); }));
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(BitBtn2, &QPushButton::clicked, this, [this] {
    modified_ = false;
    reject();
  });
}

TPrivilegeMgtForm::~TPrivilegeMgtForm() = default;

void TPrivilegeMgtForm::Setup(sarnov::TVrkDataBase& Database, const QString& GroupName, bool ViewOnly) {
  db_ = &Database;
  group_ = S(GroupName);
  viewOnly_ = ViewOnly;
  privileges_->SetGroupName(group_);
  for (QWidget* list : {static_cast<QWidget*>(lvTables), static_cast<QWidget*>(lvObjPrivileges),
                        static_cast<QWidget*>(lvSysPrivileges)})
    SetListColour(list, ViewOnly);
  lvObjPrivileges->setEnabled(!ViewOnly);
  lvSysPrivileges->setEnabled(!ViewOnly);
  cbCreateObjPriv->setEnabled(!ViewOnly);
  setWindowTitle("Privileges for the group: " + GroupName);
  tableCount_ = -1;
  PageControl->setCurrentIndex(0);

  const QSignalBlocker objBlock(lvObjPrivileges);
  const QSignalBlocker sysBlock(lvSysPrivileges);
  const QSignalBlocker tableBlock(lvTables);
  lvObjPrivileges->clear();
  for (int type = sarnov::opDeleteObject; type <= sarnov::opUpdateData; ++type) {
    auto* item = new QTreeWidgetItem(lvObjPrivileges, {sarnov::ObjectPrivilegeNames[type], QString()});
    item->setData(0, Qt::UserRole, type);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
  }
  lvSysPrivileges->clear();
  for (int type = sarnov::spViewUsers; type <= sarnov::spEditGroups; ++type) {
    auto* item = new QTreeWidgetItem(lvSysPrivileges, {sarnov::SystemPrivilegeNames[type]});
    item->setData(0, Qt::UserRole, type);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
  }

  Database.SecurityManager().GetPrivileges(sarnov::kObjectTypeTable, SAllObjects, *privileges_);

  lvTables->clear();
  lvTables->addItem(kDefaultEntry);
  const sarnov::TObjectPrivileges& objects = privileges_->ObjectPrivileges();
  for (int32_t i = 0; i < objects.Count(); ++i) {
    const QString name = Q(objects.GetItem(i)->ObjectName());
    if (name == SAllObjects || !lvTables->findItems(name, Qt::MatchExactly).isEmpty()) continue;
    lvTables->addItem(name);
  }
  if (lvTables->count() > 0) {
    lvTables->setCurrentRow(0);
    ShowTablePrivileges(lvTables->item(0)->text());
  }
  for (int i = 0; i < lvSysPrivileges->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvSysPrivileges->topLevelItem(i);
    const int type = item->data(0, Qt::UserRole).toInt();
    item->setCheckState(0, FindSystemPrivilege(privileges_->SystemPrivileges(), type) >= 0 ? Qt::Checked
                                                                                           : Qt::Unchecked);
  }
  modified_ = false;
  UpdateButtons();
}

QString TPrivilegeMgtForm::SelectedEntry() const {
  const QListWidgetItem* item = lvTables->currentItem();
  return item ? item->text() : QString();
}

std::string TPrivilegeMgtForm::SelectedObjectName() const {
  const QString entry = SelectedEntry();
  return entry == kDefaultEntry ? std::string(SAllObjects) : S(entry);
}

void TPrivilegeMgtForm::ShowTablePrivileges(const QString& TableEntry) {
  const QString object = TableEntry == kDefaultEntry ? QString(SAllObjects) : TableEntry;
  const QSignalBlocker objBlock(lvObjPrivileges);
  const QSignalBlocker cbBlock(cbCreateObjPriv);
  cbCreateObjPriv->setChecked(false);
  cbCreateObjPriv->setEnabled(object == SAllObjects && !viewOnly_);
  for (int i = 0; i < lvObjPrivileges->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = lvObjPrivileges->topLevelItem(i);
    item->setCheckState(0, Qt::Unchecked);
    item->setText(1, QString());
  }
  const sarnov::TObjectPrivileges& objects = privileges_->ObjectPrivileges();
  for (int32_t i = 0; i < objects.Count(); ++i) {
    const sarnov::TObjectPrivilege* p = objects.GetItem(i);
    if (p->Privilege() == sarnov::opCreateObject && SameText(Q(p->ObjectName()), SAllObjects))
      cbCreateObjPriv->setChecked(true);
    if (!SameText(Q(p->ObjectName()), object)) continue;
    for (int k = 0; k < lvObjPrivileges->topLevelItemCount(); ++k) {
      QTreeWidgetItem* item = lvObjPrivileges->topLevelItem(k);
      if (item->data(0, Qt::UserRole).toInt() != p->Privilege()) continue;
      item->setCheckState(0, Qt::Checked);
      item->setText(1, Q(p->Fields()));
    }
  }
  if (lvObjPrivileges->topLevelItemCount() > 0) lvObjPrivileges->setCurrentItem(lvObjPrivileges->topLevelItem(0));
  UpdateButtons();
}

void TPrivilegeMgtForm::UpdateButtons() {
  if (viewOnly_) {
    for (QPushButton* b : {btnAddTable, btnDeleteTable, btnDeletePriv, btnEditPriv, btnApply}) b->setEnabled(false);
    return;
  }
  int entries = lvTables->count();
  if (!lvTables->findItems(kDefaultEntry, Qt::MatchExactly).isEmpty()) --entries;
  btnAddTable->setEnabled(tableCount_ < 0 || entries < tableCount_);
  const QString entry = SelectedEntry();
  // The all-tables entry cannot be deleted: its privileges would stay held and be saved.
  btnDeleteTable->setEnabled(!entry.isEmpty() && entry != kDefaultEntry);
  const QTreeWidgetItem* item = lvObjPrivileges->currentItem();
  const bool checked = item && item->checkState(0) == Qt::Checked;
  const int type = item ? item->data(0, Qt::UserRole).toInt() : 0;
  btnDeletePriv->setEnabled(checked);
  btnEditPriv->setEnabled(checked && (type == sarnov::opReadData || type == sarnov::opUpdateData) &&
                          !entry.isEmpty() && entry != kDefaultEntry);
  btnApply->setEnabled(modified_);
}

void TPrivilegeMgtForm::SetModified() {
  modified_ = true;
  UpdateButtons();
}

void TPrivilegeMgtForm::ObjectItemChanged(QTreeWidgetItem* Item) {
  if (viewOnly_ || !Item || SelectedEntry().isEmpty()) return;
  const QString object = Q(SelectedObjectName());
  const int type = Item->data(0, Qt::UserRole).toInt();
  sarnov::TObjectPrivileges& objects = privileges_->ObjectPrivileges();
  const QSignalBlocker block(lvObjPrivileges);
  if (Item->checkState(0) == Qt::Checked) {
    if (FindObjectPrivilege(objects, object, type) >= 0) return;
    sarnov::TObjectPrivilege* p = objects.Add();
    p->SetObjectType(sarnov::kObjectTypeTable);
    p->SetObjectName(S(object));
    p->SetFields(SAllObjects);
    p->SetPrivilege(static_cast<sarnov::TObjectPrivilegeType>(type));
    Item->setText(1, SAllObjects);
  } else {
    for (int i = FindObjectPrivilege(objects, object, type); i >= 0; i = FindObjectPrivilege(objects, object, type))
      objects.Delete(i);
    Item->setText(1, QString());
  }
  SetModified();
}

void TPrivilegeMgtForm::CreateObjChanged(bool Checked) {
  if (viewOnly_) return;
  sarnov::TObjectPrivileges& objects = privileges_->ObjectPrivileges();
  if (Checked) {
    if (FindObjectPrivilege(objects, SAllObjects, sarnov::opCreateObject) >= 0) return;
    sarnov::TObjectPrivilege* p = objects.Add();
    p->SetObjectType(sarnov::kObjectTypeTable);
    p->SetObjectName(SAllObjects);
    p->SetFields(SAllObjects);
    p->SetPrivilege(sarnov::opCreateObject);
  } else {
    for (int i = FindObjectPrivilege(objects, SAllObjects, sarnov::opCreateObject); i >= 0;
         i = FindObjectPrivilege(objects, SAllObjects, sarnov::opCreateObject))
      objects.Delete(i);
  }
  SetModified();
}

void TPrivilegeMgtForm::SystemItemChanged(QTreeWidgetItem* Item) {
  if (viewOnly_ || !Item) return;
  const int type = Item->data(0, Qt::UserRole).toInt();
  sarnov::TSystemPrivileges& list = privileges_->SystemPrivileges();
  if (Item->checkState(0) == Qt::Checked) {
    if (FindSystemPrivilege(list, type) < 0) list.Add()->SetPrivilege(static_cast<sarnov::TSystemPrivilegeType>(type));
  } else {
    for (int i = FindSystemPrivilege(list, type); i >= 0; i = FindSystemPrivilege(list, type)) list.Delete(i);
  }
  SetModified();
}

void TPrivilegeMgtForm::DeleteObjectPrivilege() {
  const QString entry = SelectedEntry();
  const QTreeWidgetItem* item = lvObjPrivileges->currentItem();
  if (viewOnly_ || entry.isEmpty() || !item) return;
  const int type = item->data(0, Qt::UserRole).toInt();
  sarnov::TObjectPrivileges& objects = privileges_->ObjectPrivileges();
  const int index = FindObjectPrivilege(objects, Q(SelectedObjectName()), type);
  if (index < 0) {
    prompts_.Message(SPrivilegeNotFound, this);
    return;
  }
  objects.Delete(index);
  modified_ = true;
  ShowTablePrivileges(entry);
}

void TPrivilegeMgtForm::DeleteTable() {
  const int row = lvTables->currentRow();
  const QString entry = SelectedEntry();
  if (viewOnly_ || row < 0 || entry == kDefaultEntry) return;
  sarnov::TObjectPrivileges& objects = privileges_->ObjectPrivileges();
  for (int32_t i = objects.Count() - 1; i >= 0; --i)
    if (SameText(Q(objects.GetItem(i)->ObjectName()), entry)) objects.Delete(i);
  {
    const QSignalBlocker block(lvTables);
    delete lvTables->takeItem(row);
    const int next = row > 0 ? row - 1 : (lvTables->count() > 0 ? 0 : -1);
    lvTables->setCurrentRow(next);
  }
  modified_ = true;
  if (lvTables->currentRow() >= 0) {
    ShowTablePrivileges(SelectedEntry());
  } else {
    const QSignalBlocker block(lvObjPrivileges);
    for (int i = 0; i < lvObjPrivileges->topLevelItemCount(); ++i) {
      lvObjPrivileges->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
      lvObjPrivileges->topLevelItem(i)->setText(1, QString());
    }
    UpdateButtons();
  }
}

void TPrivilegeMgtForm::AddTable() {
  if (viewOnly_) return;
  std::vector<std::string> names;
  db_->GetTableNames(names, false);
  TListDlgForm form(this);
  form.ListBox1->addItems(ToQStringList(names));
  tableCount_ = static_cast<int>(names.size());
  if (prompts_.Exec(form) != QDialog::Accepted) {
    UpdateButtons();
    return;
  }
  const QStringList chosen = form.Selected();
  if (chosen.isEmpty()) {
    UpdateButtons();
    throw std::runtime_error(SNoTableSelected);
  }
  int last = -1;
  {
    const QSignalBlocker block(lvTables);
    for (const QString& name : chosen) {
      if (!lvTables->findItems(name, Qt::MatchExactly).isEmpty()) continue;
      lvTables->addItem(name);
      last = lvTables->count() - 1;
    }
    if (last >= 0) lvTables->setCurrentRow(last);
  }
  modified_ = true;
  if (lvTables->currentRow() >= 0) ShowTablePrivileges(SelectedEntry());
  else UpdateButtons();
}

void TPrivilegeMgtForm::EditPrivilegeFields() {
  const QString entry = SelectedEntry();
  const QTreeWidgetItem* item = lvObjPrivileges->currentItem();
  if (viewOnly_ || entry.isEmpty() || !item) return;
  const int type = item->data(0, Qt::UserRole).toInt();
  sarnov::TObjectPrivileges& objects = privileges_->ObjectPrivileges();
  const int index = FindObjectPrivilege(objects, Q(SelectedObjectName()), type);
  if (index < 0) throw std::runtime_error(SPrivilegeMissing);
  sarnov::TObjectPrivilege* privilege = objects.GetItem(index);

  QStringList fields;
  {
    sarnov::TVrkTable table;
    table.SetDataBase(db_);
    table.SetTableName(S(entry));
    table.SetReadOnly(true);
    table.Open();
    for (int i = 0; i < table.FieldDefs().Count(); ++i) fields << Q(table.FieldDefs().Items(i).Name);
    table.Close();
  }
  TObjPrivForm form(this);
  form.Setup(privilege, fields);
  if (prompts_.Exec(form) != QDialog::Accepted || !form.Changed()) return;
  if (form.Included().isEmpty()) throw std::runtime_error(SNoFieldsSelected);
  privilege->SetObjectType(sarnov::kObjectTypeTable);
  privilege->SetObjectName(S(entry));
  privilege->SetFields(form.Available().isEmpty() ? std::string(SAllObjects) : S(JoinCommaText(form.Included())));
  modified_ = true;
  ShowTablePrivileges(entry);
}

void TPrivilegeMgtForm::SelectEntry(int Row) {
  if (Row < 0 || Row >= lvTables->count()) return;
  ShowTablePrivileges(lvTables->item(Row)->text());
}

bool TPrivilegeMgtForm::CheckConsistency() {
  QString lines;
  const sarnov::TObjectPrivileges& objects = privileges_->ObjectPrivileges();
  for (int row = 0; row < lvTables->count(); ++row) {
    const QString entry = lvTables->item(row)->text();
    if (entry == kDefaultEntry) continue;
    const bool canOpen = FindObjectPrivilege(objects, entry, sarnov::opOpenObject) >= 0;
    if (canOpen) continue;
    for (int type : {sarnov::opInsertData, sarnov::opDeleteData, sarnov::opReadData, sarnov::opUpdateData})
      if (FindObjectPrivilege(objects, entry, type) >= 0)
        lines += QString(SInconsistentLine)
                     .arg(entry, sarnov::ObjectPrivilegeNames[type], sarnov::ObjectPrivilegeNames[sarnov::opOpenObject]);
  }
  if (lines.isEmpty()) return true;
  return prompts_.Confirm(QString(SInconsistent) + lines + "Proceed?", plat::ui::TMsgKind::Confirmation, this);
}

void TPrivilegeMgtForm::SavePrivileges() {
  db_->SecurityManager().SetPrivileges(*privileges_, true);
  modified_ = false;
  UpdateButtons();
}

void TPrivilegeMgtForm::Apply() {
  if (CheckConsistency()) SavePrivileges();
}

void TPrivilegeMgtForm::done(int Result) {
  if (!modified_) {
    QDialog::done(Result);
    return;
  }
  switch (prompts_.Question(SPrivilegesAltered, plat::ui::TButtons::YesNoCancel, plat::ui::TMsgKind::Confirmation,
                            this)) {
    case plat::ui::TAnswer::Yes: {
      // A failed save keeps the window open and modified, as Apply does.
      bool saved = false;
      plat::ui::Guard(prompts_, this, [&] {
        if (!CheckConsistency()) return;
        SavePrivileges();
        saved = true;
      });
      if (saved) QDialog::done(Result);
      return;
    }
    case plat::ui::TAnswer::No:
      QDialog::done(Result);
      return;
    case plat::ui::TAnswer::Cancel:
      return;
  }
}

}  // namespace brenwick
