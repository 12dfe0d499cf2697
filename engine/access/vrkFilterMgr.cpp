#include "engine/access/vrkFilterMgr.h"

#include <algorithm>
#include <cstring>

#include "engine/access/vrkDataSet.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBytes.h"
#include "platform/data/Assert.h"
#include "platform/data/Stream.h"

namespace sarnov {

// ---- TVrkExprDBDataProvider -----------------------------------------------------------------

void TVrkExprDBDataProvider::CheckDataset() const {
  plat::data::Assert(dataset_ != nullptr, kDataSetUnit, "ExprDBDataProvider - source table is not assigned");
}

void TVrkExprDBDataProvider::SetDataset(TVrkDataSet* Value) {
  dataset_ = Value;
  CheckDataset();
  Fields = std::make_unique<TInternalFields>();
  Fields->Assign(dataset_->GetInternalFields());
  Fields->BuildFieldIndexes();
  Fields->RecordSize = dataset_->GetInternalFields().RecordSize;
  Refresh();
}

void TVrkExprDBDataProvider::Refresh() {
  CheckDataset();
  CompareProc = dataset_->CompareStrings;
  UseFilterRecord = static_cast<bool>(dataset_->OnFilterRecord());
  // The record and its trailer (the address finds the record's blobs).
  RecordBuffer.assign(dataset_->RecBufSize, 0);
}

void TVrkExprDBDataProvider::GetFieldValue(int32_t FieldNo, Variant& Value) {
  CheckDataset();
  const uint8_t* buffer = UseActiveBuffer ? dataset_->RecBuf() : RecordBuffer.data();
  if (dataset_->IsMemoField(FieldNo)) {
    plat::data::TMemoryStream text;
    bool isNull = true;
    dataset_->GetFieldStream(buffer, FieldNo, text, isNull);
    Value = isNull ? Variant::Null() : Variant(text.ToString());
    return;
  }
  dataset_->DataSetGetFieldDataFromRecBufAsVariant(buffer, FieldNo, Value);
}

void TVrkExprDBDataProvider::GetRecordAddresses(TCompoundList& List) {
  CheckDataset();
  RangeStartRecNo = dataset_->GetRecordAddresses(List);
}

bool TVrkExprDBDataProvider::GotoRecord(uint32_t Address) {
  CheckDataset();
  // Read straight into this provider's copy: the dataset's current record stays as it is.
  dataset_->ReadRecordAt(Address, RecordBuffer.data());
  dataset_->SetRecordTrailer(RecordBuffer.data(), 0, Address);
  return true;
}

TInternalFieldItem* TVrkExprDBDataProvider::FindField(const TParserToken*, const std::string& FieldName) {
  CheckDataset();
  return GetFields() ? GetFields()->FindField(FieldName) : nullptr;
}

bool TVrkExprDBDataProvider::FilterRecord(uint32_t Address) {
  CheckDataset();
  return dataset_->FilterRecordAt(Address);
}

void TVrkExprDBDataProvider::CopyActiveRecord() {
  CheckDataset();
  if (RecordBuffer.size() < dataset_->RecBufSize) RecordBuffer.assign(dataset_->RecBufSize, 0);
  dataset_->CopyRecordBuffer(RecordBuffer.data());
}

// ---- TVrkFilterEvaluator --------------------------------------------------------------------

TVrkFilterEvaluator::TVrkFilterEvaluator(TVrkDataSet* Dataset)
    : provider_(std::make_unique<TVrkExprDBDataProvider>()), tableList_(std::make_unique<TTableList>()) {
  provider_->SetDataset(Dataset);
  SetDataProvider(provider_.get());
  TTableNameItem* item = tableList_->Add();
  item->TableName = Dataset->TableName();
  item->Alias.clear();
  item->SetFields(provider_->GetFields());
  SetTableList(tableList_.get());
  for (int32_t i = 0; i < Dataset->IndexMgr->Count(); ++i) {
    TIndexItem& index = *Dataset->IndexMgr->GetItem(i);
    TIndexQueryItem* q = IndexQueries().Add();
    q->SetBTree(&index.Tree(), Dataset->SortOrder());
    q->KeyFields = &index.Tree().KeyFields;
    q->IndexName = index.IndexName;
  }
}

TVrkFilterEvaluator::~TVrkFilterEvaluator() {
  SetTableList(nullptr);
  SetDataProvider(nullptr);
}

// ---- TFilterMgr -----------------------------------------------------------------------------

TFilterMgr::TFilterMgr() = default;

TFilterMgr::~TFilterMgr() {
  try {
    Deactivate();
  } catch (...) {
  }
}

void TFilterMgr::SetAddressOrder(bool Value) {
  AddressOrder = Value;
  if (!Value) PreparedFilters.Clear();
}

void TFilterMgr::NewEvaluator(TVrkDataSet* Dataset) {
  Deactivate();
  evaluator_.reset();
  evaluator_ = std::make_unique<TVrkFilterEvaluator>(Dataset);
  uint8_t options = 0;
  if (Dataset->FilterOptions().Has(plat::data::TFilterOption::foCaseInsensitive)) options |= foCaseInsensitive;
  if (Dataset->FilterOptions().Has(plat::data::TFilterOption::foNoPartialCompare)) options |= foNoPartialCompare;
  FilterText = Dataset->Filter();
  FilterOptions = options;
  evaluator_->SetFilterText(FilterText);
  evaluator_->SetFilterOptions(FilterOptions);
  evaluator_->SetMasterListRequired(MasterListRequired);
  evaluator_->SetNullIsUnknown(NullIsUnknown);
  evaluator_->SetAddressOrder(AddressOrder);
}

namespace {

// A caller's filter reveals the values of the fields it names: each needs Read data.
void CheckFilterFieldsReadable(const TVrkExprNode* Node, const TVrkDataSet& Dataset) {
  if (!Node) return;
  if (Node->Kind == enField)
    Dataset.CheckFieldsReadable(Node->Value.IsNullOrEmpty() ? Node->Token.Text : Node->Value.AsString());
  CheckFilterFieldsReadable(Node->Left, Dataset);
  CheckFilterFieldsReadable(Node->Right, Dataset);
  for (const TVrkExprNode* arg : Node->Args) CheckFilterFieldsReadable(arg, Dataset);
}

}  // namespace

bool TFilterMgr::Activate(TVrkDataSet* Dataset) {
  NewEvaluator(Dataset);
  // A text that does not parse is reported by Execute below.
  if (!Dataset->IsInternalTable() && evaluator_->ParseFilter() && evaluator_->Parser)
    CheckFilterFieldsReadable(evaluator_->Parser->Root(), *Dataset);
  ErrorText.clear();
  if (!evaluator_->Execute()) {
    ErrorText = evaluator_->GetErrorText();
    IndexLists();
    return false;
  }
  Active = true;
  IndexLists();
  return true;
}

bool TFilterMgr::ActivateWithExpr(TVrkDataSet* Dataset, const TVrkExpr* Expr, bool Replace) {
  NewEvaluator(Dataset);
  evaluator_->AssignExpr(Expr, Replace, coAND);
  Active = true;
  ErrorText = evaluator_->GetErrorText();
  IndexLists();
  return true;
}

void TFilterMgr::Deactivate() {
  if (evaluator_) evaluator_->Clear();
  Active = false;
  IndexLists();
}

void TFilterMgr::Refilter() {
  if (!evaluator_) return;
  evaluator_->Clear();
  evaluator_->Execute();
  PreparedFilters.Clear();
  IndexLists();
}

void TFilterMgr::RefreshProvider() {
  if (evaluator_) evaluator_->Provider().Refresh();
}

void TFilterMgr::IndexLists() {
  resultPos_.clear();
  masterPos_.clear();
  if (!evaluator_) return;
  const auto& result = evaluator_->ResultList;
  for (size_t i = 0; i < result.size(); ++i) resultPos_.emplace(result[i], static_cast<int32_t>(i));
  const auto& master = evaluator_->MasterList.First;
  for (size_t i = 0; i < master.size(); ++i) masterPos_.emplace(ItemToAddress(master[i]), static_cast<int32_t>(i));
}

const std::vector<uint32_t>& TFilterMgr::GetResultList() const {
  plat::data::Assert(evaluator_ != nullptr, kDataSetUnit, "ExprFilter is not assigned");
  return evaluator_->ResultList;
}

const std::vector<uint32_t>* TFilterMgr::GetResultListOrNil() const {
  return evaluator_ ? &evaluator_->ResultList : nullptr;
}

const TCompoundList& TFilterMgr::GetMasterList() const {
  plat::data::Assert(evaluator_ != nullptr, kDataSetUnit, "ExprFilter is not assigned");
  return evaluator_->MasterList;
}

void TFilterMgr::CheckEvaluator() const {
  plat::data::Assert(evaluator_ != nullptr, kDataSetUnit, "Filter allocation error. Current Filter has not been assigned");
}

bool TFilterMgr::Passes(uint32_t Address) {
  TVrkExprDBDataProvider& p = evaluator_->Provider();
  return !p.UseFilterRecord || p.FilterRecord(Address);
}

uint32_t TFilterMgr::GetFirstOrLast(bool First) {
  CheckEvaluator();
  const auto& result = evaluator_->ResultList;
  if (result.empty()) return 0;
  const uint32_t a = First ? result.front() : result.back();
  if (!evaluator_->Provider().UseFilterRecord) return a;
  return FindNearestRecAddr(a, First ? 3 : 1);
}

uint32_t TFilterMgr::MoveBy(uint32_t Address, int32_t Count) {
  CheckEvaluator();
  const auto& result = evaluator_->ResultList;
  auto it = resultPos_.find(Address);
  if (it == resultPos_.end()) return 0;
  const int64_t p = it->second;
  if (!evaluator_->Provider().UseFilterRecord) {
    const int64_t q = p + Count;
    return q >= 0 && q < static_cast<int64_t>(result.size()) ? result[static_cast<size_t>(q)] : 0;
  }
  if (Count == 0) return Address;
  const int64_t step = Count > 0 ? 1 : -1;
  int64_t counted = 0;
  for (int64_t q = p + step; q >= 0 && q < static_cast<int64_t>(result.size()); q += step) {
    if (Passes(result[static_cast<size_t>(q)]) && ++counted == std::abs(static_cast<int64_t>(Count)))
      return result[static_cast<size_t>(q)];
  }
  return 0;
}

uint32_t TFilterMgr::InternalFindNearestRecAddr(int32_t From, bool Forward) {
  if (AddressOrder)
    RaiseDatabaseError(err::InternalError, "TFilterMgr.InternalFindNearestRecAddr",
                       "Error in filter find nearest in active query");
  const auto& master = evaluator_->MasterList.First;
  for (int64_t q = From + (Forward ? 1 : -1); q >= 0 && q < static_cast<int64_t>(master.size());
       q += Forward ? 1 : -1) {
    const uint32_t a = ItemToAddress(master[static_cast<size_t>(q)]);
    if (resultPos_.count(a) && Passes(a)) return a;
  }
  return 0;
}

uint32_t TFilterMgr::FindNearestRecAddr(uint32_t Address, int32_t Mode) {
  CheckEvaluator();
  if (Address == 0 || evaluator_->ResultList.empty()) return 0;
  const auto& positions = AddressOrder ? resultPos_ : masterPos_;
  auto it = positions.find(Address);
  if (it == positions.end()) return 0;
  const int32_t p = it->second;
  const bool inResult = resultPos_.count(Address) != 0 && Passes(Address);
  switch (Mode) {
    case 0:
      return InternalFindNearestRecAddr(p, false);
    case 4:
      return InternalFindNearestRecAddr(p, true);
    case 1:
      return inResult ? Address : InternalFindNearestRecAddr(p, false);
    case 2:
      return inResult ? Address : 0;
    case 3:
      return inResult ? Address : InternalFindNearestRecAddr(p, true);
    case 5: {
      if (inResult) return Address;
      const uint32_t a = InternalFindNearestRecAddr(p, true);
      return a != 0 ? a : InternalFindNearestRecAddr(p, false);
    }
    default:
      return 0;
  }
}

int64_t TFilterMgr::GetRecNo(uint32_t Address) {
  CheckEvaluator();
  if (AddressOrder) return Address;
  auto it = masterPos_.find(Address);
  if (it == masterPos_.end()) return 0;
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(evaluator_->MasterList.Second[static_cast<size_t>(it->second)]));
}

bool TFilterMgr::IsRecordInFilter(uint32_t Address) {
  CheckEvaluator();
  if (!Active) return false;
  return resultPos_.count(Address) != 0 && Passes(Address);
}

int32_t TFilterMgr::GetRecordCount() {
  CheckEvaluator();
  if (!Active) return 0;
  const auto& result = evaluator_->ResultList;
  if (!evaluator_->Provider().UseFilterRecord) return static_cast<int32_t>(result.size());
  int32_t n = 0;
  for (uint32_t a : result) n += Passes(a) ? 1 : 0;
  return n;
}

}  // namespace sarnov
