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
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBytes.h"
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

// The node of Root's tree that is an aggregate, or null.
TVrkExprNode* FindAggregate(TVrkExprNode* Root) {
  std::vector<TVrkExprNode*> todo{Root};
  while (!todo.empty()) {
    TVrkExprNode* n = todo.back();
    todo.pop_back();
    if (!n) continue;
    if (IsAggregateNode(n)) return n;
    todo.push_back(n->Left);
    todo.push_back(n->Right);
    for (TVrkExprNode* a : n->Args) todo.push_back(a);
  }
  return nullptr;
}

// Field types whose values the record store takes from a Variant as they are.
bool WritesDirectly(TFieldType T) {
  switch (T) {
    case TFieldType::ftString: case TFieldType::ftSmallint: case TFieldType::ftWord: case TFieldType::ftInteger:
    case TFieldType::ftBoolean: case TFieldType::ftFloat: case TFieldType::ftDate: case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return true;
    default:
      return false;
  }
}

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
    // A few rows go one by one: emptying allocates fresh index roots in the memory store.
    if (RecordCount() > kDeleteRowsLimit) {
      EmptyTable();
    } else {
      for (First(); !Eof();) Delete();
    }
  };
  // A result left open by the last run is emptied where it stands.
  if (Again && Active() && Memory() && !TableName().empty()) {
    empty();
    return;
  }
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

void TVrkQueryDataset::FinishFill() {
  rowsAffected_ = RecordCount();
  if (standOnFirst_) First();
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
  std::vector<int32_t> coreIndex;
  bool direct = true;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    direct = direct && WritesDirectly(Fields()[i].DataType());
    coreIndex.push_back(FieldIndexOf(Fields()[i].FieldName()));
    direct = direct && coreIndex.back() >= 0;
  }
  if (direct) {
    uint8_t* record = RecBuf();
    // DISTINCT: a row equal in every value to one written is left out here; the unique
    // index's key violation (raised for each such row) is left for rows equal only under
    // the sort order.
    std::unordered_set<std::string> written;
    std::string key;
    for (bool more = providerMgr_->First(); more; more = providerMgr_->Next()) {
      InitRecordBuffer(record);
      key.assign(1, '|');
      bool keyed = true;
      for (int32_t i = 0; i < count; ++i) {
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
        AddRecord(false);
      } catch (const EVrkDatabaseError& e) {
        if (!Distinct || !IsKeyViolation(e)) throw;
        continue;
      }
      if (maxRecords_ > 0 && ++added >= maxRecords_) break;
    }
    FinishFill();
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
      if (maxRecords_ > 0 && ++added >= maxRecords_) break;
    }
  } catch (...) {
    if (State() == plat::data::TDataSetState::dsInsert) Cancel();
    EnableControls();
    throw;
  }
  EnableControls();
  FinishFill();
}

void TVrkQueryDataset::AddGroupItems(TFuncResultHolder& Holder, TResultSetFields& Columns) {
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    const TResultSetField& c = *Columns.GetItem(i);
    if (!c.Column || !c.Column->Aggregate) continue;
    TFuncResultItem item;
    item.ColumnIndex = i;
    item.Kind = c.Column->AggregateKind;
    item.Distinct = c.Column->AggregateDistinct;
    const TVrkExprNode* arg = c.Column->AggregateArg;
    // COUNT(*) is the aggregate without an argument (its argument node is itself).
    item.CountStar = item.Kind == kAggCount && (!arg || IsAggregateNode(arg));
    item.ArgText = arg ? arg->Token.Text : std::string();
    if (item.Distinct)
      item.DistinctValues = std::set<Variant, TDistinctOrder>(
          TDistinctOrder{[this](const Variant& A, const Variant& B) { return CompareValues(A, B); }});
    Holder.Items.push_back(std::move(item));
  }
}

void TVrkQueryDataset::AccumulateInto(TFuncResultItem& Item, const Variant& Value, const TResultSetField& Column) {
  if (Item.CountStar) {
    ++Item.Count;
    return;
  }
  if (Value.IsNullOrEmpty()) return;
  if (Item.Distinct) {
    // Stored as the argument's type and size; a value that does not fit is an error.
    const TVrkExprNode* arg = Column.Column->AggregateArg;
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

Variant TVrkQueryDataset::FinalValue(TFuncResultItem& Item, TResultSetField& Column) {
  Variant result;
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
      AccumulateInto(plain, v, Column);
    }
    plain.Distinct = false;
    return FinalValue(plain, Column);
  }
  switch (Item.Kind) {
    case kAggCount: result = Variant(Item.Count); break;
    case kAggAvg: result = Variant(Item.Count == 0 ? 0.0 : Item.Accumulator.AsFloat() / Item.Count); break;
    default: result = Item.Count == 0 ? Variant::Null() : Item.Accumulator; break;
  }
  return result;
}

Variant TVrkQueryDataset::FinalColumnValue(TFuncResultItem& Item, TResultSetField& Column) {
  Variant value = FinalValue(Item, Column);
  if (TVrkExprNode* whole = Column.Column->AggregateExpr) {
    // The expression around the aggregate, with the aggregate replaced by its value.
    TVrkExpr copy;
    copy.CopyTree(whole);
    TVrkExprNode* agg = FindAggregate(copy.Root());
    plat::data::Assert(agg != nullptr, kUnit, sqltext::AggFinalNotPrepared);
    agg->Operator = coCONST2;
    agg->Kind = enConst;
    agg->Value = value;
    agg->Args.clear();
    agg->Left = agg->Right = nullptr;
    TVrkExprDataProvider none;
    TExprEvaluator evaluator;
    evaluator.SetCompareProc(compareProc_);
    evaluator.Prepare(&none, copy.Root());
    plat::data::Assert(evaluator.IsPrepared(), kUnit, sqltext::AggFinalNotPrepared);
    evaluator.Evaluate(value);
  }
  return value;
}

void TVrkQueryDataset::WriteFinalValues(TResultSetFields& Columns) {
  for (auto& holder : holders_) {
    GotoBookmark(holder->Bookmark);
    Edit();
    for (TFuncResultItem& item : holder->Items)
      WriteValue(Fields()[item.ColumnIndex], FinalColumnValue(item, *Columns.GetItem(item.ColumnIndex)));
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
    for (TFuncResultItem& item : holder->Items)
      put(item.ColumnIndex, FinalColumnValue(item, *Columns.GetItem(item.ColumnIndex)));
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
    for (TFuncResultItem& item : holder->Items)
      WriteValue(Fields()[item.ColumnIndex], FinalColumnValue(item, *Columns.GetItem(item.ColumnIndex)));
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
  holders_.clear();
  groups_.clear();
  distinctValuesHeld_ = 0;
  for (int32_t i = 0; i < Columns.Count(); ++i) {
    const TSelectFieldItem* c = Columns.GetItem(i)->Column;
    if (!c || !c->Aggregate || (c->AggregateKind != kAggSum && c->AggregateKind != kAggAvg)) continue;
    if (c->AggregateArg && !IsAggregateNode(c->AggregateArg) && IsTextType(c->AggregateArg->DataType))
      SqlError(sqltext::InvalidAggResultType);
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
    for (bool more = providerMgr_->First(); more; more = providerMgr_->Next()) {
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
        TResultSetField& c = *Columns.GetItem(item.ColumnIndex);
        AccumulateInto(item, item.CountStar ? Variant() : ColumnValue(c), c);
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
  FinishFill();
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

void TVrkQueryDataset::InsertRow(const TResultSetFields& List) {
  Append();
  try {
    for (int32_t i = 0; i < List.Count(); ++i) {
      const TResultSetField& f = *List.GetItem(i);
      WriteValue(FieldByName(f.FieldName), f.Value);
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
// The bookmark of the record at Address (its address and record id).
plat::data::TBookmark BookmarkAt(TVrkDataSet& DataSet, uint32_t Address) {
  std::vector<uint8_t> buffer(DataSet.RecBufSize, 0);
  DataSet.ReadRecordAt(Address, buffer.data());
  plat::data::TBookmark mark(8, 0);
  bytes::PutU32(mark.data(), Address);
  bytes::PutU32(mark.data() + 4, bytes::GetU32(buffer.data() + kRecordIDOffset));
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
  for (uint32_t address : Addresses) {
    GotoBookmark(BookmarkAt(*this, address));
    Delete();
    ++rowsAffected_;
  }
}

void TVrkQueryDataset::UpdateRows(bool All, const std::vector<uint32_t>& Addresses,
                                  TVrkUpdateRowConstructor& SetList, TVrkExprDBDataProvider& provider) {
  rowsAffected_ = 0;
  std::vector<uint32_t> targets = Addresses;
  if (All) {
    targets.clear();
    for (First(); !Eof(); Next()) targets.push_back(bytes::GetU32(ActiveBuffer() + TableDef->RecordSize + kTrailerAddress));
  }
  provider.SetDataset(this);
  std::vector<TField*> fieldOf(static_cast<size_t>(SetList.Count()), nullptr);
  for (int32_t i = 0; i < SetList.Count(); ++i) {
    TVrkUpdateRowConstructorElement* e = SetList.GetItem(i);
    fieldOf[static_cast<size_t>(i)] = &FieldByName(e->ColumnName);
    e->FieldIndex = FieldIndexOf(e->ColumnName);
  }
  SetList.Prepare(&provider);
  std::vector<Variant> values(static_cast<size_t>(SetList.Count()));
  for (uint32_t address : targets) {
    provider.GotoRecord(address);
    // Every SET value is computed from the row as it was before the change.
    for (int32_t i = 0; i < SetList.Count(); ++i) values[static_cast<size_t>(i)] = SetList.GetItem(i)->GetValue();
    GotoBookmark(BookmarkAt(*this, address));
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
}

void TVrkQueryDataset::ListRecords(std::vector<uint32_t>& Addresses) {
  Addresses.clear();
  TVrkBaseJoinDataProvider* root = Root();
  plat::data::Assert(root && root->IsLeaf(), kUnit, sqltext::RootProviderIncorrect);
  auto* leaf = static_cast<TVrkNonJoinDataProvider*>(root);
  for (bool more = providerMgr_->First(); more; more = providerMgr_->Next()) Addresses.push_back(leaf->CurrentAddress());
}

}  // namespace sarnov
