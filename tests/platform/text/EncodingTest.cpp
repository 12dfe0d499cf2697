#include "platform/text/Encoding.h"

#include <gtest/gtest.h>

using namespace plat::text;

TEST(Encoding, GbkRoundTrip)
{
    const std::string utf8 = "乌孜别克族 张三 abc";
    bool lossless = false;
    std::string gbk = Utf8ToGbk(utf8, &lossless);
    EXPECT_TRUE(lossless);
    EXPECT_EQ(gbk.substr(0, 2), "\xCE\xDA");  // 乌
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
    EXPECT_EQ(GbkToUtf16(gbk), u"乌孜别克族 张三 abc");
    EXPECT_EQ(Utf16ToGbk(u"乌孜别克族 张三 abc"), gbk);
}

TEST(Encoding, BadBytesBecomeQuestionMarks)
{
    EXPECT_EQ(GbkToUtf8(std::string("a\xFF" "b")), "a?b");
    EXPECT_EQ(GbkToUtf8(std::string("ab\xCE")), "ab?");  // cut two-byte character
    bool lossless = true;
    EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80" "b", &lossless).front(), 'a');
    EXPECT_FALSE(lossless);
}

TEST(Encoding, FieldsStopAtNulOrWidth)
{
    char f[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(FieldText(f, 4), "abcd");
    f[2] = 0;
    EXPECT_EQ(FieldText(f, 4), "ab");
    SetField(f, 4, "xyzzy");
    EXPECT_EQ(std::string(f, 4), "xyzz");
    SetField(f, 4, "x");
    EXPECT_EQ(std::string(f, 4), std::string("x\0\0\0", 4));
}

TEST(Encoding, Ucs2AndCuts)
{
    std::string bytes = Utf16ToUcs2Le(u"北京");
    bytes.append(4, '\0');
    EXPECT_EQ(Ucs2LeToUtf16(bytes.data(), bytes.size()), u"北京");
    std::string gbk = Utf8ToGbk("乌孜别克");
    EXPECT_EQ(CutGbk(gbk, 6), gbk.substr(0, 6));
    EXPECT_EQ(CutGbk(gbk, 5), gbk.substr(0, 4));
    EXPECT_EQ(CutGbk("abc", 10), "abc");
}
