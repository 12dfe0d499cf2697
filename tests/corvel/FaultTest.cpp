// Failed writes and short reads through the platform's fault seam: the error is the file's
// own, and a failing close still closes everything and drops the share lock.
#include <gtest/gtest.h>

#include "CvlFixture.h"
#include "corvel/cvlDBEng.h"
#include "corvel/cvlErrors.h"
#include "platform/file/FaultFile.h"

using namespace corvel;
using namespace corvel::fixture;
using plat::file::TFault;
using plat::file::TFaultFileOps;
using plat::file::TFaultPlan;
using plat::file::TFileOpsScope;

namespace {
// The tests of this binary are not about durability (the compaction sweep runs its own
// processes); their temp folders go at the end.
struct SyncOff : ::testing::Environment {
  void SetUp() override { scope = std::make_unique<plat::file::TSyncOffScope>(); }
  void TearDown() override {
    scope.reset();
    RemoveTempFolders();
  }
  std::unique_ptr<plat::file::TSyncOffScope> scope;
};
const auto* const kSyncOff = ::testing::AddGlobalTestEnvironment(new SyncOff);
}  // namespace

TEST(Faults, AFailingCloseStillClosesEverythingAndRaisesTheFirstError) {
  std::string dir = TempFolder("closefail");
  WriteEmptyTable(dir + "/t", TwoFieldTable());
  TcvlDBEng db;
  ASSERT_EQ(db.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
  Insert(db, MakeRecord(TwoFieldTable(), {"1", "a"}));
  db.Close();
  {
    TFaultFileOps ops(TFaultPlan{.Suffixes = {".ca1", ".CVD"}, .Fault = TFault::FailEIO, .Nth = 1, .SyncOff = true});
    TFileOpsScope scope(&ops);
    ASSERT_EQ(db.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
    EXPECT_EQ(ops.Changes(), 0u) << "a sound writable open writes nothing";
    EXPECT_THROW(db.Close(), ECorvDBError);  // the header write fails first
    EXPECT_TRUE(ops.Struck());
  }
  EXPECT_FALSE(db.IsOpen());
  TcvlDBEng other;
  EXPECT_EQ(other.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0) << "the share lock is gone";
  other.Close();
}

TEST(Faults, ShortReadsGiveEachFilesOwnError) {
  std::string dir = TempFolder("shortread");
  FxTable t = BlobTable(64);
  WriteEmptyTable(dir + "/m", t);
  {
    TcvlDBEng db;
    ASSERT_EQ(db.Open(dir + "/m.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
    Insert(db, MakeRecord(t, {"1"}), {std::string(100, 'q')});
    db.Close();
  }
  struct Case {
    const char* suffix;
    int32_t openCode;  // when the first read of the file is cut short at open
  } cases[] = {{".cvi", -2}, {".ca1", -4}, {".blb", -5}};
  for (const auto& c : cases) {
    TFaultFileOps ops(TFaultPlan{.Suffixes = {c.suffix}, .Fault = TFault::Short, .Nth = 1, .FaultOnRead = true,
                                 .ShortBytes = 3, .SyncOff = true});
    TFileOpsScope scope(&ops);
    TcvlDBEng db;
    EXPECT_EQ(db.Open(dir + "/m.cvi", fmOpenRead | fmShareDenyNone, 0), c.openCode) << c.suffix;
  }
  // Reads after open: a record and a blob chain. A dry run counts the reads of the open.
  auto readsToOpen = [&](const char* Suffix) {
    TFaultFileOps count(TFaultPlan{.Suffixes = {Suffix}, .FaultOnRead = true, .SyncOff = true});
    TFileOpsScope scope(&count);
    TcvlDBEng db;
    EXPECT_EQ(db.Open(dir + "/m.cvi", fmOpenRead | fmShareDenyNone, 0), 0);
    uint64_t n = count.Reads();
    db.Close();
    return n;
  };
  struct After {
    const char* suffix;
    uint64_t extra;  // reads after the open before the one cut short
  } after[] = {{".CVD", 0}, {".blb", 1}};
  for (const auto& a : after) {
    TFaultFileOps ops(TFaultPlan{.Suffixes = {a.suffix}, .Fault = TFault::Short, .Nth = readsToOpen(a.suffix) + 1 + a.extra,
                                 .FaultOnRead = true, .ShortBytes = 2, .SyncOff = true});
    TFileOpsScope scope(&ops);
    TcvlDBEng db;
    ASSERT_EQ(db.Open(dir + "/m.cvi", fmOpenRead | fmShareDenyNone, 0), 0);
    std::vector<uint8_t> rec(size_t(db.GetRecordSize()));
    if (std::string(a.suffix) == ".CVD") {
      EXPECT_THROW(db.ReadBlock(rec.data(), 0), ECorvRecMgrError);
    } else {
      db.ReadBlock(rec.data(), 0);
      EXPECT_THROW(db.GetBlob(1, 0, rec.data()), EBlobError);
      EXPECT_EQ(db.GetBlob(1, 0, rec.data())->Data.size(), 100u) << "the next read is whole again";
    }
    EXPECT_TRUE(ops.Struck()) << a.suffix;
    db.Close();
  }
}
