// Blacklist: entry checks, copying readings, import of .xls and .xlsx, export read back.
#include "card-app/Blacklist.h"
#include "card-app/BusyWindow.h"
#include "card-app/Clock.h"
#include "card-app/Readings.h"
#include "card-app/StationContext.h"
#include "ReadingsTestDb.h"
#include "card-app/Workbook.h"

#include <QItemSelectionModel>
#include <QProcess>
#include <QXmlStreamReader>

#include <zip.h>

using namespace halvrest;
using readings_test::MessageRecorder;
using readings_test::TestDb;
using readings_test::MakeXls;

namespace {


bool MakeXlsx(const QString& path, const std::vector<QStringList>& rows)
{
    TWorkbookLayout layout;
    layout.headings = rows.front();
    return WriteWorkbook(path, layout, static_cast<long long>(rows.size() - 1),
                         [&](long long r, QStringList& c) { c = rows[static_cast<std::size_t>(r + 1)]; });
}

// An .xlsx made part by part, for workbooks the writer would never make.
bool MakeRawXlsx(const QString& path, const std::vector<std::pair<const char*, QByteArray>>& parts)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    std::vector<QByteArray> keep;
    keep.reserve(parts.size());
    for (const auto& [name, bytes] : parts) {
        keep.push_back(bytes);
        zip_source_t* src = zip_source_buffer(z, keep.back().constData(), static_cast<zip_uint64_t>(keep.back().size()), 0);
        if (!src || zip_file_add(z, name, src, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

// Makes the zip headers of one part claim another inflated size (local header and directory).
bool ClaimPartSize(const QString& path, const QByteArray& name, quint32 size)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return false;
    QByteArray bytes = f.readAll();
    int patched = 0;
    auto put32 = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        ++patched;
    };
    for (qsizetype at = 0; (at = bytes.indexOf("PK", at)) >= 0 && at + 46 < bytes.size(); at += 2) {
        const auto u16 = [&](qsizetype o) { return static_cast<quint8>(bytes[o]) | (static_cast<quint8>(bytes[o + 1]) << 8); };
        if (bytes[at + 2] == 3 && bytes[at + 3] == 4 && bytes.mid(at + 30, u16(at + 26)) == name) put32(at + 22);
        if (bytes[at + 2] == 1 && bytes[at + 3] == 2 && bytes.mid(at + 46, u16(at + 28)) == name) put32(at + 24);
    }
    f.seek(0);
    return patched == 2 && f.write(bytes) == bytes.size();
}

QByteArray ZipPart(const QString& path, const char* name)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!z) return {};
    QByteArray out;
    zip_stat_t st;
    if (zip_stat(z, name, 0, &st) == 0) {
        zip_file_t* f = zip_fopen(z, name, 0);
        out.resize(static_cast<qsizetype>(st.size));
        zip_fread(f, out.data(), st.size);
        zip_fclose(f);
    }
    zip_discard(z);
    return out;
}

// numFmtId of each cell style (cellXfs order) and the style of each cell reference of the sheet.
std::map<QString, int> CellNumberFormats(const QString& path)
{
    std::vector<int> xfFormats;
    {
        QXmlStreamReader xml(ZipPart(path, "xl/styles.xml"));
        bool inXfs = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"cellXfs") inXfs = true;
            if (xml.isEndElement() && xml.name() == u"cellXfs") inXfs = false;
            if (inXfs && xml.isStartElement() && xml.name() == u"xf")
                xfFormats.push_back(xml.attributes().value("numFmtId").toInt());
        }
    }
    std::map<QString, int> formats;
    QXmlStreamReader xml(ZipPart(path, "xl/worksheets/sheet1.xml"));
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"c") {
            int s = xml.attributes().value("s").toInt();
            formats[xml.attributes().value("r").toString()] = s < static_cast<int>(xfFormats.size()) ? xfFormats[s] : -1;
        }
    }
    return formats;
}

}  // namespace

TEST(Blacklist, EntryChecksInOrder)
{
    TestDb db;
    db.AddReading("110101198001050099", "已在", "男", "汉", "", "", {}, "BlackIdCardInfo");
    struct Case {
        const char* name;
        const char* id;
        const char* message;
        TEntryProblem::Field focus;
    } cases[] = {
        {"", "", "姓名不应为空，请输入！", TEntryProblem::Name},
        {"张三", "", "身份证号不应为空，请输入！", TEntryProblem::IdCardNo},
        {"张三", "11010119800105001", "身份证号输入长度与18位不符，请重新输入！", TEntryProblem::IdCardNo},
        {"张三", "110101198001050099", "此身份证号已存在，请重新输入！", TEntryProblem::IdCardNo},
    };
    for (const auto& c : cases) {
        auto problem = CheckBlacklistEntry(db.db(), QString::fromUtf8(c.name), QString::fromUtf8(c.id));
        ASSERT_TRUE(problem.has_value()) << c.message;
        EXPECT_EQ(problem->message, QString::fromUtf8(c.message));
        EXPECT_EQ(problem->focus, c.focus);
    }
    EXPECT_FALSE(CheckBlacklistEntry(db.db(), "张三", "11010119800105001X").has_value());

    // A typed-in person with a photo: stored as JPEG and found by the look-up.
    QImage photo(40, 50, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    ASSERT_TRUE(AddBlacklistEntry(db.db(), "张三", "11010119800105001X", &photo));
    EXPECT_TRUE(IsInBlacklist(db.db(), "11010119800105001X"));
    EXPECT_EQ(db.Count("select count(*) from BlackIdCardInfo where BlackFlag = '是' and hex(substr(photo,1,2)) = 'FFD8'"), 1);
}

TEST(Blacklist, CopyingAReadingTwiceReportsTheDuplicate)
{
    TestDb db;
    MessageRecorder messages;
    db.AddReading("110101198001050011", "张三", "男", "汉", "2024-01-01 10:00:00");
    StationContext context;
    TReadingsPage page(context, db.db());
    ASSERT_TRUE(page.ListPeople(QString::fromLatin1(kReadingsBase), {}));
    QString failure;
    EXPECT_TRUE(CopyToBlacklist(db.db(), page.Records()[0], &failure));
    EXPECT_TRUE(IsInBlacklist(db.db(), "110101198001050011"));
    EXPECT_FALSE(CopyToBlacklist(db.db(), page.Records()[0], &failure));
    EXPECT_EQ(failure, "设置黑名单失败,可能此人[110101198001050011,张三]已存在与黑名单列表中!");
    EXPECT_EQ(db.Count("select count(*) from BlackIdCardInfo"), 1);
}

TEST(Blacklist, ImportsWorkbooksCountingAddedSkippedAndInvalidRows)
{
    QTemporaryDir dir;
    const std::vector<QStringList> rows = {
        {"身份证号", "姓名"},
        {"110101198001050011", "张三"},
        {"110101198001050011", "张三"},  // duplicate: once
        {"", "无号"},                    // blank: skipped
        {" 110101198001050022 ", " 李四 "},
        {"110101198001050099", "已在"},  // already listed
    };
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        int imported, blank, invalid;
    } cases[] = {
        {"x.xlsx", [&](const QString& p) { return MakeXlsx(p, rows); }, 2, 1, 0},
        {"heading.xlsx", [&](const QString& p) { return MakeXlsx(p, {rows.front()}); }, 0, 0, 0},
        {"x.xls",
         [&](const QString& p) {
             return MakeXls(p, "[['身份证号','姓名'],['110101198001050011','张三'],['110101198001050011','张三'],"
                               "[None,'无号'],[110105491231002,'王五'],[110105194912310021,'赵六']]");
         },
         2, 1, 1},
        {"heading.xls", [&](const QString& p) { return MakeXls(p, "[['身份证号','姓名']]"); }, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TestDb db;
        db.AddReading("110101198001050099", "已在", "男", "汉", "", "", {}, "BlackIdCardInfo");
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        if (!c.make(path)) {
            std::cerr << "skipping " << c.name << ": python3-xlwt is not installed\n";
            continue;
        }
        const TImportResult r = ImportBlacklistWorkbook(db.db(), path);
        EXPECT_TRUE(r.ok) << c.name << r.error.toStdString();
        EXPECT_EQ(r.imported, c.imported) << c.name;
        EXPECT_EQ(r.skippedBlank, c.blank) << c.name;
        EXPECT_EQ(r.invalid, c.invalid) << c.name;
        EXPECT_EQ(db.Count("select count(*) from BlackIdCardInfo"), c.imported + 1) << c.name;
        EXPECT_EQ(db.Count("select count(*) from BlackIdCardInfo where IdCardNo = '' or IdCardNo is null"), 0) << c.name;
        if (QString::fromLatin1(c.name) == "x.xls") {
            EXPECT_EQ(db.Count("select count(*) from BlackIdCardInfo where IdCardNo = '110105491231002'"), 1);
        }
        if (c.imported == 0 && c.blank == 0) {
            EXPECT_EQ(ImportMessage(r), "系统只导入黑名单中不存在的人员信息。本次累计导入 0 人");
        }
    }

    // A file that is no workbook changes nothing.
    TestDb db;
    QFile junk(dir.filePath("junk.xls"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a workbook at all");
    junk.close();
    const TImportResult bad = ImportBlacklistWorkbook(db.db(), junk.fileName());
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(db.Count("select count(*) from BlackIdCardInfo"), 0);
}

// Workbooks past a bound are refused whole, with the import's failure, and the list stays as it was.
TEST(Blacklist, ImportRefusesWorkbooksPastTheirBounds)
{
    QTemporaryDir dir;
    const QByteArray workbook =
        "<workbook><sheets><sheet name=\"a\" r:id=\"rId1\" xmlns:r=\"r\"/></sheets></workbook>";
    auto sheetOf = [](int rows) {
        QByteArray xml = "<worksheet><sheetData>";
        for (int r = 1; r <= rows; ++r)
            xml += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) +
                   "\" t=\"s\"><v>" + QByteArray::number(r % 2) + "</v></c></row>";
        return xml + "</sheetData></worksheet>";
    };
    auto sstOf = [](int count) {
        QByteArray xml = "<sst>";
        xml += "<si><t>身份证号</t></si><si><t>110101198001050011</t></si>";
        for (int i = 2; i < count; ++i) xml += "<si><t>unused " + QByteArray::number(i) + "</t></si>";
        return xml + "</sst>";
    };
    const QString path = dir.filePath("bomb.xlsx");
    // A sheet that inflates well past the (lowered) part bound from a few hundred bytes.
    ASSERT_TRUE(MakeRawXlsx(path, {{"xl/workbook.xml", workbook},
                                   {"xl/worksheets/sheet1.xml", sheetOf(2) + QByteArray(200000, ' ')},
                                   {"xl/sharedStrings.xml", sstOf(2)}}));
    ASSERT_LT(QFileInfo(path).size(), 4000);
    TWorkbookLimits small;
    small.maxPartBytes = 100000;
    small.maxSharedStrings = 50;
    small.maxRows = 10;
    struct Case {
        const char* what;
        QByteArray sheet, sst;
        bool ok;
    } cases[] = {
        {"within the bounds", sheetOf(2), sstOf(50), true},
        {"inflated part", sheetOf(2) + QByteArray(200000, ' '), sstOf(2), false},
        {"inflated strings", sheetOf(2), sstOf(2) + QByteArray(200000, ' '), false},
        {"too many strings", sheetOf(2), sstOf(51), false},
        {"too many rows", sheetOf(11), sstOf(2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(MakeRawXlsx(path, {{"xl/workbook.xml", workbook},
                                       {"xl/worksheets/sheet1.xml", c.sheet},
                                       {"xl/sharedStrings.xml", c.sst}}));
        // Headers that claim a size under the bound change nothing: what is inflated counts.
        if (c.sheet.size() > 100000) {
            ASSERT_TRUE(ClaimPartSize(path, "xl/worksheets/sheet1.xml", 90000));
        }
        TestDb db;
        db.AddReading("110101198001050099", "已在", "男", "汉", "", "", {}, "BlackIdCardInfo");
        const TImportResult r = ImportBlacklistWorkbook(db.db(), path, {}, small);
        EXPECT_EQ(r.ok, c.ok) << r.error.toStdString();
        EXPECT_EQ(db.Count("select count(*) from BlackIdCardInfo"), c.ok ? 2 : 1);
        if (!c.ok) {
            EXPECT_FALSE(r.error.isEmpty());
        }
    }
    // The real bound is a single constant.
    EXPECT_EQ(TWorkbookLimits{}.maxPartBytes, 64u * 1024 * 1024);
}

// The dialog's failure box says why the workbook was refused; the busy window is gone by then.
TEST(Blacklist, ImportFailureBoxShowsTheReason)
{
    QTemporaryDir dir;
    QFile junk(dir.filePath("junk.xls"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a workbook at all");
    junk.close();
    TestDb db;
    Clock clock;
    TReadingsHooks hooks;
    hooks.OpenFileName = [&](const QString&) { return junk.fileName(); };
    MessageRecorder messages;
    TFrm_PeopleQuery dialog(db.db(), &hooks, clock);
    dialog.ImportExcel();
    ASSERT_EQ(messages.texts.size(), 1);
    EXPECT_EQ(messages.texts[0], QStringLiteral("导入Excle表格失败！\nthe file is not a workbook"));
    EXPECT_EQ(BusyWindow(), nullptr);
    EXPECT_EQ(db.Count("select count(*) from BlackIdCardInfo"), 0);
}

// A few-kilobyte .xls claiming 65,536 x 256 cells imports its rows and reports no blank rows.
TEST(Blacklist, ImportOfAnXlsClaimingAHugeSheetTakesItsRowsOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("claims.xls");
    if (!MakeXls(path, "[['身份证号','姓名'], ['110101198001050011','张三'], [None, '无号'], ['110101198001050022','李四']]",
                 65536, 256))
        GTEST_SKIP() << "python3-xlwt is not installed";
    TestDb db;
    const TImportResult r = ImportBlacklistWorkbook(db.db(), path);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.imported, 2);
    EXPECT_EQ(r.skippedBlank, 1);
    EXPECT_EQ(ImportMessage(r), QStringLiteral("系统只导入黑名单中不存在的人员信息。本次累计导入 2 人\n身份证号为空的 1 行未导入"));
    EXPECT_EQ(db.Count("select count(*) from BlackIdCardInfo"), 2);
}

TEST(Blacklist, ExportWritesHeadingsAndSelectedRowsWithTextColumns)
{
    TestDb db;
    MessageRecorder messages;
    db.AddReading("110101198001050033", "王五", "男", "汉", "2024-01-01 10:00:02");
    db.AddReading("110101198001050022", "李四", "女", "回", "2024-01-01 10:00:01");
    db.AddReading("110101198001050011", "张三", "男", "汉", "2024-01-01 10:00:00");
    StationContext context;
    TReadingsPage page(context, db.db());
    ASSERT_TRUE(page.ListPeople(QString::fromLatin1(kReadingsBase), {}));  // 033, 022, 011
    QTemporaryDir dir;

    // No selection: the heading row only.
    const QString none = dir.filePath("none.xlsx");
    ASSERT_TRUE(page.ExportExcel(none));
    TWorkbookSheet sheet;
    ASSERT_TRUE(ReadWorkbook(none, sheet));
    EXPECT_EQ(sheet.rows.size(), 1u);

    page.ListView1->selectionModel()->select(page.Model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    page.ListView1->selectionModel()->select(page.Model->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString two = dir.filePath("two.xlsx");
    ASSERT_TRUE(page.ExportExcel(two));
    EXPECT_EQ(messages.texts, (QStringList{"保存Excle表格成功！", "保存Excle表格成功！"}));
    ASSERT_TRUE(ReadWorkbook(two, sheet));
    ASSERT_EQ(sheet.rows.size(), 3u);
    for (int c = 0; c < kCardFieldCount; ++c) EXPECT_EQ(sheet.Cell(0, c).text, CardColumnCaptions()[c]);
    EXPECT_EQ(sheet.Cell(1, 0).text, "110101198001050033");
    EXPECT_EQ(sheet.Cell(2, 0).text, "110101198001050011");
    EXPECT_EQ(sheet.Cell(2, 1).text, "张三");
    EXPECT_EQ(sheet.Cell(2, cfUsefulLife).text, "20200101～20300101");
    EXPECT_EQ(sheet.Cell(2, cfDeptCode).text, "0101");
    EXPECT_FALSE(sheet.Cell(2, cfDeptCode).numeric);
    // Columns 1 and 12 are in text format ("@" is number format 49), the others are not.
    auto formats = CellNumberFormats(two);
    EXPECT_EQ(formats["A1"], 49);
    EXPECT_EQ(formats["A2"], 49);
    EXPECT_EQ(formats["L3"], 49);
    EXPECT_NE(formats["B2"], 49);
    const QByteArray sheetXml = ZipPart(two, "xl/worksheets/sheet1.xml");
    EXPECT_TRUE(sheetXml.contains("width=\"30")) << sheetXml.left(600).toStdString();
}
