#include "engine/access/vrkDataBaseCatalog.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>

#include "engine/access/vrkTable.h"
#include "engine/access/vrkTableDefBuild.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"

namespace sarnov {

namespace {

constexpr const char* kSecurityEntry = "$SYSTBL_SECURITY";
constexpr const char* kGroupsTable = "$SYSTBL_SECGROUPS";
constexpr const char* kUsersTable = "$SYSTBL_SECUSERS";
constexpr const char* kObjPrivTable = "$SYSTBL_SECOBJPRIV";
constexpr const char* kSysPrivTable = "$SYSTBL_SECSYSPRIV";
constexpr size_t kFieldsShortSize = 100;

using plat::data::TFieldType;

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

class TTableCatalog : public TMasterCatalog {
public:
  TTableCatalog(TVrkDataBase& Db, TCatalogKind Kind) : disk_(*Db.DiskMgr()), db_(Db), kind_(Kind) {}

  std::vector<TEntry> Read() override {
    // Under a read lock of the header, so no writer is halfway through a change.
    const bool had = disk_.HeaderLocked;
    if (!had) disk_.ReadLockHeader();
    try {
      std::vector<TEntry> entries = ReadLocked();
      if (!had) disk_.UnlockHeader();
      return entries;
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

  void Write(std::vector<TEntry>& Entries) override {
    if (!db_.HeaderLocked())
      RaiseDatabaseError(err::InternalError, "TVrkDataBase.SetHeaderLock", "Database header not locked prior to system change");
    switch (kind_) {
      case TCatalogKind::UserMaster:
      case TCatalogKind::SystemMaster: {
        TVrkTable& m = Table(kind_ == TCatalogKind::UserMaster ? kUserMasterName : kSystemMasterName);
        // Only the records that change are written: a definition's blob is rewritten only
        // when its text changed. The changes are decided first, then made one by one.
        std::map<std::string, const TEntry*> wanted;
        for (const auto& e : Entries) wanted[Upper(e.Name)] = &e;
        std::vector<std::string> gone, changed;
        for (m.First(); !m.Eof(); m.Next()) {
          const std::string name = m.FieldByName("Name").AsString();
          auto it = wanted.find(Upper(name));
          if (it == wanted.end() || !it->second) {
            gone.push_back(name);
            continue;
          }
          if (name != it->second->Name || m.FieldByName("TableDef").AsString() != it->second->Text)
            changed.push_back(name);
          else
            it->second = nullptr;
        }
        for (const auto& name : gone)
          if (Seek(m, "Name", name)) m.Delete();
        for (const auto& name : changed) {
          auto it = wanted.find(Upper(name));
          if (!Seek(m, "Name", name) || it == wanted.end() || !it->second) continue;
          m.Edit();
          m.FieldByName("Name").SetAsString(it->second->Name);
          m.FieldByName("TableDef").SetAsString(it->second->Text);
          m.Post();
          it->second = nullptr;
        }
        for (const auto& [key, e] : wanted) {
          if (!e) continue;
          m.Append();
          m.FieldByName("Name").SetAsString(e->Name);
          m.FieldByName("TableDef").SetAsString(e->Text);
          m.Post();
        }
        if (kind_ == TCatalogKind::UserMaster && HasObjectIDs()) {
          TVrkTable& o = Table(kObjectIDTableName);
          Clear(o);
          for (const auto& e : Entries) {
            if (e.ObjectID == 0) continue;
            o.Append();
            o.FieldByName("ObjectID").SetAsInteger(static_cast<int32_t>(e.ObjectID));
            o.FieldByName("ObjectName").SetAsString(e.Name);
            o.Post();
          }
          StoreNextObjectID();
        }
        break;
      }
      case TCatalogKind::Generators: {
        TVrkTable& g = Table(kGeneratorTableName);
        Clear(g);
        for (const auto& e : Entries) {
          int64_t value = 0, step = 1, reset = 0;
          if (std::sscanf(e.Text.c_str(), "%" SCNd64 " %" SCNd64 " %" SCNd64, &value, &step, &reset) != 3)
            RaiseDatabaseError(err::InternalError, "TVrkDataBase.InternalGetGenerator", "The generator table could not be written");
          g.Append();
          g.FieldByName("GeneratorName").SetAsString(e.Name);
          g.FieldByName("GeneratorValue").SetAsInteger(static_cast<int32_t>(value));
          g.FieldByName("GeneratorStep").SetAsInteger(static_cast<int32_t>(step));
          g.FieldByName("GeneratorResetValue").SetAsInteger(static_cast<int32_t>(reset));
          g.Post();
        }
        break;
      }
      case TCatalogKind::Security:
        WriteSecurity(Entries);
        break;
    }
  }

private:
  // An internal table of the database, kept open, with what other processes wrote.
  TVrkTable& Table(const std::string& Name) {
    TVrkTable& t = db_.EngineTable(Name);
    t.Refresh();
    return t;
  }

  // Files of this engine have the object-id and generator tables; secured ones the four
  // security tables.
  // Makes the record whose Field is Value (exactly) current.
  static bool Seek(TVrkTable& T, const char* Field, const std::string& Value) {
    for (T.First(); !T.Eof(); T.Next())
      if (T.FieldByName(Field).AsString() == Value) return true;
    return false;
  }
  // Deletes every record (record by record, as any delete).
  static void Clear(TVrkTable& T) {
    T.First();
    while (!T.IsEmpty()) T.Delete();
  }
  bool HasObjectIDs() const { return db_.version_.Minor > 1; }
  bool HasSecurityTables() const { return db_.header_.SecurityLevel >= 2; }

  std::vector<TEntry> ReadLocked() {
    std::vector<TEntry> entries;
    switch (kind_) {
      case TCatalogKind::UserMaster:
      case TCatalogKind::SystemMaster: {
        TVrkTable& m = Table(kind_ == TCatalogKind::UserMaster ? kUserMasterName : kSystemMasterName);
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
        for (g.First(); !g.Eof(); g.Next())
          entries.push_back({g.FieldByName("GeneratorName").AsString(),
                             std::to_string(g.FieldByName("GeneratorValue").AsInteger()) + " " +
                                 std::to_string(g.FieldByName("GeneratorStep").AsInteger()) + " " +
                                 std::to_string(g.FieldByName("GeneratorResetValue").AsInteger()),
                             0});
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
    TVrkTable& g = Table(kGeneratorTableName);
    for (g.First(); !g.Eof(); g.Next())
      if (SameText(g.FieldByName("GeneratorName").AsString(), kObjectIDGenerator))
        nextObjectID_ = static_cast<uint32_t>(std::max(1, g.FieldByName("GeneratorValue").AsInteger()));
  }
  void StoreNextObjectID() {
    TVrkTable& g = Table(kGeneratorTableName);
    bool found = false;
    for (g.First(); !g.Eof() && !found; g.Next()) {
      if (!SameText(g.FieldByName("GeneratorName").AsString(), kObjectIDGenerator)) continue;
      found = true;
      g.Edit();
      g.FieldByName("GeneratorValue").SetAsInteger(static_cast<int32_t>(nextObjectID_));
      g.Post();
    }
    if (!found) {
      g.Append();
      g.FieldByName("GeneratorName").SetAsString(kObjectIDGenerator);
      g.FieldByName("GeneratorValue").SetAsInteger(static_cast<int32_t>(nextObjectID_));
      g.FieldByName("GeneratorStep").SetAsInteger(1);
      g.FieldByName("GeneratorResetValue").SetAsInteger(1);
      g.Post();
    }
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

  void WriteSecurity(const std::vector<TEntry>& Entries) {
    if (!HasSecurityTables()) return;
    TSecurityRows rows;
    if (!Entries.empty() && !rows.Deserialize(Entries.front().Text))
      RaiseDatabaseError(err::InternalError, "TSecurityManager.WriteRows", "The security tables could not be written");
    {
      TVrkTable& t = Table(kGroupsTable);
      Clear(t);
      for (const auto& g : rows.Groups) {
        t.Append();
        t.FieldByName("GroupID").SetAsInteger(g.GroupID);
        t.FieldByName("GroupName").SetAsString(g.GroupName);
        t.Post();
      }
    }
    {
      TVrkTable& t = Table(kUsersTable);
      Clear(t);
      for (const auto& u : rows.Users) {
        t.Append();
        t.FieldByName("UserID").SetAsInteger(u.UserID);
        t.FieldByName("UserName").SetAsString(u.UserName);
        for (int i = 0; i < 5; ++i) t.FieldByName("Pwd" + std::to_string(i)).SetAsInteger(u.Pwd[static_cast<size_t>(i)]);
        t.FieldByName("GroupID").SetAsInteger(u.GroupID);
        t.FieldByName("DateCreated").SetAsDateTime(u.DateCreated);
        t.FieldByName("DateLastModified").SetAsDateTime(u.DateLastModified);
        t.FieldByName("DateLastPWordChange").SetAsDateTime(u.DateLastPWordChange);
        t.Post();
      }
    }
    {
      TVrkTable& t = Table(kObjPrivTable);
      Clear(t);
      for (const auto& p : rows.ObjPrivs) {
        t.Append();
        t.FieldByName("GroupID").SetAsInteger(p.GroupID);
        t.FieldByName("ObjectType").SetAsInteger(p.ObjectType);
        t.FieldByName("ObjectID").SetAsInteger(p.ObjectID);
        t.FieldByName("PrivilegeID").SetAsInteger(p.PrivilegeID);
        t.FieldByName("AllObjects").SetAsBoolean(p.All);
        // Exactly one of the two holds a field list; neither without one.
        if (!p.Fields.empty()) {
          if (p.Fields.size() < kFieldsShortSize) t.FieldByName("FieldsShort").SetAsString(p.Fields);
          else t.FieldByName("FieldsLong").SetAsString(p.Fields);
        }
        t.FieldByName("GrantOption").SetAsBoolean(p.GrantOption);
        t.Post();
      }
    }
    {
      TVrkTable& t = Table(kSysPrivTable);
      Clear(t);
      for (const auto& p : rows.SysPrivs) {
        t.Append();
        t.FieldByName("GroupID").SetAsInteger(p.GroupID);
        t.FieldByName("PrivilegeID").SetAsInteger(p.PrivilegeID);
        t.FieldByName("GrantOption").SetAsBoolean(p.GrantOption);
        t.Post();
      }
    }
  }

  TDiskMgr& disk_;
  TVrkDataBase& db_;
  TCatalogKind kind_;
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
