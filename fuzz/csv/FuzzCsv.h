// Entry of the fuzz_csv target, also compiled into editor_tests to replay the corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brenwick {

// The first byte picks the separator (guessed, ',', ';', tab) by its value modulo 4 and a
// preview limit (bit 2: 3 records); the rest is the text. Aborts when a text read without an
// error, written back with CsvLine and read again, gives other records, or when an error names
// no line or a line past the text.
int FuzzCsv(const uint8_t* Data, size_t Size);

}  // namespace brenwick
