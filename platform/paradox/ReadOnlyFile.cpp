#include "platform/paradox/ReadOnlyFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paradox/ParadoxError.h"

namespace plat::paradox {

TReadOnlyFile::TReadOnlyFile(const std::string& Path)
{
    fd_ = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) Refuse(std::string("cannot open the file (") + std::strerror(errno) + ")");
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        Refuse("not a regular file");
    }
    size_ = static_cast<uint64_t>(st.st_size);
}

TReadOnlyFile::~TReadOnlyFile()
{
    if (fd_ >= 0) ::close(fd_);
}

void TReadOnlyFile::ReadAt(uint64_t Offset, void* Buffer, std::size_t Length, const char* What) const
{
    if (!Contains(Offset, Length)) Refuse(std::string(What) + " lies past the end of the file");
    auto* p = static_cast<char*>(Buffer);
    std::size_t done = 0;
    while (done < Length) {
        ssize_t n = ::pread(fd_, p + done, Length - done, static_cast<off_t>(Offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Refuse(std::string("cannot read ") + What);
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace plat::paradox
