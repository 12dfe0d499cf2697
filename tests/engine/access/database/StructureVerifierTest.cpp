// The structure verifier against real files: a sound database passes, records left out of
// every index by an ignore-duplicates re-index pass, and each damage of a table of cases -
// index entries that disagree with the records, nodes and records on pages of another owner,
// broken leaf links and counts, blob chains that disagree with their records - is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engine/access/database/DbFixture.h"
#include "engine/access/dataset/DataSetSupport.h"
#include "engine/core/support/VrkDatabaseVerifier.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;
using namespace sarnov::accesstest;
using plat::data::Variant;

namespace {

constexpr uint32_t P = 4096;

std::vector<uint8_t> Bytes(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void Write(const std::string& Path, const std::vector<uint8_t>& B) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(B.data()),
                                                                static_cast<std::streamsize>(B.size()));
}
uint32_t U32(const std::vector<uint8_t>& B, size_t At) {
  uint32_t v;
  std::memcpy(&v, B.data() + At, 4);
  return v;
}
uint16_t U16(const std::vector<uint8_t>& B, size_t At) {
  uint16_t v;
  std::memcpy(&v, B.data() + At, 2);
  return v;
}
void Put32(std::vector<uint8_t>& B, size_t At, uint32_t V) { std::memcpy(B.data() + At, &V, 4); }
void Put16(std::vector<uint8_t>& B, size_t At, uint16_t V) { std::memcpy(B.data() + At, &V, 2); }

// Where things are in the file, found from its bytes.
struct TFileMap {
  explicit TFileMap(const std::vector<uint8_t>& B) : b(B) {}
  const std::vector<uint8_t>& b;
  uint32_t Header(uint32_t Table) const {
    for (uint32_t i = 0; i < 1000; ++i)
      if (U32(b, 12288 + 8 * i) == Table) return U32(b, 12288 + 8 * i + 4);
    return 0;
  }
  uint32_t Root(uint32_t Table, uint32_t Index) const { return U32(b, Header(Table) + 48 + 6 * Index); }
  // The leaves of an index, first to last.
  std::vector<uint32_t> Leaves(uint32_t Table, uint32_t Index) const {
    uint32_t node = Root(Table, Index);
    while (U32(b, node) == 0) node = U32(b, node + 16 + 6);  // first child
    std::vector<uint32_t> leaves;
    for (; node != 0; node = U32(b, node + 8)) leaves.push_back(node);
    return leaves;
  }
  // The record address of entry E of a leaf whose entries are M bytes.
  uint32_t Record(uint32_t Leaf, uint32_t M, uint32_t E) const { return U32(b, Leaf + 16 + E * M + 6); }
  size_t MapEntry(uint32_t Address) const { return 5 * P + 20 + 2 * (Address / P); }
};

class StructureVerifierTest : public ::testing::Test {
protected:
  void SetUp() override {
    path = dir.File("v.vrk");
    TVrkDataBase db;
    db.SetDataBaseName(path);
    db.CreateDatabase();
    db.SetExclusive(true);
    db.Connect();
    FillFixture(db, 400);  // table "a" (id 1) has two-level indexes
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("a");
    t.Open();
    for (int id : {5, 6, 7}) {  // free slots and freed blob blocks
      ASSERT_TRUE(t.FindKey({Variant(id)}));
      t.Delete();
    }
    t.Close();
    db.Disconnect();
    sound = Bytes(path);
  }
  // The report of the whole-file verifier ("" when sound).
  std::string Report(bool Leaks = false) {
    std::string report;
    verify::TDatabaseVerifyOptions options;
    options.Leaks = Leaks;
    VerifyDatabaseFile(path, report, options);
    return report;
  }

  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  std::string path;
  std::vector<uint8_t> sound;
};

TEST_F(StructureVerifierTest, ASoundDatabasePasses) {
  EXPECT_EQ(Report(true), "");
  TFileMap m(sound);
  ASSERT_EQ(U16(sound, m.Header(1) + 52), 2u) << "byID of table a has two levels";
}

// A unique index added over duplicate values leaves the later records out of every index:
// that is sound (a record in no index without that reason is a case of DamageIsReported).
TEST_F(StructureVerifierTest, RecordsLeftOutOfEveryIndexOnlyForADuplicateKey) {
  {
    TVrkDataBase db;
    db.SetDataBaseName(path);
    db.SetExclusive(true);
    db.Connect();
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("b");
    t.Open();
    for (int id : {2, 4}) {
      ASSERT_TRUE(t.FindKey({Variant(id)}));
      t.Edit();
      t.FieldByName("Name").SetAsString("same");
      t.Post();
    }
    t.Close();
    t.GetRestructureIndexDefs().AddIndexDef("byNameUnique", "Name", ixUnique);
    EXPECT_EQ(t.RestructureTable({}), 1);
  }
  EXPECT_EQ(Report(), "");
}

TEST_F(StructureVerifierTest, DamageIsReported) {
  TFileMap m(sound);
  const uint32_t mID = 15;  // entries of byID: 10 + 1 + 4
  const std::vector<uint32_t> leaves = m.Leaves(1, 0);
  ASSERT_GE(leaves.size(), 2u);
  const uint32_t leaf = leaves[0], root = m.Root(1, 0);
  const uint32_t first = m.Record(leaf, mID, 0), second = m.Record(leaf, mID, 1);
  // The first record's ID field: after the header (14), three null bytes, the size marker and
  // text of Name, at the offset the definition gives.
  TTableDef def;
  {
    TVrkDataBase db;
    db.SetDataBaseName(path);
    db.SetReadOnly(true);
    db.Connect();
    db.GetTableDef("a", false, def);
  }
  const uint32_t idOffset = static_cast<uint32_t>(def.InternalFields->FindField("ID")->DataOffset);
  const uint32_t notes = static_cast<uint32_t>(def.InternalFields->FindField("Notes")->DataOffset);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* reported;
  } cases[] = {
      {"an entry points at another record", [&](auto& b) { Put32(b, leaf + 16 + 6, second); },
       "its key is not the record's"},
      {"a record's key changed", [&](auto& b) { b[first + idOffset] ^= 0x40; }, "its key is not the record's"},
      {"an indexed record freed", [&](auto& b) { b[first] = 0; }, "does not point at a live record"},
      {"a node on a page of another table",
       [&](auto& b) { Put16(b, m.MapEntry(leaves[1]), static_cast<uint16_t>(2 * 16 + 8)); },
       "does not lie on an index page of the table"},
      {"a record page of another table",
       [&](auto& b) { Put16(b, m.MapEntry(first), static_cast<uint16_t>(2 * 16 + 9)); },
       "does not point at a live record"},
      {"a leaf chain that ends early", [&](auto& b) { Put32(b, leaf + 8, 0); }, "is linked to"},
      {"an internal count off by one", [&](auto& b) { Put32(b, root + 16 + 2, U32(b, root + 16 + 2) + 1); },
       "records below it"},
      {"an entry dropped from a leaf", [&](auto& b) { Put32(b, leaf + 4, U32(b, leaf + 4) - mID); },
       "is in 1 of 2 indexes"},
      {"two entries swapped",
       [&](auto& b) {
         std::vector<uint8_t> e(b.begin() + leaf + 16, b.begin() + leaf + 16 + mID);
         std::copy(b.begin() + leaf + 16 + mID, b.begin() + leaf + 16 + 2 * mID, b.begin() + leaf + 16);
         std::copy(e.begin(), e.end(), b.begin() + leaf + 16 + mID);
       },
       "out of key order"},
      {"a tree one level deeper than the header says",
       [&](auto& b) { Put16(b, m.Header(1) + 52, 3); }, "at level 2 of 3 is a leaf"},
      {"a blob longer in its record than its chain", [&](auto& b) { Put32(b, first + notes + 4, U32(b, first + notes + 4) + 1); },
       "chain holds"},
      {"a used blob block at the head of the free blocks",
       [&](auto& b) { Put32(b, m.Header(1) + 24, U32(b, first + notes)); }, "is used and free"},
      {"a live record at the head of the free slots", [&](auto& b) { Put32(b, m.Header(1) + 12, second); },
       "holds a record in use"},
      {"a live record in no index, its key held by no other",
       [&](auto& b) {
         const uint32_t slot = U32(b, m.Header(1) + 12);  // a free slot
         std::copy(b.begin() + first, b.begin() + first + def.RecordSize, b.begin() + slot);
         Put32(b, slot + 6, 99999);           // record id
         Put32(b, slot + idOffset, 99999);    // ID
         b[slot + notes - 14 + 2] = 0;        // no Notes (its null byte: 14 + position 2)
         Put32(b, slot + notes, 0);
         Put32(b, slot + notes + 4, 0);
       },
       "is in no index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = sound;
    c.damage(b);
    Write(path, b);
    const std::string report = Report();
    EXPECT_NE(report.find(c.reported), std::string::npos) << report;
  }
}

// Space nobody uses is reported only when asked: an index page of the table no tree reaches.
TEST_F(StructureVerifierTest, LeaksOnlyWhenAsked) {
  std::vector<uint8_t> b = sound;
  const uint32_t page = static_cast<uint32_t>(b.size());
  b.resize(b.size() + P, 0);
  TFileMap m(b);
  Put16(b, m.MapEntry(page), static_cast<uint16_t>(1 * 16 + 8));
  Write(path, b);
  EXPECT_EQ(Report(false), "");
  EXPECT_NE(Report(true).find("belongs to none of its trees"), std::string::npos);
}

}  // namespace
