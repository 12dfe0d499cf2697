#include "ParadoxFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
extern "C" {
#include <paradox.h>
}
#include <stdexcept>

namespace paradox_test {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/paradox-test-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp");
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<WField> AllTypeFields()
{
    return {
        {"ID", pxfLong, 4},
        {"Name", pxfAlpha, 20},
        {"Born", pxfDate, 4},
        {"Small", pxfShort, 2},
        {"Price", pxfCurrency, 8},
        {"Ratio", pxfNumber, 8},
        {"Flag", pxfLogical, 1},
        {"Notes", pxfMemoBLOb, 10 + 10},
        {"Data", pxfBLOb, 10 + 5},
        {"Styled", pxfFmtMemoBLOb, 10 + 4},
        {"Obj", pxfOLE, 10 + 4},
        {"Pic", pxfGraphic, 10 + 4},
        {"At", pxfTime, 4},
        {"Stamp", pxfTimestamp, 8},
        {"Counter", pxfAutoInc, 4},
        {"Amount", pxfBCD, 17, 2},
        {"Raw", pxfBytes, 6},
        {"Gr\xF6\xDF" "e", pxfShort, 2},   // a non-ASCII name in code page 1252
    };
}

static std::string Pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 256);
    return s;
}

std::vector<std::vector<WValue>> AllTypeRecords()
{
    const long ms = ((13L * 60 + 45) * 60 + 30) * 1000 + 250;
    const double stamp = static_cast<double>(PxDate(2024, 2, 29)) * 86400000.0 + ((8.0 * 60 + 15) * 60) * 1000.0;
    std::string memo = "Stra\xDF" "e ";
    while (memo.size() < 300) memo += "long memo text \xE9 ";
    return {
        // Full values; the memo and the blobs go to the .MB (slots and a whole block).
        {1L, std::string("Gr\xFC\xDF" "e \xE9t\xE9"), PxDate(1850, 3, 1), 1234L, 19.99, 3.25, 1L, memo,
         Pattern(3000, 1), Pattern(40, 2), Pattern(50, 3), std::string("PICTHEAD") + Pattern(60, 4), ms, stamp, 7L,
         std::string("12.34"), std::string("ab\x00\xFF" "c", 5), 5L},
        // Negative values; short blobs kept in the record.
        {2L, std::string("Zoe"), PxDate(2031, 12, 31), -5L, -0.75, -2.5, 0L, std::string("short"),
         std::string("xyz"), std::string("f"), std::string("o"), std::string("12345678PQ"), 0L, 86400000.0 + 1000.0, 8L,
         std::string("-7.05"), std::string("\x01", 1), -1L},
        // Everything null but the key.
        {3L, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
        // Zeros are values, not nulls.
        {4L, std::string("0"), PxDate(1, 1, 1), 0L, 0.0, 0.0, 0L, {}, {}, {}, {}, {}, 0L, {}, 0L, std::string("0.00"),
         {}, 0L},
    };
}

std::vector<uint8_t> ReadBytes(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes)
{
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

}  // namespace paradox_test
