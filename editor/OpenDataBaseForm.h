// The opened-database window: lists the user tables of the database and offers the table and
// query commands and closing the database. In picker mode (inside TOpenDataBaseDialog) it lets
// the structure editor choose a table of this or another database file.
#pragma once

#include <QDialog>
#include <QStringList>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace sarnov {
class TVrkDataBase;
}

namespace brenwick {

class TMainEditorForm;

class TOpenDataBaseForm : public QWidget {
  Q_OBJECT

public:
  explicit TOpenDataBaseForm(TMainEditorForm& Main, QWidget* Parent = nullptr);

  void Setup(sarnov::TVrkDataBase* Database);
  void SetupPicker(sarnov::TVrkDataBase* Database, sarnov::TVrkDataBase* PickerDatabase);
  void ShowDatabase(sarnov::TVrkDataBase* Database);
  void RefreshTableList();
  void FillTableList(const QStringList& Names);
  // Path as it fits MaxWidth pixels of the window's font, else "/.../" and the file name.
  QString ShortenPath(int MaxWidth, const QString& Path) const;

  bool PickerMode() const { return pickerMode_; }
  sarnov::TVrkDataBase* ShownDatabase() const { return shown_; }
  // The selected list item's caption (empty: none).
  QString SelectedTable() const;

  // Commands of the buttons (errors are thrown; the buttons' slots show them).
  void OpenTable();
  void NewTable();
  void ViewStructure() { EditStructure(0); }
  void Restructure() { EditStructure(2); }
  void DeleteTable();
  void RenameTable();
  void CloseDatabase();
  void NewQuery();
  void OpenQuery();
  void Browse();

  QLabel* stDBName;
  QPushButton* btnBrowse;
  QTabWidget* PageControl1;
  QListWidget* ListView1;
  QPushButton *btnOpen, *btnNew, *btnViewStructure, *btnDelete, *btnRestructure, *btnRename, *btnClose;
  QPushButton *btnOpenQuery, *btnNewQuery;

signals:
  // Picker mode: the window closes with OK (Open Table) or without (Close database).
  void PickerClosed(bool Accepted);

protected:
  void closeEvent(QCloseEvent* Event) override;
  void showEvent(QShowEvent* Event) override;

private:
  void EditStructure(int Mode);

  TMainEditorForm& main_;
  sarnov::TVrkDataBase* mainDb_ = nullptr;
  sarnov::TVrkDataBase* pickerDb_ = nullptr;
  sarnov::TVrkDataBase* shown_ = nullptr;
  bool pickerMode_ = false;
};

// The picker: the opened-database window as a modal, non-MDI dialog.
class TOpenDataBaseDialog : public QDialog {
  Q_OBJECT

public:
  explicit TOpenDataBaseDialog(TMainEditorForm& Main, QWidget* Parent = nullptr);
  TOpenDataBaseForm* Form() const { return form_; }

private:
  TOpenDataBaseForm* form_;
};

}  // namespace brenwick
