#include "engine/core/expr/vrkParserUtils.h"

#include <algorithm>

#include "platform/data/Assert.h"
#include "platform/data/VariantOps.h"

namespace sarnov {

namespace {
constexpr std::string_view kUnit = "vrkParserUtils";
}

// ---- TVrkPreParser -----------------------------------------------------------------------
void TVrkPreParser::SetText(std::string_view Text) {
  ClearStacks();
  text_.assign(Text);
}

TParserToken* TVrkPreParser::NewToken() {
  tokens_.push_back(std::make_unique<TParserToken>());
  return tokens_.back().get();
}

void TVrkPreParser::ClearStacks() {
  stacks_.clear();
  tokens_.clear();
}

void TVrkPreParser::Parse() {
  ClearStacks();
  remaining_.clear();
  TVrkTokenParser Scanner;
  Scanner.Init(text_);
  TParserStack* Current = nullptr;
  if (filterMode_ || singleStack_) {
    stacks_.push_back(std::make_unique<TParserStack>(filterMode_ ? stWhere : stUnknown));
    Current = stacks_.back().get();
  }
  TParserToken* FirstStored = nullptr;
  for (;;) {
    std::string Text;
    TSQLTokenKind Kind = Scanner.NextToken(Text);
    bool Last = Kind == stEnd && Text.empty();
    TParserToken* T = NewToken();
    T->Kind = Kind;
    T->Text = std::move(Text);
    T->Line = Scanner.Line();
    T->Column = Scanner.StartColumn();
    T->RawText = Scanner.RawText();
    if (Kind == vstAggFunc) T->SubCode = TAggFuncMapper().Code(T->Text, "");
    else if (Kind == vstDataType) T->SubCode = TDataTypeMapper().Code(T->Text, "");
    else if (Kind == vstStrFunc) T->SubCode = TStrFuncMapper().Code(T->Text, "");
    if (filterMode_) {
      T->ClauseKind = stWhere;
      Current->Append(T);
    } else if (singleStack_) {
      T->ClauseKind = stSelect;
      if (Kind != stComment) Current->Append(T);
      if (Kind != stComment && !FirstStored) FirstStored = T;
    } else if (IsClauseKeyword(Kind) && !(Kind == stFrom && Current && Current->ClauseKind() == stWhere)) {
      if (Current) {
        // Each stack ends with a closing stEnd, so a clause's last token is never cut off.
        TParserToken* E = NewToken();
        E->Kind = stEnd;
        E->Line = T->Line;
        E->Column = T->Column;
        E->ClauseKind = Current->ClauseKind();
        Current->Append(E);
      }
      stacks_.push_back(std::make_unique<TParserStack>(Kind));
      Current = stacks_.back().get();
    } else if (Current) {
      T->ClauseKind = Current->ClauseKind();
      Current->Append(T);
      if (!FirstStored && !Last) FirstStored = T;
    }
    if (Last) break;
  }
  remaining_ = Scanner.RemainingText();
  if (filterMode_) {
    statementKind_ = skFilter;
    return;
  }
  statementKind_ = skUnknown;
  if (FirstStored) {
    switch (FirstStored->Kind) {
      case stSelect: statementKind_ = skSelect; break;
      case vstInsert: statementKind_ = skInsert; break;
      case vstDelete: statementKind_ = skDelete; break;
      case vstUpdate: statementKind_ = skUpdate; break;
      case vstCreate: case vstAlter: case vstDrop: statementKind_ = skSchema; break;
      default: break;
    }
  }
}

TParserStack* TVrkPreParser::GetSection(TSQLTokenKind Kind, const TParserToken* StopToken) {
  if (!IsClauseKeyword(Kind))
    plat::data::AssertionFailed(kUnit, "Invalid section request in GetSection");
  if (singleStack_ && stacks_.size() == 1) {
    TParserStack* S = stacks_.front().get();
    TParserToken* NextTok = S->Peek();
    if ((!NextTok || NextTok->Kind != Kind) && (!StopToken || StopToken->Kind != Kind)) {
      while (TParserToken* T = S->Pop())
        if (T->Kind == Kind) break;
    }
    return S;
  }
  for (auto It = stacks_.rbegin(); It != stacks_.rend(); ++It)
    if ((*It)->ClauseKind() == Kind) return It->get();
  return nullptr;
}

TParserStack* TVrkPreParser::GetSingleStack() {
  if (!singleStack_)
    plat::data::AssertionFailed(kUnit, "Cannot get single stack - not parsed as single stack");
  return stacks_.empty() ? nullptr : stacks_.front().get();
}

int32_t TVrkPreParser::GetSingleStackCount() const {
  if (!singleStack_ || stacks_.size() != 1) return 0;
  return stacks_.front()->GetCount();
}

bool TVrkPreParser::IsFullyConsumed() const {
  if (!remaining_.empty()) return false;
  if (!singleStack_ || stacks_.size() != 1) return true;
  const TParserStack& S = *stacks_.front();
  for (int32_t I = 0; I < S.GetCount(); ++I) {
    const TParserToken* T = S.GetToken(I);
    if (T->Kind == stComment) continue;
    if (T->Kind == stEnd && T->Text.empty()) continue;
    return false;
  }
  return true;
}

void TVrkPreParser::GetParamNames(std::vector<std::string>& List) const {
  for (const auto& S : stacks_) {
    for (int32_t I = 0; I + 1 < S->GetCount(); ++I) {
      if (S->GetToken(I)->Kind != vstParameter) continue;
      const TParserToken* Name = S->GetToken(I + 1);
      if (Name->Kind == stEnd || Name->Text.empty()) continue;
      bool Known = std::any_of(List.begin(), List.end(),
                               [&](const std::string& N) { return SameWord(N, Name->Text); });
      if (!Known) List.push_back(Name->Text);
    }
  }
}

void TVrkPreParser::Assign(const TVrkPreParser& Other) {
  if (&Other == this) return;
  ClearStacks();
  for (const auto& S : Other.stacks_) {
    stacks_.push_back(std::make_unique<TParserStack>(S->ClauseKind()));
    stacks_.back()->Assign(*S, tokens_);
  }
}

void TVrkPreParser::SyncStackCounts(const TVrkPreParser& Other) {
  if (stacks_.size() != Other.stacks_.size())
    plat::data::AssertionFailed(kUnit, "Stack list counts do not match");
  for (size_t I = 0; I < stacks_.size(); ++I)
    stacks_[I]->SetCount(Other.stacks_[I]->GetCount());
}

// ---- TTableNameItem / TTableList ---------------------------------------------------------
TTableNameItem::TTableNameItem() : Fields(std::make_unique<TInternalFields>()) {}
TTableNameItem::TTableNameItem(const TTableNameItem& Other)
    : Fields(std::make_unique<TInternalFields>()) {
  Assign(Other);
}
TTableNameItem& TTableNameItem::operator=(const TTableNameItem& Other) {
  Assign(Other);
  return *this;
}

void TTableNameItem::Assign(const TTableNameItem& Other) {
  if (&Other == this) return;
  Alias = Other.Alias;
  TableName = Other.TableName;
  SetFields(Other.Fields.get());
  Memory = Other.Memory;
  Temporary = Other.Temporary;
  OuterReference = Other.OuterReference;
  OuterItemID = Other.OuterItemID;
}

void TTableNameItem::SetFields(const TInternalFields* Source) {
  Fields->Clear();
  if (Source && Source != Fields.get()) Fields->Assign(*Source);
}

const TInternalFieldItem* TTableNameItem::FindField(std::string_view FieldName) const {
  return Fields->FindField(std::string(FieldName));
}

TFieldType TTableNameItem::FieldType(std::string_view FieldName) const {
  const TInternalFieldItem* F = FindField(FieldName);
  return F ? F->DataType : TFieldType::ftUnknown;
}

int32_t TTableNameItem::FieldSize(std::string_view FieldName) const {
  const TInternalFieldItem* F = FindField(FieldName);
  if (!F) return 0;
  if (F->DataType == TFieldType::ftString || F->DataType == TFieldType::ftWideString)
    return F->GetLogicalSize();
  return F->FieldSize;
}

TTableNameItem* TTableList::Add() {
  items_.push_back(std::make_shared<TTableNameItem>());
  return items_.back().get();
}

void TTableList::AddShared(std::shared_ptr<const TTableNameItem> Item) {
  if (Item) items_.push_back(std::const_pointer_cast<TTableNameItem>(std::move(Item)));
}

void TTableList::ShareFrom(const TTableList& Other) {
  if (&Other != this) items_ = Other.items_;
}

void TTableList::Assign(const TTableList& Other) {
  if (&Other == this) return;
  items_.clear();
  for (const auto& I : Other.items_) items_.push_back(std::make_shared<TTableNameItem>(*I));
}

TTableNameItem* TTableList::FindTableOrAlias(std::string_view Name) const {
  if (Name.empty()) return items_.size() == 1 ? items_.front().get() : nullptr;
  for (auto It = items_.rbegin(); It != items_.rend(); ++It)
    if (SameWord((*It)->Alias.empty() ? (*It)->TableName : (*It)->Alias, Name)) return It->get();
  return nullptr;
}

TTableNameItem* TTableList::FindTableAndAlias(std::string_view TableName,
                                              std::string_view Alias) const {
  for (auto It = items_.rbegin(); It != items_.rend(); ++It)
    if (SameWord((*It)->TableName, TableName) && SameWord((*It)->Alias, Alias)) return It->get();
  return nullptr;
}

TTableNameItem* TTableList::FindTableName(std::string_view Name) const {
  if (Name.empty()) return items_.size() == 1 ? items_.front().get() : nullptr;
  for (auto It = items_.rbegin(); It != items_.rend(); ++It)
    if (SameWord((*It)->TableName, Name)) return It->get();
  return nullptr;
}

TTableNameItem* TTableList::FindFieldTable(std::string_view FieldName) const {
  for (auto It = items_.rbegin(); It != items_.rend(); ++It)
    if ((*It)->FindField(FieldName)) return It->get();
  return nullptr;
}

void TTableList::Merge(const TTableList* First, const TTableList* Second) {
  if (First == this) {
    if (!Second || Second == this) return;
  } else {
    items_.clear();
    if (First) Assign(*First);
  }
  if (!Second || Second == this) return;
  for (const auto& I : Second->items_)
    if (!FindTableAndAlias(I->TableName, I->Alias))
      items_.push_back(std::make_shared<TTableNameItem>(*I));
}

// ---- TVrkExprNode / TVrkExpr -------------------------------------------------------------
void TVrkExprNode::Assign(const TVrkExprNode& Other) {
  if (&Other == this) return;
  DataSize = Other.DataSize;
  Left = Other.Left;
  Right = Other.Right;
  Next = Other.Next;
  Operator = Other.Operator;
  Kind = Other.Kind;
  Scope = Other.Scope;
  DataType = Other.DataType;
  References = Other.References;
  Token = Other.Token;
  Value = Other.Value;
  CaseInsensitive = Other.CaseInsensitive;
  PartialCompare = Other.PartialCompare;
  Index = Other.Index;
  PartialLength = Other.PartialLength;
  TableList.ShareFrom(Other.TableList);
  Provider = Other.Provider;
  Height = Other.Height;
  ParamSlot = Other.ParamSlot;
}

TVrkExprNode* TVrkExprNode::Clone(TVrkExpr& Owner) const {
  TVrkExprNode* Copy = Owner.NewCopy(*this);
  if (!Copy) return nullptr;
  Copy->Left = Left ? Left->Clone(Owner) : nullptr;
  Copy->Right = Right ? Right->Clone(Owner) : nullptr;
  Copy->Args.clear();
  for (const TVrkExprNode* A : Args) Copy->Args.push_back(A ? A->Clone(Owner) : nullptr);
  return Copy;
}

void TVrkExprNode::UpdateHeight() {
  int32_t H = 0;
  if (Left) H = std::max(H, Left->Height);
  if (Right) H = std::max(H, Right->Height);
  for (const TVrkExprNode* A : Args)
    if (A) H = std::max(H, A->Height);
  Height = H + 1;
}

void TVrkExprNode::SetValueType(TFieldType FieldType) {
  using plat::data::VarType;
  if (!Value.IsNullOrEmpty()) {
    switch (FieldType) {
      case TFieldType::ftString:
        Value = Variant(Value.AsString());
        DataSize = static_cast<int32_t>(Value.StringPtr()->size());
        break;
      case TFieldType::ftSmallint:
      case TFieldType::ftInteger: Value = Variant(Value.AsInteger()); break;
      case TFieldType::ftBoolean: Value = Variant(Value.AsBoolean()); break;
      case TFieldType::ftFloat: Value = Variant(Value.AsFloat()); break;
      case TFieldType::ftCurrency: Value = Variant::FromCurrency(Value.AsCurrency()); break;
      case TFieldType::ftDate:
      case TFieldType::ftDateTime: Value = Variant::FromDateTime(Value.AsDateTime()); break;
      default: break;
    }
  }
  DataType = FieldType;
}

TVrkExprNode* TVrkExpr::Link(std::unique_ptr<TVrkExprNode> Node) {
  Node->Next = head_;
  head_ = Node.get();
  nodes_.push_back(std::move(Node));
  return head_;
}

TVrkExprNode* TVrkExpr::NewNode(TExprNodeKind Kind, TExprOperator Operator, TVrkExprNode* Left,
                                TVrkExprNode* Right, const TParserToken* Token,
                                const Variant& Value) {
  if (discard_) return nullptr;
  auto N = std::make_unique<TVrkExprNode>();
  N->Kind = Kind;
  N->Operator = Operator;
  N->Left = Left;
  N->Right = Right;
  if (Token) N->Token = *Token;
  N->Value = Value;
  N->CaseInsensitive = caseInsensitive_;
  N->PartialCompare = partialCompare_;
  N->UpdateHeight();
  return Link(std::move(N));
}

TVrkExprNode* TVrkExpr::NewFieldNode(TExprNodeKind Kind, TExprOperator Operator, int32_t Size,
                                     TFieldType DataType, const TParserToken* Token,
                                     TVrkExprNode* Left, TVrkExprNode* Right,
                                     const Variant& Value) {
  TVrkExprNode* N = NewNode(Kind, Operator, Left, Right, Token, Value);
  if (N) {
    N->DataType = DataType;
    N->DataSize = Size;
  }
  return N;
}

TVrkExprNode* TVrkExpr::NewCopy(const TVrkExprNode& Source) {
  if (discard_) return nullptr;
  auto N = std::make_unique<TVrkExprNode>();
  N->Assign(Source);
  return Link(std::move(N));
}

void TVrkExpr::Clear() {
  nodes_.clear();
  head_ = root_ = nullptr;
}

TVrkExprNode* TVrkExpr::SetRoot(TVrkExprNode* Node) {
  root_ = Node;
  if (!Node || head_ == Node) return Node;
  for (TVrkExprNode* P = head_; P; P = P->Next) {
    if (P->Next == Node) {
      P->Next = Node->Next;
      Node->Next = head_;
      head_ = Node;
      break;
    }
  }
  return Node;
}

TVrkExprNode* TVrkExpr::CopyTree(const TVrkExprNode* Node) {
  if (!Node) return SetRoot(nullptr);
  return SetRoot(Node->Clone(*this));
}

TVrkExprNode* TVrkExpr::FindTokenKind(TSQLTokenKind Kind) const {
  for (TVrkExprNode* P = head_; P; P = P->Next)
    if (P->Token.Kind == Kind) return P;
  return nullptr;
}

void TVrkExpr::ReplaceTokenKind(TSQLTokenKind Old, TSQLTokenKind New, TExprOperator Operator,
                                TExprNodeKind NodeKind, const Variant& Value) {
  for (TVrkExprNode* P = head_; P; P = P->Next) {
    if (P->Token.Kind != Old) continue;
    P->Token.Kind = New;
    P->Operator = Operator;
    P->Kind = NodeKind;
    P->Value = Value;
  }
}

// ---- TVrkOpEvaluator ---------------------------------------------------------------------
void TVrkOpEvaluator::Arithmetic(TExprOperator Op, const Variant& Left, const Variant& Right,
                                 Variant& Result) {
  Result = Variant();
  if (Left.IsNull() || Right.IsNull()) return;
  switch (Op) {
    case coMINUS:
    case coSUB: Result = plat::data::VariantSub(Left, Right); break;
    case coADD: Result = plat::data::VariantAdd(Left, Right); break;
    case coMUL: Result = plat::data::VariantMul(Left, Right); break;
    case coDIV: Result = plat::data::VariantDiv(Left, Right); break;
    default: break;
  }
}

void TVrkOpEvaluator::Logic(TExprOperator Op, const Variant& A, const Variant& B,
                            Variant& Result) {
  Result = Variant();
  switch (Op) {
    case coISBLANK: Result = Variant(A.IsNullOrEmpty()); break;  // Empty counts as Null here
    case coNOTBLANK: Result = Variant(!A.IsNullOrEmpty()); break;
    case coNOT:
      if (!A.IsEmpty()) Result = Variant(!A.AsBoolean());
      break;
    case coAND:
      if (!A.IsEmpty() && !B.IsEmpty()) Result = Variant(A.AsBoolean() && B.AsBoolean());
      break;
    case coOR:
      if (!A.IsEmpty() && !B.IsEmpty()) Result = Variant(A.AsBoolean() || B.AsBoolean());
      else if (!A.IsEmpty()) Result = Variant(A.AsBoolean());
      else if (!B.IsEmpty()) Result = Variant(B.AsBoolean());
      break;
    default: break;
  }
}

void TVrkOpEvaluator::Compare(TExprOperator Op, const Variant& Left, const Variant& Right,
                              bool NullsUnknown, Variant& Result) {
  using plat::data::TCompareResult;
  Result = Variant();
  bool LeftNull = Left.IsNullOrEmpty(), RightNull = Right.IsNullOrEmpty();
  if (NullsUnknown && (LeftNull || RightNull)) return;
  if (LeftNull && !RightNull) {
    // A null left side sorts below every value.
    Result = Variant(Op == coNE || Op == coLT || Op == coLE);
    return;
  }
  TCompareResult C = plat::data::CompareVariants(Left, Right, false);
  bool R = false;
  switch (Op) {
    case coEQ: case coLIKE: R = C == TCompareResult::Equal; break;
    case coNE: R = C != TCompareResult::Equal; break;
    case coGT: R = C == TCompareResult::Greater; break;
    case coLT: R = C == TCompareResult::Less; break;
    case coGE: R = C != TCompareResult::Less; break;
    case coLE: R = C != TCompareResult::Greater; break;
    default: break;
  }
  Result = Variant(R);
}

bool TVrkOpEvaluator::CompareIsTrue(TExprOperator Op, const Variant& Left, const Variant& Right,
                                    bool NullsUnknown) {
  Variant R;
  Compare(Op, Left, Right, NullsUnknown, R);
  return !R.IsNullOrEmpty() && R.AsBoolean();
}

bool TVrkDataConversionValidator::CanConvert(TFieldType From, TFieldType To) {
  if (From != TFieldType::ftBoolean) return true;
  switch (To) {
    case TFieldType::ftFloat: case TFieldType::ftDate: case TFieldType::ftTime:
    case TFieldType::ftDateTime: case TFieldType::ftBlob:
      return false;
    default:
      return true;
  }
}

}  // namespace sarnov
