#include "engine/core/expr/vrkExprEval.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "engine/core/base/vrkError.h"
#include "engine/core/expr/vrkExprParser.h"
#include "platform/data/Assert.h"
#include "platform/data/DateTime.h"
#include "platform/data/Utf8.h"
#include "platform/data/VariantOps.h"

namespace sarnov {

namespace {
constexpr const char* kUnit = "vrkExprEval";
constexpr uint32_t kInvalidFieldType = 10000;
constexpr uint32_t kInvalidProcName = 10065;
constexpr uint32_t kSingleRowMultiple = 9650;
constexpr uint32_t kSubqueryMultipleColumns = 9656;

bool IsStringNode(const TVrkExprNode* N) { return N && IsStringType(N->DataType); }
bool IsSubqueryNode(const TVrkExprNode* N) { return N && N->Operator == veoSUBQUERY; }

// Null (and unknown) read as empty text.
std::string TextOf(const Variant& V) { return V.IsNullOrEmpty() ? std::string() : V.AsString(); }

TExprSubqueryProvider* SubqueryOf(const TExprEvaluatorNode* N, const char* Missing) {
  auto* P = N && N->ExprNode ? dynamic_cast<TExprSubqueryProvider*>(N->ExprNode->Provider.get())
                             : nullptr;
  if (!P) plat::data::AssertionFailed(kUnit, Missing);
  return P;
}

bool IsTrue(const Variant& V) {
  return V.Type() == plat::data::VarType::Boolean && V.AsBoolean();
}
}  // namespace

std::string UpperCaseForOrder(TCompareTextFunc CompareProc, std::string_view Text) {
  if (CompareProc != &CompareTextASCII) return plat::data::Utf8Upper(Text);
  std::string S(Text);
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return S;
}

double SystemClockNow() {
  using namespace std::chrono;
  const auto Now = system_clock::now();
  const std::time_t T = system_clock::to_time_t(Now);
  std::tm Local{};
  localtime_r(&T, &Local);
  const int Ms = static_cast<int>(duration_cast<milliseconds>(Now.time_since_epoch()).count() % 1000);
  return plat::data::EncodeDate(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday) +
         plat::data::EncodeTime(Local.tm_hour, Local.tm_min, std::min(Local.tm_sec, 59), Ms);
}

// ---- TVrkExprDataProvider -----------------------------------------------------------------
TVrkExprDataProvider::TVrkExprDataProvider() : Fields(std::make_unique<TInternalFields>()) {}
TVrkExprDataProvider::~TVrkExprDataProvider() = default;

TInternalFields* TVrkExprDataProvider::GetFields() { return Fields.get(); }
void TVrkExprDataProvider::GetFieldValue(int32_t, Variant& Value) { Value = Variant(); }
void TVrkExprDataProvider::GetRecordAddresses(TCompoundList&) {}
bool TVrkExprDataProvider::GotoRecord(uint32_t) { return false; }
TInternalFieldItem* TVrkExprDataProvider::FindField(const TParserToken*,
                                                    const std::string& FieldName) {
  TInternalFields* F = GetFields();
  return F ? F->FindField(FieldName) : nullptr;
}
TVrkExprDataProvider* TVrkExprDataProvider::GetTableProvider(const std::string&) { return this; }
bool TVrkExprDataProvider::FilterRecord(uint32_t) { return false; }

// ---- TExprEvaluator -----------------------------------------------------------------------
void TExprEvaluator::Prepare(TVrkExprDataProvider* Provider, const TVrkExprNode* Root) {
  Clear();
  dataProvider_ = Provider;
  root_ = BuildNode(Root, true);
}

void TExprEvaluator::Clear() {
  arena_.clear();
  root_ = nullptr;
  chain_ = nullptr;
}

void TExprEvaluator::ClearValues() {
  for (TExprEvaluatorNode* N = chain_; N; N = N->Next) N->Value = Variant::Null();
}

TExprEvaluatorNode* TExprEvaluator::BuildNode(const TVrkExprNode* Node, bool Chain) {
  if (!Node) return nullptr;
  arena_.push_back(std::make_unique<TExprEvaluatorNode>());
  TExprEvaluatorNode* N = arena_.back().get();
  N->ExprNode = Node;
  if (Chain) {
    N->Next = chain_;
    chain_ = N;
  }
  if (Node->Kind == enField) {
    const std::string Name = Node->Value.IsNullOrEmpty() ? Node->Token.Text : Node->Value.AsString();
    const TParserToken* TableTok = nullptr;
    for (const TParserToken& T : Node->References)
      if (T.Kind == stTableName) TableTok = &T;
    if (!TableTok && !Node->References.empty()) TableTok = &Node->References.front();
    if (!dataProvider_) plat::data::AssertionFailed(kUnit, "Field not found in TExprEvaluator");
    if (TableTok) {
      N->Provider = dataProvider_->GetTableProvider(TableTok->Text);
      if (!N->Provider)
        plat::data::AssertionFailed(
            kUnit, "The Evaluator node data provider could not be found: " + TableTok->Text);
    } else {
      // A bare name reads the table the parser bound it to (the last of the FROM tables
      // holding it), not the first field of that name in a joined row.
      const TTableNameItem* T = Node->TableList.Count() > 0 ? Node->TableList.GetItem(0) : nullptr;
      N->Provider = T && !T->OuterReference
                        ? dataProvider_->GetTableProvider(T->Alias.empty() ? T->TableName : T->Alias)
                        : nullptr;
      if (!N->Provider || !N->Provider->FindField(nullptr, Name)) N->Provider = dataProvider_;
    }
    N->FieldItem = N->Provider->FindField(TableTok, Name);
    if (!N->FieldItem) plat::data::AssertionFailed(kUnit, "Field not found in TExprEvaluator");
  }
  N->Left = BuildNode(Node->Left, Chain);
  N->Right = BuildNode(Node->Right, Chain);
  for (const TVrkExprNode* A : Node->Args) N->Args.push_back(BuildNode(A, false));
  return N;
}

void TExprEvaluator::Evaluate(Variant& Value) {
  Value = root_ ? EvaluateNode(root_) : Variant();
}

bool TExprEvaluator::EvaluateAsBoolean() {
  if (!root_) return false;
  return IsTrue(EvaluateNode(root_, true));
}

Variant TExprEvaluator::CurrentDateTime(const TVrkExprNode* Node) const {
  const double Now = clock_ ? clock_() : SystemClockNow();
  switch (Node->Token.Kind) {
    case vstCurrentDate: return Variant::FromDateTime(std::floor(Now));
    case vstCurrentTime: return Variant::FromDateTime(Now - std::floor(Now));
    default: return Variant::FromDateTime(Now);
  }
}

// AND and OR stop once the left side decides: TRUE OR x is TRUE; unknown AND x is unknown;
// FALSE AND x is False only where False and unknown stand for each other (under NOT, FALSE
// AND unknown stays unknown, so the right side is read).
Variant TExprEvaluator::EvaluateAndOr(TExprEvaluatorNode* N, bool TruthOnly) {
  const TExprOperator Op = N->ExprNode->Operator;
  const Variant L = EvaluateNode(N->Left, TruthOnly);
  if (Op == coOR && IsTrue(L)) return L;
  if (Op == coAND && (L.IsEmpty() || (TruthOnly && !IsTrue(L)))) return L.IsEmpty() ? L : Variant(false);
  const Variant R = EvaluateNode(N->Right, TruthOnly);
  Variant Result;
  TVrkOpEvaluator::Logic(Op, L, R, Result);
  return Result;
}

Variant TExprEvaluator::EvaluateNode(TExprEvaluatorNode* N, bool TruthOnly) {
  const TVrkExprNode* E = N->ExprNode;
  if (E->Kind == enkLogicalOperator && (E->Operator == coAND || E->Operator == coOR) && N->Left && N->Right) {
    Variant Result = EvaluateAndOr(N, TruthOnly);
    N->Value = Result;
    return Result;
  }
  const bool Relational = E->Kind == enkRelOperator;
  // Every operand is evaluated (AND and OR aside); sub-selects of a comparison are opened by
  // the comparison itself.
  Variant L = Variant::Null(), R = Variant::Null();
  if (N->Left && !(Relational && IsSubqueryNode(E->Left))) L = EvaluateNode(N->Left);
  if (N->Right && !(Relational && IsSubqueryNode(E->Right))) R = EvaluateNode(N->Right);
  Variant Result;
  switch (E->Kind) {
    case enConst:
    case enkParam:
      if (E->Operator == coFUNC2 && E->Value.IsEmpty()) Result = CurrentDateTime(E);
      else Result = E->Value;
      break;
    case enField: {
      N->Provider->GetFieldValue(N->FieldItem->FieldNo, Result);
      if (E->CaseInsensitive && !Result.IsNullOrEmpty()) {
        if (N->FieldItem->DataType == TFieldType::ftString)
          Result = Variant(UpperCaseForOrder(compareProc_, Result.AsString()));
        else if (N->FieldItem->DataType == TFieldType::ftWideString)
          Result = Variant(plat::data::Utf16Upper(Result.AsWideString()));
      }
      break;
    }
    case enkRelOperator:
      if (E->Left && E->Right) {
        const bool LS = IsSubqueryNode(E->Left), RS = IsSubqueryNode(E->Right);
        if (LS && RS) Result = EvaluateDualSubqueries(N);
        else if (LS || RS) Result = EvaluateOneSubquery(N, LS);
        else if (IsStringNode(E->Left) && IsStringNode(E->Right))
          TVrkOpEvaluator::Compare(E->Operator, Variant(CompareStrings(N, L, R)), Variant(0),
                                   nullIsUnknown_, Result);
        else
          TVrkOpEvaluator::Compare(E->Operator, L, R, nullIsUnknown_, Result);
      } else {
        TVrkOpEvaluator::Compare(E->Operator, L, R, false, Result);
      }
      break;
    case enkLogicalOperator:
      TVrkOpEvaluator::Logic(E->Operator, L, R, Result);
      break;
    case enkArithOperator:
      TVrkOpEvaluator::Arithmetic(E->Operator, L, R, Result);
      break;
    case enkFunc:
      switch (E->Token.Kind) {
        case vstStrFunc: Result = EvaluateStringFunction(N, L, R); break;
        case vstCast: Result = EvaluateCastExpr(N, R); break;
        case vstExtract: Result = EvaluateExtractExpr(N, R); break;
        default: break;  // aggregates and outer references have no row value here
      }
      break;
    case enkNonRelPredicate:
      switch (E->Token.Kind) {
        case stLike:
        case vstNotLike:
          // A Null value or pattern leaves the predicate unknown.
          if (!L.IsNullOrEmpty() && !R.IsNullOrEmpty()) {
            bool M = MatchLike(L.AsString(), R.AsString());
            Result = Variant(E->Token.Kind == stLike ? M : !M);
          }
          break;
        case vstIn:
        case vstNotIn: {
          Variant Found = EvaluateIn(N, L);
          Result = Variant(E->Token.Kind == vstIn ? IsTrue(Found) : !IsTrue(Found));
          break;
        }
        default: break;
      }
      break;
    case enkSubquery:
      switch (E->Token.SubCode) {
        case 3: Result = EvaluateExists(N); break;
        case 0: Result = EvaluateSubqueryValue(N); break;
        default: break;  // ANY, SOME and ALL stand only beside a comparison
      }
      break;
    default:
      break;
  }
  N->Value = Result;
  return Result;
}

int32_t TExprEvaluator::CompareStrings(TExprEvaluatorNode* N, const Variant& L, const Variant& R) {
  const TVrkExprNode* E = N->ExprNode;
  if (!compareProc_) plat::data::AssertionFailed(kUnit, "String Comparison method is not assigned");
  const int32_t P1 = E->Left->PartialLength, P2 = E->Right->PartialLength;
  const bool Partial = P1 > 0 || P2 > 0;
  std::string A = TextOf(L), B = TextOf(R);
  int32_t Len1 = P1 > 0 ? P1 : static_cast<int32_t>(A.size());
  int32_t Len2 = P2 > 0 ? P2 : static_cast<int32_t>(B.size());
  if (Partial) {
    // The field side is cut to the constant's length; a shorter field ends in zero bytes.
    if (E->Left->Kind == enField) Len1 = Len2;
    else if (E->Right->Kind == enField) Len2 = Len1;
  }
  if (A.size() < static_cast<size_t>(Len1)) A.resize(static_cast<size_t>(Len1), '\0');
  if (B.size() < static_cast<size_t>(Len2)) B.resize(static_cast<size_t>(Len2), '\0');
  return compareProc_(A.data(), B.data(), Len1, Len2, E->CaseInsensitive, Partial);
}

Variant TExprEvaluator::EvaluateStringFunction(TExprEvaluatorNode* N, const Variant& L,
                                               const Variant& R) {
  const TVrkExprNode* E = N->ExprNode;
  switch (E->Token.SubCode) {
    case 1: {  // SUBSTRING
      if (L.IsNullOrEmpty() || R.IsNullOrEmpty()) return Variant::Null();
      const std::string Source = L.AsString();
      int64_t Start = R.AsInt64();
      int64_t Count = static_cast<int64_t>(plat::data::Utf8Length(Source));
      if (!N->Args.empty()) {
        Variant Len = EvaluateNode(N->Args.front());
        if (Len.IsNullOrEmpty()) return Variant::Null();
        Count = Len.AsInt64();
      }
      if (Start < 1) Start = 1;
      if (Count <= 0) return Variant(std::string());
      return Variant(std::string(plat::data::Utf8Substr(Source, static_cast<size_t>(Start - 1),
                                                        static_cast<size_t>(Count))));
    }
    case 2:
    case 3:
      if (R.IsNullOrEmpty()) return Variant::Null();
      return Variant(E->Token.SubCode == 2 ? plat::data::Utf8Upper(R.AsString())
                                           : plat::data::Utf8Lower(R.AsString()));
    case 4:
    case 5:
    case 6:
    case 7: {
      const std::string TrimText = R.IsNull() ? std::string(" ") : TextOf(R);
      if (TrimText.empty() || L.IsNullOrEmpty()) return Variant(std::string());
      const std::string_view C = plat::data::Utf8Substr(TrimText, 0, 1);  // only the first one
      const std::string Keep = L.AsString();
      std::string_view V = Keep;
      const int32_t Mode = E->Token.SubCode;
      if (Mode != 6)
        while (!C.empty() && V.substr(0, C.size()) == C) V.remove_prefix(C.size());
      if (Mode != 5)
        while (!C.empty() && V.size() >= C.size() && V.substr(V.size() - C.size()) == C)
          V.remove_suffix(C.size());
      return Variant(std::string(V));
    }
    default:
      return Variant::Null();
  }
}

Variant TExprEvaluator::EvaluateCastExpr(TExprEvaluatorNode* N, const Variant& R) {
  if (R.IsNullOrEmpty()) return R;
  const TVrkExprNode* E = N->ExprNode;
  using FT = TFieldType;
  switch (E->DataType) {
    case FT::ftString:
    case FT::ftWideString: {
      std::string S = R.AsString();
      if (E->DataSize >= 0)
        S = std::string(plat::data::Utf8Substr(S, 0, static_cast<size_t>(E->DataSize)));
      return Variant(std::move(S));
    }
    case FT::ftSmallint: return Variant(R.AsSmallInt());
    case FT::ftInteger: return Variant(R.AsInteger());
    case FT::ftBoolean: return Variant(R.AsBoolean());
    case FT::ftFloat: return Variant(R.AsFloat());
    case FT::ftCurrency: return Variant::FromCurrency(R.AsCurrency());
    case FT::ftDate: return Variant::FromDateTime(std::trunc(R.AsDateTime()));
    case FT::ftTime: {
      const double D = R.AsDateTime();
      return Variant::FromDateTime(std::fabs(D - std::trunc(D)));
    }
    case FT::ftDateTime:
    case FT::ftTimeStamp: return Variant::FromDateTime(R.AsDateTime());
    case FT::ftMemo:
    case FT::ftFmtMemo: return Variant(R.AsString());
    default:
      RaiseDatabaseError(kInvalidFieldType, "TExprEvaluator.EvaluateCastExpr",
                         FieldTypeName(E->DataType));
  }
}

Variant TExprEvaluator::EvaluateExtractExpr(TExprEvaluatorNode* N, const Variant& R) {
  if (R.IsNullOrEmpty()) return Variant::Null();
  const int32_t Part = N->ExprNode->Token.SubCode;
  const double D = R.AsDateTime();
  int Y = 0, Mo = 0, Dy = 0, H = 0, Mi = 0, S = 0, Ms = 0;
  switch (Part) {
    case vstYear:
    case vstMonth:
    case vstDay:
      plat::data::DecodeDate(D, Y, Mo, Dy);
      return Variant(static_cast<int32_t>(Part == vstYear ? Y : Part == vstMonth ? Mo : Dy));
    case vstHour:
    case vstMinute:
    case vstSecond:
      plat::data::DecodeTime(D, H, Mi, S, Ms);
      if (Part == vstSecond) return Variant(S + Ms / 1000.0);
      return Variant(static_cast<int32_t>(Part == vstHour ? H : Mi));
    default:
      RaiseDatabaseError(kInvalidFieldType, "TExprEvaluator.EvaluateExtractExpr",
                         "Invalid extract field in EXTRACT expression");
  }
}

Variant TExprEvaluator::EvaluateIn(TExprEvaluatorNode* N, const Variant& L) {
  if (N->Args.size() == 1 && N->Args.front()->ExprNode->Token.Kind == stSelect) {
    TExprSubqueryProvider* P = SubqueryOf(N->Args.front(), "ExprNodeDataProvider is not assigned");
    if (const int32_t Found = P->Contains(L); Found >= 0) return Variant(Found > 0);
    if (!P->Open()) return Variant(false);
    // Value equality as in the list form (Integer 1 equals Float 1.0); a Null on either side
    // is unknown and counts as not found.
    for (; !P->Eof(); P->Next())
      if (TVrkOpEvaluator::CompareIsTrue(coEQ, L, P->ColumnValue(0), true)) return Variant(true);
    return Variant(false);
  }
  for (TExprEvaluatorNode* A : N->Args) {
    // An unknown comparison counts as not found.
    if (TVrkOpEvaluator::CompareIsTrue(coEQ, L, EvaluateNode(A), nullIsUnknown_))
      return Variant(true);
  }
  return Variant(false);
}

Variant TExprEvaluator::EvaluateExists(TExprEvaluatorNode* N) {
  TExprSubqueryProvider* P = SubqueryOf(N, "ExprNodeDataProvider is not assigned");
  const int32_t Rows = P->HasRows();
  return Rows < 0 ? Variant() : Variant(Rows > 0);
}

Variant TExprEvaluator::EvaluateSubqueryValue(TExprEvaluatorNode* N) {
  TExprSubqueryProvider* P = SubqueryOf(N, "ExprNodeDataProvider is not assigned");
  if (!P->Open()) return Variant();
  const char* Proc = "TExprEvaluator.EvaluateSubqueryValue";
  if (P->RecordCount() >= 2) RaiseDatabaseError(kSingleRowMultiple, Proc);
  if (P->ColumnCount() >= 2) RaiseDatabaseError(kSubqueryMultipleColumns, Proc);
  if (P->RecordCount() == 0) return Variant::Null();
  P->First();
  return P->ColumnValue(0);
}

Variant TExprEvaluator::EvaluateOneSubquery(TExprEvaluatorNode* N, bool SubqueryLeft) {
  const TVrkExprNode* E = N->ExprNode;
  TExprEvaluatorNode* SubNode = SubqueryLeft ? N->Left : N->Right;
  TExprEvaluatorNode* Other = SubqueryLeft ? N->Right : N->Left;
  TExprSubqueryProvider* P = SubqueryOf(SubNode, "ExprNodeDataProvider is not assigned");
  const Variant V = Other ? EvaluateNode(Other) : Variant::Null();
  if (!P->Open()) return Variant();
  auto Holds = [&](const Variant& Row) {
    return SubqueryLeft ? TVrkOpEvaluator::CompareIsTrue(E->Operator, Row, V, nullIsUnknown_)
                        : TVrkOpEvaluator::CompareIsTrue(E->Operator, V, Row, nullIsUnknown_);
  };
  switch (SubNode->ExprNode->Token.SubCode) {
    case 1:  // ANY, SOME
      for (P->First(); !P->Eof(); P->Next())
        if (Holds(P->ColumnValue(0))) return Variant(true);
      return Variant(false);
    case 2:  // ALL
      for (P->First(); !P->Eof(); P->Next())
        if (!Holds(P->ColumnValue(0))) return Variant(false);
      return Variant(true);
    default: {
      if (P->RecordCount() >= 2)
        RaiseDatabaseError(kSingleRowMultiple, "TExprEvaluator.EvaluateLeftSubquery");
      if (P->RecordCount() == 0) return Variant();
      P->First();
      Variant Result;
      if (SubqueryLeft) TVrkOpEvaluator::Compare(E->Operator, P->ColumnValue(0), V, nullIsUnknown_, Result);
      else TVrkOpEvaluator::Compare(E->Operator, V, P->ColumnValue(0), nullIsUnknown_, Result);
      return Result;
    }
  }
}

Variant TExprEvaluator::EvaluateDualSubqueries(TExprEvaluatorNode* N) {
  TExprSubqueryProvider* A = SubqueryOf(N->Left, "Left ExprNodeDataProvider is not assigned");
  TExprSubqueryProvider* B = SubqueryOf(N->Right, "Right ExprNodeDataProvider is not assigned");
  const bool OpenA = A->Open(), OpenB = B->Open();
  if (!OpenA || !OpenB) return Variant();
  if (A->RecordCount() >= 2 || B->RecordCount() >= 2)
    RaiseDatabaseError(kSingleRowMultiple, "TExprEvaluator.EvaluateDualSubqueries");
  if (A->RecordCount() != 1 || B->RecordCount() != 1) return Variant();
  A->First();
  B->First();
  Variant Result;
  TVrkOpEvaluator::Compare(N->ExprNode->Operator, A->ColumnValue(0), B->ColumnValue(0),
                           nullIsUnknown_, Result);
  return Result;
}

// ---- TExprResultListGenerator -------------------------------------------------------------
void TExprResultListGenerator::CreateResultList(TVrkExprDataProvider* Provider,
                                                const TVrkExprNode* Root, bool NullIsUnknown,
                                                std::vector<uint32_t>& ResultList,
                                                const std::vector<uint32_t>& Candidates,
                                                const TExprClock& Clock) {
  TExprEvaluator Local;
  const bool Reuse = keep_ && kept_ && keptRoot_ == Root && keptProvider_ == Provider;
  if (keep_ && !Reuse) {
    Forget();
    kept_ = std::make_unique<TExprEvaluator>();
  }
  TExprEvaluator& Evaluator = keep_ ? *kept_ : Local;
  if (!Provider || !Provider->CompareProc)
    RaiseDatabaseError(kInvalidProcName, "TExprResultListGenerator.CreateResultList");
  Evaluator.SetCompareProc(Provider->CompareProc);
  Evaluator.SetNullIsUnknown(NullIsUnknown);
  Evaluator.SetClock(Clock);
  ResultList.clear();
  if (!Root) {
    ResultList = Candidates;
    return;
  }
  if (!Reuse) {
    Evaluator.Prepare(Provider, Root);
    if (keep_) {
      keptRoot_ = Root;
      keptProvider_ = Provider;
    }
  }
  for (uint32_t Address : Candidates) {
    if (!Provider->GotoRecord(Address)) continue;  // deleted meanwhile: no current row
    Evaluator.ClearValues();
    if (!Evaluator.EvaluateAsBoolean()) continue;
    if (Provider->UseFilterRecord && !Provider->FilterRecord(Address)) continue;
    ResultList.push_back(Address);
  }
}

}  // namespace sarnov
