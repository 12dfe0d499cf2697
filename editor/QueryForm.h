// The SQL window: a statement typed or loaded into a memo, prepared or run against the
// database it was given, a SELECT's rows in a grid and the timings and counts in five
// status panels. The main window puts it into an MDI child (caption "Sarnov Query").
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTableView;

namespace sarnov {
class TVrkDataBase;
class TVrkQuery;
}  // namespace sarnov

namespace plat::data {
class TDataSource;
}

namespace plat::ui {
class Prompts;
class DatasetTableModel;
}  // namespace plat::ui

namespace brenwick {

class TFolderMemory;

class TQueryForm : public QWidget {
  Q_OBJECT

public:
  // Milliseconds of a monotonic clock (injected by tests).
  using TClock = std::function<int64_t()>;

  // Makes the window and sets it up with Database and Lines (Setup).
  TQueryForm(sarnov::TVrkDataBase& Database, plat::ui::Prompts& Prompts, const QStringList& Lines = {},
             QWidget* Parent = nullptr);
  // Closes the query and lets go of its database.
  ~TQueryForm() override;

  // Closes the query, gives it Database, clears the memo and fills it with Lines (when there
  // are any), updates the status bar.
  void Setup(sarnov::TVrkDataBase& Database, const QStringList& Lines = {});
  // Prepares (and, unless PrepareOnly, runs) the memo's statement. Errors are raised to the
  // caller (the button slots show them); the status bar then keeps the previous run's texts.
  void Run(bool PrepareOnly);
  // The five status panel texts as they are shown.
  QStringList StatusTexts() const;
  int64_t PrepareTime() const { return prepareTime_; }
  int64_t ExecuteTime() const { return executeTime_; }
  sarnov::TVrkQuery& Query() { return *query_; }
  void SetClock(TClock Clock);
  // Asks for a file and writes the open result's rows to it as CSV.
  void ExportResult();

  // Controls (named as the form names them).
  QTabWidget* PageControl = nullptr;
  QPushButton* btnNew = nullptr;
  QPushButton* btnLoad = nullptr;
  QPushButton* btnSave = nullptr;
  QCheckBox* cbRequestLive = nullptr;
  QLineEdit* ebMaxRecords = nullptr;
  QPushButton* btnPrepare = nullptr;
  QPushButton* btnOpenQuery = nullptr;
  QPushButton* btnExportCsv = nullptr;  // the open result's rows to a CSV file
  // Where file dialogs start (the main window's); null: the dialog's own choice.
  TFolderMemory* Folders = nullptr;
  QPlainTextEdit* pmSQL = nullptr;
  QTableView* grdData = nullptr;
  QStatusBar* StatusBar = nullptr;
  std::array<QLabel*, 5> StatusPanels{};

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  void UpdateStatusBar();
  void LoadFile();
  // Runs under the slot guard; on an error naming " Line L, Character C" the SQL page is
  // shown with the memo's cursor there.
  void GuardedRun(bool PrepareOnly);

  plat::ui::Prompts& prompts_;
  std::unique_ptr<sarnov::TVrkQuery> query_;
  std::unique_ptr<plat::data::TDataSource> source_;
  plat::ui::DatasetTableModel* model_ = nullptr;
  TClock clock_;
  int64_t prepareTime_ = 0;
  int64_t executeTime_ = 0;
};

// The line and column (both from 1) of the first " Line L, Character C" in an error text;
// {0, 0} when it names none.
std::pair<int, int> SqlErrorPosition(const QString& Text);

}  // namespace brenwick
