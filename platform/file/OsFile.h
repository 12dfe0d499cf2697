// POSIX file primitives of the engine: whole-range pread/pwrite, open-file-description
// byte-range locks and data syncs. Reads, writes, sizes, syncs and closes go through the
// installed file seam (FileOps.h); locks and pauses do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file/FileOps.h"

namespace plat::file {

// Reads or writes Size bytes at Offset, retrying short transfers and EINTR. Returns the
// bytes transferred: less than Size at end of file or on an error (errno tells which).
size_t ReadAt(int Fd, void* Buffer, size_t Size, uint64_t Offset);
size_t WriteAt(int Fd, const void* Buffer, size_t Size, uint64_t Offset);
// Writes the pieces one after another from Offset as one write (TFileOps::WriteGather).
size_t WriteGatherAt(int Fd, const TWritePiece* Pieces, size_t Count, uint64_t Offset);

// Non-blocking byte-range locks owned by the open file description (F_OFD_SETLK), so two
// descriptors of one process exclude each other and closing one never drops the other's
// locks. Ranges may lie beyond the end of the file.
bool LockRange(int Fd, uint64_t Start, uint64_t Length, bool Exclusive);
bool UnlockRange(int Fd, uint64_t Start, uint64_t Length);
// Whether another open file description holds a lock on a byte of [Start, Start + Length):
// Found gets the first such byte (F_OFD_GETLK; this description's own locks never count).
bool FindOthersLock(int Fd, uint64_t Start, uint64_t Length, uint64_t& Found);

// Size of the open file, -1 on failure.
int64_t FileSize(int Fd);
// fdatasync, retried on EINTR.
bool SyncData(int Fd);
// Closes Fd when it is valid.
void CloseFd(int Fd);
// Pause of Ms milliseconds (nothing for 0 or less).
void SleepMs(int Ms);

// Offset of the lock that stands in for a file's share mode: far beyond any page.
constexpr uint64_t kShareLockOffset = 0x4000000000000000ull;

}  // namespace plat::file
