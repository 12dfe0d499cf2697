// The extreme values of every key type at both ends of its range: inserted in mixed order,
// walked in both indexes, a second identical primary key refused, deleted again. A key whose
// encoded bytes are all zero must never be read as "no value".
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>

#include "CvlFixture.h"
#include "corvel/cvlConst.h"
#include "corvel/cvlDBEng.h"
#include "corvel/cvlErrors.h"
#include "corvel/cvlReal48.h"

using namespace corvel;
using namespace corvel::fixture;

namespace {

// One value of the key field as its stored bytes.
using TBytes = std::vector<uint8_t>;

TBytes Int(int32_t V) {
  TBytes b(4);
  std::memcpy(b.data(), &V, 4);
  return b;
}
TBytes Dbl(double V) {
  TBytes b(8);
  std::memcpy(b.data(), &V, 8);
  return b;
}
TBytes Real(double V) {
  TBytes b(6);
  EXPECT_TRUE(DoubleToReal48(V, b.data())) << V;
  return b;
}
TBytes Str(const std::string& V, size_t Size) {
  TBytes b(Size, 0);
  std::memcpy(b.data(), V.data(), std::min(V.size(), Size - 1));
  return b;
}

struct TKeyCase {
  const char* Name;
  char Type;
  int32_t Size;
  std::vector<TBytes> Ascending;  // distinct values in key order
};

void PrintTo(const TKeyCase& C, std::ostream* O) { *O << C.Name; }

// Largest 6-byte real: exponent 255, every mantissa bit set.
double Real48Max() {
  const uint8_t b[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  return Real48ToDouble(b);
}

std::vector<TKeyCase> Cases() {
  const double rmax = Real48Max(), rmin = std::ldexp(1.0, -128);
  const double dayMin = -693593.0, dayMax = 2958465.99998843;  // 0001-01-01 .. 9999-12-31 23:59:59
  std::vector<TKeyCase> c;
  // AutoInc keys share the Integer encoding; their values come from the table.
  c.push_back({"Integer", 'I', 4,
               {Int(INT32_MIN), Int(INT32_MIN + 1), Int(-1), Int(0), Int(1), Int(INT32_MAX - 1), Int(INT32_MAX)}});
  for (char t : {'F', 'C'})
    c.push_back({t == 'F' ? "Float" : "Currency", t, 8,
                 {Dbl(-DBL_MAX), Dbl(-1.0), Dbl(-DBL_TRUE_MIN), Dbl(0.0), Dbl(DBL_TRUE_MIN), Dbl(1.0), Dbl(DBL_MAX)}});
  c.push_back({"Date", 'D', 8, {Dbl(dayMin), Dbl(-1.5), Dbl(0.0), Dbl(0.5), Dbl(dayMax)}});
  c.push_back({"Real", 'R', 6, {Real(-rmax), Real(-1.0), Real(-rmin), Real(0.0), Real(rmin), Real(1.0), Real(rmax)}});
  c.push_back({"Boolean", 'B', 1, {TBytes{0}, TBytes{1}}});
  c.push_back({"String", 'S', 8, {Str("\x01", 8), Str("A", 8), Str("a", 8), Str("\xff\xff\xff\xff\xff\xff\xff", 8)}});
  return c;
}

class KeyExtremes : public ::testing::TestWithParam<TKeyCase> {
 protected:
  // K (the case's type) as index 0, NAME S[8] as index 1 with one name for every record, so
  // the secondary order is decided by the primary key it carries.
  void Make() {
    const TKeyCase& c = GetParam();
    Table.Version = 4.0;
    Table.Fields = {{"K", c.Type, c.Size, -1, ""}, {"NAME", 'S', 8, -1, ""}};
    Table.Indexes = {{"", {0}, kIndexPrimary}, {"ByName", {1}, 0}};
    LayOut(Table);
    Dir = TempFolder(std::string("KeyExtremes") + c.Name);
    WriteEmptyTable(Dir + "/t", Table);
    ASSERT_EQ(Db.Open(Dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
  }
  TBytes Record(const TBytes& Key) {
    TBytes r = MakeRecord(Table, {"", "same"});
    r[0] = 1;
    std::memcpy(&r[size_t(Table.Fields[0].Offset)], Key.data(), Key.size());
    return r;
  }
  TBytes KeyOf(const uint8_t* Rec) {
    const auto* p = Rec + Table.Fields[0].Offset;
    return TBytes(p, p + GetParam().Size);
  }
  void Insert(const TBytes& Key) {
    TBytes r = Record(Key);
    std::memcpy(Db.WorkBuffer(0), r.data(), r.size());
    Db.Insert();
  }
  std::vector<TBytes> Walk(int32_t IndexNo) {
    Db.SetIndex(IndexNo);
    std::vector<TBytes> keys;
    for (Db.First(); !Db.AtEof; Db.Next()) keys.push_back(KeyOf(Db.WorkBuffer(0)));
    return keys;
  }
  std::vector<TBytes> WalkBack(int32_t IndexNo) {
    Db.SetIndex(IndexNo);
    std::vector<TBytes> keys;
    for (Db.Last(); !Db.AtBof; Db.Prior()) keys.push_back(KeyOf(Db.WorkBuffer(0)));
    return keys;
  }
  // Positions the table on the record holding Key through a lookup of index 0.
  bool Find(const TBytes& Key) {
    TBytes r = Record(Key);
    int32_t at = -1;
    if (!Db.FindRecordEntry(at, r.data(), 0)) return false;
    return Db.GotoRecord(at);
  }
  void ExpectOrder(const std::vector<TBytes>& Expected, const std::string& Step) {
    EXPECT_EQ(Db.LiveRecordCount(), int32_t(Expected.size())) << Step;
    for (int32_t i = 0; i < Db.IndexCount; ++i) {
      EXPECT_EQ(Db.Indexes.Items(i).EntryCount(), int32_t(Expected.size())) << Step << " index " << i;
      EXPECT_EQ(Walk(i), Expected) << Step << " index " << i;
      std::vector<TBytes> back(Expected.rbegin(), Expected.rend());
      EXPECT_EQ(WalkBack(i), back) << Step << " index " << i;
    }
  }
  FxTable Table;
  std::string Dir;
  TcvlDBEng Db;
};

TEST_P(KeyExtremes, InsertWalkRefuseDuplicateDelete) {
  Make();
  const std::vector<TBytes>& values = GetParam().Ascending;
  // Both ends first, then the rest from the middle outwards.
  std::vector<size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_partition(order.begin(), order.end(), [&](size_t i) { return i == 0 || i + 1 == values.size(); });
  for (size_t i : order) ASSERT_NO_THROW(Insert(values[i])) << "value #" << i;
  ExpectOrder(values, "after inserts");

  for (size_t i : {size_t(0), values.size() - 1}) {
    EXPECT_THROW(Insert(values[i]), EDuplicateKeyError) << "value #" << i;
    ExpectOrder(values, "after a refused duplicate");
  }

  Db.Close();
  ASSERT_EQ(Db.Open(Dir + "/t.cvi", fmOpenReadWrite | fmShareExclusive, 0), 0);
  ExpectOrder(values, "after reopening");

  std::vector<TBytes> left = values;
  for (size_t i : {values.size() - 1, size_t(0)}) {
    Db.SetIndex(0);
    ASSERT_TRUE(Find(values[i])) << "value #" << i;
    ASSERT_NO_THROW(Db.Delete()) << "value #" << i;
    left.erase(std::find(left.begin(), left.end(), values[i]));
    ExpectOrder(left, "after deleting an end");
    EXPECT_FALSE(Find(values[i]));
  }
  ASSERT_NO_THROW(Insert(values.front()));
  ASSERT_NO_THROW(Insert(values.back()));
  ExpectOrder(values, "after inserting the ends again");
}

INSTANTIATE_TEST_SUITE_P(Types, KeyExtremes, ::testing::ValuesIn(Cases()),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
