#include "card-app/Workbook.h"
#include "card-app/PrivateFiles.h"
#include "card-app/XlsSheetSize.h"

#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <freexl.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <memory>

namespace halvrest {
namespace {

constexpr std::size_t kMaxColumns = 16384;
constexpr std::size_t kMaxRows = 1048576;

void SetError(QString* error, const QString& text)
{
    if (error) *error = text;
}

// Drops the trailing empty cells; true when a cell with text is left.
bool TrimRow(std::vector<TWorkbookCell>& cells)
{
    while (!cells.empty() && cells.back().text.isEmpty()) cells.pop_back();
    return !cells.empty();
}

// ---------- .xls through FreeXL ----------

bool ReadXls(const QString& path, const TWorkbookRowSink& sink, QString* error, std::size_t maxColumns,
             const TWorkbookLimits& limits, const TWorkbookProgress& progress)
{
    // The library holds a cell for every position of each sheet's claimed size: check the sizes
    // first, and read a sheet that claims more than it holds from a copy stating its real size.
    std::vector<TXlsSheetSize> sizes;
    QString reason;
    if (!ScanXlsSheetSizes(path, sizes, &reason)) {
        SetError(error, reason);
        return false;
    }
    std::vector<TXlsSheetSize> shrink;
    for (const TXlsSheetSize& s : sizes) {
        const std::uint64_t held = s.rows * s.columns;
        const std::uint64_t claimed = s.hasDimension ? s.claimedRows * s.claimedColumns : held;
        if (claimed <= limits.maxXlsCells) continue;
        if (held > limits.maxXlsCells) {
            SetError(error, QStringLiteral("the worksheet has %1 rows and %2 columns, more than %3 cells")
                                .arg(s.rows).arg(s.columns).arg(limits.maxXlsCells));
            return false;
        }
        shrink.push_back(s);
    }
    QString readPath = path;
    std::unique_ptr<QTemporaryDir> copyDir;
    if (!shrink.empty()) {
        copyDir = std::make_unique<QTemporaryDir>();
        readPath = copyDir->filePath(QStringLiteral("sheet.xls"));
        if (!copyDir->isValid() || !WriteXlsWithRealSizes(path, readPath, shrink)) {
            SetError(error, QStringLiteral("cannot write a temporary copy of the workbook"));
            return false;
        }
    }

    const void* handle = nullptr;
    int rc = freexl_open(QFile::encodeName(readPath).constData(), &handle);
    if (rc != FREEXL_OK) {
        if (handle) freexl_close(handle);
        SetError(error, QStringLiteral("cannot read the .xls workbook (code %1)").arg(rc));
        return false;
    }
    std::unique_ptr<const void, int (*)(const void*)> guard(handle, freexl_close);
    unsigned int password = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED) {
        SetError(error, QStringLiteral("the workbook is protected by a password"));
        return false;
    }
    // FreeXL does not know which sheet was active when the workbook was saved: take the first.
    if (freexl_select_active_worksheet(handle, 0) != FREEXL_OK) {
        SetError(error, QStringLiteral("the workbook has no worksheet"));
        return false;
    }
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(handle, &rows, &columns) != FREEXL_OK) {
        SetError(error, QStringLiteral("cannot read the worksheet's size"));
        return false;
    }
    if (rows > limits.maxRows) {
        SetError(error, QStringLiteral("the worksheet has more than %1 rows").arg(limits.maxRows));
        return false;
    }
    if (columns > maxColumns) columns = static_cast<unsigned short>(maxColumns);
    std::vector<TWorkbookCell> row;
    for (unsigned int r = 0; r < rows; ++r) {
        row.assign(columns, {});
        for (unsigned short c = 0; c < columns; ++c) {
            FreeXL_CellValue value;
            if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK) continue;
            TWorkbookCell& cell = row[c];
            switch (value.type) {
            case FREEXL_CELL_INT:
                cell.numeric = true;
                cell.text = QString::number(value.value.int_value);
                break;
            case FREEXL_CELL_DOUBLE:
                cell.numeric = true;
                cell.text = NumberCellText(value.value.double_value, &cell.exact);
                break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
                if (value.value.text_value) cell.text = QString::fromUtf8(value.value.text_value);
                break;
            default:
                break;
            }
        }
        if (TrimRow(row) && !sink(r, row)) return false;
        if (progress && r % 1024 == 0) progress(r, rows);
    }
    if (progress) progress(rows, rows);
    return true;
}

// ---------- .xlsx through libzip and QXmlStreamReader ----------

// Longest run of bytes between two tags that a part may hold: a cell's text is at most 32,767
// characters. The XML reader holds a whole text or tag in memory, so a longer run is refused.
constexpr std::uint64_t kMaxTextRun = 1u << 20;

// One part of the archive as a sequential device, inflated as it is read: never more than the
// bound, whatever the part's header says, and no text or tag longer than kMaxTextRun.
class ZipPartDevice : public QIODevice {
public:
    enum class Status { Ok, Missing, TooBig, TextTooLong, Damaged };

    ZipPartDevice(zip_t* zip, const QString& name, std::size_t maxBytes) : maxBytes_(maxBytes)
    {
        const QByteArray n = name.toUtf8();
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(zip, n.constData(), 0, &st) != 0) {
            status_ = Status::Missing;
            return;
        }
        if (st.valid & ZIP_STAT_SIZE) declared_ = st.size;
        // A part that says it is too big is refused before anything is inflated.
        if (declared_ > maxBytes_) {
            status_ = Status::TooBig;
            return;
        }
        file_ = zip_fopen(zip, n.constData(), 0);
        if (!file_) {
            status_ = Status::Damaged;
            return;
        }
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    ~ZipPartDevice() override
    {
        if (file_) zip_fclose(file_);
    }
    bool isSequential() const override { return true; }
    Status status() const { return status_; }
    std::uint64_t Inflated() const { return inflated_; }
    // The size the part's header claims, at most the bound (for progress only).
    std::uint64_t Declared() const { return std::min<std::uint64_t>(declared_, maxBytes_); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (!file_ || status_ != Status::Ok) return -1;
        const zip_int64_t got = zip_fread(file_, data, static_cast<zip_uint64_t>(maxSize));
        if (got < 0) {
            status_ = Status::Damaged;
            return -1;
        }
        inflated_ += static_cast<std::uint64_t>(got);
        if (inflated_ > maxBytes_) {
            status_ = Status::TooBig;
            return -1;
        }
        const char* begin = data;
        const char* end = data + got;
        const auto lastTag = std::find(std::make_reverse_iterator(end), std::make_reverse_iterator(begin), '<');
        if (lastTag.base() == begin) run_ += static_cast<std::uint64_t>(got);
        else run_ = static_cast<std::uint64_t>(end - lastTag.base());
        if (run_ > kMaxTextRun) {
            status_ = Status::TextTooLong;
            return -1;
        }
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    zip_file_t* file_ = nullptr;
    std::size_t maxBytes_;
    std::uint64_t declared_ = 0;
    std::uint64_t inflated_ = 0;
    std::uint64_t run_ = 0;  // bytes since the last '<'
    Status status_ = Status::Ok;
};

class ZipArchive {
public:
    explicit ZipArchive(const QString& path)
    {
        int err = 0;
        zip_ = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    }
    ~ZipArchive()
    {
        if (zip_) zip_discard(zip_);
    }
    bool IsOpen() const { return zip_ != nullptr; }
    bool Has(const QString& name) const { return zip_name_locate(zip_, name.toUtf8().constData(), 0) >= 0; }
    std::unique_ptr<ZipPartDevice> Open(const QString& name, std::size_t maxBytes) const
    {
        return std::make_unique<ZipPartDevice>(zip_, name, maxBytes);
    }

private:
    zip_t* zip_ = nullptr;
};

// "BC12" -> 0-based column 54; -1 when the reference has no letters.
int ColumnOfReference(QStringView ref)
{
    int col = 0;
    int letters = 0;
    for (QChar ch : ref) {
        char16_t u = ch.unicode();
        if (u >= 'a' && u <= 'z') u = static_cast<char16_t>(u - 'a' + 'A');
        if (u < 'A' || u > 'Z') break;
        col = col * 26 + (u - 'A' + 1);
        if (++letters > 3) return -1;
    }
    return letters ? col - 1 : -1;
}

// Text inside the current element, joining the <t> runs of rich text; stops at its end.
QString ReadStringItem(QXmlStreamReader& xml)
{
    QString text;
    const QString end = xml.name().toString();
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == u"t")
                text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
            else if (xml.name() == u"rPh")
                xml.skipCurrentElement();  // phonetic hints are not part of the text
        } else if (xml.isEndElement() && xml.name() == end) {
            break;
        }
    }
    return text;
}

QString JoinPath(const QString& base, const QString& target)
{
    if (target.startsWith('/')) return target.mid(1);
    QStringList parts = base.split('/', Qt::SkipEmptyParts);
    for (const QString& p : target.split('/', Qt::SkipEmptyParts)) {
        if (p == "..") {
            if (!parts.isEmpty()) parts.removeLast();
        } else if (p != ".") {
            parts.append(p);
        }
    }
    return parts.join('/');
}

// The error of a part read that ended early; true when there was none.
bool PartOk(const ZipPartDevice& part, const QXmlStreamReader& xml, const QString& name, const QString& damagedText,
            const TWorkbookLimits& limits, QString* error)
{
    switch (part.status()) {
    case ZipPartDevice::Status::TooBig:
        SetError(error, QStringLiteral("the workbook part %1 is larger than %2 bytes").arg(name).arg(limits.maxPartBytes));
        return false;
    case ZipPartDevice::Status::TextTooLong:
        SetError(error, QStringLiteral("the workbook part %1 holds a text longer than %2 bytes").arg(name).arg(kMaxTextRun));
        return false;
    case ZipPartDevice::Status::Missing:
    case ZipPartDevice::Status::Damaged:
        SetError(error, damagedText);
        return false;
    case ZipPartDevice::Status::Ok:
        break;
    }
    if (xml.hasError()) {
        SetError(error, damagedText);
        return false;
    }
    return true;
}

// Walks the cells of the sheet part in the kept columns. cell(row, column, type, value) gets each
// cell with a value; endRow(row) follows each row. False with the error set when the part is
// missing, damaged, past a bound, or a callback said stop.
bool WalkSheet(const ZipArchive& zip, const QString& sheetPart, std::size_t maxColumns, const TWorkbookLimits& limits,
               const std::function<bool(std::size_t, std::size_t, QStringView, const QString&)>& cell,
               const std::function<bool(std::size_t)>& endRow, const std::function<void(std::uint64_t)>& inflated,
               QString* error)
{
    const QString damaged = QStringLiteral("the worksheet is missing or damaged");
    auto part = zip.Open(sheetPart, limits.maxPartBytes);
    if (part->status() != ZipPartDevice::Status::Ok) return PartOk(*part, QXmlStreamReader(), sheetPart, damaged, limits, error);
    QXmlStreamReader xml(part.get());
    std::size_t nextRow = 0;
    std::uint64_t reported = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != u"row") continue;
        if (inflated && part->Inflated() - reported >= (1u << 20)) {
            reported = part->Inflated();
            inflated(reported);
        }
        bool ok = false;
        const long long r = xml.attributes().value("r").toLongLong(&ok);
        const std::size_t rowIndex = (ok && r >= 1) ? static_cast<std::size_t>(r - 1) : nextRow;
        nextRow = rowIndex + 1;
        if (rowIndex >= limits.maxRows) {
            SetError(error, QStringLiteral("the worksheet has more than %1 rows").arg(limits.maxRows));
            return false;
        }
        int nextColumn = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == u"row") break;
            if (!xml.isStartElement() || xml.name() != u"c") continue;
            const auto attrs = xml.attributes();
            const int col = attrs.hasAttribute("r") ? ColumnOfReference(attrs.value("r")) : nextColumn;
            if (col >= 0) nextColumn = col + 1;
            if (col < 0 || static_cast<std::size_t>(col) >= maxColumns) {
                xml.skipCurrentElement();
                continue;
            }
            const QString type = attrs.value("t").toString();
            QString value;
            bool haveValue = false;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isEndElement() && xml.name() == u"c") break;
                if (!xml.isStartElement()) continue;
                if (xml.name() == u"v") {
                    value = xml.readElementText();
                    haveValue = true;
                } else if (xml.name() == u"is") {
                    value = ReadStringItem(xml);
                    haveValue = true;
                } else {
                    xml.skipCurrentElement();
                }
            }
            if (haveValue && !cell(rowIndex, static_cast<std::size_t>(col), type, value)) return false;
        }
        if (!endRow(rowIndex)) return false;
    }
    return PartOk(*part, xml, sheetPart, damaged, limits, error);
}

TWorkbookCell CellOf(QStringView type, const QString& value)
{
    TWorkbookCell cell;
    if (type == u"str" || type == u"inlineStr" || type == u"e") {
        cell.text = value;
    } else if (type == u"b") {
        cell.text = value == u"1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    } else {
        bool okNumber = false;
        const double d = value.trimmed().toDouble(&okNumber);
        if (okNumber) {
            cell.numeric = true;
            cell.text = NumberCellText(d, &cell.exact);
        } else {
            cell.text = value;
        }
    }
    return cell;
}

// Reads the sheet in two passes over its part, neither holding it: the first checks the part and
// notes which shared strings the kept cells use, the string table is then read keeping only those,
// and the second pass hands out the rows.
bool ReadXlsx(const QString& path, const TWorkbookRowSink& sink, QString* error, std::size_t maxColumns,
              const TWorkbookLimits& limits, const TWorkbookProgress& progress)
{
    ZipArchive zip(path);
    if (!zip.IsOpen()) {
        SetError(error, QStringLiteral("the file is not a readable workbook"));
        return false;
    }
    // Sheets in their order, with the active tab.
    QStringList sheetIds;
    int activeTab = 0;
    {
        auto part = zip.Open(QStringLiteral("xl/workbook.xml"), limits.maxPartBytes);
        QXmlStreamReader xml(part.get());
        while (part->status() == ZipPartDevice::Status::Ok && !xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement()) continue;
            if (xml.name() == u"workbookView") {
                bool ok = false;
                int t = xml.attributes().value("activeTab").toInt(&ok);
                if (ok && t >= 0) activeTab = t;
            } else if (xml.name() == u"sheet") {
                for (const auto& a : xml.attributes())
                    if (a.name() == u"id") sheetIds.append(a.value().toString());
            }
        }
        if (part->status() == ZipPartDevice::Status::Missing) {
            SetError(error, QStringLiteral("the workbook has no sheet list"));
            return false;
        }
        if (!PartOk(*part, xml, QStringLiteral("xl/workbook.xml"), QStringLiteral("the workbook's sheet list is damaged"),
                    limits, error))
            return false;
        if (sheetIds.isEmpty()) {
            SetError(error, QStringLiteral("the workbook's sheet list is damaged"));
            return false;
        }
    }
    if (activeTab >= sheetIds.size()) activeTab = 0;
    QString sheetPart;
    {
        auto part = zip.Open(QStringLiteral("xl/_rels/workbook.xml.rels"), limits.maxPartBytes);
        QXmlStreamReader xml(part.get());
        while (part->status() == ZipPartDevice::Status::Ok && !xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"Relationship" &&
                xml.attributes().value("Id") == sheetIds[activeTab])
                sheetPart = JoinPath("xl", xml.attributes().value("Target").toString());
        }
        if (sheetPart.isEmpty()) sheetPart = QStringLiteral("xl/worksheets/sheet%1.xml").arg(activeTab + 1);
    }

    // Progress: the sheet twice and the string table once, by their inflated bytes.
    const QString sstPart = QStringLiteral("xl/sharedStrings.xml");
    const bool hasStrings = zip.Has(sstPart);
    const long long sheetBytes = static_cast<long long>(std::max<std::uint64_t>(zip.Open(sheetPart, limits.maxPartBytes)->Declared(), 1));
    const long long sstBytes = hasStrings ? static_cast<long long>(zip.Open(sstPart, limits.maxPartBytes)->Declared()) : 0;
    const long long total = 2 * sheetBytes + sstBytes;
    auto report = [&](long long base, long long span, std::uint64_t done) {
        if (progress) progress(base + std::min(static_cast<long long>(done), span), total);
    };

    // First pass: the whole part is checked (well-formed, within the bounds) before a row goes
    // out, and it tells which shared strings the kept cells use.
    std::vector<bool> wanted;
    const auto ignoreRow = [](std::size_t) { return true; };
    {
        const bool ok = WalkSheet(
            zip, sheetPart, maxColumns, limits,
            [&](std::size_t, std::size_t, QStringView type, const QString& value) {
                if (type != u"s") return true;
                bool okIndex = false;
                const int i = value.toInt(&okIndex);
                if (okIndex && i >= 0 && static_cast<std::size_t>(i) < limits.maxSharedStrings) {
                    if (wanted.size() <= static_cast<std::size_t>(i)) wanted.resize(static_cast<std::size_t>(i) + 1);
                    wanted[static_cast<std::size_t>(i)] = true;
                }
                return true;
            },
            ignoreRow, [&](std::uint64_t done) { report(0, sheetBytes, done); }, error);
        if (!ok) return false;
    }

    // The shared strings the kept cells use.
    QHash<qsizetype, QString> shared;
    if (hasStrings && !wanted.empty()) {
        const QString damaged = QStringLiteral("the workbook's strings are damaged");
        auto part = zip.Open(sstPart, limits.maxPartBytes);
        QXmlStreamReader xml(part.get());
        std::size_t index = 0;
        while (part->status() == ZipPartDevice::Status::Ok && !xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement() || xml.name() != u"si") continue;
            if (index >= limits.maxSharedStrings) {
                SetError(error, QStringLiteral("the workbook has more than %1 shared strings").arg(limits.maxSharedStrings));
                return false;
            }
            if (index < wanted.size() && wanted[index]) shared.insert(static_cast<qsizetype>(index), ReadStringItem(xml));
            else xml.skipCurrentElement();
            ++index;
            if (index % 4096 == 0) report(sheetBytes, sstBytes, part->Inflated());
        }
        // An empty part holds no table at all.
        const bool empty = part->Inflated() == 0 && part->status() == ZipPartDevice::Status::Ok;
        if (!empty && !PartOk(*part, xml, sstPart, damaged, limits, error)) return false;
    }

    // Second pass: the rows, each handed out when it ends.
    std::vector<TWorkbookCell> row;
    bool stopped = false;
    const bool ok = WalkSheet(
        zip, sheetPart, maxColumns, limits,
        [&](std::size_t, std::size_t col, QStringView type, const QString& value) {
            TWorkbookCell cell;
            if (type == u"s") {
                bool okIndex = false;
                const int i = value.toInt(&okIndex);
                if (!okIndex) return true;
                auto it = shared.constFind(i);
                if (it == shared.constEnd()) return true;
                cell.text = *it;
            } else {
                cell = CellOf(type, value);
            }
            if (row.size() <= col) row.resize(col + 1);
            row[col] = std::move(cell);
            return true;
        },
        [&](std::size_t r) {
            const bool stop = TrimRow(row) && !sink(r, row);
            row.clear();
            if (stop) stopped = true;
            return !stop;
        },
        [&](std::uint64_t done) { report(sheetBytes + sstBytes, sheetBytes, done); }, error);
    if (!ok) return false;
    if (progress) progress(total, total);
    return !stopped;
}
}  // namespace

TWorkbookCell TWorkbookSheet::Cell(std::size_t row, std::size_t column) const
{
    if (row >= rows.size() || column >= rows[row].size()) return {};
    return rows[row][column];
}

QString NumberCellText(double value, bool* exact)
{
    if (exact) *exact = true;
    if (!std::isfinite(value)) {
        if (exact) *exact = false;
        return QString::number(value);
    }
    double whole = 0;
    if (std::modf(value, &whole) == 0.0 && std::fabs(value) < 1e21) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0f", value);
        QString text = QString::fromLatin1(buf);
        // Significant digits: the digits without sign and without trailing zeros.
        QString digits = text;
        if (digits.startsWith('-')) digits.remove(0, 1);
        while (digits.size() > 1 && digits.endsWith('0')) digits.chop(1);
        if (digits.size() > 15 && exact) *exact = false;
        return text;
    }
    return QString::number(value, 'g', 15);
}

bool ReadWorkbookRows(const QString& path, const TWorkbookRowSink& sink, QString* error, std::size_t maxColumns,
                      const TWorkbookLimits& limits, const TWorkbookProgress& progress)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("cannot open the file"));
        return false;
    }
    QByteArray magic = f.read(8);
    f.close();
    static const char kOle2[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    if (maxColumns == 0 || maxColumns > kMaxColumns) maxColumns = kMaxColumns;
    if (magic.size() == 8 && memcmp(magic.constData(), kOle2, 8) == 0)
        return ReadXls(path, sink, error, maxColumns, limits, progress);
    if (magic.startsWith("PK\x03\x04")) return ReadXlsx(path, sink, error, maxColumns, limits, progress);
    SetError(error, QStringLiteral("the file is not a workbook"));
    return false;
}

bool ReadWorkbook(const QString& path, TWorkbookSheet& sheet, QString* error, std::size_t maxColumns,
                  const TWorkbookLimits& limits)
{
    sheet.rows.clear();
    const bool ok = ReadWorkbookRows(
        path,
        [&](std::size_t r, std::vector<TWorkbookCell>& cells) {
            if (sheet.rows.size() <= r) sheet.rows.resize(r + 1);
            auto& row = sheet.rows[r];
            if (row.size() < cells.size()) row.resize(cells.size());
            for (std::size_t c = 0; c < cells.size(); ++c)
                if (!cells[c].text.isEmpty()) row[c] = std::move(cells[c]);
            return true;
        },
        error, maxColumns, limits);
    if (!ok) sheet.rows.clear();
    return ok;
}

bool WriteWorkbook(const QString& path, const TWorkbookLayout& layout, long long rowCount,
                   const std::function<void(long long, QStringList&)>& rowAt,
                   const std::function<void(long long, long long)>& progress, QString* error, bool* libraryFailed)
{
    if (libraryFailed) *libraryFailed = false;
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // rows go straight to disk: memory stays flat
    options.use_zip64 = LXW_TRUE;
    QByteArray file = QFile::encodeName(path);
    // The library writes the file by name: it exists, private, before the first row goes in.
    lxw_workbook* wb = PreparePrivateFile(path) ? workbook_new_opt(file.constData(), &options) : nullptr;
    if (!wb) {
        if (libraryFailed) *libraryFailed = true;
        SetError(error, QStringLiteral("cannot create the workbook"));
        return false;
    }
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* heading = workbook_add_format(wb);
    format_set_bold(heading);
    format_set_align(heading, LXW_ALIGN_CENTER);
    lxw_format* headingText = workbook_add_format(wb);
    format_set_bold(headingText);
    format_set_align(headingText, LXW_ALIGN_CENTER);
    format_set_num_format_index(headingText, 49);  // built-in "@": text
    lxw_format* text = workbook_add_format(wb);
    format_set_num_format_index(text, 49);

    const int columns = static_cast<int>(layout.headings.size());
    auto isText = [&](int c) {
        for (int t : layout.textColumns)
            if (t == c) return true;
        return false;
    };
    lxw_error rc = LXW_NO_ERROR;
    for (int c = 0; c < columns && rc == LXW_NO_ERROR; ++c)
        rc = worksheet_set_column(ws, c, c, layout.columnWidth, isText(c) ? text : nullptr);
    if (rc == LXW_NO_ERROR) rc = worksheet_set_row(ws, 0, LXW_DEF_ROW_HEIGHT, heading);
    for (int c = 0; c < columns && rc == LXW_NO_ERROR; ++c)
        rc = worksheet_write_string(ws, 0, c, layout.headings[c].toUtf8().constData(),
                                    isText(c) ? headingText : heading);
    QStringList cells;
    for (long long r = 0; r < rowCount && rc == LXW_NO_ERROR; ++r) {
        if (r + 1 >= static_cast<long long>(kMaxRows)) {
            rc = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
            break;
        }
        cells.clear();
        rowAt(r, cells);
        for (int c = 0; c < cells.size() && rc == LXW_NO_ERROR; ++c) {
            if (cells[c].isEmpty() && !isText(c)) continue;
            rc = worksheet_write_string(ws, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                                        cells[c].toUtf8().constData(), isText(c) ? text : nullptr);
        }
        if (progress && (r % 1000 == 0)) progress(r, rowCount);
    }
    lxw_error closeRc = workbook_close(wb);
    if (progress) progress(rowCount, rowCount);
    if (rc == LXW_NO_ERROR) rc = closeRc;
    if (rc != LXW_NO_ERROR) {
        SetError(error, QString::fromUtf8(lxw_strerror(rc)));
        QFile::remove(path);
        return false;
    }
    return true;
}

}  // namespace halvrest
