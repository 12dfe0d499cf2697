// Replays the fuzz corpora through the fuzz entry functions. The seeds come from the
// fixtures; DISABLED_WriteSeeds writes them anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "CvlFixture.h"
#include "fuzz/corvel/FuzzCorvel.h"

using namespace corvel;
using namespace corvel::fixture;
namespace fs = std::filesystem;

namespace {

std::string CorpusDir(const std::string& Target) {
  return std::string(HALVREST_TEST_SOURCE_DIR) + "/tests/corvel/corpus/" + Target;
}

void Replay(const std::string& Target, int (*Entry)(const uint8_t*, size_t)) {
  static const std::string scratch = TempFolder("fuzz");  // the entries keep their folder
  setenv("CORVEL_FUZZ_DIR", scratch.c_str(), 0);
  ASSERT_TRUE(fs::is_directory(CorpusDir(Target))) << Target;
  int n = 0;
  for (const auto& e : fs::directory_iterator(CorpusDir(Target))) {
    std::vector<uint8_t> input = ReadFile(e.path());
    SCOPED_TRACE(e.path().filename().string());
    EXPECT_EQ(Entry(input.data(), input.size()), 0);
    ++n;
  }
  EXPECT_GT(n, 0) << Target;
}

}  // namespace

TEST(FuzzCorpus, Def) { Replay("fuzz_corvel_def", corvel::fuzz::FuzzCorvelDef); }
TEST(FuzzCorpus, Record) { Replay("fuzz_corvel_record", corvel::fuzz::FuzzCorvelRecord); }
TEST(FuzzCorpus, Blob) { Replay("fuzz_corvel_blob", corvel::fuzz::FuzzCorvelBlob); }
TEST(FuzzCorpus, Index) { Replay("fuzz_corvel_index", corvel::fuzz::FuzzCorvelIndex); }
TEST(FuzzCorpus, Filter) { Replay("fuzz_corvel_filter", corvel::fuzz::FuzzCorvelFilter); }
TEST(FuzzCorpus, Dataset) { Replay("fuzz_corvel_dataset", corvel::fuzz::FuzzCorvelDataset); }

// Writes the seed corpora from the fixtures into the source tree.
TEST(FuzzCorpus, DISABLED_WriteSeeds) {
  auto put = [](const std::string& Target, const std::string& Name, const std::vector<uint8_t>& Bytes) {
    fs::create_directories(CorpusDir(Target));
    WriteFile(CorpusDir(Target) + "/" + Name, Bytes);
  };
  for (double v : {1.0, 2.0, 3.0, 4.0}) put("fuzz_corvel_def", "two-fields-v" + std::to_string(int(v)), CviBytes(TwoFieldTable(v)));
  put("fuzz_corvel_def", "blob-table", CviBytes(BlobTable(64)));
  FxTable keys;
  keys.Fields = {{"S21", 'S', 21, -1, ""}, {"N", 'I', 4, -1, ""}, {"R", 'R', 6, -1, ""},
                 {"B", 'B', 1, -1, ""},     {"F", 'F', 8, -1, ""}, {"D", 'D', 8, -1, ""}};
  keys.Indexes = {{"P", {1}, 0}, {"Wide", {0}, 4}, {"Real", {2, 3}, 2}, {"Date", {5, 4}, 0}};
  put("fuzz_corvel_def", "key-table", CviBytes(keys));

  // Record file: header values then records (three live, two deleted in a chain).
  std::string dir = TempFolder("seeds");
  WriteEmptyTable(dir + "/t", TwoFieldTable());
  TcvlDBEng db;
  ASSERT_EQ(db.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
  for (const char* n : {"cat", "dog", "eel"}) Insert(db, MakeRecord(TwoFieldTable(), {std::to_string(n[0]), n}));
  db.Close();
  auto l1 = ReadFile(dir + "/t.ca1");
  std::vector<uint8_t> header(l1.begin() + 4096, l1.begin() + 4116);
  auto cvd = ReadFile(dir + "/t.CVD");
  std::vector<uint8_t> rec = header;
  rec.insert(rec.end(), cvd.begin(), cvd.end());
  put("fuzz_corvel_record", "three-live-seven-free", rec);
  std::vector<uint8_t> small(20, 0);
  int32_t one = 1, minus = -1;
  std::memcpy(&small[0], &one, 4);
  std::memcpy(&small[4], &minus, 4);
  small.insert(small.end(), cvd.begin(), cvd.begin() + 14 * 4);
  put("fuzz_corvel_record", "header-and-partial", small);

  // Blob files: one chain, and a file with free blocks that compacts at close.
  std::string bdir = TempFolder("seedblob");
  WriteEmptyTable(bdir + "/m", BlobTable(64));
  ASSERT_EQ(db.Open(bdir + "/m.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
  for (int id = 1; id <= 4; ++id) Insert(db, MakeRecord(BlobTable(64), {std::to_string(id)}), {std::string(size_t(id * 30), 'x')});
  put("fuzz_corvel_blob", "four-chains", ReadFile(bdir + "/m.blb"));
  db.Close();
  put("fuzz_corvel_blob", "empty", EmptyBlobFile(64));
  put("fuzz_corvel_blob", "compacted", ReadFile(bdir + "/m.blb"));

  // Index files: the table above (new layout) and an old-layout index with a split.
  auto ca1 = ReadFile(dir + "/t.ca1"), ca2 = ReadFile(dir + "/t.ca2");
  std::vector<uint8_t> idx = {1};
  auto body = corvel::fuzz::Prefixed(ca1, ca2);
  idx.insert(idx.end(), body.begin(), body.end());
  put("fuzz_corvel_index", "new-three", idx);
  std::string odir = TempFolder("seedold");
  WriteEmptyTable(odir + "/o", TwoFieldTable(2.0));
  ASSERT_EQ(db.Open(odir + "/o.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
  for (int i = 0; i < 12; ++i) Insert(db, MakeRecord(TwoFieldTable(2.0), {std::to_string(i), "n" + std::to_string(i)}));
  db.Close();
  std::vector<uint8_t> old = {0};
  body = corvel::fuzz::Prefixed(ReadFile(odir + "/o.ca1"), ReadFile(odir + "/o.ca2"));
  old.insert(old.end(), body.begin(), body.end());
  put("fuzz_corvel_index", "old-split", old);
  // New-layout index files whose keys are of the entry's own form, over several nodes.
  put("fuzz_corvel_index", "keyed-600", corvel::fuzz::KeyedIndexSeed(600));

  // Dataset inputs whose files are patched after the records went in: the table file, the
  // record file and an index.
  for (const char* name : {"cp936-readonly", "utf8-writable"}) {
    const std::vector<uint8_t> plain = ReadFile(CorpusDir("fuzz_corvel_dataset") + "/" + name);
    ASSERT_FALSE(plain.empty()) << name;
    std::vector<uint8_t> in = {static_cast<uint8_t>(plain[0] | 4), 16};
    in.insert(in.end(), plain.begin() + 1, plain.end());
    for (uint8_t file = 0; file < 6; ++file)
      for (uint8_t k = 0; k < 3; ++k) in.insert(in.end(), {file, static_cast<uint8_t>(k * 37 + 5), 0, 0x41});
    put("fuzz_corvel_dataset", std::string(name) + "-patched", in);
  }
}
