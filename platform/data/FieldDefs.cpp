#include "platform/data/FieldDefs.h"

#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"

namespace plat::data {

bool SameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  // Names are mostly looked up as they were written: equal bytes answer at once.
  if (A == B) return true;
  for (size_t i = 0; i < A.size(); ++i) {
    char x = A[i], y = B[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

TFieldDef& TFieldDefs::Add(std::string Name, TFieldType DataType, int32_t Size, bool Required) {
  TFieldDef def;
  def.Name = std::move(Name);
  def.DataType = DataType;
  def.Size = Size;
  def.Required = Required;
  return AddDef(def);
}

TFieldDef& TFieldDefs::AddDef(const TFieldDef& Def) {
  if (IndexOf(Def.Name) >= 0) throw EDatabaseError(texts::FormatText(texts::SDuplicateName, {Def.Name}));
  auto item = std::make_unique<TFieldDef>(Def);
  item->FieldNo = Count() + 1;
  items_.push_back(std::move(item));
  Changed();
  return *items_.back();
}

void TFieldDefs::Clear() {
  items_.clear();
  Changed();
}

void TFieldDefs::Changed() {
  if (internalUpdate_ == 0 && onChange_) onChange_();
}

int TFieldDefs::IndexOf(std::string_view Name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameName(items_[i]->Name, Name)) return static_cast<int>(i);
  return -1;
}

TFieldDef* TFieldDefs::Find(std::string_view Name) {
  const int i = IndexOf(Name);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

const TFieldDef* TFieldDefs::Find(std::string_view Name) const {
  const int i = IndexOf(Name);
  return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

void TFieldDefs::Assign(const TFieldDefs& Source) {
  if (&Source == this) return;
  items_.clear();
  for (const auto& item : Source.items_) items_.push_back(std::make_unique<TFieldDef>(*item));
  Changed();
}

void TFieldDefs::Update() {
  {
    TInternalDefsUpdate<TFieldDefs> internal(*this);
    if (updater_) updater_();
  }
  updated_ = true;
}

}  // namespace plat::data
