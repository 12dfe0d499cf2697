#include "platform/file/FaultFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::file {

const char* FileOpName(TFileOp Op) {
  switch (Op) {
    case TFileOp::Write: return "write";
    case TFileOp::Truncate: return "truncate";
    case TFileOp::Reserve: return "reserve";
    case TFileOp::Sync: return "sync";
    case TFileOp::SyncFolder: return "folder sync";
    case TFileOp::Read: return "read";
  }
  return "?";
}

namespace {
std::vector<uint8_t> ReadWholeFile(const std::string& Path) {
  std::vector<uint8_t> out;
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  int64_t size = OsFileOps().Size(fd);
  if (size > 0) {
    out.resize(static_cast<size_t>(size));
    out.resize(OsFileOps().Read(fd, out.data(), out.size(), 0));
  }
  ::close(fd);
  return out;
}
}  // namespace

TFaultFileOps::TFaultFileOps(TFaultPlan Plan) : plan_(std::move(Plan)) {
  if (!plan_.SharedCutFolder.empty()) shared_ = std::make_unique<TSharedCutLog>(plan_.SharedCutFolder);
}
TFaultFileOps::~TFaultFileOps() = default;

bool TFaultFileOps::IsWatchedPath(const std::string& Path) const {
  if (plan_.Suffixes.empty()) return true;
  return std::any_of(plan_.Suffixes.begin(), plan_.Suffixes.end(), [&](const std::string& S) {
    return Path.size() >= S.size() && Path.compare(Path.size() - S.size(), S.size(), S) == 0;
  });
}

TFaultFileOps::TFileState* TFaultFileOps::Watched(int Fd) {
  auto it = fds_.find(Fd);
  if (it == fds_.end()) return nullptr;
  return files_[it->second].get();
}

int TFaultFileOps::Open(const char* Path, int Flags, unsigned Mode) {
  std::lock_guard lock(mutex_);
  std::string path(Path);
  bool watched = IsWatchedPath(path);
  if (shared_ && watched) shared_->Lock(plan_.ExitCode);
  bool existed = ::access(Path, F_OK) == 0;
  int fd = OsFileOps().Open(Path, Flags, Mode);
  if (shared_ && watched) {
    int err = errno;
    if (fd >= 0 && !existed) {
      TCutEntry e;
      e.Kind = TCutEntryKind::Create;
      e.Path = path;
      struct stat st {};
      ::fstat(fd, &st);
      e.Dev = st.st_dev;
      e.Ino = st.st_ino;
      shared_->Append(e);
    }
    shared_->Unlock();
    errno = err;
  }
  if (fd < 0 || !watched) return fd;
  fds_[fd] = path;
  auto& state = files_[path];
  if (!state) {
    state = std::make_unique<TFileState>();
    state->Path = path;
    if (plan_.PowerCutMode) state->Durable = ReadWholeFile(path);
  }
  if (!existed) state->CreatedUnsynced = true;
  return fd;
}

template <class TChange>
auto TFaultFileOps::Shared(int Fd, const TFileState& F, TCutEntryKind Kind, uint64_t Offset, uint64_t Size,
                           TChange Change) {
  shared_->Lock(plan_.ExitCode);
  TCutEntry e;
  e.Kind = Kind;
  e.Path = F.Path;
  e.Offset = Offset;
  e.Size = Size;
  struct stat st {};
  ::fstat(Fd, &st);
  e.Dev = st.st_dev;
  e.Ino = st.st_ino;
  e.SizeBefore = static_cast<uint64_t>(st.st_size);
  // The bytes the change overwrites or cuts off.
  uint64_t from = 0, to = 0;
  if (Kind == TCutEntryKind::Write) from = Offset, to = std::min(Offset + Size, e.SizeBefore);
  if (Kind == TCutEntryKind::Truncate) from = Size, to = e.SizeBefore;
  if (from < to) {
    e.BeforeOffset = from;
    e.Before.resize(to - from);
    if (OsFileOps().Read(Fd, e.Before.data(), e.Before.size(), from) != e.Before.size()) {
      int rd = ::open(F.Path.c_str(), O_RDONLY | O_CLOEXEC);
      if (rd < 0 || OsFileOps().Read(rd, e.Before.data(), e.Before.size(), from) != e.Before.size()) ::_exit(99);
      ::close(rd);
    }
  }
  auto result = Change(e);
  int err = errno;
  shared_->Append(e);
  shared_->Unlock();
  errno = err;
  return result;
}

TFault TFaultFileOps::Count(TFileOp Op, TFileState& F, uint64_t Offset, uint64_t Size) {
  if (plan_.Trace) trace_.push_back({Op, F.Path, Offset, Size});
  counted_ = {Op, F.Path, Offset, Size};
  ++changes_;
  if (plan_.FaultOnRead || struck_ || plan_.Nth == 0 || changes_ != plan_.Nth) return TFault::None;
  struck_ = true;
  return plan_.Fault;
}

void TFaultFileOps::Hold(TFileState& F, TPending P) {
  if (plan_.PowerCutMode) F.Pending.push_back(std::move(P));
}

size_t TFaultFileOps::Read(int Fd, void* Buffer, size_t Size, uint64_t Offset) {
  std::lock_guard lock(mutex_);
  TFileState* f = Watched(Fd);
  if (f && plan_.FaultOnRead) {
    if (plan_.Trace) trace_.push_back({TFileOp::Read, f->Path, Offset, Size});
    ++reads_;
    if (!struck_ && plan_.Nth != 0 && reads_ == plan_.Nth) {
      struck_ = true;
      switch (plan_.Fault) {
        case TFault::FailEIO: errno = EIO; return 0;
        case TFault::Short: return OsFileOps().Read(Fd, Buffer, std::min(Size, plan_.ShortBytes), Offset);
        case TFault::Exit: ::_exit(plan_.ExitCode);
        case TFault::PowerCut: CutPowerLocked();
        default: break;
      }
    }
  }
  return OsFileOps().Read(Fd, Buffer, Size, Offset);
}

size_t TFaultFileOps::Write(int Fd, const void* Buffer, size_t Size, uint64_t Offset) {
  std::lock_guard lock(mutex_);
  TFileState* f = Watched(Fd);
  if (!f) return OsFileOps().Write(Fd, Buffer, Size, Offset);
  TFault fault = Count(TFileOp::Write, *f, Offset, Size);
  size_t n = Size;
  switch (fault) {
    case TFault::FailEIO: errno = EIO; return 0;
    case TFault::FailENOSPC: errno = ENOSPC; return 0;
    case TFault::PowerCut: CutPowerLocked();
    case TFault::Short:
    case TFault::Exit: n = std::min(Size, plan_.ShortBytes); break;
    case TFault::None: break;
  }
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  if (shared_ && fault == TFault::None)
    return Shared(Fd, *f, TCutEntryKind::Write, Offset, Size, [&](TCutEntry& E) {
      size_t written = OsFileOps().Write(Fd, Buffer, Size, Offset);
      E.Size = written;
      E.After.assign(bytes, bytes + written);
      return written;
    });
  size_t done = OsFileOps().Write(Fd, Buffer, n, Offset);
  int e = errno;
  if (done > 0) Hold(*f, {TFileOp::Write, Offset, done, std::vector<uint8_t>(bytes, bytes + done)});
  if (fault == TFault::Exit) ::_exit(plan_.ExitCode);
  if (fault == TFault::Short && done == n && n < Size) e = ENOSPC;
  errno = e;
  return done;
}

bool TFaultFileOps::Truncate(int Fd, uint64_t Size) {
  std::lock_guard lock(mutex_);
  TFileState* f = Watched(Fd);
  if (!f) return OsFileOps().Truncate(Fd, Size);
  switch (Count(TFileOp::Truncate, *f, Size, 0)) {
    case TFault::FailEIO:
    case TFault::Short: errno = EIO; return false;
    case TFault::FailENOSPC: errno = ENOSPC; return false;
    case TFault::Exit: ::_exit(plan_.ExitCode);
    case TFault::PowerCut: CutPowerLocked();
    case TFault::None: break;
  }
  if (shared_)
    return Shared(Fd, *f, TCutEntryKind::Truncate, 0, Size, [&](TCutEntry&) { return OsFileOps().Truncate(Fd, Size); });
  if (!OsFileOps().Truncate(Fd, Size)) return false;
  Hold(*f, {TFileOp::Truncate, Size, 0, {}});
  return true;
}

int TFaultFileOps::Reserve(int Fd, uint64_t Offset, uint64_t Length) {
  std::lock_guard lock(mutex_);
  TFileState* f = Watched(Fd);
  if (!f) return OsFileOps().Reserve(Fd, Offset, Length);
  switch (Count(TFileOp::Reserve, *f, Offset, Length)) {
    case TFault::FailEIO:
    case TFault::Short: return EIO;
    case TFault::FailENOSPC: return ENOSPC;
    case TFault::Exit: ::_exit(plan_.ExitCode);
    case TFault::PowerCut: CutPowerLocked();
    case TFault::None: break;
  }
  if (shared_)
    return Shared(Fd, *f, TCutEntryKind::Reserve, Offset, Length,
                  [&](TCutEntry&) { return OsFileOps().Reserve(Fd, Offset, Length); });
  int e = OsFileOps().Reserve(Fd, Offset, Length);
  if (e == 0) Hold(*f, {TFileOp::Reserve, Offset, Length, {}});
  return e;
}

bool TFaultFileOps::Sync(int Fd) {
  std::lock_guard lock(mutex_);
  TFileState* f = Watched(Fd);
  if (f) {
    switch (Count(TFileOp::Sync, *f, 0, 0)) {
      case TFault::FailEIO:
      case TFault::Short: errno = EIO; return false;
      case TFault::FailENOSPC: errno = ENOSPC; return false;
      case TFault::Exit: ::_exit(plan_.ExitCode);
      case TFault::PowerCut: CutPowerLocked();
      case TFault::None: break;
    }
    if (shared_) Shared(Fd, *f, TCutEntryKind::Sync, 0, 0, [](TCutEntry&) { return 0; });
  }
  if (!plan_.SyncOff && !OsFileOps().Sync(Fd)) return false;
  if (f) {
    for (const TPending& p : f->Pending) Apply(f->Durable, p, p.Size);
    f->Pending.clear();
  }
  return true;
}

bool TFaultFileOps::SyncFolder(const char* Path) {
  std::lock_guard lock(mutex_);
  std::string folder = FolderOf(Path);
  auto it = files_.find(Path);
  if (it != files_.end()) {
    switch (Count(TFileOp::SyncFolder, *it->second, 0, 0)) {
      case TFault::FailEIO:
      case TFault::Short: errno = EIO; return false;
      case TFault::FailENOSPC: errno = ENOSPC; return false;
      case TFault::Exit: ::_exit(plan_.ExitCode);
      case TFault::PowerCut: CutPowerLocked();
      case TFault::None: break;
    }
  }
  if (shared_ && IsWatchedPath(Path)) {
    shared_->Lock(plan_.ExitCode);
    TCutEntry e;
    e.Kind = TCutEntryKind::SyncFolder;
    e.Path = folder;
    shared_->Append(e);
    shared_->Unlock();
  }
  if (!plan_.SyncOff && !OsFileOps().SyncFolder(Path)) return false;
  for (auto& [path, state] : files_)
    if (FolderOf(path) == folder) state->CreatedUnsynced = false;
  return true;
}

int TFaultFileOps::Close(int Fd) {
  std::lock_guard lock(mutex_);
  fds_.erase(Fd);
  return OsFileOps().Close(Fd);
}

int64_t TFaultFileOps::Size(int Fd) { return OsFileOps().Size(Fd); }

uint64_t TFaultFileOps::Changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

uint64_t TFaultFileOps::Reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::vector<TFileOpTrace> TFaultFileOps::Trace() const {
  std::lock_guard lock(mutex_);
  return trace_;
}

bool TFaultFileOps::Struck() const {
  std::lock_guard lock(mutex_);
  return struck_;
}

void TFaultFileOps::Apply(std::vector<uint8_t>& Image, const TPending& P, uint64_t Limit) {
  switch (P.Op) {
    case TFileOp::Write: {
      uint64_t n = std::min<uint64_t>(Limit, P.Bytes.size());
      if (Image.size() < P.Offset + n) Image.resize(P.Offset + n, 0);
      std::memcpy(Image.data() + P.Offset, P.Bytes.data(), n);
      break;
    }
    case TFileOp::Truncate: Image.resize(P.Offset, 0); break;
    case TFileOp::Reserve:
      if (Image.size() < P.Offset + P.Size) Image.resize(P.Offset + P.Size, 0);
      break;
    default: break;
  }
}

void TFaultFileOps::CutPower() {
  std::lock_guard lock(mutex_);
  CutPowerLocked();
}

void TFaultFileOps::CutPowerLocked() {
  if (shared_) {
    shared_->Lock(plan_.ExitCode);
    shared_->Cut(std::string(FileOpName(counted_.Op)) + " " + counted_.Path + " " + std::to_string(counted_.Offset) +
                     " " + std::to_string(counted_.Size),
                 plan_.ExitCode);
  }
  std::mt19937_64 rng(plan_.PowerCutSeed);
  for (auto& [path, state] : files_) {
    TFileState& f = *state;
    if (f.CreatedUnsynced && (rng() & 1)) {
      ::unlink(path.c_str());
      continue;
    }
    // One held-back write of more than one sector is torn at a sector boundary.
    std::vector<size_t> tearable;
    for (size_t i = 0; i < f.Pending.size(); ++i)
      if (f.Pending[i].Op == TFileOp::Write && f.Pending[i].Size > 512) tearable.push_back(i);
    size_t torn = tearable.empty() ? SIZE_MAX : tearable[rng() % tearable.size()];
    std::vector<uint8_t> image = f.Durable;
    for (size_t i = 0; i < f.Pending.size(); ++i) {
      const TPending& p = f.Pending[i];
      bool keep = rng() & 1;
      if (i == torn) {
        uint64_t first = (p.Offset / 512 + 1) * 512;  // first boundary inside the write
        uint64_t last = (p.Offset + p.Size - 1) / 512 * 512;
        uint64_t cut = first <= last ? first + 512 * (rng() % ((last - first) / 512 + 1)) : p.Offset;
        Apply(image, p, cut - p.Offset);
      } else if (keep) {
        Apply(image, p, p.Size);
      }
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    // The process ends next; what it leaves in the OS cache stands for the disk.
    if (::ftruncate(fd, static_cast<off_t>(image.size())) == 0)
      OsFileOps().Write(fd, image.data(), image.size(), 0);
    ::close(fd);
  }
  ::_exit(plan_.ExitCode);
}

}  // namespace plat::file
