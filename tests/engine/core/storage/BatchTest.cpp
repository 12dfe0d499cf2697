// Batches that fail: a cancelled batch leaves nothing of itself in the file, not even through
// the global header it changed under the header lock; an inner batch that fails before it
// wrote anything leaves the outer one intact, one that fails after writing leaves the outer
// one able only to cancel.
#include <gtest/gtest.h>

#include "StorageTestSupport.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkDisk.h"

using namespace sarnov;
using namespace sarnov::storagetest;

namespace {

constexpr uint32_t P = 4096;

uint32_t CodeOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EVrkDatabaseError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class BatchTest : public ::testing::Test {
protected:
  BatchTest() {
    db = dir.File("b.vrk");
    CreateDatabase(db);
    OpenFast(d, db, true);
    page = d.AllocatePages(1, afCached, puRecord, 1, std::vector<uint8_t>(P, 7).data());
  }
  TTempDir dir;
  std::string db;
  TDiskMgr d;
  uint32_t page = 0;
};

// The header lock is held across the batch, as the database's changes hold it; pages
// allocated and a global header item changed inside are gone after the cancel, also once the
// lock is released (which writes a modified header).
TEST_F(BatchTest, ACancelledBatchLeavesTheGlobalHeaderAsItWas) {
  const std::vector<uint8_t> before = ReadAll(db);
  d.LockHeader();
  d.BeginBatch();
  d.AllocatePages(2, afCached, puIndex, 3, nullptr);
  d.ReleasePages(page, 1);
  d.GlobalHdr->SetHdrItem(ghIndexFirstEmpty, 5 * P);
  d.CancelBatch();
  d.UnlockHeader();
  EXPECT_FALSE(d.File.Staging());
  EXPECT_TRUE(ReadAll(db) == before);
  // The disk manager goes on from the file's state.
  d.LockHeader();
  EXPECT_EQ(d.GlobalHdr->GetHdrItem(ghIndexFirstEmpty), 0u);
  d.UnlockHeader();
  std::vector<uint32_t> pages;
  d.ListAllocatedFixedBlocks(P, 1, pages, puRecord);
  EXPECT_EQ(pages, std::vector<uint32_t>{page});
}

TEST_F(BatchTest, AnInnerBatchThatWroteSpoilsTheOuterOne) {
  // Failing before it wrote: the outer batch commits.
  d.BeginBatch();
  d.WritePages(page, 1, std::vector<uint8_t>(P, 8).data(), 1, afCached);
  d.BeginBatch();
  d.CancelBatch();
  EXPECT_TRUE(d.File.InBatch());
  EXPECT_FALSE(d.File.BatchFailed());
  d.EndBatch();
  std::vector<uint8_t> now = ReadAll(db);
  EXPECT_EQ(now[page], 8);
  // Failing after it wrote: the outer batch cannot commit and takes no more inner batches;
  // its cancel drops everything.
  const std::vector<uint8_t> committed = now;
  d.BeginBatch();
  d.WritePages(page, 1, std::vector<uint8_t>(P, 9).data(), 1, afCached);
  d.BeginBatch();
  d.AllocatePages(1, afCached, puRecord, 1, nullptr);
  d.CancelBatch();
  EXPECT_TRUE(d.File.BatchFailed());
  EXPECT_EQ(CodeOf([&] { d.BeginBatch(); }), err::InternalError);
  EXPECT_EQ(CodeOf([&] { d.EndBatch(); }), err::InternalError);
  EXPECT_TRUE(d.File.InBatch());
  d.CancelBatch();
  EXPECT_FALSE(d.File.InBatch());
  EXPECT_FALSE(d.File.BatchFailed());
  EXPECT_TRUE(ReadAll(db) == committed);
  // The next batch starts clean.
  d.BeginBatch();
  d.WritePages(page, 1, std::vector<uint8_t>(P, 10).data(), 1, afCached);
  d.EndBatch();
  EXPECT_EQ(ReadAll(db)[page], 10);
}

}  // namespace
