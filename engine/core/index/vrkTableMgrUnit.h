// Table definitions with their three block stores, and the managers that keep one shared
// definition per open table: create, open and close connections, delete, restructure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/vrkConst.h"
#include "engine/core/index/vrkIndexUnit.h"
#include "engine/core/index/vrkKeyFields.h"

namespace sarnov {

class TBaseIOInterface;
class TDiskMgr;
class TInternalFields;
class TRestructureFieldDefs;
class TRestructureIndexDefs;
class TTableHeader;
class TTableHeaderMgr;

// Access flags of a table's stores: 5 strong, 3 weak, else 1.
uint8_t TableAccessFlags(TEncryptionLevel Level);

class TTableDef {
public:
  TTableDef();
  ~TTableDef();
  TTableDef(const TTableDef&) = delete;
  TTableDef& operator=(const TTableDef&) = delete;

  // Copies the definition (not OwnerFlag, LastModDate, SecurityLevel, InternalTable, the
  // header, the stores or the counters).
  void Assign(const TTableDef& Source);
  // 8577 while the definition owns its stores.
  void Clear();
  // Builds and opens the stores (only when the definition owns them); 8576 without header.
  void InternalOpen(TDiskMgr* DiskMgr);
  void InternalClose();
  // Key fields naming no index definition go to the first definition no key field names.
  bool RepairKeyFieldIndexNames();
  // A fixed sample: Int1 Integer, Str1 String 40, Date1 DateTime; index "one" primary over
  // the three, index "two" unique and hidden over Str1, Int1.
  void DebugSetDefs();
  void SetPrivileges(uint32_t Value) { Privileges = Value; }

  uint32_t TableID = 0;
  uint32_t OwnerFlag = 0;
  std::string TableName;
  std::string AltName;
  std::string Version;
  std::string OS;
  double CreationDate = 0;
  double LastModDate = 0;
  std::string CreatedBy;
  std::string Password;
  bool Encrypted = false;
  int32_t SecurityLevel = 0;
  bool Memory = false;
  int32_t RecordSize = 0;
  int32_t DefaultBlobSize = 512;
  bool UsesBlobs = false;
  TSortOrder SortOrder = TSortOrder::soANSI;
  bool InternalTable = false;
  TEncryptionLevel EncryptionLevel = TEncryptionLevel::encNone;
  TKeyFields KeyFields;
  std::unique_ptr<TInternalFields> InternalFields;
  TInternalIndexDefs InternalIndexDefs;

  uint32_t Privileges = 0;
  TTableHeader* Header = nullptr;
  TBaseIOInterface* IndexStore = nullptr;
  TBaseIOInterface* BlobStore = nullptr;
  TBaseIOInterface* RecordStore = nullptr;
  bool OwnsStores = false;
  int32_t ConnectionCount = 0;
  bool Opened = false;
  uint64_t IdleSince = 0;  // when the last connection closed (a kept idle table), else 0

private:
  std::unique_ptr<TBaseIOInterface> ownedIndex_, ownedBlob_, ownedRecord_;
};

// The request of a restructure: twelve 32-bit words in the original layout.
struct TRestructureRequest {
  TRestructureFieldDefs* FieldDefs = nullptr;  // 1
  TRestructureIndexDefs* IndexDefs = nullptr;  // 2
  uint32_t Word3 = 0, Word4 = 0;
  uint32_t SetLastAutoInc = 0, LastAutoIncValue = 0;  // 5, 6
  uint32_t Word7 = 0, Word8 = 0;
  uint32_t SetRestructure1 = 0, Restructure1 = 0;  // 9, 10: header item 28
  uint32_t SetRestructure2 = 0, Restructure2 = 0;  // 11, 12: header item 32
  // The records are copied anew (a data rebuild, whatever the field lists' status): the old
  // records and blobs go with the old index pages.
  bool RebuildData = false;
};

class TBaseTableDefMgr {
public:
  TBaseTableDefMgr() = default;
  virtual ~TBaseTableDefMgr();
  TBaseTableDefMgr(const TBaseTableDefMgr&) = delete;
  TBaseTableDefMgr& operator=(const TBaseTableDefMgr&) = delete;

  virtual void InitializeIndexes(TTableDef&) {}
  virtual int32_t CreateTableDef(const std::string&, TTableDef&) { return -1; }
  virtual void CloseTableDefConnection(uint32_t) {}
  virtual void OpenTableDefConnection(const std::string&, TTableDef&) {}
  virtual int32_t DeleteTableDef(const std::string&, TTableDef&) { return 0; }
  virtual void RestructureTableDef(TTableDef&, const TRestructureRequest&) {}
  virtual void Open() {}
  virtual void Close();

  void GetTableNames(std::vector<std::string>& List) const;
  int32_t GetConnectionCount(std::string_view Name) const;
  TTableDef* FindTableDef(uint32_t TableID) const;
  TTableDef* FindTableDef(std::string_view Name) const;
  void SetSystemTables(bool Value) { SystemTables = Value; }
  int32_t Count() const { return static_cast<int32_t>(defs_.size()); }
  TTableDef* GetItem(int32_t I) const { return defs_.at(static_cast<size_t>(I)).get(); }

  bool SystemTables = false;

protected:
  TTableDef* AddDef(std::unique_ptr<TTableDef> Def);
  void RemoveDef(TTableDef* Def);
  // Def references the shared stores and header of Loaded; one more connection.
  static void HandOver(TTableDef& Loaded, TTableDef& Def);
  std::vector<std::unique_ptr<TTableDef>> defs_;
};

class TDiskTableDefMgr : public TBaseTableDefMgr {
public:
  TDiskTableDefMgr();
  ~TDiskTableDefMgr() override;

  void InitializeIndexes(TTableDef& Def) override;
  int32_t CreateTableDef(const std::string& Name, TTableDef& Def) override;
  void CloseTableDefConnection(uint32_t TableID) override;
  void OpenTableDefConnection(const std::string& Name, TTableDef& Def) override;
  int32_t DeleteTableDef(const std::string& Name, TTableDef& Def) override;
  void RestructureTableDef(TTableDef& Def, const TRestructureRequest& Request) override;
  void Open() override;
  void Close() override;

  void SetMapAddress(uint32_t Value) { MapAddress = Value; }
  void SetHeaderInterface(TBaseIOInterface* Value) { HeaderInterface = Value; }
  // The database's disk manager (default: the header store's).
  void SetDiskMgr(TDiskMgr* Value) { DiskMgr = Value; }
  TTableHeaderMgr* HeaderMgr() const { return headerMgr_.get(); }

  // Up to MaxIdle tables whose last connection closed stay open (header, stores, and so the
  // table's cached pages and remembered change counter) for the next open of the same
  // definition; 0 keeps none. A header with unwritten changes is never kept; a kept table
  // whose stored layout differs from the definition being opened is closed first.
  void SetKeepIdle(size_t MaxIdle);
  // Closes every kept idle table (the catalog changed).
  void DropIdle();
  size_t IdleCount() const;

  uint32_t MapAddress = 0;
  TBaseIOInterface* HeaderInterface = nullptr;
  TDiskMgr* DiskMgr = nullptr;

private:
  // Closes a loaded definition with no connection: stores, header, the entry.
  void CloseLoaded(TTableDef* Def);
  void InternalInitHeaderMgr();
  TDiskMgr* Disk() const;
  std::unique_ptr<TTableHeaderMgr> headerMgr_;
  size_t maxIdle_ = 0;
  uint64_t idleClock_ = 0;
};

class TMemoryTableDefMgr : public TBaseTableDefMgr {
public:
  TMemoryTableDefMgr();
  ~TMemoryTableDefMgr() override;

  int32_t CreateTableDef(const std::string& Name, TTableDef& Def) override;
  void CloseTableDefConnection(uint32_t TableID) override;
  void OpenTableDefConnection(const std::string& Name, TTableDef& Def) override;
  int32_t DeleteTableDef(const std::string& Name, TTableDef& Def) override;
  // 10766: memory tables cannot be restructured.
  void RestructureTableDef(TTableDef& Def, const TRestructureRequest& Request) override;
  void Open() override;
  void Close() override;

  TTableHeaderMgr* HeaderMgr() const { return headerMgr_.get(); }

private:
  std::unique_ptr<TBaseIOInterface> store_;
  std::unique_ptr<TTableHeaderMgr> headerMgr_;
};

}  // namespace sarnov
