// The security windows of a database that uses users and groups: groups and users, the user
// dialog, a group's privileges with its table list and field selection dialogs. Every change
// goes through the database's security manager; its errors are shown and the lists stay as
// they were.
#pragma once

#include <memory>
#include <string>

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace sarnov {
class TVrkDataBase;
class TPrivileges;
class TObjectPrivilege;
}  // namespace sarnov

namespace plat::ui {
class Prompts;
}

namespace brenwick {

// "Add new user" / "Change user password".
class TNewUserForm : public QDialog {
  Q_OBJECT

public:
  explicit TNewUserForm(QWidget* Parent = nullptr);
  // The change-password form: user-name edit disabled and holding UserName.
  void SetChangePassword(const QString& UserName);

  QLineEdit* ebUsername = nullptr;
  QLineEdit* ebPassword1 = nullptr;
  QLineEdit* ebPassword2 = nullptr;
  QPushButton* BitBtn1 = nullptr;  // Cancel
  QPushButton* BitBtn2 = nullptr;  // OK
};

// Change Logon Password of the main window: the logged-on user's new password, asked until
// the two texts match or the user cancels; "The new password has been saved" after saving.
void ChangeLogonPassword(sarnov::TVrkDataBase& Database, plat::ui::Prompts& Prompts, QWidget* Parent = nullptr);

class TGroupMgtForm : public QDialog {
  Q_OBJECT

public:
  explicit TGroupMgtForm(plat::ui::Prompts& Prompts, QWidget* Parent = nullptr);
  void Setup(sarnov::TVrkDataBase& Database);
  void RefreshGroups(const QString& SelectName);
  void RefreshUsers();
  void UpdateButtons();

  // Button actions (the buttons' slots run these under the error guard).
  void AddGroup();
  void RenameGroup();
  void DeleteGroup();
  void AddUser();
  void DeleteUser();
  void ChangePassword();
  void EditPrivileges();

  QListWidget* lbGroups = nullptr;
  QListWidget* lbUsers = nullptr;
  QPushButton* btnAddGroup = nullptr;
  QPushButton* btnDeleteGroup = nullptr;
  QPushButton* btnRenameGroup = nullptr;
  QPushButton* btnViewGroup = nullptr;
  QPushButton* btnAddUser = nullptr;
  QPushButton* btnDeleteUser = nullptr;
  QPushButton* btnChangePword = nullptr;
  QPushButton* BitBtn1 = nullptr;  // Close

private:
  QString SelectedGroup() const;
  QString SelectedUser() const;
  // Shows Form until its passwords match (true) or it is cancelled (false).
  bool AskPasswords(TNewUserForm& Form);

  plat::ui::Prompts& prompts_;
  sarnov::TVrkDataBase* db_ = nullptr;
};

// "Data Privilege Settings": the fields a privilege applies to.
class TObjPrivForm : public QDialog {
  Q_OBJECT

public:
  explicit TObjPrivForm(QWidget* Parent = nullptr);
  // Privilege may be null (every field available).
  void Setup(const sarnov::TObjectPrivilege* Privilege, const QStringList& FieldNames);
  bool Changed() const { return changed_; }
  QStringList Available() const;
  QStringList Included() const;

  void Include();
  void IncludeAll();
  void Exclude();
  void ExcludeAll();

  QListWidget* SrcList = nullptr;
  QListWidget* DstList = nullptr;
  QPushButton* IncludeBtn = nullptr;
  QPushButton* IncAllBtn = nullptr;
  QPushButton* ExcludeBtn = nullptr;
  QPushButton* ExAllBtn = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

private:
  void MoveSelected(QListWidget* From, QListWidget* To);
  void MoveAll(QListWidget* From, QListWidget* To);
  void UpdateButtons();
  bool changed_ = false;
};

// "ListDlgForm": a multi-select list with "Select All".
class TListDlgForm : public QDialog {
  Q_OBJECT

public:
  explicit TListDlgForm(QWidget* Parent = nullptr);
  QStringList Selected() const;

  QListWidget* ListBox1 = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QCheckBox* cbSelectAll = nullptr;
};

class TPrivilegeMgtForm : public QDialog {
  Q_OBJECT

public:
  static constexpr const char* kDefaultEntry = "<default>";

  explicit TPrivilegeMgtForm(plat::ui::Prompts& Prompts, QWidget* Parent = nullptr);
  ~TPrivilegeMgtForm() override;

  void Setup(sarnov::TVrkDataBase& Database, const QString& GroupName, bool ViewOnly);
  void ShowTablePrivileges(const QString& TableEntry);
  void UpdateButtons();
  bool CheckConsistency();
  void SavePrivileges();
  void EditPrivilegeFields();

  // Actions of the buttons and lists (slots run these under the error guard).
  void DeleteObjectPrivilege();
  void AddTable();
  void DeleteTable();
  void Apply();
  void SelectEntry(int Row);

  sarnov::TPrivileges& Privileges() { return *privileges_; }
  bool Modified() const { return modified_; }
  bool ViewOnly() const { return viewOnly_; }

  QTabWidget* PageControl = nullptr;
  QListWidget* lvTables = nullptr;
  QTreeWidget* lvObjPrivileges = nullptr;
  QTreeWidget* lvSysPrivileges = nullptr;
  QPushButton* btnDeletePriv = nullptr;
  QPushButton* btnEditPriv = nullptr;
  QPushButton* btnAddTable = nullptr;
  QPushButton* btnDeleteTable = nullptr;
  QCheckBox* cbCreateObjPriv = nullptr;
  QPushButton* BitBtn1 = nullptr;  // Done
  QPushButton* btnApply = nullptr;
  QPushButton* BitBtn2 = nullptr;  // Cancel

  void done(int Result) override;

private:
  QString SelectedEntry() const;
  std::string SelectedObjectName() const;
  void ObjectItemChanged(QTreeWidgetItem* Item);
  void SystemItemChanged(QTreeWidgetItem* Item);
  void CreateObjChanged(bool Checked);
  void SetModified();

  plat::ui::Prompts& prompts_;
  sarnov::TVrkDataBase* db_ = nullptr;
  std::string group_;
  std::unique_ptr<sarnov::TPrivileges> privileges_;
  bool modified_ = false;
  bool viewOnly_ = false;
  int tableCount_ = -1;
};

}  // namespace brenwick
