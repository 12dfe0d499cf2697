// Many live prepared statements beside SQLite (bench_sql --statements, statements_bench.cpp).
// Returns 0, or 3 when a side failed, the sides' answers differ or a target was missed.
#pragma once

#include <string>

namespace sqlbench {

// Count statements of a few SELECT shapes are prepared and run once on each side, each in a
// process of its own, and all kept alive; then each runs again. Probe: each side also runs
// under callgrind (instructions per statement); Self is this program's path for that run.
int RunLiveStatements(const std::string& Dir, int Count, bool Probe, const std::string& Self);
// One side's run for the probe ("engine" or "sqlite"): --statements-child DIR SIDE COUNT.
int RunLiveStatementsChild(const std::string& Dir, const std::string& Side, int Count);

}  // namespace sqlbench
