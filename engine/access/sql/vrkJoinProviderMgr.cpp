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

void TVrkJoinDataProviderMgr::CheckRoot() const {
  if (!root_) plat::data::AssertionFailed(kUnit, sqltext::RootProviderNotAssigned);
}

void TVrkJoinDataProviderMgr::Prepare() {
  CheckRoot();
  root_->Prepare();
  prepared_ = true;
}

bool TVrkJoinDataProviderMgr::Passes(bool Moved) {
  if (!Moved || !HasResidualFilter()) return Moved;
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
  return Passes(root_->First());
}

bool TVrkJoinDataProviderMgr::Next() {
  CheckRoot();
  return Passes(root_->Next());
}

void TVrkJoinDataProviderMgr::Clear() {
  evaluator_.reset();
  residual_.reset();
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
