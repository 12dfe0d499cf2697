// Block stores (I/O interfaces): fixed-size blocks cut from pages of the page map, or from
// memory for in-memory tables; and blob chains kept in a block store.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/storage/vrkNodeMemo.h"
#include "engine/core/storage/vrkPageCache.h"

namespace plat::data {
class TStream;
}

namespace sarnov {

class TDiskMgr;

constexpr uint8_t itMemory = 1;
constexpr uint8_t itDisk = 2;

// Free runs of a disk store: the run's first block holds the next run at 8 and the number
// of blocks in the run at 12; the rest of a freed block is zero.
constexpr uint32_t kFreeRunNextOffset = 8;
constexpr uint32_t kFreeRunLengthOffset = 12;

// A blob chain block: next block at 0, data bytes in this block at 4, data from 8.
constexpr uint32_t kBlobBlockHeaderSize = 8;

// The base store. Addresses are 32-bit everywhere (records and index entries keep them);
// operations without behaviour here raise 10065 or answer 0 / false.
class TBaseIOInterface {
public:
  TBaseIOInterface() = default;
  virtual ~TBaseIOInterface() = default;
  TBaseIOInterface(const TBaseIOInterface&) = delete;
  TBaseIOInterface& operator=(const TBaseIOInterface&) = delete;

  void SetInterfaceType(uint8_t Value) { InterfaceType = Value; }
  void SetBlockSize(uint32_t Value) { BlockSize = Value; }
  void SetTableID(uint16_t Value) { TableID = Value; }
  void SetUsage(uint16_t Value) { Usage = Value; }
  void SetDiskMgr(TDiskMgr* Value) { DiskMgr = Value; }
  void SetFirstEmpty(uint32_t Value) { FirstEmpty = Value; }
  void SetFirstEmptyValidated(bool Value) { FirstEmptyValidated = Value; }
  void SetGlobalHdrItem(uint32_t Value) { GlobalHdrItem = Value; }
  void SetAccessFlags(uint8_t Value) { AccessFlags = Value; }
  uint32_t GetFirstEmpty() const { return FirstEmpty; }

  // In slot order.
  virtual void Open();  // computes Owner
  virtual void Close() {}
  virtual void Empty(bool MatchUsage);
  virtual uint32_t AllocateNewAddress(uint32_t Size, const void* Data);
  virtual void ReleaseBlock(uint32_t Address, uint32_t Size);
  virtual void WriteBlock(uint32_t Address, uint32_t Size, const void* Buffer);
  virtual void WriteBlockByRef(uint32_t Address, uint32_t Size);
  virtual void ReadBlock(uint32_t Address, uint32_t Size, void* Buffer);
  // The block in place, held for as long as the reference lives (a disk store pins its page).
  virtual TBlockRef ReadBlockByRef(uint32_t Address, uint32_t Size);
  // Writes bytes [From, To) of Buffer, the block's image of Size bytes, whose other bytes the
  // block already holds; a store may write the whole image.
  virtual void WriteBlockPart(uint32_t Address, uint32_t Size, const void* Buffer, uint32_t From, uint32_t To);
  // Writes the Count parts of Buffer (as WriteBlockPart writes each) and answers the
  // WrittenVersion after them; a disk store puts them into the block's cache page at once.
  virtual uint64_t WriteBlockParts(uint32_t Address, uint32_t Size, const void* Buffer, const TBlockPart* Parts,
                                   size_t Count);
  virtual void WriteBlockHeader(uint32_t Address, uint32_t Size, const void* Buffer);
  virtual void ReadBlockHeader(uint32_t Address, uint32_t Size, void* Buffer);
  virtual void ListAllocatedFixedBlocks(std::vector<uint32_t>& List);
  virtual bool IsBlock(uint32_t Address);
  virtual uint32_t NextBlock(uint32_t Address);
  // Whether a block of this store can lie at Address (a file store: inside the file and on
  // a block boundary; a memory store: a listed block).
  virtual bool ContainsBlock(uint32_t Address);
  // Whether ContainsBlock holds for each of the Count addresses stored (u32) at First, First +
  // Stride, ... (true for none); a store may answer for them at once.
  virtual bool ContainsBlocks(const uint8_t* First, size_t Count, size_t Stride);
  virtual void DropCachedPages(uint32_t TableID);
  // Whether ReadBlockByRef can hand out a pointer for this range (cached and in one page).
  virtual bool CanReadByRef(uint32_t Address, uint32_t Size) const;
  // The bytes ReadBlock would copy, in place, when a disk store's page cache holds them inside
  // one page for this table; nullptr otherwise (nothing is read). Valid until the store is
  // next used.
  virtual const uint8_t* CachedBlock(uint32_t /*Address*/, uint32_t /*Size*/) { return nullptr; }
  // A number that changes whenever the bytes of the block may have come in anew from a file
  // that changed since (the page cache's drop epoch of its pages): a check of them remembered
  // with it holds while it stays. 0 when unknown (nothing may be remembered); a memory store's
  // blocks never come from a file (1).
  virtual uint64_t LoadStamp(uint32_t Address, uint32_t Size) const;
  // The page cache's Version of the one page that holds the whole block, while reads of the
  // block come from that page; 0 otherwise (a memory store, a block across pages, a page not
  // in the cache or filled for another table). Bytes of the block read while it was V are its
  // bytes now as long as it is still V.
  virtual uint64_t PageVersion(uint32_t /*Address*/, uint32_t /*Size*/) const { return 0; }
  // The block is read on most searches (an upper index node): a page cache keeps its page
  // ahead of others. Nothing for a store without one.
  virtual void KeepAhead(uint32_t /*Address*/, uint32_t /*Size*/) {}
  // The block read in place from the one page of a page cache that holds it whole, with that
  // page's Version and LoadStamp (the read as ReadBlock makes it, its checks raising alike);
  // nullptr when the store reads it otherwise (nothing is read: ReadBlock then). Valid until
  // the store is next used.
  virtual const uint8_t* ReadBlockInPlace(uint32_t /*Address*/, uint32_t /*Size*/, uint64_t& /*Version*/,
                                          uint64_t& /*Load*/) {
    return nullptr;
  }
  // Right after a write of the block through the store: the page Version that write gave the
  // one page holding the whole block, when its bytes went through the page cache; 0 otherwise.
  virtual uint64_t WrittenVersion(uint32_t /*Address*/, uint32_t /*Size*/) const { return 0; }
  // The block's bytes in place, without touching the page, while the one page holding them is
  // cached for this table at Version (Load: the page's LoadStamp); nullptr otherwise. Valid
  // until the store is next used.
  virtual const uint8_t* PageImage(uint32_t /*Address*/, uint32_t /*Size*/, uint64_t /*Version*/, uint64_t& /*Load*/) const {
    return nullptr;
  }
  // A count that grows with every change of the store's blocks, so that a block read when it
  // was N is still the same while it stays N; 0 when the store keeps none.
  virtual uint64_t ChangeSerial() const { return 0; }

  // Index node images already checked or written by a tree over this store, by address
  // (vrkBTree): the image's fingerprint (header and end entries), the LoadStamp it was checked
  // or written at, and a hash of its used bytes (0 for an image a tree wrote, whose bytes were
  // never hashed). Kept with the store, so trees opened again over a store kept open check
  // them once. Every write, allocation or release of a block through the store forgets its
  // entry: a tree remembers what it wrote after its write.
  TNodeMemo CheckedNodes;
  // Forgets what was checked of Blocks blocks from Address: their entries no longer match any
  // LoadStamp (the hash of the bytes checked stays: bytes the same as those are still sound).
  void ForgetChecked(uint32_t Address, uint32_t Blocks = 1) {
    if (CheckedNodes.empty()) return;
    for (uint32_t i = 0; i < Blocks; ++i)
      if (TNodeMemo::TEntry* e = CheckedNodes.Find(Address + i * BlockSize)) e->Load = 0;
  }

  uint32_t BlockSize = 0;
  uint8_t InterfaceType = 0;
  std::vector<std::string>* Log = nullptr;
  uint16_t Usage = 0;
  uint16_t TableID = 0;
  uint16_t Owner = 0;
  uint32_t FirstEmpty = 0;
  TDiskMgr* DiskMgr = nullptr;
  uint32_t GlobalHdrItem = 0;
  bool FirstEmptyValidated = false;
  uint8_t AccessFlags = 0;
};

// A store of blocks in the database file. FirstEmpty lives in a global-header item (global
// stores, serialised by the header write lock) or is kept by the owning table's header.
class TDiskIOInterface : public TBaseIOInterface {
public:
  TDiskIOInterface() { InterfaceType = itDisk; }

  void Open() override;
  void Close() override;
  void Empty(bool MatchUsage) override;
  uint32_t AllocateNewAddress(uint32_t Size, const void* Data) override;
  void ReleaseBlock(uint32_t Address, uint32_t Size) override;
  void WriteBlock(uint32_t Address, uint32_t Size, const void* Buffer) override;
  void WriteBlockByRef(uint32_t Address, uint32_t Size) override;
  void ReadBlock(uint32_t Address, uint32_t Size, void* Buffer) override;
  TBlockRef ReadBlockByRef(uint32_t Address, uint32_t Size) override;
  void WriteBlockPart(uint32_t Address, uint32_t Size, const void* Buffer, uint32_t From, uint32_t To) override;
  uint64_t WriteBlockParts(uint32_t Address, uint32_t Size, const void* Buffer, const TBlockPart* Parts,
                           size_t Count) override;
  void WriteBlockHeader(uint32_t Address, uint32_t Size, const void* Buffer) override;
  void ReadBlockHeader(uint32_t Address, uint32_t Size, void* Buffer) override;
  void ListAllocatedFixedBlocks(std::vector<uint32_t>& List) override;
  bool ContainsBlock(uint32_t Address) override;
  bool ContainsBlocks(const uint8_t* First, size_t Count, size_t Stride) override;
  void DropCachedPages(uint32_t TableID) override;
  bool CanReadByRef(uint32_t Address, uint32_t Size) const override;
  const uint8_t* CachedBlock(uint32_t Address, uint32_t Size) override;
  uint64_t LoadStamp(uint32_t Address, uint32_t Size) const override;
  uint64_t PageVersion(uint32_t Address, uint32_t Size) const override;
  void KeepAhead(uint32_t Address, uint32_t Size) override;
  uint64_t WrittenVersion(uint32_t Address, uint32_t Size) const override;
  const uint8_t* ReadBlockInPlace(uint32_t Address, uint32_t Size, uint64_t& Version, uint64_t& Load) override;
  const uint8_t* PageImage(uint32_t Address, uint32_t Size, uint64_t Version, uint64_t& Load) const override;

  std::vector<uint8_t> Scratch;  // 2 x BlockSize

private:
  class TFirstEmptyScope;
  uint32_t LoadGlobalFirstEmpty(const char* Caller);
  void StoreGlobalFirstEmpty(const char* Caller);
  void CheckOwnerFirstEmpty(const char* Caller) const;
  uint32_t TakeFromFreeRun(const void* Data);
  uint32_t AllocateRequest(uint32_t Size, const void* Data);
  void CheckFreeRunHead(uint32_t Address, uint32_t& Next, uint32_t& Count);
  void WriteRaw(uint32_t Address, uint32_t Size, const void* Buffer);
  void ReadRaw(uint32_t Address, uint32_t Size, void* Buffer);
  uint64_t FileEnd() const;
  bool InsideFile(uint64_t Address, uint64_t Length);
  void CheckOpen(const char* Caller) const;
  // A free run whose head this store wrote itself: its next run and length, the end of the
  // blocks from its head known free (zero), and the LoadStamp of its first two blocks then.
  // Taken in the same epoch with no write through the store to those blocks since, its head
  // is not read and checked again.
  struct TKnownRun {
    uint32_t Address = 0, Next = 0, Count = 0;
    uint64_t ZeroEnd = 0, Load = 0;
  } knownRun_;
  void KnowRun(uint32_t Address, uint32_t Next, uint32_t Count, uint64_t ZeroEnd);
  // A write through the store to [Address, Address + Size) ends what is known of a run there.
  void ForgetRunWithin(uint64_t Address, uint64_t Size);
  TCacheMgr* CacheOfOnePage(uint32_t Address, uint32_t Size, uint32_t& Page) const;
  uint64_t knownEnd_ = 0;  // a file size seen since the last rollback
  uint64_t knownEndRollbacks_ = 0;
  bool knownEndInTransaction_ = false;
};

// A store of blocks in memory for in-memory tables. Hands out 32-bit addresses (non-zero,
// increasing, never reused) mapped to its blocks.
class TMemoryIOInterface : public TBaseIOInterface {
public:
  TMemoryIOInterface() { InterfaceType = itMemory; }
  TMemoryIOInterface(const TMemoryIOInterface&) = delete;
  TMemoryIOInterface& operator=(const TMemoryIOInterface&) = delete;

  // Every block goes (addresses are still never handed out again).
  void Empty(bool) override {
    ++serial_;
    last_ = blocks_.end();
    blocks_.clear();
    CheckedNodes.clear();
  }
  uint64_t ChangeSerial() const override { return serial_; }
  uint32_t AllocateNewAddress(uint32_t Size, const void* Data) override;
  void ReleaseBlock(uint32_t Address, uint32_t Size) override;
  void WriteBlock(uint32_t Address, uint32_t Size, const void* Buffer) override;
  // Copies only bytes [From, To) of Buffer: the block holds the rest already.
  void WriteBlockPart(uint32_t Address, uint32_t Size, const void* Buffer, uint32_t From, uint32_t To) override;
  void WriteBlockByRef(uint32_t, uint32_t) override {}
  void ReadBlock(uint32_t Address, uint32_t Size, void* Buffer) override;
  TBlockRef ReadBlockByRef(uint32_t Address, uint32_t Size) override;
  void WriteBlockHeader(uint32_t Address, uint32_t Size, const void* Buffer) override;
  void ReadBlockHeader(uint32_t Address, uint32_t Size, void* Buffer) override;
  void ListAllocatedFixedBlocks(std::vector<uint32_t>& List) override;
  bool IsBlock(uint32_t Address) override;
  uint32_t NextBlock(uint32_t Address) override;
  bool ContainsBlock(uint32_t Address) override;
  bool CanReadByRef(uint32_t Address, uint32_t Size) const override;

  size_t BlockCount() const { return blocks_.size(); }

private:
  using TBlocks = std::map<uint32_t, std::vector<uint8_t>>;
  [[noreturn]] void AddressNotFound(uint32_t Address);
  // The block at Address (end when none), through the block found last.
  TBlocks::iterator Find(uint32_t Address) const;
  mutable TBlocks blocks_;
  mutable TBlocks::iterator last_ = blocks_.end();
  uint32_t nextAddress_ = 0;
  uint64_t serial_ = 1;  // every change of a block adds one
};

// A blob as a chain of blocks of a store. Every chain is walked within the record's blob
// length: a block length of 0 or above BlockSize - 8, a next block outside the store, a
// chain longer or shorter than the length, or a loop is 8963 "Memo file corrupted".
class TBlobInterface {
public:
  void Open();
  void Close();
  // Writes the whole of Stream as a new chain; 0 for an empty stream.
  uint32_t AddBlob(plat::data::TStream& Stream);
  // Appends the blob of Length bytes at Address to Stream; returns the bytes read.
  int64_t ReadBlob(uint32_t Address, uint32_t Length, plat::data::TStream& Stream);
  // Rewrites the chain of OldLength bytes at Address in place with the whole of Stream;
  // returns the chain's address (0 when Stream is empty: the chain is deleted).
  uint32_t WriteBlob(uint32_t Address, uint32_t OldLength, plat::data::TStream& Stream);
  // Releases every block of the chain of Length bytes, after checking the whole chain.
  void DeleteBlob(uint32_t Address, uint32_t Length);
  void SetBlockSize(uint32_t Value) { BlockSize = Value; }
  void SetIOInterface(TBaseIOInterface* Value) { IOInterface = Value; }

  uint32_t BlockSize = 0;
  TBaseIOInterface* IOInterface = nullptr;
  std::vector<uint8_t> Buffer;

private:
  struct TChainBlock {
    uint32_t Address;
    uint32_t Next;
    uint32_t Length;
  };
  void CheckOpen(const char* Caller) const;
  std::vector<TChainBlock> WalkChain(uint32_t Address, uint32_t Length, const char* Caller,
                                     std::vector<uint8_t>* Data);
  uint32_t WriteChain(plat::data::TStream& Stream, int64_t From, int64_t Count);
  uint32_t DataPerBlock() const { return BlockSize - kBlobBlockHeaderSize; }
};

}  // namespace sarnov
