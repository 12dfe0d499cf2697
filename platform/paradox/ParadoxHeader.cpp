#include "platform/paradox/ParadoxHeader.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/paradox/ParadoxError.h"
#include "platform/paradox/ReadOnlyFile.h"

namespace plat::paradox {
namespace {

// The fixed part of the header and the data header that follows it in later versions.
constexpr int kCommonHeaderSize = 0x58;
constexpr int kDataHeaderSize = 0x20;
constexpr int kDataBlockHeadSize = 6;   // next, previous, addDataSize
constexpr int kMaxFields = 255;
// pxlib keeps field names in a buffer of 300 bytes and stops reading at 299 characters.
constexpr int kMaxFieldName = 298;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::string Num(long long v) { return std::to_string(v); }

// Length in the record for a type and the header's size byte; -1 when the pair is invalid.
int FieldLength(uint8_t type, int size)
{
    switch (type) {
    case pxtype::Alpha:
    case pxtype::Bytes:
        return size >= 1 ? size : -1;
    case pxtype::Date:
    case pxtype::Long:
    case pxtype::Time:
    case pxtype::AutoInc:
        return size == 4 ? 4 : -1;
    case pxtype::Short:
        return size == 2 ? 2 : -1;
    case pxtype::Currency:
    case pxtype::Number:
    case pxtype::Timestamp:
        return size == 8 ? 8 : -1;
    case pxtype::Logical:
        return size == 1 ? 1 : -1;
    case pxtype::Memo:
    case pxtype::Blob:
    case pxtype::FmtMemo:
    case pxtype::Ole:
    case pxtype::Graphic:
        return size >= 10 ? size : -1;
    case pxtype::Bcd:
        return size <= 32 ? 17 : -1;
    default:
        return -1;
    }
}

bool KnownType(uint8_t type)
{
    switch (type) {
    case pxtype::Alpha: case pxtype::Date: case pxtype::Short: case pxtype::Long:
    case pxtype::Currency: case pxtype::Number: case pxtype::Logical: case pxtype::Memo:
    case pxtype::Blob: case pxtype::FmtMemo: case pxtype::Ole: case pxtype::Graphic:
    case pxtype::Time: case pxtype::Timestamp: case pxtype::AutoInc: case pxtype::Bcd:
    case pxtype::Bytes:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool IsBlobType(uint8_t Type)
{
    return Type == pxtype::Memo || Type == pxtype::Blob || Type == pxtype::FmtMemo ||
           Type == pxtype::Ole || Type == pxtype::Graphic;
}

TParadoxHeader ReadParadoxHeader(const TReadOnlyFile& File)
{
    if (File.Size() < kCommonHeaderSize)
        Refuse("the file is shorter than a table header (" + Num(static_cast<long long>(File.Size())) +
               " bytes)");
    uint8_t common[kCommonHeaderSize];
    File.ReadAt(0, common, sizeof common, "the table header");

    TParadoxHeader h;
    h.RecordSize = U16(common + 0x00);
    h.HeaderSize = U16(common + 0x02);
    h.FileType = common[0x04];
    const int blockKb = common[0x05];
    const int32_t numRecords = static_cast<int32_t>(U32(common + 0x06));
    h.FileBlocks = U16(common + 0x0C);
    h.FirstBlock = U16(common + 0x0E);
    const int16_t numFields = static_cast<int16_t>(U16(common + 0x21));
    const int16_t keyFields = static_cast<int16_t>(U16(common + 0x23));
    uint32_t encryption = U32(common + 0x25);
    h.FileVersionId = common[0x39];

    if (h.FileType != 0 && h.FileType != 2)
        Refuse("file type " + Num(h.FileType) + " is not a data table");
    if (h.FileVersionId < 3 || h.FileVersionId > 12)
        Refuse("unknown file version " + Num(h.FileVersionId));
    if (blockKb < 1 || blockKb > 32) Refuse("invalid block size " + Num(blockKb) + " KB");
    h.BlockSize = blockKb * 1024;
    if (numFields < 1 || numFields > kMaxFields)
        Refuse("invalid field count " + Num(numFields));
    if (numRecords < 0) Refuse("invalid record count " + Num(numRecords));
    h.NumRecords = numRecords;
    if (h.RecordSize < 1) Refuse("record size 0");
    if (h.RecordSize > h.BlockSize - kDataBlockHeadSize)
        Refuse("record size " + Num(h.RecordSize) + " does not fit in a block of " + Num(h.BlockSize) +
               " bytes");
    if (h.HeaderSize < kCommonHeaderSize || h.HeaderSize > 0x7FFF)
        Refuse("invalid header size " + Num(h.HeaderSize));
    if (static_cast<uint64_t>(h.HeaderSize) > File.Size())
        Refuse("header size " + Num(h.HeaderSize) + " is past the end of the file");
    if (keyFields < 0 || keyFields > numFields)
        Refuse("primary key of " + Num(keyFields) + " fields in a table of " + Num(numFields));
    h.KeyFields = h.FileType == 0 ? keyFields : 0;
    if (h.FileType == 0 && keyFields == 0) Refuse("keyed table without key fields");

    std::vector<uint8_t> head(static_cast<size_t>(h.HeaderSize));
    File.ReadAt(0, head.data(), head.size(), "the table header");
    const int headerSize = h.HeaderSize;

    int pos = kCommonHeaderSize;
    if (h.FileVersionId >= 5) {
        if (pos + kDataHeaderSize > headerSize) Refuse("the header is too short for its data header");
        if (encryption == 0xFF00FF00u) encryption = U32(head.data() + 0x5C);
        h.CodePage = U16(head.data() + 0x6A);
        pos += kDataHeaderSize;
    }
    if (encryption != 0) Refuse("the table is encrypted");

    // Field array {type, size}, the table name pointer and one name pointer per field.
    const int n = numFields;
    if (pos + 2 * n + 4 + 4 * n > headerSize)
        Refuse("field count " + Num(n) + " runs past the header");
    int recordSize = 0;
    for (int i = 0; i < n; ++i) {
        TParadoxFieldInfo f;
        f.Type = head[static_cast<size_t>(pos + 2 * i)];
        const int size = head[static_cast<size_t>(pos + 2 * i + 1)];
        if (!KnownType(f.Type)) Refuse("field " + Num(i + 1) + " has unknown type code " + Num(f.Type));
        f.Length = FieldLength(f.Type, size);
        if (f.Length < 0)
            Refuse("field " + Num(i + 1) + " has invalid size " + Num(size) + " for type code " + Num(f.Type));
        if (f.Type == pxtype::Bcd) f.Decimals = size;
        f.Offset = recordSize;
        recordSize += f.Length;
        h.Fields.push_back(std::move(f));
    }
    if (recordSize != h.RecordSize)
        Refuse("record size " + Num(h.RecordSize) + " differs from the fields' total " + Num(recordSize));
    pos += 2 * n + 4 + 4 * n;

    // Table name: NUL-terminated inside its fixed area.
    const int tableNameLen = h.FileVersionId >= 12 ? 261 : 79;
    if (pos + tableNameLen > headerSize) Refuse("the table name runs past the header");
    if (std::memchr(head.data() + pos, 0, static_cast<size_t>(tableNameLen)) == nullptr)
        Refuse("the table name is not terminated");
    pos += tableNameLen;

    // Field names, each NUL-terminated inside the header.
    for (int i = 0; i < n; ++i) {
        const void* end = std::memchr(head.data() + pos, 0, static_cast<size_t>(headerSize - pos));
        if (end == nullptr) Refuse("the name of field " + Num(i + 1) + " runs past the header");
        const int len = static_cast<int>(static_cast<const uint8_t*>(end) - (head.data() + pos));
        if (len == 0) Refuse("field " + Num(i + 1) + " has no name");
        if (len > kMaxFieldName) Refuse("the name of field " + Num(i + 1) + " is too long");
        h.Fields[static_cast<size_t>(i)].RawName.assign(reinterpret_cast<const char*>(head.data() + pos),
                                                        static_cast<size_t>(len));
        pos += len + 1;
    }

    // Data blocks: follow the chain from the first block; every block lies inside the file,
    // is visited once, holds no more records than fit, and the records add up to the count.
    const int perBlock = (h.BlockSize - kDataBlockHeadSize) / h.RecordSize;
    if (h.FileBlocks > 0x7FFF) Refuse("invalid block count " + Num(h.FileBlocks));
    if ((h.FileBlocks == 0) != (h.FirstBlock == 0) || h.FirstBlock > h.FileBlocks)
        Refuse("first block " + Num(h.FirstBlock) + " of " + Num(h.FileBlocks));
    std::vector<bool> seen(static_cast<size_t>(h.FileBlocks) + 1, false);
    long long records = 0;
    int block = h.FirstBlock;
    while (block != 0) {
        if (block > h.FileBlocks || seen[static_cast<size_t>(block)])
            Refuse("the block chain is broken at block " + Num(block));
        seen[static_cast<size_t>(block)] = true;
        const uint64_t at = static_cast<uint64_t>(h.HeaderSize) +
                            static_cast<uint64_t>(block - 1) * static_cast<uint64_t>(h.BlockSize);
        if (!File.Contains(at, static_cast<uint64_t>(h.BlockSize)))
            Refuse("block " + Num(block) + " lies past the end of the file");
        uint8_t bh[kDataBlockHeadSize];
        File.ReadAt(at, bh, sizeof bh, "a block header");
        const int next = U16(bh);
        const int addDataSize = U16(bh + 4);
        if (addDataSize > (perBlock - 1) * h.RecordSize)
            Refuse("block " + Num(block) + " claims more records than fit");
        records += addDataSize / h.RecordSize + 1;
        block = next;
    }
    if (records != h.NumRecords)
        Refuse("the header counts " + Num(h.NumRecords) + " records, the blocks hold " + Num(records));
    return h;
}

}  // namespace plat::paradox
