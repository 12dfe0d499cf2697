#include "engine/access/sql/vrkSelectParser.h"

#include <algorithm>

#include "engine/access/sql/vrkSqlTexts.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/expr/vrkExprParser.h"
#include "engine/core/storage/vrkRecord.h"
#include "platform/data/Assert.h"

namespace sarnov {

using FT = TFieldType;

std::string TrimText(const std::string& S) {
  size_t B = 0, E = S.size();
  while (B < E && (S[B] == ' ' || S[B] == '\t' || S[B] == '\r' || S[B] == '\n')) ++B;
  while (E > B && (S[E - 1] == ' ' || S[E - 1] == '\t' || S[E - 1] == '\r' || S[E - 1] == '\n'))
    --E;
  return S.substr(B, E - B);
}

// ---- TVrkSelectParser ----------------------------------------------------------------------
TVrkSelectParser::TVrkSelectParser() {
  SetTerminators(MakeTokenKindSet({stFrom, stWhere, stGroupBy, stHaving, stOrderBy, stEnd}));
}

void TVrkSelectParser::Reset() {
  TBaseParser::Reset();
  nodes_.clear();
  first_ = last_ = nullptr;
  distinct_ = false;
}

TVrkSelectNode* TVrkSelectParser::Append(uint8_t Kind) {
  nodes_.push_back(std::make_unique<TVrkSelectNode>());
  TVrkSelectNode* N = nodes_.back().get();
  N->Kind = Kind;
  if (current_) N->Token = *current_;
  if (last_) last_->Next = N;
  else first_ = N;
  last_ = N;
  return N;
}

int32_t TVrkSelectParser::Parse(uint8_t Options, TParserStack* Stack) {
  TBaseParser::Parse(Options, Stack);
  if (CurrentTokenKind() == stSelect) NextToken();
  if (CurrentTokenKind() == stDistinct) distinct_ = true;
  if (CurrentTokenKind() == stDistinct || CurrentTokenKind() == vstAll) NextToken();
  if (CurrentTokenKind() == vstMult) {  // "*" stands alone
    TVrkSelectNode* N = Append(snAllColumns);
    N->Name = N->Token.Text;
    NextToken();
  } else {
    do {
      const TParserToken* Before = current_;
      int32_t Left = stack_ ? stack_->GetCount() : 0;
      if (CurrentTokenKind() == stComma) NextToken();
      ParseItem();
      if (!HasError() && current_ == Before && (stack_ ? stack_->GetCount() : 0) == Left) {
        AddError(current_, sqltext::Text(sqltext::kInvalidToken));  // nothing consumed: stop
        break;
      }
    } while (!HasError() && CurrentTokenKind() == stComma);
  }
  if (!AtEnd() && !HasError()) AddError(current_, sqltext::SelectIncorrectlyTerminated);
  return HasError() ? 0 : 1;
}

void TVrkSelectParser::ParseItem() {
  if (CurrentTokenKind() == stTableName && PeekTokenKind(0) == vstMult) {
    TVrkSelectNode* N = Append(snAllColumns);
    N->TableName = current_->Text;
    N->Name = N->Token.Text;
    NextToken();
    NextToken();
    return;
  }
  TVrkSelectNode* N = Append(CurrentTokenKind() == vstAggFunc ? snAggregate : snExpression);
  N->Expression = std::make_unique<TVrkExpr>();
  TVrkExprParser Sub;
  Sub.SetTableList(tableList_);
  Sub.SetRequireFields(tableList_ && tableList_->Count() > 0);
  Sub.SetRowBesideAggregate(true);  // grouped columns beside aggregates: checked by the analysis
  Sub.SetExprTerminators(MakeTokenKindSet(
      {stFieldName, stValue, vstStringLiteral, vstAS, stComma, stFrom, stEnd}));
  Sub.TakeCursorFrom(*this);
  Sub.ParseValueExpr(N->Expression.get(), 0x09, stack_);
  Sub.ReturnCursorTo(*this);
  if (Sub.HasError()) AddError(Sub.ErrorToken(), Sub.ErrorMessage());
  N->Name = N->Expression->Root() ? TrimText(N->Expression->Text()) : N->Token.Text;
  if (HasError()) return;
  if (CurrentTokenKind() == vstAS) NextToken();
  TSQLTokenKind K = CurrentTokenKind();
  if (K == stFieldName || K == stValue || K == vstStringLiteral) {
    N->Alias = current_->Text;
    NextToken();
  }
}

// ---- TSelectFieldItem / TSelectFields ------------------------------------------------------
void TSelectFieldItem::Assign(const TInternalFieldItem& Source) {
  TInternalFieldItem::Assign(Source);
  if (auto* S = dynamic_cast<const TSelectFieldItem*>(&Source)) {
    SourceTable = S->SourceTable;
    Aggregate = S->Aggregate;
    AggregateArg = S->AggregateArg;
    SourceFieldName = S->SourceFieldName;
    ExprText = S->ExprText;
    Grouped = S->Grouped;
    AggregateKind = S->AggregateKind;
    AggregateDistinct = S->AggregateDistinct;
    AggregateExpr = S->AggregateExpr;
    Slots = S->Slots;
  }
}

std::unique_ptr<TInternalFieldItem> TSelectFields::NewItem() const {
  return std::make_unique<TSelectFieldItem>();
}

TSelectFieldItem* TSelectFields::FindColumn(const std::string& TableName,
                                            const std::string& Name) const {
  const std::string Wanted = TrimText(Name);
  // A qualified name is always the table's field, never an output name.
  for (int32_t I = 0; TableName.empty() && I < Count(); ++I) {
    TSelectFieldItem* C = GetItem(I);
    if (SameWord(TrimText(C->FieldName), Wanted) || SameWord(TrimText(C->ExprText), Wanted))
      return C;
  }
  for (int32_t I = 0; I < Count(); ++I) {
    TSelectFieldItem* C = GetItem(I);
    if (!C->SourceTable || !SameWord(C->SourceFieldName, Wanted)) continue;
    // The table as the FROM clause names it: its alias, or its name when it has none.
    const TTableNameItem& T = *C->SourceTable;
    if (TableName.empty() || SameWord(T.Alias.empty() ? T.TableName : T.Alias, TableName)) return C;
  }
  return nullptr;
}

int32_t TSelectFields::IndexOf(const TSelectFieldItem* Item) const {
  for (int32_t I = 0; I < Count(); ++I)
    if (GetItem(I) == Item) return I;
  return -1;
}

// ---- TVrkSelectAnalyser --------------------------------------------------------------------
namespace {
bool IsAggregateNode(const TVrkExprNode* N) { return N && N->Token.Kind == vstAggFunc; }

// Every node of the tree under Root, parents before children.
template <typename F>
void WalkTree(TVrkExprNode* Root, F&& Visit) {
  std::vector<TVrkExprNode*> Todo;
  if (Root) Todo.push_back(Root);
  while (!Todo.empty()) {
    TVrkExprNode* N = Todo.back();
    Todo.pop_back();
    Visit(N);
    for (auto It = N->Args.rbegin(); It != N->Args.rend(); ++It)
      if (*It) Todo.push_back(*It);
    if (N->Right) Todo.push_back(N->Right);
    if (N->Left) Todo.push_back(N->Left);
  }
}

bool IsFieldNode(const TVrkExprNode* N) {
  return N && ((N->Kind == enField && N->Operator == coFIELD2) || N->Operator == veoOUTERFIELD);
}

std::string FieldNodeName(const TVrkExprNode& N) {
  return N.Value.IsNullOrEmpty() ? N.Token.Text : N.Value.AsString();
}

// No node under Root reads a field (of this statement's rows or an enclosing one's).
bool NamesNoField(TVrkExprNode* Root) {
  bool Found = !Root;
  WalkTree(Root, [&](TVrkExprNode* N) { Found = Found || N->Kind == enField || N->Operator == veoOUTERFIELD; });
  return !Found;
}

bool RefusedForDistinct(FT T) {
  switch (T) {
    case FT::ftBytes: case FT::ftVarBytes: case FT::ftBlob: case FT::ftMemo: case FT::ftGraphic:
    case FT::ftFmtMemo: case FT::ftParadoxOle: case FT::ftDBaseOle: case FT::ftTypedBinary:
    case FT::ftCursor: case FT::ftADT: case FT::ftArray: case FT::ftReference:
    case FT::ftDataSet:
      return true;
    default:
      return false;
  }
}

std::string StripQualifierAndQuotes(std::string Text, const TTableNameItem* Table) {
  auto StripPrefix = [&](const std::string& Name) {
    if (Name.empty() || Text.size() <= Name.size() || Text[Name.size()] != '.') return false;
    if (!SameWord(std::string_view(Text).substr(0, Name.size()), Name)) return false;
    Text.erase(0, Name.size() + 1);
    return true;
  };
  if (Table && !StripPrefix(Table->Alias)) StripPrefix(Table->TableName);
  if (Text.size() >= 2 && (Text.front() == '"' || Text.front() == '\'') &&
      Text.back() == Text.front())
    Text = Text.substr(1, Text.size() - 2);
  return Text;
}
}  // namespace

std::string QualifierOf(const TVrkExprNode& N) {
  for (const TParserToken& T : N.References)
    if (T.Kind == stTableName) return T.Text;
  return N.References.empty() ? std::string() : N.References.front().Text;
}

void CollectAggregateSlots(TVrkExprNode* Root, std::vector<TVrkExprNode*>& Slots) {
  std::vector<TVrkExprNode*> Todo;
  if (Root) Todo.push_back(Root);
  while (!Todo.empty()) {
    TVrkExprNode* N = Todo.back();
    Todo.pop_back();
    if (IsAggregateNode(N) || IsFieldNode(N)) {
      Slots.push_back(N);  // an aggregate's argument is read row by row, not per group
      continue;
    }
    for (auto It = N->Args.rbegin(); It != N->Args.rend(); ++It)
      if (*It) Todo.push_back(*It);
    if (N->Right) Todo.push_back(N->Right);
    if (N->Left) Todo.push_back(N->Left);
  }
}

bool TVrkSelectAnalyser::NameTaken(const std::string& Name) const {
  for (int32_t I = 0; I < columns_.Count(); ++I) {
    const TSelectFieldItem* C = columns_.GetItem(I);
    if (SameWord(C->FieldName, Name) || SameWord(C->ExprText, Name)) return true;
  }
  return false;
}

void TVrkSelectAnalyser::AddTableFields(const TTableNameItem& Table) {
  for (int32_t I = 0; I < Table.Fields->Count(); ++I) {
    const TInternalFieldItem* F = Table.Fields->GetItem(I);
    std::string Name = F->FieldName;
    for (int32_t N = 1; NameTaken(Name); ++N) Name = F->FieldName + "_" + std::to_string(N);
    TSelectFieldItem* C = columns_.Add();
    C->TInternalFieldItem::Assign(*F);
    C->FieldName = Name;
    C->SourceTable = &Table;
    C->SourceFieldName = F->FieldName;
    if (F->DataType == FT::ftString || F->DataType == FT::ftWideString)
      C->FieldSize = F->GetLogicalSize();
  }
}

void TVrkSelectAnalyser::AddExpressionColumn(const TVrkSelectNode& Node) {
  TVrkExprNode* Root = Node.Expression ? Node.Expression->Root() : nullptr;
  if (!Root) return;
  TSelectFieldItem* C = columns_.Add();
  C->FieldName = TrimText(Node.Alias.empty() ? Node.Name : Node.Alias);
  C->DataType = Root->DataType;
  C->FieldSize = Root->DataSize;
  C->ExprText = TrimText(Node.Expression->Text());
  TVrkExprNode* FirstAggregate = nullptr;
  WalkTree(Root, [&](TVrkExprNode* N) {
    if (!FirstAggregate && IsAggregateNode(N)) FirstAggregate = N;
  });
  C->Aggregate = FirstAggregate != nullptr;
  if (C->Aggregate) {
    CollectAggregateSlots(Root, C->Slots);
    for (const TVrkExprNode* S : C->Slots) {
      // A field of an enclosing statement has no value per group here.
      if (S->Operator == veoOUTERFIELD && errorText_.empty())
        errorText_ = std::string(sqltext::Text(sqltext::kScopeInvalid)) + " : " + FieldNodeName(*S);
    }
    TVrkExprNode* Agg = FirstAggregate;
    if (IsAggregateNode(Root)) {
      Agg = Root;
      C->AggregateArg = Root->Args.empty() ? Root : Root->Args.front();
    } else {
      // A nested aggregate: its argument feeds it and the whole expression is kept.
      if (Agg->Args.size() > 1)
        plat::data::AssertionFailed("vrkSelectParser", "Aggregate expression has more than one argument");
      C->AggregateArg = Agg->Args.empty() ? Agg : Agg->Args.front();
      C->AggregateExpr = Root;
    }
    // DISTINCT is marked on the aggregate node itself (True), nested or not.
    C->AggregateDistinct = Agg->Value.Type() == plat::data::VarType::Boolean && Agg->Value.AsBoolean();
    C->AggregateKind = Agg->Token.SubCode;
    // A count is Integer; an expression around aggregates keeps the type it was parsed with
    // (COUNT(*) / 2 or COUNT(*) + SUM(x) are not whole numbers).
    if (C->AggregateKind == 1 && !C->AggregateExpr) C->DataType = FT::ftInteger;
  } else {
    C->AggregateArg = Root;
  }
  if (Root->Operator == coFIELD2 && Root->Kind == enField) {
    C->SourceTable = Root->TableList.Count() > 0 ? Root->TableList.GetItem(0) : nullptr;
    C->AggregateArg = nullptr;
    C->SourceFieldName = StripQualifierAndQuotes(C->ExprText, C->SourceTable);
    if ((!C->SourceTable || !C->SourceTable->FindField(C->SourceFieldName)) && errorText_.empty())
      errorText_ = std::string(sqltext::FieldNameNotFound) + C->SourceFieldName;
  }
}

bool TVrkSelectAnalyser::Analyse(const TVrkSelectNode* Nodes, const TTableList* TableList) {
  columns_.Clear();
  errorText_.clear();
  nodes_ = Nodes;
  tableList_ = TableList;
  // t.*: the fields of the table with that alias, else of that name without an alias.
  auto starTable = [&](const TVrkSelectNode& N) -> const TTableNameItem* {
    for (int32_t I = 0; TableList && I < TableList->Count(); ++I)
      if (SameWord(TableList->GetItem(I)->Alias, N.TableName)) return TableList->GetItem(I);
    for (int32_t I = 0; TableList && I < TableList->Count(); ++I)
      if (TableList->GetItem(I)->Alias.empty() && SameWord(TableList->GetItem(I)->TableName, N.TableName))
        return TableList->GetItem(I);
    return nullptr;
  };
  const bool allColumns =
      Nodes && Nodes->Kind == snAllColumns && Nodes->TableName.empty() && Nodes->Token.Text == "*";
  // A result holds at most kMaxFields columns: counted before any column is named.
  int64_t Count = 0;
  auto fieldCount = [](const TTableNameItem* T) { return T && T->Fields ? T->Fields->Count() : 0; };
  if (allColumns) {
    for (int32_t I = 0; TableList && I < TableList->Count(); ++I) Count += fieldCount(TableList->GetItem(I));
  } else {
    for (const TVrkSelectNode* N = Nodes; N; N = N->Next)
      Count += N->Kind == snAllColumns ? fieldCount(starTable(*N)) : 1;
  }
  if (Count > kMaxFields)
    RaiseDatabaseErrorFmt(9492, "TVrkSelectAnalyser.Analyse", ResText(rs::IntOutOfRange),
                          {Count, 1, kMaxFields});
  if (allColumns) {
    for (int32_t I = 0; TableList && I < TableList->Count(); ++I)
      AddTableFields(*TableList->GetItem(I));
  } else {
    for (const TVrkSelectNode* N = Nodes; N; N = N->Next) {
      if (N->Kind != snAllColumns) {
        AddExpressionColumn(*N);
        continue;
      }
      const TTableNameItem* Table = starTable(*N);
      if (!Table) {
        if (errorText_.empty())
          errorText_ = std::string(sqltext::Text(sqltext::kTableNotFound)) + " - " + N->TableName;
        continue;
      }
      AddTableFields(*Table);
    }
  }
  if (errorText_.empty()) {
    for (int32_t I = 0; I < columns_.Count(); ++I)
      if (columns_.GetItem(I)->DataType == FT::ftAutoInc) columns_.GetItem(I)->DataType = FT::ftInteger;
  }
  if (distinct_ && errorText_.empty()) {
    if (columns_.Count() > 32) {
      errorText_ = std::string(sqltext::Text(sqltext::kDistinctColumnLimit)) + " (32)";
    } else {
      for (int32_t I = columns_.Count() - 1; I >= 0; --I) {
        if (!RefusedForDistinct(columns_.GetItem(I)->DataType)) continue;
        errorText_ = std::string(sqltext::Text(sqltext::kDistinctColumnType)) + " - " +
                     columns_.GetItem(I)->FieldName;
        break;
      }
    }
  }
  return errorText_.empty();
}

// A GROUP BY field that is no output column: a group key of its own. t.x names the FROM
// entry t; a bare name the table the expression parser takes (the last one holding it).
bool TVrkSelectAnalyser::AddGroupKey(const TGroupByItem& Item) {
  if (!tableList_ || tableList_->Count() == 0) return false;
  const TTableNameItem* T = nullptr;
  if (!Item.TableName.empty()) T = tableList_->FindTableOrAlias(Item.TableName);
  else if (tableList_->Count() == 1) T = tableList_->GetItem(0);
  else T = tableList_->FindFieldTable(Item.ColumnName);
  const TInternalFieldItem* F = T ? T->FindField(Item.ColumnName) : nullptr;
  if (!F) return false;
  TSelectFieldItem* K = groupKeys_.Add();
  K->TInternalFieldItem::Assign(*F);
  K->SourceTable = T;
  K->SourceFieldName = F->FieldName;
  K->ExprText = Item.TableName.empty() ? F->FieldName : Item.TableName + "." + F->FieldName;
  K->Grouped = true;
  return true;
}

bool TVrkSelectAnalyser::CheckGroupBy(TGroupByItems& Items) {
  errorText_.clear();
  groupKeys_.Clear();
  for (TGroupByItem& Item : Items) {
    Item.GroupIndex = -1;
    TSelectFieldItem* C = columns_.FindColumn(Item.TableName, Item.ColumnName);
    if (!C) {
      if (AddGroupKey(Item)) continue;
      errorText_ = std::string(sqltext::Text(sqltext::kGroupByColumnNotFound)) + " : " +
                   (Item.TableName.empty() ? Item.ColumnName : Item.TableName + "." + Item.ColumnName);
      return false;
    }
    Item.GroupIndex = columns_.IndexOf(C);
    C->Grouped = true;
  }
  bool AnyAggregate = false;
  for (int32_t I = 0; I < columns_.Count(); ++I) AnyAggregate |= columns_.GetItem(I)->Aggregate;
  if (!AnyAggregate && Items.empty()) return true;
  // A field beside an aggregate gives its group's value: it must be the field of a grouped
  // plain column or of a group key that is no output column.
  auto Grouped = [&](const TVrkExprNode& Field) {
    const TTableNameItem* T = Field.TableList.Count() > 0 ? Field.TableList.GetItem(0) : nullptr;
    auto Same = [&](const TSelectFieldItem* C) {
      if (!C->Grouped || !C->SourceTable || !T || !SameWord(C->SourceFieldName, FieldNodeName(Field))) return false;
      return SameWord(C->SourceTable->TableName, T->TableName) && SameWord(C->SourceTable->Alias, T->Alias);
    };
    for (int32_t I = 0; I < columns_.Count(); ++I)
      if (Same(columns_.GetItem(I))) return true;
    for (int32_t I = 0; I < groupKeys_.Count(); ++I)
      if (Same(groupKeys_.GetItem(I))) return true;
    return false;
  };
  for (int32_t I = 0; I < columns_.Count(); ++I) {
    const TSelectFieldItem* C = columns_.GetItem(I);
    if (C->Aggregate) {
      for (const TVrkExprNode* S : C->Slots) {
        if (IsAggregateNode(S) || Grouped(*S)) continue;
        errorText_ = std::string(sqltext::Text(sqltext::kGroupByOutputColumn)) + " : " + FieldNodeName(*S);
        return false;
      }
      continue;
    }
    if (C->Grouped) continue;
    // A value that names no field is the same in every group.
    if (!Items.empty() && NamesNoField(C->AggregateArg)) continue;
    errorText_ = std::string(sqltext::Text(sqltext::kGroupByOutputColumn)) + " : " + C->FieldName;
    return false;
  }
  return true;
}

bool TVrkSelectAnalyser::CheckHaving(TVrkExpr* Having) {
  errorText_.clear();
  if (!Having || !Having->Root()) return true;
  // Aggregates that are result columns (same raw text) become references to them.
  std::vector<TVrkExprNode*> Aggregates;
  WalkTree(Having->Root(), [&](TVrkExprNode* N) {
    if (IsAggregateNode(N) && !N->Args.empty()) Aggregates.push_back(N);
  });
  for (TVrkExprNode* N : Aggregates) {
    if (N->Operator != coFUNC2) continue;  // already rewritten under another aggregate
    const TSelectFieldItem* C = columns_.FindColumn("", N->Token.Text);
    if (!C) continue;
    WalkTree(N->Args.front(), [](TVrkExprNode* Below) {
      if (Below->Operator == coFIELD2) {
        Below->Operator = coCONST2;
        Below->Kind = enConst;
        Below->Value = Variant::Null();
      }
    });
    N->Operator = coFIELD2;
    N->Kind = enField;
    N->Value = Variant(C->FieldName);
    N->DataType = C->DataType;
    N->DataSize = C->FieldSize;
  }
  WalkTree(Having->Root(), [&](TVrkExprNode* N) {
    if (!errorText_.empty() || N->Operator != coFIELD2) return;
    std::string Name = N->Value.IsNullOrEmpty() ? N->Token.Text : N->Value.AsString();
    const std::string Table = QualifierOf(*N);
    if (!columns_.FindColumn(Table, Name))
      errorText_ = std::string(sqltext::Text(sqltext::kHavingFieldNotInResult)) + ": " +
                   (Table.empty() ? Name : Table + "." + Name);
  });
  return errorText_.empty();
}

}  // namespace sarnov
