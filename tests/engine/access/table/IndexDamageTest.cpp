// Damaged index pages and records that disagree with their index entries, read through the
// table component: every case ends with the undamaged answers or 8965 "Index is corrupt",
// never a crash, an endless walk or an internal assertion text.
//
// The byte-flip table runs each case in a child process with an alarm, so a hang is reported
// with its seed instead of stopping the run. CAMPAIGN_CYCLES sets the number of cases (300 by
// default), CAMPAIGN_FIRST the first seed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "engine/access/database/DbFixture.h"
#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkDisk.h"
#include "platform/data/Assert.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::accesstest;
using plat::data::Variant;

namespace {

constexpr int kRows = 400;
constexpr uint32_t kIndexCorrupt = 8965;

int EnvInt(const char* Name, int Default) {
  const char* v = std::getenv(Name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : Default;
}

std::vector<uint8_t> ReadAll(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void WriteAll(const std::string& Name, const std::vector<uint8_t>& B) {
  std::ofstream out(Name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(B.data()), static_cast<std::streamsize>(B.size()));
}

// What a reader sees of table "a": the rows along each index both ways, the record count,
// and key searches. Rows are "ID|Name|memo length|memo first byte".
struct TAnswers {
  std::vector<std::string> Lines;
  bool operator==(const TAnswers&) const = default;
};

std::string RowText(TVrkTable& T) {
  const std::string notes = T.FieldByName("Notes").AsString();
  return std::to_string(T.FieldByName("ID").AsInteger()) + "|" + T.FieldByName("Name").AsString() + "|" +
         std::to_string(notes.size()) + "|" + (notes.empty() ? std::string() : notes.substr(0, 1));
}

// Walks longer than this are endless: the harness stops them and reports the case.
constexpr int kWalkBound = 2 * kRows + 20;

struct TWalkTooLong {};

void ReadAnswers(TVrkDataBase& Db, TAnswers& A) {
  TVrkTable t;
  t.SetDataBase(&Db);
  t.SetTableName("a");
  t.Open();
  for (const char* index : {"byID", "byName"}) {
    t.SetIndexName(index);
    A.Lines.push_back(std::string(index) + " count " + std::to_string(t.RecordCount()));
    int steps = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      if (++steps > kWalkBound) throw TWalkTooLong{};
      A.Lines.push_back(RowText(t));
    }
    steps = 0;
    for (t.Last(); !t.Bof(); t.Prior()) {
      if (++steps > kWalkBound) throw TWalkTooLong{};
      A.Lines.push_back(RowText(t));
    }
  }
  t.SetIndexName("byID");
  for (int id = 1; id <= kRows + 1; id += 7)
    A.Lines.push_back("find " + std::to_string(id) + " " + (t.FindKey({Variant(id)}) ? RowText(t) : "-"));
  t.SetIndexName("byName");
  for (int id = 1; id <= kRows + 1; id += 11) {
    const std::string name = "n" + std::to_string(id % 37) + "-" + std::to_string(id);
    t.SetKey();
    t.FieldByName("Name").SetAsString(name);
    A.Lines.push_back("key " + name + " " + (t.GotoKey() ? RowText(t) : "-"));
  }
  t.Close();
}

// Writes through the damaged file: none may crash, hang or raise an assertion text.
void EditSomeRows(TVrkDataBase& Db, std::mt19937& Rng) {
  TVrkTable t;
  t.SetDataBase(&Db);
  t.SetTableName("a");
  t.Open();
  t.SetIndexName(Rng() % 2 ? "byID" : "byName");
  auto step = [](const std::function<void()>& F) {
    try {
      F();
    } catch (const EVrkDatabaseError&) {
    } catch (const plat::data::EDatabaseError&) {
    }
  };
  step([&] {
    if (t.FindKey({Variant(static_cast<int32_t>(1 + Rng() % kRows))})) {
      t.Edit();
      t.FieldByName("Name").SetAsString("edited");
      t.Post();
    }
  });
  step([&] {
    if (t.State() != plat::data::TDataSetState::dsBrowse) t.Cancel();
    t.Append();
    t.FieldByName("ID").SetAsInteger(kRows + 100);
    t.FieldByName("Name").SetAsString("n-new");
    t.FieldByName("Notes").SetAsString("new");
    t.Post();
  });
  step([&] {
    if (t.State() != plat::data::TDataSetState::dsBrowse) t.Cancel();
    t.SetIndexName("byID");
    if (t.FindKey({Variant(static_cast<int32_t>(1 + Rng() % kRows))})) t.Delete();
  });
  step([&] { t.Close(); });
}

// Outcome codes a case reports from its child process.
enum TOutcome : int {
  kSame = 10,          // the undamaged answers
  kCorrupt = 11,       // 8965 "Index is corrupt"
  kOtherError = 12,    // another engine error (its code is logged)
  kWrong = 13,         // other answers without an error
  kEndless = 14,       // a walk past the bound
  kAssertion = 15,     // an internal assertion text reached the caller
  kOtherException = 16,
  kHang = 17,          // the alarm went off (set by the parent)
  kCrash = 18,         // any other end of the child (set by the parent)
};

const char* OutcomeName(int O) {
  switch (O) {
    case kSame: return "same answers";
    case kCorrupt: return "8965";
    case kOtherError: return "other engine error";
    case kWrong: return "other answers without an error";
    case kEndless: return "endless walk";
    case kAssertion: return "assertion text";
    case kOtherException: return "other exception";
    case kHang: return "hang";
    default: return "crash";
  }
}

class IndexDamage : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new TTempDir;
    base_ = dir_->File("base.vrk");
    plat::file::TSyncOffScope syncOff;
    {
      TVrkDataBase db;
      db.SetDataBaseName(base_);
      db.CreateDatabase();
      db.Connect();
      CreateFixtureTable(db, "a");
      TVrkTable t;
      t.SetDataBase(&db);
      t.SetTableName("a");
      t.Open();
      AppendFixtureRows(t, 1, kRows);
      TTableDef def;
      db.OpenTableDef("a", def);
      tableID_ = def.TableID;
      db.CloseTableDef(def);
      t.Close();
      pages_ = new std::vector<uint32_t>;
      db.DiskMgr()->MapPageMgr->ListPagesOfOwner(tableID_, puIndex, *pages_, true);
    }
    expected_ = new TAnswers;
    TVrkDataBase db;
    db.SetDataBaseName(base_);
    db.Connect();
    ReadAnswers(db, *expected_);
  }
  static void TearDownTestSuite() {
    delete expected_;
    delete pages_;
    delete dir_;
  }

  // Flips 1-3 bytes of one B-tree node of table "a": in its 16-byte header or in its
  // entries. Returns a short description.
  static std::string Damage(std::vector<uint8_t>& Image, std::mt19937& Rng) {
    const uint32_t page = (*pages_)[Rng() % pages_->size()];
    uint32_t used = 0;
    std::memcpy(&used, Image.data() + page + 4, 4);
    used = std::min<uint32_t>(used, 4096 - 16);
    const int flips = 1 + static_cast<int>(Rng() % 3);
    std::string what = "node " + std::to_string(page);
    for (int i = 0; i < flips; ++i) {
      const uint32_t at = (Rng() % 4 == 0 || used == 0) ? Rng() % 16 : 16 + Rng() % used;
      const uint8_t x = static_cast<uint8_t>(1 + Rng() % 255);
      Image[page + at] ^= x;
      what += " +" + std::to_string(at) + "^" + std::to_string(x);
    }
    return what;
  }

  // Runs one case in a child: reads, compares with the undamaged answers, then edits.
  static int RunCase(uint32_t Seed, std::string& Detail) {
    std::mt19937 rng(Seed);
    std::vector<uint8_t> image = ReadAll(base_);
    Detail = Damage(image, rng);
    const std::string file = dir_->File("case.vrk");
    std::filesystem::remove(dir_->File("case.jnl"));
    std::filesystem::remove(dir_->File("case.lck"));
    WriteAll(file, image);
    int fds[2];
    if (::pipe(fds) != 0) return kCrash;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      ::alarm(20);
      int outcome = kSame;
      std::string note;
      try {
        plat::file::TSyncOffScope syncOff;
        TVrkDataBase db;
        db.SetDataBaseName(file);
        db.Connect();
        TAnswers got;
        try {
          ReadAnswers(db, got);
          outcome = got == *expected_ ? kSame : kWrong;
          if (outcome == kWrong)
            for (size_t i = 0; i < std::min(got.Lines.size(), expected_->Lines.size()); ++i)
              if (got.Lines[i] != expected_->Lines[i]) {
                note = expected_->Lines[i] + " -> " + got.Lines[i];
                break;
              }
        } catch (const EVrkDatabaseError& e) {
          outcome = e.ErrorCode() == kIndexCorrupt ? kCorrupt : kOtherError;
          note = std::to_string(e.ErrorCode()) + " " + e.what();
        }
        EditSomeRows(db, rng);
      } catch (const TWalkTooLong&) {
        outcome = kEndless;
      } catch (const plat::data::EAssertionFailed& e) {
        outcome = kAssertion;
        note = e.what();
      } catch (const EVrkDatabaseError& e) {
        if (outcome == kSame) outcome = e.ErrorCode() == kIndexCorrupt ? kCorrupt : kOtherError;
        if (note.empty()) note = std::to_string(e.ErrorCode()) + " " + e.what();
      } catch (const std::exception& e) {
        outcome = kOtherException;
        note = e.what();
      }
      note = note.substr(0, 200);
      (void)!::write(fds[1], note.data(), note.size());
      ::close(fds[1]);
      ::_exit(outcome);
    }
    ::close(fds[1]);
    char buf[256];
    ssize_t n = 0, got = 0;
    while ((n = ::read(fds[0], buf + got, sizeof(buf) - 1 - static_cast<size_t>(got))) > 0) got += n;
    ::close(fds[0]);
    buf[got > 0 ? got : 0] = 0;
    Detail += std::string(" ") + buf;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGALRM ? kHang : kCrash;
    if (!WIFEXITED(status)) return kCrash;
    const int code = WEXITSTATUS(status);
    return code >= kSame && code <= kOtherException ? code : kCrash;
  }

  static TTempDir* dir_;
  static std::string base_;
  static uint32_t tableID_;
  static std::vector<uint32_t>* pages_;
  static TAnswers* expected_;
};

TTempDir* IndexDamage::dir_ = nullptr;
std::string IndexDamage::base_;
uint32_t IndexDamage::tableID_ = 0;
std::vector<uint32_t>* IndexDamage::pages_ = nullptr;
TAnswers* IndexDamage::expected_ = nullptr;

TEST_F(IndexDamage, ByteFlipsInNodesGiveTheSameAnswersOrIndexIsCorrupt) {
  ASSERT_GE(pages_->size(), 4u);
  ASSERT_GT(expected_->Lines.size(), 4u * kRows);
  const int cases = EnvInt("CAMPAIGN_CYCLES", 300), first = EnvInt("CAMPAIGN_FIRST", 1);
  std::map<int, int> counts;
  for (int c = 0; c < cases; ++c) {
    const uint32_t seed = static_cast<uint32_t>(first + c);
    std::string detail;
    const int outcome = RunCase(seed, detail);
    ++counts[outcome];
    if (outcome != kSame && outcome != kCorrupt)
      ADD_FAILURE() << "seed " << seed << ": " << OutcomeName(outcome) << ": " << detail;
  }
  std::string summary;
  for (const auto& [o, n] : counts) summary += std::string(OutcomeName(o)) + " " + std::to_string(n) + "; ";
  std::printf("index byte flips: %d cases from seed %d: %s\n", cases, first, summary.c_str());
  RecordProperty("outcomes", summary);
}

// ---- Records that disagree with their index entries ----------------------------------------

// Runs Body in a child process with an alarm: its exit code, kHang when the alarm ended it,
// kCrash for any other end.
int InChild(const std::function<int()>& Body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);
    int code = kOtherException;
    try {
      code = Body();
    } catch (const plat::data::EAssertionFailed&) {
      code = kAssertion;
    } catch (const EVrkDatabaseError& e) {
      code = e.ErrorCode() == kIndexCorrupt ? kCorrupt : kOtherError;
    } catch (...) {
      code = kOtherException;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGALRM ? kHang : kCrash;
  return WIFEXITED(status) ? WEXITSTATUS(status) : kCrash;
}

// Replaces the only occurrence of From in the file with To (same length).
void ReplaceBytes(const std::string& File, const std::string& From, const std::string& To) {
  std::vector<uint8_t> image = ReadAll(File);
  const std::string text(image.begin(), image.end());
  const size_t at = text.find(From);
  ASSERT_NE(at, std::string::npos) << From;
  ASSERT_EQ(text.find(From, at + 1), std::string::npos) << From << " twice";
  std::memcpy(image.data() + at, To.data(), To.size());
  WriteAll(File, image);
}

// Creates File with table t (ID primary, Name indexed) of "name-00" .. "name-10", IDs 0 .. 10;
// left connected on Keep when given.
void CreateNames(const std::string& File, TVrkDataBase* Keep = nullptr) {
  TVrkDataBase own;
  TVrkDataBase& db = Keep ? *Keep : own;
  db.SetDataBaseName(File);
  db.CreateDatabase();
  db.Connect();
  TVrkTable t;
  t.SetDataBase(&db);
  t.SetTableName("t");
  t.FieldDefs().Add("ID", plat::data::TFieldType::ftInteger);
  t.FieldDefs().Add("Name", plat::data::TFieldType::ftString, 20);
  t.IndexDefs().Add("byID", "ID", {plat::data::TIndexOption::ixPrimary});
  t.IndexDefs().Add("byName", "Name");
  t.CreateTable();
  t.Open();
  for (int i = 0; i <= 10; ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i);
    t.FieldByName("Name").SetAsString((i < 10 ? "name-0" : "name-") + std::to_string(i));
    t.Post();
  }
}

// A table of names "name-00" .. "name-10" where the record of "name-07" reads "name-01":
// walks along the name index both ways end, with 8965.
TEST(IndexDamageWalk, ARecordThatDisagreesWithItsEntryEndsEveryWalk) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string file = dir.File("names.vrk");
  CreateNames(file);
  // The record's field: the ID's last byte and the length before the text (a key has its
  // null bitmap there).
  ReplaceBytes(file, std::string("\0\x07\0name-07", 10), std::string("\0\x07\0name-01", 10));
  for (const bool forward : {true, false}) {
    const int outcome = InChild([&] {
      TVrkDataBase db;
      db.SetDataBaseName(file);
      db.Connect();
      TVrkTable t;
      t.SetDataBase(&db);
      t.SetTableName("t");
      t.Open();
      t.SetIndexName("byName");
      int steps = 0;
      if (forward) {
        for (t.First(); !t.Eof(); t.Next())
          if (++steps > 100) return kEndless;
      } else {
        for (t.Last(); !t.Bof(); t.Prior())
          if (++steps > 100) return kEndless;
      }
      return kSame;
    });
    EXPECT_EQ(outcome, kCorrupt) << (forward ? "forward: " : "backward: ") << OutcomeName(outcome);
  }
  // The dataset core's own steps, with no read-ahead to serve them, search from the current
  // record: they step from its entry instead.
  for (const bool forward : {true, false}) {
    const int outcome = InChild([&] {
      TVrkDataBase db;
      db.SetDataBaseName(file);
      db.Connect();
      struct TNamedCore : TCoreDataSet {
        using TVrkDataSet::SetIndexNameValue;
      } ds;
      ds.SetDataBase(&db);
      ds.SetTableName("t");
      ds.SetIndexNameValue("byName");
      ds.SetReadAheadCount(0);
      ds.DataSetOpen();
      int steps = 0;
      if (!(forward ? ds.FirstRecord() : ds.LastRecord())) return kWrong;
      while (forward ? ds.NextRecord() : ds.PriorRecord())
        if (++steps > 100) return kEndless;
      return kSame;
    });
    EXPECT_EQ(outcome, kCorrupt) << (forward ? "core forward: " : "core backward: ") << OutcomeName(outcome);
  }
  // The ID index does not hold the name: reading along it shows the record as it is.
  const int byID = InChild([&] {
    TVrkDataBase db;
    db.SetDataBaseName(file);
    db.Connect();
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("t");
    t.Open();
    int ones = 0;
    for (t.First(); !t.Eof(); t.Next()) ones += t.FieldByName("Name").AsString() == "name-01" ? 1 : 0;
    return ones == 2 ? kSame : kWrong;
  });
  EXPECT_EQ(byID, kSame) << OutcomeName(byID);
}

// A damaged record met by a scan in key order, as a table of cases: a record no longer in use,
// one of another owner, and one whose key differs from its index entry; the first record the
// walk reads (its page not yet read) and one on a page the walk has read already; with the table
// lock and with a lock per step; both ways. Each walk ends with 8965 and the text the record's
// fault gives, and the records before it are read as they are.
TEST(IndexDamageWalk, ADamagedRecordMetByAScanIsRefused) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string base = dir.File("base.vrk");
  std::map<int, uint32_t> address;  // ID -> record address
  {
    TVrkDataBase db;
    CreateNames(base, &db);
    TCoreDataSet ds;
    ds.SetDataBase(&db);
    ds.SetTableName("t");
    ds.DataSetOpen();
    for (bool more = ds.FirstRecord(); more; more = ds.NextRecord()) {
      Variant id;
      ds.DataSetGetFieldDataFromRecBufAsVariant(ds.RecBuf(), 0, id);
      address[id.AsInteger()] = ds.GetCurrentRecordAddress();
    }
  }
  ASSERT_EQ(address.size(), 11u);
  enum TDamage { kNotInUse, kOtherOwner, kKeyDiffers };
  const std::string noRecord = "names no record of the table", differs = "The record differs from its entry";
  struct Case {
    const char* name;
    TDamage damage;
    int id;
    bool tableLock, forward;
    const std::string& text;
  } cases[] = {
      {"not in use, first read", kNotInUse, 0, true, true, noRecord},
      {"not in use, page read", kNotInUse, 7, true, true, noRecord},
      {"not in use, lock per step, backwards", kNotInUse, 3, false, false, noRecord},
      {"other owner, page read", kOtherOwner, 7, true, true, noRecord},
      {"other owner, lock per step", kOtherOwner, 7, false, true, noRecord},
      {"other owner, first read backwards", kOtherOwner, 10, true, false, noRecord},
      {"key differs, first read", kKeyDiffers, 0, true, true, differs},
      {"key differs, page read", kKeyDiffers, 7, true, true, differs},
      {"key differs, lock per step, backwards", kKeyDiffers, 7, false, false, differs},
  };
  const std::vector<uint8_t> clean = ReadAll(base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = clean;
    const uint32_t at = address[c.id];
    ASSERT_LT(at + 64u, image.size());
    if (c.damage == kNotInUse) image[at + kRecordInUseOffset] = 0;
    if (c.damage == kOtherOwner) image[at + kRecordOwnerOffset] ^= 0x5A;
    if (c.damage == kKeyDiffers) {
      // The last digit of its name, inside the record.
      const std::string name = "name-0" + std::to_string(c.id);
      auto it = std::search(image.begin() + at, image.begin() + at + 64, name.begin(), name.end());
      ASSERT_NE(it, image.begin() + at + 64);
      it[6] = static_cast<uint8_t>(it[6] == '5' ? '6' : '5');
    }
    const std::string file = dir.File("case.vrk");
    WriteAll(file, image);
    TVrkDataBase db;
    db.SetDataBaseName(file);
    db.Connect();
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("t");
    // A key that differs shows along the index of that key.
    t.SetIndexName(c.damage == kKeyDiffers ? "byName" : "byID");
    std::vector<int> seen;
    uint32_t code = 0;
    std::string message;
    try {
      // Opening reads the first records already.
      t.Open();
      if (c.tableLock) t.SetTableLock(true);
      if (c.forward) {
        for (t.First(); !t.Eof() && seen.size() < 20; t.Next()) seen.push_back(t.FieldByName("ID").AsInteger());
      } else {
        for (t.Last(); !t.Bof() && seen.size() < 20; t.Prior()) seen.push_back(t.FieldByName("ID").AsInteger());
      }
    } catch (const EVrkDatabaseError& e) {
      code = e.ErrorCode();
      message = e.what();
    }
    EXPECT_EQ(code, kIndexCorrupt) << message;
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
    // The records before the damaged one, as they are (the grid's window reads ahead of the
    // record shown, so the walk stops within that window of the damage).
    std::vector<int> before;
    for (int i = 0; i <= 10; ++i) before.push_back(c.forward ? i : 10 - i);
    before.resize(static_cast<size_t>(c.forward ? c.id : 10 - c.id));
    ASSERT_LE(seen.size(), before.size());
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), before.begin()));
    t.Close();
    db.Disconnect();
  }
}

// One byte changed in the name of the object-id generator row: listing the tables ends,
// with 8965 for the damaged catalog.
TEST(IndexDamageWalk, ADamagedGeneratorRowEndsTheTableList) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string file = dir.File("catalog.vrk");
  {
    TVrkDataBase db;
    db.SetDataBaseName(file);
    db.CreateDatabase();
    db.Connect();
    CreateFixtureTable(db, "a");
    CreateFixtureTable(db, "b");
  }
  ReplaceBytes(file, std::string("\x01\x0d\0$INTGEN_OBJID", 16), std::string("\x01\x0d\0$INTGEN_OBJAD", 16));
  const int outcome = InChild([&] {
    TVrkDataBase db;
    db.SetDataBaseName(file);
    db.Connect();
    std::vector<std::string> names;
    db.GetTableNames(names, false);
    return kSame;
  });
  EXPECT_EQ(outcome, kCorrupt) << OutcomeName(outcome);
}

// The object-id table's stored definition names the table id of the system master table:
// opening it while the master is open is refused (8962), and never closes the master's
// stores in its place.
TEST(CatalogDamage, TwoTablesWithOneTableIdAreRefused) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string file = dir.File("ids.vrk");
  {
    TVrkDataBase db;
    db.SetDataBaseName(file);
    db.CreateDatabase();
    db.Connect();
    CreateFixtureTable(db, "a");
  }
  const std::vector<uint8_t> image = ReadAll(file);
  const std::string text(image.begin(), image.end());
  const std::string name = "\n  TableName = '$SYSTBL_OBJECTIDREF'";
  const size_t at = text.find(name);
  ASSERT_NE(at, std::string::npos);
  const size_t id = text.rfind("TableID = ", at);
  ASSERT_NE(id, std::string::npos);
  ASSERT_EQ(at - id, std::string("TableID = 1026").size()) << text.substr(id, at - id);
  ReplaceBytes(file, text.substr(id, at - id) + name, "TableID = 1025" + name);
  constexpr int kRefused = 30;
  const int outcome = InChild([&]() -> int {
    TVrkDataBase db;
    db.SetDataBaseName(file);
    db.Connect();
    for (int round = 0; round < 2; ++round) {
      std::vector<std::string> names, system;
      try {
        db.GetTableNames(names, false);
        return kSame;
      } catch (const EVrkDatabaseError& e) {
        if (e.ErrorCode() != err::FileCorrupt) return kOtherError;
      }
      // The master's stores are still there: its table list reads.
      db.GetSystemTableNames(system);
      if (system.empty()) return kWrong;
    }
    return kRefused;
  });
  EXPECT_EQ(outcome, kRefused) << OutcomeName(outcome);
}

// Table "a"'s index by ID has its root pointed at the root of table "b"'s index by ID, a tree
// of the same layout and sound in itself: its pages belong to another table in the page map,
// so a search through it is 8965, not a search of the other table's rows.
TEST(IndexDamageOwner, ARootInAnotherTablesPagesIsCorrupt) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string file = dir.File("owner.vrk");
  uint32_t slot = 0, otherRoot = 0;
  {
    TVrkDataBase db;
    db.SetDataBaseName(file);
    db.CreateDatabase();
    db.Connect();
    for (const char* name : {"a", "b"}) {
      CreateFixtureTable(db, name);
      TVrkTable t;
      t.SetDataBase(&db);
      t.SetTableName(name);
      t.Open();
      AppendFixtureRows(t, name[0] == 'a' ? 1 : 1001, 50);
    }
    TTableDef a, b;
    db.OpenTableDef("a", a);
    db.OpenTableDef("b", b);
    slot = a.Header->Address + thIndexSlots;  // byID is the first index
    otherRoot = b.Header->GetIndexRoot(0);
    db.CloseTableDef(a);
    db.CloseTableDef(b);
  }
  std::vector<uint8_t> image = ReadAll(file);
  std::memcpy(image.data() + slot, &otherRoot, 4);
  WriteAll(file, image);
  const int outcome = InChild([&] {
    TVrkDataBase db;
    db.SetDataBaseName(file);
    db.Connect();
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("a");
    t.Open();
    t.SetIndexName("byID");
    return t.FindKey({Variant(5)}) || t.FindKey({Variant(1005)}) ? kWrong : kSame;
  });
  EXPECT_EQ(outcome, kCorrupt) << OutcomeName(outcome);
}

// A subtree count in the root of the name index raised by 3: the record count along it
// disagrees with the ID index, which is 8965 rather than a count of 403.
TEST(IndexDamageOwner, ARootCountThatDisagreesWithTheOtherIndexIsCorrupt) {
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  const std::string file = dir.File("count.vrk");
  uint32_t root = 0;
  {
    TVrkDataBase db;
    db.SetDataBaseName(file);
    db.CreateDatabase();
    db.Connect();
    CreateFixtureTable(db, "a");
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("a");
    t.Open();
    AppendFixtureRows(t, 1, 400);
    TTableDef a;
    db.OpenTableDef("a", a);
    ASSERT_GE(a.Header->GetIndexDepth(1), 2u);
    root = a.Header->GetIndexRoot(1);
    db.CloseTableDef(a);
  }
  std::vector<uint8_t> image = ReadAll(file);
  uint32_t count = 0;
  std::memcpy(&count, image.data() + root + 16 + 2, 4);
  count += 3;
  std::memcpy(image.data() + root + 16 + 2, &count, 4);
  WriteAll(file, image);
  const int outcome = InChild([&] {
    TVrkDataBase db;
    db.SetDataBaseName(file);
    db.Connect();
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("a");
    t.Open();
    t.SetIndexName("byName");
    return t.RecordCount() == 400 ? kSame : kWrong;
  });
  EXPECT_EQ(outcome, kCorrupt) << OutcomeName(outcome);
}

}  // namespace
