// The SELECT list (a chain of select nodes) and its analysis into output columns once the
// tables and their fields are known, with the DISTINCT, GROUP BY and HAVING checks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/expr/vrkMiscParsers.h"
#include "engine/core/expr/vrkParserUtils.h"
#include "engine/core/expr/vrkTokenParser.h"
#include "engine/core/storage/vrkRecord.h"

namespace sarnov {

// Kinds of a select node.
constexpr uint8_t snExpression = 0;
constexpr uint8_t snAllColumns = 1;
constexpr uint8_t snAggregate = 2;

// The table a field node is qualified with (empty when none).
std::string QualifierOf(const TVrkExprNode& N);

struct TVrkSelectNode {
  std::unique_ptr<TVrkExpr> Expression;  // none for a star item
  TVrkSelectNode* Next = nullptr;
  std::string TableName;  // of a table-qualified star
  TParserToken Token;     // the current token when the item was made
  std::string Name;       // trimmed expression text, or the token's text
  uint8_t Kind = snExpression;
  std::string Alias;
};

class TVrkSelectParser : public TBaseParser {
public:
  TVrkSelectParser();
  // Forgets the chain and the DISTINCT flag as well.
  void Reset() override;
  int32_t Parse(uint8_t Options, TParserStack* Stack) override;
  // With tables in the list, every field an item names must exist.
  void SetTableList(const TTableList* List) { tableList_ = List; }
  // The token the parse starts on (a sub-select's SELECT), taken before Parse.
  void SetCurrentToken(TParserToken* Token) { current_ = Token; }

  TVrkSelectNode* First() const { return first_; }
  TVrkSelectNode* Last() const { return last_; }
  bool Distinct() const { return distinct_; }

private:
  TVrkSelectNode* Append(uint8_t Kind);
  void ParseItem();

  std::vector<std::unique_ptr<TVrkSelectNode>> nodes_;
  TVrkSelectNode* first_ = nullptr;
  TVrkSelectNode* last_ = nullptr;
  bool distinct_ = false;
  const TTableList* tableList_ = nullptr;
};

// One output column and where it comes from.
class TSelectFieldItem : public TInternalFieldItem {
public:
  // Copies the extra fields too when Source is a TSelectFieldItem.
  void Assign(const TInternalFieldItem& Source) override;

  const TTableNameItem* SourceTable = nullptr;
  bool Aggregate = false;
  // The node whose value feeds the aggregate, or the root of a plain expression; none for a
  // plain column.
  TVrkExprNode* AggregateArg = nullptr;
  std::string SourceFieldName;
  std::string ExprText;
  bool Grouped = false;
  int32_t AggregateKind = 0;  // COUNT 1, AVG 2, SUM 3, MAX 4, MIN 5
  bool AggregateDistinct = false;
  TVrkExprNode* AggregateExpr = nullptr;  // the whole expression around a nested aggregate
  // The nodes of an aggregate column's expression whose values each group gives, in tree
  // order: every aggregate and, outside them, every field (of a grouped column). The first
  // aggregate is also the one AggregateArg, AggregateKind and AggregateDistinct describe.
  std::vector<TVrkExprNode*> Slots;
};

// The aggregates of Root's tree and the field nodes outside them (fields of enclosing
// statements too), in tree order (parents first, then Left, Right and the arguments).
void CollectAggregateSlots(TVrkExprNode* Root, std::vector<TVrkExprNode*>& Slots);

class TSelectFields : public TInternalFields {
public:
  TSelectFieldItem* Add() { return static_cast<TSelectFieldItem*>(TInternalFields::Add()); }
  TSelectFieldItem* GetItem(int32_t I) const {
    return static_cast<TSelectFieldItem*>(TInternalFields::GetItem(I));
  }
  // Without TableName: the column whose output name or expression text is Name, else the
  // first whose source field is Name. With TableName (a qualified name): the first column of
  // that table's field Name (the table as FROM names it: its alias, or its name without one),
  // never a column that is only named so.
  TSelectFieldItem* FindColumn(const std::string& TableName, const std::string& Name) const;
  int32_t IndexOf(const TSelectFieldItem* Item) const;

protected:
  std::unique_ptr<TInternalFieldItem> NewItem() const override;
};

class TVrkSelectAnalyser {
public:
  bool Analyse(const TVrkSelectNode* Nodes, const TTableList* TableList);
  bool CheckGroupBy(TGroupByItems& Items);
  bool CheckHaving(TVrkExpr* Having);
  void SetDistinct(bool Value) { distinct_ = Value; }

  const TSelectFields& Columns() const { return columns_; }
  TSelectFields& Columns() { return columns_; }
  // The GROUP BY fields that are no output column (CheckGroupBy): rows are grouped by them
  // too; they are not shown.
  const TSelectFields& GroupKeys() const { return groupKeys_; }
  const std::string& ErrorText() const { return errorText_; }

private:
  void AddExpressionColumn(const TVrkSelectNode& Node);
  void AddTableFields(const TTableNameItem& Table);
  bool NameTaken(const std::string& Name) const;
  bool AddGroupKey(const TGroupByItem& Item);

  TSelectFields columns_;
  TSelectFields groupKeys_;
  const TVrkSelectNode* nodes_ = nullptr;
  const TTableList* tableList_ = nullptr;
  bool distinct_ = false;
  std::string errorText_;
};

// S without blanks and tabs at both ends.
std::string TrimText(const std::string& S);

}  // namespace sarnov
