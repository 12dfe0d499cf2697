// TVrkBaseTable: the dataset component over the dataset core. It supplies the framework's
// record-buffer interface so that fields, links and grids work on engine tables, and maps
// bookmarks, Locate/Lookup, filters and the edit/insert/post/delete cycle onto the core.
//
// Framework record buffer (RecordBufferSize bytes): the engine record buffer (RecBufSize
// bytes: record image and trailer) at 0, one spare byte, the calculated fields at
// CalcFieldsOffset (per field a set flag, then its data), a 16-byte information block at
// InfoOffset: byte 4 the update status, byte 5 the bookmark flag, the rest zero.
//
// TBlobStream: a memory stream over one blob field of the active record. Writes are stored
// into the record by Close() (which may throw); the destructor closes silently and logs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/vrkDataSet.h"
#include "platform/data/Stream.h"

namespace sarnov {

// What the next GetRecord(gmCurrent) means.
enum class TPositionHint : uint8_t { phRefind = 0, phCurrent = 1, phBeforeFirst = 2, phAfterLast = 3 };

constexpr int32_t kInfoBlockSize = 16;
constexpr int32_t kInfoUpdateStatus = 4;
constexpr int32_t kInfoBookmarkFlag = 5;

class TVrkBaseTable : public TVrkDataSet {
public:
  TVrkBaseTable();
  ~TVrkBaseTable() override;

  // --- Framework overrides (public part) ------------------------------------------------------
  bool GetFieldData(plat::data::TField* Field, void* Buffer) override;
  void SetFieldData(plat::data::TField* Field, const void* Buffer) override;
  std::unique_ptr<plat::data::TStream> CreateBlobStream(plat::data::TField* Field,
                                                        plat::data::TBlobStreamMode Mode) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int Value) override;
  bool BookmarkValid(const plat::data::TBookmark& Bookmark) override;
  // -1/0/1 by (address, record id); empty bookmarks sort first.
  int CompareBookmarks(const plat::data::TBookmark& A, const plat::data::TBookmark& B) override;
  bool FindRecord(bool Restart, bool GoForward) override;
  bool Locate(std::string_view KeyFields, const plat::data::Variant& KeyValues,
              plat::data::TLocateOptions Options) override;
  plat::data::Variant Lookup(std::string_view KeyFields, const plat::data::Variant& KeyValues,
                             std::string_view ResultFields) override;
  void SetFiltered(bool Value) override;
  void SetFilterText(const std::string& Value) override;
  void SetFilterOptions(plat::data::TFilterOptions Value) override;
  void SetOnFilterRecord(TFilterRecordEvent Value) override;

  // --- Table operations -----------------------------------------------------------------------
  // Creates the table of FieldDefs and IndexDefs (the dataset must be closed).
  bool CreateTable();
  void PrepareCreateTable();
  void EmptyTable();
  // True takes the table's write lock and keeps it; False releases it.
  void SetTableLock(bool Value);
  // The buffer field access uses in the current state; false when there is none. Browsing
  // (every read of a walk) is answered inline.
  bool GetActiveRecBuf(uint8_t*& Buffer) {
    if (State() != plat::data::TDataSetState::dsBrowse) return StateRecBuf(Buffer);
    Buffer = IsEmpty() ? nullptr : ActiveBuffer();
    return Buffer != nullptr;
  }
  bool LocateRecord(std::string_view KeyFields, const plat::data::Variant& KeyValues, bool MoveTo,
                    plat::data::TLocateOptions Options);
  // Filters by a parsed expression instead of a filter text (join providers): NullIsUnknown
  // also switches the filter to address order; Replace: the expression replaces the one set.
  void AssignFilterExpression(const TVrkExpr* Expression, bool Replace, bool NullIsUnknown);
  // The IndexDefs item named like the current index (ignoring case), or nullptr.
  const plat::data::TIndexDef* FindIndexDefOfCurrent();
  void SetKeyMode(uint8_t Mode) { keyMode_ = Mode; }
  uint8_t KeyMode() const { return keyMode_; }
  void SetKeyRangeIndex(uint8_t Index) { keyRangeIndex_ = Index; }
  uint8_t KeyRangeIndex() const { return keyRangeIndex_; }

  // --- Buffer layout --------------------------------------------------------------------------
  uint16_t CalcFieldsOffset() const { return calcFieldsOffset_; }
  uint16_t InfoOffset() const { return infoOffset_; }
  uint16_t RecordBufferSize() const { return recordBufferSize_; }
  TPositionHint PositionHint() const { return positionHint_; }
  uint8_t* KeyBuffer() { return keyBuffer_.empty() ? nullptr : keyBuffer_.data(); }
  uint8_t* FilterBuffer() { return filterBuffer_.empty() ? nullptr : filterBuffer_.data(); }
  // The table field index of a data field (-1 for calculated fields or unknown names).
  int32_t TableFieldIndex(const plat::data::TField* Field) const;
  // While set, field writes (SetFieldData, blobs aside) go into Record, a record image of this
  // table, as in an edit: SQL's UPDATE fills the record its search found without editing it
  // through the cursor. Null ends it.
  void SetWriteRecord(uint8_t* Record) { writeRecord_ = Record; }
  // The check a post makes (a required field that is null raises "Field '...' must have a
  // value"), on Record.
  void CheckRequiredFieldsIn(const uint8_t* Record);
  // For TBlobStream: field changed notification and the current record buffer.
  void NotifyFieldChanged(plat::data::TField* Field);

protected:
  // Runs Write under the table's write lock, taken when not held; when Write fails a lock
  // taken here is given back (quietly: Write's error is the one raised). On success the lock
  // is kept, as a post keeps it.
  template <class F>
  void UnderWriteLock(F&& Write) {
    const bool took = !WriteLocked;
    if (took) LockTableWrite();
    try {
      Write();
    } catch (...) {
      if (took) {
        try {
          UnlockTable();
        } catch (...) {
        }
      }
      throw;
    }
  }
  plat::data::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(plat::data::TRecordBuffer& Buffer) override;
  int GetRecordSize() override { return static_cast<int>(RecBufSize); }
  void InternalInitRecord(plat::data::TRecordBuffer Buffer) override;
  void ClearCalcFields(plat::data::TRecordBuffer Buffer) override;
  bool GetCurrentRecord(plat::data::TRecordBuffer Buffer) override;
  plat::data::TGetResult GetRecord(plat::data::TRecordBuffer Buffer, plat::data::TGetMode GetMode,
                                   bool DoCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return cursorOpen_; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override { positionHint_ = TPositionHint::phBeforeFirst; }
  void InternalLast() override { positionHint_ = TPositionHint::phAfterLast; }
  void InternalSetToRecord(plat::data::TRecordBuffer Buffer) override;
  void InternalRefresh() override;
  void InternalHandleException() override;
  void GetBookmarkData(plat::data::TRecordBuffer Buffer, plat::data::TBookmark& Data) override;
  void SetBookmarkData(plat::data::TRecordBuffer Buffer, const plat::data::TBookmark& Data) override;
  plat::data::TBookmarkFlag GetBookmarkFlag(plat::data::TRecordBuffer Buffer) override;
  void SetBookmarkFlag(plat::data::TRecordBuffer Buffer, plat::data::TBookmarkFlag Value) override;
  void InternalGotoBookmark(const plat::data::TBookmark& Bookmark) override;
  void InternalEdit() override;
  void InternalInsert() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(plat::data::TRecordBuffer Buffer, bool Append) override;
  bool GetCanModify() override;
  void UpdateIndexDefs() override;
  // Run by the first GetRecord after opening (descendants apply a deferred range).
  virtual void ApplyDeferredRange() {}

  void SetPositionHint(TPositionHint Value) { positionHint_ = Value; }
  bool FirstGetRecord() const { return firstGetRecord_; }
  // The end of a GetRecord: the current record copied into Buffer (with its calculated
  // fields and flags when Result is grOK); the next read refinds the current record.
  plat::data::TGetResult EndGetRecord(plat::data::TRecordBuffer Buffer, plat::data::TGetResult Result);
  // What the first GetRecord after opening does besides the read (the filter set, a deferred
  // range applied), for a descendant that answers that read itself.
  void BeginFirstGetRecord() {
    if (firstGetRecord_) RunFirstGetRecord();
  }
  uint8_t UpdateStatusOf(const uint8_t* Buffer) const { return Buffer[infoOffset_ + kInfoUpdateStatus]; }
  void SetUpdateStatus(uint8_t* Buffer, uint8_t Value) { Buffer[infoOffset_ + kInfoUpdateStatus] = Value; }
  // Resync after a key search or locate moved the core's cursor, then the after-scroll event.
  void ResyncToCurrent(bool Exact);
  // Releases the write lock kept by a post or delete (no-op when not held).
  void ReleaseKeptWriteLock() noexcept;
  // Keep: a close leaves the table's cursor (connection, indexes, records) open for the next
  // open of the same table, which takes it over (ReuseCursor); the dataset's own state goes
  // as at any close. While kept, the cursor holds the table open: CloseKeptCursor ends it.
  void SetKeepCursor(bool Keep) { keepCursor_ = Keep; }
  void CloseKeptCursor();

private:
  // GetActiveRecBuf for every state but browsing.
  bool StateRecBuf(uint8_t*& Buffer);
  bool FilterRecordHandler(const uint8_t* Buffer);
  bool CoreMove(plat::data::TGetMode Mode);
  void RunFirstGetRecord();
  bool CoreRefind();
  void ResetTemporaryFilter();

  uint16_t calcFieldsOffset_ = 0;
  uint16_t infoOffset_ = 0;
  uint16_t recordBufferSize_ = 0;
  bool cursorOpen_ = false;
  bool opened_ = false;
  bool firstGetRecord_ = false;
  bool keepCursor_ = false;
  TPositionHint positionHint_ = TPositionHint::phBeforeFirst;
  uint8_t keyMode_ = 0;
  uint8_t keyRangeIndex_ = 0;
  std::vector<uint8_t> keyBuffer_, filterBuffer_;
  std::vector<int32_t> fieldIndex_;  // FieldNo -> table field index
  std::vector<const TInternalFieldItem*> fieldItems_;  // FieldNo -> its table field, while open
  const TTableDef* fieldItemsOf_ = nullptr;            // the definition fieldItems_ points into
  // Record buffers given back, all of spareSize_ bytes (see AllocRecordBuffer).
  static constexpr size_t kBufferPrefix = 16;
  static constexpr size_t kSpareBuffers = 4;
  std::vector<std::unique_ptr<uint8_t[]>> spareBuffers_;
  size_t spareSize_ = 0;
  // A kept cursor's fieldIndex_ for the next open of the definition keptFieldIndexOf_.
  std::vector<int32_t> keptFieldIndex_;
  const TTableDef* keptFieldIndexOf_ = nullptr;
  uint32_t editLockAddress_ = 0;     // record locked by InternalEdit
  uint8_t* writeRecord_ = nullptr;   // see SetWriteRecord
};

class TBlobStream : public plat::data::TMemoryStream {
public:
  // Opens a stream over Field of the active record (see the class comment). Write modes need
  // dsEdit/dsInsert and a writable field; bmRead and bmReadWrite load the current value.
  TBlobStream(plat::data::TField* Field, plat::data::TBlobStreamMode Mode);
  // Stores an unstored change through Close(); an error there is logged, not thrown.
  ~TBlobStream() noexcept override;
  TBlobStream(const TBlobStream&) = delete;
  TBlobStream& operator=(const TBlobStream&) = delete;

  int64_t Write(const void* Buffer, int64_t Count) override;
  void SetSize(int64_t NewSize) override;
  // Stores a modified write stream into the record (null when empty); may throw. Later
  // calls do nothing.
  void Close() override;
  bool Modified() const { return modified_; }
  bool Opened() const { return opened_; }
  bool Cached() const { return cached_; }

private:
  plat::data::TField* field_;
  TVrkBaseTable* dataSet_ = nullptr;
  plat::data::TBlobStreamMode mode_;
  bool modified_ = false;
  uint8_t* buffer_ = nullptr;
  bool opened_ = false;
  bool cached_ = false;
  bool closed_ = false;
};

}  // namespace sarnov
