// Table headers (one 256-byte block of the table-header store per table) and the
// table-header map (1000 compact pairs of table id and header address).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/storage/vrkBytes.h"

namespace sarnov {

class TBaseIOInterface;
class TTableHeaderMgr;

// Header items (byte offsets).
constexpr uint32_t thTableID = 0;
constexpr uint32_t thChangeCount = 4;
constexpr uint32_t thHeaderSize = 8;
constexpr uint32_t thRecordFirstEmpty = 12;
constexpr uint32_t thLastAutoIncValue = 16;
constexpr uint32_t thLastRecordID = 20;
constexpr uint32_t thBlobFirstEmpty = 24;
constexpr uint32_t thRestructure1 = 28;
constexpr uint32_t thRestructure2 = 32;
constexpr uint32_t thIndexCount = 36;
constexpr uint32_t thIndexSlots = 48;  // + 6 x i: root (u32), depth (u16)
constexpr uint32_t kTableHeaderBlockSize = 256;
constexpr int32_t kMaxTableIndexes = 34;

// Table-header map.
constexpr uint32_t kHeaderMapSize = 8192;
constexpr uint32_t kHeaderMapPairs = 1000;
constexpr uint32_t kSystemHeaderMapAddress = 4096;
constexpr uint32_t kUserHeaderMapAddress = 12288;
constexpr uint32_t kUserBaseTableID = 1;
constexpr uint32_t kSystemBaseTableID = 1024;

class TTableHeader {
public:
  // Reads the header block; when the change counter moved (or none was remembered) the
  // table's cached pages are dropped: another connection changed the table. Not read again
  // while the table's lock has been held without a break since the last read (and nothing
  // was changed or rolled back here): no other connection can have written it.
  void ReadHeader();
  // Increments the change counter and writes the block.
  void WriteHeader();

  uint32_t GetTableID() const { return InternalGetHdrItemDWord(thTableID); }
  uint32_t GetChangeCount() const { return InternalGetHdrItemDWord(thChangeCount); }
  uint32_t GetHeaderSize() const;
  uint32_t GetRecordFirstEmpty() const { return InternalGetHdrItemDWord(thRecordFirstEmpty); }
  void SetRecordFirstEmpty(uint32_t V) { InternalSetHdrItemDWord(thRecordFirstEmpty, V); }
  uint32_t GetLastAutoIncValue() const { return InternalGetHdrItemDWord(thLastAutoIncValue); }
  void SetLastAutoIncValue(uint32_t V) { InternalSetHdrItemDWord(thLastAutoIncValue, V); }
  uint32_t GetLastRecordID() const { return InternalGetHdrItemDWord(thLastRecordID); }
  void SetLastRecordID(uint32_t V) { InternalSetHdrItemDWord(thLastRecordID, V); }
  uint32_t GetBlobFirstEmpty() const { return InternalGetHdrItemDWord(thBlobFirstEmpty); }
  void SetBlobFirstEmpty(uint32_t V) { InternalSetHdrItemDWord(thBlobFirstEmpty, V); }
  uint32_t GetRestructureValue1() const { return InternalGetHdrItemDWord(thRestructure1); }
  void SetRestructureValue1(uint32_t V) { InternalSetHdrItemDWord(thRestructure1, V); }
  uint32_t GetRestructureValue2() const { return InternalGetHdrItemDWord(thRestructure2); }
  void SetRestructureValue2(uint32_t V) { InternalSetHdrItemDWord(thRestructure2, V); }
  uint32_t GetIndexCount() const { return InternalGetHdrItemDWord(thIndexCount); }
  void SetIndexCount(uint32_t V) { InternalSetHdrItemDWord(thIndexCount, V); }
  uint32_t GetIndexRoot(int32_t Index) const;
  void SetIndexRoot(int32_t Index, uint32_t Value);
  uint16_t GetIndexDepth(int32_t Index) const;
  void SetIndexDepth(int32_t Index, uint16_t Value);
  // An index's root and depth together: the slot is checked once (every lock reads them and
  // every write puts them back).
  void GetIndexSlot(int32_t Index, uint32_t& Root, uint16_t& Depth) const {
    const uint8_t* p = Buffer.data() + IndexSlotOffset(Index);
    Root = bytes::GetU32(p);
    Depth = bytes::GetU16(p + 4);
  }
  void SetIndexSlot(int32_t Index, uint32_t Root, uint16_t Depth) {
    uint8_t* p = Buffer.data() + IndexSlotOffset(Index);
    if (bytes::GetU32(p) == Root && bytes::GetU16(p + 4) == Depth) return;
    bytes::PutU32(p, Root);
    bytes::PutU16(p + 4, Depth);
    Modified = true;
  }

  // A zeroed buffer of NewSize bytes, keeping the old contents unless Clear.
  void Resize(uint32_t NewSize, bool Clear);
  void SetHeaderSize(uint32_t NewSize);
  void SetModified(bool Value) { Modified = Value; }
  void SetAddress(uint32_t Value) { Address = Value; }
  void SetOpenCount(int32_t Value) { OpenCount = Value; }
  // Forgets the remembered change counter: the next ReadHeader reports a change.
  void ForgetChangeCount() { rememberedValid_ = false; }

  // Items lie below the stored header size, and never beyond the buffer (inline: the change
  // counter is read at every step under a held lock).
  uint32_t InternalGetHdrItemDWord(uint32_t Offset) const {
    const size_t n = Buffer.size();
    if (n >= thHeaderSize + 4) {
      const uint32_t stored = bytes::GetU32(Buffer.data() + thHeaderSize);
      if (static_cast<uint64_t>(Offset) + 4 <= (stored < n ? stored : n)) return bytes::GetU32(Buffer.data() + Offset);
    }
    return HdrItemDWordChecked(Offset);
  }
  uint16_t InternalGetHdrItemWord(uint32_t Offset) const;
  void InternalSetHdrItemDWord(uint32_t Offset, uint32_t Value);
  void InternalSetHdrItemWord(uint32_t Offset, uint16_t Value);

  std::vector<uint8_t> Buffer;
  TTableHeaderMgr* Manager = nullptr;
  bool Modified = false;
  uint32_t Address = 0;
  int32_t OpenCount = 0;
  uint32_t TableID = 0;  // the id the map gives this header

private:
  uint32_t InternalGetIndexOffset(int32_t Index) const;
  // The slot's offset when the index is one of the header's and its 6 bytes lie below the
  // stored header size and within the buffer; raises otherwise.
  uint32_t IndexSlotOffset(int32_t Index) const {
    const size_t n = Buffer.size();
    if (n >= thIndexSlots && Index >= 0 && Index < kMaxTableIndexes) {
      const uint32_t stored = bytes::GetU32(Buffer.data() + thHeaderSize);
      const uint32_t offset = thIndexSlots + 6 * static_cast<uint32_t>(Index);
      if (static_cast<uint32_t>(Index) < bytes::GetU32(Buffer.data() + thIndexCount) &&
          static_cast<uint64_t>(offset) + 6 <= (stored < n ? stored : n))
        return offset;
    }
    return IndexSlotChecked(Index);
  }
  uint32_t IndexSlotChecked(int32_t Index) const;  // raises what the inline check refused
  void CheckBuffer() const;
  uint32_t HdrItemDWordChecked(uint32_t Offset) const;  // raises what the inline read refused
  bool rememberedValid_ = false;
  uint64_t rollbacksSeen_ = 0;
  uint64_t holdToken_ = 0;  // the lock-hold token of the last read (TDiskMgr::LockHoldToken)
  uint64_t serialSeen_ = 0;  // the store's change serial at the last read (0: none)
  std::vector<uint8_t> spare_;  // a read's block before it replaces Buffer
};

class TTableHeaderMgr {
public:
  TTableHeaderMgr();
  ~TTableHeaderMgr();
  TTableHeaderMgr(const TTableHeaderMgr&) = delete;
  TTableHeaderMgr& operator=(const TTableHeaderMgr&) = delete;

  void Open(TBaseIOInterface* Store);
  // A new header for a table of IndexCount indexes; returns its TableID.
  uint32_t AddTable(int32_t IndexCount);
  void DeleteTable(uint32_t TableID);
  TTableHeader* OpenTable(uint32_t TableID);
  void CloseTable(TTableHeader* Header);
  // Writes every modified header and drops all.
  void Clear();
  // After a cancelled batch or a rollback: every open header is read again from the file
  // (one that cannot be read forgets its changes), so none writes a dropped change later.
  void DiscardChanges();
  void SetMapAddress(uint32_t Value) { MapAddress = Value; }
  void SetBaseTableID(uint32_t Value) { BaseTableID = Value; }

  int32_t OpenCount() const { return static_cast<int32_t>(headers_.size()); }
  // Number of rollbacks of the store's disk manager (0 for memory stores).
  uint64_t RollbackCount() const;

  std::vector<uint8_t> Map;  // the 8192-byte map image
  TBaseIOInterface* IOInterface = nullptr;
  uint32_t MapAddress = 0;
  uint32_t BaseTableID = kUserBaseTableID;

  uint32_t PairID(uint32_t Pair) const;
  uint32_t PairAddress(uint32_t Pair) const;

private:
  friend class TTableHeader;
  class THeaderLockScope;
  void InternalReadMap();
  void InternalWriteMap();
  int32_t FindPair(uint32_t TableID) const;  // -1 when absent
  uint32_t AddTableHeaderToMap(uint32_t Address);
  // Writes a modified header on its way out; a failure inside a transaction or batch fails it.
  void WriteClosingHeader(TTableHeader& Header);
  void CheckHeaderBlock(const uint8_t* Block, uint32_t TableID, const char* Caller) const;
  std::vector<std::unique_ptr<TTableHeader>> headers_;
};

}  // namespace sarnov
