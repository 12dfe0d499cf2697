// Writes Paradox tables with pxlib's own writer, for the reader's tests and seed corpus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace paradox_test {

struct WField {
    std::string Name;
    uint8_t Type;
    int Length;        // bytes in the record (BCD: 17)
    int Decimals = 0;  // BCD only
};

// A value as pxlib's writer takes it; monostate writes a null (all-zero) field.
// Integers go to Short/Long/Date/Time/AutoInc/Logical, doubles to Number/Currency/Timestamp,
// strings (raw bytes in the table's code page) to Alpha, BCD text, Bytes and blob fields.
using WValue = std::variant<std::monostate, long, double, std::string>;

// Writes DbPath (keyed on the first KeyFields fields, or not keyed with 0) and, when MbPath is
// not empty, the blob file MbPath. Returns "" or pxlib's error text.
std::string WriteTable(const std::string& DbPath, const std::string& MbPath, const std::vector<WField>& Fields,
                       const std::vector<std::vector<WValue>>& Records, int KeyFields);

// pxlib's day numbers: days since 0001-01-01 (that day is 1).
long PxDate(int Year, int Month, int Day);

}  // namespace paradox_test
