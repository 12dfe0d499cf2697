// Workbooks: number cells, .xlsx round trip, .xls through FreeXL, damaged files.
#include "card-app/Workbook.h"
#include "ReadingsTestDb.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>

using namespace halvrest;
using readings_test::MakeXls;

namespace {


}  // namespace

TEST(Workbook, NumberCellsBecomeIntegerTextAndLongNumbersAreNotExact)
{
    struct Case {
        double value;
        const char* text;
        bool exact;
    } cases[] = {
        {12345, "12345", true},
        {110105491231002, "110105491231002", true},           // 15 digits: exact
        {110105194912310021.0, "110105194912310016", false},  // 18 digits: already wrong in the file
        {1.5e17, "150000000000000000", true},
        {12.5, "12.5", true},
        {-7, "-7", true},
    };
    for (const auto& c : cases) {
        bool exact = !c.exact;
        EXPECT_EQ(NumberCellText(c.value, &exact), QString::fromLatin1(c.text)) << c.text;
        EXPECT_EQ(exact, c.exact) << c.text;
    }
}

TEST(Workbook, XlsxRoundTripKeepsTextCellsAndReadsNumbers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xlsx");
    TWorkbookLayout layout;
    layout.headings = {"身份证号", "姓名"};
    layout.textColumns = {0};
    const std::vector<QStringList> rows = {{"110101198001050011", "张三"}, {"00123", ""}, {"", "空号"}};
    long long progressCalls = 0;
    ASSERT_TRUE(WriteWorkbook(path, layout, static_cast<long long>(rows.size()),
                              [&](long long r, QStringList& cells) { cells = rows[static_cast<std::size_t>(r)]; },
                              [&](long long, long long) { ++progressCalls; }));
    EXPECT_GT(progressCalls, 0);
    // Exported readings are personal data: readable by this user only, whatever the umask.
    EXPECT_EQ(QFile::permissions(path) & 0x0FFF, QFile::ReadUser | QFile::WriteUser);
    TWorkbookSheet sheet;
    QString error;
    ASSERT_TRUE(ReadWorkbook(path, sheet, &error)) << error.toStdString();
    ASSERT_EQ(sheet.rows.size(), 4u);
    EXPECT_EQ(sheet.Cell(0, 0).text, "身份证号");
    EXPECT_EQ(sheet.Cell(1, 0).text, "110101198001050011");
    EXPECT_FALSE(sheet.Cell(1, 0).numeric);
    EXPECT_EQ(sheet.Cell(2, 0).text, "00123");
    EXPECT_EQ(sheet.Cell(3, 1).text, "空号");
    EXPECT_EQ(sheet.Cell(9, 9).text, "");
    // Only the first columns when asked.
    ASSERT_TRUE(ReadWorkbook(path, sheet, &error, 1)) << error.toStdString();
    ASSERT_EQ(sheet.rows.size(), 4u);
    for (const auto& row : sheet.rows) EXPECT_LE(row.size(), 1u);
    EXPECT_EQ(sheet.Cell(1, 0).text, "110101198001050011");
}

TEST(Workbook, ReadsXlsWithNumericAndTextCells)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.xls");
    if (!MakeXls(path, "[['身份证号','姓名'], ['110101198001050011','张三'], [110105491231002,'李四'], "
                       "[110105194912310021,'王五'], [None,'无号']]"))
        GTEST_SKIP() << "python3-xlwt is not installed";
    TWorkbookSheet sheet;
    QString error;
    ASSERT_TRUE(ReadWorkbook(path, sheet, &error)) << error.toStdString();
    ASSERT_EQ(sheet.rows.size(), 5u);
    EXPECT_EQ(sheet.Cell(1, 0).text, "110101198001050011");
    EXPECT_EQ(sheet.Cell(1, 1).text, "张三");
    EXPECT_EQ(sheet.Cell(2, 0).text, "110105491231002");
    EXPECT_TRUE(sheet.Cell(2, 0).exact);
    EXPECT_TRUE(sheet.Cell(3, 0).numeric);
    EXPECT_FALSE(sheet.Cell(3, 0).exact);
    EXPECT_EQ(sheet.Cell(4, 0).text, "");
}

TEST(Workbook, DamagedFilesAreRefusedWithoutCrashing)
{
    QTemporaryDir dir;
    // A good workbook to damage.
    const QString good = dir.filePath("good.xlsx");
    TWorkbookLayout layout;
    layout.headings = {"a", "b"};
    ASSERT_TRUE(WriteWorkbook(good, layout, 50, [](long long r, QStringList& c) { c = {QString::number(r), "x"}; }));
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray bytes = g.readAll();

    struct Case {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("身份证号,姓名\n1,2\n")},
        {"truncated zip", bytes.left(bytes.size() / 2)},
        {"ole2 header only", QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\xFF')},
        {"zip magic and garbage", QByteArray("PK\x03\x04", 4) + QByteArray(300, 'z')},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.content);
        f.close();
        TWorkbookSheet sheet;
        QString error;
        EXPECT_FALSE(ReadWorkbook(path, sheet, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        EXPECT_TRUE(sheet.rows.empty()) << c.name;
    }
    TWorkbookSheet sheet;
    EXPECT_FALSE(ReadWorkbook(dir.filePath("missing.xlsx"), sheet));
}
