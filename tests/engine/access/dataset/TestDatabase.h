// A test database behind TVrkDatabaseServices: one database file (disk manager, user
// table-header store, disk table-definition manager), a memory table-definition manager,
// and the table definitions in a side file (<file>.defs) so that a second connection, in
// this process or another, opens the same tables.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/vrkDatabaseServices.h"
#include "engine/core/index/vrkTableMgrUnit.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "engine/core/storage/vrkDisk.h"

namespace sarnov::accesstest {

class TTestDatabase : public TVrkDatabaseServices {
public:
  // Create: a new file (replacing one at Path); else opens the existing one.
  TTestDatabase(const std::string& Path, bool Create);
  ~TTestDatabase() override;

  bool Connected() const override { return connected_; }
  void Connect() override { connected_ = true; }
  void Disconnect() override { connected_ = false; }
  void CheckConnected(bool AllowMemory) override;
  void CheckExclusive() override;
  bool IsMemoryDatabase() const override { return false; }
  bool ReadOnly() const override { return readOnly; }
  bool UseEncryption() const override { return false; }
  bool IsSecurityActive() const override { return securityActive; }
  TSortOrder DefaultSortOrder() const override { return sortOrder; }
  bool BulkRead() const override { return false; }
  std::string Directory() const override;
  std::string DataBaseName() const override { return path_; }

  void OpenTableDef(const std::string& Name, TTableDef& Def) override;
  void CloseTableDef(TTableDef& Def) override;
  void GetTableDef(const std::string& Name, bool IsMemory, TTableDef& Def) override;
  void CreateTable(TTableDef& Def, bool WithDictionary) override;
  void RestructureTableDef(TTableDef& Def, const TRestructureRequest& Options) override;
  void GetTableNames(std::vector<std::string>& List, bool IsMemory) override;

  int LockTable(TTableDef& Def, int Mode) override;
  void UnlockTable(TTableDef& Def) override;
  int LockRecord(TTableDef& Def, uint32_t Address) override;
  void UnlockRecord(TTableDef& Def, uint32_t Address) override;
  bool HeaderLocked() const override { return disk.HeaderLocked; }
  void SetHeaderLock(bool Value) override;
  bool InTransaction() const override { return disk.InTransaction(); }
  void StartTransaction() override { disk.StartTransaction(); }
  void Commit() override { disk.Commit(); }
  void Rollback() override { disk.Rollback(); }
  // One batch of the disk under the header lock; on failure the batch is dropped, the open
  // headers are read again and the side file of definitions is put back.
  void AtomicChange(const char* Routine, const std::function<void()>& Work) override;

  bool QueryObjectPrivilegeExists(uint8_t ObjectType, const std::string& Name, uint32_t Privilege) override;
  bool CopyDatabase(const std::string& Target, bool Overwrite) override;
  int32_t RebuildTable(const std::string& TableName, const std::string& SourceFile, TVrkDataSet* Dest) override;
  void RestoreDatabase(const std::string& BackupFile) override;

  void AddDataSet(TVrkDataSet* DataSet) override;
  void RemoveDataSet(TVrkDataSet* DataSet) override;
  const std::vector<TVrkDataSet*>& DataSets() const { return dataSets_; }

  // Settings of the double.
  bool readOnly = false;
  bool securityActive = false;
  TSortOrder sortOrder = TSortOrder::soASCII;
  std::function<bool(uint8_t, const std::string&, uint32_t)> privileges;
  // The table's privilege mask and each field's (by name) given to a table when opened.
  uint32_t tablePrivileges = 0x7FFFFFFF;
  std::function<uint32_t(const std::string&)> fieldPrivileges;
  // Calls of LockTable/UnlockTable, as "L<mode>" and "U".
  std::vector<std::string> lockLog;

  TDiskMgr disk;
  TDiskIOInterface headers;
  TDiskTableDefMgr diskDefs;
  TMemoryTableDefMgr memoryDefs;

private:
  struct TStoredDef;
  std::vector<TStoredDef> ReadDefs() const;
  void WriteDefs(const std::vector<TStoredDef>& Defs) const;
  std::string path_;
  bool connected_ = true;
  int changeDepth_ = 0;
  std::vector<TVrkDataSet*> dataSets_;
};

}  // namespace sarnov::accesstest
