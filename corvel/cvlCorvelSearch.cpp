// TCorvel: filters, find, locate and lookup, ranges and the master-detail link.
#include <cstring>

#include "corvel/cvlCodePage.h"
#include "corvel/cvlConst.h"
#include "corvel/cvlCorvel.h"
#include "corvel/wzCorvComm.h"
#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"

namespace corvel {

using plat::data::EDatabaseError;
using plat::data::TDataSetState;
using plat::data::TField;
using plat::data::TLocateOption;
using plat::data::TLocateOptions;
using plat::data::Variant;

namespace {

[[noreturn]] void Raise(const std::string& Text) { throw EDatabaseError(Text); }

}  // namespace

// ---- Filters --------------------------------------------------------------------------------

void TCorvel::ApplyFilterFlags() { IFace.SetFilterFlags(EventFilterOn, ExpressionFilterOn); }

// The engine filter switched off and on again, so every record is tested anew.
void TCorvel::RestartFilter() {
  ApplyFilterFlags();
  IFace.SetFilterActive(false);
  IFace.SetFilterActive(true);
}

bool TCorvel::CachedFilter(const uint8_t* Record) {
  std::memcpy(FilterBuffer.data(), Record, size_t(RecordSize));
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  try {
    const bool accept = ExpressionFilterOn && ExprFilter.Active ? ExprFilter.Evaluate() : false;
    RestoreState(saved);
    return accept;
  } catch (...) {
    RestoreState(saved);
    throw;
  }
}

bool TCorvel::LiveFilter(const uint8_t* Record) {
  std::memcpy(FilterBuffer.data(), Record, size_t(RecordSize));
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  try {
    bool accept = true;
    if (EventFilterOn && OnFilterRecord()) OnFilterRecord()(*this, accept);
    RestoreState(saved);
    return accept;
  } catch (...) {
    RestoreState(saved);
    throw;
  }
}

void TCorvel::SetFiltered(bool Value) {
  if (!Active()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (Value != Filtered()) {
    FilterPending = false;
    ExprFilter.SetActive(Value);
    ExpressionFilterOn = ExprFilter.Active;
    ApplyFilterFlags();
    IFace.SetFilterActive(Value);
    TDataSet::SetFiltered(Value);
  }
  First();
}

void TCorvel::SetFilterOptions(plat::data::TFilterOptions Value) {
  TDataSet::SetFilterOptions(Value);
  if (Active() && Filtered()) {
    ExprFilter.SetActive(true);
    ExpressionFilterOn = ExprFilter.Active;
    RestartFilter();
    First();
  }
}

void TCorvel::SetFilterText(const std::string& Value) {
  const bool changed = Value != Filter();
  TDataSet::SetFilterText(Value);
  if (Active() && Filtered() && changed) {
    ExprFilter.SetActive(true);
    ExpressionFilterOn = ExprFilter.Active;
    RestartFilter();
    First();
  }
}

void TCorvel::SetOnFilterRecord(TFilterRecordEvent Value) {
  EventFilterOn = static_cast<bool>(Value);
  TDataSet::SetOnFilterRecord(std::move(Value));
  if (Active() && Filtered()) {
    RestartFilter();
    First();
  }
}

// ---- Find -----------------------------------------------------------------------------------

bool TCorvel::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(*this);
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  const bool temporary = !Filtered();
  // Put back the unfiltered state on every exit, a failing search included.
  auto restore = [&] {
    if (!temporary) return;
    IFace.SetFilterActive(false);
    ExprFilter.SetActive(false);
    ExpressionFilterOn = false;
    ApplyFilterFlags();
  };
  try {
    if (temporary) {
      ExprFilter.SetActive(true);
      ExpressionFilterOn = ExprFilter.Active;
      ApplyFilterFlags();
      IFace.SetFilterActive(false);
      IFace.SetFilterActive(true);
    }
    if (Restart)
      GoForward ? IFace.First() : IFace.Last();
    else
      GoForward ? IFace.Next() : IFace.Prior();
    const bool found = IFace.LastStatus();
    restore();
    SetFound(found);
  } catch (...) {
    try {
      restore();
    } catch (...) {
    }
    throw;
  }
  if (Found()) {
    Resync({plat::data::TResyncMode::rmExact, plat::data::TResyncMode::rmCenter});
    if (AfterScroll) AfterScroll(*this);
  }
  return Found();
}

// ---- Locate and lookup ----------------------------------------------------------------------

bool TCorvel::LocateCore(std::string_view KeyFields, const Variant& KeyValues, TLocateOptions Options, bool MoveToIt) {
  CheckBrowseMode();
  UpdateCursorPos();
  CursorPosChanged();
  const std::vector<TField*> fields = GetFieldList(KeyFields);
  for (TField* f : fields)
    if (f->IsBlob() || f->IsCalculated()) Raise(f->FieldName() + SNotLocateField);
  if (fields.empty()) return false;
  if (KeyValues.IsArray() && KeyValues.AsArray().size() != fields.size()) return false;
  std::vector<int32_t> fieldNos;
  for (TField* f : fields) fieldNos.push_back(f->FieldNo() - 1);

  int32_t partialLength = 0;
  {
    const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
    try {
      InternalInitRecord(FilterBuffer.data());
      for (size_t i = 0; i < fields.size(); ++i) {
        const Variant& v = KeyValues.IsArray() ? KeyValues.AsArray()[i] : KeyValues;
        if (v.IsNullOrEmpty())
          fields[i]->Clear();
        else
          fields[i]->SetValue(v);
      }
      TField* last = fields.back();
      const TFieldInfo* info = InfoOf(last);
      if (Options.Has(TLocateOption::loPartialKey) && info && info->Type == 'S')
        partialLength = int32_t(strnlen(reinterpret_cast<const char*>(FilterBuffer.data() + info->Offset),
                                        size_t(info->Size)));
    } catch (const ECodePageError&) {
      // A key the code page cannot hold matches no stored text.
      RestoreState(saved);
      return false;
    } catch (...) {
      RestoreState(saved);
      throw;
    }
    RestoreState(saved);
  }
  const bool ci = Options.Has(TLocateOption::loCaseInsensitive);
  const bool partial = Options.Has(TLocateOption::loPartialKey) && partialLength > 0;
  int32_t index = IFace.FindIndexForFields(fieldNos, !ci, partial ? fieldNos.back() : -1);
  if (Options.Has(TLocateOption::loPartialKey) && index >= 0) {
    std::string name, list;
    int32_t options = 0;
    IFace.GetIndexDef(index, name, list, options);
    if (options & kIndexDescending) index = -1;
  }
  return IFace.Locate(fieldNos, FilterBuffer.data(), MoveToIt, ci, partial ? partialLength : 0, index);
}

bool TCorvel::Locate(std::string_view KeyFields, const Variant& KeyValues, TLocateOptions Options) {
  if (BeforeScroll) BeforeScroll(*this);
  const bool found = LocateCore(KeyFields, KeyValues, Options, true);
  SetFound(found);
  if (found) {
    Resync({plat::data::TResyncMode::rmExact, plat::data::TResyncMode::rmCenter});
    if (AfterScroll) AfterScroll(*this);
  }
  return found;
}

Variant TCorvel::Lookup(std::string_view KeyFields, const Variant& KeyValues, std::string_view ResultFields) {
  if (!LocateCore(KeyFields, KeyValues, {}, false)) return Variant::Null();
  const std::vector<TField*> out = GetFieldList(ResultFields);
  uint8_t* calc = LookupBuffer.data();
  std::memset(calc, 0, LookupBuffer.size());
  std::memcpy(calc, FilterBuffer.data(), size_t(RecordSize));
  GetCalcFields(calc);
  const TDataSetState saved = SetTempState(TDataSetState::dsCalcFields);
  CalcOverride = calc;
  Variant result;
  try {
    if (out.size() == 1) {
      result = out[0]->Value();
    } else {
      plat::data::VariantArray values;
      for (TField* f : out) values.push_back(f->Value());
      result = Variant(std::move(values));
    }
  } catch (...) {
    CalcOverride = nullptr;
    RestoreState(saved);
    throw;
  }
  CalcOverride = nullptr;
  RestoreState(saved);
  return result;
}

// ---- Ranges ---------------------------------------------------------------------------------

bool TCorvel::IsIndexField(const TField* Field) {
  if (!Field || !IFace.IsOpen()) return false;
  for (int32_t i = 0; i < IFace.IndexKeyFieldCount(); ++i)
    if (plat::data::SameName(Field->FieldName(), StoredToUtf8(IFace.IndexFieldName(i)))) return true;
  return false;
}

void TCorvel::SetRange(const std::vector<std::string>& LowValues, int32_t LowLast, int32_t HighLast,
                       const std::vector<std::string>& HighValues) {
  CheckBrowseMode();
  if (!IndexName_.empty() && IndexName() != IndexName_) SelectIndex(IndexName_);
  // The key fields of the low and high key buffers, for reading them in the set-key state.
  const int32_t keyCount = IFace.IndexKeyFieldCount();
  auto convert = [&](const std::vector<std::string>& Values, int32_t Last, int Which) {
    std::vector<std::string> stored;
    std::vector<uint8_t>& buf = KeyBuffers[Which];
    std::memset(buf.data(), 0, buf.size());
    for (int32_t i = 0; i < keyCount; ++i) {
      TField* f = FindField(StoredToUtf8(IFace.IndexFieldName(i)));
      const bool given = i <= Last && i < int32_t(Values.size());
      std::string text;
      if (given) {
        const std::string& v = Values[size_t(i)];
        text = v == "Nil" || v == "Null" || v == "NIL" || v == "NULL" ? v : ToStored(f, v, std::string::npos);
        stored.push_back(text);
      }
      const TFieldInfo* info = InfoOf(f);
      if (!info || !given || stored.back() == "Nil" || stored.back() == "Null" || stored.back() == "NIL" ||
          stored.back() == "NULL" || info->Type == 'R')
        continue;
      bool has = false;
      try {
        std::string cut = info->Type == 'S' ? text.substr(0, size_t(info->Size - 1)) : text;
        StrToFieldValue(has, buf.data() + info->Offset, cut, info->Size - 1, info->Type);
      } catch (...) {
        has = false;
      }
      buf[f->FieldNo() - 1] = has ? 1 : 0;
    }
    return stored;
  };
  const std::vector<std::string> low = convert(LowValues, LowLast, 0);
  const std::vector<std::string> high = convert(HighValues, HighLast, 1);
  IFace.SetRange(low, LowLast, HighLast, high);
  First();
}

void TCorvel::CancelRange() {
  if (State() == TDataSetState::dsSetKey) SetState(TDataSetState::dsBrowse);
  CheckBrowseMode();
  IFace.CancelRange();
  First();
}

// ---- Master-detail --------------------------------------------------------------------------

void TCorvel::MasterChanged() {
  if (!Active()) return;
  std::vector<std::string> values;
  for (TField* f : MasterLink.Fields()) {
    if (values.size() == 10) break;
    values.push_back(f->AsString());
  }
  if (values.empty()) return;
  const int32_t last = int32_t(values.size()) - 1;
  SetRange(values, last, last, values);
}

void TCorvel::MasterDisabled() {
  if (Active()) CancelRange();
}

void TCorvel::Loaded() {
  if (Active() && MasterSource() && !MasterFields().empty()) MasterChanged();
}

void TCorvel::GetDetailLinkFields(std::vector<TField*>& MasterFieldList, std::vector<TField*>& DetailFieldList) {
  MasterFieldList.clear();
  DetailFieldList.clear();
  plat::data::TDataSet* master = MasterSource() ? MasterSource()->DataSet() : nullptr;
  if (master && !MasterFields().empty()) MasterFieldList = master->GetFieldList(MasterFields());
  if (!IFace.IsOpen()) return;
  for (int32_t i = 0; i < IFace.IndexKeyFieldCount(); ++i)
    if (TField* f = FindField(StoredToUtf8(IFace.IndexFieldName(i)))) DetailFieldList.push_back(f);
}

void TCorvel::DoOnNewRecord() {
  if (MasterLink.Active() && !MasterLink.Fields().empty()) {
    const std::vector<TField*>& masters = MasterLink.Fields();
    for (size_t i = 0; i < masters.size(); ++i) {
      if (int32_t(i) >= IFace.IndexKeyFieldCount())
        Raise(std::string(SMasterDetailError) + masters[i]->FieldName() + SNotValidIndexField);
      FieldByName(StoredToUtf8(IFace.IndexFieldName(int32_t(i)))).Assign(*masters[i]);
    }
  }
  TDataSet::DoOnNewRecord();
}

}  // namespace corvel
