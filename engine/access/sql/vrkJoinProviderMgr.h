// Makes and owns every row source and bridge of one statement, holds the root and filters
// the root's rows with the part of the WHERE condition that no table or join took.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/sql/vrkDatasetBridge.h"
#include "engine/access/sql/vrkJoinProviders.h"
#include "engine/core/expr/vrkExprEval.h"

namespace sarnov {

class TVrkDatabaseServices;

class TVrkJoinDataProviderMgr {
public:
  TVrkJoinDataProviderMgr();
  ~TVrkJoinDataProviderMgr();
  TVrkJoinDataProviderMgr(const TVrkJoinDataProviderMgr&) = delete;
  TVrkJoinDataProviderMgr& operator=(const TVrkJoinDataProviderMgr&) = delete;

  void SetDatabase(TVrkDatabaseServices* Value) { database_ = Value; }
  TVrkDatabaseServices* Database() const { return database_; }
  // The string comparison of the residual filter (the database's sort order when unset).
  void SetCompareProc(TCompareTextFunc Value) { compareProc_ = Value; }
  void SetClock(TExprClock Clock) { clock_ = std::move(Clock); }

  // A bridge on TableName and a leaf over it named by the table, with the alias.
  TVrkNonJoinDataProvider* NewTableProvider(const std::string& TableName, const std::string& Alias,
                                            bool Memory);
  TVrkStdJoinDataProvider* NewJoinProvider();

  void SetRoot(TVrkBaseJoinDataProvider* Value) {
    root_ = Value;
    evaluator_.reset();
    constantEvaluator_.reset();
  }
  TVrkBaseJoinDataProvider* RootProvider() const { return root_; }
  // The rows of the root must make Root (an expression of the statement's tables) True;
  // null: every row. Kept as a copy; prepared on the root at the next First.
  void SetResidualFilter(const TVrkExprNode* Root);
  // A condition that names no table (one value for every row): evaluated once in each
  // Prepare, before the row sources are prepared (at the first row of each First when it
  // holds a scalar sub-select); when it is not True there are no rows. Null: none. Kept as a
  // copy.
  void SetConstantFilter(const TVrkExprNode* Root);
  // Rows of the root may be dropped (a residual or a constant condition).
  bool HasResidualFilter() const { return (residual_ && residual_->Root()) || (constant_ && constant_->Root()); }
  // The copies SetResidualFilter and SetConstantFilter keep (null when none); their
  // constants may be given new values between runs.
  TVrkExpr* ResidualFilter() const { return residual_.get(); }
  TVrkExpr* ConstantFilter() const { return constant_.get(); }

  // Prepares the root for a run (First does it when not done); again for each run.
  void Prepare();
  // Moves the root and skips the rows the residual filter does not pass.
  bool First();
  bool Next();
  // Frees every provider and bridge; no root afterwards.
  void Clear();
  // Between runs: each table's rows of the last run go back (Prepare loads them again).
  void ReleaseRunRows();

  const std::vector<std::unique_ptr<TVrkNonJoinDataProvider>>& TableProviders() const { return leaves_; }
  const std::vector<std::unique_ptr<TVrkStdJoinDataProvider>>& JoinProviders() const { return joins_; }

private:
  bool Passes(bool Moved);
  bool ConstantPasses();
  // An evaluator of Condition over the joined rows (Null compares as unknown).
  std::unique_ptr<TExprEvaluator> NewEvaluator(const TVrkExpr& Condition) const;
  void CheckRoot() const;

  std::vector<std::unique_ptr<TVrkDatasetBridge>> bridges_;
  std::vector<std::unique_ptr<TVrkNonJoinDataProvider>> leaves_;
  std::vector<std::unique_ptr<TVrkStdJoinDataProvider>> joins_;
  TVrkDatabaseServices* database_ = nullptr;
  TVrkBaseJoinDataProvider* root_ = nullptr;
  std::unique_ptr<TVrkExpr> residual_;
  std::unique_ptr<TExprEvaluator> evaluator_;
  std::unique_ptr<TVrkExpr> constant_;
  std::unique_ptr<TExprEvaluator> constantEvaluator_;
  int32_t constantState_ = -1;  // the constant condition since First: -1 not read, 0 not True, 1 True
  bool constantFirst_ = false;  // read in Prepare, before any row (it holds no scalar sub-select)
  bool closed_ = false;         // it failed there: no rows
  TCompareTextFunc compareProc_ = nullptr;
  TExprClock clock_;
  bool prepared_ = false;
};

}  // namespace sarnov
