#include "platform/data/DataLink.h"

#include <algorithm>

#include "platform/data/DataSet.h"
#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Snapshot.h"

namespace plat::data {

namespace {
bool IsEditing(TDataSetState s) {
  return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert || s == TDataSetState::dsSetKey;
}
}  // namespace

// ---- TDataSource ---------------------------------------------------------------------------

TDataSource::~TDataSource() {
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* l : links) l->TDataLink::SetDataSource(nullptr);
  if (dataSet_) dataSet_->RemoveDataSource(this);
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == dataSet_) return;
  if (Value && IsLinkedTo(Value)) throw EDatabaseError(texts::SCircularDataLink);
  if (dataSet_) dataSet_->RemoveDataSource(this);
  dataSet_ = Value;
  if (dataSet_) dataSet_->AddDataSource(this);
  NotifyState();
}

void TDataSource::SetEnabled(bool Value) {
  enabled_ = Value;
  NotifyState();
}

bool TDataSource::IsLinkedTo(TDataSet* DataSet) const {
  int guard = 0;
  while (DataSet && guard++ < 10000) {
    TDataSource* source = DataSet->GetDataSource();
    if (!source) break;
    if (source == this) return true;
    DataSet = source->DataSet();
  }
  return false;
}

void TDataSource::Edit() {
  if (AutoEdit && state_ == TDataSetState::dsBrowse && dataSet_) dataSet_->Edit();
}

void TDataSource::NotifyState() {
  const TDataSetState newState = enabled_ && dataSet_ ? dataSet_->State() : TDataSetState::dsInactive;
  const bool changed = newState != state_;
  state_ = newState;
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* l : links) l->UpdateState();
  if (changed && OnStateChange) OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent Event, TField* Field, int Count) {
  if (Event == TDataEvent::deUpdateState) {
    NotifyState();
    return;
  }
  if (state_ == TDataSetState::dsInactive) return;
  if (links_.size() == 1) {
    links_.front()->DataEvent(Event, Field, Count);  // the usual one link: no copy
  } else {
    const TSnapshot<TDataLink> links(links_);
    for (TDataLink* l : links) l->DataEvent(Event, Field, Count);
  }
  switch (Event) {
    case TDataEvent::deFieldChange:
      if (OnDataChange) OnDataChange(*this, Field);
      break;
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default: break;
  }
}

void TDataSource::AddLink(TDataLink* Link) {
  if (std::find(links_.begin(), links_.end(), Link) == links_.end()) links_.push_back(Link);
  if (dataSet_) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* Link) {
  links_.erase(std::remove(links_.begin(), links_.end(), Link), links_.end());
  if (dataSet_) dataSet_->UpdateBufferCount();
}

// ---- TDataLink -----------------------------------------------------------------------------

TDataLink::~TDataLink() {
  if (dataSource_) dataSource_->RemoveLink(this);
  dataSource_ = nullptr;
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == dataSource_) return;
  if (dataSource_) dataSource_->RemoveLink(this);
  dataSource_ = Value;
  if (dataSource_) dataSource_->AddLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }

void TDataLink::UpdateState() {
  TDataSet* ds = DataSet();
  SetActive(dataSource_ && dataSource_->Enabled() && ds && ds->Active() &&
            dataSource_->State() != TDataSetState::dsInactive);
  SetEditing(active_ && IsEditing(dataSource_->State()));
}

void TDataLink::SetActive(bool Value) {
  if (Value == active_) return;
  active_ = Value;
  if (Value)
    UpdateRange();
  else
    firstRecord_ = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (Value == editing_) return;
  editing_ = Value;
  EditingChanged();
}

void TDataLink::SetBufferCount(int Value) {
  bufferCount_ = std::max(1, Value);
  if (TDataSet* ds = DataSet()) ds->UpdateBufferCount();
  if (active_) UpdateRange();
}

void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (!ds) return;
  const int active = ds->ActiveRecord();
  const int low = std::max(0, active - bufferCount_ + 1);
  const int high = std::min(std::max(0, ds->BufferCount() - bufferCount_), active);
  firstRecord_ = std::clamp(firstRecord_, low, std::max(low, high));
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (!ds || !dataSource_ || dataSource_->State() == TDataSetState::dsSetKey) return 0;
  return ds->ActiveRecord() - firstRecord_;
}

void TDataLink::SetActiveRecord(int Value) {
  if (TDataSet* ds = DataSet(); ds && dataSource_->State() != TDataSetState::dsSetKey)
    ds->SetActiveRecordIndex(Value + firstRecord_);
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!ds) return 0;
  if (dataSource_->State() == TDataSetState::dsSetKey) return 1;
  return std::clamp(ds->FilledCount() - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Edit() {
  if (!ReadOnly && dataSource_) dataSource_->Edit();
  return editing_;
}

void TDataLink::UpdateRecord() {
  if (updating_) return;
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent Event, TField* Field, int Count) {
  if (Event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (Event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!updating_) RecordChanged(Field);
      break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange: {
      int distance = 0;
      if (dataSource_->State() != TDataSetState::dsSetKey) {
        // The ring shifted by Count buffers; keep the window on its records, then keep the
        // active record inside it. Distance: how far the window moved over the records.
        const int kept = firstRecord_ + (Event == TDataEvent::deDataSetScroll ? Count : 0);
        firstRecord_ = kept;
        UpdateRange();
        distance = firstRecord_ - kept;
      }
      if (Event == TDataEvent::deDataSetChange)
        DataSetChanged();
      else if (Event == TDataEvent::deDataSetScroll)
        DataSetScrolled(distance);
      else
        LayoutChanged();
      break;
    }
    case TDataEvent::deUpdateRecord: UpdateRecord(); break;
    case TDataEvent::deCheckBrowseMode: CheckBrowseMode(); break;
    case TDataEvent::deFocusControl: FocusControl(Field); break;
    default: break;
  }
}

// ---- TMasterDataLink -----------------------------------------------------------------------

void TMasterDataLink::SetDataSource(TDataSource* Value) {
  if (Value && detail_ && detail_->IsLinkedTo(Value)) throw EDatabaseError(texts::SCircularDataLink);
  TDataLink::SetDataSource(Value);
}

void TMasterDataLink::SetFieldNames(const std::string& Value) {
  fieldNames_ = Value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) {
    try {
      fields_ = DataSet()->GetFieldList(fieldNames_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
  if (detail_ && detail_->Active()) {
    if (Active() && !fields_.empty()) {
      if (OnMasterChange) OnMasterChange();
    } else if (OnMasterDisable) {
      OnMasterDisable();
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_ && detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (DataSource()->State() == TDataSetState::dsSetKey || !detail_ || !detail_->Active() || fields_.empty()) return;
  if (Field && std::find(fields_.begin(), fields_.end(), Field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange();
}

}  // namespace plat::data
