#include "card-app/Workbook.h"
#include "card-app/PrivateFiles.h"

#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

#include <freexl.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <cmath>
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

// ---------- .xls through FreeXL ----------

bool ReadXls(const QString& path, TWorkbookSheet& sheet, QString* error, std::size_t maxColumns,
             const TWorkbookLimits& limits)
{
    const void* handle = nullptr;
    int rc = freexl_open(QFile::encodeName(path).constData(), &handle);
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
    sheet.rows.assign(rows, {});
    for (unsigned int r = 0; r < rows; ++r) {
        auto& row = sheet.rows[r];
        row.resize(columns);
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
        while (!row.empty() && row.back().text.isEmpty()) row.pop_back();
    }
    return true;
}

// ---------- .xlsx through libzip and QXmlStreamReader ----------

class ZipArchive {
public:
    ZipArchive(const QString& path, std::size_t maxPartBytes) : maxPartBytes_(maxPartBytes)
    {
        int err = 0;
        zip_ = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    }
    ~ZipArchive()
    {
        if (zip_) zip_discard(zip_);
    }
    bool IsOpen() const { return zip_ != nullptr; }

    enum class ReadResult { Ok, Missing, TooBig, Damaged };
    // Reads one part whole, never inflating more than the bound.
    ReadResult Read(const QString& name, QByteArray& out) const
    {
        zip_stat_t st;
        zip_stat_init(&st);
        QByteArray n = name.toUtf8();
        if (zip_stat(zip_, n.constData(), 0, &st) != 0) return ReadResult::Missing;
        if (!(st.valid & ZIP_STAT_SIZE)) return ReadResult::Damaged;
        if (st.size > maxPartBytes_) return ReadResult::TooBig;
        zip_file_t* f = zip_fopen(zip_, n.constData(), 0);
        if (!f) return ReadResult::Damaged;
        out.resize(static_cast<qsizetype>(st.size));
        zip_int64_t got = 0;
        while (static_cast<zip_uint64_t>(got) < st.size) {
            zip_int64_t r = zip_fread(f, out.data() + got, st.size - got);
            if (r <= 0) break;
            got += r;
        }
        zip_fclose(f);
        return static_cast<zip_uint64_t>(got) == st.size ? ReadResult::Ok : ReadResult::Damaged;
    }

private:
    zip_t* zip_ = nullptr;
    std::size_t maxPartBytes_;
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

// Reads one part into out; false with the error text set when it is missing, damaged or too big.
bool ReadPart(const ZipArchive& zip, const QString& name, QByteArray& out, QString* error, const QString& missingText,
              const TWorkbookLimits& limits)
{
    switch (zip.Read(name, out)) {
    case ZipArchive::ReadResult::Ok:
        return true;
    case ZipArchive::ReadResult::TooBig:
        SetError(error, QStringLiteral("the workbook part %1 is larger than %2 bytes").arg(name).arg(limits.maxPartBytes));
        return false;
    case ZipArchive::ReadResult::Missing:
    case ZipArchive::ReadResult::Damaged:
        break;
    }
    SetError(error, missingText);
    return false;
}

bool ReadXlsx(const QString& path, TWorkbookSheet& sheet, QString* error, std::size_t maxColumns,
              const TWorkbookLimits& limits)
{
    ZipArchive zip(path, limits.maxPartBytes);
    if (!zip.IsOpen()) {
        SetError(error, QStringLiteral("the file is not a readable workbook"));
        return false;
    }
    QByteArray workbook;
    if (!ReadPart(zip, "xl/workbook.xml", workbook, error, QStringLiteral("the workbook has no sheet list"), limits))
        return false;
    // Sheets in their order, with the active tab.
    QStringList sheetIds;
    int activeTab = 0;
    {
        QXmlStreamReader xml(workbook);
        while (!xml.atEnd()) {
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
        if (xml.hasError() || sheetIds.isEmpty()) {
            SetError(error, QStringLiteral("the workbook's sheet list is damaged"));
            return false;
        }
    }
    workbook.clear();
    if (activeTab >= sheetIds.size()) activeTab = 0;
    QString sheetPart;
    {
        QByteArray rels;
        if (zip.Read("xl/_rels/workbook.xml.rels", rels) == ZipArchive::ReadResult::Ok) {
            QXmlStreamReader xml(rels);
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == u"Relationship" &&
                    xml.attributes().value("Id") == sheetIds[activeTab]) {
                    sheetPart = JoinPath("xl", xml.attributes().value("Target").toString());
                }
            }
        }
        if (sheetPart.isEmpty()) sheetPart = QStringLiteral("xl/worksheets/sheet%1.xml").arg(activeTab + 1);
    }

    // The sheet first: it tells which shared strings the kept columns use.
    struct SharedRef {
        std::size_t row;
        std::size_t col;
        qsizetype index;
    };
    std::vector<SharedRef> sharedRefs;
    {
        QByteArray data;
        if (!ReadPart(zip, sheetPart, data, error, QStringLiteral("the worksheet is missing or damaged"), limits))
            return false;
        QXmlStreamReader xml(data);
        std::size_t rowIndex = 0;
        std::size_t nextRow = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement() || xml.name() != u"row") continue;
            bool ok = false;
            long long r = xml.attributes().value("r").toLongLong(&ok);
            rowIndex = (ok && r >= 1) ? static_cast<std::size_t>(r - 1) : nextRow;
            nextRow = rowIndex + 1;
            if (rowIndex >= limits.maxRows) {
                SetError(error, QStringLiteral("the worksheet has more than %1 rows").arg(limits.maxRows));
                return false;
            }
            if (sheet.rows.size() <= rowIndex) sheet.rows.resize(rowIndex + 1);
            int nextColumn = 0;
            while (!xml.atEnd()) {
                xml.readNext();
                if (xml.isEndElement() && xml.name() == u"row") break;
                if (!xml.isStartElement() || xml.name() != u"c") continue;
                auto attrs = xml.attributes();
                int col = attrs.hasAttribute("r") ? ColumnOfReference(attrs.value("r")) : nextColumn;
                if (col >= 0) nextColumn = col + 1;
                if (col < 0 || static_cast<std::size_t>(col) >= maxColumns) {
                    xml.skipCurrentElement();
                    continue;
                }
                QString type = attrs.value("t").toString();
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
                if (!haveValue) continue;
                TWorkbookCell cell;
                if (type == u"s") {
                    bool okIndex = false;
                    int i = value.toInt(&okIndex);
                    if (okIndex && i >= 0 && static_cast<std::size_t>(i) < limits.maxSharedStrings)
                        sharedRefs.push_back({rowIndex, static_cast<std::size_t>(col), i});
                } else if (type == u"str" || type == u"inlineStr") {
                    cell.text = value;
                } else if (type == u"b") {
                    cell.text = value == u"1" ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
                } else if (type == u"e") {
                    cell.text = value;
                } else {
                    bool okNumber = false;
                    double d = value.trimmed().toDouble(&okNumber);
                    if (okNumber) {
                        cell.numeric = true;
                        cell.text = NumberCellText(d, &cell.exact);
                    } else {
                        cell.text = value;
                    }
                }
                auto& row = sheet.rows[rowIndex];
                if (row.size() <= static_cast<std::size_t>(col)) row.resize(col + 1);
                row[col] = std::move(cell);
            }
        }
        if (xml.hasError()) {
            SetError(error, QStringLiteral("the worksheet is damaged"));
            return false;
        }
    }

    // Then the shared strings, keeping only those the kept cells refer to.
    QHash<qsizetype, QString> shared;
    {
        QHash<qsizetype, bool> wanted;
        for (const SharedRef& ref : sharedRefs) wanted.insert(ref.index, true);
        QByteArray sst;
        switch (zip.Read("xl/sharedStrings.xml", sst)) {
        case ZipArchive::ReadResult::Ok:
        case ZipArchive::ReadResult::Missing:
            break;
        case ZipArchive::ReadResult::TooBig:
            SetError(error, QStringLiteral("the workbook part xl/sharedStrings.xml is larger than %1 bytes")
                                .arg(limits.maxPartBytes));
            return false;
        case ZipArchive::ReadResult::Damaged:
            SetError(error, QStringLiteral("the workbook's strings are damaged"));
            return false;
        }
        QXmlStreamReader xml(sst);
        qsizetype index = 0;
        // No string table (or an empty one): nothing to read.
        while (!sst.isEmpty() && !xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement() || xml.name() != u"si") continue;
            if (static_cast<std::size_t>(index) >= limits.maxSharedStrings) {
                SetError(error, QStringLiteral("the workbook has more than %1 shared strings").arg(limits.maxSharedStrings));
                return false;
            }
            if (wanted.contains(index)) shared.insert(index, ReadStringItem(xml));
            else xml.skipCurrentElement();
            ++index;
        }
        if (xml.hasError()) {
            SetError(error, QStringLiteral("the workbook's strings are damaged"));
            return false;
        }
    }
    for (const SharedRef& ref : sharedRefs) {
        auto it = shared.constFind(ref.index);
        if (it == shared.constEnd()) continue;
        auto& row = sheet.rows[ref.row];
        if (row.size() <= ref.col) row.resize(ref.col + 1);
        row[ref.col].text = *it;
    }
    return true;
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

bool ReadWorkbook(const QString& path, TWorkbookSheet& sheet, QString* error, std::size_t maxColumns,
                  const TWorkbookLimits& limits)
{
    sheet.rows.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        SetError(error, QStringLiteral("cannot open the file"));
        return false;
    }
    QByteArray magic = f.read(8);
    f.close();
    static const char kOle2[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    if (maxColumns == 0 || maxColumns > kMaxColumns) maxColumns = kMaxColumns;
    bool ok = false;
    if (magic.size() == 8 && memcmp(magic.constData(), kOle2, 8) == 0)
        ok = ReadXls(path, sheet, error, maxColumns, limits);
    else if (magic.startsWith("PK\x03\x04"))
        ok = ReadXlsx(path, sheet, error, maxColumns, limits);
    else
        SetError(error, QStringLiteral("the file is not a workbook"));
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
