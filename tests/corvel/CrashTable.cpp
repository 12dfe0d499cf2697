#include "CrashTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <vector>

#include "corvel/cvlDBEng.h"
#include "corvel/cvlMoveJournal.h"
#include "platform/file/FaultFile.h"

namespace corvel::fixture {

namespace {
int32_t IdOf(TcvlDBEng& Db) {
  int32_t v;
  std::memcpy(&v, Db.WorkBuffer(0) + Db.FieldDefs[0].Offset, 4);
  return v;
}
std::string BlobFor(int Id) { return "blob" + std::to_string(Id) + std::string(size_t(Id % 90), 'x'); }
}  // namespace

FxTable MemoTable() {
  FxTable t;
  t.Fields = {{"ID", 'I', 4, -1, ""}, {"NAME", 'S', 8, -1, ""}, {"MEMO", 'M', 4, -1, ""}};
  t.Indexes = {{"Primary", {0}, 0}, {"ByName", {1, 0}, 0}};
  t.HasBlobFile = true;
  t.BlobBlockSize = 64;
  LayOut(t);
  return t;
}

bool KeptRecord(int Id) { return Id % 5 >= 3; }

void MakeCrashTemplate(const std::string& Dir, int Count) {
  const FxTable t = MemoTable();
  WriteEmptyTable(Dir + "/t", t);
  TcvlDBEng db;
  ASSERT_EQ(db.Open(Dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
  for (int id = 0; id < Count; ++id) {
    auto rec = MakeRecord(t, {std::to_string(id), "n" + std::to_string(id % 7), ""});
    std::memcpy(db.WorkBuffer(0), rec.data(), rec.size());
    const std::string blob = BlobFor(id);
    db.BlobHolders[0].Data.assign(blob.begin(), blob.end());
    db.BlobHolders[0].State = 2;
    db.Insert();
  }
  for (int id = 0; id < Count; ++id) {
    if (KeptRecord(id)) continue;
    db.SetRangeValues({std::to_string(id)}, 0, 1);
    db.SetRangeValues({std::to_string(id)}, 0, 2);
    db.ApplyRange();
    db.Delete();
  }
  db.Close();
}

void CheckCrashTable(const std::string& Dir, int Count, int32_t Mode) {
  int live = 0;
  for (int id = 0; id < Count; ++id) live += KeptRecord(id) ? 1 : 0;
  // Syncs change nothing a later open in this process sees.
  plat::file::TFaultFileOps ops(plat::file::TFaultPlan{.Suffixes = {}, .Fault = plat::file::TFault::None, .SyncOff = true});
  plat::file::TFileOpsScope scope(&ops);
  // A read-only open over a pending record compaction may find an index still naming the
  // record a move copies from while another names its copy.
  std::set<std::pair<int32_t, int32_t>> partners;
  TMoveJournal journal;
  if ((Mode & 3) == 0 && ReadMoveJournal(Dir + "/t.cvj", journal) > 0 && journal.Kind == TMoveJournal::kRecord)
    for (auto [from, to] : journal.Moves) {
      partners.emplace(from, to);
      partners.emplace(to, from);
    }
  const char* mode = (Mode & 3) == 0 ? "read-only: " : "writable: ";
  TcvlDBEng db;
  ASSERT_EQ(db.Open(Dir + "/t.cvi", Mode, 0), 0) << mode << db.LastError;
  auto blobHolds = [&](int Id) -> ::testing::AssertionResult {
    TBlob* b = nullptr;
    if (db.BlobOp(0, 2, nullptr, b, 0, db.Current) != 1 || !b)
      return ::testing::AssertionFailure() << mode << "no blob for ID " << Id << " in record " << db.Current;
    if (std::string(b->Data.begin(), b->Data.end()) != BlobFor(Id))
      return ::testing::AssertionFailure() << mode << "wrong blob for ID " << Id << " in record " << db.Current;
    return ::testing::AssertionSuccess();
  };
  // The record each ID lives in, from index 0, whose walk also reads every blob once; every
  // other index must name the same record for the ID (or, read-only, its move partner, whose
  // blob is then read too).
  std::unordered_map<int, int32_t> recOf;
  for (int32_t i = 0; i < db.IndexCount; ++i) {
    db.SetIndex(i);
    int entries = 0;
    std::vector<uint8_t> prev, cur;
    for (db.First(); !db.AtEof && db.Current != -1; db.Next()) {
      const int id = IdOf(db);
      ++entries;
      ASSERT_TRUE(KeptRecord(id)) << mode << "index " << i << " lists dropped ID " << id;
      if (i == 0) {
        ASSERT_TRUE(recOf.emplace(id, db.Current).second) << mode << "index 0 lists ID " << id << " twice";
        ASSERT_TRUE(blobHolds(id));
      } else {
        const auto it = recOf.find(id);
        ASSERT_TRUE(it != recOf.end()) << mode << "index " << i << " lists ID " << id << " missing from index 0";
        if (it->second != db.Current) {
          ASSERT_TRUE(partners.count({it->second, db.Current}))
              << mode << "index " << i << " puts ID " << id << " in record " << db.Current << ", index 0 in "
              << it->second;
          ASSERT_TRUE(blobHolds(id));
        }
      }
      cur.assign(db.WorkBuffer(0), db.WorkBuffer(0) + db.GetRecordSize());
      if (!prev.empty()) {
        ASSERT_LT(db.CompareRecords(prev.data(), cur.data(), true, i), 0) << mode << "index " << i << " order at ID " << id;
      }
      prev.swap(cur);
    }
    ASSERT_EQ(entries, live) << mode << "index " << i;
  }
  if ((Mode & 3) != 0) {
    EXPECT_EQ(db.RecordCount(), live + 10) << mode;
    EXPECT_EQ(db.GetFreeList().size(), 10u) << mode;
  }
  db.Close();
}

void CopyTable(const std::string& From, const std::string& To) {
  std::filesystem::remove_all(To);
  std::filesystem::create_directories(To);
  for (const auto& e : std::filesystem::directory_iterator(From))
    std::filesystem::copy_file(e.path(), To + "/" + e.path().filename().string());
}

}  // namespace corvel::fixture
