#include "engine/access/sql/vrkFromParser.h"

#include "engine/access/sql/vrkSqlTexts.h"
#include "engine/core/expr/vrkExprParser.h"

namespace sarnov {

bool StartsJoin(TSQLTokenKind Kind) {
  switch (Kind) {
    case stUnion: case vstJoin: case vstInner: case vstOuter: case vstLeft: case vstRight:
    case vstCross: case vstNatural: case vstFull:
      return true;
    default:
      return false;
  }
}

bool IsNameToken(TSQLTokenKind Kind) { return Kind == stFieldName || Kind == stValue; }

namespace {
// ORDER and GROUP without BY are scanned as names; after a table they are a broken clause,
// never an alias.
bool IsClauseWord(const TParserToken* Token) {
  return Token && Token->Kind == stFieldName && (SameWord(Token->Text, "ORDER") || SameWord(Token->Text, "GROUP"));
}
}  // namespace

TVrkFromParser::TVrkFromParser() {
  SetTerminators(MakeTokenKindSet({stWhere, stGroupBy, stHaving, stOrderBy, stEnd}));
}

void TVrkFromParser::Reset() {
  TBaseParser::Reset();
  tableList_.Clear();
  trees_.clear();
  nodes_.clear();
  latestJoin_ = nullptr;
  depth_ = 0;
}

TVrkTableRefNode* TVrkFromParser::NewNode(uint8_t Kind) {
  nodes_.push_back(std::make_unique<TVrkTableRefNode>());
  TVrkTableRefNode* N = nodes_.back().get();
  N->Kind = Kind;
  N->PreviousJoin = latestJoin_;
  return N;
}

int32_t TVrkFromParser::Parse(uint8_t Options, TParserStack* Stack) {
  TBaseParser::Parse(Options, Stack);
  if (CurrentTokenKind() == stFrom) NextToken();
  while (!HasError() && !AtEnd()) {
    const TParserToken* Before = current_;
    int32_t Left = stack_->GetCount();
    if (TVrkTableRefNode* Tree = JoinedTableReference()) trees_.push_back(Tree);
    if (HasError()) break;
    if (current_ == Before && stack_->GetCount() == Left) {  // nothing consumed: stop
      AddError(current_, sqltext::Text(sqltext::kExpectedTableName));
      break;
    }
    // A table reference ends the clause or is followed by a comma and the next one
    // (FROM t1 t1 t1 is no list).
    if (CurrentTokenKind() != stComma) {
      if (!AtEnd()) AddError(current_, sqltext::Text(sqltext::kInvalidToken));
      break;
    }
    NextToken();
    if (AtEnd()) AddError(current_, sqltext::Text(sqltext::kExpectedTableName));
  }
  return HasError() ? 0 : 1;
}

TVrkTableRefNode* TVrkFromParser::JoinedTableReference() {
  TVrkTableRefNode* Tree = TablePrimary();
  while (!HasError()) {
    TSQLTokenKind K = CurrentTokenKind();
    if (!StartsJoin(K) && !(K == stLParen && StartsJoin(PeekTokenKind(1)))) break;
    if (K == vstCross) {
      NextToken();
      if (CurrentTokenKind() != vstJoin) {
        AddError(current_, sqltext::InvalidCrossJoin);
        break;
      }
      TVrkTableRefNode* J = NewNode(jtCrossJoin);
      J->Left = Tree;
      NextToken();
      J->Right = TablePrimary();
      latestJoin_ = J;
      Tree = J;
      continue;
    }
    bool Natural = false;
    if (K == vstNatural) {
      Natural = true;
      NextToken();
    }
    uint8_t Kind = jtInnerJoin;
    switch (CurrentTokenKind()) {
      case vstLeft: case vstRight: case vstFull:
        Kind = CurrentTokenKind() == vstLeft    ? jtLeftOuterJoin
               : CurrentTokenKind() == vstRight ? jtRightOuterJoin
                                                : jtFullOuterJoin;
        NextToken();
        if (CurrentTokenKind() == vstOuter) NextToken();
        break;
      case stUnion:
        Kind = jtUnionJoin;
        break;
      default:
        break;
    }
    if (CurrentTokenKind() != vstJoin) {
      NextToken();  // INNER or UNION
      if (CurrentTokenKind() != vstJoin) {
        AddError(current_, sqltext::InvalidCrossJoin);
        break;
      }
    }
    TVrkTableRefNode* J = NewNode(Kind);
    J->Left = Tree;
    J->Natural = Natural;
    NextToken();
    J->Right = TablePrimary();
    latestJoin_ = J;
    Tree = J;
    if (HasError()) break;
    if (CurrentTokenKind() == vstOn) ParseOn(J);
    else if (CurrentTokenKind() == vstUsing) ParseUsing(J);
  }
  return Tree;
}

void TVrkFromParser::ParseOn(TVrkTableRefNode* Node) {
  NextToken();
  TVrkExprParser Sub;
  // The clause terminators and ")" end a condition too, so a join may stand in parentheses,
  // in a sub-select or before GROUP BY.
  Sub.SetExprTerminators(MakeTokenKindSet(
      {stWhere, stUnion, stEnd, stComma, vstJoin, vstInner, vstOuter, vstLeft, vstRight, vstCross,
       vstNatural, vstFull, stGroupBy, stHaving, stOrderBy, stRParen}));
  Sub.SetIsSubquery(IsSubquery());
  Sub.SetAggregatesAllowed(false);
  Sub.TakeCursorFrom(*this);
  Sub.ParseCondition(Node->OnCondition.get(), 0x01, stack_);
  Sub.ReturnCursorTo(*this);
  if (Sub.HasError()) AddError(Sub.ErrorToken(), Sub.ErrorMessage());
}

void TVrkFromParser::ParseUsing(TVrkTableRefNode* Node) {
  NextToken();
  if (CurrentTokenKind() != stLParen) {
    AddError(current_, sqltext::UsingMissingLParen);
    return;
  }
  NextToken();
  while (current_ && CurrentTokenKind() != stRParen && CurrentTokenKind() != stEnd) {
    const TParserToken* Before = current_;
    if (IsNameToken(CurrentTokenKind())) {
      Node->UsingColumns.push_back(current_->Text);
      NextToken();
      if (CurrentTokenKind() == stComma) NextToken();
      else if (CurrentTokenKind() != stRParen) AddError(current_, sqltext::UsingInvalidList);
    } else {
      AddError(current_, sqltext::UsingInvalidList);
      NextToken();
    }
    if (current_ == Before) break;
  }
  if (CurrentTokenKind() != stRParen) {
    AddError(current_, sqltext::UsingMissingRParen);
    return;
  }
  NextToken();
}

TVrkTableRefNode* TVrkFromParser::TablePrimary() {
  TSQLTokenKind K = CurrentTokenKind();
  if (K == stSelect ||
      (K == stLParen && (PeekTokenKind(0) == stSelect || PeekTokenKind(1) == stSelect))) {
    // A sub-select consumes nothing here and has no row source: refuse it.
    TVrkTableRefNode* N = NewNode(trSubQuery);
    AddError(current_, sqltext::FromSubselect);
    return N;
  }
  if (K == stLParen) {
    if (depth_ >= sqltext::kMaxNesting) {
      AddError(current_, sqltext::NestedTooDeeply);
      return nullptr;
    }
    NextToken();
    ++depth_;
    TVrkTableRefNode* N = JoinedTableReference();
    --depth_;
    if (HasError()) return N;
    if (CurrentTokenKind() != stRParen) {
      AddError(current_, sqltext::JoinMissingRParen);
      return N;
    }
    NextToken();
    return N;
  }
  bool Temporary = false;
  if (K == vstTemporary) {
    Temporary = true;
    NextToken();
  }
  if (!IsNameToken(CurrentTokenKind())) {
    AddError(current_, sqltext::Text(sqltext::kExpectedTableName));
    return nullptr;
  }
  TVrkTableRefNode* N = NewNode(trTableName);
  N->TableName = current_->Text;
  TTableNameItem* Item = tableList_.Add();
  Item->TableName = N->TableName;
  Item->Temporary = Temporary;
  NextToken();
  if (CurrentTokenKind() == vstAS) NextToken();
  if (IsNameToken(CurrentTokenKind()) && !IsClauseWord(current_)) {
    N->Alias = current_->Text;
    Item->Alias = N->Alias;
    NextToken();
  }
  return N;
}

}  // namespace sarnov
