// Damaged global headers and page maps: every one raises its error before anything is
// written, so the file stays as it was. Files whose length disagrees with their page map: a
// file cut short is reported at open; zero pages a dead commit left are cut or given back.
// Two connections growing the file never hand out the same page.
#include <gtest/gtest.h>

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "StoreTestSupport.h"
#include "engine/core/support/VrkVerifier.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::storetest;
using storagetest::U32;

namespace {

constexpr uint32_t P = 4096;
constexpr size_t kMapEntries = 5 * P + kMapPageHeaderSize;  // entries of the first map page

class DamagedFileTest : public ::testing::Test {
protected:
  void SetUp() override { name = dir.File("damaged.vrk"); }
  // The structure verifier's report of the file ("" when sound).
  std::string Problems() {
    std::string report;
    verify::VerifyVrkFile(name, P, report);
    return report;
  }
  TTempDir dir;
  std::string name;
};

// Runs F in a forked child and returns its exit code (-1 when it did not exit).
int InChild(const std::function<void()>& F) {
  pid_t pid = ::fork();
  if (pid == 0) {
    try {
      F();
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Logged(const std::string& Text) {
  for (const auto& line : DBLogger().Lines())
    if (line.find(Text) != std::string::npos) return true;
  return false;
}

void WriteBytes(const std::string& Name, const std::vector<uint8_t>& Bytes) {
  std::FILE* f = std::fopen(Name.c_str(), "wb");
  std::fwrite(Bytes.data(), 1, Bytes.size(), f);
  std::fclose(f);
}

void GrowBy(const std::string& Name, uint32_t Pages) {
  auto b = ReadAll(Name);
  std::vector<uint8_t> zeros(static_cast<size_t>(Pages) * P, 0);
  PatchFile(Name, b.size(), zeros.data(), zeros.size());
}

}  // namespace

TEST_F(DamagedFileTest, GlobalHeaderItemsAreCheckedAtOpen) {
  struct Case {
    const char* what;
    uint32_t item, value;
  } cases[] = {
      {"first free map page off a page", ghFirstFreeMapPage, 5 * P + 1},
      {"first map page outside the file", ghFirstMapPage, 100 * P},
      {"first map page 0", ghFirstMapPage, 0},
      {"no map pages", ghMapPageCount, 0},
      {"user headers' first empty outside the file", ghUserHeaderFirstEmpty, 6 * P},
      {"system headers' first empty off a block", ghSystemHeaderFirstEmpty, 5 * P + 100},
      {"index nodes' first empty outside the file", ghIndexFirstEmpty, 0x7FFF0000},
  };
  for (const auto& c : cases) {
    storagetest::CreateDatabase(name);
    PatchU32(name, 1024 + c.item, c.value);
    const auto damaged = ReadAll(name);
    TDiskMgr d;
    EXPECT_EQ(CodeOf([&] { storagetest::OpenFast(d, name); }), err::FileCorrupt) << c.what;
    EXPECT_FALSE(d.IsOpen()) << c.what;
    EXPECT_EQ(ReadAll(name), damaged) << c.what;
  }
}

TEST_F(DamagedFileTest, MapPagesThatHandOutWrongPagesAreRefused) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, uint16_t>> patches;  // u16 values
  } cases[] = {
      // Pages 1 and 2 (the system header map) read as free.
      {"fixed pages marked free", {{5 * P + 8, 22}, {kMapEntries + 2, 0x8000 | 24}, {kMapEntries + 4, 0x8000}}},
      // The chain runs through the map page's own in-use entry.
      {"chain through an entry in use", {{5 * P + 8, 30}}},
      // A free entry for a page beyond the end of the file.
      {"free page beyond the file", {{5 * P + 8, 220}, {kMapEntries + 200, 0x8000}}},
  };
  for (const auto& c : cases) {
    storagetest::CreateDatabase(name);
    for (const auto& [at, value] : c.patches) PatchU16(name, at, value);
    const auto damaged = ReadAll(name);
    TDiskMgr d;
    storagetest::OpenFast(d, name);
    EXPECT_EQ(CodeOf([&] { d.AllocatePages(1, afCached, puRecord, 1, nullptr); }), err::DataCorrupt) << c.what;
    EXPECT_EQ(ReadAll(name), damaged) << c.what;
    EXPECT_FALSE(d.HeaderLocked) << c.what;
  }
}

// A second map page whose sequence number reads 0 would map its free entry onto page 0's
// neighbourhood: the header maps. Its position in the chain is checked first.
TEST_F(DamagedFileTest, AMapPageOutOfItsPlaceIsRefused) {
  storagetest::CreateDatabase(name);
  uint32_t second = 0, freed = 0;
  {
    TDiskMgr d;
    storagetest::OpenFast(d, name);
    d.AllocatePages(1, afCached, puRecord, 2040, nullptr);  // crosses into a second map page
    ASSERT_EQ(d.GlobalHdr->GetHdrItem(ghMapPageCount), 2u);
    second = U32(ReadAll(name), 5 * P + 4);
    freed = 2045 * P;
    d.ReleasePages(freed, 1);
  }
  auto b = ReadAll(name);
  ASSERT_EQ(U32(b, 1024 + ghFirstFreeMapPage), second);
  PatchU32(name, second, 0);  // its sequence number
  const auto damaged = ReadAll(name);
  TDiskMgr d;
  storagetest::OpenFast(d, name);
  EXPECT_EQ(CodeOf([&] { d.AllocatePages(1, afCached, puRecord, 1, nullptr); }), err::DataCorrupt);
  EXPECT_EQ(ReadAll(name), damaged);
}

TEST_F(DamagedFileTest, PageCountsPastTheSizeLimitDoNotWrap) {
  storagetest::CreateDatabase(name);
  const auto before = ReadAll(name);
  TDiskMgr d;
  storagetest::OpenFast(d, name);
  const uint32_t wraps = 0x100001;  // x 4096 is 4 GB + 4096, 4096 in 32 bits
  EXPECT_EQ(CodeOf([&] { d.AllocatePages(1, afCached, puRecord, wraps, nullptr); }), err::FileSizeLimit);
  EXPECT_EQ(CodeOf([&] { d.AppendPages(nullptr, wraps, 1, afCached); }), err::FileSizeLimit);
  EXPECT_EQ(CodeOf([&] { d.ReleasePages(6 * P, wraps); }), err::FileSizeLimit);
  EXPECT_EQ(ReadAll(name), before);
}

// A commit that dies after reserving the file's growth, before its journal is synced,
// leaves zero pages no map entry knows. A connection that had the file open discards the
// unfinished journal and appends after them, enclosing them; the next open gives those
// pages to the map as free ones, and cuts zero pages past the map's last entry.
TEST_F(DamagedFileTest, ZeroPagesOfADeadCommitGoBackToTheMapAtOpen) {
  storagetest::CreateDatabase(name);
  TDiskMgr live;
  storagetest::OpenFast(live, name);
  const uint64_t before = ReadAll(name).size();
  // The number of the reservation among the changes of the open and the commit, traced on a
  // copy; then the child's commit ends at the change after it.
  auto openAndCommit = [](const std::string& File) {
    TDiskMgr d;
    storagetest::OpenFast(d, File);
    d.StartTransaction();
    d.AllocatePages(3, afCached, puRecord, 3, nullptr);
    d.Commit();
  };
  const std::string copy = dir.File("trace.vrk");
  WriteBytes(copy, ReadAll(name));
  uint64_t reserveOp = 0;
  {
    plat::file::TFaultPlan plan;
    plan.Suffixes = {".vrk", ".jnl"};
    plan.Trace = true;
    plat::file::TFaultFileOps ops(plan);
    plat::file::TFileOpsScope scope(&ops);
    openAndCommit(copy);
    uint64_t n = 0;
    for (const auto& t : ops.Trace())
      if (t.Op != plat::file::TFileOp::Read && ++n && t.Op == plat::file::TFileOp::Reserve) reserveOp = n;
  }
  ASSERT_GT(reserveOp, 0u);
  plat::file::TFaultPlan plan;
  plan.Suffixes = {".vrk", ".jnl"};
  plan.Fault = plat::file::TFault::Exit;
  plan.Nth = reserveOp + 1;
  EXPECT_EQ(InChild([&] {
              plat::file::TFaultFileOps ops(plan);
              plat::file::TFileOpsScope scope(&ops);
              openAndCommit(name);
            }),
            plan.ExitCode);
  ASSERT_EQ(ReadAll(name).size(), before + 3 * P);  // the reservation stayed
  // The live connection discards the dead commit and grows the file after its pages.
  live.BeginBatch();
  const uint32_t page = live.AllocatePages(4, afCached, puRecord, 1, nullptr);
  live.EndBatch();
  EXPECT_EQ(page, before + 3 * P);
  EXPECT_NE(Problems(), "");  // three pages inside the file without a map entry
  live.Close();
  GrowBy(name, 2);            // and two more past the map's last entry
  DBLogger().ClearLines();
  {
    TDiskMgr d;
    storagetest::OpenFast(d, name);
    EXPECT_EQ(d.OpenWarning, "");
    // The three pages are free now: the next allocation takes them.
    EXPECT_EQ(d.AllocatePages(5, afCached, puRecord, 3, nullptr), before);
    d.Close();
  }
  EXPECT_TRUE(Logged("Gave 3 zero pages"));
  EXPECT_TRUE(Logged("Cut 2 zero pages"));
  EXPECT_EQ(ReadAll(name).size(), before + 4 * P);
  EXPECT_EQ(Problems(), "");
}

// Only a connection that can stop every other from growing the file cuts: one that finds
// the header locked or the journal byte held leaves the pages to a later open.
TEST_F(DamagedFileTest, ZeroTailIsCutOnlyWhenNoOtherConnectionCanGrowTheFile) {
  storagetest::CreateDatabase(name);
  const uint64_t before = ReadAll(name).size();
  GrowBy(name, 2);
  {
    TDiskMgr holder;
    storagetest::OpenFast(holder, name);  // cuts: nobody else is there
    EXPECT_EQ(ReadAll(name).size(), before);
    GrowBy(name, 2);
    holder.StartTransaction();
    holder.ReadLockHeader();  // as a transaction holds it until it commits
    TDiskMgr d;
    storagetest::OpenFast(d, name);
    EXPECT_EQ(ReadAll(name).size(), before + 2 * P);
    d.Close();
    holder.Rollback();
    ASSERT_TRUE(holder.File.Journal().HoldIdle());  // as a committer holds it
    TDiskMgr e;
    storagetest::OpenFast(e, name);
    EXPECT_EQ(ReadAll(name).size(), before + 2 * P);
    e.Close();
    holder.File.Journal().ReleaseIdle();
  }
  TDiskMgr d;
  storagetest::OpenFast(d, name);
  EXPECT_EQ(ReadAll(name).size(), before);
  d.Close();
  // A read-only connection never cuts.
  GrowBy(name, 1);
  TDiskMgr r;
  r.SetFileName(name);
  r.SetOpenMode(fmOpenRead | fmShareDenyNone);
  r.Open();
  EXPECT_EQ(ReadAll(name).size(), before + P);
}

// A file cut short: the map owns pages past its end. The open says so (and logs it) and
// changes nothing; reading a page that is gone is a clean 9217.
TEST_F(DamagedFileTest, AFileCutShortIsReportedAtOpen) {
  storagetest::CreateDatabase(name);
  uint32_t pages = 0;
  {
    TDiskMgr d;
    storagetest::OpenFast(d, name);
    pages = d.AllocatePages(1, afCached, puRecord, 10, nullptr);
    d.Close();
  }
  const auto whole = ReadAll(name);
  struct Case {
    const char* what;
    size_t cut;  // bytes taken off the end
    bool readOnly;
  } cases[] = {{"last page", P, false}, {"ten pages", 10 * P, false}, {"half a page", P / 2, false},
               {"last page, read-only", P, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(name, std::vector<uint8_t>(whole.begin(), whole.end() - static_cast<long>(c.cut)));
    const auto damaged = ReadAll(name);
    DBLogger().ClearLines();
    TDiskMgr d;
    d.SetFileName(name);
    d.SetOpenMode((c.readOnly ? fmOpenRead : fmOpenReadWrite) | fmShareDenyNone);
    d.Open();
    EXPECT_NE(d.OpenWarning.find("cut short"), std::string::npos) << d.OpenWarning;
    EXPECT_NE(d.OpenWarning.find(std::to_string((c.cut + P - 1) / P) + " pages are missing"), std::string::npos)
        << d.OpenWarning;
    EXPECT_TRUE(Logged(d.OpenWarning));
    std::vector<uint8_t> page(P);
    EXPECT_EQ(CodeOf([&] { d.ReadPages(pages + 9 * P, 1, page.data(), 1, afCached); }), err::DiskReadFailure);
    d.Close();
    EXPECT_EQ(ReadAll(name), damaged);
  }
  // The whole file opens without a word.
  WriteBytes(name, whole);
  TDiskMgr d;
  storagetest::OpenFast(d, name);
  EXPECT_EQ(d.OpenWarning, "");
}

// Two connections growing the file at once: the second waits for the first batch's header
// lock instead of handing out the same page from the file's older state, and a batch begun
// before another connection grew the file appends after that connection's pages.
TEST_F(DamagedFileTest, TwoConnectionsNeverGetTheSamePage) {
  storagetest::CreateDatabase(name);
  TDiskMgr a, b;
  storagetest::OpenFast(a, name);
  storagetest::OpenFast(b, name);
  a.BeginBatch();
  const uint32_t pa = a.AllocatePages(1, afCached, puRecord, 1, nullptr);
  b.BeginBatch();
  EXPECT_EQ(CodeOf([&] { b.AllocatePages(2, afCached, puRecord, 1, nullptr); }), err::LockTimeout);
  b.CancelBatch();
  a.EndBatch();
  b.BeginBatch();
  const uint32_t pb = b.AllocatePages(2, afCached, puRecord, 1, nullptr);
  b.EndBatch();
  EXPECT_NE(pa, pb);

  a.BeginBatch();  // begins before b grows the file
  b.BeginBatch();
  const uint32_t pb2 = b.AllocatePages(2, afCached, puRecord, 1, nullptr);
  b.EndBatch();
  const uint32_t pa2 = a.AllocatePages(1, afCached, puRecord, 1, nullptr);
  a.EndBatch();
  EXPECT_NE(pa2, pb2);
  a.Close();
  b.Close();
  EXPECT_EQ(Problems(), "");
  std::vector<uint32_t> owned;
  TDiskMgr d;
  storagetest::OpenFast(d, name);
  d.ReadLockHeader();
  d.MapPageMgr->ListPagesOfOwner(1, puRecord, owned, true);
  EXPECT_EQ(owned, (std::vector<uint32_t>{pa, pa2}));
  owned.clear();
  d.MapPageMgr->ListPagesOfOwner(2, puRecord, owned, true);
  EXPECT_EQ(owned, (std::vector<uint32_t>{pb, pb2}));
  d.UnlockHeader();
}
