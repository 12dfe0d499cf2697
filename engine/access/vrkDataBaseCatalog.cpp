#include "engine/access/vrkDataBaseCatalog.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <map>
#include <unordered_map>

#include "engine/access/vrkTable.h"
#include "engine/access/vrkTableDefBuild.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkTableHeader.h"

namespace sarnov {

namespace {

constexpr const char* kSecurityEntry = "$SYSTBL_SECURITY";
constexpr const char* kGroupsTable = "$SYSTBL_SECGROUPS";
constexpr const char* kUsersTable = "$SYSTBL_SECUSERS";
constexpr const char* kObjPrivTable = "$SYSTBL_SECOBJPRIV";
constexpr const char* kSysPrivTable = "$SYSTBL_SECSYSPRIV";
constexpr size_t kFieldsShortSize = 100;

using plat::data::TFieldType;
using plat::data::Variant;

std::string Upper(std::string S) {
  for (auto& c : S) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return S;
}

// The definitions of the internal tables a new database gets.
struct TInternalTableSpec {
  const char* Name;
  TFieldDefInfos Fields;
  TIndexDefInfos Indexes;
};

const std::vector<TInternalTableSpec>& SystemTableSpecs() {
  static const std::vector<TInternalTableSpec> specs{
      {kObjectIDTableName,
       {{"ObjectID", TFieldType::ftInteger, 0, 0, false}, {"ObjectName", TFieldType::ftString, 40, 0, false}},
       {{"ixObjectID", "ObjectID", "ObjectID", "", ixUnique | ixCaseInsensitive},
        {"ixObjectName", "ObjectName", "ObjectName", "", ixUnique | ixCaseInsensitive}}},
      {kGeneratorTableName,
       {{"GeneratorName", TFieldType::ftString, 20, 0, false},
        {"GeneratorValue", TFieldType::ftInteger, 0, 0, false},
        {"GeneratorStep", TFieldType::ftInteger, 0, 0, false},
        {"GeneratorResetValue", TFieldType::ftInteger, 0, 0, false}},
       {{"ixGenName", "GeneratorName", "GeneratorName", "", ixUnique | ixCaseInsensitive}}},
  };
  return specs;
}

// Group and user ids are Integer columns: the rows are written back with the ids they had,
// which an AutoInc column would renumber.
const std::vector<TInternalTableSpec>& SecurityTableSpecs() {
  static const std::vector<TInternalTableSpec> specs{
      {kGroupsTable,
       {{"GroupID", TFieldType::ftInteger, 0, 0, false}, {"GroupName", TFieldType::ftString, 30, 0, false}},
       {{"ixGroupName", "GroupName", "GroupName", "", ixUnique | ixCaseInsensitive},
        {"ixGroupID", "GroupID", "GroupID", "", ixUnique | ixCaseInsensitive}}},
      {kUsersTable,
       {{"UserID", TFieldType::ftInteger, 0, 0, false},
        {"UserName", TFieldType::ftString, 30, 0, false},
        {"Pwd0", TFieldType::ftInteger, 0, 0, false},
        {"Pwd1", TFieldType::ftInteger, 0, 0, false},
        {"Pwd2", TFieldType::ftInteger, 0, 0, false},
        {"Pwd3", TFieldType::ftInteger, 0, 0, false},
        {"Pwd4", TFieldType::ftInteger, 0, 0, false},
        {"GroupID", TFieldType::ftInteger, 0, 0, false},
        {"DateCreated", TFieldType::ftDateTime, 0, 0, false},
        {"DateLastModified", TFieldType::ftDateTime, 0, 0, false},
        {"DateLastPWordChange", TFieldType::ftDateTime, 0, 0, false}},
       {{"ixUserName", "UserName", "UserName", "", ixUnique | ixCaseInsensitive},
        {"ixGroupUsers", "GroupID;UserName", "GroupID;UserName", "", ixCaseInsensitive},
        {"ixPasswordAge", "DateLastPWordChange", "DateLastPWordChange", "", ixCaseInsensitive}}},
      // "ALL" is a reserved name for fields: the flag is kept as "AllObjects".
      {kObjPrivTable,
       {{"GroupID", TFieldType::ftInteger, 0, 0, false},
        {"ObjectType", TFieldType::ftInteger, 0, 0, false},
        {"ObjectID", TFieldType::ftInteger, 0, 0, false},
        {"PrivilegeID", TFieldType::ftInteger, 0, 0, false},
        {"AllObjects", TFieldType::ftBoolean, 0, 0, false},
        {"FieldsShort", TFieldType::ftString, static_cast<int32_t>(kFieldsShortSize), 0, false},
        {"FieldsLong", TFieldType::ftMemo, 0, 0, false},
        {"GrantOption", TFieldType::ftBoolean, 0, 0, false}},
       {{"ixGroupPriv", "GroupID;ObjectType;ObjectID;PrivilegeID", "", "", ixUnique}}},
      {kSysPrivTable,
       {{"GroupID", TFieldType::ftInteger, 0, 0, false},
        {"PrivilegeID", TFieldType::ftInteger, 0, 0, false},
        {"GrantOption", TFieldType::ftBoolean, 0, 0, false}},
       {{"ixGroupPriv", "GroupID;PrivilegeID", "", "", ixUnique}}},
  };
  return specs;
}

}  // namespace

uint32_t MasterTableID(const std::string& Name) {
  if (SameText(Name, kUserMasterName)) return kUserMasterID;
  if (SameText(Name, kSystemMasterName)) return kSystemMasterID;
  return 0;
}

void SetMasterTableDef(TTableDef& Def, const std::string& Name, bool Encrypted) {
  Def.TableName = Name;
  Def.AltName = Name;
  Def.Memory = false;
  Def.InternalTable = true;
  Def.EncryptionLevel = Encrypted ? TEncryptionLevel::encStrong : TEncryptionLevel::encNone;
  Def.DefaultBlobSize = 1024;
  BuildTableDef(Def,
                {{"AutoID", TFieldType::ftAutoInc, 0, 0, false},
                 {"Name", TFieldType::ftString, 40, 0, false},
                 {"TableDef", TFieldType::ftBlob, 0, 0, false}},
                {{"ixName", "Name", "Name", "", ixPrimary | ixUnique | ixCaseInsensitive}}, false,
                "TVrkDataBase.SetMasterTableDef");
  Def.TableID = MasterTableID(Name);
}

// ---- The catalogs ----------------------------------------------------------------------------------

namespace {

// The caller's write lock on an internal table while one change edits it (Release ends it;
// on an error the lock goes without a word).
class TTableLockScope {
public:
  explicit TTableLockScope(TVrkTable& T) : t_(T) { t_.SetTableLock(true); }
  ~TTableLockScope() {
    if (held_) {
      try {
        t_.SetTableLock(false);
      } catch (...) {
      }
    }
  }
  void Release() {
    held_ = false;
    t_.SetTableLock(false);
  }

private:
  TVrkTable& t_;
  bool held_ = true;
};

// Edits T's current record (Edit) or appends one, fills it and posts it, under T's lock.
void WriteRow(TVrkTable& T, bool Edit, const std::function<void(TVrkTable&)>& Fill) {
  TTableLockScope lock(T);
  if (Edit) T.Edit();
  else T.Append();
  Fill(T);
  T.Post();
  lock.Release();
}

// Deletes the record of Key on T's current index, under T's lock, when there is one.
void DeleteRow(TVrkTable& T, const std::string& Key) {
  if (!T.FindKey({Variant(Key)})) return;
  TTableLockScope lock(T);
  T.Delete();
  lock.Release();
}

// How a wanted row meets the record of its key: the same, to be edited in place, or to be
// replaced (a field of a unique index other than the key changes: deleted first, added after
// every delete, so no edit meets a name another row still holds).
enum class TRowChange { Same, Edit, Replace };

// Makes the records of T those of Wanted, touching only the records that differ, under T's
// lock. KeyOf gives a wanted row's key, RecordKey the current record's; Compare and Assign work
// on the current record.
template <class TRow>
void SyncRows(TVrkTable& T, const std::vector<TRow>& Wanted, const std::function<std::string(const TRow&)>& KeyOf,
              const std::function<std::string(TVrkTable&)>& RecordKey,
              const std::function<TRowChange(TVrkTable&, const TRow&)>& Compare,
              const std::function<void(TVrkTable&, const TRow&)>& Assign) {
  std::map<std::string, const TRow*> wanted;
  for (const TRow& r : Wanted) wanted[KeyOf(r)] = &r;
  std::vector<plat::data::TBookmark> deletes;
  std::vector<std::pair<plat::data::TBookmark, const TRow*>> edits;
  for (T.First(); !T.Eof(); T.Next()) {
    auto it = wanted.find(RecordKey(T));
    if (it == wanted.end() || !it->second) {
      deletes.push_back(T.GetBookmark());
      continue;
    }
    switch (Compare(T, *it->second)) {
      case TRowChange::Same: it->second = nullptr; break;
      case TRowChange::Edit:
        edits.emplace_back(T.GetBookmark(), it->second);
        it->second = nullptr;
        break;
      case TRowChange::Replace: deletes.push_back(T.GetBookmark()); break;
    }
  }
  if (deletes.empty() && edits.empty() &&
      std::all_of(wanted.begin(), wanted.end(), [](const auto& W) { return W.second == nullptr; }))
    return;
  TTableLockScope lock(T);
  for (const auto& mark : deletes) {
    T.GotoBookmark(mark);
    T.Delete();
  }
  for (const auto& [mark, row] : edits) {
    T.GotoBookmark(mark);
    T.Edit();
    Assign(T, *row);
    T.Post();
  }
  for (const TRow& r : Wanted) {
    auto it = wanted.find(KeyOf(r));
    if (it == wanted.end() || it->second != &r) continue;
    it->second = nullptr;
    T.Append();
    Assign(T, r);
    T.Post();
  }
  lock.Release();
}

struct TGeneratorRow {
  std::string Name;
  int64_t Value = 0, Step = 1, Reset = 0;
};

bool ParseGeneratorText(const std::string& Text, TGeneratorRow& Row) {
  return std::sscanf(Text.c_str(), "%" SCNd64 " %" SCNd64 " %" SCNd64, &Row.Value, &Row.Step, &Row.Reset) == 3;
}

}  // namespace

// One catalog over internal tables of the database. The master catalogs keep their entries in
// memory, by name: filled from the tables on first use, kept in step with this connection's
// own changes, and filled again when the change counter of a table they read (or the file's
// rollback count) differs from what they saw, so another process's change is always read.
class TTableCatalog : public TMasterCatalog {
public:
  TTableCatalog(TVrkDataBase& Db, TCatalogKind Kind) : disk_(*Db.DiskMgr()), db_(Db), kind_(Kind) {}

  std::vector<TEntry> Read() override {
    return UnderReadLock([&] {
      if (!IsMaster()) return ReadLocked();
      EnsureCache(true);
      return cache_.Entries;
    });
  }

  bool Find(const std::string& Key, TEntry& Entry) override {
    // The stored definition of an existing table changes only under exclusive access
    // (delete, rename, restructure, rebuild) or through this connection, whose changes keep
    // the cache in step (a rollback refills it): a name the cache holds needs no look at the
    // file. Other connections can only add tables: a name not held is looked up after the
    // change counters are read.
    if (IsMaster() && cache_.Valid && cache_.Rollbacks == disk_.RollbackCount) {
      auto it = cache_.ByKey.find(Upper(Key));
      if (it != cache_.ByKey.end()) {
        Entry = cache_.Entries[it->second];
        return true;
      }
    }
    return UnderReadLock([&] {
      switch (kind_) {
        case TCatalogKind::UserMaster:
        case TCatalogKind::SystemMaster: {
          EnsureCache(false);
          auto it = cache_.ByKey.find(Upper(Key));
          if (it == cache_.ByKey.end()) return false;
          Entry = cache_.Entries[it->second];
          return true;
        }
        case TCatalogKind::Generators: {
          TVrkTable& g = db_.EngineTable(kGeneratorTableName);
          if (!g.FindKey({Variant(Key)})) return false;
          Entry = GeneratorEntry(g);
          return true;
        }
        case TCatalogKind::Security: break;
      }
      for (const TEntry& e : ReadLocked()) {
        if (!SameText(e.Name, Key)) continue;
        Entry = e;
        return true;
      }
      return false;
    });
  }

  bool FindByID(uint32_t ObjectID, TEntry& Entry) override {
    if (ObjectID == 0 || kind_ != TCatalogKind::UserMaster) return false;
    return UnderReadLock([&] {
      EnsureCache(false);
      for (const TEntry& e : cache_.Entries) {
        if (e.ObjectID != ObjectID) continue;
        Entry = e;
        return true;
      }
      return false;
    });
  }

  void Put(const std::string& OldKey, const TEntry& Entry) override {
    CheckHeaderLock();
    switch (kind_) {
      case TCatalogKind::UserMaster:
      case TCatalogKind::SystemMaster: {
        EnsureCache(false);
        TVrkTable& m = MasterTable();
        const bool edit = !OldKey.empty() && m.FindKey({Variant(OldKey)});
        WriteRow(m, edit, [&](TVrkTable& T) {
          T.FieldByName("Name").SetAsString(Entry.Name);
          T.FieldByName("TableDef").SetAsString(Entry.Text);
        });
        uint32_t id = Entry.ObjectID;
        if (kind_ == TCatalogKind::UserMaster && HasObjectIDs()) {
          // The object-id row follows the name: renamed with it, added for a new table.
          TVrkTable& o = ObjectIDTable();
          const bool found = !OldKey.empty() && o.FindKey({Variant(OldKey)});
          if (found) id = static_cast<uint32_t>(o.FieldByName("ObjectID").AsInteger());
          if ((found && o.FieldByName("ObjectName").AsString() != Entry.Name) || (!found && id != 0))
            WriteRow(o, found, [&](TVrkTable& T) {
              if (!found) T.FieldByName("ObjectID").SetAsInteger(static_cast<int32_t>(id));
              T.FieldByName("ObjectName").SetAsString(Entry.Name);
            });
          if (!found && id != 0) StoreNextObjectID();
        }
        // In step: the entry under its new name, the counters as written.
        TEntry stored{Entry.Name, Entry.Text, id};
        auto it = cache_.ByKey.find(Upper(OldKey));
        if (edit && it != cache_.ByKey.end()) {
          stored.ObjectID = cache_.Entries[it->second].ObjectID ? cache_.Entries[it->second].ObjectID : id;
          cache_.Entries[it->second] = stored;
          if (Upper(OldKey) != Upper(Entry.Name)) {
            const size_t at = it->second;
            cache_.ByKey.erase(it);
            cache_.ByKey[Upper(Entry.Name)] = at;
            cache_.Ordered = false;
          }
        } else {
          cache_.ByKey[Upper(Entry.Name)] = cache_.Entries.size();
          cache_.Entries.push_back(stored);
          cache_.Ordered = false;
        }
        RememberCounters();
        ++generation_;
        break;
      }
      case TCatalogKind::Generators: {
        TGeneratorRow row;
        if (!ParseGeneratorText(Entry.Text, row))
          RaiseDatabaseError(err::InternalError, "TVrkDataBase.InternalGetGenerator", "The generator table could not be written");
        TVrkTable& g = db_.EngineTable(kGeneratorTableName);
        const bool edit = !OldKey.empty() && g.FindKey({Variant(OldKey)});
        WriteRow(g, edit, [&](TVrkTable& T) { AssignGenerator(T, Entry.Name, row); });
        break;
      }
      case TCatalogKind::Security: {
        std::vector<TEntry> entries{Entry};
        Write(entries);
        break;
      }
    }
  }

  void Remove(const std::string& Key) override {
    CheckHeaderLock();
    switch (kind_) {
      case TCatalogKind::UserMaster:
      case TCatalogKind::SystemMaster: {
        EnsureCache(false);
        TVrkTable& m = MasterTable();
        DeleteRow(m, Key);
        if (kind_ == TCatalogKind::UserMaster && HasObjectIDs()) DeleteRow(ObjectIDTable(), Key);
        auto it = cache_.ByKey.find(Upper(Key));
        if (it != cache_.ByKey.end()) {
          cache_.Entries.erase(cache_.Entries.begin() + static_cast<std::ptrdiff_t>(it->second));
          cache_.ByKey.clear();
          for (size_t i = 0; i < cache_.Entries.size(); ++i) cache_.ByKey[Upper(cache_.Entries[i].Name)] = i;
        }
        RememberCounters();
        ++generation_;
        break;
      }
      case TCatalogKind::Generators: {
        DeleteRow(db_.EngineTable(kGeneratorTableName), Key);
        break;
      }
      case TCatalogKind::Security: {
        std::vector<TEntry> none;
        Write(none);
        break;
      }
    }
  }

  void Write(std::vector<TEntry>& Entries) override {
    CheckHeaderLock();
    cache_.Valid = false;
    ++generation_;
    switch (kind_) {
      case TCatalogKind::UserMaster:
      case TCatalogKind::SystemMaster: {
        TVrkTable& m = MasterTable();
        SyncRows<TEntry>(
            m, Entries, [](const TEntry& E) { return Upper(E.Name); },
            [](TVrkTable& T) { return Upper(T.FieldByName("Name").AsString()); },
            [](TVrkTable& T, const TEntry& E) {
              return T.FieldByName("Name").AsString() == E.Name && T.FieldByName("TableDef").AsString() == E.Text
                         ? TRowChange::Same
                         : TRowChange::Edit;
            },
            [](TVrkTable& T, const TEntry& E) {
              T.FieldByName("Name").SetAsString(E.Name);
              T.FieldByName("TableDef").SetAsString(E.Text);
            });
        if (kind_ == TCatalogKind::UserMaster && HasObjectIDs()) {
          std::vector<TEntry> ids;
          for (const TEntry& e : Entries)
            if (e.ObjectID != 0) ids.push_back(e);
          TVrkTable& o = ObjectIDTable();
          SyncRows<TEntry>(
              o, ids, [](const TEntry& E) { return Upper(E.Name); },
              [](TVrkTable& T) { return Upper(T.FieldByName("ObjectName").AsString()); },
              [](TVrkTable& T, const TEntry& E) {
                if (static_cast<uint32_t>(T.FieldByName("ObjectID").AsInteger()) != E.ObjectID) return TRowChange::Replace;
                return T.FieldByName("ObjectName").AsString() == E.Name ? TRowChange::Same : TRowChange::Edit;
              },
              [](TVrkTable& T, const TEntry& E) {
                T.FieldByName("ObjectID").SetAsInteger(static_cast<int32_t>(E.ObjectID));
                T.FieldByName("ObjectName").SetAsString(E.Name);
              });
          StoreNextObjectID();
        }
        break;
      }
      case TCatalogKind::Generators: {
        std::vector<TGeneratorRow> rows;
        for (const TEntry& e : Entries) {
          TGeneratorRow row;
          if (!ParseGeneratorText(e.Text, row))
            RaiseDatabaseError(err::InternalError, "TVrkDataBase.InternalGetGenerator", "The generator table could not be written");
          row.Name = e.Name;
          rows.push_back(row);
        }
        SyncRows<TGeneratorRow>(
            Table(kGeneratorTableName), rows, [](const TGeneratorRow& R) { return Upper(R.Name); },
            [](TVrkTable& T) { return Upper(T.FieldByName("GeneratorName").AsString()); },
            [](TVrkTable& T, const TGeneratorRow& R) {
              return T.FieldByName("GeneratorName").AsString() == R.Name &&
                             T.FieldByName("GeneratorValue").AsInteger() == R.Value &&
                             T.FieldByName("GeneratorStep").AsInteger() == R.Step &&
                             T.FieldByName("GeneratorResetValue").AsInteger() == R.Reset
                         ? TRowChange::Same
                         : TRowChange::Edit;
            },
            [](TVrkTable& T, const TGeneratorRow& R) { AssignGenerator(T, R.Name, R); });
        break;
      }
      case TCatalogKind::Security:
        WriteSecurity(Entries);
        break;
    }
  }

  uint32_t NextObjectID() override {
    if (kind_ == TCatalogKind::UserMaster && HasObjectIDs()) ReadNextObjectID();
    return nextObjectID_++;
  }

private:
  // The entries of a master catalog by name, and what they were read from.
  struct TCache {
    bool Valid = false;
    bool Ordered = false;  // Entries in the table's key order (false after an addition here)
    uint64_t Rollbacks = 0;
    uint32_t MasterCount = 0, ObjectIDCount = 0;
    std::vector<TEntry> Entries;
    std::unordered_map<std::string, size_t> ByKey;  // upper-cased name -> position
  };

  bool IsMaster() const { return kind_ == TCatalogKind::UserMaster || kind_ == TCatalogKind::SystemMaster; }
  bool HasObjectIDs() const { return db_.version_.Minor > 1; }
  bool HasSecurityTables() const { return db_.header_.SecurityLevel >= 2; }
  const char* MasterName() const { return kind_ == TCatalogKind::UserMaster ? kUserMasterName : kSystemMasterName; }

  void CheckHeaderLock() const {
    if (!db_.HeaderLocked())
      RaiseDatabaseError(err::InternalError, "TVrkDataBase.SetHeaderLock", "Database header not locked prior to system change");
  }

  // Work under a read lock of the header, so no writer is halfway through a change.
  template <class F>
  auto UnderReadLock(F&& Work) -> decltype(Work()) {
    const bool had = disk_.HeaderLocked;
    if (!had) disk_.ReadLockHeader();
    try {
      auto result = Work();
      if (!had) disk_.UnlockHeader();
      return result;
    } catch (...) {
      if (!had) {
        try {
          disk_.UnlockHeader();
        } catch (...) {
        }
      }
      throw;
    }
  }

  // An internal table of the database, kept open, with what other processes wrote.
  TVrkTable& Table(const std::string& Name) {
    TVrkTable& t = db_.EngineTable(Name);
    t.Refresh();
    return t;
  }
  TVrkTable& MasterTable() { return db_.EngineTable(MasterName()); }
  // The object-id table on its name index.
  TVrkTable& ObjectIDTable() {
    TVrkTable& o = db_.EngineTable(kObjectIDTableName);
    if (!SameText(o.GetIndexName(), "ixObjectName")) o.SetIndexName("ixObjectName");
    return o;
  }

  // The change counter of an internal table as the file holds it now.
  uint32_t StoredChangeCount(const char* Name) {
    TTableHeader* h = db_.EngineTable(Name).TableDef->Header;
    if (!h) return 0;
    if (!h->Modified) h->ReadHeader();
    return h->GetChangeCount();
  }
  void RememberCounters() {
    cache_.Rollbacks = disk_.RollbackCount;
    cache_.MasterCount = StoredChangeCount(MasterName());
    cache_.ObjectIDCount = kind_ == TCatalogKind::UserMaster && HasObjectIDs() ? StoredChangeCount(kObjectIDTableName) : 0;
  }
  bool CacheCurrent() {
    if (!cache_.Valid || cache_.Rollbacks != disk_.RollbackCount) return false;
    if (cache_.MasterCount != StoredChangeCount(MasterName())) return false;
    return !(kind_ == TCatalogKind::UserMaster && HasObjectIDs()) ||
           cache_.ObjectIDCount == StoredChangeCount(kObjectIDTableName);
  }
  // Fills the cache when it is not current (or, with InOrder, not in key order).
  void EnsureCache(bool InOrder) {
    if (CacheCurrent() && (!InOrder || cache_.Ordered)) return;
    cache_ = TCache();
    ++generation_;
    cache_.Entries = ReadLocked();
    for (size_t i = 0; i < cache_.Entries.size(); ++i) cache_.ByKey[Upper(cache_.Entries[i].Name)] = i;
    cache_.Ordered = true;
    RememberCounters();
    cache_.Valid = true;
  }

  static TEntry GeneratorEntry(TVrkTable& G) {
    return {G.FieldByName("GeneratorName").AsString(),
            std::to_string(G.FieldByName("GeneratorValue").AsInteger()) + " " +
                std::to_string(G.FieldByName("GeneratorStep").AsInteger()) + " " +
                std::to_string(G.FieldByName("GeneratorResetValue").AsInteger()),
            0};
  }
  static void AssignGenerator(TVrkTable& G, const std::string& Name, const TGeneratorRow& Row) {
    G.FieldByName("GeneratorName").SetAsString(Name);
    G.FieldByName("GeneratorValue").SetAsInteger(static_cast<int32_t>(Row.Value));
    G.FieldByName("GeneratorStep").SetAsInteger(static_cast<int32_t>(Row.Step));
    G.FieldByName("GeneratorResetValue").SetAsInteger(static_cast<int32_t>(Row.Reset));
  }

  std::vector<TEntry> ReadLocked() {
    std::vector<TEntry> entries;
    switch (kind_) {
      case TCatalogKind::UserMaster:
      case TCatalogKind::SystemMaster: {
        TVrkTable& m = Table(MasterName());
        for (m.First(); !m.Eof(); m.Next())
          entries.push_back({m.FieldByName("Name").AsString(), m.FieldByName("TableDef").AsString(), 0});
        if (kind_ == TCatalogKind::UserMaster && HasObjectIDs()) {
          std::map<std::string, uint32_t> ids;
          TVrkTable& o = Table(kObjectIDTableName);
          for (o.First(); !o.Eof(); o.Next())
            ids[Upper(o.FieldByName("ObjectName").AsString())] = static_cast<uint32_t>(o.FieldByName("ObjectID").AsInteger());
          for (auto& e : entries) {
            auto it = ids.find(Upper(e.Name));
            if (it != ids.end()) e.ObjectID = it->second;
          }
          ReadNextObjectID();
        }
        break;
      }
      case TCatalogKind::Generators: {
        TVrkTable& g = Table(kGeneratorTableName);
        for (g.First(); !g.Eof(); g.Next()) entries.push_back(GeneratorEntry(g));
        break;
      }
      case TCatalogKind::Security:
        if (HasSecurityTables()) entries.push_back({kSecurityEntry, ReadSecurity(), 0});
        break;
    }
    return entries;
  }

  // The object-id generator's value is the next id to hand out.
  void ReadNextObjectID() {
    nextObjectID_ = 1;
    TVrkTable& g = db_.EngineTable(kGeneratorTableName);
    if (g.FindKey({Variant(kObjectIDGenerator)}))
      nextObjectID_ = static_cast<uint32_t>(std::max(1, g.FieldByName("GeneratorValue").AsInteger()));
  }
  void StoreNextObjectID() {
    TVrkTable& g = db_.EngineTable(kGeneratorTableName);
    const bool found = g.FindKey({Variant(kObjectIDGenerator)});
    if (found && static_cast<uint32_t>(g.FieldByName("GeneratorValue").AsInteger()) == nextObjectID_) return;
    WriteRow(g, found, [&](TVrkTable& T) {
      if (found) T.FieldByName("GeneratorValue").SetAsInteger(static_cast<int32_t>(nextObjectID_));
      else AssignGenerator(T, kObjectIDGenerator, {kObjectIDGenerator, nextObjectID_, 1, 1});
    });
  }

  std::string ReadSecurity() {
    TSecurityRows rows;
    int32_t maxGroup = 0, maxUser = 0;
    {
      TVrkTable& t = Table(kGroupsTable);
      for (t.First(); !t.Eof(); t.Next()) {
        TSecurityRows::TGroup g;
        g.GroupID = t.FieldByName("GroupID").AsInteger();
        g.GroupName = t.FieldByName("GroupName").AsString();
        maxGroup = std::max(maxGroup, g.GroupID);
        rows.Groups.push_back(g);
      }
    }
    {
      TVrkTable& t = Table(kUsersTable);
      for (t.First(); !t.Eof(); t.Next()) {
        TSecurityRows::TUser u;
        u.UserID = t.FieldByName("UserID").AsInteger();
        u.UserName = t.FieldByName("UserName").AsString();
        for (int i = 0; i < 5; ++i) u.Pwd[static_cast<size_t>(i)] = t.FieldByName("Pwd" + std::to_string(i)).AsInteger();
        u.GroupID = t.FieldByName("GroupID").AsInteger();
        u.DateCreated = t.FieldByName("DateCreated").AsDateTime();
        u.DateLastModified = t.FieldByName("DateLastModified").AsDateTime();
        u.DateLastPWordChange = t.FieldByName("DateLastPWordChange").AsDateTime();
        maxUser = std::max(maxUser, u.UserID);
        rows.Users.push_back(u);
      }
    }
    {
      TVrkTable& t = Table(kObjPrivTable);
      for (t.First(); !t.Eof(); t.Next()) {
        TSecurityRows::TObjPriv p;
        p.GroupID = t.FieldByName("GroupID").AsInteger();
        p.ObjectType = t.FieldByName("ObjectType").AsInteger();
        p.ObjectID = t.FieldByName("ObjectID").AsInteger();
        p.PrivilegeID = t.FieldByName("PrivilegeID").AsInteger();
        p.All = t.FieldByName("AllObjects").AsBoolean();
        p.Fields = t.FieldByName("FieldsShort").IsNull() ? t.FieldByName("FieldsLong").AsString()
                                                        : t.FieldByName("FieldsShort").AsString();
        p.GrantOption = t.FieldByName("GrantOption").AsBoolean();
        rows.ObjPrivs.push_back(p);
      }
    }
    {
      TVrkTable& t = Table(kSysPrivTable);
      for (t.First(); !t.Eof(); t.Next()) {
        TSecurityRows::TSysPriv p;
        p.GroupID = t.FieldByName("GroupID").AsInteger();
        p.PrivilegeID = t.FieldByName("PrivilegeID").AsInteger();
        p.GrantOption = t.FieldByName("GrantOption").AsBoolean();
        rows.SysPrivs.push_back(p);
      }
    }
    rows.NextGroupID = maxGroup + 1;
    rows.NextUserID = maxUser + 1;
    return rows.Serialize();
  }

  // Each of the four tables takes the rows of the entry, record by record where they differ.
  void WriteSecurity(const std::vector<TEntry>& Entries) {
    if (!HasSecurityTables()) return;
    TSecurityRows rows;
    if (!Entries.empty() && !rows.Deserialize(Entries.front().Text))
      RaiseDatabaseError(err::InternalError, "TSecurityManager.WriteRows", "The security tables could not be written");
    using TGroup = TSecurityRows::TGroup;
    using TUser = TSecurityRows::TUser;
    using TObjPriv = TSecurityRows::TObjPriv;
    using TSysPriv = TSecurityRows::TSysPriv;
    auto id = [](TVrkTable& T, const char* F) { return T.FieldByName(F).AsInteger(); };
    SyncRows<TGroup>(
        Table(kGroupsTable), rows.Groups, [](const TGroup& G) { return std::to_string(G.GroupID); },
        [&](TVrkTable& T) { return std::to_string(id(T, "GroupID")); },
        [](TVrkTable& T, const TGroup& G) {
          return T.FieldByName("GroupName").AsString() == G.GroupName ? TRowChange::Same : TRowChange::Replace;
        },
        [](TVrkTable& T, const TGroup& G) {
          T.FieldByName("GroupID").SetAsInteger(G.GroupID);
          T.FieldByName("GroupName").SetAsString(G.GroupName);
        });
    SyncRows<TUser>(
        Table(kUsersTable), rows.Users, [](const TUser& U) { return std::to_string(U.UserID); },
        [&](TVrkTable& T) { return std::to_string(id(T, "UserID")); },
        [&](TVrkTable& T, const TUser& U) {
          if (T.FieldByName("UserName").AsString() != U.UserName) return TRowChange::Replace;
          bool same = id(T, "GroupID") == U.GroupID && T.FieldByName("DateCreated").AsDateTime() == U.DateCreated &&
                      T.FieldByName("DateLastModified").AsDateTime() == U.DateLastModified &&
                      T.FieldByName("DateLastPWordChange").AsDateTime() == U.DateLastPWordChange;
          for (int i = 0; i < 5 && same; ++i) same = id(T, ("Pwd" + std::to_string(i)).c_str()) == U.Pwd[static_cast<size_t>(i)];
          return same ? TRowChange::Same : TRowChange::Edit;
        },
        [](TVrkTable& T, const TUser& U) {
          T.FieldByName("UserID").SetAsInteger(U.UserID);
          T.FieldByName("UserName").SetAsString(U.UserName);
          for (int i = 0; i < 5; ++i) T.FieldByName("Pwd" + std::to_string(i)).SetAsInteger(U.Pwd[static_cast<size_t>(i)]);
          T.FieldByName("GroupID").SetAsInteger(U.GroupID);
          T.FieldByName("DateCreated").SetAsDateTime(U.DateCreated);
          T.FieldByName("DateLastModified").SetAsDateTime(U.DateLastModified);
          T.FieldByName("DateLastPWordChange").SetAsDateTime(U.DateLastPWordChange);
        });
    // An object privilege's key is its unique index (group, object type, object, privilege).
    auto objKey = [](int32_t G, int32_t T, int32_t O, int32_t P) {
      return std::to_string(G) + "/" + std::to_string(T) + "/" + std::to_string(O) + "/" + std::to_string(P);
    };
    auto fieldsOf = [](TVrkTable& T) {
      return T.FieldByName("FieldsShort").IsNull() ? T.FieldByName("FieldsLong").AsString()
                                                   : T.FieldByName("FieldsShort").AsString();
    };
    SyncRows<TObjPriv>(
        Table(kObjPrivTable), rows.ObjPrivs,
        [&](const TObjPriv& P) { return objKey(P.GroupID, P.ObjectType, P.ObjectID, P.PrivilegeID); },
        [&](TVrkTable& T) { return objKey(id(T, "GroupID"), id(T, "ObjectType"), id(T, "ObjectID"), id(T, "PrivilegeID")); },
        [&](TVrkTable& T, const TObjPriv& P) {
          return T.FieldByName("AllObjects").AsBoolean() == P.All && fieldsOf(T) == P.Fields &&
                         T.FieldByName("GrantOption").AsBoolean() == P.GrantOption
                     ? TRowChange::Same
                     : TRowChange::Edit;
        },
        [](TVrkTable& T, const TObjPriv& P) {
          T.FieldByName("GroupID").SetAsInteger(P.GroupID);
          T.FieldByName("ObjectType").SetAsInteger(P.ObjectType);
          T.FieldByName("ObjectID").SetAsInteger(P.ObjectID);
          T.FieldByName("PrivilegeID").SetAsInteger(P.PrivilegeID);
          T.FieldByName("AllObjects").SetAsBoolean(P.All);
          // Exactly one of the two holds a field list; neither without one.
          T.FieldByName("FieldsShort").Clear();
          T.FieldByName("FieldsLong").Clear();
          if (!P.Fields.empty()) {
            if (P.Fields.size() < kFieldsShortSize) T.FieldByName("FieldsShort").SetAsString(P.Fields);
            else T.FieldByName("FieldsLong").SetAsString(P.Fields);
          }
          T.FieldByName("GrantOption").SetAsBoolean(P.GrantOption);
        });
    SyncRows<TSysPriv>(
        Table(kSysPrivTable), rows.SysPrivs,
        [](const TSysPriv& P) { return std::to_string(P.GroupID) + "/" + std::to_string(P.PrivilegeID); },
        [&](TVrkTable& T) { return std::to_string(id(T, "GroupID")) + "/" + std::to_string(id(T, "PrivilegeID")); },
        [](TVrkTable& T, const TSysPriv& P) {
          return T.FieldByName("GrantOption").AsBoolean() == P.GrantOption ? TRowChange::Same : TRowChange::Edit;
        },
        [](TVrkTable& T, const TSysPriv& P) {
          T.FieldByName("GroupID").SetAsInteger(P.GroupID);
          T.FieldByName("PrivilegeID").SetAsInteger(P.PrivilegeID);
          T.FieldByName("GrantOption").SetAsBoolean(P.GrantOption);
        });
  }

  TDiskMgr& disk_;
  TVrkDataBase& db_;
  TCatalogKind kind_;
  TCache cache_;
};

std::unique_ptr<TMasterCatalog> MakeTableCatalog(TVrkDataBase& Db, TCatalogKind Kind) {
  return std::make_unique<TTableCatalog>(Db, Kind);
}

// ---- A new database's internal tables ------------------------------------------------------------------

void TVrkDataBase::CreateMasterTables() {
  if (!headerLock_)
    RaiseDatabaseError(err::InternalError, "TVrkDataBase.CreateMasterTables", "Database header not locked prior to system change");
  for (const char* name : {kUserMasterName, kSystemMasterName}) {
    TTableDef def;
    SetMasterTableDef(def, name, useEncryption_);
    def.Version = kDbEngineVersion;
    def.OS = GetWindowsVersionText();
    def.CreatedBy = GetWindowsUserName();
    systemMgr_->CreateTableDef(name, def);
    createdInChange_.emplace_back(true, def.TableID);
    if (def.TableID != MasterTableID(name))
      RaiseDatabaseError(err::InternalError, "TVrkDataBase.CreateMasterTables", std::string("Unexpected table id for ") + name);
  }
}

void TVrkDataBase::CreateInternalTables(bool Security) {
  if (!headerLock_)
    RaiseDatabaseError(err::InternalError, "TVrkDataBase.CreateSystemTables", "Database header not locked prior to system change");
  auto create = [this](const TInternalTableSpec& Spec, bool Strong, const char* Routine) {
    TTableDef def;
    def.TableName = Spec.Name;
    def.AltName = Spec.Name;
    def.InternalTable = true;
    def.EncryptionLevel = Strong ? TEncryptionLevel::encStrong : TEncryptionLevel::encNone;
    BuildTableDef(def, Spec.Fields, Spec.Indexes, false, Routine);
    InternalCreateTable(def);
  };
  for (const auto& spec : SystemTableSpecs()) create(spec, useEncryption_, "TVrkDataBase.CreateSystemTables");
  if (Security)
    for (const auto& spec : SecurityTableSpecs()) create(spec, true, "TVrkDataBase.CreateSecurityTables");
}

}  // namespace sarnov
