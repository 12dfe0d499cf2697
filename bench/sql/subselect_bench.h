// The sub-select benchmarks of bench_sql (see subselect_bench.cpp). Each returns 0, or 3 when
// the engines' answers differ or ours failed.
#pragma once

#include <cstdint>
#include <string>

namespace sqlbench {

// Only: run just that query of the sequence (1-based; 0 runs them all).
int RunRandomQueries(const std::string& Dir, int Queries, uint32_t Seed, int MaxRows, int Only = 0);
int RunCorrelatedExists(const std::string& Dir, int Rows);

}  // namespace sqlbench
