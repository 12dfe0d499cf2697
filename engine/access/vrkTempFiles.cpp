#include "engine/access/vrkTempFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "engine/core/base/vrkError.h"
#include "platform/file/FileOps.h"
#include "platform/file/OsFile.h"

namespace sarnov {

namespace {
// The byte a writer holds locked in its temporary file (no data is locked: the lock is advisory).
constexpr uint64_t kClaimLockOffset = 0;
}  // namespace

TTempFileClaim::TTempFileClaim(const std::string& Target, const std::string& Tag)
    : name_(Target + "." + Tag + "-" + std::to_string(::getpid())) {
  RemoveDeadTempFiles(Target, Tag);
  fd_ = ::open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ >= 0) plat::file::LockRange(fd_, kClaimLockOffset, 1, true);
}

TTempFileClaim::~TTempFileClaim() {
  if (fd_ >= 0) ::close(fd_);
}

int RemoveDeadTempFiles(const std::string& Target, const std::string& Tag, const std::string& Who,
                        std::vector<std::string>* Removed) {
  namespace fs = std::filesystem;
  const fs::path target(Target);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string prefix = target.filename().string() + "." + Tag + "-";
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(digits.c_str()));
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // its process runs (or may)
    // A process of another machine sharing the folder still holds its file locked.
    const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    std::error_code rc;
    if (plat::file::LockRange(fd, kClaimLockOffset, 1, true) && fs::remove(it->path(), rc)) {
      ++removed;
      const std::string line = "Removed " + it->path().string() + " (a temporary file of process " + digits +
                               ", which no longer runs)";
      DBLogger().Log(Who, line);
      if (Removed) Removed->push_back(line);
    }
    ::close(fd);
  }
  return removed;
}

bool SyncFolderOf(const std::string& Path) { return plat::file::SyncFolder(Path); }

}  // namespace sarnov
