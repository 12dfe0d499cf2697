// The row sources of a SELECT: a leaf over one table (read through a dataset bridge) and a
// join over two sub-trees, both readable by the expression evaluator as row sources. A
// provider in null-row state reads Null for every field (the unmatched side of an outer
// join).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/access/sql/vrkDatasetBridge.h"
#include "engine/core/expr/vrkExprEval.h"
#include "engine/core/expr/vrkParserUtils.h"
#include "platform/data/Stream.h"

namespace sarnov {


class TJoinAnalyser;
class TJoinEvaluator;
class TOuterRowGate;
class TVrkDatabaseServices;
class TVrkFilterEvaluator;

// Join types of a provider (the FROM kinds).
constexpr uint8_t kJoinCross = 1;
constexpr uint8_t kJoinUnion = 2;
constexpr uint8_t kJoinInner = 3;
constexpr uint8_t kJoinLeftOuter = 4;
constexpr uint8_t kJoinRightOuter = 5;
constexpr uint8_t kJoinFullOuter = 6;

// One raw field value: the record's bytes (valid until the provider moves), or the blob's
// bytes in Stream.
class TDataHolder {
public:
  void Clear();
  plat::data::TMemoryStream& Stream();

  const uint8_t* Data = nullptr;
  int32_t Size = 0;
  bool IsNull = true;
  bool IsBlob = false;
  TFieldType DataType = TFieldType::ftUnknown;

private:
  std::unique_ptr<plat::data::TMemoryStream> stream_;
};

// Kept per provider; nothing reads it.
struct TJoinStatistics {
  int64_t RowsRead = 0;
};

class TVrkBaseJoinDataProvider : public TVrkExprDataProvider {
public:
  TVrkBaseJoinDataProvider();
  ~TVrkBaseJoinDataProvider() override;

  // --- Row source of the evaluator --------------------------------------------------------------
  TVrkExprDataProvider* GetTableProvider(const std::string& TableName) override;

  // --- Join row source operations -------------------------------------------------------------
  virtual void SetName(const std::string& Value);
  virtual void GetFieldData(int32_t FieldNo, TDataHolder& Holder);
  virtual bool Next();
  virtual bool First();
  // Once per execution, before First.
  virtual void Prepare();
  virtual bool ValueHint(const TInternalFieldItem* Field, const Variant& Value);
  virtual void SetJoinIndex(const std::vector<std::string>& FieldNames, bool Flag);
  // A filter of the form [name] op value AND ... on the table's rows (leaves only).
  virtual void SetJoinValue(TExprOperator Operator, const std::vector<std::string>& FieldNames,
                            const std::vector<Variant>& Values);
  // This provider or the one below it named Name (ignoring case); a leaf answers for its
  // alias, or for its table's name when it has none (an alias hides the name). Aliases are
  // matched first. Null when none.
  virtual TVrkBaseJoinDataProvider* FindProvider(const std::string& Name);
  // The provider's own filter (a copy; null clears it).
  virtual void SetFilter(const TVrkExprNode* Root);
  // Root AND the provider's own filter for the rows from the next First on (null: the
  // provider's own filter alone). A Root of the shape given last (an outer row's or a
  // probe's new values) puts its values into the condition made then, so its filter runs
  // again without being copied (CombinedSerial stays).
  virtual void AddFilter(const TVrkExprNode* Root);
  // Back to the provider's own filter; what AddFilter made waits for the next one of its
  // shape.
  void DropAddedFilter() {
    if (CombinedFilter) parkedFilter_ = std::move(CombinedFilter);
  }
  // -1 when not known.
  virtual int32_t GetRecordCount();
  // The rows the provider is expected to yield in this run (after Prepare); -1 when not
  // known. A filtered leaf runs its filter (its rows are kept for the run).
  virtual int64_t EstimatedRows() { return -1; }
  // Identifies the current row; empty when there is none.
  virtual std::string GetRecordID();
  virtual bool IsLeaf() const { return false; }

  const std::string& Name() const { return name_; }
  bool HasFilter() const { return Filter && Filter->Root(); }
  // The filter in force: the combined one when AddFilter made one, else the own one; null
  // when none.
  const TVrkExpr* ActiveFilter() const;

  TVrkBaseJoinDataProvider* Left = nullptr;
  TVrkBaseJoinDataProvider* Right = nullptr;
  uint8_t JoinType = 0;
  TJoinStatistics Statistics;
  std::unique_ptr<TVrkExpr> Filter;          // the provider's own filter
  std::unique_ptr<TVrkExpr> CombinedFilter;  // what AddFilter made of it (null: Filter)
  // Changes whenever the filter in force changes (another one, or new values).
  // Change whenever a new own filter is set (OwnSerial) or AddFilter makes a new combined
  // filter (CombinedSerial); between two equal values only constants change in place.
  uint64_t OwnSerial = 0, CombinedSerial = 0;
  std::string Alias;
  bool Prepared = false;
  bool NullRow = false;

  // One pass of FindProvider: 0 the alias, 1 the name of a provider without an alias.
  TVrkBaseJoinDataProvider* FindInTree(const std::string& Name, int Pass);

protected:
  virtual bool MatchesName(const std::string& Name, int Pass) const;
  std::string name_;
  std::unique_ptr<TVrkExpr> parkedFilter_;  // the combined filter DropAddedFilter set aside
  uint64_t combinedOwnSerial_ = 0;          // the own filter the combined one was made with
};

// One table's rows through its bridge: in the current index order, or the rows of the
// filter (given through SetFilter/AddFilter/SetJoinValue) in address order.
class TVrkNonJoinDataProvider : public TVrkBaseJoinDataProvider {
public:
  TVrkNonJoinDataProvider();
  ~TVrkNonJoinDataProvider() override;

  TInternalFields* GetFields() override;
  void GetFieldValue(int32_t FieldNo, Variant& Value) override;
  TInternalFieldItem* FindField(const TParserToken* TableToken, const std::string& FieldName) override;

  void SetName(const std::string& Value) override;
  void GetFieldData(int32_t FieldNo, TDataHolder& Holder) override;
  bool Next() override;
  bool First() override;
  void Prepare() override;
  bool ValueHint(const TInternalFieldItem* Field, const Variant& Value) override;
  void SetJoinIndex(const std::vector<std::string>& FieldNames, bool Flag) override;
  void SetJoinValue(TExprOperator Operator, const std::vector<std::string>& FieldNames,
                    const std::vector<Variant>& Values) override;
  void SetFilter(const TVrkExprNode* Root) override;
  void AddFilter(const TVrkExprNode* Root) override;
  int32_t GetRecordCount() override;
  int64_t EstimatedRows() override;
  std::string GetRecordID() override;
  bool IsLeaf() const override { return true; }
  // Some filter may drop rows (own or combined filter, row filter, a join-value filter).
  bool MayDropRows();
  // An index of the table leads with Field and a search on it finds exactly the rows equal
  // to any value of type ValueType (texts compared with or without case as the index).
  bool IndexFindsEqual(const TInternalFieldItem& Field, TFieldType ValueType, bool CaseInsensitive);
  // An index loop's search for one outer row, where the join's condition is just Field =
  // Value: the rows holding Value in Field, found by one search of the first index leading
  // with Field, in address order, become the next walk's rows. Only for an integer key and
  // a value it holds exactly, on a table this provider filters no further; false otherwise
  // (nothing changed: the filter then runs as for any condition).
  bool SeekEqualRows(const TInternalFieldItem& Field, const Variant& Value);

  // Conditions checked on each row the filter leaves, with this provider standing on the
  // row (they hold sub-selects that read it); a copy, null clears. RowFilter holds it.
  void SetRowFilter(const TVrkExprNode* Root);
  std::unique_ptr<TVrkExpr> RowFilter;

  // The rows the own filter leaves do not change while its constants keep their values (a
  // sub-select's plan within one run of its statement, no rows changing): each Prepare then
  // takes the rows found last instead of running the filter again.
  void SetKeepFilterRows(bool Value) {
    keepFilterRows_ = Value;
    keptSerial_ = 0;
    kept_.clear();
    keptAddresses_ = 0;
    keptHits_ = keptMisses_ = 0;
  }
  void SetBridge(TVrkDatasetBridge* Value) { bridge_ = Value; }
  TVrkDatasetBridge* Bridge() const { return bridge_; }
  // Opens the bridge when closed (the data bridge error when there is none).
  void OpenBridge();
  // The row addresses First walks (the admissible set when filtered); every row checked.
  const std::vector<uint32_t>& Rows();
  // How many they are; the own filter's kept rows are counted where they lie.
  size_t RowCount();
  bool HasRowFilter() const { return RowFilter && RowFilter->Root(); }
  // The indexes the filter's last run searched (empty: none, or no filter run yet).
  std::vector<std::string> SearchedIndexes() const;
  // An index of the table leads with the field.
  bool HasIndexOn(const std::string& FieldName);
  bool IsFiltered() const { return filtered_; }
  // Makes the record at Address the current row (hash join); true when it was read.
  bool GotoAddress(uint32_t Address);
  // Makes the record at List[Position] the current row. A walk along List reads its rows
  // ahead in runs that grow up to MaxRun, each under one read lock, instead of locking the
  // table for every row; a new walk (First, ForgetReadAhead) reads afresh.
  bool GotoListed(const std::vector<uint32_t>& List, size_t Position, size_t MaxRun = 64);
  void ForgetReadAhead() {
    aheadCount_ = 0;
    aheadRun_ = firstRun_;
  }
  // The rows a new walk reads at once (1: EXISTS may need no more; an index loop's inner
  // side reads its few matches under the lock that found them).
  void SetFirstRun(size_t Value) { firstRun_ = std::max<size_t>(Value, 1); }
  // Between runs: the rows, read-ahead records and filter lists of the last run go back (the
  // next Prepare loads them again); the filters stay prepared.
  void ReleaseRunRows();
  uint32_t CurrentAddress() const { return current_; }
  // The stored bytes of field FieldNo (no blob) of the current row; IsNull for a Null, the
  // null row or no current row.
  void GetFieldBytes(int32_t FieldNo, const uint8_t*& Bytes, int64_t& Length, bool& IsNull);
  // The current row's record as read (null for the null row or no current row), and the
  // stored field item that places field FieldNo in it.
  const uint8_t* RowBytes() const { return NullRow || current_ == 0 ? nullptr : buffer_.data(); }
  const TInternalFieldItem& StoredField(int32_t FieldNo) const;
  // The value of field FieldNo of the record at Address, current row unchanged.
  void ReadValueAt(uint32_t Address, int32_t FieldNo, Variant& Value);

protected:
  bool MatchesName(const std::string& Name, int Pass) const override;

private:
  void BuildFields();
  void ApplyFilter(const TVrkExpr* Expr);
  void LoadRows();
  // Checks candidates against the row filter until Count rows passed or none is left;
  // whether Count rows passed.
  bool CheckRows(size_t Count);

  void ReadValue(const uint8_t* Buffer, int32_t FieldNo, Variant& Value);
  int32_t TableIndexOf(int32_t FieldNo) const;

  TVrkDatasetBridge* bridge_ = nullptr;
  // The evaluators of the own filter and of the combined one over the open bridge, kept while
  // the bridge stays open (a correlated sub-select filters its table again for every outer
  // row, a nested loop its inner side), and the serial + 1 of the filter each ran last (0:
  // none).
  std::unique_ptr<TVrkFilterEvaluator> filter_, addedFilter_;
  uint64_t filterRan_ = 0, addedRan_ = 0;
  TVrkFilterEvaluator* lastFilter_ = nullptr;  // the one that ran last
  std::unique_ptr<TExprEvaluator> rowEvaluator_;
  // With a row filter: the rows the filter left; rows_ holds those of the first checked_
  // that passed.
  std::vector<uint32_t> candidates_;
  size_t checked_ = 0;
  // The own filter's rows kept (SetKeepFilterRows): for the own filter of serial
  // keptSerial_ - 1, by the values of its constants (an outer row's values among them), up
  // to a bound; OwnFilterRowsKept gives those of the values now (null: none kept) and sets
  // keyNow_ to the values' key (empty: values that are not kept).
  const std::vector<uint32_t>* OwnFilterRowsKept(const TVrkExpr* Filter);
  bool keepFilterRows_ = false;
  uint64_t keptSerial_ = 0;
  std::unordered_map<std::string, std::vector<uint32_t>> kept_;
  size_t keptAddresses_ = 0;
  std::string keyNow_;
  // Lookups that found rows and those that did not: values that do not come again stop
  // the keeping for the run.
  size_t keptHits_ = 0, keptMisses_ = 0;
  std::vector<int32_t> tableIndex_;  // field number -> the table's field index
  std::vector<uint32_t> rows_;
  bool rowsValid_ = false;
  bool filtered_ = false;
  size_t pos_ = 0;
  uint32_t current_ = 0;  // 0: no current row
  std::vector<uint8_t> buffer_, scratch_;
  TCompoundList seekFound_;  // SeekEqualRows's entries (the storage kept from search to search)
  int32_t count_ = 0;  // GetRecordCount's answer since the last Prepare
  bool countKnown_ = false;
  // Records read ahead: those at aheadAddresses_, List[aheadFrom_, aheadFrom_ + aheadCount_)
  // of the list walked.
  std::vector<uint8_t> ahead_;
  std::vector<uint32_t> aheadAddresses_;
  const std::vector<uint32_t>* aheadList_ = nullptr;
  size_t aheadFrom_ = 0, aheadCount_ = 0, aheadRun_ = 1, firstRun_ = 1;
};

class TJoinFieldItem : public TInternalFieldItem {
public:
  void Assign(const TInternalFieldItem& Source) override;

  int32_t ChildFieldNo = 0;  // the field's number in Child
  TVrkBaseJoinDataProvider* Child = nullptr;
  std::shared_ptr<TExprEvaluator> Evaluator;
};

class TJoinFields : public TInternalFields {
public:
  TJoinFieldItem* Add() { return static_cast<TJoinFieldItem*>(TInternalFields::Add()); }
  TJoinFieldItem* GetItem(int32_t I) const {
    return static_cast<TJoinFieldItem*>(TInternalFields::GetItem(I));
  }

protected:
  std::unique_ptr<TInternalFieldItem> NewItem() const override;
};

// Joins the rows of Left and Right on a condition through the join evaluator. Field
// numbers: the left child's fields first, then the right child's (a right name already taken
// becomes right name + "." + name).
class TVrkStdJoinDataProvider : public TVrkBaseJoinDataProvider {
public:
  TVrkStdJoinDataProvider();
  ~TVrkStdJoinDataProvider() override;

  TInternalFields* GetFields() override;
  void GetFieldValue(int32_t FieldNo, Variant& Value) override;
  TInternalFieldItem* FindField(const TParserToken* TableToken, const std::string& FieldName) override;

  void GetFieldData(int32_t FieldNo, TDataHolder& Holder) override;
  bool Next() override;
  bool First() override;
  void Prepare() override;
  int64_t EstimatedRows() override;
  std::string GetRecordID() override;

  // The join condition (a copy; null: none, as for a cross join).
  void SetCondition(const TVrkExprNode* Root);
  const TVrkExpr& Condition() const { return *OnCondition; }
  TJoinAnalyser& Analyser() { return *analyser_; }
  TJoinEvaluator& Evaluator() { return *evaluator_; }

  TJoinFields JoinFields;
  std::vector<std::string> LeftFieldNames, RightFieldNames;
  std::unique_ptr<TVrkExpr> OnCondition;

private:
  void BuildJoinFields();
  // Skips rows the provider's own filter does not pass; Moved: the result of the move.
  bool PassFilter(bool Moved);
  // The gate of the filter in force, for the join's outer side as it now stands (inner,
  // cross, left and right joins); none when it cannot serve.
  void SetUpGate();

  std::unique_ptr<TJoinAnalyser> analyser_;
  std::unique_ptr<TJoinEvaluator> evaluator_;
  // The condition set last and the one the analyser's node tree was built for.
  uint64_t conditionSerial_ = 1, analysedSerial_ = 0;
  std::unique_ptr<TExprEvaluator> filterEvaluator_;
  const TVrkExpr* preparedFilter_ = nullptr;
  std::unique_ptr<TOuterRowGate> gate_;
  bool gateOn_ = false;
  // What the gate was built for: the filter, its serials and the outer side.
  const TVrkExpr* gateFilter_ = nullptr;
  uint64_t gateOwn_ = 0, gateCombined_ = 0;
  const TVrkBaseJoinDataProvider* gateOuter_ = nullptr;
};

// The filter-text literal of a raw value of Field: 'text' with quotes doubled, integers in
// decimal, True/False, floats in shortest round-trip form, dates as quoted text. Other
// types raise 10000 "Invalid field type".
std::string GetStringFromData(const void* Data, int32_t Size, const TInternalFieldItem& Field);

}  // namespace sarnov
