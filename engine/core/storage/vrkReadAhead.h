// The read-ahead buffer of a cursor: records and keys read in one go, valid for a lifetime
// in milliseconds of a 64-bit monotonic clock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace sarnov {

// Milliseconds of the monotonic clock (never wraps).
uint64_t MonotonicMilliseconds();

struct TReadAheadItem {
  uint8_t* RecBuf = nullptr;
  uint8_t* KeyBuf = nullptr;
  int32_t Value = 0;  // the cursor's own value
  uint32_t RecordAddress = 0;
};

class TReadAheadBuffer {
public:
  // Frees every buffer, sets the sizes and the lifetime, forgets the record count.
  void Initialize(uint32_t RecordBufferSize, uint32_t KeyBufferSize, uint64_t Lifetime);
  // An item holding the next pooled pair of buffers (valid until the next Add or Delete).
  TReadAheadItem* Add();
  // Frees every pooled buffer and drops the items.
  void ClearBuffers();
  void Delete(int32_t Index);
  // The item of that record (the last such), or nullptr.
  TReadAheadItem* FindRecord(uint32_t RecordAddress);
  TReadAheadItem* NextItem(uint32_t RecordAddress);
  TReadAheadItem* PriorItem(uint32_t RecordAddress);
  TReadAheadItem* Last();
  TReadAheadItem* GetItem(int32_t Index);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Drops the items, keeps the pooled buffers.
  void Invalidate();
  // True while items exist and Now <= FillTime + Lifetime; else invalidates.
  bool IsValid(uint64_t Now);
  void SetFillTime(uint64_t Value) { FillTime = Value; }
  void SetRecordCount(int32_t Value) { RecordCount = Value; }
  void SetRecordCountValid(bool Value) { RecordCountValid = Value; }

  uint32_t RecordBufferSize = 0;
  uint32_t KeyBufferSize = 0;
  int32_t Cursor = 0;
  uint64_t FillTime = 0;
  uint64_t Lifetime = 0;
  std::vector<std::unique_ptr<uint8_t[]>> RecordPool;
  std::vector<std::unique_ptr<uint8_t[]>> KeyPool;
  int32_t RecordCount = 0;
  bool RecordCountValid = false;

private:
  int32_t IndexOf(uint32_t RecordAddress) const;
  std::vector<TReadAheadItem> items_;
  mutable int32_t hint_ = -1;         // the item IndexOf or a step found last
};

}  // namespace sarnov
