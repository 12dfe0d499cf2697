// Field definitions of a dataset: what a table's columns are, before fields exist.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/FieldTypes.h"

namespace plat::data {

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int32_t Size = 0;        // characters for strings, bytes for Bytes/VarBytes
  bool Required = false;
  int32_t Precision = 0;
  int32_t FieldNo = 0;     // 1-based position; set by TFieldDefs::Add
  bool InternalCalcField = false;
};

// An ordered list of definitions. Names are matched ignoring ASCII case.
class TFieldDefs {
public:
  // Called by Update to fill the list (the dataset's InternalInitFieldDefs, open or not).
  using TUpdater = std::function<void()>;
  using TChangeEvent = std::function<void()>;

  void Clear();
  // Appends a definition (FieldNo = its position) and returns it; throws EDatabaseError
  // "Duplicate name 'x'" for a name already present.
  TFieldDef& Add(std::string Name, TFieldType DataType, int32_t Size = 0, bool Required = false);
  TFieldDef& AddDef(const TFieldDef& Def);
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& Items(int Index) { return *items_.at(static_cast<size_t>(Index)); }
  const TFieldDef& Items(int Index) const { return *items_.at(static_cast<size_t>(Index)); }
  TFieldDef& operator[](int Index) { return Items(Index); }
  int IndexOf(std::string_view Name) const;      // -1 when absent
  TFieldDef* Find(std::string_view Name);         // nullptr when absent
  const TFieldDef* Find(std::string_view Name) const;
  void Assign(const TFieldDefs& Source);

  bool Updated() const { return updated_; }
  void SetUpdated(bool Value) { updated_ = Value; }
  void SetUpdater(TUpdater Updater) { updater_ = std::move(Updater); }
  // Fills the list through the updater.
  void Update();
  // Told of each Add, AddDef, Clear and Assign made from outside (the dataset's DefChanged);
  // not of the dataset's own fills (Update, or between Begin/EndInternalUpdate), nor of
  // changes made through Items.
  void SetOnChange(TChangeEvent Event) { onChange_ = std::move(Event); }
  void BeginInternalUpdate() { ++internalUpdate_; }
  void EndInternalUpdate() { --internalUpdate_; }

private:
  void Changed();
  std::vector<std::unique_ptr<TFieldDef>> items_;  // stable addresses
  bool updated_ = false;
  TUpdater updater_;
  TChangeEvent onChange_;
  int internalUpdate_ = 0;
};

// Marks the changes made to Defs (TFieldDefs or TIndexDefs) during its life as the dataset's own.
template <class TDefs>
class TInternalDefsUpdate {
public:
  explicit TInternalDefsUpdate(TDefs& Defs) : defs_(Defs) { defs_.BeginInternalUpdate(); }
  ~TInternalDefsUpdate() { defs_.EndInternalUpdate(); }
  TInternalDefsUpdate(const TInternalDefsUpdate&) = delete;
  TInternalDefsUpdate& operator=(const TInternalDefsUpdate&) = delete;

private:
  TDefs& defs_;
};

// Whole-name compare ignoring ASCII case (field and index names).
bool SameName(std::string_view A, std::string_view B);

}  // namespace plat::data
