// Table definition file, open and close: hand-computed byte fixtures, open codes, the
// definition checks, key layouts and parts, sibling files, what open and close write.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "CvlFixture.h"
#include "corvel/cvlConst.h"
#include "corvel/cvlDBEng.h"
#include "corvel/cvlErrors.h"
#include "corvel/cvlReal48.h"

using namespace corvel;
using namespace corvel::fixture;

namespace {

// Byte pokes of the hand-computed fixtures: offset and bytes in hex.
void Poke(std::vector<uint8_t>& B, size_t At, const char* Hex) {
  for (const char* p = Hex; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    if (B.size() <= At) B.resize(At + 1, 0);
    B[At++] = static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
}
int32_t IntAt(const std::vector<uint8_t>& B, size_t At) {
  int32_t v;
  std::memcpy(&v, &B[At], 4);
  return v;
}

std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& Dir) {
  std::map<std::string, std::vector<uint8_t>> m;
  for (const auto& e : std::filesystem::directory_iterator(Dir)) m[e.path().filename()] = ReadFile(e.path());
  return m;
}

// The two-field table of CvlFixture's TwoFieldTable, three records, both indexes, written
// byte by byte from the file layouts.
void WriteHandTable(const std::string& Base) {
  std::vector<uint8_t> cvi(2600, 0);
  Poke(cvi, 0x140, "02 00 00 00 02 00 00 00 0e 00 00 00 00 00 00 00");
  Poke(cvi, 0x1A2, "83 00 00 00 00 00");  // 4.0
  Poke(cvi, 520, "02 49 44");             // "ID"
  Poke(cvi, 520 + 0x41, "49");            // 'I'
  Poke(cvi, 520 + 0x140, "04 00 00 00 02 00 00 00");
  Poke(cvi, 1040, "04 4e 41 4d 45");  // "NAME"
  Poke(cvi, 1040 + 0x41, "53");       // 'S'
  Poke(cvi, 1040 + 0x140, "08 00 00 00 06 00 00 00");
  Poke(cvi, 1560, "07 50 72 69 6d 61 72 79");  // "Primary"
  Poke(cvi, 1560 + 0x140, "01 00 00 00 00 00 00 00");
  Poke(cvi, 2080, "06 42 79 4e 61 6d 65");  // "ByName"
  Poke(cvi, 2080 + 0x140, "01 00 00 00 01 00 00 00");
  WriteFile(Base + ".cvi", cvi);

  std::vector<uint8_t> cvd;
  Poke(cvd, 0, "01 01 14 00 00 00 63 61 74 00 00 00 00 00");   // 0: 20 "cat"
  Poke(cvd, 14, "01 01 0a 00 00 00 64 6f 67 00 00 00 00 00");  // 1: 10 "dog"
  Poke(cvd, 28, "01 00 1e 00 00 00 00 00 00 00 00 00 00 00");  // 2: 30, no name
  WriteFile(Base + ".CVD", cvd);

  auto level1 = [](const char* recs, const char* keys, bool header) {
    std::vector<uint8_t> b(3 * 4096, 0);
    Poke(b, 0, "00 00 00 00 ff ff ff ff");
    if (header) Poke(b, 4096, "00 00 00 00 ff ff ff ff 01 00 00 00 03 00 00 00 00 00 00 00");
    for (int j = 1; j <= 250; ++j) Poke(b, 2 * 4096 + 4 * size_t(j), "ff ff ff ff");
    Poke(b, 2 * 4096, recs);
    Poke(b, 2 * 4096 + 1024, keys);
    return b;
  };
  WriteFile(Base + ".ca1", level1("03 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00",
                                  "0a 00 00 80 00 00 00 00 00 00 00 00 "
                                  "14 00 00 80 00 00 00 00 00 00 00 00 "
                                  "1e 00 00 80 00 00 00 00 00 00 00 00",
                                  true));
  WriteFile(Base + ".cb1", level1("03 00 00 00 02 00 00 00 00 00 00 00 01 00 00 00",
                                  "00 00 00 00 00 00 00 00 1e 00 00 80 "
                                  "63 61 74 00 00 00 00 00 14 00 00 80 "
                                  "64 6f 67 00 00 00 00 00 0a 00 00 80",
                                  false));
  std::vector<uint8_t> ca2(2 * 4096, 0), cb2(2 * 4096, 0);
  Poke(ca2, 0, "01 00 00 00");
  Poke(ca2, 4096, "02 00 00 00 01 00 00 00 0a 00 00 80 00 00 00 00 00 00 00 00");
  Poke(cb2, 0, "01 00 00 00");
  Poke(cb2, 4096, "02 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00 1e 00 00 80");
  WriteFile(Base + ".ca2", ca2);
  WriteFile(Base + ".cb2", cb2);
}

struct Row {
  int32_t id;
  std::string name;  // "-" for no value
};

std::vector<Row> WalkIndex(TcvlDBEng& Db, int32_t IndexNo) {
  Db.SetIndex(IndexNo);
  std::vector<Row> rows;
  TIndex& ix = Db.Indexes.Items(IndexNo);
  for (int32_t n = 0; Db.Current >= 0 && n < ix.EntryCount(); ++n) {
    int32_t rec = n == 0 ? Db.Current : ix.Next();
    std::vector<uint8_t> r(size_t(Db.GetRecordSize()));
    Db.ReadRecord(r.data(), rec);
    int32_t id;
    std::memcpy(&id, &r[2], 4);
    rows.push_back({id, r[1] == 1 ? std::string(reinterpret_cast<const char*>(&r[6])) : "-"});
  }
  return rows;
}

std::string Names(const std::vector<Row>& Rows) {
  std::string s;
  for (const auto& r : Rows) s += std::to_string(r.id) + ":" + r.name + " ";
  return s;
}

}  // namespace

TEST(ByteFixture, ReadsBackFieldByFieldAndMatchesTheWriter) {
  std::string dir = TempFolder("hand");
  WriteHandTable(dir + "/t");
  EXPECT_EQ(ReadFile(dir + "/t.cvi"), CviBytes(TwoFieldTable())) << "the writer lays out the same definition";
  auto before = Snapshot(dir);
  TcvlDBEng db;
  ASSERT_EQ(db.Open(dir + "/t.cvi", fmOpenRead | fmShareDenyWrite, 0), 0) << db.LastError;
  EXPECT_EQ(db.VersionX10, 40);
  EXPECT_EQ(db.FieldCount, 2);
  EXPECT_EQ(db.IndexCount, 2);
  TFieldDef f;
  db.GetFieldDef(1, f);
  EXPECT_EQ(f.Name, "NAME");
  EXPECT_EQ(f.FieldType, 'S');
  EXPECT_EQ(f.Size, 8);
  EXPECT_EQ(f.Offset, 6);
  EXPECT_EQ(db.IndexNoOf("ByName"), 1);
  EXPECT_EQ(db.IndexNoOf("byname"), -1);
  EXPECT_EQ(db.IndexDefs[0].Options, kIndexPrimary);
  EXPECT_EQ(db.ChangeCount, 3);
  EXPECT_EQ(db.NextAutoInc, 1);
  try {
    db.GetFieldDef(2, f);
    ADD_FAILURE();
  } catch (const ECorvDBError& e) {
    EXPECT_STREQ(e.what(), "Field number is out of range 2");
  }
  EXPECT_EQ(db.Current, 1) << "positioned on index 0's first record";
  EXPECT_EQ(Names(WalkIndex(db, 0)), "10:dog 20:cat 30:- ");
  EXPECT_EQ(Names(WalkIndex(db, 1)), "30:- 20:cat 10:dog ");
  std::vector<uint8_t> probe = MakeRecord(TwoFieldTable(), {"20", "cat"});
  int32_t rec = -1;
  EXPECT_TRUE(db.FindRecordEntry(rec, probe.data(), 1));
  EXPECT_EQ(rec, 0);
  db.Close();
  EXPECT_EQ(Snapshot(dir), before) << "a read-only open and close write nothing";

  // Inserting the same records through the engine gives the same index nodes and directory.
  std::string dir2 = TempFolder("hand2");
  WriteEmptyTable(dir2 + "/t", TwoFieldTable());
  TcvlDBEng w;
  ASSERT_EQ(w.Open(dir2 + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0) << w.LastError;
  Insert(w, MakeRecord(TwoFieldTable(), {"20", "cat"}));
  Insert(w, MakeRecord(TwoFieldTable(), {"10", "dog"}));
  Insert(w, MakeRecord(TwoFieldTable(), {"30", ""}));
  w.Close();
  for (const char* ext : {".ca1", ".cb1"}) {
    auto hand = ReadFile(dir + "/t" + ext), made = ReadFile(dir2 + "/t" + ext);
    ASSERT_GE(made.size(), 3u * 4096);
    EXPECT_TRUE(std::equal(hand.begin() + 2 * 4096, hand.begin() + 3 * 4096, made.begin() + 2 * 4096)) << ext;
  }
  for (const char* ext : {".ca2", ".cb2"}) EXPECT_EQ(ReadFile(dir + "/t" + ext), ReadFile(dir2 + "/t" + ext)) << ext;
  auto hand = ReadFile(dir + "/t.CVD"), made = ReadFile(dir2 + "/t.CVD");
  ASSERT_EQ(made.size(), 10u * 14);
  EXPECT_TRUE(std::equal(hand.begin(), hand.end(), made.begin())) << "records 0-2 as written by hand";
}

TEST(BlobFixture, ReadsTheHandWrittenChain) {
  std::string dir = TempFolder("handblob");
  FxTable t = BlobTable(64);
  WriteEmptyTable(dir + "/b", t);
  std::vector<uint8_t> blb(3 * 64, 0), cvd;
  Poke(blb, 0, "40 00 00 00 ff ff ff ff");
  Poke(blb, 64, "80 00 00 00 ff ff ff ff 28 00 00 00 00 00 00 00 32 00 00 00 01 00 00 00");
  Poke(blb, 128, "ff ff ff ff 40 00 00 00 0a 00 00 00 ff ff ff ff 32 00 00 00 01 00 00 00");
  const std::string memo = "01234567890123456789012345678901234567890123456789";
  std::memcpy(&blb[64 + 24], memo.data(), 40);
  std::memcpy(&blb[128 + 24], memo.data() + 40, 10);
  WriteFile(dir + "/b.blb", blb);
  Poke(cvd, 0, "01 01 07 00 00 00 40 00 00 00");
  WriteFile(dir + "/b.CVD", cvd);
  auto l1 = ReadFile(dir + "/b.ca1"), l2 = ReadFile(dir + "/b.ca2");
  Poke(l1, 2 * 4096, "01 00 00 00 00 00 00 00");
  Poke(l1, 2 * 4096 + 1024, "07 00 00 80");
  Poke(l2, 4096, "02 00 00 00 00 00 00 00 07 00 00 80");
  WriteFile(dir + "/b.ca1", l1);
  WriteFile(dir + "/b.ca2", l2);
  auto before = Snapshot(dir);
  TcvlDBEng db;
  ASSERT_EQ(db.Open(dir + "/b.cvi", fmOpenRead | fmShareDenyNone, 0), 0) << db.LastError;
  TBlob* holder = nullptr;
  ASSERT_EQ(db.BlobOp(0, 1, nullptr, holder, 0, 0), 1);
  EXPECT_EQ(db.BlobOp(4, 1, nullptr, holder, 0, 0), 50);
  char buf[64] = {};
  EXPECT_EQ(db.BlobOp(1, 1, reinterpret_cast<uint8_t*>(buf), holder, 64, 35), 15);
  EXPECT_EQ(std::string(buf, 15), memo.substr(35));
  db.Close();
  EXPECT_EQ(Snapshot(dir), before);
}

TEST(Open, ResultCodes) {
  using Bytes = std::vector<uint8_t>;
  auto fieldBlock = [](Bytes& cvi, int i) -> uint8_t* { return &cvi[520 * size_t(1 + i)]; };
  auto indexBlock = [](Bytes& cvi, int j) -> uint8_t* { return &cvi[520 * size_t(3 + j)]; };
  auto setInt = [](uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); };
  struct Case {
    const char* what;
    int32_t code;
    std::function<void(const std::string& base, Bytes& cvi)> damage;
  } cases[] = {
      {"sound", 0, [](auto&, auto&) {}},
      {"77 fields", -2, [&](auto&, Bytes& c) { setInt(&c[0x140], 77); }},
      {"27 indexes", -2, [&](auto&, Bytes& c) { setInt(&c[0x144], 27); }},
      {"no fields", -2, [&](auto&, Bytes& c) { setInt(&c[0x140], 0); }},
      {"no indexes", -2, [&](auto&, Bytes& c) { setInt(&c[0x144], 0); }},
      {"record size 7", -2, [&](auto&, Bytes& c) { setInt(&c[0x148], 7); }},
      {"record size 65528", -2, [&](auto&, Bytes& c) { setInt(&c[0x148], 65528); }},
      {"truncated definition", -2, [&](auto&, Bytes& c) { c.resize(2000); }},
      {"field name of 65", -2, [&](auto&, Bytes& c) { fieldBlock(c, 0)[0] = 65; }},
      {"default text of 64", -2, [&](auto&, Bytes& c) { fieldBlock(c, 1)[0x80] = 64; }},
      {"unknown type", -2, [&](auto&, Bytes& c) { fieldBlock(c, 0)[0x41] = 'Q'; }},
      {"integer of size 2", -2, [&](auto&, Bytes& c) { setInt(fieldBlock(c, 0) + 0x140, 2); }},
      {"string of size 0", -2, [&](auto&, Bytes& c) { setInt(fieldBlock(c, 1) + 0x140, 0); }},
      {"value over the presence bytes", -2, [&](auto&, Bytes& c) { setInt(fieldBlock(c, 0) + 0x144, 1); }},
      {"value past the record", -2, [&](auto&, Bytes& c) { setInt(fieldBlock(c, 1) + 0x144, 7); }},
      {"negative offset", -2, [&](auto&, Bytes& c) { setInt(fieldBlock(c, 1) + 0x144, -4); }},
      {"key count 0", -2, [&](auto&, Bytes& c) { setInt(indexBlock(c, 0) + 0x140, 0); }},
      {"key count 11", -2, [&](auto&, Bytes& c) { setInt(indexBlock(c, 1) + 0x140, 11); }},
      {"key field out of range", -2, [&](auto&, Bytes& c) { setInt(indexBlock(c, 1) + 0x144, 2); }},
      {"key field of a memo", -2,
       [&](auto&, Bytes& c) {
         fieldBlock(c, 0)[0x41] = 'M';
       }},
      {"version out of int32", -2, [&](auto&, Bytes& c) { DoubleToReal48(1e38, &c[0x1A2]); }},
      {"options out of int32", -2, [&](auto&, Bytes& c) { DoubleToReal48(-1e20, indexBlock(c, 1) + 0x190); }},
      {"no record file", -3, [](const std::string& b, auto&) { std::filesystem::remove(b + ".CVD"); }},
      {"no index file", -4, [](const std::string& b, auto&) { std::filesystem::remove(b + ".cb2"); }},
      {"damaged index", -4, [](const std::string& b, auto&) { WriteFile(b + ".ca1", Bytes(100, 0)); }},
      {"blob file of block size 0", -5,
       [&](const std::string& b, Bytes& c) {
         setInt(&c[0x14C], 1);
         WriteFile(b + ".blb", Bytes(64, 0));
       }},
      {"blob file missing", -5, [&](auto&, Bytes& c) { setInt(&c[0x14C], 1); }},
      {"no definition file", -1, [](const std::string& b, auto&) { std::filesystem::remove(b + ".cvi"); }},
  };
  for (const auto& c : cases) {
    std::string dir = TempFolder("codes");
    std::string base = dir + "/t";
    WriteHandTable(base);
    Bytes cvi = ReadFile(base + ".cvi");
    c.damage(base, cvi);
    if (std::filesystem::exists(base + ".cvi")) WriteFile(base + ".cvi", cvi);
    auto before = Snapshot(dir);
    for (int32_t mode : {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareExclusive}) {
      TcvlDBEng db;
      int32_t r = db.Open(base + ".cvi", mode, 0);
      EXPECT_EQ(r, c.code) << c.what << " " << db.LastError;
      EXPECT_FALSE(r < 0 && db.IsOpen());
      if (r >= 0) {
        db.Close();
        if (mode == fmOpenRead) {
          EXPECT_EQ(Snapshot(dir), before) << c.what;
        }
      } else {
        EXPECT_EQ(Snapshot(dir), before) << c.what << ": a failed open writes nothing";
      }
    }
  }
}

TEST(Open, RetriesWaitTheSetIntervalAndNeverTakeAHeldTable) {
  std::string dir = TempFolder("retry");
  WriteHandTable(dir + "/t");
  TcvlDBEng holder;
  ASSERT_EQ(holder.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
  for (int retries : {0, 3}) {
    TcvlDBEng db;
    std::vector<int> waits;
    db.RetryIntervalMs = 7;
    db.Sleeper = [&](int ms) { waits.push_back(ms); };
    EXPECT_EQ(db.Open(dir + "/t.cvi", fmOpenRead | fmShareDenyNone, retries), -1);
    EXPECT_EQ(db.LastOpenAttempts, retries + 1);
    EXPECT_EQ(waits, std::vector<int>(size_t(retries), 7));
  }
  holder.Close();
  TcvlDBEng db;
  EXPECT_EQ(db.Open(dir + "/t.cvi", fmOpenRead | fmShareDenyNone, 0), 0);
}

TEST(Open, VersionsDecideOptionsAndExtras) {
  struct Case {
    double version;
    int32_t options1;  // stored for index 1
    int32_t expect0, expect1;
    bool extras;
  } cases[] = {{1.0, 2, 1, 0, false}, {2.0, 2, 1, 0, true}, {3.0, 2, 1, 0, true}, {4.0, 2, 1, 2, true}, {4.0, 6, 1, 6, true}};
  for (const auto& c : cases) {
    std::string dir = TempFolder("versions");
    FxTable t = TwoFieldTable(c.version);
    t.Fields[1].Default = "abc";
    t.Indexes[1].Options = c.options1;
    WriteEmptyTable(dir + "/t", t);
    if (c.version < 4.0) {
      // Below 4.0 the stored options are not read.
      auto cvi = ReadFile(dir + "/t.cvi");
      DoubleToReal48(c.options1, &cvi[520 * 4 + 0x190]);
      WriteFile(dir + "/t.cvi", cvi);
    }
    TcvlDBEng db;
    ASSERT_EQ(db.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0) << c.version << db.LastError;
    EXPECT_EQ(db.NewIndexLayout, c.version >= 3.0);
    EXPECT_EQ(db.IndexDefs[0].Options, c.expect0) << c.version;
    EXPECT_EQ(db.IndexDefs[1].Options, c.expect1) << c.version;
    EXPECT_EQ(db.FieldDefs[1].DefaultText, c.extras ? "abc" : "") << c.version;
    EXPECT_EQ(db.FieldDefs[1].HasDefault, c.extras ? 1 : 0) << c.version;
    // Records come back in index order whichever layout and direction.
    for (const char* n : {"b", "c", "a"}) Insert(db, MakeRecord(t, {std::string(1, n[0] - 'a' + '1'), n}));
    std::string expect = (c.expect1 & kIndexDescending) ? "3:c 2:b 1:a " : "1:a 2:b 3:c ";
    EXPECT_EQ(Names(WalkIndex(db, 1)), expect) << c.version;
    db.Close();
  }
}

TEST(Open, SiblingFilesDifferingInCaseAreFound) {
  std::string dir = TempFolder("case");
  WriteHandTable(dir + "/Stock");
  std::filesystem::rename(dir + "/Stock.CVD", dir + "/stock.cvd");
  std::filesystem::rename(dir + "/Stock.ca1", dir + "/STOCK.CA1");
  std::filesystem::rename(dir + "/Stock.cb2", dir + "/stock.CB2");
  TcvlDBEng db;
  ASSERT_EQ(db.Open(dir + "/Stock.cvi", fmOpenRead | fmShareDenyNone, 0), 0) << db.LastError;
  EXPECT_EQ(Names(WalkIndex(db, 1)), "30:- 20:cat 10:dog ");
  db.Close();
  // An exact name wins over a case variant.
  auto cvd = ReadFile(dir + "/stock.cvd");
  Poke(cvd, 6, "63 6f 77");
  WriteFile(dir + "/Stock.CVD", cvd);
  ASSERT_EQ(db.Open(dir + "/Stock.cvi", fmOpenRead | fmShareDenyNone, 0), 0) << db.LastError;
  EXPECT_EQ(Names(WalkIndex(db, 1)), "30:- 20:cow 10:dog ");
}

TEST(Open, DamagedFreeChainsNeverLetAnInsertOverwriteALiveRecord) {
  struct Case {
    const char* what;
    int32_t count, first;
  } cases[] = {{"first out of range", 1, 40}, {"first is live", 1, 0}, {"count too high", 5, 3}, {"cycle", 2, 3}};
  for (const auto& c : cases) {
    std::string dir = TempFolder("freechain");
    WriteHandTable(dir + "/t");
    auto cvd = ReadFile(dir + "/t.CVD");
    // Record 3 deleted, linking to itself.
    Poke(cvd, 42, "ff 00 00 00 03 00 00 00 00 00 00 00 00 00");
    WriteFile(dir + "/t.CVD", cvd);
    auto l1 = ReadFile(dir + "/t.ca1");
    std::memcpy(&l1[4096], &c.count, 4);
    std::memcpy(&l1[4100], &c.first, 4);
    WriteFile(dir + "/t.ca1", l1);
    TcvlDBEng db;
    ASSERT_EQ(db.Open(dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0) << c.what << db.LastError;
    EXPECT_EQ(db.GetFreeList(), std::vector<int32_t>{3}) << c.what;
    EXPECT_EQ(Insert(db, MakeRecord(TwoFieldTable(), {"40", "eel"})), 3) << c.what;
    EXPECT_EQ(Insert(db, MakeRecord(TwoFieldTable(), {"50", "fox"})), 4) << c.what << ": growth by ten";
    EXPECT_EQ(Names(WalkIndex(db, 0)), "10:dog 20:cat 30:- 40:eel 50:fox ") << c.what;
    db.Close();
    auto after = ReadFile(dir + "/t.ca1");
    EXPECT_EQ(IntAt(after, 4096), 9) << c.what << ": ten new free records less the one taken";
    EXPECT_EQ(IntAt(after, 4100), 5) << c.what;
  }
}

TEST(Keys, LayoutsAndParts) {
  std::string dir = TempFolder("keys");
  FxTable t;
  t.Fields = {{"S21", 'S', 21, -1, ""}, {"S10", 'S', 10, -1, ""}, {"N", 'I', 4, -1, ""},
              {"R", 'R', 6, -1, ""},    {"B", 'B', 1, -1, ""},    {"F", 'F', 8, -1, ""}};
  t.Indexes = {{"P", {2}, 0}, {"Wide", {0}, 0}, {"Narrow", {1}, 0}, {"Real", {3}, 0}, {"Bool", {4, 5}, 0}};
  LayOut(t);
  WriteEmptyTable(dir + "/k", t);
  TcvlDBEng db;
  ASSERT_EQ(db.Open(dir + "/k.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0) << db.LastError;
  auto parts = [&](int i) {
    std::string s;
    for (const auto& p : db.IndexDefs[i].KeyLayout.Parts)
      if (p.FieldNo >= 0) s += std::to_string(p.FieldNo) + "/" + std::to_string(p.Length) + "@" + std::to_string(p.Offset) + " ";
    return s + (db.IndexDefs[i].KeyLayout.Unique ? "unique" : "");
  };
  EXPECT_EQ(parts(0), "2/4@0 unique");
  EXPECT_EQ(parts(1), "0/12@0 ") << "a 21-byte string takes the whole key";
  EXPECT_EQ(parts(2), "1/10@0 ") << "the 4-byte primary key does not fit after 10 bytes";
  EXPECT_EQ(parts(3), "3/6@0 2/4@6 unique");
  EXPECT_EQ(parts(4), "4/1@0 5/8@1 ");
  auto key = [&](int idx, std::vector<std::string> v) {
    std::vector<uint8_t> r = MakeRecord(t, v);
    TKey k;
    db.BuildKey(idx, r.data(), k);
    char buf[64];
    std::string s;
    for (uint8_t b : k) {
      std::snprintf(buf, sizeof buf, "%02x", b);
      s += buf;
    }
    return s;
  };
  EXPECT_EQ(key(0, {"", "", "-1"}), "ffffff7f0000000000000000");
  EXPECT_EQ(key(0, {"", "", "0"}), "000000800000000000000000");
  EXPECT_EQ(key(0, {"", "", ""}), "000000000000000000000000");
  EXPECT_EQ(key(3, {"", "", "1", "0"}), "000000000080010000800000") << "a present zero real marks its last byte";
  EXPECT_EQ(key(4, {"", "", "", "", "false", "0"}), "010000000000000080000000");
  EXPECT_EQ(key(4, {"", "", "", "", "true", ""}), "020000000000000000000000");
  // Records against keys: the real zero and an absent real cannot be told apart by the key, nor
  // -2147483648 (whose flipped bits are zero) and an absent integer.
  struct Cmp {
    int idx;
    std::vector<std::string> rec, key;
    int expect;
  } cmps[] = {
      {0, {"", "", "5"}, {"", "", "-3"}, 1},         {0, {"", "", ""}, {"", "", "0"}, -1},
      {0, {"", "", "0"}, {"", "", ""}, 0},            {0, {"", "", "-2147483648"}, {"", "", "-2147483647"}, -1},
      {0, {"", "", "-2147483647"}, {"", "", "-2147483648"}, 0}, {3, {"", "", "1", "0"}, {"", "", "1", ""}, 0},
      {3, {"", "", "1", "2"}, {"", "", "1", "0"}, 1}, {3, {"", "", "1", "2"}, {"", "", "1", ""}, 0},
      {3, {"", "", "1", "2"}, {"", "", "1", "1.5"}, 1},
      {3, {"", "", "1", ""}, {"", "", "1", "1.5"}, -1}, {4, {"", "", "", "", "false"}, {"", "", "", "", "true"}, -1},
      {4, {"", "", "", "", ""}, {"", "", "", "", "false"}, -1}, {1, {"abc"}, {"abd"}, -1},
      {1, {""}, {""}, 0},                               {1, {"b"}, {""}, 1},
  };
  for (const auto& c : cmps) {
    std::vector<uint8_t> rec = MakeRecord(t, c.rec), kr = MakeRecord(t, c.key);
    TKey k;
    db.BuildKey(c.idx, kr.data(), k);
    int r = db.CompareKeyToRecord(rec.data(), k.data(), c.idx);
    EXPECT_EQ((r > 0) - (r < 0), c.expect) << c.idx << " " << c.rec.back() << " vs " << c.key.back();
  }
  // A stored B value of 255 cannot be told from 254 by its key.
  std::vector<uint8_t> r254 = MakeRecord(t, {}), r255 = MakeRecord(t, {});
  r254[4] = r255[4] = 1;
  r254[size_t(t.Fields[4].Offset)] = 254;
  r255[size_t(t.Fields[4].Offset)] = 255;
  TKey k;
  db.BuildKey(4, r255.data(), k);
  EXPECT_EQ(k[0], 255);
  EXPECT_EQ(db.CompareKeyToRecord(r254.data(), k.data(), 4), 0);
  db.Close();
}

TEST(Compare, FieldsRecordsAndTheEmptyRange) {
  std::string dir = TempFolder("compare");
  FxTable t;
  t.Fields = {{"S", 'S', 6, -1, ""}, {"N", 'I', 4, -1, ""}, {"M", 'M', 4, -1, ""}, {"D", 'D', 8, -1, ""}};
  t.Indexes = {{"P", {1}, 0}, {"Name", {0}, kIndexCaseInsensitive}, {"Down", {3}, kIndexDescending}};
  t.HasBlobFile = true;
  LayOut(t);
  WriteEmptyTable(dir + "/c", t);
  TcvlDBEng db;
  ASSERT_EQ(db.Open(dir + "/c.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0) << db.LastError;
  EXPECT_EQ(db.Current, -1);
  EXPECT_TRUE(db.AtBof && db.AtEof);
  EXPECT_EQ(db.RangeCount, 0);
  struct Case {
    std::vector<std::string> a, b;
    bool ci;
    int idx, partial, field, expect;
  } cases[] = {
      {{"abc"}, {"ABD"}, true, 1, 0, 0, -1},   {{"abc"}, {"ABC"}, true, 1, 0, 0, 0},
      {{"abc"}, {"ABC"}, false, 0, 0, 0, 1},  {{"abcde"}, {"abcxx"}, false, 0, 3, 0, 0},
      {{""}, {"a"}, false, 0, 0, 0, -1},      {{"", "-5"}, {"", "3"}, false, 0, 0, 1, -1},
      {{"", "", "", "2000-01-01"}, {"", "", "", "1999-01-01"}, false, 2, 0, 3, -1},
  };
  for (const auto& c : cases) {
    auto a = MakeRecord(t, c.a), b = MakeRecord(t, c.b);
    int r = db.CompareFieldValues(a.data(), b.data(), c.ci, c.idx, c.partial, c.field);
    EXPECT_EQ((r > 0) - (r < 0), c.expect) << c.a[size_t(c.field) < c.a.size() ? c.field : 0];
  }
  auto a = MakeRecord(t, {"x", "1"}), b = MakeRecord(t, {"x", "2"});
  a[2] = b[2] = 1;
  try {
    db.CompareFieldValues(a.data(), b.data(), false, 0, 0, 2);
    ADD_FAILURE() << "blob fields do not compare";
  } catch (const ECorvDBError& e) {
    EXPECT_STREQ(e.what(), STableOpError);
  }
  EXPECT_LT(db.CompareRecords(a.data(), b.data(), true, 1), 0) << "equal names fall back on the primary key";
  EXPECT_EQ(db.CompareRecords(a.data(), b.data(), false, 1), 0);
  // Key buffers: the low end of an ascending index is below every value, of a descending
  // one above every value.
  std::vector<uint8_t> low(size_t(db.GetRecordSize()));
  db.InitKeyBuffer(low.data(), 2, true);
  EXPECT_EQ(low[3], 2);
  EXPECT_EQ(low[1], 0);
  for (const char* n : {"b", "a", "c"}) Insert(db, MakeRecord(t, {n, std::string(1, n[0] - 'a' + '1')}));
  db.SetIndex(1);
  EXPECT_EQ(db.CurrentPos, 1);
  std::vector<uint8_t> cur(db.WorkBuffer(0), db.WorkBuffer(0) + db.GetRecordSize());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&cur[size_t(t.Fields[0].Offset)])), "a");
  db.Close();
}
