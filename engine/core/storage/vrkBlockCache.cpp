#include "engine/core/storage/vrkBlockCache.h"

#include <algorithm>
#include <cstring>

#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"

namespace sarnov {

void TCacheBlock::Open() {
  if (BlockSize == 0) RaiseDatabaseError(err::InternalError, "TCacheBlock.Open", "Object not initialized");
  Data.assign(BlockSize, 0);
}

void TCacheBlock::SetBlockSize(uint32_t Value) {
  if (!Data.empty() && Value != BlockSize)
    RaiseDatabaseError(err::InternalError, "TCacheBlock.SetBlockSize",
                       "Cannot set Block size on opened cache Block");
  BlockSize = Value;
}

void TCacheBlockMgr::Open() {
  if (!readProc_) RaiseDatabaseError(10065, "TCacheBlockMgr.Open", "ReadIO");
  if (!writeProc_) RaiseDatabaseError(10065, "TCacheBlockMgr.Open", "WriteIO");
  Clear();
  InTransaction = true;
}

TCacheBlock* TCacheBlockMgr::FindBlock(uint32_t Address) {
  for (auto& b : blocks_) {
    if (b->Address == Address) return b.get();
    if (Address > b->Address && Address < static_cast<uint64_t>(b->Address) + b->BlockSize)
      RaiseDatabaseError(err::ObjectNotFound, "TCacheBlockMgr.FindBlock");
  }
  return nullptr;
}

void TCacheBlockMgr::ReadBlock(void* Buffer, uint32_t Address, uint32_t Size) {
  if (TCacheBlock* b = FindBlock(Address)) {
    if (b->BlockSize != Size) RaiseDatabaseError(err::InternalError, "TCacheBlockMgr.ReadBlock", "CacheBlock invalid");
    std::memcpy(Buffer, b->Data.data(), Size);
    ++Hits;
    return;
  }
  readProc_(Buffer, Address, Size);
  ++Misses;
}

void TCacheBlockMgr::WriteBlock(const void* Buffer, uint32_t Address, uint32_t Size) {
  TCacheBlock* b = FindBlock(Address);
  if (b) {
    if (b->BlockSize != Size) RaiseDatabaseError(err::InternalError, "TCacheBlockMgr.WriteBlock", "CacheBlock invalid");
  } else {
    auto nb = std::make_unique<TCacheBlock>();
    nb->SetBlockSize(Size);
    nb->Open();
    nb->Address = Address;
    if (Log) Log->push_back("Add cache Block");
    b = nb.get();
    blocks_.push_back(std::move(nb));
  }
  std::memcpy(b->Data.data(), Buffer, Size);
  b->State = cpsDirty;
}

void TCacheBlockMgr::Commit() {
  for (auto& b : blocks_)
    if (b->State == cpsDirty) {
      writeProc_(b->Data.data(), b->Address, b->BlockSize);
      b->State = cpsClean;
    }
  Clear();
}

void TCacheBlockMgr::Rollback() { Clear(); }

std::vector<const TCacheBlock*> TCacheBlockMgr::DirtyBlocks() const {
  std::vector<const TCacheBlock*> out;
  for (auto& b : blocks_)
    if (b->State == cpsDirty) out.push_back(b.get());
  return out;
}

void TCacheBlockMgr::Clear() {
  blocks_.clear();
  InTransaction = false;
}

void TCacheBlockMgr::DropBlocksWithin(uint64_t Start, uint64_t End) {
  std::erase_if(blocks_, [&](const std::unique_ptr<TCacheBlock>& b) {
    return b->Address >= Start && static_cast<uint64_t>(b->Address) + b->BlockSize <= End;
  });
}

}  // namespace sarnov
