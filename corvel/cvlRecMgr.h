// The record file <name>.CVD: fixed-size records addressed by number, a small cache of
// locked record buffers, seven work buffers and the chain of deleted records. Reads of
// neighbouring records in either direction fill a read-ahead window of the following (or
// preceding) records; every write through this class keeps the window in step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvel/cvlFile.h"

namespace corvel {

// Deleted-record image: byte 0 is 255, bytes 4-7 the next deleted record (-1 ends).
constexpr uint8_t kDeletedMark = 255;
constexpr int kWorkBufferCount = 7;
constexpr int kGrowRecords = 10;

class TcvlRecMgr {
 public:
  struct TCacheSlot {
    int32_t LockCount = 0;
    int32_t RecordNo = -1;
    uint8_t* Buffer = nullptr;
  };

  TcvlRecMgr() = default;
  virtual ~TcvlRecMgr() = default;
  TcvlRecMgr(const TcvlRecMgr&) = delete;
  TcvlRecMgr& operator=(const TcvlRecMgr&) = delete;

  // Opens the record file in the given access; raises ECorvRecMgrError when it cannot.
  void Open(const std::string& FileName, int32_t RecordSize, bool ReadOnly);
  void Close();

  void ReadBlock(uint8_t* Buffer, int32_t RecNo);
  void WriteBlock(const uint8_t* Buffer, int32_t RecNo);
  // Removes the last N records (N < 0 or N > Count: all).
  void TruncateRecords(int32_t N);
  int32_t RecordCount();

  uint8_t* LockRecord(int32_t RecNo);
  void UnlockRecord(int32_t RecNo);
  void PutRecord(int32_t RecNo, const uint8_t* Data);
  void InvalidateRecord(int32_t RecNo);
  void ReadRecord(uint8_t* Dest, int32_t RecNo);
  void MoveRecord(const uint8_t* Src, uint8_t* Dest) const;
  void FillRecord(uint8_t* Dest, uint8_t Value) const;
  uint8_t* WorkBuffer(int K);

  // Loads the free list from the chain named by the table header. A chain that leaves the
  // file, names a live record, repeats or disagrees with Count is replaced by a scan.
  void LoadFreeChain(int32_t FreeCount, int32_t First);
  void RebuildFreeList();
  void WriteFreeChain();
  void AppendFreeRecords();

  int32_t GetRecordSize() const { return RecordSize; }
  int CacheSlotCount() const { return static_cast<int>(Slots.size()); }
  size_t GetCacheBytes() const { return CacheBytes; }
  const std::vector<int32_t>& GetFreeList() const { return FreeList; }
  // The free list itself, for the edit layer's inserts and deletes.
  std::vector<int32_t>& FreeListForEdit() { return FreeList; }
  // True when the last LoadFreeChain had to rebuild the list by scanning.
  bool FreeChainRebuilt() const { return FreeChainRebuilt_; }
  bool RecFileOpen() const { return File.IsOpen(); }
  TCvlFile& RecFile() { return File; }

 protected:
  [[noreturn]] void RaiseIO(int32_t RecNo);
  int32_t FileRecords() const;

  std::string FileName;
  int32_t LastPosition = -2;
  int32_t Count = 0;
  std::vector<uint8_t> WorkArea;
  std::vector<uint8_t> CacheArea;
  size_t CacheBytes = 0;
  int32_t CacheMask = 0;
  TCvlFile File;
  int32_t RecordSize = 0;
  std::vector<TCacheSlot> Slots;
  uint8_t* WorkBuffers[kWorkBufferCount] = {};
  std::vector<int32_t> FreeList;
  bool FreeChainRebuilt_ = false;

 private:
  // Copies RecNo from the read-ahead window, filling it when the reads run in sequence;
  // false when the record is read on its own.
  bool ReadAhead(uint8_t* Buffer, int32_t RecNo);
  void DropReadAhead() { AheadCount = 0; }
  std::vector<uint8_t> AheadBuf;
  int32_t AheadFirst = 0, AheadCount = 0;
  int32_t LastRead = -2;
};

}  // namespace corvel
