// The header of a Paradox .DB file, read and checked against the file before pxlib sees it.
// Every count, size, type code and block number is checked, so that pxlib, which trusts
// them, only ever reads a header that describes the file it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::paradox {

class TReadOnlyFile;

// Paradox field type codes as stored in the header.
namespace pxtype {
constexpr uint8_t Alpha = 0x01, Date = 0x02, Short = 0x03, Long = 0x04, Currency = 0x05,
                  Number = 0x06, Logical = 0x09, Memo = 0x0C, Blob = 0x0D, FmtMemo = 0x0E,
                  Ole = 0x0F, Graphic = 0x10, Time = 0x14, Timestamp = 0x15, AutoInc = 0x16,
                  Bcd = 0x17, Bytes = 0x18;
}  // namespace pxtype

// True for the types whose values live in the .MB file behind a 10-byte leader.
bool IsBlobType(uint8_t Type);

struct TParadoxFieldInfo {
    uint8_t Type = 0;
    int Length = 0;     // bytes in the record (17 for BCD)
    int Decimals = 0;   // BCD only: the header's size byte
    int Offset = 0;     // of the field in the record
    std::string RawName;  // in the table's code page
};

struct TParadoxHeader {
    int RecordSize = 0;
    int HeaderSize = 0;
    int FileType = 0;       // 0 keyed, 2 not keyed
    int BlockSize = 0;      // bytes
    int NumRecords = 0;
    int FileBlocks = 0;
    int FirstBlock = 0;
    int KeyFields = 0;      // the first KeyFields fields form the primary key
    int FileVersionId = 0;
    int CodePage = 0;       // 0 when the header has none
    std::vector<TParadoxFieldInfo> Fields;
};

// Reads the header of File and checks it, and the chain of data blocks it names, against the
// file. Throws EParadoxFormat with the reason when anything does not fit.
TParadoxHeader ReadParadoxHeader(const TReadOnlyFile& File);

}  // namespace plat::paradox
