#include "platform/file/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file/FileOps.h"

namespace plat::file {
namespace {

std::mutex g_probeMutex;
AtomicWriteProbe g_probe;

bool RunProbe(int Fd, const std::string& TempPath)
{
    AtomicWriteProbe probe;
    {
        std::lock_guard lock(g_probeMutex);
        probe = g_probe;
    }
    if (!probe) return true;
    if (probe(Fd, TempPath)) return true;
    errno = EIO;
    return false;
}

bool WriteAll(int Fd, std::string_view Data)
{
    std::size_t done = 0;
    while (done < Data.size()) {
        ssize_t n = ::write(Fd, Data.data() + done, Data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool FsyncRetry(int Fd)
{
    while (::fsync(Fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}
}  // namespace

bool WriteFileAtomic(const std::string& Path, std::string_view Data, mode_t Mode)
{
    if (Path.empty() || Path.back() == '/') {
        errno = EINVAL;
        return false;
    }
    std::string temp = Path + ".XXXXXX";
    // mkstemp creates with O_EXCL and mode 0600, so the name is new and private from the start.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, Mode & 07777) == 0 && RunProbe(fd, temp) && WriteAll(fd, Data) && FsyncRetry(fd);
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(temp.c_str(), Path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    // The rename is durable only once the folder itself is synced.
    int dir = ::open(FolderOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        FsyncRetry(dir);
        ::close(dir);
    }
    return true;
}

mode_t ExistingModeOr(const std::string& Path, mode_t Fallback)
{
    struct stat st {};
    if (::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return Fallback;
}

void SetAtomicWriteProbe(AtomicWriteProbe Probe)
{
    std::lock_guard lock(g_probeMutex);
    g_probe = std::move(Probe);
}

}  // namespace plat::file
