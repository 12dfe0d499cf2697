// The filter manager over a dataset: results, filtered moves and counts with and without a
// record filter, nearest-record searches, record numbers, memo values, invalid filters.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkFilterMgr.h"
#include "platform/data/Assert.h"

using namespace sarnov;
using namespace sarnov::accesstest;
using plat::data::TFieldDefs;
using plat::data::TIndexDefs;
using plat::data::TIndexOption;
using plat::data::Variant;

namespace {

class FilterMgrTest : public ::testing::Test {
protected:
  FilterMgrTest() : db(dir.File("filter.vrk"), true) {
    TFieldDefs f;
    f.Add("I", TFieldType::ftInteger);
    f.Add("Name", TFieldType::ftString, 20);
    f.Add("Notes", TFieldType::ftMemo);
    TIndexDefs i;
    i.Add("byI", "I", {TIndexOption::ixPrimary});
    ds.SetDataBase(&db);
    ds.SetTableName("Rows");
    ds.SetTableDef(false, f, i);
    ds.DoCreateTable();
    ds.DataSetOpen();
    // Added out of order so that index order and address order differ.
    for (int v : {5, 1, 9, 3, 7, 2, 10, 4, 8, 6})
      addr[v] = AddRecord(ds, {v, "row" + std::to_string(v), v % 3 == 0 ? Variant::Null() : Variant("text")});
  }
  bool Filter(const std::string& Text) {
    ds.SetFilter(Text);
    return mgr.Activate(&ds);
  }
  // The I value of each address.
  std::vector<int> Values(const std::vector<uint32_t>& Addresses) {
    std::vector<int> out;
    for (uint32_t a : Addresses) out.push_back(ValueOf(a));
    return out;
  }
  int ValueOf(uint32_t Address) {
    for (int v = 1; v <= 10; ++v)
      if (addr[v] == Address) return v;
    return Address == 0 ? 0 : -1;
  }
  void RejectEven() {
    ds.SetOnFilterRecord([](plat::data::TDataSet&, bool&) {});
    ds.SetRecordFilter([this](const uint8_t* Buffer) {
      Variant v;
      ds.DataSetGetFieldDataFromRecBufAsVariant(Buffer, 0, v);
      return v.AsInteger() % 2 != 0;
    });
  }
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  TTestDatabase db;
  TCoreDataSet ds;
  TFilterMgr mgr;
  uint32_t addr[11] = {};
};

TEST_F(FilterMgrTest, MovesAndCountsWithAndWithoutARecordFilter) {
  ASSERT_TRUE(Filter("I > 2")) << mgr.ErrorText;
  EXPECT_EQ(Values(mgr.GetResultList()), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(mgr.GetRecordCount(), 8);
  EXPECT_EQ(ValueOf(mgr.MoveBy(addr[3], 2)), 5);
  EXPECT_EQ(ValueOf(mgr.MoveBy(addr[5], -2)), 3);
  EXPECT_EQ(mgr.MoveBy(addr[10], 1), 0u);
  EXPECT_EQ(mgr.MoveBy(addr[1], 1), 0u);  // not in the result
  EXPECT_EQ(ValueOf(mgr.GetFirstOrLast(true)), 3);
  EXPECT_EQ(ValueOf(mgr.GetFirstOrLast(false)), 10);
  EXPECT_TRUE(mgr.IsRecordInFilter(addr[4]));
  EXPECT_FALSE(mgr.IsRecordInFilter(addr[2]));

  RejectEven();
  ASSERT_TRUE(Filter("I > 2"));
  EXPECT_EQ(mgr.GetRecordCount(), 4);
  EXPECT_EQ(ValueOf(mgr.MoveBy(addr[3], 2)), 7);
  EXPECT_EQ(ValueOf(mgr.MoveBy(addr[9], -3)), 3);
  EXPECT_EQ(mgr.MoveBy(addr[7], 3), 0u);
  EXPECT_EQ(ValueOf(mgr.MoveBy(addr[5], 0)), 5);
  EXPECT_EQ(ValueOf(mgr.GetFirstOrLast(true)), 3);
  EXPECT_EQ(ValueOf(mgr.GetFirstOrLast(false)), 9);
  EXPECT_FALSE(mgr.IsRecordInFilter(addr[4]));
  mgr.Deactivate();
  EXPECT_EQ(mgr.GetRecordCount(), 0);
  EXPECT_FALSE(mgr.IsRecordInFilter(addr[3]));
}

TEST_F(FilterMgrTest, NearestRecordModes) {
  ASSERT_TRUE(Filter("(I > 2) AND (I < 9)"));
  EXPECT_EQ(Values(mgr.GetResultList()), (std::vector<int>{3, 4, 5, 6, 7, 8}));
  struct Case {
    int from;  // 0: address 0; 11: an address no record has
    int mode;
    int expected;
  } cases[] = {
      {1, 3, 3}, {1, 4, 3}, {1, 0, 0}, {4, 0, 3}, {4, 1, 4}, {4, 2, 4}, {4, 3, 4}, {4, 4, 5},
      {9, 2, 0}, {9, 1, 8}, {9, 5, 8}, {2, 5, 3}, {10, 3, 0}, {0, 3, 0}, {11, 3, 0},
  };
  for (const auto& c : cases) {
    const uint32_t from = c.from == 11 ? 0x7FFF0000u : addr[c.from];
    EXPECT_EQ(ValueOf(mgr.FindNearestRecAddr(from, c.mode)), c.expected) << c.from << " mode " << c.mode;
  }
  // Record numbers are the index's; an address outside the master list has none.
  EXPECT_EQ(mgr.GetRecNo(addr[4]), 4);
  EXPECT_EQ(mgr.GetRecNo(addr[10]), 10);
  EXPECT_EQ(mgr.GetRecNo(0x7FFF0000u), 0);

  // In address order the nearest search cannot walk the index order.
  mgr.SetAddressOrder(true);
  ASSERT_TRUE(Filter("(I > 2) AND (I < 9)"));
  std::vector<int> values = Values(mgr.GetResultList());
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<int>{3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(mgr.FindNearestRecAddr(addr[4], 3), addr[4]);
  EXPECT_EQ(mgr.GetRecNo(addr[4]), addr[4]);
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { mgr.FindNearestRecAddr(addr[4], 4); }, &custom), err::InternalError);
  EXPECT_EQ(custom, "Error in filter find nearest in active query");
}

TEST_F(FilterMgrTest, NullMemosAndInvalidFilters) {
  ASSERT_TRUE(Filter("Notes IS NULL")) << mgr.ErrorText;
  EXPECT_EQ(Values(mgr.GetResultList()), (std::vector<int>{3, 6, 9}));
  ASSERT_TRUE(Filter("Name = 'row7'")) << mgr.ErrorText;
  EXPECT_EQ(Values(mgr.GetResultList()), std::vector<int>{7});
  EXPECT_FALSE(Filter("I >"));
  EXPECT_FALSE(mgr.ErrorText.empty());
  EXPECT_FALSE(mgr.Active);
  EXPECT_EQ(mgr.GetRecordCount(), 0);
  EXPECT_FALSE(Filter("Nope = 1"));
  EXPECT_FALSE(mgr.ErrorText.empty());
}

TEST_F(FilterMgrTest, WithoutAnEvaluatorTheNavigationAsserts) {
  TFilterMgr empty;
  const std::function<void()> calls[] = {
      [&] { empty.GetFirstOrLast(true); }, [&] { empty.MoveBy(1, 1); },
      [&] { empty.FindNearestRecAddr(1, 3); }, [&] { empty.GetRecNo(1); },
      [&] { empty.IsRecordInFilter(1); }, [&] { empty.GetRecordCount(); },
  };
  for (const auto& c : calls) {
    try {
      c();
      ADD_FAILURE() << "no assertion";
    } catch (const plat::data::EAssertionFailed& e) {
      EXPECT_EQ(e.Text(), "Filter allocation error. Current Filter has not been assigned");
    }
  }
  EXPECT_THROW(empty.GetResultList(), plat::data::EAssertionFailed);
  EXPECT_EQ(empty.GetResultListOrNil(), nullptr);
}

}  // namespace
