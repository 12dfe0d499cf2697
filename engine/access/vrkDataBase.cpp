#include "engine/access/vrkDataBase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>

#include "engine/access/vrkDataBaseCatalog.h"
#include "engine/access/vrkDataSet.h"
#include "engine/access/vrkTable.h"
#include "engine/access/vrkTableDefText.h"
#include "engine/access/vrkTempFiles.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkJournal.h"
#include "engine/core/storage/vrkLock.h"
#include "engine/core/storage/vrkTableHeader.h"
#include "platform/file/OsFile.h"

namespace sarnov {

namespace {
// User tables kept open between statements, and parsed definitions kept, per connection.
constexpr size_t kKeptIdleTables = 64;
constexpr size_t kParsedDefLimit = 1024;
}  // namespace

namespace {

constexpr const char* kMemoryName = "MEMORY";
constexpr uint32_t kAllPrivileges = 0x7FFFFFFF;
constexpr size_t kMaxTableNameChars = 40;
constexpr size_t kMinKeyBytes = 4, kMaxKeyBytes = 56;
constexpr const char* kSecurityEntry = "$SYSTBL_SECURITY";
constexpr size_t kMaxGeneratorNameChars = 20;

TVrkLoginPrompt* gProcessPrompt = nullptr;

std::string UpperName(std::string Name) {
  for (auto& c : Name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Name;
}

double Now() {
  using namespace std::chrono;
  double secs = duration<double>(system_clock::now().time_since_epoch()).count();
  return secs / 86400.0 + 25569.0;
}

std::string Caller(const char* Routine) { return std::string("TVrkDataBase.") + Routine; }

size_t CharCount(const std::string& S) { return Utf8ToUtf16(S).size(); }

void CheckTableName(const std::string& Name, const char* Routine) {
  size_t n = CharCount(Name);
  if (n < 1 || n > kMaxTableNameChars)
    RaiseDatabaseErrorFmt(10039, Caller(Routine), ResText(rs::StrLengthOutOfRange),
                          {Name, 1, static_cast<int>(kMaxTableNameChars)});
}

std::string CutName(const std::string& Name) {
  return Utf16ToUtf8(CutUtf16(Utf8ToUtf16(Name), kMaxTableNameChars));
}

bool IsInternalName(const std::string& Name) { return !Name.empty() && Name[0] == '$'; }

}  // namespace

void SetProcessLoginPrompt(TVrkLoginPrompt* Prompt) { gProcessPrompt = Prompt; }
TVrkLoginPrompt* ProcessLoginPrompt() { return gProcessPrompt; }

// ---- Construction and properties ------------------------------------------------------------------

TVrkDataBase::TVrkDataBase() : security_(std::make_unique<TSecurityManager>(*this)) { InitHeader(); }

TVrkDataBase::~TVrkDataBase() {
  ReleaseKeptTables(std::string(), false, true);
  try {
    DoDisconnect();
  } catch (...) {
  }
  // Each dataset leaves the list before it is told: one told may let others go meanwhile (a
  // query its result and plan tables), and those leave the list as they go.
  lockHolders_.clear();
  while (!dataSets_.empty()) {
    TVrkDataSet* d = dataSets_.front();
    dataSets_.erase(dataSets_.begin());
    d->DataBaseDestroyed();
  }
}

void TVrkDataBase::InitHeader() {
  header_ = TDatabaseInfo{};
  header_.DatabaseName = dataBaseName_;
  header_.OS = GetWindowsVersionText();
  header_.Created = Now();
  header_.Owner = GetWindowsUserName();
  header_.Version = kDbEngineVersion;
  version_ = ParseDatabaseVersion(kDbEngineVersion);
}

void TVrkDataBase::CheckNotConnected() {
  if (connected_) RaiseDatabaseError(10120, Caller("CheckNotConnected"));
}

void TVrkDataBase::SetExclusive(bool Value) {
  CheckNotConnected();
  exclusive_ = Value;
}
void TVrkDataBase::SetReadOnly(bool Value) {
  CheckNotConnected();
  readOnly_ = Value;
}
void TVrkDataBase::SetDirectory(const std::string& Value) {
  CheckNotConnected();
  directory_ = Value.empty() ? Value : AddTrailingBackslash(Value);
}
void TVrkDataBase::SetDataBaseName(const std::string& Value) {
  CheckNotConnected();
  size_t slash = Value.find_last_of('/');
  if (slash != std::string::npos) {
    SetDirectory(Value.substr(0, slash + 1));
    dataBaseName_ = Value.substr(slash + 1);
  } else {
    dataBaseName_ = Value;
  }
  header_.DatabaseName = dataBaseName_;
}
void TVrkDataBase::SetDefaultSortOrder(TSortOrder Value) {
  CheckNotConnected();
  defaultSortOrder_ = Value;
}
void TVrkDataBase::SetLockRetryMaximum(int Value) {
  lockRetryMaximum_ = Value;
  if (disk_) disk_->SetLockRetryMaximum(Value);
}
void TVrkDataBase::SetLockRetryInterval(int Value) {
  lockRetryInterval_ = Value;
  if (disk_) disk_->SetLockRetryInterval(Value);
}
void TVrkDataBase::SetUseSecurity(bool Value) {
  CheckNotConnected();
  useSecurity_ = Value;
  if (Value) useEncryption_ = true;
}
void TVrkDataBase::SetUseEncryption(bool Value) {
  CheckNotConnected();
  if (!Value && useSecurity_) RaiseDatabaseError(10766, Caller("SetUseEncryption"), ResText(65172));
  useEncryption_ = Value;
}
void TVrkDataBase::SetMasterKey(const std::string& Value) {
  CheckNotConnected();
  if (!Value.empty() && (Value.size() < kMinKeyBytes || Value.size() > kMaxKeyBytes))
    RaiseDatabaseErrorFmt(err::KeySizeTooLarge, Caller("SetMasterKey"), ResText(rs::StrLengthOutOfRange),
                          {"", static_cast<int>(kMinKeyBytes), static_cast<int>(kMaxKeyBytes)});
  masterKey_ = Value;
}
void TVrkDataBase::SetOwnerName(const std::string& Value) {
  CheckNotConnected();
  header_.Owner = Value;
}

bool TVrkDataBase::IsMemoryDatabase() const { return dataBaseName_ == kMemoryName; }

bool TVrkDataBase::IsSecurityActive() const { return header_.SecurityLevel >= 2 && securityBypass_ == 0; }

// ---- Checks -----------------------------------------------------------------------------------------

void TVrkDataBase::CheckConnected(bool AllowMemory) {
  if (!connected_) RaiseDatabaseError(10113, Caller("CheckConnected"));
  if (!AllowMemory && IsMemoryDatabase()) RaiseDatabaseError(10880, Caller("CheckConnected"));
}

void TVrkDataBase::CheckExclusive() {
  if (!exclusive_) RaiseDatabaseError(10121, Caller("CheckExclusive"));
}

void TVrkDataBase::CheckConnectionState(bool MustBeConnected, bool MustBeExclusive) {
  if (MustBeConnected) CheckConnected(false);
  else CheckNotConnected();
  if (MustBeExclusive) CheckExclusive();
}

void TVrkDataBase::CheckMinorVersion(int Level) {
  if (version_.Minor < Level)
    RaiseDatabaseError(12041, Caller("CheckMinorVersion"), std::string(ResText(rs::NotSupported)) + std::to_string(Level));
}

// ---- Connect and disconnect ----------------------------------------------------------------------------

void TVrkDataBase::Connect() {
  if (connected_) return;
  if (BeforeConnect) BeforeConnect(*this);
  ++schemaEpoch_;
  DoConnect();
  if (AfterConnect) AfterConnect(*this);
}

void TVrkDataBase::Disconnect() {
  if (!connected_) return;
  if (BeforeDisconnect) BeforeDisconnect(*this);
  DoDisconnect();
  if (AfterDisconnect) AfterDisconnect(*this);
}

void TVrkDataBase::InternalCreateDiskInterfaces() {
  const std::string caller = Caller("InternalCreateDiskInterfaces");
  if (disk_) RaiseDatabaseError(err::ObjectExists, caller, "TDiskMgr");
  if (systemHdrIO_) RaiseDatabaseError(err::ObjectExists, caller, "FSystemHdrDiskInterface");
  if (tableHdrIO_) RaiseDatabaseError(err::ObjectExists, caller, "FTableHdrDiskInterface");
  if (systemMgr_) RaiseDatabaseError(err::ObjectExists, caller, "FSystemTableMgr");
  if (userMgr_) RaiseDatabaseError(err::ObjectExists, caller, "FUserTableMgr");
  disk_ = std::make_unique<TDiskMgr>();
  systemHdrIO_ = std::make_unique<TDiskIOInterface>();
  tableHdrIO_ = std::make_unique<TDiskIOInterface>();
  systemMgr_ = std::make_unique<TDbTableDefMgr>();
  userMgr_ = std::make_unique<TDbTableDefMgr>();
}

void TVrkDataBase::InternalOpenDiskConnections() {
  const std::string path = FileName();
  if (::access(path.c_str(), F_OK) != 0) RaiseDatabaseError(err::FileNotFound, Caller("InternalOpenDiskConnections"), path);
  disk_->SetPageSize(4096);
  disk_->SetFileName(path);
  disk_->ReadOnly = readOnly_;
  disk_->Exclusive = exclusive_;
  disk_->SetOpenMode((readOnly_ ? fmOpenRead : fmOpenReadWrite) | (exclusive_ ? fmShareExclusive : fmShareDenyNone));
  disk_->SetLockRetryMaximum(lockRetryMaximum_);
  disk_->SetLockRetryInterval(lockRetryInterval_);
  disk_->Open();
  auto openIO = [this](TDiskIOInterface& IO, uint32_t Item) {
    IO.SetDiskMgr(disk_.get());
    IO.SetBlockSize(kTableHeaderBlockSize);
    IO.SetUsage(puHeader);
    IO.SetGlobalHdrItem(Item);
    IO.SetAccessFlags(0);
    IO.Open();
  };
  openIO(*systemHdrIO_, ghSystemHeaderFirstEmpty);
  systemMgr_->SetMapAddress(kSystemHeaderMapAddress);
  systemMgr_->SetHeaderInterface(systemHdrIO_.get());
  systemMgr_->SetDiskMgr(disk_.get());
  systemMgr_->SetSystemTables(true);
  systemMgr_->Open();
  openIO(*tableHdrIO_, ghUserHeaderFirstEmpty);
  userMgr_->SetMapAddress(kUserHeaderMapAddress);
  userMgr_->SetHeaderInterface(tableHdrIO_.get());
  userMgr_->SetDiskMgr(disk_.get());
  userMgr_->Open();
  // Tables statements open stay open between them while the catalog stays as it was.
  userMgr_->SetKeepIdle(kKeptIdleTables);
}

void TVrkDataBase::ReadInfoHeader() {
  TDbInfoBytes bytes{};
  disk_->File.RawRead(bytes.data(), 0, kDbInfoSize);
  TDatabaseInfo info = DecodeDatabaseInfo(bytes);
  TDbVersion v = ParseDatabaseVersion(info.Version);
  if (v.Release > 2)
    RaiseDatabaseErrorFmt(12041, Caller("DoConnect"), ResText(rs::DiskFormat), {info.Version});
  header_ = info;
  version_ = v;
  defaultSortOrder_ = static_cast<TSortOrder>(info.SortOrder & 1);
  useSecurity_ = info.SecurityLevel >= 2;
  useEncryption_ = info.SecurityLevel >= 1;
}


void TVrkDataBase::DoConnect() {
  const std::string caller = Caller("DoConnect");
  if (connected_) return;
  if (IsMemoryDatabase()) {
    memoryMgr_.Open();
    InitHeader();
    useSecurity_ = false;
    systemPrivilegeMask_ = kAllPrivileges;
    connected_ = true;
    return;
  }
  if (dataBaseName_.empty()) RaiseDatabaseError(10118, caller, directory_ + dataBaseName_);
  openWarning_.clear();
  int mode = 0;
  std::string user, password;
  memoryMgr_.Open();
  try {
    if (!disk_) InternalCreateDiskInterfaces();
    connected_ = true;
    InternalOpenDiskConnections();
    openWarning_ = disk_->OpenWarning;
    ReadInfoHeader();
    if (IsSecurityActive()) mode = masterKey_.empty() ? kLoginAll : kLoginUserPassword;
    else if (useEncryption_ && masterKey_.empty()) mode = kLoginKeyOnly;
    if (mode != 0) Login(mode, user, password);
    disk_->SetMasterKey(masterKey_);
    if (useEncryption_ || IsSecurityActive()) {
      try {
        disk_->ReadSecurityHeader();
      } catch (...) {
        masterKey_.clear();
        throw;
      }
    }
    OpenCatalogs();
    if (IsSecurityActive()) security_->Open();
    TDbInfoBytes bytes{};
    disk_->File.RawRead(bytes.data(), 0, kDbInfoSize);
    if (!DatabaseInfoCRCValid(bytes)) RaiseDatabaseError(err::CorruptHeader, caller);
    if (IsSecurityActive()) {
      for (;;) {
        try {
          security_->Logon(user, password, dataBaseName_);
          break;
        } catch (const EVrkDatabaseError& e) {
          TVrkLoginPrompt* prompt = loginPrompt_ ? loginPrompt_ : gProcessPrompt;
          if (BeforeLogin || !prompt) throw;
          prompt->ShowError(e.what());
          std::string key = masterKey_;
          if (!prompt->ShowLoginDialog(dataBaseName_, kLoginUserPassword, user, password, key))
            RaiseDatabaseError(err::InvalidPassword, caller);
        }
      }
      password.assign(password.size(), '\0');
      privileges_.SetGroupName(security_->CurrentGroupName());
      security_->GetPrivileges(kObjectTypeTable, std::string(kAllObjects), privileges_);
      SetSystemPrivilegeMask();
    } else {
      systemPrivilegeMask_ = kAllPrivileges;
    }
  } catch (...) {
    try {
      DoDisconnect();
    } catch (...) {
    }
    connected_ = false;
    throw;
  }
}

void TVrkDataBase::OpenCatalogs() {
  DropIdleTables();
  parsedDefs_.clear();
  userCatalog_ = MakeTableCatalog(*this, TCatalogKind::UserMaster);
  systemCatalog_ = MakeTableCatalog(*this, TCatalogKind::SystemMaster);
  securityCatalog_ = MakeTableCatalog(*this, TCatalogKind::Security);
  generatorCatalog_ = MakeTableCatalog(*this, TCatalogKind::Generators);
}

void TVrkDataBase::Login(int Mode, std::string& User, std::string& Password) {
  std::string key = masterKey_;
  if (BeforeLogin) {
    BeforeLogin(*this, User, Password, key);
  } else {
    TVrkLoginPrompt* prompt = loginPrompt_ ? loginPrompt_ : gProcessPrompt;
    if (!prompt || !prompt->ShowLoginDialog(dataBaseName_, Mode, User, Password, key))
      RaiseDatabaseError(err::InvalidPassword, Caller("DoConnect"));
  }
  if (Mode != kLoginUserPassword) {
    if (!key.empty() && (key.size() < kMinKeyBytes || key.size() > kMaxKeyBytes))
      RaiseDatabaseErrorFmt(err::KeySizeTooLarge, Caller("DoConnect"), ResText(rs::StrLengthOutOfRange),
                            {"", static_cast<int>(kMinKeyBytes), static_cast<int>(kMaxKeyBytes)});
    masterKey_ = key;
  }
}

void TVrkDataBase::InternalCloseDisk() {
  DropEngineTables();
  security_->Close();
  securityCatalog_.reset();
  generatorCatalog_.reset();
  userCatalog_.reset();
  systemCatalog_.reset();
  auto quiet = [](auto&& F) {
    try {
      F();
    } catch (...) {
    }
  };
  if (systemMgr_) quiet([&] { systemMgr_->Close(); });
  if (systemHdrIO_) quiet([&] { systemHdrIO_->Close(); });
  if (userMgr_) quiet([&] { userMgr_->Close(); });
  if (tableHdrIO_) quiet([&] { tableHdrIO_->Close(); });
  if (disk_) quiet([&] { disk_->Close(); });
  systemMgr_.reset();
  userMgr_.reset();
  systemHdrIO_.reset();
  tableHdrIO_.reset();
  disk_.reset();
}

void TVrkDataBase::DoDisconnect() {
  ++schemaEpoch_;
  memoryStamps_.clear();
  ReleaseKeptTables(std::string(), false, true);
  if (!connected_) {
    InternalCloseDisk();
    return;
  }
  if (headerLock_ && disk_) {
    try {
      disk_->UnlockHeader();
    } catch (...) {
    }
  }
  headerLock_ = false;
  std::vector<TVrkDataSet*> sets = dataSets_;
  for (TVrkDataSet* d : sets) {
    try {
      d->Close();
    } catch (...) {
    }
    try {
      if (d->CursorOpen()) d->CloseDataSet();
    } catch (...) {
    }
  }
  if (!IsMemoryDatabase()) InternalCloseDisk();
  try {
    memoryMgr_.Close();
  } catch (...) {
  }
  privileges_.Clear();
  systemPrivilegeMask_ = 0;
  securityBypass_ = 0;
  masterKey_.clear();
  InitHeader();
  createdInTransaction_.clear();
  connected_ = false;
}

// ---- Creating a database file ----------------------------------------------------------------------------

void TVrkDataBase::CreateDatabase() {
  const std::string caller = Caller("CreateDatabase");
  CheckNotConnected();
  if (dataBaseName_.empty() || IsMemoryDatabase()) RaiseDatabaseError(10118, caller, directory_ + dataBaseName_);
  // An encrypted file needs a key of at least 4 characters; the key itself is never shown.
  if ((useEncryption_ || useSecurity_) && masterKey_.size() < kMinKeyBytes)
    RaiseDatabaseErrorFmt(err::InvalidPassword, caller, ResText(rs::StrLengthOutOfRange),
                          {"", static_cast<int>(kMinKeyBytes), static_cast<int>(kMaxKeyBytes)});
  const std::string target = FileName();
  const std::string temp = target + ".creating-" + std::to_string(::getpid());
  // A database open elsewhere is not replaced: held exclusively until the new file is in place.
  TDiskMgr current;
  if (::access(target.c_str(), F_OK) == 0) {
    current.SetFileName(target);
    current.Exclusive = true;
    current.SetLockRetryMaximum(lockRetryMaximum_);
    current.SetLockRetryInterval(lockRetryInterval_);
    current.Open();
  }
  TDiskMgr disk;
  disk.SetPageSize(4096);
  disk.SetFileName(temp);
  try {
    disk.CreateNewFile(true);
    disk.Open();
    header_.DatabaseName = dataBaseName_;
    header_.OS = GetWindowsVersionText();
    header_.Created = Now();
    header_.Version = kDbEngineVersion;
    header_.SortOrder = static_cast<uint8_t>(defaultSortOrder_);
    header_.SecurityLevel = useSecurity_ ? 2 : (useEncryption_ ? 1 : 0);
    TDbInfoBytes bytes = EncodeDatabaseInfo(header_);
    disk.File.RawWrite(bytes.data(), 0, kDbInfoSize);
    disk.SetMasterKey(masterKey_);
    if (header_.SecurityLevel >= 1) disk.WriteSecurityHeader();
    disk.File.Sync(caller.c_str());
    disk.Close();
    {
      // The internal tables: the master tables, then the others, each one change of the new file.
      TVrkDataBase maker;
      maker.SetDataBaseName(temp);
      maker.SetExclusive(true);
      maker.SetMasterKey(masterKey_);
      maker.SetSecurityBypass(true);
      maker.Connect();
      maker.CatalogChange("CreateDatabase", [&] { maker.CreateMasterTables(); });
      maker.CatalogChange("CreateDatabase", [&] { maker.CreateInternalTables(useSecurity_); });
      maker.Disconnect();
    }
    int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) RaiseDatabaseError(9344, caller, temp + "." + GetSystemErrorText());
    std::filesystem::rename(temp, target);
    std::error_code ec;
    std::filesystem::remove(MakeJournalFileName(temp), ec);
    std::filesystem::remove(MakeLockFileName(temp), ec);
    current.Close();
  } catch (...) {
    try {
      disk.Close();
    } catch (...) {
    }
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    throw;
  }
  std::string key = masterKey_;
  InitHeader();
  masterKey_ = key;
}

// ---- Catalog changes ----------------------------------------------------------------------------------------

TBaseTableDefMgr& TVrkDataBase::DefMgrFor(const TTableDef& Def) {
  if (Def.Memory) return memoryMgr_;
  if (!systemMgr_ || !userMgr_) RaiseDatabaseError(10113, Caller("GetTableDefMgr"));
  return Def.InternalTable ? static_cast<TBaseTableDefMgr&>(*systemMgr_) : *userMgr_;
}

TMasterCatalog& TVrkDataBase::CatalogFor(bool Internal) {
  TMasterCatalog* c = Internal ? systemCatalog_.get() : userCatalog_.get();
  if (!c) RaiseDatabaseError(10113, Caller("GetMasterTable"));
  return *c;
}

void TVrkDataBase::CatalogChange(const char* Routine, const std::function<void()>& Work) {
  CheckConnected(false);
  if (readOnly_) RaiseDatabaseError(err::DatabaseReadOnly, Caller(Routine));
  if (catalogDepth_ > 0) {
    Work();
    return;
  }
  const bool tookLock = !headerLock_;
  if (tookLock) SetHeaderLock(true);
  const bool batch = !disk_->InTransaction();
  ++catalogDepth_;
  createdInChange_.clear();
  // In a transaction the change joins it: one that fails after writing fails the transaction.
  bool joined = false;
  try {
    disk_->BeginBatch();
    joined = !batch;
    Work();
    // The global header the change left modified is part of it: written inside the batch,
    // never by the header lock's release after the batch ended.
    if (disk_->GlobalHdr && disk_->GlobalHdr->Modified) disk_->WriteHeader();
    disk_->EndBatch();
  } catch (...) {
    --catalogDepth_;
    if (joined) disk_->File.CancelBatch();
    if (!batch) KeepForRollback();
    if (batch) {
      // The kept internal tables go first: whatever their closing writes falls with the batch.
      DropEngineTables();
      try {
        disk_->CancelBatch();
      } catch (...) {
      }
      // Tables made by the cancelled change are forgotten by their managers, without writes.
      for (const auto& [internal, id] : createdInChange_) (internal ? systemMgr_ : userMgr_)->Forget(id);
      DiscardCachedState();
    }
    createdInChange_.clear();
    if (tookLock) {
      try {
        SetHeaderLock(false);
      } catch (...) {
      }
    }
    throw;
  }
  --catalogDepth_;
  if (!batch) KeepForRollback();
  if (tookLock) SetHeaderLock(false);
}

void TVrkDataBase::KeepForRollback() {
  createdInTransaction_.insert(createdInTransaction_.end(), createdInChange_.begin(), createdInChange_.end());
  createdInChange_.clear();
}

void TVrkDataBase::ForgetTablesOfTransaction() {
  // The transaction's file changes are gone: so are the definitions it made.
  for (const auto& [internal, id] : createdInTransaction_) {
    auto& mgr = internal ? systemMgr_ : userMgr_;
    if (mgr) mgr->Forget(id);
  }
  createdInTransaction_.clear();
}

void TVrkDataBase::AtomicChange(const char* Routine, const std::function<void()>& Work) { CatalogChange(Routine, Work); }

// After a cancelled batch: open table headers are read from the file again, so none writes a
// dropped change when it closes, and every open dataset forgets the index nodes it read.
void TVrkDataBase::DiscardCachedState() {
  for (TDbTableDefMgr* mgr : {systemMgr_.get(), userMgr_.get()}) {
    if (!mgr || !mgr->HeaderMgr()) continue;
    try {
      mgr->HeaderMgr()->DiscardChanges();
    } catch (...) {
    }
  }
  // Headers read again first: a kept table closes without writing a dropped change.
  DropIdleTables();
  for (TVrkDataSet* d : std::vector<TVrkDataSet*>(dataSets_)) {
    try {
      d->InvalidateIndexNodes();
    } catch (...) {
    }
  }
}

void TVrkDataBase::TDbTableDefMgr::Forget(uint32_t TableID) {
  TTableDef* d = FindTableDef(TableID);
  if (!d) return;
  try {
    d->InternalClose();
    if (d->Header && HeaderMgr()) HeaderMgr()->CloseTable(d->Header);
  } catch (...) {
  }
  d->Header = nullptr;
  d->OwnsStores = false;
  RemoveDef(d);
}

void TVrkDataBase::InternalGetTableDef(const std::string& Name, TTableDef& Def) {
  const std::string caller = Caller("InternalGetTableDef");
  if (Def.Memory) {
    TTableDef* m = memoryMgr_.FindTableDef(Name);
    if (!m) RaiseDatabaseError(10024, caller, Name);
    Def.Assign(*m);
    Def.TableID = m->TableID;
    return;
  }
  if (MasterTableID(Name) != 0) {
    SetMasterTableDef(Def, MasterTableID(Name) == kUserMasterID ? kUserMasterName : kSystemMasterName, useEncryption_);
    return;
  }
  bool internal = Def.InternalTable || IsInternalName(Name);
  TMasterCatalog::TEntry e;
  if (!CatalogFor(internal).Find(CutName(Name), e)) RaiseDatabaseError(10024, caller, Name);
  // The definition as parsed last time, while the stored text is the same.
  std::string key = (internal ? "1:" : "0:") + e.Name;
  for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto found = parsedDefs_.find(key);
  if (found == parsedDefs_.end() || found->second.Text != e.Text) {
    auto parsed = std::make_unique<TTableDef>();
    parsed->InternalTable = internal;
    TableDefFromText(e.Text, *parsed);
    if (parsedDefs_.size() >= kParsedDefLimit) parsedDefs_.clear();
    TParsedDef& slot = parsedDefs_[key];
    slot.Text = std::move(e.Text);
    slot.Def = std::move(parsed);
    found = parsedDefs_.find(key);
  }
  const TTableDef& parsed = *found->second.Def;
  Def.Clear();
  Def.Assign(parsed);
  Def.LastModDate = parsed.LastModDate;
  Def.SecurityLevel = parsed.SecurityLevel;
  Def.OwnerFlag = parsed.OwnerFlag;
  Def.Memory = false;
  Def.InternalTable = internal;
}

void TVrkDataBase::DropIdleTables() noexcept {
  try {
    if (userMgr_) userMgr_->DropIdle();
  } catch (...) {
    // A kept table that fails to close is gone all the same.
  }
}

void TVrkDataBase::GetTableDef(const std::string& Name, bool IsMemory, TTableDef& Def) {
  CheckConnected(IsMemory);
  Def.Memory = IsMemory;
  InternalGetTableDef(Name, Def);
}

void TVrkDataBase::OpenTableDef(const std::string& Name, TTableDef& Def) {
  CheckConnected(Def.Memory);
  if (Def.Memory) {
    memoryMgr_.OpenTableDefConnection(Name, Def);
  } else {
    // With users and groups, internal tables belong to the engine alone.
    if (IsSecurityActive() && IsInternalName(Name) && engineOpen_ == 0)
      RaiseDatabaseError(err::NoPrivilege, Caller("OpenTableDef"), Name);
    InternalGetTableDef(Name, Def);
    if (Def.InternalTable) {
      systemMgr_->OpenTableDefConnection(Def.TableName, Def);
    } else {
      if (IsSecurityActive()) InternalCheckCanOpenDataObject(kObjectTypeTable, Def.TableName);
      // Tables kept open under another state of the catalog may be stale: closed first.
      const uint64_t generation = CatalogFor(false).Generation();
      if (generation != idleGeneration_) {
        DropIdleTables();
        idleGeneration_ = generation;
      }
      userMgr_->OpenTableDefConnection(Def.TableName, Def);
    }
  }
  InternalSetTablePrivileges(Def, !IsSecurityActive() || Def.InternalTable || Def.Memory);
}

void TVrkDataBase::CloseTableDef(TTableDef& Def) {
  // After a disconnect the managers and their connections are gone already.
  if (!connected_ || (!Def.Memory && !userMgr_)) return;
  DefMgrFor(Def).CloseTableDefConnection(Def.TableID);
}

void TVrkDataBase::CreateTable(TTableDef& Def, bool) {
  CheckConnected(Def.Memory);
  if (!Def.Memory && !Def.InternalTable && IsInternalName(Def.TableName))
    RaiseDatabaseErrorFmt(10039, Caller("CreateTable"), ResText(rs::StrLengthOutOfRange),
                          {Def.TableName, 1, static_cast<int>(kMaxTableNameChars)});
  if (Def.Memory) InternalCreateTable(Def);
  else CatalogChange("CreateTable", [&] { InternalCreateTable(Def); });
}

void TVrkDataBase::InternalCreateTable(TTableDef& Def) {
  CheckTableName(Def.TableName, "InternalCreateTable");
  Def.Version = kDbEngineVersion;
  Def.OS = GetWindowsVersionText();
  Def.CreationDate = Now();
  if (Def.CreatedBy.empty()) Def.CreatedBy = GetWindowsUserName();
  Def.LastModDate = Def.CreationDate;
  if (Def.Memory) {
    memoryMgr_.CreateTableDef(Def.TableName, Def);
    memoryStamps_[UpperName(Def.TableName)] = ++memoryEpoch_;
  } else {
    InternalUpdateTableDef(Def.TableName, Def, true);
  }
}

void TVrkDataBase::InternalUpdateTableDef(const std::string& NewName, TTableDef& Def, bool IsNew) {
  const std::string caller = Caller("InternalUpdateTableDef");
  CheckTableName(Def.TableName, "InternalUpdateTableDef");
  CheckTableName(NewName, "InternalUpdateTableDef");
  if (Def.Memory) RaiseDatabaseError(10766, caller);
  CatalogChange("InternalUpdateTableDef", [&] {
    if (IsInternalName(Def.TableName)) Def.InternalTable = true;
    TMasterCatalog& catalog = CatalogFor(Def.InternalTable);
    const std::string oldKey = CutName(Def.TableName), newKey = CutName(NewName);
    const bool renaming = !SameText(NewName, Def.TableName);
    TMasterCatalog::TEntry found;
    const bool exists = catalog.Find(oldKey, found);
    uint32_t objectID = 0;
    if (IsNew) {
      if (exists) RaiseDatabaseError(13060, caller, Def.TableName);
      DefMgrFor(Def).CreateTableDef(Def.TableName, Def);
      createdInChange_.emplace_back(Def.InternalTable, Def.TableID);
      objectID = catalog.NextObjectID();
    } else {
      if (!exists) RaiseDatabaseError(10024, caller, Def.TableName);
      if (renaming && catalog.Find(newKey, found)) RaiseDatabaseError(13060, caller, NewName);
    }
    if (renaming) Def.TableName = NewName;
    catalog.Put(exists ? oldKey : std::string(), {CutName(Def.TableName), TableDefToText(Def), objectID});
  });
}

void TVrkDataBase::RestructureTableDef(TTableDef& Def, const TRestructureRequest& Options) {
  CheckConnected(Def.Memory);
  CheckExclusive();
  ReleaseKeptTables(Def.TableName, Def.Memory, false);
  if (Def.Memory) memoryStamps_[UpperName(Def.TableName)] = ++memoryEpoch_;
  auto work = [&] {
    DefMgrFor(Def).RestructureTableDef(Def, Options);
    Def.LastModDate = Now();
    InternalUpdateTableDef(Def.TableName, Def, false);
  };
  // The table header and the catalog row change together.
  if (Def.Memory) work();
  else AtomicChange("RestructureTableDef", work);
}

void TVrkDataBase::DeleteTable(const std::string& TableName, bool IsMemory) {
  const std::string caller = Caller("DeleteTable");
  CheckConnected(IsMemory);
  if (!IsMemory) {
    CheckExclusive();
    if (IsSecurityActive() && IsInternalName(TableName)) RaiseDatabaseError(err::NoPrivilege, caller, TableName);
    if (IsSecurityActive() && !QueryObjectPrivilegeExists(kObjectTypeTable, TableName, ObjectPrivilegeToID(opDeleteObject)))
      RaiseDatabaseError(err::NoPrivilege, caller);
  }
  TTableDef def;
  def.Memory = IsMemory;
  InternalGetTableDef(TableName, def);
  // Statements keeping the table open between their runs close it first (none keeps a
  // statement's own result table).
  if (!(IsMemory && IsInternalName(def.TableName))) ReleaseKeptTables(def.TableName, IsMemory, false);
  if (IsMemory) memoryStamps_.erase(UpperName(def.TableName));
  auto inUse = [&](TBaseTableDefMgr& Mgr) {
    if (Mgr.GetConnectionCount(def.TableName) > 0)
      RaiseDatabaseErrorFmt(10053, caller, ResText(rs::TableInUse), {def.TableName});
  };
  if (IsMemory) {
    inUse(memoryMgr_);
    memoryMgr_.DeleteTableDef(def.TableName, def);
    return;
  }
  CatalogChange("DeleteTable", [&] {
    TBaseTableDefMgr& mgr = DefMgrFor(def);
    inUse(mgr);
    TMasterCatalog& catalog = CatalogFor(def.InternalTable);
    TMasterCatalog::TEntry entry;
    if (!catalog.Find(CutName(def.TableName), entry))
      RaiseDatabaseError(err::InternalError, caller, "Unable to delete internal table definition: " + TableName);
    const uint32_t id = def.TableID;
    mgr.DeleteTableDef(def.TableName, def);
    disk_->ReleaseAllPages(id, 0, false);
    catalog.Remove(entry.Name);
  });
}

void TVrkDataBase::RenameTable(const std::string& OldName, const std::string& NewName) {
  const std::string caller = Caller("RenameTable");
  CheckConnected(false);
  CheckExclusive();
  if (IsSecurityActive() && IsInternalName(OldName)) RaiseDatabaseError(err::NoPrivilege, caller, OldName);
  if (IsSecurityActive() && !QueryObjectPrivilegeExists(kObjectTypeTable, OldName, ObjectPrivilegeToID(opAlterObject)))
    RaiseDatabaseError(err::NoPrivilege, caller);
  if (IsInternalName(NewName) != IsInternalName(OldName))
    RaiseDatabaseErrorFmt(10039, caller, ResText(rs::StrLengthOutOfRange), {NewName, 1, static_cast<int>(kMaxTableNameChars)});
  TTableDef def;
  InternalGetTableDef(OldName, def);
  def.LastModDate = Now();
  ReleaseKeptTables(def.TableName, false, false);
  if (DefMgrFor(def).GetConnectionCount(def.TableName) > 0)
    RaiseDatabaseErrorFmt(10119, caller, ResText(rs::TableInUse), {def.TableName});
  InternalUpdateTableDef(NewName, def, false);
}

void TVrkDataBase::GetTableNames(std::vector<std::string>& List, bool IsMemory) {
  if (Designing() && !connected_) {
    Connect();
    try {
      GetTableNames(List, IsMemory);
    } catch (...) {
      try {
        Disconnect();
      } catch (...) {
      }
      throw;
    }
    Disconnect();
    return;
  }
  if (IsMemory) {
    CheckConnected(true);
    memoryMgr_.GetTableNames(List);
    return;
  }
  CheckConnected(false);
  for (const auto& e : CatalogFor(false).Read()) List.push_back(e.Name);
}

std::vector<std::string> TVrkDataBase::GetEngineLog() const { return DBLogger().Lines(); }

void TVrkDataBase::GetSystemTableNames(std::vector<std::string>& List) {
  CheckConnected(false);
  if (version_.Minor <= 1) return;
  for (const auto& e : CatalogFor(true).Read()) List.push_back(e.Name);
}

std::string TVrkDataBase::GetObjectName(int32_t ObjectID) {
  TMasterCatalog::TEntry e;
  if (!userCatalog_ || ObjectID <= 0 || !userCatalog_->FindByID(static_cast<uint32_t>(ObjectID), e)) return {};
  return e.Name;
}

std::string TVrkDataBase::ReadSecurityData() {
  if (!securityCatalog_) RaiseDatabaseError(10113, Caller("ReadSecurityData"));
  for (const auto& e : securityCatalog_->Read())
    if (e.Name == kSecurityEntry) return e.Text;
  return {};
}

void TVrkDataBase::WriteSecurityData(const std::string& Data) {
  CatalogChange("WriteSecurityData", [&] {
    std::vector<TMasterCatalog::TEntry> entries{{kSecurityEntry, Data, 0}};
    securityCatalog_->Write(entries);
  });
}

int32_t TVrkDataBase::GetObjectID(const std::string& Name) {
  TMasterCatalog::TEntry e;
  if (SameText(Name, kAllObjects) || !userCatalog_ || !userCatalog_->Find(CutName(Name), e)) return 0;
  return static_cast<int32_t>(e.ObjectID);
}

// ---- Generators ---------------------------------------------------------------------------------------------

namespace {
struct TGenerator {
  int64_t Value = 0, Step = 1, Reset = 0;
};
bool ParseGenerator(const std::string& Text, TGenerator& G) {
  return std::sscanf(Text.c_str(), "%" SCNd64 " %" SCNd64 " %" SCNd64, &G.Value, &G.Step, &G.Reset) == 3;
}
std::string GeneratorText(const TGenerator& G) {
  return std::to_string(G.Value) + " " + std::to_string(G.Step) + " " + std::to_string(G.Reset);
}
}  // namespace

int32_t TVrkDataBase::InternalGetGenerator(const std::string& Name, bool AutoCreate) {
  const std::string caller = Caller("InternalGetGenerator");
  CheckConnected(false);
  CheckMinorVersion(2);
  int32_t result = 0;
  // One row: found by its name and edited (or added) under the generator table's lock.
  CatalogChange("InternalGetGenerator", [&] {
    const std::string key = Utf16ToUtf8(CutUtf16(Utf8ToUtf16(Name), kMaxGeneratorNameChars));
    TMasterCatalog::TEntry e;
    if (!generatorCatalog_->Find(key, e)) {
      if (!AutoCreate) RaiseDatabaseError(err::ObjectNotFound, caller, Name);
      generatorCatalog_->Put(std::string(), {key, GeneratorText({2, 1, 2}), 0});
      result = 1;
      return;
    }
    TGenerator g;
    if (!ParseGenerator(e.Text, g) || g.Value < INT32_MIN || g.Value > INT32_MAX)
      RaiseDatabaseError(err::InternalError, caller, "The generator table could not be read");
    const int64_t next = g.Value + g.Step;
    if (next < INT32_MIN || next > INT32_MAX)
      RaiseDatabaseError(err::InternalError, caller, "Generator " + key + " is out of range");
    result = static_cast<int32_t>(g.Value);
    g.Value = next;
    generatorCatalog_->Put(e.Name, {e.Name, GeneratorText(g), 0});
  });
  return result;
}

void TVrkDataBase::CreateGenerator(const std::string& Name, int32_t Value, int32_t Step) {
  const std::string caller = Caller("CreateGenerator");
  CheckConnected(false);
  CheckMinorVersion(2);
  CatalogChange("CreateGenerator", [&] {
    const std::string key = Utf16ToUtf8(CutUtf16(Utf8ToUtf16(Name), kMaxGeneratorNameChars));
    TMasterCatalog::TEntry e;
    if (generatorCatalog_->Find(key, e)) RaiseDatabaseError(err::ObjectExists, caller, Name);
    generatorCatalog_->Put(std::string(), {key, GeneratorText({Value, Step, Value}), 0});
  });
}

// ---- Locks and transactions ------------------------------------------------------------------------------------

int TVrkDataBase::LockTable(TTableDef& Def, int Mode) {
  if (Def.Memory || !disk_) return 0;
  return disk_->LockTable(Def.TableID, Mode) != 0 ? Mode : 0;
}

// The connection holds one lock per table, whichever of its datasets took it: it stays while
// another dataset of the connection still holds the table (a caller's table lock above all),
// so that one never goes on writing under a lock the connection gave back.
void TVrkDataBase::UnlockTable(TTableDef& Def) {
  if (Def.Memory || !disk_) return;
  for (const TVrkDataSet* d : lockHolders_)
    if (d && (d->ReadLocked || d->WriteLocked) && d->TableDef && d->TableDef.get() != &Def && !d->TableDef->Memory &&
        d->TableDef->TableID == Def.TableID)
      return;
  disk_->UnlockTable(Def.TableID);
}

int TVrkDataBase::LockRecord(TTableDef& Def, uint32_t Address) {
  if (Def.Memory || !disk_) return 0;
  return disk_->LockRecord(Address, Def.TableID);
}

void TVrkDataBase::UnlockRecord(TTableDef& Def, uint32_t Address) {
  if (!Def.Memory && disk_) disk_->UnlockRecord(Address);
}

void TVrkDataBase::SetHeaderLock(bool Value) {
  if (Value != headerLock_ && disk_) {
    CheckConnected(false);
    if (Value) disk_->LockHeader();
    else disk_->UnlockHeader();
  }
  headerLock_ = Value;
}

bool TVrkDataBase::InTransaction() const { return disk_ && disk_->InTransaction(); }

void TVrkDataBase::StartTransaction() {
  CheckConnected(false);
  disk_->StartTransaction();
  createdInTransaction_.clear();
  transactionSchema_ = SchemaGeneration();
}

void TVrkDataBase::BeginReadScope() {
  if (disk_) disk_->BeginReadScope();
}

void TVrkDataBase::EndReadScope() {
  if (disk_) disk_->EndReadScope();
}

void TVrkDataBase::LockForReadScope(const std::vector<uint32_t>& TableIDs) {
  if (!disk_ || !disk_->InReadScope() || TableIDs.empty()) return;
  disk_->LockForReadScope(TableIDs);
}

std::vector<uint32_t> TVrkDataBase::ReadScopeTableIDs(const std::vector<std::string>& TableNames) {
  std::set<std::string> names;
  for (const std::string& name : TableNames) names.insert(UpperName(name));
  std::vector<uint32_t> ids;
  if (names.size() < 2) return ids;  // one table: its lock taken when it is read waits for nothing held
  for (const std::string& name : names) {
    TTableDef def;
    try {
      GetTableDef(name, false, def);
    } catch (const EVrkDatabaseError& e) {
      if (e.ErrorCode() == 10024) continue;  // not a disk table: the statement says so itself
      throw;
    }
    ids.push_back(def.TableID);
  }
  return ids;
}

void TVrkDataBase::Commit() {
  // A transaction holding half of a write that failed is never written: it is rolled back.
  if (disk_ && disk_->InTransaction() && disk_->File.BatchFailed()) {
    Rollback();
    RaiseDatabaseError(9222, Caller("Commit"),
                       "A write of this transaction failed part-way: the transaction was rolled back");
  }
  try {
    if (disk_) disk_->Commit();
  } catch (...) {
    // Refused as made on an older state of the file (another connection's commit was found
    // unfinished and completed first): rolled back here, so it can be run again at once.
    if (disk_ && disk_->InTransaction() && disk_->File.Outdated()) {
      try {
        Rollback();
      } catch (...) {
      }
    }
    throw;
  }
  createdInTransaction_.clear();
  if (disk_ && !disk_->HeaderLocked) headerLock_ = false;
  RetakeDataSetLocks();
}

// The transaction's end gave back every lock of the connection: no dataset may write on
// believing it holds one (a caller's table lock is taken again).
void TVrkDataBase::RetakeDataSetLocks() {
  for (TVrkDataSet* d : std::vector<TVrkDataSet*>(dataSets_)) d->RetakeLockAfterTransaction();
}

void TVrkDataBase::Rollback() {
  // Definitions the transaction changed come back as they were.
  if (!(SchemaGeneration() == transactionSchema_)) ++schemaEpoch_;
  // The catalog's own tables are opened again when next needed; whatever their closing
  // writes falls with the transaction.
  DropEngineTables();
  DropIdleTables();
  // The disk manager's rollback gives every lock back even when it fails afterwards (the
  // header not read again): the datasets are told all the same, and the failure raised last.
  std::exception_ptr failure;
  if (disk_) {
    try {
      disk_->Rollback();
    } catch (...) {
      if (disk_->InTransaction()) throw;  // nothing given back
      failure = std::current_exception();
    }
    if (!disk_->HeaderLocked) headerLock_ = false;
  }
  ForgetTablesOfTransaction();
  RetakeDataSetLocks();
  // A dataset refreshed may let others go meanwhile (a query prepared again drops its plan's
  // row sources): RemoveDataSet clears them in this copy.
  std::vector<TVrkDataSet*> sets = dataSets_;
  telling_ = &sets;
  for (TVrkDataSet* d : sets) {
    try {
      if (d) d->InvalidateIndexNodes();
    } catch (...) {
    }
  }
  for (TVrkDataSet* d : sets) {
    try {
      if (d && (d->State() == plat::data::TDataSetState::dsEdit || d->State() == plat::data::TDataSetState::dsInsert))
        d->Cancel();
    } catch (...) {
    }
  }
  for (size_t i = 0; i < sets.size(); ++i) {
    try {
      if (sets[i] && sets[i]->Active()) sets[i]->Refresh();
    } catch (...) {
    }
  }
  telling_ = nullptr;
  if (failure) std::rethrow_exception(failure);
}

// ---- Privileges ---------------------------------------------------------------------------------------------------

bool TVrkDataBase::QueryObjectPrivilegeExists(uint8_t ObjectType, const std::string& Name, uint32_t Privilege) {
  const std::string caller = Caller("QueryObjectPrivilegeExists");
  if (header_.SecurityLevel != 2) return true;
  if (ObjectType != kObjectTypeTable) RaiseDatabaseError(err::ObjectNotFound, caller, Name);
  const bool all = SameText(Name, kAllObjects);
  if (!all && GetObjectID(Name) == 0) RaiseDatabaseError(err::ObjectNotFound, caller, Name);
  TObjectPrivilegeType p = ObjectPrivilegeFromID(Privilege);
  const TObjectPrivileges& privs = privileges_.ObjectPrivileges();
  if (privs.HasObject(ObjectType, Name)) return privs.FindPrivilege(ObjectType, Name, p) != nullptr;
  return privs.FindPrivilege(ObjectType, kAllObjects, p) != nullptr;
}

void TVrkDataBase::InternalCheckCanOpenDataObject(uint8_t ObjectType, const std::string& Name) {
  if (!QueryObjectPrivilegeExists(ObjectType, Name, ObjectPrivilegeToID(opOpenObject)))
    RaiseDatabaseError(err::NoPrivilege, Caller("InternalCheckCanOpenDataObject"), Name);
}

void TVrkDataBase::InternalSetTablePrivileges(TTableDef& Def, bool AllowAll) {
  auto setAll = [&Def](uint32_t Mask) {
    Def.Privileges = Mask;
    if (Def.InternalFields)
      for (int32_t i = 0; i < Def.InternalFields->Count(); ++i) Def.InternalFields->GetItem(i)->Tag = static_cast<int32_t>(Mask);
  };
  if (AllowAll) {
    setAll(kAllPrivileges);
    return;
  }
  if (GetObjectID(Def.TableName) == 0) RaiseDatabaseError(err::ObjectNotFound, Caller("InternalSetTablePrivileges"), Def.TableName);
  setAll(0);
  const TObjectPrivileges& privs = privileges_.ObjectPrivileges();
  const bool own = privs.HasObject(kObjectTypeTable, Def.TableName);
  for (uint32_t id = 1; id <= 8; ++id) {
    TObjectPrivilegeType p = ObjectPrivilegeFromID(ObjectPrivilegeToID(static_cast<TObjectPrivilegeType>(id)));
    const TObjectPrivilege* found =
        privs.FindPrivilege(kObjectTypeTable, own ? std::string_view(Def.TableName) : kAllObjects, p);
    if (!found) continue;
    uint32_t bit = ObjectPrivilegeToID(p);
    Def.Privileges |= bit;
    if (!Def.InternalFields) continue;
    const bool allFields = SameText(found->Fields(), kAllObjects);
    for (int32_t i = 0; i < Def.InternalFields->Count(); ++i) {
      auto* f = Def.InternalFields->GetItem(i);
      bool named = allFields;
      if (!named) {
        std::string list = ";" + found->Fields() + ";";
        std::replace(list.begin(), list.end(), ',', ';');
        for (auto& c : list) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string name = f->FieldName;
        for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        named = list.find(";" + name + ";") != std::string::npos;
      }
      if (named) f->Tag = static_cast<int32_t>(static_cast<uint32_t>(f->Tag) | bit);
    }
  }
}

void TVrkDataBase::SetSystemPrivilegeMask() {
  if (IsMemoryDatabase()) {
    systemPrivilegeMask_ = kAllPrivileges;
    return;
  }
  systemPrivilegeMask_ = 0;
  const TSystemPrivileges& sys = privileges_.SystemPrivileges();
  for (int32_t i = 0; i < sys.Count(); ++i) {
    TSystemPrivilegeType p = sys.GetItem(i)->Privilege();
    if (p >= spViewUsers && p <= spEditGroups) systemPrivilegeMask_ |= SystemPrivilegeToID(p);
  }
}

// ---- Copies ------------------------------------------------------------------------------------------------------------

// The copy is written under "<Target>.copying-<pid>", synced, renamed over Target and the
// folder synced, so Target is the old file or a complete copy, also after a power cut. Such
// temporary files of processes that died are removed first.
bool TVrkDataBase::CopyDatabase(const std::string& Target, bool Overwrite) {
  const std::string caller = Caller("CopyDatabase");
  const std::string source = FileName();
  struct stat src {}, dst {};
  if (::stat(source.c_str(), &src) != 0) RaiseDatabaseError(err::FileNotFound, caller, source);
  const bool targetExists = ::stat(Target.c_str(), &dst) == 0;
  if (targetExists && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) RaiseDatabaseError(9344, caller, source);
  if (targetExists && !Overwrite) RaiseDatabaseError(1, caller, Target);
  const TTempFileClaim claim(Target, "copying");
  const std::string& temp = claim.Name();
  bool ok = false;
  if (connected_ && disk_) {
    const bool tookLock = !headerLock_;
    if (tookLock) SetHeaderLock(true);
    try {
      ok = disk_->CopyToFile(temp);
    } catch (...) {
      if (tookLock) SetHeaderLock(false);
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      throw;
    }
    if (tookLock) SetHeaderLock(false);
  } else {
    // Held exclusively for the copy: a database in use elsewhere gives the open error.
    TDiskMgr disk;
    disk.SetFileName(source);
    disk.Exclusive = true;
    disk.ReadOnly = true;
    disk.SetLockRetryMaximum(lockRetryMaximum_);
    disk.SetLockRetryInterval(lockRetryInterval_);
    disk.Open();
    try {
      ok = disk.CopyToFile(temp);
    } catch (...) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      throw;
    }
    disk.Close();
  }
  if (ok) {
    int fd = plat::file::OpenFile(temp, O_RDONLY | O_CLOEXEC);
    ok = fd >= 0 && plat::file::SyncData(fd);
    plat::file::CloseFd(fd);
  }
  std::error_code ec;
  if (ok) std::filesystem::rename(temp, Target, ec);
  if (!ok || ec) {
    std::filesystem::remove(temp, ec);
    RaiseDatabaseError(9344, caller, source + "." + GetSystemErrorText());
  }
  // The rename reaches the disk only with its folder.
  if (!SyncFolderOf(Target)) RaiseDatabaseError(9344, caller, Target + "." + GetSystemErrorText());
  if (::access(Target.c_str(), F_OK) != 0) RaiseDatabaseError(9344, caller, source);
  return true;
}

TVrkTable& TVrkDataBase::EngineTable(const std::string& Name) {
  for (auto& [name, table] : engineTables_)
    if (name == Name && table->Active()) return *table;
  auto table = std::make_unique<TVrkTable>();
  table->SetDataBase(this);
  table->SetTableName(Name);
  ++engineOpen_;
  try {
    table->Open();
  } catch (...) {
    --engineOpen_;
    throw;
  }
  --engineOpen_;
  std::erase_if(engineTables_, [&](const auto& E) { return E.first == Name; });
  engineTables_.emplace_back(Name, std::move(table));
  return *engineTables_.back().second;
}

void TVrkDataBase::DropEngineTables() {
  std::vector<std::pair<std::string, std::unique_ptr<TVrkTable>>> tables;
  tables.swap(engineTables_);
  for (auto& [name, table] : tables) {
    try {
      if (table->TableDef && table->TableDef->Header) table->TableDef->Header->SetModified(false);
      table->Close();
    } catch (...) {
    }
  }
}

void TVrkDataBase::AddDataSet(TVrkDataSet* DataSet) {
  if (std::find(dataSets_.begin(), dataSets_.end(), DataSet) == dataSets_.end()) dataSets_.push_back(DataSet);
}

void TVrkDataBase::RemoveDataSet(TVrkDataSet* DataSet) {
  dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), DataSet), dataSets_.end());
  DataSetLockHeld(DataSet, false);
  if (telling_) std::replace(telling_->begin(), telling_->end(), DataSet, static_cast<TVrkDataSet*>(nullptr));
}

void TVrkDataBase::DataSetLockHeld(TVrkDataSet* DataSet, bool Held) {
  const auto at = std::find(lockHolders_.begin(), lockHolders_.end(), DataSet);
  if (Held && at == lockHolders_.end()) lockHolders_.push_back(DataSet);
  if (!Held && at != lockHolders_.end()) lockHolders_.erase(at);
}

void TVrkDataBase::AddTableKeeper(TVrkTableKeeper* Keeper) {
  if (std::find(keepers_.begin(), keepers_.end(), Keeper) == keepers_.end()) keepers_.push_back(Keeper);
}

void TVrkDataBase::RemoveTableKeeper(TVrkTableKeeper* Keeper) {
  keepers_.erase(std::remove(keepers_.begin(), keepers_.end(), Keeper), keepers_.end());
}

void TVrkDataBase::ReleaseKeptTables(const std::string& TableName, bool Memory, bool Going) noexcept {
  // A keeper that lets go of everything removes itself meanwhile.
  const std::vector<TVrkTableKeeper*> keepers = keepers_;
  for (TVrkTableKeeper* k : keepers) k->ReleaseKeptTables(TableName, Memory, Going);
  if (Going) keepers_.clear();
}

uint64_t TVrkDataBase::MemoryTableStamp(const std::string& TableName) const {
  const auto found = memoryStamps_.find(UpperName(TableName));
  return found == memoryStamps_.end() ? 0 : found->second;
}

TVrkDataBase::TSchemaGeneration TVrkDataBase::SchemaGeneration() const {
  return {schemaEpoch_, userCatalog_ ? userCatalog_->Generation() : 0,
          securityCatalog_ ? securityCatalog_->Generation() : 0};
}

}  // namespace sarnov
