#include "engine/access/sql/vrkJoinProviderMgr.h"

#include "engine/access/sql/vrkSqlTexts.h"
#include "engine/access/vrkDatabaseServices.h"
#include "platform/data/Assert.h"

namespace sarnov {

namespace {
constexpr const char* kUnit = "vrkJoinDataProviderUnit";
}

TVrkJoinDataProviderMgr::TVrkJoinDataProviderMgr() = default;

TVrkJoinDataProviderMgr::~TVrkJoinDataProviderMgr() { Clear(); }

TVrkNonJoinDataProvider* TVrkJoinDataProviderMgr::NewTableProvider(const std::string& TableName,
                                                                   const std::string& Alias, bool Memory) {
  if (!database_) plat::data::AssertionFailed(kUnit, sqltext::DatabaseNotAssigned);
  bridges_.push_back(std::make_unique<TVrkDatasetBridge>());
  TVrkDatasetBridge* bridge = bridges_.back().get();
  bridge->SetDataBase(database_);
  bridge->SetMemory(Memory);
  leaves_.push_back(std::make_unique<TVrkNonJoinDataProvider>());
  TVrkNonJoinDataProvider* leaf = leaves_.back().get();
  leaf->SetBridge(bridge);
  leaf->SetName(TableName);
  leaf->Alias = Alias;
  return leaf;
}

TVrkStdJoinDataProvider* TVrkJoinDataProviderMgr::NewJoinProvider() {
  joins_.push_back(std::make_unique<TVrkStdJoinDataProvider>());
  return joins_.back().get();
}

void TVrkJoinDataProviderMgr::SetResidualFilter(const TVrkExprNode* Root) {
  evaluator_.reset();
  residual_.reset();
  if (!Root) return;
  residual_ = std::make_unique<TVrkExpr>();
  residual_->CopyTree(Root);
}

void TVrkJoinDataProviderMgr::SetConstantFilter(const TVrkExprNode* Root) {
  constantEvaluator_.reset();
  constant_.reset();
  if (!Root) return;
  constant_ = std::make_unique<TVrkExpr>();
  constant_->CopyTree(Root);
}

void TVrkJoinDataProviderMgr::CheckRoot() const {
  if (!root_) plat::data::AssertionFailed(kUnit, sqltext::RootProviderNotAssigned);
}

void TVrkJoinDataProviderMgr::Prepare() {
  CheckRoot();
  root_->Prepare();
  prepared_ = true;
}

bool TVrkJoinDataProviderMgr::Passes(bool Moved) {
  if (!Moved) return false;
  if (constant_ && constant_->Root()) {
    // Read at the first row, so a statement without rows never evaluates it.
    if (constantState_ < 0) {
      if (!constantEvaluator_) {
        constantEvaluator_ = std::make_unique<TExprEvaluator>();
        constantEvaluator_->SetCompareProc(compareProc_ ? compareProc_ : root_->CompareProc);
        constantEvaluator_->SetNullIsUnknown(true);
        if (clock_) constantEvaluator_->SetClock(clock_);
        constantEvaluator_->Prepare(root_, constant_->Root());
      }
      constantState_ = constantEvaluator_->EvaluateAsBoolean() ? 1 : 0;
    }
    if (constantState_ == 0) return false;
  }
  if (!residual_ || !residual_->Root()) return Moved;
  if (!evaluator_) {
    evaluator_ = std::make_unique<TExprEvaluator>();
    evaluator_->SetCompareProc(compareProc_ ? compareProc_ : root_->CompareProc);
    evaluator_->SetNullIsUnknown(true);
    if (clock_) evaluator_->SetClock(clock_);
    evaluator_->Prepare(root_, residual_->Root());
  }
  while (Moved && !evaluator_->EvaluateAsBoolean()) Moved = root_->Next();
  return Moved;
}

bool TVrkJoinDataProviderMgr::First() {
  CheckRoot();
  if (!prepared_) Prepare();
  constantState_ = -1;
  return Passes(root_->First());
}

bool TVrkJoinDataProviderMgr::Next() {
  CheckRoot();
  if (constantState_ == 0) return false;
  return Passes(root_->Next());
}

void TVrkJoinDataProviderMgr::Clear() {
  evaluator_.reset();
  residual_.reset();
  constantEvaluator_.reset();
  constant_.reset();
  root_ = nullptr;
  prepared_ = false;
  joins_.clear();
  leaves_.clear();
  for (auto& b : bridges_) {
    try {
      if (b->Active()) b->Close();
    } catch (...) {
      // A bridge that fails to close is freed all the same.
    }
  }
  bridges_.clear();
}

}  // namespace sarnov
