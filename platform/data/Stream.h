// Byte streams in the manner of the dataset framework: a position, a size, reads and writes
// that may be short, and Read/WriteBuffer that throw on a short transfer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace plat::data {

// A stream operation that could not be done: a short ReadBuffer/WriteBuffer, a bad seek,
// a size the stream cannot take, a file that cannot be opened.
class EStreamError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
class EReadError : public EStreamError {  // "Stream read error"
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {  // "Stream write error"
public:
  using EStreamError::EStreamError;
};

enum class TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
  virtual ~TStream() = default;

  // Reads up to Count bytes at the position into Buffer and moves past them. Returns how
  // many were read: fewer than Count only at the end of the stream; 0 for Count <= 0.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes Count bytes at the position, growing the stream as needed; returns how many were
  // written (0 for Count <= 0; fewer only when the stream cannot take more).
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Moves the position to Offset from Origin and returns the new position. A position
  // before 0 throws EStreamError and leaves the position as it was; past the end is allowed
  // (a later write fills the gap with zeros).
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

  // Finishes the stream: one that stores its bytes elsewhere (a blob field's) stores them here
  // and may throw. Nothing for plain streams.
  virtual void Close() {}

  virtual int64_t Size();
  // Sets the size; the position stays unless it lay past the new end (then it is the end).
  // A negative size throws EStreamError.
  virtual void SetSize(int64_t NewSize) = 0;
  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, TSeekOrigin::soBeginning); }

  // Read exactly Count bytes or throw EReadError "Stream read error" (the bytes read so far
  // are consumed). Count < 0 throws too.
  void ReadBuffer(void* Buffer, int64_t Count);
  // Write exactly Count bytes or throw EWriteError "Stream write error".
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position; Count 0 copies the whole of Source from its
  // start. Throws EReadError/EWriteError on a short transfer. Returns the bytes copied.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A stream over a growable block of memory.
class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t NewSize) override;

  // Empties the stream: size and position 0.
  void Clear();
  // The stream's bytes (Size() of them; nullptr or dangling after a later write or resize).
  const uint8_t* Memory() const { return data_.data(); }
  const std::vector<uint8_t>& Bytes() const { return data_; }
  // The bytes as a string (a copy).
  std::string ToString() const { return std::string(data_.begin(), data_.end()); }

  // Replaces the content with the whole of Source (from its start); position 0.
  void LoadFromStream(TStream& Source);
  // Writes the whole content to Dest at Dest's position.
  void SaveToStream(TStream& Dest) const;
  // Replace the content with a file's bytes / write them to a file (replaced when it
  // exists). Throw EStreamError naming the file when it cannot be read or written.
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;

private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

}  // namespace plat::data
