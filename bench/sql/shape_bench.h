// Statement shapes of bench_sql whose plans decide their cost, beside SQLite on equal terms
// (see shape_bench.cpp). Returns 0, or 3 when the two sides' answers differ or a side failed.
#pragma once

#include <string>

namespace sqlbench {

// Only: one case's name (empty: every case). Callgrind: each side also runs once under
// valgrind's callgrind, and the instructions of each statement are reported; Self is this
// program's path for that run.
int RunShapeCases(const std::string& Dir, const std::string& Only, double BudgetSeconds, bool Callgrind,
                  const std::string& Self);
// One side's run under callgrind ("sqlite" or "engine"): each case's statement once, its
// instructions dumped under the case's name.
int RunShapeChild(const std::string& Dir, const std::string& Side, const std::string& Only);

}  // namespace sqlbench
