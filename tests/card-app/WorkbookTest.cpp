// Workbooks: number cells, .xlsx round trip, .xls through FreeXL, damaged files.
#include "card-app/Workbook.h"
#include "card-app/XlsSheetSize.h"
#include "ReadingsTestDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <utility>

#include <zip.h>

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
    // Only the first columns when asked; the last row has no text there and is skipped.
    ASSERT_TRUE(ReadWorkbook(path, sheet, &error, 1)) << error.toStdString();
    ASSERT_EQ(sheet.rows.size(), 3u);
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

    // A text longer than any cell holds is refused before the XML reader holds it whole.
    const QString longText = dir.filePath("long-text.xlsx");
    {
        int err = 0;
        zip_t* z = zip_open(QFile::encodeName(longText).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(z, nullptr);
        static const QByteArray workbook =
            "<workbook><sheets><sheet name=\"a\" r:id=\"rId1\" xmlns:r=\"r\"/></sheets></workbook>";
        static const QByteArray sheetXml = "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" +
                                           QByteArray(2 << 20, 'x') + "</t></is></c></row></sheetData></worksheet>";
        for (const auto& [name, bytes] : {std::pair{"xl/workbook.xml", &workbook}, std::pair{"xl/worksheets/sheet1.xml", &sheetXml}})
            ASSERT_GE(zip_file_add(z, name, zip_source_buffer(z, bytes->constData(), static_cast<zip_uint64_t>(bytes->size()), 0),
                                   ZIP_FL_OVERWRITE),
                      0);
        ASSERT_EQ(zip_close(z), 0);
    }
    QString error;
    EXPECT_FALSE(ReadWorkbook(longText, sheet, &error));
    EXPECT_EQ(error, "the workbook part xl/worksheets/sheet1.xml holds a text longer than 1048576 bytes");
}

// An .xls whose DIMENSION claims 65,536 x 256 cells but holds three rows of two: read at the size it
// holds (the library would hold a cell for every claimed position), without the blank rows; a
// sheet that really holds more cells than the bound is refused with its size.
TEST(Workbook, XlsClaimingMoreCellsThanItHoldsIsReadAtItsRealSize)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("claims.xls");
    if (!MakeXls(path, "[['身份证号','姓名'], ['110101198001050011','张三'], ['110101198001050022','李四']]", 65536, 256))
        GTEST_SKIP() << "python3-xlwt is not installed";
    ASSERT_LT(QFileInfo(path).size(), 8 * 1024);
    std::vector<TXlsSheetSize> sizes;
    QString error;
    ASSERT_TRUE(ScanXlsSheetSizes(path, sizes, &error)) << error.toStdString();
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_TRUE(sizes[0].hasDimension);
    EXPECT_EQ(sizes[0].claimedRows, 65536u);
    EXPECT_EQ(sizes[0].claimedColumns, 256u);
    EXPECT_EQ(sizes[0].rows, 3u);
    EXPECT_EQ(sizes[0].columns, 2u);
    // The copy states the real size and nothing else changes.
    const QString copy = dir.filePath("copy.xls");
    ASSERT_TRUE(WriteXlsWithRealSizes(path, copy, sizes));
    std::vector<TXlsSheetSize> copied;
    ASSERT_TRUE(ScanXlsSheetSizes(copy, copied, &error)) << error.toStdString();
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].claimedRows, 3u);
    EXPECT_EQ(copied[0].claimedColumns, 2u);
    EXPECT_EQ(QFileInfo(copy).size(), QFileInfo(path).size());
    EXPECT_EQ(QFile::permissions(copy) & 0x0FFF, QFile::ReadUser | QFile::WriteUser);

    struct Case {
        const char* what;
        std::size_t maxCells;
        bool ok;
    } cases[] = {
        {"claim past the bound: read from a copy stating the real size", TWorkbookLimits{}.maxXlsCells, true},
        {"claim within the bound: read as it stands", 65536u * 256u, true},
        {"real size past the bound", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TWorkbookLimits limits;
        limits.maxXlsCells = c.maxCells;
        TWorkbookSheet sheet;
        QString why;
        EXPECT_EQ(ReadWorkbook(path, sheet, &why, 2, limits), c.ok) << why.toStdString();
        if (!c.ok) {
            EXPECT_EQ(why, "the worksheet has 3 rows and 2 columns, more than 5 cells");
            continue;
        }
        ASSERT_EQ(sheet.rows.size(), 3u);
        EXPECT_EQ(sheet.Cell(2, 0).text, "110101198001050022");
        EXPECT_EQ(sheet.Cell(2, 1).text, "李四");
    }
    // The copy is gone with the read.
    EXPECT_EQ(QDir(QDir::tempPath()).entryList({"sheet.xls"}, QDir::Files, QDir::NoSort).size(), 0);
}

// Rows without text in the kept columns are not handed out; the rest come in order, each once.
TEST(Workbook, RowsAreStreamedWithoutBlankOnes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("gaps.xlsx");
    TWorkbookLayout layout;
    layout.headings = {"a", "b", "c"};
    const std::vector<QStringList> rows = {{"1", "x"}, {"", "", "far"}, {}, {"", "y"}};
    ASSERT_TRUE(WriteWorkbook(path, layout, static_cast<long long>(rows.size()),
                              [&](long long r, QStringList& cells) { cells = rows[static_cast<std::size_t>(r)]; }));
    std::vector<std::size_t> seen;
    long long progressCalls = 0;
    QString error;
    ASSERT_TRUE(ReadWorkbookRows(
        path,
        [&](std::size_t r, std::vector<TWorkbookCell>& cells) {
            seen.push_back(r);
            EXPECT_FALSE(cells.empty());
            EXPECT_LE(cells.size(), 2u);
            return true;
        },
        &error, 2, {}, [&](long long done, long long total) {
            ++progressCalls;
            EXPECT_LE(done, total);
        }))
        << error.toStdString();
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 4}));
    EXPECT_GT(progressCalls, 0);
}
