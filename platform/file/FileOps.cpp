#include "platform/file/FileOps.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

namespace plat::file {

namespace {

class TOsFileOps final : public TFileOps {
public:
  int Open(const char* Path, int Flags, unsigned Mode) override {
    for (;;) {
      int fd = ::open(Path, Flags | O_CLOEXEC, static_cast<mode_t>(Mode));
      if (fd >= 0 || errno != EINTR) return fd;
    }
  }

  size_t Read(int Fd, void* Buffer, size_t Size, uint64_t Offset) override {
    auto* p = static_cast<uint8_t*>(Buffer);
    size_t done = 0;
    while (done < Size) {
      ssize_t n = ::pread(Fd, p + done, Size - done, static_cast<off_t>(Offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (n == 0) break;  // end of file
      done += static_cast<size_t>(n);
    }
    return done;
  }

  size_t Write(int Fd, const void* Buffer, size_t Size, uint64_t Offset) override {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    size_t done = 0;
    while (done < Size) {
      ssize_t n = ::pwrite(Fd, p + done, Size - done, static_cast<off_t>(Offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (n == 0) {
        errno = ENOSPC;
        break;
      }
      done += static_cast<size_t>(n);
    }
    return done;
  }

  // pwritev over the pieces, at most IOV_MAX at a time, continuing after short transfers.
  size_t WriteGather(int Fd, const TWritePiece* Pieces, size_t Count, uint64_t Offset) override {
    size_t done = 0;
    size_t first = 0;   // the piece the next transfer starts in
    size_t within = 0;  // bytes of it already written
    iovec iov[IOV_MAX < 256 ? IOV_MAX : 256];
    constexpr size_t kMaxIov = sizeof iov / sizeof iov[0];
    while (first < Count) {
      if (within == Pieces[first].Size) {  // an empty piece
        ++first;
        within = 0;
        continue;
      }
      size_t n = 0;
      for (size_t i = first; i < Count && n < kMaxIov; ++i, ++n) {
        const size_t skip = i == first ? within : 0;
        iov[n].iov_base = const_cast<uint8_t*>(static_cast<const uint8_t*>(Pieces[i].Bytes) + skip);
        iov[n].iov_len = Pieces[i].Size - skip;
      }
      ssize_t w = ::pwritev(Fd, iov, static_cast<int>(n), static_cast<off_t>(Offset + done));
      if (w < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (w == 0) {
        errno = ENOSPC;
        break;
      }
      done += static_cast<size_t>(w);
      size_t left = static_cast<size_t>(w);
      while (left > 0) {
        const size_t rest = Pieces[first].Size - within;
        if (left < rest) {
          within += left;
          left = 0;
        } else {
          left -= rest;
          ++first;
          within = 0;
        }
      }
    }
    return done;
  }

  bool Truncate(int Fd, uint64_t Size) override {
    for (;;) {
      if (::ftruncate(Fd, static_cast<off_t>(Size)) == 0) return true;
      if (errno != EINTR) return false;
    }
  }

  int Reserve(int Fd, uint64_t Offset, uint64_t Length) override {
    if (Length == 0) return 0;
    int e;
    do e = ::posix_fallocate(Fd, static_cast<off_t>(Offset), static_cast<off_t>(Length));
    while (e == EINTR);
    // File systems without allocation support: the size alone, so the write later reports
    // a full disk instead.
    if (e == EOPNOTSUPP || e == EINVAL) {
      struct stat st;
      if (::fstat(Fd, &st) != 0) return errno;
      if (static_cast<uint64_t>(st.st_size) < Offset + Length && !Truncate(Fd, Offset + Length)) return errno;
      return 0;
    }
    return e;
  }

  bool Sync(int Fd) override {
    for (;;) {
      if (::fdatasync(Fd) == 0) return true;
      if (errno != EINTR) return false;
    }
  }

  bool SyncFolder(const char* Path) override {
    int fd = ::open(FolderOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok;
    for (;;) {
      ok = ::fsync(fd) == 0;
      if (ok || errno != EINTR) break;
    }
    int e = errno;
    ::close(fd);
    errno = e;
    return ok;
  }

  int Close(int Fd) override { return Fd >= 0 ? ::close(Fd) : 0; }

  int64_t Size(int Fd) override {
    struct stat st;
    if (Fd < 0 || ::fstat(Fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
  }
};

TOsFileOps& OsOps() {
  static TOsFileOps ops;
  return ops;
}

std::atomic<TFileOps*> gInstalled{nullptr};

}  // namespace

size_t TFileOps::WriteGather(int Fd, const TWritePiece* Pieces, size_t Count, uint64_t Offset) {
  size_t total = 0;
  for (size_t i = 0; i < Count; ++i) total += Pieces[i].Size;
  std::vector<uint8_t> all(total);
  size_t at = 0;
  for (size_t i = 0; i < Count; ++i) {
    if (Pieces[i].Size) std::memcpy(all.data() + at, Pieces[i].Bytes, Pieces[i].Size);
    at += Pieces[i].Size;
  }
  return Write(Fd, all.data(), total, Offset);
}

TFileOps& OsFileOps() { return OsOps(); }

TFileOps& FileOps() {
  TFileOps* ops = gInstalled.load(std::memory_order_acquire);
  return ops ? *ops : OsOps();
}

TFileOps* InstallFileOps(TFileOps* Ops) {
  TFileOps* old = gInstalled.exchange(Ops, std::memory_order_acq_rel);
  return old ? old : &OsOps();
}

int OpenFile(const std::string& Path, int Flags, unsigned Mode) { return FileOps().Open(Path.c_str(), Flags, Mode); }
bool Truncate(int Fd, uint64_t Size) { return FileOps().Truncate(Fd, Size); }
int Reserve(int Fd, uint64_t Offset, uint64_t Length) { return FileOps().Reserve(Fd, Offset, Length); }
bool SyncFolder(const std::string& Path) { return FileOps().SyncFolder(Path.c_str()); }

std::string FolderOf(const std::string& Path) {
  const size_t slash = Path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : Path.substr(0, slash);
}

}  // namespace plat::file
