#pragma once
// Reading and writing spreadsheet workbooks: .xls (read) and .xlsx (read and write).
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace halvrest {

struct TWorkbookCell {
    QString text;          // a number shows as its integer text when it is whole
    bool numeric = false;  // the cell held a number
    bool exact = true;     // false for a number with more than 15 significant digits
};

// The cells of one sheet: rows[0] is the sheet's first row; a row holds cells from column A.
struct TWorkbookSheet {
    std::vector<std::vector<TWorkbookCell>> rows;
    // The cell at 0-based row and column, or an empty cell.
    TWorkbookCell Cell(std::size_t row, std::size_t column) const;
};

// Bounds of a workbook read, so that a hostile or broken file cannot exhaust memory: a workbook past
// any of them is refused whole.
struct TWorkbookLimits {
    static constexpr std::size_t kMaxPartBytes = 64u * 1024 * 1024;
    std::size_t maxPartBytes = kMaxPartBytes;   // one part of an .xlsx, as inflated (whatever its header says)
    std::size_t maxSharedStrings = 1u << 22;    // entries of an .xlsx's shared string table
    std::size_t maxRows = 1048576;              // rows of the sheet (a spreadsheet's own limit)
    // Cells of an .xls sheet (the .xls library holds every cell of a sheet's size, 16 bytes each).
    // A sheet that claims more than it holds is read at the size it holds.
    std::size_t maxXlsCells = 4u << 20;
};

// One row of the active sheet: its 0-based index and its cells from column A, the trailing empty
// ones dropped. Returns false to stop the read (the read then fails with the error the sink set).
using TWorkbookRowSink = std::function<bool(std::size_t row, std::vector<TWorkbookCell>& cells)>;
// Progress of a read: done of total, in units of the read's own.
using TWorkbookProgress = std::function<void(long long done, long long total)>;

// Reads the active sheet of a workbook (.xls or .xlsx, told apart by content) row by row, without
// holding it whole: rows with no text in the kept columns are skipped. maxColumns > 0 keeps only
// the first columns, so that far-off cells (and the strings only they use) cost no memory.
// Returns false and an error text when the file is missing, not a workbook, damaged or past a
// bound; the sink may have seen rows by then.
bool ReadWorkbookRows(const QString& path, const TWorkbookRowSink& sink, QString* error = nullptr,
                      std::size_t maxColumns = 0, const TWorkbookLimits& limits = {},
                      const TWorkbookProgress& progress = {});

// Reads the active sheet whole (rows without text stay empty); as ReadWorkbookRows otherwise.
bool ReadWorkbook(const QString& path, TWorkbookSheet& sheet, QString* error = nullptr, std::size_t maxColumns = 0,
                  const TWorkbookLimits& limits = {});

// Text of a number as a spreadsheet cell holds it: whole numbers as integer text without exponent.
// exact is set false when the number has more than 15 significant digits.
QString NumberCellText(double value, bool* exact = nullptr);

// Layout of an exported sheet: a heading row and the data rows, every cell as text.
struct TWorkbookLayout {
    QStringList headings;
    double columnWidth = 30;
    std::vector<int> textColumns;  // 0-based columns stored in text format ("@")
};

// Writes an .xlsx workbook: row 1 holds the headings in bold, centred; rows follow from row 2.
// rowAt(i, cells) fills the cells of data row i; progress(done, total) is called now and then.
// libraryFailed is set when the workbook library could not even start a workbook.
bool WriteWorkbook(const QString& path, const TWorkbookLayout& layout, long long rowCount,
                   const std::function<void(long long, QStringList&)>& rowAt,
                   const std::function<void(long long, long long)>& progress = {},
                   QString* error = nullptr, bool* libraryFailed = nullptr);

}  // namespace halvrest
