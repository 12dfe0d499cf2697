// The block cache of a transaction or batch: raw writes (headers, map pages, blocks of uncached
// stores) held by exact address until the commit writes them, and read back from here
// meanwhile. A read inside a held block that does not start where it starts is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/storage/vrkPageCache.h"

namespace sarnov {

using TBlockReadProc = std::function<void(void* Buffer, uint32_t Address, uint32_t Size)>;
using TBlockWriteProc = std::function<void(const void* Buffer, uint32_t Address, uint32_t Size)>;

class TCacheBlock {
public:
  void Open();
  void SetBlockSize(uint32_t Value);
  std::vector<uint8_t> Data;
  uint32_t Address = 0;
  uint32_t BlockSize = 0;
  uint8_t State = cpsClean;
};

class TCacheBlockMgr {
public:
  void Open();  // starts a transaction
  void ReadBlock(void* Buffer, uint32_t Address, uint32_t Size);
  void WriteBlock(const void* Buffer, uint32_t Address, uint32_t Size);
  TCacheBlock* FindBlock(uint32_t Address);
  void Commit();
  void Rollback();
  void Clear();
  // Forgets blocks lying wholly inside [Start, End): a later page write replaced them.
  void DropBlocksWithin(uint64_t Start, uint64_t End);
  void SetReadCallback(TBlockReadProc Proc) { readProc_ = std::move(Proc); }
  void SetWriteCallback(TBlockWriteProc Proc) { writeProc_ = std::move(Proc); }
  int BlockCount() const { return static_cast<int>(blocks_.size()); }
  // The dirty blocks in order.
  std::vector<const TCacheBlock*> DirtyBlocks() const;

  bool InTransaction = false;
  std::vector<std::string>* Log = nullptr;
  uint64_t Misses = 0;
  uint64_t Hits = 0;

private:
  std::vector<std::unique_ptr<TCacheBlock>> blocks_;
  TBlockReadProc readProc_;
  TBlockWriteProc writeProc_;
};

}  // namespace sarnov
