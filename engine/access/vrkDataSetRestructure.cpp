// TVrkDataSet: changing the structure of a stored table. Three ways: rebuild the data from
// the backup copy, rebuild the indexes from the records, or change the stored definition
// only. The whole database is copied to its ".vrx" backup first (it stays for the user); the
// change itself is one atomic change of the database file, so a failure, a cancel or a crash
// leaves the table wholly as it was.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>

#include "engine/access/vrkDataSet.h"
#include "engine/access/vrkDatabaseServices.h"
#include "engine/access/vrkTableDefBuild.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/base/vrkPrivileges.h"
#include "platform/data/Assert.h"
#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"

namespace sarnov {

namespace {

constexpr const char* kCaller = "TVrkDataSet.InternalRestructureTable";

std::string Upper(std::string S) {
  for (char& c : S) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return S;
}

bool IsDataChange(TChangeStatus Status) { return Status >= csNewItem && Status <= csDataLossPossible; }

// The new lists written into the dataset's framework definitions.
void AssignDestDefs(const TRestructureDetails& D) {
  D.DestFieldDefs->Clear();
  for (int32_t i = 0; i < D.NewFieldDefs->Count(); ++i) {
    const TRestructureFieldDef& f = *D.NewFieldDefs->GetItem(i);
    plat::data::TFieldDef& def = D.DestFieldDefs->Add(f.Name(), f.DataType(), f.Size(), f.Required());
    def.Precision = f.Precision();
  }
  D.DestIndexDefs->Clear();
  for (int32_t i = 0; i < D.NewIndexDefs->Count(); ++i) {
    const TRestructureIndexDef& x = *D.NewIndexDefs->GetItem(i);
    plat::data::TIndexOptions options;
    for (uint8_t bit = 0; bit < 4; ++bit)
      if (x.Options() & (1u << bit)) options.Include(static_cast<plat::data::TIndexOption>(bit));
    plat::data::TIndexDef& def = D.DestIndexDefs->Add(x.Name(), x.Fields(), options);
    def.CaseInsFields = x.CaseInsFields();
    def.DescFields = x.DescFields();
  }
}

// Field name (upper case) -> generator id of a stored definition.
std::map<std::string, int32_t> GeneratorIDs(const TTableDef& Def) {
  std::map<std::string, int32_t> ids;
  if (!Def.InternalFields) return ids;
  for (int32_t i = 0; i < Def.InternalFields->Count(); ++i) {
    const TInternalFieldItem& f = *Def.InternalFields->GetItem(i);
    ids[Upper(f.FieldName)] = f.FieldGeneratorID;
  }
  return ids;
}

}  // namespace

std::string TVrkDataSet::BackupFileName() const {
  std::filesystem::path name(dataBase_->DataBaseName());
  if (!name.is_absolute()) {
    std::string folder = dataBase_->Directory();
    name = std::filesystem::path(folder) / name;
  }
  name.replace_extension(".vrx");
  return name.string();
}

int32_t TVrkDataSet::InternalRestructureTable(const TRestructureDetails& Details) {
  // 1-3: connected, exclusive, closed, privileged, lists given.
  CheckConnected();
  dataBase_->CheckConnected(false);
  dataBase_->CheckExclusive();
  if (cursorOpen_ || Active()) plat::data::DatabaseError(plat::data::texts::SDataSetOpen);
  if (dataBase_->IsSecurityActive() &&
      !dataBase_->QueryObjectPrivilegeExists(kObjectTypeTable, tableName_, ObjectPrivilegeToID(opAlterObject)))
    RaiseDatabaseError(err::NoPrivilege, kCaller);
  if (!Details.NewFieldDefs || !Details.NewIndexDefs)
    RaiseDatabaseErrorFmt(err::ObjectNotInitialized, kCaller, ResText(rs::NotSetOrOutOfRange),
                          {"RestructureDetails.NewFieldDefs"});
  if (!Details.DestFieldDefs || !Details.DestIndexDefs)
    RaiseDatabaseErrorFmt(err::ObjectNotInitialized, kCaller, ResText(rs::NotSetOrOutOfRange),
                          {"RestructureDetails.DestFieldDefs"});
  const TRestructureFieldDefs& newFields = *Details.NewFieldDefs;
  const TRestructureIndexDefs& newIndexes = *Details.NewIndexDefs;
  const TTableRestructureOptions& options = Details.Options;
  // An index name given twice is refused before anything is written, the backup included.
  for (int32_t i = 0; i < newIndexes.Count(); ++i)
    for (int32_t k = 0; k < i; ++k)
      if (const std::string& name = newIndexes.GetItem(i)->Name();
          !name.empty() && SameText(name, newIndexes.GetItem(k)->Name()))
        RaiseDatabaseErrorFmt(kErrIndexExists, kCaller, std::string(ResText(rs::IndexName)), {name});

  // 4-5: the framework definitions, then the backup (the database writes it whole under a
  // temporary name and renames it, so an interrupted copy never replaces a sound backup).
  // On failure the framework definitions go back to what they were: a retry compares the
  // edited lists with them again.
  struct TDestGuard {
    const TRestructureDetails& D;
    plat::data::TFieldDefs Fields;
    plat::data::TIndexDefs Indexes;
    bool Done = false;
    explicit TDestGuard(const TRestructureDetails& Details) : D(Details) {
      Fields.Assign(*D.DestFieldDefs);
      Indexes.Assign(*D.DestIndexDefs);
    }
    ~TDestGuard() {
      if (Done) return;
      try {
        D.DestFieldDefs->Assign(Fields);
        D.DestIndexDefs->Assign(Indexes);
      } catch (...) {
      }
    }
  } destGuard(Details);
  AssignDestDefs(Details);
  const std::string backup = BackupFileName();
  dataBase_->CopyDatabase(backup, true);

  // Fields in a new order need new records (the stored definition lays records out in field
  // order): an index rebuild or a definition-only change keeps the records as they are.
  bool moved = false;
  {
    TFieldDefInfos prior;
    if (const TFieldDefInfos* p = newFields.PriorFieldDefs()) prior = *p;
    moved = !prior.empty() && static_cast<int32_t>(prior.size()) != newFields.Count();
    for (int32_t i = 0; i < newFields.Count() && !moved && !prior.empty(); ++i)
      moved = !SameText(newFields.GetItem(i)->SourceName(), prior[static_cast<size_t>(i)].Name);
  }
  // A record's layout follows the order of its fields: a move rebuilds the data.
  const bool dataRebuild = IsDataChange(newFields.ChangeStatus()) || moved;
  const bool indexRebuild = !dataRebuild && IsDataChange(newIndexes.ChangeStatus());
  TRestructureRequest request;
  request.FieldDefs = Details.NewFieldDefs;
  request.IndexDefs = Details.NewIndexDefs;

  if (dataRebuild || indexRebuild) {
    // The stored definition before the change, for generator ids and table properties.
    TTableDef stored;
    dataBase_->GetTableDef(tableName_, false, stored);
    const std::map<std::string, int32_t> oldIds = GeneratorIDs(stored);
    const int32_t priorBlobSize = defaultBlobSize_;
    const TSortOrder priorSortOrder = sortOrder_;
    const TEncryptionLevel priorEncryption = encryptionLevel_;
    defaultBlobSize_ = stored.DefaultBlobSize;
    sortOrder_ = stored.SortOrder;
    encryptionLevel_ = stored.EncryptionLevel;
    if (dataRebuild) {
      if (options.ChangeBlobSize) defaultBlobSize_ = options.BlobSize;
      if (options.ChangeSortOrder) sortOrder_ = options.SortOrder;
    }
    // The old records go whenever the data is rebuilt (also for fields only moved).
    request.RebuildData = dataRebuild;
    int32_t result = 0;
    try {
      // The new definition, the emptied stores, the copied records or the new index entries
      // and the catalog row: all of it or nothing.
      dataBase_->AtomicChange(kCaller, [&] {
        SetTableDef(false, *Details.DestFieldDefs, *Details.DestIndexDefs);
        TInternalFields& fields = *TableDef->InternalFields;
        // A field keeps the id of the field it comes from.
        for (int32_t i = 0; i < newFields.Count(); ++i) {
          const TRestructureFieldDef& d = *newFields.GetItem(i);
          if (d.SourceName().empty()) continue;
          TInternalFieldItem* f = fields.FindField(d.Name());
          auto old = oldIds.find(Upper(d.SourceName()));
          if (f && old != oldIds.end()) f->FieldGeneratorID = old->second;
        }
        {
          TTableDef fresh;
          dataBase_->GetTableDef(tableName_, false, fresh);
          TableDef->TableID = fresh.TableID;
          fresh.Assign(*TableDef);
          fresh.TableID = TableDef->TableID;
          dataBase_->RestructureTableDef(fresh, request);
        }
        DataSetOpen();
        try {
          if (dataRebuild) {
            TInternalFields& open = *TableDef->InternalFields;
            for (int32_t i = 0; i < open.Count(); ++i) open.GetItem(i)->SourceField.clear();
            for (int32_t i = 0; i < newFields.Count(); ++i) {
              const TRestructureFieldDef& d = *newFields.GetItem(i);
              if (TInternalFieldItem* f = open.FindField(d.Name())) f->SourceField = d.SourceName();
            }
            // Without a forced rebuild an auto-increment field copied from an old one keeps its
            // values as plain integers and the header's last value stays.
            if (open.AutoIncFieldIndex >= 0 && !options.ForceRebuild) {
              const TInternalFieldItem* a = open.GetField(open.AutoIncFieldIndex);
              if (a && !a->SourceField.empty()) open.SetAutoIncFieldIndex(-1);
            }
            result = dataBase_->RebuildTable(tableName_, backup, this);
          } else {
            result = ReIndex(true);
          }
        } catch (...) {
          // Closed inside the change: whatever its closing writes falls with it.
          try {
            CloseDataSet();
          } catch (...) {
          }
          throw;
        }
        CloseDataSet();
      });
    } catch (...) {
      // Nothing reached the file; the next open reads the stored definition again.
      defaultBlobSize_ = priorBlobSize;
      sortOrder_ = priorSortOrder;
      encryptionLevel_ = priorEncryption;
      DBLogger().Log(tableName_, "Restructure failed; the table was left as it was");
      throw;
    }
    destGuard.Done = true;
    return result;
  }

  const bool fieldsOnly = newFields.ChangeStatus() == csDefinitionOnlyChanged;
  const bool indexesOnly = newIndexes.ChangeStatus() == csDefinitionOnlyChanged;
  if (!fieldsOnly && !indexesOnly) {
    destGuard.Done = true;
    return 0;
  }

  // 8: names and Required flags of fields, index names; no record changes (fields in a new
  // order took the data rebuild above).
  TTableDef def;
  dataBase_->GetTableDef(tableName_, false, def);
  TInternalFields& fields = *def.InternalFields;
  plat::data::Assert(newFields.Count() == fields.Count(), kDataSetUnit,
                     "Unexpected mismatch in restructure field defs count and table defs count");
  for (int32_t i = 0; i < newFields.Count(); ++i) {
    const TRestructureFieldDef& d = *newFields.GetItem(i);
    if (d.ChangeStatus() != csDefinitionOnlyChanged) continue;
    TInternalFieldItem* f = fields.FindField(d.SourceName());
    plat::data::Assert(f != nullptr, kDataSetUnit, "Field def not found for updating");
    if (f->FieldName != d.Name()) {
      // Key fields name their field: they follow the rename.
      for (int32_t k = 0; k < def.KeyFields.Count(); ++k)
        if (SameText(def.KeyFields[k]->FieldName, f->FieldName)) def.KeyFields[k]->FieldName = d.Name();
      f->FieldName = d.Name();
    }
    if (f->Required != d.Required()) f->Required = d.Required();
  }
  if (indexesOnly) {
    for (int32_t i = 0; i < newIndexes.Count() && i < def.InternalIndexDefs.Count(); ++i) {
      const TRestructureIndexDef& x = *newIndexes.GetItem(i);
      TInternalIndexDef& stored = *def.InternalIndexDefs[i];
      if (x.ChangeStatus() != csDefinitionOnlyChanged || x.Name() == stored.IndexName) continue;
      for (int32_t k = 0; k < def.KeyFields.Count(); ++k)
        if (SameText(def.KeyFields[k]->IndexName, stored.IndexName)) def.KeyFields[k]->IndexName = x.Name();
      stored.IndexName = x.Name();
    }
  }
  dataBase_->RestructureTableDef(def, request);
  destGuard.Done = true;
  return 0;
}

}  // namespace sarnov
