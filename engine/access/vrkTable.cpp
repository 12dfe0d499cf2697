// TVrkTable: index selection, key searches, ranges, master-detail, restructure and import.
#include "engine/access/vrkTable.h"

#include <cmath>
#include <cstring>

#include "engine/access/vrkComponentText.h"
#include "engine/access/vrkDatabaseServices.h"
#include "engine/access/vrkTableCore.h"
#include "engine/access/vrkTableDefBuild.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkDisk.h"
#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/IndexDefs.h"

namespace sarnov {

using plat::data::TDataSetState;
using plat::data::TField;
using plat::data::Variant;
namespace tc = tablecore;

namespace {

constexpr uint32_t kErrIndexMissing = 9997;
constexpr uint32_t kErrNoDatabase = 10112;
constexpr uint32_t kErrTransactionActive = 10122;
constexpr uint32_t kErrTableType = 10766;
constexpr uint32_t kErrBlobLength = 10029;
constexpr uint32_t kErrOlderVersion = 12035;
constexpr int32_t kMinBlobSize = 64;
constexpr int32_t kMaxBlobSize = 65536;

// Key fields follow a renamed field: an index list naming a field by its former name, when
// no field of the new list carries that name any more, names it by its new one. All renames
// apply at once (A to B with B to C moves A's references to B only).
void FollowRenamedFields(const TRestructureFieldDefs& Fields, TRestructureIndexDefs& Indexes) {
  auto takenByOther = [&](const std::string& Name, int32_t Self) {
    for (int32_t i = 0; i < Fields.Count(); ++i)
      if (i != Self && SameText(Fields.GetItem(i)->Name(), Name)) return true;
    return false;
  };
  std::vector<std::pair<std::string, std::string>> renames;
  for (int32_t i = 0; i < Fields.Count(); ++i) {
    const TRestructureFieldDef& f = *Fields.GetItem(i);
    if (f.SourceName().empty() || f.SourceName() == f.Name() || takenByOther(f.SourceName(), i)) continue;
    renames.emplace_back(f.SourceName(), f.Name());
  }
  for (size_t i = 0; i < renames.size(); ++i) Indexes.RenameField(renames[i].first, "\x01" + std::to_string(i));
  for (size_t i = 0; i < renames.size(); ++i) Indexes.RenameField("\x01" + std::to_string(i), renames[i].second);
}

// Same names, types and sizes in the same order.
bool SameFields(const TFieldDefInfos& A, const TFieldDefInfos& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (!SameText(A[i].Name, B[i].Name) || A[i].DataType != B[i].DataType || A[i].Size != B[i].Size) return false;
  return true;
}

// The index definitions of a closed table come from its stored definition (a closed
// table's IndexDefs stay empty otherwise, and a restructure would drop every index).
void LoadStoredIndexDefs(TVrkTable& T) {
  if (T.IndexDefs().Count() != 0 || T.CursorOpen() || !T.DataBase() || T.TableName().empty()) return;
  TTableDef def;
  T.DataBase()->GetTableDef(T.TableName(), T.Memory(), def);
  TFieldDefInfos fields;
  TIndexDefInfos indexes;
  TableDefToInfos(def, fields, indexes);
  plat::data::TInternalDefsUpdate<plat::data::TIndexDefs> internal(T.IndexDefs());
  for (const TIndexDefInfo& x : indexes) {
    plat::data::TIndexOptions options;
    for (uint8_t bit = 0; bit < 4; ++bit)
      if (x.Options & (1u << bit)) options.Include(static_cast<plat::data::TIndexOption>(bit));
    plat::data::TIndexDef& d = T.IndexDefs().Add(x.Name, x.Fields, options);
    d.CaseInsFields = x.CaseInsFields;
    d.DescFields = x.DescFields;
  }
}

// Puts a framework state back when a key or range operation ends, also on error.
class TKeyStateGuard {
public:
  explicit TKeyStateGuard(std::function<void()> Restore) : restore_(std::move(Restore)) {}
  ~TKeyStateGuard() {
    if (!done_) {
      try {
        restore_();
      } catch (...) {
      }
    }
  }
  void Done() {
    done_ = true;
    restore_();
  }

private:
  std::function<void()> restore_;
  bool done_ = false;
};

std::string Quoted10(const std::string& S) {
  std::string out = S;
  if (out.size() < 10) out.append(10 - out.size(), ' ');
  return "\"" + out + "\"";
}

}  // namespace

TVrkTable::TVrkTable() : masterLink_(this) {
  masterLink_.OnMasterChange = [this] {
    CheckBrowseMode();
    ApplyMasterRange(masterLink_.Fields());
  };
  masterLink_.OnMasterDisable = [this] { CancelRange(); };
}

TVrkTable::~TVrkTable() {
  try {
    Close();
  } catch (...) {
  }
  masterLink_.OnMasterChange = nullptr;
  masterLink_.OnMasterDisable = nullptr;
}

// ---- Index selection ------------------------------------------------------------------------

TIndexItem* TVrkTable::CurrentIndexItem() const { return IndexMgr->CurrentIndex(); }

std::string TVrkTable::GetIndexName() const {
  return IndexName() == kLogicalRecNoIndex ? std::string() : IndexName();
}

void TVrkTable::MakeIndexCurrent(const std::string& Name) {
  SetIndexNameValue(Name);
  IndexMgr->SetCurrentIndexName(Name);
  const TIndexItem* current = IndexMgr->FindIndex(Name);
  ReadAhead.Initialize(RecBufSize, current ? static_cast<uint32_t>(current->MaximumKeySize) + 1 : 0,
                       kReadAheadLifetime);
  ReadAhead.SetRecordCountValid(false);
}

void TVrkTable::SetIndexName(const std::string& Value) {
  if (Value == IndexName()) return;
  if (!Active()) {
    SetIndexNameValue(Value);
    indexFieldNames_.clear();
    return;
  }
  const char* caller = "TVrkTable.SetIndexName";
  std::string name = Value;
  if (!name.empty()) {
    if (IndexDefs().Count() == 0) RaiseDatabaseError(kErrIndexMissing, caller);
    const int i = IndexDefs().IndexOf(name);
    if (i < 0) RaiseDatabaseErrorFmt(kErrIndexMissing, caller, "Index %s", {name});
    name = IndexDefs().Items(i).Name;
  } else {
    // No name: the table's first index, or the record-number index without indexes.
    name = IndexDefs().Count() > 0 ? IndexDefs().Items(0).Name : std::string(kLogicalRecNoIndex);
    if (name == IndexName()) return;
  }
  CheckBrowseMode();
  MakeIndexCurrent(name);
  tc::ApplyRange(*this, false);
  indexFieldNames_.clear();
  First();
  if (masterLink_.Active() && !masterLink_.Fields().empty()) ApplyMasterRange(masterLink_.Fields());
}

std::string TVrkTable::GetIndexFieldNames() {
  if (!Active()) return indexFieldNames_;
  const plat::data::TIndexDef* def = FindIndexDefOfCurrent();
  return def ? def->Fields : std::string();
}

void TVrkTable::SetIndexFieldNames(const std::string& Value) {
  if (Active() && !Value.empty()) {
    SetIndexName(FindIndexForFields(Value));
    indexFieldNames_ = Value;
    return;
  }
  if (Active()) SetIndexName("");
  else SetIndexNameValue("");
  indexFieldNames_ = Value;
}

const plat::data::TIndexDef& TVrkTable::CurrentIndexDef(const char* Caller) {
  if (IndexDefs().Count() == 0) RaiseDatabaseError(kErrIndexMissing, Caller);
  const plat::data::TIndexDef* def = FindIndexDefOfCurrent();
  if (!def) RaiseDatabaseErrorFmt(kErrIndexMissing, Caller, "Index %s", {IndexName()});
  return *def;
}

TField* TVrkTable::GetIndexField(int Index) {
  const plat::data::TIndexDef& def = CurrentIndexDef("TVrkTable.GetIndexField");
  const std::vector<std::string> names = plat::data::SplitFieldNames(def.Fields);
  if (Index < 0 || Index >= static_cast<int>(names.size())) return nullptr;
  return FindField(names[static_cast<size_t>(Index)]);
}

int TVrkTable::GetIndexFieldCount() { return Active() ? GetKeyFieldCount() : 0; }

void TVrkTable::InternalOpen() {
  TVrkBaseTable::InternalOpen();
  UpdateIndexDefs();
  if (IndexDefs().Count() > 0 && IndexName() != kLogicalRecNoIndex && IndexDefs().IndexOf(IndexName()) < 0)
    RaiseDatabaseErrorFmt(kErrIndexMissing, "TVrkTable.InternalOpen", "Index %s", {IndexName()});
  restructureFieldDefs_.reset();
  restructureIndexDefs_.reset();
  if (!indexFieldNames_.empty()) {
    const std::string name = FindIndexForFields(indexFieldNames_);
    if (name != IndexName()) MakeIndexCurrent(name);
    indexFieldNames_.clear();
  }
}

// ---- Keys -----------------------------------------------------------------------------------

void TVrkTable::SetKey() {
  CheckBrowseMode();
  SetState(TDataSetState::dsSetKey);
  InitKeyRecord(KeyBuffer(), false);
  SetKeyMode(1);
}

void TVrkTable::EditKey() {
  CheckBrowseMode();
  SetState(TDataSetState::dsSetKey);
  SetKeyMode(1);
}

void TVrkTable::EndKeyEdit() {
  if (State() == TDataSetState::dsSetKey) SetState(TDataSetState::dsBrowse);
  SetKeyMode(0);
}

void TVrkTable::CheckSearchFieldsReadable(int32_t KeyFieldCount) {
  // A key search or range on an index reveals the values of the index fields it compares.
  if (IsInternalTable()) return;
  const plat::data::TIndexDef* def = FindIndexDefOfCurrent();
  if (!def) return;
  const std::vector<std::string> names = plat::data::SplitFieldNames(def->Fields);
  const size_t n = KeyFieldCount < 0 ? names.size() : std::min(names.size(), static_cast<size_t>(KeyFieldCount));
  for (size_t i = 0; i < n; ++i) CheckFieldsReadable(names[i]);
}

bool TVrkTable::KeySearch(int32_t Mode, int32_t KeyFieldCount) {
  CheckSearchFieldsReadable(KeyFieldCount);
  TSearchModifier modifier;
  modifier.KeyFieldCount = KeyFieldCount;
  modifier.UseKeyFieldCount = true;
  return tc::SearchRecord(*this, KeyBuffer(), Mode, true, &modifier, IndexName());
}

bool TVrkTable::InternalGotoKey(bool Exact) {
  CheckActive();
  bool found = false;
  {
    TKeyStateGuard guard([this] {
      if (State() == TDataSetState::dsSetKey) SetState(TDataSetState::dsBrowse);
      SetKeyMode(0);
    });
    found = KeySearch(Exact ? 2 : 5, GetKeyFieldCount());
    guard.Done();
  }
  if (found) ResyncToCurrent(false);
  return found;
}

int TVrkTable::SetIndexFields(const std::vector<Variant>& Values) {
  const plat::data::TIndexDef& def = CurrentIndexDef("TVrkTable.SetIndexFields");
  const std::vector<TField*> fields = GetFieldList(def.Fields);
  const size_t n = std::min(fields.size(), Values.size());
  for (size_t i = 0; i < n; ++i) fields[i]->SetValue(Values[i]);
  return static_cast<int>(n);
}

bool TVrkTable::FindKey(const std::vector<Variant>& Values) {
  CheckBrowseMode();
  bool found = false;
  {
    SetState(TDataSetState::dsSetKey);
    SetKeyMode(1);
    TKeyStateGuard guard([this] {
      SetKeyMode(0);
      if (State() == TDataSetState::dsSetKey) SetState(TDataSetState::dsBrowse);
    });
    InitKeyRecord(KeyBuffer(), false);
    const int count = SetIndexFields(Values);
    found = KeySearch(2, count);
    guard.Done();
  }
  if (found) ResyncToCurrent(false);
  return found;
}

// ---- Ranges ---------------------------------------------------------------------------------

void TVrkTable::StartRangeEdit(int Which, bool Clear) {
  CheckBrowseMode();
  SetState(TDataSetState::dsSetKey);
  if (Clear) tc::InitRangeKeyRecord(*this, Which);
  SetKeyMode(2);
  SetKeyRangeIndex(static_cast<uint8_t>(Which));
}

void TVrkTable::SetRangeStart() { StartRangeEdit(0, true); }
void TVrkTable::SetRangeEnd() { StartRangeEdit(1, true); }
void TVrkTable::EditRangeStart() { StartRangeEdit(0, false); }
void TVrkTable::EditRangeEnd() { StartRangeEdit(1, false); }

void TVrkTable::ApplyRange() {
  CheckActive();
  CheckIndexesPresent();
  {
    TKeyStateGuard guard([this] {
      if (State() == TDataSetState::dsSetKey) SetState(TDataSetState::dsBrowse);
      SetKeyMode(0);
    });
    CheckSearchFieldsReadable(-1);
    tc::ApplyRange(*this, true);
    guard.Done();
  }
  First();
}

void TVrkTable::CancelRange() {
  CheckActive();
  tc::ApplyRange(*this, false);
  if (State() != TDataSetState::dsBrowse) SetState(TDataSetState::dsBrowse);
  SetKeyMode(0);
  First();
}

void TVrkTable::SetRange(const std::vector<Variant>& StartValues, const std::vector<Variant>& EndValues) {
  CheckBrowseMode();
  CheckIndexesPresent();
  CheckSearchFieldsReadable(-1);
  {
    const TDataSetState saved = State();
    SetState(TDataSetState::dsSetKey);
    SetKeyMode(2);
    TKeyStateGuard guard([this, saved] {
      SetState(saved);
      SetKeyMode(0);
    });
    tc::ResetRange(*this);
    SetKeyRangeIndex(0);
    SetIndexFields(StartValues);
    SetKeyRangeIndex(1);
    SetIndexFields(EndValues);
    tc::ApplyRange(*this, true);
    guard.Done();
  }
  First();
}

// ---- Master-detail --------------------------------------------------------------------------

void TVrkTable::ApplyMasterRange(const std::vector<TField*>& MasterFields) {
  const bool first = FirstGetRecord();
  if (!first) CheckBrowseMode();
  {
    const TDataSetState saved = State();
    SetState(TDataSetState::dsSetKey);
    SetKeyMode(2);
    TKeyStateGuard guard([this, saved] {
      SetState(saved);
      SetKeyMode(0);
    });
    tc::ResetRange(*this);
    std::vector<Variant> values;
    for (TField* f : MasterFields) values.push_back(f->Value());
    SetKeyRangeIndex(0);
    SetIndexFields(values);
    SetKeyRangeIndex(1);
    SetIndexFields(values);
    tc::ApplyRange(*this, true);
    guard.Done();
  }
  if (!first) First();
}

void TVrkTable::ApplyDeferredRange() {
  if (masterLink_.Active() && !masterLink_.Fields().empty()) ApplyMasterRange(masterLink_.Fields());
}

void TVrkTable::DoOnNewRecord() {
  if (masterLink_.Active() && !masterLink_.Fields().empty()) {
    const plat::data::TIndexDef* def = FindIndexDefOfCurrent();
    const std::vector<std::string> names = plat::data::SplitFieldNames(def ? def->Fields : std::string());
    const std::vector<TField*>& master = masterLink_.Fields();
    for (size_t i = 0; i < master.size(); ++i) {
      if (i >= names.size())
        throw plat::data::EDatabaseError("Master-detail error" + master[i]->FieldName() +
                                         " is not a valid index field for this index");
      FieldByName(names[i]).SetValue(master[i]->Value());
    }
  }
  TVrkBaseTable::DoOnNewRecord();
}

void TVrkTable::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  plat::data::TDataSet* master = MasterSource() ? MasterSource()->DataSet() : nullptr;
  if (master)
    for (const std::string& name : plat::data::SplitFieldNames(this->MasterFields()))
      if (TField* f = master->FindField(name)) MasterFields.push_back(f);
  if (Active()) UpdateIndexDefs();
  std::string fields = GetIndexFieldNames();
  if (fields.empty() && !GetIndexName().empty()) {
    const int i = IndexDefs().IndexOf(GetIndexName());
    if (i >= 0) fields = IndexDefs().Items(i).Fields;
  }
  for (const std::string& name : plat::data::SplitFieldNames(fields))
    if (TField* f = FindField(name)) DetailFields.push_back(f);
}

// ---- Component streaming --------------------------------------------------------------------

std::string TVrkTable::WriteComponentText() {
  TFormTextWriter w(Name, "TVrkTable");
  if (Active()) w.Bool("Active", true);
  if (!Filter().empty()) w.Str("Filter", Filter());
  if (Filtered()) w.Bool("Filtered", true);
  if (storeDefs_ && FieldDefs().Count() > 0) w.FieldDefs("FieldDefs", FieldDefs());
  if (storeDefs_ && IndexDefs().Count() > 0) w.IndexDefs("IndexDefs", IndexDefs());
  if (ReadOnly()) w.Bool("ReadOnly", true);
  w.Str("Version", Version());
  if (storeDefs_) w.Bool("StoreDefs", true);
  if (Memory()) w.Bool("Memory", true);
  if (!TableName().empty()) w.Str("TableName", TableName());
  if (!indexFieldNames_.empty()) w.Str("IndexFieldNames", indexFieldNames_);
  else if (!GetIndexName().empty()) w.Str("IndexName", GetIndexName());
  if (!MasterFields().empty()) w.Str("MasterFields", MasterFields());
  return w.Text();
}

void TVrkTable::ReadComponentText(const std::string& Text) {
  CheckInactive();
  const char* caller = "TVrkTable.ReadComponent";
  // Everything is read before anything changes.
  TFormTextReader r(Text, "TVrkTable", caller);
  plat::data::TFieldDefs fieldDefs;
  plat::data::TIndexDefs indexDefs;
  r.FieldDefs("FieldDefs", fieldDefs);
  r.IndexDefs("IndexDefs", indexDefs);
  const bool active = r.Bool("Active", false), filtered = r.Bool("Filtered", false);
  const bool readOnly = r.Bool("ReadOnly", false), memory = r.Bool("Memory", false);
  const bool storeDefs = r.Bool("StoreDefs", false);
  const std::string filter = r.Str("Filter"), tableName = r.Str("TableName"), indexName = r.Str("IndexName");
  const std::string indexFieldNames = r.Str("IndexFieldNames"), masterFields = r.Str("MasterFields");
  r.Str("Version");  // shown, never set

  SetLoading(true);
  TKeyStateGuard loading([this] { SetLoading(false); });
  Name = r.Name();
  SetTableName(tableName);
  SetMemory(memory);
  SetReadOnly(readOnly);
  SetFilterText(filter);
  SetFiltered(filtered);
  if (r.Has("FieldDefs")) FieldDefs().Assign(fieldDefs);
  if (r.Has("IndexDefs")) IndexDefs().Assign(indexDefs);
  storeDefs_ = storeDefs;
  SetIndexName(indexName);
  if (!indexFieldNames.empty()) SetIndexFieldNames(indexFieldNames);
  SetMasterFields(masterFields);
  streamedActive_ = active;
  loading.Done();
  Loaded();
}

void TVrkTable::Loaded() {
  SetLoading(false);
  if (streamedActive_) {
    streamedActive_ = false;
    Open();
  }
  if (!Active()) return;
  if (masterLink_.Active() && !masterLink_.Fields().empty()) ApplyMasterRange(masterLink_.Fields());
  if (GetIndexName().empty() && !indexFieldNames_.empty()) SetIndexFieldNames(indexFieldNames_);
}

// ---- Restructure ----------------------------------------------------------------------------

TRestructureFieldDefs& TVrkTable::GetRestructureFieldDefs() {
  if (!restructureFieldDefs_) {
    // A table never opened has empty lists: the new lists start from the stored table, or
    // adding one field would drop every other.
    if (FieldDefs().Count() == 0 && DataBase() && !TableName().empty()) FieldDefs().Update();
    FieldDefsToInfos(FieldDefs(), priorFieldInfos_);
    restructureFieldDefs_ = std::make_unique<TRestructureFieldDefs>();
    restructureFieldDefs_->Assign(priorFieldInfos_);
    restructureFieldDefs_->SetPriorFieldDefs(&priorFieldInfos_);
  }
  return *restructureFieldDefs_;
}

TRestructureIndexDefs& TVrkTable::GetRestructureIndexDefs() {
  if (!restructureIndexDefs_) {
    if (IndexDefs().Count() == 0) IndexDefs().Update();
    LoadStoredIndexDefs(*this);
    IndexDefsToInfos(IndexDefs(), priorIndexInfos_);
    restructureIndexDefs_ = std::make_unique<TRestructureIndexDefs>();
    restructureIndexDefs_->Assign(priorIndexInfos_);
  }
  return *restructureIndexDefs_;
}

int32_t TVrkTable::RestructureTable(const TRestructureOptions& Options) {
  const char* caller = "TVrkTable.RestructureTable";
  CheckInactive();
  if (Memory()) RaiseDatabaseError(kErrTableType, caller);
  if (!DataBase()) RaiseDatabaseError(kErrNoDatabase, caller);
  if (DataBase()->InTransaction()) RaiseDatabaseError(kErrTransactionActive, caller);
  if (Options.ChangeBlobSize && (Options.BlobSize < kMinBlobSize || Options.BlobSize > kMaxBlobSize))
    RaiseDatabaseError(kErrBlobLength, caller,
                       Format("%s is not a valid value (min. length %d, max. length %d)",
                              {std::to_string(Options.BlobSize), kMinBlobSize, kMaxBlobSize}) +
                           " bytes");
  SetMemory(false);
  // The definitions as they stand now, to compare the edited lists with.
  if (FieldDefs().Count() == 0) FieldDefs().Update();
  if (IndexDefs().Count() == 0) IndexDefs().Update();
  LoadStoredIndexDefs(*this);
  TFieldDefInfos priorFields;
  TIndexDefInfos priorIndexes;
  FieldDefsToInfos(FieldDefs(), priorFields);
  IndexDefsToInfos(IndexDefs(), priorIndexes);
  {
    // Definitions read before another restructure of this table describe records that are no
    // longer there: building on them would write a definition the records do not match.
    TTableDef stored;
    DataBase()->GetTableDef(TableName(), false, stored);
    TFieldDefInfos storedFields;
    TIndexDefInfos storedIndexes;
    TableDefToInfos(stored, storedFields, storedIndexes);
    if (!SameFields(priorFields, storedFields) ||
        (restructureFieldDefs_ && !SameFields(priorFieldInfos_, storedFields)))
      RaiseDatabaseError(kErrOlderVersion, caller,
                         "The table's definition was changed after this table read it; read its definitions again");
  }
  TRestructureFieldDefs fields;
  TRestructureIndexDefs indexes;
  fields.Assign(GetRestructureFieldDefs());
  indexes.Assign(GetRestructureIndexDefs());
  // The edited indexes name their sources in the list they were made from: point them at the
  // same indexes of the list compared with here, or every index would count as changed.
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    TRestructureIndexDef& d = *indexes.GetItem(i);
    const TIndexDefInfo* source = d.SourceIndexDef();
    if (!source) continue;
    const TIndexDefInfo* match = nullptr;
    for (const TIndexDefInfo& p : priorIndexes)
      if (SameText(p.Name, source->Name)) match = &p;
    d.SetSourceIndexDef(match);
  }
  const TRestructureLog log = [](const std::string& Line) { DBLogger().AddLine(Line); };
  fields.SetLog(log);
  indexes.SetLog(log);
  FollowRenamedFields(fields, indexes);
  fields.SetPriorFieldDefs(&priorFields);
  fields.DetermineChangeStatus(&priorFields);
  indexes.DetermineChangeStatus(&priorIndexes, fields);
  if (Options.ForceRebuild || Options.ChangeBlobSize || Options.ChangeSortOrder)
    fields.SetChangeStatus(csDataRequirementsChanged);
  TRestructureDetails details;
  details.NewFieldDefs = &fields;
  details.NewIndexDefs = &indexes;
  details.DestFieldDefs = &FieldDefs();
  details.DestIndexDefs = &IndexDefs();
  details.Options = Options;
  return InternalRestructureTable(details);
}

// ---- Import ---------------------------------------------------------------------------------

void TVrkTable::ImportData(plat::data::TDataSet& Source) {
  CheckActive();
  CheckBrowseMode();
  if (!restructureFieldDefs_)
    RaiseDatabaseError(err::ObjectNotInitialized, "TVrkTable.ImportData", "FRestructureFieldDefs");
  const std::string logSource = TableName() + ".DataImport";
  TDBLogger& log = DBLogger();
  log.Log(logSource, "Matching fields");
  // Field i of this table takes the source field named by definition i's source name.
  std::vector<TField*> sourceFields(static_cast<size_t>(Fields().Count()), nullptr);
  for (int i = 0; i < Fields().Count(); ++i) {
    TField& field = Fields()[i];
    const TRestructureFieldDef* def =
        i < restructureFieldDefs_->Count() ? restructureFieldDefs_->GetItem(i) : nullptr;
    TField* src = def && !def->SourceName().empty() ? Source.FindField(def->SourceName()) : nullptr;
    sourceFields[static_cast<size_t>(i)] = src;
    if (src)
      log.Log(logSource, Format("Source field [%s] mapped to Field [%s]", {def->SourceName(), field.FieldName()}));
    else
      log.Log(logSource, Format("No Source field set for Field [%s]", {field.FieldName()}));
  }
  const int count = Source.RecordCount();
  const int step = count > 0 ? static_cast<int>(std::nearbyint(count / 20.0)) : 0;
  int recordNo = 0;
  int inserted = 0;
  int errors = 0;
  bool cancel = false;
  Source.First();
  log.Log(logSource, "Starting import");
  while (!Source.Eof() && !cancel) {
    Append();
    for (int i = 0; i < Fields().Count(); ++i) {
      TField* src = sourceFields[static_cast<size_t>(i)];
      TField& field = Fields()[i];
      if (!src || field.DataType() == plat::data::TFieldType::ftAutoInc || field.ReadOnly()) continue;
      try {
        field.Assign(*src);
      } catch (const std::exception& e) {
        std::string value;
        try {
          value = src->AsString();
        } catch (...) {
        }
        log.Log(logSource, Format("   Record %d  Source field ", {recordNo}) + Quoted10(src->FieldName()) +
                               " could not be converted to Destination field " + Quoted10(field.FieldName()) +
                               ". Source value \"" + value + "\"   Error: " + e.what());
        ++errors;
      }
    }
    bool posted = false;
    try {
      Post();
      posted = true;
    } catch (const std::exception& e) {
      log.Log(logSource, Format("Record %d could not be added. Error: %s", {recordNo, std::string(e.what())}));
      ++errors;
      try {
        Cancel();
      } catch (...) {
      }
      // A post that failed part-way inside a transaction leaves it to be rolled back: no
      // later record can go in.
      const TBaseIOInterface* io = RecordMgr ? RecordMgr->IOInterface : nullptr;
      if (io && io->DiskMgr && io->DiskMgr->InTransaction() && io->DiskMgr->File.BatchFailed()) throw;
    }
    if (OnImportRecord) OnImportRecord(recordNo, posted);
    Source.Next();
    ++recordNo;
    if (posted) ++inserted;
    if (OnUpdateProgress && step != 0 && recordNo % step == 0)
      OnUpdateProgress(static_cast<int>(std::nearbyint(recordNo * 100.0 / count)), cancel);
  }
  log.Log(logSource, "Errors detected = " + std::to_string(errors));
  log.Log(logSource, "Records inserted = " + std::to_string(inserted));
}

}  // namespace sarnov
