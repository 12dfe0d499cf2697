// Counting what a stretch of a benchmark costs beside its wall time: instructions and
// allocations (this program run again under valgrind's callgrind) and system calls (run again
// under strace). The program run so marks each measured stretch with ProbeBegin/ProbeEnd; the
// parent reads the counts of each stretch by its name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sqlbench {

// In the program being probed: a measured stretch named Name starts or ends. Under callgrind
// the instructions between them are dumped under Name; under strace a marker call (a write to
// descriptor -1 carrying the name) bounds them. Nothing else happens outside both tools.
void ProbeBegin(const std::string& Name);
void ProbeEnd(const std::string& Name);
// Whether this program was built with callgrind's client requests.
bool ProbeHasCallgrind();

struct TCallgrindCounts {
  double Instructions = -1;
  double Allocs = 0;  // calls of malloc, calloc, realloc, aligned allocations
  double Frees = 0;   // calls of free
};

// Runs Argv (this program with its child arguments) under callgrind, instrumented only in the
// marked stretches; each stretch's counts by name. Work: a folder for the dumps (KeepIn, when
// not empty, receives a copy of each dump as Prefix + name + ".cg"). Note: why there are no
// counts, when there are none.
std::map<std::string, TCallgrindCounts> RunUnderCallgrind(const std::vector<std::string>& Argv,
                                                         const std::string& Work, const std::string& KeepIn,
                                                         const std::string& Prefix, std::string& Note);

// Runs Argv under strace (every thread followed); the system calls made inside each marked
// stretch, by stretch and by call name (the marker calls left out).
std::map<std::string, std::map<std::string, int64_t>> RunUnderStrace(const std::vector<std::string>& Argv,
                                                                     const std::string& Work, std::string& Note);

}  // namespace sqlbench
