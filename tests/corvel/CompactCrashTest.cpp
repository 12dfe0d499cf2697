// Record compaction at a writable open, cut short at each of its writes in a child process:
// afterwards a read-only open and then a writable open show every record with its blob in
// every index's order, and the file ends at the live records plus ten.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "CvlFixture.h"
#include "corvel/cvlDBEng.h"
#include "platform/file/FaultFile.h"

using namespace corvel;
using namespace corvel::fixture;

namespace {

FxTable MemoTable() {
  FxTable t;
  t.Fields = {{"ID", 'I', 4, -1, ""}, {"NAME", 'S', 8, -1, ""}, {"MEMO", 'M', 4, -1, ""}};
  t.Indexes = {{"Primary", {0}, 0}, {"ByName", {1, 0}, 0}};
  t.HasBlobFile = true;
  t.BlobBlockSize = 64;
  LayOut(t);
  return t;
}

int32_t IdOf(TcvlDBEng& Db) {
  int32_t v;
  std::memcpy(&v, Db.WorkBuffer(0) + Db.FieldDefs[0].Offset, 4);
  return v;
}

bool Kept(int Id) { return Id % 5 >= 3; }

// 200 records, 120 of them deleted; each live one holds a blob naming its ID.
void MakeTemplate(const std::string& Dir, const FxTable& T) {
  WriteEmptyTable(Dir + "/t", T);
  TcvlDBEng db;
  ASSERT_EQ(db.Open(Dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
  for (int id = 0; id < 200; ++id) {
    auto rec = MakeRecord(T, {std::to_string(id), "n" + std::to_string(id % 7), ""});
    std::memcpy(db.WorkBuffer(0), rec.data(), rec.size());
    std::string blob = "blob" + std::to_string(id) + std::string(size_t(id % 90), 'x');
    db.BlobHolders[0].Data.assign(blob.begin(), blob.end());
    db.BlobHolders[0].State = 2;
    db.Insert();
  }
  for (int id = 0; id < 200; ++id) {
    if (Kept(id)) continue;
    db.SetRangeValues({std::to_string(id)}, 0, 1);
    db.SetRangeValues({std::to_string(id)}, 0, 2);
    db.ApplyRange();
    db.Delete();
  }
  db.Close();
}

// Every index lists the 80 kept records in its order, each with its own blob.
void CheckTable(const std::string& Dir, int32_t Mode) {
  TcvlDBEng db;
  ASSERT_EQ(db.Open(Dir + "/t.cvi", Mode, 0), 0) << db.LastError;
  for (int32_t i = 0; i < db.IndexCount; ++i) {
    db.SetIndex(i);
    std::set<int> ids;
    std::vector<uint8_t> prev;
    for (db.First(); !db.AtEof && db.Current != -1; db.Next()) {
      const int id = IdOf(db);
      EXPECT_TRUE(Kept(id)) << id;
      ids.insert(id);
      TBlob* b = nullptr;
      ASSERT_EQ(db.BlobOp(0, 2, nullptr, b, 0, db.Current), 1);
      std::string want = "blob" + std::to_string(id) + std::string(size_t(id % 90), 'x');
      EXPECT_EQ(std::string(b->Data.begin(), b->Data.end()), want);
      std::vector<uint8_t> cur(db.WorkBuffer(0), db.WorkBuffer(0) + db.GetRecordSize());
      if (!prev.empty()) {
        EXPECT_LT(db.CompareRecords(prev.data(), cur.data(), true, i), 0);
      }
      prev = cur;
    }
    EXPECT_EQ(ids.size(), 80u) << "index " << i;
  }
  if ((Mode & 3) != 0) {
    EXPECT_EQ(db.RecordCount(), 90);
    EXPECT_EQ(db.GetFreeList().size(), 10u);
  }
  db.Close();
}

void CopyTable(const std::string& From, const std::string& To) {
  std::filesystem::remove_all(To);
  std::filesystem::create_directories(To);
  for (const auto& e : std::filesystem::directory_iterator(From))
    std::filesystem::copy_file(e.path(), To + "/" + e.path().filename().string());
}

}  // namespace

TEST(CompactCrash, EveryWriteOfTheOpensCompactionCutShort) {
  const FxTable t = MemoTable();
  const std::string tpl = TempFolder("crash-template");
  MakeTemplate(tpl, t);
  const std::string dir = TempFolder("crash-run");
  // How many writes the compacting open makes.
  uint64_t total = 0;
  {
    CopyTable(tpl, dir);
    plat::file::TFaultFileOps ops(plat::file::TFaultPlan{.Suffixes = {}, .Fault = plat::file::TFault::None});
    plat::file::TFileOpsScope scope(&ops);
    TcvlDBEng db;
    ASSERT_EQ(db.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0) << db.LastError;
    total = ops.Changes();
    db.Close();
  }
  ASSERT_GT(total, 50u);
  for (uint64_t n = 1; n <= total; ++n) {
    SCOPED_TRACE(testing::Message() << "cut at write " << n << " of " << total);
    CopyTable(tpl, dir);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A process that dies keeps what it wrote: syncs do not matter here.
      plat::file::TFaultFileOps ops(
          plat::file::TFaultPlan{.Suffixes = {}, .Fault = plat::file::TFault::Exit, .Nth = n, .SyncOff = true});
      plat::file::TFileOpsScope scope(&ops);
      TcvlDBEng db;
      db.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 86) << "the cut struck";
    CheckTable(dir, fmOpenRead | fmShareDenyNone);
    CheckTable(dir, fmOpenReadWrite | fmShareExclusive);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
  RecordProperty("writes", std::to_string(total));
}
