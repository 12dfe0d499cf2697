#include "platform/data/IndexDefs.h"

#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/FieldDefs.h"

namespace plat::data {

std::vector<std::string> SplitFieldNames(std::string_view List) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= List.size()) {
    size_t end = List.find(';', start);
    if (end == std::string_view::npos) end = List.size();
    std::string_view name = List.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

bool NameInList(std::string_view List, std::string_view Name) {
  for (const std::string& n : SplitFieldNames(List))
    if (SameName(n, Name)) return true;
  return false;
}

TIndexDef& TIndexDefs::Add(std::string Name, std::string Fields, TIndexOptions Options) {
  TIndexDef def;
  def.Name = std::move(Name);
  def.Fields = std::move(Fields);
  def.Options = Options;
  return AddDef(def);
}

TIndexDef& TIndexDefs::AddDef(const TIndexDef& Def) {
  items_.push_back(std::make_unique<TIndexDef>(Def));
  Changed();
  return *items_.back();
}

void TIndexDefs::Clear() {
  items_.clear();
  Changed();
}

void TIndexDefs::Changed() {
  if (internalUpdate_ == 0 && onChange_) onChange_();
}

int TIndexDefs::IndexOf(std::string_view Name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameName(items_[i]->Name, Name)) return static_cast<int>(i);
  return -1;
}

TIndexDef& TIndexDefs::Find(std::string_view Name) {
  const int i = IndexOf(Name);
  if (i < 0) throw EDatabaseError(texts::FormatText(texts::SIndexNotFound, {Name}));
  return *items_[static_cast<size_t>(i)];
}

const TIndexDef* TIndexDefs::GetIndexForFields(std::string_view Fields, bool CaseInsensitive) const {
  const std::vector<std::string> wanted = SplitFieldNames(Fields);
  if (wanted.empty()) return nullptr;
  for (const auto& item : items_) {
    if (CaseInsensitive != item->Options.Has(TIndexOption::ixCaseInsensitive)) continue;
    const std::vector<std::string> have = SplitFieldNames(item->Fields);
    if (have.size() < wanted.size()) continue;
    bool match = true;
    for (size_t i = 0; i < wanted.size() && match; ++i) match = SameName(have[i], wanted[i]);
    if (match) return item.get();
  }
  return nullptr;
}

void TIndexDefs::Assign(const TIndexDefs& Source) {
  if (&Source == this) return;
  items_.clear();
  for (const auto& item : Source.items_) items_.push_back(std::make_unique<TIndexDef>(*item));
  Changed();
}

void TIndexDefs::Update() {
  {
    TInternalDefsUpdate<TIndexDefs> internal(*this);
    if (updater_) updater_();
  }
  updated_ = true;
}

}  // namespace plat::data
