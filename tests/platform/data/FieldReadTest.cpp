// Typed field reads: a field read as its own type comes straight from its buffer and gives
// what the read through the field's Variant gives, null included; other types still convert.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/data/DatabaseError.h"
#include "platform/data/Field.h"
#include "platform/data/VectorDataSet.h"

namespace plat::data {
namespace {

TEST(FieldReadTest, TypedReadsAgreeWithTheVariant) {
  TVectorDataSet ds;
  ds.FieldDefs().Add("Int", TFieldType::ftInteger);
  ds.FieldDefs().Add("Small", TFieldType::ftSmallint);
  ds.FieldDefs().Add("Word", TFieldType::ftWord);
  ds.FieldDefs().Add("Large", TFieldType::ftLargeint);
  ds.FieldDefs().Add("Float", TFieldType::ftFloat);
  ds.FieldDefs().Add("Money", TFieldType::ftCurrency);
  ds.FieldDefs().Add("Text", TFieldType::ftString, 6);
  ds.FieldDefs().Add("Fixed", TFieldType::ftFixedChar, 4);
  ds.AddRow({Variant(-7), Variant(int16_t{-300}), Variant(65535), Variant(int64_t{1} << 40), Variant(2.75),
             Variant(-1.5), Variant("h\xC3\xA9llo"), Variant("ab")});
  ds.AddRow({});  // every value null
  ds.AddRow({Variant(INT32_MIN), Variant(int16_t{32767}), Variant(0), Variant(int64_t{-5}), Variant(-0.0),
             Variant(1e300), Variant(""), Variant("abcd")});
  ds.Open();
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    for (int i = 0; i < ds.Fields().Count(); ++i) {
      const TField& f = ds.Fields()[i];
      SCOPED_TRACE(f.FieldName());
      const Variant v = f.Value();
      const bool null = v.IsNullOrEmpty();
      EXPECT_EQ(f.AsString(), null ? std::string() : VarToStr(v));
      if (f.DataType() == TFieldType::ftString || f.DataType() == TFieldType::ftFixedChar) continue;
      EXPECT_EQ(f.AsFloat(), null ? 0.0 : v.AsFloat());
      if (f.DataType() == TFieldType::ftFloat || f.DataType() == TFieldType::ftCurrency) continue;
      EXPECT_EQ(f.AsLargeInt(), null ? 0 : v.AsInt64());
      if (f.DataType() != TFieldType::ftLargeint) EXPECT_EQ(f.AsInteger(), null ? 0 : v.AsInteger());
    }
    ds.Next();
  }
  // Reads that convert still go through the Variant, with its checks.
  ds.First();
  EXPECT_THROW(ds.FieldByName("Large").AsInteger(), EDatabaseError);  // 2^40 does not fit
  EXPECT_EQ(ds.FieldByName("Float").AsInteger(), Variant(2.75).AsInteger());
  EXPECT_EQ(ds.FieldByName("Int").AsString(), "-7");
  EXPECT_EQ(ds.FieldByName("Text").AsString(), "h\xC3\xA9llo");
}

}  // namespace
}  // namespace plat::data
