#include "engine/core/storage/vrkTableHeader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>
#include <string>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "engine/core/storage/vrkBytes.h"
#include "engine/core/storage/vrkDisk.h"
#include "platform/data/Assert.h"

namespace sarnov {

using bytes::GetU16;
using bytes::GetU32;
using bytes::PutU16;
using bytes::PutU32;

namespace {
const char* const kUnit = "vrkTableHeader";
std::string OutOfRange() { return "Table header: " + std::string(ResText(rs::OffsetOutOfRange)); }
}  // namespace

// ---- TTableHeader -------------------------------------------------------------------------------

void TTableHeader::CheckBuffer() const {
  plat::data::Assert(Buffer.size() >= thHeaderSize + 4, kUnit, "Table header buf is not allocated");
}

uint32_t TTableHeader::GetHeaderSize() const {
  CheckBuffer();
  return GetU32(Buffer.data() + thHeaderSize);
}

uint32_t TTableHeader::HdrItemDWordChecked(uint32_t Offset) const {
  CheckBuffer();
  const uint64_t limit = std::min<uint64_t>(GetU32(Buffer.data() + thHeaderSize), Buffer.size());
  if (static_cast<uint64_t>(Offset) + 4 > limit)
    RaiseDatabaseError(err::InternalError, "TTableHeader.InternalGetHdrItemDWord", OutOfRange());
  return GetU32(Buffer.data() + Offset);
}

uint16_t TTableHeader::InternalGetHdrItemWord(uint32_t Offset) const {
  CheckBuffer();
  const uint64_t limit = std::min<uint64_t>(GetU32(Buffer.data() + thHeaderSize), Buffer.size());
  if (static_cast<uint64_t>(Offset) + 2 > limit)
    RaiseDatabaseError(err::InternalError, "TTableHeader.InternalGetHdrItemWord", OutOfRange());
  return GetU16(Buffer.data() + Offset);
}

void TTableHeader::InternalSetHdrItemDWord(uint32_t Offset, uint32_t Value) {
  CheckBuffer();
  const uint64_t limit = std::min<uint64_t>(GetU32(Buffer.data() + thHeaderSize), Buffer.size());
  if (static_cast<uint64_t>(Offset) + 4 > limit)
    RaiseDatabaseError(err::InternalError, "TTableHeader.InternalSetHdrItemDWord", OutOfRange());
  if (GetU32(Buffer.data() + Offset) == Value) return;
  PutU32(Buffer.data() + Offset, Value);
  Modified = true;
}

void TTableHeader::InternalSetHdrItemWord(uint32_t Offset, uint16_t Value) {
  CheckBuffer();
  const uint64_t limit = std::min<uint64_t>(GetU32(Buffer.data() + thHeaderSize), Buffer.size());
  if (static_cast<uint64_t>(Offset) + 2 > limit)
    RaiseDatabaseError(err::InternalError, "TTableHeader.InternalSetHdrItemWord", OutOfRange());
  if (GetU16(Buffer.data() + Offset) == Value) return;
  PutU16(Buffer.data() + Offset, Value);
  Modified = true;
}

uint32_t TTableHeader::InternalGetIndexOffset(int32_t Index) const {
  if (Index < 0 || static_cast<uint32_t>(Index) >= GetIndexCount() || Index >= kMaxTableIndexes)
    RaiseDatabaseError(err::InternalError, "TTableHeader.InternalGetIndexOffset", OutOfRange());
  return thIndexSlots + 6 * static_cast<uint32_t>(Index);
}

uint32_t TTableHeader::IndexSlotChecked(int32_t Index) const {
  const uint32_t offset = InternalGetIndexOffset(Index);
  InternalGetHdrItemDWord(offset);
  InternalGetHdrItemWord(offset + 4);
  return offset;
}

uint32_t TTableHeader::GetIndexRoot(int32_t Index) const { return InternalGetHdrItemDWord(InternalGetIndexOffset(Index)); }
void TTableHeader::SetIndexRoot(int32_t Index, uint32_t Value) {
  InternalSetHdrItemDWord(InternalGetIndexOffset(Index), Value);
}
uint16_t TTableHeader::GetIndexDepth(int32_t Index) const {
  return InternalGetHdrItemWord(InternalGetIndexOffset(Index) + 4);
}
void TTableHeader::SetIndexDepth(int32_t Index, uint16_t Value) {
  InternalSetHdrItemWord(InternalGetIndexOffset(Index) + 4, Value);
}

void TTableHeader::Resize(uint32_t NewSize, bool Clear) {
  std::vector<uint8_t> b(NewSize, 0);
  if (!Clear) std::memcpy(b.data(), Buffer.data(), std::min<size_t>(NewSize, Buffer.size()));
  Buffer.swap(b);
  if (NewSize >= thHeaderSize + 4) PutU32(Buffer.data() + thHeaderSize, NewSize);
}

void TTableHeader::SetHeaderSize(uint32_t NewSize) {
  Buffer.assign(NewSize, 0);
  if (NewSize >= thHeaderSize + 4) PutU32(Buffer.data() + thHeaderSize, NewSize);
}

void TTableHeader::ReadHeader() {
  const char* caller = "TTableHeader.ReadHeader";
  if (Buffer.size() < thIndexSlots || !Manager || !Manager->IOInterface)
    RaiseDatabaseError(err::ObjectNotInitialized, caller);
  const uint64_t rollbacks = Manager->RollbackCount();
  const TDiskMgr* disk = Manager->IOInterface->DiskMgr;
  const uint64_t token = disk ? disk->LockHoldToken(TableID) : 0;
  if (token != 0 && token == holdToken_ && rememberedValid_ && !Modified && rollbacks == rollbacksSeen_) return;
  // A store that counts its changes (memory): nothing changed since the last read, the block
  // is the one read.
  const uint64_t serial = disk ? 0 : Manager->IOInterface->ChangeSerial();
  if (serial != 0 && serial == serialSeen_ && rememberedValid_ && !Modified && rollbacks == rollbacksSeen_) return;
  std::vector<uint8_t>& block = spare_;
  block.resize(Buffer.size());
  Manager->IOInterface->ReadBlock(Address, static_cast<uint32_t>(block.size()), block.data());
  Manager->CheckHeaderBlock(block.data(), TableID, caller);
  holdToken_ = token;
  serialSeen_ = serial;
  // A rollback since the last read makes the remembered counter worthless: another
  // connection's commit may reach the rolled-back value.
  const uint32_t remembered = rememberedValid_ && rollbacks == rollbacksSeen_ ? GetU32(Buffer.data() + thChangeCount) : 0;
  Buffer.swap(block);
  Modified = false;
  rememberedValid_ = true;
  rollbacksSeen_ = rollbacks;
  const uint32_t now = GetU32(Buffer.data() + thChangeCount);
  if (remembered == 0 || remembered != now) Manager->IOInterface->DropCachedPages(TableID);
}

void TTableHeader::WriteHeader() {
  if (Buffer.size() < thIndexSlots || !Manager || !Manager->IOInterface)
    RaiseDatabaseError(err::ObjectNotInitialized, "TTableHeader.WriteHeader");
  // The counter moves on only when the block was written.
  const uint32_t count = GetU32(Buffer.data() + thChangeCount);
  PutU32(Buffer.data() + thChangeCount, count + 1);
  try {
    Manager->IOInterface->WriteBlock(Address, static_cast<uint32_t>(Buffer.size()), Buffer.data());
  } catch (...) {
    PutU32(Buffer.data() + thChangeCount, count);
    throw;
  }
  Modified = false;
}

// ---- TTableHeaderMgr ----------------------------------------------------------------------------

// The header lock of a disk store around map changes (write) or map reads (read); released
// at the end only when no header lock was held at the start. Memory stores need none.
class TTableHeaderMgr::THeaderLockScope {
public:
  THeaderLockScope(TTableHeaderMgr& M, bool Write) : disk_(M.IOInterface ? M.IOInterface->DiskMgr : nullptr) {
    if (!disk_) return;
    had_ = disk_->HeaderLocked;
    if (Write && !disk_->HeaderWriteLocked) disk_->LockHeader();
    else if (!Write && !disk_->HeaderLocked) disk_->ReadLockHeader();
  }
  ~THeaderLockScope() {
    if (!disk_ || had_) return;
    try {
      disk_->UnlockHeader();
    } catch (...) {
    }
  }
  void Done() {
    if (!disk_ || had_) return;
    TDiskMgr* d = disk_;
    disk_ = nullptr;
    d->UnlockHeader();
  }

private:
  TDiskMgr* disk_;
  bool had_ = true;
};

TTableHeaderMgr::TTableHeaderMgr() : Map(kHeaderMapSize, 0) {}

TTableHeaderMgr::~TTableHeaderMgr() {
  try {
    Clear();
  } catch (...) {
  }
}

uint64_t TTableHeaderMgr::RollbackCount() const {
  return IOInterface && IOInterface->DiskMgr ? IOInterface->DiskMgr->RollbackCount : 0;
}

uint32_t TTableHeaderMgr::PairID(uint32_t Pair) const { return GetU32(Map.data() + 8 * Pair); }
uint32_t TTableHeaderMgr::PairAddress(uint32_t Pair) const { return GetU32(Map.data() + 8 * Pair + 4); }

int32_t TTableHeaderMgr::FindPair(uint32_t ID) const {
  if (ID == 0) return -1;
  for (uint32_t p = 0; p < kHeaderMapPairs; ++p)
    if (PairID(p) == ID) return static_cast<int32_t>(p);
  return -1;
}

void TTableHeaderMgr::Open(TBaseIOInterface* Store) {
  if (MapAddress == 0)
    RaiseDatabaseError(err::InternalError, "TTableHeaderMgr.Open", "Base address of table header mapper has not been set");
  IOInterface = Store;
  THeaderLockScope lock(*this, false);
  InternalReadMap();
  lock.Done();
}

// The map as read is checked before it replaces the image: every used pair has an id of
// this manager's range, no id twice, and a header address inside the store on a block.
void TTableHeaderMgr::InternalReadMap() {
  plat::data::Assert(IOInterface != nullptr, kUnit, "InternalReadMap: IOInterface = nil");
  const char* caller = "TTableHeaderMgr.InternalReadMap";
  std::vector<uint8_t> map(kHeaderMapSize);
  IOInterface->ReadBlock(MapAddress, kHeaderMapSize, map.data());
  std::set<uint32_t> ids;
  for (uint32_t p = 0; p < kHeaderMapPairs; ++p) {
    const uint32_t id = GetU32(map.data() + 8 * p);
    const uint32_t address = GetU32(map.data() + 8 * p + 4);
    if (id == 0) continue;
    if (id < BaseTableID || id >= BaseTableID + kHeaderMapPairs || !ids.insert(id).second)
      RaiseDatabaseError(err::FileCorrupt, caller, "Table header map holds an invalid table id");
    // File addresses lie on 256-byte blocks; a memory store knows its own blocks.
    const bool offBlock = IOInterface->InterfaceType == itDisk && address % kTableHeaderBlockSize != 0;
    if (address == 0 || offBlock || !IOInterface->ContainsBlock(address))
      RaiseDatabaseError(err::FileCorrupt, caller, "Table header map holds an invalid header address");
  }
  Map.swap(map);
}

void TTableHeaderMgr::InternalWriteMap() {
  plat::data::Assert(IOInterface != nullptr, kUnit, "InternalWriteMap: IOInterface = nil");
  IOInterface->WriteBlock(MapAddress, kHeaderMapSize, Map.data());
}

void TTableHeaderMgr::CheckHeaderBlock(const uint8_t* Block, uint32_t ID, const char* Caller) const {
  if (GetU32(Block + thHeaderSize) != kTableHeaderBlockSize)
    RaiseDatabaseError(err::CorruptHeader, Caller, "Table header size is invalid");
  if (GetU32(Block + thTableID) != ID) RaiseDatabaseError(err::CorruptHeader, Caller, "Table header id is invalid");
  if (GetU32(Block + thIndexCount) > static_cast<uint32_t>(kMaxTableIndexes))
    RaiseDatabaseError(err::CorruptHeader, Caller, "Table header index count is invalid");
}

uint32_t TTableHeaderMgr::AddTableHeaderToMap(uint32_t Address) {
  std::set<uint32_t> used;
  for (uint32_t p = 0; p < kHeaderMapPairs; ++p) {
    const uint32_t id = PairID(p);
    if (id == 0) continue;
    plat::data::Assert(id >= BaseTableID && id < BaseTableID + kHeaderMapPairs, kUnit, "TableID out of range");
    used.insert(id);
  }
  uint32_t id = BaseTableID;
  while (used.count(id)) ++id;
  int32_t empty = -1;
  for (uint32_t p = 0; p < kHeaderMapPairs && empty < 0; ++p)
    if (PairID(p) == 0) empty = static_cast<int32_t>(p);
  if (empty < 0 || id >= BaseTableID + kHeaderMapPairs)
    RaiseDatabaseError(err::TableLimit, "TTableHeaderMgr.AddTableHeaderToMap");
  PutU32(Map.data() + 8 * empty, id);
  PutU32(Map.data() + 8 * empty + 4, Address);
  InternalWriteMap();
  return id;
}

uint32_t TTableHeaderMgr::AddTable(int32_t IndexCount) {
  const char* caller = "TTableHeaderMgr.AddTable";
  plat::data::Assert(IndexCount >= 0, kUnit, "Invalid index count");
  const uint32_t size = static_cast<uint32_t>(TableHeaderSize(IndexCount));
  if (!IOInterface || MapAddress == 0) RaiseDatabaseError(err::ObjectNotInitialized, caller);
  // One connection at a time changes the map and the header store.
  THeaderLockScope lock(*this, true);
  InternalReadMap();
  if (PairID(kHeaderMapPairs - 1) != 0) RaiseDatabaseError(err::TableLimit, caller);
  IOInterface->SetFirstEmptyValidated(false);
  std::vector<uint8_t> zeros(size, 0);
  const uint32_t address = IOInterface->AllocateNewAddress(size, zeros.data());
  plat::data::Assert(address != 0, kUnit, "HeaderMgr. AddTable allocate = 0");
  const std::vector<uint8_t> savedMap = Map;
  uint32_t id = 0;
  try {
    id = AddTableHeaderToMap(address);
    TTableHeader header;
    header.Manager = this;
    header.Address = address;
    header.TableID = id;
    header.SetHeaderSize(size);
    PutU32(header.Buffer.data() + thTableID, id);
    PutU32(header.Buffer.data() + thIndexCount, static_cast<uint32_t>(IndexCount));
    header.WriteHeader();
  } catch (...) {
    // Nothing of the new table stays: the map as it was, the block back to the store.
    try {
      if (id != 0) {
        Map = savedMap;
        InternalWriteMap();
      }
      IOInterface->SetFirstEmptyValidated(false);
      IOInterface->ReleaseBlock(address, size);
    } catch (...) {
    }
    throw;
  }
  lock.Done();
  return id;
}

void TTableHeaderMgr::DeleteTable(uint32_t ID) {
  const char* caller = "TTableHeaderMgr.DeleteTable";
  if (!IOInterface || MapAddress == 0) RaiseDatabaseError(err::ObjectNotInitialized, caller);
  THeaderLockScope lock(*this, true);
  InternalReadMap();
  const int32_t pair = FindPair(ID);
  if (pair < 0) RaiseDatabaseError(err::ObjectNotFound, caller, "Delete table");
  const uint32_t address = PairAddress(static_cast<uint32_t>(pair));
  std::memmove(Map.data() + 8 * pair, Map.data() + 8 * (pair + 1), 8 * (kHeaderMapPairs - 1 - static_cast<uint32_t>(pair)));
  std::memset(Map.data() + 8 * (kHeaderMapPairs - 1), 0, 8);
  // The map first: a failure after it leaks the block instead of handing it out twice.
  InternalWriteMap();
  IOInterface->SetFirstEmptyValidated(false);
  IOInterface->ReleaseBlock(address, kTableHeaderBlockSize);
  lock.Done();
}

TTableHeader* TTableHeaderMgr::OpenTable(uint32_t ID) {
  for (auto& h : headers_) {
    if (h->TableID == ID) {
      ++h->OpenCount;
      return h.get();
    }
  }
  if (!IOInterface || MapAddress == 0) RaiseDatabaseError(err::ObjectNotInitialized, "TTableHeaderMgr.OpenTable");
  THeaderLockScope lock(*this, false);
  InternalReadMap();
  const int32_t pair = FindPair(ID);
  if (pair < 0)
    RaiseDatabaseError(err::InternalError, "TTableHeaderMgr.OpenTable", "The TableID could not be found: " + std::to_string(ID));
  auto h = std::make_unique<TTableHeader>();
  h->Manager = this;
  h->Address = PairAddress(static_cast<uint32_t>(pair));
  h->TableID = ID;
  h->SetHeaderSize(kTableHeaderBlockSize);
  h->ReadHeader();
  h->OpenCount = 1;
  h->Modified = false;
  lock.Done();
  headers_.push_back(std::move(h));
  return headers_.back().get();
}

void TTableHeaderMgr::CloseTable(TTableHeader* Header) {
  const char* caller = "TTableHeaderMgr.CloseTable";
  auto it = std::find_if(headers_.begin(), headers_.end(), [&](const auto& h) { return h.get() == Header; });
  if (!Header || it == headers_.end()) RaiseDatabaseError(err::InternalError, caller, ResText(rs::NotAssigned));
  if (--Header->OpenCount > 0) return;
  if (Header->Modified) {
    try {
      WriteClosingHeader(*Header);
    } catch (...) {
      Header->OpenCount = 1;
      throw;
    }
  }
  headers_.erase(it);
}

// Inside a transaction or batch the header goes with the records it describes: one that cannot
// be written fails the transaction (batch), which can then only be rolled back, and its changes
// go with it (never written later on their own).
void TTableHeaderMgr::WriteClosingHeader(TTableHeader& Header) {
  try {
    Header.WriteHeader();
  } catch (...) {
    TDiskMgr* disk = IOInterface ? IOInterface->DiskMgr : nullptr;
    if (disk && disk->File.Staging()) {
      disk->File.FailBatch();
      Header.Modified = false;
      Header.ForgetChangeCount();
    }
    throw;
  }
}

void TTableHeaderMgr::DiscardChanges() {
  for (auto& h : headers_) {
    try {
      h->ReadHeader();
    } catch (...) {
      h->Modified = false;
      h->ForgetChangeCount();
    }
  }
}

void TTableHeaderMgr::Clear() {
  std::exception_ptr failure;
  for (auto& h : headers_) {
    if (!h->Modified) continue;
    try {
      WriteClosingHeader(*h);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  headers_.clear();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace sarnov
