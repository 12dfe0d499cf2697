// The Corvel table object: a record manager with the definitions of <name>.cvi, the index
// files, the blob file and their holders. Open returns a code and never raises.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvel/cvlBlob.h"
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
  TBlob* HolderOf(int32_t FieldNo);
  int32_t PresenceOf(const uint8_t* Record, int32_t FieldNo) const { return Record[FieldNo]; }

  int DefHandle = -1;
  TShareLock ShareLock;
};

}  // namespace corvel
