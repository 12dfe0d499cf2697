// Replacing a whole file so that readers see either the old contents or the new, never a mix,
// and nobody else can read the new contents while they are written.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace plat::file {

// Writes Data to a new temporary file in Path's folder (mkstemp: a fresh name, never a file or
// link that already exists), sets its mode to Mode before the first byte, fsyncs it, renames it
// over Path and fsyncs the folder. True on success. On failure Path is left as it was, the
// temporary file is removed and errno tells what failed.
bool WriteFileAtomic(const std::string& Path, std::string_view Data, mode_t Mode);

// Mode bits (07777) of the regular file at Path, or Fallback when there is none.
mode_t ExistingModeOr(const std::string& Path, mode_t Fallback);

// Test seam: called with the temporary file's descriptor and name after its mode is set and
// before any byte is written; returning false makes the write fail there. Empty to remove.
using AtomicWriteProbe = std::function<bool(int Fd, const std::string& TempPath)>;
void SetAtomicWriteProbe(AtomicWriteProbe Probe);

}  // namespace plat::file
