// A join's own filter decided once per outer row where it can be: the filter's terms (the
// operands under its ANDs and ORs) that read only the outer side have one value for every
// row of that outer row, so they are evaluated once when the join reaches it. The filter
// then holds for all the rows the outer row makes, for none of them (the join moves on to
// the next outer row), or is checked row by row on what the outer terms leave undecided.
//
// The filter is read for its truth only: a term's unknown stands for False there, as it
// does in the evaluator. Terms are comparisons and predicates (their values True, False or
// unknown); a filter with other terms gets no gate, and an outer term whose value is
// anything else, or whose evaluation fails, leaves its outer row to the row-by-row check of
// the whole filter.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/expr/vrkExprEval.h"
#include "engine/core/expr/vrkParserUtils.h"

namespace sarnov {

class TVrkBaseJoinDataProvider;

class TOuterRowGate {
public:
  enum TDecision : uint8_t { gdNone, gdAll, gdCheck };

  TOuterRowGate();
  ~TOuterRowGate();
  TOuterRowGate(const TOuterRowGate&) = delete;
  TOuterRowGate& operator=(const TOuterRowGate&) = delete;

  // Builds the gate for Filter, evaluated over Owner's joined row, Outer being the side the
  // join walks row by row. False (no gate) when no term reads the outer side alone or a term
  // is of another kind.
  bool Build(TVrkBaseJoinDataProvider* Owner, TVrkBaseJoinDataProvider* Outer, const TVrkExprNode* Filter,
             TCompareTextFunc Compare);
  // Reads the new outer row's terms; the decision holds until the next call.
  TDecision Decide();
  TDecision Current() const { return current_; }
  // For gdCheck: the filter holds for the current joined row.
  bool Check();

private:
  enum TKind : uint8_t { gkAnd, gkOr, gkOuter, gkRow };
  enum TValue : uint8_t { gvFalse, gvTrue, gvOpen };
  struct TNode {
    TKind Kind = gkRow;
    const TVrkExprNode* Expr = nullptr;
    TNode* Left = nullptr;
    TNode* Right = nullptr;
    bool HoldsSubselect = false;  // under this node
    std::unique_ptr<TExprEvaluator> Evaluator;  // an outer term's; a reduced check's
  };

  TNode* BuildNode(const TVrkExprNode* Expr);
  bool Classify(TNode* N);
  // The node's value for the outer row; Open gives in Reduced the subtree left to check.
  TValue Value(TNode* N, TNode*& Reduced);
  TExprEvaluator* Prepared(TNode* N);

  std::vector<std::unique_ptr<TNode>> nodes_;
  TNode* root_ = nullptr;
  TVrkBaseJoinDataProvider* owner_ = nullptr;
  TVrkBaseJoinDataProvider* outer_ = nullptr;
  TCompareTextFunc compare_ = nullptr;
  std::unique_ptr<TExprEvaluator> full_;
  TExprEvaluator* check_ = nullptr;  // what Check evaluates for the current outer row
  TDecision current_ = gdCheck;
};

}  // namespace sarnov
