#include "engine/access/sql/vrkOuterRowGate.h"

#include "engine/access/sql/vrkJoinProviders.h"
#include "platform/data/Variant.h"

namespace sarnov {

namespace {

bool Holds(const TVrkBaseJoinDataProvider* Tree, const TVrkExprDataProvider* P) {
  return Tree && (Tree == P || Holds(Tree->Left, P) || Holds(Tree->Right, P));
}

bool SubselectUnder(const TVrkExprNode* N) {
  if (!N) return false;
  if (N->Provider || N->Kind == enkSubquery || N->Operator == veoSUBQUERY || N->Operator == veoOUTERFIELD) return true;
  if (SubselectUnder(N->Left) || SubselectUnder(N->Right)) return true;
  for (const TVrkExprNode* a : N->Args)
    if (SubselectUnder(a)) return true;
  return false;
}

// Every field of the evaluator's tree under N reads a provider of Outer.
bool ReadsOnly(const TExprEvaluatorNode* N, const TVrkBaseJoinDataProvider* Outer) {
  if (!N) return true;
  if (N->ExprNode && N->ExprNode->Kind == enField && !Holds(Outer, N->Provider)) return false;
  if (!ReadsOnly(N->Left, Outer) || !ReadsOnly(N->Right, Outer)) return false;
  for (const TExprEvaluatorNode* a : N->Args)
    if (!ReadsOnly(a, Outer)) return false;
  return true;
}

bool IsAndOr(const TVrkExprNode* N) {
  return N->Kind == enkLogicalOperator && (N->Operator == coAND || N->Operator == coOR) && N->Left && N->Right;
}

}  // namespace

TOuterRowGate::TOuterRowGate() = default;
TOuterRowGate::~TOuterRowGate() = default;

TOuterRowGate::TNode* TOuterRowGate::BuildNode(const TVrkExprNode* Expr) {
  nodes_.push_back(std::make_unique<TNode>());
  TNode* n = nodes_.back().get();
  n->Expr = Expr;
  n->HoldsSubselect = SubselectUnder(Expr);
  if (IsAndOr(Expr)) {
    n->Kind = Expr->Operator == coAND ? gkAnd : gkOr;
    n->Left = BuildNode(Expr->Left);
    n->Right = BuildNode(Expr->Right);
  }
  return n;
}

// Sorts the terms into outer and row terms; false for a term of another kind.
bool TOuterRowGate::Classify(TNode* N) {
  if (N->Kind == gkAnd || N->Kind == gkOr) return Classify(N->Left) && Classify(N->Right);
  if (N->Expr->Kind != enkRelOperator && N->Expr->Kind != enkNonRelPredicate) return false;
  N->Kind = gkRow;
  if (N->HoldsSubselect) return true;
  auto e = std::make_unique<TExprEvaluator>();
  e->SetCompareProc(compare_);
  e->SetNullIsUnknown(true);
  e->Prepare(owner_, N->Expr);
  if (ReadsOnly(e->Root(), outer_)) {
    N->Kind = gkOuter;
    N->Evaluator = std::move(e);
  }
  return true;
}

bool TOuterRowGate::Build(TVrkBaseJoinDataProvider* Owner, TVrkBaseJoinDataProvider* Outer, const TVrkExprNode* Filter,
                          TCompareTextFunc Compare) {
  nodes_.clear();
  root_ = nullptr;
  full_.reset();
  check_ = nullptr;
  current_ = gdCheck;
  owner_ = Owner;
  outer_ = Outer;
  compare_ = Compare;
  // A sub-select may raise its errors only where the evaluator reaches it: none is skipped.
  if (!Filter || !Owner || !Outer || SubselectUnder(Filter)) return false;
  root_ = BuildNode(Filter);
  bool anyOuter = false;
  if (Classify(root_))
    for (const auto& n : nodes_) anyOuter = anyOuter || n->Kind == gkOuter;
  if (!anyOuter) {
    nodes_.clear();
    root_ = nullptr;
    return false;
  }
  full_ = std::make_unique<TExprEvaluator>();
  full_->SetCompareProc(compare_);
  full_->SetNullIsUnknown(true);
  full_->Prepare(owner_, Filter);
  check_ = full_.get();
  return true;
}

TExprEvaluator* TOuterRowGate::Prepared(TNode* N) {
  if (N == root_ || N->HoldsSubselect) return full_.get();
  if (!N->Evaluator) {
    N->Evaluator = std::make_unique<TExprEvaluator>();
    N->Evaluator->SetCompareProc(compare_);
    N->Evaluator->SetNullIsUnknown(true);
    N->Evaluator->Prepare(owner_, N->Expr);
  }
  return N->Evaluator.get();
}

TOuterRowGate::TValue TOuterRowGate::Value(TNode* N, TNode*& Reduced) {
  switch (N->Kind) {
    case gkOuter: {
      Variant v;
      try {
        N->Evaluator->Evaluate(v);
      } catch (...) {
        // The row-by-row check raises it where the evaluator reaches the term.
        Reduced = root_;
        return gvOpen;
      }
      if (v.IsEmpty()) return gvFalse;  // unknown: never True
      if (v.Type() != plat::data::VarType::Boolean) {
        Reduced = root_;
        return gvOpen;
      }
      return v.AsBoolean() ? gvTrue : gvFalse;
    }
    case gkRow:
      Reduced = N;
      return gvOpen;
    default: break;
  }
  TNode* left = nullptr;
  TNode* right = nullptr;
  const TValue a = Value(N->Left, left);
  if (N->Kind == gkAnd && a == gvFalse) return gvFalse;
  if (N->Kind == gkOr && a == gvTrue) return gvTrue;
  const TValue b = Value(N->Right, right);
  if (left == root_ || right == root_) {
    Reduced = root_;
    return gvOpen;
  }
  if (N->Kind == gkAnd) {
    if (b == gvFalse) return gvFalse;
    if (a == gvTrue && b == gvTrue) return gvTrue;
    Reduced = a == gvTrue ? right : b == gvTrue ? left : N;
  } else {
    if (b == gvTrue) return gvTrue;
    if (a == gvFalse && b == gvFalse) return gvFalse;
    Reduced = a == gvFalse ? right : b == gvFalse ? left : N;
  }
  return gvOpen;
}

TOuterRowGate::TDecision TOuterRowGate::Decide() {
  TNode* reduced = nullptr;
  switch (Value(root_, reduced)) {
    case gvTrue: current_ = gdAll; break;
    case gvFalse: current_ = gdNone; break;
    default:
      current_ = gdCheck;
      check_ = Prepared(reduced ? reduced : root_);
      break;
  }
  return current_;
}

bool TOuterRowGate::Check() { return check_->EvaluateAsBoolean(); }

}  // namespace sarnov
