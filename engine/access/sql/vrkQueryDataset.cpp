#include "engine/access/sql/vrkQueryDataset.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <unordered_set>

#include "engine/access/sql/vrkJoinEvaluator.h"
#include "engine/access/sql/vrkJoinProviderMgr.h"
#include "engine/access/sql/vrkJoinProviders.h"
#include "engine/access/sql/vrkQueryTexts.h"
#include "engine/access/vrkDatabaseServices.h"
#include "engine/access/vrkFilterMgr.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBytes.h"
#include "engine/core/storage/vrkTableHeader.h"
#include "platform/data/Assert.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/VariantOps.h"

namespace sarnov {

using plat::data::TField;
using plat::data::TFieldType;
using plat::data::VarType;

namespace {

// Appends Value's type and exact value to Key; false for a type without one.
bool AppendExactKey(std::string& Key, const Variant& Value) {
  Key.push_back(static_cast<char>(Value.Type()));
  switch (Value.Type()) {
    case VarType::Empty:
    case VarType::Null: return true;
    case VarType::Boolean: Key.push_back(Value.AsBoolean() ? '1' : '0'); return true;
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::LargeInt: Key += std::to_string(Value.AsInt64()) + '|'; return true;
    case VarType::Float:
    case VarType::DateTime: {
      const double d = Value.AsFloat();
      Key.append(reinterpret_cast<const char*>(&d), sizeof d);
      return true;
    }
    case VarType::String: {
      const std::string text = Value.AsString();
      Key += std::to_string(text.size()) + ':' + text;
      return true;
    }
    default: return false;
  }
}
// The leaves of a tree of joins without conditions (cross joins, no filter on a join); false
// when some join has one.
bool CrossLeaves(TVrkBaseJoinDataProvider* P, std::vector<TVrkNonJoinDataProvider*>& Leaves) {
  if (!P) return false;
  if (P->IsLeaf()) {
    Leaves.push_back(static_cast<TVrkNonJoinDataProvider*>(P));
    return true;
  }
  const auto* join = static_cast<const TVrkStdJoinDataProvider*>(P);
  if (P->JoinType != kJoinCross || P->HasFilter() || (join->OnCondition && join->OnCondition->Root())) return false;
  return CrossLeaves(P->Left, Leaves) && CrossLeaves(P->Right, Leaves);
}

// Adds the row source of every field under N to Sources; false when N holds a sub-select.
bool FieldSources(const TExprEvaluatorNode* N, std::vector<const TVrkExprDataProvider*>& Sources) {
  if (!N) return true;
  if (N->ExprNode && (N->ExprNode->Operator == veoSUBQUERY || N->ExprNode->Provider)) return false;
  if (N->ExprNode && N->ExprNode->Kind == enField) Sources.push_back(N->Provider);
  for (const TExprEvaluatorNode* a : N->Args)
    if (!FieldSources(a, Sources)) return false;
  return FieldSources(N->Left, Sources) && FieldSources(N->Right, Sources);
}

constexpr const char* kUnit = "vrkQueryDataset";
constexpr const char* kCaller = "TVrkQueryDataset";
constexpr int kDeleteRowsLimit = 32;

bool IsTextType(TFieldType T) {
  return T == TFieldType::ftString || T == TFieldType::ftWideString || T == TFieldType::ftFixedChar ||
         T == TFieldType::ftMemo || T == TFieldType::ftFmtMemo;
}

bool IsKeyViolation(const EVrkDatabaseError& E) { return E.ErrorCode() == err::KeyViolation; }

// The variant kind a value of a field of type T is stored as.
VarType VarTypeOfField(TFieldType T) {
  switch (T) {
    case TFieldType::ftSmallint: return VarType::SmallInt;
    case TFieldType::ftInteger: case TFieldType::ftWord: case TFieldType::ftAutoInc: return VarType::Integer;
    case TFieldType::ftLargeint: return VarType::LargeInt;
    case TFieldType::ftBoolean: return VarType::Boolean;
    case TFieldType::ftFloat: case TFieldType::ftBCD: case TFieldType::ftFMTBcd: return VarType::Float;
    case TFieldType::ftCurrency: return VarType::Currency;
    case TFieldType::ftDate: case TFieldType::ftTime: case TFieldType::ftDateTime: case TFieldType::ftTimeStamp:
      return VarType::DateTime;
    case TFieldType::ftWideString: return VarType::WideString;
    case TFieldType::ftBytes: case TFieldType::ftVarBytes: case TFieldType::ftBlob: case TFieldType::ftGraphic:
    case TFieldType::ftTypedBinary:
      return VarType::Bytes;
    default: return VarType::String;
  }
}

bool IsAggregateNode(const TVrkExprNode* N) { return N && N->Token.Kind == vstAggFunc; }

// One value of a group key, kept apart from the next: texts by the sort order's key, Null as
// one value, anything else as its type and value.
void AppendGroupKey(std::string& Key, const Variant& Value, TCompareTextFunc Compare) {
  std::string part;
  if (Value.IsNullOrEmpty()) part = "N";
  else if (!Value.IsText() || !MakeJoinHashKey(Value, Compare, false, part)) part = "V" + Value.DebugText();
  Key += std::to_string(part.size());
  Key += ':';
  Key += part;
}

// Text longer than Size bytes cut on a character boundary (as a string field stores it).
Variant CutText(const std::string& Text, int32_t Size) {
  if (Size <= 0 || static_cast<int32_t>(Text.size()) <= Size) return Variant(Text);
  size_t n = static_cast<size_t>(Size);
  while (n > 0 && (static_cast<unsigned char>(Text[n]) & 0xC0) == 0x80) --n;
  return Variant(Text.substr(0, n));
}

[[noreturn]] void SqlError(std::string_view Text) { RaiseDatabaseError(sqltext::kSqlError, kCaller, Text); }

std::atomic<uint32_t> resultCounter{0};
}  // namespace

bool TVrkQueryDataset::WritesDirectly(TFieldType T) {
  switch (T) {
    case TFieldType::ftString: case TFieldType::ftSmallint: case TFieldType::ftWord: case TFieldType::ftInteger:
    case TFieldType::ftBoolean: case TFieldType::ftFloat: case TFieldType::ftDate: case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return true;
    default:
      return false;
  }
}

std::string NewResultTableName(int32_t ItemID) {
  char buf[32];
  const uint32_t n = resultCounter.fetch_add(1) & 0xFFFFFFFFu;
  std::snprintf(buf, sizeof buf, "$Q%04X%08X", static_cast<unsigned>(ItemID) & 0xFFFFu, n);
  return buf;
}

// ---- Result columns ---------------------------------------------------------------------------

void TResultSetField::Assign(const TInternalFieldItem& Source) {
  TInternalFieldItem::Assign(Source);
  if (const auto* s = dynamic_cast<const TResultSetField*>(&Source)) {
    Column = s->Column;
    Provider = s->Provider;
    ProviderFieldNo = s->ProviderFieldNo;
    Evaluator = s->Evaluator;
    SlotEvaluators = s->SlotEvaluators;
    Computed = s->Computed;
    Value = s->Value;
  }
}

std::unique_ptr<TInternalFieldItem> TResultSetFields::NewItem() const { return std::make_unique<TResultSetField>(); }

std::string TResultNamer::Take(const std::string& Name) {
  // Field names hold at most kMaxNameLength bytes: a longer text is cut on a character boundary.
  auto cut = [](const std::string& Text, size_t Size) {
    if (Text.size() <= Size) return Text;
    while (Size > 0 && (static_cast<unsigned char>(Text[Size]) & 0xC0) == 0x80) --Size;
    return Text.substr(0, Size);
  };
  auto upper = [](std::string Text) {
    for (char& c : Text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return Text;
  };
  const size_t limit = static_cast<size_t>(kMaxNameLength);
  const std::string first = cut(Name, limit);
  int32_t counter = 0;
  std::string name = first;
  if (auto it = chains_.find(first); it != chains_.end()) std::tie(counter, name) = it->second;
  while (taken_.count(upper(name))) {
    const std::string suffix = "_" + std::to_string(++counter);
    name = cut(name, limit > suffix.size() ? limit - suffix.size() : 0) + suffix;
  }
  taken_.insert(upper(name));
  chains_[first] = {counter, name};
  return name;
}

// ---- Dataset ----------------------------------------------------------------------------------

// An aggregate column's expression, copied once per fill, with each slot a constant that
// takes the group's value before the expression is evaluated.
struct TVrkQueryDataset::TFinalExpr {
  TVrkExpr Copy;
  std::vector<TVrkExprNode*> Slots;
  TVrkExprDataProvider None;
  TExprEvaluator Evaluator;
};

TVrkQueryDataset::TVrkQueryDataset() = default;

TVrkQueryDataset::~TVrkQueryDataset() {
  try {
    Close();
  } catch (...) {
  }
}

TVrkBaseJoinDataProvider* TVrkQueryDataset::Root() const {
  plat::data::Assert(providerMgr_ != nullptr, kUnit, "Provider manager is not assigned");
  return providerMgr_->RootProvider();
}

void TVrkQueryDataset::CreateResultSet(bool Again) {
  plat::data::Assert(FieldDefs().Count() > 0, kUnit, sqltext::FieldDefsNotPrepared);
  auto empty = [this] {
    if (Memory()) {
      EmptyInPlace();
      return;
    }
    // A few rows go one by one: emptying allocates fresh index roots.
    if (RecordCount() > kDeleteRowsLimit) {
      EmptyTable();
    } else {
      for (First(); !Eof();) Delete();
    }
  };
  // A result left open by the last run is emptied where it stands (its one row kept to be
  // written over when nothing changed it since).
  served_.Rows = -1;
  if (Again && Active() && Memory() && !TableName().empty()) {
    const uint32_t kept = KeptRowServes() ? keptRow_.Address : 0;
    keptRow_ = {};
    refillAt_ = kept;
    if (!kept) empty();
    return;
  }
  keptRow_ = {};
  refillAt_ = 0;
  Close();
  SetMemory(true);
  if (TableName().empty()) SetTableName(std::string(sqltext::NoNameResult));
  if (Again && TableExists()) {
    Open();
    empty();
    return;
  }
  // The result belongs to the statement, not to the user: reading needs no right to create
  // tables.
  CheckInactive();
  PrepareCreateTable();
  CheckConnected();
  DataBase()->CreateTable(*TableDef, true);
}

void TVrkQueryDataset::WriteValue(TField& Field, const Variant& Value) {
  if (Value.IsNullOrEmpty()) {
    Field.Clear();
    return;
  }
  if (Field.IsBlob()) {
    // Blob values keep their bytes.
    Field.SetValue(Value.Type() == VarType::Bytes ? Value : Variant(Value.AsBytes()));
    return;
  }
  Field.SetValue(Value);
}

Variant TVrkQueryDataset::ColumnValue(TResultSetField& Column) {
  Variant v;
  if (Column.Evaluator) {
    Column.Evaluator->Evaluate(v);
  } else if (Column.Provider) {
    Column.Provider->GetFieldValue(Column.ProviderFieldNo, v);
  }
  return v;
}

int32_t TVrkQueryDataset::CompareValues(const Variant& A, const Variant& B) const {
  if (A.IsText() && B.IsText() && compareProc_) {
    const std::string a = A.AsString(), b = B.AsString();
    return compareProc_(a.data(), b.data(), static_cast<int32_t>(a.size()), static_cast<int32_t>(b.size()), false,
                        false);
  }
  return plat::data::CompareVariantsOrder(A, B);
}

void TVrkQueryDataset::FinishFill(int32_t Rows) {
  rowsAffected_ = Rows >= 0 ? Rows : RecordCount();
  if (standOnFirst_) First();
}

void TVrkQueryDataset::StoreSerials(uint64_t (&Serials)[3]) const {
  const TTableDef& def = *TableDef;
  const TBaseIOInterface* stores[3] = {def.RecordStore, def.IndexStore, def.BlobStore};
  for (int i = 0; i < 3; ++i) Serials[i] = stores[i] ? stores[i]->ChangeSerial() : 0;
}

void TVrkQueryDataset::KeepOneRow(uint32_t Address) {
  keptRow_ = {};
  if (!TableDef || Address == 0) return;
  keptRow_.Def = TableDef.get();
  keptRow_.Address = Address;
  StoreSerials(keptRow_.Serials);
}

void TVrkQueryDataset::ServeRows(int32_t Rows, uint32_t Address) {
  served_.Rows = -1;
  served_.Def = nullptr;
  if (!TableDef || Rows < 0 || Rows > 1 || (Rows == 1 && Address == 0) || IndexMgr->Count() != 1 ||
      IndexMgr->GetItem(0)->IndexName != kLogicalRecNoIndex || !TableDef->Header ||
      TableDef->Header->GetLastRecordID() != static_cast<uint32_t>(Rows))
    return;
  StoreSerials(served_.Serials);
  if (served_.Serials[0] == 0 || served_.Serials[1] == 0) return;
  // The fill's record buffer holds the row as written.
  const uint8_t* rec = RecBuf();
  const size_t size = TableDef->RecordSize;
  if (Rows == 1) {
    if (bytes::GetU32(rec + kRecordIDOffset) != 1 || !OwnsRecord(rec)) return;
    served_.Image.assign(rec, rec + size);
  }
  served_.Def = TableDef.get();
  served_.Rows = Rows;
  served_.Address = Rows == 1 ? Address : 0;
}

const TVrkQueryDataset::TServedRows* TVrkQueryDataset::ServedRows() const {
  if (served_.Rows < 0 || served_.Def != TableDef.get()) return nullptr;
  uint64_t now[3];
  StoreSerials(now);
  for (int i = 0; i < 3; ++i)
    if (now[i] != served_.Serials[i]) return nullptr;
  return &served_;
}

bool TVrkQueryDataset::KeptRowServes() {
  if (!keptRow_.Def || keptRow_.Def != TableDef.get() || !TableDef->Header || !TableDef->RecordStore ||
      !TableDef->IndexStore || !CanAppendLean() || IndexMgr->Count() != 1 ||
      IndexMgr->GetItem(0)->IndexName != kLogicalRecNoIndex)
    return false;
  // Memory stores count every change of a block: the same counts, the same blocks.
  uint64_t now[3];
  StoreSerials(now);
  for (int i = 0; i < 3; ++i)
    if (now[i] != keptRow_.Serials[i]) return false;
  return now[0] != 0 && now[1] != 0 && TableDef->Header->GetLastRecordID() == 1;
}

void TVrkQueryDataset::DropRefillRow() {
  if (!refillAt_) return;
  refillAt_ = 0;
  EmptyInPlace();
}

void TVrkQueryDataset::EmptyInPlace() {
  keptRow_ = {};
  refillAt_ = 0;
  served_.Rows = -1;
  TTableDef& def = *TableDef;
  for (TBaseIOInterface* store : {def.RecordStore, def.BlobStore}) {
    if (!store) continue;
    store->Empty(true);
    store->SetFirstEmpty(0);
    store->SetFirstEmptyValidated(true);
  }
  def.IndexStore->Empty(true);
  def.Header->SetLastRecordID(0);
  IndexMgr->EmptyIndexes();
  InitKeyRecord(RecBuf(), false);
  ReadAhead.Invalidate();
  ReadAhead.SetRecordCountValid(false);
  BlobCache.Clear();
  def.Header->SetModified(true);
  WriteTableHeader();
  ClearBuffers();
  InternalFirst();
}

bool TVrkQueryDataset::CanAppendLean() const {
  return Memory() && TableDef && !TableDef->UsesBlobs && TableDef->InternalFields->AutoIncFieldIndex < 0 &&
         !DataBase()->InTransaction();
}

bool TVrkQueryDataset::CanDeferHiddenIndex() {
  if (!CanAppendLean() || IndexMgr->Count() != 1) return false;
  TIndexItem& index = *IndexMgr->GetItem(0);
  return index.IndexName == kLogicalRecNoIndex && index.Tree().IsEmptyRootLeaf();
}

uint32_t TVrkQueryDataset::AppendLean() {
  TTableHeader& h = *TableDef->Header;
  uint8_t* rec = RecBuf();
  const uint32_t id = h.GetLastRecordID() + 1;
  rec[kRecordInUseOffset] = 1;
  rec[kRecordInUseOffset + 1] = 0;
  bytes::PutU32(rec + kRecordOwnerOffset, OwnerTag);
  bytes::PutU32(rec + kRecordIDOffset, id);
  if (deferredIndex_) {
    const uint32_t address = RecordMgr->AddRecord(rec);
    plat::data::Assert(address != 0, kUnit, "Add record. RecAddr = 0");
    const size_t m = static_cast<size_t>(deferredIndex_->MaximumKeySize);
    deferredEntries_.resize(deferredEntries_.size() + m);
    deferredIndex_->Tree().LeafEntryFromRecBuf(rec, address, deferredEntries_.data() + deferredEntries_.size() - m);
    h.SetLastRecordID(id);
    h.SetModified(true);
    return address;
  }
  for (int32_t i = 0; i < IndexMgr->Count(); ++i) {
    TIndexItem& index = *IndexMgr->GetItem(i);
    index.SetKeyFromRecBuf(rec, nullptr);
    if (index.FindKey(2) == 0)
      RaiseDatabaseErrorFmt(err::KeyViolation, "TVrkDataSet.AddRecord", std::string(ResText(rs::IndexName)), {index.IndexName});
  }
  const uint32_t address = RecordMgr->AddRecord(rec);
  plat::data::Assert(address != 0, kUnit, "Add record. RecAddr = 0");
  for (int32_t i = 0; i < IndexMgr->Count(); ++i) {
    TIndexItem& index = *IndexMgr->GetItem(i);
    if (index.AddKey(address) != 0)
      RaiseDatabaseErrorFmt(err::InternalError, "TVrkDataSet.AddRecord", "Failed to add key to " + std::string(ResText(rs::IndexName)),
                            {index.IndexName});
  }
  h.SetLastRecordID(id);
  h.SetModified(true);
  return address;
}

void TVrkQueryDataset::RewriteLean(uint32_t Address) {
  // The kept row's record id (the table's last) and address stay: so does its index entry.
  TTableHeader& h = *TableDef->Header;
  uint8_t* rec = RecBuf();
  rec[kRecordInUseOffset] = 1;
  rec[kRecordInUseOffset + 1] = 0;
  bytes::PutU32(rec + kRecordOwnerOffset, OwnerTag);
  bytes::PutU32(rec + kRecordIDOffset, h.GetLastRecordID());
  RecordMgr->WriteRecord(Address, rec);
  h.SetModified(true);
}

void TVrkQueryDataset::EndAppends() {
  if (TIndexItem* index = deferredIndex_) {
    // Built from what was gathered however the fill ends: every record written is indexed.
    deferredIndex_ = nullptr;
    std::vector<uint8_t> entries;
    entries.swap(deferredEntries_);
    const int64_t m = index->MaximumKeySize;
    index->Tree().BuildFromSorted(entries.data(), static_cast<int64_t>(entries.size()) / m);
    // The buffer stays for the next fill (a kept statement's rows gathered again).
    entries.clear();
    deferredEntries_.swap(entries);
  }
  RangeRecNoKnown[0] = RangeRecNoKnown[1] = false;
  ReadAhead.Invalidate();
  ReadAhead.SetRecordCountValid(false);
  TableDef->Header->SetModified(true);
  WriteTableHeader();
  ClearBuffers();
}

void TVrkQueryDataset::CopyRawColumn(const TRawColumn& Column, uint8_t* Record) {
  // Null (or the null row): the zeroed record already says so.
  const uint8_t* row = Column.Leaf->RowBytes();
  if (!row) return;
  const TInternalFieldItem& from = *Column.From;
  if (row[from.NullFlagOffset] == 0) return;
  int64_t length = from.FieldSize;
  if (from.SizeMarkerOffset != 0) {
    length = bytes::GetU16(row + from.SizeMarkerOffset);
    if (length > from.FieldSize)
      RaiseDatabaseError(err::InternalError, "TVrkDataSet.InternalGetFieldLength", "Field data length is out of range");
  }
  const TInternalFieldItem& to = *Column.To;
  // As a field write checks it: String keeps a terminator.
  if (length > (to.DataType == TFieldType::ftString ? to.FieldSize - 1 : to.FieldSize))
    RaiseDatabaseError(err::InternalError, "TVrkDataSet.DataSetSetFieldDataToRecBuf", "Field data length is out of range");
  if (to.SizeMarkerOffset != 0) bytes::PutU16(Record + to.SizeMarkerOffset, static_cast<uint16_t>(length));
  Record[to.NullFlagOffset] = 1;
  std::memcpy(Record + to.DataOffset, row + from.DataOffset, static_cast<size_t>(length));
}

void TVrkQueryDataset::FillRows(TResultSetFields& Columns, bool Distinct) {
  // CreateResultSet leaves a repeated execution's table open and empty.
  if (!Active()) Open();
  TVrkBaseJoinDataProvider* root = Root();
  TVrkNonJoinDataProvider* leaf = nullptr;
  if (live_) {
    plat::data::Assert(root && root->IsLeaf(), kUnit, sqltext::LiveRequestInvalid);
    leaf = static_cast<TVrkNonJoinDataProvider*>(root);
  }
  std::vector<uint8_t> origin;
  const int32_t count = Columns.Count();
  int32_t added = 0;
  // Rows of plain values are written straight into the record store.
  TScratch<int32_t> coreScratch(coreIndexKept_);
  std::vector<int32_t>& coreIndex = coreScratch.Items;
  coreIndex.reserve(static_cast<size_t>(FieldCount()));
  bool direct = true;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    direct = direct && WritesDirectly(Fields()[i].DataType());
    coreIndex.push_back(TableFieldIndex(&Fields()[i]));
    direct = direct && coreIndex.back() >= 0;
  }
  // The last run's one row is written over only by a lean fill of plain rows.
  const bool lean = direct && CanAppendLean();
  if (!lean || Distinct) DropRefillRow();
  if (direct) {
    // A column of a table's field of the same type and size takes the stored bytes as they
    // are (no value made and converted on the way).
    TScratch<TRawColumn> rawScratch(rawKept_);
    std::vector<TRawColumn>& raw = rawScratch.Items;
    raw.resize(static_cast<size_t>(count));
    // A one-table statement's columns read its root (no cast needed to tell).
    TVrkNonJoinDataProvider* rootLeaf = root && root->IsLeaf() ? static_cast<TVrkNonJoinDataProvider*>(root) : nullptr;
    for (int32_t i = 0; i < count && !Distinct; ++i) {
      const TResultSetField& c = *Columns.GetItem(i);
      auto* leaf = c.Computed ? nullptr
                   : rootLeaf && c.Provider == rootLeaf ? rootLeaf
                                                        : dynamic_cast<TVrkNonJoinDataProvider*>(c.Provider);
      const TInternalFieldItem* from = leaf && leaf->GetFields() ? leaf->GetFields()->GetItem(c.ProviderFieldNo) : nullptr;
      const TInternalFieldItem* to = TableDef->InternalFields->GetField(coreIndex[static_cast<size_t>(i)]);
      if (from && to && from->DataType == to->DataType && from->FieldSize == to->FieldSize &&
          WritesDirectly(from->DataType))
        raw[static_cast<size_t>(i)] = {leaf, &leaf->StoredField(c.ProviderFieldNo), to};
    }
    uint8_t* record = RecBuf();
    // The row the first row goes over (its table holds that row only), or 0.
    uint32_t refill = refillAt_;
    refillAt_ = 0;
    deferredEntries_.clear();
    deferredIndex_ = !Distinct && !refill && CanDeferHiddenIndex() ? IndexMgr->GetItem(0) : nullptr;
    // The table holds only this fill's rows: one row written is kept for the next run.
    const bool fromEmpty = refill != 0 || deferredIndex_ != nullptr;
    uint32_t lastAddress = 0;
    // DISTINCT: a row equal in every value to one written is left out here; the unique
    // index's key violation (raised for each such row) is left for rows equal only under
    // the sort order.
    std::unordered_set<std::string> written;
    std::string key;
    // The header the lean appends leave unwritten is written however the fill ends; a kept
    // row no row went over goes (the table left empty, as a fill from an empty table).
    struct TEndAppends {
      TVrkQueryDataset* Set;
      uint32_t* Refill;
      ~TEndAppends() {
        if (!Set) return;
        try {
          if (*Refill) Set->EmptyInPlace();
        } catch (...) {
        }
        try {
          Set->EndAppends();
        } catch (...) {
        }
      }
    } endAppends{lean ? this : nullptr, &refill};
    for (bool more = providerMgr_->First(); more; more = providerMgr_->Next()) {
      InitRecordBuffer(record);
      key.assign(1, '|');
      bool keyed = true;
      for (int32_t i = 0; i < count; ++i) {
        if (const TRawColumn& s = raw[static_cast<size_t>(i)]; s.Leaf) {
          CopyRawColumn(s, record);
          continue;
        }
        Variant v = ColumnValue(*Columns.GetItem(i));
        if (v.IsText() && Fields()[i].DataType() == TFieldType::ftString) v = CutText(v.AsString(), Fields()[i].Size());
        if (Distinct) keyed = AppendExactKey(key, v) && keyed;
        DataSetSetFieldDataToRecBufAsVariant(record, coreIndex[static_cast<size_t>(i)], v);
      }
      if (Distinct && keyed && !written.insert(key).second) continue;
      if (leaf) {
        const uint32_t address = leaf->CurrentAddress();
        TVrkDatasetBridge& bridge = *leaf->Bridge();
        origin.assign(bridge.RecBufSize, 0);
        bridge.ReadRecordAt(address, origin.data());
        DataSetSetFieldDataToRecBufAsVariant(record, coreIndex[static_cast<size_t>(count)],
                                             Variant(static_cast<int32_t>(address)));
        DataSetSetFieldDataToRecBufAsVariant(
            record, coreIndex[static_cast<size_t>(count) + 1],
            Variant(static_cast<int32_t>(bytes::GetU32(origin.data() + kRecordUpdateCountOffset))));
      }
      try {
        if (refill) {
          RewriteLean(refill);
          lastAddress = refill;
          refill = 0;
        } else if (lean) {
          lastAddress = AppendLean();
        } else {
          AddRecord(false);
        }
      } catch (const EVrkDatabaseError& e) {
        if (!Distinct || !IsKeyViolation(e)) throw;
        continue;
      }
      if (++added == maxRecords_) break;
    }
    if (lean) {
      endAppends.Set = nullptr;
      if (refill) {
        refill = 0;
        EmptyInPlace();
      }
      EndAppends();
      if (fromEmpty && added == 1 && !Distinct) KeepOneRow(lastAddress);
      if (fromEmpty && !Distinct && !live_) ServeRows(added, lastAddress);
    }
    FinishFill(added);
    return;
  }
  DisableControls();
  try {
    for (bool more = providerMgr_->First(); more; more = providerMgr_->Next()) {
      Append();
      for (int32_t i = 0; i < count; ++i) WriteValue(Fields()[i], ColumnValue(*Columns.GetItem(i)));
      if (leaf) {
        const uint32_t address = leaf->CurrentAddress();
        TVrkDatasetBridge& bridge = *leaf->Bridge();
        origin.assign(bridge.RecBufSize, 0);
        bridge.ReadRecordAt(address, origin.data());
        Fields()[count].SetValue(Variant(static_cast<int32_t>(address)));
        Fields()[count + 1].SetValue(Variant(static_cast<int32_t>(bytes::GetU32(origin.data() + kRecordUpdateCountOffset))));
      }
      if (Distinct) {
        try {
          Post();
        } catch (const EVrkDatabaseError& e) {
          if (!IsKeyViolation(e)) throw;
          Cancel();
          continue;
        }
      } else {
        Post();
      }
      if (++added == maxRecords_) break;
    }
  } catch (...) {
    if (State() == plat::data::TDataSetState::dsInsert) Cancel();
    EnableControls();
    throw;
  }
  EnableControls();
  FinishFill(added);
}

void TVrkQueryDataset::AddGroupItems(TFuncResultHolder& Holder, TResultSetFields& Columns) {
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    const TResultSetField& c = *Columns.GetItem(i);
    if (!c.Column || !c.Column->Aggregate) continue;
    const std::vector<TVrkExprNode*>& slots = c.Column->Slots;
    for (size_t k = 0; k < slots.size(); ++k) {
      const TVrkExprNode* node = slots[k];
      TFuncResultItem item;
      item.ColumnIndex = i;
      item.Slot = static_cast<int32_t>(k);
      if (!IsAggregateNode(node)) {
        item.GroupValue = true;
        Holder.Items.push_back(std::move(item));
        continue;
      }
      item.Kind = node->Token.SubCode;
      // DISTINCT is marked on the aggregate node itself (True).
      item.Distinct = node->Value.Type() == VarType::Boolean && node->Value.AsBoolean();
      item.Arg = node->Args.empty() ? nullptr : node->Args.front();
      // COUNT(*) is the aggregate without an argument.
      item.CountStar = item.Kind == kAggCount && !item.Arg;
      item.ArgText = item.Arg ? item.Arg->Token.Text : std::string();
      if (item.Distinct)
        item.DistinctValues = std::set<Variant, TDistinctOrder>(
            TDistinctOrder{[this](const Variant& A, const Variant& B) { return CompareValues(A, B); }});
      Holder.Items.push_back(std::move(item));
    }
  }
}

void TVrkQueryDataset::AccumulateInto(TFuncResultItem& Item, const Variant& Value) {
  if (Item.GroupValue) {
    if (Item.Count++ == 0) Item.Accumulator = Value.IsEmpty() ? Variant::Null() : Value;
    return;
  }
  if (Item.CountStar) {
    ++Item.Count;
    return;
  }
  if (Value.IsNullOrEmpty()) return;
  if (Item.Distinct) {
    // Stored as the argument's type and size; a value that does not fit is an error.
    const TVrkExprNode* arg = Item.Arg;
    const TFieldType type = arg ? arg->DataType : TFieldType::ftUnknown;
    Variant v = Value;
    if (type != TFieldType::ftUnknown) {
      try {
        v = Value.ConvertTo(VarTypeOfField(type));
      } catch (const std::exception&) {
        SqlError(ResText(65116));
      }
      if (v.IsText() && arg->DataSize > 0 && (type == TFieldType::ftString || type == TFieldType::ftFixedChar) &&
          static_cast<int32_t>(v.AsString().size()) > arg->DataSize)
        SqlError(ResText(65116));
    }
    Item.DistinctValues.insert(std::move(v));  // a value held already is not kept again
    return;
  }
  if ((Item.Kind == kAggSum || Item.Kind == kAggAvg) && Value.IsText()) SqlError(sqltext::InvalidAggResultType);
  switch (Item.Kind) {
    case kAggSum:
    case kAggAvg:
      Item.Accumulator = Variant(Item.Count == 0 ? Value.AsFloat() : Item.Accumulator.AsFloat() + Value.AsFloat());
      break;
    case kAggMax:
      if (Item.Count == 0 || CompareValues(Value, Item.Accumulator) > 0) Item.Accumulator = Value;
      break;
    case kAggMin:
      if (Item.Count == 0 || CompareValues(Value, Item.Accumulator) < 0) Item.Accumulator = Value;
      break;
    default:
      break;
  }
  ++Item.Count;
}

Variant TVrkQueryDataset::FinalValue(TFuncResultItem& Item) {
  if (Item.GroupValue) return Item.Accumulator;
  if (Item.Distinct && !Item.CountStar) {
    const auto& values = Item.DistinctValues;
    const bool text = !values.empty() && values.begin()->IsText();
    if (text && (Item.Kind == kAggSum || Item.Kind == kAggAvg)) SqlError(sqltext::InvalidAggResultType);
    TFuncResultItem plain;
    plain.Kind = Item.Kind;
    for (const Variant& v : values) {
      if (Item.Kind == kAggCount) {
        ++plain.Count;
        continue;
      }
      AccumulateInto(plain, v);
    }
    return FinalValue(plain);
  }
  switch (Item.Kind) {
    case kAggCount: return Variant(Item.Count);
    case kAggAvg: return Variant(Item.Count == 0 ? 0.0 : Item.Accumulator.AsFloat() / Item.Count);
    default: return Item.Count == 0 ? Variant::Null() : Item.Accumulator;
  }
}

void TVrkQueryDataset::ForEachFinalValue(TFuncResultHolder& Holder, TResultSetFields& Columns,
                                         const std::function<void(int32_t, const Variant&)>& Write) {
  std::vector<TFuncResultItem>& items = Holder.Items;
  for (size_t first = 0; first < items.size();) {
    const int32_t column = items[first].ColumnIndex;
    size_t end = first;
    while (end < items.size() && items[end].ColumnIndex == column) ++end;
    TResultSetField& c = *Columns.GetItem(column);
    TVrkExprNode* whole = c.Column->AggregateExpr;
    if (!whole) {
      Write(column, FinalValue(items[first]));
      first = end;
      continue;
    }
    // The expression around the aggregates, each slot replaced by its group's value.
    if (finals_.size() < static_cast<size_t>(Columns.Count())) finals_.resize(static_cast<size_t>(Columns.Count()));
    std::unique_ptr<TFinalExpr>& final = finals_[static_cast<size_t>(column)];
    if (!final) {
      final = std::make_unique<TFinalExpr>();
      final->Copy.CopyTree(whole);
      CollectAggregateSlots(final->Copy.Root(), final->Slots);
      plat::data::Assert(final->Slots.size() == c.Column->Slots.size(), kUnit, sqltext::AggFinalNotPrepared);
      for (TVrkExprNode* slot : final->Slots) {
        slot->Operator = coCONST2;
        slot->Kind = enConst;
        slot->Args.clear();
        slot->Left = slot->Right = nullptr;
      }
      final->Evaluator.SetCompareProc(compareProc_);
      final->Evaluator.Prepare(&final->None, final->Copy.Root());
      plat::data::Assert(final->Evaluator.IsPrepared(), kUnit, sqltext::AggFinalNotPrepared);
    }
    plat::data::Assert(end - first == final->Slots.size(), kUnit, sqltext::AggFinalNotPrepared);
    for (size_t k = first; k < end; ++k)
      final->Slots[static_cast<size_t>(items[k].Slot)]->Value = FinalValue(items[k]);
    Variant value;
    final->Evaluator.ClearValues();
    final->Evaluator.Evaluate(value);
    Write(column, value);
    first = end;
  }
}

void TVrkQueryDataset::WriteFinalValues(TResultSetFields& Columns) {
  for (auto& holder : holders_) {
    GotoBookmark(holder->Bookmark);
    Edit();
    ForEachFinalValue(*holder, Columns,
                      [this](int32_t Column, const Variant& Value) { WriteValue(Fields()[Column], Value); });
    Post();
  }
}

bool TVrkQueryDataset::WriteGroupRows(const std::vector<int32_t>& KeyColumns, const std::vector<int32_t>& CoreIndex,
                                      TResultSetFields& Columns, bool SkipEqual) {
  uint8_t* record = RecBuf();
  auto put = [&](int32_t Column, Variant Value) {
    if (Value.IsText() && Fields()[Column].DataType() == TFieldType::ftString)
      Value = CutText(Value.AsString(), Fields()[Column].Size());
    DataSetSetFieldDataToRecBufAsVariant(record, CoreIndex[static_cast<size_t>(Column)], Value);
  };
  for (auto& holder : holders_) {
    InitRecordBuffer(record);
    for (size_t k = 0; k < KeyColumns.size(); ++k) put(KeyColumns[k], holder->KeyValues[k]);
    ForEachFinalValue(*holder, Columns, put);
    try {
      AddRecord(false);
    } catch (const EVrkDatabaseError& e) {
      if (!IsKeyViolation(e)) throw;
      if (!SkipEqual) return false;
    }
  }
  return true;
}

void TVrkQueryDataset::PostGroupRows(const std::vector<int32_t>& KeyColumns, TResultSetFields& Columns) {
  for (auto& holder : holders_) {
    Append();
    for (size_t k = 0; k < KeyColumns.size(); ++k) WriteValue(Fields()[KeyColumns[k]], holder->KeyValues[k]);
    ForEachFinalValue(*holder, Columns,
                      [this](int32_t Column, const Variant& Value) { WriteValue(Fields()[Column], Value); });
    try {
      Post();
    } catch (const EVrkDatabaseError& e) {
      if (!IsKeyViolation(e)) throw;
      Cancel();
    }
  }
}

void TVrkQueryDataset::FillGroups(TResultSetFields& Columns, bool Grouped, TResultSetFields* Keys) {
  const bool moreKeys = Grouped && Keys && Keys->Count() > 0;
  if (!Active()) Open();
  DropRefillRow();
  holders_.clear();
  groups_.clear();
  finals_.clear();
  distinctValuesHeld_ = 0;
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    const TSelectFieldItem* c = Columns.GetItem(i)->Column;
    if (!c || !c->Aggregate) continue;
    for (const TVrkExprNode* slot : c->Slots) {
      const int32_t kind = IsAggregateNode(slot) ? slot->Token.SubCode : 0;
      if ((kind == kAggSum || kind == kAggAvg) && !slot->Args.empty() && IsTextType(slot->Args.front()->DataType))
        SqlError(sqltext::InvalidAggResultType);
    }
  }
  TVrkBaseJoinDataProvider* root = Root();
  // A lone COUNT(*) over one table without a residual condition: the table's row count.
  if (!Grouped && Columns.Count() == 1 && root && root->IsLeaf() && !providerMgr_->HasResidualFilter()) {
    const TSelectFieldItem* c = Columns.GetItem(0)->Column;
    const TVrkExprNode* arg = c ? c->AggregateArg : nullptr;
    if (c && c->Aggregate && c->AggregateKind == kAggCount && !c->AggregateDistinct && !c->AggregateExpr &&
        (!arg || IsAggregateNode(arg))) {
      providerMgr_->Prepare();
      auto* leaf = static_cast<TVrkNonJoinDataProvider*>(root);
      Append();
      Fields()[0].SetValue(Variant(static_cast<int32_t>(leaf->Rows().size())));
      Post();
      rowsAffected_ = 1;
      First();
      return;
    }
  }
  // Aggregates whose value does not depend on how often each value comes (MIN, MAX, any
  // DISTINCT one) over a cross product without conditions, all reading one table: that
  // table's rows give the same values, when every other table has a row.
  TVrkNonJoinDataProvider* soleLeaf = Grouped ? nullptr : SoleAggregateLeaf(Columns, root);
  bool emptyProduct = false;
  if (soleLeaf) {
    providerMgr_->Prepare();
    std::vector<TVrkNonJoinDataProvider*> leaves;
    CrossLeaves(root, leaves);
    for (TVrkNonJoinDataProvider* leaf : leaves)
      if (leaf != soleLeaf && !leaf->First()) emptyProduct = true;
  }
  // COUNT(*) alone over such a product: the product of the tables' row counts.
  int64_t countProduct = Grouped || soleLeaf ? -1 : CrossProductCount(Columns, root);
  auto firstRow = [&] {
    if (countProduct >= 0) return false;
    return soleLeaf ? !emptyProduct && soleLeaf->First() : providerMgr_->First();
  };
  auto nextRow = [&] { return soleLeaf ? soleLeaf->Next() : providerMgr_->Next(); };
  std::vector<int32_t> keyColumns;
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    const TSelectFieldItem* c = Columns.GetItem(i)->Column;
    if (!c || !c->Aggregate) keyColumns.push_back(i);
  }
  auto newHolder = [&]() -> TFuncResultHolder& {
    holders_.push_back(std::make_unique<TFuncResultHolder>());
    TFuncResultHolder& h = *holders_.back();
    AddGroupItems(h, Columns);
    return h;
  };
  if (!Grouped) {
    Append();
    Post();
    TFuncResultHolder& h = newHolder();
    h.Bookmark = GetBookmark();
    h.Name = itemName_ + "0";
    if (countProduct >= 0)
      for (TFuncResultItem& item : h.Items) item.Count = static_cast<int32_t>(countProduct);
  }
  // Groups are told apart by their key texts; their rows are written once, at the end,
  // straight into the record store. The index may hold two texts as equal (the sort
  // order): such a pair fails there with a key violation, and the groups are then made
  // again, each new group's row posted at once so that the index finds the group it
  // belongs to.
  std::vector<int32_t> coreIndex;
  bool direct = Grouped;
  for (int32_t i = 0; i < FieldCount() && direct; ++i) {
    direct = WritesDirectly(Fields()[i].DataType());
    coreIndex.push_back(FieldIndexOf(Fields()[i].FieldName()));
    direct = direct && coreIndex.back() >= 0;
  }
  bool textKeys = false;
  for (int32_t k : keyColumns) textKeys = textKeys || k >= FieldCount() || IsTextType(Fields()[k].DataType());
  // With keys beside the columns the key texts themselves tell groups apart (no index does).
  if (moreKeys) textKeys = false;
  // False when the groups must be made again the posting way.
  auto fill = [&](bool deferred) -> bool {
    std::vector<Variant> keyValues(keyColumns.size());
    std::string key;
    for (bool more = firstRow(); more; more = nextRow()) {
      TFuncResultHolder* holder = holders_.empty() ? nullptr : holders_.front().get();
      if (Grouped) {
        key.clear();
        for (size_t k = 0; k < keyColumns.size(); ++k) {
          TResultSetField& c = *Columns.GetItem(keyColumns[k]);
          keyValues[k] = ColumnValue(c);
          const Variant& v = keyValues[k];
          // The value as the column stores it: one key text per distinct stored value.
          Variant stored = v;
          if (!v.IsNullOrEmpty()) {
            try {
              stored = v.ConvertTo(VarTypeOfField(c.DataType));
            } catch (const std::exception&) {
            }
          }
          if (moreKeys) {
            AppendGroupKey(key, stored, compareProc_);
          } else {
            key += stored.DebugText();
            key += '\x1f';
          }
        }
        for (int32_t k = 0; moreKeys && k < Keys->Count(); ++k)
          AppendGroupKey(key, ColumnValue(*Keys->GetItem(k)), compareProc_);
        auto it = groups_.find(key);
        if (it != groups_.end()) {
          holder = it->second;
        } else if (deferred) {
          TFuncResultHolder& h = newHolder();
          h.KeyValues = keyValues;
          holder = &h;
          groups_.emplace(key, holder);
          if (maxRecords_ > 0 && static_cast<int32_t>(holders_.size()) > maxRecords_) {
            // Texts the index holds as equal would make fewer groups.
            if (textKeys) return false;
            RaiseDatabaseErrorFmt(sqltext::kSqlError, kCaller, ResText(sqltext::kResultLimit), {maxRecords_});
          }
        } else {
          Append();
          for (size_t k = 0; k < keyColumns.size(); ++k) WriteValue(Fields()[keyColumns[k]], keyValues[k]);
          bool existing = false;
          try {
            Post();
          } catch (const EVrkDatabaseError& e) {
            if (!IsKeyViolation(e)) throw;
            Cancel();
            existing = true;
          }
          // The group's row (also when the index holds an equal key under another key text).
          std::string names;
          plat::data::VariantArray values;
          for (size_t k = 0; k < keyColumns.size(); ++k) {
            names += (k ? ";" : "") + Fields()[keyColumns[k]].FieldName();
            values.push_back(keyValues[k].IsEmpty() ? Variant::Null() : keyValues[k]);
          }
          if (!Locate(names, keyValues.size() == 1 ? values.front() : Variant(values), {}))
            plat::data::AssertionFailed(kUnit, "Group row not found");
          const plat::data::TBookmark mark = GetBookmark();
          holder = nullptr;
          if (existing)
            for (auto& h : holders_)
              if (h->Bookmark == mark) holder = h.get();
          if (!holder) {
            TFuncResultHolder& h = newHolder();
            h.Bookmark = mark;
            h.Name = itemName_ + std::to_string(bytes::GetU32(h.Bookmark.data()));
            holder = &h;
          }
          groups_.emplace(key, holder);
          if (maxRecords_ > 0 && static_cast<int32_t>(holders_.size()) > maxRecords_)
            RaiseDatabaseErrorFmt(sqltext::kSqlError, kCaller, ResText(sqltext::kResultLimit), {maxRecords_});
        }
      }
      if (!holder) continue;
      for (TFuncResultItem& item : holder->Items) {
        // A group's value is read on its first row.
        if (item.CountStar || (item.GroupValue && item.Count > 0)) {
          AccumulateInto(item, Variant());
          continue;
        }
        const auto& evaluator = Columns.GetItem(item.ColumnIndex)->SlotEvaluators[static_cast<size_t>(item.Slot)];
        Variant v;
        if (evaluator) evaluator->Evaluate(v);
        AccumulateInto(item, v);
      }
    }
    for (const auto& h : holders_)
      for (const TFuncResultItem& item : h->Items)
        distinctValuesHeld_ += static_cast<int64_t>(item.DistinctValues.size());
    if (!deferred) {
      WriteFinalValues(Columns);
      return true;
    }
    if (moreKeys && !direct) {
      PostGroupRows(keyColumns, Columns);
      return true;
    }
    return WriteGroupRows(keyColumns, coreIndex, Columns, moreKeys);
  };
  if (!fill(direct || moreKeys)) {
    // Back to an empty result and no groups; then posting each new group.
    if (RecordCount() > kDeleteRowsLimit) {
      EmptyTable();
    } else {
      for (First(); !Eof();) Delete();
    }
    holders_.clear();
    groups_.clear();
    distinctValuesHeld_ = 0;
    fill(false);
  }
  holders_.clear();
  groups_.clear();
  finals_.clear();
  FinishFill();
}

TVrkNonJoinDataProvider* TVrkQueryDataset::SoleAggregateLeaf(TResultSetFields& Columns, TVrkBaseJoinDataProvider* Root) {
  if (!Root || Root->IsLeaf() || providerMgr_->HasResidualFilter()) return nullptr;
  std::vector<TVrkNonJoinDataProvider*> leaves;
  if (!CrossLeaves(Root, leaves)) return nullptr;
  std::vector<const TVrkExprDataProvider*> sources;
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    const TResultSetField& c = *Columns.GetItem(i);
    if (!c.Column || !c.Column->Aggregate) return nullptr;
    const std::vector<TVrkExprNode*>& slots = c.Column->Slots;
    if (c.SlotEvaluators.size() != slots.size()) return nullptr;
    for (size_t k = 0; k < slots.size(); ++k) {
      const TVrkExprNode* node = slots[k];
      if (!IsAggregateNode(node) || node->Args.empty() || !c.SlotEvaluators[k]) return nullptr;
      const bool distinct = node->Value.Type() == VarType::Boolean && node->Value.AsBoolean();
      const int32_t kind = node->Token.SubCode;
      if (kind != kAggMin && kind != kAggMax && !distinct) return nullptr;
      if (!FieldSources(c.SlotEvaluators[k]->Root(), sources)) return nullptr;
    }
  }
  if (sources.empty()) return nullptr;
  for (TVrkNonJoinDataProvider* leaf : leaves)
    if (std::all_of(sources.begin(), sources.end(), [&](const TVrkExprDataProvider* s) { return s == leaf; }))
      return leaf;
  return nullptr;
}

int64_t TVrkQueryDataset::CrossProductCount(TResultSetFields& Columns, TVrkBaseJoinDataProvider* Root) {
  if (!Root || Root->IsLeaf() || providerMgr_->HasResidualFilter()) return -1;
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    const TSelectFieldItem* c = Columns.GetItem(i)->Column;
    if (!c || !c->Aggregate) return -1;
    for (const TVrkExprNode* slot : c->Slots) {
      const bool distinct = slot->Value.Type() == VarType::Boolean && slot->Value.AsBoolean();
      if (!IsAggregateNode(slot) || slot->Token.SubCode != kAggCount || !slot->Args.empty() || distinct) return -1;
    }
  }
  std::vector<TVrkNonJoinDataProvider*> leaves;
  if (!CrossLeaves(Root, leaves)) return -1;
  providerMgr_->Prepare();
  int64_t product = 1;
  for (TVrkNonJoinDataProvider* leaf : leaves) {
    const auto rows = static_cast<int64_t>(leaf->Rows().size());
    // Past the count's range the rows are counted one by one, as before.
    if (__builtin_mul_overflow(product, rows, &product) || product > INT32_MAX) return -1;
  }
  return product;
}

void TVrkQueryDataset::ApplyHaving(const TVrkExpr* Expr) {
  if (!Expr || !Expr->Root()) return;
  TVrkExprDBDataProvider provider;
  provider.SetDataset(this);
  TExprEvaluator evaluator;
  evaluator.SetCompareProc(compareProc_);
  evaluator.SetNullIsUnknown(true);
  evaluator.Prepare(&provider, Expr->Root());
  DisableControls();
  try {
    First();
    while (!Eof()) {
      std::copy_n(ActiveBuffer(), RecBufSize, provider.RecordBuffer.data());
      evaluator.ClearValues();
      if (evaluator.EvaluateAsBoolean()) Next();
      else Delete();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  FinishFill();
}

void TVrkQueryDataset::SetReadOnlyColumns(const TResultSetFields& Columns) {
  for (int32_t i = 0; i < Columns.Count() && i < FieldCount(); ++i)
    if (Columns.GetItem(i)->Computed) Fields()[i].SetReadOnly(true);
}

// ---- Work-table operations --------------------------------------------------------------------

TField& TVrkQueryDataset::InsertField(size_t Column, const std::string& Name) {
  if (insertFieldAt_.size() <= Column) insertFieldAt_.resize(Column + 1, -1);
  const int32_t at = insertFieldAt_[Column];
  if (at >= 0 && at < FieldCount()) {
    TField& f = Fields()[at];
    if (f.FieldName() == Name) return f;
  }
  TField& f = FieldByName(Name);
  insertFieldAt_[Column] = f.Index();
  return f;
}

bool TVrkQueryDataset::InsertsDirectly(const TResultSetFields& List) {
  if (State() != plat::data::TDataSetState::dsBrowse || HasDataSources() || CalcFieldsSize() > 0 || !CanModify())
    return false;
  if (BeforeInsert || AfterInsert || BeforeScroll || AfterScroll || OnNewRecord || BeforePost || AfterPost ||
      OnPostError || OnCalcFields)
    return false;
  for (const auto& f : Fields())
    if (f->OnChange || f->OnValidate) return false;
  insertFields_.clear();
  for (int32_t i = 0; i < List.Count(); ++i) {
    TField& f = InsertField(static_cast<size_t>(i), List.GetItem(i)->FieldName);
    if (f.IsBlob() || f.IsCalculated() || TableFieldIndex(&f) < 0) return false;
    insertFields_.push_back(&f);
  }
  return true;
}

void TVrkQueryDataset::InsertRow(const TResultSetFields& List, const Variant* const* Values) {
  if (InsertsDirectly(List)) {
    // The record is made as an insert would make it (zeros, then the fields' defaults), the
    // values go straight into it, and the post's check and write follow.
    insertRecord_.assign(RecordBufferSize(), 0);
    InternalInitRecord(insertRecord_.data());
    LoadRecordBuffer(insertRecord_.data());
    uint8_t* rec = RecBuf();
    SetWriteRecord(rec);
    try {
      for (int32_t i = 0; i < List.Count(); ++i)
        WriteValue(*insertFields_[static_cast<size_t>(i)], Values ? *Values[i] : List.GetItem(i)->Value);
    } catch (...) {
      SetWriteRecord(nullptr);
      throw;
    }
    SetWriteRecord(nullptr);
    CheckRequiredFieldsIn(rec);
    // Locked as a post locks: the write lock for the write, given back after it.
    UnderWriteLock([&] { AddRecord(true); });
    if (!CallerTableLock) UnlockTable();
    rowsAffected_ = 1;
    return;
  }
  Append();
  try {
    for (int32_t i = 0; i < List.Count(); ++i) {
      const TResultSetField& f = *List.GetItem(i);
      WriteValue(InsertField(static_cast<size_t>(i), f.FieldName), Values ? *Values[i] : f.Value);
    }
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
  rowsAffected_ = 1;
}

void TVrkQueryDataset::InsertRows(const TResultSetFields& List, plat::data::TDataSet& Source) {
  rowsAffected_ = 0;
  const int32_t n = std::min<int32_t>(List.Count(), Source.FieldCount());
  for (Source.First(); !Source.Eof(); Source.Next()) {
    Append();
    try {
      for (int32_t i = 0; i < n; ++i) WriteValue(FieldByName(List.GetItem(i)->FieldName), Source.Fields()[i].Value());
      Post();
    } catch (...) {
      Cancel();
      throw;
    }
    ++rowsAffected_;
  }
}

namespace {
// The bookmark of the record read into Record from Address (its address and record id).
plat::data::TBookmark BookmarkOf(uint32_t Address, const uint8_t* Record) {
  plat::data::TBookmark mark(8, 0);
  bytes::PutU32(mark.data(), Address);
  bytes::PutU32(mark.data() + 4, bytes::GetU32(Record + kRecordIDOffset));
  return mark;
}
}  // namespace

void TVrkQueryDataset::DeleteRows(bool All, const std::vector<uint32_t>& Addresses) {
  rowsAffected_ = 0;
  if (All) {
    rowsAffected_ = RecordCount();
    EmptyTable();
    return;
  }
  if (Addresses.empty()) return;
  CheckBrowseMode();
  CheckCanModify();
  // Each record where the search found it, under one write lock; the cursor stays put.
  TLockBracket bracket(*this, true);
  for (uint32_t address : Addresses) {
    DeleteRecordAt(address);
    ++rowsAffected_;
  }
  bracket.Release();
}

void TVrkQueryDataset::UpdateRows(bool All, const std::vector<uint32_t>& Addresses,
                                  TVrkUpdateRowConstructor& SetList, TVrkExprDBDataProvider& provider, bool Prepared) {
  rowsAffected_ = 0;
  std::vector<uint32_t> all;
  if (All) {
    for (First(); !Eof(); Next()) all.push_back(bytes::GetU32(ActiveBuffer() + TableDef->RecordSize + kTrailerAddress));
  }
  const std::vector<uint32_t>& targets = All ? all : Addresses;
  if (!Prepared || setFields_.size() != static_cast<size_t>(SetList.Count())) {
    provider.SetDataset(this);
    setFields_.assign(static_cast<size_t>(SetList.Count()), nullptr);
    setDirect_ = true;
    for (int32_t i = 0; i < SetList.Count(); ++i) {
      TVrkUpdateRowConstructorElement* e = SetList.GetItem(i);
      TField* f = &FieldByName(e->ColumnName);
      setFields_[static_cast<size_t>(i)] = f;
      e->FieldIndex = FieldIndexOf(e->ColumnName);
      // Blob values go through the edit's blob streams.
      setDirect_ = setDirect_ && !f->IsBlob() && !f->IsCalculated();
    }
    SetList.Prepare(&provider);
    // Values read from sub-selects are computed before the record is locked, as an edit has it.
    setDirect_ = setDirect_ && !SetList.ReadsSubselect();
  }
  const std::vector<TField*>& fieldOf = setFields_;
  const bool direct = setDirect_;
  std::vector<Variant>& values = setValues_;
  values.resize(static_cast<size_t>(SetList.Count()));
  // Every SET value is computed from the row as it was before the change.
  auto computeValues = [&] {
    for (int32_t i = 0; i < SetList.Count(); ++i) values[static_cast<size_t>(i)] = SetList.GetItem(i)->GetValue();
  };
  if (!direct) {
    for (uint32_t address : targets) {
      provider.GotoRecord(address);
      computeValues();
      // The record the SET values were computed from, read once.
      GotoBookmark(BookmarkOf(address, provider.RecordBuffer.data()));
      Edit();
      try {
        for (int32_t i = 0; i < SetList.Count(); ++i)
          WriteValue(*fieldOf[static_cast<size_t>(i)], values[static_cast<size_t>(i)]);
        Post();
      } catch (...) {
        Cancel();
        throw;
      }
      ++rowsAffected_;
    }
    return;
  }
  if (targets.empty()) return;
  CheckBrowseMode();
  CheckCanModify();
  // Each record where the search found it, under one write lock; the cursor stays put.
  TLockBracket bracket(*this, true);
  for (uint32_t address : targets) {
    UpdateFoundRow(address, provider, fieldOf, computeValues);
    ++rowsAffected_;
  }
  bracket.Release();
}

void TVrkQueryDataset::UpdateFoundRow(uint32_t Address, TVrkExprDBDataProvider& Row,
                                      const std::vector<TField*>& Fields, const std::function<void()>& ComputeValues) {
  // As an edit: the record is locked first, then read; the SET values are computed from the
  // record as read under its lock, and a slot that no longer holds a record of this table
  // refuses the write.
  LockRecordAt(Address);
  try {
    Row.GotoRecord(Address);
    const uint8_t* stored = Row.RecordBuffer.data();
    if (!OwnsRecord(stored)) RaiseDatabaseError(8708, "TVrkQueryDataset.UpdateRows");
    ComputeValues();
    uint8_t* rec = RecBuf();
    std::memcpy(rec, stored, RecBufSize);
    RecordMgr->KeepCopy(rec);
    RecordState = 1;
    SetWriteRecord(rec);
    try {
      for (size_t i = 0; i < Fields.size(); ++i) WriteValue(*Fields[i], setValues_[i]);
    } catch (...) {
      SetWriteRecord(nullptr);
      throw;
    }
    SetWriteRecord(nullptr);
    CheckRequiredFieldsIn(rec);
    UpdateRecordAt(Address, stored);
  } catch (...) {
    UnlockRecordAt(Address);
    throw;
  }
  UnlockRecordAt(Address);
}

void TVrkQueryDataset::ListRecords(std::vector<uint32_t>& Addresses) {
  Addresses.clear();
  TVrkBaseJoinDataProvider* root = Root();
  plat::data::Assert(root && root->IsLeaf(), kUnit, sqltext::RootProviderIncorrect);
  auto* leaf = static_cast<TVrkNonJoinDataProvider*>(root);
  for (bool more = providerMgr_->First(); more; more = providerMgr_->Next()) Addresses.push_back(leaf->CurrentAddress());
}

}  // namespace sarnov
