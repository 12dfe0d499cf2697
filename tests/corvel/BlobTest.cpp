// Blob file: chains across block boundaries, rewrites, the free list, bounds of every value
// read from the file, compaction, and compaction cut short at every write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "CvlFixture.h"
#include "corvel/cvlBlob.h"
#include "corvel/cvlConst.h"
#include "corvel/cvlDBEng.h"
#include "corvel/cvlErrors.h"

using namespace corvel;
using namespace corvel::fixture;

namespace {

int32_t IntAt(const std::vector<uint8_t>& B, size_t At) {
  int32_t v;
  std::memcpy(&v, &B[At], 4);
  return v;
}
void SetInt(std::vector<uint8_t>& B, size_t At, int32_t V) { std::memcpy(&B[At], &V, 4); }

struct Owner : TBlobOwner {
  std::map<std::pair<int32_t, int32_t>, int32_t> links;  // (record, field) -> block
  void SetBlobLink(int32_t RecNo, int32_t FieldNo, int32_t Block, int32_t) override { links[{RecNo, FieldNo}] = Block; }
  bool SyncRecords() override { return true; }
};

std::vector<uint8_t> Value(size_t N, uint8_t Seed) {
  std::vector<uint8_t> v(N);
  for (size_t i = 0; i < N; ++i) v[i] = uint8_t(Seed + i * 7);
  return v;
}

class BlobFileTest : public ::testing::Test {
 protected:
  std::string dir = TempFolder("blob");
  std::string path = dir + "/t.blb";
  Owner owner;
  void SetUp() override { WriteFile(path, EmptyBlobFile(64)); }  // payload 40
  std::vector<uint8_t> Read(TBlobFile& F, int32_t First) {
    std::vector<uint8_t> v;
    F.ReadChain(First, v);
    return v;
  }
};

}  // namespace

TEST_F(BlobFileTest, ChainsFillBlocksInOrder) {
  TBlobFile f(path, false, &owner);
  EXPECT_EQ(f.GetFreeList().size(), 5u) << "a writable open keeps five free blocks";
  EXPECT_EQ(f.WriteNewChain(0, 0, 0, 1, -1, nullptr), -1);
  int32_t one = f.WriteNewChain(40, 40, 0, 1, -1, Value(40, 1).data());
  int32_t two = f.WriteNewChain(41, 41, 1, 1, -1, Value(41, 2).data());
  EXPECT_EQ(Read(f, one), Value(40, 1));
  EXPECT_EQ(Read(f, two), Value(41, 2));
  int32_t total = 0, field = 0;
  EXPECT_EQ(f.ReadHeader(two, total, field), 1);
  EXPECT_EQ(total, 41);
  f.Close();
  auto b = ReadFile(path);
  EXPECT_EQ(IntAt(b, size_t(one)), -1) << "a 40-byte value takes one block";
  int32_t second = IntAt(b, size_t(two));
  ASSERT_GT(second, 0);
  EXPECT_EQ(IntAt(b, size_t(second) + 8), 1) << "41 bytes leave one in the second block";
  EXPECT_EQ(IntAt(b, size_t(second) + 4), two);
  EXPECT_EQ(IntAt(b, size_t(second) + 12), -1);
  EXPECT_TRUE(std::all_of(b.begin() + second + 25, b.begin() + second + 64, [](uint8_t c) { return c == 0; }));
}

TEST_F(BlobFileTest, RewritesGrowAndShrinkInPlace) {
  TBlobFile f(path, false, &owner);
  int32_t first = f.WriteNewChain(80, 80, 3, 1, -1, Value(80, 5).data());
  size_t freeBefore = f.GetFreeList().size();
  EXPECT_EQ(f.RewriteChain(first, 100, Value(100, 9).data()), first);
  EXPECT_EQ(Read(f, first), Value(100, 9));
  EXPECT_EQ(f.RewriteChain(first, 30, Value(30, 4).data()), first);
  EXPECT_EQ(Read(f, first), Value(30, 4));
  EXPECT_EQ(f.GetFreeList().size(), freeBefore + 1) << "2 -> 3 -> 1 blocks";
  EXPECT_THROW(f.RewriteChain(first, 0, nullptr), EBlobError);
  f.FreeChain(first);
  EXPECT_THROW(f.FreeChain(first), EBlobError) << "a freed chain cannot be freed again";
  f.Close();
}

TEST_F(BlobFileTest, FreeChainsOfAnyBoundedLengthOpen) {
  // Block 0 plus 13 blocks: 1..12 free in a chain, 13 holds a value.
  std::vector<uint8_t> b(64 * 14, 0);
  SetInt(b, 0, 64);
  SetInt(b, 4, 64);
  for (int i = 1; i <= 12; ++i) {
    for (int w = 0; w < 6; ++w) SetInt(b, size_t(64 * i + 4 * w), -1);
    SetInt(b, size_t(64 * i + 16), i < 12 ? 64 * (i + 1) : -1);
  }
  int32_t words[6] = {-1, -1, 5, 7, 5, 1};
  for (int w = 0; w < 6; ++w) SetInt(b, size_t(64 * 13 + 4 * w), words[w]);
  std::memcpy(&b[64 * 13 + 24], "hello", 5);
  WriteFile(path, b);
  {
    TBlobFile ro(path, true, &owner);
    EXPECT_TRUE(ro.GetFreeList().empty()) << "read-only opens do not load the free list";
    ro.Close();
  }
  EXPECT_EQ(ReadFile(path), b);
  {
    TBlobFile f(path, false, &owner);
    EXPECT_EQ(f.GetFreeList().size(), 12u);
    f.Close();  // 12 free: compacts to block 0, the live block and five free
  }
  auto after = ReadFile(path);
  EXPECT_EQ(after.size(), 64u * 7);
  EXPECT_EQ((owner.links[{7, 1}]), 64);
  TBlobFile f(path, false, &owner);
  EXPECT_EQ(f.GetFreeList(), (std::vector<int32_t>{128, 192, 256, 320, 384}));
  std::vector<uint8_t> v;
  f.ReadChain(64, v);
  EXPECT_EQ(std::string(v.begin(), v.end()), "hello");
  f.Close();
  // A repeated free block is refused.
  SetInt(b, 64 * 5 + 16, 64 * 2);
  WriteFile(path, b);
  EXPECT_THROW(TBlobFile(path, false, &owner), EBlobError);
}

TEST_F(BlobFileTest, ValuesFromTheFileAreBounded) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    bool opens;
  } cases[] = {
      {"block size 0", [](auto& b) { SetInt(b, 0, 0); }, false},
      {"block size 24", [](auto& b) { SetInt(b, 0, 24); }, false},
      {"block size above 1 MiB", [](auto& b) { SetInt(b, 0, (1 << 20) + 64); }, false},
      {"size not a multiple", [](auto& b) { b.resize(b.size() + 10); }, false},
      {"cycle", [](auto& b) { SetInt(b, 128, 64); }, true},
      {"word 2 above the payload", [](auto& b) { SetInt(b, 64 + 8, 41); }, true},
      {"total beyond the file", [](auto& b) { SetInt(b, 64 + 16, 1000); }, true},
      {"next not on a block", [](auto& b) { SetInt(b, 64, 100); }, true},
      {"next past the end", [](auto& b) { SetInt(b, 64, 64 * 50); }, true},
      {"sum short of total", [](auto& b) { SetInt(b, 128 + 8, 5); }, true},
      {"free block in chain", [](auto& b) { SetInt(b, 128 + 8, -1); }, true},
  };
  for (const auto& c : cases) {
    // One 50-byte value in blocks 64 and 128.
    std::vector<uint8_t> b(64 * 3, 0);
    SetInt(b, 0, 64);
    SetInt(b, 4, -1);
    int32_t w1[6] = {128, -1, 40, 0, 50, 1}, w2[6] = {-1, 64, 10, -1, 50, 1};
    for (int w = 0; w < 6; ++w) {
      SetInt(b, size_t(64 + 4 * w), w1[w]);
      SetInt(b, size_t(128 + 4 * w), w2[w]);
    }
    c.damage(b);
    WriteFile(path, b);
    if (!c.opens) {
      EXPECT_THROW(TBlobFile(path, true, &owner), EBlobError) << c.what;
      continue;
    }
    TBlobFile f(path, false, &owner);
    std::vector<uint8_t> v;
    EXPECT_THROW(f.ReadChain(64, v), EBlobError) << c.what;
    auto freeBefore = f.GetFreeList();
    EXPECT_THROW(f.FreeChain(64), EBlobError) << c.what;
    EXPECT_EQ(f.GetFreeList(), freeBefore) << c.what << ": nothing freed from a damaged chain";
    EXPECT_THROW(f.RewriteChain(64, 10, Value(10, 1).data()), EBlobError) << c.what;
  }
}

// A blob table whose writable close compacts: values of several sizes, some freed.
class BlobCompactionTest : public ::testing::Test {
 protected:
  std::string dir = TempFolder("blobcrash");
  std::string base = dir + "/m";
  std::string saved = dir + "/saved";
  std::map<int32_t, std::string> expected;  // ID -> memo

  void SetUp() override {
    FxTable t = BlobTable(64);
    WriteEmptyTable(base, t);
    TcvlDBEng db;
    ASSERT_EQ(db.Open(base + ".cvi", fmOpenReadWrite | fmShareExclusive, 0), 0) << db.LastError;
    for (int32_t id = 1; id <= 8; ++id) {
      std::string memo(size_t(id * 23), char('a' + id));
      Insert(db, MakeRecord(t, {std::to_string(id)}), {memo});
      expected[id] = memo;
    }
    // Free the values of the first records so that live blocks lie above the holes.
    for (int32_t id : {1, 2, 3, 5}) {
      int32_t rec = -1;
      std::vector<uint8_t> key = MakeRecord(t, {std::to_string(id)});
      ASSERT_TRUE(db.FindRecordEntry(rec, key.data(), 0));
      std::vector<uint8_t> r(size_t(db.GetRecordSize()));
      db.ReadRecord(r.data(), rec);
      TBlob* h = db.GetBlob(1, rec, r.data());
      h->Data.clear();
      h->State = 2;
      db.SaveBlobs(rec, r.data());
      db.PutRecord(rec, r.data());
      db.UnlockRecord(rec);
      expected[id] = "";
    }
    ASSERT_GT(db.BlobFile->GetFreeList().size(), 10u);
    std::filesystem::create_directories(saved);
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.is_regular_file()) std::filesystem::copy_file(e.path(), saved + "/" + e.path().filename().string());
    db.Close();
  }

  void Restore() {
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.is_regular_file()) std::filesystem::remove(e.path());
    for (const auto& e : std::filesystem::directory_iterator(saved))
      std::filesystem::copy_file(e.path(), dir + "/" + e.path().filename().string());
  }

  void CheckValues(int32_t Mode, const std::string& Tag) {
    TcvlDBEng db;
    ASSERT_EQ(db.Open(base + ".cvi", Mode, 0), 0) << Tag << " " << db.LastError;
    FxTable t = BlobTable(64);
    for (auto [id, memo] : expected) {
      int32_t rec = -1;
      std::vector<uint8_t> key = MakeRecord(t, {std::to_string(id)});
      ASSERT_TRUE(db.FindRecordEntry(rec, key.data(), 0)) << Tag;
      std::vector<uint8_t> r(size_t(db.GetRecordSize()));
      db.ReadRecord(r.data(), rec);
      TBlob* h = nullptr;
      ASSERT_NO_THROW(h = db.GetBlob(1, rec, r.data())) << Tag << " id " << id;
      EXPECT_EQ(std::string(h->Data.begin(), h->Data.end()), memo) << Tag << " id " << id;
    }
    db.Close();
  }
};

TEST_F(BlobCompactionTest, CloseCompactsAndKeepsEveryValue) {
  CheckValues(fmOpenRead | fmShareDenyNone, "after close");
  TBlobFile f(base + ".blb", true, nullptr);
  EXPECT_FALSE(std::filesystem::exists(base + ".cvj"));
}

TEST_F(BlobCompactionTest, CutShortAtEveryWriteTheNextOpenRestoresEveryValue) {
  int crashes = 0, journaled = 0;
  for (int nth = 1; nth < 400; ++nth) {
    Restore();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(CORVEL_WORKER, CORVEL_WORKER, "compact", (base + ".cvi").c_str(), std::to_string(nth).c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    int code = WEXITSTATUS(status);
    std::string tag = "write " + std::to_string(nth);
    if (code == 0) break;  // the close finished before the nth write
    ASSERT_EQ(code, 86) << tag;
    ++crashes;
    if (std::filesystem::exists(base + ".cvj")) ++journaled;
    CheckValues(fmOpenRead | fmShareDenyNone, tag + " read-only");
    CheckValues(fmOpenReadWrite | fmShareExclusive, tag + " writable");
    EXPECT_FALSE(std::filesystem::exists(base + ".cvj")) << tag;
    CheckValues(fmOpenRead | fmShareDenyNone, tag + " after repair");
    if (HasFailure()) break;
  }
  EXPECT_GT(crashes, 10);
  EXPECT_GT(journaled, 5) << "some cuts fall between the journal and its removal";
  std::printf("compaction cut short at %d writes, %d with a pending journal\n", crashes, journaled);
}
