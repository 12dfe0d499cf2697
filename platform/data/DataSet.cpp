#include "platform/data/DataSet.h"

#include <algorithm>
#include <mutex>

#include "platform/data/DataLink.h"
#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Snapshot.h"
#include "platform/data/Utf8.h"

namespace plat::data {

namespace {

constexpr int kMaxBufferCount = 1024;

std::mutex& AppHandlerMutex() {
  static std::mutex m;
  return m;
}
TDataSet::TErrorHandler& AppHandler() {
  static TDataSet::TErrorHandler h;
  return h;
}

bool IsEditState(TDataSetState s) { return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert; }

}  // namespace

TDataSet::TDataSet() : fields_(this) {
  fieldDefs_.SetUpdater([this] { InternalInitFieldDefs(); });
  indexDefs_.SetUpdater([this] { UpdateIndexDefs(); });
  fieldDefs_.SetOnChange([this] {
    if (!Loading()) DefChanged();
  });
  indexDefs_.SetOnChange([this] {
    if (!Loading()) DefChanged();
  });
}

TDataSet::~TDataSet() {
  const std::vector<TDataSource*> sources = dataSources_;
  for (TDataSource* s : sources) s->SetDataSet(nullptr);
}

void TDataSet::SetApplicationErrorHandler(TErrorHandler Handler) {
  std::lock_guard<std::mutex> lock(AppHandlerMutex());
  AppHandler() = std::move(Handler);
}

void TDataSet::DatabaseErrorText(const std::string& Message) const { throw EDatabaseError(Message); }

void TDataSet::RaiseClosed() const { DatabaseErrorText(texts::SDataSetClosed); }

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseErrorText(texts::SDataSetOpen);
}

// ---- Opening and closing -------------------------------------------------------------------

void TDataSet::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value) {
    DoEvent(BeforeOpen);
    try {
      OpenCursor();
    } catch (...) {
      try {
        CloseCursor();
      } catch (...) {
      }
      state_ = TDataSetState::dsInactive;
      throw;
    }
    SetState(TDataSetState::dsBrowse);
    DoEvent(AfterOpen);
    if (!IsEmpty()) DoEvent(AfterScroll);
  } else {
    DoEvent(BeforeClose);
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    DoEvent(AfterClose);
  }
}

void TDataSet::OpenCursor() {
  state_ = TDataSetState::dsOpening;
  InternalOpen();
  // Buffers only now: the record size is known after the field work of InternalOpen.
  int wanted = 1;
  for (TDataSource* s : dataSources_)
    for (TDataLink* l : s->Links()) wanted = std::max(wanted, l->BufferCount());
  wanted = std::min(wanted, kMaxBufferCount);
  buffers_.clear();
  ringStart_ = 0;
  for (int i = 0; i <= wanted; ++i) buffers_.push_back(AllocRecordBuffer());
  bufferCount_ = wanted;
  calcBuffer_ = nullptr;
  ClearBuffers();
  InternalFirst();
  GetNextRecords();
  bof_ = true;
}

void TDataSet::CloseCursor() {
  if (IsCursorOpen()) InternalClose();
  FreeBuffers();
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& b : buffers_)
    if (b) FreeRecordBuffer(b);
  buffers_.clear();
  ringStart_ = 0;
  bufferCount_ = 0;
  calcBuffer_ = nullptr;
  ClearBuffers();
}

// ---- Buffer ring ---------------------------------------------------------------------------

void TDataSet::ClearBuffers() {
  recordCount_ = 0;
  activeRecord_ = 0;
  currentRecord_ = -1;
  bof_ = true;
  eof_ = true;
}

void TDataSet::ActivateBuffers() {
  recordCount_ = 1;
  activeRecord_ = 0;
  currentRecord_ = 0;
  bof_ = false;
  eof_ = false;
}

// Moves buffer CurIndex to NewIndex, shifting the ones between by one. A move across the
// whole ring (a full window scrolled by one record) only turns the ring.
void TDataSet::MoveBuffer(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  const int last = static_cast<int>(buffers_.size()) - 1;
  if (CurIndex == 0 && NewIndex == last) {
    ringStart_ = ringStart_ + 1 == buffers_.size() ? 0 : ringStart_ + 1;
    return;
  }
  if (CurIndex == last && NewIndex == 0) {
    ringStart_ = ringStart_ == 0 ? buffers_.size() - 1 : ringStart_ - 1;
    return;
  }
  const TRecordBuffer moved = Buf(CurIndex);
  if (CurIndex < NewIndex)
    for (int i = CurIndex; i < NewIndex; ++i) Buf(i) = Buf(i + 1);
  else
    for (int i = CurIndex; i > NewIndex; --i) Buf(i) = Buf(i - 1);
  Buf(NewIndex) = moved;
}

void TDataSet::UnwrapBuffers() {
  if (ringStart_ == 0) return;
  std::rotate(buffers_.begin(), buffers_.begin() + static_cast<std::ptrdiff_t>(ringStart_), buffers_.end());
  ringStart_ = 0;
}

TRecordBuffer TDataSet::ActiveBuffer() const {
  if (buffers_.empty()) return nullptr;
  return Buf(activeRecord_);
}

void TDataSet::SetActiveRecordIndex(int Index) {
  if (Index >= 0 && Index < std::max(recordCount_, 1) && !buffers_.empty()) activeRecord_ = Index;
}

void TDataSet::SetCurrentRecord(int Index) {
  if (currentRecord_ == Index) return;
  TRecordBuffer buffer = Buf(Index);
  switch (GetBookmarkFlag(buffer)) {
    case TBookmarkFlag::bfCurrent:
    case TBookmarkFlag::bfInserted: InternalSetToRecord(buffer); break;
    case TBookmarkFlag::bfBOF: InternalFirst(); break;
    case TBookmarkFlag::bfEOF: InternalLast(); break;
  }
  currentRecord_ = Index;
}

void TDataSet::UpdateCursorPos() {
  if (recordCount_ > 0) SetCurrentRecord(activeRecord_);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = TGetMode::gmNext;
  if (recordCount_ > 0) {
    SetCurrentRecord(recordCount_ - 1);
    if (state_ == TDataSetState::dsInsert && currentRecord_ == activeRecord_ &&
        GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent)
      mode = TGetMode::gmCurrent;
  }
  const bool ok = GetRecord(Buf(recordCount_), mode, true) == TGetResult::grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else if (recordCount_ < bufferCount_) {
    ++recordCount_;
  } else {
    MoveBuffer(0, recordCount_);
  }
  currentRecord_ = recordCount_ - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (recordCount_ > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(Buf(recordCount_), TGetMode::gmPrior, true) == TGetResult::grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (recordCount_ == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(recordCount_, 0);
    if (recordCount_ < bufferCount_) {
      ++recordCount_;
      ++activeRecord_;
    }
  }
  currentRecord_ = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (recordCount_ < bufferCount_ && GetPriorRecord()) ++n;
  return n;
}

void TDataSet::SetBufferCount(int Value) {
  Value = std::clamp(Value, 1, kMaxBufferCount);
  if (Value == bufferCount_ || buffers_.empty()) return;
  if (Value < bufferCount_) {
    const int delta = activeRecord_ + 1 - Value;
    if (delta > 0) {  // drop records from the front so the active one stays in the ring
      for (int i = 0; i < delta; ++i) MoveBuffer(0, bufferCount_);
      activeRecord_ -= delta;
      recordCount_ -= delta;
    }
    recordCount_ = std::min(recordCount_, Value);
    UnwrapBuffers();
    for (size_t i = static_cast<size_t>(Value) + 1; i < buffers_.size(); ++i) FreeRecordBuffer(buffers_[i]);
    buffers_.resize(static_cast<size_t>(Value) + 1);
    CursorPosChanged();
  } else {
    UnwrapBuffers();
    while (buffers_.size() < static_cast<size_t>(Value) + 1) buffers_.push_back(AllocRecordBuffer());
  }
  bufferCount_ = Value;
  GetNextRecords();
  if (recordCount_ > 0) GetPriorRecords();  // a larger window near the end fills backwards
}

void TDataSet::UpdateBufferCount() {
  if (buffers_.empty()) return;
  int wanted = 1;
  for (TDataSource* s : dataSources_)
    for (TDataLink* l : s->Links()) wanted = std::max(wanted, l->BufferCount());
  SetBufferCount(wanted);
}

// ---- Navigation ----------------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  bof_ = true;
  DataEvent(TDataEvent::deDataSetChange);
  DoEvent(AfterScroll);
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  eof_ = true;
  DataEvent(TDataEvent::deDataSetChange);
  DoEvent(AfterScroll);
}

int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  int result = 0;
  DoEvent(BeforeScroll);
  if ((Distance > 0 && !eof_) || (Distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    int scrollCount = 0;
    auto finish = [&] { DataEvent(TDataEvent::deDataSetScroll, nullptr, scrollCount); };
    try {
      while (Distance > 0) {
        if (activeRecord_ < recordCount_ - 1) {
          ++activeRecord_;
        } else {
          const int shift = recordCount_ < bufferCount_ ? 0 : 1;
          if (GetNextRecord()) {
            scrollCount -= shift;
            if (activeRecord_ < recordCount_ - 1) ++activeRecord_;
          } else {
            eof_ = true;
            break;
          }
        }
        --Distance;
        ++result;
      }
      while (Distance < 0) {
        if (activeRecord_ > 0) {
          --activeRecord_;
        } else {
          const int shift = recordCount_ < bufferCount_ ? 0 : 1;
          if (GetPriorRecord()) {
            scrollCount += shift;
            if (activeRecord_ > 0) --activeRecord_;
          } else {
            bof_ = true;
            break;
          }
        }
        ++Distance;
        --result;
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
    DoEvent(AfterScroll);
  }
  return result;
}

void TDataSet::Resync(TResyncModes Mode) {
  // A closed dataset has no buffers to read into.
  if (static_cast<size_t>(recordCount_) >= buffers_.size()) {
    CheckActive();
    return;
  }
  TRecordBuffer scratch = Buf(recordCount_);
  if (Mode.Has(TResyncMode::rmExact)) {
    CursorPosChanged();
    if (GetRecord(scratch, TGetMode::gmCurrent, true) != TGetResult::grOK)
      DatabaseErrorText(texts::SRecordNotFound);
  } else if (GetRecord(scratch, TGetMode::gmCurrent, false) != TGetResult::grOK &&
             GetRecord(scratch, TGetMode::gmNext, false) != TGetResult::grOK &&
             GetRecord(scratch, TGetMode::gmPrior, false) != TGetResult::grOK) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange);
    return;
  }
  int count = Mode.Has(TResyncMode::rmCenter) ? (bufferCount_ - 1) / 2 : activeRecord_;
  MoveBuffer(recordCount_, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(TDataEvent::deDataSetChange);
    throw;
  }
  DataEvent(TDataEvent::deDataSetChange);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
}

int TDataSet::GetRecordCount() { return -1; }

// ---- Editing -------------------------------------------------------------------------------

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseErrorText(texts::SDataSetReadOnly);
}

void TDataSet::CheckOperation(const std::function<void()>& Operation, const TDataSetErrorEvent& ErrorEvent) {
  for (;;) {
    try {
      UpdateCursorPos();
      Operation();
      return;
    } catch (const EDatabaseError& e) {
      TDataAction action = TDataAction::daFail;
      if (ErrorEvent) ErrorEvent(*this, e, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) Abort();
    }
  }
}

void TDataSet::Edit() {
  if (IsEditState(state_)) return;
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoEvent(BeforeEdit);
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange);
  DoEvent(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoEvent(BeforeInsert);
  DoEvent(BeforeScroll);
}

void TDataSet::InitRecord(TRecordBuffer Buffer) {
  InternalInitRecord(Buffer);
  ClearCalcFields(Buffer);
  SetBookmarkFlag(Buffer, TBookmarkFlag::bfInserted);
}

void TDataSet::Insert() {
  BeginInsertAppend();
  const TBookmark oldCurrent = GetBookmark();
  MoveBuffer(recordCount_, activeRecord_);
  CursorPosChanged();  // the buffer under the cursor may have moved
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (recordCount_ == 0)
    SetBookmarkFlag(buffer, TBookmarkFlag::bfBOF);
  else
    SetBookmarkData(buffer, oldCurrent);
  if (recordCount_ < bufferCount_) ++recordCount_;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = Buf(0);
  InitRecord(buffer);
  SetBookmarkFlag(buffer, TBookmarkFlag::bfEOF);
  recordCount_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::EndInsertAppend() {
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    SetState(TDataSetState::dsBrowse);
    Resync({});
    throw;
  }
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange);
  DoEvent(AfterInsert);
  DoEvent(AfterScroll);
}

void TDataSet::DoOnNewRecord() { DoEvent(OnNewRecord); }

void TDataSet::UpdateRecord() {
  if (!IsEditState(state_) && state_ != TDataSetState::dsSetKey) DatabaseErrorText(texts::SNotEditing);
  DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::CheckRequiredFields() {
  for (const auto& f : fields_)
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == TFieldKind::fkData && f->IsNull())
      DatabaseErrorText(texts::FormatText(texts::SFieldRequired, {f->DisplayName()}));
}

void TDataSet::ReturnToBrowse() {
  SetState(TDataSetState::dsBrowse);
  Resync({});
}

void TDataSet::Post() {
  if (state_ == TDataSetState::dsSetKey) {
    SetState(TDataSetState::dsBrowse);
    return;
  }
  UpdateRecord();
  if (!IsEditState(state_)) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoEvent(BeforePost);
  CheckRequiredFields();
  CheckOperation([this] { InternalPost(); }, OnPostError);
  ReturnToBrowse();
  DoEvent(AfterPost);
}

void TDataSet::Cancel() {
  if (!IsEditState(state_)) return;
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoEvent(BeforeCancel);
  const bool scrollEvents = state_ == TDataSetState::dsInsert;
  if (scrollEvents) DoEvent(BeforeScroll);
  UpdateCursorPos();
  InternalCancel();
  ReturnToBrowse();
  DoEvent(AfterCancel);
  if (scrollEvents) DoEvent(AfterScroll);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
    if (state_ == TDataSetState::dsSetKey) SetState(TDataSetState::dsBrowse);
    else Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseErrorText(texts::SDataSetEmpty);
  CheckCanModify();
  DataEvent(TDataEvent::deCheckBrowseMode);
  DoEvent(BeforeDelete);
  DoEvent(BeforeScroll);
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  ReturnToBrowse();
  DoEvent(AfterDelete);
  DoEvent(AfterScroll);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode);
  switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      UpdateRecord();
      if (modified_) Post();
      else Cancel();
      break;
    case TDataSetState::dsSetKey: SetState(TDataSetState::dsBrowse); break;
    default: break;
  }
}

// ---- Bookmarks -----------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  TBookmark bm;
  const bool usable = state_ == TDataSetState::dsBrowse || IsEditState(state_);
  if (usable && recordCount_ > 0 && GetBookmarkFlag(ActiveBuffer()) == TBookmarkFlag::bfCurrent)
    GetBookmarkData(ActiveBuffer(), bm);
  return bm;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoEvent(BeforeScroll);
  InternalGotoBookmark(Bookmark);
  TResyncModes modes{TResyncMode::rmExact, TResyncMode::rmCenter};
  Resync(modes);
  DoEvent(AfterScroll);
}

// ---- Fields --------------------------------------------------------------------------------

std::vector<TField*> TDataSet::GetFieldList(std::string_view FieldNames) const {
  std::vector<TField*> list;
  for (const std::string& name : SplitFieldNames(FieldNames)) list.push_back(&FieldByName(name));
  return list;
}

void TDataSet::CreateFields() {
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const TFieldDef& def = fieldDefs_.Items(i);
    if (def.InternalCalcField) continue;
    std::unique_ptr<TField> field = CreateFieldForType(def.DataType, def.Size);
    if (!field) continue;
    field->SetFieldName(def.Name);
    field->SetRequired(def.Required);
    field->SetFieldNo(def.FieldNo);
    fields_.Add(std::move(field));
  }
}

void TDataSet::BindFields(bool Binding) {
  calcFieldsSize_ = 0;
  for (const auto& f : fields_) {
    if (!Binding) continue;
    if (f->IsCalculated()) {
      f->SetFieldNo(-1);
      f->SetOffset(calcFieldsSize_);
      calcFieldsSize_ += f->DataSize() + 1;
    } else {
      const TFieldDef* def = fieldDefs_.Find(f->FieldName());
      if (!def) DatabaseErrorText(texts::FormatText(texts::SFieldNotFound, {f->FieldName()}));
      f->SetFieldNo(def->FieldNo);
    }
  }
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode) {
  DatabaseErrorText(texts::FormatText(texts::SFieldAccessError, {Field ? Field->FieldName() : "", "a blob"}));
}

// ---- Calculated fields ---------------------------------------------------------------------

Variant TDataSet::GetStateFieldValue(TDataSetState State, TField* Field) {
  if (!Field || (Field->FieldKind() != TFieldKind::fkData && Field->FieldKind() != TFieldKind::fkInternalCalc))
    return Variant::Null();
  const TDataSetState saved = SetTempState(State);
  try {
    Variant value = Field->Value();
    RestoreState(saved);
    return value;
  } catch (...) {
    RestoreState(saved);
    throw;
  }
}

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (calcFieldsSize_ <= 0) return;
  const TDataSetState saved = state_;
  state_ = TDataSetState::dsCalcFields;
  try {
    CalculateFields(Buffer);
  } catch (...) {
    state_ = saved;
    throw;
  }
  state_ = saved;
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  calcBuffer_ = Buffer;
  ClearCalcFields(Buffer);
  DoEvent(OnCalcFields);
}

// ---- States and events ---------------------------------------------------------------------

void TDataSet::SetState(TDataSetState Value) {
  if (state_ == Value) return;
  state_ = Value;
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState);
}

TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState old = state_;
  state_ = Value;
  ++disableCount_;
  return old;
}

void TDataSet::RestoreState(TDataSetState Value) {
  state_ = Value;
  if (disableCount_ > 0) --disableCount_;
}

void TDataSet::DisableControls() {
  if (disableCount_ == 0) {
    disableState_ = state_;
    enableEvent_ = TDataEvent::deDataSetChange;
  }
  ++disableCount_;
}

void TDataSet::EnableControls() {
  if (disableCount_ == 0) return;
  if (--disableCount_ != 0) return;
  if (disableState_ != state_) DataEvent(TDataEvent::deUpdateState);
  if (disableState_ != TDataSetState::dsInactive && state_ != TDataSetState::dsInactive)
    DataEvent(enableEvent_);
}

void TDataSet::DataEvent(TDataEvent Event, TField* Field, int Count) {
  switch (Event) {
    case TDataEvent::deFieldChange:
      if (Field) {
        if (Field->FieldKind() == TFieldKind::fkData || Field->FieldKind() == TFieldKind::fkInternalCalc)
          modified_ = true;
        if (state_ != TDataSetState::dsSetKey && AutoCalcFields && calcFieldsSize_ > 0 && ActiveBuffer())
          GetCalcFields(ActiveBuffer());
        Field->Change();
      }
      break;
    case TDataEvent::dePropertyChange: fieldDefs_.SetUpdated(false); break;
    default: break;
  }
  if (!ControlsDisabled()) {
    if (dataSources_.size() == 1) {
      dataSources_.front()->DataEvent(Event, Field, Count);  // the usual one source: no copy
    } else if (!dataSources_.empty()) {
      const TSnapshot<TDataSource> sources(dataSources_);
      for (TDataSource* s : sources) s->DataEvent(Event, Field, Count);
    }
  } else if ((Event == TDataEvent::deUpdateState && state_ == TDataSetState::dsInactive) ||
             Event == TDataEvent::deLayoutChange) {
    enableEvent_ = TDataEvent::deLayoutChange;
  } else if (enableEvent_ != TDataEvent::deLayoutChange) {
    enableEvent_ = TDataEvent::deDataSetChange;
  }
}

void TDataSet::AddDataSource(TDataSource* Source) {
  if (std::find(dataSources_.begin(), dataSources_.end(), Source) == dataSources_.end())
    dataSources_.push_back(Source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  dataSources_.erase(std::remove(dataSources_.begin(), dataSources_.end(), Source), dataSources_.end());
  UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(TDataSource* DataSource) {
  int guard = 0;
  while (DataSource && guard++ < 10000) {
    TDataSet* ds = DataSource->DataSet();
    if (!ds) break;
    if (ds == this) return true;
    DataSource = ds->GetDataSource();
  }
  return false;
}

void TDataSet::InternalHandleException() {
  std::exception_ptr ex = std::current_exception();
  if (!ex) return;
  if (OnHandleException) {
    OnHandleException(ex);
    return;
  }
  TErrorHandler handler;
  {
    std::lock_guard<std::mutex> lock(AppHandlerMutex());
    handler = AppHandler();
  }
  if (handler)
    handler(ex);
  else
    std::rethrow_exception(ex);
}

// ---- Search --------------------------------------------------------------------------------

bool TDataSet::FindRecord(bool, bool) { return false; }

namespace {

// Whether a field value matches a key value under the locate options.
bool KeyMatches(const Variant& value, const Variant& key, TLocateOptions options) {
  if (value.IsNullOrEmpty() || key.IsNullOrEmpty()) return value.IsNullOrEmpty() && key.IsNullOrEmpty();
  if (value.IsText() && key.IsText()) {
    std::string v = value.AsString(), k = key.AsString();
    if (options.Has(TLocateOption::loCaseInsensitive)) {
      v = Utf8Upper(v);
      k = Utf8Upper(k);
    }
    if (options.Has(TLocateOption::loPartialKey)) return v.compare(0, k.size(), k) == 0;
    return v == k;
  }
  try {
    return CompareVariants(value, key, false) == TCompareResult::Equal;
  } catch (const EVariantError&) {
    return false;
  }
}

}  // namespace

bool TDataSet::Locate(std::string_view KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  CheckBrowseMode();
  const std::vector<TField*> fields = GetFieldList(KeyFields);
  auto keyAt = [&](size_t i) -> const Variant& {
    return KeyValues.IsArray() ? KeyValues.AsArray().at(i) : KeyValues;
  };
  if (KeyValues.IsArray() && KeyValues.AsArray().size() != fields.size())
    DatabaseErrorText(texts::SRecordNotFound);
  const TBookmark start = GetBookmark();
  bool found = false;
  DisableControls();
  try {
    First();
    while (!eof_ && !found) {
      found = true;
      for (size_t i = 0; i < fields.size() && found; ++i) found = KeyMatches(fields[i]->Value(), keyAt(i), Options);
      if (!found) Next();
    }
    if (!found && !start.empty() && BookmarkValid(start)) GotoBookmark(start);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  found_ = found;
  return found;
}

Variant TDataSet::Lookup(std::string_view KeyFields, const Variant& KeyValues, std::string_view ResultFields) {
  const TBookmark start = GetBookmark();
  Variant result = Variant::Null();
  DisableControls();
  try {
    if (Locate(KeyFields, KeyValues, {})) {
      const std::vector<TField*> out = GetFieldList(ResultFields);
      if (out.size() == 1) {
        result = out[0]->Value();
      } else {
        VariantArray values;
        for (TField* f : out) values.push_back(f->Value());
        result = Variant(std::move(values));
      }
    }
    if (!start.empty() && BookmarkValid(start)) GotoBookmark(start);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  return result;
}

}  // namespace plat::data
