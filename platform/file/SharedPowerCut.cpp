#include "platform/file/SharedPowerCut.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file/FileOps.h"

namespace plat::file {

namespace {
constexpr uint32_t kEntryMagic = 0x45545543;  // "CUTE"

// The fixed part of an entry in the log, followed by the path, Before and After.
struct TEntryHead {
  uint32_t Magic;
  uint32_t Kind;
  uint64_t Dev, Ino, Offset, Size, SizeBefore, BeforeOffset;
  uint32_t PathLength, BeforeLength, AfterLength, Reserved;
};

bool WriteAll(int Fd, const void* Bytes, size_t Size, uint64_t Offset) {
  return OsFileOps().Write(Fd, Bytes, Size, Offset) == Size;
}
}  // namespace

TSharedCutLog::TSharedCutLog(std::string Folder) : folder_(std::move(Folder)) {
  fd_ = ::open(LogPath(folder_).c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

TSharedCutLog::~TSharedCutLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TSharedCutLog::LogPath(const std::string& Folder) { return Folder + "/undo.log"; }
std::string TSharedCutLog::FlagPath(const std::string& Folder) { return Folder + "/cut"; }
bool TSharedCutLog::CutCame(const std::string& Folder) { return ::access(FlagPath(Folder).c_str(), F_OK) == 0; }

void TSharedCutLog::Lock(int ExitCode) {
  if (fd_ < 0) ::_exit(ExitCode);
  while (::flock(fd_, LOCK_EX) != 0)
    if (errno != EINTR) ::_exit(ExitCode);
  if (CutCame(folder_)) ::_exit(ExitCode);
}

void TSharedCutLog::Unlock() { ::flock(fd_, LOCK_UN); }

void TSharedCutLog::Append(TCutEntry& E) {
  struct stat st {};
  ::fstat(fd_, &st);
  E.Seq = static_cast<uint64_t>(st.st_size);
  TEntryHead h{kEntryMagic,
               static_cast<uint32_t>(E.Kind),
               E.Dev,
               E.Ino,
               E.Offset,
               E.Size,
               E.SizeBefore,
               E.BeforeOffset,
               static_cast<uint32_t>(E.Path.size()),
               static_cast<uint32_t>(E.Before.size()),
               static_cast<uint32_t>(E.After.size()),
               0};
  std::vector<uint8_t> out(sizeof h + E.Path.size() + E.Before.size() + E.After.size());
  uint8_t* p = out.data();
  std::memcpy(p, &h, sizeof h);
  p += sizeof h;
  std::memcpy(p, E.Path.data(), E.Path.size());
  p += E.Path.size();
  if (!E.Before.empty()) std::memcpy(p, E.Before.data(), E.Before.size());
  p += E.Before.size();
  if (!E.After.empty()) std::memcpy(p, E.After.data(), E.After.size());
  // O_APPEND: the offset is ignored.
  if (!WriteAll(fd_, out.data(), out.size(), 0)) ::_exit(99);
}

void TSharedCutLog::Cut(const std::string& Where, int ExitCode) {
  int fd = ::open(FlagPath(folder_).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    WriteAll(fd, Where.data(), Where.size(), 0);
    ::close(fd);
  }
  ::_exit(ExitCode);
}

std::string TSharedCutLog::CutWhere(const std::string& Folder) {
  std::string out;
  int fd = ::open(FlagPath(Folder).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  out.resize(static_cast<size_t>(std::max<int64_t>(OsFileOps().Size(fd), 0)));
  out.resize(OsFileOps().Read(fd, out.data(), out.size(), 0));
  ::close(fd);
  return out;
}

bool TSharedCutLog::Read(const std::string& Folder, std::vector<TCutEntry>& Entries) {
  Entries.clear();
  int fd = ::open(LogPath(Folder).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  int64_t size = OsFileOps().Size(fd);
  std::vector<uint8_t> log(static_cast<size_t>(std::max<int64_t>(size, 0)));
  bool ok = OsFileOps().Read(fd, log.data(), log.size(), 0) == log.size();
  ::close(fd);
  size_t at = 0;
  while (ok && at < log.size()) {
    TEntryHead h;
    if (log.size() - at < sizeof h) return false;
    std::memcpy(&h, log.data() + at, sizeof h);
    const size_t body = size_t{h.PathLength} + h.BeforeLength + h.AfterLength;
    if (h.Magic != kEntryMagic || h.Kind > static_cast<uint32_t>(TCutEntryKind::SyncFolder) ||
        log.size() - at - sizeof h < body)
      return false;
    TCutEntry e;
    e.Kind = static_cast<TCutEntryKind>(h.Kind);
    e.Seq = at;
    e.Dev = h.Dev;
    e.Ino = h.Ino;
    e.Offset = h.Offset;
    e.Size = h.Size;
    e.SizeBefore = h.SizeBefore;
    e.BeforeOffset = h.BeforeOffset;
    const uint8_t* p = log.data() + at + sizeof h;
    e.Path.assign(reinterpret_cast<const char*>(p), h.PathLength);
    p += h.PathLength;
    e.Before.assign(p, p + h.BeforeLength);
    p += h.BeforeLength;
    e.After.assign(p, p + h.AfterLength);
    Entries.push_back(std::move(e));
    at += sizeof h + body;
  }
  return ok;
}

std::vector<TCutEntry> PendingAtCut(const std::vector<TCutEntry>& Log) {
  // The last sync of each file and of each folder.
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> synced;
  std::map<std::string, uint64_t> folderSynced;
  for (const TCutEntry& e : Log) {
    if (e.Kind == TCutEntryKind::Sync) synced[{e.Dev, e.Ino}] = e.Seq;
    if (e.Kind == TCutEntryKind::SyncFolder) folderSynced[e.Path] = e.Seq;
  }
  std::vector<TCutEntry> pending;
  for (const TCutEntry& e : Log) {
    if (e.Kind == TCutEntryKind::Sync || e.Kind == TCutEntryKind::SyncFolder) continue;
    if (e.Kind == TCutEntryKind::Create) {
      auto it = folderSynced.find(FolderOf(e.Path));
      if (it == folderSynced.end() || it->second < e.Seq) pending.push_back(e);
      continue;
    }
    auto it = synced.find({e.Dev, e.Ino});
    if (it == synced.end() || it->second < e.Seq) pending.push_back(e);
  }
  return pending;
}

std::vector<uint64_t> ChooseAtCut(const std::vector<TCutEntry>& Pending, uint64_t Seed) {
  std::mt19937_64 rng(Seed);
  // One write of more than one sector of each file is torn.
  std::map<std::pair<uint64_t, uint64_t>, std::vector<size_t>> tearable;
  for (size_t i = 0; i < Pending.size(); ++i)
    if (Pending[i].Kind == TCutEntryKind::Write && Pending[i].Size > 512)
      tearable[{Pending[i].Dev, Pending[i].Ino}].push_back(i);
  std::vector<size_t> torn;
  for (const auto& [file, list] : tearable) torn.push_back(list[rng() % list.size()]);
  std::vector<uint64_t> keep(Pending.size());
  for (size_t i = 0; i < Pending.size(); ++i) {
    const TCutEntry& p = Pending[i];
    const bool kept = rng() & 1;
    if (std::find(torn.begin(), torn.end(), i) != torn.end()) {
      const uint64_t first = (p.Offset / 512 + 1) * 512;  // first boundary inside the write
      const uint64_t last = (p.Offset + p.Size - 1) / 512 * 512;
      keep[i] = first + 512 * (rng() % ((last - first) / 512 + 1)) - p.Offset;
    } else if (p.Kind == TCutEntryKind::Write) {
      keep[i] = kept ? p.Size : 0;
    } else {
      keep[i] = kept ? 1 : 0;
    }
  }
  return keep;
}

bool ApplyCut(const std::vector<TCutEntry>& Pending, const std::vector<uint64_t>& Keep, std::string& Error) {
  // Each file by itself: its entries in log order.
  std::map<std::pair<uint64_t, uint64_t>, std::vector<size_t>> files;
  for (size_t i = 0; i < Pending.size(); ++i) files[{Pending[i].Dev, Pending[i].Ino}].push_back(i);
  for (const auto& [id, list] : files) {
    const std::string& path = Pending[list.front()].Path;
    bool vanishes = false;
    for (size_t i : list)
      if (Pending[i].Kind == TCutEntryKind::Create && Keep[i] == 0) vanishes = true;
    if (vanishes) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        Error = "cannot remove " + path;
        return false;
      }
      continue;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_dev != id.first || st.st_ino != id.second) {
      if (fd >= 0) ::close(fd);
      Error = "cannot open " + path + " as logged";
      return false;
    }
    bool ok = true;
    // Back to the image of the last sync: each change undone, the latest first.
    for (auto it = list.rbegin(); ok && it != list.rend(); ++it) {
      const TCutEntry& e = Pending[*it];
      if (e.Kind == TCutEntryKind::Create) continue;
      ok = ::ftruncate(fd, static_cast<off_t>(e.SizeBefore)) == 0 &&
           (e.Before.empty() || WriteAll(fd, e.Before.data(), e.Before.size(), e.BeforeOffset));
    }
    // The changes that reach the disk, in their order.
    for (size_t k = 0; ok && k < list.size(); ++k) {
      const size_t i = list[k];
      const TCutEntry& e = Pending[i];
      if (Keep[i] == 0) continue;
      switch (e.Kind) {
        case TCutEntryKind::Write:
          ok = WriteAll(fd, e.After.data(), std::min<uint64_t>(Keep[i], e.After.size()), e.Offset);
          break;
        case TCutEntryKind::Truncate: ok = ::ftruncate(fd, static_cast<off_t>(e.Size)) == 0; break;
        case TCutEntryKind::Reserve: {
          int64_t size = OsFileOps().Size(fd);
          if (size >= 0 && static_cast<uint64_t>(size) < e.Offset + e.Size)
            ok = ::ftruncate(fd, static_cast<off_t>(e.Offset + e.Size)) == 0;
          break;
        }
        default: break;
      }
    }
    ::close(fd);
    if (!ok) {
      Error = "cannot restore " + path;
      return false;
    }
  }
  return true;
}

bool ApplySharedCut(const std::string& Folder, uint64_t Seed, std::string& Report) {
  std::vector<TCutEntry> log;
  if (!TSharedCutLog::Read(Folder, log)) {
    Report = "undo log damaged";
    return false;
  }
  std::vector<TCutEntry> pending = PendingAtCut(log);
  std::vector<uint64_t> keep = ChooseAtCut(pending, Seed);
  size_t kept = std::count_if(keep.begin(), keep.end(), [](uint64_t k) { return k != 0; });
  Report = std::to_string(log.size()) + " entries, " + std::to_string(pending.size()) + " not durable, " +
           std::to_string(kept) + " of them kept";
  return ApplyCut(pending, keep, Report);
}

}  // namespace plat::file
