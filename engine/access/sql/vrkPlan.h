// Turns the FROM trees, the join terms and the tables of a statement into a tree of row
// sources in a provider manager, and hands each table its pushed-down filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/access/sql/vrkFromParser.h"
#include "engine/access/sql/vrkJoinProviderMgr.h"
#include "engine/access/sql/vrkQueryAnalyser.h"
#include "engine/core/expr/vrkParserUtils.h"

namespace sarnov {

class TVrkDatabaseServices;

class TVrkPlan {
public:
  void SetDatabase(TVrkDatabaseServices* Value) { mgr_.SetDatabase(Value); }
  void SetTableList(const TTableList* Value) { tableList_ = Value; }
  void SetJoins(TVrkJoins* Value) { joins_ = Value; }
  void SetSelects(TVrkSelects* Value) { selects_ = Value; }
  // Conditions over several tables: each becomes a filter of the lowest provider holding
  // its tables (null: none).
  void SetTableSetConditions(const TVrkJoins* Value) { tableSetConditions_ = Value; }
  // Conditions over tables an outer join may fill with Nulls: each becomes a filter of the
  // lowest provider holding its tables that lies on no outer join's Null-filled side (there
  // its rows are those the finished join has; null: none).
  void SetNullSideConditions(const TVrkJoins* Value) { nullSideConditions_ = Value; }
  // The FROM clause's comma elements, in order (each a table reference or a join tree).
  void SetFromTrees(const std::vector<TVrkTableRefNode*>& Trees) { trees_ = Trees; }
  // Outer joins of the FROM trees to build as inner joins (null: none).
  void SetInnerJoins(const std::vector<const TVrkTableRefNode*>* Value) { innerJoins_ = Value; }
  // A single FROM tree (none clears).
  void SetFromRoot(TVrkTableRefNode* Root);

  // Builds the providers; false with ErrorText for a statement the planner cannot run
  // ("Joins > 2 not yet implemented", "Multi select joins not yet implemented", a USING or
  // NATURAL column missing or ambiguous). Raises 10024 "No such table" when a filtered table
  // has no provider.
  bool Build();
  const std::string& ErrorText() const { return errorText_; }

  TVrkJoinDataProviderMgr& ProviderMgr() { return mgr_; }
  TVrkBaseJoinDataProvider* Root() const { return mgr_.RootProvider(); }

private:
  TVrkBaseJoinDataProvider* BuildTree(TVrkTableRefNode* Node);
  TVrkNonJoinDataProvider* NewLeaf(const std::string& TableName, const std::string& Alias);
  // The join's condition: its ON, less the terms that filter one table's rows beforehand
  // (each handed to that table's select item).
  void PushDownOnTerms(const TVrkTableRefNode* Node, TVrkStdJoinDataProvider* Join);
  // The FROM leaf under Join that Field reads (null: none, or an outer statement's).
  const TVrkTableRefNode* LeafOf(const TVrkTableRefNode* Join, const TVrkExprNode* Field) const;
  bool AddUsingTerms(TVrkTableRefNode* Node, TVrkStdJoinDataProvider* Join);
  bool AddJoinTerms();
  void AddRemainingTables();
  void AssignSelects();
  void AssignTableSetConditions();
  TVrkBaseJoinDataProvider* FindTable(TVrkBaseJoinDataProvider* Tree, const TTableNameItem& Table) const;
  bool Fail(const std::string& Text);

  TVrkJoinDataProviderMgr mgr_;
  const TTableList* tableList_ = nullptr;
  TVrkJoins* joins_ = nullptr;
  TVrkSelects* selects_ = nullptr;
  const TVrkJoins* tableSetConditions_ = nullptr;
  const TVrkJoins* nullSideConditions_ = nullptr;
  std::vector<TVrkTableRefNode*> trees_;
  const std::vector<const TVrkTableRefNode*>* innerJoins_ = nullptr;
  std::string errorText_;
};

}  // namespace sarnov
