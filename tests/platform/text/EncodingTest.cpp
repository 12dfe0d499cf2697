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

// The table-driven conversions give what the iconv ones give.
TEST(Encoding, TableConversionsMatchIconv)
{
    const char* samples[] = {"", "abc", "林晓梅", "北京市东城区安定门东大街28号", "€ 朝鲜族 ～", "mixed 汉 text"};
    for (const char* utf8 : samples) {
        const std::u16string u = plat::text::Utf8ToUtf16(utf8);
        std::string gbk = "pre:";
        plat::text::AppendUtf16AsGbk(u, gbk);
        EXPECT_EQ(gbk, "pre:" + plat::text::Utf16ToGbk(u)) << utf8;
        std::u16string back = u"x";
        plat::text::AppendGbkAsUtf16(gbk.substr(4), back);
        EXPECT_EQ(back, u"x" + plat::text::GbkToUtf16(gbk.substr(4))) << utf8;
    }
    std::string out;
    plat::text::AppendUtf16AsGbk(u"a\U0001F600b", out);  // a pair GBK cannot hold: one '?'
    EXPECT_EQ(out, "a?b");
    std::u16string u;
    plat::text::AppendGbkAsUtf16("\xB3", u);  // a lead byte cut off
    EXPECT_EQ(u, u"?");
}

TEST(Encoding, DecodeUtf8ReplacesBadSequences)
{
    struct Case {
        std::string in;
        std::u16string want;
    } cases[] = {
        {"", u""},
        {"a\xE6\x9E\x97", u"a林"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xE6\x9E", u"\uFFFD\uFFFD"},       // cut off
        {"\x80x", u"\uFFFDx"},                // stray continuation byte
        {"\xF7\xBF\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
    };
    std::u16string out = u"old";
    for (const Case& c : cases) {
        plat::text::DecodeUtf8(c.in, out);
        EXPECT_EQ(out, c.want) << c.in;
    }
    plat::text::DecodeUtf8(std::string_view(nullptr, 0), out);
    EXPECT_TRUE(out.empty());
}
