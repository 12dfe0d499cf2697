// The editor's main window: an MDI frame that owns the one database every command works on,
// its menus, tool panel, status bar and progress panel, and the services the child windows
// call (open a table's data, edit a structure, delete a table, pick a table, disconnect).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QMainWindow>
#include <QStringList>

#include "editor/FolderMemory.h"
#include "engine/access/vrkDataBase.h"

class QAction;
class QFrame;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QProgressBar;
class QUrl;

namespace plat::ui {
class Prompts;
}
namespace sarnov {
class TVrkTable;
}

namespace brenwick {

class TOpenDataBaseForm;
class TTableDataForm;

// A date (days since 1899-12-30) as the locale's short date text.
QString ShortDateText(double Days);

class TMainEditorForm : public QMainWindow {
  Q_OBJECT

public:
  explicit TMainEditorForm(plat::ui::Prompts& Prompts, QWidget* Parent = nullptr);
  ~TMainEditorForm() override;

  sarnov::TVrkDataBase& Database() { return *database_; }
  plat::ui::Prompts& Prompts() { return prompts_; }
  // Where file dialogs start, and the recent databases.
  TFolderMemory& Folders() { return folders_; }
  QMdiArea* MdiArea() const { return mdi_; }
  // The help page shown by the Help command (a local HTML file); opened at anchor 10.
  QString HelpFile;
  // Opens the help page (the desktop's browser); false when nothing could open it.
  std::function<bool(const QUrl&)> OpenUrl;

  // --- Services for the child windows ---------------------------------------------------------
  void OpenDatabase(const QString& FileName, bool Exclusive, bool ReadOnly);
  TTableDataForm* ShowTableData(const QString& TableName);
  // A new SQL window every call (Name is empty in every call); Lines: the statement text.
  QWidget* ShowQueryWindow(const QString& Name, const QStringList* Lines);
  void EditTableStructure(sarnov::TVrkTable* Table, int Mode);
  void DeleteDatabaseTable(const QString& TableName);
  // Shows the modal table picker; Database receives the picker's database when another file
  // was chosen (the caller owns it then), else the main database (not owned).
  bool PickTableFromDatabase(sarnov::TVrkDataBase*& Database, std::unique_ptr<sarnov::TVrkDataBase>& Owned,
                             QString& TableName);
  // Closes the children (but Closing, which is closing already) and disconnects; false (nothing
  // disconnected) when a child stayed open.
  bool Disconnect(QWidget* Closing = nullptr);
  bool IsConnected() const;
  bool ClosingChildren() const { return closingChildren_; }
  TOpenDataBaseForm* FindOpenDatabaseForm() const;
  TTableDataForm* FindTableDataForm(const QString& TableName) const;
  // Asks every child to close, first to last; false when one stayed open.
  bool CloseChildWindows(QWidget* Closing = nullptr);
  void CheckActiveTransaction();
  // Never throws (it also runs while a failed command unwinds).
  void UpdateDatabaseControls() noexcept;
  void UpdateProgress(int PercentDone, bool& Cancel);
  // Shows a new child window in the MDI area (deleted when closed).
  QMdiSubWindow* AddChild(QWidget* Child);
  // The progress panel in place of the status bar (a null Caption keeps the texts set) and back.
  void ShowProgressPanel(const QString& Caption = QString());
  void HideProgressPanel();

  // --- Commands (errors are thrown; the menu slots show them) ---------------------------------
  void NewDatabase();
  void OpenShared() { OpenWithDialog(false, false); }
  void OpenExclusive() { OpenWithDialog(true, false); }
  void OpenReadOnly() { OpenWithDialog(false, true); }
  void CloseDatabase();
  void LockDatabase();
  void UnlockDatabase();
  void ImportTables();
  // A CSV file into a new or existing table (TCsvImportForm).
  void ImportCsv();
  // Asks for a file and writes the rows of table TableName to it as CSV.
  void ExportTableCsv(const QString& TableName);
  void ShowProperties();
  void StartTransaction();
  void CommitTransaction();
  void RollbackTransaction();
  void ViewLog();
  void RebuildDatabase();
  void CopyDatabase();
  void ManageGroups();
  void ChangePassword();
  void CurrentPrivileges();
  void ShowHelp();
  void About();

  // --- Menus, tool panel, panels (public for the tests, as the form's own controls) -----------
  QMenu* mnuFile;
  QMenu* mnuRecent;  // the databases opened last
  QMenu* mnuDatabase;
  QMenu* mnuSecurity;
  QMenu* mnuTable;
  QMenu* mnuWindow;  // Close window (Ctrl+F4), Cascade, Tile, then the open windows
  QMenu* mnuHelp;
  QAction *actNew, *actOpenShared, *actOpenExclusive, *actOpenReadOnly, *actClose, *actExit;
  QAction *actLock, *actUnlock, *actImport, *actProperties, *actStartTransaction, *actCommit, *actRollback,
      *actInTransaction, *actViewLog, *actRebuild, *actCopy;
  QAction *actSecurity, *actGroups, *actChangePassword, *actPrivileges;
  QAction *actHelp, *actAbout, *actEmptyTable, *actExportCsv, *actImportCsv, *actCloseWindow;
  QAction *btnOpenExclusive, *btnDisconnect, *btnOpenShared, *btnNewDatabase;
  QFrame* pnlProgress;
  QLabel* lblProgressCaption;
  QLabel* lblPercent;
  QProgressBar* pbProgress;
  QLabel* StatusPanels[5];

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  void BuildMenus();
  void BuildPanels();
  void OpenWithDialog(bool Exclusive, bool ReadOnly);
  // A new opened-database window for the connected database.
  void ShowOpenDatabaseForm();
  void UpdateTableMenu();
  void UpdateRecentMenu();
  void UpdateWindowMenu();
  QString StatusText(int Panel) const;
  // The first administrator's password setting from the environment, else the engine's default.
  void ApplySecuritySettings();

  plat::ui::Prompts& prompts_;
  std::unique_ptr<sarnov::TVrkDataBase> database_;
  QMdiArea* mdi_;
  bool closingChildren_ = false;
  std::string defaultAdminPassword_;
  QString closedReason_;
  TFolderMemory folders_{DefaultSettingsFile()};  // why the last open failed (the status bar says it)
};

}  // namespace brenwick
