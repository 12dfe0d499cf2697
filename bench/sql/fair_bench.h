// The statement-cost benchmarks of bench_sql beside SQLite on equal terms (see fair_bench.cpp).
// Returns 0, or 3 when the two sides' answers differ or a side failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sqlbench {

// Sizes: rows of the orders table (customers get a tenth); BudgetSeconds: time each side
// spends at most on one case (every case runs at least one operation). Probe: each side's
// cases are also counted under callgrind and strace (instructions, allocator and system calls
// per operation); Self is this program's path for those runs. Only: one case's name (empty:
// every case).
int RunFairCases(const std::string& Dir, const std::vector<int64_t>& Sizes, double BudgetSeconds, bool Probe,
                 const std::string& Self, const std::string& Only);
// One side's probed run ("engine" or "sqlite") on the database at Path (without its suffix),
// loaded for Rows: the cases with fixed operation counts, each marked for the probe; the
// results are written to ResultFile.
int RunFairChild(const std::string& Path, const std::string& Side, int64_t Rows, const std::string& ResultFile,
                 const std::string& Only);

}  // namespace sqlbench
