// The Corvel table object: a record manager with the definitions of <name>.cvi, the index
// files, the blob file and their holders. Open returns a code and never raises.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvel/cvlBlob.h"
#include "corvel/cvlFilter.h"
#include "corvel/cvlIndex.h"
#include "corvel/cvlRecMgr.h"
#include "corvel/cvlShareLock.h"

namespace corvel {

constexpr int32_t kMaxFields = 76;
constexpr int32_t kMaxIndexes = 26;
constexpr int32_t kMaxKeyFields = 10;
constexpr int32_t kDefBlockBytes = 520;
constexpr int32_t kMaxRecordSize = 65527;
constexpr int32_t kMaxFreeBeforeCompact = 20;

// Index options.
constexpr int32_t kIndexPrimary = 1;
constexpr int32_t kIndexDescending = 2;
constexpr int32_t kIndexCaseInsensitive = 4;

// Open modes: access in bits 0-1, sharing in bits 4-6.
constexpr int32_t fmOpenRead = 0x00;
constexpr int32_t fmOpenWrite = 0x01;
constexpr int32_t fmOpenReadWrite = 0x02;
constexpr int32_t fmShareCompat = 0x00;
constexpr int32_t fmShareExclusive = 0x10;
constexpr int32_t fmShareDenyWrite = 0x20;
constexpr int32_t fmShareDenyRead = 0x30;
constexpr int32_t fmShareDenyNone = 0x40;

struct TFieldDef {
  std::string Name;
  char FieldType = 0;
  // Wider than 16 bits: record sizes reach 65,527 bytes.
  int32_t Size = 0;
  int32_t Offset = 0;
  int32_t Required = 0, HasDefault = 0, HasMin = 0, HasMax = 0;
  bool Flag = false;
  std::string DefaultText, MinText, MaxText;
};

struct TKeyPart {
  int32_t FieldNo = -1;
  int32_t Length = 0;
  int32_t Offset = 0;
  bool FromPrimary = false;  // the part continues a secondary key with index 0's fields
};

struct TKeyLayout {
  TKeyPart Parts[3];
  bool Unique = false;
};

struct TIndexDef {
  std::string Name;
  int16_t KeyFields[kMaxKeyFields] = {};
  int16_t KeyFieldCount = 0;
  int16_t Spare = 0;
  int32_t Options = 0;
  TKeyLayout KeyLayout;
};

// One blob field's value for the current record: State 0 not loaded, 1 loaded, 2 modified.
struct TBlob {
  int32_t RecNo = -1;
  int32_t FieldNo = -1;
  std::vector<uint8_t> Data;
  int State = 0;
};

class TcvlDBEng : public TcvlRecMgr, public TBlobOwner {
 public:
  TcvlDBEng();
  ~TcvlDBEng() override;

  // Result codes: >= 0 open; -1 definition file not opened (missing or share conflict)
  // after all tries; -2 definition file unreadable or invalid; -3 record file; -4 index
  // files; -5 blob file, table header or free chain; -6 positioning on the first record.
  int32_t Open(const std::string& TableName, int32_t Mode, int32_t RetryCount);
  // Writes the header and free chain of a writable table, then closes every file and drops
  // the share lock even when a step fails; raises the first error afterwards.
  void Close();
  bool IsOpen() const { return IsOpenFlag; }
  [[noreturn]] void RaiseError(const std::string& Msg);
  void GetFieldDef(int32_t FieldNo, TFieldDef& Def);
  void GetIndexDef(int32_t IndexNo, TIndexDef& Def);
  int32_t IndexNoOf(const std::string& Name) const;
  int32_t CurrentIndexNo() const { return Indexes.CurrentIndex(); }

  // Keys.
  void BuildKeyLayout(int32_t IndexNo);
  void BuildKey(int32_t IndexNo, const uint8_t* Record, TKey& Key);
  int32_t CompareKeyToRecord(const uint8_t* Record, const uint8_t* Key, int32_t IndexNo);

  // Comparisons, key buffers and positioning.
  void InitKeyBuffer(uint8_t* Buffer, int32_t IndexNo, bool LowEnd);
  void FillKeyBuffer(uint8_t* Buffer, int32_t IndexNo, bool LowEnd);
  int32_t CompareFieldValues(const uint8_t* Rec1, const uint8_t* Rec2, bool CaseInsensitive, int32_t IndexNo,
                             int32_t PartialLength, int32_t FieldNo);
  int32_t CompareRecords(const uint8_t* Rec1, const uint8_t* Rec2, bool AppendPrimary, int32_t IndexNo);
  bool FindRecordEntry(int32_t& RecNo, const uint8_t* Record, int32_t IndexNo);
  void SetIndex(int32_t IndexNo);
  void ResetRange(int32_t IndexNo);
  void LoadCurrent();
  void First();

  // Moves in the current index's order within the range; the filtered forms while a filter
  // is active (their outcome in LastStatus).
  void Last();
  void Next();
  void Prior();
  // Steps until the 1-based range position is Position or the range ends; returns the
  // number of steps taken (-1: nothing, 0).
  int32_t MoveTo(int32_t Position);
  int32_t RangePosition();
  int32_t RangeRecordCount();
  int32_t LiveRecordCount();
  bool IsEmpty() const { return Current == -1; }
  // Which 1 sets the low bound, 2 the high bound, from Values[0..LastIndex] of the key fields.
  void SetRangeValues(const std::vector<std::string>& Values, int32_t LastIndex, int32_t Which);
  void ApplyRange();
  bool GotoRecord(int32_t RecNo);
  int32_t CompareFieldList(const std::vector<int32_t>& FieldList, const uint8_t* Rec1, bool CaseInsensitive,
                           int32_t PartialLength, const uint8_t* Rec2);

  // Edits: the new record is work buffer 0. Every index with a changed entry is checked for
  // a duplicate before anything is written; a failing write undoes what the edit wrote.
  void Insert();
  void Update();
  void Delete();
  // Positions after a removal of Removed from the current index.
  void AfterRemove(const uint8_t* Removed);
  // Current stays when there is one; else the table is marked empty.
  bool Settle();

  // Unfiltered moves.
  void PlainFirst();
  void PlainLast();
  void PlainNext();
  void PlainPrior();

  // Filters and locate.
  void SetFilterProcs(TRecordFilter Cached, TRecordFilter Live);
  void SetFilterFlags(bool LiveOn, bool CachedOn);
  void SetFilterActive(bool Active);
  bool FilterAccept(const uint8_t* Record, int32_t RecNo);
  // A full pass over the range testing records (all of them when Retest) and counting those
  // accepted; the position is kept.
  void FilterPass(bool Retest);
  // The next (previous) accepted record from Current, Current itself when IncludeCurrent;
  // Commit positions on it. -1 when none.
  int32_t FilteredSeek(bool IncludeCurrent, bool Forward, bool Commit);
  // The highest-numbered index of the case sensitivity whose leading key fields are exactly
  // Fields (in any order), with PartialField (when >= 0) the last of them; -1 when none.
  int32_t FindIndexForFields(const std::vector<int32_t>& Fields, bool CaseSensitive, int32_t PartialField = -1);
  // Finds a record whose Fields equal those of the record buffer Values (PartialLength on the
  // last listed field) through index IndexNo, or by a scan when IndexNo is -1. On success
  // Values receives the record; GotoFound positions on it. Any failure gives false.
  bool Locate(const std::vector<int32_t>& Fields, uint8_t* Values, bool GotoFound, bool CaseInsensitive,
              int32_t PartialLength, int32_t IndexNo);
  TFilterList Filter;
  // Moves live records above Live + 10 into holes under a move journal: 1 done, -1 refused
  // (nothing written).
  int32_t Compact();
  // Finishes a record compaction cut short (writable opens); raises on a damaged file.
  void ReplayRecordJournal();
  std::string RecordJournalPath() const;

  // Blobs.
  TBlob* GetBlob(int32_t FieldNo, int32_t RecNo, const uint8_t* Record);
  int32_t SaveBlobs(int32_t RecNo, uint8_t* Record);
  void DeleteBlobs(const uint8_t* Record);
  void ForgetBlobs();
  void SetBlobLink(int32_t RecNo, int32_t FieldNo, int32_t Block, int32_t OldBlock) override;
  bool SyncRecords() override;
  // Op 0 GetBlob (PositionOrRecNo = record; Holder receives the holder; 1 found, 0 none),
  // 1 read Count bytes at the position, 2 write them, 3 truncate at the position, 4 size.
  int32_t BlobOp(int32_t Op, int32_t FieldNo, uint8_t* Buffer, TBlob*& Holder, int32_t Count,
                 int32_t PositionOrRecNo);

  void ReadTableHeader();
  void WriteTableHeader();

  // Settings and observations.
  int RetryIntervalMs = 200;
  std::function<void(int)> Sleeper;  // waits between tries (SleepMs when empty)
  int LastOpenAttempts = 0;

  // State (read by the navigation layer and tests).
  std::string TableName;
  int32_t OpenMode = 0;
  bool IsOpenFlag = false;
  int32_t RangeBasePos = 1, CurrentPos = 1, RangeCount = 0;
  bool FilterActive = false;
  bool LastStatus = false;
  std::string LastError;
  int32_t VersionX10 = 0;
  int32_t NextAutoInc = 0;
  int32_t AutoIncField = -1;
  int32_t ChangeCount = 0;
  std::unique_ptr<TBlobFile> BlobFile;
  bool HasBlobFile = false;
  std::vector<TBlob> BlobHolders;
  bool ReadOnly = true;
  bool NewIndexLayout = false;
  int32_t HeaderSpare = 0;
  int32_t FieldCount = 0, IndexCount = 0;
  TCorvelIndex Indexes;
  TIndexDef IndexDefs[kMaxIndexes];
  std::vector<TFieldDef> FieldDefs;
  int32_t LastInRange = -1, FirstInRange = -1, Current = -1;
  bool AtEof = true, AtBof = true;

 private:
  // Reads and checks the definition file; raises on any fault.
  void ReadDefinitions();
  void CloseFiles(bool WriteBack);
  bool IsBlobType(char T) const { return T == 'E' || T == 'G' || T == 'L' || T == 'M'; }
  // Range bookkeeping of the edit layer.
  void RecomputeRange();
  bool RangeHolds() ;
  void PositionOn(int32_t RecNo, const uint8_t* Record);
  void MarkEmpty();
  bool RecordPasses(int32_t RecNo);
  void PlaceAfterEdit(int32_t RecNo, const uint8_t* Record);
  void EnsureIndexAtCurrent();
  void StoreNewBlobs(int32_t RecNo, uint8_t* Record, std::vector<int32_t>& NewChains,
                     std::vector<int32_t>& OldChains);
  std::string DefPath;
  // Read-only opens over a pending record compaction: record -> its move partner.
  std::vector<std::pair<int32_t, int32_t>> JournalPartners;
  TBlob* HolderOf(int32_t FieldNo);
  int32_t PresenceOf(const uint8_t* Record, int32_t FieldNo) const { return Record[FieldNo]; }

  int DefHandle = -1;
  TShareLock ShareLock;
};

}  // namespace corvel
