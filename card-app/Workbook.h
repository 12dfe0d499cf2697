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

// Reads the active sheet of a workbook (.xls or .xlsx, told apart by content).
// Returns false and an error text when the file is missing, not a workbook or damaged.
// maxColumns > 0 keeps only the first columns, so that far-off cells cost no memory.
bool ReadWorkbook(const QString& path, TWorkbookSheet& sheet, QString* error = nullptr, std::size_t maxColumns = 0);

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
