// One file of a Corvel table (record, blob, index, journal) over the platform's whole-range
// reads and writes, so the platform's fault seam reaches every Corvel write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvel {

class TCvlFile {
 public:
  TCvlFile() = default;
  ~TCvlFile() { Close(); }
  TCvlFile(const TCvlFile&) = delete;
  TCvlFile& operator=(const TCvlFile&) = delete;

  // Opens an existing file (Create: make it when missing). False on failure, errno set.
  bool Open(const std::string& Path, bool ReadOnly, bool Create = false);
  void Close();
  bool IsOpen() const { return Fd_ >= 0; }
  bool ReadOnly() const { return ReadOnly_; }
  const std::string& Path() const { return Path_; }
  int Fd() const { return Fd_; }

  // Bytes read at Offset (fewer at end of file or on error).
  size_t Read(uint64_t Offset, void* Buffer, size_t Size) const;
  // True only when all Size bytes were transferred.
  bool ReadExact(uint64_t Offset, void* Buffer, size_t Size) const;
  bool WriteExact(uint64_t Offset, const void* Buffer, size_t Size);
  // Size in bytes, -1 on failure.
  int64_t Size() const;
  bool Truncate(uint64_t Size);
  bool Sync();

 private:
  int Fd_ = -1;
  bool ReadOnly_ = true;
  std::string Path_;
};

// Path with its extension (from the last dot of the file name) replaced by Ext (".CVD").
std::string ChangeFileExt(const std::string& Path, const std::string& Ext);
// Path itself when it exists; else a file in the same folder whose name differs only in
// ASCII letter case (the first in name order); else Path unchanged.
std::string FindSibling(const std::string& Path);
bool FileExists(const std::string& Path);
// Syncs the folder holding Path (after creating or removing a file there).
bool SyncFolderOf(const std::string& Path);

}  // namespace corvel
