#include "engine/access/sql/vrkJoinProviderMgr.h"

#include "engine/access/sql/vrkSqlTexts.h"
#include "engine/access/vrkDatabaseServices.h"
#include "platform/data/Assert.h"

namespace sarnov {

namespace {
constexpr const char* kUnit = "vrkJoinDataProviderUnit";

// A sub-select under Node other than EXISTS and the list of IN.
bool HasScalarSubselect(const TVrkExprNode* Node) {
  if (!Node) return false;
  if (Node->Kind == enkSubquery && Node->Token.SubCode != 3) return true;
  if (Node->Kind == enkNonRelPredicate && (Node->Token.Kind == vstIn || Node->Token.Kind == vstNotIn)) {
    for (const TVrkExprNode* a : Node->Args)
      if (a && a->Token.Kind != stSelect && HasScalarSubselect(a)) return true;
    return HasScalarSubselect(Node->Left) || HasScalarSubselect(Node->Right);
  }
  for (const TVrkExprNode* a : Node->Args)
    if (HasScalarSubselect(a)) return true;
  return HasScalarSubselect(Node->Left) || HasScalarSubselect(Node->Right);
}

}  // namespace

TVrkJoinDataProviderMgr::TVrkJoinDataProviderMgr() = default;

TVrkJoinDataProviderMgr::~TVrkJoinDataProviderMgr() { Clear(); }

TVrkNonJoinDataProvider* TVrkJoinDataProviderMgr::NewTableProvider(const std::string& TableName,
                                                                   const std::string& Alias, bool Memory) {
  if (!database_) plat::data::AssertionFailed(kUnit, sqltext::DatabaseNotAssigned);
  bridges_.push_back(std::make_unique<TVrkDatasetBridge>());
  TVrkDatasetBridge* bridge = bridges_.back().get();
  bridge->SetDataBase(database_);
  bridge->SetMemory(Memory);
  bridge->NoCursor = true;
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
  // Read before any row is (no rows to walk when it fails) unless a sub-select in it may
  // raise a cardinality error: a scalar comparison is read at the first row, so a
  // statement without rows never raises it.
  constantFirst_ = !HasScalarSubselect(constant_->Root());
}

std::unique_ptr<TExprEvaluator> TVrkJoinDataProviderMgr::NewEvaluator(const TVrkExpr& Condition) const {
  auto e = std::make_unique<TExprEvaluator>();
  e->SetCompareProc(compareProc_ ? compareProc_ : root_->CompareProc);
  e->SetNullIsUnknown(true);
  if (clock_) e->SetClock(clock_);
  e->Prepare(root_, Condition.Root());
  return e;
}

bool TVrkJoinDataProviderMgr::ConstantPasses() {
  if (constantState_ < 0) {
    if (!constantEvaluator_) constantEvaluator_ = NewEvaluator(*constant_);
    constantState_ = constantEvaluator_->EvaluateAsBoolean() ? 1 : 0;
  }
  return constantState_ == 1;
}

void TVrkJoinDataProviderMgr::CheckRoot() const {
  if (!root_) plat::data::AssertionFailed(kUnit, sqltext::RootProviderNotAssigned);
}

void TVrkJoinDataProviderMgr::Prepare() {
  CheckRoot();
  constantState_ = -1;
  // A constant condition that fails spares the row sources their preparation (hash tables,
  // filters).
  closed_ = constant_ && constant_->Root() && constantFirst_ && !ConstantPasses();
  if (!closed_) root_->Prepare();
  prepared_ = true;
}

bool TVrkJoinDataProviderMgr::Passes(bool Moved) {
  if (!Moved) return false;
  // Read at the first row, so a sub-select in it never runs when there are no rows.
  if (constant_ && constant_->Root() && !ConstantPasses()) return false;
  if (!residual_ || !residual_->Root()) return Moved;
  if (!evaluator_) evaluator_ = NewEvaluator(*residual_);
  while (Moved && !evaluator_->EvaluateAsBoolean()) Moved = root_->Next();
  return Moved;
}

bool TVrkJoinDataProviderMgr::First() {
  CheckRoot();
  if (!prepared_) Prepare();
  if (closed_) return false;
  if (!constantFirst_) constantState_ = -1;  // read again at this walk's first row
  return Passes(root_->First());
}

bool TVrkJoinDataProviderMgr::Next() {
  CheckRoot();
  if (closed_ || constantState_ == 0) return false;
  return Passes(root_->Next());
}

void TVrkJoinDataProviderMgr::ReleaseRunRows() {
  for (const auto& leaf : leaves_) leaf->ReleaseRunRows();
}

void TVrkJoinDataProviderMgr::Clear() {
  evaluator_.reset();
  residual_.reset();
  constantEvaluator_.reset();
  constant_.reset();
  root_ = nullptr;
  prepared_ = false;
  closed_ = false;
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
