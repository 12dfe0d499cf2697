// Row sources of the expression evaluator, the evaluator itself (one evaluation node per
// expression node, fields bound at Prepare) and the generator that keeps the candidate
// records whose condition is True.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/expr/vrkParserUtils.h"
#include "engine/core/storage/vrkRecord.h"

namespace sarnov {

// Record addresses as the lists of the index layer carry them.
inline void* AddressToItem(uint32_t Address) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(Address));
}
inline uint32_t ItemToAddress(const void* Item) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Item));
}

// A source of rows: the fields it delivers, the current row's values, its record addresses.
// The base class delivers nothing; row sources override what they have.
class TVrkExprDataProvider {
public:
  TVrkExprDataProvider();
  virtual ~TVrkExprDataProvider();
  TVrkExprDataProvider(const TVrkExprDataProvider&) = delete;
  TVrkExprDataProvider& operator=(const TVrkExprDataProvider&) = delete;

  virtual TInternalFields* GetFields();                               // Fields
  virtual void GetFieldValue(int32_t FieldNo, Variant& Value);        // Empty
  virtual void GetRecordAddresses(TCompoundList& List);               // nothing
  virtual void Reset() {}
  virtual void Refresh() {}
  virtual bool GotoRecord(uint32_t Address);                          // false
  // TableToken: the table token of a qualified reference, or null. Looks the name up in Fields.
  virtual TInternalFieldItem* FindField(const TParserToken* TableToken,
                                        const std::string& FieldName);
  virtual TVrkExprDataProvider* GetTableProvider(const std::string& TableName);  // itself
  virtual bool FilterRecord(uint32_t Address);                        // false

  void SetCompareProc(TCompareTextFunc Proc) { CompareProc = Proc; }
  void SetUseFilterRecord(bool Value) { UseFilterRecord = Value; }
  void SetRangeStartRecNo(int32_t Value) { RangeStartRecNo = Value; }

  std::unique_ptr<TInternalFields> Fields;
  TCompareTextFunc CompareProc = nullptr;
  bool UseFilterRecord = false;
  int32_t RangeStartRecNo = 0;
};

// The result set of a sub-select as the evaluator reads it. A node's Provider that is not
// one of these counts as missing.
class TExprSubqueryProvider : public TCustomExprNodeDataProvider {
public:
  // The rows depend on the row the sub-select is evaluated for (it reads an enclosing
  // statement's fields).
  virtual bool DependsOnOuterRows() const { return false; }
  // The tables of the statement the sub-select stands in whose current row the rows depend
  // on (each by its alias, or its name when it has none); empty when none or not known.
  virtual std::vector<std::string> OuterRowTables() const { return {}; }
  // EXISTS: -1 when the sub-select does not open (unknown), else 1 when it has a row, 0 when
  // not. A provider may answer without producing every row.
  virtual int32_t HasRows() { return Open() ? (RecordCount() > 0 ? 1 : 0) : -1; }
  // IN: 1 when a row's first column equals Value as the IN comparison takes it, 0 when none
  // does; -1 when the provider leaves the question to a walk over the rows Open gives.
  virtual int32_t Contains(const Variant& Value) {
    (void)Value;
    return -1;
  }
  virtual int32_t RecordCount() = 0;
  virtual int32_t ColumnCount() = 0;
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() = 0;
  virtual Variant ColumnValue(int32_t Column) = 0;  // of the current record
};

// The upper-case mapping of case-insensitive filters under a sort order: ASCII letters only
// for the byte order (whose compare folds only those), the full mapping otherwise, so that
// row evaluation and the index order agree.
std::string UpperCaseForOrder(TCompareTextFunc CompareProc, std::string_view Text);

// Days since 1899-12-30 with the time as the fraction (local time).
using TExprClock = std::function<double()>;
double SystemClockNow();

class TExprEvaluatorNode {
public:
  TExprEvaluatorNode* Left = nullptr;
  TExprEvaluatorNode* Next = nullptr;  // chain of the evaluator
  TExprEvaluatorNode* Right = nullptr;
  const TVrkExprNode* ExprNode = nullptr;
  TInternalFieldItem* FieldItem = nullptr;
  Variant Value;
  std::vector<TExprEvaluatorNode*> Args;
  TVrkExprDataProvider* Provider = nullptr;
};

class TExprEvaluator {
public:
  TExprEvaluator() = default;
  ~TExprEvaluator() { Clear(); }
  TExprEvaluator(const TExprEvaluator&) = delete;
  TExprEvaluator& operator=(const TExprEvaluator&) = delete;

  // Builds the evaluation tree; fields resolve through Provider (std::logic_error when a
  // field or table provider is missing).
  void Prepare(TVrkExprDataProvider* Provider, const TVrkExprNode* Root);
  bool IsPrepared() const { return root_ != nullptr; }
  void Clear();
  void ClearValues();
  // Engine errors 9650, 9656 and 10000 and the value conversion errors propagate.
  void Evaluate(Variant& Value);
  // True only for a value that is a Boolean True.
  bool EvaluateAsBoolean();

  void SetCompareProc(TCompareTextFunc Proc) { compareProc_ = Proc; }
  void SetNullIsUnknown(bool Value) { nullIsUnknown_ = Value; }
  // The clock of CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP left unprepared.
  void SetClock(TExprClock Clock) { clock_ = std::move(Clock); }
  TExprEvaluatorNode* Root() const { return root_; }

private:
  TExprEvaluatorNode* BuildNode(const TVrkExprNode* Node, bool Chain);
  // TruthOnly: only whether the value is True matters (a condition, or an operand of AND and
  // OR in one), so False and unknown may stand for each other.
  Variant EvaluateNode(TExprEvaluatorNode* N, bool TruthOnly = false);
  Variant EvaluateAndOr(TExprEvaluatorNode* N, bool TruthOnly);
  Variant EvaluateRelational(TExprEvaluatorNode* N);
  int32_t CompareStrings(TExprEvaluatorNode* N, const Variant& L, const Variant& R);
  Variant EvaluateStringFunction(TExprEvaluatorNode* N, const Variant& L, const Variant& R);
  Variant EvaluateCastExpr(TExprEvaluatorNode* N, const Variant& R);
  Variant EvaluateExtractExpr(TExprEvaluatorNode* N, const Variant& R);
  Variant EvaluateIn(TExprEvaluatorNode* N, const Variant& L);
  Variant EvaluateExists(TExprEvaluatorNode* N);
  Variant EvaluateSubqueryValue(TExprEvaluatorNode* N);
  Variant EvaluateOneSubquery(TExprEvaluatorNode* N, bool SubqueryLeft);
  Variant EvaluateDualSubqueries(TExprEvaluatorNode* N);
  Variant CurrentDateTime(const TVrkExprNode* Node) const;

  std::vector<std::unique_ptr<TExprEvaluatorNode>> arena_;
  TExprEvaluatorNode* root_ = nullptr;
  TExprEvaluatorNode* chain_ = nullptr;
  TVrkExprDataProvider* dataProvider_ = nullptr;
  TCompareTextFunc compareProc_ = nullptr;
  bool nullIsUnknown_ = false;
  TExprClock clock_;
};

// Keeps the candidates for which the condition is True, in candidate order.
class TExprResultListGenerator {
public:
  // 10065 when Provider has no CompareProc. A candidate the provider cannot make current is
  // skipped; with UseFilterRecord a record must also pass FilterRecord.
  void CreateResultList(TVrkExprDataProvider* Provider, const TVrkExprNode* Root,
                        bool NullIsUnknown, std::vector<uint32_t>& ResultList,
                        const std::vector<uint32_t>& Candidates,
                        const TExprClock& Clock = {});
  // With Keep, the evaluator prepared for a tree serves the next calls over the same tree and
  // row source until Forget (the owner forgets it whenever the tree may change or go).
  void SetKeepEvaluator(bool Keep) {
    keep_ = Keep;
    Forget();
  }
  void Forget() {
    kept_.reset();
    keptRoot_ = nullptr;
    keptProvider_ = nullptr;
  }

private:
  bool keep_ = false;
  std::unique_ptr<TExprEvaluator> kept_;
  const TVrkExprNode* keptRoot_ = nullptr;
  TVrkExprDataProvider* keptProvider_ = nullptr;
};

}  // namespace sarnov
