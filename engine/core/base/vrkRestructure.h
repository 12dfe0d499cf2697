// Restructure definitions: the new fields and indexes of a table, each remembering its
// source in the current table, with the change status that decides the restructure's work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/vrkConst.h"

namespace sarnov {

// Change status of an item or a whole list (the list holds the highest).
using TChangeStatus = uint8_t;
constexpr TChangeStatus csUnchangedItem = 0;
constexpr TChangeStatus csDefinitionOnlyChanged = 1;
constexpr TChangeStatus csNewItem = 2;
constexpr TChangeStatus csDeletedItem = 3;
constexpr TChangeStatus csDataRequirementsChanged = 4;
constexpr TChangeStatus csDataLossPossible = 5;
extern const char* const ChangeStatusNames[6];
// "Unknown" for values above 5.
std::string_view ChangeStatusName(TChangeStatus Status);

// Index options (a set in one byte).
constexpr uint8_t ixPrimary = 1;
constexpr uint8_t ixUnique = 2;
constexpr uint8_t ixDescending = 4;
constexpr uint8_t ixCaseInsensitive = 8;

// A field or index definition of the current table, as the data-access layer holds it.
struct TFieldDefInfo {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int32_t Size = 0;
  int32_t Precision = 0;
  bool Required = false;
};
struct TIndexDefInfo {
  std::string Name;
  std::string Fields;         // names separated by ';'
  std::string CaseInsFields;
  std::string DescFields;
  uint8_t Options = 0;
};
using TFieldDefInfos = std::vector<TFieldDefInfo>;  // position = index in the vector
using TIndexDefInfos = std::vector<TIndexDefInfo>;

// Receives the diagnostic lines of the comparisons.
using TRestructureLog = std::function<void(const std::string&)>;

// Whether changing a field from Old to New may lose data.
bool DataLossPossible(TFieldType New, TFieldType Old);

class TRestructureFieldDef {
public:
  TChangeStatus ChangeStatus() const { return changeStatus_; }
  void SetChangeStatus(TChangeStatus Value) { changeStatus_ = Value; }
  bool Required() const { return required_; }
  void SetRequired(bool Value) { required_ = Value; }
  int32_t Size() const { return size_; }
  void SetSize(int32_t Value) { size_ = Value; }
  const std::string& Name() const { return name_; }
  void SetName(std::string Value) { name_ = std::move(Value); }
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType Value) { dataType_ = Value; }
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t Value) { precision_ = Value; }
  // Name of the field in the current table; empty for a new field.
  const std::string& SourceName() const { return sourceName_; }
  void SetSourceName(std::string Value) { sourceName_ = std::move(Value); }

  // From a current field: SourceName := its Name; ChangeStatus unchanged.
  void Assign(const TFieldDefInfo& Source);
  void Assign(const TRestructureFieldDef& Source);  // everything
  void AssignTo(TFieldDefInfo& Dest) const;

private:
  TChangeStatus changeStatus_ = csUnchangedItem;
  bool required_ = false;
  int32_t size_ = 0;
  std::string name_;
  TFieldType dataType_ = TFieldType::ftUnknown;
  int32_t precision_ = 0;
  std::string sourceName_;
};

class TRestructureFieldDefs {
public:
  TRestructureFieldDef* Add();
  TRestructureFieldDef* AddFieldDef(std::string Name, TFieldType DataType, int32_t Size);
  void Delete(int32_t Index);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TRestructureFieldDef* GetItem(int32_t Index) const;
  int32_t IndexOf(const TRestructureFieldDef* Item) const;
  // Exact (case-sensitive) name; null when absent.
  TRestructureFieldDef* FindFieldDef(std::string_view Name) const;
  // The current table's field of that name (ignoring case); throws EDatabaseError
  // "Field '<name>' not found" when absent or when no prior definitions are set.
  const TFieldDefInfo& FindPriorFieldDef(std::string_view Name) const;

  void SetLog(TRestructureLog Log) { log_ = std::move(Log); }
  TChangeStatus ChangeStatus() const { return changeStatus_; }
  void SetChangeStatus(TChangeStatus Value) { changeStatus_ = Value; }
  const TFieldDefInfos* PriorFieldDefs() const { return prior_; }
  void SetPriorFieldDefs(const TFieldDefInfos* Value) { prior_ = Value; }

  // Compares with the current fields (null for a new table) and sets every status.
  void DetermineChangeStatus(const TFieldDefInfos* Prior);

  void Assign(const TFieldDefInfos& Source);          // clears first
  void Assign(const TRestructureFieldDefs& Source);   // clears first
  void AssignTo(TFieldDefInfos& Dest) const;          // clears first

private:
  void Log(const std::string& Line) const;
  std::vector<std::unique_ptr<TRestructureFieldDef>> items_;
  TChangeStatus changeStatus_ = csUnchangedItem;
  TRestructureLog log_;
  const TFieldDefInfos* prior_ = nullptr;
};

class TRestructureIndexDef {
public:
  // The current table's index this one came from (an element of the prior list), or null.
  const TIndexDefInfo* SourceIndexDef() const { return source_; }
  void SetSourceIndexDef(const TIndexDefInfo* Value) { source_ = Value; }
  TChangeStatus ChangeStatus() const { return changeStatus_; }
  void SetChangeStatus(TChangeStatus Value) { changeStatus_ = Value; }
  const std::string& CaseInsFields() const { return caseInsFields_; }
  void SetCaseInsFields(std::string Value) { caseInsFields_ = std::move(Value); }
  const std::string& Name() const { return name_; }
  void SetName(std::string Value) { name_ = std::move(Value); }
  const std::string& Fields() const { return fields_; }
  void SetFields(std::string Value) { fields_ = std::move(Value); }
  const std::string& DescFields() const { return descFields_; }
  void SetDescFields(std::string Value) { descFields_ = std::move(Value); }
  uint8_t Options() const { return options_; }
  void SetOptions(uint8_t Value) { options_ = Value; }

  // From a current index: SourceIndexDef := &Source (keep Source alive).
  void Assign(const TIndexDefInfo& Source);
  void Assign(const TRestructureIndexDef& Source);  // everything
  void AssignTo(TIndexDefInfo& Dest) const;

private:
  const TIndexDefInfo* source_ = nullptr;
  TChangeStatus changeStatus_ = csUnchangedItem;
  std::string caseInsFields_;
  std::string name_;
  std::string fields_;
  std::string descFields_;
  uint8_t options_ = 0;
};

class TRestructureIndexDefs {
public:
  TRestructureIndexDefs() = default;  // MaxKeySize 500, MaxKeyFieldCount 32

  TRestructureIndexDef* Add();
  // Options with 8 copy Fields into CaseInsFields, with 4 into DescFields.
  TRestructureIndexDef* AddIndexDef(std::string Name, std::string Fields, uint8_t Options);
  void Delete(int32_t Index);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TRestructureIndexDef* GetItem(int32_t Index) const;
  int32_t IndexOf(const TRestructureIndexDef* Item) const;
  TRestructureIndexDef* FindIndexDef(std::string_view Name) const;  // exact
  TRestructureIndexDef* FindBySource(const TIndexDefInfo* Source) const;

  void SetLog(TRestructureLog Log) { log_ = std::move(Log); }
  TChangeStatus ChangeStatus() const { return changeStatus_; }
  void SetChangeStatus(TChangeStatus Value) { changeStatus_ = Value; }
  int32_t MaxKeySize() const { return maxKeySize_; }
  void SetMaxKeySize(int32_t Value) { maxKeySize_ = Value; }
  int32_t MaxKeyFieldCount() const { return maxKeyFieldCount_; }
  void SetMaxKeyFieldCount(int32_t Value) { maxKeyFieldCount_ = Value; }

  // The editor deleted a field: drop it from every index; an index left without fields goes.
  void RemoveField(std::string_view FieldName);
  // A field was renamed: every list element equal to OldName (ignoring case) becomes NewName.
  void RenameField(std::string_view OldName, std::string_view NewName);

  // Validates key sizes and field counts (std::runtime_error with the reason), then
  // compares with the current indexes (null for a new table) and sets every status.
  void DetermineChangeStatus(const TIndexDefInfos* Prior, const TRestructureFieldDefs& FieldDefs);

  void Assign(const TIndexDefInfos& Source);          // clears first; sources point into Source
  void Assign(const TRestructureIndexDefs& Source);   // clears first
  void AssignTo(TIndexDefInfos& Dest) const;          // clears first

private:
  void Log(const std::string& Line) const;
  void Validate(const TRestructureFieldDefs& FieldDefs) const;
  TChangeStatus ItemStatus(const TRestructureIndexDef& Item, int32_t Position,
                           const TIndexDefInfos& Prior, const TRestructureFieldDefs& FieldDefs) const;
  std::vector<std::unique_ptr<TRestructureIndexDef>> items_;
  TChangeStatus changeStatus_ = csUnchangedItem;
  TRestructureLog log_;
  int32_t maxKeySize_ = 500;
  int32_t maxKeyFieldCount_ = 32;
};

}  // namespace sarnov
