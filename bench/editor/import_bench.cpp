// The editor's import beside the engine's own append. ROWS records of the demo's Orders shape
// (OrderNo AutoInc primary, CustomerID and ProductID Integer required, Quantity SmallInt,
// Ordered DateTime; a second index on CustomerID;OrderNo) are made once in a source database
// (not timed), then, each into a new database file on the same disk with syncs on:
//   append:  the engine appends ROWS records in one transaction (create, fill, commit);
//   import:  the import window copies the source table (its transactions of BatchRows);
//   import1: the same with the whole table in one transaction;
//   before:  the import committing every record, as under a held database lock, on BEFORE rows.
// Prints each time, records per second and the ratio to the append (target: import <= 3x).
// Usage: bench_import [ROWS] [--batch BATCH] [--before BEFORE] [--dir FOLDER]
//   (defaults 100,000 rows, the import window's batch size, 2,000 rows before)
#include <QApplication>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "editor/ImportForm.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "platform/ui/Prompts.h"

using Clock = std::chrono::steady_clock;
using plat::data::TFieldType;
using plat::data::TIndexOption;

namespace {

double Seconds(Clock::time_point A) { return std::chrono::duration<double>(Clock::now() - A).count(); }

void Connect(sarnov::TVrkDataBase& Db, const std::string& Path, bool Create) {
  Db.SetDataBaseName(Path);
  if (Create) Db.CreateDatabase();
  Db.SetExclusive(true);
  Db.Connect();
}

void DefineOrders(sarnov::TVrkTable& T) {
  T.FieldDefs().Add("OrderNo", TFieldType::ftAutoInc);
  T.FieldDefs().Add("CustomerID", TFieldType::ftInteger, 0, true);
  T.FieldDefs().Add("ProductID", TFieldType::ftInteger, 0, true);
  T.FieldDefs().Add("Quantity", TFieldType::ftSmallint);
  T.FieldDefs().Add("Ordered", TFieldType::ftDateTime);
  T.IndexDefs().Add("byOrder", "OrderNo", {TIndexOption::ixPrimary});
  T.IndexDefs().Add("byCustomer", "CustomerID;OrderNo");
}

// Creates Orders in Db and appends N records in one transaction.
void AppendOrders(sarnov::TVrkDataBase& Db, int N) {
  sarnov::TVrkTable t;
  t.SetDataBase(&Db);
  t.SetTableName("Orders");
  DefineOrders(t);
  t.CreateTable();
  t.Open();
  Db.StartTransaction();
  for (int i = 0; i < N; ++i) {
    t.Append();
    t.FieldByName("CustomerID").SetAsInteger(1 + (i * 7) % 40);
    t.FieldByName("ProductID").SetAsInteger(1000 + (i * 13) % 60);
    t.FieldByName("Quantity").SetAsInteger(1 + i % 9);
    t.FieldByName("Ordered").SetAsDateTime(44000 + i * 0.75);
    t.Post();
  }
  Db.Commit();
  t.Close();
}

// Imports Orders of Source into a new database at Path; returns the seconds from the click.
double Import(const std::string& Source, const std::string& Path, int BatchRows, bool HoldDatabaseLock) {
  sarnov::TVrkDataBase db;
  Connect(db, Path, true);
  if (HoldDatabaseLock) db.SetHeaderLock(true);
  plat::ui::ScriptedPrompts prompts;
  brenwick::TImportForm form(db, prompts);
  form.BatchRows = BatchRows;
  prompts.AnswerOpen(QString::fromStdString(Source));
  form.btnBrowse->click();
  const auto t0 = Clock::now();
  form.BitBtn2->click();
  const double s = Seconds(t0);
  if (!prompts.Errors().isEmpty()) {
    std::fprintf(stderr, "import failed: %s\n", prompts.Errors().join("|").toStdString().c_str());
    std::exit(1);
  }
  if (HoldDatabaseLock) db.SetHeaderLock(false);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 100000, before = 2000, batch = brenwick::TImportForm::kDefaultBatchRows;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
      dir = argv[++i];
    else if (std::strcmp(argv[i], "--batch") == 0 && i + 1 < argc)
      batch = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc)
      before = std::atoi(argv[++i]);
    else if (std::atoi(argv[i]) > 0)
      n = std::atoi(argv[i]);
    else {
      std::fprintf(stderr, "usage: %s [ROWS] [--batch BATCH] [--before BEFORE] [--dir FOLDER]\n", argv[0]);
      return 2;
    }
  }
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const bool keep = !dir.empty();
  if (!keep) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench-import-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    dir = tmpl;
  }
  std::filesystem::create_directories(dir);
  for (const char* f : {"source.vrk", "small.vrk", "append.vrk", "import.vrk", "import1.vrk", "before.vrk"})
    std::filesystem::remove(dir + "/" + f);
  int code = 0;
  try {
    {
      sarnov::TVrkDataBase src;
      Connect(src, dir + "/source.vrk", true);
      AppendOrders(src, n);
      sarnov::TVrkDataBase small;
      Connect(small, dir + "/small.vrk", true);
      AppendOrders(small, before);
    }
    double append = 0;
    {
      sarnov::TVrkDataBase db;
      Connect(db, dir + "/append.vrk", true);
      const auto t0 = Clock::now();
      AppendOrders(db, n);
      append = Seconds(t0);
    }
    const double import = Import(dir + "/source.vrk", dir + "/import.vrk", batch, false);
    const double import1 = Import(dir + "/source.vrk", dir + "/import1.vrk", n, false);
    const double old = Import(dir + "/small.vrk", dir + "/before.vrk", batch, true);
    std::printf("%d records of the demo's Orders shape, syncs on, in %s\n", n, dir.c_str());
    std::printf("%-52s %10s %12s %8s %8s\n", "operation", "s", "records/s", "ratio", "target");
    auto row = [&](const char* Label, int Rows, double S, const char* Target) {
      std::printf("%-52s %10.2f %12.0f %8.2f %8s\n", Label, S, Rows / S, (S / Rows) / (append / n), Target);
    };
    row("engine append, one transaction", n, append, "1");
    row(("import, transactions of " + std::to_string(batch) + " records").c_str(), n, import, "<= 3");
    row("import, one transaction", n, import1, "-");
    row(("import, a commit per record (" + std::to_string(before) + " records)").c_str(), before, old, "-");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_import: %s\n", e.what());
    code = 1;
  }
  if (!keep) std::filesystem::remove_all(dir);
  return code;
}
