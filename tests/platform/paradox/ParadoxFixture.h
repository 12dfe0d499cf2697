// A folder of test tables: one written by pxlib with every type it writes, and helpers to
// damage copies of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PxWriter.h"

namespace paradox_test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& Name) const { return path_ + "/" + Name; }

private:
    std::string path_;
};

// The fields of the full table: keyed on ID; every type pxlib's writer writes.
std::vector<WField> AllTypeFields();
// Its records: full values, negative values and short blobs, all null but the key, zeros.
std::vector<std::vector<WValue>> AllTypeRecords();

std::vector<uint8_t> ReadBytes(const std::string& Path);
void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes);

}  // namespace paradox_test
