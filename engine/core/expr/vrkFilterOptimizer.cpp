#include "engine/core/expr/vrkFilterOptimizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "engine/core/base/vrkError.h"
#include "engine/core/expr/vrkExprParser.h"
#include "platform/data/Assert.h"
#include "platform/data/DateTime.h"
#include "platform/data/Utf8.h"

namespace sarnov {

namespace {
using plat::data::VarType;
using FT = TFieldType;

bool IsConstNode(const TVrkExprNode* N) { return N && N->Kind == enConst; }

bool IsTextValue(const Variant& V) { return V.IsText(); }

// A number that is no text and no Boolean.
bool IsPlainNumber(const Variant& V) {
  switch (V.Type()) {
    case VarType::SmallInt: case VarType::Integer: case VarType::LargeInt:
    case VarType::Float: case VarType::Currency: case VarType::DateTime:
      return true;
    default:
      return false;
  }
}

using TAddressSet = std::unordered_set<void*>;

TAddressSet SetOf(const TCompoundList& L) {
  TAddressSet S;
  S.reserve(L.First.size() * 2);
  for (void* A : L.First) S.insert(A);
  return S;
}

// First's items that occur in Second, in First's order.
void Intersect(const TCompoundList& First, const TCompoundList& Second, TCompoundList& Out) {
  TAddressSet S = SetOf(Second);
  TCompoundList R;
  for (size_t i = 0; i < First.First.size(); ++i)
    if (S.count(First.First[i])) R.Add(First.First[i], First.Second[i]);
  Out = std::move(R);
}

// An equality on the index's first key field finds one entry at most: the key is that field
// alone, without the record id that keeps a non-unique index's keys apart.
bool WholeUniqueKey(const TIndexDataInterface& I) {
  const TKeyFields& K = I.Tree()->KeyFields;
  return K.Count() == 1 && !K.GetItem(0)->Hidden;
}

// The node and those below it are no longer searched.
void DropSearches(TExprOptimizerNode* N) {
  if (!N) return;
  N->IndexInterface = nullptr;
  N->IndexItem = nullptr;
  N->State = 0;
  N->Rank = kRankNone;
  N->Complement = false;
  N->NullsOnly = false;
  DropSearches(N->Left);
  DropSearches(N->Right);
}

// Second, then First's items that are not in it.
void Unite(const TCompoundList& First, const TCompoundList& Second, TCompoundList& Out) {
  if (First.First.empty()) {
    Out = Second;
    return;
  }
  TAddressSet S = SetOf(Second);
  TCompoundList R = Second;
  for (size_t i = 0; i < First.First.size(); ++i)
    if (S.insert(First.First[i]).second) R.Add(First.First[i], First.Second[i]);
  Out = std::move(R);
}
}  // namespace

// ---- TIndexDataInterface ------------------------------------------------------------------
int32_t TIndexDataInterface::MapRelOpToSearchType(TExprOperator Operator, bool Descending) {
  int32_t Mode;
  switch (Operator) {
    case coISBLANK: case coEQ: case coNE: case coLE: Mode = 1; break;
    case coNOTBLANK: case coGT: Mode = 4; break;
    case coLT: Mode = 0; break;
    case coGE: case coLIKE: case coIN: Mode = 3; break;
    default:
      RaiseDatabaseError(err::InternalError, "TIndexDataInterface.MapRelOpToSearchType",
                         "Unexpected seek type in Internal Find");
  }
  // Equality searches (also the one under <>) find the same block in either direction.
  if (Descending && Operator != coEQ && Operator != coIN && Operator != coNE) {
    switch (Mode) {
      case 0: Mode = 4; break;
      case 4: Mode = 0; break;
      case 1: Mode = 3; break;
      case 3: Mode = 1; break;
      default: break;
    }
  }
  return Mode;
}

void TIndexDataInterface::SetSearchKey(uint8_t Modifier, const Variant& Value) {
  const int32_t Count = tree_->KeyFields.Count();
  const int32_t Given = Value.IsArray() ? static_cast<int32_t>(Value.AsArray().size()) : 1;
  TModifierList Mods(static_cast<size_t>(Count), Modifier);
  for (int32_t i = 0; i < Count && i < Given; ++i) Mods[static_cast<size_t>(i)] = 1;
  tree_->SetKeyFromVariants(Value, &Mods);
}

std::string TIndexDataInterface::LiteralPrefix(TExprOperator Operator, const std::string& Text) {
  if (Operator != coLIKE) return Text;
  std::string P = Text.substr(0, Text.find_first_of("%_"));
  while (!P.empty() && static_cast<unsigned char>(P.back()) <= ' ') P.pop_back();
  return P;
}

std::string TIndexDataInterface::GetPrefixUpperBound(TExprOperator Operator,
                                                     const std::string& Text) const {
  std::string P = LiteralPrefix(Operator, Text);
  if (P.empty()) return P;
  const TKeyFieldItem& F = FirstKey();
  const bool Wide = F.DataType == FT::ftWideString;
  // Byte order: 0xFF follows every UTF-8 continuation; collation order: U+FFFF has the
  // highest primary weight.
  const std::string Bound = (!Wide && sortOrder_ == TSortOrder::soASCII) ? std::string("\xFF")
                                                                        : std::string("\xEF\xBF\xBF");
  if (Wide) {
    const size_t MaxChars = static_cast<size_t>(std::max(0, std::min(F.FieldSize, 255) / 2 - 1));
    std::u16string W = plat::data::Utf8ToUtf16(P);
    if (W.size() > MaxChars) {
      size_t n = MaxChars;
      if (n > 0 && W[n - 1] >= 0xD800 && W[n - 1] <= 0xDBFF) --n;
      W.resize(n);
    }
    P = plat::data::Utf16ToUtf8(W);
  } else {
    const size_t MaxBytes = static_cast<size_t>(std::max(0, std::min(F.FieldSize, 255))) ;
    const size_t Room = MaxBytes > Bound.size() ? MaxBytes - Bound.size() : 0;
    P = std::string(plat::data::Utf8CutBytes(P, Room));
  }
  return P + Bound;
}

bool TIndexDataInterface::KeyHoldsExactly(const Variant& Value, int32_t Field) const {
  if (Value.IsNullOrEmpty() || Value.IsArray() || Field < 0 || Field >= tree_->KeyFields.Count()) return false;
  const TKeyFieldItem& F = *tree_->KeyFields[Field];
  switch (F.DataType) {
    case FT::ftString: {
      if (!IsTextValue(Value)) return false;
      const std::string S = Value.AsString();
      return !S.empty() && S.size() <= static_cast<size_t>(std::min(F.FieldSize, 255)) &&
             S.find('\0') == std::string::npos;
    }
    case FT::ftWideString: {
      if (!IsTextValue(Value) || sortOrder_ == TSortOrder::soASCII) return false;
      const std::u16string W = Value.AsWideString();
      return !W.empty() && W.size() * 2 <= static_cast<size_t>(std::min(F.FieldSize, 255));
    }
    case FT::ftSmallint: case FT::ftWord: case FT::ftInteger: case FT::ftAutoInc: {
      if (!IsPlainNumber(Value) || Value.Type() == VarType::DateTime) return false;
      const double D = Value.AsFloat();
      if (!std::isfinite(D) || D != std::trunc(D)) return false;
      double Lo = -2147483648.0, Hi = 2147483647.0;
      if (F.DataType == FT::ftSmallint) Lo = -32768, Hi = 32767;
      if (F.DataType == FT::ftWord) Lo = 0, Hi = 65535;
      return D >= Lo && D <= Hi;
    }
    case FT::ftBoolean:
      return Value.Type() == VarType::Boolean;
    case FT::ftFloat: case FT::ftCurrency: case FT::ftDate: case FT::ftTime: case FT::ftDateTime:
      return IsPlainNumber(Value) && std::isfinite(Value.AsFloat());
    default:
      return false;
  }
}

void TIndexDataInterface::CollectRange(const Variant& Start, const Variant& End,
                                       TCompoundList& List) {
  // End first: the last entry at or below End (later key fields after it).
  SetSearchKey(2, End);
  if (tree_->FindKey(1, nullptr) != 0) return;
  const int32_t M = tree_->MaximumKeySize();
  std::vector<uint8_t> EndKey(tree_->GetCurrentKeyBuf(), tree_->GetCurrentKeyBuf() + M);
  const uint32_t Stop = tree_->GetRecordAddress();
  SetSearchKey(0, Start);
  if (tree_->FindKey(3, nullptr) != 0) return;
  if (tree_->CompareToCurrentKey(nullptr, EndKey.data()) < 0) return;
  tree_->GetRecordsInRange(nullptr, 1, List, false, 3, Stop);
}

void TIndexDataInterface::CollectEqual(const Variant& Value, TCompoundList& List) {
  // One search: the first entry at or after the value starts the run of entries whose first
  // key field equals it (none when that entry's differs).
  SetSearchKey(0, Value);
  if (tree_->FindKey(3, nullptr) != 0) return;
  if (tree_->CompareKeys(tree_->SearchKey(), tree_->GetCurrentKeyBuf(), 1, nullptr, nullptr) != 0) return;
  tree_->GetRecordsInRange(nullptr, 1, List, false, 2, 0);
}

bool TIndexDataInterface::SeekUnique(const Variant& Value, uint32_t& Address) {
  // As CollectEqual, but a whole unique key holds the value once: its run is one entry
  // (keys are checked strictly ascending as nodes are read).
  SetSearchKey(0, Value);
  if (tree_->FindKey(3, nullptr) != 0) return false;
  if (tree_->CompareKeys(tree_->SearchKey(), tree_->GetCurrentKeyBuf(), 1, nullptr, nullptr) != 0) return false;
  Address = tree_->GetRecordAddress();
  return Address != 0;
}

bool TIndexDataInterface::SeekUniquePair(const Variant& First, const Variant& Second, uint32_t& Address) {
  SetSearchKey(0, Variant(plat::data::VariantArray{First, Second}));
  if (tree_->FindKey(3, nullptr) != 0) return false;
  if (tree_->CompareKeys(tree_->SearchKey(), tree_->GetCurrentKeyBuf(), 2, nullptr, nullptr) != 0) return false;
  Address = tree_->GetRecordAddress();
  return Address != 0;
}

void TIndexDataInterface::InternalFind(TExprOperator Operator, const Variant& Value, bool Partial,
                                       TCompoundList& List) {
  const TKeyFieldItem& F = FirstKey();
  const bool D = F.Descending;
  const bool Text = IsStringKeyType(F.DataType);
  const bool Prefix = Text && (Partial || Operator == coLIKE);
  const int32_t Mode = MapRelOpToSearchType(Operator, D);
  if (Operator == coEQ || Operator == coNE || Operator == coIN || Operator == coLIKE) {
    if (Prefix) {
      // Every text starting with the prefix lies between the prefix and prefix + bound.
      const std::string Low = LiteralPrefix(Operator, Value.AsString());
      const std::string High = GetPrefixUpperBound(Operator, Value.AsString());
      if (Low.empty()) return;
      if (D) CollectRange(Variant(High), Variant(Low), List);
      else CollectRange(Variant(Low), Variant(High), List);
    } else {
      CollectEqual(Value, List);
    }
    return;
  }
  uint8_t Modifier = (Operator == coLT || Operator == coGE) ? 0 : 2;
  // Modifiers act in index order: a descending key turns them round with the mode.
  if (D) Modifier = static_cast<uint8_t>(2 - Modifier);
  Variant Key = Value;
  if (Prefix && (Operator == coLT || Operator == coLE))
    Key = Variant(GetPrefixUpperBound(Operator, Value.AsString()));
  SetSearchKey(Modifier, Key);
  if (tree_->FindKey(Mode, nullptr) != 0) return;
  tree_->GetRecordsInRange(nullptr, 1, List, false, Mode, 0);
}

void TIndexDataInterface::FindRange(const Variant& Low, const Variant& High, TCompoundList& List) {
  if (FirstKey().Descending) CollectRange(High, Low, List);
  else CollectRange(Low, High, List);
}

// ---- TIndexQueryMgr -----------------------------------------------------------------------
TIndexQueryItem* TIndexQueryMgr::Add() {
  items_.push_back(std::make_unique<TIndexQueryItem>());
  return items_.back().get();
}

TIndexQueryItem* TIndexQueryMgr::Add(const std::string& IndexName, TBTree* Tree,
                                     TSortOrder SortOrder) {
  TIndexQueryItem* I = Add();
  I->IndexName = IndexName;
  I->KeyFields = &Tree->KeyFields;
  I->SetBTree(Tree, SortOrder);
  return I;
}

TIndexQueryItem* TIndexQueryMgr::FindIndex(const std::vector<std::string>& FieldNames,
                                           bool CaseInsensitive) const {
  for (const auto& Item : items_) {
    const TKeyFields* K = Item->KeyFields;
    if (!K || !Item->Interface || K->Count() < static_cast<int32_t>(FieldNames.size())) continue;
    bool Ok = true;
    for (size_t i = 0; i < FieldNames.size() && Ok; ++i) {
      const TKeyFieldItem* F = K->GetItem(static_cast<int32_t>(i));
      if (F->Hidden || !SameText(F->FieldName, FieldNames[i])) Ok = false;
      else if (IsStringKeyType(F->DataType) && F->CaseInsensitive != CaseInsensitive) Ok = false;
    }
    if (Ok) return Item.get();
  }
  return nullptr;
}

// ---- TExprOptimizerMgr --------------------------------------------------------------------
TIndexDataInterface* TExprOptimizerMgr::PairKeyIndex(const std::string& First, const std::string& Second,
                                                     bool CaseInsensitive, bool& Swapped) const {
  if (!queries_ || SameText(First, Second)) return nullptr;
  for (bool swap : {false, true}) {
    const TIndexQueryItem* Item =
        queries_->FindIndex(swap ? std::vector<std::string>{Second, First} : std::vector<std::string>{First, Second},
                            CaseInsensitive);
    // Unique: no hidden record-id field after the two.
    if (!Item || Item->Interface->Tree()->KeyFields.Count() != 2) continue;
    Swapped = swap;
    return Item->Interface.get();
  }
  return nullptr;
}

void TExprOptimizerMgr::Clear() {
  nodes_.clear();
  root_ = nullptr;
  chain_ = nullptr;
}

void TExprOptimizerMgr::ReleaseRecordLists() {
  for (auto& N : nodes_) N->RecordList.Release();
}

void TExprOptimizerMgr::PrepareConstants(TVrkExprNode* Root) { PrepareNode(Root, false); }

void TExprOptimizerMgr::PrepareNode(TVrkExprNode* N, bool InList) {
  if (!N) return;
  PrepareNode(N->Left, false);
  PrepareNode(N->Right, false);
  for (TVrkExprNode* A : N->Args) PrepareNode(A, true);
  if (N->Kind == enkArithOperator && IsConstNode(N->Left) && IsConstNode(N->Right)) {
    Variant V;
    TVrkOpEvaluator::Arithmetic(N->Operator, N->Left->Value, N->Right->Value, V);
    N->DataType = N->Left->DataType;
    N->Kind = enConst;
    N->Operator = coCONST2;
    N->Value = V;
    N->Left = N->Right = nullptr;
    return;
  }
  if (N->Kind == enkRelOperator && IsConstNode(N->Left) && IsConstNode(N->Right)) {
    // Folded as the evaluator would compare the two values.
    Variant V;
    const TVrkExprNode* A = N->Left;
    const TVrkExprNode* B = N->Right;
    if (IsStringType(A->DataType) && IsStringType(B->DataType) && compareProc_) {
      const std::string X = A->Value.IsNullOrEmpty() ? std::string() : A->Value.AsString();
      const std::string Y = B->Value.IsNullOrEmpty() ? std::string() : B->Value.AsString();
      const bool Partial = A->PartialLength > 0 || B->PartialLength > 0;
      const int32_t R = compareProc_(X.c_str(), Y.c_str(),
                                     A->PartialLength > 0 ? A->PartialLength : static_cast<int32_t>(X.size()),
                                     B->PartialLength > 0 ? B->PartialLength : static_cast<int32_t>(Y.size()),
                                     N->CaseInsensitive, Partial);
      TVrkOpEvaluator::Compare(N->Operator, Variant(R), Variant(0), false, V);
    } else {
      TVrkOpEvaluator::Compare(N->Operator, A->Value, B->Value, nullIsUnknown_, V);
    }
    N->Kind = enConst;
    N->Operator = coCONST2;
    N->DataType = FT::ftBoolean;
    N->Value = V;
    N->Left = N->Right = nullptr;
    return;
  }
  if (N->Kind != enConst) return;
  if (N->Operator == coFUNC2) {
    const double Now = clock_ ? clock_() : SystemClockNow();
    if (N->Token.Kind == vstCurrentDate) N->Value = Variant::FromDateTime(std::floor(Now));
    else if (N->Token.Kind == vstCurrentTime) N->Value = Variant::FromDateTime(Now - std::floor(Now));
    else N->Value = Variant::FromDateTime(Now);
    return;
  }
  if (!IsTextValue(N->Value)) return;
  switch (N->DataType) {
    case FT::ftDate: case FT::ftTime: case FT::ftDateTime: {
      const std::string S = N->Value.AsString();
      if (S.empty()) N->Value = Variant::Null();
      else N->Value = Variant::FromDateTime(plat::data::TextToDateTime(S));
      return;
    }
    case FT::ftSmallint: case FT::ftInteger: case FT::ftWord: case FT::ftAutoInc:
    case FT::ftLargeint: case FT::ftFloat: case FT::ftCurrency: case FT::ftBCD:
      N->Value = Variant(N->Value.AsFloat());
      return;
    case FT::ftBoolean:
      N->Value = Variant(N->Value.AsBoolean());
      return;
    case FT::ftString: case FT::ftWideString: {
      std::string S = N->Value.AsString();
      if (N->CaseInsensitive) S = UpperCaseForOrder(compareProc_, S);
      if (!InList && N->PartialCompare && S.size() > 1 && S.back() == '*') {
        S.pop_back();
        N->PartialLength = static_cast<int32_t>(S.size());
      }
      N->Value = Variant(S);
      return;
    }
    default:
      return;
  }
}

bool TExprOptimizerMgr::ConstantSearchable(const TIndexDataInterface& I, const TVrkExprNode* Const,
                                           bool AllowPartial) const {
  if (!IsConstNode(Const)) return false;
  const Variant& V = Const->Value;
  if (AllowPartial && Const->PartialLength > 0) {
    if (!IsStringKeyType(I.FirstKey().DataType) || !V.IsText()) return false;
    if (I.FirstKey().DataType == FT::ftWideString && I.SortOrder() == TSortOrder::soASCII) return false;
    return Const->PartialLength > 0;
  }
  return I.KeyHoldsExactly(V);
}

void TExprOptimizerMgr::SetupComparison(TExprOptimizerNode* Node) {
  TVrkExprNode* E = Node->ExprNode;
  const TVrkExprNode* Field = E->Left;
  const TVrkExprNode* Const = E->Right;
  if (!Field || Field->Kind != enField || !IsConstNode(Const) || !queries_) return;
  const TExprOperator Op = E->Operator;
  const bool Like = Op == coLIKE && E->Kind == enkNonRelPredicate && E->Token.Kind == stLike;
  if (!(E->Kind == enkRelOperator && Op >= coEQ && Op <= coLE) && !Like) return;
  TIndexQueryItem* Item = queries_->FindIndex({Field->Value.AsString()}, E->CaseInsensitive);
  if (!Item) return;
  TIndexDataInterface& I = *Item->Interface;
  const bool Text = IsStringKeyType(I.FirstKey().DataType);
  const bool Partial = Const->PartialLength > 0;
  if (Like) {
    if (!Const->Value.IsText()) return;
    const std::string P = Const->Value.AsString();
    if (P.size() < 2 || P[0] == '%' || P[0] == '_' || !Text) return;
    if (TIndexDataInterface::LiteralPrefix(coLIKE, P).empty()) return;
    if (I.FirstKey().DataType == FT::ftWideString && I.SortOrder() == TSortOrder::soASCII) return;
  } else {
    // <> complements the equality search, so that search must be exact.
    if (Partial && Op == coNE) return;
    if (!ConstantSearchable(I, Const, true)) return;
  }
  Node->IndexInterface = &I;
  Node->IndexItem = Item;
  Node->Complement = Op == coNE;
  Node->State = (Partial || Like) ? 1 : 2;
  if (Op == coNE) Node->Rank = kRankComplement;
  else if (Op == coEQ && !Partial) Node->Rank = WholeUniqueKey(I) ? kRankUniqueKey : kRankEqual;
  else Node->Rank = kRankRange;
  // With nulls unknown, <, <= and <> reach null keys that evaluation rejects.
  if (nullIsUnknown_ && !Text && (Op == coLT || Op == coLE || Op == coNE) && Node->State == 2) {
    Node->State = 1;
    Node->NullsOnly = true;
  }
}

void TExprOptimizerMgr::SetupIn(TExprOptimizerNode* Node) {
  TVrkExprNode* E = Node->ExprNode;
  if (E->Operator != coIN || E->Token.Kind != vstIn || E->Args.empty() || !queries_) return;
  if (!E->Left || E->Left->Kind != enField || E->Right) return;
  for (const TVrkExprNode* A : E->Args)
    if (!IsConstNode(A)) return;
  const std::string Name = E->Left->Value.AsString();
  TIndexQueryItem* Item = nullptr;
  uint8_t State = 1;
  if (E->CaseInsensitive) {
    Item = queries_->FindIndex({Name}, true);
  } else {
    Item = queries_->FindIndex({Name}, false);
    if (Item) State = 2;
    else Item = queries_->FindIndex({Name}, true);
  }
  if (!Item) return;
  TIndexDataInterface& I = *Item->Interface;
  for (const TVrkExprNode* A : E->Args)
    if (!I.KeyHoldsExactly(A->Value)) return;
  // IN compares texts byte for byte; a collation may hold different texts equal.
  if (I.FirstKey().DataType == FT::ftWideString ||
      (I.FirstKey().DataType == FT::ftString && I.SortOrder() != TSortOrder::soASCII))
    State = 1;
  Node->IndexInterface = &I;
  Node->IndexItem = Item;
  Node->State = State;
  Node->Rank = E->Args.size() == 1 && WholeUniqueKey(I) ? kRankUniqueKey : kRankEqual;
}

void TExprOptimizerMgr::KeepNarrowerSearch(TExprOptimizerNode* Node) {
  TExprOptimizerNode* L = Node->Left;
  TExprOptimizerNode* R = Node->Right;
  if (L->State == 0 || R->State == 0 || L->Rank == kRankNone || R->Rank == kRankNone) return;
  // Equal ranks keep both searches (their intersection), except two lookups of one entry.
  if (L->Rank == R->Rank && L->Rank != kRankUniqueKey) return;
  DropSearches(L->Rank < R->Rank ? L : R);
}

TExprOptimizerNode* TExprOptimizerMgr::BuildNode(TVrkExprNode* E) {
  if (!E) return nullptr;
  switch (E->Kind) {
    case enkRelOperator: case enkArithOperator: case enkLogicalOperator: case enkNonRelPredicate:
      break;
    default:
      return nullptr;
  }
  nodes_.push_back(std::make_unique<TExprOptimizerNode>());
  TExprOptimizerNode* N = nodes_.back().get();
  N->ExprNode = E;
  N->Next = chain_;
  chain_ = N;
  if (E->Left && E->Right) SetupComparison(N);
  else if (E->Left) SetupIn(N);
  N->Left = BuildNode(E->Left);
  N->Right = BuildNode(E->Right);
  // BETWEEN's range lies between two values, so it never reaches null keys.
  if (E->Operator == coAND && E->Token.Kind == vstBetween && N->Left && N->Right &&
      N->Left->IndexInterface && N->Left->IndexInterface == N->Right->IndexInterface) {
    for (TExprOptimizerNode* C : {N->Left, N->Right})
      if (C->State == 1 && C->NullsOnly) C->State = 2;
  }
  if (N->Left && N->Right) {
    const bool And = E->Operator == coAND && E->Kind == enkLogicalOperator;
    if (And) KeepNarrowerSearch(N);
    const uint8_t A = N->Left->State, B = N->Right->State;
    if (And) {
      if (A == 2 && B == 2) N->State = 2;
      else if (A != 0 || B != 0) N->State = 1;
      N->Rank = std::max(A != 0 ? N->Left->Rank : kRankNone, B != 0 ? N->Right->Rank : kRankNone);
    } else if (E->Operator == coOR && E->Kind == enkLogicalOperator) {
      N->State = (A == 0 || B == 0) ? 0 : (A == 2 && B == 2) ? 2 : 1;
      N->Rank = N->State != 0 ? std::min(N->Left->Rank, N->Right->Rank) : kRankNone;
    } else {
      N->State = 0;
    }
  }
  return N;
}

void TExprOptimizerMgr::Build(TVrkExprNode* Root) {
  Clear();
  root_ = BuildNode(Root);
}

void TExprOptimizerMgr::Search(TExprOptimizerNode* Node) {
  if (!Node) return;
  TVrkExprNode* E = Node->ExprNode;
  TExprOptimizerNode* L = Node->Left;
  TExprOptimizerNode* R = Node->Right;
  if (E->Operator == coAND && E->Token.Kind == vstBetween && L && R && L->IndexInterface &&
      L->IndexInterface == R->IndexInterface && L->State == 2 && R->State == 2) {
    TExprOptimizerNode* Low = L->ExprNode->Operator == coGE ? L : R;
    TExprOptimizerNode* High = Low == L ? R : L;
    Node->RecordList.Clear();
    L->IndexInterface->FindRange(Low->ExprNode->Right->Value, High->ExprNode->Right->Value,
                                 Node->RecordList);
    Node->Left = Node->Right = nullptr;
    return;
  }
  if (Node->IndexInterface) {
    Node->RecordList.Clear();
    if (E->Operator == coIN) {
      TCompoundList Found;
      for (const TVrkExprNode* A : E->Args)
        Node->IndexInterface->InternalFind(coEQ, A->Value, false, Found);
      TAddressSet Seen;  // an item given twice finds its records once
      for (size_t i = 0; i < Found.First.size(); ++i)
        if (Seen.insert(Found.First[i]).second) Node->RecordList.Add(Found.First[i], Found.Second[i]);
    } else if (Node->State != 0) {
      const bool Partial = E->Right->PartialLength > 0 || E->Operator == coLIKE;
      Node->IndexInterface->InternalFind(E->Operator, E->Right->Value, Partial, Node->RecordList);
    }
  }
  Search(Node->Left);
  Search(Node->Right);
}

std::vector<std::string> TExprOptimizerMgr::SearchedIndexes() const {
  std::vector<std::string> Names;
  if (!root_ || root_->State == 0) return Names;
  for (const TExprOptimizerNode* N = chain_; N; N = N->Next) {
    if (!N->IndexInterface || !N->IndexItem) continue;
    if (std::find(Names.begin(), Names.end(), N->IndexItem->IndexName) == Names.end())
      Names.push_back(N->IndexItem->IndexName);
  }
  return Names;
}

void TExprOptimizerMgr::RunIndexSearches() {
  if (root_ && root_->State != 0) Search(root_);
}

void TExprOptimizerMgr::InternalCombineRecordLists(TExprOptimizerNode* Node) {
  if (!Node) return;
  InternalCombineRecordLists(Node->Left);
  InternalCombineRecordLists(Node->Right);
  if (Node->Left && Node->Right) {
    TExprOptimizerNode* A = Node->Left;
    TExprOptimizerNode* B = Node->Right;
    if (B->RecordList.First.size() < A->RecordList.First.size()) std::swap(A, B);
    const TVrkExprNode* E = Node->ExprNode;
    if (E->Kind == enkLogicalOperator && E->Operator == coAND) {
      if (A->State == 0 || B->State == 0) Unite(A->RecordList, B->RecordList, Node->RecordList);
      else Intersect(A->RecordList, B->RecordList, Node->RecordList);
    } else if (E->Kind == enkLogicalOperator && E->Operator == coOR) {
      Unite(A->RecordList, B->RecordList, Node->RecordList);
    } else if (Node->State != 0) {
      RaiseDatabaseError(err::InternalError, "TExprOptimizerMgr.InternalCombineRecordLists",
                         "Invalid operator");
    }
    // Other operators over two conditions are never searched (State 0): no list.
  } else if (Node->Left || Node->Right) {
    Node->RecordList = (Node->Left ? Node->Left : Node->Right)->RecordList;
  }
}

bool TExprOptimizerMgr::NeedsMasterList() const {
  if (!root_ || root_->State == 0) return false;
  for (const TExprOptimizerNode* N = chain_; N; N = N->Next)
    if (N->IndexInterface && N->Complement) return true;
  return false;
}

void TExprOptimizerMgr::ApplyComplements(const TCompoundList& MasterList) {
  for (TExprOptimizerNode* N = chain_; N; N = N->Next) {
    if (!N->IndexInterface || !N->Complement) continue;
    TAddressSet S = SetOf(N->RecordList);
    TCompoundList R;
    for (size_t i = 0; i < MasterList.First.size(); ++i)
      if (!S.count(MasterList.First[i])) R.Add(MasterList.First[i], MasterList.Second[i]);
    N->RecordList = std::move(R);
  }
}

// ---- TFilterOptimizer ---------------------------------------------------------------------
void TFilterOptimizer::Run() {
  mgr_.SetIndexQueries(queries_);
  mgr_.PrepareConstants(root_);
  mgr_.Build(root_);
}

void TFilterOptimizer::RunIndexSearches() {
  if (!root_) plat::data::AssertionFailed("vrkFilterOptimizer", "Expr root is not assigned");
  if (GetState() != 0) mgr_.RunIndexSearches();
}

void TFilterOptimizer::CombineRecordLists() { mgr_.InternalCombineRecordLists(mgr_.Root()); }

}  // namespace sarnov
