// Entry of the fuzz_sql_parser target, also compiled into engine_sql_tests to replay the corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sarnov {

// Runs the bytes as one SQL statement through the query provider against a "MEMORY" database
// holding T, U, V and W (at most 4 rows each), built once and again after an input that may
// have changed it: prepare and plan always; a statement naming at most 4 tables is also
// executed. Engine and value errors are outcomes; anything else (an internal assertion, a
// crash) escapes.
int FuzzSqlParser(const uint8_t* Data, size_t Size);

}  // namespace sarnov
