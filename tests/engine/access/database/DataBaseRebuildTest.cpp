// Rebuilding a whole database: rows, object ids, generators and users carried over, the
// backup and the log, a cancelled rebuild that leaves the original as it was, a file cut
// short that gives every record still readable, and the files of a rebuild that died.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/access/database/DbFixture.h"
#include "engine/access/dataset/DataSetSupport.h"
#include "engine/core/support/VrkDatabaseVerifier.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Logged(const std::string& Text) {
  for (const auto& line : DBLogger().Lines())
    if (line.find(Text) != std::string::npos) return true;
  return false;
}

// The page-map usage of the file's last page (first map page only).
int LastPageUsage(const std::string& Path) {
  const std::string b = ReadAll(Path);
  const size_t page = b.size() / 4096 - 1, at = 5 * 4096 + 20 + 2 * page;
  if (page >= 2038) return -1;
  return (static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8) & 15;
}

// A process id that no longer runs: a child that has ended and been reaped.
pid_t DeadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

void Touch(const std::string& Path, const std::string& Bytes = "left over") {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

class DataBaseRebuildTest : public ::testing::Test {
protected:
  void SetUp() override { DBLogger().ClearLines(); }
  void Make(const std::string& Key = "", bool Security = false) {
    TVrkDataBase db;
    db.SetDataBaseName(path);
    if (Security) db.SetUseSecurity(true);
    else if (!Key.empty()) db.SetUseEncryption(true);
    db.SetMasterKey(Key);
    db.CreateDatabase();
  }
  void Open(TVrkDataBase& Db) {
    Db.SetDataBaseName(path);
    Db.SetExclusive(true);
    Db.Connect();
  }
  void ExpectFixture(TVrkDataBase& Db, int Rows) {
    for (const auto& name : FixtureTables()) {
      bool consistent = false;
      auto rows = ReadFixtureTable(Db, name, consistent);
      EXPECT_TRUE(consistent) << name;
      ASSERT_EQ(rows.size(), static_cast<size_t>(Rows)) << name;
      EXPECT_EQ(rows.at(Rows).Notes.size(), static_cast<size_t>(100 + Rows % 300));
    }
  }
  // Tables Names hold rows 1..Rows, whole.
  void ExpectFixtureRowsOf(TVrkDataBase& Db, const std::vector<std::string>& Names, int Rows) {
    for (const auto& name : Names) {
      bool consistent = false;
      auto rows = ReadFixtureTable(Db, name, consistent);
      EXPECT_TRUE(consistent) << name;
      EXPECT_EQ(rows.size(), static_cast<size_t>(Rows)) << name;
    }
  }
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  std::string path = dir.File("shop.vrk");
};

TEST_F(DataBaseRebuildTest, RowsIdsAndGeneratorsSurvive) {
  Make();
  std::map<std::string, int32_t> ids;
  {
    TVrkDataBase db;
    Open(db);
    FillFixture(db, 50);
    db.DeleteTable("a", false);  // the next object ids are no longer dense
    CreateFixtureTable(db, "a");
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("a");
    t.Open();
    AppendFixtureRows(t, 1, 50);
    t.Close();
    for (const auto& n : FixtureTables()) ids[n] = db.GetObjectID(n);
    EXPECT_EQ(db.InternalGetGenerator("orders", true), 1);
  }
  TVrkDataBase db;
  db.SetDataBaseName(path);
  db.RebuildDatabase();
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(db.Exclusive());
  EXPECT_TRUE(std::filesystem::exists(dir.File("shop.vrx")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("shop-rebuilt.vrk")));
  const std::string log = ReadAll(dir.File("dblog.txt"));
  for (const char* line : {"Rebuild database start", "Backup database created -", "Opening Source database",
                           "Creating tables...", "Creating table b", "Copying data from source table c",
                           "Rebuild database complete"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  Open(db);
  ExpectFixture(db, 50);
  for (const auto& n : FixtureTables()) EXPECT_EQ(db.GetObjectID(n), ids[n]) << n;
  EXPECT_EQ(db.InternalGetGenerator("orders", true), 2);
  CreateFixtureTable(db, "d");
  for (const auto& n : FixtureTables()) EXPECT_NE(db.GetObjectID("d"), ids[n]);
  // Connected, or without a folder: refused, or nothing at all.
  EXPECT_EQ(ErrorCodeOf([&] { db.RebuildDatabase(); }), 10120u);
  TVrkDataBase bare;
  bare.SetDataBaseName("shop.vrk");
  EXPECT_EQ(ErrorCodeOf([&] { bare.RebuildDatabase(); }), 0u);
}

TEST_F(DataBaseRebuildTest, ACancelledRebuildLeavesTheOriginalAndCanBeRetried) {
  Make("sesame");
  {
    TVrkDataBase db;
    db.SetMasterKey("sesame");
    Open(db);
    FillFixture(db, 50);
  }
  const std::string before = ReadAll(path);
  TVrkDataBase db;
  db.SetDataBaseName(path);
  db.BeforeLogin = [](TVrkDataBase&, std::string&, std::string&, std::string& Key) { Key = "sesame"; };
  // The first table copied ("a") stops half-way.
  int calls = 0;
  db.OnUpdateProgress = [&](int Percent, bool& Cancel) { Cancel = Percent >= 50 && ++calls == 1; };
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { db.RebuildDatabase(); }, &custom), 8581u);
  EXPECT_NE(custom.find(": a"), std::string::npos) << custom;
  EXPECT_EQ(ReadAll(path), before);
  // The unfinished new file is removed, the backup kept, and both are said.
  EXPECT_FALSE(std::filesystem::exists(dir.File("shop-rebuilt.vrk")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("shop-rebuilt.jnl")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("shop.vrx")));
  const auto& files = db.LastRebuildReport().Files;
  EXPECT_NE(std::find(files.begin(), files.end(), "Removed " + dir.File("shop-rebuilt.vrk") + " (the rebuild did not finish)"),
            files.end());
  EXPECT_NE(std::find(files.begin(), files.end(),
                      "Kept " + dir.File("shop.vrx") + " (the database as it was before the rebuild)"),
            files.end());
  EXPECT_FALSE(db.LastRebuildReport().Replaced);
  const std::string log = ReadAll(dir.File("dblog.txt"));
  EXPECT_NE(log.find("The rebuild was cancelled while copying table a"), std::string::npos);
  EXPECT_NE(log.find("Removed " + dir.File("shop-rebuilt.vrk")), std::string::npos);
  EXPECT_EQ(log.rfind("Rebuild database failed"), log.find_last_not_of("\r\n") + 1 - std::string("Rebuild database failed").size());
  EXPECT_EQ(log.find("sesame"), std::string::npos);
  db.OnUpdateProgress = nullptr;
  EXPECT_EQ(db.RebuildDatabase(), 0);
  Open(db);
  ExpectFixture(db, 50);
}

// The file cut short by its last page: the open says so, navigation past the cut raises an
// engine error, and the rebuild keeps every record that can be read, counts the rest as
// lost, and leaves a sound file that opens without a word.
TEST_F(DataBaseRebuildTest, AFileCutShortGivesEveryReadableRecord) {
  Make();
  std::map<std::string, std::map<int32_t, TFixtureRow>> original;
  {
    TVrkDataBase db;
    Open(db);
    FillFixture(db, 120);
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("c");
    t.Open();
    for (int i = 1000; LastPageUsage(path) != 9; i += 10) AppendFixtureRows(t, i, 10);
    t.Close();
    for (const auto& name : FixtureTables()) {
      bool consistent = false;
      original[name] = ReadFixtureTable(db, name, consistent);
    }
  }
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 4096);
  {
    TVrkDataBase db;
    Open(db);
    EXPECT_NE(db.OpenWarning().find("cut short"), std::string::npos) << db.OpenWarning();
    EXPECT_TRUE(Logged(db.OpenWarning()));
    // Every index of every table is read to its end or stops with an engine error.
    int errors = 0;
    for (const auto& name : FixtureTables())
      for (const char* index : {"byID", "byName"}) {
        TVrkTable t;
        t.SetDataBase(&db);
        t.SetTableName(name);
        t.SetIndexName(index);
        int count = -1, walked = 0;
        const uint32_t walkError = ErrorCodeOf([&] {
          t.Open();
          count = t.RecordCount();
          for (t.First(); !t.Eof(); t.Next()) ++walked;
        });
        EXPECT_TRUE(walkError != 0 || walked == count) << name << " " << index << " walked " << walked;
        const uint32_t jumpError = ErrorCodeOf([&] {
          if (!t.Active()) t.Open();
          count = t.RecordCount();
          t.SetRecNo(count);
        });
        EXPECT_TRUE(jumpError != 0 || t.RecNo() == count) << name << " " << index << " at " << t.RecNo();
        errors += (walkError != 0) + (jumpError != 0);
      }
    EXPECT_GT(errors, 0);
  }
  DBLogger().ClearLines();
  TVrkDataBase db;
  db.SetDataBaseName(path);
  const int32_t lost = db.RebuildDatabase();
  const auto& report = db.LastRebuildReport();
  EXPECT_TRUE(report.Replaced);
  EXPECT_GT(lost, 0);
  EXPECT_EQ(lost, report.Lost);
  ASSERT_EQ(report.Tables.size(), 1u);
  EXPECT_EQ(report.Tables[0].Name, "c");
  EXPECT_EQ(report.Tables[0].Lost, lost);
  EXPECT_TRUE(Logged(std::to_string(lost) + " records could not be read and are not in the rebuilt database"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("shop-rebuilt.vrk")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("shop.vrx")));
  std::string problems;
  EXPECT_TRUE(VerifyDatabaseFile(path, problems)) << problems;
  Open(db);
  EXPECT_EQ(db.OpenWarning(), "");
  for (const auto& name : FixtureTables()) {
    bool consistent = false;
    const auto rows = ReadFixtureTable(db, name, consistent);
    EXPECT_TRUE(consistent) << name;
    // Every row is one of the original's, whole; only "c" lost rows.
    for (const auto& [id, row] : rows) EXPECT_EQ(original[name].at(id), row) << name << " " << id;
    EXPECT_EQ(rows.size() + (name == "c" ? lost : 0), original[name].size()) << name;
  }
}

// A file cut short at several points: the tables were filled in turns (their record, blob
// and index pages interleave to the end of the file) and then lost some rows, so every cut
// takes pages of several tables, index pages among them. Each table gives back every record
// its record pages still hold, whole (or without a blob whose chain is gone), never a
// deleted one, and the rebuild reports as lost exactly what the table had and lacks now,
// naming each table that lost rows.
TEST_F(DataBaseRebuildTest, AFileCutAtAnyPointReportsExactlyWhatIsLost) {
  Make();
  {
    TVrkDataBase db;
    Open(db);
    for (const auto& name : FixtureTables()) CreateFixtureTable(db, name);
    std::map<std::string, std::unique_ptr<TVrkTable>> tables;
    for (const auto& name : FixtureTables()) {
      tables[name] = std::make_unique<TVrkTable>();
      tables[name]->SetDataBase(&db);
      tables[name]->SetTableName(name);
      tables[name]->Open();
    }
    for (int round = 0; round < 10; ++round) {
      AppendFixtureRows(*tables["a"], 1 + 60 * round, 60);
      AppendFixtureRows(*tables["b"], 1 + 185 * round, 185);
      AppendFixtureRows(*tables["c"], 1 + 40 * round, 40);
    }
    // Deleted rows leave free slots on the record pages.
    for (const auto& [name, every] : std::map<std::string, int>{{"a", 10}, {"b", 17}}) {
      TVrkTable& t = *tables[name];
      t.First();
      while (!t.Eof())
        if (t.FieldByName("ID").AsInteger() % every == 0) t.Delete();
        else t.Next();
    }
    for (auto& [name, t] : tables) t->Close();
  }
  std::map<std::string, std::map<int32_t, TFixtureRow>> original;
  {
    TVrkDataBase db;
    Open(db);
    for (const auto& name : FixtureTables()) {
      bool consistent = false;
      original[name] = ReadFixtureTable(db, name, consistent);
      ASSERT_TRUE(consistent) << name;
    }
  }
  const std::string bytes = ReadAll(path);
  const size_t pages = bytes.size() / 4096;
  int salvagedFromPages = 0;
  // Pages cut off the end: from the last page to a third of the file.
  for (const size_t cut : {size_t{1}, pages / 40, pages / 12, pages / 6, pages / 3}) {
    SCOPED_TRACE("cut " + std::to_string(cut) + " of " + std::to_string(pages) + " pages");
    std::filesystem::remove(path);
    std::filesystem::remove(dir.File("shop.vrx"));
    std::ofstream(path, std::ios::binary) << bytes.substr(0, (pages - cut) * 4096);
    // Which tables' indexes can no longer be walked (on a copy: the open may mend the file).
    std::set<std::string> unwalkable;
    {
      std::filesystem::copy_file(path, dir.File("probe.vrk"), std::filesystem::copy_options::overwrite_existing);
      TVrkDataBase probe;
      probe.SetDataBaseName(dir.File("probe.vrk"));
      probe.SetExclusive(true);
      probe.Connect();
      for (const auto& name : FixtureTables())
        for (const char* index : {"byID", "byName"}) {
          TVrkTable t;
          t.SetDataBase(&probe);
          t.SetTableName(name);
          t.SetIndexName(index);
          if (ErrorCodeOf([&] {
                t.Open();
                for (t.First(); !t.Eof(); t.Next()) {
                }
              }) != 0)
            unwalkable.insert(name);
        }
    }
    DBLogger().ClearLines();
    TVrkDataBase db;
    db.SetDataBaseName(path);
    const int32_t lost = db.RebuildDatabase();
    const auto& report = db.LastRebuildReport();
    EXPECT_TRUE(report.Replaced);
    EXPECT_EQ(lost, report.Lost);
    std::string problems;
    EXPECT_TRUE(VerifyDatabaseFile(path, problems)) << problems;
    Open(db);
    int32_t trueLost = 0;
    std::string figure;
    for (const auto& name : FixtureTables()) {
      bool consistent = false;
      const auto rows = ReadFixtureTable(db, name, consistent);
      EXPECT_TRUE(consistent) << name;
      int withoutBlob = 0;
      for (const auto& [id, row] : rows) {
        if (!original[name].count(id)) {
          ADD_FAILURE() << name << " " << id << " was not a row of the table";
          continue;
        }
        const TFixtureRow& was = original[name].at(id);
        EXPECT_EQ(row.Name, was.Name) << name << " " << id;
        if (row.Notes != was.Notes) {
          EXPECT_EQ(row.Notes, "") << name << " " << id;
          ++withoutBlob;
        }
      }
      if (unwalkable.count(name) && !rows.empty()) ++salvagedFromPages;
      const int32_t missing = static_cast<int32_t>(original[name].size() - rows.size());
      trueLost += missing;
      auto entry = std::find_if(report.Tables.begin(), report.Tables.end(), [&](const auto& t) { return t.Name == name; });
      if ((missing > 0 || withoutBlob > 0) && entry == report.Tables.end()) {
        ADD_FAILURE() << name << " lost rows but is not in the report";
      } else if (missing > 0 || withoutBlob > 0) {
        EXPECT_EQ(entry->Lost, missing) << name;
        EXPECT_EQ(entry->Expected, static_cast<int32_t>(original[name].size())) << name;
        EXPECT_EQ(entry->WithoutBlob, withoutBlob) << name;
      }
      const int32_t reported = entry == report.Tables.end() ? 0 : entry->Lost;
      figure += " " + name + (unwalkable.count(name) ? " (index broken)" : "") + ": " + std::to_string(rows.size()) +
                " of " + std::to_string(original[name].size()) + ", lost " + std::to_string(missing) + " reported " +
                std::to_string(reported) + ";";
    }
    EXPECT_EQ(lost, trueLost);
    db.Disconnect();
    std::printf("cut %zu of %zu pages:%s returned %d\n", cut, pages, figure.c_str(), lost);
  }
  // Some cut left a table whose indexes cannot be walked but whose record pages give rows.
  EXPECT_GT(salvagedFromPages, 0);
}

// Pages cut off the end that hold all of one table ("z": its records and its index roots) and
// the memo chains of another ("y", whose records stay): z is reported with the rows it held
// lost, not its record slots; each row of y is copied without its memo, counted and named.
TEST_F(DataBaseRebuildTest, ATableCutOffWholeAndRowsWithoutTheirMemoAreCountedExactly) {
  Make();
  constexpr int kWhole = 600, kMemo = 30;
  size_t keep = 0;
  {
    TVrkDataBase db;
    Open(db);
    CreateFixtureTable(db, "y");
    CreateFixtureTable(db, "z");
    TVrkTable y;
    y.SetDataBase(&db);
    y.SetTableName("y");
    y.Open();
    for (int i = 1; i <= kMemo; ++i) {
      y.Append();
      y.FieldByName("ID").SetAsInteger(i);
      y.FieldByName("Name").SetAsString("y" + std::to_string(i));
      y.Post();
    }
    y.Close();
    db.Disconnect();
    keep = static_cast<size_t>(std::filesystem::file_size(path));
    Open(db);
    TVrkTable z;
    z.SetDataBase(&db);
    z.SetTableName("z");
    z.Open();
    AppendFixtureRows(z, 1, kWhole);
    z.Close();
    y.Open();
    for (y.First(); !y.Eof(); y.Next()) {
      y.Edit();
      y.FieldByName("Notes").SetAsString(std::string(200, 'm'));
      y.Post();
    }
    y.Close();
  }
  const std::string bytes = ReadAll(path);
  ASSERT_GT(bytes.size(), keep + 4096);
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary) << bytes.substr(0, keep);
  DBLogger().ClearLines();
  TVrkDataBase db;
  db.SetDataBaseName(path);
  const int32_t lost = db.RebuildDatabase();
  const auto& report = db.LastRebuildReport();
  EXPECT_TRUE(report.Replaced);
  EXPECT_EQ(lost, kWhole);
  auto entry = [&](const std::string& Name) {
    for (const auto& t : report.Tables)
      if (t.Name == Name) return t;
    ADD_FAILURE() << Name << " is not in the report";
    return TVrkDataBase::TRebuildReport::TTable{};
  };
  EXPECT_EQ(entry("z").Lost, kWhole);
  EXPECT_EQ(entry("z").Copied, 0);
  EXPECT_EQ(entry("y").Lost, 0);
  EXPECT_EQ(entry("y").Copied, kMemo);
  EXPECT_EQ(entry("y").WithoutBlob, kMemo);
  EXPECT_EQ(entry("y").Errors, 0);
  EXPECT_TRUE(Logged("copied without its Notes value"));
  EXPECT_TRUE(Logged(std::to_string(kMemo) + " records copied without a memo or blob value"));
  std::printf("whole table cut off: %d of %d reported lost; %d of %d rows reported without their memo\n",
              entry("z").Lost, kWhole, entry("y").WithoutBlob, kMemo);
  std::string problems;
  EXPECT_TRUE(VerifyDatabaseFile(path, problems)) << problems;
}

// Where the records of a table lie in a closed file: its layout and the byte offset of the
// record of each ID, found by its Name and checked by its owner tag and ID.
struct TRecordPlaces {
  verify::TTableLayout Layout;
  std::map<int32_t, size_t> ByID;
  std::vector<size_t> RecordPages;  // byte offsets of the pages the map gives its records
  size_t Header = 0;                // byte offset of its table header
};

TRecordPlaces FindRecords(const std::string& Path, const std::string& Table, const std::map<int32_t, TFixtureRow>& Rows) {
  TRecordPlaces r;
  for (const auto& l : verify::ReadLayouts(Path, ""))
    if (l.Name == Table) r.Layout = l;
  const std::string b = ReadAll(Path);
  auto u32 = [&](size_t At) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[At]) | static_cast<uint8_t>(b[At + 1]) << 8 |
                                 static_cast<uint8_t>(b[At + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[At + 3])) << 24);
  };
  const uint32_t owner = r.Layout.TableID * 16 + 9;
  for (size_t page = 0; page < b.size() / 4096 && page < 2038; ++page) {
    const size_t at = 5 * 4096 + 20 + 2 * page;
    if (static_cast<uint32_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8) == owner)
      r.RecordPages.push_back(page * 4096);
  }
  for (uint32_t pair = 0; pair < 1000; ++pair)
    if (u32(12288 + 8 * pair) == r.Layout.TableID) r.Header = u32(12288 + 8 * pair + 4);
  const auto& id = r.Layout.Fields[0];
  const auto& name = r.Layout.Fields[1];
  for (const auto& [key, row] : Rows)
    for (size_t pos = b.find(row.Name); pos != std::string::npos; pos = b.find(row.Name, pos + 1)) {
      if (pos < name.Data) continue;
      const size_t start = pos - name.Data;
      if (b[start] == 1 && u32(start + 2) == owner && u32(start + id.Data) == static_cast<uint32_t>(key)) r.ByID[key] = start;
    }
  return r;
}

// Records whose bytes are damaged are left out whole and counted as lost; deleted rows stay
// deleted; a table whose index cannot be opened (a root lost from its header) still gives its
// records, and its other index's root tells how many it held.
TEST_F(DataBaseRebuildTest, DamagedRecordsAreLeftOutAndCounted) {
  Make();
  std::map<int32_t, TFixtureRow> original;
  {
    TVrkDataBase db;
    Open(db);
    FillFixture(db, 60);
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("b");
    t.Open();
    for (int id : {10, 20}) {
      ASSERT_TRUE(t.Locate("ID", plat::data::Variant(id), {}));
      t.Delete();
    }
    t.Close();
    bool consistent = false;
    original = ReadFixtureTable(db, "b", consistent);
  }
  ASSERT_EQ(original.size(), 58u);
  const TRecordPlaces places = FindRecords(path, "b", original);
  ASSERT_EQ(places.ByID.size(), original.size());
  ASSERT_NE(places.Header, 0u);
  const auto& fields = places.Layout.Fields;  // ID, Name, Notes
  {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    auto put = [&](size_t At, std::initializer_list<uint8_t> Bytes) {
      f.seekp(static_cast<std::streamoff>(At));
      for (uint8_t x : Bytes) f.put(static_cast<char>(x));
    };
    put(places.ByID.at(5) + fields[1].SizeMarker, {0xFF, 0x7F});            // a length past the field
    put(places.ByID.at(6) + fields[0].NullFlag, {7});                        // a null byte neither 0 nor 1
    put(places.ByID.at(7) + 2, {static_cast<uint8_t>(places.Layout.TableID * 16 + 16 + 9)});  // another table's tag
    put(places.ByID.at(8) + fields[2].Data, {0, 0, 0, 0});                   // a memo without a chain
    put(places.Header + 48 + 6 * 1, {0, 0, 0, 0, 0, 0});                     // the root of index byName gone
  }
  TVrkDataBase db;
  db.SetDataBaseName(path);
  EXPECT_EQ(db.RebuildDatabase(), 4);
  const auto& report = db.LastRebuildReport();
  ASSERT_EQ(report.Tables.size(), 1u);
  EXPECT_EQ(report.Tables[0].Name, "b");
  EXPECT_EQ(report.Tables[0].Expected, 58);
  EXPECT_EQ(report.Tables[0].Copied, 54);
  EXPECT_EQ(report.Tables[0].Lost, 4);
  const std::string log = ReadAll(dir.File("dblog.txt"));
  EXPECT_NE(log.find("The indexes of table b cannot be read: its records are read from its record pages"), std::string::npos);
  EXPECT_NE(log.find("4 damaged records were left out"), std::string::npos);
  std::string problems;
  EXPECT_TRUE(VerifyDatabaseFile(path, problems)) << problems;
  Open(db);
  bool consistent = false;
  const auto rows = ReadFixtureTable(db, "b", consistent);
  EXPECT_TRUE(consistent);
  std::map<int32_t, TFixtureRow> expected = original;
  for (int id : {5, 6, 7, 8}) expected.erase(id);
  EXPECT_EQ(rows, expected);
  ExpectFixtureRowsOf(db, {"a", "c"}, 60);
}

// Random bytes of a table's record pages changed: the rebuild never fails or crashes, leaves
// a sound file, and reports as lost every record the table had and lacks now.
TEST_F(DataBaseRebuildTest, RecordPagesWithChangedBytesNeverCrashTheRebuild) {
  Make();
  std::map<int32_t, TFixtureRow> original;
  {
    TVrkDataBase db;
    Open(db);
    FillFixture(db, 150);
    bool consistent = false;
    original = ReadFixtureTable(db, "b", consistent);
  }
  const std::string before = ReadAll(path);
  const TRecordPlaces places = FindRecords(path, "b", original);
  ASSERT_FALSE(places.RecordPages.empty());
  const char* env = std::getenv("CAMPAIGN_CYCLES");
  const int rounds = env && std::atoi(env) > 0 ? std::atoi(env) : 12;
  std::mt19937 rng(0x5A17A6E);
  int damaged = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string bytes = before;
    for (int k = 0; k < 16; ++k) {
      const size_t at = places.RecordPages[rng() % places.RecordPages.size()] + rng() % 4096;
      bytes[at] = static_cast<char>(rng() % 256);
    }
    std::filesystem::remove(dir.File("shop.jnl"));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    TVrkDataBase db;
    db.SetDataBaseName(path);
    int32_t lost = -1;
    ASSERT_EQ(ErrorCodeOf([&] { lost = db.RebuildDatabase(); }), 0u);
    std::string problems;
    EXPECT_TRUE(VerifyDatabaseFile(path, problems)) << problems;
    Open(db);
    bool consistent = false;
    const auto rows = ReadFixtureTable(db, "b", consistent);
    EXPECT_TRUE(consistent);
    EXPECT_LE(rows.size(), original.size());
    EXPECT_EQ(lost, static_cast<int32_t>(original.size() - std::min(rows.size(), original.size())));
    damaged += lost > 0;
    db.Disconnect();
  }
  EXPECT_GT(damaged, 0);
}

// Files a dead rebuild or copy left are removed by the next rebuild, each one said; a
// temporary copy of a process that still runs stays.
TEST_F(DataBaseRebuildTest, FilesOfADeadRunAreRemovedAndSaid) {
  Make();
  {
    TVrkDataBase db;
    Open(db);
    FillFixture(db, 20);
  }
  const pid_t dead = DeadPid();
  const std::vector<std::string> leftovers = {
      dir.File("shop-rebuilt.vrk"), dir.File("shop-rebuilt.jnl"), dir.File("shop-rebuilt.lck"),
      dir.File("shop.vrx.copying-" + std::to_string(dead)), dir.File("shop.vrk.restoring-" + std::to_string(dead)),
      dir.File("shop-rebuilt.vrk.creating-" + std::to_string(dead))};
  for (const auto& f : leftovers) Touch(f);
  const std::string live = dir.File("shop.vrx.copying-" + std::to_string(::getppid()));
  Touch(live);
  TVrkDataBase db;
  db.SetDataBaseName(path);
  EXPECT_EQ(db.RebuildDatabase(), 0);
  for (const auto& f : leftovers) {
    EXPECT_FALSE(std::filesystem::exists(f)) << f;
    EXPECT_TRUE(Logged("Removed " + f)) << f;
  }
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_GE(db.LastRebuildReport().Files.size(), leftovers.size() + 1);
  // A copy removes a dead copy's temporary file of its target the same way.
  const std::string deadCopy = dir.File("copy.vrk.copying-" + std::to_string(dead));
  Touch(deadCopy);
  db.CopyDatabase(dir.File("copy.vrk"), false);
  EXPECT_FALSE(std::filesystem::exists(deadCopy));
  EXPECT_TRUE(Logged("Removed " + deadCopy));
  Open(db);
  ExpectFixture(db, 20);
}

// A "-rebuilt" file another process has open is no leftover: it is neither removed nor
// replaced, and the rebuild fails leaving the original as it was.
TEST_F(DataBaseRebuildTest, ARebuiltFileInUseIsLeftAlone) {
  Make();
  {
    TVrkDataBase db;
    Open(db);
    FillFixture(db, 10);
  }
  const std::string before = ReadAll(path), other = dir.File("shop-rebuilt.vrk");
  {
    TVrkDataBase db;
    db.SetDataBaseName(other);
    db.CreateDatabase();
  }
  TVrkDataBase holder;
  holder.SetDataBaseName(other);
  holder.SetLockRetryMaximum(1);
  holder.Connect();
  const std::string held = ReadAll(other);
  TVrkDataBase db;
  db.SetDataBaseName(path);
  db.SetLockRetryMaximum(1);
  db.SetLockRetryInterval(1);
  EXPECT_NE(ErrorCodeOf([&] { db.RebuildDatabase(); }), 0u);
  EXPECT_TRUE(Logged(other + " is open in another process; it is left as it is"));
  EXPECT_EQ(ReadAll(other), held);
  EXPECT_EQ(ReadAll(path), before);
  holder.Disconnect();
}

// A rebuild that dies at any change of its files (the process ends there) leaves the
// original as it was, and the next rebuild completes from it.
TEST_F(DataBaseRebuildTest, ARebuildKilledAtAnyChangeCanRunAgain) {
  Make();
  {
    TVrkDataBase db;
    Open(db);
    FillFixture(db, 30);
  }
  const std::string before = ReadAll(path);
  // The changes of an undisturbed rebuild, counted on a copy.
  uint64_t changes = 0;
  {
    TTempDir other;
    std::filesystem::copy_file(path, other.File("shop.vrk"));
    plat::file::TFaultPlan plan;
    plan.Suffixes = {"-rebuilt.vrk", "-rebuilt.jnl"};
    plat::file::TFaultFileOps ops(plan);
    plat::file::TFileOpsScope scope(&ops);
    TVrkDataBase db;
    db.SetDataBaseName(other.File("shop.vrk"));
    db.RebuildDatabase();
    changes = ops.Changes();
  }
  ASSERT_GT(changes, 20u);
  // CAMPAIGN_CYCLES (by hand) sets how many changes are tried; 16 spread over them in CI.
  const char* cycles = std::getenv("CAMPAIGN_CYCLES");
  const uint64_t points = std::min<uint64_t>(changes, cycles && std::atoi(cycles) > 0 ? std::atoi(cycles) : 16);
  for (uint64_t k = 1; k <= points; ++k) {
    const uint64_t n = points == changes ? k : changes * k / (points + 1);
    SCOPED_TRACE("exit at change " + std::to_string(n) + " of " + std::to_string(changes));
    plat::file::TFaultPlan plan;
    plan.Fault = plat::file::TFault::Exit;
    plan.Nth = n;
    pid_t pid = ::fork();
    if (pid == 0) {
      plat::file::TFaultFileOps ops(plan);
      plat::file::TFileOpsScope scope(&ops);
      try {
        TVrkDataBase db;
        db.SetDataBaseName(path);
        db.RebuildDatabase();
      } catch (...) {
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), plan.ExitCode);
    // The original is the old file or the complete rebuilt one.
    if (ReadAll(path) == before) {
      TVrkDataBase db;
      db.SetDataBaseName(path);
      EXPECT_EQ(db.RebuildDatabase(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("shop-rebuilt.vrk")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("shop-rebuilt.jnl")));
    TVrkDataBase db;
    Open(db);
    ExpectFixture(db, 30);
    db.Disconnect();
    std::string problems;
    EXPECT_TRUE(VerifyDatabaseFile(path, problems)) << problems;
    std::filesystem::remove(dir.File("shop.vrk"));
    std::ofstream(path, std::ios::binary) << before;
    std::filesystem::remove(dir.File("shop.jnl"));
  }
}

TEST_F(DataBaseRebuildTest, SecuredDatabaseWithAnOrdinaryUser) {
  Make("sec-key-1", true);
  auto as = [](const std::string& User, const std::string& Password) {
    return [User, Password](TVrkDataBase&, std::string& U, std::string& P, std::string& K) {
      U = User;
      P = Password;
      K = "sec-key-1";
    };
  };
  {
    TVrkDataBase db;
    db.BeforeLogin = as("administrator", "vintol");
    Open(db);
    FillFixture(db, 20);
    db.SecurityManager().AddGroup("clerks");
    db.SecurityManager().AddUser("carl", "pw-carl", "clerks");
    TPrivileges p;
    p.SetGroupName("clerks");
    for (auto priv : {opOpenObject, opReadData}) {
      TObjectPrivilege* o = p.ObjectPrivileges().Add();
      o->SetObjectType(1);
      o->SetObjectName("b");
      o->SetPrivilege(priv);
      o->SetFields("ALL");
    }
    db.SecurityManager().SetPrivileges(p, true);
  }
  TVrkDataBase db;
  db.SetDataBaseName(path);
  db.BeforeLogin = as("carl", "pw-carl");
  db.RebuildDatabase();
  Open(db);
  bool consistent = false;
  EXPECT_EQ(ReadFixtureTable(db, "b", consistent).size(), 20u);
  EXPECT_TRUE(consistent);
  EXPECT_EQ(ErrorCodeOf([&] { ReadFixtureTable(db, "a", consistent); }), 10624u);
  db.Disconnect();
  db.BeforeLogin = as("carl", "wrong");
  EXPECT_EQ(ErrorCodeOf([&] { db.Connect(); }), 10036u);
}

}  // namespace
