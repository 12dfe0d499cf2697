#include "engine/access/sql/vrkJoinEvaluator.h"

#include <algorithm>
#include <cstring>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "engine/access/sql/vrkSqlTexts.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/expr/vrkExprParser.h"
#include "platform/data/Assert.h"

namespace sarnov {

namespace {

constexpr const char* kUnit = "vrkJoinEvaluator";
constexpr size_t kMaxKeyBytes = 256;
// Hashing reads every inner row once; the index loop costs a search and a filter set-up
// per outer row, about as much as hashing this many rows (measured: 13 us per outer row
// against 0.3 us per inner row).
constexpr int64_t kIndexSearchCost = 40;

using plat::data::VarType;

// Root collators per thread: [0] tertiary (case-sensitive), [1] secondary.
class TKeyCollators {
public:
  TKeyCollators() {
    for (int i = 0; i < 2; ++i) {
      UErrorCode status = U_ZERO_ERROR;
      coll_[i] = ucol_open("", &status);
      if (U_FAILURE(status)) coll_[i] = nullptr;
      else if (coll_[i]) ucol_setStrength(coll_[i], i == 0 ? UCOL_TERTIARY : UCOL_SECONDARY);
    }
  }
  ~TKeyCollators() {
    for (auto* c : coll_)
      if (c) ucol_close(c);
  }
  UCollator* Get(bool CaseInsensitive) const { return coll_[CaseInsensitive ? 1 : 0]; }

private:
  UCollator* coll_[2] = {nullptr, nullptr};
};

bool SortKey(const std::string& Text, bool CaseInsensitive, std::string& Key) {
  thread_local TKeyCollators collators;
  UCollator* coll = collators.Get(CaseInsensitive);
  if (!coll) return false;
  std::u16string wide(Text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &length,
                       Text.data(), static_cast<int32_t>(Text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return false;
  uint8_t buf[1024];
  int32_t n = ucol_getSortKey(coll, reinterpret_cast<const UChar*>(wide.data()), length, buf, sizeof buf);
  if (n <= 0) return false;
  if (static_cast<size_t>(n) > sizeof buf) {
    std::vector<uint8_t> big(static_cast<size_t>(n));
    n = ucol_getSortKey(coll, reinterpret_cast<const UChar*>(wide.data()), length, big.data(), n);
    Key.append(reinterpret_cast<const char*>(big.data()), static_cast<size_t>(n));
  } else {
    Key.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return true;
}

bool IsNumber(VarType T) {
  return T == VarType::SmallInt || T == VarType::Integer || T == VarType::LargeInt || T == VarType::Float ||
         T == VarType::Currency || T == VarType::DateTime;
}

// The text a string value compares by: up to its first zero byte.
std::string TextOf(const Variant& V) {
  std::string s = V.AsString();
  const size_t z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

bool KeyEquals(const Variant& A, const Variant& B, TCompareTextFunc Compare, bool CaseInsensitive) {
  if (A.IsNullOrEmpty() || B.IsNullOrEmpty()) return false;
  if (A.IsText() && B.IsText()) {
    const std::string a = TextOf(A), b = TextOf(B);
    TCompareTextFunc cmp = Compare ? Compare : &CompareTextANSI;
    return cmp(a.data(), b.data(), static_cast<int32_t>(a.size()), static_cast<int32_t>(b.size()),
               CaseInsensitive, false) == 0;
  }
  try {
    return TVrkOpEvaluator::CompareIsTrue(coEQ, A, B, true);
  } catch (const plat::data::EVariantError&) {
    return false;
  }
}

bool IsStringField(TFieldType T) {
  return T == TFieldType::ftString || T == TFieldType::ftWideString || T == TFieldType::ftFixedChar;
}

bool IsNumberField(TFieldType T) {
  return T == TFieldType::ftSmallint || T == TFieldType::ftInteger || T == TFieldType::ftWord ||
         T == TFieldType::ftAutoInc || T == TFieldType::ftLargeint || T == TFieldType::ftFloat ||
         T == TFieldType::ftCurrency || T == TFieldType::ftBCD;
}

bool IsDateField(TFieldType T) {
  return T == TFieldType::ftDate || T == TFieldType::ftTime || T == TFieldType::ftDateTime;
}

// Both fields can be hashed together: the same kind of value, no blobs, keys of at most
// 256 bytes.
bool HashableFields(const TInternalFieldItem& A, const TInternalFieldItem& B) {
  for (const TInternalFieldItem* f : {&A, &B})
    if (IsStringField(f->DataType) && f->FieldSize > static_cast<int32_t>(kMaxKeyBytes) + 1) return false;
  if (IsStringField(A.DataType) && IsStringField(B.DataType)) return true;
  if (IsNumberField(A.DataType) && IsNumberField(B.DataType)) return true;
  if (IsDateField(A.DataType) && IsDateField(B.DataType)) return true;
  return A.DataType == TFieldType::ftBoolean && B.DataType == TFieldType::ftBoolean;
}

bool Contains(TVrkBaseJoinDataProvider* Tree, const TVrkBaseJoinDataProvider* P) {
  if (!Tree) return false;
  return Tree == P || Contains(Tree->Left, P) || Contains(Tree->Right, P);
}

void SetNullRowDeep(TVrkBaseJoinDataProvider* P, bool Value) {
  if (!P) return;
  P->NullRow = Value;
  SetNullRowDeep(P->Left, Value);
  SetNullRowDeep(P->Right, Value);
}

std::string FieldNameOf(const TVrkExprNode* N) {
  return N->Value.IsNullOrEmpty() ? N->Token.Text : N->Value.AsString();
}

// The table a field node names: its qualifier, else the table the parser found for it.
std::string TableKeyOf(const TVrkExprNode* N) {
  for (const TParserToken& T : N->References)
    if (T.Kind == stTableName) return T.Text;
  if (!N->References.empty()) return N->References.front().Text;
  if (N->TableList.Count() > 0) {
    const TTableNameItem* t = N->TableList.GetItem(0);
    return t->Alias.empty() ? t->TableName : t->Alias;
  }
  return {};
}

struct TFieldRef {
  TVrkBaseJoinDataProvider* Provider = nullptr;  // the provider that reads the field
  TInternalFieldItem* Field = nullptr;
  bool Outer = false;
};

// Finds a field node's provider on the outer side, then on the inner side.
bool ResolveField(const TVrkExprNode* N, TVrkBaseJoinDataProvider* Outer, TVrkBaseJoinDataProvider* Inner,
                  TFieldRef& Ref) {
  const std::string name = FieldNameOf(N);
  const std::string table = TableKeyOf(N);
  // An alias on either side before a table name (a self-join names one table twice).
  for (int pass = table.empty() ? 1 : 0; pass < 2; ++pass) {
    for (int side = 0; side < 2; ++side) {
      TVrkBaseJoinDataProvider* s = side == 0 ? Outer : Inner;
      if (!s) continue;
      TVrkBaseJoinDataProvider* p = table.empty() ? s : s->FindInTree(table, pass);
      if (!p) continue;
      TInternalFieldItem* f = p->FindField(nullptr, name);
      if (!f) continue;
      Ref.Provider = p;
      Ref.Field = f;
      Ref.Outer = side == 0;
      return true;
    }
  }
  return false;
}

[[noreturn]] void JoinFieldNotFound(const TVrkExprNode* N) {
  const std::string table = TableKeyOf(N);
  RaiseDatabaseError(err::SQLError, "TJoinAnalyser.Analyse",
                     std::string(sqltext::JoinFieldNotFound) + (table.empty() ? "" : table + ".") + FieldNameOf(N));
}

// A number's key is its double, used as the hash itself; other keys are hashed.
uint64_t KeyHash(const std::string& Key) {
  if (Key.size() == 1 + sizeof(double) && Key[0] == 'N') {
    uint64_t bits;
    std::memcpy(&bits, Key.data() + 1, sizeof bits);
    return bits;
  }
  return std::hash<std::string>{}(Key);
}

// An equal hash is an equal value only for numbers that a double holds exactly.
bool NeedsConfirmation(const Variant& V, TCompareTextFunc) {
  return !IsNumber(V.Type()) || V.Type() == VarType::LargeInt;  // beyond 2^53 doubles merge neighbours
}

}  // namespace

bool MakeJoinHashKey(const Variant& Value, TCompareTextFunc Compare, bool CaseInsensitive, std::string& Key) {
  Key.clear();
  const VarType t = Value.Type();
  if (t <= VarType::Null) return false;
  if (IsNumber(t)) {
    double d = Value.AsFloat();
    if (d == 0) d = 0;  // -0 and 0 are one key
    Key.push_back('N');
    Key.append(reinterpret_cast<const char*>(&d), sizeof d);
    return true;
  }
  if (t == VarType::Boolean) {
    Key = Value.AsBoolean() ? "B1" : "B0";
    return true;
  }
  if (Value.IsText()) {
    const std::string text = TextOf(Value);
    if (text.size() > kMaxKeyBytes) return false;
    Key.push_back('S');
    if (Compare == &CompareTextASCII) {
      for (char c : text) Key.push_back(CaseInsensitive && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
      return true;
    }
    return SortKey(text, CaseInsensitive, Key);
  }
  return false;
}

// ---- TJoinExprNodeEvaluator -----------------------------------------------------------------

void TJoinExprNodeEvaluator::Build(TVrkNonJoinDataProvider* Inner, TInternalFieldItem* Field,
                                   TCompareTextFunc Compare) {
  inner_ = Inner;
  field_ = Field;
  compare_ = Compare;
  entries_.clear();
  values_.clear();
  const bool ci = Source && Source->ExprNode && Source->ExprNode->CaseInsensitive;
  const std::vector<uint32_t>& rows = Inner->Rows();
  entries_.reserve(rows.size() + 10);
  std::string key;
  Variant v;
  {
    // One read lock for the whole pass instead of one per record.
    TVrkDataSet::TLockBracket bracket(*Inner->Bridge(), false);
    for (uint32_t address : rows) {
      Inner->ReadValueAt(address, Field->FieldNo, v);
      if (!MakeJoinHashKey(v, Compare, ci, key)) continue;
      entries_.push_back({KeyHash(key), address});
      if (NeedsConfirmation(v, Compare)) values_.emplace(address, v);
    }
    bracket.Release();
  }
  std::sort(entries_.begin(), entries_.end());
  Prepared = true;
}

void TJoinExprNodeEvaluator::FindMatches(const Variant& Value) {
  MatchList.clear();
  KeyIsNull = Value.IsNullOrEmpty();
  if (KeyIsNull) return;
  const bool ci = Source && Source->ExprNode && Source->ExprNode->CaseInsensitive;
  std::string key;
  if (!MakeJoinHashKey(Value, compare_, ci, key)) return;
  const uint64_t hash = KeyHash(key);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), TEntry{hash, 0});
  for (; it != entries_.end() && it->Hash == hash; ++it) {
    auto stored = values_.find(it->Address);
    if (stored == values_.end() || KeyEquals(Value, stored->second, compare_, ci)) MatchList.push_back(it->Address);
  }
}

// ---- TJoinAnalyser --------------------------------------------------------------------------

TJoinAnalyser::TJoinAnalyser() : condition_(std::make_unique<TVrkExpr>()) {}
TJoinAnalyser::~TJoinAnalyser() = default;

void TJoinAnalyser::SetProviders(TVrkBaseJoinDataProvider* Left, TVrkBaseJoinDataProvider* Right) {
  OuterProvider = Left;
  InnerProvider = Right;
}

void TJoinAnalyser::SetCondition(const TVrkExprNode* Root) {
  condition_ = std::make_unique<TVrkExpr>();
  if (Root) condition_->CopyTree(Root);
  ++conditionSerial_;
}

void TakeConstantValues(const TVrkExprNode* From, TVrkExprNode* To) {
  if (!From || !To) return;
  if (From->Kind == enConst && To->Kind == enConst) {
    To->Value = From->Value;
    To->DataType = From->DataType;
    To->PartialLength = From->PartialLength;
  }
  TakeConstantValues(From->Left, To->Left);
  TakeConstantValues(From->Right, To->Right);
  for (size_t i = 0; i < From->Args.size() && i < To->Args.size(); ++i) TakeConstantValues(From->Args[i], To->Args[i]);
}

void TJoinAnalyser::Reanalyse(const TVrkExprNode* Root) {
  TakeConstantValues(Root, condition_->Root());
  if (!hashRoots_.empty()) ChooseSides();
}

TJoinExprNode* TJoinAnalyser::NewNode(const TVrkExprNode* Node) {
  nodes_.push_back(std::make_unique<TJoinExprNode>());
  TJoinExprNode* n = nodes_.back().get();
  n->ExprNode = Node;
  n->Next = chain_;
  chain_ = n;
  return n;
}

TJoinExprNode* TJoinAnalyser::BuildNode(const TVrkExprNode* Node) {
  if (!Node) return nullptr;
  if (Node->Kind == enkRelOperator && Node->Operator == coEQ && Node->Left && Node->Right &&
      Node->Left->Kind == enField && Node->Right->Kind == enField) {
    TFieldRef a, b;
    if (!ResolveField(Node->Left, OuterProvider, InnerProvider, a)) JoinFieldNotFound(Node->Left);
    // The right field: the inner side first.
    if (!ResolveField(Node->Right, InnerProvider, OuterProvider, b)) JoinFieldNotFound(Node->Right);
    b.Outer = !b.Outer;
    // Both fields on one side (ON a.x = a.y): evaluated row by row instead.
    if (a.Outer == b.Outer || a.Provider == b.Provider) return nullptr;
    if (!HashableFields(*a.Field, *b.Field)) return nullptr;
    TJoinExprNode* n = NewNode(Node);
    n->LeftProvider = a.Provider;
    n->LeftSourceField = a.Field;
    n->RightProvider = b.Provider;
    n->RightSourceField = b.Field;
    n->Hashable = true;
    return n;
  }
  if (Node->Kind == enkLogicalOperator && (Node->Operator == coAND || Node->Operator == coOR) && Node->Left &&
      Node->Right) {
    TJoinExprNode* l = BuildNode(Node->Left);
    TJoinExprNode* r = BuildNode(Node->Right);
    TJoinExprNode* n = NewNode(Node);
    n->LeftNode = l;
    n->RightNode = r;
    n->Hashable = l && r && l->Hashable && r->Hashable;
    return n;
  }
  return nullptr;
}

void TJoinAnalyser::CollectHashRoots(TJoinExprNode* Node) {
  if (!Node) return;
  if (Node->Hashable) {
    hashRoots_.push_back(Node);
    return;
  }
  if (Node->ExprNode->Operator == coAND && !Node->IsComparison()) {
    CollectHashRoots(Node->LeftNode);
    CollectHashRoots(Node->RightNode);
  }
}

void TJoinAnalyser::Analyse() {
  nodes_.clear();
  chain_ = nullptr;
  root_ = nullptr;
  hashRoots_.clear();
  if (!OuterProvider || !InnerProvider) plat::data::AssertionFailed(kUnit, "FindJoinProvider failed");
  if (!condition_->Root()) return;
  // Every field must belong to one side of the join.
  for (const TVrkExprNode* n = condition_->ChainHead(); n; n = n->Next) {
    if (n->Kind != enField) continue;
    TFieldRef ref;
    if (!ResolveField(n, OuterProvider, InnerProvider, ref)) JoinFieldNotFound(n);
  }
  root_ = BuildNode(condition_->Root());
  CollectHashRoots(root_);
  if (!hashRoots_.empty()) ChooseSides();
}

void TJoinAnalyser::ChooseSides() {
  if (JoinType == kJoinLeftOuter || JoinType == kJoinRightOuter || JoinType == kJoinFullOuter) return;
  if (!OuterProvider->IsLeaf() || !InnerProvider->IsLeaf()) return;
  auto* outerLeaf = static_cast<TVrkNonJoinDataProvider*>(OuterProvider);
  auto* innerLeaf = static_cast<TVrkNonJoinDataProvider*>(InnerProvider);
  // The rows each side yields: its record count, or what its filter leaves. The larger
  // table's filter is run only when the smaller side's rows are too many for the index
  // loop (a side that is not run is the inner side, searched or hashed anyway).
  int64_t outer = outerLeaf->GetRecordCount();
  int64_t inner = innerLeaf->GetRecordCount();
  const bool outerSmaller = outer <= inner;
  TVrkNonJoinDataProvider* small = outerSmaller ? outerLeaf : innerLeaf;
  TVrkNonJoinDataProvider* large = outerSmaller ? innerLeaf : outerLeaf;
  int64_t& smallRows = outerSmaller ? outer : inner;
  int64_t& largeRows = outerSmaller ? inner : outer;
  if (small->MayDropRows()) smallRows = small->EstimatedRows();
  if (large->MayDropRows() && smallRows * kIndexSearchCost >= largeRows) largeRows = large->EstimatedRows();
  if (outer > inner || (outer == inner && OuterProvider->HasFilter() && !InnerProvider->HasFilter()))
    std::swap(OuterProvider, InnerProvider);
}

// ---- TJoinEvaluator -------------------------------------------------------------------------

TJoinEvaluator::TJoinEvaluator() = default;
TJoinEvaluator::~TJoinEvaluator() = default;

void TJoinEvaluator::SetUpSides(bool SecondPhase) {
  const bool swapped = (analyser_->JoinType == kJoinRightOuter) != SecondPhase;
  outer_ = swapped ? analyser_->InnerProvider : analyser_->OuterProvider;
  inner_ = swapped ? analyser_->OuterProvider : analyser_->InnerProvider;
}

void TJoinEvaluator::Prepare() {
  hashMode_ = false;
  evaluators_.clear();
  hashedInner_ = nullptr;
  phase_ = 1;
  matchedIDs_.clear();
  SetUpSides(false);
  const uint8_t type = analyser_->JoinType;
  pairwise_ = false;
  indexLoop_ = false;
  walk_ = &matches_;
  if (CanHash() && IndexLoopPays()) {
    indexLoop_ = true;
  } else if (CanHash()) {
    SetUpHash();
  } else if (type != kJoinUnion && type != kJoinCross && PairwiseLoop()) {
    pairwise_ = true;
    hashedInner_ = static_cast<TVrkNonJoinDataProvider*>(inner_);
    candidates_ = hashedInner_->Rows();
    walk_ = &candidates_;
    SetUpCheck();
  }
  SetNullRowDeep(outer_, false);
  SetNullRowDeep(inner_, false);
  if (type == kJoinUnion) SetNullRowDeep(inner_, true);
  // An index loop's inner rows are the few matches of one key: read together.
  constexpr size_t kIndexLoopRun = 16;
  if (outer_ && outer_->IsLeaf()) static_cast<TVrkNonJoinDataProvider*>(outer_)->SetFirstRun(1);
  if (inner_ && inner_->IsLeaf()) static_cast<TVrkNonJoinDataProvider*>(inner_)->SetFirstRun(indexLoop_ ? kIndexLoopRun : 1);
}

bool TJoinEvaluator::CanHash() const {
  const uint8_t type = analyser_->JoinType;
  return !analyser_->HashRoots().empty() && inner_ && inner_->IsLeaf() && type != kJoinUnion && type != kJoinCross;
}

void TJoinEvaluator::SetUpHash() {
  hashedInner_ = static_cast<TVrkNonJoinDataProvider*>(inner_);
  for (TJoinExprNode* n = analyser_->Chain(); n; n = n->Next) n->Evaluator = nullptr;
  for (TJoinExprNode* root : analyser_->HashRoots()) AddEvaluators(root);
  check_.reset();
  // The rest of the condition is checked on each match, over the joined row.
  if (!analyser_->Hashable()) SetUpCheck();
  hashMode_ = true;
}

void TJoinEvaluator::SetUpCheck() {
  check_ = std::make_unique<TExprEvaluator>();
  check_->SetCompareProc(compare_);
  check_->SetNullIsUnknown(true);
  check_->Prepare(owner_, analyser_->Condition().Root());
}

namespace {

// The equalities of a condition's top-level ANDs.
void CollectEqualities(TJoinExprNode* Node, std::vector<TJoinExprNode*>& Out) {
  if (!Node) return;
  if (Node->IsComparison()) {
    Out.push_back(Node);
    return;
  }
  if (Node->ExprNode && Node->ExprNode->Operator == coAND) {
    CollectEqualities(Node->LeftNode, Out);
    CollectEqualities(Node->RightNode, Out);
  }
}

}  // namespace

bool TJoinEvaluator::IndexLoopPays() {
  const uint8_t type = analyser_->JoinType;
  if (type != kJoinInner && type != kJoinLeftOuter && type != kJoinRightOuter) return false;
  if (!inner_ || !inner_->IsLeaf() || !outer_) return false;
  auto* leaf = static_cast<TVrkNonJoinDataProvider*>(inner_);
  std::vector<TJoinExprNode*> equalities;
  for (TJoinExprNode* root : analyser_->HashRoots()) CollectEqualities(root, equalities);
  probeProvider_ = nullptr;
  probeField_ = nullptr;
  seekField_ = nullptr;
  for (const TJoinExprNode* n : equalities) {
    const bool innerIsRight = n->RightProvider == leaf;
    if (!innerIsRight && n->LeftProvider != leaf) continue;
    const TInternalFieldItem* field = innerIsRight ? n->RightSourceField : n->LeftSourceField;
    const TInternalFieldItem* other = innerIsRight ? n->LeftSourceField : n->RightSourceField;
    if (leaf->IndexFindsEqual(*field, other->DataType, n->ExprNode->CaseInsensitive)) {
      probeProvider_ = innerIsRight ? n->LeftProvider : n->RightProvider;
      probeField_ = other;
      // The equality alone: its search gives the inner rows of an outer row, nothing to check.
      seekField_ = n == analyser_->Root() ? field : nullptr;
      break;
    }
  }
  if (!probeField_) return false;
  const int64_t outerRows = outer_->EstimatedRows();
  const int64_t innerRows = leaf->GetRecordCount();
  return outerRows >= 0 && innerRows > 0 && outerRows * kIndexSearchCost < innerRows;
}

bool TJoinEvaluator::PairwiseLoop() {
  if (!analyser_->HasCondition() || !inner_ || !inner_->IsLeaf()) return false;
  auto* leaf = static_cast<TVrkNonJoinDataProvider*>(inner_);
  // Few rows: checking each costs less than filtering the table again for each outer row.
  constexpr size_t kFewRows = 64;
  if (leaf->RowCount() <= kFewRows) return true;
  // An index on one of the condition's inner fields may answer that filter: keep it.
  for (const TVrkExprNode* n = analyser_->Condition().ChainHead(); n; n = n->Next) {
    if (n->Kind != enField) continue;
    TFieldRef ref;
    if (ResolveField(n, inner_, outer_, ref) && ref.Outer && leaf->HasIndexOn(ref.Field->FieldName)) return false;
  }
  return true;
}

void TJoinEvaluator::AddEvaluators(TJoinExprNode* Node) {
  if (!Node) return;
  if (!Node->IsComparison()) {
    AddEvaluators(Node->LeftNode);
    AddEvaluators(Node->RightNode);
    return;
  }
  TInternalFieldItem* field = nullptr;
  if (Node->RightProvider == hashedInner_) field = Node->RightSourceField;
  else if (Node->LeftProvider == hashedInner_) field = Node->LeftSourceField;
  if (!field) plat::data::AssertionFailed(kUnit, sqltext::HashSourceFieldNotSet);
  evaluators_.push_back(std::make_unique<TJoinExprNodeEvaluator>());
  TJoinExprNodeEvaluator* e = evaluators_.back().get();
  e->Source = Node;
  if (evaluators_.size() > 1) evaluators_[evaluators_.size() - 2]->Next = e;
  Node->Evaluator = e;
  e->Build(hashedInner_, field, compare_);
}

void TJoinEvaluator::ComputeMatches() {
  for (auto& e : evaluators_) {
    TJoinExprNode* n = e->Source;
    const bool innerIsRight = n->RightProvider == hashedInner_;
    TVrkBaseJoinDataProvider* probe = innerIsRight ? n->LeftProvider : n->RightProvider;
    TInternalFieldItem* field = innerIsRight ? n->LeftSourceField : n->RightSourceField;
    Variant v;
    probe->GetFieldValue(field->FieldNo, v);
    e->FindMatches(v);
  }
  const std::vector<TJoinExprNode*>& roots = analyser_->HashRoots();
  matches_ = Combine(roots.front());
  for (size_t i = 1; i < roots.size() && !matches_.empty(); ++i) {
    const std::vector<uint32_t> more = Combine(roots[i]);
    std::vector<uint32_t> both;
    std::set_intersection(matches_.begin(), matches_.end(), more.begin(), more.end(), std::back_inserter(both));
    matches_.swap(both);
  }
}

bool TJoinEvaluator::SeekMatch(size_t Position) {
  const std::vector<uint32_t>& rows = *walk_;
  for (; Position < rows.size(); ++Position) {
    if (!hashedInner_->GotoListed(rows, Position)) continue;
    if (check_ && !check_->EvaluateAsBoolean()) continue;
    position_ = static_cast<int32_t>(Position);
    return true;
  }
  position_ = static_cast<int32_t>(rows.size());
  return false;
}

std::vector<uint32_t> TJoinEvaluator::Combine(TJoinExprNode* Node) {
  if (!Node) return {};
  if (Node->IsComparison()) return Node->Evaluator ? Node->Evaluator->MatchList : std::vector<uint32_t>();
  if (!Node->LeftNode || !Node->RightNode) {
    TJoinExprNode* only = Node->LeftNode ? Node->LeftNode : Node->RightNode;
    return Combine(only);
  }
  std::vector<uint32_t> a = Combine(Node->LeftNode);
  std::vector<uint32_t> b = Combine(Node->RightNode);
  std::vector<uint32_t> out;
  if (Node->ExprNode->Operator == coAND) {
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  } else if (Node->ExprNode->Operator == coOR) {
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  } else {
    RaiseDatabaseError(err::InternalError, "TJoinEvaluator.InternalCombineRecordLists", sqltext::InvalidOperator);
  }
  return out;
}

void TJoinEvaluator::BindOuterValues() {
  if (!loopFilter_ || loopSerial_ != analyser_->ConditionSerial() || loopInner_ != inner_ || loopOuter_ != outer_)
    BuildLoopFilter();
  for (const auto& [from, to] : loopConstants_) {
    to->Value = from->Value;
    to->DataType = from->DataType;
    to->PartialLength = from->PartialLength;
  }
  for (const TOuterSlot& s : loopOuterFields_) {
    Variant v;
    s.Provider->GetFieldValue(s.FieldNo, v);
    s.Node->Value = v.IsEmpty() ? Variant::Null() : std::move(v);
  }
}

void TJoinEvaluator::BuildLoopFilter() {
  loopFilter_ = std::make_unique<TVrkExpr>();
  loopOuterFields_.clear();
  loopConstants_.clear();
  loopSerial_ = analyser_->ConditionSerial();
  loopInner_ = inner_;
  loopOuter_ = outer_;
  const TVrkExprNode* source = analyser_->Condition().Root();
  loopFilter_->CopyTree(source);
  // The copy's constants beside the condition's (before fields turn into constants).
  const auto pair = [&](auto& Self, const TVrkExprNode* From, TVrkExprNode* To) -> void {
    if (!From || !To) return;
    if (From->Kind == enConst) loopConstants_.emplace_back(From, To);
    Self(Self, From->Left, To->Left);
    Self(Self, From->Right, To->Right);
    for (size_t i = 0; i < From->Args.size() && i < To->Args.size(); ++i) Self(Self, From->Args[i], To->Args[i]);
  };
  pair(pair, source, loopFilter_->Root());
  for (TVrkExprNode* n = loopFilter_->ChainHead(); n; n = n->Next) {
    if (n->Kind != enField) continue;
    TFieldRef ref;
    // The inner side answers for its own fields; the rest are the outer row's values.
    if (!ResolveField(n, inner_, outer_, ref)) JoinFieldNotFound(n);
    if (ref.Outer) continue;  // found on the inner side (first searched)
    n->Kind = enConst;
    n->Operator = coCONST2;
    n->Value = Variant::Null();
    n->References.clear();
    n->TableList.Clear();
    n->PartialCompare = false;  // a row's value, never a pattern
    n->PartialLength = 0;
    loopOuterFields_.push_back({n, ref.Provider, ref.Field->FieldNo});
  }
  // value op field becomes field op' value, the form an index search answers.
  for (TVrkExprNode* n = loopFilter_->ChainHead(); n; n = n->Next) {
    if (n->Kind != enkRelOperator || !n->Left || !n->Right) continue;
    if (n->Left->Kind != enConst || n->Right->Kind != enField) continue;
    TExprOperator mirrored;
    switch (n->Operator) {
      case coEQ: case coNE: mirrored = n->Operator; break;
      case coLT: mirrored = coGT; break;
      case coGT: mirrored = coLT; break;
      case coLE: mirrored = coGE; break;
      case coGE: mirrored = coLE; break;
      default: continue;
    }
    std::swap(n->Left, n->Right);
    n->Operator = mirrored;
  }
}

bool TJoinEvaluator::FirstMatch() {
  position_ = -1;
  SetNullRowDeep(inner_, false);
  if (hashMode_) {
    ComputeMatches();
    return SeekMatch(0);
  }
  if (pairwise_) return SeekMatch(0);
  if (indexLoop_) {
    // The equality is one of the condition's ANDs: with a Null it is never True (and the
    // index could not search for it).
    Variant v;
    probeProvider_->GetFieldValue(probeField_->FieldNo, v);
    if (v.IsNullOrEmpty()) return false;
    if (seekField_ && static_cast<TVrkNonJoinDataProvider*>(inner_)->SeekEqualRows(*seekField_, v)) return inner_->First();
  }
  if (analyser_->HasCondition()) {
    BindOuterValues();
    inner_->AddFilter(loopFilter_->Root());
  }
  return inner_->First();
}

bool TJoinEvaluator::NextMatch() {
  if (hashMode_ || pairwise_) {
    if (position_ < 0) return false;
    return SeekMatch(static_cast<size_t>(position_) + 1);
  }
  return inner_->Next();
}

bool TJoinEvaluator::InnerNeverMatches() {
  const uint8_t type = analyser_->JoinType;
  if ((type != kJoinInner && type != kJoinCross) || !inner_ || !inner_->IsLeaf()) return false;
  // A nested loop filters the inner rows for each outer row: their own rows tell nothing.
  if (analyser_->HasCondition() && !hashMode_ && !pairwise_) return false;
  return static_cast<TVrkNonJoinDataProvider*>(inner_)->Rows().empty();
}

bool TJoinEvaluator::IsOuterJoin() const {
  const uint8_t t = analyser_->JoinType;
  return t == kJoinLeftOuter || t == kJoinRightOuter || t == kJoinFullOuter;
}

bool TJoinEvaluator::AdvanceOuter(bool FromFirst) {
  const uint8_t type = analyser_->JoinType;
  bool moved = FromFirst ? outer_->First() : outer_->Next();
  while (moved) {
    if (phase_ == 2 || type == kJoinUnion) {
      // Rows of one side alone: UNION's both passes and FULL OUTER's unmatched rows.
      if (phase_ == 2 && type == kJoinFullOuter && matchedIDs_.count(outer_->GetRecordID())) {
        moved = outer_->Next();
        continue;
      }
      SetNullRowDeep(inner_, true);
      innerNullRow_ = true;
      return true;
    }
    innerNullRow_ = false;
    if (gate_ && gate_->Decide() == TOuterRowGate::gdNone) {
      moved = outer_->Next();
      continue;
    }
    if (FirstMatch()) {
      Produced();
      return true;
    }
    if (IsOuterJoin()) {
      SetNullRowDeep(inner_, true);
      innerNullRow_ = true;
      return true;
    }
    moved = outer_->Next();
  }
  return false;
}

bool TJoinEvaluator::StartPhase2() {
  phase_ = 2;
  // The nested loop left its last row's condition on the side that now leads.
  if (!hashMode_ && !pairwise_ && analyser_->HasCondition()) inner_->AddFilter(nullptr);
  SetUpSides(true);
  SetNullRowDeep(outer_, false);
  SetNullRowDeep(inner_, true);
  hashMode_ = false;
  return AdvanceOuter(true);
}

void TJoinEvaluator::Produced() {
  if (analyser_->JoinType == kJoinFullOuter && phase_ == 1 && !innerNullRow_)
    matchedIDs_.insert(inner_->GetRecordID());
}

bool TJoinEvaluator::First() {
  const uint8_t type = analyser_->JoinType;
  if (phase_ != 1 || !outer_) {
    phase_ = 1;
    SetUpSides(false);
    if (CanHash() && !indexLoop_) {
      hashMode_ = !evaluators_.empty();
      if (!hashMode_) SetUpHash();
    }
  }
  matchedIDs_.clear();
  // Rows read ahead by an earlier walk are read afresh.
  if (hashedInner_) hashedInner_->ForgetReadAhead();
  SetNullRowDeep(outer_, false);
  SetNullRowDeep(inner_, type == kJoinUnion);
  if (InnerNeverMatches()) return false;
  if (AdvanceOuter(true)) return true;
  if (type == kJoinUnion || type == kJoinFullOuter) return StartPhase2();
  return false;
}

bool TJoinEvaluator::Next() {
  const uint8_t type = analyser_->JoinType;
  if (!outer_) return false;
  if (phase_ == 1 && type != kJoinUnion && !innerNullRow_) {
    if (NextMatch()) {
      Produced();
      return true;
    }
  }
  if (AdvanceOuter(false)) return true;
  if (phase_ == 1 && (type == kJoinUnion || type == kJoinFullOuter)) return StartPhase2();
  return false;
}

}  // namespace sarnov
