#include "engine/core/index/vrkTableMgrUnit.h"

#include <algorithm>
#include <exception>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/base/vrkRestructure.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkRecord.h"
#include "engine/core/storage/vrkTableHeader.h"

namespace sarnov {

namespace {

constexpr uint32_t kNotOnThisTableType = 10766;

// A new empty leaf (first u32 = 1) of 4096 bytes in Store.
uint32_t NewEmptyLeaf(TBaseIOInterface& Store) {
  std::vector<uint8_t> node(kDefaultIndexPageSize, 0);
  node[0] = 1;
  uint32_t a = Store.AllocateNewAddress(kDefaultIndexPageSize, node.data());
  Store.WriteBlock(a, kDefaultIndexPageSize, node.data());
  return a;
}

void MakeEmptyRoots(TBaseIOInterface& Store, TTableHeader& Header, int32_t Count) {
  for (int32_t i = 0; i < Count; ++i) {
    Header.SetIndexRoot(i, NewEmptyLeaf(Store));
    Header.SetIndexDepth(i, 1);
  }
}

bool IsDataChange(TChangeStatus S) { return S >= csNewItem && S <= csDataLossPossible; }

}  // namespace

uint8_t TableAccessFlags(TEncryptionLevel Level) {
  switch (Level) {
    case TEncryptionLevel::encStrong: return 5;
    case TEncryptionLevel::encWeak: return 3;
    default: return 1;
  }
}

// ---- TTableDef -------------------------------------------------------------------------

TTableDef::TTableDef() : InternalFields(std::make_unique<TInternalFields>()) {}

TTableDef::~TTableDef() {
  try {
    InternalClose();
  } catch (...) {
  }
}

void TTableDef::Assign(const TTableDef& S) {
  if (&S == this) return;
  TableID = S.TableID;
  TableName = S.TableName;
  Version = S.Version;
  OS = S.OS;
  CreationDate = S.CreationDate;
  CreatedBy = S.CreatedBy;
  Encrypted = S.Encrypted;
  EncryptionLevel = S.EncryptionLevel;
  Password = S.Password;
  Memory = S.Memory;
  KeyFields.Assign(S.KeyFields);
  KeyFields.KeyDataOffset = S.KeyFields.KeyDataOffset;
  InternalFields->Assign(*S.InternalFields);
  InternalIndexDefs.Assign(S.InternalIndexDefs);
  RecordSize = S.RecordSize;
  UsesBlobs = S.UsesBlobs;
  DefaultBlobSize = S.DefaultBlobSize;
  SortOrder = S.SortOrder;
  AltName = S.AltName;
  Privileges = S.Privileges;
}

void TTableDef::Clear() {
  if (OwnsStores) RaiseDatabaseError(err::InvalidOperation, "TTableDef.Clear");
  Header = nullptr;
  IndexStore = BlobStore = RecordStore = nullptr;
  OwnsStores = false;
  Opened = false;
  ConnectionCount = 0;
  TableID = 0;
  OwnerFlag = 0;
  TableName.clear();
  Version.clear();
  OS.clear();
  CreatedBy.clear();
  Password.clear();
  CreationDate = 0;
  EncryptionLevel = TEncryptionLevel::encNone;
  Memory = false;
  KeyFields.Clear();
  InternalFields->Clear();
  InternalIndexDefs.Clear();
  RecordSize = 0;
  DefaultBlobSize = 512;
  UsesBlobs = false;
}

void TTableDef::InternalOpen(TDiskMgr* DiskMgr) {
  if (!Header) RaiseDatabaseError(err::ObjectNotInitialized, TableName + ".TableDef.InternalOpen");
  if (!OwnsStores) return;
  InternalClose();
  const uint8_t flags = TableAccessFlags(EncryptionLevel);
  const uint16_t id = static_cast<uint16_t>(TableID);
  uint32_t recordSize = static_cast<uint32_t>(InternalFields->RecordSize);
  if (recordSize == 0 && InternalFields->Count() > 0) {
    InternalFields->SetDefaultOffsets();
    recordSize = static_cast<uint32_t>(InternalFields->RecordSize);
  }
  if (recordSize == 0) recordSize = static_cast<uint32_t>(RecordSize);
  uint32_t indexBlock = InternalIndexDefs.Count() > 0 ? InternalIndexDefs[0]->IndexPageSize : kDefaultIndexPageSize;
  auto configure = [&](TBaseIOInterface& S, uint32_t Block, uint16_t Usage) {
    S.SetBlockSize(Block);
    S.SetUsage(Usage);
    S.SetTableID(id);
    S.SetAccessFlags(flags);
    S.SetDiskMgr(DiskMgr);
  };
  if (Memory) {
    ownedIndex_ = std::make_unique<TMemoryIOInterface>();
    ownedBlob_ = std::make_unique<TMemoryIOInterface>();
    ownedRecord_ = std::make_unique<TMemoryIOInterface>();
    configure(*ownedIndex_, kDefaultIndexPageSize, puIndex);
    configure(*ownedBlob_, static_cast<uint32_t>(DefaultBlobSize), puBlob);
    configure(*ownedRecord_, recordSize, puRecord);
    MakeEmptyRoots(*ownedIndex_, *Header, InternalIndexDefs.Count());
    Header->WriteHeader();
  } else {
    ownedIndex_ = std::make_unique<TDiskIOInterface>();
    ownedBlob_ = std::make_unique<TDiskIOInterface>();
    ownedRecord_ = std::make_unique<TDiskIOInterface>();
    configure(*ownedIndex_, indexBlock, puIndex);
    ownedIndex_->SetGlobalHdrItem(ghIndexFirstEmpty);
    configure(*ownedBlob_, static_cast<uint32_t>(DefaultBlobSize), puBlob);
    ownedBlob_->SetFirstEmpty(Header->GetBlobFirstEmpty());
    ownedBlob_->SetFirstEmptyValidated(true);
    configure(*ownedRecord_, recordSize, puRecord);
    ownedRecord_->SetFirstEmpty(Header->GetRecordFirstEmpty());
    ownedRecord_->SetFirstEmptyValidated(true);
  }
  IndexStore = ownedIndex_.get();
  BlobStore = ownedBlob_.get();
  RecordStore = ownedRecord_.get();
  try {
    ownedIndex_->Open();
    if (UsesBlobs) ownedBlob_->Open();
    ownedRecord_->Open();
  } catch (...) {
    IndexStore = BlobStore = RecordStore = nullptr;
    ownedIndex_.reset();
    ownedBlob_.reset();
    ownedRecord_.reset();
    throw;
  }
  Opened = true;
}

void TTableDef::InternalClose() {
  if (Opened && OwnsStores) {
    for (auto* s : {ownedIndex_.get(), ownedBlob_.get(), ownedRecord_.get()})
      if (s) s->Close();
  }
  ownedIndex_.reset();
  ownedBlob_.reset();
  ownedRecord_.reset();
  IndexStore = BlobStore = RecordStore = nullptr;
  Opened = false;
}

bool TTableDef::RepairKeyFieldIndexNames() {
  const TInternalIndexDef* unnamed = nullptr;
  for (int32_t i = 0; i < InternalIndexDefs.Count() && !unnamed; ++i)
    if (KeyFields.CountFieldsOfIndex(InternalIndexDefs[i]->IndexName) == 0) unnamed = InternalIndexDefs[i];
  if (!unnamed) return true;
  for (int32_t k = 0; k < KeyFields.Count(); ++k)
    if (!InternalIndexDefs.Find(KeyFields[k]->IndexName)) KeyFields[k]->IndexName = unnamed->IndexName;
  return true;
}

void TTableDef::DebugSetDefs() {
  InternalFields->Clear();
  InternalIndexDefs.Clear();
  KeyFields.Clear();
  struct F {
    const char* Name;
    TFieldType Type;
    int32_t Size;
  } fields[] = {{"Int1", TFieldType::ftInteger, 4}, {"Str1", TFieldType::ftString, 40}, {"Date1", TFieldType::ftDateTime, 8}};
  int32_t n = 0;
  for (const auto& f : fields) {
    TInternalFieldItem* item = InternalFields->Add();
    item->FieldName = f.Name;
    item->SetDataType(f.Type);
    item->FieldSize = f.Size;
    item->FieldNo = n + 1;
    item->FieldIndex = n++;
  }
  InternalFields->SetDefaultOffsets();
  InternalFields->BuildFieldIndexes();
  RecordSize = InternalFields->RecordSize;
  auto addIndex = [&](const char* Name, int32_t Seq, bool Primary, bool Unique, bool Hidden,
                      std::initializer_list<int32_t> Fields) {
    TInternalIndexDef* d = InternalIndexDefs.Add();
    d->IndexName = Name;
    d->IndexSequence = Seq;
    d->Primary = Primary;
    d->Unique = Unique;
    d->Hidden = Hidden;
    d->Maintained = true;
    int32_t k = 0;
    TKeyFields keys;
    for (int32_t fi : Fields) {
      const TInternalFieldItem& f = *InternalFields->GetItem(fi);
      TKeyFieldItem* kf = KeyFields.Add();
      kf->FieldName = f.FieldName;
      kf->DataType = f.DataType;
      kf->FieldSize = f.FieldSize;
      kf->RecBufOffset = f.DataOffset;
      kf->NullFlagOffset = f.NullFlagOffset;
      kf->SizeMarkerOffset = f.SizeMarkerOffset;
      kf->PhysicalFieldNo = f.FieldNo;
      kf->IndexName = Name;
      kf->KeyIndex = k++;
      keys.Add()->Assign(*kf);
    }
    d->KeyDataOffset = KeyDataOffsetFor(keys.Count());
    d->MaximumKeySize = CalcMaximumKeySize(keys) + d->KeyDataOffset;
  };
  addIndex("one", 0, true, true, false, {0, 1, 2});
  addIndex("two", 1, false, true, true, {1, 0});
}

// ---- TBaseTableDefMgr ------------------------------------------------------------------

TBaseTableDefMgr::~TBaseTableDefMgr() { defs_.clear(); }

void TBaseTableDefMgr::Close() { defs_.clear(); }

void TBaseTableDefMgr::GetTableNames(std::vector<std::string>& List) const {
  for (const auto& d : defs_) List.push_back(d->TableName);
}

int32_t TBaseTableDefMgr::GetConnectionCount(std::string_view Name) const {
  TTableDef* d = FindTableDef(Name);
  return d ? d->ConnectionCount : 0;
}

TTableDef* TBaseTableDefMgr::FindTableDef(uint32_t TableID) const {
  for (const auto& d : defs_)
    if (d->TableID == TableID) return d.get();
  return nullptr;
}

TTableDef* TBaseTableDefMgr::FindTableDef(std::string_view Name) const {
  for (const auto& d : defs_)
    if (SameText(d->TableName, Name)) return d.get();
  return nullptr;
}

TTableDef* TBaseTableDefMgr::AddDef(std::unique_ptr<TTableDef> Def) {
  defs_.push_back(std::move(Def));
  return defs_.back().get();
}

void TBaseTableDefMgr::RemoveDef(TTableDef* Def) {
  auto it = std::find_if(defs_.begin(), defs_.end(), [&](const auto& p) { return p.get() == Def; });
  if (it != defs_.end()) defs_.erase(it);
}

void TBaseTableDefMgr::HandOver(TTableDef& Loaded, TTableDef& Def) {
  if (&Loaded != &Def) {
    Def.RecordStore = Loaded.RecordStore;
    Def.BlobStore = Loaded.BlobStore;
    Def.IndexStore = Loaded.IndexStore;
    Def.Header = Loaded.Header;
  }
  ++Loaded.ConnectionCount;
}

// ---- TDiskTableDefMgr ------------------------------------------------------------------

TDiskTableDefMgr::TDiskTableDefMgr() = default;

TDiskTableDefMgr::~TDiskTableDefMgr() {
  try {
    Close();
  } catch (...) {
  }
}

TDiskMgr* TDiskTableDefMgr::Disk() const {
  if (DiskMgr) return DiskMgr;
  return HeaderInterface ? HeaderInterface->DiskMgr : nullptr;
}

void TDiskTableDefMgr::InternalInitHeaderMgr() {
  const char* caller = "TDiskTableDefMgr.InternalInitHeaderMgr";
  if (!HeaderInterface) RaiseDatabaseError(err::ObjectNotFound, caller);
  if (MapAddress == 0) RaiseDatabaseError(err::ObjectNotInitialized, caller);
  if (headerMgr_) return;
  auto m = std::make_unique<TTableHeaderMgr>();
  m->SetMapAddress(MapAddress);
  m->SetBaseTableID(SystemTables ? kSystemBaseTableID : kUserBaseTableID);
  m->Open(HeaderInterface);
  headerMgr_ = std::move(m);
}

void TDiskTableDefMgr::Open() {
  Close();
  InternalInitHeaderMgr();
}

void TDiskTableDefMgr::Close() {
  for (auto& d : defs_) {
    if (d->Opened) d->InternalClose();
    if (d->Header && headerMgr_) {
      TTableHeader* h = d->Header;
      d->Header = nullptr;
      headerMgr_->CloseTable(h);
    }
  }
  headerMgr_.reset();
  TBaseTableDefMgr::Close();
}

void TDiskTableDefMgr::InitializeIndexes(TTableDef& Def) {
  TTableHeader* h = headerMgr_->OpenTable(Def.TableID);
  try {
    TDiskIOInterface store;
    store.SetDiskMgr(Disk());
    store.SetGlobalHdrItem(ghIndexFirstEmpty);
    store.SetFirstEmpty(0);
    store.SetFirstEmptyValidated(false);
    store.SetBlockSize(kDefaultIndexPageSize);
    store.SetUsage(puIndex);
    store.SetTableID(static_cast<uint16_t>(Def.TableID));
    // The flags the trees read these roots with, so no page is seen twice in a transaction.
    store.SetAccessFlags(TableAccessFlags(Def.EncryptionLevel));
    store.Open();
    MakeEmptyRoots(store, *h, Def.InternalIndexDefs.Count());
    h->WriteHeader();
    store.Close();
  } catch (...) {
    headerMgr_->CloseTable(h);
    throw;
  }
  headerMgr_->CloseTable(h);
}

int32_t TDiskTableDefMgr::CreateTableDef(const std::string& Name, TTableDef& Def) {
  const char* caller = "TDiskTableDefMgr.CreateTableDef";
  if (!headerMgr_) RaiseDatabaseError(err::ObjectNotInitialized, caller);
  if (Def.Memory) RaiseDatabaseError(err::InvalidOperation, caller);
  if (FindTableDef(Name)) RaiseDatabaseError(err::ObjectExists, caller, Name);
  auto def = std::make_unique<TTableDef>();
  def->Assign(Def);
  def->TableName = Name;
  def->OwnsStores = true;
  uint32_t id = headerMgr_->AddTable(Def.InternalIndexDefs.Count());
  def->TableID = id;
  def->OwnerFlag = id << 4;
  try {
    InitializeIndexes(*def);
  } catch (...) {
    try {
      headerMgr_->DeleteTable(id);
    } catch (...) {
    }
    throw;
  }
  Def.TableID = id;
  AddDef(std::move(def));
  return 0;
}

namespace {
// A kept table's stores fit Def: same table id and the layout its stores were built with.
bool SameStores(const TTableDef& Loaded, const TTableDef& Def) {
  return Loaded.TableID == Def.TableID && Loaded.RecordSize == Def.RecordSize &&
         Loaded.InternalFields->Count() == Def.InternalFields->Count() &&
         Loaded.EncryptionLevel == Def.EncryptionLevel && Loaded.DefaultBlobSize == Def.DefaultBlobSize &&
         Loaded.UsesBlobs == Def.UsesBlobs && Loaded.InternalIndexDefs.Count() == Def.InternalIndexDefs.Count() &&
         (Def.InternalIndexDefs.Count() == 0 ||
          Loaded.InternalIndexDefs[0]->IndexPageSize == Def.InternalIndexDefs[0]->IndexPageSize);
}
}  // namespace

void TDiskTableDefMgr::OpenTableDefConnection(const std::string& Name, TTableDef& Def) {
  if (!headerMgr_) RaiseDatabaseError(err::ObjectNotInitialized, "TDiskTableDefMgr.OpenTableDefConnection");
  TTableDef* d = FindTableDef(Name);
  // A kept idle table serves only the definition its stores were built for.
  if (d && d->IdleSince != 0 && !SameStores(*d, Def)) {
    CloseLoaded(d);
    d = nullptr;
  }
  if (!d) {
    // Connections are closed by table id: a second table with the id of an open one is a
    // damaged catalog, and closing either would close the other's stores. An idle one kept
    // under a former name just goes.
    TTableDef* other = FindTableDef(Def.TableID);
    if (other && other->IdleSince != 0) {
      CloseLoaded(other);
      other = nullptr;
    }
    if (other)
      RaiseDatabaseErrorFmt(err::FileCorrupt, "TDiskTableDefMgr.OpenTableDefConnection",
                            "Tables %s and %s have the same table id %u", {other->TableName, Name, Def.TableID});
    auto def = std::make_unique<TTableDef>();
    def->Assign(Def);
    def->OwnsStores = true;
    def->OwnerFlag = def->TableID << 4;
    def->Header = headerMgr_->OpenTable(def->TableID);
    d = AddDef(std::move(def));
  }
  if (!d->Opened) {
    try {
      if (!d->Header) d->Header = headerMgr_->OpenTable(d->TableID);
      d->InternalOpen(Disk());
    } catch (...) {
      if (d->ConnectionCount == 0) {
        if (d->Header) headerMgr_->CloseTable(d->Header);
        d->Header = nullptr;
        RemoveDef(d);
      }
      throw;
    }
  }
  if (!d->Header) {
    d->Header = headerMgr_->OpenTable(d->TableID);
  }
  d->IdleSince = 0;
  HandOver(*d, Def);
}

void TDiskTableDefMgr::CloseLoaded(TTableDef* d) {
  d->IdleSince = 0;
  d->InternalClose();
  if (d->Header && headerMgr_) headerMgr_->CloseTable(d->Header);
  d->Header = nullptr;
  d->OwnsStores = false;
  RemoveDef(d);
}

void TDiskTableDefMgr::CloseTableDefConnection(uint32_t TableID) {
  TTableDef* d = FindTableDef(TableID);
  if (!d) RaiseDatabaseError(err::ObjectNotFound, "TDiskTableDefMgr.CloseTableDefConnection");
  if (--d->ConnectionCount > 0) return;
  if (maxIdle_ > 0 && d->Opened && d->Header && !d->Header->Modified) {
    d->IdleSince = ++idleClock_;
    // Past the bound the table idle longest goes.
    if (IdleCount() > maxIdle_) {
      TTableDef* oldest = nullptr;
      for (const auto& x : defs_)
        if (x->IdleSince != 0 && (!oldest || x->IdleSince < oldest->IdleSince)) oldest = x.get();
      if (oldest) CloseLoaded(oldest);
    }
    return;
  }
  CloseLoaded(d);
}

void TDiskTableDefMgr::SetKeepIdle(size_t MaxIdle) {
  maxIdle_ = MaxIdle;
  if (maxIdle_ == 0) DropIdle();
}

size_t TDiskTableDefMgr::IdleCount() const {
  size_t n = 0;
  for (const auto& d : defs_) n += d->IdleSince != 0 ? 1 : 0;
  return n;
}

void TDiskTableDefMgr::DropIdle() {
  std::exception_ptr failure;
  for (size_t i = defs_.size(); i-- > 0;) {
    if (i >= defs_.size() || defs_[i]->IdleSince == 0) continue;
    try {
      CloseLoaded(defs_[i].get());
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

int32_t TDiskTableDefMgr::DeleteTableDef(const std::string&, TTableDef& Def) {
  if (!headerMgr_) RaiseDatabaseError(err::ObjectNotInitialized, "TDiskTableDefMgr.DeleteTableDef");
  if (TTableDef* d = FindTableDef(Def.TableID)) {
    if (--d->ConnectionCount > 0) {
      ++d->ConnectionCount;  // the refusal leaves the connections as they were
      RaiseDatabaseError(err::ObjectInUse, "TDiskTableDefMgr.DeleteTableDef", d->TableName);
    }
    d->InternalClose();
    if (d->Header) headerMgr_->CloseTable(d->Header);
    d->Header = nullptr;
    d->TableID = 0;
    d->OwnsStores = false;
    RemoveDef(d);
  }
  headerMgr_->DeleteTable(Def.TableID);
  Def.Header = nullptr;
  Def.TableID = 0;
  return 0;
}

void TDiskTableDefMgr::RestructureTableDef(TTableDef& Def, const TRestructureRequest& Request) {
  const char* caller = "TDiskTableDefMgr.RestructureTableDef";
  if (Def.Memory) RaiseDatabaseError(err::InvalidOperation, caller);
  if (!headerMgr_) RaiseDatabaseError(err::ObjectNotInitialized, caller);
  bool fieldsChanged = Request.RebuildData || (Request.FieldDefs && IsDataChange(Request.FieldDefs->ChangeStatus()));
  bool indexesChanged = Request.IndexDefs && IsDataChange(Request.IndexDefs->ChangeStatus());
  TTableHeader* h = headerMgr_->OpenTable(Def.TableID);
  try {
    h->ReadHeader();
    uint32_t autoInc = h->GetLastAutoIncValue(), r1 = h->GetRestructureValue1(), r2 = h->GetRestructureValue2();
    int32_t indexCount = Def.InternalIndexDefs.Count();
    if (fieldsChanged || indexesChanged) {
      uint32_t size = static_cast<uint32_t>(TableHeaderSize(indexCount));
      h->Resize(size, fieldsChanged);
      h->InternalSetHdrItemDWord(thHeaderSize, size);
      h->SetIndexCount(static_cast<uint32_t>(std::max(indexCount, 1)));
      h->InternalSetHdrItemDWord(thTableID, Def.TableID);
    }
    h->SetLastAutoIncValue(Request.SetLastAutoInc ? Request.LastAutoIncValue : autoInc);
    h->SetRestructureValue1(Request.SetRestructure1 ? Request.Restructure1 : r1);
    h->SetRestructureValue2(Request.SetRestructure2 ? Request.Restructure2 : r2);
    if (fieldsChanged) {
      TDiskIOInterface records;
      records.SetDiskMgr(Disk());
      records.SetBlockSize(std::max<uint32_t>(16, static_cast<uint32_t>(std::max(Def.RecordSize, 16))));
      records.SetUsage(puRecord);
      records.SetTableID(static_cast<uint16_t>(Def.TableID));
      records.SetAccessFlags(TableAccessFlags(Def.EncryptionLevel));
      records.Open();
      records.Empty(true);
      records.Close();
      // The cleared header no longer lists the old blob chains: their pages go too.
      TDiskIOInterface blobs;
      blobs.SetDiskMgr(Disk());
      blobs.SetBlockSize(kDefaultIndexPageSize);
      blobs.SetUsage(puBlob);
      blobs.SetTableID(static_cast<uint16_t>(Def.TableID));
      blobs.SetAccessFlags(TableAccessFlags(Def.EncryptionLevel));
      blobs.Open();
      blobs.Empty(true);
      blobs.Close();
    }
    if (fieldsChanged || indexesChanged) {
      // The old trees' pages go back to the page map before the new empty roots are made.
      Disk()->ReleaseAllPages(Def.TableID, puIndex, true);
      TDiskIOInterface store;
      store.SetDiskMgr(Disk());
      store.SetGlobalHdrItem(ghIndexFirstEmpty);
      store.SetFirstEmpty(0);
      store.SetFirstEmptyValidated(false);
      store.SetBlockSize(kDefaultIndexPageSize);
      store.SetUsage(puIndex);
      store.SetTableID(static_cast<uint16_t>(Def.TableID));
      store.SetAccessFlags(TableAccessFlags(Def.EncryptionLevel));
      store.Open();
      MakeEmptyRoots(store, *h, indexCount);
      store.Close();
    }
    h->WriteHeader();
  } catch (...) {
    headerMgr_->CloseTable(h);
    throw;
  }
  headerMgr_->CloseTable(h);
}

// ---- TMemoryTableDefMgr ----------------------------------------------------------------

TMemoryTableDefMgr::TMemoryTableDefMgr() = default;

TMemoryTableDefMgr::~TMemoryTableDefMgr() {
  try {
    Close();
  } catch (...) {
  }
}

void TMemoryTableDefMgr::Open() {
  Close();
  auto store = std::make_unique<TMemoryIOInterface>();
  store->SetBlockSize(kDefaultIndexPageSize);
  store->SetUsage(puHeader);
  // The map check wants header addresses on 256-byte boundaries: the memory store hands out
  // addresses from 16 in steps of the block size, so a 240-byte pad puts everything after it
  // on such a boundary (the map and the headers are all multiples of 256 bytes).
  store->AllocateNewAddress(kTableHeaderBlockSize - 16, nullptr);
  std::vector<uint8_t> map(kHeaderMapSize, 0);
  uint32_t mapAddress = store->AllocateNewAddress(kHeaderMapSize, map.data());
  auto m = std::make_unique<TTableHeaderMgr>();
  m->SetMapAddress(mapAddress);
  m->SetBaseTableID(SystemTables ? kSystemBaseTableID : kUserBaseTableID);
  m->Open(store.get());
  store_ = std::move(store);
  headerMgr_ = std::move(m);
}

void TMemoryTableDefMgr::Close() {
  for (auto& d : defs_) {
    d->InternalClose();
    if (d->Header && headerMgr_) {
      TTableHeader* h = d->Header;
      d->Header = nullptr;
      headerMgr_->CloseTable(h);
    }
    d->OwnsStores = false;
  }
  TBaseTableDefMgr::Close();
  headerMgr_.reset();
  store_.reset();
}

int32_t TMemoryTableDefMgr::CreateTableDef(const std::string& Name, TTableDef& Def) {
  const char* caller = "MemoryTableDefMgr.CreateTableDef";
  if (!headerMgr_) RaiseDatabaseError(err::ObjectNotInitialized, caller);
  if (!Def.Memory) RaiseDatabaseError(err::InvalidOperation, caller);
  if (FindTableDef(Name)) RaiseDatabaseError(err::ObjectExists, caller, Name);
  auto def = std::make_unique<TTableDef>();
  def->Assign(Def);
  def->TableName = Name;
  def->OwnsStores = true;
  uint32_t id = headerMgr_->AddTable(Def.InternalIndexDefs.Count());
  def->TableID = id;
  def->OwnerFlag = id << 4;
  Def.TableID = id;
  AddDef(std::move(def));
  return 0;
}

void TMemoryTableDefMgr::OpenTableDefConnection(const std::string& Name, TTableDef& Def) {
  TTableDef* d = FindTableDef(Name);
  if (!d) RaiseDatabaseError(err::ObjectNotFound, "TMemoryTableDefMgr.OpenTableDefConnection", Name);
  if (!d->Opened) {
    if (!d->Header) d->Header = headerMgr_->OpenTable(d->TableID);
    d->InternalOpen(nullptr);
  }
  Def.Assign(*d);
  HandOver(*d, Def);
}

void TMemoryTableDefMgr::CloseTableDefConnection(uint32_t TableID) {
  TTableDef* d = FindTableDef(TableID);
  if (!d) RaiseDatabaseError(err::ObjectNotFound, "MemoryTableDefMgr.CloseTableDefConnection");
  if (d->ConnectionCount > 0) --d->ConnectionCount;
}

int32_t TMemoryTableDefMgr::DeleteTableDef(const std::string&, TTableDef& Def) {
  if (!headerMgr_) RaiseDatabaseError(err::ObjectNotInitialized, "TMemoryTableDefMgr.DeleteTableDef");
  if (TTableDef* d = FindTableDef(Def.TableID)) {
    if (d->ConnectionCount > 0 && --d->ConnectionCount > 0) {
      ++d->ConnectionCount;  // the refusal leaves the connections as they were
      RaiseDatabaseError(err::ObjectInUse, "TMemoryTableDefMgr.DeleteTableDef", d->TableName);
    }
    d->InternalClose();
    if (d->Header) {
      TTableHeader* h = d->Header;
      d->Header = nullptr;
      headerMgr_->CloseTable(h);
    }
    d->TableID = 0;
    d->OwnsStores = false;
    RemoveDef(d);
  }
  headerMgr_->DeleteTable(Def.TableID);
  Def.Header = nullptr;
  Def.TableID = 0;
  return 0;
}

void TMemoryTableDefMgr::RestructureTableDef(TTableDef&, const TRestructureRequest&) {
  RaiseDatabaseError(kNotOnThisTableType, "TMemoryTableDefMgr.RestructureTableDef");
}

}  // namespace sarnov
