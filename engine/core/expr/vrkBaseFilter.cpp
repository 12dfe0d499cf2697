#include "engine/core/expr/vrkBaseFilter.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "engine/core/base/vrkError.h"
#include "platform/data/Assert.h"

namespace sarnov {

TVrkBaseFilterEvaluator::TVrkBaseFilterEvaluator()
    : PreParser(std::make_unique<TVrkPreParser>()),
      Parser(std::make_unique<TVrkExprParser>()),
      ResultListGenerator(std::make_unique<TExprResultListGenerator>()),
      StoredParser(std::make_unique<TVrkExprParser>()),
      indexQueries_(std::make_unique<TIndexQueryMgr>()) {
  Parser->SetRequireFields(true);
  Optimizer = std::make_unique<TFilterOptimizer>(indexQueries_.get());
  ResultListGenerator->SetKeepEvaluator(true);
}

TVrkBaseFilterEvaluator::~TVrkBaseFilterEvaluator() = default;

void TVrkBaseFilterEvaluator::Clear() {
  MasterList.Clear();
  SecondList.Clear();
  ResultList.clear();
  CandidateList.clear();
  MatchedList.clear();
  PreParser->ClearStacks();
  Optimizer->Clear();
  prepareError_.clear();
  direct_ = nullptr;
}

void TVrkBaseFilterEvaluator::ReleaseLists() {
  MasterList.Release();
  SecondList.Release();
  std::vector<uint32_t>().swap(ResultList);
  std::vector<uint32_t>().swap(CandidateList);
  std::vector<uint32_t>().swap(MatchedList);
  Optimizer->Manager().ReleaseRecordLists();
}

void TVrkBaseFilterEvaluator::SetUpParser(TVrkExprParser& P) {
  P.SetCaseInsensitive((FilterOptions & foCaseInsensitive) != 0);
  P.SetPartialCompare((FilterOptions & foNoPartialCompare) == 0);
  P.SetTableList(TableList);
  P.SetRequireFields(true);
}

bool TVrkBaseFilterEvaluator::ParseFilter() {
  Clear();
  ResultListGenerator->Forget();
  mirrors_ = false;
  PreParser->SetFilterMode(true);
  PreParser->SetText(FilterText);
  PreParser->Parse();
  Parser = std::make_unique<TVrkExprParser>();
  SetUpParser(*Parser);
  TParserStack* Stack = PreParser->StackCount() > 0 ? PreParser->GetStack(0) : nullptr;
  bool Ok = Parser->Parse(eoArithmetic, Stack) != 0;
  if (Ok && Parser->Expr()) {
    StoredParser = std::make_unique<TVrkExprParser>();
    SetUpParser(*StoredParser);
    StoredParser->AssignExpr(*Parser->Expr(), true, coAND);
  }
  return Ok;
}

bool TVrkBaseFilterEvaluator::Optimize() {
  prepareError_.clear();
  Optimizer->SetRoot(Parser->Root());
  Optimizer->SetNullIsUnknown(NullIsUnknown);
  Optimizer->SetCompareProc(DataProvider ? DataProvider->CompareProc : nullptr);
  Optimizer->SetClock(clock_);
  try {
    Optimizer->Run();
  } catch (const plat::data::EVariantError& E) {
    // A constant that does not convert to its field's type: no row is read.
    prepareError_ = E.what();
    Optimizer->Clear();
    return false;
  }
  return true;
}

bool TVrkBaseFilterEvaluator::Prepare() {
  Clear();
  if (!ParseFilter()) return false;
  return Optimize();
}

bool TVrkBaseFilterEvaluator::Execute() {
  Clear();
  if (DataProvider) DataProvider->Reset();
  if (!Prepare()) return false;
  Evaluate();
  return true;
}

uint8_t TVrkBaseFilterEvaluator::EffectiveState() const {
  const uint8_t S = Optimizer->GetState();
  // A record-filter event must see every record: an exact index answer is checked anyway.
  if (S == 2 && DataProvider && DataProvider->UseFilterRecord) return 1;
  return S;
}

void TVrkBaseFilterEvaluator::MergeRecordLists() {
  const uint8_t State = EffectiveState();
  const bool Complements = State != 0 && Optimizer->NeedsMasterList();
  MasterList.Clear();
  if (!(AddressOrder && State != 0 && !Complements) && DataProvider)
    DataProvider->GetRecordAddresses(MasterList);
  if (State != 0) {
    Optimizer->RunIndexSearches();
    if (Complements) Optimizer->ApplyComplements(MasterList);
    Optimizer->CombineRecordLists();
  }
  auto Addresses = [](const TCompoundList* L, std::vector<uint32_t>& Out) {
    Out.clear();
    if (!L) return;
    Out.reserve(L->First.size());
    for (void* A : L->First) Out.push_back(ItemToAddress(A));
  };
  switch (State) {
    case 2:
      Addresses(Optimizer->GetRecordList(), MatchedList);
      break;
    case 0:
      if (MasterListRequired && MasterList.First.empty())
        RaiseDatabaseError(err::InternalError, "TFilterMgr.InternalFindNearestRecAddr",
                           "Query status error in MergeRecordLists - master list count = 0");
      Addresses(&MasterList, CandidateList);
      break;
    default:
      Addresses(Optimizer->GetRecordList(), CandidateList);
      break;
  }
}

namespace {
// Record lists often come in address order already (a scan of the table): checked first.
void SortAddresses(std::vector<uint32_t>& List) {
  if (!std::is_sorted(List.begin(), List.end())) std::sort(List.begin(), List.end());
}
}  // namespace

void TVrkBaseFilterEvaluator::Evaluate() {
  if (!DataProvider) plat::data::AssertionFailed("vrkBaseFilter", "The Data provider is not assigned");
  ResultList.clear();
  MatchedList.clear();
  CandidateList.clear();
  MergeRecordLists();
  if (EffectiveState() != 2) {
    SortAddresses(CandidateList);
    // The evaluator of the last run serves only a run again over the same tree and rows.
    if (!reassigning_) ResultListGenerator->Forget();
    ResultListGenerator->CreateResultList(DataProvider, Parser->Root(), NullIsUnknown, MatchedList,
                                          CandidateList, clock_);
  }
  if (MatchedList.size() >= 101) SortAddresses(MatchedList);
  if (AddressOrder) {
    ResultList = MatchedList;
    return;
  }
  std::unordered_set<uint32_t> Matched(MatchedList.begin(), MatchedList.end());
  ResultList.reserve(Matched.size());
  for (void* A : MasterList.First) {
    const uint32_t Address = ItemToAddress(A);
    if (Matched.count(Address)) ResultList.push_back(Address);
  }
}

void TVrkBaseFilterEvaluator::AssignExpr(const TVrkExpr* Expr, bool Replace,
                                         TExprOperator Operator) {
  if (!Expr) return;
  const auto Start = std::chrono::steady_clock::now();
  Clear();
  const bool Stored = StoredParser && StoredParser->Root();
  auto Fresh = std::make_unique<TVrkExprParser>();
  SetUpParser(*Fresh);
  if (!Replace && Stored) Fresh->AssignExpr(*StoredParser->Expr(), true, coAND);
  Fresh->AssignExpr(*Expr, Replace || !Stored, Operator);
  ResultListGenerator->Forget();
  Parser = std::move(Fresh);
  const bool Ok = Optimize();
  mirrors_ = (Replace || !Stored) && Mirrors(Expr->Root(), Parser->Root(), false);
  direct_ = Ok && mirrors_ ? DirectIndex() : nullptr;
  if (Ok) Evaluate();
  const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - Start).count();
  DBLogger().IncCounter("BaseFilterEvaluator.AssignExpr time", static_cast<int32_t>(Ms));
}

bool TVrkBaseFilterEvaluator::Reassign(const TVrkExpr* Expr) {
  if (!Expr || !mirrors_ || !Parser || !Parser->Root()) return false;
  // Every constant starts again from its original, as in a fresh copy. A copy that turns out
  // not to mirror the tree is left for AssignExpr to replace.
  if (!Mirrors(Expr->Root(), Parser->Root(), true)) return false;
  if (direct_) {
    if (SeekDirect()) return true;
    // Every constant from its original again for the full run.
    Mirrors(Expr->Root(), Parser->Root(), true);
  }
  Clear();
  if (Optimize()) {
    direct_ = DirectIndex();
    reassigning_ = true;
    try {
      Evaluate();
    } catch (...) {
      reassigning_ = false;
      throw;
    }
    reassigning_ = false;
  }
  return true;
}

namespace {

// The value and type the optimizer folds an arithmetic node over constants into (each
// constant kept as it stands: no text, no clock); false when it would do otherwise.
bool FoldedConstant(const TVrkExprNode* N, Variant& Value, TFieldType& Type) {
  if (!N || !N->Args.empty()) return false;
  if (N->Kind == enConst) {
    if (N->Operator == coFUNC2 || N->Value.IsText()) return false;
    Value = N->Value;
    Type = N->DataType;
    return true;
  }
  if (N->Kind != enkArithOperator) return false;
  Variant L, R;
  TFieldType LT, RT;
  if (!FoldedConstant(N->Left, L, LT) || !FoldedConstant(N->Right, R, RT)) return false;
  try {
    TVrkOpEvaluator::Arithmetic(N->Operator, L, R, Value);
  } catch (...) {
    return false;  // assigned afresh, where the optimizer reports it
  }
  Type = LT;
  return true;
}

}  // namespace

namespace {
// field = constant, the constant whole (no partial text).
bool FieldEqualsConstant(const TVrkExprNode* E) {
  return E && E->Kind == enkRelOperator && E->Operator == coEQ && E->Left && E->Left->Kind == enField && E->Right &&
         E->Right->Kind == enConst && E->Right->PartialLength <= 0;
}
}  // namespace

TIndexDataInterface* TVrkBaseFilterEvaluator::DirectIndex() {
  directPair_ = pairSwapped_ = false;
  // Results in address order only: otherwise they follow the whole table's list.
  if (!AddressOrder || !Parser) return nullptr;
  const TVrkExprNode* E = Parser->Root();
  const TExprOptimizerNode* N = Optimizer->Manager().Root();
  if (E && N && N->ExprNode == E && E->Kind == enkLogicalOperator && E->Operator == coAND &&
      E->Token.Kind != vstBetween && FieldEqualsConstant(E->Left) && FieldEqualsConstant(E->Right) &&
      E->Left->CaseInsensitive == E->Right->CaseInsensitive) {
    bool swapped = false;
    TIndexDataInterface* I = Optimizer->Manager().PairKeyIndex(
        E->Left->Left->Value.AsString(), E->Right->Left->Value.AsString(), E->Left->CaseInsensitive, swapped);
    // The full run searched that index exactly for the leading field's equality.
    const TExprOptimizerNode* Lead = swapped ? N->Right : N->Left;
    if (!I || !Lead || Lead->IndexInterface != I || Lead->State != 2 || Lead->Complement || Lead->Rank < kRankEqual)
      return nullptr;
    directPair_ = true;
    pairSwapped_ = swapped;
    return I;
  }
  if (!E || !N || N->ExprNode != E || N->Left || N->Right) return nullptr;
  if (E->Kind != enkRelOperator || E->Operator != coEQ || !E->Left || E->Left->Kind != enField || !E->Right ||
      E->Right->Kind != enConst || E->Right->PartialLength > 0)
    return nullptr;
  if (!N->IndexInterface || N->State != 2 || N->Complement || N->Rank < kRankEqual) return nullptr;
  return N->IndexInterface;
}

bool TVrkBaseFilterEvaluator::SeekDirect() {
  // The constant prepared as a full optimization would; a value that does not convert, or
  // converts to one the index cannot hold exactly (NULL, a fraction, a partial text), takes
  // the full run, which decides as it always did.
  TVrkExprNode* E = Parser->Root();
  try {
    Optimizer->Manager().PrepareConstants(E);
  } catch (const plat::data::EVariantError&) {
    return false;
  }
  // A record-filter event must see every record.
  if (DataProvider && DataProvider->UseFilterRecord) return false;
  TExprOptimizerNode* N = Optimizer->Manager().Root();
  if (directPair_) {
    const TVrkExprNode* C0 = (pairSwapped_ ? E->Right : E->Left)->Right;
    const TVrkExprNode* C1 = (pairSwapped_ ? E->Left : E->Right)->Right;
    for (const auto& [C, Field] : {std::pair{C0, 0}, std::pair{C1, 1}})
      if (!C || C->Kind != enConst || C->PartialLength > 0 || !direct_->KeyHoldsExactly(C->Value, Field)) return false;
    MasterList.Clear();
    ResultList.clear();
    CandidateList.clear();
    MatchedList.clear();
    for (TExprOptimizerNode* Node : {N, N->Left, N->Right})
      if (Node) Node->RecordList.Clear();
    uint32_t Address = 0;
    if (direct_->SeekUniquePair(C0->Value, C1->Value, Address)) MatchedList.push_back(Address);
    ResultList = MatchedList;
    return true;
  }
  const TVrkExprNode* C = E->Right;
  if (!C || C->Kind != enConst || C->PartialLength > 0 || !direct_->KeyHoldsExactly(C->Value)) return false;
  MasterList.Clear();
  ResultList.clear();
  CandidateList.clear();
  MatchedList.clear();
  N->RecordList.Clear();
  if (N->Rank == kRankUniqueKey) {
    uint32_t Address = 0;
    if (direct_->SeekUnique(C->Value, Address)) MatchedList.push_back(Address);
  } else {
    direct_->InternalFind(coEQ, C->Value, false, N->RecordList);
    MatchedList.reserve(N->RecordList.First.size());
    for (void* A : N->RecordList.First) MatchedList.push_back(ItemToAddress(A));
    if (MatchedList.size() >= 101) SortAddresses(MatchedList);
  }
  ResultList = MatchedList;
  return true;
}

bool TVrkBaseFilterEvaluator::Mirrors(const TVrkExprNode* From, TVrkExprNode* To, bool TakeConstants) {
  if (!From || !To) return From == To;
  // Arithmetic over constants the optimizer folded into one: the new values folded alike.
  if (From->Kind == enkArithOperator && To->Kind == enConst && To->Operator == coCONST2 && To->Args.empty()) {
    Variant V;
    TFieldType T;
    if (!FoldedConstant(From, V, T)) return false;
    if (TakeConstants) {
      To->Value = V;
      To->DataType = T;
    }
    return true;
  }
  if (From->Kind != To->Kind || From->Operator != To->Operator || From->Args.size() != To->Args.size())
    return false;
  if (From->Kind == enConst && TakeConstants) {
    To->Value = From->Value;
    To->DataType = From->DataType;
    To->PartialLength = From->PartialLength;
  }
  if (!Mirrors(From->Left, To->Left, TakeConstants) || !Mirrors(From->Right, To->Right, TakeConstants)) return false;
  for (size_t I = 0; I < From->Args.size(); ++I)
    if (!Mirrors(From->Args[I], To->Args[I], TakeConstants)) return false;
  return true;
}

std::string TVrkBaseFilterEvaluator::GetErrorText() const {
  if (!prepareError_.empty()) return prepareError_;
  return Parser ? Parser->GetErrorTextNoLine() : std::string();
}

}  // namespace sarnov
