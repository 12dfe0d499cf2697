// The file seam: one table of operations that every access to the engine's data files (the
// database file, its journal) and Corvel's files goes through. The OS table is installed by
// default; tests install a fault-injecting table (FaultFile.h) to simulate failed writes,
// crashes and power cuts.
//
// Global state: the installed table is the only mutable global of this library. It is an
// atomic pointer, swapped by InstallFileOps; a table must outlive its installation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat::file {

// A piece of a gathered write.
struct TWritePiece {
  const void* Bytes;
  size_t Size;
};

class TFileOps {
public:
  virtual ~TFileOps() = default;
  // open(2): a descriptor or -1 with errno set.
  virtual int Open(const char* Path, int Flags, unsigned Mode) = 0;
  // Whole-range transfers, retrying short transfers and EINTR. They return the bytes
  // transferred: less than Size at end of file or on an error (errno tells which).
  virtual size_t Read(int Fd, void* Buffer, size_t Size, uint64_t Offset) = 0;
  virtual size_t Write(int Fd, const void* Buffer, size_t Size, uint64_t Offset) = 0;
  // The pieces one after another from Offset, as one write (the bytes written, as Write).
  // This default gathers them into one buffer for Write, so a table that watches writes sees
  // one write of the same bytes.
  virtual size_t WriteGather(int Fd, const TWritePiece* Pieces, size_t Count, uint64_t Offset);
  // ftruncate(2); false with errno on failure.
  virtual bool Truncate(int Fd, uint64_t Size) = 0;
  // posix_fallocate(3): 0 or the error number.
  virtual int Reserve(int Fd, uint64_t Offset, uint64_t Length) = 0;
  // fdatasync(2), retried on EINTR; false with errno on failure.
  virtual bool Sync(int Fd) = 0;
  // fsync of the folder that holds Path, so a file just created there survives a power cut.
  virtual bool SyncFolder(const char* Path) = 0;
  // close(2); 0 or -1 with errno.
  virtual int Close(int Fd) = 0;
  // The open file's size, -1 on failure.
  virtual int64_t Size(int Fd) = 0;
};

// The operating system's table.
TFileOps& OsFileOps();
// The installed table.
TFileOps& FileOps();
// Installs Ops (nullptr: the OS table) and returns the table installed before.
TFileOps* InstallFileOps(TFileOps* Ops);

// Convenience calls through the installed table.
int OpenFile(const std::string& Path, int Flags, unsigned Mode = 0666);
bool Truncate(int Fd, uint64_t Size);
int Reserve(int Fd, uint64_t Offset, uint64_t Length);
bool SyncFolder(const std::string& Path);
// The folder a file's path names ("." for a bare name, "/" for a file at the root).
std::string FolderOf(const std::string& Path);

}  // namespace plat::file
