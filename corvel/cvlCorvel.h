// TCorvel: the dataset component over one Corvel table, through the engine interface.
// Text fields are UTF-8 at the field boundary and the table's code page in the file
// (cvlCodePage.h).
//
// Record buffer: the engine's record (RecordSize bytes), one spare byte, the calculated
// fields (CalcFieldsSize), 8 bytes of record information { RecNo int32 (1-based range
// position), UpdateStatus byte (0 none, 1 modified, 2 deleted), BookmarkFlag byte, 2 spare },
// then the bookmark: the engine's record number twice (BookmarkSize 8).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "corvel/cvlConst.h"
#include "corvel/cvlExpr.h"
#include "corvel/cvlIFace.h"
#include "platform/data/DataLink.h"
#include "platform/data/DataSet.h"
#include "platform/data/Stream.h"

namespace corvel {

class TCorvel : public plat::data::TDataSet {
 public:
  TCorvel();
  ~TCorvel() override;

  // --- Properties (TableName, IndexName, ReadOnly need the dataset closed where noted) ------
  const std::string& TableName() const { return TableName_; }
  // Requires the dataset to be closed; a new name clears IndexName.
  void SetTableName(const std::string& Value);
  // While open: the engine's current index name.
  std::string IndexName() const;
  // While open: browse mode, the index switched and the first record; an unknown name raises
  // the name followed by " is not a valid index name".
  void SetIndexName(const std::string& Value);
  bool ReadOnly() const { return ReadOnly_; }
  void SetReadOnly(bool Value);
  plat::data::TDataSource* MasterSource() const { return MasterLink.DataSource(); }
  // "Circular datalinks are not allowed" for a source leading back to this dataset.
  void SetMasterSource(plat::data::TDataSource* Value);
  const std::string& MasterFields() const { return MasterLink.FieldNames(); }
  void SetMasterFields(const std::string& Value);
  int32_t OpenRetryCount = 0;
  std::string About = SAboutVersion;

  // Whoever sets the component up calls it once the properties are set: an active dataset
  // with a master source and fields applies the master range.
  void Loaded();
  // Ranges over the current index from texts (UTF-8); LowLast/HighLast: the last given value.
  void SetRange(const std::vector<std::string>& LowValues, int32_t LowLast, int32_t HighLast,
                const std::vector<std::string>& HighValues);
  void CancelRange();
  // Whether Field is one of the current index's key fields.
  bool IsIndexField(const plat::data::TField* Field);
  // The master's fields (by MasterFields) and the current index's key fields.
  void GetDetailLinkFields(std::vector<plat::data::TField*>& MasterFieldList,
                           std::vector<plat::data::TField*>& DetailFieldList);
  // MinValue/MaxValue from the definition file (integer, float and currency fields).
  std::optional<double> MinValue(const plat::data::TField* Field) const;
  std::optional<double> MaxValue(const plat::data::TField* Field) const;
  TcvlIFace& Engine() { return IFace; }
  // The open mode of the last open (0x20 read-only, 0x22 writable).
  int32_t OpenedMode() const { return Mode; }

  // --- Framework overrides (public part) ----------------------------------------------------
  bool GetFieldData(plat::data::TField* Field, void* Buffer) override;
  void SetFieldData(plat::data::TField* Field, const void* Buffer) override;
  std::unique_ptr<plat::data::TStream> CreateBlobStream(plat::data::TField* Field,
                                                        plat::data::TBlobStreamMode Mode) override;
  plat::data::Variant GetStateFieldValue(plat::data::TDataSetState State, plat::data::TField* Field) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int Value) override;
  bool BookmarkValid(const plat::data::TBookmark& Bookmark) override;
  // -1/0/1 by record number; a missing bookmark sorts first.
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
  plat::data::TDataSource* GetDataSource() override { return MasterLink.DataSource(); }
  bool IsSequenced() override { return !Filtered(); }

  // --- For TBlobStream ----------------------------------------------------------------------
  // The buffer field access uses in the current state; nullptr when there is none.
  uint8_t* ActiveRecBuf();
  int32_t BookmarkRecNo(const uint8_t* Buffer) const;

 protected:
  plat::data::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(plat::data::TRecordBuffer& Buffer) override;
  int GetRecordSize() override { return IFace.IsOpen() ? IFace.RecordSize() : 0; }
  void InternalInitRecord(plat::data::TRecordBuffer Buffer) override;
  void ClearCalcFields(plat::data::TRecordBuffer Buffer) override;
  bool GetCurrentRecord(plat::data::TRecordBuffer Buffer) override;
  plat::data::TGetResult GetRecord(plat::data::TRecordBuffer Buffer, plat::data::TGetMode GetMode,
                                   bool DoCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return CursorOpen; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(plat::data::TRecordBuffer Buffer) override;
  void InternalRefresh() override {}
  void InternalHandleException() override { plat::data::TDataSet::InternalHandleException(); }
  void GetBookmarkData(plat::data::TRecordBuffer Buffer, plat::data::TBookmark& Data) override;
  void SetBookmarkData(plat::data::TRecordBuffer Buffer, const plat::data::TBookmark& Data) override;
  plat::data::TBookmarkFlag GetBookmarkFlag(plat::data::TRecordBuffer Buffer) override;
  void SetBookmarkFlag(plat::data::TRecordBuffer Buffer, plat::data::TBookmarkFlag Value) override;
  void InternalGotoBookmark(const plat::data::TBookmark& Bookmark) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalAddRecord(plat::data::TRecordBuffer Buffer, bool Append) override;
  bool GetCanModify() override;
  void DoOnNewRecord() override;
  void UpdateIndexDefs() override;

 private:
  struct TFieldInfo {
    int32_t Offset = 0;
    int32_t Size = 0;
    char Type = 0;
    std::optional<double> Min, Max;
  };
  friend class TBlobStream;

  const TFieldInfo* InfoOf(const plat::data::TField* Field) const;
  int32_t RecNoOf(const uint8_t* Buffer) const;
  void SetRecNoOf(uint8_t* Buffer, int32_t Value) const;
  uint8_t& UpdateStatusOf(uint8_t* Buffer) const { return Buffer[InfoOffset + 4]; }
  void CheckFieldNames();
  void CheckFields();
  void SelectIndex(const std::string& Name);
  void ApplyFilterFlags();
  void RestartFilter();
  bool CachedFilter(const uint8_t* Record);
  bool LiveFilter(const uint8_t* Record);
  void MasterChanged();
  void MasterDisabled();
  bool LocateCore(std::string_view KeyFields, const plat::data::Variant& KeyValues,
                  plat::data::TLocateOptions Options, bool MoveToIt);
  std::string ToStored(const plat::data::TField* Field, const std::string& Text, size_t MaxBytes) const;
  void ReadValue(const plat::data::TField* Field, const TFieldInfo& Info, const uint8_t* Rec, void* Buffer) const;
  void WriteValue(plat::data::TField* Field, const TFieldInfo& Info, uint8_t* Rec, const void* Buffer);

  TcvlIFace IFace;
  TExprFilter ExprFilter;
  plat::data::TMasterDataLink MasterLink;
  std::string TableName_;
  std::string IndexName_;
  bool ReadOnly_ = false;
  int32_t Mode = 0;
  bool Writable = false;
  bool CursorOpen = false;
  int ReadingFirst = 0;
  int32_t SavedPosition = -1;
  bool EventFilterOn = false;
  bool ExpressionFilterOn = false;
  bool FilterPending = false;
  int KeyIndex = 0;  // dsSetKey writes the low (0) or high (1) key buffer
  int32_t RecordSize = 0;
  int32_t CalcOffset = 0;
  int32_t InfoOffset = 0;
  int32_t BookmarkOffset = 0;
  int32_t BufferSize = 0;
  std::vector<TFieldInfo> FieldInfos;  // by table field number (0-based)
  std::vector<uint8_t> FilterBuffer, KeyBuffers[2], OldBuffer, LookupBuffer;
  uint8_t* CalcOverride = nullptr;  // Lookup reads its found record in the calc state
};

// A stream over one blob field's value in the active record, through the engine's blob
// holders; the engine stores the value when the record is posted. Memo streams present the
// text as UTF-8 and hand it back in the code page on Close (which raises ECodePageError for
// text the code page cannot hold).
class TBlobStream : public plat::data::TStream {
 public:
  TBlobStream(plat::data::TField* Field, plat::data::TBlobStreamMode Mode);
  // Marks the field modified and sends the field-change event when written; never throws.
  ~TBlobStream() noexcept override;
  TBlobStream(const TBlobStream&) = delete;
  TBlobStream& operator=(const TBlobStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, plat::data::TSeekOrigin Origin) override;
  int64_t Size() override;
  void SetSize(int64_t NewSize) override;
  void Close() override;
  bool Modified() const { return Modified_; }

 private:
  bool Text = false;     // a memo: Local holds its UTF-8 text
  bool Pending = false;  // Local changed since the last Close
  std::string Local;
  TBlob* Holder = nullptr;
  plat::data::TField* Field;
  TCorvel* DataSet = nullptr;
  plat::data::TBlobStreamMode Mode;
  int32_t FieldNo = 0;  // 0-based
  bool Modified_ = false;
  int32_t Record = -1;
  int64_t Position = 0;
};

}  // namespace corvel
