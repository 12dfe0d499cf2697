#include <gtest/gtest.h>

#include "platform/data/Assert.h"
#include "platform/data/FieldTypes.h"
#include "platform/data/Utf8.h"

namespace plat::data {
namespace {

TEST(Utf8Test, PositionsCountCharactersAndCutsKeepThemWhole) {
  const std::string s = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80z";  // a é 中 😀 z: 1+2+3+4+1 bytes
  EXPECT_EQ(Utf8Length(s), 5u);
  EXPECT_TRUE(Utf8IsValid(s));
  EXPECT_EQ(Utf8Offset(s, 3), 6u);
  EXPECT_EQ(Utf8Offset(s, 99), s.size());
  EXPECT_EQ(Utf8Substr(s, 1, 2), "\xc3\xa9\xe4\xb8\xad");
  EXPECT_EQ(Utf8Substr(s, 4), "z");
  EXPECT_EQ(Utf8Substr(s, 9), "");
  for (size_t cut = 0; cut <= s.size(); ++cut) {
    const std::string_view p = Utf8CutBytes(s, cut);
    EXPECT_LE(p.size(), cut);
    EXPECT_TRUE(Utf8IsValid(p)) << cut;
  }
  EXPECT_EQ(Utf8CutBytes(s, 5), "a\xc3\xa9");
  // Ill-formed bytes count one each and never stop a walk.
  const std::string bad = "a\xff\xc3";
  EXPECT_FALSE(Utf8IsValid(bad));
  EXPECT_FALSE(Utf8IsValid("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(Utf8IsValid("\xc0\xaf"));      // overlong
  EXPECT_EQ(Utf8Length(bad), 3u);
  EXPECT_EQ(Utf8ToUtf16(bad), u"a\ufffd\ufffd");
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  EXPECT_EQ(Utf16ToUtf8(u"\xd800x"), "\xef\xbf\xbdx");
}

TEST(Utf8Test, CaseMappingUsesTheRootLocale) {
  EXPECT_EQ(Utf8Upper("abc-xyz"), "ABC-XYZ");
  EXPECT_EQ(Utf8Upper("stra\xc3\x9f" "e"), "STRASSE");
  EXPECT_EQ(Utf8Lower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(Utf8Upper("i"), "I");  // no Turkish dotted I in the root locale
  EXPECT_EQ(Utf8Upper("\xe4\xb8\xad"), "\xe4\xb8\xad");
}

TEST(FieldTypesTest, NamesAndErrors) {
  EXPECT_EQ(FieldTypeName(TFieldType::ftLargeint), "LargeInt");
  EXPECT_EQ(FieldTypeName(static_cast<TFieldType>(200)), "Unknown");
  TFieldType t{};
  EXPECT_TRUE(FieldTypeFromName("widestring", t));
  EXPECT_EQ(t, TFieldType::ftWideString);
  EXPECT_FALSE(FieldTypeFromName("Text", t));
  try {
    Assert(false, "vrkDisk", "Invalid block size");
    FAIL();
  } catch (const std::logic_error& e) {
    const auto* a = dynamic_cast<const EAssertionFailed*>(&e);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Unit(), "vrkDisk");
    EXPECT_EQ(a->Text(), "Invalid block size");
    EXPECT_STREQ(e.what(), "Invalid block size (vrkDisk)");
  }
}

}  // namespace
}  // namespace plat::data
