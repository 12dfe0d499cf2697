#include "card-app/XlsSheetSize.h"
#include "card-app/PrivateFiles.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <memory>

namespace halvrest {
namespace {

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFFu;

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The compound file: its sectors, allocation table and the chains through it.
class CompoundFile {
public:
    explicit CompoundFile(const QString& path) : file_(path) {}

    bool Open(QString& error)
    {
        if (!file_.open(QIODevice::ReadOnly)) return Fail(error, QStringLiteral("cannot open the file"));
        fileSize_ = file_.size();
        unsigned char h[512];
        if (file_.read(reinterpret_cast<char*>(h), 512) != 512 ||
            std::memcmp(h, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) != 0)
            return Fail(error, QStringLiteral("the file is not an .xls workbook"));
        const unsigned shift = U16(h + 0x1E);
        if (shift != 9 && shift != 12) return Fail(error, QStringLiteral("the .xls file's sector size is damaged"));
        sectorSize_ = 1u << shift;
        miniSectorSize_ = 1u << std::min<unsigned>(U16(h + 0x20), 12);
        miniCutoff_ = U32(h + 0x38);
        firstDirectory_ = U32(h + 0x30);
        firstMiniFat_ = U32(h + 0x3C);
        const std::uint64_t sectors = SectorCount();
        // The allocation table's sectors: 109 in the header, the rest in a chain of their own.
        std::vector<std::uint32_t> fatSectors;
        const std::uint32_t fatCount = U32(h + 0x2C);
        if (fatCount > sectors) return Fail(error, QStringLiteral("the .xls file's allocation table is damaged"));
        for (int i = 0; i < 109 && fatSectors.size() < fatCount; ++i) fatSectors.push_back(U32(h + 0x4C + 4 * i));
        std::uint32_t difat = U32(h + 0x44);
        std::vector<unsigned char> sector(sectorSize_);
        for (std::uint64_t guard = 0; fatSectors.size() < fatCount && difat < sectors; ++guard) {
            if (guard > sectors || !ReadSector(difat, sector.data()))
                return Fail(error, QStringLiteral("the .xls file's allocation table is damaged"));
            const std::size_t per = sectorSize_ / 4 - 1;
            for (std::size_t i = 0; i < per && fatSectors.size() < fatCount; ++i) fatSectors.push_back(U32(&sector[4 * i]));
            difat = U32(&sector[4 * per]);
        }
        if (fatSectors.size() < fatCount) return Fail(error, QStringLiteral("the .xls file's allocation table is damaged"));
        fat_.reserve(fatCount * (sectorSize_ / 4));
        for (std::uint32_t s : fatSectors) {
            if (!ReadSector(s, sector.data()))
                return Fail(error, QStringLiteral("the .xls file's allocation table is damaged"));
            for (std::size_t i = 0; i < sectorSize_ / 4; ++i) fat_.push_back(U32(&sector[4 * i]));
        }
        return true;
    }

    // The file offsets of the sectors of the chain from start; false when it loops or leaves the file.
    bool Chain(std::uint32_t start, std::vector<std::int64_t>& offsets) const
    {
        offsets.clear();
        const std::uint64_t sectors = SectorCount();
        for (std::uint32_t s = start; s != kEndOfChain;) {
            if (s >= sectors || s >= fat_.size() || offsets.size() > sectors) return false;
            offsets.push_back(SectorOffset(s));
            s = fat_[s];
        }
        return true;
    }

    // The chain of 4-byte entries (allocation tables of the mini stream) read whole.
    bool ReadTable(std::uint32_t start, std::vector<std::uint32_t>& table)
    {
        std::vector<std::int64_t> offsets;
        if (!Chain(start, offsets)) return false;
        std::vector<unsigned char> sector(sectorSize_);
        for (std::int64_t off : offsets) {
            if (!ReadAt(off, sector.data(), sectorSize_)) return false;
            for (std::size_t i = 0; i < sectorSize_ / 4; ++i) table.push_back(U32(&sector[4 * i]));
        }
        return true;
    }

    bool ReadAt(std::int64_t offset, unsigned char* out, std::size_t n)
    {
        if (offset < 0 || offset + static_cast<std::int64_t>(n) > fileSize_) return false;
        return file_.seek(offset) && file_.read(reinterpret_cast<char*>(out), static_cast<qint64>(n)) == static_cast<qint64>(n);
    }

    std::size_t SectorSize() const { return sectorSize_; }
    std::size_t MiniSectorSize() const { return miniSectorSize_; }
    std::uint32_t MiniCutoff() const { return miniCutoff_; }
    std::uint32_t FirstDirectory() const { return firstDirectory_; }
    std::uint32_t FirstMiniFat() const { return firstMiniFat_; }

private:
    static bool Fail(QString& error, const QString& text)
    {
        error = text;
        return false;
    }
    std::uint64_t SectorCount() const { return fileSize_ > 0 ? static_cast<std::uint64_t>(fileSize_) / sectorSize_ : 0; }
    std::int64_t SectorOffset(std::uint32_t s) const { return (static_cast<std::int64_t>(s) + 1) * sectorSize_; }
    bool ReadSector(std::uint32_t s, unsigned char* out) { return ReadAt(SectorOffset(s), out, sectorSize_); }

    QFile file_;
    std::int64_t fileSize_ = 0;
    std::size_t sectorSize_ = 512;
    std::size_t miniSectorSize_ = 64;
    std::uint32_t miniCutoff_ = 4096;
    std::uint32_t firstDirectory_ = kFreeSector;
    std::uint32_t firstMiniFat_ = kEndOfChain;
    std::vector<std::uint32_t> fat_;
};

// One stream of the compound file read in order: its blocks' file offsets and a one-block cache.
class StreamReader {
public:
    StreamReader(CompoundFile& cf, std::vector<std::int64_t> blocks, std::size_t blockSize, std::uint64_t size)
        : cf_(cf), blocks_(std::move(blocks)), blockSize_(blockSize), size_(size), cache_(blockSize)
    {
    }
    std::uint64_t Size() const { return size_; }
    // The file offset of stream byte pos.
    std::int64_t FileOffset(std::uint64_t pos) const { return blocks_[pos / blockSize_] + static_cast<std::int64_t>(pos % blockSize_); }
    bool Read(std::uint64_t pos, unsigned char* out, std::size_t n)
    {
        if (pos + n > size_) return false;
        while (n > 0) {
            const std::size_t block = static_cast<std::size_t>(pos / blockSize_);
            if (block != cached_) {
                if (!cf_.ReadAt(blocks_[block], cache_.data(), blockSize_)) return false;
                cached_ = block;
            }
            const std::size_t within = static_cast<std::size_t>(pos % blockSize_);
            const std::size_t take = std::min(n, blockSize_ - within);
            std::memcpy(out, &cache_[within], take);
            out += take;
            pos += take;
            n -= take;
        }
        return true;
    }

private:
    CompoundFile& cf_;
    std::vector<std::int64_t> blocks_;
    std::size_t blockSize_;
    std::uint64_t size_;
    std::vector<unsigned char> cache_;
    std::size_t cached_ = static_cast<std::size_t>(-1);
};

// Finds the workbook stream ("Workbook", or "Book" for BIFF5) and maps its blocks.
bool OpenWorkbookStream(CompoundFile& cf, std::unique_ptr<StreamReader>& out, QString& error)
{
    std::vector<std::int64_t> dirSectors;
    if (!cf.Chain(cf.FirstDirectory(), dirSectors)) {
        error = QStringLiteral("the .xls file's directory is damaged");
        return false;
    }
    struct Entry {
        std::uint32_t start = kEndOfChain;
        std::uint64_t size = 0;
        bool found = false;
    } root, book;
    std::vector<unsigned char> sector(cf.SectorSize());
    for (std::int64_t off : dirSectors) {
        if (!cf.ReadAt(off, sector.data(), sector.size())) {
            error = QStringLiteral("the .xls file's directory is damaged");
            return false;
        }
        for (std::size_t e = 0; e + 128 <= sector.size(); e += 128) {
            const unsigned char* d = &sector[e];
            const unsigned nameBytes = std::min<unsigned>(U16(d + 0x40), 64);
            QString name;
            for (unsigned i = 0; i + 1 < nameBytes; i += 2) {
                const char16_t c = static_cast<char16_t>(U16(d + i));
                if (c == 0) break;
                name.append(QChar(c));
            }
            const unsigned type = d[0x42];
            Entry entry{U32(d + 0x74), U32(d + 0x78), true};
            if (type == 5) root = entry;
            else if (type == 2 && (name == u"Workbook" || (name == u"Book" && !book.found))) book = entry;
        }
    }
    if (!book.found) {
        error = QStringLiteral("the .xls file holds no workbook");
        return false;
    }
    std::vector<std::int64_t> blocks;
    std::size_t blockSize = cf.SectorSize();
    if (book.size < cf.MiniCutoff()) {
        // A small stream lives in the mini stream: 64-byte blocks inside the root entry's stream.
        std::vector<std::int64_t> rootSectors;
        std::vector<std::uint32_t> miniFat;
        if (!root.found || !cf.Chain(root.start, rootSectors) || !cf.ReadTable(cf.FirstMiniFat(), miniFat)) {
            error = QStringLiteral("the .xls file's small-stream table is damaged");
            return false;
        }
        blockSize = cf.MiniSectorSize();
        const std::size_t perSector = cf.SectorSize() / blockSize;
        for (std::uint32_t m = book.start; m != kEndOfChain;) {
            if (m >= miniFat.size() || m / perSector >= rootSectors.size() || blocks.size() > miniFat.size()) {
                error = QStringLiteral("the .xls file's small-stream table is damaged");
                return false;
            }
            blocks.push_back(rootSectors[m / perSector] + static_cast<std::int64_t>((m % perSector) * blockSize));
            m = miniFat[m];
        }
    } else if (!cf.Chain(book.start, blocks)) {
        error = QStringLiteral("the .xls file's workbook stream is damaged");
        return false;
    }
    // A stream longer than its blocks is read as far as they go.
    const std::uint64_t size = std::min<std::uint64_t>(book.size, static_cast<std::uint64_t>(blocks.size()) * blockSize);
    out = std::make_unique<StreamReader>(cf, std::move(blocks), blockSize, size);
    return true;
}

constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kDimension = 0x0200;
constexpr std::uint16_t kNumber = 0x0203, kBoolErr = 0x0205, kRk = 0x027E, kLabel = 0x0204, kLabelSst = 0x00FD,
                        kMulRk = 0x00BD;

}  // namespace

bool ScanXlsSheetSizes(const QString& path, std::vector<TXlsSheetSize>& sheets, QString* error)
{
    sheets.clear();
    QString reason;
    CompoundFile cf(path);
    std::unique_ptr<StreamReader> stream;
    if (!cf.Open(reason) || !OpenWorkbookStream(cf, stream, reason)) {
        if (error) *error = reason;
        return false;
    }
    bool biff8 = true;
    bool first = true;
    TXlsSheetSize* current = nullptr;
    unsigned char head[4];
    unsigned char body[16];
    for (std::uint64_t pos = 0; pos + 4 <= stream->Size();) {
        if (!stream->Read(pos, head, 4)) break;
        const std::uint16_t type = U16(head);
        const std::uint16_t length = U16(head + 2);
        if (type == 0 && length == 0) break;  // an end some writers use
        const std::uint64_t at = pos + 4;
        pos = at + length;
        if (pos > stream->Size()) break;
        const std::size_t have = std::min<std::size_t>(length, sizeof body);
        if (!stream->Read(at, body, have)) break;
        if (type == kBof) {
            if (first && have >= 2) biff8 = U16(body) == 0x0600;
            if (!first) {
                sheets.emplace_back();
                current = &sheets.back();
            }
            first = false;
            continue;
        }
        if (!current) continue;
        if (type == kEof) {
            current = nullptr;
        } else if (type == kDimension) {
            const std::size_t rowAt = biff8 ? 4 : 2, rowBytes = biff8 ? 4 : 2, columnAt = biff8 ? 10 : 6;
            if (have < columnAt + 2) continue;
            current->hasDimension = true;
            current->claimedRows = biff8 ? U32(body + rowAt) : U16(body + rowAt);
            current->claimedColumns = U16(body + columnAt);
            current->rowBytes.clear();
            current->columnBytes.clear();
            for (std::size_t i = 0; i < rowBytes; ++i) current->rowBytes.push_back(stream->FileOffset(at + rowAt + i));
            for (std::size_t i = 0; i < 2; ++i) current->columnBytes.push_back(stream->FileOffset(at + columnAt + i));
        } else if ((type == kNumber || type == kBoolErr || type == kRk || type == kLabel || type == kLabelSst ||
                    type == kMulRk) &&
                   have >= 4) {
            const std::uint64_t row = U16(body), column = U16(body + 2);
            std::uint64_t last = column;
            if (type == kMulRk && length > 10) {
                // 6-byte entries after row and first column, the last column at the end; the .xls
                // library counts them its own way (one more for an odd length): take the larger.
                const std::uint64_t entries = std::max<std::uint64_t>((length - 6u) / 6u, (length - 10u + 5u) / 6u);
                last = column + entries - 1;
            }
            current->rows = std::max(current->rows, row + 1);
            current->columns = std::max(current->columns, last + 1);
        }
    }
    return true;
}

bool WriteXlsWithRealSizes(const QString& source, const QString& target, const std::vector<TXlsSheetSize>& sheets)
{
    QFile in(source);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !PreparePrivateFile(target) || !out.open(QIODevice::ReadWrite)) return false;
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty())
        if (out.write(chunk) != chunk.size()) return false;
    if (in.error() != QFileDevice::NoError) return false;
    auto put = [&](const std::vector<std::int64_t>& at, std::uint64_t value) {
        for (std::size_t i = 0; i < at.size(); ++i) {
            const char byte = static_cast<char>((value >> (8 * i)) & 0xFF);
            if (!out.seek(at[i]) || out.write(&byte, 1) != 1) return false;
        }
        return true;
    };
    for (const TXlsSheetSize& s : sheets) {
        if (!s.hasDimension) continue;
        if (!put(s.rowBytes, std::max<std::uint64_t>(s.rows, 1)) || !put(s.columnBytes, std::max<std::uint64_t>(s.columns, 1)))
            return false;
    }
    return out.flush();
}

}  // namespace halvrest
