#include "engine/core/base/vrkRestructure.h"

#include <algorithm>
#include <stdexcept>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"

namespace sarnov {

const char* const ChangeStatusNames[6] = {"Unchanged Item", "Definition Only Changed",
                                          "New Item",       "Deleted Item",
                                          "Data Requirements Changed", "Data Loss Possible"};

std::string_view ChangeStatusName(TChangeStatus Status) {
  return Status < 6 ? ChangeStatusNames[Status] : "Unknown";
}

namespace {

bool IsBlobType(TFieldType t) {
  return t == TFieldType::ftBlob || t == TFieldType::ftMemo || t == TFieldType::ftGraphic ||
         t == TFieldType::ftFmtMemo;
}

bool IsStringType(TFieldType t) {
  return t == TFieldType::ftString || t == TFieldType::ftWideString;
}

bool OneOf(TFieldType t, std::initializer_list<TFieldType> set) {
  return std::find(set.begin(), set.end(), t) != set.end();
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) s += ';';
    s += names[i];
  }
  return s;
}

std::vector<std::string> SplitNames(std::string_view text) {
  std::vector<std::string> names;
  SemicolonListToStrings(text, names);
  return names;
}

}  // namespace

bool DataLossPossible(TFieldType New, TFieldType Old) {
  using F = TFieldType;
  bool loss = false;
  if (New == F::ftSmallint || New == F::ftWord)
    loss = !OneOf(Old, {F::ftSmallint, F::ftWord, F::ftBoolean});
  else if (New == F::ftInteger || New == F::ftAutoInc)
    loss = OneOf(Old, {F::ftFloat, F::ftCurrency, F::ftBCD, F::ftTime, F::ftDateTime});
  else if (New == F::ftBoolean)
    loss = Old != F::ftBoolean;
  else if (New == F::ftCurrency || New == F::ftBCD)
    loss = OneOf(Old, {F::ftFloat, F::ftTime, F::ftDateTime});
  else if (IsBlobType(New))
    loss = !IsBlobType(Old);
  if (!loss) loss = IsBlobType(Old) && !IsBlobType(New);
  if (!loss) loss = IsStringType(New) != IsStringType(Old);
  return loss;
}

// ---- Field definitions -------------------------------------------------------------------

void TRestructureFieldDef::Assign(const TFieldDefInfo& Source) {
  name_ = Source.Name;
  dataType_ = Source.DataType;
  size_ = Source.Size;
  precision_ = Source.Precision;
  required_ = Source.Required;
  sourceName_ = Source.Name;
}

void TRestructureFieldDef::Assign(const TRestructureFieldDef& Source) {
  if (&Source != this) *this = Source;
}

void TRestructureFieldDef::AssignTo(TFieldDefInfo& Dest) const {
  Dest.Name = name_;
  Dest.DataType = dataType_;
  Dest.Size = size_;
  Dest.Precision = precision_;
  Dest.Required = required_;
}

TRestructureFieldDef* TRestructureFieldDefs::Add() {
  items_.push_back(std::make_unique<TRestructureFieldDef>());
  return items_.back().get();
}

TRestructureFieldDef* TRestructureFieldDefs::AddFieldDef(std::string Name, TFieldType DataType,
                                                         int32_t Size) {
  TRestructureFieldDef* d = Add();
  d->SetName(std::move(Name));
  d->SetDataType(DataType);
  d->SetSize(Size);
  return d;
}

void TRestructureFieldDefs::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("Field definition index out of range");
  items_.erase(items_.begin() + Index);
}

void TRestructureFieldDefs::Clear() { items_.clear(); }

TRestructureFieldDef* TRestructureFieldDefs::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("Field definition index out of range");
  return items_[static_cast<size_t>(Index)].get();
}

int32_t TRestructureFieldDefs::IndexOf(const TRestructureFieldDef* Item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == Item) return static_cast<int32_t>(i);
  return -1;
}

TRestructureFieldDef* TRestructureFieldDefs::FindFieldDef(std::string_view Name) const {
  for (const auto& d : items_)
    if (d->Name() == Name) return d.get();
  return nullptr;
}

const TFieldDefInfo& TRestructureFieldDefs::FindPriorFieldDef(std::string_view Name) const {
  if (prior_)
    for (const auto& d : *prior_)
      if (SameText(d.Name, Name)) return d;
  throw EDatabaseError("Field '" + std::string(Name) + "' not found");
}

void TRestructureFieldDefs::Log(const std::string& Line) const {
  if (log_) log_(Line);
}

void TRestructureFieldDefs::DetermineChangeStatus(const TFieldDefInfos* Prior) {
  changeStatus_ = csUnchangedItem;
  if (!Prior) {
    for (auto& d : items_) {
      d->SetChangeStatus(csNewItem);
      Log("Field Def: " + d->Name() + " status: " + std::string(ChangeStatusName(csNewItem)));
    }
    changeStatus_ = csNewItem;
  } else {
    if (!prior_) prior_ = Prior;
    if (items_.size() > Prior->size()) changeStatus_ = csNewItem;
    else if (items_.size() < Prior->size()) changeStatus_ = csDeletedItem;
    for (size_t i = 0; i < items_.size(); ++i) {
      TRestructureFieldDef& d = *items_[i];
      TChangeStatus status;
      if (d.SourceName().empty()) {
        status = csNewItem;
      } else {
        const TFieldDefInfo& s = FindPriorFieldDef(d.SourceName());
        const auto sourcePos = static_cast<size_t>(&s - prior_->data());
        if (DataLossPossible(d.DataType(), s.DataType))
          status = csDataLossPossible;
        else if (d.DataType() == s.DataType && d.Size() < s.Size)
          status = csDataLossPossible;
        else if (d.DataType() == s.DataType && d.Size() == s.Size)
          status = (d.Name() == s.Name && i == sourcePos && d.Required() == s.Required)
                       ? csUnchangedItem
                       : csDefinitionOnlyChanged;
        else
          status = csDataRequirementsChanged;
      }
      d.SetChangeStatus(status);
      changeStatus_ = std::max(changeStatus_, status);
      Log("Field Def: " + d.Name() + " status: " + std::string(ChangeStatusName(status)));
    }
    for (const auto& p : *prior_) {
      const bool named = std::any_of(items_.begin(), items_.end(), [&](const auto& d) {
        return !d->SourceName().empty() && SameText(d->SourceName(), p.Name);
      });
      if (named) continue;
      // a deleted field never lowers a higher status
      changeStatus_ = std::max(changeStatus_, csDataRequirementsChanged);
      Log("Prior Field Def: " + p.Name + " status: " + std::string(ChangeStatusName(csDeletedItem)));
    }
  }
  Log("FieldDefs: Change status is - " + std::string(ChangeStatusName(changeStatus_)));
}

void TRestructureFieldDefs::Assign(const TFieldDefInfos& Source) {
  items_.clear();
  for (const auto& s : Source) Add()->Assign(s);
}

void TRestructureFieldDefs::Assign(const TRestructureFieldDefs& Source) {
  if (&Source == this) return;
  items_.clear();
  for (const auto& s : Source.items_) Add()->Assign(*s);
}

void TRestructureFieldDefs::AssignTo(TFieldDefInfos& Dest) const {
  Dest.clear();
  for (const auto& d : items_) {
    Dest.emplace_back();
    d->AssignTo(Dest.back());
  }
}

// ---- Index definitions -------------------------------------------------------------------

void TRestructureIndexDef::Assign(const TIndexDefInfo& Source) {
  options_ = Source.Options;
  fields_ = Source.Fields;
  caseInsFields_ = Source.CaseInsFields;
  descFields_ = Source.DescFields;
  name_ = Source.Name;
  source_ = &Source;
}

void TRestructureIndexDef::Assign(const TRestructureIndexDef& Source) {
  if (&Source != this) *this = Source;
}

void TRestructureIndexDef::AssignTo(TIndexDefInfo& Dest) const {
  Dest.Name = name_;
  Dest.Options = options_;
  Dest.Fields = fields_;
  Dest.CaseInsFields = caseInsFields_;
  Dest.DescFields = descFields_;
}

TRestructureIndexDef* TRestructureIndexDefs::Add() {
  items_.push_back(std::make_unique<TRestructureIndexDef>());
  return items_.back().get();
}

TRestructureIndexDef* TRestructureIndexDefs::AddIndexDef(std::string Name, std::string Fields,
                                                         uint8_t Options) {
  TRestructureIndexDef* d = Add();
  d->SetName(std::move(Name));
  d->SetOptions(Options);
  if (Options & ixCaseInsensitive) d->SetCaseInsFields(Fields);
  if (Options & ixDescending) d->SetDescFields(Fields);
  d->SetFields(std::move(Fields));
  return d;
}

void TRestructureIndexDefs::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("Index definition index out of range");
  items_.erase(items_.begin() + Index);
}

void TRestructureIndexDefs::Clear() { items_.clear(); }

TRestructureIndexDef* TRestructureIndexDefs::GetItem(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("Index definition index out of range");
  return items_[static_cast<size_t>(Index)].get();
}

int32_t TRestructureIndexDefs::IndexOf(const TRestructureIndexDef* Item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == Item) return static_cast<int32_t>(i);
  return -1;
}

TRestructureIndexDef* TRestructureIndexDefs::FindIndexDef(std::string_view Name) const {
  for (const auto& d : items_)
    if (d->Name() == Name) return d.get();
  return nullptr;
}

TRestructureIndexDef* TRestructureIndexDefs::FindBySource(const TIndexDefInfo* Source) const {
  if (!Source) return nullptr;
  for (const auto& d : items_)
    if (d->SourceIndexDef() == Source) return d.get();
  return nullptr;
}

void TRestructureIndexDefs::Log(const std::string& Line) const {
  if (log_) log_(Line);
}

void TRestructureIndexDefs::RemoveField(std::string_view FieldName) {
  auto removeFrom = [&](const std::string& list, bool& found) {
    std::vector<std::string> names = SplitNames(list);
    const auto it = std::find(names.begin(), names.end(), FieldName);
    found = it != names.end();
    if (found) names.erase(it);
    return JoinNames(names);
  };
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TRestructureIndexDef& d = *items_[static_cast<size_t>(i)];
    bool found = false;
    std::string fields = removeFrom(d.Fields(), found);
    if (!found) continue;
    d.SetFields(fields);
    bool dummy = false;
    d.SetCaseInsFields(removeFrom(d.CaseInsFields(), dummy));
    d.SetDescFields(removeFrom(d.DescFields(), dummy));
    if (d.Fields().empty()) Delete(i);
  }
}

void TRestructureIndexDefs::RenameField(std::string_view OldName, std::string_view NewName) {
  auto rename = [&](const std::string& list) {
    std::vector<std::string> names = SplitNames(list);
    for (auto& n : names)
      if (SameText(n, OldName)) n = std::string(NewName);
    return JoinNames(names);
  };
  for (auto& d : items_) {
    d->SetFields(rename(d->Fields()));
    d->SetCaseInsFields(rename(d->CaseInsFields()));
    d->SetDescFields(rename(d->DescFields()));
  }
}

void TRestructureIndexDefs::Validate(const TRestructureFieldDefs& FieldDefs) const {
  for (const auto& d : items_) {
    for (const std::string* list : {&d->Fields(), &d->CaseInsFields(), &d->DescFields()}) {
      const std::vector<std::string> names = SplitNames(*list);
      int64_t keySize = 0;
      for (const auto& n : names) {
        const TRestructureFieldDef* f = FieldDefs.FindFieldDef(n);
        if (!f)
          throw std::runtime_error(Format(
              "The field '%s' in index '%s' was not found in the table field definitions.",
              {n, d->Name()}));
        keySize += CoreDataSize(f->DataType());
        if (f->DataType() == TFieldType::ftString) keySize += f->Size();
        else if (f->DataType() == TFieldType::ftWideString) keySize += 2 * int64_t{f->Size()};
      }
      if (keySize > maxKeySize_)
        throw std::runtime_error(
            Format("The Index '%s' with fields '%s' has exceeded the maximum key size of %d",
                   {d->Name(), d->Fields(), maxKeySize_}));
      if (static_cast<int64_t>(names.size()) > maxKeyFieldCount_)
        throw std::runtime_error(
            Format("The Index '%s' with fields '%s' has exceeded the maximum key field count of %d",
                   {d->Name(), d->Fields(), maxKeyFieldCount_}));
    }
  }
  Log("IndexDefs: Validation OK");
}

TChangeStatus TRestructureIndexDefs::ItemStatus(const TRestructureIndexDef& Item, int32_t Position,
                                                const TIndexDefInfos& Prior,
                                                const TRestructureFieldDefs& FieldDefs) const {
  const TIndexDefInfo* d = Item.SourceIndexDef();
  if (!d) {
    Log("New Index Def: " + Item.Name());
    return csNewItem;
  }
  int64_t sourcePos = -1;
  for (size_t i = 0; i < Prior.size(); ++i)
    if (&Prior[i] == d) sourcePos = static_cast<int64_t>(i);
  if (d->Options != Item.Options() || sourcePos != Position) {
    Log("Index Def: " + Item.Name() + " - Options or position changed");
    return csDataRequirementsChanged;
  }
  TChangeStatus status = csUnchangedItem;
  if (!SameText(d->Name, Item.Name())) {
    Log("Index Def: " + Item.Name() + " - Name changed");
    status = csDefinitionOnlyChanged;
  }
  for (const auto& n : SplitNames(Item.Fields())) {
    const TRestructureFieldDef* f = FieldDefs.FindFieldDef(n);
    if (!f)
      throw std::runtime_error(Format(
          "The field '%s' in index '%s' was not found in the table field definitions - %s",
          {n, Item.Name(), Item.Fields()}));
    if (f->ChangeStatus() >= csNewItem) {
      Log("Index Def: " + Item.Name() + " - Changed field: " + n);
      return csDataRequirementsChanged;
    }
  }
  auto toSource = [&](const std::string& list) {
    std::vector<std::string> mapped;
    for (const auto& n : SplitNames(list)) {
      const TRestructureFieldDef* f = FieldDefs.FindFieldDef(n);
      if (!f) throw std::runtime_error("The field definition cannot be found " + n);
      if (!f->SourceName().empty()) mapped.push_back(f->SourceName());
    }
    return JoinNames(mapped);
  };
  const struct {
    const std::string& mine;
    const std::string& theirs;
    const char* text;
  } lists[] = {
      {Item.Fields(), d->Fields, "Index Def fields changed: "},
      {Item.CaseInsFields(), d->CaseInsFields, "Index Def case insensitive fields changed: "},
      {Item.DescFields(), d->DescFields, "Index Def descending fields changed: "},
  };
  for (const auto& l : lists) {
    if (!SameText(toSource(l.mine), l.theirs)) {
      Log(l.text + Item.Name() + " from " + l.theirs + " to " + l.mine);
      return csDataRequirementsChanged;
    }
  }
  return status;
}

void TRestructureIndexDefs::DetermineChangeStatus(const TIndexDefInfos* Prior,
                                                  const TRestructureFieldDefs& FieldDefs) {
  Validate(FieldDefs);
  changeStatus_ = csUnchangedItem;
  if (!Prior) {
    for (auto& d : items_) d->SetChangeStatus(csNewItem);
    changeStatus_ = csNewItem;
  } else {
    if (items_.size() > Prior->size()) changeStatus_ = csNewItem;
    else if (items_.size() < Prior->size()) changeStatus_ = csDeletedItem;
    for (size_t i = 0; i < items_.size(); ++i) {
      TRestructureIndexDef& d = *items_[i];
      const TChangeStatus status = ItemStatus(d, static_cast<int32_t>(i), *Prior, FieldDefs);
      d.SetChangeStatus(status);
      Log("Index Def: '" + d.Name() + "' status: " + std::string(ChangeStatusName(status)));
      changeStatus_ = std::max(changeStatus_, status);
    }
    for (const auto& p : *Prior) {
      if (FindBySource(&p)) continue;
      changeStatus_ = std::max(changeStatus_, csDataRequirementsChanged);
      Log("Prior Index Def: " + p.Name + " status: " + std::string(ChangeStatusName(csDeletedItem)));
    }
  }
  Log("IndexDefs: Change status is - " + std::string(ChangeStatusName(changeStatus_)));
}

void TRestructureIndexDefs::Assign(const TIndexDefInfos& Source) {
  items_.clear();
  for (const auto& s : Source) Add()->Assign(s);
}

void TRestructureIndexDefs::Assign(const TRestructureIndexDefs& Source) {
  if (&Source == this) return;
  items_.clear();
  for (const auto& s : Source.items_) Add()->Assign(*s);
}

void TRestructureIndexDefs::AssignTo(TIndexDefInfos& Dest) const {
  Dest.clear();
  for (const auto& d : items_) {
    Dest.emplace_back();
    d->AssignTo(Dest.back());
  }
}

}  // namespace sarnov
