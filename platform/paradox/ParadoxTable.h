// A Paradox table (.DB, with its .MB for memo and blob values) opened read-only: field and
// index definitions, the record count and records by number. This is the reading core; a
// dataset wraps it for the import.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/FieldTypes.h"
#include "platform/data/Variant.h"
#include "platform/paradox/ParadoxError.h"

namespace plat::paradox {

struct TParadoxFieldDef {
    std::string Name;                 // UTF-8
    plat::data::TFieldType DataType = plat::data::TFieldType::ftUnknown;
    int Size = 0;                     // String and Bytes: length; BCD: decimals; blobs: bytes kept
                                      // in the record; else 0
    bool Required = false;            // validity checks (.VAL) are not read
    uint8_t ParadoxType = 0;          // the header's type code
};

struct TParadoxIndexDef {
    std::string Name;                 // "" for the primary key
    std::string Fields;               // field names joined by ";"
    bool Primary = false;
    bool Unique = false;
};

class TParadoxTable {
public:
    // Opens Path read-only. The header is checked against the file before pxlib reads it; the
    // .MB is the sibling with the table's name and the extension .MB, spelt exactly so or else
    // differing only in case. Throws EParadoxError "Cannot open Paradox table <Path>: <reason>".
    explicit TParadoxTable(const std::string& Path);
    ~TParadoxTable();
    TParadoxTable(const TParadoxTable&) = delete;
    TParadoxTable& operator=(const TParadoxTable&) = delete;

    const std::string& Path() const { return path_; }
    const std::string& MemoPath() const { return memoPath_; }   // "" when the table has none
    int CodePage() const;
    int RecordCount() const { return recordCount_; }
    const std::vector<TParadoxFieldDef>& FieldDefs() const { return fieldDefs_; }
    // The primary key (the first key fields of a keyed table), or nothing. Secondary indexes
    // (.Xnn/.Ynn) are not read.
    const std::vector<TParadoxIndexDef>& IndexDefs() const { return indexDefs_; }
    // Field number of Name, compared without regard to ASCII case; -1 when there is none.
    int FindField(std::string_view Name) const;

    // Makes record RecNo (0 .. RecordCount-1) current. Throws EParadoxError.
    void LoadRecord(int RecNo);
    int CurrentRecord() const { return current_; }
    // Value of field Field of the current record: Null when the field's bytes are all zero;
    // memo and blob values are read from the .MB here. Throws EParadoxError.
    plat::data::Variant FieldValue(int Field);
    // LoadRecord and every field's value.
    std::vector<plat::data::Variant> ReadRecord(int RecNo);

private:
    [[noreturn]] void Fail(const std::string& Reason) const;
    plat::data::Variant Decode(int Field);

    struct TState;
    std::string path_;
    std::string memoPath_;
    std::unique_ptr<TState> state_;
    std::vector<TParadoxFieldDef> fieldDefs_;
    std::vector<TParadoxIndexDef> indexDefs_;
    int recordCount_ = 0;
    int current_ = -1;
};

// The sibling of Path with extension Extension (".MB"): the exact name when it exists, else
// the first entry of the folder, in name order, whose name differs from it only in ASCII case;
// "" when none exists.
std::string FindSiblingFile(const std::string& Path, std::string_view Extension);

}  // namespace plat::paradox
