// Texts to numbers and dates and back, without any locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "platform/data/DateTime.h"
#include "platform/data/NumberText.h"
#include "platform/data/Variant.h"

namespace plat::data {
namespace {

TEST(NumberTextTest, TextToFloat) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"3.5", true, 3.5},       {"  -2.5e3 ", true, -2500},  {"+.5", true, 0.5},
      {"5.", true, 5},          {"1E-2", true, 0.01},        {"\t7\r\n", true, 7},
      {"1e-400", true, 0},      {"-0", true, -0.0},          {"", false, 0},
      {" ", false, 0},          {"3,5", false, 0},           {"1.2.3", false, 0},
      {"-.", false, 0},         {"e5", false, 0},            {"1e", false, 0},
      {"1e+", false, 0},        {"inf", false, 0},           {"nan", false, 0},
      {"0x10", false, 0},       {"1e400", false, 0},         {"1 2", false, 0},
      {"++1", false, 0},        {"+-1", false, 0},
  };
  for (const Case& c : cases) {
    double v = 12345;
    EXPECT_EQ(TryTextToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(NumberTextTest, IntegersAndCurrency) {
  int64_t i = 0;
  EXPECT_TRUE(TryTextToInt64(" +42 ", i));
  EXPECT_EQ(i, 42);
  EXPECT_TRUE(TryTextToInt64("-9223372036854775808", i));
  EXPECT_EQ(i, INT64_MIN);
  EXPECT_FALSE(TryTextToInt64("9223372036854775808", i));
  EXPECT_FALSE(TryTextToInt64("1.5", i));
  EXPECT_FALSE(TryTextToInt64("+-1", i));

  struct Case {
    const char* text;
    bool ok;
    int64_t scaled;
  };
  const Case cases[] = {
      {"12.5", true, 125000},       {"-0.0001", true, -1},       {"0.00005", true, 1},
      {"-0.00005", true, -1},       {"0.00004", true, 0},        {"1.5e2", true, 1500000},
      {"123e-6", true, 1},          {"922337203685477.5807", true, INT64_MAX},
      {"-922337203685477.5808", true, INT64_MIN},                {"922337203685477.5808", false, 0},
      {"1e30", false, 0},           {"abc", false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = 7;
    EXPECT_EQ(TryTextToCurrency(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.scaled) << c.text;
    }
  }
  EXPECT_EQ(CurrencyToText(125000), "12.5");
  EXPECT_EQ(CurrencyToText(-1), "-0.0001");
  EXPECT_EQ(CurrencyToText(30000), "3");
  EXPECT_EQ(CurrencyToText(INT64_MIN), "-922337203685477.5808");
}

TEST(NumberTextTest, ShortestRoundTripWhateverTheLocale) {
  // A locale with "," as decimal point must change nothing (when the machine has one).
  const std::string old = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(FloatToText(3.5), "3.5");
  EXPECT_EQ(FloatToText(1.0), "1");
  EXPECT_EQ(FloatToText(0.1), "0.1");
  EXPECT_EQ(FloatToText(-0.0), "-0");
  EXPECT_EQ(FloatToText(1e20), "1e+20");
  EXPECT_EQ(FloatToText(NAN), "NAN");
  for (double d : {0.1 + 0.2, 1.0 / 3, 123456789.125, 5e-324, 1.7976931348623157e308}) {
    double back = 0;
    ASSERT_TRUE(TryTextToFloat(FloatToText(d), back)) << FloatToText(d);
    EXPECT_EQ(back, d);
  }
  std::setlocale(LC_ALL, old.c_str());
}

TEST(DateTimeTest, DayNumbersAndTexts) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "1899-12-30"},
      {1, "1899-12-31"},
      {-1, "1899-12-29"},
      {2, "1900-01-01"},
      {45292, "2024-01-01"},
      {45351, "2024-02-29"},
      {0.5, "12:00:00"},
      {45292.75, "2024-01-01 18:00:00"},
      {45292 + 1.5 / 86400, "2024-01-01 00:00:01.500"},
      {-0.75, "1899-12-29 06:00:00"},  // floor: one day back, then a quarter day on
      {-693593, "0001-01-01"},
      {2958465, "9999-12-31"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTimeToText(c.value), c.text) << c.value;
    double back = 0;
    ASSERT_TRUE(TryTextToDateTime(c.text, back)) << c.text;
    EXPECT_NEAR(back, c.value, 1e-9) << c.text;
  }
  EXPECT_EQ(DateTimeToText(45292 + 0.99999999999), "2024-01-02");  // rounds to the millisecond
  EXPECT_THROW(DateTimeToText(2958466), EVariantError);
  EXPECT_THROW(DateTimeToText(NAN), EVariantError);
  int y, m, d, h, mi, s, ms;
  DecodeDate(EncodeDate(2000, 2, 29), y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20000229);
  DecodeTime(EncodeTime(23, 59, 59, 999), h, mi, s, ms);
  EXPECT_EQ(h * 10000000 + mi * 100000 + s * 1000 + ms, 235959999);
  EXPECT_THROW(EncodeDate(1900, 2, 29), EVariantError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EVariantError);
}

TEST(DateTimeTest, TextForms) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const double d = 45292;  // 2024-01-01
  const Case cases[] = {
      {"2024-01-01", true, d},
      {" 2024-1-1 ", true, d},
      {"2024-01-01T13:30", true, d + 13.5 / 24},
      {"2024-01-01 13:30:15", true, d + (13.5 * 3600 + 15) / 86400},
      {"2024-01-01  13:30:15.25", true, d + (13.5 * 3600 + 15.25) / 86400},
      {"9:05", true, (9 * 60 + 5) / 1440.0},
      {"2024-02-30", false, 0},
      {"2024-13-01", false, 0},
      {"24:00", false, 0},
      {"12:60", false, 0},
      {"12:5", false, 0},
      {"12:00:00.1234", false, 0},
      {"2024-01-01X10:00", false, 0},
      {"2024/01/01", false, 0},
      {"01.01.2024", false, 0},
      {"2024-01-01 ", true, d},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(TryTextToDateTime(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_NEAR(v, c.value, 1e-9) << c.text;
    }
  }
}

TEST(VariantTest, CheckedConversions) {
  struct Case {
    Variant value;
    VarType to;
    Variant expected;  // Empty: the conversion throws EVariantError
  };
  const Case cases[] = {
      {Variant(" 42 "), VarType::Integer, Variant(42)},
      {Variant("3.9"), VarType::Integer, Variant(3)},
      {Variant("-3.9"), VarType::Integer, Variant(-3)},
      {Variant(-3.9), VarType::LargeInt, Variant(int64_t{-3})},
      {Variant(1e300), VarType::LargeInt, Variant()},
      {Variant(NAN), VarType::Integer, Variant()},
      {Variant(int64_t{3000000000}), VarType::Integer, Variant()},
      {Variant(40000), VarType::SmallInt, Variant()},
      {Variant("abc"), VarType::Float, Variant()},
      {Variant("1,5"), VarType::Float, Variant()},
      {Variant("2024-01-01"), VarType::Float, Variant(45292.0)},
      {Variant("2024-01-01 12:00"), VarType::DateTime, Variant::FromDateTime(45292.5)},
      {Variant("45292.5"), VarType::DateTime, Variant::FromDateTime(45292.5)},
      {Variant(true), VarType::Integer, Variant(1)},
      {Variant(true), VarType::DateTime, Variant()},
      {Variant(" TRUE "), VarType::Boolean, Variant(true)},
      {Variant("0"), VarType::Boolean, Variant(false)},
      {Variant("yes"), VarType::Boolean, Variant()},
      {Variant(3.5), VarType::String, Variant("3.5")},
      {Variant(1.0), VarType::String, Variant("1")},
      {Variant(false), VarType::String, Variant("False")},
      {Variant::FromCurrency(15), VarType::String, Variant("0.0015")},
      {Variant::FromDateTime(45292.5), VarType::String, Variant("2024-01-01 12:00:00")},
      {Variant(0.1), VarType::Currency, Variant::FromCurrency(1000)},
      {Variant(1.00005), VarType::Currency, Variant::FromCurrency(10001)},
      {Variant("1.23456"), VarType::Currency, Variant::FromCurrency(12346)},
      {Variant(int64_t{INT64_MAX}), VarType::Currency, Variant()},
      {Variant::FromCurrency(-25000), VarType::Integer, Variant(-2)},
      {Variant(u"h\u00e9"), VarType::String, Variant("h\xc3\xa9")},
      {Variant("h\xc3\xa9"), VarType::WideString, Variant(u"h\u00e9")},
      {Variant("\xff"), VarType::WideString, Variant(u"\ufffd")},
      {Variant(TBytes{'a', 0, 'b'}), VarType::String, Variant(std::string("a\0b", 3))},
      {Variant(7), VarType::Bytes, Variant()},
      {Variant::Null(), VarType::Integer, Variant::Null()},  // Null stays Null
  };
  for (const Case& c : cases) {
    if (c.expected.IsEmpty()) {
      EXPECT_THROW(c.value.ConvertTo(c.to), EVariantError) << c.value.DebugText();
    } else {
      EXPECT_EQ(c.value.ConvertTo(c.to), c.expected) << c.value.DebugText();
    }
  }
  EXPECT_THROW(Variant::Null().AsInteger(), EVariantError);
  EXPECT_THROW(Variant::Null().AsString(), EVariantError);
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_THROW(Variant(VariantArray{1, 2}).AsString(), EVariantError);
  try {
    Variant("x").AsInteger();
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (LargeInt)");
  }
}

TEST(VariantTest, KindsFromConstructors) {
  EXPECT_EQ(Variant().Type(), VarType::Empty);
  EXPECT_EQ(Variant(int16_t{1}).Type(), VarType::SmallInt);
  EXPECT_EQ(Variant(1).Type(), VarType::Integer);
  EXPECT_EQ(Variant(uint16_t{1}).Type(), VarType::Integer);
  EXPECT_EQ(Variant(1u).Type(), VarType::LargeInt);
  EXPECT_EQ(Variant(int64_t{1}).Type(), VarType::LargeInt);
  EXPECT_EQ(Variant(UINT64_MAX).Type(), VarType::Float);
  EXPECT_EQ(Variant(true).Type(), VarType::Boolean);
  EXPECT_EQ(Variant("a").Type(), VarType::String);
  EXPECT_EQ(Variant(std::string_view("a")).Type(), VarType::String);
  EXPECT_EQ(Variant(u"a").Type(), VarType::WideString);
  EXPECT_EQ(Variant(VariantArray{1, "a"}).AsArray().size(), 2u);
  EXPECT_FALSE(Variant::Null() == Variant());
  EXPECT_FALSE(Variant(1) == Variant(int64_t{1}));  // same value, other kind
}

}  // namespace
}  // namespace plat::data
