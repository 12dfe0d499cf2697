// Entry of the fuzz_sql_parser target, also compiled into engine_sql_tests to replay the corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sarnov {

// Runs the bytes as one SQL statement through the statement driver (every statement kind's
// clause order over a small catalog); the values of a passing INSERT or UPDATE are then
// evaluated over a sample row. Exceptions other than value errors are left to escape.
int FuzzSqlParser(const uint8_t* Data, size_t Size);

}  // namespace sarnov
