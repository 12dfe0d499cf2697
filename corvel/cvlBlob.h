// The blob file <name>.blb: values as chains of fixed-size blocks addressed by byte offset,
// a sorted list of free blocks with a reserve of five, and compaction at a writable close
// under a move journal (<name>.cvj).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvel/cvlFile.h"
#include "corvel/cvlMoveJournal.h"

namespace corvel {

constexpr int32_t kBlobHeaderBytes = 24;
constexpr int32_t kMaxBlobBlockSize = 1 << 20;
constexpr int32_t kBlobReserve = 5;
constexpr int32_t kBlobCompactAbove = 10;

// What the blob file needs of the table: moving a chain's first block changes the link in
// its owner record, which must reach the disk before the journal goes.
class TBlobOwner {
 public:
  virtual ~TBlobOwner() = default;
  virtual void SetBlobLink(int32_t RecNo, int32_t FieldNo, int32_t Block, int32_t OldBlock) = 0;
  virtual bool SyncRecords() = 0;
};

class TBlobFile {
 public:
  struct THeader {
    int32_t W[6];
  };

  // Opens the file and checks block 0. A writable open replays a pending move journal, then
  // loads the free chain and keeps at least five free blocks. Raises EBlobError.
  TBlobFile(const std::string& FileName, bool ReadOnly, TBlobOwner* Owner);
  ~TBlobFile();
  TBlobFile(const TBlobFile&) = delete;
  TBlobFile& operator=(const TBlobFile&) = delete;

  // Compacts a writable file holding more than ten free blocks, then closes it. Raises the
  // blob error after closing when a step fails.
  void Close();

  int32_t ReadHeader(int32_t First, int32_t& Total, int32_t& FieldNo);
  int32_t ReadChain(int32_t First, std::vector<uint8_t>& Dest);
  int32_t WriteNewChain(int32_t Total, int32_t Length, int32_t Owner, int32_t FieldNo, int32_t Prev,
                        const uint8_t* Data);
  int32_t RewriteChain(int32_t First, int32_t Length, const uint8_t* Data);
  void FreeChain(int32_t First);
  void SetOwner(int32_t Block, int32_t RecNo);
  void Clear();
  int32_t BlockCount();
  bool Sync() { return File.Sync(); }

  int32_t GetBlockSize() const { return BlockSize; }
  int32_t GetPayload() const { return Payload; }
  bool IsReadOnly() const { return ReadOnly; }
  const std::vector<int32_t>& GetFreeList() const { return FreeList; }
  const std::string& JournalPath() const { return JournalName; }
  // Compacts now when more than Above blocks are free (Close uses ten).
  void Compact(int32_t Above = kBlobCompactAbove);

 private:
  [[noreturn]] static void Fail();
  void CheckOffset(int32_t Offset);
  THeader GetHeader(int32_t Offset);
  void PutHeader(int32_t Offset, const THeader& H);
  void PutBlock(int32_t Offset, const THeader& H, const uint8_t* Payload, int32_t Bytes);
  void WriteHead(int32_t FirstFree);
  void LoadFreeChain();
  void RewriteFreeChain();
  void Grow();
  void FreeBlock(int32_t Offset);
  void TakeFree(int32_t Offset);
  bool IsFree(int32_t Offset) const;
  // The blocks of the chain at First, checked whole: offsets, word 2, steps and the total.
  std::vector<int32_t> WalkChain(int32_t First, int32_t& Total);
  void ApplyMoves(const TMoveJournal& J);
  void ReplayJournal();

  std::vector<uint8_t> Buffer;
  TCvlFile File;
  std::string FileName;
  std::string JournalName;
  int32_t BlockSize = 0;
  int32_t Payload = 0;
  TBlobOwner* Owner = nullptr;
  std::vector<int32_t> FreeList;
  bool ReadOnly = true;
};

}  // namespace corvel
