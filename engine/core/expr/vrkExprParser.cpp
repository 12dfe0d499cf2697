#include "engine/core/expr/vrkExprParser.h"

#include "engine/core/expr/vrkExprTexts.h"
#include "engine/core/expr/vrkMiscParsers.h"
#include "platform/data/Assert.h"
#include "platform/data/NumberText.h"

namespace sarnov {

using FT = TFieldType;

bool IsNumericType(TFieldType T) {
  switch (T) {
    case FT::ftSmallint: case FT::ftInteger: case FT::ftWord: case FT::ftFloat:
    case FT::ftCurrency: case FT::ftBCD: case FT::ftAutoInc: case FT::ftLargeint:
      return true;
    default:
      return false;
  }
}
bool IsDateTimeType(TFieldType T) {
  return T == FT::ftDate || T == FT::ftTime || T == FT::ftDateTime;
}
bool IsStringType(TFieldType T) { return T == FT::ftString || T == FT::ftWideString; }

namespace {
bool IsBytesOrBlob(TFieldType T) {
  return T == FT::ftBytes || (T >= FT::ftBlob && T <= FT::ftFmtMemo);
}
TExprNodeKind KindOf(TExprOperator Op) {
  if (Op >= coEQ && Op <= coLE) return enkRelOperator;
  if (Op == coISBLANK || Op == coNOTBLANK || Op == coNOT || Op == coAND || Op == coOR)
    return enkLogicalOperator;
  if (Op >= coMINUS && Op <= coDIV) return enkArithOperator;
  if (Op == coFIELD2) return enField;
  if (Op == coCONST2) return enConst;
  return enkUnknown;
}
TExprOperator Mirror(TExprOperator Op) {
  switch (Op) {
    case coGT: return coLT;
    case coLT: return coGT;
    case coGE: return coLE;
    case coLE: return coGE;
    default: return Op;
  }
}
bool IsPredicateToken(TSQLTokenKind K) {
  switch (K) {
    case vstCompOperator: case stIsNull: case stIsNotNull: case vstIn: case vstNotIn:
    case vstBetween: case vstNotBetween: case stLike: case vstNotLike:
      return true;
    default:
      return false;
  }
}
// Keeps the nesting depth of one rule invocation.
struct TNest {
  explicit TNest(int& D) : Depth(D) { ++Depth; }
  ~TNest() { --Depth; }
  int& Depth;
};
}  // namespace

TVrkExprParser::TVrkExprParser() : own_(std::make_unique<TVrkExpr>()), expr_(own_.get()) {
  exprTerminators_.set(stEnd);
}

TVrkExprParser::~TVrkExprParser() = default;

void TVrkExprParser::NewExpression(TVrkExpr* Given) {
  if (Given) {
    own_.reset();
    expr_ = Given;
  } else {
    own_ = std::make_unique<TVrkExpr>(partialCompare_, caseInsensitive_);
    expr_ = own_.get();
  }
  expr_->SetFlags(partialCompare_, caseInsensitive_);
  root_ = nullptr;
  nesting_ = 0;
  shared_.clear();
}

std::shared_ptr<const TTableNameItem> TVrkExprParser::SharedItem(const TTableNameItem* Item) {
  for (const auto& [Source, Copy] : shared_)
    if (Source == Item) return Copy;
  shared_.emplace_back(Item, std::make_shared<const TTableNameItem>(*Item));
  return shared_.back().second;
}

int32_t TVrkExprParser::Parse(uint8_t Options, TParserStack* Stack) {
  TBaseParser::Parse(Options, Stack);
  NewExpression(nullptr);
  if (!AtEnd()) root_ = expr_->SetRoot(OrExpression());
  if (!AtEnd() && !exprTerminators_.test(CurrentTokenKind()) && !HasError())
    AddError(current_, ExprText(CurrentTokenKind() == stFieldName ? kInvalidToken
                                                                  : kIncorrectlyTerminated));
  return HasError() ? 0 : 1;
}

bool TVrkExprParser::ParseCondition(TVrkExpr* Expr, uint8_t Options, TParserStack* Stack) {
  NewExpression(Expr);
  TBaseParser::Parse(Options, Stack);
  root_ = expr_->SetRoot(OrExpression());
  if (stack_ && stack_->GetCount() > 0 && !exprTerminators_.test(CurrentTokenKind()))
    AddError(current_, ExprText(kIncorrectlyTerminated));
  expr_ = nullptr;
  return !HasError();
}

bool TVrkExprParser::ParseValueExpr(TVrkExpr* Expr, uint8_t Options, TParserStack* Stack) {
  NewExpression(Expr);
  TBaseParser::Parse(Options, Stack);
  consumed_.clear();
  if (current_) consumed_ = current_->RawText;
  root_ = expr_->SetRoot(ArgumentExpression(false, nullptr, nullptr));
  if (stack_ && stack_->GetCount() > 0 && !exprTerminators_.test(CurrentTokenKind()))
    AddError(current_, ExprText(kIncorrectlyTerminated));
  if (!HasError()) DropCurrentTokenText();
  expr_->SetText(consumed_);
  expr_ = nullptr;
  return !HasError();
}

void TVrkExprParser::AssignExpr(const TVrkExpr& Source, bool Replace, TExprOperator Operator) {
  if (!expr_) NewExpression(nullptr);
  if (Replace) {
    expr_->Clear();
    root_ = expr_->CopyTree(Source.Root());
    return;
  }
  if (Operator != coAND && Operator != coOR)
    plat::data::AssertionFailed("vrkExprParser", "Unsupported Expr assign operator");
  TVrkExprNode* Copy = Source.Root() ? Source.Root()->Clone(*expr_) : nullptr;
  TParserToken Tok;
  Tok.Kind = Operator == coAND ? stAnd : stOr;
  TVrkExprNode* N = expr_->NewNode(enkLogicalOperator, Operator, Copy, root_, &Tok, Variant());
  if (N) N->DataType = FT::ftBoolean;
  root_ = expr_->SetRoot(N);
}

// ---- helpers -----------------------------------------------------------------------------
TVrkExprNode* TVrkExprParser::NewNode(TExprNodeKind Kind, TExprOperator Op, TVrkExprNode* Left,
                                      TVrkExprNode* Right, const TParserToken* Token,
                                      const Variant& Value) {
  TVrkExprNode* N = expr_->NewNode(Kind, Op, Left, Right, Token, Value);
  CheckHeight(N);
  return N;
}

void TVrkExprParser::CheckHeight(TVrkExprNode* Node) {
  if (!Node) return;
  Node->UpdateHeight();
  if (Node->Height > kMaxExprHeight) AddError(&Node->Token, kNestedTooDeeply);
}

bool TVrkExprParser::Expect(TSQLTokenKind Kind, uint16_t TextId) {
  if (CurrentTokenKind() == Kind) {
    NextToken();
    return true;
  }
  AddError(current_, ExprText(TextId));
  return false;
}

void TVrkExprParser::CombineScope(TVrkExprNode* Node, const TVrkExprNode* A,
                                  const TVrkExprNode* B) {
  if (!Node || HasError()) return;
  if (A && B) {
    uint8_t X = A->Scope, Y = B->Scope;
    if (((X == kScopeRow && Y == kScopeAggregate) || (X == kScopeAggregate && Y == kScopeRow)) &&
        !rowBesideAggregate_) {
      AddError(&Node->Token, ExprText(kScopeInvalid));
      return;
    }
    if (X == kScopeConstant && Y == kScopeConstant) Node->Scope = kScopeConstant;
    else if (X == kScopeAggregate || Y == kScopeAggregate) Node->Scope = kScopeAggregate;
    else Node->Scope = kScopeRow;
  } else if (A || B) {
    Node->Scope = (A ? A : B)->Scope;  // one operand: its scope
  }
}

void TVrkExprParser::ArithmeticTyping(TVrkExprNode* N) {
  if (!N || !N->Left || !N->Right || HasError()) return;
  TVrkExprNode* L = N->Left;
  TVrkExprNode* R = N->Right;
  if (L->Kind == enkSubquery || R->Kind == enkSubquery) return;
  bool LP = L->Kind == enkParam, RP = R->Kind == enkParam;
  if (LP && RP) return;
  if (LP) L->DataType = R->DataType;
  if (RP) R->DataType = L->DataType;
  FT LT = L->DataType, RT = R->DataType;
  // Operands of unknown type (no table list) leave the result untyped.
  if (LT == FT::ftUnknown || RT == FT::ftUnknown) return;
  TExprOperator Op = N->Operator;
  if (IsNumericType(LT) && IsNumericType(RT)) N->DataType = FT::ftFloat;
  else if (IsStringType(LT) && IsStringType(RT) && Op == coADD) N->DataType = FT::ftString;
  else if (IsDateTimeType(LT) && IsNumericType(RT) && Op == coADD) N->DataType = FT::ftDateTime;
  else if (IsDateTimeType(LT) && IsNumericType(RT) && Op == coSUB) N->DataType = LT;
  else if (IsDateTimeType(LT) && IsDateTimeType(RT) && Op == coSUB) N->DataType = FT::ftFloat;
  else if (!IsStringType(LT)) AddError(&N->Token, ExprText(kTypesDoNotMatch));
  else if (IsDateTimeType(RT) && Op == coSUB) {
    L->DataType = RT;
    N->DataType = FT::ftFloat;
  } else {
    AddError(&N->Token, ExprText(kTypesDoNotMatch));
  }
}

void TVrkExprParser::ConcatenationSize(TVrkExprNode* N) {
  if (!N) return;
  if (!IsStringType(N->DataType)) {
    N->DataSize = 0;
    return;
  }
  if (N->Left && N->Right) {
    if (N->Operator == coADD && N->Left->DataSize >= 0 && N->Right->DataSize >= 0)
      N->DataSize = N->Left->DataSize + N->Right->DataSize;
    else
      N->DataSize = N->Operator == coADD ? -1 : 0;
  } else if (N->Left || N->Right) {
    N->DataSize = (N->Left ? N->Left : N->Right)->DataSize;
  } else {
    N->DataSize = 0;
  }
}

// Steps shared by comparisons and BETWEEN's two halves: constant typed by the field, blob
// refusal, Boolean result, date/time against string.
void TVrkExprParser::TypeComparison(TVrkExprNode* N, bool CheckBlobs) {
  if (!N || HasError()) return;
  TVrkExprNode* X = N->Left;
  TVrkExprNode* Y = N->Right;
  if (X && Y) {
    if (X->Kind == enField && Y->Kind == enConst) {
      Y->DataType = X->DataType;
      Y->DataSize = X->DataSize;
    } else if (Y->Kind == enField && X->Kind == enConst) {
      X->DataType = Y->DataType;
      X->DataSize = Y->DataSize;
    }
  }
  if (!X) {
    AddError(&N->Token, ExprText(kTypesDoNotMatch));
    return;
  }
  if (CheckBlobs && (IsBytesOrBlob(X->DataType) || (Y && IsBytesOrBlob(Y->DataType)))) {
    AddError(&N->Token, ExprText(kTypesDoNotMatch));
    return;
  }
  N->DataType = FT::ftBoolean;
  if (X && Y) {
    if (IsDateTimeType(X->DataType) && IsStringType(Y->DataType)) Y->DataType = X->DataType;
    else if (IsDateTimeType(Y->DataType) && IsStringType(X->DataType)) X->DataType = Y->DataType;
  }
  CombineScope(N, X, Y);
}

void TVrkExprParser::LookupField(const std::string& Table, const std::string& Field,
                                 TFieldType& Type, int32_t& Size, const TTableNameItem** Found) {
  Type = FT::ftUnknown;
  Size = -1;
  if (Found) *Found = nullptr;
  if (!tableList_ || tableList_->Count() == 0) return;
  const TTableNameItem* Item = nullptr;
  if (Table.empty() && tableList_->Count() > 1) Item = tableList_->FindFieldTable(Field);
  else Item = tableList_->FindTableOrAlias(Table);
  if (!Item) {
    if (!Table.empty())
      AddError(current_, std::string(ExprText(kTableOrFieldNotFound)) + " (" + Table + "." +
                             Field + ")");
    else
      AddError(current_, ExprText(kFieldNotFound));
    return;
  }
  if (Found) *Found = Item;
  Type = Item->FieldType(Field);
  Size = Item->FieldSize(Field);
}

// ---- grammar -----------------------------------------------------------------------------
TVrkExprNode* TVrkExprParser::OrExpression() {
  TVrkExprNode* Left = AndExpression();
  while (CurrentTokenKind() == stOr && !HasError()) {
    TParserToken Tok = *current_;
    NextToken();
    TVrkExprNode* Right = AndExpression();
    TVrkExprNode* N = NewNode(enkLogicalOperator, coOR, Left, Right, &Tok);
    if (N) N->DataType = FT::ftBoolean;
    CombineScope(N, Left, Right);
    Left = N;
  }
  return Left;
}

TVrkExprNode* TVrkExprParser::AndExpression() {
  TVrkExprNode* Left = NotExpression();
  while (CurrentTokenKind() == stAnd && !HasError()) {
    TParserToken Tok = *current_;
    NextToken();
    TVrkExprNode* Right = NotExpression();
    TVrkExprNode* N = NewNode(enkLogicalOperator, coAND, Left, Right, &Tok);
    if (N) N->DataType = FT::ftBoolean;
    CombineScope(N, Left, Right);
    Left = N;
  }
  return Left;
}

TVrkExprNode* TVrkExprParser::NotExpression() {
  if (CurrentTokenKind() != vstNot) return Predicate();
  TParserToken Tok = *current_;
  NextToken();
  TNest Nest(nesting_);
  if (nesting_ > kMaxExprNesting) {
    AddError(&Tok, kNestedTooDeeply);
    return nullptr;
  }
  TVrkExprNode* Operand = Predicate();  // a second NOT is no predicate: "Invalid token"
  TVrkExprNode* N = NewNode(enkLogicalOperator, coNOT, Operand, nullptr, &Tok);
  if (N) N->DataType = FT::ftBoolean;
  CombineScope(N, Operand, nullptr);
  return N;
}

TVrkExprNode* TVrkExprParser::Predicate() {
  TVrkExprNode* X = Additive();
  if (HasError() || !current_ || !IsPredicateToken(current_->Kind)) return X;
  TParserToken Tok = *current_;
  TExprOperator Op = coNOTDEFINED;
  switch (Tok.Kind) {
    case vstCompOperator:
      if (Tok.Text == "<") Op = coLT;
      else if (Tok.Text == "<=") Op = coLE;
      else if (Tok.Text == "=") Op = coEQ;
      else if (Tok.Text == ">=") Op = coGE;
      else if (Tok.Text == ">") Op = coGT;
      else if (Tok.Text == "<>") Op = coNE;
      else {
        AddError(current_, ExprText(kInvalidToken));  // ==, =>, >=< ...
        return X;
      }
      break;
    case stIsNull: Op = coISBLANK; break;
    case stIsNotNull: Op = coNOTBLANK; break;
    case vstIn: case vstNotIn: Op = coIN; break;
    case stLike: case vstNotLike: Op = coLIKE; break;
    default: break;
  }
  NextToken();
  if (Tok.Kind == vstBetween || Tok.Kind == vstNotBetween) return BetweenTail(X, Tok);
  if (Op == coIN) return InTail(X, Tok);
  if (Op == coLIKE) {
    TVrkExprNode* Pattern = CharacterExpression();
    if (CurrentTokenKind() == vstEscape && !HasError()) {
      NextToken();
      CharacterExpression();  // accepted; '%' and '_' stay wildcards
    }
    TVrkExprNode* N = NewNode(enkNonRelPredicate, coLIKE, X, Pattern, &Tok);
    if (N && X) N->Scope = X->Scope;
    return N;
  }
  TVrkExprNode* Y = nullptr;
  if (Op != coISBLANK && Op != coNOTBLANK) Y = Additive();
  return Comparison(Op, X, Y, Tok, true);
}

TVrkExprNode* TVrkExprParser::Comparison(TExprOperator Op, TVrkExprNode* X, TVrkExprNode* Y,
                                         const TParserToken& Tok, bool Swap) {
  if (Swap && Op >= coEQ && Op <= coLE && X && Y && Y->Kind == enField && X->Kind != enField) {
    std::swap(X, Y);
    Op = Mirror(Op);
  }
  TVrkExprNode* N = NewNode(KindOf(Op), Op, X, Y, &Tok);
  TypeComparison(N, Op != coISBLANK && Op != coNOTBLANK);
  if (!N && !X && !HasError()) AddError(&Tok, ExprText(kTypesDoNotMatch));
  return N;
}

TVrkExprNode* TVrkExprParser::BetweenTail(TVrkExprNode* X, const TParserToken& Tok) {
  bool Negated = Tok.Kind == vstNotBetween;
  TVrkExprNode* A = Additive();
  if (HasError()) return X;
  if (CurrentTokenKind() != stAnd) {
    AddError(current_, ExprText(kMissingBetweenAnd));
    return X;
  }
  NextToken();
  TVrkExprNode* B = Additive();
  if (HasError()) return X;
  TVrkExprNode* X2 = X ? X->Clone(*expr_) : nullptr;
  TVrkExprNode* Lo = Comparison(Negated ? coLT : coGE, X, A, Tok, false);
  TVrkExprNode* Hi = Comparison(Negated ? coGT : coLE, X2, B, Tok, false);
  TVrkExprNode* N = NewNode(enkLogicalOperator, Negated ? coOR : coAND, Lo, Hi, &Tok);
  if (N) N->DataType = FT::ftBoolean;
  CombineScope(N, Lo, Hi);
  return N;
}

TVrkExprNode* TVrkExprParser::InTail(TVrkExprNode* X, const TParserToken& Tok) {
  if (!Expect(stLParen, kMissingLParen)) return X;
  TVrkExprNode* N = NewNode(enkNonRelPredicate, coIN, X, nullptr, &Tok);
  if (N) {
    N->DataType = FT::ftBoolean;
    if (X) N->Scope = X->Scope;
  }
  if (CurrentTokenKind() == stSelect) {
    if (!(options_ & eoSubqueries)) {
      AddError(current_, ExprText(kSubqueriesNotSupported));
      return N;
    }
    TVrkExprNode* Sub = OrExpression();
    if (N && Sub) N->Args.push_back(Sub);
    CheckHeight(N);
    if (!HasError()) Expect(stRParen, kMissingRParen);
    return N;
  }
  if (CurrentTokenKind() == stRParen) {
    AddError(current_, ExprText(kInListEmpty));
    return N;
  }
  for (;;) {
    TVrkExprNode* Item = OrExpression();
    if (HasError()) return N;
    if (Item && X && IsDateTimeType(X->DataType)) Item->DataType = X->DataType;
    if (N && Item) {
      N->Args.push_back(Item);
      CombineScope(N, N, Item);
    }
    if (HasError()) return N;
    if (CurrentTokenKind() == stComma) {
      NextToken();
      continue;
    }
    if (CurrentTokenKind() == stRParen || AtEnd()) break;
    AddError(current_, ExprText(kMissingRParenOrComma));
    return N;
  }
  CheckHeight(N);
  if (!HasError()) Expect(stRParen, kMissingRParen);
  return N;
}

TVrkExprNode* TVrkExprParser::Additive() {
  TVrkExprNode* Left = Term();
  for (;;) {
    TSQLTokenKind K = CurrentTokenKind();
    if ((K != vstAdd && K != vstConcatenate && K != vstSub) || HasError()) break;
    if (!(options_ & eoArithmetic)) {
      AddError(current_, ExprText(kArithNotSupported));
      break;
    }
    TParserToken Tok = *current_;
    NextToken();
    TVrkExprNode* Right = Term();
    TVrkExprNode* N = NewNode(enkArithOperator, K == vstSub ? coSUB : coADD, Left, Right, &Tok);
    ArithmeticTyping(N);
    ConcatenationSize(N);
    CombineScope(N, Left, Right);
    Left = N;
  }
  return Left;
}

TVrkExprNode* TVrkExprParser::Term() {
  TVrkExprNode* Left = Primary();
  for (;;) {
    TSQLTokenKind K = CurrentTokenKind();
    if ((K != vstMult && K != vstDiv) || HasError()) break;
    if (!(options_ & eoArithmetic)) {
      AddError(current_, ExprText(kArithNotSupported));
      break;
    }
    TParserToken Tok = *current_;
    NextToken();
    TVrkExprNode* Right = Primary();
    TVrkExprNode* N = NewNode(enkArithOperator, K == vstMult ? coMUL : coDIV, Left, Right, &Tok);
    ArithmeticTyping(N);
    CombineScope(N, Left, Right);
    Left = N;
  }
  return Left;
}

TVrkExprNode* TVrkExprParser::Primary() {
  if (HasError()) return nullptr;
  TNest Nest(nesting_);
  if (nesting_ > kMaxExprNesting) {
    AddError(current_, kNestedTooDeeply);
    return nullptr;
  }
  return PrimaryInner();
}

TVrkExprNode* TVrkExprParser::PrimaryInner() {
  if (!current_) {
    AddError(nullptr, ExprText(kIncorrectlyTerminated));
    return nullptr;
  }
  TParserToken Tok = *current_;
  switch (Tok.Kind) {
    case stFieldName:
    case stTableName:
      return FieldPrimary();
    case stNumber: {
      double V = 0;
      if (!plat::data::TryTextToFloat(Tok.Text, V)) {
        AddError(current_, ExprText(kInvalidToken));  // 1.2.3, -.
        return nullptr;
      }
      NextToken();
      TVrkExprNode* N = NewNode(enConst, coCONST2, nullptr, nullptr, &Tok, Variant(V));
      if (N) {
        N->Scope = kScopeConstant;
        N->DataType = FT::ftFloat;
      }
      return N;
    }
    case vstStringLiteral:
    case stValue: {
      NextToken();
      TVrkExprNode* N = NewNode(enConst, coCONST2, nullptr, nullptr, &Tok, Variant(Tok.Text));
      if (N) {
        N->Scope = kScopeConstant;
        N->DataType = FT::ftString;
        N->DataSize = static_cast<int32_t>(Tok.Text.size());
      }
      return N;
    }
    case vstNull: {
      NextToken();
      TVrkExprNode* N = NewNode(enConst, coISBLANK, nullptr, nullptr, &Tok, Variant::Null());
      if (N) N->Scope = kScopeConstant;
      return N;
    }
    case vstTrue:
    case vstFalse: {
      NextToken();
      TVrkExprNode* N =
          NewNode(enConst, coCONST2, nullptr, nullptr, &Tok, Variant(Tok.Kind == vstTrue));
      if (N) N->Scope = kScopeConstant;
      return N;
    }
    case vstCurrentDate:
    case vstCurrentTime:
    case vstCurrentTimestamp: {
      NextToken();
      TVrkExprNode* N = NewNode(enConst, coFUNC2, nullptr, nullptr, &Tok);
      if (N) {
        N->Scope = kScopeConstant;
        N->DataType = Tok.Kind == vstCurrentDate   ? FT::ftDate
                      : Tok.Kind == vstCurrentTime ? FT::ftTime
                                                   : FT::ftDateTime;
      }
      return N;
    }
    case vstParameter: {
      NextToken();
      if (CurrentTokenKind() != stFieldName && CurrentTokenKind() != stValue) {
        AddError(current_ ? current_ : &Tok, ExprText(kParamNameExpected));
        return nullptr;
      }
      TParserToken Name = *current_;
      TVrkExprNode* N = NewNode(enkParam, coPARAM, nullptr, nullptr, &Name, Variant(Name.Text));
      if (N) N->Scope = kScopeConstant;
      if (!(options_ & eoParameters)) {
        AddError(&Tok, ExprText(kParamsNotSupported));
        return N;
      }
      NextToken();
      return N;
    }
    case stLParen: {
      NextToken();
      TVrkExprNode* N = OrExpression();
      if (!HasError()) Expect(stRParen, kMissingRParen);
      return N;
    }
    case stSelect:
      return SubqueryPrimary();
    case vstAny:
    case vstSome:
    case vstAll:
    case vstExists: {
      if (!(options_ & eoSubqueries)) {
        AddError(current_, ExprText(kSubqueriesNotSupported));
        return nullptr;
      }
      NextToken();
      if (!Expect(stLParen, kMissingLParen)) return nullptr;
      if (CurrentTokenKind() != stSelect) {
        AddError(current_, ExprText(kMissingSelect));
        return nullptr;
      }
      current_->SubCode = Tok.Kind == vstAll ? 2 : Tok.Kind == vstExists ? 3 : 1;
      TVrkExprNode* N = SubqueryPrimary();
      if (!HasError()) Expect(stRParen, kMissingRParen);
      return N;
    }
    case vstAggFunc:
      return (options_ & eoArithmetic) ? AggregatePrimary() : nullptr;
    case vstStrFunc:
      return (options_ & eoArithmetic) ? StringFunctionPrimary() : nullptr;
    case vstCast:
      return CastPrimary();
    case vstExtract:
      return ExtractPrimary();
    default:
      AddError(current_, ExprText(Tok.Kind == stEnd ? kIncorrectlyTerminated : kInvalidToken));
      return nullptr;
  }
}

TVrkExprNode* TVrkExprParser::FieldPrimary() {
  TParserToken TableTok;
  bool HasTable = false;
  if (CurrentTokenKind() == stTableName) {
    TableTok = *current_;
    HasTable = true;
    NextToken();
    if (CurrentTokenKind() != stFieldName) {
      AddError(current_, ExprText(CurrentTokenKind() == stEnd ? kIncorrectlyTerminated
                                                               : kInvalidToken));
      return nullptr;
    }
  }
  TParserToken Tok = *current_;
  bool HadError = HasError();
  TFieldType Type;
  int32_t Size;
  const TTableNameItem* Item = nullptr;
  LookupField(HasTable ? TableTok.Text : std::string(), Tok.Text, Type, Size, &Item);
  TVrkExprNode* N = expr_->NewFieldNode(enField, coFIELD2, Size, Type, &Tok, nullptr, nullptr,
                                        Variant(Tok.Text));
  if (N) {
    if (HasTable) N->References.push_back(TableTok);
    if (Item && Item->FindField(Tok.Text)) N->TableList.AddShared(SharedItem(Item));
    else if (!HasTable && tableList_) {
      if (const TTableNameItem* T = tableList_->FindFieldTable(Tok.Text))
        N->TableList.AddShared(SharedItem(T));
    }
  }
  if (HasTable && !Item && isSubquery_ && event_ && N) {
    // A table of an enclosing statement: the owner resolves it into the node's table list.
    Variant Value(TableTok.Text);
    event_(2, this, stack_, N, Value);
    bool Resolved = Value.Type() == plat::data::VarType::Boolean && Value.AsBoolean();
    if (Resolved) {
      if (!HadError) ClearError();
      const TTableNameItem* Own = N->TableList.FindTableOrAlias(TableTok.Text);
      if (!Own) Own = N->TableList.FindTableOrAlias("");
      N->DataType = Own ? Own->FieldType(Tok.Text) : FT::ftUnknown;
      N->DataSize = Own ? Own->FieldSize(Tok.Text) : -1;
      N->Operator = veoOUTERFIELD;
      N->Kind = enkFunc;
      N->Scope = kScopeConstant;  // one value for each run of the sub-select (beside an aggregate too)
    }
  }
  if (requireFields_ && N && N->DataType == FT::ftUnknown)
    AddError(&Tok, ExprText(kFieldNotFound));
  NextToken();
  return N;
}

TVrkExprNode* TVrkExprParser::SubqueryPrimary() {
  if (!(options_ & eoSubqueries)) {
    AddError(current_, ExprText(kSubqueriesNotSupported));
    return nullptr;
  }
  TParserToken Tok = *current_;
  TVrkExprNode* N = NewNode(enkSubquery, veoSUBQUERY, nullptr, nullptr, &Tok, Variant(Tok.Text));
  if (event_ && N) {
    // The owner parses the nested statement and leaves the cursor after it.
    Variant Unused;
    TParserToken* Before = current_;
    event_(1, this, stack_, N, Unused);
    if (current_ == Before) NextToken();
  } else {
    NextToken();
  }
  return N;
}

TVrkExprNode* TVrkExprParser::ArgumentExpression(bool Aggregate, bool* Distinct, bool* Star) {
  auto SkipQuantifier = [&] {
    if (!Aggregate) return;
    if (CurrentTokenIs("DISTINCT") && (CurrentTokenKind() == stDistinct ||
                                       CurrentTokenKind() == stFieldName)) {
      if (Distinct) *Distinct = true;
      NextToken();
    } else if (CurrentTokenKind() == vstAll) {
      NextToken();
    }
  };
  SkipQuantifier();
  bool Opened = false;
  if (CurrentTokenKind() == stLParen) {
    NextToken();
    Opened = true;
    if (CurrentTokenKind() == stRParen) {
      AddError(current_, ExprText(kExpressionEmpty));
      return nullptr;
    }
    SkipQuantifier();
  }
  TVrkExprNode* N = nullptr;
  if (Aggregate && CurrentTokenKind() == vstMult) {
    // "*" stands for the rows, not for values: DISTINCT * has nothing to tell apart.
    if (Distinct && *Distinct) AddError(current_, ExprText(kInvalidToken));
    if (Star) *Star = true;
    NextToken();
  } else {
    N = Additive();
  }
  if (Opened && !HasError()) Expect(stRParen, kMissingRParen);
  return N;
}

TVrkExprNode* TVrkExprParser::CharacterExpression() {
  bool Opened = false;
  if (CurrentTokenKind() == stLParen) {
    NextToken();
    Opened = true;
    if (CurrentTokenKind() == stRParen) {
      AddError(current_, ExprText(kExpressionEmpty));
      return nullptr;
    }
  }
  TVrkExprNode* Left = Primary();
  for (;;) {
    TSQLTokenKind K = CurrentTokenKind();
    if ((K != vstAdd && K != vstConcatenate) || HasError()) break;
    if (!(options_ & eoArithmetic)) {
      AddError(current_, ExprText(kArithNotSupported));
      break;
    }
    TParserToken Tok = *current_;
    NextToken();
    TVrkExprNode* Right = Primary();
    TVrkExprNode* N = NewNode(enkArithOperator, coADD, Left, Right, &Tok);
    ArithmeticTyping(N);
    ConcatenationSize(N);
    CombineScope(N, Left, Right);
    if (N && !HasError() && !IsStringType(N->DataType) && N->DataType != FT::ftUnknown)
      AddError(&Tok, ExprText(kCharExprTypeInvalid));
    Left = N;
  }
  if (Opened && !HasError()) Expect(stRParen, kMissingRParen);
  return Left;
}

TVrkExprNode* TVrkExprParser::AggregatePrimary() {
  if (aggregateDepth_ > 0) {
    AddError(current_, kNestedAggregate);
    return nullptr;
  }
  if (!aggregatesAllowed_) {
    AddError(current_, ExprText(kScopeInvalid));
    return nullptr;
  }
  TParserToken Tok = *current_;
  size_t Start = consumed_.size() - std::min(consumed_.size(), current_->RawText.size());
  NextToken();
  bool Distinct = false, Star = false;
  ++aggregateDepth_;
  TVrkExprNode* Arg = ArgumentExpression(true, &Distinct, &Star);
  --aggregateDepth_;
  TVrkExprNode* N = NewNode(enkFunc, coFUNC2, nullptr, nullptr, &Tok, Variant(Distinct));
  if (!N) return nullptr;
  N->Scope = kScopeAggregate;
  if (Star) {
    N->DataType = FT::ftInteger;
    N->DataSize = 0;
  } else if (Arg) {
    N->Args.push_back(Arg);
    // A count is a number whatever it counts (COUNT(Name) + 1 adds numbers).
    const bool Count = Tok.SubCode == 1;
    N->DataType = Count ? FT::ftInteger : Arg->DataType;
    N->DataSize = Count ? 0 : Arg->DataSize;
    CheckHeight(N);
  }
  if ((options_ & eoAggregateText) && Start <= consumed_.size()) {
    size_t End = consumed_.size();
    if (current_ && current_->RawText.size() <= End - Start) End -= current_->RawText.size();
    std::string Text = consumed_.substr(Start, End - Start);
    size_t B = Text.find_first_not_of(" \t");
    size_t E = Text.find_last_not_of(" \t");
    N->Token.Text = B == std::string::npos ? std::string() : Text.substr(B, E - B + 1);
  }
  return N;
}

TVrkExprNode* TVrkExprParser::StringFunctionPrimary() {
  TParserToken Tok = *current_;
  NextToken();
  TVrkExprNode* N = NewNode(enkFunc, coFUNC2, nullptr, nullptr, &Tok, Variant(Tok.Text));
  if (N) N->DataType = FT::ftString;
  TVrkExprNode* Source = nullptr;
  TVrkExprNode* Second = nullptr;
  switch (Tok.SubCode) {
    case 1: {  // SUBSTRING(s FROM a [FOR n]) or (s, a [, n])
      if (!Expect(stLParen, kMissingLParen)) return N;
      Source = CharacterExpression();
      if (HasError()) return N;
      if (CurrentTokenKind() != stFrom && CurrentTokenKind() != stComma) {
        AddError(current_, ExprText(kSubstringFromMissing));
        return N;
      }
      NextToken();
      Second = ArgumentExpression(false, nullptr, nullptr);
      if (HasError()) return N;
      if (CurrentTokenKind() == vstFor || CurrentTokenKind() == stComma) {
        NextToken();
        TVrkExprNode* Len = ArgumentExpression(false, nullptr, nullptr);
        if (N && Len) N->Args.push_back(Len);
        if (HasError()) return N;
      }
      Expect(stRParen, kMissingRParen);
      break;
    }
    case 4: {  // TRIM([LEADING|TRAILING|BOTH] [c FROM] s)
      if (!Expect(stLParen, kMissingLParen)) return N;
      int32_t Mode = 7;
      if (CurrentTokenKind() == stFieldName) {
        if (CurrentTokenIs("LEADING")) Mode = 5;
        else if (CurrentTokenIs("TRAILING")) Mode = 6;
        else if (CurrentTokenIs("BOTH")) Mode = 7;
        else Mode = 0;
        if (Mode) NextToken();
        else Mode = 7;
      }
      if (N) N->Token.SubCode = Mode;
      TVrkExprNode* First = CharacterExpression();
      if (HasError()) return N;
      if (CurrentTokenKind() == stFrom) {
        NextToken();
        Second = First;
        Source = CharacterExpression();
        if (HasError()) return N;
      } else {
        Source = First;
      }
      Expect(stRParen, kMissingRParen);
      break;
    }
    default:  // UPPER, LOWER
      Second = CharacterExpression();
      break;
  }
  if (N) {
    N->Left = Source;
    N->Right = Second;
    N->DataSize = Source ? Source->DataSize : Second ? Second->DataSize : -1;
    CheckHeight(N);
    CombineScope(N, Source, Second);
    for (TVrkExprNode* A : N->Args) CombineScope(N, N, A);
  }
  return N;
}

TVrkExprNode* TVrkExprParser::CastPrimary() {
  TParserToken Tok = *current_;
  NextToken();
  bool Opened = false;
  if (CurrentTokenKind() == stLParen) {
    Opened = true;
    NextToken();
  }
  TVrkExprNode* Value = ArgumentExpression(false, nullptr, nullptr);
  if (HasError()) return Value;
  if (CurrentTokenKind() != vstAS) {
    AddError(current_, ExprText(kCastMissingAs));
    return Value;
  }
  NextToken();
  TVrkDataTypeParser Types;
  Types.TakeCursorFrom(*this);
  bool Ok = Types.ParseDataType();
  Types.ReturnCursorTo(*this);
  if (!Ok) {
    AddError(Types.ErrorToken(), Types.ErrorMessage());
    return Value;
  }
  TVrkExprNode* N = NewNode(enkFunc, coFUNC2, nullptr, Value, &Tok, Variant("CAST"));
  if (N) {
    N->DataType = Types.FieldType();
    N->DataSize = Types.Size();
    CombineScope(N, Value, nullptr);
  }
  if (Value && !TVrkDataConversionValidator::CanConvert(Value->DataType, Types.FieldType())) {
    AddError(&Tok, std::string(ExprText(kCannotConvert)) + " " +
                       std::string(FieldTypeName(Value->DataType)) + " -> " +
                       std::string(FieldTypeName(Types.FieldType())));
    return N;
  }
  if (Opened && !HasError()) Expect(stRParen, kMissingRParen);
  return N;
}

TVrkExprNode* TVrkExprParser::ExtractPrimary() {
  TParserToken Tok = *current_;
  NextToken();
  bool Opened = false;
  if (CurrentTokenKind() == stLParen) {
    Opened = true;
    NextToken();
  }
  TSQLTokenKind Part = CurrentTokenKind();
  if (Part < vstYear || Part > vstSecond) {
    AddError(current_, ExprText(kExtractFieldInvalid));
    return nullptr;
  }
  Tok.SubCode = Part;
  NextToken();
  TVrkExprNode* N = NewNode(enkFunc, coFUNC2, nullptr, nullptr, &Tok, Variant("EXTRACT"));
  if (N) N->DataType = Part == vstSecond ? FT::ftFloat : FT::ftInteger;
  if (!Expect(stFrom, kExtractMissingFrom)) return N;
  TVrkExprNode* Value = Additive();
  if (HasError()) return N;
  if (N) {
    N->Right = Value;
    CheckHeight(N);
    CombineScope(N, Value, nullptr);
  }
  if (Value && Value->DataType != FT::ftUnknown) {
    FT T = Value->DataType;
    bool Ok = Part >= vstHour ? (T == FT::ftTime || T == FT::ftDateTime)
                              : (IsDateTimeType(T) || T == FT::ftTimeStamp);
    if (!Ok) {
      AddError(&Tok, ExprText(kExtractTypeInvalid));
      return N;
    }
  }
  if (Opened && !HasError()) Expect(stRParen, kMissingRParen);
  return N;
}

}  // namespace sarnov
