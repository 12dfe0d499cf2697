// The import window ("Copy Tables and Import Data"): tables of another Sarnov database, Corvel
// tables or Paradox tables become new tables of the destination database, with their fields,
// indexes and records. Sources are chosen with Browse; the checked ones are imported.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QStringList>

class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;

namespace sarnov {
class TVrkDataBase;
class TVrkTable;
}  // namespace sarnov

namespace plat::data {
class TDataSet;
}

namespace plat::ui {
class Prompts;
}

namespace brenwick {

class TImportForm : public QDialog {
  Q_OBJECT

public:
  // SourceKind values.
  static constexpr int kSourceSarnov = 0;
  static constexpr int kSourceCorvel = 1;
  static constexpr int kSourceParadox = 2;

  // Opens the table at Path read-only, its field and index definitions filled; the dataset
  // is open when returned.
  using TSourceOpener = std::function<std::unique_ptr<plat::data::TDataSet>(const std::string& Path)>;

  // Destination: the open database the tables are imported into.
  TImportForm(sarnov::TVrkDataBase& Destination, plat::ui::Prompts& Prompts, QWidget* Parent = nullptr);
  ~TImportForm() override;

  // The directory text shown before the first Browse (the main window passes the database's
  // folder).
  void SetDirectoryText(const QString& Text);

  // Browse: asks for source files and lists their tables, all checked.
  void Browse();
  // Imports every checked item; raises the first error (the button shows it).
  void ImportTables();
  void SelectAll(bool Checked);

  int SourceKind() const { return sourceKind_; }
  const QStringList& FileList() const { return fileList_; }
  // The database of a Sarnov source.
  sarnov::TVrkDataBase& SourceDataBase() { return *udbSourceDB_; }
  // Checked states of the items, in order.
  QList<bool> CheckedItems() const;

  // Opener of Corvel sources; the default opens the table read-only through TCorvel.
  TSourceOpener CorvelOpener;
  // Called after each progress report with its percentage (tests count them).
  std::function<void(int)> AfterProgress;
  // Records per transaction when the import runs its own transactions (the destination has
  // no transaction of its own and no header lock): each table's rows are committed every
  // BatchRows records, and a failure rolls back the open transaction and then removes the
  // table (exclusive database) or empties it (shared), so a table arrives whole or not at all.
  static constexpr int kDefaultBatchRows = 5000;
  int BatchRows = kDefaultBatchRows;

  // Controls (named as the form names them).
  QListWidget* clbFiles = nullptr;
  QMenu* pmSelect = nullptr;
  QPushButton* BitBtn2 = nullptr;  // "Copy Tables and Import Data"
  QPushButton* BitBtn3 = nullptr;  // "&Close"
  QLabel* lblStatus = nullptr;
  QLabel* lblPercentDone = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* stDirName = nullptr;
  QPushButton* btnBrowse = nullptr;

protected:
  void closeEvent(QCloseEvent* Event) override;
  void reject() override;

private:
  // An auto-increment field of a source table, numbered anew by the import, and the fields of
  // other tables of the same import that may hold its values ("Table.Field").
  struct TAutoIncUse {
    QString Table;
    std::string Field;
    QStringList ReferredBy;
  };

  void Progress(int PercentDone, bool& Cancel);
  // The auto-increment fields of the checked sources; asks before renumbering values that
  // other tables of the import refer to. False when the user stops the import.
  bool ConfirmRenumbering(std::vector<TAutoIncUse>& Uses);
  void ImportOne(sarnov::TVrkTable& Dest, int Item, const TAutoIncUse* AutoInc);
  // Takes away what a failed import left of the new table; says what it did in the log.
  void RemovePartialTable(const std::string& Name, int Committed);
  std::unique_ptr<plat::data::TDataSet> OpenSource(const QString& Name);
  void SetBusy(bool Value);

  sarnov::TVrkDataBase& destination_;
  plat::ui::Prompts& prompts_;
  std::unique_ptr<sarnov::TVrkDataBase> udbSourceDB_;
  int sourceKind_ = kSourceSarnov;
  QStringList fileList_;
  bool busy_ = false;
};

}  // namespace brenwick
