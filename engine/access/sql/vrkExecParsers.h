// INSERT, DELETE and UPDATE statements parsed into plain descriptions for the executor.
// Literal values are converted while parsing; other values become expressions evaluated per
// row. WHERE and INSERT ... SELECT are handed to the engine as nested SELECTs through the
// parser event. Errors are recorded (first kept), never raised.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/expr/vrkExprEval.h"
#include "engine/core/expr/vrkParserUtils.h"
#include "engine/core/expr/vrkTokenParser.h"
#include "engine/core/storage/vrkRecord.h"

namespace sarnov {

// A query parameter's value, as the executor hands it over.
struct TSqlParamValue {
  std::string Name;
  Variant Value;
  TFieldType DataType = TFieldType::ftUnknown;
};

// The current date and time as days since 1899-12-30 (local time); tests inject their own.
using TSqlClock = std::function<double()>;
double SystemSqlClock();

class TVrkRowConstructorElement {
public:
  virtual ~TVrkRowConstructorElement() = default;
  // The expression, made on first use together with its evaluator.
  TVrkExpr* GetExpression();
  bool HasExpression() const { return expression_ != nullptr && expression_->Root() != nullptr; }
  const TVrkExpr* Expression() const { return expression_.get(); }
  // Binds the expression's fields to Provider (the row being changed), with null-is-unknown
  // off; a literal element has nothing to prepare. A missing field propagates the
  // evaluator's std::logic_error and leaves the element unprepared.
  void Prepare(TVrkExprDataProvider* Provider, const TExprClock& Clock = {});
  bool IsPrepared() const { return evaluator_ != nullptr && evaluator_->IsPrepared(); }
  // The expression evaluated over the provider's current row when prepared (evaluation
  // errors propagate); otherwise the literal value, or the constant of an expression whose
  // root is one (a resolved parameter).
  Variant GetValue();
  // The value itself when the element is a constant alone (see GetValue), else nullptr.
  const Variant* ConstantValue() const;

  Variant Value;           // the converted literal
  bool Parameter = false;  // the value was a parameter

private:
  // The expression is a constant alone (a literal or a resolved parameter): its value needs
  // no evaluator.
  bool LoneConstant() const;

  std::unique_ptr<TVrkExpr> expression_;
  std::unique_ptr<TExprEvaluator> evaluator_;
};

class TVrkRowConstructor {
public:
  virtual ~TVrkRowConstructor() = default;
  TVrkRowConstructorElement* Add();
  TVrkRowConstructorElement* GetItem(int32_t I) const { return items_.at(static_cast<size_t>(I)).get(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void Clear() { items_.clear(); }
  // In every parameter element, each parameter node becomes a constant holding the value and
  // type of the parameter of that name (ignoring case); unknown names are left as they are.
  void ResolveParams(const std::vector<TSqlParamValue>& Params);
  // Prepares every element over Provider (see the element's Prepare).
  void Prepare(TVrkExprDataProvider* Provider, const TExprClock& Clock = {});
  // Whether a value reads a sub-select.
  bool ReadsSubselect() const;

protected:
  virtual std::unique_ptr<TVrkRowConstructorElement> NewItem() const {
    return std::make_unique<TVrkRowConstructorElement>();
  }
  std::vector<std::unique_ptr<TVrkRowConstructorElement>> items_;
};

class TVrkUpdateRowConstructorElement : public TVrkRowConstructorElement {
public:
  std::string ColumnName;
  int32_t FieldIndex = -1;  // set by the executor
};

class TVrkUpdateRowConstructor : public TVrkRowConstructor {
public:
  TVrkUpdateRowConstructorElement* Add() {
    return static_cast<TVrkUpdateRowConstructorElement*>(TVrkRowConstructor::Add());
  }
  TVrkUpdateRowConstructorElement* GetItem(int32_t I) const {
    return static_cast<TVrkUpdateRowConstructorElement*>(TVrkRowConstructor::GetItem(I));
  }

protected:
  std::unique_ptr<TVrkRowConstructorElement> NewItem() const override {
    return std::make_unique<TVrkUpdateRowConstructorElement>();
  }
};

// Common state of the three statement parsers.
class TVrkExecParser : public TBaseParser {
public:
  void SetClock(TSqlClock Clock) { clock_ = std::move(Clock); }

protected:
  // Converts a single-token literal at the current token into Value; false for any other token.
  bool ConvertLiteral(Variant& Value);
  // Parses a value expression at the current token into Expr; the sub-parser stops at
  // Terminators. Returns false on error (recorded here).
  bool ParseValue(TVrkExpr* Expr, uint8_t Options, const TTokenKindSet& Terminators,
                  const TTableList* Tables, bool WithEvent);
  // Makes the nested-SELECT node in Expr and raises the parser event with kind 1.
  void RaiseSubselect(TVrkExpr& Expr);
  bool TakeTableName(std::string& Name, std::string_view TerminatedText);

  TSqlClock clock_ = SystemSqlClock;
};

class TVrkInsertParser : public TVrkExecParser {
public:
  void Reset() override;
  int32_t Parse(uint8_t Options, TParserStack* Stack) override;
  // The column names become the names of all fields, in field order.
  void SetAllColumns(const TInternalFields& Fields);
  bool ValidateValues(const TInternalFields& TableFields);
  bool ValidateSelect(const TInternalFields& ResultFields, const TInternalFields& TableFields);

  const std::vector<std::string>& ColumnNames() const { return columnNames_; }
  const std::string& TableName() const { return tableName_; }
  bool AllColumns() const { return allColumns_; }
  TVrkRowConstructor& Values() { return values_; }
  const TVrkRowConstructor& Values() const { return values_; }
  TVrkExpr& SubselectExpr() { return subselect_; }
  bool InsertSelect() const { return insertSelect_; }

private:
  void ParseColumnList();
  void ParseValues();
  bool ValidateColumns(const TInternalFields& TableFields, int32_t ValueCount);

  std::vector<std::string> columnNames_;
  std::string tableName_;
  bool allColumns_ = false;
  TVrkRowConstructor values_;
  TVrkExpr subselect_;
  bool insertSelect_ = false;
};

class TVrkDeleteParser : public TVrkExecParser {
public:
  void Reset() override;
  int32_t Parse(uint8_t Options, TParserStack* Stack) override;
  void SetTableList(TTableList* List) { tableList_ = List; }

  const std::string& TableName() const { return tableName_; }
  TVrkExpr& SubselectExpr() { return subselect_; }
  bool HasWhere() const { return hasWhere_; }

private:
  std::string tableName_;
  TVrkExpr subselect_;
  bool hasWhere_ = false;
  TTableList* tableList_ = nullptr;
};

class TVrkUpdateParser : public TVrkExecParser {
public:
  // Called with the table list once the table is named; false means it cannot be resolved.
  using TTableResolver = std::function<bool(TTableList& Tables)>;

  void Reset() override;
  int32_t Parse(uint8_t Options, TParserStack* Stack) override;
  void SetTableList(TTableList* List) { tableList_ = List; }
  void SetTableResolver(TTableResolver Resolver) { resolver_ = std::move(Resolver); }

  bool HasWhere() const { return hasWhere_; }
  const std::string& TableName() const { return tableName_; }
  TVrkExpr& SubselectExpr() { return subselect_; }
  TVrkUpdateRowConstructor& SetList() { return setList_; }
  const TVrkUpdateRowConstructor& SetList() const { return setList_; }

private:
  void ParseAssignment();

  bool hasWhere_ = false;
  std::string tableName_;
  TTableList* tableList_ = nullptr;
  TVrkExpr subselect_;
  TVrkUpdateRowConstructor setList_;
  TTableResolver resolver_;
};

}  // namespace sarnov
