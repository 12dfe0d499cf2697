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
  // Imports every checked item; each that goes in is unchecked. Ends with the summary (an
  // error box when a table failed).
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
  // Called after each source record of a table being imported (tests stop runs there).
  std::function<void(int RecordNo)> AfterRecord;

  // Each table goes in as one atomic change of the destination file (TableImport.h): after a
  // failure, a Cancel, a crash or a kill the database holds the whole table or nothing of it.
  // A name that exists asks (TImportClashForm): skip, another name, or the rows added to the
  // existing table. The run goes on with the other tables and ends with a summary.
  // While a run goes on, the Close button reads "Cancel": the table being imported is left out
  // whole, the tables done stay.
  void Cancel();
  bool Busy() const { return busy_; }
  // The summary of the last run, one line per table.
  const QStringList& Summary() const { return summary_; }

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

  // What a run does with a table whose name exists.
  struct TClashAnswer {
    bool Given = false;  // "for all" was checked
    int Choice = 0;      // TImportClashForm::TChoice
  };
  enum class TTarget { Skip, New, Append, Stop };

  void Progress(int PercentDone);
  // The auto-increment fields of the checked sources; asks before renumbering values that
  // other tables of the import refer to. False when the user stops the import.
  bool ConfirmRenumbering(std::vector<TAutoIncUse>& Uses);
  // Where source Item goes: its own name, another (Table changed), the existing table, or
  // nowhere.
  TTarget ChooseTarget(int Item, std::string& Table, TClashAnswer& ForAll, const std::vector<std::string>& Taken);
  // Imports Item into Table; returns the records that went in.
  int ImportOne(int Item, const std::string& Table, bool Append, const TAutoIncUse* AutoInc);
  std::unique_ptr<plat::data::TDataSet> OpenSource(const QString& Name);
  void SetBusy(bool Value);

  sarnov::TVrkDataBase& destination_;
  plat::ui::Prompts& prompts_;
  std::unique_ptr<sarnov::TVrkDataBase> udbSourceDB_;
  int sourceKind_ = kSourceSarnov;
  QStringList fileList_;
  QStringList summary_;
  bool busy_ = false;
  bool cancelRequested_ = false;
};

}  // namespace brenwick
