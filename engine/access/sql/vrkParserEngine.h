// Everything parsed of one SQL statement: its tokens, its tables, one parser per clause, the
// ORDER BY and GROUP BY items and the last error text. The owner runs the clause operations in
// the order of the statement's kind and stops at the first failure; a nested SELECT that a
// clause meets becomes a sub-engine handed to the owner through the parser event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/sql/vrkExecParsers.h"
#include "engine/access/sql/vrkFromParser.h"
#include "engine/access/sql/vrkSelectParser.h"
#include "engine/core/expr/vrkExprParser.h"
#include "engine/core/expr/vrkMiscParsers.h"
#include "engine/core/expr/vrkParserUtils.h"

namespace sarnov {

class TVrkParserEngine {
public:
  // Kind 1: Engine is a sub-engine for the nested SELECT at Node (the owner runs it and keeps
  // it); kind 2: Value names a table of an enclosing statement, Engine is null.
  using TEngineEvent = std::function<void(uint8_t Kind, const std::shared_ptr<TVrkParserEngine>& Engine,
                                          TVrkExprNode* Node, Variant& Value)>;

  TVrkParserEngine();
  ~TVrkParserEngine();
  TVrkParserEngine(const TVrkParserEngine&) = delete;
  TVrkParserEngine& operator=(const TVrkParserEngine&) = delete;

  // Tokenises Text; false (and the error text set) for a text over 1 MiB or nested more than
  // 128 levels, after which every clause operation fails with that text.
  bool SetStatementText(std::string_view Text);
  uint8_t GetStatementKind() const;
  // Parameter names, once each ignoring case. Throws EAssertionFailed without a list.
  void GetParamNames(std::vector<std::string>* List) const;

  bool ParseSelectAndFrom();
  bool ReparseSelectList();
  bool ParseWhere();
  bool ParseGroupBy();
  bool ParseHaving();
  bool ParseOrderBy();
  bool ParseInsert();
  bool ParseDelete();
  bool ParseUpdate();
  bool ParseSchema();

  bool IsFullyConsumed() const;
  bool IsAtStatementEnd() const;
  // " Line %d, Character %d. Token '%s'" of the next unread token, or "".
  std::string GetErrorPosition() const;

  void SetIsSubquery(bool Value) { isSubquery_ = Value; }
  void SetParserEvent(TEngineEvent Event) { event_ = std::move(Event); }
  void HandleParserEvent(uint8_t Kind, TBaseParser* Parser, TParserStack* Stack, TVrkExprNode* Node,
                         Variant& Value);

  const std::string& ErrorText() const { return errorText_; }
  // The owner records the result of its own checks (select analysis) here.
  void SetErrorText(std::string Text) { errorText_ = std::move(Text); }
  bool IsSubquery() const { return isSubquery_; }
  bool SubqueryClosed() const { return subqueryClosed_; }
  TBaseParser* LastParser() const { return lastParser_; }
  TTableList& TableList() { return tableList_; }
  const TTableList& TableList() const { return tableList_; }
  TVrkFromParser& FromParser() { return fromParser_; }
  TVrkExprParser& WhereParser() { return whereParser_; }
  TVrkSelectParser& SelectParser() { return selectParser_; }
  TVrkExprParser& HavingParser() { return havingParser_; }
  TOrderByItems& OrderByItems() { return orderByItems_; }
  TGroupByItems& GroupByItems() { return groupByItems_; }
  TVrkInsertParser& InsertParser() { return insertParser_; }
  TVrkDeleteParser& DeleteParser() { return deleteParser_; }
  TVrkUpdateParser& UpdateParser() { return updateParser_; }
  TVrkSchemaManipulationParser& SchemaParser() { return schemaParser_; }

private:
  // A sub-engine reading Stack from where it stands; Start is its SELECT (or WHERE), already
  // taken from the stack by the calling parser.
  TVrkParserEngine(const TVrkParserEngine& Parent, TParserStack* Stack, TParserToken* Start);
  void Init();
  bool LimitFailed();
  void CheckNesting();
  // Copies the references of the tokens the first pass reads (the SELECT list and FROM).
  void BuildSpare();
  // Positions Stack just after the clause keyword Kind, unless the previous parser's current
  // token (Stop) is that keyword. False when the keyword is not found.
  static bool Section(TParserStack& Stack, TSQLTokenKind Kind, const TParserToken* Stop);
  bool Finish(TBaseParser& Parser, bool Ok);
  void NoteClosed(const TBaseParser& Parser);

  std::shared_ptr<TVrkPreParser> pre_;  // owns the tokens; shared with sub-engines
  TParserStack* main_ = nullptr;
  TParserStack spare_;
  TParserToken* start_ = nullptr;
  uint8_t statementKind_ = skUnknown;
  TTableList tableList_;
  TVrkFromParser fromParser_;
  TVrkExprParser whereParser_;
  TVrkSelectParser selectParser_;
  TVrkOrderByParser orderByParser_;
  TVrkGroupByParser groupByParser_;
  TVrkExprParser havingParser_;
  TOrderByItems orderByItems_;
  TGroupByItems groupByItems_;
  TVrkInsertParser insertParser_;
  TVrkDeleteParser deleteParser_;
  TVrkUpdateParser updateParser_;
  TVrkSchemaManipulationParser schemaParser_;
  std::string errorText_;
  std::string limitError_;
  TEngineEvent event_;
  bool isSubquery_ = false;
  bool subqueryClosed_ = false;
  TBaseParser* lastParser_ = nullptr;
};

}  // namespace sarnov
