// Bounded reader of memo and blob values: the 10-byte leader at the end of a blob field and
// the .MB file it points into. Every offset and length is checked against the field and the
// file before anything is read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat::paradox {

class TReadOnlyFile;

// The leader that ends every blob field: the value's place in the .MB (a 4096-byte block
// whose low byte, the slot, selects the entry of a type-3 block, 0xFF for a type-2 block),
// its length and its modification number. Values no longer than the bytes before the leader
// are held in the record itself.
struct TBlobLeader {
    uint32_t Offset = 0;   // block offset, the slot byte cleared
    uint8_t Slot = 0;
    uint32_t Length = 0;
    uint16_t ModNr = 0;
};

// Reads the leader from the last 10 bytes of a blob field of FieldLength bytes.
TBlobLeader ReadBlobLeader(const uint8_t* Field, int FieldLength);

class TParadoxMemoFile {
public:
    // Opens the .MB at Path; throws EParadoxFormat when it cannot be opened or is no memo file.
    explicit TParadoxMemoFile(const std::string& Path);
    ~TParadoxMemoFile();
    TParadoxMemoFile(const TParadoxMemoFile&) = delete;
    TParadoxMemoFile& operator=(const TParadoxMemoFile&) = delete;

    const std::string& Path() const { return path_; }

    // The value of a blob field (FieldLength bytes at Field). A Graphic value's first 8 stored
    // bytes are a prefix that is not part of the picture. Memo may be null when the value is
    // held in the record. Throws EParadoxFormat on any inconsistency.
    static std::vector<uint8_t> ReadValue(const TParadoxMemoFile* Memo, const uint8_t* Field,
                                          int FieldLength, bool Graphic);

private:
    std::vector<uint8_t> ReadStored(const TBlobLeader& Leader) const;

    std::string path_;
    std::unique_ptr<TReadOnlyFile> file_;
};

}  // namespace plat::paradox
