// Entry of the fuzz_vrk_open target, also compiled into engine_access_tests to replay the
// corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sarnov {

// The input is a database file, then its journal from the last "SRNVJNL1" on (no journal
// when the magic is absent). Both are written to a scratch folder and the database is
// connected (exclusive, journal recovered), its user and system tables listed, every table
// read along every index field by field, and one row edited. Engine and dataset errors are
// outcomes; a walk longer than twice its table's record count aborts, and anything else (an
// internal assertion, a crash) escapes.
int FuzzVrkOpen(const uint8_t* Data, size_t Size);

// The input form of a database file and its journal (Journal empty: none).
std::vector<uint8_t> VrkOpenInput(const std::vector<uint8_t>& Database, const std::vector<uint8_t>& Journal);

}  // namespace sarnov
