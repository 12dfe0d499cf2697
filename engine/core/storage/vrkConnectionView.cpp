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
}

void TConnectionView::RolledBack() {
  Move();
  copies_.clear();
  mapPages_.clear();
}

const std::vector<uint8_t>* TConnectionView::MapPage(uint32_t Address) {
  if (copiesEpoch_ != epoch_) {
    copies_.clear();
    copiesEpoch_ = epoch_;
  }
  auto it = copies_.find(Address);
  return it == copies_.end() ? nullptr : &it->second;
}

void TConnectionView::KeepMapPage(uint32_t Address, const std::vector<uint8_t>& Bytes) {
  if (copiesEpoch_ != epoch_) return;  // the copies kept are of an earlier view
  if (copies_.size() >= kMapPageCopies && copies_.count(Address) == 0) copies_.clear();
  copies_[Address] = Bytes;
}

}  // namespace sarnov
