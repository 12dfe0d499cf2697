#include "engine/access/dataset/TestDatabase.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/access/dataset/DataSetSupport.h"
#include "engine/access/vrkDataSet.h"
#include "engine/access/vrkTableDefBuild.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkTableHeader.h"

namespace sarnov::accesstest {

struct TTestDatabase::TStoredDef {
  std::string Name;
  uint32_t TableID = 0;
  std::string AltName;
  int EncryptionLevel = 0;
  int SortOrder = 0;
  int32_t DefaultBlobSize = 512;
  TFieldDefInfos Fields;
  TIndexDefInfos Indexes;
};

namespace {

std::string Hex(const std::string& S) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : S) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& S) {
  std::string out;
  for (size_t i = 0; i + 1 < S.size(); i += 2) out += static_cast<char>(std::stoi(S.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<std::string> SplitTabs(const std::string& Line) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : Line) {
    if (c == '\t') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

}  // namespace

TTestDatabase::TTestDatabase(const std::string& Path, bool Create) : path_(Path) {
  disk.SetFileName(Path);
  if (Create) {
    disk.CreateNewFile(true);
    std::filesystem::remove(Path + ".defs");
  }
  disk.SetLockRetryMaximum(2500);
  disk.SetLockRetryInterval(2);
  disk.MutexRetryMaximum = 500;
  disk.MutexRetryInterval = 2;
  disk.Open();
  headers.SetDiskMgr(&disk);
  headers.SetBlockSize(kTableHeaderBlockSize);
  headers.SetUsage(puHeader);
  headers.SetGlobalHdrItem(ghUserHeaderFirstEmpty);
  headers.SetAccessFlags(0);
  headers.Open();
  diskDefs.SetMapAddress(kUserHeaderMapAddress);
  diskDefs.SetHeaderInterface(&headers);
  diskDefs.SetDiskMgr(&disk);
  diskDefs.Open();
  memoryDefs.Open();
}

TTestDatabase::~TTestDatabase() {
  std::vector<TVrkDataSet*> sets = dataSets_;
  for (TVrkDataSet* d : sets) d->DataBaseDestroyed();
  try {
    diskDefs.Close();
    memoryDefs.Close();
  } catch (...) {
  }
}

void TTestDatabase::CheckConnected(bool AllowMemory) {
  if (!connected_) RaiseDatabaseError(10113, "TTestDatabase.CheckConnected");
  if (!AllowMemory && IsMemoryDatabase()) RaiseDatabaseError(10880, "TTestDatabase.CheckConnected");
}

void TTestDatabase::CheckExclusive() {
  if (!disk.Exclusive) RaiseDatabaseError(10121, "TTestDatabase.CheckExclusive");
}

std::string TTestDatabase::Directory() const { return std::filesystem::path(path_).parent_path().string(); }

std::vector<TTestDatabase::TStoredDef> TTestDatabase::ReadDefs() const {
  std::vector<TStoredDef> defs;
  std::ifstream in(path_ + ".defs");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> p = SplitTabs(line);
    if (p[0] == "TABLE" && p.size() >= 7) {
      TStoredDef d;
      d.Name = p[1];
      d.TableID = static_cast<uint32_t>(std::stoul(p[2]));
      d.AltName = Unhex(p[3]);
      d.EncryptionLevel = std::stoi(p[4]);
      d.SortOrder = std::stoi(p[5]);
      d.DefaultBlobSize = std::stoi(p[6]);
      defs.push_back(d);
    } else if (p[0] == "FIELD" && p.size() >= 5 && !defs.empty()) {
      defs.back().Fields.push_back(TFieldDefInfo{p[1], static_cast<TFieldType>(std::stoi(p[2])), std::stoi(p[3]), 0,
                                                 p[4] == "1"});
    } else if (p[0] == "INDEX" && p.size() >= 6 && !defs.empty()) {
      defs.back().Indexes.push_back(TIndexDefInfo{p[1], p[2], p[3], p[4], static_cast<uint8_t>(std::stoi(p[5]))});
    }
  }
  return defs;
}

void TTestDatabase::WriteDefs(const std::vector<TStoredDef>& Defs) const {
  std::ostringstream out;
  for (const auto& d : Defs) {
    out << "TABLE\t" << d.Name << '\t' << d.TableID << '\t' << Hex(d.AltName) << '\t' << d.EncryptionLevel << '\t'
        << d.SortOrder << '\t' << d.DefaultBlobSize << '\n';
    for (const auto& f : d.Fields)
      out << "FIELD\t" << f.Name << '\t' << static_cast<int>(f.DataType) << '\t' << f.Size << '\t'
          << (f.Required ? 1 : 0) << '\n';
    for (const auto& x : d.Indexes)
      out << "INDEX\t" << x.Name << '\t' << x.Fields << '\t' << x.CaseInsFields << '\t' << x.DescFields << '\t'
          << static_cast<int>(x.Options) << '\n';
  }
  std::ofstream(path_ + ".defs.tmp") << out.str();
  std::filesystem::rename(path_ + ".defs.tmp", path_ + ".defs");
}

void TTestDatabase::GetTableDef(const std::string& Name, bool IsMemory, TTableDef& Def) {
  if (IsMemory) {
    TTableDef* m = memoryDefs.FindTableDef(Name);
    if (!m) RaiseDatabaseError(10024, "TTestDatabase.GetTableDef", Name);
    Def.Assign(*m);
    return;
  }
  for (const auto& d : ReadDefs()) {
    if (!SameText(d.Name, Name)) continue;
    Def.TableName = d.Name;
    Def.TableID = d.TableID;
    Def.AltName = d.AltName;
    Def.EncryptionLevel = static_cast<TEncryptionLevel>(d.EncryptionLevel);
    Def.Encrypted = d.EncryptionLevel != 0;
    Def.SortOrder = static_cast<TSortOrder>(d.SortOrder);
    Def.DefaultBlobSize = d.DefaultBlobSize;
    BuildTableDef(Def, d.Fields, d.Indexes, false, "TTestDatabase.GetTableDef");
    return;
  }
  RaiseDatabaseError(10024, "TTestDatabase.GetTableDef", Name);
}

void TTestDatabase::OpenTableDef(const std::string& Name, TTableDef& Def) {
  if (Def.Memory) {
    memoryDefs.OpenTableDefConnection(Name, Def);
    return;
  }
  GetTableDef(Name, false, Def);
  diskDefs.OpenTableDefConnection(Def.TableName, Def);
  Def.Privileges = tablePrivileges;
  if (Def.InternalFields)
    for (int32_t i = 0; i < Def.InternalFields->Count(); ++i) {
      TInternalFieldItem* f = Def.InternalFields->GetItem(i);
      f->Tag = static_cast<int32_t>(fieldPrivileges ? fieldPrivileges(f->FieldName) : tablePrivileges);
    }
}

void TTestDatabase::CloseTableDef(TTableDef& Def) {
  if (Def.Memory) memoryDefs.CloseTableDefConnection(Def.TableID);
  else diskDefs.CloseTableDefConnection(Def.TableID);
}

void TTestDatabase::CreateTable(TTableDef& Def, bool) {
  if (Def.Memory) {
    memoryDefs.CreateTableDef(Def.TableName, Def);
    return;
  }
  std::vector<TStoredDef> defs = ReadDefs();
  for (const auto& d : defs)
    if (SameText(d.Name, Def.TableName)) RaiseDatabaseError(err::ObjectExists, "TTestDatabase.CreateTable", d.Name);
  diskDefs.CreateTableDef(Def.TableName, Def);
  TStoredDef d;
  d.Name = Def.TableName;
  d.TableID = Def.TableID;
  d.AltName = Def.AltName;
  d.EncryptionLevel = static_cast<int>(Def.EncryptionLevel);
  d.SortOrder = static_cast<int>(Def.SortOrder);
  d.DefaultBlobSize = Def.DefaultBlobSize;
  TableDefToInfos(Def, d.Fields, d.Indexes);
  defs.push_back(d);
  WriteDefs(defs);
}

void TTestDatabase::RestructureTableDef(TTableDef& Def, const TRestructureRequest& Options) {
  CheckExclusive();
  diskDefs.RestructureTableDef(Def, Options);
  std::vector<TStoredDef> defs = ReadDefs();
  for (auto& d : defs) {
    if (d.TableID != Def.TableID) continue;
    d.Name = Def.TableName;
    d.SortOrder = static_cast<int>(Def.SortOrder);
    d.DefaultBlobSize = Def.DefaultBlobSize;
    TableDefToInfos(Def, d.Fields, d.Indexes);
  }
  WriteDefs(defs);
}

void TTestDatabase::GetTableNames(std::vector<std::string>& List, bool IsMemory) {
  if (IsMemory) {
    memoryDefs.GetTableNames(List);
    return;
  }
  for (const auto& d : ReadDefs()) List.push_back(d.Name);
}

int TTestDatabase::LockTable(TTableDef& Def, int Mode) {
  lockLog.push_back("L" + std::to_string(Mode));
  if (Def.Memory) return Mode;
  return disk.LockTable(Def.TableID, Mode);
}

void TTestDatabase::UnlockTable(TTableDef& Def) {
  lockLog.push_back("U");
  if (!Def.Memory) disk.UnlockTable(Def.TableID);
}

int TTestDatabase::LockRecord(TTableDef& Def, uint32_t Address) {
  if (Def.Memory) return 4;
  return disk.LockRecord(Address, Def.TableID);
}

void TTestDatabase::UnlockRecord(TTableDef& Def, uint32_t Address) {
  if (!Def.Memory) disk.UnlockRecord(Address);
}

void TTestDatabase::SetHeaderLock(bool Value) {
  if (Value) disk.LockHeader();
  else disk.UnlockHeader();
}

void TTestDatabase::AtomicChange(const char*, const std::function<void()>& Work) {
  if (changeDepth_ > 0 || disk.InTransaction()) {
    Work();
    return;
  }
  std::string defs;
  {
    std::ifstream in(path_ + ".defs", std::ios::binary);
    defs.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const bool tookLock = !disk.HeaderLocked;
  if (tookLock) disk.LockHeader();
  ++changeDepth_;
  try {
    disk.BeginBatch();
    Work();
    disk.EndBatch();
  } catch (...) {
    --changeDepth_;
    try {
      disk.CancelBatch();
    } catch (...) {
    }
    if (diskDefs.HeaderMgr()) diskDefs.HeaderMgr()->DiscardChanges();
    std::ofstream(path_ + ".defs", std::ios::binary | std::ios::trunc) << defs;
    if (tookLock) {
      try {
        disk.UnlockHeader();
      } catch (...) {
      }
    }
    throw;
  }
  --changeDepth_;
  if (tookLock) disk.UnlockHeader();
}

bool TTestDatabase::QueryObjectPrivilegeExists(uint8_t ObjectType, const std::string& Name, uint32_t Privilege) {
  return privileges ? privileges(ObjectType, Name, Privilege) : true;
}

bool TTestDatabase::CopyDatabase(const std::string& Target, bool Overwrite) {
  // The definitions live beside the file: they go with it. Both are written under temporary
  // names and renamed when complete.
  if (!Overwrite && std::filesystem::exists(Target)) return false;
  const std::string temp = Target + ".copying";
  if (!TDiskMgr::CopyDiskFile(path_, temp, true)) return false;
  std::error_code ec;
  std::filesystem::copy_file(path_ + ".defs", temp + ".defs", std::filesystem::copy_options::overwrite_existing, ec);
  std::filesystem::rename(temp + ".defs", Target + ".defs", ec);
  std::filesystem::rename(temp, Target);
  return true;
}

int32_t TTestDatabase::RebuildTable(const std::string& TableName, const std::string& SourceFile, TVrkDataSet* Dest) {
  CheckExclusive();
  TTestDatabase source(SourceFile, false);
  TCoreDataSet from;
  from.SetDataBase(&source);
  from.SetTableName(TableName);
  from.DataSetOpen();
  std::unique_ptr<TCoreDataSet> own;
  if (!Dest) {
    own = std::make_unique<TCoreDataSet>();
    own->SetDataBase(this);
    own->SetTableName(TableName);
    own->DataSetOpen();
    own->InternalEmptyTable();
    Dest = own.get();
  }
  const int32_t result = from.CopyRawTableData(Dest);
  from.CloseDataSet();
  return result;
}

void TTestDatabase::RestoreDatabase(const std::string& BackupFile) {
  CheckExclusive();
  for (TVrkDataSet* d : std::vector<TVrkDataSet*>(dataSets_)) {
    if (d->CursorOpen()) d->CloseDataSet();
  }
  if (disk.InTransaction()) disk.Rollback();
  diskDefs.Close();
  headers.Close();
  disk.Close();
  const std::string temp = path_ + ".restoring";
  std::filesystem::copy_file(BackupFile, temp, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(temp, path_);
  std::error_code ec;
  std::filesystem::copy_file(BackupFile + ".defs", path_ + ".defs", std::filesystem::copy_options::overwrite_existing,
                             ec);
  disk.Open();
  headers.Open();
  diskDefs.Open();
}

void TTestDatabase::AddDataSet(TVrkDataSet* DataSet) {
  if (std::find(dataSets_.begin(), dataSets_.end(), DataSet) == dataSets_.end()) dataSets_.push_back(DataSet);
}

void TTestDatabase::RemoveDataSet(TVrkDataSet* DataSet) {
  dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), DataSet), dataSets_.end());
}

}  // namespace sarnov::accesstest
