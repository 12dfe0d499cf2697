#include "card-app/Print.h"

#include "card-app/Global.h"
#include "card-app/JpegIo.h"
#include "card-app/ReadingsData.h"
#include "platform/text/Encoding.h"

#include <QFile>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <cstring>

namespace halvrest {
namespace {

CardReportSink g_previewSink;
CardReportSink g_printSink;
PrinterCheck g_printerCheck;

// Splits a layout line into words; double quotes keep spaces (also after "key=").
bool Tokenize(const QString& line, QStringList& words)
{
    words.clear();
    QString word;
    bool inQuote = false, have = false;
    for (QChar c : line) {
        if (inQuote) {
            if (c == u'"')
                inQuote = false;
            else
                word.append(c);
        } else if (c == u'"') {
            inQuote = true;
            have = true;
        } else if (c.isSpace()) {
            if (have) words.append(word);
            word.clear();
            have = false;
        } else {
            word.append(c);
            have = true;
        }
    }
    if (inQuote) return false;
    if (have) words.append(word);
    return true;
}

bool ToReal(const QString& s, qreal& out)
{
    bool ok = false;
    out = s.toDouble(&ok);
    return ok && out >= 0 && out < 100000;
}

// Characters from..from+n of a GBK text, by bytes.
std::string Bytes(const std::string& s, std::size_t from, std::size_t n)
{
    if (from >= s.size()) return {};
    return s.substr(from, n);
}

QString Gbk(const std::string& s) { return QStringFromGbk(s); }

template <std::size_t N>
std::string FieldBytes(const char (&field)[N])
{
    return plat::text::FieldText(field, N);
}

// A month or day of two digits with a leading "0" shown as a space.
QString TwoDigits(const std::string& s)
{
    std::string t = s;
    if (!t.empty() && t[0] == '0') t[0] = ' ';
    return Gbk(t);
}

bool IsAllZero(const CardTextData& block)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&block);
    for (std::size_t i = 0; i < sizeof block; ++i)
        if (p[i]) return false;
    return true;
}

// Loads the layout and fills it; false (after the message) when the layout cannot be loaded.
bool FillReport(TCardReport& report, const CardTextData& block, const TAddAddresses& addresses, const QImage& picture)
{
    QString error;
    if (!report.LoadFromFile(CardTemplatePath(), &error)) {
        MsgError(QStringLiteral("载入打印文件出错！"));
        return false;
    }
    const QMap<QString, QString> texts = CardPrintTexts(block, addresses);
    for (auto it = texts.begin(); it != texts.end(); ++it)
        if (TCardLayoutObject* o = report.FindObject(it.key())) o->text = it.value();
    if (TCardLayoutObject* photo = report.FindObject(QStringLiteral("picphoto"))) photo->picture = picture;
    report.OnBeforePrint = cardReportBeforePrint;
    return true;
}

bool DefaultPreview(TCardReport& report)
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintPreviewDialog dialog(&printer);
    dialog.setWindowTitle(QStringLiteral("打印预览"));
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&report](QPrinter* p) { report.Print(*p); });
    dialog.exec();
    return true;
}

bool DefaultPrint(TCardReport& report)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setCopyCount(1);
    return report.Print(printer);
}

}  // namespace

bool TCardReport::LoadFromFile(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    QByteArray data = f.read(1 << 20);
    return LoadFromText(QString::fromUtf8(data), error);
}

bool TCardReport::LoadFromText(const QString& text, QString* error)
{
    page_ = QSizeF();
    objects_.clear();
    const QStringList lines = text.split('\n');
    QStringList w;
    auto fail = [&](int line, const QString& why) {
        if (error) *error = QStringLiteral("line %1: %2").arg(line).arg(why);
        page_ = QSizeF();
        objects_.clear();
        return false;
    };
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines[n].trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (!Tokenize(line, w)) return fail(n + 1, QStringLiteral("unclosed quote"));
        const QString& kind = w[0];
        if (kind == u"page") {
            qreal pw, ph;
            if (w.size() != 3 || !ToReal(w[1], pw) || !ToReal(w[2], ph) || pw <= 0 || ph <= 0)
                return fail(n + 1, QStringLiteral("bad page size"));
            page_ = QSizeF(pw, ph);
            continue;
        }
        TCardLayoutObject o;
        if (kind == u"text")
            o.kind = TCardLayoutObject::Text;
        else if (kind == u"picture")
            o.kind = TCardLayoutObject::Picture;
        else if (kind == u"label")
            o.kind = TCardLayoutObject::Label;
        else
            return fail(n + 1, QStringLiteral("unknown object kind"));
        if (w.size() < 6) return fail(n + 1, QStringLiteral("object needs a name and x y w h"));
        if (o.kind == TCardLayoutObject::Label)
            o.text = w[1];
        else
            o.name = w[1];
        qreal x, y, rw, rh;
        if (!ToReal(w[2], x) || !ToReal(w[3], y) || !ToReal(w[4], rw) || !ToReal(w[5], rh))
            return fail(n + 1, QStringLiteral("bad position or size"));
        o.rect = QRectF(x, y, rw, rh);
        o.font = QFont(QStringLiteral("宋体"));
        o.font.setFamilies({QStringLiteral("宋体"), QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
        o.font.setPixelSize(12);
        for (int i = 6; i < w.size(); ++i) {
            const QString& opt = w[i];
            if (opt == u"bold") {
                o.font.setBold(true);
            } else if (opt == u"frame") {
                o.frame = true;
            } else if (opt == u"wrap") {
                o.wrap = true;
            } else if (opt.startsWith(u"font=")) {
                o.font.setFamilies({opt.mid(5), QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
            } else if (opt.startsWith(u"size=")) {
                bool ok = false;
                int px = opt.mid(5).toInt(&ok);
                if (!ok || px <= 0 || px > 500) return fail(n + 1, QStringLiteral("bad font size"));
                o.font.setPixelSize(px);
            } else if (opt.startsWith(u"align=")) {
                QString a = opt.mid(6);
                Qt::Alignment h = a == u"center" ? Qt::AlignHCenter : a == u"right" ? Qt::AlignRight : Qt::AlignLeft;
                if (a != u"center" && a != u"right" && a != u"left") return fail(n + 1, QStringLiteral("bad alignment"));
                o.align = h | (o.wrap ? Qt::AlignTop : Qt::AlignVCenter);
            } else {
                return fail(n + 1, QStringLiteral("unknown option %1").arg(opt));
            }
        }
        if (o.wrap) o.align = (o.align & Qt::AlignHorizontal_Mask) | Qt::AlignTop;
        if (!o.name.isEmpty() && FindObject(o.name)) return fail(n + 1, QStringLiteral("object named twice"));
        objects_.push_back(std::move(o));
    }
    if (page_.isEmpty()) return fail(lines.size(), QStringLiteral("no page size"));
    if (objects_.empty()) return fail(lines.size(), QStringLiteral("no objects"));
    return true;
}

TCardLayoutObject* TCardReport::FindObject(const QString& name)
{
    for (auto& o : objects_)
        if (!o.name.isEmpty() && o.name.compare(name, Qt::CaseInsensitive) == 0) return &o;
    return nullptr;
}

void TCardReport::Render(QPainter& painter, const QRectF& target)
{
    if (page_.isEmpty()) return;
    painter.save();
    const qreal scale = std::min(target.width() / page_.width(), target.height() / page_.height());
    painter.translate(target.topLeft());
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        if (OnBeforePrint) OnBeforePrint(*this, objects_[i]);
        const TCardLayoutObject& o = objects_[i];
        if (o.rect.isEmpty()) continue;
        if (o.kind == TCardLayoutObject::Picture) {
            if (!o.picture.isNull()) painter.drawImage(o.rect, o.picture);
        } else {
            painter.setFont(o.font);
            painter.setPen(Qt::black);
            int flags = static_cast<int>(o.align) | (o.wrap ? Qt::TextWordWrap : 0);
            painter.drawText(o.rect, flags, o.text);
        }
        if (o.frame) {
            painter.setPen(QPen(Qt::black, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(o.rect);
        }
    }
    painter.restore();
}

bool TCardReport::Print(QPrinter& printer)
{
    if (page_.isEmpty()) return false;
    printer.setPageSize(QPageSize(QSizeF(page_.width() * 25.4 / 96.0, page_.height() * 25.4 / 96.0),
                                  QPageSize::Millimeter, QStringLiteral("Card")));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    Render(painter, printer.pageLayout().paintRectPixels(printer.resolution()).translated(
                        -printer.pageLayout().paintRectPixels(printer.resolution()).topLeft()));
    return painter.end();
}

QString CardTemplatePath() { return ProgramFile(QStringLiteral("Print/card.frf")); }

namespace {

// "YYYYMMDD" as "YYYY.MM.DD"; anything else (the long-term validity "长期") prints as it stands.
std::string DottedDate(const std::string& date)
{
    const bool digits = date.size() == 8 &&
                        std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return date;
    return Bytes(date, 0, 4) + "." + Bytes(date, 4, 2) + "." + Bytes(date, 6, 2);
}

}  // namespace

QMap<QString, QString> CardPrintTexts(const CardTextData& block, const TAddAddresses& addresses)
{
    QMap<QString, QString> t;
    const std::string born = FieldBytes(block.Born);
    const std::string begin = FieldBytes(block.UsefulLifeBegin);
    const std::string end = FieldBytes(block.UsefulLifeEnd);
    t[QStringLiteral("memoName")] = Gbk(FieldBytes(block.Name));
    t[QStringLiteral("memoSex")] = Gbk(FieldBytes(block.Sex));
    t[QStringLiteral("memoNation")] = Gbk(FieldBytes(block.Nation));
    t[QStringLiteral("memoBorn")] = Gbk(Bytes(born, 0, 4));
    t[QStringLiteral("memoMonth")] = TwoDigits(Bytes(born, 5, 2));
    t[QStringLiteral("memoDay")] = TwoDigits(Bytes(born, 8, 2));
    t[QStringLiteral("memoAddress")] = Gbk(FieldBytes(block.Address));
    t[QStringLiteral("memoCardId")] = Gbk(FieldBytes(block.IdCardNo));
    t[QStringLiteral("memoGrantDept")] = Gbk(FieldBytes(block.GrantDept));
    t[QStringLiteral("memoEffectDate")] = Gbk(DottedDate(begin) + "-" + DottedDate(end));
    t[QStringLiteral("MemoAddress1")] = Gbk(plat::text::FieldText(addresses[0].data(), addresses[0].size()));
    t[QStringLiteral("MemoAddress2")] = Gbk(plat::text::FieldText(addresses[1].data(), addresses[1].size()));
    return t;
}

QImage LoadPhotoBytes(const QByteArray& bytes, bool* ok)
{
    if (ok) *ok = true;
    if (bytes.isEmpty()) return QImage();
    QImage image;
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8)
        image = DecodeJpeg(bytes);
    if (image.isNull()) image.loadFromData(bytes);
    if (image.isNull() && ok) *ok = false;
    return image;
}

void cardReportBeforePrint(TCardReport& report, TCardLayoutObject& object)
{
    (void)object;
    TCardLayoutObject* photo = report.FindObject(QStringLiteral("picphoto"));
    TCardLayoutObject* target = report.FindObject(QStringLiteral("PicGH"));
    if (!photo || !target || photo->picture.isNull()) return;
    QImage bitmap = photo->picture.convertToFormat(QImage::Format_ARGB32);
    if (bitmap.width() > 5 && bitmap.height() > 5) {
        const QRgb key = bitmap.pixel(5, 5);
        for (int y = 0; y < bitmap.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
            for (int x = 0; x < bitmap.width(); ++x)
                if (line[x] == key) line[x] = qRgba(0, 0, 0, 0);
        }
    }
    if (target->picture.isNull()) {
        QSize size = target->rect.size().toSize();
        if (size.isEmpty()) return;
        target->picture = QImage(size, QImage::Format_ARGB32);
        target->picture.fill(Qt::white);
    }
    QPainter p(&target->picture);
    p.drawImage(QPoint(230, 30), bitmap);
}

bool LoadCardFromDb(QSqlDatabase db, CardTextData& block, TAddAddresses& addresses, QImage& picture,
                    const QString& idCardNo, const QString& kind, QString* error)
{
    picture = QImage();
    const QString table = kind == u"1" ? QStringLiteral("IdCardInfo") : QStringLiteral("BlackIdCardInfo");
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The most recent row of the number: the reading just stored, not an older one.
    if (!q.prepare(QStringLiteral("select Name, Sex, Nation, Born, Address, AddAddress1, AddAddress2, GrantDept, "
                                  "UsefulLifeBegin, UsefulLifeEnd, photo from %1 where IdCardNo = ? "
                                  "order by ReadTime desc").arg(table))) {
        if (error) *error = q.lastError().text();
        return false;
    }
    q.addBindValue(idCardNo);
    if (!q.exec()) {
        if (error) *error = q.lastError().text();
        return false;
    }
    if (!q.next()) {
        if (error) *error = QStringLiteral("没有找到身份证号为%1的记录！").arg(idCardNo);
        return false;
    }
    auto set = [](char* field, std::size_t width, const QVariant& v) {
        std::string g = GbkFromQString(v.toString());
        if (g.size() > width) g = plat::text::CutGbk(g, width);
        plat::text::SetField(field, width, g);
    };
    set(block.Name, sizeof block.Name, q.value(0));
    set(block.Sex, sizeof block.Sex, q.value(1));
    set(block.Nation, sizeof block.Nation, q.value(2));
    set(block.Born, sizeof block.Born, q.value(3));
    set(block.Address, sizeof block.Address, q.value(4));
    // Slots 1 and 2 are the first two of the block, as the reader fills them.
    set(addresses[0].data(), addresses[0].size() - 1, q.value(5));
    set(addresses[1].data(), addresses[1].size() - 1, q.value(6));
    set(block.IdCardNo, sizeof block.IdCardNo, idCardNo);
    set(block.GrantDept, sizeof block.GrantDept, q.value(7));
    set(block.UsefulLifeBegin, sizeof block.UsefulLifeBegin, q.value(8));
    set(block.UsefulLifeEnd, sizeof block.UsefulLifeEnd, q.value(9));
    bool ok = true;
    picture = LoadPhotoBytes(q.value(10).toByteArray(), &ok);
    if (!ok) {
        if (error) *error = QStringLiteral("身份证号%1的照片数据无法识别！").arg(idCardNo);
        return false;
    }
    return true;
}

bool PreviewCard(const CardTextData& block, const TAddAddresses& addresses, const QImage& picture, QWidget* parent)
{
    (void)parent;
    if (IsAllZero(block)) return false;
    TCardReport report;
    if (!FillReport(report, block, addresses, picture)) return false;
    try {
        return g_previewSink ? g_previewSink(report) : DefaultPreview(report);
    } catch (...) {
        return false;  // errors while filling or printing are swallowed
    }
}

bool PrintCardDirect(const CardTextData& block, const TAddAddresses& addresses, const QImage& picture, QString* error)
{
    auto fail = [error](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (IsAllZero(block)) return fail(QStringLiteral("no card to print"));
    if (!PrinterAvailable()) return fail(kNoPrinterText);
    TCardReport report;
    if (!FillReport(report, block, addresses, picture)) return fail(QStringLiteral("载入打印文件出错！"));
    try {
        if (g_printSink ? g_printSink(report) : DefaultPrint(report)) return true;
        return fail(QStringLiteral("the printer did not accept the page"));
    } catch (const std::exception& e) {
        return fail(QString::fromLocal8Bit(e.what()));
    }
}

bool PrinterAvailable()
{
    if (g_printerCheck) return g_printerCheck();
    if (g_printSink || g_previewSink) return true;
    return !QPrinterInfo::availablePrinterNames().isEmpty();
}

PrinterCheck SetPrinterCheck(PrinterCheck check)
{
    std::swap(g_printerCheck, check);
    return check;
}

bool PreviewById(QSqlDatabase db, const QString& idCardNo, const QString& kind, QWidget* parent)
{
    CardTextData block;
    std::memset(&block, 0, sizeof block);
    TAddAddresses addresses{};
    QImage picture;
    QString error;
    if (!LoadCardFromDb(db, block, addresses, picture, idCardNo, kind, &error)) {
        MsgError(error);
        return false;
    }
    return PreviewCard(block, addresses, picture, parent);
}

CardReportSink SetCardPreviewSink(CardReportSink sink)
{
    std::swap(g_previewSink, sink);
    return sink;
}

CardReportSink SetCardPrintSink(CardReportSink sink)
{
    std::swap(g_printSink, sink);
    return sink;
}

bool PrintReportToPdf(TCardReport& report, const QString& pdfPath)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfPath);
    return report.Print(printer);
}

}  // namespace halvrest
