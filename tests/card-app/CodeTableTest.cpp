// Code tables, code items, the directed compare and the small text helpers.
#include "card-app/CodeTable.h"
#include "card-app/Global.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace halvrest;

TEST(CodeTable, LookUps)
{
    struct Case {
        const char* code;
        bool nation;
        const char* name;
    };
    const Case cases[] = {
        {"01", true, "汉"},      {" 1 ", true, "汉"},        {"56", true, "基诺"},  {"57", true, ""},
        {"97", true, "其他"},    {"98", true, "外国血统"},   {"100", true, ""},     {"101", true, ""},
        {"0", true, ""},         {"-3", true, ""},           {"0", false, "未知"},  {"1", false, "男"},
        {"2", false, "女"},      {"9", false, "未知"},       {"-1", false, "未知"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const QString code = QString::fromLatin1(c.code);
        EXPECT_EQ(c.nation ? GetNationName(code) : GetSexName(code), QString::fromUtf8(c.name));
    }
    for (const char* bad : {"", "  ", "1a", "汉", "1.0"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(GetNationName(QString::fromUtf8(bad)), EConvertError);
        EXPECT_THROW(GetSexName(QString::fromUtf8(bad)), EConvertError);
    }
}

TEST(CodeTable, FillCodeItemsUsesThePositionAsCode)
{
    QList<TBm> items;
    FillCodeItems(NationNames, items);
    ASSERT_EQ(items.size(), 58);
    EXPECT_EQ(items.first().Code, QStringLiteral("0"));
    EXPECT_EQ(items.first().Name, QStringLiteral("汉"));
    EXPECT_EQ(items[55].Code, QStringLiteral("55"));
    EXPECT_EQ(items[56].Code, QStringLiteral("96"));
    EXPECT_EQ(items[56].Name, QStringLiteral("其他"));
    EXPECT_EQ(items[57].Code, QStringLiteral("97"));
    ClearCodeItems(items);
    EXPECT_TRUE(items.isEmpty());

    const char* const names[] = {"  ", " 男 ", "", "女"};
    QComboBox box;
    FillCodeItems(names, &box);
    ASSERT_EQ(box.count(), 2);
    EXPECT_EQ(box.itemText(0), QStringLiteral(" 男 "));  // the name is not trimmed
    EXPECT_EQ(CodeItemAt(&box, 0).Code, QStringLiteral("1"));
    EXPECT_EQ(CodeItemAt(&box, 1).Code, QStringLiteral("3"));
    EXPECT_EQ(CodeItemAt(&box, 1).Name, QStringLiteral("女"));
    ClearCodeItems(&box);
    EXPECT_EQ(box.count(), 0);
}

TEST(CodeTable, CompareDirectedGoesByGbkBytesAndTheSortFlag)
{
    // "啊" (GBK B0A1) sorts before "一" (GBK D2BB) in GBK, after it in Unicode.
    const QString a = QStringLiteral("啊"), b = QStringLiteral("一");
    EXPECT_LT(CompareDirected(a, b, true), 0);
    EXPECT_GT(CompareDirected("b", "a", true), 0);
    EXPECT_EQ(CompareDirected("ab", "ab", true), 0);
    EXPECT_LT(CompareDirected("a", "ab", true), 0);
    EXPECT_LT(CompareDirected("\x7f", "\x80", true), 0);  // bytes compare unsigned
    EXPECT_GT(CompareDirected(a, b, false), 0);
    EXPECT_LT(CompareDirected("b", "a", false), 0);
    EXPECT_EQ(CompareDirected(nullptr, "", false), 0);
}

TEST(Globals, FormatDateDashesNeverReadsPastItsInput)
{
    const std::pair<const char*, const char*> cases[] = {
        {"20240105", "2024-01-05"}, {"202401051234", "2024-01-05"}, {"2024", "2024--"}, {"", "--"}, {"20241", "2024-1-"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(FormatDateDashes(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(Globals, VersionTableCaptionsAndFolders)
{
    EXPECT_FALSE(GetVersionString(QStringLiteral("FileVersion")).isEmpty());
    for (const char* key : {"ProductName", "ProductVersion", "FileDescription", "LegalCopyright", "CompanyName",
                            "LegalTradeMarks", "InternalName", "OriginalFileName"})
        EXPECT_FALSE(GetVersionString(QString::fromLatin1(key)).isEmpty()) << key;
    EXPECT_TRUE(GetVersionString(QStringLiteral("NoSuchKey")).isEmpty());
    EXPECT_TRUE(GetExeBuildDate().contains(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"))));

    ASSERT_EQ(ActionCaptions().size(), 17);
    EXPECT_EQ(ActionCaptions().first(), QStringLiteral("系统配置(&S)"));
    EXPECT_EQ(ActionCaptions().last(), QStringLiteral("录入配置"));

    const QByteArray saved = qgetenv("HALVREST_HOME");
    qputenv("HALVREST_HOME", "/tmp/halvrest-home-test/./x/..");
    EXPECT_EQ(ProgramFile(QStringLiteral("Config.ini")), QStringLiteral("/tmp/halvrest-home-test/Config.ini"));
    qunsetenv("HALVREST_HOME");
    EXPECT_EQ(ProgramFolder(), QCoreApplication::applicationDirPath());
    if (!saved.isEmpty()) qputenv("HALVREST_HOME", saved);
}
