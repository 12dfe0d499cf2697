// TVrkDataSet: the record-level core of every engine dataset. It binds one table of a
// database (through TVrkDatabaseServices) to the dataset framework: the table definition,
// the record, index and blob managers, the current record buffer with its trailer, the
// table lock of one operation, change detection, field reads, record comparison, Locate,
// and the index definitions.
//
// Record buffer: the record image (RecordSize bytes) and a 12-byte trailer: record address
// (u32), logical record number in the current index (u32, 0 unknown), key-record flag (u32;
// 0 in an ordinary record, 2/4 for key fields that sort below/above every value).
// Bookmark: 8 bytes, record address then record id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/vrkBlobCache.h"
#include "engine/access/vrkFilterMgr.h"
#include "engine/access/vrkRestructureOptions.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkRestructure.h"
#include "engine/core/index/vrkIndexUnit.h"
#include "engine/core/index/vrkKeyFields.h"
#include "engine/core/index/vrkTableMgrUnit.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "engine/core/storage/vrkReadAhead.h"
#include "engine/core/storage/vrkRecord.h"
#include "platform/data/DataSet.h"

namespace sarnov {

class TVrkDatabaseServices;

// What a restructure works from: the new lists with their change statuses, the dataset's
// framework definitions to rewrite from them, and the options.
struct TRestructureDetails {
  TRestructureFieldDefs* NewFieldDefs = nullptr;
  TRestructureIndexDefs* NewIndexDefs = nullptr;
  plat::data::TFieldDefs* DestFieldDefs = nullptr;
  plat::data::TIndexDefs* DestIndexDefs = nullptr;
  TTableRestructureOptions Options;
};

constexpr uint32_t kRecTrailerSize = 12;
constexpr uint32_t kTrailerAddress = 0;
constexpr uint32_t kTrailerRecNo = 4;
constexpr uint32_t kTrailerKeyFlag = 8;
constexpr int32_t kBookmarkSize = 8;
constexpr int32_t kMaxNameLength = 40;
constexpr int32_t kMaxIndexDefs = 32;
constexpr uint64_t kReadAheadLifetime = 10000;  // ms
// Null-byte states of a key record: 0 null, 1 value, 2 below every value, 4 above.
constexpr uint8_t kNullLow = 2;
constexpr uint8_t kNullHigh = 4;
// Name of the hidden index of a table defined without indexes: record-id (creation) order.
inline constexpr const char* kLogicalRecNoIndex = "_LogicalRecNo";
// Unit named by the assertions of the dataset core.
inline constexpr const char* kDataSetUnit = "VrkDatabase";

// Table privilege bits a dataset checks.
constexpr uint32_t privInsertData = 256;
constexpr uint32_t privDeleteData = 1024;
constexpr uint32_t privReadData = 2048;
constexpr uint32_t privUpdateData = 4096;
constexpr uint32_t privCreateObject = 2;

class TVrkDataSet : public plat::data::TDataSet {
public:
  using TUpdateProgressProc = std::function<void(int PercentDone, bool& Cancel)>;
  // Decides whether the record in Buffer passes (the table's record filter).
  using TRecordFilter = std::function<bool(const uint8_t* Buffer)>;

  TVrkDataSet();
  ~TVrkDataSet() override;

  // --- Locking and change detection (a bracket takes the lock only when not held) -------------
  void LockTableRead();
  void LockTableWrite();
  // Writes the header back when write-locked, releases the lock and clears both flags (also
  // when the header write raises; the error is passed on).
  void UnlockTable();
  void RefreshFromHeader();
  // The connection's transaction ended and every lock went with it: the dataset no longer
  // holds one, but for the caller's table lock, which is taken again (forgotten when it
  // cannot be).
  void RetakeLockAfterTransaction() noexcept;
  bool TableChanged() const { return PrevChangeCount != ChangeCount; }
  // Header write at the end of a write lock: first-empty addresses and index roots, then the
  // block when modified.
  void WriteTableHeader();

  // A lock bracket: takes the read (or write) lock when the dataset does not hold that kind
  // and puts back the level it found when it ends (a write bracket inside a read bracket
  // returns to the read lock).
  class TLockBracket {
  public:
    // Inline when the lock is held already (every step of a walk under a held lock). Checked:
    // the caller's own bracket has just taken the lock or caught up with the header, and
    // nothing since has touched the table.
    TLockBracket(TVrkDataSet& DataSet, bool Write, bool Checked = false) : ds_(DataSet) {
      if (!(Write ? ds_.WriteLocked : ds_.ReadLocked)) Take(Write);
      else if (!Checked && ds_.StaleUnderLock()) ds_.CatchUpWithHeader();
    }
    ~TLockBracket() noexcept(false) {
      if (took_) ReleaseAtEnd();
    }
    TLockBracket(const TLockBracket&) = delete;
    TLockBracket& operator=(const TLockBracket&) = delete;
    // Ends the bracket now; an error of the release is raised here.
    void Release() {
      if (took_) ReleaseTaken();
    }

  private:
    void Take(bool Write);
    void ReleaseTaken();
    void ReleaseAtEnd();
    TVrkDataSet& ds_;
    bool took_ = false;
    bool hadRead_ = false;
  };

  // --- State checks ---------------------------------------------------------------------------
  void CheckConnected() const;                          // 10112
  void CheckPrivilegePresent(uint32_t Mask, uint32_t Required) const;  // 10624
  // 10624 when a named table field (one name, or a ';' list) lacks Read data; unknown names
  // and calculated fields pass.
  void CheckFieldsReadable(std::string_view FieldNames) const;
  void CheckIndexesPresent() const;                     // 9997
  bool IsInternalTable() const { return TableDef->InternalTable; }
  bool IsReadOnlyByPrivileges() const;
  // Hides fields without Read data and makes fields without Update data read-only, by the
  // privilege mask the database keeps in each table field's Tag.
  void ApplyFieldPrivileges();

  // --- Record buffers -------------------------------------------------------------------------
  uint8_t* RecBuf() { return recBuf_.empty() ? nullptr : recBuf_.data(); }
  uint8_t* ScratchBuf() { return scratchBuf_.empty() ? nullptr : scratchBuf_.data(); }
  uint8_t* RangeRec(int I) { return rangeRec_[I].empty() ? nullptr : rangeRec_[I].data(); }
  uint8_t* RangeKey(int I) { return rangeKey_[I].empty() ? nullptr : rangeKey_[I].data(); }
  void GetBookmarkFromRecBuf(const uint8_t* Buffer, uint8_t* Bookmark) const;
  void SetBookmarkInRecBuf(uint8_t* Buffer, const uint8_t* Bookmark) const;
  bool IsBookmarkValid(const uint8_t* Bookmark);
  void SetRecordTrailer(uint8_t* Buffer, uint32_t RecNo, uint32_t Address) const {
    uint8_t* t = Buffer + TableDef->RecordSize;
    PutU32(t + kTrailerAddress, Address);
    PutU32(t + kTrailerRecNo, RecNo);
    PutU32(t + kTrailerKeyFlag, 0);
  }
  uint32_t GetCurrentRecordAddress() const {
    return recBuf_.empty() ? 0 : GetU32(recBuf_.data() + TableDef->RecordSize + kTrailerAddress);
  }
  uint32_t GetUpdateCounter() const;
  uint32_t GetRecNoFromRecBuf(const uint8_t* Buffer) const { return GetU32(Buffer + TableDef->RecordSize + kTrailerRecNo); }
  void InvalidateIndexNodes();
  // Closes the index manager and opens it again on TableDef's index definitions, key fields,
  // index store and header, keeping the current index.
  void ReopenIndexes();
  void DataSetGetFieldData(int32_t Index, bool& IsNull, void* Dest);
  void ReadRecordAt(uint32_t Address, uint8_t* Buffer);
  void GotoRecordAddress(uint32_t Address);
  void InitRecordBuffer(uint8_t* Buffer);
  void CopyRecordBuffer(uint8_t* Dest) const;
  void LoadRecordBuffer(const uint8_t* Source);
  uint32_t GetRecordBufferSize() const;
  bool SameRecord(const uint8_t* A, const uint8_t* B, bool CheckIdentity, bool CheckVersion) const;
  bool OwnsRecord(const uint8_t* Buffer) const {
    return Buffer[kRecordInUseOffset] == 1 && GetU32(Buffer + kRecordOwnerOffset) == OwnerTag;
  }
  void InitKeyRecord(uint8_t* Buffer, bool MarkKeyFields);
  void InitLowKeyRecord(uint8_t* Buffer);
  void InitHighKeyRecord(uint8_t* Buffer);

  // --- Field reads (Index: 0-based field number of the table) ---------------------------------
  TInternalFields& GetInternalFields() const;
  int32_t GetFieldCount() const;
  int32_t FieldIndexOf(const std::string& Name) const;
  bool IsFieldNull(const uint8_t* Buffer, int32_t Index) const;
  bool IsBlobField(int32_t Index) const;
  bool IsMemoField(int32_t Index) const;
  // Length of the value; a length marker above the stored size raises 8581.
  int64_t InternalGetFieldLength(int32_t Index, const uint8_t* Buffer) const;
  int64_t GetFieldLength(int32_t Index);
  void DataSetGetFieldDataFromRecBuf(int32_t Index, bool& IsNull, void* Dest, const uint8_t* Buffer) const;
  void GetFieldPointerFromRecBuf(const uint8_t* Buffer, int32_t Index, int64_t& Length, const uint8_t*& Pointer,
                                 bool& IsNull) const;
  void DataSetGetFieldDataFromRecBufAsVariant(const uint8_t* Buffer, int32_t Index, plat::data::Variant& Value) const;
  void GetFieldStream(const uint8_t* Buffer, int32_t Index, plat::data::TStream& Stream, bool& IsNull);
  void AssignFieldDef(int32_t Index, plat::data::TFieldDef& FieldDef) const;

  // --- Comparison and locate ------------------------------------------------------------------
  // Sign of A minus B over Fields, field by field; FieldIndex: the position of the first
  // differing field, -1 when equal. Null sorts before every value (as in the index keys).
  int32_t InternalCompareRecords(const uint8_t* BufA, const uint8_t* BufB, int32_t& FieldIndex, bool CaseInsensitive,
                                 bool PartialKey, const TInternalFields& Fields) const;
  bool InternalSearchOnly(const uint8_t* KeyRec, int32_t Mode, const TSearchModifier* Modifier,
                          const std::string& IndexName);
  // Locate: the first record matching KeyRec over FieldNames (within an applied range of
  // the current index) into ResultRec; MoveTo also makes it current.
  bool DoLocate(const std::string& IndexName, uint8_t* KeyRec, bool MoveTo, bool UseNamedIndex,
                plat::data::TLocateOptions Options, const std::vector<std::string>& FieldNames, uint8_t* ResultRec);
  void FillOpenKeyFields(uint8_t* KeyRec, const std::string& IndexName, const std::vector<std::string>& GivenFields,
                         bool High);

  // --- Key search and navigation (Mode: the search modes 0..5 of an index) ---------------------
  bool InternalFind(int32_t Mode, const std::string& IndexName, const TSearchModifier* Modifier = nullptr);
  // InternalFind, then the applied range and the filter.
  bool SearchInRange(int32_t Mode, const std::string& IndexName, const TSearchModifier* Modifier = nullptr);
  bool SearchRecord(const uint8_t* KeyRec, int32_t Mode, bool StayOnFailure, const TSearchModifier* Modifier,
                    const std::string& IndexName);
  bool FirstRecord();
  bool LastRecord();
  // First (Last false) or last record of the range or index, under a read bracket.
  bool EndRecord(bool Last, const char* Caller);
  bool NextRecord();
  bool PriorRecord();
  // Makes the record at Address current (MakeCurrent) or only reads it. A slot no longer
  // holding this table's record searches the nearest key of Buffer (or of the last-read
  // image); CheckVersion compares Buffer's update counter (8708).
  bool SetToRecord(uint32_t Address, const uint8_t* Buffer, bool MakeCurrent, bool CheckVersion);
  // Image (a record of this table as stored at Address, number RecNo in the current index)
  // made current without a search, as a read of it would leave the dataset; the index cursor
  // is not moved (the next step searches from the record's key).
  void TakeCurrentRecord(const uint8_t* Image, uint32_t Address, uint32_t RecNo);
  // A slot whose record id differs from the bookmark's counts as deleted: the nearest
  // record by the bookmarked key (8708 when the table is empty).
  bool GotoBookmarkAddress(const uint8_t* Bookmark);
  bool SetToRecordOfBuffer(const uint8_t* Buffer, bool MakeCurrent, bool CheckVersion);
  // Positions on Address and copies the record into Target when its update counter matches
  // (8708 otherwise).
  bool DataSetSetToFlags(uint32_t Address, uint32_t UpdateCounter, uint8_t* Target);
  bool RefreshRecord(uint8_t* Buffer, bool Exact);
  // The address of record number RecNo of the view (within the range or the filtered list),
  // made current; -1 when none.
  int32_t InternalSetRecNo(int32_t RecNo);
  int32_t GetRelativeRecNo(const uint8_t* Buffer);
  int32_t GetRecordCountInView();
  int32_t GetIndexRecordCount();

  // --- Ranges (Which: 0 start, 1 end) ---------------------------------------------------------
  void ApplyRange(bool Active);
  void ResetRange();
  void InitRangeKeyRecord(int32_t Which);
  int32_t GetRangeEndRecNo(int32_t Which);
  bool MoveToRangeEnd(int32_t Which);
  // Key: a key of the current index.
  bool KeyInRange(const uint8_t* Key, int32_t Which);
  bool CheckInRange();

  // --- Navigation bracket and read-ahead ------------------------------------------------------
  void BeginNavigation(uint8_t Mode) {
    if (NavigationDepth == 0) NavigationMode = Mode;
    ++NavigationDepth;
  }
  void EndNavigation() {
    if (NavigationDepth > 0) --NavigationDepth;
    if (NavigationDepth == 0) NavigationMode = 0;
  }
  void ResetNavigation();
  // Milliseconds of a monotonic clock; tests put their own.
  std::function<uint64_t()> Clock;
  uint64_t Now() const;

  // --- Filters --------------------------------------------------------------------------------
  void InternalSetFilter();
  void RefreshFilterList(bool Flag);
  void ResetFilter();
  // How: 0 first, 1 from the current record, 2 last; Delta: records to move.
  bool FilteredMove(int32_t How, int32_t Delta);

  // --- Field and blob writes (Index: 0-based field number) ------------------------------------
  void DataSetSetFieldData(int32_t Index, int64_t Length, const void* Source, bool SetNull);
  void DataSetSetFieldDataToRecBuf(int32_t Index, int64_t Length, uint8_t* Buffer, const void* Source, bool SetNull);
  void DataSetSetFieldDataToRecBufAsVariant(uint8_t* Buffer, int32_t Index, const plat::data::Variant& Value);
  void SetFieldAsVariant(int32_t Index, const plat::data::Variant& Value);
  // Privilege: Update data when the buffer's record exists, Insert data for a new one.
  void DataSetSetFieldStreamFromRecBuf(uint8_t* Buffer, int32_t Index, plat::data::TStream* Stream, bool SetNull);
  void SetFieldStream(int32_t Index, bool SetNull, plat::data::TStream* Stream);
  void WriteBlobsToInterface(bool Deleting);

  // --- Record writes (each an atomic batch of the file outside a transaction) -----------------
  void AddRecord(bool GenerateAutoInc);
  void UpdateRecord();
  // 0 deleted; -1 when Buffer names another record than RecBuf (nothing deleted).
  int32_t DeleteRecord(const uint8_t* Buffer);
  // The record a search found, written where it stands without moving the cursor (SQL's
  // UPDATE and DELETE); each an atomic batch as above, the table's write lock taken when not
  // held. UpdateRecordAt: RecBuf holds the new image of the record at Address, whose stored
  // image Old was read under the lock held since (its update counter is moved on).
  // DeleteRecordAt: 8708 when the slot no longer holds a record of this table, 8965 when
  // the first index's entry for its key names another record.
  void UpdateRecordAt(uint32_t Address, const uint8_t* Old);
  void DeleteRecordAt(uint32_t Address);
  uint32_t FindLastReadRecord(int32_t Mode, uint8_t* Buffer);
  void RefreshDataSetIndex(uint32_t Address);
  int LockRecordAt(uint32_t Address);
  void UnlockRecordAt(uint32_t Address);

  // --- Re-index and record copy --------------------------------------------------------------
  // Rebuilds every index from the records in slot order, as one atomic change (the old
  // index pages go back to the page map; a failure or a cancel, 13062, changes nothing). A
  // record whose key another record already holds in a unique index raises 9729, or with
  // IgnoreDuplicates gets no index entry (logged with its address and the index); returns
  // the number of records left out.
  int32_t ReIndex(bool IgnoreDuplicates);
  // Copies every record of this table into Dest by Dest's source field names, converting
  // values; conversion and post failures are logged and counted. The records are read from
  // the record slots the page map gives the table, never through an index. Record slots that
  // cannot be read (a page past the end of a file cut short, a read error) and records that
  // are damaged (a slot in use that is not a sound record of this table: its owner, record id,
  // null bytes or a length out of range) are skipped and counted, so a damaged table gives
  // every record that can still be read and nothing half read. Free slots (in-use byte 0)
  // are no records. The result: the values and records that could not be copied (errors,
  // unreadable slots and damaged records).
  int32_t CopyRawTableData(TVrkDataSet* Dest);
  // What the last CopyRawTableData of this dataset did.
  struct TCopyStats {
    int32_t Slots = 0;       // record slots listed
    int32_t Copied = 0;      // records added to Dest
    int32_t Errors = 0;      // conversion and post failures
    int32_t Unreadable = 0;  // slots that could not be read
    int32_t Damaged = 0;     // slots in use that hold no sound record of this table
    // Records copied without a memo or blob value whose chain could not be read (each named
    // in the log); the value is left empty.
    int32_t WithoutBlob = 0;
    // The records lost (not read soundly) at most: no more than the slots unreadable or
    // damaged, nor than the record ids the table handed out (its header's last record id)
    // beyond the sound records read. Exact when every id handed out is a live record.
    int32_t LostAtMost = 0;
    bool Cancelled = false;  // the progress handler stopped the copy
  };
  const TCopyStats& LastCopyStats() const { return copyStats_; }
  // Opens the table (as DataSetOpen) for CopyRawTableData alone: also when its indexes
  // cannot be opened (a damaged or cut file), which then stay closed and serve nothing.
  // Returns whether the indexes were opened.
  bool OpenForCopy();
  // The records the table's index roots count: the largest count a root that can be read
  // gives, no larger than the record slots of the table; -1 when no root tells. Reads only
  // the roots, so it answers for a tree whose lower nodes are lost.
  int64_t CountByIndexRoots();
  // Rebuilds the data (field list status 2..5, or fields moved with an index change), the
  // indexes (index list status 2..5) or only the stored definition (status 1), after copying
  // the database to its ".vrx" backup, as one atomic change of the database file: a failure
  // or a cancel (13062) leaves the table as it was. Returns the conversion errors of a data
  // rebuild, or the records an index rebuild left out for a duplicate key; 0 otherwise.
  int32_t InternalRestructureTable(const TRestructureDetails& Details);
  // Directory + DataBaseName of the database with the extension ".vrx".
  std::string BackupFileName() const;

  // --- Index definitions ----------------------------------------------------------------------
  void GetIndexNames(std::vector<std::string>& List);
  std::string FindIndexForFields(const std::string& Fields);
  void GetIndexDef(int32_t Position, plat::data::TIndexDef& IndexDef) const;
  int32_t GetVisibleIndexCount() const;
  int32_t GetKeyFieldCount() const;

  // --- Record lists ---------------------------------------------------------------------------
  // The addresses (and index record numbers) of the records in the current index order,
  // within an applied range; returns the record number of the first (0 when none).
  int32_t GetRecordAddresses(TCompoundList& List);
  // Adds every non-null value of the field with its record's address to Hash (from an index
  // over the field when there is one). While the dataset is filtered, Records (when given)
  // receives the addresses of the records that pass the filter; otherwise it is left alone.
  void LoadHashListOfRecords(TVrkBaseHash& Hash, const std::string& FieldName,
                             std::vector<uint32_t>* Records = nullptr);
  void SetRecordFilter(TRecordFilter Callback) { RecordFilter = std::move(Callback); }
  bool FilterRecordAt(uint32_t Address);

  // --- Blob cache -----------------------------------------------------------------------------
  bool ReadCachedBlob(const uint8_t* Buffer, int32_t Index, plat::data::TStream& Stream);
  void CacheBlob(const uint8_t* Buffer, int32_t Index, plat::data::TStream& Stream);

  // --- Other ----------------------------------------------------------------------------------
  bool TableExists();
  static void ValidateObjectName(const std::string& Name, const std::string& Context);
  uint32_t GetNextAutoIncValue();

  // --- Opening, closing and definitions -------------------------------------------------------
  bool DataSetOpen();
  void InternalOpenDataSet();
  bool CloseDataSet();
  void InternalCloseDataSet();
  // A cursor a close left open (TVrkBaseTable's kept cursor) made ready as DataSetOpen leaves a
  // new one: no lock, no range, the current index as named, what was read of the table
  // (read-ahead, blobs, index nodes) forgotten.
  void ReuseCursor();
  void SetTableDef(bool Memory, const plat::data::TFieldDefs& FieldDefs, const plat::data::TIndexDefs& IndexDefs);
  void SetTableDefFromRSDefs(bool Memory, const TRestructureFieldDefs& FieldDefs,
                             const TRestructureIndexDefs& IndexDefs);
  void DoCreateTable();
  void InternalEmptyTable();
  // The database goes away: close and forget it (a query also forgets what it made there).
  virtual void DataBaseDestroyed();

  // --- Properties (setters of the first group need a closed dataset) --------------------------
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& Value);
  bool Memory() const { return memory_; }
  void SetMemory(bool Value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool Value);
  int32_t DefaultBlobSize() const { return defaultBlobSize_; }
  void SetDefaultBlobSize(int32_t Value);
  TEncryptionLevel EncryptionLevel() const { return encryptionLevel_; }
  void SetEncryptionLevel(TEncryptionLevel Value);
  TSortOrder SortOrder() const { return sortOrder_; }
  void SetSortOrder(TSortOrder Value);
  TVrkDatabaseServices* DataBase() const { return dataBase_; }
  void SetDataBase(TVrkDatabaseServices* Value);
  void SetOnUpdateProgress(TUpdateProgressProc Value) { OnUpdateProgress = std::move(Value); }
  const std::string& Version() const { return version_; }
  void SetVersion(const std::string&) {}
  int32_t ReadAheadCount() const { return readAheadCount_; }
  void SetReadAheadCount(int32_t Value) { readAheadCount_ = Value; }
  const std::string& IndexName() const { return indexName_; }
  bool CursorOpen() const { return cursorOpen_; }

  // --- State (read by the other parts of the dataset core) ------------------------------------
  std::unique_ptr<TTableDef> TableDef;
  std::unique_ptr<TRecordMgr> RecordMgr;
  std::unique_ptr<TIndexManager> IndexMgr;
  std::unique_ptr<TBlobInterface> BlobInterface;
  uint32_t RecBufSize = 0;
  bool RangeRecNoKnown[2] = {false, false};
  std::vector<int32_t> RangeKeyStates[2];
  bool RangeActive = false;
  uint8_t NavigationMode = 0;
  int32_t NavigationDepth = 0;
  bool RangeValid = false;
  uint32_t OwnerTag = 0;
  TSearchModifier SearchModifier;
  TRecordFilter RecordFilter;
  bool Registered = false;
  bool ReadLocked = false;
  bool WriteLocked = false;
  // The write lock is the caller's (SetTableLock): Resync leaves it held.
  bool CallerTableLock = false;
  uint8_t RecordState = 0;
  uint32_t ChangeCount = 0;
  uint32_t PrevChangeCount = 0;
  TCompareTextFunc CompareStrings = nullptr;
  TUpdateProgressProc OnUpdateProgress;
  TReadAheadBuffer ReadAhead;
  uint8_t ReadAheadDirection = 0;
  bool ReadAheadEnabled = false;
  bool CacheBlobs = false;
  TVrkBlobCache BlobCache;
  std::unique_ptr<TFilterMgr> FilterMgr;

protected:
  // The framework slots a table component supplies; here they raise 8577.
  plat::data::TGetResult GetRecord(plat::data::TRecordBuffer Buffer, plat::data::TGetMode GetMode,
                                   bool DoCheck) override;
  void InternalClose() override;
  void InternalHandleException() override;
  void InternalInitFieldDefs() override;
  void InternalOpen() override;
  bool IsCursorOpen() override;

  void SetIndexNameValue(const std::string& Value) { indexName_ = Value; }
  // The version a component shows before a table is opened (the table's own after opening).
  void SetVersionValue(const std::string& Value) { version_ = Value; }
  int GetNextRecords() override;
  bool GetNextRecord() override;
  int GetPriorRecords() override;
  bool GetPriorRecord() override;

public:
  bool IsSequenced() override;
  // Releases the table lock in any case (the write lock a post or delete kept).
  void Resync(plat::data::TResyncModes Mode) override;

protected:

private:
  class TDefBuilder;
  friend class TDefBuilder;
  void CheckOpen(const char* Caller) const;
  void ResetTableDefProperties(bool Memory);
  const TInternalFieldItem& FieldAt(int32_t Index, const char* Caller) const;
  void FillReadAhead();
  // SetToRecord; ExpectedId not 0: the slot must hold the record of that id.
  bool SetToRecordChecked(uint32_t Address, const uint8_t* Buffer, bool MakeCurrent, bool CheckVersion,
                          uint32_t ExpectedId);
  // The read-ahead's record next to the current one in Direction made current; false when the
  // buffer has none (an empty buffer, already invalidated, is answered inline).
  bool FetchReadAhead(uint8_t Direction) {
    if (!ReadAheadEnabled || (ReadAhead.Count() == 0 && ReadAhead.FillTime == 0 && ReadAhead.Cursor == 0)) return false;
    return FetchReadAheadItem(Direction);
  }
  bool FetchReadAheadItem(uint8_t Direction);
  bool ReadSlotForCopy(uint32_t Address, size_t Index);
  // Why the record in Buffer is not a sound record of this table ("" when it is).
  std::string RecordDamage(const uint8_t* Buffer) const;
  // Current: the current index when the caller has it.
  void SetCurrentFromIndex(TIndexItem& Index, uint32_t Address, TIndexItem* Current = nullptr);
  // InternalFind in Index; Current: the current index.
  bool InternalFindIn(TIndexItem& Index, int32_t Mode, const TSearchModifier* Modifier, TIndexItem* Current);
  // Index's cursor record (at Address) made current as the search in Current's order found it,
  // and the read-ahead kept in step.
  void BecomeCurrent(TIndexItem& Index, TIndexItem& Current, uint32_t Address);
  // Next (Forward) or Prior.
  bool StepRecord(bool Forward);
  // Reads the record that Entry of Index names into Buffer. It must be a record of this
  // table carrying the entry's key (Entry nullptr: not compared), else 8965 "Index is corrupt".
  // KeepCopy (Buffer is the current record): Buffer stays as it was on failure, and the
  // record becomes the one read last; without it Buffer may hold a refused record.
  void ReadIndexedRecord(TIndexItem& Index, const uint8_t* Entry, uint32_t Address, uint8_t* Buffer, bool KeepCopy);
  // 8965 unless Record (at Address) carries the key of Entry.
  void CheckRecordAgainstEntry(TIndexItem& Index, const uint8_t* Entry, uint32_t Address, const uint8_t* Record);
  // Remembers the current index's entry of the record now in RecBuf (Next and Prior step
  // from it); nullptr forgets it.
  void RememberEntry(const uint8_t* Entry, TIndexItem* Current = nullptr);  // Current: the current index
  // The remembered entry while RecBuf still holds that record unchanged, else nullptr.
  const uint8_t* EntryOfCurrent(const TIndexItem& Index) const;
  // Counts one step of a walk by Next (+1) or Prior (-1) from the record at From with record
  // id FromID: a walk longer than the index is corruption (8965).
  void CountWalkStep(int32_t Direction, uint32_t From, uint32_t FromID);
  void AfterWrite(uint32_t Address, bool HeldLock);
  // The record in RecBuf written over its stored image Old at Address, with the index
  // entries of every key that changed (a key another record holds: 9729, nothing written).
  void WriteChangedRecord(uint32_t Address, const uint8_t* Old, const char* Caller);
  // The record in RecBuf taken out with its blobs and index entries; the address is the one
  // the first index's entry names (AtAddress: it must be Address, else 8965).
  void RemoveRecord(uint32_t Address, bool AtAddress, const char* Caller);
  // NewRecord: the buffer's blob addresses are not the record's own chains.
  void WriteBlobs(bool Deleting, bool NewRecord);
  const TInternalFieldItem& WritableField(int32_t Index) const;
  bool ScanForMatch(TIndexItem& Index, const uint8_t* KeyRec, TSearchFields& Fields, bool CaseInsensitive,
                    bool Partial, uint8_t* ResultRec, bool StopAtRangeEnd);

  std::vector<uint8_t> recBuf_, scratchBuf_;
  std::vector<uint8_t> rangeRec_[2], rangeKey_[2];
  std::string tableName_;
  bool memory_ = false;
  bool readOnly_ = false;
  int32_t defaultBlobSize_ = 512;
  TEncryptionLevel encryptionLevel_ = TEncryptionLevel::encNone;
  TSortOrder sortOrder_ = TSortOrder::soANSI;
  TVrkDatabaseServices* dataBase_ = nullptr;
  std::string version_;
  int32_t readAheadCount_ = 10;
  std::string indexName_;
  bool cursorOpen_ = false;
  // Scratch of the navigation steps, kept so that a step allocates nothing.
  std::vector<uint8_t> navSaved_, navSavedLast_, navKey_;
  TModifierList rangeStates_[2];
  TCopyStats copyStats_;
  bool indexesOptional_ = false;  // OpenForCopy: the open goes on without the indexes
  bool indexesOpen_ = false;
  // The current index's entry of the current record (see RememberEntry).
  std::vector<uint8_t> entry_;
  std::vector<uint8_t> readAside_;  // the current record as read, before it is checked
  const TIndexItem* entryIndex_ = nullptr;
  uint32_t entryAddress_ = 0, entryRecordID_ = 0, entryUpdates_ = 0;
  bool stepFromEntry_ = false;
  int32_t readAheadRun_ = 0;  // fills of a walk stepping along the index (0..4)
  // Steps of the walk going on: its direction and how many.
  int32_t walkDirection_ = 0;
  uint32_t walkAt_ = 0, walkAtID_ = 0;
  int64_t walkSteps_ = 0;
  std::vector<uint8_t> indexedRec_;
  // WriteChangedRecord's old and new key per index, and the indexes whose key changed.
  std::vector<std::vector<uint8_t>> changeKeys_;
  std::vector<int32_t> changed_;
  // The header's change counter after this dataset's last header write, with the rollback
  // count then; consumed by the next RefreshFromHeader.
  struct TOwnChange {
    uint32_t Count = 0;
    uint64_t Rollbacks = 0;
    bool Valid = false;
  } ownChange_;
  // The header state (change counter, rollbacks) this dataset's index roots and first-empty
  // addresses were last read from or written to while it held its lock. Another dataset of
  // the connection using the table meanwhile (the lock is the connection's) moves the shared
  // header past it, or leaves the shared stores' first-empty addresses unvalidated when it
  // gives its lock back: this dataset's copies are then read again from the header before use.
  TOwnChange headerSeen_;
  bool StaleUnderLock() const;
  void CatchUpWithHeader();
};

}  // namespace sarnov
