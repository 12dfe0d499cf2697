#include "platform/file/OsFile.h"

#include "platform/file/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace plat::file {

size_t ReadAt(int Fd, void* Buffer, size_t Size, uint64_t Offset) {
  return FileOps().Read(Fd, Buffer, Size, Offset);
}

size_t WriteAt(int Fd, const void* Buffer, size_t Size, uint64_t Offset) {
  return FileOps().Write(Fd, Buffer, Size, Offset);
}

size_t WriteGatherAt(int Fd, const TWritePiece* Pieces, size_t Count, uint64_t Offset) {
  return FileOps().WriteGather(Fd, Pieces, Count, Offset);
}

static bool SetLock(int Fd, short Type, uint64_t Start, uint64_t Length) {
  if (Fd < 0 || Length == 0) {
    errno = EBADF;
    return Length == 0 && Fd >= 0;
  }
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);  // l_pid must be 0 for OFD locks
  fl.l_type = Type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(Start);
  fl.l_len = static_cast<off_t>(Length);
  for (;;) {
    if (::fcntl(Fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool LockRange(int Fd, uint64_t Start, uint64_t Length, bool Exclusive) {
  return SetLock(Fd, Exclusive ? F_WRLCK : F_RDLCK, Start, Length);
}

bool UnlockRange(int Fd, uint64_t Start, uint64_t Length) {
  return SetLock(Fd, F_UNLCK, Start, Length);
}

bool FindOthersLock(int Fd, uint64_t Start, uint64_t Length, uint64_t& Found) {
  if (Fd < 0 || Length == 0) return false;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;  // conflicts with every lock of another description
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(Start);
  fl.l_len = static_cast<off_t>(Length);
  while (::fcntl(Fd, F_OFD_GETLK, &fl) != 0)
    if (errno != EINTR) return false;
  if (fl.l_type == F_UNLCK) return false;
  Found = std::max<uint64_t>(Start, static_cast<uint64_t>(fl.l_start));
  return true;
}

int64_t FileSize(int Fd) { return FileOps().Size(Fd); }

bool SyncData(int Fd) { return FileOps().Sync(Fd); }

void CloseFd(int Fd) {
  if (Fd >= 0) FileOps().Close(Fd);
}

void SleepMs(int Ms) {
  if (Ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

}  // namespace plat::file
