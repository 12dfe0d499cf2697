// The editor's import beside the engine's own append, for the demo's two big shapes: Orders
// (OrderNo AutoInc primary, CustomerID and ProductID Integer required, Quantity SmallInt,
// Ordered DateTime; a second index on CustomerID;OrderNo) and Customers (CustomerID AutoInc
// primary, Name String 30, City String 20, Since Date, a Memo in every third record and a small
// Graphic in every fourth; a case-insensitive index on City;Name). ROWS records of each are made
// once in a source database (not timed), then, each into a new database file on the same disk
// with syncs on:
//   append:  the engine appends ROWS records in one transaction (create, fill, commit);
//   import:  the import window copies the source table (one atomic change per table);
//   locked:  the same under the user's database lock.
// Prints each time, records per second and the ratio to the append, each against its target
// (import <= 3x) as MET or MISSED.
// Usage: bench_import [ROWS] [--dir FOLDER]   (default 100,000 rows)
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
#include "platform/data/Stream.h"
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

// The demo's two big shapes: Orders (numbers and a date) and Customers (texts, a date, a memo in
// every third record and a small picture in every fourth).
enum class TShape { Orders, Customers };
const char* NameOf(TShape S) { return S == TShape::Orders ? "Orders" : "Customers"; }

void Define(sarnov::TVrkTable& T, TShape S) {
  if (S == TShape::Orders) {
    T.FieldDefs().Add("OrderNo", TFieldType::ftAutoInc);
    T.FieldDefs().Add("CustomerID", TFieldType::ftInteger, 0, true);
    T.FieldDefs().Add("ProductID", TFieldType::ftInteger, 0, true);
    T.FieldDefs().Add("Quantity", TFieldType::ftSmallint);
    T.FieldDefs().Add("Ordered", TFieldType::ftDateTime);
    T.IndexDefs().Add("byOrder", "OrderNo", {TIndexOption::ixPrimary});
    T.IndexDefs().Add("byCustomer", "CustomerID;OrderNo");
  } else {
    T.FieldDefs().Add("CustomerID", TFieldType::ftAutoInc);
    T.FieldDefs().Add("Name", TFieldType::ftString, 30, true);
    T.FieldDefs().Add("City", TFieldType::ftString, 20);
    T.FieldDefs().Add("Since", TFieldType::ftDate);
    T.FieldDefs().Add("Notes", TFieldType::ftMemo);
    T.FieldDefs().Add("Photo", TFieldType::ftGraphic);
    T.IndexDefs().Add("byID", "CustomerID", {TIndexOption::ixPrimary});
    T.IndexDefs().Add("byCity", "City;Name", {TIndexOption::ixCaseInsensitive}).CaseInsFields = "City;Name";
  }
}

// A 2x2 24-bit BMP of 70 bytes, as the demo's pictures.
std::string Picture(int I) {
  std::string b(70, '\0');
  auto put32 = [&](size_t At, uint32_t V) {
    for (int k = 0; k < 4; ++k) b[At + k] = static_cast<char>(V >> (8 * k));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 70);
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  b[26] = 1;
  b[28] = 24;
  put32(34, 16);
  for (size_t at = 54; at < 70; ++at) b[at] = static_cast<char>(I * 6 + at);
  return b;
}

void Fill(sarnov::TVrkTable& T, TShape S, int I) {
  static const char* const cities[] = {"Aldmoor", "Brint", "Cassow", "Dunfell", "Elmsby"};
  static const char* const surnames[] = {"Archer", "Baird", "Cole", "Dunn", "Ellery", "Frost", "Gale", "Hart"};
  if (S == TShape::Orders) {
    T.FieldByName("CustomerID").SetAsInteger(1 + (I * 7) % 40);
    T.FieldByName("ProductID").SetAsInteger(1000 + (I * 13) % 60);
    T.FieldByName("Quantity").SetAsInteger(1 + I % 9);
    T.FieldByName("Ordered").SetAsDateTime(44000 + I * 0.75);
    return;
  }
  T.FieldByName("Name").SetAsString(std::string(surnames[I % 8]) + " " + std::to_string(I + 1));
  T.FieldByName("City").SetAsString(cities[I % 5]);
  T.FieldByName("Since").SetAsDateTime(40000 + I % 9000);
  if (I % 3 == 0)
    T.FieldByName("Notes").SetAsString("Customer since the early days.\nPrefers delivery on " +
                                       std::string(I % 2 ? "Mondays." : "Fridays."));
  if (I % 4 == 0) {
    const std::string bmp = Picture(I);
    plat::data::TMemoryStream s;
    s.WriteBuffer(bmp.data(), static_cast<int64_t>(bmp.size()));
    s.SetPosition(0);
    T.FieldByName("Photo").LoadFromStream(s);
  }
}

// Creates the shape's table in Db and appends N records in one transaction.
void Append(sarnov::TVrkDataBase& Db, TShape S, int N) {
  sarnov::TVrkTable t;
  t.SetDataBase(&Db);
  t.SetTableName(NameOf(S));
  Define(t, S);
  t.CreateTable();
  t.Open();
  Db.StartTransaction();
  for (int i = 0; i < N; ++i) {
    t.Append();
    Fill(t, S, i);
    t.Post();
  }
  Db.Commit();
  t.Close();
}

// Imports the table of Source into a new database at Path; returns the seconds from the click.
double Import(const std::string& Source, const std::string& Path, bool HoldDatabaseLock) {
  sarnov::TVrkDataBase db;
  Connect(db, Path, true);
  if (HoldDatabaseLock) db.SetHeaderLock(true);
  plat::ui::ScriptedPrompts prompts;
  brenwick::TImportForm form(db, prompts);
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
  int n = 100000;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
      dir = argv[++i];
    else if (std::atoi(argv[i]) > 0)
      n = std::atoi(argv[i]);
    else {
      std::fprintf(stderr, "usage: %s [ROWS] [--dir FOLDER]\n", argv[0]);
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
  int code = 0;
  try {
    std::printf("%d records of each of the demo's two big shapes, syncs on, in %s\n", n, dir.c_str());
    std::printf("%-52s %10s %12s %8s %8s\n", "operation", "s", "records/s", "ratio", "target");
    bool allMet = true;
    for (TShape shape : {TShape::Orders, TShape::Customers}) {
      const std::string tag = std::string("/") + NameOf(shape) + "-";
      for (const char* f : {"source.vrk", "append.vrk", "import.vrk", "locked.vrk"})
        std::filesystem::remove(dir + tag + f);
      {
        sarnov::TVrkDataBase src;
        Connect(src, dir + tag + "source.vrk", true);
        Append(src, shape, n);
      }
      double append = 0;
      {
        sarnov::TVrkDataBase db;
        Connect(db, dir + tag + "append.vrk", true);
        const auto t0 = Clock::now();
        Append(db, shape, n);
        append = Seconds(t0);
      }
      const double import = Import(dir + tag + "source.vrk", dir + tag + "import.vrk", false);
      const double locked = Import(dir + tag + "source.vrk", dir + tag + "locked.vrk", true);
      auto row = [&](const std::string& Label, double S, double Target) {
        const double ratio = (S / n) / (append / n);
        const bool met = Target <= 0 || ratio <= Target;
        allMet &= met;
        std::printf("%-52s %10.2f %12.0f %8.2f %8s %s\n", (std::string(NameOf(shape)) + ": " + Label).c_str(), S,
                    n / S, ratio, Target > 0 ? ("<= " + std::to_string(int(Target))).c_str() : "-",
                    Target > 0 ? (met ? "MET" : "MISSED") : "");
      };
      row("engine append, one transaction", append, 0);
      row("import, one atomic change", import, 3);
      row("import under the database lock", locked, 3);
    }
    std::printf("%s\n", allMet ? "all targets MET" : "a target MISSED");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_import: %s\n", e.what());
    code = 1;
  }
  if (!keep) std::filesystem::remove_all(dir);
  return code;
}
