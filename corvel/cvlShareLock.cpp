#include "corvel/cvlShareLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "platform/file/OsFile.h"

namespace corvel {

namespace {
constexpr uint64_t kMutex = plat::file::kShareLockOffset;
constexpr uint64_t kReadAccess = kMutex + 1;
constexpr uint64_t kWriteAccess = kMutex + 2;
constexpr uint64_t kDenyRead = kMutex + 3;
constexpr uint64_t kDenyWrite = kMutex + 4;

// Whether another open file description holds a lock on the byte at Offset.
bool HeldByOther(int Fd, uint64_t Offset) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(Offset);
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(Fd, F_OFD_GETLK, &fl) == 0) return fl.l_type != F_UNLCK;
    if (errno != EINTR) return true;  // cannot tell: treat as a conflict
  }
}
// The mutex is held only while a holder checks and takes its bytes: wait for it.
bool WaitForMutex(int Fd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(kMutex);
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(Fd, F_OFD_SETLKW, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}
}  // namespace

TShareMode TShareMode::FromOpenMode(int32_t Mode) {
  TShareMode m;
  int access = Mode & 3;
  m.Read = access != 1;
  m.Write = access != 0;
  switch (Mode & 0x70) {
    case 0x20: m.DenyWrite = true; break;
    case 0x30: m.DenyRead = true; break;
    case 0x40: break;
    default: m.DenyRead = m.DenyWrite = true; break;
  }
  return m;
}

bool TShareLock::Acquire(int Fd, int32_t Mode) {
  Release();
  const TShareMode m = TShareMode::FromOpenMode(Mode);
  const bool writable = (::fcntl(Fd, F_GETFL) & O_ACCMODE) != O_RDONLY;
  // The mutex needs a writable descriptor; without one, take-then-check alone still never
  // lets two conflicting holders in (at worst both back off and retry).
  if (writable && !WaitForMutex(Fd)) return false;
  bool ok = true;
  auto take = [&](bool want, uint64_t at) {
    if (want && ok && !plat::file::LockRange(Fd, at, 1, false)) ok = false;
  };
  take(m.Read, kReadAccess);
  take(m.Write, kWriteAccess);
  take(m.DenyRead, kDenyRead);
  take(m.DenyWrite, kDenyWrite);
  if (ok) {
    if ((m.Read && HeldByOther(Fd, kDenyRead)) || (m.Write && HeldByOther(Fd, kDenyWrite)) ||
        (m.DenyRead && HeldByOther(Fd, kReadAccess)) || (m.DenyWrite && HeldByOther(Fd, kWriteAccess)))
      ok = false;
  }
  if (!ok) plat::file::UnlockRange(Fd, kReadAccess, 4);
  if (writable) plat::file::UnlockRange(Fd, kMutex, 1);
  if (ok) Fd_ = Fd;
  return ok;
}

void TShareLock::Release() {
  if (Fd_ >= 0) plat::file::UnlockRange(Fd_, kMutex, 5);
  Fd_ = -1;
}

}  // namespace corvel
