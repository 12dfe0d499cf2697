#include "engine/access/sql/vrkExecParsers.h"

#include <chrono>
#include <ctime>

#include "engine/access/sql/vrkFromParser.h"
#include "engine/access/sql/vrkSqlTexts.h"
#include "engine/core/expr/vrkExprParser.h"
#include "platform/data/DateTime.h"
#include "platform/data/NumberText.h"

namespace sarnov {

using FT = TFieldType;

double SystemSqlClock() {
  using namespace std::chrono;
  const auto Now = system_clock::now();
  const std::time_t Secs = system_clock::to_time_t(Now);
  std::tm Local{};
  localtime_r(&Secs, &Local);
  const auto Ms = duration_cast<milliseconds>(Now.time_since_epoch()).count() % 1000;
  return plat::data::EncodeDate(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday) +
         plat::data::EncodeTime(Local.tm_hour, Local.tm_min, Local.tm_sec > 59 ? 59 : Local.tm_sec,
                                static_cast<int>(Ms));
}

namespace {
// A parameter anywhere in the value (not only a leading one) must be resolved before use.
bool HasParamNode(TVrkExpr& Expr) {
  for (TVrkExprNode* N = Expr.ChainHead(); N; N = N->Next)
    if (N->Operator == coPARAM) return true;
  return false;
}
}  // namespace

// ---- Row constructors ----------------------------------------------------------------------
TVrkExpr* TVrkRowConstructorElement::GetExpression() {
  if (!expression_) {
    expression_ = std::make_unique<TVrkExpr>();
    evaluator_ = std::make_unique<TExprEvaluator>();
  }
  return expression_.get();
}

bool TVrkRowConstructorElement::LoneConstant() const {
  const TVrkExprNode* r = HasExpression() ? expression_->Root() : nullptr;
  return r && r->Kind == enConst && r->Operator != coFUNC2 && !r->Left && !r->Right && r->Args.empty();
}

const Variant* TVrkRowConstructorElement::ConstantValue() const {
  return LoneConstant() ? &expression_->Root()->Value : nullptr;
}

void TVrkRowConstructorElement::Prepare(TVrkExprDataProvider* Provider, const TExprClock& Clock) {
  if (!HasExpression()) return;
  if (LoneConstant()) {
    // GetValue answers with the constant; an evaluator left from an earlier run goes.
    if (evaluator_->IsPrepared()) evaluator_->Clear();
    return;
  }
  evaluator_->Clear();
  evaluator_->SetNullIsUnknown(false);
  if (Provider && Provider->CompareProc) evaluator_->SetCompareProc(Provider->CompareProc);
  if (Clock) evaluator_->SetClock(Clock);
  try {
    evaluator_->Prepare(Provider, expression_->Root());
  } catch (...) {
    evaluator_->Clear();  // half-built: fall back to the literal until prepared again
    throw;
  }
}

Variant TVrkRowConstructorElement::GetValue() {
  // A constant alone (a literal or a resolved parameter) is its value.
  if (LoneConstant()) return expression_->Root()->Value;
  if (IsPrepared()) {
    evaluator_->ClearValues();
    Variant Result;
    evaluator_->Evaluate(Result);
    return Result;
  }
  if (HasExpression() && expression_->Root()->Kind == enConst &&
      expression_->Root()->Operator == coCONST2)
    return expression_->Root()->Value;
  return Value;
}

TVrkRowConstructorElement* TVrkRowConstructor::Add() {
  items_.push_back(NewItem());
  return items_.back().get();
}

void TVrkRowConstructor::ResolveParams(const std::vector<TSqlParamValue>& Params) {
  for (auto& E : items_) {
    if (!E->Parameter || !E->HasExpression()) continue;
    for (TVrkExprNode* N = E->GetExpression()->ChainHead(); N; N = N->Next) {
      if (N->Operator != coPARAM) continue;
      const std::string Name = N->Value.IsNullOrEmpty() ? N->Token.Text : N->Value.AsString();
      for (const TSqlParamValue& P : Params) {
        if (!SameWord(P.Name, Name)) continue;
        N->Operator = coCONST2;
        N->Kind = enConst;
        N->Value = P.Value;
        N->DataType = P.DataType;
        N->Scope = kScopeConstant;
        break;
      }
    }
  }
}

void TVrkRowConstructor::Prepare(TVrkExprDataProvider* Provider, const TExprClock& Clock) {
  for (auto& E : items_) E->Prepare(Provider, Clock);
}

bool TVrkRowConstructor::ReadsSubselect() const {
  for (const auto& E : items_) {
    if (!E->HasExpression()) continue;
    for (const TVrkExprNode* N = E->GetExpression()->ChainHead(); N; N = N->Next)
      if (N->Operator == veoSUBQUERY || N->Provider) return true;
  }
  return false;
}

// ---- Shared parts --------------------------------------------------------------------------
bool TVrkExecParser::ConvertLiteral(Variant& Value) {
  const TParserToken* T = current_;
  if (!T) return false;
  switch (T->Kind) {
    case vstStringLiteral: case stValue:
      Value = Variant(T->Text);
      return true;
    case stNumber: {
      double D = 0;
      if (!plat::data::TryTextToFloat(T->Text, D)) return false;
      Value = Variant(D);
      return true;
    }
    case vstNull: Value = Variant::Null(); return true;
    case vstTrue: Value = Variant(true); return true;
    case vstFalse: Value = Variant(false); return true;
    case vstCurrentDate:
      Value = Variant::FromDateTime(plat::data::DateOf(clock_()));
      return true;
    case vstCurrentTime:
      Value = Variant::FromDateTime(plat::data::TimeOf(clock_()));
      return true;
    case vstCurrentTimestamp:
      Value = Variant::FromDateTime(clock_());
      return true;
    default:
      return false;
  }
}

bool TVrkExecParser::ParseValue(TVrkExpr* Expr, uint8_t Options, const TTokenKindSet& Terminators,
                                const TTableList* Tables, bool WithEvent) {
  TVrkExprParser Sub;
  Sub.SetExprTerminators(Terminators);
  Sub.SetTableList(Tables);
  // A name that is no field of the tables would fail only when the row is evaluated.
  Sub.SetRequireFields(Tables && Tables->Count() > 0);
  Sub.SetAggregatesAllowed(false);  // a value of one row
  if (WithEvent) Sub.SetParserEvent(event_);
  Sub.SetIsSubquery(IsSubquery());
  Sub.TakeCursorFrom(*this);
  Sub.ParseValueExpr(Expr, Options, stack_);
  Sub.ReturnCursorTo(*this);
  if (Sub.HasError()) AddError(Sub.ErrorToken(), Sub.ErrorMessage());
  return !Sub.HasError();
}

void TVrkExecParser::RaiseSubselect(TVrkExpr& Expr) {
  Expr.Clear();
  TVrkExprNode* N = Expr.NewNode(enkSubquery, veoSUBQUERY, nullptr, nullptr, current_,
                                 Variant(GetCurrentTokenText()));
  Expr.SetRoot(N);
  if (event_ && N) {
    Variant Value;
    event_(1, this, stack_, N, Value);
  }
}

bool TVrkExecParser::TakeTableName(std::string& Name, std::string_view TerminatedText) {
  if (AtEnd()) {
    AddError(current_, TerminatedText);
    return false;
  }
  if (!IsNameToken(CurrentTokenKind())) {
    AddError(current_, sqltext::Text(sqltext::kExpectedTableName));
    return false;
  }
  Name = current_->Text;
  NextToken();
  return true;
}

namespace {
const TTokenKindSet& InsertValueStops() {
  static const TTokenKindSet S = MakeTokenKindSet({stComma, stRParen});
  return S;
}
const TTokenKindSet& UpdateValueStops() {
  static const TTokenKindSet S = MakeTokenKindSet({stWhere, stComma, stEnd});
  return S;
}
}  // namespace

// ---- INSERT --------------------------------------------------------------------------------
void TVrkInsertParser::Reset() {
  TBaseParser::Reset();
  columnNames_.clear();
  tableName_.clear();
  allColumns_ = false;
  values_.Clear();
  subselect_.Clear();
  insertSelect_ = false;
}

int32_t TVrkInsertParser::Parse(uint8_t Options, TParserStack* Stack) {
  TBaseParser::Parse(Options, Stack);
  if (CurrentTokenKind() != vstInsert) {
    AddError(current_, sqltext::Text(sqltext::kInsertSyntax));
    return 0;
  }
  NextToken();
  if (CurrentTokenKind() != vstInto) {
    AddError(current_, sqltext::Text(sqltext::kInsertSyntax));
    return 0;
  }
  NextToken();
  if (!TakeTableName(tableName_, sqltext::InsertTerminated)) return 0;
  allColumns_ = CurrentTokenKind() != stLParen;
  if (!allColumns_) ParseColumnList();
  if (HasError()) return 0;
  if (CurrentTokenKind() == vstValues) {
    ParseValues();
  } else if (CurrentTokenKind() == stSelect) {
    insertSelect_ = true;
    RaiseSubselect(subselect_);
  } else {
    AddError(current_, sqltext::Text(sqltext::kInvalidToken));
  }
  if (!HasError() && !AtEnd()) AddError(current_, sqltext::InsertTerminated);
  return HasError() ? 0 : 1;
}

void TVrkInsertParser::ParseColumnList() {
  NextToken();  // "("
  while (!HasError() && current_ && CurrentTokenKind() != stRParen && CurrentTokenKind() != stEnd) {
    if (CurrentTokenKind() == stComma || !IsNameToken(CurrentTokenKind())) {
      AddError(current_, CurrentTokenKind() == stComma ? sqltext::Text(sqltext::kColumnSpecMissing)
                                                       : sqltext::Text(sqltext::kInvalidToken));
      return;
    }
    columnNames_.push_back(current_->Text);
    NextToken();
    if (CurrentTokenKind() == stComma) {
      NextToken();
      if (CurrentTokenKind() == stRParen) AddError(current_, sqltext::Text(sqltext::kColumnSpecMissing));
    } else if (CurrentTokenKind() != stRParen) {
      break;
    }
  }
  if (HasError()) return;
  if (CurrentTokenKind() != stRParen) {
    AddError(current_, sqltext::Text(sqltext::kMissingRParen));
    return;
  }
  NextToken();
}

void TVrkInsertParser::ParseValues() {
  NextToken();  // VALUES
  if (CurrentTokenKind() != stLParen) {
    AddError(current_, sqltext::Text(sqltext::kMissingLParen));
    return;
  }
  NextToken();
  while (!HasError() && current_ && CurrentTokenKind() != stRParen && CurrentTokenKind() != stEnd) {
    const TParserToken* Before = current_;
    if (CurrentTokenKind() == stComma) {
      AddError(current_, sqltext::Text(sqltext::kColumnSpecMissing));
      break;
    }
    TVrkRowConstructorElement* E = values_.Add();
    E->Parameter = CurrentTokenKind() == vstParameter;
    TSQLTokenKind After = PeekTokenKind(0);
    if ((After == stComma || After == stRParen) && ConvertLiteral(E->Value)) {
      NextToken();
    } else {
      // No field references in INSERT values.
      if (ParseValue(E->GetExpression(), 0x19, InsertValueStops(), nullptr, false)) {
        for (TVrkExprNode* N = E->GetExpression()->ChainHead(); N; N = N->Next)
          if (N->Operator == coFIELD2 || N->Operator == veoOUTERFIELD) {
            AddError(&N->Token, sqltext::Text(sqltext::kInvalidToken));
            break;
          }
      }
      E->Parameter = E->Parameter || HasParamNode(*E->GetExpression());
    }
    if (HasError()) break;
    if (CurrentTokenKind() == stComma) NextToken();
    if (current_ == Before) {  // nothing consumed: stop
      AddError(current_, sqltext::Text(sqltext::kInvalidToken));
      break;
    }
  }
  if (HasError()) return;
  if (CurrentTokenKind() != stRParen) {
    AddError(current_, sqltext::Text(sqltext::kMissingRParen));
    return;
  }
  NextToken();
}

void TVrkInsertParser::SetAllColumns(const TInternalFields& Fields) {
  columnNames_.clear();
  for (int32_t I = 0; I < Fields.Count(); ++I) columnNames_.push_back(Fields.GetItem(I)->FieldName);
}

bool TVrkInsertParser::ValidateColumns(const TInternalFields& TableFields, int32_t ValueCount) {
  if (allColumns_) {
    SetAllColumns(TableFields);
    // Missing values become Null; surplus values would be lost, so they are refused.
    if (ValueCount > static_cast<int32_t>(columnNames_.size())) {
      AddError(nullptr, sqltext::InsertTooManyValues);
      return false;
    }
  } else if (columnNames_.empty()) {
    AddError(nullptr, sqltext::Text(sqltext::kNoInsertColumns));
    return false;
  } else if (static_cast<int32_t>(columnNames_.size()) != ValueCount) {
    AddError(nullptr, sqltext::Text(sqltext::kInsertCountMismatch));
    return false;
  }
  for (const std::string& C : columnNames_) {
    if (TableFields.FindField(C)) continue;
    AddError(nullptr, std::string(sqltext::Text(sqltext::kFieldNotFound)) + " : " + C);
    return false;
  }
  return true;
}

bool TVrkInsertParser::ValidateValues(const TInternalFields& TableFields) {
  return ValidateColumns(TableFields, values_.Count()) && !HasError();
}

bool TVrkInsertParser::ValidateSelect(const TInternalFields& ResultFields,
                                      const TInternalFields& TableFields) {
  if (!ValidateColumns(TableFields, ResultFields.Count())) return false;
  const size_t N = std::min(columnNames_.size(), static_cast<size_t>(ResultFields.Count()));
  for (size_t I = 0; I < N; ++I) {
    // The field the column names, so a reordered column list compares the right pair.
    const TInternalFieldItem* Target = TableFields.FindField(columnNames_[I]);
    const TInternalFieldItem* Source = ResultFields.GetItem(static_cast<int32_t>(I));
    if (TVrkDataConversionValidator::CanConvert(Target->DataType, Source->DataType)) continue;
    AddError(nullptr, std::string(sqltext::Text(sqltext::kCannotConvert)) + " " +
                          std::string(plat::data::FieldTypeName(Target->DataType)) + " -> " +
                          std::string(plat::data::FieldTypeName(Source->DataType)));
    return false;
  }
  return !HasError();
}

// ---- DELETE --------------------------------------------------------------------------------
void TVrkDeleteParser::Reset() {
  TBaseParser::Reset();
  tableName_.clear();
  subselect_.Clear();
  hasWhere_ = false;
}

int32_t TVrkDeleteParser::Parse(uint8_t Options, TParserStack* Stack) {
  TBaseParser::Parse(Options, Stack);
  if (CurrentTokenKind() != vstDelete) {
    AddError(current_, sqltext::Text(sqltext::kDeleteSyntax));
    return 0;
  }
  NextToken();
  if (CurrentTokenKind() != stFrom) {
    AddError(current_, sqltext::Text(sqltext::kDeleteSyntax));
    return 0;
  }
  NextToken();
  if (!TakeTableName(tableName_, sqltext::DeleteTerminated)) return 0;
  if (tableList_) tableList_->Add()->TableName = tableName_;
  if (CurrentTokenKind() == stWhere) {
    hasWhere_ = true;
    RaiseSubselect(subselect_);
  }
  if (!HasError() && !AtEnd()) AddError(current_, sqltext::DeleteTerminated);
  return HasError() ? 0 : 1;
}

// ---- UPDATE --------------------------------------------------------------------------------
void TVrkUpdateParser::Reset() {
  TBaseParser::Reset();
  hasWhere_ = false;
  tableName_.clear();
  subselect_.Clear();
  setList_.Clear();
}

int32_t TVrkUpdateParser::Parse(uint8_t Options, TParserStack* Stack) {
  TBaseParser::Parse(Options, Stack);
  if (CurrentTokenKind() != vstUpdate) {
    AddError(current_, sqltext::Text(sqltext::kUpdateSyntax));
    return 0;
  }
  NextToken();
  if (!TakeTableName(tableName_, sqltext::UpdateTerminated)) return 0;
  if (tableList_) {
    tableList_->Add()->TableName = tableName_;
    if (resolver_ && !resolver_(*tableList_)) {
      AddError(current_, sqltext::Text(sqltext::kTableOrFieldNotFound));
      return 0;
    }
  }
  if (CurrentTokenKind() != vstSet) {
    AddError(current_, sqltext::Text(sqltext::kUpdateSyntax));
    return 0;
  }
  NextToken();
  // SET, and every comma after an assignment, must be followed by an assignment.
  bool Expected = true;
  while (!HasError() && !AtEnd() && CurrentTokenKind() != stWhere) {
    const TParserToken* Before = current_;
    ParseAssignment();
    if (HasError()) break;
    Expected = CurrentTokenKind() == stComma;
    if (Expected) NextToken();
    if (current_ == Before) {  // nothing consumed: stop
      AddError(current_, sqltext::Text(sqltext::kInvalidToken));
      break;
    }
  }
  if (!HasError() && Expected) AddError(current_, sqltext::Text(sqltext::kUpdateMissingColumn));
  if (!HasError() && CurrentTokenKind() == stWhere) {
    hasWhere_ = true;
    RaiseSubselect(subselect_);
  }
  if (!HasError() && !AtEnd()) AddError(current_, sqltext::UpdateTerminated);
  return HasError() ? 0 : 1;
}

void TVrkUpdateParser::ParseAssignment() {
  if (CurrentTokenKind() == stComma) {
    AddError(current_, sqltext::Text(sqltext::kColumnSpecMissing));
    return;
  }
  if (CurrentTokenKind() == stTableName) {
    if (!SameWord(current_->Text, tableName_)) {
      AddError(current_, sqltext::Text(sqltext::kTableOrFieldNotFound));
      return;
    }
    NextToken();
  }
  if (!IsNameToken(CurrentTokenKind())) {
    AddError(current_, sqltext::Text(sqltext::kUpdateMissingColumn));
    return;
  }
  TVrkUpdateRowConstructorElement* E = setList_.Add();
  E->ColumnName = current_->Text;
  NextToken();
  if (CurrentTokenKind() != vstCompOperator || GetCurrentTokenText() != "=") {
    AddError(current_, sqltext::Text(sqltext::kMissingAssignment));
    return;
  }
  NextToken();
  if (CurrentTokenKind() == stComma) {
    AddError(current_, sqltext::Text(sqltext::kColumnSpecMissing));
    return;
  }
  E->Parameter = CurrentTokenKind() == vstParameter;
  TSQLTokenKind After = PeekTokenKind(0);
  if ((After == stEnd || After == stWhere || After == stComma) && ConvertLiteral(E->Value)) {
    NextToken();
    return;
  }
  ParseValue(E->GetExpression(), 0x59, UpdateValueStops(), tableList_, true);
  E->Parameter = E->Parameter || HasParamNode(*E->GetExpression());
}

}  // namespace sarnov
