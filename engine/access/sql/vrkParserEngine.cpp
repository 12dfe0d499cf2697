#include "engine/access/sql/vrkParserEngine.h"

#include <cstdio>

#include "engine/access/sql/vrkSqlTexts.h"
#include "platform/data/Assert.h"

namespace sarnov {

namespace {
std::string PositionText(const TParserToken& T) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, " Line %d, Character %d. Token '", T.Line, T.Column);
  return Buf + T.Text + "'";
}
const TTokenKindSet& WhereStops() {
  static const TTokenKindSet S = MakeTokenKindSet({stGroupBy, stHaving, stOrderBy, stEnd});
  return S;
}
const TTokenKindSet& HavingStops() {
  static const TTokenKindSet S = MakeTokenKindSet({stOrderBy, stEnd});
  return S;
}
}  // namespace

TVrkParserEngine::TVrkParserEngine() : pre_(std::make_shared<TVrkPreParser>()) { Init(); }

TVrkParserEngine::TVrkParserEngine(const TVrkParserEngine& Parent, TParserStack* Stack,
                                   TParserToken* Start)
    : pre_(Parent.pre_), main_(Stack), start_(Start), statementKind_(skSelect) {
  Init();
}

TVrkParserEngine::~TVrkParserEngine() = default;

void TVrkParserEngine::Init() {
  auto Event = [this](uint8_t Kind, TBaseParser* Parser, TParserStack* Stack, TVrkExprNode* Node,
                      Variant& Value) { HandleParserEvent(Kind, Parser, Stack, Node, Value); };
  whereParser_.SetParserEvent(Event);
  havingParser_.SetParserEvent(Event);
  insertParser_.SetParserEvent(Event);
  deleteParser_.SetParserEvent(Event);
  updateParser_.SetParserEvent(Event);
}

bool TVrkParserEngine::SetStatementText(std::string_view Text) {
  errorText_.clear();
  limitError_.clear();
  start_ = nullptr;
  spare_.Clear();
  const bool TooLong = Text.size() > sqltext::kMaxStatementBytes;
  // A fresh token store: sub-engines of an earlier text keep theirs.
  pre_ = std::make_shared<TVrkPreParser>();
  pre_->SetText(TooLong ? std::string_view() : Text);
  pre_->SetSingleStack(true);
  pre_->Parse();
  main_ = pre_->GetSingleStack();
  statementKind_ = pre_->StatementKind();
  fromParser_.Reset();
  whereParser_.Reset();
  selectParser_.Reset();
  orderByParser_.Reset();
  groupByParser_.Reset();
  tableList_.Clear();
  subqueryClosed_ = false;
  lastParser_ = nullptr;
  if (TooLong) limitError_ = std::string(sqltext::StatementTooLong);
  else CheckNesting();
  errorText_ = limitError_;
  return limitError_.empty();
}

void TVrkParserEngine::CheckNesting() {
  // Parentheses and sub-selects open levels; a SELECT right after "(" shares its level.
  std::vector<bool> Levels;  // true: an unparenthesised sub-select
  const TParserToken* Previous = nullptr;
  for (int32_t I = 0; main_ && I < main_->GetCount(); ++I) {
    const TParserToken* T = main_->GetToken(I);
    bool Opens = false;
    if (T->Kind == stLParen) {
      Levels.push_back(false);
      Opens = true;
    } else if (T->Kind == stRParen) {
      while (!Levels.empty() && Levels.back()) Levels.pop_back();
      if (!Levels.empty()) Levels.pop_back();
    } else if (T->Kind == stSelect && Previous && Previous->Kind != stLParen) {
      Levels.push_back(true);
      Opens = true;
    }
    if (Opens && static_cast<int>(Levels.size()) > sqltext::kMaxNesting) {
      limitError_ = std::string(sqltext::NestedTooDeeply) + PositionText(*T);
      return;
    }
    Previous = T;
  }
}

bool TVrkParserEngine::LimitFailed() {
  if (limitError_.empty()) return false;
  errorText_ = limitError_;
  return true;
}

uint8_t TVrkParserEngine::GetStatementKind() const { return statementKind_; }

void TVrkParserEngine::GetParamNames(std::vector<std::string>* List) const {
  plat::data::Assert(List != nullptr, "vrkParserEngine", "Parameter list is not assigned");
  List->clear();
  // A separate tokenisation, so the statement's own stacks stay where they stand.
  TVrkPreParser Pre;
  Pre.SetText(pre_->Text());
  Pre.SetSingleStack(true);
  Pre.Parse();
  Pre.GetParamNames(*List);
}

void TVrkParserEngine::BuildSpare() {
  spare_.Clear();
  spare_.SetClauseKind(stUnknown);
  int Depth = 0;
  for (int32_t I = 0; main_ && I < main_->GetCount(); ++I) {
    TParserToken* T = main_->GetToken(I);
    spare_.Append(T);
    if (T->Kind == stLParen) ++Depth;
    else if (T->Kind == stRParen && --Depth < 0) break;
    else if (Depth == 0 && (T->Kind == stWhere || T->Kind == stGroupBy || T->Kind == stHaving ||
                            T->Kind == stOrderBy || T->Kind == stEnd))
      break;
  }
}

bool TVrkParserEngine::Section(TParserStack& Stack, TSQLTokenKind Kind, const TParserToken* Stop) {
  if (Stop && Stop->Kind == Kind) return true;
  while (TParserToken* T = Stack.Pop())
    if (T->Kind == Kind) return true;
  return false;
}

bool TVrkParserEngine::Finish(TBaseParser& Parser, bool Ok) {
  lastParser_ = &Parser;
  errorText_ = Parser.HasError() ? Parser.GetErrorText() : std::string();
  return Ok && errorText_.empty();
}

void TVrkParserEngine::NoteClosed(const TBaseParser& Parser) {
  if (isSubquery_ && Parser.CurrentTokenKind() == stRParen) subqueryClosed_ = true;
}

bool TVrkParserEngine::ParseSelectAndFrom() {
  if (LimitFailed()) return false;
  tableList_.Clear();
  BuildSpare();
  selectParser_.Reset();
  if (start_) selectParser_.SetCurrentToken(start_);
  else Section(spare_, stSelect, nullptr);
  selectParser_.SetTableList(&tableList_);
  selectParser_.Parse(0x01, &spare_);  // fields cannot be resolved yet: the result waits
  fromParser_.Reset();
  fromParser_.SetIsSubquery(isSubquery_);
  Section(spare_, stFrom, selectParser_.CurrentToken());
  bool Ok = fromParser_.Parse(0x01, &spare_) != 0;
  Ok = Finish(fromParser_, Ok);
  NoteClosed(fromParser_);
  if (Ok) tableList_.Assign(fromParser_.TableList());
  return Ok;
}

bool TVrkParserEngine::ReparseSelectList() {
  if (LimitFailed()) return false;
  selectParser_.Reset();
  if (start_) selectParser_.SetCurrentToken(start_);
  else Section(*main_, stSelect, nullptr);
  selectParser_.SetTableList(&tableList_);
  bool Ok = selectParser_.Parse(0x01, main_) != 0;
  fromParser_.Reset();
  fromParser_.SetIsSubquery(isSubquery_);
  if (Ok && selectParser_.CurrentTokenKind() == stFrom) fromParser_.Parse(0x01, main_);
  else fromParser_.TakeCursorFrom(selectParser_);  // no FROM clause: it starts where the list ended
  Ok = Finish(selectParser_, Ok);
  lastParser_ = &fromParser_;
  NoteClosed(fromParser_);
  return Ok;
}

bool TVrkParserEngine::ParseWhere() {
  if (LimitFailed()) return false;
  if (subqueryClosed_) return true;
  whereParser_.Reset();
  if (fromParser_.CurrentTokenKind() != stWhere) {
    whereParser_.TakeCursorFrom(fromParser_);
    return true;
  }
  whereParser_.SetRequireFields(true);
  whereParser_.SetAggregatesAllowed(false);  // a WHERE reads rows, not groups
  whereParser_.SetIsSubquery(isSubquery_);
  whereParser_.SetTableList(&tableList_);
  whereParser_.SetExprTerminators(WhereStops());
  whereParser_.SetTerminators(WhereStops());
  Section(*main_, stWhere, fromParser_.CurrentToken());
  bool Ok = whereParser_.Parse(0x51, main_) != 0;
  // WHERE with no condition would select (or delete) every row: refuse it.
  if (Ok && !whereParser_.Root() && !whereParser_.HasError()) {
    whereParser_.AddError(whereParser_.CurrentToken(), sqltext::Text(sqltext::kExpressionEmpty));
    Ok = false;
  }
  Ok = Finish(whereParser_, Ok);
  NoteClosed(whereParser_);
  return Ok;
}

bool TVrkParserEngine::ParseGroupBy() {
  if (LimitFailed()) return false;
  groupByParser_.Reset();
  groupByItems_.clear();
  if (subqueryClosed_ || whereParser_.CurrentTokenKind() != stGroupBy) return true;
  groupByParser_.SetIsSubquery(isSubquery_);
  Section(*main_, stGroupBy, whereParser_.CurrentToken());
  bool Ok = groupByParser_.ParseGroupBy(groupByItems_, main_);
  whereParser_.CopyCurrentToken(groupByParser_);
  Ok = Finish(groupByParser_, Ok);
  NoteClosed(groupByParser_);
  return Ok;
}

bool TVrkParserEngine::ParseHaving() {
  if (LimitFailed()) return false;
  havingParser_.Reset();
  if (subqueryClosed_ || whereParser_.CurrentTokenKind() != stHaving) return true;
  if (groupByItems_.empty()) {
    errorText_ = std::string(sqltext::Text(sqltext::kNoGroupBy));
    return false;
  }
  havingParser_.SetIsSubquery(isSubquery_);
  havingParser_.SetExprTerminators(HavingStops());
  havingParser_.SetTerminators(HavingStops());
  Section(*main_, stHaving, whereParser_.CurrentToken());
  bool Ok = havingParser_.Parse(0x61, main_) != 0;
  if (Ok && !havingParser_.Root() && !havingParser_.HasError()) {
    havingParser_.AddError(havingParser_.CurrentToken(), sqltext::Text(sqltext::kExpressionEmpty));
    Ok = false;
  }
  whereParser_.CopyCurrentToken(havingParser_);
  Ok = Finish(havingParser_, Ok);
  NoteClosed(havingParser_);
  return Ok;
}

bool TVrkParserEngine::ParseOrderBy() {
  if (LimitFailed()) return false;
  orderByParser_.Reset();
  orderByItems_.clear();
  if (subqueryClosed_ || whereParser_.CurrentTokenKind() != stOrderBy) return true;
  orderByParser_.SetIsSubquery(isSubquery_);
  Section(*main_, stOrderBy, whereParser_.CurrentToken());
  bool Ok = orderByParser_.ParseOrderBy(orderByItems_, main_);
  whereParser_.CopyCurrentToken(orderByParser_);
  Ok = Finish(orderByParser_, Ok);
  NoteClosed(orderByParser_);
  return Ok;
}

bool TVrkParserEngine::ParseInsert() {
  if (LimitFailed()) return false;
  insertParser_.Reset();
  bool Ok = insertParser_.Parse(0, main_) != 0;
  Ok = Finish(insertParser_, Ok);
  if (Ok) tableList_.Add()->TableName = insertParser_.TableName();
  return Ok;
}

bool TVrkParserEngine::ParseDelete() {
  if (LimitFailed()) return false;
  deleteParser_.Reset();
  deleteParser_.SetTableList(&tableList_);
  bool Ok = deleteParser_.Parse(0, main_) != 0;
  return Finish(deleteParser_, Ok);
}

bool TVrkParserEngine::ParseUpdate() {
  if (LimitFailed()) return false;
  updateParser_.Reset();
  updateParser_.SetTableList(&tableList_);
  bool Ok = updateParser_.Parse(0, main_) != 0;
  return Finish(updateParser_, Ok);
}

bool TVrkParserEngine::ParseSchema() {
  if (LimitFailed()) return false;
  schemaParser_.Reset();
  bool Ok = schemaParser_.Parse(0, main_) != 0;
  Ok = Finish(schemaParser_, Ok);
  if (Ok) {
    TTableNameItem* T = tableList_.Add();
    T->TableName = schemaParser_.TableName();
    T->Temporary = T->Memory = schemaParser_.Temporary();
  }
  return Ok;
}

bool TVrkParserEngine::IsFullyConsumed() const { return pre_->IsFullyConsumed(); }

bool TVrkParserEngine::IsAtStatementEnd() const {
  return !main_ || main_->GetCount() == 0 || whereParser_.CurrentTokenKind() == stEnd;
}

std::string TVrkParserEngine::GetErrorPosition() const {
  const TParserToken* T = main_ ? main_->Peek() : nullptr;
  return T ? PositionText(*T) : std::string();
}

void TVrkParserEngine::HandleParserEvent(uint8_t Kind, TBaseParser* Parser, TParserStack* Stack,
                                         TVrkExprNode* Node, Variant& Value) {
  if (Kind == 1) {
    if (!event_) return;
    // The sub-engine reads the caller's stack from where it stands, so the tokens of the
    // sub-select are consumed there and nothing is copied.
    std::shared_ptr<TVrkParserEngine> Sub(
        new TVrkParserEngine(*this, Stack ? Stack : main_, Parser->CurrentToken()));
    Sub->fromParser_.CopyCurrentToken(*Parser);
    event_(1, Sub, Node, Value);
    if (Sub->errorText_.empty()) {
      if (Sub->lastParser_) Parser->CopyCurrentToken(*Sub->lastParser_);
    } else {
      Parser->AddError(nullptr, Sub->errorText_);
    }
  } else if (Kind == 2) {
    if (event_) event_(2, nullptr, Node, Value);
  } else {
    Parser->AddError(Parser->CurrentToken(), sqltext::Text(sqltext::kInvalidToken));
  }
}

}  // namespace sarnov
