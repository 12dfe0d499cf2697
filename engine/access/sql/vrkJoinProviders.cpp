#include "engine/access/sql/vrkJoinProviders.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "engine/access/sql/vrkJoinEvaluator.h"
#include "engine/access/sql/vrkOuterRowGate.h"
#include "engine/access/sql/vrkSqlTexts.h"
#include "engine/access/vrkFilterMgr.h"
#include "engine/core/expr/vrkFilterOptimizer.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"
#include "platform/data/Assert.h"

namespace sarnov {

namespace {

constexpr const char* kUnit = "vrkJoinDataProviderUnit";

// Root AND the other filter into Target (either may be missing).
void CombineInto(TVrkExpr& Target, const TVrkExprNode* A, const TVrkExprNode* B) {
  Target.Clear();
  if (!A && !B) return;
  if (!A || !B) {
    Target.CopyTree(A ? A : B);
    return;
  }
  TVrkExprNode* left = A->Clone(Target);
  TVrkExprNode* right = B->Clone(Target);
  TVrkExprNode* node = Target.NewNode(enkLogicalOperator, coAND, left, right, nullptr, Variant());
  node->DataType = TFieldType::ftBoolean;
  Target.SetRoot(node);
}

// A and B have one shape (kinds, operators, operands, arguments, field names).
bool SameShape(const TVrkExprNode* A, const TVrkExprNode* B) {
  if (!A || !B) return A == B;
  if (A->Kind != B->Kind || A->Operator != B->Operator || A->Args.size() != B->Args.size()) return false;
  if (A->Kind == enField && !SameText(A->Token.Text, B->Token.Text)) return false;
  if (!SameShape(A->Left, B->Left) || !SameShape(A->Right, B->Right)) return false;
  for (size_t i = 0; i < A->Args.size(); ++i)
    if (!SameShape(A->Args[i], B->Args[i])) return false;
  return true;
}

std::string ShortestFloat(double Value) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, Value);
  return std::string(buf, r.ptr);
}

std::string Quoted(const std::string& Text) {
  std::string out = "'";
  for (char c : Text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The filter-text literal of Value for a field of type Type.
std::string LiteralOf(const Variant& Value, TFieldType Type, std::string_view Caller) {
  using plat::data::TFieldType;
  switch (Type) {
    case TFieldType::ftString:
    case TFieldType::ftWideString:
    case TFieldType::ftFixedChar:
      return Quoted(Value.AsString());
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
      return std::to_string(Value.AsInt64());
    case TFieldType::ftBoolean:
      return Value.AsBoolean() ? "True" : "False";
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      return ShortestFloat(Value.AsFloat());
    case TFieldType::ftDate:
    case TFieldType::ftDateTime:
    case TFieldType::ftTime:
      return Quoted(Variant::FromDateTime(Value.AsDateTime()).AsString());
    default:
      RaiseDatabaseError(10000, Caller, std::string(FieldTypeName(Type)));
  }
}

std::string OperatorText(TExprOperator Op) {
  switch (Op) {
    case coEQ: return " = ";
    case coNE: return " <> ";
    case coGT: return " > ";
    case coLT: return " < ";
    case coGE: return " >= ";
    case coLE: return " <= ";
    default: return " = ";
  }
}

}  // namespace

// ---- TDataHolder ----------------------------------------------------------------------------

void TDataHolder::Clear() {
  Data = nullptr;
  Size = 0;
  IsNull = true;
  IsBlob = false;
  if (stream_) stream_->Clear();
}

plat::data::TMemoryStream& TDataHolder::Stream() {
  if (!stream_) stream_ = std::make_unique<plat::data::TMemoryStream>();
  return *stream_;
}

// ---- TVrkBaseJoinDataProvider ---------------------------------------------------------------

TVrkBaseJoinDataProvider::TVrkBaseJoinDataProvider() {
  if (!Fields) Fields = std::make_unique<TInternalFields>();
}
TVrkBaseJoinDataProvider::~TVrkBaseJoinDataProvider() = default;

TVrkExprDataProvider* TVrkBaseJoinDataProvider::GetTableProvider(const std::string& TableName) {
  return FindProvider(TableName);
}

void TVrkBaseJoinDataProvider::SetName(const std::string& Value) { name_ = Value; }
void TVrkBaseJoinDataProvider::GetFieldData(int32_t, TDataHolder&) {}
bool TVrkBaseJoinDataProvider::Next() { return false; }
bool TVrkBaseJoinDataProvider::First() { return false; }
void TVrkBaseJoinDataProvider::Prepare() { Prepared = true; }
bool TVrkBaseJoinDataProvider::ValueHint(const TInternalFieldItem*, const Variant&) { return false; }
void TVrkBaseJoinDataProvider::SetJoinIndex(const std::vector<std::string>&, bool) {}

void TVrkBaseJoinDataProvider::SetJoinValue(TExprOperator, const std::vector<std::string>&,
                                            const std::vector<Variant>&) {
  plat::data::AssertionFailed(kUnit, sqltext::SetJoinValueNotSupported);
}

bool TVrkBaseJoinDataProvider::MatchesName(const std::string& Name, int Pass) const {
  return Pass > 0 && SameText(Name, name_);
}

TVrkBaseJoinDataProvider* TVrkBaseJoinDataProvider::FindInTree(const std::string& Name, int Pass) {
  if (MatchesName(Name, Pass)) return this;
  if (Right)
    if (auto* p = Right->FindInTree(Name, Pass)) return p;
  return Left ? Left->FindInTree(Name, Pass) : nullptr;
}

TVrkBaseJoinDataProvider* TVrkBaseJoinDataProvider::FindProvider(const std::string& Name) {
  if (Name.empty()) return nullptr;
  for (int pass = 0; pass < 2; ++pass)
    if (auto* p = FindInTree(Name, pass)) return p;
  return nullptr;
}

void TVrkBaseJoinDataProvider::SetFilter(const TVrkExprNode* Root) {
  Filter = std::make_unique<TVrkExpr>();
  if (Root) Filter->CopyTree(Root);
  CombinedFilter.reset();
  parkedFilter_.reset();
  ++OwnSerial;
}

void TVrkBaseJoinDataProvider::AddFilter(const TVrkExprNode* Root) {
  if (!CombinedFilter) CombinedFilter = std::move(parkedFilter_);
  const TVrkExprNode* own = Filter ? Filter->Root() : nullptr;
  // Made with this own filter (Root AND own, or Root alone): the parts take the new values.
  if (CombinedFilter && Root && combinedOwnSerial_ == OwnSerial) {
    TVrkExprNode* made = CombinedFilter->Root();
    TVrkExprNode* added = own && made ? made->Left : made;
    if (made && SameShape(Root, added) && (!own || SameShape(own, made->Right))) {
      TakeConstantValues(Root, added);
      if (own) TakeConstantValues(own, made->Right);
      return;
    }
  }
  parkedFilter_.reset();
  CombinedFilter = std::make_unique<TVrkExpr>();
  CombineInto(*CombinedFilter, Root, own);
  combinedOwnSerial_ = OwnSerial;
  ++CombinedSerial;
}

const TVrkExpr* TVrkBaseJoinDataProvider::ActiveFilter() const {
  if (CombinedFilter) return CombinedFilter->Root() ? CombinedFilter.get() : nullptr;
  return Filter && Filter->Root() ? Filter.get() : nullptr;
}

int32_t TVrkBaseJoinDataProvider::GetRecordCount() { return -1; }
std::string TVrkBaseJoinDataProvider::GetRecordID() { return {}; }

// ---- TVrkNonJoinDataProvider ----------------------------------------------------------------

TVrkNonJoinDataProvider::TVrkNonJoinDataProvider() = default;
TVrkNonJoinDataProvider::~TVrkNonJoinDataProvider() = default;

TInternalFields* TVrkNonJoinDataProvider::GetFields() {
  if (bridge_ && tableIndex_.empty()) OpenBridge();
  return Fields.get();
}

void TVrkNonJoinDataProvider::BuildFields() {
  Fields = std::make_unique<TInternalFields>();
  tableIndex_.clear();
  const TInternalFields& source = bridge_->GetInternalFields();
  for (int32_t i = 0; i < source.Count(); ++i) {
    const TInternalFieldItem* f = source.GetItem(i);
    TInternalFieldItem* item = Fields->Add();
    item->Assign(*f);
    item->FieldNo = i;
    tableIndex_.push_back(f->FieldIndex);
  }
  SetCompareProc(bridge_->CompareStrings ? bridge_->CompareStrings : CompareTextFunc(bridge_->SortOrder()));
  buffer_.assign(bridge_->RecBufSize + 16, 0);
  scratch_.assign(bridge_->RecBufSize + 16, 0);
}

int32_t TVrkNonJoinDataProvider::TableIndexOf(int32_t FieldNo) const {
  if (FieldNo < 0 || static_cast<size_t>(FieldNo) >= tableIndex_.size())
    plat::data::AssertionFailed(kUnit, sqltext::JoinFieldCannotBeFound);
  return tableIndex_[static_cast<size_t>(FieldNo)];
}

void TVrkNonJoinDataProvider::ReadValue(const uint8_t* Buffer, int32_t FieldNo, Variant& Value) {
  const int32_t index = TableIndexOf(FieldNo);
  if (bridge_->IsMemoField(index)) {
    plat::data::TMemoryStream text;
    bool isNull = true;
    bridge_->GetFieldStream(Buffer, index, text, isNull);
    Value = isNull ? Variant::Null() : Variant(text.ToString());
    return;
  }
  if (bridge_->IsBlobField(index)) {
    plat::data::TMemoryStream bytes;
    bool isNull = true;
    bridge_->GetFieldStream(Buffer, index, bytes, isNull);
    Value = isNull ? Variant::Null() : Variant(bytes.Bytes());
    return;
  }
  bridge_->DataSetGetFieldDataFromRecBufAsVariant(Buffer, index, Value);
}

void TVrkNonJoinDataProvider::GetFieldValue(int32_t FieldNo, Variant& Value) {
  if (NullRow || current_ == 0) {
    Value = Variant::Null();
    return;
  }
  ReadValue(buffer_.data(), FieldNo, Value);
}

void TVrkNonJoinDataProvider::GetFieldBytes(int32_t FieldNo, const uint8_t*& Bytes, int64_t& Length, bool& IsNull) {
  Bytes = nullptr;
  Length = 0;
  IsNull = true;
  if (NullRow || current_ == 0) return;
  bridge_->GetFieldPointerFromRecBuf(buffer_.data(), TableIndexOf(FieldNo), Length, Bytes, IsNull);
}

const TInternalFieldItem& TVrkNonJoinDataProvider::StoredField(int32_t FieldNo) const {
  return *bridge_->GetInternalFields().GetField(TableIndexOf(FieldNo));
}

TInternalFieldItem* TVrkNonJoinDataProvider::FindField(const TParserToken*, const std::string& FieldName) {
  TInternalFields* f = GetFields();
  return f ? f->FindField(FieldName) : nullptr;
}

void TVrkNonJoinDataProvider::SetName(const std::string& Value) {
  name_ = Value;
  if (bridge_ && !bridge_->Active()) bridge_->SetTableName(Value);
}

void TVrkNonJoinDataProvider::GetFieldData(int32_t FieldNo, TDataHolder& Holder) {
  Holder.Clear();
  if (NullRow || current_ == 0) return;
  const int32_t index = TableIndexOf(FieldNo);
  Holder.DataType = bridge_->GetInternalFields().GetItem(index)->DataType;
  if (bridge_->IsBlobField(index)) {
    bool isNull = true;
    bridge_->GetFieldStream(buffer_.data(), index, Holder.Stream(), isNull);
    Holder.IsBlob = true;
    Holder.IsNull = isNull;
    Holder.Data = Holder.Stream().Memory();
    Holder.Size = static_cast<int32_t>(Holder.Stream().Size());
    return;
  }
  int64_t length = 0;
  const uint8_t* pointer = nullptr;
  bool isNull = true;
  bridge_->GetFieldPointerFromRecBuf(buffer_.data(), index, length, pointer, isNull);
  Holder.IsNull = isNull;
  Holder.Data = pointer;
  Holder.Size = static_cast<int32_t>(length);
}

void TVrkNonJoinDataProvider::OpenBridge() {
  if (!bridge_) plat::data::AssertionFailed(kUnit, sqltext::DataBridgeNotAssigned);
  if (!bridge_->Active()) {
    // They read the indexes of the bridge as it was open.
    filter_.reset();
    addedFilter_.reset();
    lastFilter_ = nullptr;
    bridge_->Open();
  }
  // Built once: field items handed out stay valid while the bridge closes and reopens.
  if (tableIndex_.empty()) BuildFields();
}

void TVrkNonJoinDataProvider::Prepare() {
  OpenBridge();
  rowsValid_ = false;
  countKnown_ = false;
  ForgetReadAhead();
  current_ = 0;
  NullRow = false;
  TVrkBaseJoinDataProvider::Prepare();
}

void TVrkNonJoinDataProvider::LoadRows() {
  OpenBridge();
  rows_.clear();
  ForgetReadAhead();
  const TVrkExpr* filter = ActiveFilter();
  const std::vector<uint32_t>* kept = filter && filter == Filter.get() ? OwnFilterRowsKept(filter) : nullptr;
  if (kept) {
    rows_ = *kept;
    filtered_ = true;
  } else if (filter) {
    ApplyFilter(filter);
    // Kept up to a bound: a sub-select over many outer values keeps the first ones.
    constexpr size_t kMaxKeptSets = 4096, kMaxKeptAddresses = size_t{1} << 20;
    if (keepFilterRows_ && filter == Filter.get() && !keyNow_.empty() && kept_.size() < kMaxKeptSets &&
        keptAddresses_ + rows_.size() <= kMaxKeptAddresses) {
      kept_.emplace(std::move(keyNow_), rows_);
      keptAddresses_ += rows_.size();
      keptSerial_ = OwnSerial + 1;
    }
  } else if (bridge_->Filtered() && !bridge_->FilterMgr->FilterText.empty() && bridge_->FilterMgr->Active) {
    // A join-value filter text set on the bridge.
    rows_ = bridge_->FilterMgr->GetResultList();
    filtered_ = true;
  } else {
    TCompoundList list;
    bridge_->GetRecordAddresses(list);
    rows_.reserve(list.First.size());
    for (void* p : list.First) rows_.push_back(ItemToAddress(p));
    filtered_ = false;
  }
  // The row filter is checked as the rows are walked (EXISTS may stop at the first one).
  checked_ = 0;
  if (RowFilter && RowFilter->Root()) {
    candidates_.swap(rows_);
    rows_.clear();
    filtered_ = true;
  }
  rowsValid_ = true;
}

namespace {

// Appends Value's type and value to Key; false for a value of a kind not kept.
bool AppendKey(const Variant& Value, std::string& Key) {
  using plat::data::VarType;
  const VarType t = Value.Type();
  Key.push_back(static_cast<char>(t));
  switch (t) {
    case VarType::Empty:
    case VarType::Null: return true;
    case VarType::Boolean: Key.push_back(Value.AsBoolean() ? '1' : '0'); return true;
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::LargeInt: {
      const int64_t v = Value.AsInt64();
      Key.append(reinterpret_cast<const char*>(&v), sizeof v);
      return true;
    }
    case VarType::Float:
    case VarType::Currency:
    case VarType::DateTime: {
      const double v = Value.AsFloat();
      Key.append(reinterpret_cast<const char*>(&v), sizeof v);
      return true;
    }
    case VarType::String: {
      const std::string v = Value.AsString();
      const uint64_t n = v.size();
      Key.append(reinterpret_cast<const char*>(&n), sizeof n);
      Key.append(v);
      return true;
    }
    default: return false;
  }
}

}  // namespace

const std::vector<uint32_t>* TVrkNonJoinDataProvider::OwnFilterRowsKept(const TVrkExpr* Filter) {
  keyNow_.clear();
  if (!keepFilterRows_) return nullptr;
  // Few values met again: filtering afresh costs less than keeping every set.
  if (keptMisses_ >= 256 && keptHits_ * 8 < keptMisses_) return nullptr;
  // The constants' values now (type, length and value); a sub-select (whose rows may follow
  // a row further out) or the clock keeps nothing.
  std::string key;
  key.reserve(64);
  bool keepable = true, keyable = true;
  std::vector<const TVrkExprNode*> stack{Filter->Root()};
  while (!stack.empty() && keepable) {
    const TVrkExprNode* n = stack.back();
    stack.pop_back();
    if (!n) continue;
    if (n->Operator == veoSUBQUERY || n->Provider || (n->Kind == enkParam && n->Operator == coFUNC2)) keepable = false;
    if (n->Kind == enConst || n->Kind == enkParam) {
      keyable = keyable && AppendKey(n->Value, key);
      key.push_back(static_cast<char>(n->DataType));
      key.append(reinterpret_cast<const char*>(&n->PartialLength), sizeof n->PartialLength);
    }
    stack.push_back(n->Left);
    stack.push_back(n->Right);
    for (const TVrkExprNode* a : n->Args) stack.push_back(a);
  }
  if (!keepable) {
    keepFilterRows_ = false;
    kept_.clear();
    keptAddresses_ = 0;
    return nullptr;
  }
  if (keptSerial_ != OwnSerial + 1) {
    kept_.clear();
    keptAddresses_ = 0;
    keptSerial_ = 0;
  }
  if (!keyable) return nullptr;  // a value of another kind: filtered afresh
  auto it = kept_.find(key);
  if (it != kept_.end()) {
    ++keptHits_;
    return &it->second;
  }
  ++keptMisses_;
  keyNow_ = std::move(key);
  return nullptr;
}

bool TVrkNonJoinDataProvider::CheckRows(size_t Count) {
  if (!RowFilter || !RowFilter->Root()) return rows_.size() >= Count;
  if (!rowEvaluator_) {
    rowEvaluator_ = std::make_unique<TExprEvaluator>();
    rowEvaluator_->SetCompareProc(CompareProc);
    rowEvaluator_->SetNullIsUnknown(true);
    rowEvaluator_->Prepare(this, RowFilter->Root());
  }
  // In growing runs, each under one read lock instead of one per record.
  size_t run = 1;
  while (rows_.size() < Count && checked_ < candidates_.size()) {
    TVrkDataSet::TLockBracket bracket(*bridge_, false);
    for (const size_t end = std::min(candidates_.size(), checked_ + run); checked_ < end; ++checked_) {
      const uint32_t address = candidates_[checked_];
      if (GotoAddress(address) && rowEvaluator_->EvaluateAsBoolean()) rows_.push_back(address);
    }
    bracket.Release();
    run = std::min<size_t>(run * 2, 256);
  }
  current_ = 0;
  return rows_.size() >= Count;
}

void TVrkNonJoinDataProvider::SetRowFilter(const TVrkExprNode* Root) {
  rowEvaluator_.reset();
  RowFilter.reset();
  if (Root) {
    RowFilter = std::make_unique<TVrkExpr>();
    RowFilter->CopyTree(Root);
  }
  rowsValid_ = false;
}

void TVrkNonJoinDataProvider::ApplyFilter(const TVrkExpr* Expr) {
  std::string error;
  const bool combined = Expr == CombinedFilter.get();
  std::unique_ptr<TVrkFilterEvaluator>& evaluator = combined ? addedFilter_ : filter_;
  uint64_t& ran = combined ? addedRan_ : filterRan_;
  const uint64_t serial = combined ? CombinedSerial : OwnSerial;
  {
    TVrkDataSet::TLockBracket bracket(*bridge_, false);
    if (!evaluator) {
      // Null compares as unknown, so NULL < 5 is not True; address order keeps the rows sorted.
      evaluator = std::make_unique<TVrkFilterEvaluator>(bridge_);
      evaluator->SetNullIsUnknown(true);
      evaluator->SetAddressOrder(true);
      ran = 0;
    }
    // The same filter with new constant values (a correlated sub-select's next outer row, a
    // nested loop's next outer row, a statement's new parameters): run again without
    // copying it.
    if (ran != serial + 1 || !evaluator->Reassign(Expr)) evaluator->AssignExpr(Expr, true, coAND);
    ran = serial + 1;
    lastFilter_ = evaluator.get();
    error = evaluator->GetErrorText();
    bracket.Release();
  }
  if (!error.empty()) RaiseDatabaseError(err::SQLError, "TVrkNonJoinDataProvider.SetFilter", error);
  rows_ = evaluator->ResultList;
  // An index search gives its rows in key order: walked in address order like the rest.
  if (!std::is_sorted(rows_.begin(), rows_.end())) std::sort(rows_.begin(), rows_.end());
  filtered_ = true;
}

void TVrkNonJoinDataProvider::ReleaseRunRows() {
  rowsValid_ = false;
  countKnown_ = false;
  current_ = 0;
  checked_ = 0;
  ForgetReadAhead();
  aheadList_ = nullptr;
  std::vector<uint32_t>().swap(rows_);
  std::vector<uint32_t>().swap(candidates_);
  std::vector<uint8_t>().swap(ahead_);
  std::vector<uint32_t>().swap(aheadAddresses_);
  seekFound_.Release();
  // The own filter's kept rows serve within one run only.
  keptSerial_ = 0;
  std::unordered_map<std::string, std::vector<uint32_t>>().swap(kept_);
  keptAddresses_ = 0;
  keptHits_ = keptMisses_ = 0;
  std::string().swap(keyNow_);
  for (TVrkFilterEvaluator* f : {filter_.get(), addedFilter_.get()})
    if (f) f->ReleaseLists();
  // The bridge stays open; its index paths are read again at the next search.
  if (bridge_ && bridge_->Active() && bridge_->IndexMgr) bridge_->IndexMgr->ReleaseNodes();
}

std::vector<std::string> TVrkNonJoinDataProvider::SearchedIndexes() const {
  if (!lastFilter_ || !ActiveFilter()) return {};
  return lastFilter_->Optimizer->Manager().SearchedIndexes();
}

size_t TVrkNonJoinDataProvider::RowCount() {
  if (!rowsValid_ && !HasRowFilter()) {
    const TVrkExpr* filter = ActiveFilter();
    if (filter && filter == Filter.get())
      if (const std::vector<uint32_t>* kept = OwnFilterRowsKept(filter)) return kept->size();
  }
  return Rows().size();
}

const std::vector<uint32_t>& TVrkNonJoinDataProvider::Rows() {
  if (!rowsValid_) LoadRows();
  CheckRows(SIZE_MAX);
  return rows_;
}

bool TVrkNonJoinDataProvider::GotoListed(const std::vector<uint32_t>& List, size_t Position, size_t MaxRun) {
  const size_t size = static_cast<size_t>(bridge_->RecBufSize);
  const uint32_t address = List[Position];
  const bool held = aheadList_ == &List && Position >= aheadFrom_ && Position < aheadFrom_ + aheadCount_ &&
                    aheadAddresses_[Position - aheadFrom_] == address;
  if (!held) {
    // At most about 1 MiB of records at a time.
    const size_t fit = std::max<size_t>(1, (size_t{1} << 20) / std::max<size_t>(size, 1));
    const size_t run = std::min({aheadRun_, MaxRun, fit, List.size() - Position});
    aheadCount_ = 0;
    ahead_.resize(run * size);
    aheadAddresses_.assign(List.begin() + static_cast<ptrdiff_t>(Position),
                           List.begin() + static_cast<ptrdiff_t>(Position + run));
    TVrkDataSet::TLockBracket bracket(*bridge_, false);
    for (size_t i = 0; i < run; ++i) {
      bridge_->ReadRecordAt(aheadAddresses_[i], ahead_.data() + i * size);
      bridge_->SetRecordTrailer(ahead_.data() + i * size, 0, aheadAddresses_[i]);
    }
    bracket.Release();
    aheadList_ = &List;
    aheadFrom_ = Position;
    aheadCount_ = run;
    aheadRun_ = std::min<size_t>(aheadRun_ * 2, 64);
  }
  std::memcpy(buffer_.data(), ahead_.data() + (Position - aheadFrom_) * size, size);
  current_ = address;
  ++Statistics.RowsRead;
  return true;
}

bool TVrkNonJoinDataProvider::First() {
  OpenBridge();
  // The rows found and the first of them read under one lock of the table.
  TVrkDataSet::TLockBracket bracket(*bridge_, false);
  if (!rowsValid_) LoadRows();
  pos_ = 0;
  // A new walk reads afresh, starting with a single row (EXISTS may need no more).
  ForgetReadAhead();
  const bool found = CheckRows(pos_ + 1) && GotoListed(rows_, pos_);
  bracket.Release();
  if (!found) current_ = 0;
  return found;
}

bool TVrkNonJoinDataProvider::Next() {
  if (!rowsValid_ || pos_ >= rows_.size()) {
    current_ = 0;
    return false;
  }
  ++pos_;
  if (CheckRows(pos_ + 1)) return GotoListed(rows_, pos_);
  current_ = 0;
  return false;
}

bool TVrkNonJoinDataProvider::HasIndexOn(const std::string& FieldName) {
  OpenBridge();
  return bridge_->IndexMgr && bridge_->IndexMgr->FindIndexForFields({FieldName}, false) != nullptr;
}

bool TVrkNonJoinDataProvider::GotoAddress(uint32_t Address) {
  bridge_->ReadRecordAt(Address, buffer_.data());
  bridge_->SetRecordTrailer(buffer_.data(), 0, Address);
  current_ = Address;
  ++Statistics.RowsRead;
  return true;
}

void TVrkNonJoinDataProvider::ReadValueAt(uint32_t Address, int32_t FieldNo, Variant& Value) {
  bridge_->ReadRecordAt(Address, scratch_.data());
  bridge_->SetRecordTrailer(scratch_.data(), 0, Address);
  ReadValue(scratch_.data(), FieldNo, Value);
}

bool TVrkNonJoinDataProvider::ValueHint(const TInternalFieldItem* Field, const Variant&) {
  if (!bridge_ || !Field) return false;
  OpenBridge();
  return !bridge_->FindIndexForFields(Field->FieldName).empty();
}

void TVrkNonJoinDataProvider::SetJoinIndex(const std::vector<std::string>& FieldNames, bool) {
  if (!bridge_) return;
  OpenBridge();
  std::string names;
  for (const std::string& n : FieldNames) names += (names.empty() ? "" : ";") + n;
  (void)bridge_->FindIndexForFields(names);
  bridge_->BaseFilter = bridge_->FilterMgr->FilterText;
}

void TVrkNonJoinDataProvider::SetJoinValue(TExprOperator Operator, const std::vector<std::string>& FieldNames,
                                           const std::vector<Variant>& Values) {
  OpenBridge();
  std::string text = bridge_->BaseFilter;
  for (size_t i = 0; i < FieldNames.size(); ++i) {
    const TInternalFieldItem* f = bridge_->GetInternalFields().FindField(FieldNames[i]);
    if (!f) plat::data::AssertionFailed(kUnit, sqltext::JoinFieldCannotBeFound);
    if (!text.empty()) text += " AND ";
    text += "[" + FieldNames[i] + "]";
    const Variant& v = i < Values.size() ? Values[i] : Variant::Null();
    if (v.IsNullOrEmpty()) text += " IS NULL";
    else text += OperatorText(Operator) + LiteralOf(v, f->DataType, "GetStringFromData");
  }
  bridge_->SetFilterText(text);
  bridge_->SetFiltered(!text.empty());
  CombinedFilter.reset();
  parkedFilter_.reset();
  Filter.reset();
  ++OwnSerial;
  rowsValid_ = false;
}

bool TVrkNonJoinDataProvider::MatchesName(const std::string& Name, int Pass) const {
  // An alias hides the table's name: FROM emp e2 never answers for emp.
  return Pass == 0 ? !Alias.empty() && SameText(Name, Alias) : Alias.empty() && SameText(Name, name_);
}

void TVrkNonJoinDataProvider::SetFilter(const TVrkExprNode* Root) {
  TVrkBaseJoinDataProvider::SetFilter(Root);
  rowsValid_ = false;
}

void TVrkNonJoinDataProvider::AddFilter(const TVrkExprNode* Root) {
  TVrkBaseJoinDataProvider::AddFilter(Root);
  rowsValid_ = false;
}

int32_t TVrkNonJoinDataProvider::GetRecordCount() {
  if (!bridge_) return -1;
  // Counted once between two Prepares: the join's side choice and its index-loop check ask
  // again within one run (only estimates follow from it).
  if (countKnown_) return count_;
  const bool wasOpen = bridge_->Active();
  OpenBridge();
  const int32_t count = bridge_->GetRecordCount();
  if (!wasOpen) bridge_->Close();
  count_ = count;
  countKnown_ = true;
  return count;
}

bool TVrkNonJoinDataProvider::MayDropRows() {
  if (ActiveFilter() || HasRowFilter()) return true;
  return bridge_ && bridge_->Active() && bridge_->Filtered() && bridge_->FilterMgr &&
         !bridge_->FilterMgr->FilterText.empty() && bridge_->FilterMgr->Active;
}

int64_t TVrkNonJoinDataProvider::EstimatedRows() {
  if (!bridge_) return -1;
  if (!MayDropRows()) return GetRecordCount();
  if (!rowsValid_) LoadRows();
  // With a row filter: the rows its check starts from.
  return static_cast<int64_t>(HasRowFilter() ? candidates_.size() : rows_.size());
}

namespace {

bool IsIntegerType(TFieldType T) {
  return T == TFieldType::ftSmallint || T == TFieldType::ftWord || T == TFieldType::ftInteger ||
         T == TFieldType::ftAutoInc;
}

bool IsTextType(TFieldType T) {
  return T == TFieldType::ftString || T == TFieldType::ftWideString || T == TFieldType::ftFixedChar;
}

// Every non-null value of type Value converts into a key of type Key without change (the
// filter's index search then finds exactly the equal rows).
bool KeyHoldsEvery(TFieldType Key, TFieldType Value, TSortOrder Order) {
  switch (Key) {
    case TFieldType::ftSmallint: return Value == TFieldType::ftSmallint;
    case TFieldType::ftWord: return Value == TFieldType::ftWord;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: return IsIntegerType(Value);
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
      return IsIntegerType(Value) || Value == TFieldType::ftFloat || Value == TFieldType::ftCurrency;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return Value == TFieldType::ftDate || Value == TFieldType::ftTime || Value == TFieldType::ftDateTime;
    case TFieldType::ftBoolean: return Value == TFieldType::ftBoolean;
    case TFieldType::ftString: return IsTextType(Value);
    case TFieldType::ftWideString: return IsTextType(Value) && Order != TSortOrder::soASCII;
    default: return false;
  }
}

}  // namespace

bool TVrkNonJoinDataProvider::IndexFindsEqual(const TInternalFieldItem& Field, TFieldType ValueType,
                                              bool CaseInsensitive) {
  OpenBridge();
  if (!bridge_->IndexMgr) return false;
  // The first index the filter's optimizer would take for the field.
  for (int32_t i = 0; i < bridge_->IndexMgr->Count(); ++i) {
    const TKeyFields& keys = bridge_->IndexMgr->GetItem(i)->Tree().KeyFields;
    if (keys.Count() == 0) continue;
    const TKeyFieldItem* key = keys.GetItem(0);
    if (key->Hidden || !SameText(key->FieldName, Field.FieldName)) continue;
    if (IsTextType(key->DataType) && key->CaseInsensitive != CaseInsensitive) continue;
    return KeyHoldsEvery(key->DataType, ValueType, bridge_->SortOrder());
  }
  return false;
}

bool TVrkNonJoinDataProvider::SeekEqualRows(const TInternalFieldItem& Field, const Variant& Value) {
  if (!bridge_ || !bridge_->Active() || !bridge_->IndexMgr || HasFilter() || HasRowFilter()) return false;
  if (bridge_->OnFilterRecord() ||
      (bridge_->Filtered() && bridge_->FilterMgr && !bridge_->FilterMgr->FilterText.empty() && bridge_->FilterMgr->Active))
    return false;
  if (!Value.IsInteger()) return false;
  TIndexItem* found = nullptr;
  for (int32_t i = 0; i < bridge_->IndexMgr->Count() && !found; ++i) {
    TIndexItem* index = bridge_->IndexMgr->GetItem(i);
    const TKeyFields& keys = index->Tree().KeyFields;
    if (keys.Count() == 0) continue;
    const TKeyFieldItem* key = keys.GetItem(0);
    if (!key->Hidden && SameText(key->FieldName, Field.FieldName)) found = index;
  }
  if (!found || !IsIntegerType(found->Tree().KeyFields.GetItem(0)->DataType)) return false;
  TIndexDataInterface search(&found->Tree(), bridge_->SortOrder());
  if (!search.KeyHoldsExactly(Value)) return false;
  // The added condition of an earlier row's filtered search is set aside, as between runs.
  DropAddedFilter();
  seekFound_.Clear();
  TVrkDataSet::TLockBracket bracket(*bridge_, false);
  search.InternalFind(coEQ, Value, false, seekFound_);
  bracket.Release();
  rows_.clear();
  rows_.reserve(seekFound_.First.size());
  for (void* p : seekFound_.First) rows_.push_back(ItemToAddress(p));
  if (!std::is_sorted(rows_.begin(), rows_.end())) std::sort(rows_.begin(), rows_.end());
  candidates_.clear();
  checked_ = 0;
  filtered_ = true;
  rowsValid_ = true;
  ForgetReadAhead();
  current_ = 0;
  return true;
}

std::string TVrkNonJoinDataProvider::GetRecordID() {
  if (!bridge_ || !bridge_->Active() || NullRow || current_ == 0) return {};
  return std::to_string(current_);
}

// ---- TJoinFieldItem / TJoinFields -----------------------------------------------------------

void TJoinFieldItem::Assign(const TInternalFieldItem& Source) {
  TInternalFieldItem::Assign(Source);
  if (const auto* j = dynamic_cast<const TJoinFieldItem*>(&Source)) {
    ChildFieldNo = j->ChildFieldNo;
    Child = j->Child;
    Evaluator = j->Evaluator;
  }
}

std::unique_ptr<TInternalFieldItem> TJoinFields::NewItem() const { return std::make_unique<TJoinFieldItem>(); }

// ---- TVrkStdJoinDataProvider ----------------------------------------------------------------

TVrkStdJoinDataProvider::TVrkStdJoinDataProvider()
    : OnCondition(std::make_unique<TVrkExpr>()),
      analyser_(std::make_unique<TJoinAnalyser>()),
      evaluator_(std::make_unique<TJoinEvaluator>()) {
  analyser_->SetOwner(this);
  evaluator_->SetOwner(this);
  evaluator_->SetAnalyser(analyser_.get());
}

TVrkStdJoinDataProvider::~TVrkStdJoinDataProvider() = default;

TInternalFields* TVrkStdJoinDataProvider::GetFields() {
  // Before Prepare the fields are built from the children as they stand.
  if (JoinFields.Count() == 0 && Left && Right) BuildJoinFields();
  return &JoinFields;
}

void TVrkStdJoinDataProvider::SetCondition(const TVrkExprNode* Root) {
  OnCondition = std::make_unique<TVrkExpr>();
  if (Root) OnCondition->CopyTree(Root);
  ++conditionSerial_;
}

void TVrkStdJoinDataProvider::GetFieldValue(int32_t FieldNo, Variant& Value) {
  if (NullRow || FieldNo < 0 || FieldNo >= JoinFields.Count()) {
    Value = Variant::Null();
    return;
  }
  const TJoinFieldItem* f = JoinFields.GetItem(FieldNo);
  f->Child->GetFieldValue(f->ChildFieldNo, Value);
}

void TVrkStdJoinDataProvider::GetFieldData(int32_t FieldNo, TDataHolder& Holder) {
  Holder.Clear();
  if (NullRow || FieldNo < 0 || FieldNo >= JoinFields.Count()) return;
  const TJoinFieldItem* f = JoinFields.GetItem(FieldNo);
  f->Child->GetFieldData(f->ChildFieldNo, Holder);
}

TInternalFieldItem* TVrkStdJoinDataProvider::FindField(const TParserToken* TableToken, const std::string& FieldName) {
  if (TInternalFieldItem* f = GetFields()->FindField(FieldName)) return f;
  if (TableToken && !TableToken->Text.empty())
    if (TInternalFieldItem* f = JoinFields.FindField(TableToken->Text + "." + FieldName)) return f;
  // A child's field, as this provider numbers it.
  for (TVrkBaseJoinDataProvider* child : {Right, Left}) {
    if (!child) continue;
    TInternalFieldItem* f = child->FindField(TableToken, FieldName);
    if (!f) continue;
    for (int32_t i = 0; i < JoinFields.Count(); ++i) {
      TJoinFieldItem* j = JoinFields.GetItem(i);
      if (j->Child == child && j->ChildFieldNo == f->FieldNo) return j;
    }
  }
  return nullptr;
}

void TVrkStdJoinDataProvider::BuildJoinFields() {
  JoinFields.Clear();
  TInternalFields* left = Left->GetFields();
  TInternalFields* right = Right->GetFields();
  const int32_t leftCount = left ? left->Count() : 0;
  for (int32_t i = 0; i < leftCount; ++i) {
    const TInternalFieldItem* f = left->GetItem(i);
    TJoinFieldItem* j = JoinFields.Add();
    j->TInternalFieldItem::Assign(*f);
    j->FieldNo = i;
    j->ChildFieldNo = f->FieldNo;
    j->Child = Left;
  }
  const int32_t rightCount = right ? right->Count() : 0;
  for (int32_t i = 0; i < rightCount; ++i) {
    const TInternalFieldItem* f = right->GetItem(i);
    std::string name = f->FieldName;
    while (JoinFields.FindField(name)) name = Right->Name() + "." + name;
    TJoinFieldItem* j = JoinFields.Add();
    j->TInternalFieldItem::Assign(*f);
    j->FieldName = name;
    j->FieldNo = leftCount + i;
    j->ChildFieldNo = f->FieldNo;
    j->Child = Right;
  }
  LeftFieldNames.clear();
  RightFieldNames.clear();
}

void TVrkStdJoinDataProvider::Prepare() {
  if (JoinType < kJoinCross || JoinType > kJoinFullOuter)
    plat::data::AssertionFailed(kUnit, sqltext::JoinTypeNotSet);
  if (!Left || !Right) plat::data::AssertionFailed(kUnit, sqltext::RightProviderNotSet);
  // A nested loop of an earlier run left its last outer row's condition on a side.
  Right->DropAddedFilter();
  Left->DropAddedFilter();
  Right->Prepare();
  Left->Prepare();
  if (!CompareProc) SetCompareProc(Left->CompareProc ? Left->CompareProc : Right->CompareProc);
  // Built once: the children's fields do not change, and evaluators keep the items.
  if (JoinFields.Count() == 0) BuildJoinFields();
  analyser_->SetProviders(Left, Right);
  analyser_->SetJoinType(JoinType);
  // The condition is analysed once; later runs take the new values of its constants and
  // choose the sides again.
  if (analysedSerial_ != conditionSerial_) {
    analyser_->SetCondition(OnCondition->Root());
    analyser_->Analyse();
    analysedSerial_ = conditionSerial_;
  } else {
    analyser_->Reanalyse(OnCondition->Root());
  }
  evaluator_->SetCompareProc(CompareProc);
  evaluator_->Prepare();
  filterEvaluator_.reset();
  preparedFilter_ = nullptr;
  gateFilter_ = nullptr;  // fields are bound afresh, as the filter's evaluator's are
  gateOn_ = false;
  evaluator_->SetOuterGate(nullptr);
  NullRow = false;
  TVrkBaseJoinDataProvider::Prepare();
}

int64_t TVrkStdJoinDataProvider::EstimatedRows() {
  TVrkBaseJoinDataProvider* outer = evaluator_->OuterProvider() ? evaluator_->OuterProvider() : Left;
  TVrkBaseJoinDataProvider* inner = evaluator_->InnerProvider() ? evaluator_->InnerProvider() : Right;
  if (!outer || !inner) return -1;
  // A leaf inner side counts all its rows: running its filter here may be work the join
  // never needs.
  const int64_t eo = outer->EstimatedRows();
  const int64_t ei = inner->IsLeaf() ? inner->GetRecordCount() : inner->EstimatedRows();
  if (eo < 0 || ei < 0) return -1;
  if (JoinType == kJoinUnion) return eo + ei;
  if (JoinType == kJoinCross || !analyser_->HasCondition())
    return static_cast<int64_t>(std::min(9e18, static_cast<double>(eo) * static_cast<double>(ei)));
  // Each outer row meets about as many inner rows as the inner side has per row of the
  // outer table.
  const int64_t outerTotal = std::max<int64_t>(1, outer->IsLeaf() ? outer->GetRecordCount() : eo);
  int64_t rows = static_cast<int64_t>(static_cast<double>(eo) * static_cast<double>(ei) / outerTotal);
  if (JoinType != kJoinInner) rows = std::max(rows, eo);
  if (JoinType == kJoinFullOuter) rows += ei;
  return rows;
}

void TVrkStdJoinDataProvider::SetUpGate() {
  const TVrkExpr* filter = ActiveFilter();
  TVrkBaseJoinDataProvider* outer = evaluator_->OuterProvider();
  const bool serves = filter && filter->Root() && outer && evaluator_->Phase() == 1 &&
                      (JoinType == kJoinInner || JoinType == kJoinCross || JoinType == kJoinLeftOuter ||
                       JoinType == kJoinRightOuter);
  if (!serves) {
    gateOn_ = false;
    evaluator_->SetOuterGate(nullptr);
    return;
  }
  if (!gate_ || gateFilter_ != filter || gateOwn_ != OwnSerial || gateCombined_ != CombinedSerial ||
      gateOuter_ != outer) {
    if (!gate_) gate_ = std::make_unique<TOuterRowGate>();
    gateOn_ = gate_->Build(this, outer, filter->Root(), CompareProc);
    gateFilter_ = filter;
    gateOwn_ = OwnSerial;
    gateCombined_ = CombinedSerial;
    gateOuter_ = outer;
  }
  evaluator_->SetOuterGate(gateOn_ ? gate_.get() : nullptr);
}

bool TVrkStdJoinDataProvider::PassFilter(bool Moved) {
  const TVrkExpr* filter = ActiveFilter();
  if (!filter) return Moved;
  if (gateOn_) {
    while (Moved && gate_->Current() == TOuterRowGate::gdCheck && !gate_->Check()) Moved = evaluator_->Next();
    return Moved;
  }
  if (filter != preparedFilter_ || !filterEvaluator_) {
    filterEvaluator_ = std::make_unique<TExprEvaluator>();
    filterEvaluator_->SetCompareProc(CompareProc);
    filterEvaluator_->SetNullIsUnknown(true);
    filterEvaluator_->Prepare(this, filter->Root());
    preparedFilter_ = filter;
  }
  while (Moved && !filterEvaluator_->EvaluateAsBoolean()) Moved = evaluator_->Next();
  return Moved;
}

bool TVrkStdJoinDataProvider::First() {
  if (!Prepared) Prepare();
  NullRow = false;
  SetUpGate();
  return PassFilter(evaluator_->First());
}

bool TVrkStdJoinDataProvider::Next() { return PassFilter(evaluator_->Next()); }

std::string TVrkStdJoinDataProvider::GetRecordID() {
  if (NullRow) return {};
  // The separator keeps ("1", "23") apart from ("12", "3").
  return (Left ? Left->GetRecordID() : std::string()) + "." + (Right ? Right->GetRecordID() : std::string());
}

// ---- GetStringFromData ----------------------------------------------------------------------

std::string GetStringFromData(const void* Data, int32_t Size, const TInternalFieldItem& Field) {
  const auto* p = static_cast<const uint8_t*>(Data);
  auto get = [&](auto Zero) {
    decltype(Zero) v{};
    if (p && Size >= static_cast<int32_t>(sizeof v)) std::memcpy(&v, p, sizeof v);
    return v;
  };
  switch (Field.DataType) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar: {
      const char* c = reinterpret_cast<const char*>(p);
      const size_t n = c ? strnlen(c, static_cast<size_t>(Size > 0 ? Size : 0)) : 0;
      return Quoted(std::string(c ? c : "", n));
    }
    case TFieldType::ftSmallint: return std::to_string(get(int16_t{}));
    case TFieldType::ftWord: return std::to_string(get(uint16_t{}));
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: return std::to_string(get(int32_t{}));
    case TFieldType::ftBoolean: return get(uint8_t{}) ? "True" : "False";
    case TFieldType::ftFloat: return ShortestFloat(get(double{}));
    case TFieldType::ftCurrency: return ShortestFloat(get(double{}));
    case TFieldType::ftDate:
    case TFieldType::ftDateTime: return Quoted(Variant::FromDateTime(get(double{})).AsString());
    default: RaiseDatabaseError(10000, "GetStringFromData", std::string(FieldTypeName(Field.DataType)));
  }
}

}  // namespace sarnov
