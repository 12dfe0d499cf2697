// The filter list, filtered moves and counts, settling after edits, the index choice and
// locate through an index or by a scan.
#include <gtest/gtest.h>

#include <cstring>

#include "CvlFixture.h"
#include "corvel/cvlConst.h"
#include "corvel/cvlDBEng.h"
#include "corvel/cvlErrors.h"

using namespace corvel;
using namespace corvel::fixture;

namespace {

int32_t IdOf(const uint8_t* Rec) {
  int32_t v;
  std::memcpy(&v, Rec + 3, 4);  // after the three presence bytes
  return v;
}
std::string NameOf(const uint8_t* Rec) { return reinterpret_cast<const char*>(Rec + 7); }

// ID I, NAME S[8], CITY S[8]; indexes: 0 ID, 1 NAME+CITY, 2 CITY+NAME, 3 NAME descending.
FxTable ThreeFields() {
  FxTable t;
  t.Fields = {{"ID", 'I', 4, -1, ""}, {"NAME", 'S', 8, -1, ""}, {"CITY", 'S', 8, -1, ""}};
  t.Indexes = {{"Primary", {0}, 0}, {"NameCity", {1, 2}, 0}, {"CityName", {2, 1}, 0}, {"NameDown", {1}, kIndexDescending}};
  LayOut(t);
  return t;
}

class Locate : public ::testing::Test {
 protected:
  void SetUp() override {
    Table = ThreeFields();
    Dir = TempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    WriteEmptyTable(Dir + "/t", Table);
    ASSERT_EQ(Db.Open(Dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
    const char* rows[][3] = {{"1", "Lisa", "Oslo"}, {"2", "Liam", "Rome"}, {"3", "Anna", "Oslo"},
                             {"4", "Lily", "Bonn"}, {"5", "Mark", "Rome"}, {"6", "Ada", "Bonn"},
                             {"7", "Zed", "Oslo"},  {"8", "Bea", "Rome"},  {"9", "Li", "Bonn"}};
    for (auto& r : rows) Add({r[0], r[1], r[2]});
    Db.SetIndex(0);
  }
  void Add(const std::vector<std::string>& V) {
    auto rec = MakeRecord(Table, V);
    std::memcpy(Db.WorkBuffer(0), rec.data(), rec.size());
    Db.Insert();
  }
  std::vector<int> Walk() {
    std::vector<int> ids;
    Db.First();
    while (!Db.AtEof && Db.Current != -1) {
      ids.push_back(IdOf(Db.WorkBuffer(0)));
      Db.Next();
    }
    return ids;
  }
  FxTable Table;
  std::string Dir;
  TcvlDBEng Db;
};

}  // namespace

TEST(FilterList, StatesGrowByAFifthAndReadZeroOutside) {
  TFilterList l;
  l.Reset(10);
  EXPECT_EQ(l.Capacity, 3) << "9 records and one more: 3 bytes";
  l.MarkRecord(5, true, true);
  l.MarkRecord(6, false, true);
  EXPECT_EQ(l.State(5), 1);
  EXPECT_EQ(l.State(6), 2);
  EXPECT_EQ(l.State(4), 0);
  EXPECT_EQ(l.State(-1), 0);
  EXPECT_EQ(l.State(400), 0);
  EXPECT_EQ(l.AcceptedCount, 1);
  l.SetState(40, 1);  // byte 10 beyond 3: Trunc(10 * 1.2) + 1
  EXPECT_EQ(l.Capacity, 13);
  EXPECT_EQ(l.State(40), 1);
  EXPECT_EQ(l.State(5), 1);
  l.DropRecord(5);
  EXPECT_EQ(l.State(5), 0);
  EXPECT_EQ(l.AcceptedCount, 0);
}

TEST_F(Locate, FilteredMovesCountsAndEdits) {
  EXPECT_THROW(Db.SetFilterActive(true), ECorvDBError) << "no filter given";
  EXPECT_EQ(Db.LastError, SFilterOpError);
  int liveCalls = 0;
  Db.SetFilterProcs([&](const uint8_t* R) { return NameOf(R).rfind("Li", 0) == 0; },
                    [&](const uint8_t* R) { return ++liveCalls, IdOf(R) != 2; });
  Db.SetFilterFlags(false, true);
  Db.SetFilterActive(true);
  EXPECT_EQ(Db.Filter.Capacity, 3);
  EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 4, 9}));
  EXPECT_EQ(Db.RangeRecordCount(), 4);
  Db.Last();
  EXPECT_EQ(IdOf(Db.WorkBuffer(0)), 9);
  Db.Prior();
  EXPECT_EQ(IdOf(Db.WorkBuffer(0)), 4);
  EXPECT_TRUE(Db.LastStatus);
  // The live filter is asked on each visit.
  Db.SetFilterFlags(true, true);
  EXPECT_EQ(Walk(), (std::vector<int>{1, 4, 9}));
  EXPECT_GT(liveCalls, 0);
  // An inserted record is tested; a deleted one leaves the count.
  Add({"10", "Lino", "Rome"});
  EXPECT_EQ(Walk(), (std::vector<int>{1, 4, 9, 10}));
  Db.Last();
  Db.Delete();
  EXPECT_EQ(IdOf(Db.WorkBuffer(0)), 9);
  Db.SetFilterActive(false);
  EXPECT_EQ(Walk(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(Locate, AFilterAcceptingNothingEmptiesTheTable) {
  Db.SetFilterProcs(nullptr, [](const uint8_t*) { return false; });
  Db.SetFilterFlags(true, false);
  Db.SetFilterActive(true);
  EXPECT_EQ(Db.Current, -1);
  EXPECT_TRUE(Db.AtBof && Db.AtEof);
  EXPECT_EQ(Db.RangeRecordCount(), 0);
  for (int32_t r = 0; r < 9; ++r) EXPECT_EQ(Db.Filter.State(r), 1) << "only a live filter: cached state 1";
  Db.First();
  EXPECT_EQ(Db.Current, -1);
  EXPECT_FALSE(Db.LastStatus);
}

TEST_F(Locate, IndexChoice) {
  struct Case {
    std::vector<int32_t> Fields;
    int32_t Partial;
    int32_t Index;
  };
  const Case cases[] = {
      {{1, 2}, -1, 2},  // both orders match: the higher number
      {{2, 1}, -1, 2},
      {{1}, -1, 3},
      {{2}, -1, 2},
      {{0}, -1, 0},
      {{1, 2}, 2, 1},   // the partial field must be the last leading field
      {{1, 2}, 1, 2},
      {{0, 1}, -1, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Db.FindIndexForFields(c.Fields, true, c.Partial), c.Index) << c.Fields.size();
  EXPECT_EQ(Db.FindIndexForFields({1}, false), -1);
}

TEST_F(Locate, ThroughAnIndexAndByScan) {
  struct Case {
    std::vector<std::string> Values;  // ID, NAME, CITY
    std::vector<int32_t> Fields;
    int32_t Partial;
    int32_t Index;
    int Id;  // 0: not found
  };
  const Case cases[] = {
      {{"", "Anna", "Oslo"}, {1, 2}, 0, 1, 3},
      {{"", "Anna", "Oslo"}, {1, 2}, 0, -1, 3},
      {{"", "Anna", "Rome"}, {1, 2}, 0, 1, 0},
      {{"", "Anna", "Rome"}, {1, 2}, 0, -1, 0},
      {{"", "Li", ""}, {1}, 2, 3, 1},  // partial on a descending index: the first in its order
      {{"", "Li", ""}, {1}, 2, -1, 1},
      {{"", "Ma", "Rome"}, {2, 1}, 2, 2, 5},  // two-field partial: the last listed field
      {{"", "Xa", ""}, {1}, 2, 3, 0},
      {{"7", "", ""}, {0}, 0, 0, 7},
  };
  for (const auto& c : cases) {
    auto v = MakeRecord(Table, c.Values);
    const int32_t before = Db.Current;
    bool found = Db.Locate(c.Fields, v.data(), false, false, c.Partial, c.Index);
    EXPECT_EQ(found, c.Id != 0) << c.Values[1] << " via " << c.Index;
    if (found) {
      EXPECT_EQ(IdOf(v.data()), c.Id) << c.Values[1] << " via " << c.Index;
    }
    EXPECT_EQ(Db.Current, before) << "without GotoFound the position stays";
  }
  auto v = MakeRecord(Table, {"", "Zed", ""});
  EXPECT_TRUE(Db.Locate({1}, v.data(), true, false, 0, 1));
  EXPECT_EQ(IdOf(Db.WorkBuffer(0)), 7);
  Db.Next();
  EXPECT_EQ(IdOf(Db.WorkBuffer(0)), 8) << "moves go on from the found record";
}

TEST_F(Locate, OutsideTheRangeFailsAndKeepsThePosition) {
  Db.SetRangeValues({"3"}, 0, 1);
  Db.SetRangeValues({"6"}, 0, 2);
  Db.ApplyRange();
  Db.Next();
  const int32_t cur = Db.Current;
  auto v = MakeRecord(Table, {"8", "", ""});
  EXPECT_FALSE(Db.Locate({0}, v.data(), true, false, 0, 0));
  EXPECT_FALSE(Db.Locate({0}, v.data(), true, false, 0, -1));
  EXPECT_EQ(Db.Current, cur);
  Db.Next();
  EXPECT_EQ(IdOf(Db.WorkBuffer(0)), 5);
}
