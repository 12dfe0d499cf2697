// The database component: one database file (or the in-memory database "MEMORY"). Opens the
// file through the disk manager, checks the info header, the master key and the logon,
// keeps the table-definition managers and the catalogs of stored definitions, hands
// definitions and privilege masks to datasets, and offers locks, transactions and copies.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/access/vrkDataBaseInfo.h"
#include "engine/access/vrkDatabaseServices.h"
#include "engine/access/vrkSecurity.h"
#include "engine/core/base/vrkPrivileges.h"
#include "engine/core/index/vrkTableMgrUnit.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "engine/core/storage/vrkDisk.h"
#include "platform/data/Component.h"

namespace sarnov {

class TVrkDataBase;
class TVrkTable;

// Login modes: 1 key only, 2 user name and password, 3 all three.
constexpr int kLoginKeyOnly = 1;
constexpr int kLoginUserPassword = 2;
constexpr int kLoginAll = 3;

// Asks the user for the logon values (the login dialog, or a script in tests). No Qt here.
class TVrkLoginPrompt {
public:
  virtual ~TVrkLoginPrompt() = default;
  // False when the user cancels. Fields the mode does not offer are left as given.
  virtual bool ShowLoginDialog(const std::string& DataBaseName, int Mode, std::string& UserName,
                               std::string& Password, std::string& MasterKey) = 0;
  virtual void ShowError(const std::string& Message) = 0;
};
// The prompt used by databases that have none of their own (none by default).
void SetProcessLoginPrompt(TVrkLoginPrompt* Prompt);
TVrkLoginPrompt* ProcessLoginPrompt();

using TBeforeLoginEvent =
    std::function<void(TVrkDataBase& Sender, std::string& UserName, std::string& Password, std::string& MasterKey)>;
using TUpdateProgressProc = std::function<void(int PercentDone, bool& Cancel)>;
using TNotifyEvent = std::function<void(TVrkDataBase& Sender)>;

// One catalog of the database (table definitions of the user or system master table,
// generators, security rows) as name -> text entries; the user tables' entries carry their
// object ids. Names compare without regard to case. Changes need the header lock, inside a
// catalog change; each touches only the records that differ.
class TMasterCatalog {
public:
  virtual ~TMasterCatalog() = default;
  struct TEntry {
    std::string Name;
    std::string Text;
    uint32_t ObjectID = 0;
  };
  // Entries in key order.
  virtual std::vector<TEntry> Read() = 0;
  // The entry named Key; false when there is none.
  virtual bool Find(const std::string& Key, TEntry& Entry) = 0;
  // The entry of a user table's object id; false when there is none.
  virtual bool FindByID(uint32_t ObjectID, TEntry& Entry) = 0;
  // The entry named OldKey takes Entry's name and text (keeping its object id), or Entry is
  // added (with its object id) when OldKey is empty or not found.
  virtual void Put(const std::string& OldKey, const TEntry& Entry) = 0;
  // Removes the entry named Key (nothing when there is none).
  virtual void Remove(const std::string& Key) = 0;
  // Makes the stored catalog Entries.
  virtual void Write(std::vector<TEntry>& Entries) = 0;
  // The next object id (never reused; stored when an entry with it is added).
  virtual uint32_t NextObjectID() { return nextObjectID_++; }
  // The next id as last read or set (a rebuild carries it over).
  uint32_t PeekNextObjectID() const { return nextObjectID_; }
  void SetNextObjectID(uint32_t Value) { nextObjectID_ = Value; }
  // Moves whenever the entries this catalog holds may have changed (read again after a
  // change counter moved, or changed here); equal values mean the same entries.
  uint64_t Generation() const { return generation_; }

protected:
  uint32_t nextObjectID_ = 1;
  uint64_t generation_ = 0;
};

// Something that keeps tables open between its uses (a prepared statement keeping its plan
// and work table): before a table is dropped, renamed or restructured the database asks it to
// close what it keeps of that table, so kept tables never refuse the change as in use.
class TVrkTableKeeper {
public:
  virtual ~TVrkTableKeeper() = default;
  // Closes what is kept of TableName (a memory table when Memory; every table when the name
  // is empty) unless a run is using it now. Going: the database disconnects or goes away; the
  // keeper forgets it.
  virtual void ReleaseKeptTables(const std::string& TableName, bool Memory, bool Going) noexcept = 0;
};

// Designing (the component state) changes GetTableNames: a disconnected component connects
// for the call and disconnects after.
class TVrkDataBase : public TVrkDatabaseServices, public plat::data::TComponent {
public:
  TVrkDataBase();
  ~TVrkDataBase() override;
  TVrkDataBase(const TVrkDataBase&) = delete;
  TVrkDataBase& operator=(const TVrkDataBase&) = delete;

  // --- Properties (changes while connected: 10120) ---------------------------------------------
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool Value);
  bool ReadOnly() const override { return readOnly_; }
  void SetReadOnly(bool Value);
  std::string Directory() const override { return directory_; }
  void SetDirectory(const std::string& Value);
  std::string DataBaseName() const override { return dataBaseName_; }
  // A folder part goes to Directory.
  void SetDataBaseName(const std::string& Value);
  TSortOrder DefaultSortOrder() const override { return defaultSortOrder_; }
  void SetDefaultSortOrder(TSortOrder Value);
  std::string Version() const { return kDbEngineVersion; }
  int LockRetryMaximum() const { return lockRetryMaximum_; }
  void SetLockRetryMaximum(int Value);
  int LockRetryInterval() const { return lockRetryInterval_; }
  void SetLockRetryInterval(int Value);
  bool UseSecurity() const { return useSecurity_; }
  void SetUseSecurity(bool Value);
  bool UseEncryption() const override { return useEncryption_; }
  void SetUseEncryption(bool Value);
  // Empty or 4..56 bytes (the page cipher's limit), else 9602.
  const std::string& MasterKey() const { return masterKey_; }
  void SetMasterKey(const std::string& Value);
  std::string OwnerName() const { return header_.Owner; }
  void SetOwnerName(const std::string& Value);
  double DateCreated() const { return header_.Created; }
  const TDatabaseInfo& Header() const { return header_; }
  const TDbVersion& FileVersion() const { return version_; }

  TBeforeLoginEvent BeforeLogin;
  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  TUpdateProgressProc OnUpdateProgress;
  // This database's prompt; the process prompt when none.
  void SetLoginPrompt(TVrkLoginPrompt* Prompt) { loginPrompt_ = Prompt; }

  // --- Connection --------------------------------------------------------------------------------
  bool Connected() const override { return connected_; }
  void Connect() override;
  void Disconnect() override;
  void SetConnected(bool Value) { Value ? Connect() : Disconnect(); }
  bool IsMemoryDatabase() const override;
  // The tables of the memory store (it holds at most 1,000).
  int32_t MemoryTableCount() const { return memoryMgr_.Count(); }
  bool IsSecurityActive() const override;
  bool BulkRead() const override { return bulkRead_; }
  void SetBulkReadMode(bool Value) { bulkRead_ = Value; }
  std::string FileName() const { return directory_ + dataBaseName_; }
  // What the last connect found wrong with the file (a file cut short: pages its map needs
  // are missing), for the user to see; empty when nothing. Also in the engine log.
  const std::string& OpenWarning() const { return openWarning_; }

  void CheckConnected(bool AllowMemory) override;
  void CheckNotConnected();
  void CheckExclusive() override;
  void CheckConnectionState(bool MustBeConnected, bool MustBeExclusive);
  void CheckMinorVersion(int Level);

  // A new database file from the properties (built under a temporary name, then renamed over
  // the target); the component stays disconnected.
  void CreateDatabase();
  // Rebuilds the database file from a backup copy (".vrx"): every table is created anew in
  // "<name>-rebuilt<ext>" and every record that can be read is copied (a damaged table gives
  // what can still be read; the rest is counted as lost); the result replaces the original
  // when every table was copied so. A cancelled or failed rebuild leaves the original as it
  // was and removes the unfinished new file. Files of an earlier rebuild or copy that died
  // are removed first. Needs the component disconnected (10120); an empty Directory does
  // nothing. Returns the records lost. The steps go to the engine log, saved as Directory +
  // "dblog.txt"; the outcome also to LastRebuildReport.
  int32_t RebuildDatabase();
  struct TRebuildReport {
    struct TTable {
      std::string Name;
      int32_t Expected = -1;  // records the source's index roots counted (-1: unknown)
      int32_t Copied = 0;
      // Records counted that the new table lacks; with Expected unknown, at most that many
      // (TVrkDataSet::TCopyStats::LostAtMost); -1: the table could not be read at all.
      int32_t Lost = 0;
      int32_t Errors = 0;     // values and records that could not be converted or posted
      int32_t WithoutBlob = 0;  // records copied without a memo or blob value that was lost
    };
    std::vector<TTable> Tables;  // the tables that lost or could not convert something
    int32_t Lost = 0;
    bool Replaced = false;
    std::vector<std::string> Files;  // what was left or removed, as logged
  };
  const TRebuildReport& LastRebuildReport() const { return rebuildReport_; }

  // --- Definitions -------------------------------------------------------------------------------
  void OpenTableDef(const std::string& Name, TTableDef& Def) override;
  void CloseTableDef(TTableDef& Def) override;
  void GetTableDef(const std::string& Name, bool IsMemory, TTableDef& Def) override;
  void CreateTable(TTableDef& Def, bool WithDictionary) override;
  void InternalCreateTable(TTableDef& Def);
  void RestructureTableDef(TTableDef& Def, const TRestructureRequest& Options) override;
  void DeleteTable(const std::string& TableName, bool IsMemory);
  void RenameTable(const std::string& OldName, const std::string& NewName);
  // The user tables in key order, or the memory tables.
  void GetTableNames(std::vector<std::string>& List, bool IsMemory) override;
  void GetSystemTableNames(std::vector<std::string>& List);
  // The object id of a disk table (0 for "ALL" or an unknown name).
  int32_t GetObjectID(const std::string& Name);

  // --- Generators --------------------------------------------------------------------------------
  // The generator's value, then advanced by its step; an unknown name is created with value 2
  // and step 1 (result 1) when AutoCreate, else 8579. A step past the Integer range: 8581.
  int32_t InternalGetGenerator(const std::string& Name, bool AutoCreate);
  // 8580 when the name exists.
  void CreateGenerator(const std::string& Name, int32_t Value, int32_t Step);

  // --- Locks and transactions --------------------------------------------------------------------
  int LockTable(TTableDef& Def, int Mode) override;
  void UnlockTable(TTableDef& Def) override;
  void RetakeDataSetLocks();
  int LockRecord(TTableDef& Def, uint32_t Address) override;
  void UnlockRecord(TTableDef& Def, uint32_t Address) override;
  bool HeaderLocked() const override { return headerLock_; }
  void SetHeaderLock(bool Value) override;
  bool InTransaction() const override;
  void StartTransaction() override;
  void Commit() override;
  // Outside a transaction: tables' read locks (not the header's) are kept from their first
  // lock to the end of the outermost scope (one statement reads one committed state).
  void BeginReadScope();
  void EndReadScope();
  // In a read scope: read-locks the given disk tables at once, in the order commits write-lock
  // tables (TDiskMgr::LockForReadScope). ReadScopeTableIDs gives the ids; they hold while
  // SchemaGeneration stays.
  void LockForReadScope(const std::vector<uint32_t>& TableIDs);
  // The ids of the named disk tables a read scope locks up front: none for fewer than two
  // tables (the one table's lock, taken as it is read, waits for nothing held).
  std::vector<uint32_t> ReadScopeTableIDs(const std::vector<std::string>& TableNames);
  // A catalog change that may hold any writes (TVrkDatabaseServices).
  void AtomicChange(const char* Routine, const std::function<void()>& Work) override;
  // Rolls the file back, then over the open datasets: reset caches, cancel edits, refresh.
  void Rollback() override;

  // --- Privileges, copies ------------------------------------------------------------------------
  bool QueryObjectPrivilegeExists(uint8_t ObjectType, const std::string& Name, uint32_t Privilege) override;
  void InternalCheckCanOpenDataObject(uint8_t ObjectType, const std::string& Name);
  void InternalSetTablePrivileges(TTableDef& Def, bool AllowAll);
  void SetSystemPrivilegeMask();
  // Engine-internal: security off for this component's next connection (kept until Disconnect).
  void SetSecurityBypass(bool On) { securityBypass_ = On ? 0x7FFFFFFFu : 0u; }
  uint32_t SystemPrivilegeMask() const { return systemPrivilegeMask_; }
  TPrivileges& Privileges() { return privileges_; }
  bool CopyDatabase(const std::string& Target, bool Overwrite) override;
  // The lines of the engine log (one log for the process).
  std::vector<std::string> GetEngineLog() const;
  int32_t RebuildTable(const std::string& TableName, const std::string& SourceFile, TVrkDataSet* Dest) override;
  void RestoreDatabase(const std::string& BackupFile) override;

  void AddDataSet(TVrkDataSet* DataSet) override;
  void RemoveDataSet(TVrkDataSet* DataSet) override;
  void DataSetLockHeld(TVrkDataSet* DataSet, bool Held) override;
  const std::vector<TVrkDataSet*>& DataSets() const { return dataSets_; }
  // Keepers of open tables asked to let go of a table before it is dropped, renamed or
  // restructured (and of all at a disconnect); a keeper adds itself while it keeps any.
  void AddTableKeeper(TVrkTableKeeper* Keeper);
  void RemoveTableKeeper(TVrkTableKeeper* Keeper);
  // Changes whenever what a plan may have read of table definitions or privileges may have
  // changed: a connect or disconnect, a change of the stored catalog or the security rows, a
  // rollback of a transaction that changed them. Equal values: the same definitions.
  struct TSchemaGeneration {
    uint64_t Epoch = 0, Tables = 0, Security = 0;
    bool operator==(const TSchemaGeneration&) const = default;
  };
  TSchemaGeneration SchemaGeneration() const;
  // The memory table's definition as made or restructured last (0 when there is none): equal
  // values, the same table and definition.
  uint64_t MemoryTableStamp(const std::string& TableName) const;

  // The disk manager while connected to a file (tests and the table component).
  TDiskMgr* DiskMgr() const { return disk_.get(); }
  TSecurityManager& SecurityManager() { return *security_; }
  // The name of a disk table's object id ("" when none).
  std::string GetObjectName(int32_t ObjectID);
  // The stored security rows ("" when none) and their replacement (one atomic change).
  std::string ReadSecurityData();
  void WriteSecurityData(const std::string& Data);
  // Runs Work as one atomic change of the catalog under the header lock (inside the caller's
  // transaction when one is active); on failure the cached state is read again
  // (DiscardCachedState) and the error passes on.
  void CatalogChange(const char* Routine, const std::function<void()>& Work);

private:
  friend class TVrkDataBaseTest;
  friend class TTableCatalog;
  // The internal tables of a new database file (each inside a catalog change): the two master
  // tables, then the object-id and generator tables and, with Security, the security tables.
  void CreateMasterTables();
  void CreateInternalTables(bool Security);
  // An internal table kept open for the catalogs while connected (opened on first use).
  TVrkTable& EngineTable(const std::string& Name);
  // Forgets the kept tables without writing (after a cancelled change their state is ahead of
  // the file).
  void DropEngineTables();
  // Open table headers read again and index nodes of open datasets forgotten (after a
  // cancelled change).
  void DiscardCachedState();
  void InitHeader();
  void ReadInfoHeader();
  void InternalCreateDiskInterfaces();
  void InternalOpenDiskConnections();
  void InternalCloseDisk();
  // The catalogs (internal tables) of the open file; also run after RestoreDatabase reopens it.
  void OpenCatalogs();
  void DoConnect();
  void DoDisconnect();
  void Login(int Mode, std::string& User, std::string& Password);
  TBaseTableDefMgr& DefMgrFor(const TTableDef& Def);
  TMasterCatalog& CatalogFor(bool Internal);
  void InternalGetTableDef(const std::string& Name, TTableDef& Def);
  // Closes the user tables kept open between connections (their definitions may be stale).
  void DropIdleTables() noexcept;
  void InternalUpdateTableDef(const std::string& NewName, TTableDef& Def, bool IsNew);
  // The object ids, generators and security rows of Source over this database's (rebuild).
  void CopyCatalogExtras(TVrkDataBase& Source);
  // The tables a change made inside a transaction: kept to be forgotten by a rollback.
  void KeepForRollback();
  void ForgetTablesOfTransaction();
  // Removes what a rebuild or copy that died left beside File: its "<name>.copying-PID",
  // ".restoring-PID" and ".creating-PID" files of processes that no longer run and that no
  // process of another machine holds (RemoveDeadTempFiles), and with
  // RebuildFiles the "<name>-rebuilt" file, journal and lock file. Each removal is logged
  // under Who and listed in Removed.
  static void RemoveLeftovers(const std::string& File, bool RebuildFiles, const std::string& Who,
                              std::vector<std::string>* Removed);

  bool exclusive_ = false, readOnly_ = false;
  std::string directory_, dataBaseName_;
  TSortOrder defaultSortOrder_ = TSortOrder::soANSI;
  int lockRetryMaximum_ = 10, lockRetryInterval_ = 200;
  bool useSecurity_ = false, useEncryption_ = false;
  std::string masterKey_;
  TVrkLoginPrompt* loginPrompt_ = nullptr;

  TDatabaseInfo header_;
  TDbVersion version_;
  std::string openWarning_;
  TRebuildReport rebuildReport_;
  bool connected_ = false, memoryOpen_ = false;
  bool headerLock_ = false;
  bool bulkRead_ = false;
  int catalogDepth_ = 0;
  // Above 0 while the engine itself opens internal tables.
  int engineOpen_ = 0;
  std::vector<std::pair<std::string, std::unique_ptr<TVrkTable>>> engineTables_;
  uint32_t securityBypass_ = 0;
  uint32_t systemPrivilegeMask_ = 0;
  TPrivileges privileges_;

  std::unique_ptr<TDiskMgr> disk_;
  std::unique_ptr<TDiskIOInterface> systemHdrIO_, tableHdrIO_;
  // The disk manager of definitions, able to forget a table whose creation was undone.
  class TDbTableDefMgr : public TDiskTableDefMgr {
  public:
    void Forget(uint32_t TableID);
  };
  std::unique_ptr<TDbTableDefMgr> systemMgr_, userMgr_;
  std::vector<std::pair<bool, uint32_t>> createdInChange_;
  // Tables made by changes inside the running transaction (forgotten again by a rollback).
  std::vector<std::pair<bool, uint32_t>> createdInTransaction_;
  TMemoryTableDefMgr memoryMgr_;
  std::unique_ptr<TMasterCatalog> userCatalog_, systemCatalog_, securityCatalog_, generatorCatalog_;
  // Stored definitions as parsed, by kind and upper-cased name, with the catalog text they
  // were parsed from (a lookup parses again only when the text differs).
  struct TParsedDef {
    std::string Text;
    std::unique_ptr<TTableDef> Def;
  };
  std::unordered_map<std::string, TParsedDef> parsedDefs_;
  // The user catalog's generation the kept idle user tables were opened under.
  uint64_t idleGeneration_ = 0;
  std::unique_ptr<TSecurityManager> security_;
  std::vector<TVrkDataSet*> dataSets_;
  // The listed datasets that hold a table lock (a few, however many are listed).
  std::vector<const TVrkDataSet*> lockHolders_;
  // The copy of dataSets_ a rollback is telling; a dataset that goes meanwhile is cleared in it.
  std::vector<TVrkDataSet*>* telling_ = nullptr;
  std::vector<TVrkTableKeeper*> keepers_;
  // Moves at the changes SchemaGeneration tells of that the user catalog's generation does not
  // (connect, disconnect, a rollback).
  uint64_t schemaEpoch_ = 0;
  // MemoryTableStamp's values by upper-cased name, from a count of memory table changes.
  std::unordered_map<std::string, uint64_t> memoryStamps_;
  uint64_t memoryEpoch_ = 0;
  TSchemaGeneration transactionSchema_;  // SchemaGeneration at the transaction's start
  // Asks every keeper to let go of TableName (see TVrkTableKeeper).
  void ReleaseKeptTables(const std::string& TableName, bool Memory, bool Going) noexcept;
};

}  // namespace sarnov
