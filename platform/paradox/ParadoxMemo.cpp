#include "platform/paradox/ParadoxMemo.h"

#include <cstring>

#include "platform/paradox/ParadoxError.h"
#include "platform/paradox/ReadOnlyFile.h"

namespace plat::paradox {
namespace {

constexpr uint32_t kMbBlock = 4096;
constexpr int kLeaderSize = 10;
constexpr uint32_t kType2HeadSize = 9;    // type, block count, length, modification number
constexpr uint32_t kType3HeadSize = 12;
constexpr uint32_t kType3Slots = 64;
constexpr uint32_t kType3EntrySize = 5;   // offset/16, length/16 rounded up, mod nr, length mod 16
constexpr uint32_t kGraphicPrefix = 8;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::string Num(unsigned long long v) { return std::to_string(v); }

}  // namespace

TBlobLeader ReadBlobLeader(const uint8_t* Field, int FieldLength)
{
    const uint8_t* p = Field + FieldLength - kLeaderSize;
    TBlobLeader l;
    const uint32_t place = U32(p);
    l.Offset = place & 0xFFFFFF00u;
    l.Slot = static_cast<uint8_t>(place & 0xFF);
    l.Length = U32(p + 4);
    l.ModNr = U16(p + 8);
    return l;
}

TParadoxMemoFile::TParadoxMemoFile(const std::string& Path)
    : path_(Path), file_(std::make_unique<TReadOnlyFile>(Path))
{
    // Block 0 is the memo file's header block (type 0).
    uint8_t type = 0xFF;
    if (file_->Size() < kMbBlock) Refuse("the memo file " + Path + " is shorter than its header block");
    file_->ReadAt(0, &type, 1, "the memo file header");
    if (type != 0) Refuse("the memo file " + Path + " has no header block");
}

TParadoxMemoFile::~TParadoxMemoFile() = default;

std::vector<uint8_t> TParadoxMemoFile::ReadValue(const TParadoxMemoFile* Memo, const uint8_t* Field,
                                                 int FieldLength, bool Graphic)
{
    const TBlobLeader leader = ReadBlobLeader(Field, FieldLength);
    const uint32_t inRecord = static_cast<uint32_t>(FieldLength - kLeaderSize);
    std::vector<uint8_t> value;
    if (leader.Length == 0) return value;
    if (leader.Length <= inRecord) {
        value.assign(Field, Field + leader.Length);
    } else {
        if (Memo == nullptr) Refuse("a value is stored in the memo file, which is missing");
        value = Memo->ReadStored(leader);
    }
    if (Graphic) {
        if (value.size() < kGraphicPrefix) Refuse("a graphic value is shorter than its prefix");
        value.erase(value.begin(), value.begin() + kGraphicPrefix);
    }
    return value;
}

std::vector<uint8_t> TParadoxMemoFile::ReadStored(const TBlobLeader& Leader) const
{
    const uint64_t size = file_->Size();
    const std::string where = " at offset " + Num(Leader.Offset) + " of the memo file";
    if (Leader.Offset == 0 || Leader.Offset % kMbBlock != 0)
        Refuse("invalid memo offset " + Num(Leader.Offset));
    if (Leader.Length > size) Refuse("memo length " + Num(Leader.Length) + " is past the end of the memo file");
    uint8_t type = 0;
    file_->ReadAt(Leader.Offset, &type, 1, "a memo block");
    std::vector<uint8_t> value;
    if (type == 2) {
        // One value in one or more whole blocks.
        if (Leader.Slot != 0xFF) Refuse("a single-value memo block" + where + " addressed with slot " + Num(Leader.Slot));
        uint8_t head[kType2HeadSize];
        file_->ReadAt(Leader.Offset, head, sizeof head, "a memo block header");
        const uint32_t blocks = U16(head + 1);
        const uint32_t length = U32(head + 3);
        if (length != Leader.Length)
            Refuse("memo length " + Num(Leader.Length) + " differs from the block's " + Num(length) + where);
        if (blocks == 0 || static_cast<uint64_t>(kType2HeadSize) + length > static_cast<uint64_t>(blocks) * kMbBlock)
            Refuse("memo block" + where + " is too small for its value");
        if (!file_->Contains(static_cast<uint64_t>(Leader.Offset) + kType2HeadSize, length))
            Refuse("memo length " + Num(length) + " is past the end of the memo file");
        value.resize(length);
        file_->ReadAt(static_cast<uint64_t>(Leader.Offset) + kType2HeadSize, value.data(), length, "a memo value");
    } else if (type == 3) {
        // Up to 64 small values in one block, found through the slot table after the header.
        if (Leader.Slot >= kType3Slots) Refuse("memo slot " + Num(Leader.Slot) + where + " is out of range");
        if (!file_->Contains(Leader.Offset, kMbBlock)) Refuse("memo block" + where + " is past the end of the memo file");
        uint8_t entry[kType3EntrySize];
        file_->ReadAt(static_cast<uint64_t>(Leader.Offset) + kType3HeadSize + Leader.Slot * kType3EntrySize, entry,
                      sizeof entry, "a memo slot");
        const uint32_t start = static_cast<uint32_t>(entry[0]) * 16;
        const uint32_t rounded = entry[1];
        const uint32_t rest = entry[4];
        if (rounded == 0 || rest == 0 || rest > 16) Refuse("memo slot " + Num(Leader.Slot) + where + " is empty or damaged");
        const uint32_t length = (rounded - 1) * 16 + rest;
        if (length != Leader.Length)
            Refuse("memo length " + Num(Leader.Length) + " differs from the slot's " + Num(length) + where);
        if (start < kType3HeadSize + kType3Slots * kType3EntrySize || start + length > kMbBlock)
            Refuse("memo slot " + Num(Leader.Slot) + where + " points outside its block");
        value.resize(length);
        file_->ReadAt(static_cast<uint64_t>(Leader.Offset) + start, value.data(), length, "a memo value");
    } else {
        Refuse("memo block" + where + " has type " + Num(type) + ", not a value block");
    }
    return value;
}

}  // namespace plat::paradox
