// TVrkDataSet: rebuilding the indexes from the records and copying records between tables.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/access/vrkDataSet.h"
#include "engine/access/vrkDatabaseServices.h"
#include "engine/access/vrkTableChange.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/index/vrkNode.h"
#include "engine/core/storage/vrkBytes.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkTableHeader.h"
#include "platform/data/Assert.h"
#include "platform/data/Stream.h"

namespace sarnov {

using plat::data::Variant;

namespace {
std::string Res(uint16_t Id) { return std::string(ResText(Id)); }
}  // namespace

// One atomic change of the file: the index pages go back to the page map, every index gets
// an empty root and the records' keys are added again. A failure or a cancel from the
// progress callback (13062) leaves the indexes as they were.
int32_t TVrkDataSet::ReIndex(bool IgnoreDuplicates) {
  const char* caller = "TVrkDataSet.ReIndex";
  CheckOpen(caller);
  TLockBracket bracket(*this, true);
  int32_t skipped = 0;
  RunTableChange(*this, caller, [&] {
    std::vector<uint32_t> slots;
    TableDef->RecordStore->ListAllocatedFixedBlocks(slots);
    std::sort(slots.begin(), slots.end());
    // The index store is emptied, then the indexes.
    if (!TableDef->Memory) TableDef->IndexStore->Empty(true);
    IndexMgr->EmptyIndexes();
    WriteTableHeader();
    ReopenIndexes();
    RefreshFromHeader();
    ReadAhead.Invalidate();
    ReadAhead.SetRecordCountValid(false);
    uint8_t* rec = RecBuf();
    for (size_t n = 0; n < slots.size(); ++n) {
      const uint32_t address = slots[n];
      RecordMgr->ReadRecord(address, rec, true);
      if (rec[kRecordInUseOffset] != 0) {
        TIndexItem* duplicate = nullptr;
        for (int32_t i = 0; i < IndexMgr->Count() && !duplicate; ++i) {
          TIndexItem& index = *IndexMgr->GetItem(i);
          index.SetKeyFromRecBuf(rec, nullptr);
          if (index.FindKey(2) == 0) duplicate = &index;
        }
        if (duplicate && !IgnoreDuplicates)
          RaiseDatabaseErrorFmt(err::KeyViolation, caller, Res(rs::IndexName), {duplicate->IndexName});
        if (duplicate) {
          // Left out of every index: say so, the caller reports the count.
          DBLogger().Log(tableName_, "Duplicate key: record at " + std::to_string(address) +
                                         " left out of every index (Index " + duplicate->IndexName + ")");
          ++skipped;
        } else {
          for (int32_t i = 0; i < IndexMgr->Count(); ++i) {
            TIndexItem& index = *IndexMgr->GetItem(i);
            index.SetKeyFromRecBuf(rec, nullptr);
            index.FindKey(2);
            if (index.AddKey(address) != 0)
              RaiseDatabaseErrorFmt(err::InternalError, caller, "Failed to add key to " + Res(rs::IndexName),
                                    {index.IndexName});
          }
        }
      }
      if (OnUpdateProgress) {
        const int percent = static_cast<int>(std::nearbyint(static_cast<double>(n + 1) * 100.0 / slots.size()));
        bool cancel = false;
        if (percent != 0) OnUpdateProgress(percent, cancel);
        if (cancel) RaiseDatabaseError(13062, caller, "Cancelled: the indexes were left as they were");
      }
    }
    TableDef->Header->SetModified(true);
    WriteTableHeader();
    RecordState = 0;
  });
  bracket.Release();
  return skipped;
}

int32_t TVrkDataSet::CopyRawTableData(TVrkDataSet* Dest) {
  plat::data::Assert(Dest != nullptr, kDataSetUnit, "Dest table not assigned in CopyRawTableData");
  CheckOpen("TVrkDataSet.CopyRawTableData");
  TDBLogger& log = DBLogger();
  log.Log(tableName_, "Copying record data - Starting");
  copyStats_ = TCopyStats();
  TVrkDatabaseServices* destDb = Dest->DataBase();
  // Inside an atomic change of the destination (a batch) the change is the unit: no
  // transaction may start there.
  const TDiskMgr* destDisk = Dest->RecordMgr->IOInterface ? Dest->RecordMgr->IOInterface->DiskMgr : nullptr;
  const bool inBatch = destDisk && destDisk->File.Staging();
  const bool ownsTransaction = destDb && !destDb->InTransaction() && !inBatch;
  if (ownsTransaction) destDb->StartTransaction();
  int32_t errors = 0, copied = 0, soundRecords = 0;
  try {
    std::vector<uint32_t> slots;
    TableDef->RecordStore->ListAllocatedFixedBlocks(slots);
    std::sort(slots.begin(), slots.end());
    TLockBracket destLock(*Dest, true);
    TLockBracket sourceLock(*this, true);
    log.Log(tableName_, Format("Found %d records (including unallocated and deleted records)",
                               {static_cast<int32_t>(slots.size())}));
    log.Log(tableName_, "Importing data - field mapping...");
    TInternalFields& destFields = *Dest->TableDef->InternalFields;
    TInternalFields& sourceFields = *TableDef->InternalFields;
    for (int32_t f = 0; f < destFields.Count(); ++f)
      log.Log(tableName_, destFields.GetItem(f)->SourceField + " -> " + destFields.GetItem(f)->FieldName);
    int lastPercent = -1;
    copyStats_.Slots = static_cast<int32_t>(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
      uint8_t* rec = RecBuf();
      if (!ReadSlotForCopy(slots[i], i)) continue;
      SetRecordTrailer(rec, 0, slots[i]);
      bool sound = false;
      if (rec[kRecordInUseOffset] != 0) {
        const std::string damage = RecordDamage(rec);
        sound = damage.empty();
        if (!sound && ++copyStats_.Damaged <= 10)
          log.Log(tableName_, Format("Record %d: the record slot at %u holds a damaged record (%s); it is left out",
                                     {static_cast<int32_t>(i), slots[i], damage}));
      }
      if (sound) {
        ++soundRecords;
        bool withoutBlob = false;
        Dest->InitRecordBuffer(nullptr);
        for (int32_t f = 0; f < destFields.Count(); ++f) {
          const TInternalFieldItem& d = *destFields.GetItem(f);
          if (d.SourceField.empty()) continue;
          const TInternalFieldItem* s = sourceFields.FindField(d.SourceField);
          if (!s) continue;
          const bool sourceBlob = IsBlobType(s->DataType), destBlob = IsBlobType(d.DataType);
          if (sourceBlob != destBlob) continue;
          Variant value;
          try {
            if (!sourceBlob) {
              DataSetGetFieldDataFromRecBufAsVariant(rec, s->FieldIndex, value);
              Dest->DataSetSetFieldDataToRecBufAsVariant(Dest->RecBuf(), d.FieldIndex, value);
            } else {
              plat::data::TMemoryStream stream;
              bool isNull = true;
              try {
                GetFieldStream(rec, s->FieldIndex, stream, isNull);
              } catch (const EVrkDatabaseError& e) {
                // The chain is lost or damaged: the record goes without this value, said so.
                log.Log(tableName_, Format("Record %d (record id %u): copied without its %s value (error %d: %s)",
                                           {static_cast<int32_t>(i), bytes::GetU32(rec + kRecordIDOffset),
                                            s->FieldName, static_cast<int32_t>(e.ErrorCode()), e.CustomMsg()}));
                withoutBlob = true;
                continue;
              }
              Dest->DataSetSetFieldStreamFromRecBuf(Dest->RecBuf(), d.FieldIndex, &stream, isNull);
            }
          } catch (const std::exception& e) {
            log.Log(tableName_, Format("Record %d: Error converting %s (%s) to %s (%s)). Message: %s",
                                       {static_cast<int32_t>(i), s->FieldName, plat::data::VarToStr(value),
                                        d.FieldName, std::string(FieldTypeName(d.DataType)), std::string(e.what())}));
            ++errors;
          }
        }
        try {
          Dest->AddRecord(false);
          ++copied;
          if (withoutBlob) ++copyStats_.WithoutBlob;
        } catch (const std::exception& e) {
          log.Log(tableName_, Format("Record %d: Data post exception - %s", {static_cast<int32_t>(i), std::string(e.what())}));
          ++errors;
          // A post that failed after writing spoils the running batch or transaction: nothing
          // more can join it.
          if (destDisk && destDisk->File.BatchFailed()) throw;
        }
      }
      if (Dest->OnUpdateProgress) {
        const int percent = static_cast<int>(std::nearbyint(static_cast<double>(i) * 100.0 / slots.size()));
        if (percent != lastPercent) {
          lastPercent = percent;
          bool cancel = false;
          Dest->OnUpdateProgress(percent, cancel);
          if (cancel) {
            copyStats_.Cancelled = true;
            break;
          }
        }
      }
      if (i % 100 == 0 && ownsTransaction && destDb->InTransaction()) {
        // The header goes with the records it describes.
        Dest->WriteTableHeader();
        destDb->Commit();
        destDb->StartTransaction();
      }
    }
    log.Log(tableName_, "Records Copied " + std::to_string(copied));
    copyStats_.Copied = copied;
    copyStats_.Errors = errors;
    const int64_t idsLeft = static_cast<int64_t>(TableDef->Header ? TableDef->Header->GetLastRecordID() : 0) - soundRecords;
    copyStats_.LostAtMost = static_cast<int32_t>(
        std::max<int64_t>(0, std::min<int64_t>(copyStats_.Unreadable + copyStats_.Damaged, idsLeft)));
    if (copyStats_.WithoutBlob > 0)
      log.Log(tableName_, Format("%d records were copied without a memo or blob value that could not be read",
                                 {copyStats_.WithoutBlob}));
    if (copyStats_.Unreadable > 0)
      log.Log(tableName_, Format("%d record slots could not be read; any records they held are lost",
                                 {copyStats_.Unreadable}));
    if (copyStats_.Damaged > 0)
      log.Log(tableName_, Format("%d damaged records were left out", {copyStats_.Damaged}));
    sourceLock.Release();
    destLock.Release();
    if (ownsTransaction && destDb->InTransaction()) destDb->Commit();
  } catch (...) {
    // The transaction this copy started ends with it: the records since its last commit go.
    if (ownsTransaction && destDb->InTransaction()) {
      try {
        destDb->Rollback();
      } catch (...) {
      }
    }
    log.Log(tableName_, "Copying record data - Done");
    throw;
  }
  log.Log(tableName_, "Copying record data - Done");
  if (dataBase_) {
    std::string folder = dataBase_->Directory();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    log.SaveToFile(folder + "dblog.txt");
  }
  return errors + copyStats_.WithoutBlob + copyStats_.Unreadable + copyStats_.Damaged;
}

bool TVrkDataSet::OpenForCopy() {
  indexesOptional_ = true;
  try {
    DataSetOpen();
  } catch (...) {
    indexesOptional_ = false;
    throw;
  }
  indexesOptional_ = false;
  return indexesOpen_;
}

int64_t TVrkDataSet::CountByIndexRoots() {
  CheckOpen("TVrkDataSet.CountByIndexRoots");
  if (!TableDef->Header || !TableDef->IndexStore || !TableDef->RecordStore) return -1;
  std::vector<uint32_t> slots;
  TableDef->RecordStore->ListAllocatedFixedBlocks(slots);
  int64_t count = -1;
  for (int32_t i = 0; i < TableDef->InternalIndexDefs.Count(); ++i) {
    const TInternalIndexDef& d = *TableDef->InternalIndexDefs[i];
    if (d.MaximumKeySize <= 0 || d.IndexSequence < 0 || d.IndexSequence >= kMaxTableIndexes) continue;
    try {
      TNode root;
      root.Init(TableDef->IndexStore, static_cast<int32_t>(d.IndexPageSize), d.MaximumKeySize);
      root.ReadNode(TableDef->Header->GetIndexRoot(d.IndexSequence));
      const int64_t n = root.CountRecords(-1);
      if (n >= 0 && n <= static_cast<int64_t>(slots.size())) count = std::max(count, n);
    } catch (const std::exception&) {
      // This root tells nothing; another may.
    }
  }
  return count;
}

std::string TVrkDataSet::RecordDamage(const uint8_t* Buffer) const {
  if (!OwnsRecord(Buffer)) return "not a record of this table";
  if (bytes::GetU32(Buffer + kRecordIDOffset) == 0) return "record id 0";
  const TInternalFields& fields = *TableDef->InternalFields;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TInternalFieldItem& f = *fields.GetItem(i);
    const uint8_t flag = Buffer[f.NullFlagOffset];
    if (flag > 1) return "null byte " + std::to_string(flag) + " of field " + f.FieldName;
    if (flag == 0) continue;
    if (IsBlobType(f.DataType)) {
      if (bytes::GetU32(Buffer + f.DataOffset) == 0) return "a value without a chain in field " + f.FieldName;
    } else if (f.SizeMarkerOffset != 0 && bytes::GetU16(Buffer + f.SizeMarkerOffset) > f.FieldSize) {
      return "length out of range in field " + f.FieldName;
    }
  }
  return "";
}

// Reads record slot Index at Address into RecBuf for the copy. A slot that cannot be read - it
// lies past the end of the file, or the read fails - is counted and skipped: the copy goes on
// with the next one. The first few are logged one by one.
bool TVrkDataSet::ReadSlotForCopy(uint32_t Address, size_t Index) {
  std::string why;
  if (!RecordMgr->IOInterface->ContainsBlock(Address)) {
    why = "it lies past the end of the file";
  } else {
    try {
      RecordMgr->ReadRecord(Address, RecBuf(), true);
      return true;
    } catch (const EVrkDatabaseError& e) {
      why = "error " + std::to_string(e.ErrorCode()) + ": " + e.CustomMsg();
    }
  }
  if (++copyStats_.Unreadable <= 10)
    DBLogger().Log(tableName_, Format("Record %d: the record slot at %u cannot be read (%s)",
                                      {static_cast<int32_t>(Index), Address, why}));
  return false;
}

}  // namespace sarnov
