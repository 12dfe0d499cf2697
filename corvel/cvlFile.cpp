#include "corvel/cvlFile.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/file/FileOps.h"
#include "platform/file/OsFile.h"

namespace corvel {

bool TCvlFile::Open(const std::string& Path, bool ReadOnly, bool Create) {
  Close();
  int flags = (ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (Create && !ReadOnly) flags |= O_CREAT;
  int fd = plat::file::OpenFile(Path, flags, 0644);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    plat::file::CloseFd(fd);
    errno = EISDIR;
    return false;
  }
  Fd_ = fd;
  ReadOnly_ = ReadOnly;
  Path_ = Path;
  return true;
}

void TCvlFile::Close() {
  if (Fd_ >= 0) plat::file::CloseFd(Fd_);
  Fd_ = -1;
}

size_t TCvlFile::Read(uint64_t Offset, void* Buffer, size_t Size) const {
  if (Fd_ < 0) return 0;
  return plat::file::ReadAt(Fd_, Buffer, Size, Offset);
}

bool TCvlFile::ReadExact(uint64_t Offset, void* Buffer, size_t Size) const {
  return Read(Offset, Buffer, Size) == Size;
}

bool TCvlFile::WriteExact(uint64_t Offset, const void* Buffer, size_t Size) {
  if (Fd_ < 0 || ReadOnly_) return false;
  return plat::file::WriteAt(Fd_, Buffer, Size, Offset) == Size;
}

int64_t TCvlFile::Size() const { return plat::file::FileSize(Fd_); }

bool TCvlFile::Truncate(uint64_t Size) {
  if (Fd_ < 0 || ReadOnly_) return false;
  return plat::file::Truncate(Fd_, Size);
}

bool TCvlFile::Sync() { return Fd_ >= 0 && plat::file::SyncData(Fd_); }

std::string ChangeFileExt(const std::string& Path, const std::string& Ext) {
  size_t slash = Path.find_last_of('/');
  size_t dot = Path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Path + Ext;
  return Path.substr(0, dot) + Ext;
}

bool FileExists(const std::string& Path) {
  struct stat st;
  return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

static bool SameIgnoringAsciiCase(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    auto a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

std::string FindSibling(const std::string& Path) {
  if (FileExists(Path)) return Path;
  size_t slash = Path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : Path.substr(0, slash));
  std::string name = slash == std::string::npos ? Path : Path.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return Path;
  std::vector<std::string> matches;
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (SameIgnoringAsciiCase(n, name)) matches.push_back(n);
  }
  ::closedir(dir);
  std::sort(matches.begin(), matches.end());
  for (const auto& m : matches) {
    std::string candidate = (slash == std::string::npos ? m : Path.substr(0, slash + 1) + m);
    if (FileExists(candidate)) return candidate;
  }
  return Path;
}

bool SyncFolderOf(const std::string& Path) { return plat::file::SyncFolder(Path); }

}  // namespace corvel
