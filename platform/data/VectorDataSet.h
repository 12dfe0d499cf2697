// TVectorDataSet: a small in-memory dataset over rows of Variants, one value per field
// definition. For tests and as a source for imports. Bookmarks are row ids (8 bytes) that
// stay valid until their row is deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/data/DataSet.h"

namespace plat::data {

class TVectorDataSet : public TDataSet {
public:
  using TRowValues = std::vector<Variant>;

  TVectorDataSet() = default;
  ~TVectorDataSet() override;

  // Define the columns with FieldDefs().Add(...) before opening.
  // Adds a row (missing values are Null); while open, call Refresh to see it.
  void AddRow(TRowValues Values);
  int RowCount() const { return static_cast<int>(rows_.size()); }
  // The stored values of row Index (0-based, insertion order), whatever the filter.
  const TRowValues& Row(int Index) const { return rows_.at(static_cast<size_t>(Index)).values; }
  bool ReadOnly = false;

  bool GetFieldData(TField* Field, void* Buffer) override;
  void SetFieldData(TField* Field, const void* Buffer) override;
  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNo(int Value) override;
  bool BookmarkValid(const TBookmark& Bookmark) override;
  int CompareBookmarks(const TBookmark& A, const TBookmark& B) override;
  void SetFiltered(bool Value) override;
  void SetOnFilterRecord(TFilterRecordEvent Value) override;

protected:
  struct TRecord {
    TBookmarkFlag flag = TBookmarkFlag::bfCurrent;
    int64_t id = 0;
    TRowValues values;
    std::vector<uint8_t> calc;
  };
  static TRecord& Rec(TRecordBuffer Buffer) { return *reinterpret_cast<TRecord*>(Buffer); }
  // The buffer that field reads and writes use in the current state (nullptr: none).
  TRecordBuffer GetActiveRecBuf();

  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& Buffer) override;
  void InternalInitRecord(TRecordBuffer Buffer) override;
  void ClearCalcFields(TRecordBuffer Buffer) override;
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() override { return open_; }
  void InternalInitFieldDefs() override {}
  void InternalFirst() override { cursor_ = -1; }
  void InternalLast() override { cursor_ = static_cast<int>(rows_.size()); }
  void InternalSetToRecord(TRecordBuffer Buffer) override;
  void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) override;
  void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) override { return Rec(Buffer).flag; }
  void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) override { Rec(Buffer).flag = Value; }
  void InternalGotoBookmark(const TBookmark& Bookmark) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalAddRecord(TRecordBuffer Buffer, bool Append) override;
  bool GetCanModify() override { return !ReadOnly; }

private:
  class TBlobWriter;
  struct TRow {
    int64_t id;
    TRowValues values;
  };
  int IndexOfId(int64_t Id) const;  // -1 when absent
  bool Accepts(int Index);          // the filter's verdict on row Index
  void ReindexFrom(size_t Index);

  std::vector<TRow> rows_;
  std::unordered_map<int64_t, size_t> index_;  // row id -> position in rows_
  int64_t nextId_ = 1;
  int cursor_ = -1;  // -1 before the first row, rows_.size() after the last
  bool open_ = false;
  TRecordBuffer filterBuffer_ = nullptr;
};

}  // namespace plat::data
