#pragma once
// The size of each worksheet of an .xls (a BIFF5/BIFF8 workbook stream inside a compound file),
// as its DIMENSION record claims it and as its cells really span it. The .xls reader allocates a
// cell for every position of the claimed size, so a few-kilobyte file claiming 65,536 x 256 cells
// costs hundreds of megabytes; the reader checks the sizes here first and, where a claim is past
// its bound, hands the library a private copy whose DIMENSION records state the real size.
#include <QString>

#include <cstdint>
#include <vector>

namespace halvrest {

struct TXlsSheetSize {
    bool hasDimension = false;
    std::uint64_t claimedRows = 0;     // DIMENSION: one past the last row
    std::uint64_t claimedColumns = 0;  // DIMENSION: one past the last column
    std::uint64_t rows = 0;            // one past the last row holding a cell (0: no cell)
    std::uint64_t columns = 0;         // one past the last column holding a cell
    // Where the DIMENSION's row and column ends lie in the file (one offset per byte).
    std::vector<std::int64_t> rowBytes, columnBytes;
};

// Walks the workbook stream of the compound file at path. False with the reason when the file is
// not a compound file holding a workbook stream, or the stream is damaged.
bool ScanXlsSheetSizes(const QString& path, std::vector<TXlsSheetSize>& sheets, QString* error);

// Writes a copy of source to target (mode 0600) whose DIMENSION records of the given sheets state
// their real size (at least 1 x 1). False when the copy cannot be written.
bool WriteXlsWithRealSizes(const QString& source, const QString& target, const std::vector<TXlsSheetSize>& sheets);

}  // namespace halvrest
