// A file opened read-only whose reads are bounded by the size seen at open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat::paradox {

class TReadOnlyFile {
public:
    // Throws EParadoxFormat when the file cannot be opened or is no regular file.
    explicit TReadOnlyFile(const std::string& Path);
    ~TReadOnlyFile();
    TReadOnlyFile(const TReadOnlyFile&) = delete;
    TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;

    uint64_t Size() const { return size_; }
    int Handle() const { return fd_; }
    // True when [Offset, Offset + Length) lies inside the file.
    bool Contains(uint64_t Offset, uint64_t Length) const
    {
        return Offset <= size_ && Length <= size_ - Offset;
    }
    // Reads exactly Length bytes at Offset; throws EParadoxFormat with What when the range lies
    // outside the file or the read comes back short.
    void ReadAt(uint64_t Offset, void* Buffer, std::size_t Length, const char* What) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace plat::paradox
