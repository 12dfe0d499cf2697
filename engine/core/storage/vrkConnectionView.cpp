#include "engine/core/storage/vrkConnectionView.h"

#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBytes.h"

namespace sarnov {

// ---- TGlobalHdr ---------------------------------------------------------------------------------

void TGlobalHdr::Initialize() {
  if (Size == 0)
    RaiseDatabaseError(err::InternalError, "TGlobalHdr.Initialize", "Unable to initialize header - size not set");
  Buffer.assign(Size, 0);
  Modified = false;
  Valid = false;
}

uint32_t TGlobalHdr::GetHdrItem(uint32_t ItemOffset) const {
  if (ItemOffset < 1 || ItemOffset > 124 || ItemOffset + 4 > Buffer.size())
    RaiseDatabaseError(err::InternalError, "TGlobalHdr.GlobalInterfaceGetHdrItem",
                       "DB Header. Item offset is out of range");
  return bytes::GetU32(Buffer.data() + ItemOffset);
}

void TGlobalHdr::SetHdrItem(uint32_t ItemOffset, uint32_t Value) {
  if (ItemOffset < 1 || ItemOffset > 124 || ItemOffset + 4 > Buffer.size())
    RaiseDatabaseError(err::InternalError, "TGlobalHdr.GlobalInterfaceSetHdrItem",
                       "DB Header. Item offset is out of range");
  if (bytes::GetU32(Buffer.data() + ItemOffset) == Value) return;
  bytes::PutU32(Buffer.data() + ItemOffset, Value);
  Modified = true;
}

// ---- TConnectionView ----------------------------------------------------------------------------

void TConnectionView::Opened(bool TracksLength) {
  Closed();
  tracksLength_ = TracksLength;
  Move();
}

void TConnectionView::Closed() {
  tracksLength_ = lengthKnown_ = false;
  header_.Initialize();
  headerEpoch_ = 0;
  copies_.clear();
  mapPages_.clear();
  ++copiesStamp_;
}

void TConnectionView::RolledBack() {
  Move();
  copies_.clear();
  mapPages_.clear();
}

const TConnectionView::TMapCopy* TConnectionView::MapPageCopy(uint32_t Address) {
  // Asked in this view: copies of earlier views are never answered (each carries its epoch).
  copiesEpoch_ = epoch_;
  auto it = copies_.find(Address);
  return it == copies_.end() || it->second.Epoch != epoch_ ? nullptr : &it->second;
}

void TConnectionView::KeepMapPage(uint32_t Address, const std::vector<uint8_t>& Bytes) {
  std::vector<uint8_t>* room = MapPageRoom(Address, 0);
  if (!room) return;
  room->assign(Bytes.begin(), Bytes.end());
  MapPageFilled(Address);
}

std::vector<uint8_t>* TConnectionView::MapPageRoom(uint32_t Address, size_t Size) {
  if (copiesEpoch_ != epoch_) return nullptr;  // the copies kept are of an earlier view
  auto it = copies_.find(Address);
  if (it == copies_.end()) {
    if (copies_.size() >= kMapPageCopies) {
      ++copiesStamp_;
      std::erase_if(copies_, [this](const auto& c) { return c.second.Epoch != epoch_; });
      if (copies_.size() >= kMapPageCopies) copies_.clear();
    }
    it = copies_.try_emplace(Address).first;
  }
  it->second.Epoch = 0;
  it->second.Bytes.resize(Size);
  return &it->second.Bytes;
}

void TConnectionView::MapPageFilled(uint32_t Address) {
  if (auto it = copies_.find(Address); it != copies_.end()) it->second.Epoch = epoch_;
}

size_t TConnectionView::MapPageCopies() const {
  size_t n = 0;
  for (const auto& c : copies_) n += c.second.Epoch == epoch_ ? 1 : 0;
  return n;
}

}  // namespace sarnov
