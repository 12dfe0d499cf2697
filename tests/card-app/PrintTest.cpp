// Printing: the formatter, the layout file, loading a person, batch printing to PDF.
#include "card-app/JpegIo.h"
#include "card-app/MainWindow.h"
#include "card-app/Print.h"
#include "card-app/Readings.h"
#include "card-app/StationContext.h"
#include "ReadingsTestDb.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QSqlQuery>

#include <cstring>

using namespace halvrest;
using readings_test::MessageRecorder;
using readings_test::SourceDir;
using readings_test::TestDb;

namespace {

// The program's folder for one test: a temporary folder holding Print/card.frf (or not).
class ProgramHome {
public:
    explicit ProgramHome(bool withTemplate = true)
    {
        previous_ = qgetenv("HALVREST_HOME");
        QDir(dir_.path()).mkpath("Print");
        if (withTemplate) {
            EXPECT_TRUE(QFile::copy(SourceDir() + "/card-app/print/card.frf", dir_.filePath("Print/card.frf")));
        }
        qputenv("HALVREST_HOME", dir_.path().toLocal8Bit());
    }
    ~ProgramHome()
    {
        if (previous_.isEmpty())
            qunsetenv("HALVREST_HOME");
        else
            qputenv("HALVREST_HOME", previous_);
    }
    QString Path(const QString& rel) const { return dir_.filePath(rel); }

private:
    QTemporaryDir dir_;
    QByteArray previous_;
};

// Sends printed reports to PDF files and remembers each one's name.
class PdfSink {
public:
    explicit PdfSink(const QString& folder) : folder_(folder)
    {
        previous_ = SetCardPrintSink([this](TCardReport& report) {
            names.append(report.FindObject("memoName")->text);
            const QString pdf = folder_ + QStringLiteral("/job%1.pdf").arg(names.size());
            files.append(pdf);
            return PrintReportToPdf(report, pdf);
        });
    }
    ~PdfSink() { SetCardPrintSink(previous_); }
    QStringList names, files;

private:
    QString folder_;
    CardReportSink previous_;
};

CardTextData Block(const char* born, const char* begin, const char* end, const char* nation = "汉")
{
    CardTextData b;
    std::memset(&b, 0, sizeof b);
    auto set = [](char* f, std::size_t w, const QString& t) {
        std::string g = GbkFromQString(t);
        std::memcpy(f, g.data(), std::min(w, g.size()));
    };
    set(b.Name, sizeof b.Name, "张三");
    set(b.Nation, sizeof b.Nation, QString::fromUtf8(nation));
    set(b.Born, sizeof b.Born, born);
    set(b.UsefulLifeBegin, sizeof b.UsefulLifeBegin, begin);
    set(b.UsefulLifeEnd, sizeof b.UsefulLifeEnd, end);
    return b;
}

QByteArray ImageBytes(const char* format)
{
    QImage image(102, 126, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray bytes;
    if (qstrcmp(format, "JPEG") == 0) return EncodeJpeg(image, 75);
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, format);
    return bytes;
}

}  // namespace

TEST(PrintFormat, FillsTheLayoutTexts)
{
    struct Case {
        const char* born;
        const char* begin;
        const char* end;
        const char* object;
        const char* text;
    } cases[] = {
        {"1980-01-05", "20200101", "20300101", "memoBorn", "1980"},
        {"1980-01-05", "20200101", "20300101", "memoMonth", " 1"},
        {"1980-01-05", "20200101", "20300101", "memoDay", " 5"},
        {"1980-12-25", "20200101", "20300101", "memoMonth", "12"},
        {"1980-12-25", "20200101", "20300101", "memoDay", "25"},
        {"1980-01-05", "20200101", "20300101", "memoEffectDate", "2020.01.01-2030.01.01"},
        {"1980-01-05", "20100105", "长期", "memoEffectDate", "2010.01.05-长期"},  // long-term card
        {"", "", "", "memoMonth", ""},
    };
    TAddAddresses addresses{};
    for (const auto& c : cases) {
        const auto texts = CardPrintTexts(Block(c.born, c.begin, c.end), addresses);
        EXPECT_EQ(texts.value(c.object), QString::fromUtf8(c.text)) << c.born << " " << c.object;
    }
}

TEST(PrintLoad, ReadsTheMostRecentRowCutsToFieldWidthAndRecognisesPhotos)
{
    TestDb db;
    db.AddReading("110101198001050011", "旧", "男", "柯尔克孜", "2024-01-01 10:00:00", "1980-01-05", ImageBytes("BMP"));
    db.AddReading("110101198001050011", "新", "男", "柯尔克孜", "2024-03-01 10:00:00", "1980-01-05", ImageBytes("JPEG"));
    QSqlQuery(db.db()).exec("update IdCardInfo set AddAddress1 = '迁入一', AddAddress2 = '迁入二'");
    db.AddReading("110101198001050022", "坏", "男", "汉", "2024-03-01 10:00:00", "1980-01-05", QByteArray("garbage!"));
    CardTextData block;
    std::memset(&block, 0, sizeof block);
    TAddAddresses addresses{};
    QImage picture;
    QString error;
    ASSERT_TRUE(LoadCardFromDb(db.db(), block, addresses, picture, "110101198001050011", "1", &error)) << error.toStdString();
    const auto texts = CardPrintTexts(block, addresses);
    EXPECT_EQ(texts.value("memoName"), "新");
    EXPECT_EQ(texts.value("memoNation"), "柯尔克");  // cut to the field's 6 bytes
    EXPECT_EQ(texts.value("memoCardId"), "110101198001050011");
    // Appended addresses go to slots 1 and 2, the block's first two as the reader fills them.
    EXPECT_EQ(QStringFromGbk(addresses[0].data()), "迁入一");
    EXPECT_EQ(QStringFromGbk(addresses[1].data()), "迁入二");
    EXPECT_EQ(texts.value("MemoAddress1"), "迁入一");
    EXPECT_EQ(texts.value("MemoAddress2"), "迁入二");
    EXPECT_FALSE(picture.isNull());  // a JPEG photo is recognised by its content

    EXPECT_FALSE(LoadCardFromDb(db.db(), block, addresses, picture, "110101198001050022", "1", &error));
    EXPECT_TRUE(error.contains("110101198001050022"));
    EXPECT_TRUE(picture.isNull());
    EXPECT_FALSE(LoadCardFromDb(db.db(), block, addresses, picture, "110101198001050011", "2", &error));
}

TEST(PrintLayout, ShippedLayoutHasTheNamedObjectsAndDamagedLayoutsAreRefused)
{
    TCardReport report;
    QString error;
    ASSERT_TRUE(report.LoadFromFile(SourceDir() + "/card-app/print/card.frf", &error)) << error.toStdString();
    for (const char* name : {"memoName", "memoSex", "memoNation", "memoBorn", "memoMonth", "memoDay", "memoAddress",
                             "memoCardId", "memoGrantDept", "memoEffectDate", "MemoAddress1", "MemoAddress2", "picphoto",
                             "PicGH"})
        EXPECT_NE(report.FindObject(name), nullptr) << name;
    EXPECT_EQ(report.FindObject("PicGH")->kind, TCardLayoutObject::Picture);

    for (const char* bad : {"", "page 10", "page 100 100\ntext a 1 2 3", "page 100 100\nblob a 1 2 3 4",
                            "page 100 100\ntext a 1 2 3 4 size=abc", "page 100 100\nlabel \"x 1 2 3 4"})
        EXPECT_FALSE(report.LoadFromText(bad, &error)) << bad;

    // A missing layout: the message, nothing printed.
    ProgramHome home(false);
    MessageRecorder messages;
    PdfSink sink(home.Path(""));
    EXPECT_FALSE(PrintCardDirect(Block("1980-01-05", "20200101", "20300101"), TAddAddresses{}, QImage()));
    EXPECT_EQ(messages.texts, QStringList{"载入打印文件出错！"});
    EXPECT_TRUE(sink.names.isEmpty());
    // An all-zero block prints nothing and says nothing.
    CardTextData zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_FALSE(PrintCardDirect(zero, TAddAddresses{}, QImage()));
    EXPECT_EQ(messages.texts.size(), 1);
}

TEST(PrintBatch, PrintsEachSelectedPersonOnceAfterOneGate)
{
    ProgramHome home;
    TestDb db;
    MessageRecorder messages;
    db.AddReading("110101198001050011", "张三", "男", "汉", "2024-01-01 10:00:00", "1980-01-05", ImageBytes("BMP"));
    db.AddReading("110101198001050022", "李四", "女", "回", "2024-01-01 10:00:01");
    db.AddReading("110101198001050033", "王五", "男", "汉", "2024-01-01 10:00:02", "1980-01-05", ImageBytes("JPEG"));
    db.AddReading("110101198001050044", "赵六", "男", "汉", "2024-01-01 10:00:03");
    StationContext context;
    TReadingsPage page(context, db.db());
    int gates = 0;
    bool allow = false;
    page.Hooks.CheckPassword = [&](const QString& flag) {
        EXPECT_EQ(flag, "PrintFlag");
        ++gates;
        return allow;
    };
    ASSERT_TRUE(page.ListPeople(QString::fromLatin1(kReadingsBase), {}));  // 044, 033, 022, 011
    for (int r : {1, 2, 3})
        page.ListView1->selectionModel()->select(page.Model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    PdfSink sink(home.Path(""));

    page.BatchPrint();  // refused: nothing printed
    EXPECT_EQ(gates, 1);
    EXPECT_TRUE(sink.names.isEmpty());

    allow = true;
    page.BatchPrint();
    EXPECT_EQ(gates, 2);
    EXPECT_EQ(sink.names, (QStringList{"王五", "李四", "张三"}));
    for (const QString& f : sink.files) EXPECT_GT(QFileInfo(f).size(), 1000) << f.toStdString();
    EXPECT_TRUE(messages.texts.isEmpty());
}

TEST(PrintAction, PrintingFromTheCardDisplayStopsReadingAndPreviewsThatPerson)
{
    ProgramHome home;
    TestDb db;
    MessageRecorder messages;
    db.AddReading("110101198001050011", "张三", "男", "汉", "2024-01-01 10:00:00");
    StationContext context;
    TReadingsPage page(context, db.db());
    int stops = 0;
    page.Hooks.CardDisplayId = [] { return QStringLiteral(" 110101198001050011 "); };
    page.Hooks.DisconnectReader = [&] { ++stops; };
    QStringList previewed;
    CardReportSink previous = SetCardPreviewSink([&](TCardReport& r) {
        previewed.append(r.FindObject("memoName")->text);
        return true;
    });
    context.CurrentTableName = "BlackIdCardInfo";
    page.PrintAction();
    SetCardPreviewSink(previous);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(context.CurrentTableName, "IdCardInfo");
    EXPECT_EQ(previewed, QStringList{"张三"});
    EXPECT_TRUE(messages.texts.isEmpty());
}

// Without a printer every way of printing says so, and nothing reads as printed.
TEST(PrintNoPrinter, BatchSingleAndAutomaticPrintingSaySo)
{
    ProgramHome home;
    TestDb db;
    MessageRecorder messages;
    db.AddReading("110101198001050011", "张三", "男", "汉", "2024-01-01 10:00:00");
    StationContext context;
    TReadingsPage page(context, db.db());
    page.Hooks.CheckPassword = [](const QString&) { return true; };
    int stops = 0;
    page.Hooks.DisconnectReader = [&] { ++stops; };
    ASSERT_TRUE(page.ListPeople(QString::fromLatin1(kReadingsBase), {}));
    page.ListView1->selectionModel()->select(page.Model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    PdfSink sink(home.Path(""));
    int previews = 0;
    CardReportSink previous = SetCardPreviewSink([&](TCardReport&) { return ++previews, true; });
    PrinterCheck oldCheck = SetPrinterCheck([] { return false; });

    page.BatchPrint();
    EXPECT_EQ(messages.texts, QStringList{kNoPrinterText});
    EXPECT_TRUE(sink.names.isEmpty());

    messages.texts.clear();
    page.Hooks.CardDisplayId = [] { return QStringLiteral("110101198001050011"); };
    page.PrintAction();
    EXPECT_EQ(messages.texts, QStringList{kNoPrinterText});
    EXPECT_EQ(previews, 0);
    EXPECT_EQ(stops, 0);

    try {
        page.AutoPrint(QStringLiteral("110101198001050011"));
        ADD_FAILURE() << "automatic printing without a printer reported no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromStdString(e.what()), kNoPrinterText);
    }
    EXPECT_TRUE(sink.names.isEmpty());

    // With a printer the same calls print.
    SetPrinterCheck([] { return true; });
    messages.texts.clear();
    page.BatchPrint();
    EXPECT_EQ(sink.names, QStringList{"张三"});
    EXPECT_TRUE(messages.texts.isEmpty());
    SetPrinterCheck(oldCheck);
    SetCardPreviewSink(previous);
}
