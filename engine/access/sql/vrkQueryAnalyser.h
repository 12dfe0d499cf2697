// Splits a WHERE condition into per-table filters and two-table join terms. A condition the
// split does not take whole stays for the residual filter over the joined rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/sql/vrkFromParser.h"
#include "engine/core/expr/vrkParserUtils.h"

namespace sarnov {

// Target := a copy of Node AND Target (a copy of Node alone when Target is empty).
void AndInto(TVrkExpr& Target, const TVrkExprNode* Node);

// A join term: a condition over exactly the tables of TableList.
class TVrkJoinItem {
public:
  TVrkExprNode* Root() const { return Condition->Root(); }
  // Condition := Node (copied) AND Condition.
  void AddCondition(const TVrkExprNode* Node);

  std::unique_ptr<TVrkExpr> Condition = std::make_unique<TVrkExpr>();
  TTableList TableList;
};

class TVrkJoins {
public:
  TVrkJoinItem* Add();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TVrkJoinItem* GetItem(int32_t I) const { return items_.at(static_cast<size_t>(I)).get(); }
  void Clear() { items_.clear(); }

private:
  std::vector<std::unique_ptr<TVrkJoinItem>> items_;
};

// One table of the statement and the part of the WHERE pushed down to it: Filter, read
// through the table's filter, and RowFilter, the conditions holding a sub-select that reads
// the table's current row (checked on each of its rows as the row source stands on it).
class TVrkSelectItem {
public:
  TVrkExprNode* Root() const { return Filter->Root(); }
  void AddFilter(const TVrkExprNode* Node);     // Filter := Node AND Filter
  void AddRowFilter(const TVrkExprNode* Node);  // RowFilter := Node AND RowFilter

  std::unique_ptr<TVrkExpr> Filter = std::make_unique<TVrkExpr>();
  std::unique_ptr<TVrkExpr> RowFilter = std::make_unique<TVrkExpr>();
  std::string Alias;
  std::string TableName;
};

class TVrkSelects {
public:
  TVrkSelectItem* Add();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TVrkSelectItem* GetItem(int32_t I) const { return items_.at(static_cast<size_t>(I)).get(); }
  // By table name and alias, ignoring case; null when absent.
  TVrkSelectItem* Find(const std::string& TableName, const std::string& Alias) const;
  void Clear() { items_.clear(); }

private:
  std::vector<std::unique_ptr<TVrkSelectItem>> items_;
};

// The mirror of one WHERE node.
class TQueryAnalyserNode {
public:
  // Positions in the statement's table list of the tables the node refers to, ascending;
  // -1 for a field whose table is not known, -2 for a table a sub-select reads that the
  // statement does not name.
  std::vector<int32_t> Tables;
  TQueryAnalyserNode* Left = nullptr;
  TQueryAnalyserNode* Right = nullptr;
  const TVrkExprNode* ExprNode = nullptr;
  TQueryAnalyserNode* Next = nullptr;
  bool Consumed = false;
  // Holds a sub-select that reads the current row of one of Tables.
  bool ReadsRow = false;
};

class TVrkQueryAnalyser {
public:
  TVrkQueryAnalyser();
  ~TVrkQueryAnalyser();
  TVrkQueryAnalyser(const TVrkQueryAnalyser&) = delete;
  TVrkQueryAnalyser& operator=(const TVrkQueryAnalyser&) = delete;

  // Fills Joins and Selects (one select item per table of TableList). FromTrees: the FROM
  // clause's trees; a table an outer or UNION join makes null-supplying gets no pushed-down
  // condition. WhereRoot may be null. The expression under WhereRoot must outlive the
  // analysis only for the call; the items hold copies.
  // Each operand of the WHERE's top-level ANDs that refers to one table goes into that
  // table's filter, and each comparison over two or more tables into a join term; the
  // operands left over make the residual condition. Whole: when anything is left over,
  // nothing is split and the residual is the whole WHERE. A sub-select that reads the
  // current row of tables of the statement (TExprSubqueryProvider::OuterRowTables) refers to
  // those tables: an operand holding one goes into its one table's row filter, else into the
  // residual condition, never into a join term.
  void Analyse(TVrkJoins& Joins, TVrkSelects& Selects, const TTableList& TableList,
               const TVrkExprNode* WhereRoot,
               const std::vector<TVrkTableRefNode*>& FromTrees = {}, bool Whole = false);
  // True when there is no WHERE or all of it went into filters and join terms.
  bool CheckAnalysisComplete() const;
  // The condition the joined rows must meet besides the filters and join terms: the AND of
  // the operands left over that name a table, except those of MultiTableConditions (null
  // when none). Valid until the next Analyse.
  const TVrkExprNode* ResidualRoot() const { return residual_->Root(); }
  // The operands left over that name two or more tables, none of them null-supplying, by
  // their set of tables: each is checked on the rows of the join that first holds those
  // tables (TVrkPlan::SetTableSetConditions). Not filled when Whole.
  TVrkJoins& MultiTableConditions() { return multiTable_; }
  // The operands left over that name tables an outer join may fill with Nulls (known tables,
  // no sub-select reading their row), by their set of tables: each is checked on the rows of
  // the lowest join that holds those tables and that no outer join above fills with Nulls
  // (TVrkPlan::SetNullSideConditions). Not filled when Whole.
  TVrkJoins& NullSideConditions() { return nullSide_; }
  // The AND of the operands left over that name no table (constants, outer values,
  // uncorrelated sub-selects): one value for every row (null when none).
  const TVrkExprNode* ConstantRoot() const { return constant_->Root(); }

  TQueryAnalyserNode* RootNode() const { return root_; }
  // The outer joins of the FROM trees that the WHERE makes inner: an operand of its top-level
  // ANDs that no row with a Null for a table's fields meets (a comparison or IS NOT NULL of
  // the field itself) removes every row an outer join fills with Nulls for that table, so
  // such a join yields only its matched rows. Valid until the next Analyse.
  const std::vector<const TVrkTableRefNode*>& InnerJoins() const { return innerJoins_; }

private:
  TQueryAnalyserNode* Mirror(const TVrkExprNode* Node);
  void CollectTables(TQueryAnalyserNode* Node);
  void Conjuncts(TQueryAnalyserNode* Node, std::vector<TQueryAnalyserNode*>& Out);
  void AddJoinTerm(TQueryAnalyserNode* Node);
  // The item of Items over exactly Tables (positions in the table list), made when none.
  TVrkJoinItem* TableSetItem(TVrkJoins& Items, const std::vector<int32_t>& Tables);
  void MoveToFilter(TQueryAnalyserNode* Node);
  // The tables of the sub-select of Node whose row it reads (kOuterRow for one not in the
  // table list); false when Node holds no sub-select that reads a row here.
  bool SubselectTables(const TVrkExprNode* Node, std::vector<int32_t>& Tables) const;
  int32_t TableIndexOf(const TVrkExprNode* Field) const;
  bool SingleTable(const TQueryAnalyserNode* Node) const;
  bool NullSupplying(int32_t TableIndex) const;
  void CollectNullSupplying(const TVrkTableRefNode* Node);
  void CollectNullRejected(const TVrkExprNode* Node, std::vector<int32_t>& Tables) const;
  void MakeInner(const TVrkTableRefNode* Node, const std::vector<int32_t>& Rejected);
  bool HasTableOf(const TVrkTableRefNode* Node, const std::vector<int32_t>& Tables) const;
  bool IsInner(const TVrkTableRefNode* Node) const;
  void AddSubtreeTables(const TVrkTableRefNode* Node);
  void ResetSelects();

  std::vector<std::unique_ptr<TQueryAnalyserNode>> nodes_;
  TQueryAnalyserNode* root_ = nullptr;
  TVrkJoins* joins_ = nullptr;
  TVrkSelects* selects_ = nullptr;
  const TTableList* tableList_ = nullptr;
  std::vector<int32_t> nullSupplying_;  // positions in the table list
  std::vector<const TVrkTableRefNode*> innerJoins_;
  std::unique_ptr<TVrkExpr> residual_ = std::make_unique<TVrkExpr>();
  std::unique_ptr<TVrkExpr> constant_ = std::make_unique<TVrkExpr>();
  TVrkJoins multiTable_;
  TVrkJoins nullSide_;
};

}  // namespace sarnov
