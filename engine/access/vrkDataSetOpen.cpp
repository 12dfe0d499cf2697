// TVrkDataSet: opening and closing a table, building table definitions, creating and
// emptying a table, and the property setters.
#include <cstring>

#include "engine/access/vrkDataSet.h"
#include "engine/access/vrkDatabaseServices.h"
#include "engine/access/vrkTableChange.h"
#include "engine/access/vrkTableDefBuild.h"
#include "engine/core/base/vrkCrypt.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/base/vrkPrivileges.h"
#include "engine/core/storage/vrkBytes.h"
#include "engine/core/storage/vrkFile.h"
#include "engine/core/storage/vrkTableHeader.h"
#include "platform/data/Assert.h"
#include "platform/data/DataSetTexts.h"

namespace sarnov {

namespace {

std::string Res(uint16_t Id) { return std::string(ResText(Id)); }

// The table name scrambled (or unscrambled) with the engine's built-in key, seed 0.
std::string ScrambleName(const std::string& Name) {
  const std::string& key = EngineSettings().ScrambleKey;
  std::string out(Name.size(), '\0');
  XORBuffer(Name.data(), out.data(), key.data(), Name.size(), key.size(), 0);
  return out;
}

}  // namespace

// ---- Opening and closing --------------------------------------------------------------------

bool TVrkDataSet::DataSetOpen() {
  const char* caller = "TVrkDataSet.DataSetOpen";
  CheckConnected();
  if (tableName_.empty()) RaiseDatabaseError(10024, caller);
  TableDef = std::make_unique<TTableDef>();
  TableDef->Memory = memory_;
  dataBase_->OpenTableDef(tableName_, *TableDef);
  try {
    if (TableDef->Encrypted) {
      std::string name = ScrambleName(TableDef->AltName);
      if (size_t zero = name.find('\0'); zero != std::string::npos) name.resize(zero);
      if (name != TableDef->TableName) RaiseDatabaseError(err::CorruptHeader, caller, Res(rs::InvalidKey));
    }
    readOnly_ = readOnly_ || (dataBase_->ReadOnly() && !memory_);
    InternalOpenDataSet();
  } catch (...) {
    if (!cursorOpen_) {
      try {
        dataBase_->CloseTableDef(*TableDef);
      } catch (...) {
      }
    }
    throw;
  }
  const TIndexItem* current = IndexMgr->FindIndex(indexName_);
  ReadAhead.Initialize(RecBufSize, current ? static_cast<uint32_t>(current->MaximumKeySize) + 1 : 0,
                       kReadAheadLifetime);
  ReadAheadEnabled = !memory_;
  ReadAheadDirection = 3;
  return true;
}

void TVrkDataSet::InternalOpenDataSet() {
  const char* caller = "TVrkDataSet.InternalOpenDataSet";
  if (cursorOpen_) RaiseDatabaseError(10031, caller);
  TLockBracket bracket(*this, false);
  TableDef->RepairKeyFieldIndexNames();
  encryptionLevel_ = TableDef->EncryptionLevel;
  ChangeCount = 0;
  PrevChangeCount = 1;
  TInternalFields& fields = *TableDef->InternalFields;
  for (int32_t i = 0; i < fields.Count(); ++i) fields.GetItem(i)->SourceField = fields.GetItem(i)->FieldName;
  // A copied definition carries no field index map: rebuild it.
  fields.BuildFieldIndexes();
  if (fields.RecordSize == 0) fields.RecordSize = TableDef->RecordSize;

  try {
    RecordMgr->Fields->Assign(fields);
    RecordMgr->SetRecordSize(static_cast<uint32_t>(TableDef->RecordSize));
    if (TableDef->RecordSize <= 0)
      RaiseDatabaseErrorFmt(err::InternalError, caller, Res(rs::NotSetOrOutOfRange), {"RecordSize"});
    RecordMgr->Open(TableDef->RecordStore);

    RecBufSize = static_cast<uint32_t>(TableDef->RecordSize) + kRecTrailerSize;
    recBuf_.assign(RecBufSize, 0);
    scratchBuf_.assign(RecBufSize, 0);
    for (int i = 0; i < 2; ++i) {
      rangeRec_[i].assign(RecBufSize, 0);
      rangeKey_[i].assign(kMaxKeySize, 0);
      RangeKeyStates[i].clear();
      RangeRecNoKnown[i] = false;
    }
    RangeActive = false;
    RangeValid = false;
    for (int32_t i = 0; i < fields.Count(); ++i) {
      rangeRec_[0][static_cast<size_t>(fields.GetItem(i)->NullFlagOffset)] = kNullLow;
      rangeRec_[1][static_cast<size_t>(fields.GetItem(i)->NullFlagOffset)] = kNullHigh;
    }
    bytes::PutU32(rangeRec_[0].data() + TableDef->RecordSize + kTrailerKeyFlag, kNullLow);
    bytes::PutU32(rangeRec_[1].data() + TableDef->RecordSize + kTrailerKeyFlag, kNullHigh);
    OwnerTag = TableDef->TableID << 4 | 9;

    sortOrder_ = TableDef->SortOrder;
    CompareStrings = CompareTextFunc(sortOrder_);
    IndexMgr->SetSortFunction(CompareStrings);
    indexesOpen_ = false;
    try {
      IndexMgr->Assign(TableDef->InternalIndexDefs);
      IndexMgr->AssignKeyFields(TableDef->KeyFields);
      IndexMgr->SetIOInterface(TableDef->IndexStore);
      IndexMgr->SetTableHeader(TableDef->Header);
      IndexMgr->Open();
      indexesOpen_ = true;
    } catch (const EVrkDatabaseError&) {
      // A copy of the records alone (OpenForCopy) goes on without them.
      if (!indexesOptional_) throw;
      try {
        IndexMgr->Close();
      } catch (...) {
      }
      IndexMgr->Clear();
    }

    if (fields.HasBlobs && (!TableDef->BlobStore || TableDef->DefaultBlobSize == 0))
      RaiseDatabaseErrorFmt(err::InternalError, caller, Res(rs::NotSetOrOutOfRange), {"DefaultBlobSize"});
    BlobInterface->SetIOInterface(TableDef->BlobStore);
    if (TableDef->UsesBlobs) {
      BlobInterface->SetBlockSize(static_cast<uint32_t>(TableDef->DefaultBlobSize));
      BlobInterface->Open();
    }
    defaultBlobSize_ = TableDef->DefaultBlobSize;

    plat::data::Assert(IndexMgr->Count() > 0 || !indexesOpen_, kDataSetUnit, "No indexes exist");
    if (indexesOpen_ && IndexMgr->Count() == 1 && IndexMgr->GetItem(0)->IndexName == kLogicalRecNoIndex) {
      indexName_ = kLogicalRecNoIndex;
    } else if (indexesOpen_ && !IndexMgr->FindIndex(indexName_) && !IndexMgr->GetItem(0)->Hidden) {
      indexName_ = IndexMgr->GetItem(0)->IndexName;
    }
    IndexMgr->SetCurrentIndexName(indexName_);
    // The header was read before the indexes existed: take their roots now.
    IndexMgr->ReadIndexRoots(false);
    version_ = TableDef->Version;
    cursorOpen_ = true;
  } catch (...) {
    bracket.Release();
    InternalCloseDataSet();
    // Half-made state goes with the error.
    cursorOpen_ = false;
    throw;
  }
  bracket.Release();
}

bool TVrkDataSet::CloseDataSet() {
  CallerTableLock = false;
  if (!cursorOpen_) return false;
  std::exception_ptr failure;
  if (ReadLocked || WriteLocked) {
    try {
      UnlockTable();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  InternalCloseDataSet();
  ReadAhead.ClearBuffers();
  ReadAheadEnabled = false;
  try {
    if (dataBase_) dataBase_->CloseTableDef(*TableDef);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // The connection's header and stores are gone with it.
  TableDef->Header = nullptr;
  TableDef->RecordStore = nullptr;
  TableDef->IndexStore = nullptr;
  TableDef->BlobStore = nullptr;
  RecordState = 0;
  if (failure) std::rethrow_exception(failure);
  return true;
}

void TVrkDataSet::ReuseCursor() {
  CallerTableLock = false;
  if (ReadLocked || WriteLocked) UnlockTable();
  RangeActive = false;
  RangeValid = false;
  for (int i = 0; i < 2; ++i) {
    RangeKeyStates[i].clear();
    RangeRecNoKnown[i] = false;
  }
  RecordState = 0;
  NavigationDepth = 0;
  ChangeCount = 0;
  PrevChangeCount = 1;
  BlobCache.Clear();
  FilterMgr->SetAddressOrder(dataBase_ ? dataBase_->BulkRead() : false);
  FilterMgr->Deactivate();
  ReadAhead.Invalidate();
  ReadAhead.SetRecordCountValid(false);
  IndexMgr->SetCurrentIndexName(indexName_);
  IndexMgr->ReadIndexRoots(true);
}

void TVrkDataSet::InternalCloseDataSet() {
  try {
    IndexMgr->Close();
  } catch (...) {
  }
  IndexMgr->SetIOInterface(nullptr);
  IndexMgr->SetTableHeader(nullptr);
  BlobInterface->Close();
  BlobInterface->SetIOInterface(nullptr);
  RecordMgr->Close();
  RecordMgr->SetRecordSize(0);
  recBuf_.clear();
  scratchBuf_.clear();
  for (int i = 0; i < 2; ++i) {
    rangeRec_[i].clear();
    rangeKey_[i].clear();
    RangeKeyStates[i].clear();
  }
  RecBufSize = 0;
  OwnerTag = 0;
  RangeActive = false;
  cursorOpen_ = false;
  RecordState = 0;
  NavigationDepth = 0;
  BlobCache.Clear();
  // Bulk-read mode keeps prepared filters; without it they go.
  FilterMgr->SetAddressOrder(dataBase_ ? dataBase_->BulkRead() : false);
  FilterMgr->Deactivate();
}

// ---- Table definitions ----------------------------------------------------------------------

void TVrkDataSet::ResetTableDefProperties(bool Memory) {
  TableDef = std::make_unique<TTableDef>();
  TableDef->Memory = Memory;
  TableDef->TableName = tableName_;
  TableDef->SortOrder = sortOrder_;
  TableDef->DefaultBlobSize = defaultBlobSize_;
  TableDef->EncryptionLevel = encryptionLevel_;
  TableDef->Encrypted = encryptionLevel_ != TEncryptionLevel::encNone;
  TableDef->AltName = TableDef->Encrypted ? ScrambleName(tableName_) : tableName_;
}

void TVrkDataSet::SetTableDef(bool Memory, const plat::data::TFieldDefs& FieldDefs,
                              const plat::data::TIndexDefs& IndexDefs) {
  const char* caller = "TVrkDataSet.SetTableDef";
  if (cursorOpen_) plat::data::DatabaseError(plat::data::texts::SDataSetOpen);
  ResetTableDefProperties(Memory);
  if (tableName_.empty() || static_cast<int32_t>(tableName_.size()) > kMaxNameLength)
    RaiseDatabaseErrorFmt(10039, caller, Res(rs::StrLengthOutOfRange), {tableName_, 1, kMaxNameLength});
  ValidateObjectName(tableName_, "Table");
  TFieldDefInfos fields;
  TIndexDefInfos indexes;
  FieldDefsToInfos(FieldDefs, fields);
  IndexDefsToInfos(IndexDefs, indexes);
  BuildTableDef(*TableDef, fields, indexes, true, caller);
}

void TVrkDataSet::SetTableDefFromRSDefs(bool Memory, const TRestructureFieldDefs& FieldDefs,
                                        const TRestructureIndexDefs& IndexDefs) {
  const char* caller = "TVrkDataSet.SetTableDefFromRSDefs";
  if (cursorOpen_) plat::data::DatabaseError(plat::data::texts::SDataSetOpen);
  ResetTableDefProperties(Memory);
  if (tableName_.empty() || static_cast<int32_t>(tableName_.size()) > kMaxNameLength)
    RaiseDatabaseErrorFmt(10039, caller, Res(rs::StrLengthOutOfRange), {tableName_, 1, kMaxNameLength});
  ValidateObjectName(tableName_, "Table");
  TFieldDefInfos fields;
  TIndexDefInfos indexes;
  RSDefsToInfos(FieldDefs, IndexDefs, fields, indexes);
  BuildTableDef(*TableDef, fields, indexes, false, caller);
}

void TVrkDataSet::DoCreateTable() {
  CheckConnected();
  if (cursorOpen_ || Active()) plat::data::DatabaseError(plat::data::texts::SDataSetOpen);
  if (dataBase_->IsSecurityActive() &&
      !dataBase_->QueryObjectPrivilegeExists(kObjectTypeTable, std::string(kAllObjects), privCreateObject))
    RaiseDatabaseError(err::NoPrivilege, "TVrkDataSet.DoCreateTable");
  dataBase_->CreateTable(*TableDef, true);
}

// One atomic change of the file: every record, blob and index page of the table goes back to
// the page map, each index gets an empty root and the header is written; a failure leaves the
// table as it was.
void TVrkDataSet::InternalEmptyTable() {
  const char* caller = "TVrkDataSet.InternalEmptyTable";
  CheckOpen(caller);
  TLockBracket bracket(*this, true);
  RunTableChange(*this, caller, [&] {
    TBaseIOInterface* records = TableDef->RecordStore;
    records->Empty(true);
    records->SetFirstEmpty(0);
    records->SetFirstEmptyValidated(true);
    TableDef->Header->SetLastRecordID(0);
    // Every page of the stores goes back (to the page map for a stored table).
    TableDef->IndexStore->Empty(true);
    if (TableDef->UsesBlobs && TableDef->BlobStore) TableDef->BlobStore->Empty(true);
    if (TableDef->UsesBlobs && TableDef->BlobStore) {
      TableDef->BlobStore->SetFirstEmpty(0);
      TableDef->BlobStore->SetFirstEmptyValidated(true);
    }
    IndexMgr->EmptyIndexes();
    ReopenIndexes();
    InitKeyRecord(RecBuf(), false);
    ReadAhead.Invalidate();
    ReadAhead.SetRecordCountValid(false);
    BlobCache.Clear();
    TableDef->Header->SetModified(true);
    WriteTableHeader();
  });
  bracket.Release();
}

void TVrkDataSet::ReopenIndexes() {
  IndexMgr->Close();
  IndexMgr->Assign(TableDef->InternalIndexDefs);
  IndexMgr->AssignKeyFields(TableDef->KeyFields);
  IndexMgr->SetIOInterface(TableDef->IndexStore);
  IndexMgr->SetTableHeader(TableDef->Header);
  IndexMgr->Open();
  IndexMgr->SetCurrentIndexName(indexName_);
}

void TVrkDataSet::DataBaseDestroyed() {
  try {
    Close();
  } catch (...) {
  }
  try {
    CloseDataSet();
  } catch (...) {
  }
  dataBase_ = nullptr;
  Registered = false;
}

// ---- Property setters -----------------------------------------------------------------------

namespace {
void CheckClosed(const TVrkDataSet& DataSet) {
  if (DataSet.CursorOpen() || DataSet.Active()) plat::data::DatabaseError(plat::data::texts::SDataSetOpen);
}
}  // namespace

void TVrkDataSet::SetTableName(const std::string& Value) {
  CheckClosed(*this);
  tableName_ = Value;
}

void TVrkDataSet::SetMemory(bool Value) {
  CheckClosed(*this);
  memory_ = Value;
}

void TVrkDataSet::SetReadOnly(bool Value) {
  CheckClosed(*this);
  readOnly_ = Value;
}

void TVrkDataSet::SetDefaultBlobSize(int32_t Value) {
  CheckClosed(*this);
  defaultBlobSize_ = Value;
}

void TVrkDataSet::SetEncryptionLevel(TEncryptionLevel Value) {
  CheckClosed(*this);
  encryptionLevel_ = Value;
}

void TVrkDataSet::SetSortOrder(TSortOrder Value) {
  CheckClosed(*this);
  sortOrder_ = Value;
}

void TVrkDataSet::SetDataBase(TVrkDatabaseServices* Value) {
  CheckClosed(*this);
  if (Registered && dataBase_) dataBase_->RemoveDataSet(this);
  Registered = false;
  dataBase_ = Value;
  if (Value) {
    if (!IsInternalTable()) {
      Value->AddDataSet(this);
      Registered = true;
    }
    sortOrder_ = Value->DefaultSortOrder();
  }
}

}  // namespace sarnov
