// Index definitions of a dataset.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/DataSetTypes.h"

namespace plat::data {

struct TIndexDef {
  std::string Name;
  std::string Fields;         // "a;b"
  std::string CaseInsFields;  // the fields compared ignoring case
  std::string DescFields;     // the fields sorted descending
  TIndexOptions Options;
};

// An ordered list of index definitions; names are matched ignoring ASCII case.
class TIndexDefs {
public:
  using TUpdater = std::function<void()>;  // the dataset's UpdateIndexDefs
  using TChangeEvent = std::function<void()>;

  void Clear();
  TIndexDef& Add(std::string Name, std::string Fields, TIndexOptions Options = {});
  TIndexDef& AddDef(const TIndexDef& Def);
  int Count() const { return static_cast<int>(items_.size()); }
  TIndexDef& Items(int Index) { return *items_.at(static_cast<size_t>(Index)); }
  const TIndexDef& Items(int Index) const { return *items_.at(static_cast<size_t>(Index)); }
  TIndexDef& operator[](int Index) { return Items(Index); }
  int IndexOf(std::string_view Name) const;  // -1 when absent
  // The definition named Name; throws EDatabaseError "Index 'x' not found" when absent.
  TIndexDef& Find(std::string_view Name);
  // The first index whose leading fields are Fields (a ';' list, ignoring case); nullptr.
  const TIndexDef* GetIndexForFields(std::string_view Fields, bool CaseInsensitive) const;
  void Assign(const TIndexDefs& Source);

  bool Updated() const { return updated_; }
  void SetUpdated(bool Value) { updated_ = Value; }
  void SetUpdater(TUpdater Updater) { updater_ = std::move(Updater); }
  void Update();
  // As TFieldDefs: told of changes made from outside, not of the dataset's own fills.
  void SetOnChange(TChangeEvent Event) { onChange_ = std::move(Event); }
  void BeginInternalUpdate() { ++internalUpdate_; }
  void EndInternalUpdate() { --internalUpdate_; }

private:
  void Changed();
  std::vector<std::unique_ptr<TIndexDef>> items_;
  bool updated_ = false;
  TUpdater updater_;
  TChangeEvent onChange_;
  int internalUpdate_ = 0;
};

// The names of a ';'-separated list, trimmed of blanks, empty names dropped.
std::vector<std::string> SplitFieldNames(std::string_view List);
// Whether Name is one of the whole names of List (ignoring ASCII case).
bool NameInList(std::string_view List, std::string_view Name);

}  // namespace plat::data
