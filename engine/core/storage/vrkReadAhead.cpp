#include "engine/core/storage/vrkReadAhead.h"

#include <time.h>

#include <chrono>

#include "platform/data/Assert.h"

namespace sarnov {

namespace {
const char* const kUnit = "vrkReadAhead";
}

uint64_t MonotonicMilliseconds() {
  // The coarse clock (a few ms resolution) is enough for lifetimes of seconds and costs far
  // less per call; every record fetched from the buffer asks.
  timespec ts{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0)
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void TReadAheadBuffer::Initialize(uint32_t RecordSize, uint32_t KeySize, uint64_t LifetimeMs) {
  ClearBuffers();
  RecordBufferSize = RecordSize;
  KeyBufferSize = KeySize;
  Lifetime = LifetimeMs;
  RecordCount = 0;
  RecordCountValid = false;
}

TReadAheadItem* TReadAheadBuffer::Add() {
  plat::data::Assert(Cursor >= 0 && Cursor <= static_cast<int32_t>(RecordPool.size()), kUnit, " RecBuf cursor is incorrect");
  plat::data::Assert(RecordPool.size() == KeyPool.size(), kUnit, "Buffer cursors out of sync");
  if (Cursor == static_cast<int32_t>(RecordPool.size())) {
    RecordPool.push_back(std::make_unique<uint8_t[]>(RecordBufferSize));
    KeyPool.push_back(std::make_unique<uint8_t[]>(KeyBufferSize));
  }
  TReadAheadItem item;
  item.RecBuf = RecordPool[static_cast<size_t>(Cursor)].get();
  item.KeyBuf = KeyPool[static_cast<size_t>(Cursor)].get();
  plat::data::Assert(item.RecBuf != nullptr, kUnit, "RecBuf has not been initialized");
  plat::data::Assert(item.KeyBuf != nullptr, kUnit, "KeyBuf has not been initialized");
  ++Cursor;
  items_.push_back(item);
  return &items_.back();
}

void TReadAheadBuffer::ClearBuffers() {
  items_.clear();
  RecordPool.clear();
  KeyPool.clear();
  Cursor = 0;
  FillTime = 0;
}

void TReadAheadBuffer::Delete(int32_t Index) {
  plat::data::Assert(Index >= 0 && Index < Count(), kUnit, "List index out of bounds");
  items_.erase(items_.begin() + Index);
}

int32_t TReadAheadBuffer::IndexOf(uint32_t RecordAddress) const {
  // A fill holds each record once; the item found last time is the usual answer.
  if (static_cast<uint32_t>(hint_) < items_.size() && items_[static_cast<size_t>(hint_)].RecordAddress == RecordAddress)
    return hint_;
  for (int32_t i = Count(); i-- > 0;)
    if (items_[static_cast<size_t>(i)].RecordAddress == RecordAddress) return hint_ = i;
  return -1;
}

TReadAheadItem* TReadAheadBuffer::FindRecord(uint32_t RecordAddress) {
  const int32_t i = IndexOf(RecordAddress);
  return i < 0 ? nullptr : &items_[static_cast<size_t>(i)];
}

TReadAheadItem* TReadAheadBuffer::NextItem(uint32_t RecordAddress) {
  const int32_t i = IndexOf(RecordAddress);
  if (i < 0 || i + 1 >= Count()) return nullptr;
  hint_ = i + 1;
  return &items_[static_cast<size_t>(i + 1)];
}

TReadAheadItem* TReadAheadBuffer::PriorItem(uint32_t RecordAddress) {
  const int32_t i = IndexOf(RecordAddress);
  if (i <= 0) return nullptr;
  hint_ = i - 1;
  return &items_[static_cast<size_t>(i - 1)];
}

TReadAheadItem* TReadAheadBuffer::Last() { return items_.empty() ? nullptr : &items_.back(); }

TReadAheadItem* TReadAheadBuffer::GetItem(int32_t Index) {
  plat::data::Assert(Index >= 0 && Index < Count(), kUnit, "List index out of bounds");
  return &items_[static_cast<size_t>(Index)];
}

void TReadAheadBuffer::Invalidate() {
  items_.clear();
  FillTime = 0;
  Cursor = 0;
}

bool TReadAheadBuffer::IsValid(uint64_t Now) {
  if (!items_.empty() && Now <= FillTime + Lifetime) return true;
  Invalidate();
  return false;
}

}  // namespace sarnov
