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

// Little-endian writers for hand-made compound files.
void Put16(QByteArray& b, int v)
{
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void Set32(QByteArray& b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
QByteArray Record(int type, const QByteArray& body)
{
    QByteArray r;
    Put16(r, type);
    Put16(r, static_cast<int>(body.size()));
    return r + body;
}

// A BIFF8 workbook stream: one sheet whose DIMENSION claims rows x columns, with a text cell in
// each of the given rows of column A.
QByteArray SmallBiffStream(quint32 claimedRows, int claimedColumns, const std::vector<std::pair<int, QByteArray>>& texts)
{
    auto bof = [](int kind) {
        QByteArray b;
        Put16(b, 0x0600);
        Put16(b, kind);
        Put16(b, 0x0DBB);
        Put16(b, 0x07CC);
        Put32(b, 0);
        Put32(b, 0x06);
        return Record(0x0809, b);
    };
    QByteArray sheetEntry;
    Put32(sheetEntry, 0);  // the sheet's BOF offset, set below
    Put16(sheetEntry, 0);
    sheetEntry.append(char(1));
    sheetEntry.append(char(0));
    sheetEntry.append('S');
    QByteArray globals = bof(0x0005) + Record(0x0085, sheetEntry) + Record(0x000A, {});
    Set32(globals, 20 + 4, static_cast<quint32>(globals.size()));
    QByteArray dim;
    Put32(dim, 0);
    Put32(dim, claimedRows);
    Put16(dim, 0);
    Put16(dim, claimedColumns);
    Put16(dim, 0);
    QByteArray sheet = bof(0x0010) + Record(0x0200, dim);
    for (const auto& [row, text] : texts) {
        QByteArray label;
        Put16(label, row);
        Put16(label, 0);
        Put16(label, 15);
        Put16(label, static_cast<int>(text.size()));
        label.append(char(0));
        label.append(text);
        sheet += Record(0x0204, label);
    }
    return globals + sheet + Record(0x000A, {});
}

// A compound file whose workbook stream is small enough to live in the mini stream.
QByteArray MiniStreamCompoundFile(const QByteArray& stream)
{
    const quint32 kEnd = 0xFFFFFFFEu, kFree = 0xFFFFFFFFu;
    QByteArray mini = stream;
    while (mini.size() % 64) mini.append(char(0));
    const int miniSectors = static_cast<int>(mini.size() / 64);
    QByteArray container = mini;
    while (container.size() % 512) container.append(char(0));
    const int containerSectors = static_cast<int>(container.size() / 512);

    QByteArray header;
    header.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.append(QByteArray(16, 0));
    Put16(header, 0x3E);
    Put16(header, 3);
    Put16(header, 0xFFFE);
    Put16(header, 9);
    Put16(header, 6);
    header.append(QByteArray(6, 0));
    Put32(header, 0);     // directory sectors (version 3: 0)
    Put32(header, 1);     // FAT sectors
    Put32(header, 1);     // first directory sector
    Put32(header, 0);
    Put32(header, 4096);  // mini stream cutoff
    Put32(header, 2);     // first mini FAT sector
    Put32(header, 1);
    Put32(header, kEnd);  // no DIFAT sectors
    Put32(header, 0);
    Put32(header, 0);     // FAT sector 0
    while (header.size() < 512) Put32(header, kFree);

    QByteArray fat;
    Put32(fat, 0xFFFFFFFDu);
    Put32(fat, kEnd);
    Put32(fat, kEnd);
    for (int i = 0; i < containerSectors; ++i) Put32(fat, i + 1 < containerSectors ? 3 + i + 1 : kEnd);
    while (fat.size() < 512) Put32(fat, kFree);

    auto entry = [](const QString& name, int type, quint32 child, quint32 start, quint32 size) {
        QByteArray e;
        for (QChar c : name) Put16(e, c.unicode());
        e.append(QByteArray(64 - e.size(), 0));
        Put16(e, static_cast<int>((name.size() + 1) * 2));
        e.append(static_cast<char>(type));
        e.append(char(1));
        Put32(e, 0xFFFFFFFFu);
        Put32(e, 0xFFFFFFFFu);
        Put32(e, child);
        e.append(QByteArray(16 + 4 + 16, 0));
        Put32(e, start);
        Put32(e, size);
        Put32(e, 0);
        return e;
    };
    QByteArray directory = entry("Root Entry", 5, 1, 3, static_cast<quint32>(mini.size())) +
                           entry("Workbook", 2, 0xFFFFFFFFu, 0, static_cast<quint32>(stream.size()));
    while (directory.size() < 512) directory += entry(QString(), 0, 0xFFFFFFFFu, 0, 0);

    QByteArray miniFat;
    for (int i = 0; i < miniSectors; ++i) Put32(miniFat, i + 1 < miniSectors ? static_cast<quint32>(i + 1) : kEnd);
    while (miniFat.size() < 512) Put32(miniFat, kFree);

    return header + fat + directory + miniFat + container;
}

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

// A sheet over many sectors of the compound file (records crossing sector ends): scanned and read
// at its real size; byte flips anywhere in the file never make the scan fail hard.
TEST(Workbook, XlsSheetSizeScanOverManySectorsAndFlippedBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("many.xls");
    if (!MakeXls(path, "[['身份证号','姓名']] + [[str(110101198001000000 + i), '姓名%d' % i, i] for i in range(3000)]",
                 65536, 256))
        GTEST_SKIP() << "python3-xlwt is not installed";
    std::vector<TXlsSheetSize> sizes;
    QString error;
    ASSERT_TRUE(ScanXlsSheetSizes(path, sizes, &error)) << error.toStdString();
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].rows, 3001u);
    EXPECT_EQ(sizes[0].columns, 3u);
    TWorkbookSheet sheet;
    ASSERT_TRUE(ReadWorkbook(path, sheet, &error, 2)) << error.toStdString();
    ASSERT_EQ(sheet.rows.size(), 3001u);
    EXPECT_EQ(sheet.Cell(3000, 0).text, "110101198001002999");
    EXPECT_EQ(sheet.Cell(3000, 1).text, "姓名2999");

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    const QString flipped = dir.filePath("flipped.xls");
    std::uint32_t seed = 12345;
    for (int i = 0; i < 400; ++i) {
        QByteArray bytes = good;
        seed = seed * 1103515245u + 12345u;
        // Half the flips in the header, directory and tables (the first sectors), half anywhere.
        const qsizetype at = static_cast<qsizetype>((seed >> 8) % static_cast<std::uint32_t>(i % 2 ? bytes.size() : 1536));
        bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1u << ((seed >> 4) % 8)));
        QFile out(flipped);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();
        std::vector<TXlsSheetSize> s;
        QString why;
        if (!ScanXlsSheetSizes(flipped, s, &why)) EXPECT_FALSE(why.isEmpty());
    }
}

// A workbook stream small enough for the mini stream: its claim is found through the mini stream's
// tables, and the copy states the real size there.
TEST(Workbook, XlsSheetSizeScanInTheMiniStream)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("mini.xls");
    const QByteArray stream = SmallBiffStream(65536, 256, {{0, "ID"}, {1, "110101198001050011"}, {2, "110101198001050022"}});
    ASSERT_LT(stream.size(), 4096);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(MiniStreamCompoundFile(stream));
    f.close();
    std::vector<TXlsSheetSize> sizes;
    QString error;
    ASSERT_TRUE(ScanXlsSheetSizes(path, sizes, &error)) << error.toStdString();
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].claimedRows, 65536u);
    EXPECT_EQ(sizes[0].claimedColumns, 256u);
    EXPECT_EQ(sizes[0].rows, 3u);
    EXPECT_EQ(sizes[0].columns, 1u);
    const QString copy = dir.filePath("copy.xls");
    ASSERT_TRUE(WriteXlsWithRealSizes(path, copy, sizes));
    std::vector<TXlsSheetSize> copied;
    ASSERT_TRUE(ScanXlsSheetSizes(copy, copied, &error)) << error.toStdString();
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].claimedRows, 3u);
    EXPECT_EQ(copied[0].claimedColumns, 1u);
    TWorkbookSheet sheet;
    ASSERT_TRUE(ReadWorkbook(path, sheet, &error, 2)) << error.toStdString();
    ASSERT_EQ(sheet.rows.size(), 3u);
    EXPECT_EQ(sheet.Cell(2, 0).text, "110101198001050022");
}
