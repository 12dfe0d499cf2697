// TDataSet: the record-buffer machinery that datasets build on. A descendant supplies the
// cursor (Internal... operations), the record buffers and field data; this class keeps the
// state, the buffer ring around the active record, the fields, the events and the links.
//
// Buffer ring: Buffers 0..BufferCount-1 hold up to RecordCount (filled) records around the
// cursor; ActiveRecord is the one under the user's cursor, CurrentRecord the one the
// descendant's cursor is on (-1: unknown). One more buffer (index BufferCount) is scratch.
// The buffers are stored as a ring (a start offset), so that scrolling a full window by one
// record moves the offset instead of shifting every buffer.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/Component.h"
#include "platform/data/DataSetTypes.h"
#include "platform/data/Field.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"
#include "platform/data/Stream.h"
#include "platform/data/Variant.h"

namespace plat::data {

class TDataSource;

class TDataSet : public TComponent {
public:
  using TDataSetNotify = std::function<void(TDataSet&)>;
  using TDataSetErrorEvent = std::function<void(TDataSet&, const std::exception&, TDataAction&)>;
  using TFilterRecordEvent = std::function<void(TDataSet&, bool& Accept)>;
  // Receives an exception that InternalHandleException was asked to handle.
  using TErrorHandler = std::function<void(std::exception_ptr)>;

  TDataSet();
  // Descendants call Close() in their own destructor (buffers are theirs to free).
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  std::string Name;  // component name, for messages

  // --- Opening and state ----------------------------------------------------------------------
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return state_ != TDataSetState::dsInactive && state_ != TDataSetState::dsOpening; }
  void SetActive(bool Value);
  TDataSetState State() const { return state_; }
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return Active() && recordCount_ == 0 && bof_ && eof_; }
  bool Modified() const { return modified_; }
  bool CanModify() { return GetCanModify(); }
  bool Found() const { return found_; }
  // "Cannot perform this operation on a closed/open dataset".
  void CheckActive() const {
    if (!Active()) RaiseClosed();  // inline: every navigation step checks it
  }
  void CheckInactive() const;

  // --- Navigation -----------------------------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves Distance records; returns how many it moved (negative backwards).
  int MoveBy(int Distance);
  void Refresh();
  virtual void Resync(TResyncModes Mode);
  virtual int GetRecordCount();  // -1 when the dataset cannot tell
  int RecordCount() { return GetRecordCount(); }
  virtual int GetRecNo() { return -1; }
  virtual void SetRecNo(int) {}
  int RecNo() { return GetRecNo(); }

  // --- Editing --------------------------------------------------------------------------------
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // dsEdit/dsInsert: Post when modified, else Cancel; dsSetKey: back to dsBrowse.
  void CheckBrowseMode();
  // Asks the links to write pending edits (deUpdateRecord).
  void UpdateRecord();
  // Missing values of Required data fields raise "Field '%s' must have a value".
  void CheckRequiredFields();

  // --- Bookmarks ------------------------------------------------------------------------------
  TBookmark GetBookmark();  // empty when there is no current record
  void GotoBookmark(const TBookmark& Bookmark);
  virtual bool BookmarkValid(const TBookmark&) { return false; }
  virtual int CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }
  int BookmarkSize() const { return bookmarkSize_; }
  void SetBookmarkSize(int Value) { bookmarkSize_ = Value; }

  // --- Fields ---------------------------------------------------------------------------------
  TFields& Fields() { return fields_; }
  TFieldDefs& FieldDefs() { return fieldDefs_; }
  TIndexDefs& IndexDefs() { return indexDefs_; }
  int FieldCount() const { return fields_.Count(); }
  TField* FindField(std::string_view Name) const { return fields_.FindField(Name); }
  TField& FieldByName(std::string_view Name) const { return fields_.FieldByName(Name); }
  // The fields of a ';' list in order; "Field 'x' not found" for an unknown name.
  std::vector<TField*> GetFieldList(std::string_view FieldNames) const;
  Variant FieldValues(std::string_view Name) const { return FieldByName(Name).Value(); }
  void SetFieldValues(std::string_view Name, const Variant& Value) { FieldByName(Name).SetValue(Value); }
  // True while the fields were made from the field definitions (no persistent fields).
  bool DefaultFields() const { return defaultFields_; }
  // Makes one field per field definition (the field classes of CreateFieldForType).
  void CreateFields();
  // Binds the fields: data fields get their FieldNo from the definitions, calculated
  // fields their Offset in the calculated area (CalcFieldsSize).
  void BindFields(bool Binding);
  void DestroyFields() { fields_.Clear(); }
  int CalcFieldsSize() const { return calcFieldsSize_; }

  // Field data in the buffer forms of Field.h. GetFieldData returns false for null (Buffer
  // may be nullptr to ask only that). SetFieldData writes (nullptr: null); a descendant
  // validates (Field.Validate) and then calls DataEvent(deFieldChange) outside dsCalcFields.
  virtual bool GetFieldData(TField* Field, void* Buffer) = 0;
  virtual void SetFieldData(TField* Field, const void* Buffer) = 0;
  // A stream over a blob field's value in the active record.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);
  // Field's value read in State for a moment (dsOldValue: the record before the edit); the
  // descendant's GetFieldData picks the buffer of that state. Null for calculated fields.
  virtual Variant GetStateFieldValue(TDataSetState State, TField* Field);

  // --- Filters and search -----------------------------------------------------------------------
  const std::string& Filter() const { return filterText_; }
  void SetFilter(const std::string& Value) { SetFilterText(Value); }
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool Value) { filtered_ = Value; }
  virtual void SetFilterText(const std::string& Value) { filterText_ = Value; }
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions Value) { filterOptions_ = Value; }
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(TFilterRecordEvent Value) { onFilterRecord_ = std::move(Value); }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  virtual bool FindRecord(bool Restart, bool GoForward);
  // KeyValues: one value, or an Array with one value per field of the ';' list.
  virtual bool Locate(std::string_view KeyFields, const Variant& KeyValues, TLocateOptions Options);
  virtual Variant Lookup(std::string_view KeyFields, const Variant& KeyValues, std::string_view ResultFields);

  // --- Controls and links ---------------------------------------------------------------------
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ != 0; }
  // Whether a data source is linked to the dataset (it is told of every data event).
  bool HasDataSources() const { return !dataSources_.empty(); }
  // Handles Event (deFieldChange: Field changed, marks the record modified, recalculates)
  // and sends it to the data sources, held back while controls are disabled. Count is the
  // scroll distance of deDataSetScroll.
  void DataEvent(TDataEvent Event, TField* Field = nullptr, int Count = 0);
  // The master source of a detail dataset (nullptr: none).
  virtual TDataSource* GetDataSource() { return nullptr; }
  // Whether DataSource's chain of masters leads back to this dataset.
  bool IsLinkedTo(TDataSource* DataSource);
  // Attached by TDataSource; the largest link BufferCount sets the dataset's.
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);
  void UpdateBufferCount();

  // --- Buffers (for descendants and links) ----------------------------------------------------
  TRecordBuffer ActiveBuffer() const;
  TRecordBuffer CalcBuffer() const { return calcBuffer_; }
  int BufferCount() const { return bufferCount_; }
  int ActiveRecord() const { return activeRecord_; }
  int FilledCount() const { return recordCount_; }
  int CurrentRecord() const { return currentRecord_; }
  TRecordBuffer Buffers(int Index) const {
    if (Index < 0 || static_cast<size_t>(Index) >= buffers_.size()) throw std::out_of_range("TDataSet::Buffers");
    return Buf(Index);
  }
  // Makes Index (a buffer of the ring) the active record, for a link reading rows.
  void SetActiveRecordIndex(int Index);
  virtual bool IsSequenced() { return true; }
  bool AutoCalcFields = true;

  // --- Events ---------------------------------------------------------------------------------
  TDataSetNotify BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
      AfterDelete, BeforeScroll, AfterScroll, OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;
  // Handler for InternalHandleException; the process-wide one when empty.
  TErrorHandler OnHandleException;
  static void SetApplicationErrorHandler(TErrorHandler Handler);

protected:
  // --- Record buffers -------------------------------------------------------------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& Buffer) = 0;
  virtual int GetRecordSize() { return 0; }
  virtual void InternalInitRecord(TRecordBuffer Buffer) = 0;
  virtual void ClearCalcFields(TRecordBuffer) {}
  virtual bool GetCurrentRecord(TRecordBuffer) { return false; }
  // Reads the record at the cursor (gmCurrent) or moves it first; DoCheck: raise errors.
  virtual TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) = 0;
  virtual int GetNextRecords();
  virtual bool GetNextRecord();
  virtual int GetPriorRecords();
  virtual bool GetPriorRecord();

  // --- Cursor ---------------------------------------------------------------------------------
  // Opens the cursor and does the field work (InternalInitFieldDefs, CreateFields when
  // DefaultFields, BindFields, BookmarkSize); buffers are allocated after it.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer Buffer) = 0;
  virtual void InternalRefresh() {}
  // Passes the exception in flight to OnHandleException or the application's handler.
  virtual void InternalHandleException();

  // --- Bookmarks ------------------------------------------------------------------------------
  virtual void GetBookmarkData(TRecordBuffer Buffer, TBookmark& Data) = 0;
  virtual void SetBookmarkData(TRecordBuffer Buffer, const TBookmark& Data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer Buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) = 0;
  virtual void InternalGotoBookmark(const TBookmark& Bookmark) = 0;

  // --- Editing --------------------------------------------------------------------------------
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(TRecordBuffer Buffer, bool Append) = 0;
  virtual bool GetCanModify() { return true; }
  virtual void DoOnNewRecord();

  // --- Definitions ----------------------------------------------------------------------------
  virtual void UpdateIndexDefs() {}
  // The field or index definitions were changed from outside (not while loading).
  virtual void DefChanged() {}

  // --- Calculated fields ----------------------------------------------------------------------
  // Runs OnCalcFields for Buffer in dsCalcFields (descendants call it after reading a record).
  void GetCalcFields(TRecordBuffer Buffer);
  virtual void CalculateFields(TRecordBuffer Buffer);

  // --- Helpers for descendants ----------------------------------------------------------------
  void SetState(TDataSetState Value);
  // Switches to a state for a moment (dsFilter, dsCalcFields); RestoreState switches back.
  TDataSetState SetTempState(TDataSetState Value);
  void RestoreState(TDataSetState Value);
  void SetModified(bool Value) { modified_ = Value; }
  void SetFound(bool Value) { found_ = Value; }
  void SetDefaultFields(bool Value) { defaultFields_ = Value; }
  void CursorPosChanged() { currentRecord_ = -1; }
  void UpdateCursorPos();
  void SetCurrentRecord(int Index);
  void ClearBuffers();
  void SetBufferCount(int Value);
  // Runs Operation; on an EDatabaseError asks ErrorEvent: fail (raise), abort or retry.
  void CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent);
  void CheckCanModify();
  [[noreturn]] void DatabaseErrorText(const std::string& Message) const;

private:
  void OpenCursor();
  void CloseCursor();
  void FreeBuffers();
  void ActivateBuffers();
  void MoveBuffer(int CurIndex, int NewIndex);
  // Buffer Index of the window (0..BufferCount) in the ring; Index must be in range.
  TRecordBuffer& Buf(int Index) {
    size_t i = ringStart_ + static_cast<size_t>(Index);
    if (i >= buffers_.size()) i -= buffers_.size();
    return buffers_[i];
  }
  TRecordBuffer Buf(int Index) const { return const_cast<TDataSet*>(this)->Buf(Index); }
  // Stores the ring from its start again (before the buffer list grows or shrinks).
  void UnwrapBuffers();
  void BeginInsertAppend();
  void EndInsertAppend();
  void InitRecord(TRecordBuffer Buffer);
  void DoEvent(const TDataSetNotify& Event) {
    if (Event) Event(*this);
  }
  void ReturnToBrowse();  // after Post, Cancel and Delete: dsBrowse, then Resync
  [[noreturn]] void RaiseClosed() const;

  TDataSetState state_ = TDataSetState::dsInactive;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool found_ = false;
  bool defaultFields_ = false;
  bool filtered_ = false;
  std::string filterText_;
  TFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;
  TFields fields_;
  TFieldDefs fieldDefs_;
  TIndexDefs indexDefs_;
  std::vector<TRecordBuffer> buffers_;  // bufferCount_ + 1 when open, a ring from ringStart_
  size_t ringStart_ = 0;
  int bufferCount_ = 0;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;
  int bookmarkSize_ = 0;
  int calcFieldsSize_ = 0;
  TRecordBuffer calcBuffer_ = nullptr;
  int disableCount_ = 0;
  TDataSetState disableState_ = TDataSetState::dsInactive;
  TDataEvent enableEvent_ = TDataEvent::deDataSetChange;
  std::vector<TDataSource*> dataSources_;
};

}  // namespace plat::data
