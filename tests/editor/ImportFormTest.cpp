// The import window: Sarnov, Corvel and Paradox sources listed by Browse and imported into a
// database; failures leave no lock, no bulk-read mode and the right items checked.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
extern "C" {
#include <paradox.h>
}

#include "CvlFixture.h"
#include "SecurityWindowsSupport.h"
#include "corvel/cvlCorvel.h"
#include "editor/ImportForm.h"
#include "platform/data/VectorDataSet.h"
#include "platform/paradox/ParadoxTable.h"
#include "platform/ui/Prompts.h"

using namespace brenwick;
using namespace editor_windows_test;
using plat::data::TFieldType;
using plat::data::Variant;
using plat::ui::ScriptedPrompts;

namespace {

class ImportFormTest : public ::testing::Test {
protected:
  ImportFormTest() : destPath(dir.File("dest.vrk")) {
    CreateDatabaseFile(destPath, false);
    ConnectAs(dest, destPath);
  }
  std::vector<std::string> DestTables() {
    std::vector<std::string> names;
    dest.GetTableNames(names, false);
    std::sort(names.begin(), names.end());
    return names;
  }
  // The rows of a table of Db as texts "v1|v2|..." in record order.
  static std::vector<std::string> Rows(sarnov::TVrkDataBase& Db, const std::string& Table) {
    sarnov::TVrkTable t;
    t.SetDataBase(&Db);
    t.SetTableName(Table);
    t.Open();
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (int i = 0; i < t.FieldCount(); ++i) row += (i ? "|" : "") + (t.Fields()[i].IsNull() ? "<null>" : t.Fields()[i].AsString());
      out.push_back(row);
    }
    return out;
  }
  // Whether a second process can take the write lock of Table at once.
  bool OtherProcessTakesLock(const std::string& Table) {
    const pid_t pid = fork();
    if (pid == 0) {
      int code = 1;
      try {
        sarnov::TVrkDataBase db;
        db.SetLockRetryMaximum(2);
        db.SetLockRetryInterval(10);
        ConnectAs(db, destPath);
        sarnov::TVrkTable t;
        t.SetDataBase(&db);
        t.SetTableName(Table);
        t.Open();
        t.SetTableLock(true);
        t.SetTableLock(false);
        code = 0;
      } catch (const std::exception& e) {
        fprintf(stderr, "child: %s\n", e.what());
      }
      _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  plat::file::TSyncOffScope syncOff;
  paradox_test::TempDir dir;
  std::string destPath;
  sarnov::TVrkDataBase dest;
  ScriptedPrompts prompts;
};

TEST_F(ImportFormTest, SarnovSourceCopiesTablesWithIndexesAndRows) {
  const std::string sourcePath = dir.File("Source.VRK");
  CreateDatabaseFile(sourcePath, false);
  {
    sarnov::TVrkDataBase source;
    ConnectAs(source, sourcePath);
    CreateFilledTable(source, "parts", 40);
    CreateFilledTable(source, "Orders", 40);
  }
  TImportForm form(dest, prompts);
  EXPECT_EQ(form.windowTitle(), "Copy Tables and Import Data");
  EXPECT_FALSE(form.lblStatus->isVisibleTo(&form));
  prompts.AnswerOpen(QString::fromStdString(sourcePath));
  form.btnBrowse->click();
  const plat::ui::TPromptCall& open = prompts.Calls().front();
  EXPECT_TRUE(open.Multi);
  EXPECT_EQ(open.Filter,
            "Sarnov databases (*.vrk)|*.vrk|BDE tables (*.db)|*.db|Corvel files (*.cvi)|*.cvi|All files (*.*)|*.*");
  EXPECT_EQ(form.SourceKind(), TImportForm::kSourceSarnov);
  EXPECT_EQ(form.stDirName->text(), QString::fromStdString(dir.Path()));
  QStringList listed = form.FileList();
  listed.sort();
  EXPECT_EQ(listed, (QStringList{"Orders", "parts"}));
  EXPECT_EQ(form.CheckedItems(), (QList<bool>{true, true}));

  std::vector<int> progress;
  form.AfterProgress = [&](int Percent) {
    progress.push_back(Percent);
    EXPECT_TRUE(form.SourceDataBase().BulkRead());
    EXPECT_EQ(form.BitBtn3->text(), "Cancel");  // Close turns into Cancel under a running copy
  };
  form.BitBtn2->click();
  ASSERT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join("|").toStdString();
  EXPECT_EQ(progress.size(), 40u);  // every 2 records of 40, twice
  EXPECT_EQ(progress.front(), 5);
  EXPECT_EQ(form.CheckedItems(), (QList<bool>{false, false}));
  EXPECT_EQ(form.lblStatus->text(), "Import Complete");
  EXPECT_FALSE(form.ProgressBar1->isVisibleTo(&form));
  EXPECT_EQ(form.lblPercentDone->text(), "100%");
  EXPECT_FALSE(form.SourceDataBase().BulkRead());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(DestTables(), (std::vector<std::string>{"Orders", "parts"}));

  sarnov::TVrkDataBase source;
  ConnectAs(source, sourcePath);
  for (const char* table : {"parts", "Orders"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(Rows(dest, table), Rows(source, table));
    sarnov::TVrkTable t;
    t.SetDataBase(&dest);
    t.SetTableName(table);
    t.Open();
    ASSERT_EQ(t.FieldDefs().Count(), 3);
    EXPECT_EQ(t.FieldDefs().Items(1).Name, "Name");
    EXPECT_EQ(t.FieldDefs().Items(1).Size, 20);
    EXPECT_EQ(t.FieldDefs().Items(2).DataType, TFieldType::ftMemo);
    t.IndexDefs().Update();
    ASSERT_GE(t.IndexDefs().IndexOf("byName"), 0);
    EXPECT_EQ(t.IndexDefs().Items(t.IndexDefs().IndexOf("byName")).Fields, "Name");
    EXPECT_TRUE(t.IndexDefs().Items(t.IndexDefs().IndexOf("byID")).Options.Has(plat::data::TIndexOption::ixPrimary));
  }
}

TEST_F(ImportFormTest, CorvelSourcesAreListedWithFullPathsAndNamedWithoutExtensions) {
  const std::string folder = dir.File("Corvel Data");
  std::filesystem::create_directory(folder);
  const QStringList files = {QString::fromStdString(folder + "/Alpha.CVI"), QString::fromStdString(folder + "/beta.cvi"),
                             QString::fromStdString(folder + "/a.b.cvi")};
  std::vector<std::string> opened;
  TImportForm form(dest, prompts);
  form.CorvelOpener = [&](const std::string& Path) -> std::unique_ptr<plat::data::TDataSet> {
    opened.push_back(Path);
    auto table = std::make_unique<plat::data::TVectorDataSet>();
    table->FieldDefs().Add("Code", TFieldType::ftString, 8);
    table->AddRow({Variant(std::filesystem::path(Path).filename().string())});
    table->Open();
    return table;
  };
  prompts.AnswerOpen(files);
  form.btnBrowse->click();
  EXPECT_EQ(form.SourceKind(), TImportForm::kSourceCorvel);
  EXPECT_EQ(form.FileList(), files);
  EXPECT_EQ(form.CheckedItems(), (QList<bool>{true, true, true}));
  form.BitBtn2->click();
  ASSERT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join("|").toStdString();
  EXPECT_EQ(opened.size(), 6u);  // each read once for its fields before the import starts
  EXPECT_EQ(DestTables(), (std::vector<std::string>{"Alpha", "a", "beta"}));
  EXPECT_EQ(Rows(dest, "a"), std::vector<std::string>{"a.b.cvi"});

  // Another extension keeps the kind and lists the file as chosen; Select All checks again.
  const QString other = QString::fromStdString(folder + "/gamma.dat");
  prompts.AnswerOpen(other);
  form.btnBrowse->click();
  EXPECT_EQ(form.SourceKind(), TImportForm::kSourceCorvel);
  EXPECT_EQ(form.FileList(), QStringList{other});
  form.SelectAll(false);
  EXPECT_EQ(form.CheckedItems(), QList<bool>{false});
  form.SelectAll(true);
  EXPECT_EQ(form.CheckedItems(), QList<bool>{true});
}

TEST_F(ImportFormTest, CorvelTableIsImportedThroughTheCorvelDataset) {
  const std::string folder = dir.File("cvl");
  std::filesystem::create_directory(folder);
  corvel::fixture::WriteEmptyTable(folder + "/Notes", corvel::fixture::BlobTable());
  const std::string path = folder + "/Notes.cvi";
  {
    corvel::TCorvel c;
    c.SetTableName(path);
    c.Open();
    const char* memos[] = {"first", nullptr, "third"};
    for (int i = 0; i < 3; ++i) {
      c.Append();
      c.FieldByName("ID").SetAsInteger(i + 1);
      if (memos[i]) c.FieldByName("MEMO").SetValue(Variant(memos[i]));
      c.Post();
    }
    c.Close();
  }
  const auto before = corvel::fixture::ReadFile(path);
  TImportForm form(dest, prompts);  // the default opener
  prompts.AnswerOpen(QString::fromStdString(path));
  form.btnBrowse->click();
  ASSERT_EQ(form.SourceKind(), TImportForm::kSourceCorvel);
  sarnov::DBLogger().ClearLines();
  form.BitBtn2->click();
  ASSERT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join("|").toStdString();
  EXPECT_EQ(DestTables(), std::vector<std::string>{"Notes"});
  EXPECT_EQ(Rows(dest, "Notes"), (std::vector<std::string>{"1|first", "2|<null>", "3|third"}));
  bool noErrors = false;
  for (const std::string& l : sarnov::DBLogger().Lines()) noErrors |= l.find("Errors detected = 0") != std::string::npos;
  EXPECT_TRUE(noErrors);  // the null memo copies as null
  EXPECT_EQ(corvel::fixture::ReadFile(path), before);  // opened read-only
}

// The lowest Integer key of a Corvel table is read, walked and imported like any other.
TEST_F(ImportFormTest, CorvelLowestIntegerKeyIsImported) {
  const std::string folder = dir.File("low");
  std::filesystem::create_directory(folder);
  corvel::fixture::WriteEmptyTable(folder + "/Keys", corvel::fixture::TwoFieldTable());
  const std::string path = folder + "/Keys.cvi";
  {
    corvel::TCorvel c;
    c.SetTableName(path);
    c.Open();
    for (int32_t id : {7, INT32_MIN, 5}) {
      c.Append();
      c.FieldByName("ID").SetAsInteger(id);
      c.FieldByName("NAME").SetAsString("n" + std::to_string(id % 10));
      c.Post();
    }
    c.Close();
  }
  TImportForm form(dest, prompts);
  prompts.AnswerOpen(QString::fromStdString(path));
  form.btnBrowse->click();
  form.BitBtn2->click();
  ASSERT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join("|").toStdString();
  EXPECT_EQ(Rows(dest, "Keys"), (std::vector<std::string>{"-2147483648|n-8", "5|n5", "7|n7"}));
}

// The extreme values of each key type at both ends travel through the import: copied in key
// order, and in the copy a second identical key is refused and the ends delete.
TEST_F(ImportFormTest, KeysAtTheEndsOfTheirTypesAreCopiedRefusedTwiceAndDeleted) {
  struct Case {
    const char* Name;
    TFieldType Type;
    std::vector<double> Ascending;
  };
  const Case cases[] = {
      {"k_smallint", TFieldType::ftSmallint, {-32768, -32767, -1, 0, 1, 32766, 32767}},
      {"k_word", TFieldType::ftWord, {0, 1, 2, 65534, 65535}},
      {"k_integer", TFieldType::ftInteger, {INT32_MIN, INT32_MIN + 1.0, -1, 0, 1, INT32_MAX - 1.0, INT32_MAX}},
      {"k_float", TFieldType::ftFloat, {-DBL_MAX, -1, -DBL_MIN, 0, DBL_MIN, 1, DBL_MAX}},
      {"k_date", TFieldType::ftDate, {-693593, -1, 0, 1, 2958465}},  // 0001-01-01 .. 9999-12-31
  };
  auto set = [](plat::data::TField& F, TFieldType Type, double V) {
    if (Type == TFieldType::ftFloat) F.SetAsFloat(V);
    else if (Type == TFieldType::ftDate) F.SetAsDateTime(V);
    else F.SetAsInteger(static_cast<int32_t>(V));
  };
  const std::string sourcePath = dir.File("ends.vrk");
  CreateDatabaseFile(sourcePath, false);
  {
    sarnov::TVrkDataBase source;
    ConnectAs(source, sourcePath);
    for (const Case& c : cases) {
      sarnov::TVrkTable t;
      t.SetDataBase(&source);
      t.SetTableName(c.Name);
      t.FieldDefs().Add("K", c.Type, 0, true);
      t.FieldDefs().Add("Tag", TFieldType::ftString, 10);
      t.IndexDefs().Add("byK", "K", {plat::data::TIndexOption::ixPrimary});
      t.CreateTable();
      t.Open();
      // Both ends first, then the middle.
      std::vector<double> order{c.Ascending.front(), c.Ascending.back()};
      order.insert(order.end(), c.Ascending.begin() + 1, c.Ascending.end() - 1);
      for (double v : order) {
        t.Append();
        set(t.FieldByName("K"), c.Type, v);
        t.FieldByName("Tag").SetAsString("x");
        t.Post();
      }
    }
  }
  TImportForm form(dest, prompts);
  prompts.AnswerOpen(QString::fromStdString(sourcePath));
  form.btnBrowse->click();
  form.BitBtn2->click();
  ASSERT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join("|").toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    sarnov::TVrkTable t;
    t.SetDataBase(&dest);
    t.SetTableName(c.Name);
    t.Open();
    t.SetIndexName("byK");
    auto walk = [&] {
      std::vector<double> keys;
      for (t.First(); !t.Eof(); t.Next()) keys.push_back(t.FieldByName("K").Value().AsFloat());
      return keys;
    };
    EXPECT_EQ(walk(), c.Ascending);
    for (double v : {c.Ascending.front(), c.Ascending.back()}) {
      t.Append();
      set(t.FieldByName("K"), c.Type, v);
      EXPECT_THROW(t.Post(), sarnov::EVrkDatabaseError) << v;
      t.Cancel();
    }
    EXPECT_EQ(walk(), c.Ascending);
    for (double v : {c.Ascending.front(), c.Ascending.back()}) {
      ASSERT_TRUE(t.Locate("K", Variant(v), {})) << v;
      t.Delete();
    }
    EXPECT_EQ(walk(), std::vector<double>(c.Ascending.begin() + 1, c.Ascending.end() - 1));
  }
}

// The all-types table of the reader's tests without the types no Sarnov table can hold.
struct TParadoxSource {
  std::vector<paradox_test::WField> fields;
  std::vector<std::vector<paradox_test::WValue>> records;
};
TParadoxSource StorableParadoxTable(bool WithBcd) {
  TParadoxSource out;
  const auto fields = paradox_test::AllTypeFields();
  const auto records = paradox_test::AllTypeRecords();
  std::vector<size_t> kept;
  for (size_t i = 0; i < fields.size(); ++i) {
    const uint8_t type = fields[i].Type;
    if (type == pxfOLE || type == pxfBytes || (type == pxfBCD && !WithBcd)) continue;
    kept.push_back(i);
    out.fields.push_back(fields[i]);
  }
  for (const auto& record : records) {
    std::vector<paradox_test::WValue> row;
    for (size_t i : kept) row.push_back(record[i]);
    out.records.push_back(row);
  }
  return out;
}

TEST_F(ImportFormTest, ParadoxTableIsImportedValueByValue) {
  const std::string folder = dir.File("Px Tables");
  std::filesystem::create_directory(folder);
  const std::string table = folder + "/People.DB";
  const TParadoxSource src = StorableParadoxTable(false);
  ASSERT_EQ(paradox_test::WriteTable(table, folder + "/People.MB", src.fields, src.records, 1), "");
  std::filesystem::rename(folder + "/People.MB", folder + "/PEOPLE.mb");  // the blob file in the other case

  sarnov::DBLogger().ClearLines();
  TImportForm form(dest, prompts);
  prompts.AnswerOpen(QString::fromStdString(table));
  form.btnBrowse->click();
  EXPECT_EQ(form.SourceKind(), TImportForm::kSourceParadox);
  form.BitBtn2->click();
  ASSERT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join("|").toStdString();
  ASSERT_EQ(DestTables(), std::vector<std::string>{"People"});
  for (const auto& l : sarnov::DBLogger().Lines())
    if (l.find("could not be added") != std::string::npos) ADD_FAILURE() << l;

  plat::paradox::TParadoxTable px(table);
  sarnov::TVrkTable t;
  t.SetDataBase(&dest);
  t.SetTableName("People");
  t.Open();
  t.IndexDefs().Update();
  ASSERT_EQ(t.IndexDefs().Count(), 1);
  EXPECT_EQ(t.IndexDefs().Items(0).Fields, "ID");
  EXPECT_TRUE(t.IndexDefs().Items(0).Options.Has(plat::data::TIndexOption::ixPrimary));
  ASSERT_EQ(t.FieldCount(), static_cast<int>(px.FieldDefs().size()));
  ASSERT_EQ(t.RecordCount(), px.RecordCount());
  t.First();
  for (int r = 0; r < px.RecordCount(); ++r, t.Next()) {
    const std::vector<Variant> values = px.ReadRecord(r);
    for (size_t f = 0; f < values.size(); ++f) {
      const auto& def = px.FieldDefs()[f];
      const plat::data::TField& field = t.Fields()[static_cast<int>(f)];
      SCOPED_TRACE("record " + std::to_string(r) + " field " + def.Name);
      EXPECT_EQ(field.FieldName(), def.Name);
      EXPECT_EQ(field.DataType(), def.DataType);
      if (def.DataType == TFieldType::ftAutoInc) continue;  // numbered anew by the destination
      const Variant& want = values[f];
      ASSERT_EQ(field.IsNull(), want.IsNull());
      if (want.IsNull()) continue;
      switch (def.DataType) {
        case TFieldType::ftDate:
        case TFieldType::ftTime:
        case TFieldType::ftDateTime:
          EXPECT_NEAR(field.Value().AsDateTime(), want.AsDateTime(), 1e-7);
          break;
        case TFieldType::ftFloat:
        case TFieldType::ftCurrency:
          EXPECT_DOUBLE_EQ(field.Value().AsFloat(), want.AsFloat());
          break;
        case TFieldType::ftBlob:
        case TFieldType::ftGraphic:
        case TFieldType::ftFmtMemo:
          EXPECT_EQ(field.Value().AsBytes(), want.AsBytes());
          break;
        default:
          EXPECT_EQ(field.AsString(), want.AsString());
      }
    }
  }
}

TEST_F(ImportFormTest, UnstorableParadoxTypeStopsWithEarlierItemsUnchecked) {
  const TParadoxSource good = StorableParadoxTable(false);
  const TParadoxSource bad = StorableParadoxTable(true);
  ASSERT_EQ(paradox_test::WriteTable(dir.File("good.db"), dir.File("good.MB"), good.fields, good.records, 1), "");
  ASSERT_EQ(paradox_test::WriteTable(dir.File("money.db"), dir.File("money.MB"), bad.fields, bad.records, 1), "");
  TImportForm form(dest, prompts);
  prompts.AnswerOpen(QStringList{QString::fromStdString(dir.File("good.db")), QString::fromStdString(dir.File("money.db"))});
  form.btnBrowse->click();
  form.BitBtn2->click();
  ASSERT_EQ(prompts.Errors().size(), 1);
  EXPECT_TRUE(prompts.Errors()[0].contains("Invalid field type")) << prompts.Errors()[0].toStdString();
  EXPECT_TRUE(prompts.Errors()[0].contains("BCD")) << prompts.Errors()[0].toStdString();
  EXPECT_EQ(form.CheckedItems(), (QList<bool>{false, true}));
  EXPECT_EQ(DestTables(), std::vector<std::string>{"good"});
  EXPECT_TRUE(form.BitBtn2->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ImportFormTest, FailureMidwayReleasesTheLockAndBulkRead) {
  const std::string sourcePath = dir.File("src.vrk");
  CreateDatabaseFile(sourcePath, false);
  {
    sarnov::TVrkDataBase source;
    ConnectAs(source, sourcePath);
    CreateFilledTable(source, "aa", 4);
    CreateFilledTable(source, "bb", 40);
  }
  TImportForm form(dest, prompts);
  prompts.AnswerOpen(QString::fromStdString(sourcePath));
  form.btnBrowse->click();
  // The list order follows the catalog; stop in the middle of the bigger table.
  const int big = form.FileList().indexOf("bb");
  ASSERT_GE(big, 0);
  form.AfterProgress = [](int Percent) {
    if (Percent >= 50) throw std::runtime_error("disk full");
  };
  form.BitBtn2->click();
  ASSERT_EQ(prompts.Errors().size(), 1);
  EXPECT_TRUE(prompts.Errors()[0].contains("bb: not imported, nothing of it kept: disk full"))
      << prompts.Errors()[0].toStdString();
  QList<bool> expected{false, false};
  expected[big] = true;
  EXPECT_EQ(form.CheckedItems(), expected);
  EXPECT_FALSE(form.SourceDataBase().BulkRead());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(form.BitBtn3->isEnabled());
  EXPECT_TRUE(OtherProcessTakesLock("aa"));
  EXPECT_EQ(DestTables(), std::vector<std::string>{"aa"});  // nothing of bb, also on a shared database
  EXPECT_EQ(Rows(dest, "aa").size(), 4u);
  // The next run shows the progress bar again.
  form.AfterProgress = nullptr;
  form.SelectAll(false);
  form.BitBtn2->click();
  EXPECT_EQ(form.lblStatus->text(), "Import Complete");
  // A run stopped at the name question after a complete one does not keep showing "Import Complete".
  form.SelectAll(true);
  form.BitBtn2->click();  // "aa" exists: the question goes unanswered, which stops the run
  EXPECT_EQ(prompts.Errors().size(), 1);
  EXPECT_EQ(form.lblStatus->text(), "Import cancelled");
  EXPECT_TRUE(form.lblPercentDone->text().isEmpty());
}

// A table goes in as one change: another connection sees none of it until it is whole. A
// failure part way leaves nothing of the table, on an exclusive and on a shared database; the
// tables imported before stay, and the log says what happened.
TEST_F(ImportFormTest, AFailedTableArrivesNotAtAll) {
  const std::string sourcePath = dir.File("batches.vrk");
  CreateDatabaseFile(sourcePath, false);
  {
    sarnov::TVrkDataBase source;
    ConnectAs(source, sourcePath);
    CreateFilledTable(source, "aa", 4);
    CreateFilledTable(source, "bb", 40);
  }
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    const std::string destFile = dir.File(exclusive ? "x.vrk" : "s.vrk");
    CreateDatabaseFile(destFile, false);
    sarnov::TVrkDataBase db;
    db.SetExclusive(exclusive);
    ConnectAs(db, destFile);
    auto rowsOf = [&](sarnov::TVrkDataBase& Db, const std::string& Table) {
      std::vector<std::string> names;
      Db.GetTableNames(names, false);
      if (std::find(names.begin(), names.end(), Table) == names.end()) return -1;
      return static_cast<int>(Rows(Db, Table).size());
    };
    ScriptedPrompts ask;
    TImportForm form(db, ask);
    ask.AnswerOpen(QString::fromStdString(sourcePath));
    form.btnBrowse->click();
    const int big = form.FileList().indexOf("bb");
    std::vector<int> seen;  // rows of bb another connection sees at each progress report
    sarnov::DBLogger().ClearLines();
    form.AfterProgress = [&](int Percent) {
      if (form.lblStatus->text() != "Importing data for table bb") return;
      if (!exclusive) {
        // -1: no table bb; -2: the catalog is locked by the running import (the reader waits).
        try {
          sarnov::TVrkDataBase other;
          other.SetLockRetryMaximum(1);
          other.SetLockRetryInterval(1);
          ConnectAs(other, destFile);
          seen.push_back(rowsOf(other, "bb"));
        } catch (const sarnov::EVrkDatabaseError&) {
          seen.push_back(-2);
        }
      }
      if (Percent >= 50) throw std::runtime_error("disk full");
    };
    form.BitBtn2->click();
    ASSERT_EQ(ask.Errors().size(), 1);
    EXPECT_TRUE(ask.Errors()[0].contains("bb: not imported, nothing of it kept: disk full")) << ask.Errors()[0].toStdString();
    EXPECT_EQ(form.CheckedItems().at(big), true);
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(rowsOf(db, "aa"), 4);
    EXPECT_EQ(rowsOf(db, "bb"), -1);
    if (!exclusive) {
      EXPECT_EQ(seen.size(), 10u);
      for (int rows : seen) EXPECT_LT(rows, 0) << "another connection never sees rows of an unfinished table";
    }
    bool logged = false;
    for (const std::string& l : sarnov::DBLogger().Lines())
      logged |= l.find("bb: not imported, nothing of it kept: disk full") != std::string::npos;
    EXPECT_TRUE(logged) << "the log says what the failure left";

    // Once the fault is gone the item imports whole.
    form.AfterProgress = nullptr;
    form.SelectAll(false);
    form.clbFiles->item(big)->setCheckState(Qt::Checked);
    form.BitBtn2->click();
    EXPECT_EQ(ask.Errors().size(), 1);
    EXPECT_EQ(rowsOf(db, "bb"), 40);
  }
}

// A real write failure (ENOSPC) part way through a table: the error is shown, nothing of the
// table reaches the file, the earlier table stays, and the file opens clean afterwards.
TEST_F(ImportFormTest, WriteFailureInABatchCommitLeavesNothingOfTheTable) {
  const std::string sourcePath = dir.File("fault.vrk");
  CreateDatabaseFile(sourcePath, false);
  {
    sarnov::TVrkDataBase source;
    ConnectAs(source, sourcePath);
    CreateFilledTable(source, "aa", 4);
    CreateFilledTable(source, "bb", 40);
  }
  // Runs the import into a new exclusive database with Plan; returns the watched changes
  // made before the progress report of 50% in bb.
  auto run = [&](const std::string& File, plat::file::TFaultPlan Plan, QStringList& Errors) {
    CreateDatabaseFile(File, false);
    Plan.Suffixes = {std::filesystem::path(File).filename().string(),
                     std::filesystem::path(File).replace_extension(".jnl").filename().string()};
    Plan.SyncOff = true;
    plat::file::TFaultFileOps ops(Plan);
    plat::file::TFileOpsScope scope(&ops);
    uint64_t atHalf = 0;
    sarnov::TVrkDataBase db;
    db.SetExclusive(true);
    ConnectAs(db, File);
    ScriptedPrompts ask;
    TImportForm form(db, ask);
    ask.AnswerOpen(QString::fromStdString(sourcePath));
    form.btnBrowse->click();
    form.AfterProgress = [&](int Percent) {
      if (form.lblStatus->text() == "Importing data for table bb" && Percent == 50) atHalf = ops.Changes();
    };
    form.BitBtn2->click();
    Errors = ask.Errors();
    return atHalf;
  };
  QStringList errors;
  const uint64_t atHalf = run(dir.File("clean.vrk"), {}, errors);
  ASSERT_TRUE(errors.isEmpty()) << errors.join("|").toStdString();
  ASSERT_GT(atHalf, 0u);

  plat::file::TFaultPlan plan;
  plan.Fault = plat::file::TFault::FailENOSPC;
  plan.Nth = atHalf + 1;
  const std::string file = dir.File("full.vrk");
  EXPECT_EQ(run(file, plan, errors), atHalf);
  ASSERT_EQ(errors.size(), 1);
  sarnov::TVrkDataBase after;
  after.SetExclusive(true);
  ConnectAs(after, file);
  std::vector<std::string> names;
  after.GetTableNames(names, false);
  EXPECT_EQ(names, std::vector<std::string>{"aa"}) << errors.front().toStdString();
  EXPECT_EQ(Rows(after, "aa").size(), 4u);
}

// Under the user's database lock the table still goes in as one change: a failure leaves
// nothing of it, and the lock stays.
TEST_F(ImportFormTest, UnderTheUsersDatabaseLockAFailureLeavesNothing) {
  const std::string sourcePath = dir.File("locked.vrk");
  CreateDatabaseFile(sourcePath, false);
  {
    sarnov::TVrkDataBase source;
    ConnectAs(source, sourcePath);
    CreateFilledTable(source, "cc", 30);
  }
  TImportForm form(dest, prompts);
  prompts.AnswerOpen(QString::fromStdString(sourcePath));
  form.btnBrowse->click();
  dest.SetHeaderLock(true);
  form.AfterProgress = [](int Percent) {
    if (Percent >= 50) throw std::runtime_error("disk full");
  };
  form.BitBtn2->click();
  EXPECT_EQ(prompts.Errors().size(), 1);
  EXPECT_TRUE(dest.HeaderLocked());
  EXPECT_FALSE(dest.InTransaction());
  EXPECT_EQ(DestTables(), std::vector<std::string>{});
  form.AfterProgress = nullptr;
  form.BitBtn2->click();
  EXPECT_EQ(Rows(dest, "cc").size(), 30u);
  EXPECT_TRUE(dest.HeaderLocked());
  dest.SetHeaderLock(false);
}

// A source whose auto-increment values others refer to: the import asks first (No imports
// nothing) and logs how many records were numbered anew.
TEST_F(ImportFormTest, RenumberedAutoIncrementIsAnnouncedAndLogged) {
  const std::string sourcePath = dir.File("shop.vrk");
  CreateDatabaseFile(sourcePath, false);
  {
    sarnov::TVrkDataBase source;
    ConnectAs(source, sourcePath);
    sarnov::TVrkTable c;
    c.SetDataBase(&source);
    c.SetTableName("Customers");
    c.FieldDefs().Add("CustomerID", TFieldType::ftAutoInc);
    c.FieldDefs().Add("Name", TFieldType::ftString, 20);
    c.IndexDefs().Add("byID", "CustomerID", {plat::data::TIndexOption::ixPrimary});
    c.CreateTable();
    c.Open();
    for (int i = 1; i <= 10; ++i) {
      c.Append();
      c.FieldByName("Name").SetAsString("Hart " + std::to_string(i));
      c.Post();
    }
    ASSERT_TRUE(c.Locate("CustomerID", Variant(7), {}));
    c.Delete();
    c.Close();
    sarnov::TVrkTable o;
    o.SetDataBase(&source);
    o.SetTableName("Orders");
    o.FieldDefs().Add("OrderNo", TFieldType::ftAutoInc);
    o.FieldDefs().Add("customerid", TFieldType::ftInteger);
    o.CreateTable();
    o.Open();
    o.Append();
    o.FieldByName("customerid").SetAsInteger(8);
    o.Post();
    o.Close();
  }
  TImportForm form(dest, prompts);
  prompts.AnswerOpen(QString::fromStdString(sourcePath));
  form.btnBrowse->click();
  prompts.AnswerQuestion(plat::ui::TAnswer::No);
  form.BitBtn2->click();
  ASSERT_EQ(prompts.Questions().size(), 1);
  const QString question = prompts.Questions().front();
  EXPECT_TRUE(question.contains("Customers.CustomerID, referred to by Orders.customerid")) << question.toStdString();
  EXPECT_FALSE(question.contains("Orders.OrderNo")) << "nothing refers to it";
  EXPECT_EQ(prompts.Calls().back().MsgKind, plat::ui::TMsgKind::Warning);
  EXPECT_TRUE(DestTables().empty());
  EXPECT_EQ(form.CheckedItems(), (QList<bool>{true, true}));

  sarnov::DBLogger().ClearLines();
  prompts.AnswerQuestion(plat::ui::TAnswer::Yes);
  form.BitBtn2->click();
  ASSERT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join("|").toStdString();
  EXPECT_EQ(Rows(dest, "Customers").at(6), "7|Hart 8");  // still numbered anew
  std::vector<std::string> notes;
  for (const std::string& l : sarnov::DBLogger().Lines())
    if (l.find("numbered anew") != std::string::npos) notes.push_back(l);
  ASSERT_EQ(notes.size(), 2u);
  auto noted = [&](const std::string& Text) {
    for (const std::string& l : notes)
      if (l.find(Text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(noted("Customers.DataImport : Auto-increment field [CustomerID] numbered anew: 3 of 9 records hold "
                    "another value than in the source; referred to by Orders.customerid"));
  EXPECT_TRUE(noted("Orders.DataImport : Auto-increment field [OrderNo] numbered anew: 0 of 1 records"));
}

TEST_F(ImportFormTest, DamagedParadoxFilesAreRefusedWithTheirReason) {
  const TParadoxSource src = StorableParadoxTable(false);
  const std::string table = dir.File("t.db");
  const std::string memo = dir.File("t.MB");
  struct Case {
    const char* what;
    std::function<void()> damage;
  } cases[] = {
      {"short header", [&] { std::filesystem::resize_file(table, 40); }},
      {"field count past the header",
       [&] {
         auto bytes = paradox_test::ReadBytes(table);
         bytes[0x21] = 0xFF;
         bytes[0x22] = 0x00;
         paradox_test::WriteBytes(table, bytes);
       }},
      {"block size 0",
       [&] {
         auto bytes = paradox_test::ReadBytes(table);
         bytes[0x05] = 0;
         paradox_test::WriteBytes(table, bytes);
       }},
      {"blob past the .MB", [&] { std::filesystem::resize_file(memo, 4096); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(paradox_test::WriteTable(table, memo, src.fields, src.records, 1), "");
    c.damage();
    prompts.Clear();
    TImportForm form(dest, prompts);
    prompts.AnswerOpen(QString::fromStdString(table));
    form.btnBrowse->click();
    form.BitBtn2->click();
    ASSERT_EQ(prompts.Errors().size(), 1);
    EXPECT_TRUE(prompts.Errors()[0].contains("t: not imported, nothing of it kept: Cannot open Paradox table " +
                                             QString::fromStdString(table) + ": "))
        << prompts.Errors()[0].toStdString();
    EXPECT_EQ(form.CheckedItems(), QList<bool>{true});
    EXPECT_TRUE(DestTables().empty());
  }
}

}  // namespace
