// Recursive-descent expression parser: turns the tokens of one clause into a typed and scoped
// tree of TVrkExprNode owned by a TVrkExpr. It never raises: the first error is recorded
// with its token (TBaseParser::AddError) and parsing winds down.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/expr/vrkParserUtils.h"
#include "engine/core/expr/vrkTokenParser.h"

namespace sarnov {

// Option bits of the expression parser.
constexpr uint8_t eoArithmetic = 0x01;   // arithmetic, string functions, aggregates
constexpr uint8_t eoParameters = 0x10;
constexpr uint8_t eoAggregateText = 0x20;
constexpr uint8_t eoSubqueries = 0x40;

class TVrkExprParser : public TBaseParser {
public:
  TVrkExprParser();
  ~TVrkExprParser() override;

  // Parses into a new expression of the parser's own; true when no error is recorded.
  int32_t Parse(uint8_t Options, TParserStack* Stack) override;
  // Parse into the caller's expression; the parser lets go of it afterwards.
  bool ParseCondition(TVrkExpr* Expr, uint8_t Options, TParserStack* Stack);
  bool ParseValueExpr(TVrkExpr* Expr, uint8_t Options, TParserStack* Stack);
  // Replace: a deep copy of Source's tree becomes the root. Otherwise the copy and the old
  // root are joined by a new coAND or coOR node.
  void AssignExpr(const TVrkExpr& Source, bool Replace, TExprOperator Operator);

  void SetExprTerminators(const TTokenKindSet& Set) { exprTerminators_ = Set; }
  void SetTableList(const TTableList* List) { tableList_ = List; }
  void SetCaseInsensitive(bool Value) { caseInsensitive_ = Value; }
  void SetPartialCompare(bool Value) { partialCompare_ = Value; }
  void SetRequireFields(bool Value) { requireFields_ = Value; }
  // Row values may stand beside aggregates (SUM(x) + k in a select list): the node takes the
  // aggregate scope instead of "Scope is invalid"; the caller checks those values are grouped.
  void SetRowBesideAggregate(bool Value) { rowBesideAggregate_ = Value; }
  // Off for clauses read row by row (WHERE, ON, SET, VALUES): an aggregate there records
  // "Scope is invalid" instead of reading as an unknown value.
  void SetAggregatesAllowed(bool Value) { aggregatesAllowed_ = Value; }

  TVrkExpr* Expr() const { return expr_; }
  TVrkExprNode* Root() const { return root_; }

private:
  TVrkExprNode* OrExpression();
  TVrkExprNode* AndExpression();
  TVrkExprNode* NotExpression();
  TVrkExprNode* Predicate();
  TVrkExprNode* Additive();
  TVrkExprNode* Term();
  TVrkExprNode* Primary();
  TVrkExprNode* PrimaryInner();
  TVrkExprNode* ArgumentExpression(bool Aggregate, bool* Distinct, bool* Star);
  TVrkExprNode* CharacterExpression();
  TVrkExprNode* FieldPrimary();
  TVrkExprNode* SubqueryPrimary();
  TVrkExprNode* AggregatePrimary();
  TVrkExprNode* StringFunctionPrimary();
  TVrkExprNode* CastPrimary();
  TVrkExprNode* ExtractPrimary();
  TVrkExprNode* InTail(TVrkExprNode* X, const TParserToken& Tok);
  TVrkExprNode* BetweenTail(TVrkExprNode* X, const TParserToken& Tok);
  TVrkExprNode* Comparison(TExprOperator Op, TVrkExprNode* X, TVrkExprNode* Y,
                           const TParserToken& Tok, bool Swap);

  TVrkExprNode* NewNode(TExprNodeKind Kind, TExprOperator Op, TVrkExprNode* Left,
                        TVrkExprNode* Right, const TParserToken* Token,
                        const Variant& Value = Variant());
  void CheckHeight(TVrkExprNode* Node);
  void CombineScope(TVrkExprNode* Node, const TVrkExprNode* A, const TVrkExprNode* B);
  void ArithmeticTyping(TVrkExprNode* Node);
  void ConcatenationSize(TVrkExprNode* Node);
  void TypeComparison(TVrkExprNode* Node, bool CheckBlobs);
  void LookupField(const std::string& Table, const std::string& Field, TFieldType& Type,
                   int32_t& Size, const TTableNameItem** Found);
  bool Expect(TSQLTokenKind Kind, uint16_t TextId);
  // One shared copy per table item of the table list and parse, for the field nodes.
  std::shared_ptr<const TTableNameItem> SharedItem(const TTableNameItem* Item);  // consumes Kind or records the text
  void NewExpression(TVrkExpr* Given);

  std::unique_ptr<TVrkExpr> own_;
  TVrkExpr* expr_ = nullptr;
  TVrkExprNode* root_ = nullptr;
  TTokenKindSet exprTerminators_;
  const TTableList* tableList_ = nullptr;
  bool caseInsensitive_ = false;
  bool partialCompare_ = false;
  bool requireFields_ = false;
  bool rowBesideAggregate_ = false;
  bool aggregatesAllowed_ = true;
  int nesting_ = 0;
  int aggregateDepth_ = 0;  // aggregates whose argument is being parsed
  std::vector<std::pair<const TTableNameItem*, std::shared_ptr<const TTableNameItem>>> shared_;
};

// Numeric, date/time and string field types as the parser groups them.
bool IsNumericType(TFieldType T);
bool IsDateTimeType(TFieldType T);
bool IsStringType(TFieldType T);

}  // namespace sarnov
