// A dataset's filters: the row source over an open dataset for the expression evaluator,
// the filter evaluator of one dataset, and the filter manager that keeps the result and
// answers the dataset's filtered navigation (first, last, move, nearest record, record
// number, count, membership), applying the dataset's record filter on top.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/expr/vrkBaseFilter.h"
#include "engine/core/expr/vrkExprEval.h"
#include "engine/core/expr/vrkParserUtils.h"

namespace sarnov {

class TVrkDataSet;

// Rows of one open dataset: its fields, its record addresses in index order (within its
// range) and the values of one record (a copy, or the dataset's active record).
class TVrkExprDBDataProvider : public TVrkExprDataProvider {
public:
  void SetDataset(TVrkDataSet* Value);
  TVrkDataSet* Dataset() const { return dataset_; }

  void GetFieldValue(int32_t FieldNo, Variant& Value) override;
  void GetRecordAddresses(TCompoundList& List) override;
  void Reset() override { Refresh(); }
  void Refresh() override;
  bool GotoRecord(uint32_t Address) override;
  TInternalFieldItem* FindField(const TParserToken* TableToken, const std::string& FieldName) override;
  bool FilterRecord(uint32_t Address) override;

  // The dataset's active record becomes this provider's record.
  void CopyActiveRecord();
  void SetUseActiveBuffer(bool Value) { UseActiveBuffer = Value; }

  std::vector<uint8_t> RecordBuffer;
  bool UseActiveBuffer = false;

private:
  void CheckDataset() const;
  TVrkDataSet* dataset_ = nullptr;
};

// The filter evaluator of one dataset: its provider, a one-table list and the dataset's
// indexes for the optimizer.
class TVrkFilterEvaluator : public TVrkBaseFilterEvaluator {
public:
  explicit TVrkFilterEvaluator(TVrkDataSet* Dataset);
  ~TVrkFilterEvaluator() override;
  TVrkExprDBDataProvider& Provider() { return *provider_; }

private:
  std::unique_ptr<TVrkExprDBDataProvider> provider_;
  std::unique_ptr<TTableList> tableList_;
};

// Named prepared filters (a name and an owned object each).
class TPreparedFilters {
public:
  struct TItem {
    std::string Name;
    std::shared_ptr<void> Object;
  };
  void Add(std::string Name, std::shared_ptr<void> Object) { items_.push_back({std::move(Name), std::move(Object)}); }
  void Clear() { items_.clear(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  const TItem& GetItem(int32_t I) const { return items_.at(static_cast<size_t>(I)); }

private:
  std::vector<TItem> items_;
};

class TFilterMgr {
public:
  TFilterMgr();
  ~TFilterMgr();
  TFilterMgr(const TFilterMgr&) = delete;
  TFilterMgr& operator=(const TFilterMgr&) = delete;

  void SetFilterText(const std::string& Value) { FilterText = Value; }
  void SetFilterOptions(uint8_t Value) { FilterOptions = Value; }
  void SetNullIsUnknown(bool Value) { NullIsUnknown = Value; }
  // Switching address order off drops the prepared filters.
  void SetAddressOrder(bool Value);

  // Builds a new evaluator from the dataset's Filter and FilterOptions and runs it; false
  // (ErrorText set) when the filter is invalid.
  bool Activate(TVrkDataSet* Dataset);
  bool ActivateWithExpr(TVrkDataSet* Dataset, const TVrkExpr* Expr, bool Replace);
  void Deactivate();
  void Refilter();
  void RefreshProvider();

  const std::vector<uint32_t>& GetResultList() const;
  const std::vector<uint32_t>* GetResultListOrNil() const;
  const TCompoundList& GetMasterList() const;
  TVrkExprDBDataProvider* GetProvider() const { return evaluator_ ? &evaluator_->Provider() : nullptr; }
  int32_t GetRangeStartRecNo() const { return evaluator_ ? evaluator_->GetRangeStartRecNo() : 0; }

  // Navigation over the result (0: none).
  uint32_t GetFirstOrLast(bool First);
  uint32_t MoveBy(uint32_t Address, int32_t Count);
  // Modes: 0 last <, 1 last <=, 2 exact, 3 first >=, 4 first >, 5 nearest.
  uint32_t FindNearestRecAddr(uint32_t Address, int32_t Mode);
  int64_t GetRecNo(uint32_t Address);
  bool IsRecordInFilter(uint32_t Address);
  int32_t GetRecordCount();

  bool Active = false;
  std::string FilterText;
  uint8_t FilterOptions = 0;
  TPreparedFilters PreparedFilters;
  bool MasterListRequired = false;
  bool AddressOrder = false;
  bool NullIsUnknown = false;
  std::string ErrorText;

private:
  void CheckEvaluator() const;
  void NewEvaluator(TVrkDataSet* Dataset);
  void IndexLists();
  bool Passes(uint32_t Address);
  uint32_t InternalFindNearestRecAddr(int32_t From, bool Forward);
  std::unique_ptr<TVrkFilterEvaluator> evaluator_;
  std::unordered_map<uint32_t, int32_t> resultPos_, masterPos_;
};

}  // namespace sarnov
