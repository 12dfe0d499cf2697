// The statement-cost benchmarks of bench_sql beside SQLite on equal terms (see fair_bench.cpp).
// Returns 0, or 3 when the two sides' answers differ or a side failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sqlbench {

// Sizes: rows of the orders table (customers get a tenth); BudgetSeconds: time each side
// spends at most on one case (every case runs at least one operation).
int RunFairCases(const std::string& Dir, const std::vector<int64_t>& Sizes, double BudgetSeconds);

}  // namespace sqlbench
