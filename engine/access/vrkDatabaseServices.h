// What a dataset needs from its database: connection state and flags, table definitions,
// table/record/header locks, transactions, the privilege query, copy and rebuild for a
// restructure, and the registry of open datasets. The database component implements it;
// datasets hold it as DataBase (the database opens its own tables through datasets).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/base/vrkConst.h"

namespace sarnov {

class TTableDef;
class TVrkDataSet;
struct TRestructureRequest;

class TVrkDatabaseServices {
public:
  virtual ~TVrkDatabaseServices() = default;

  // --- State ---------------------------------------------------------------------------------
  virtual bool Connected() const = 0;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  // 10113 when not connected; 10880 for a memory database unless AllowMemory.
  virtual void CheckConnected(bool AllowMemory) = 0;
  // 10121 without exclusive access.
  virtual void CheckExclusive() = 0;
  virtual bool IsMemoryDatabase() const = 0;
  virtual bool ReadOnly() const = 0;
  virtual bool UseEncryption() const = 0;
  virtual bool IsSecurityActive() const = 0;
  virtual TSortOrder DefaultSortOrder() const = 0;
  virtual bool BulkRead() const = 0;
  virtual std::string Directory() const = 0;
  virtual std::string DataBaseName() const = 0;

  // --- Definitions ---------------------------------------------------------------------------
  // Fills Def (cleared, its Memory flag set) with the stored definition of Name and opens a
  // connection to the table's stores and header; errors of the database when absent.
  virtual void OpenTableDef(const std::string& Name, TTableDef& Def) = 0;
  // Ends the connection OpenTableDef made.
  virtual void CloseTableDef(TTableDef& Def) = 0;
  // The stored definition only (no connection).
  virtual void GetTableDef(const std::string& Name, bool IsMemory, TTableDef& Def) = 0;
  // Creates the table of Def (its fields and indexes); WithDictionary: also stores the
  // definition in the database's dictionary.
  virtual void CreateTable(TTableDef& Def, bool WithDictionary) = 0;
  virtual void RestructureTableDef(TTableDef& Def, const TRestructureRequest& Options) = 0;
  virtual void GetTableNames(std::vector<std::string>& List, bool IsMemory) = 0;

  // --- Locks and transactions ----------------------------------------------------------------
  // Mode kLockRead (1) or kLockWrite (4); returns the lock held. Nothing for memory tables.
  virtual int LockTable(TTableDef& Def, int Mode) = 0;
  virtual void UnlockTable(TTableDef& Def) = 0;
  virtual int LockRecord(TTableDef& Def, uint32_t Address) = 0;
  virtual void UnlockRecord(TTableDef& Def, uint32_t Address) = 0;
  virtual bool HeaderLocked() const = 0;
  // Takes (true) or releases (false) the database header lock.
  virtual void SetHeaderLock(bool Value) = 0;
  virtual bool InTransaction() const = 0;
  virtual void StartTransaction() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // Runs Work as one atomic change of the database file under the header lock: one batch of
  // the journal (inside the caller's transaction when one runs; nested changes join the
  // outer one). When Work fails nothing of it reaches the file, the database's own cached
  // state (table headers, page map, internal tables) is read again and the error passes on;
  // the caller puts its own objects back in step (they may hold the dropped state).
  virtual void AtomicChange(const char* Routine, const std::function<void()>& Work) = 0;

  // --- Security, copies and restore ----------------------------------------------------------
  // Whether the logged-in user holds Privilege (a bit of the object privileges) on Name.
  virtual bool QueryObjectPrivilegeExists(uint8_t ObjectType, const std::string& Name, uint32_t Privilege) = 0;
  // Copies the database file to Target, written under a temporary name and renamed over
  // Target only when complete.
  virtual bool CopyDatabase(const std::string& Target, bool Overwrite) = 0;
  // Copies the rows of TableName from the database file SourceFile into Dest (an open dataset
  // of this database; null: the table is opened here and emptied first) as one atomic change;
  // returns the number of values and records that could not be copied. A cancel from Dest's
  // progress callback raises 13062 and changes nothing.
  virtual int32_t RebuildTable(const std::string& TableName, const std::string& SourceFile, TVrkDataSet* Dest) = 0;
  // Puts the database file back from BackupFile under exclusive access.
  virtual void RestoreDatabase(const std::string& BackupFile) = 0;

  // --- Open datasets -------------------------------------------------------------------------
  // The database calls DataBaseDestroyed on each listed dataset when it goes away and, after
  // a rollback, InvalidateIndexNodes, then Cancel and Refresh.
  virtual void AddDataSet(TVrkDataSet* DataSet) = 0;
  virtual void RemoveDataSet(TVrkDataSet* DataSet) = 0;
  // A listed dataset took (Held) or gave back its table lock.
  virtual void DataSetLockHeld(TVrkDataSet* DataSet, bool Held) {
    (void)DataSet;
    (void)Held;
  }
};

}  // namespace sarnov
