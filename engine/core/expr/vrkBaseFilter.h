// The base filter evaluator: parses a filter text, lets the optimizer answer what the
// indexes can, evaluates the remaining candidates and delivers the matching record
// addresses in the row source's order (or in address order).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/expr/vrkExprEval.h"
#include "engine/core/expr/vrkExprParser.h"
#include "engine/core/expr/vrkFilterOptimizer.h"

namespace sarnov {

// Filter option bits.
constexpr uint8_t foCaseInsensitive = 0x01;
constexpr uint8_t foNoPartialCompare = 0x02;

class TVrkBaseFilterEvaluator {
public:
  TVrkBaseFilterEvaluator();
  virtual ~TVrkBaseFilterEvaluator();
  TVrkBaseFilterEvaluator(const TVrkBaseFilterEvaluator&) = delete;
  TVrkBaseFilterEvaluator& operator=(const TVrkBaseFilterEvaluator&) = delete;

  void SetDataProvider(TVrkExprDataProvider* Provider) { DataProvider = Provider; }
  void SetNullIsUnknown(bool Value) { NullIsUnknown = Value; }
  void SetFilterOptions(uint8_t Value) { FilterOptions = Value; }
  void SetFilterText(const std::string& Value) { FilterText = Value; }
  void SetAddressOrder(bool Value) { AddressOrder = Value; }
  void SetMasterListRequired(bool Value) { MasterListRequired = Value; }
  void SetTableList(const TTableList* Value) { TableList = Value; }
  void SetClock(TExprClock Clock) { clock_ = std::move(Clock); }

  void Clear();
  // The record lists of the last evaluation go back; the filter stays prepared, and its next
  // Evaluate or Reassign fills them again.
  void ReleaseLists();
  // False on a parse error (GetErrorText tells where).
  bool ParseFilter();
  // False when a constant does not convert to its field's type (GetErrorText tells which).
  bool Optimize();
  bool Prepare();
  // Clear, reset the row source, prepare and evaluate; false when the filter is invalid.
  bool Execute();
  void Evaluate();
  void MergeRecordLists();
  // Replace: Expr becomes the filter; otherwise it is joined to the stored filter as
  // (Expr Operator stored filter). Then optimizes and evaluates.
  void AssignExpr(const TVrkExpr* Expr, bool Replace, TExprOperator Operator);
  // Runs the filter the last AssignExpr made from Expr (Replace) again after the values of
  // Expr's constants changed in place: its copy takes the new values and is optimized and
  // evaluated afresh, as AssignExpr would, without copying the tree. False (nothing run) when
  // the copy does not mirror Expr node for node; AssignExpr is then needed.
  bool Reassign(const TVrkExpr* Expr);
  std::string GetErrorText() const;
  int32_t GetRangeStartRecNo() const { return DataProvider ? DataProvider->RangeStartRecNo : 0; }
  uint8_t GetState() const { return Optimizer->GetState(); }

  TIndexQueryMgr& IndexQueries() { return *indexQueries_; }

  TCompoundList MasterList;
  TCompoundList SecondList;  // only ever emptied
  std::unique_ptr<TVrkPreParser> PreParser;
  std::unique_ptr<TVrkExprParser> Parser;
  std::unique_ptr<TFilterOptimizer> Optimizer;
  std::unique_ptr<TExprResultListGenerator> ResultListGenerator;
  TVrkExprDataProvider* DataProvider = nullptr;
  std::unique_ptr<TVrkExprParser> StoredParser;
  bool NullIsUnknown = false;
  std::string FilterText;
  uint8_t FilterOptions = 0;
  const TTableList* TableList = nullptr;
  std::vector<uint32_t> ResultList;
  std::vector<uint32_t> CandidateList;
  std::vector<uint32_t> MatchedList;
  bool MasterListRequired = false;
  bool AddressOrder = false;

private:
  void SetUpParser(TVrkExprParser& P);
  // Whether To's tree has From's shape (kinds, operators, operands, arguments); with
  // TakeConstants each constant of To takes the value of From's (the tree's height is
  // bounded by the parser).
  static bool Mirrors(const TVrkExprNode* From, TVrkExprNode* To, bool TakeConstants);
  uint8_t EffectiveState() const;
  // The index an equality of one field with a constant searches exactly (the whole filter),
  // or the unique index of two fields each given by an equality with a constant (the whole
  // filter their AND: directPair_, pairSwapped_ when the second equality's field leads the
  // key); null otherwise. Such a filter run again with new values seeks at once.
  TIndexDataInterface* DirectIndex();
  // Runs the direct seek for Parser's new constant; false (nothing changed but the constant's
  // prepared value) when the value no longer allows it.
  bool SeekDirect();
  // Parser mirrors the expression of the last AssignExpr node for node (no constant folded).
  bool mirrors_ = false;
  bool reassigning_ = false;  // Evaluate runs for Reassign (its kept evaluator serves again)
  // DirectIndex of the last full optimization, while Parser mirrors its expression.
  TIndexDataInterface* direct_ = nullptr;
  bool directPair_ = false, pairSwapped_ = false;
  std::unique_ptr<TIndexQueryMgr> indexQueries_;
  std::string prepareError_;
  TExprClock clock_;
};

}  // namespace sarnov
