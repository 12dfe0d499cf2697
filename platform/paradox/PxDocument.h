// One .DB file opened with pxlib. pxlib's errors become EParadoxFormat through its error
// handler, and every byte pxlib allocates comes from an arena owned by the document, so an
// error thrown out of the middle of a pxlib call leaks nothing: the document is dropped as a
// whole and pxlib's own clean-up is never needed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct px_doc;

namespace plat::paradox {

class TReadOnlyFile;

class TPxDocument {
public:
    // Opens File (whose header has been checked) read-only through a handle of its own.
    explicit TPxDocument(const TReadOnlyFile& File);
    ~TPxDocument();
    TPxDocument(const TPxDocument&) = delete;
    TPxDocument& operator=(const TPxDocument&) = delete;

    int NumFields() const;
    int NumRecords() const;
    int RecordSize() const;
    std::string FieldName(int Index) const;
    int FieldType(int Index) const;
    int FieldLength(int Index) const;

    // Copies record RecNo (0-based) into Buffer (RecordSize bytes).
    void GetRecord(int RecNo, uint8_t* Buffer);

    // Values of non-null fields, as pxlib decodes them.
    double GetDouble(const uint8_t* Data);
    int32_t GetLong(const uint8_t* Data);
    int16_t GetShort(const uint8_t* Data);
    int GetByte(const uint8_t* Data);
    // The BCD value as text with "." as decimal point; Decimals as in the header.
    std::string GetBcd(const uint8_t* Data, int Decimals);

    struct TArena;  // the allocations pxlib made for this document (PxDocument.cpp)

private:
    std::unique_ptr<TArena> arena_;
    std::FILE* fp_ = nullptr;
    px_doc* doc_ = nullptr;
};

}  // namespace plat::paradox
