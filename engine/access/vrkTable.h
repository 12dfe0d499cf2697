// TVrkTable: a base table bound to one stored or memory table by name, with a current index
// chosen by name or field list, key searches, ranges, a master-detail link, restructuring
// and data import from any dataset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/vrkBaseTable.h"
#include "engine/access/vrkRestructureOptions.h"
#include "engine/core/base/vrkRestructure.h"
#include "platform/data/DataLink.h"

namespace sarnov {

class TVrkTable : public TVrkBaseTable {
public:
  using TRestructureOptions = TTableRestructureOptions;

  TVrkTable();
  ~TVrkTable() override;

  // --- Index selection ------------------------------------------------------------------------
  // The current index name; "" for the record-number index of a table without indexes.
  std::string GetIndexName() const;
  // 9997 ("Index %s") for a name the open table does not have; nothing changes then.
  void SetIndexName(const std::string& Value);
  std::string GetIndexFieldNames();
  void SetIndexFieldNames(const std::string& Value);
  plat::data::TField* GetIndexField(int Index);
  int GetIndexFieldCount();

  // --- Keys -----------------------------------------------------------------------------------
  void SetKey();
  void EditKey();
  void EndKeyEdit();
  bool GotoKey() { return InternalGotoKey(true); }
  void GotoNearest() { InternalGotoKey(false); }
  // Exact false: the nearest key (the last record when the key lies past every key).
  bool InternalGotoKey(bool Exact);
  bool FindKey(const std::vector<plat::data::Variant>& Values);
  // Assigns Values to the current index's fields in order; returns how many were assigned.
  int SetIndexFields(const std::vector<plat::data::Variant>& Values);

  // --- Ranges ---------------------------------------------------------------------------------
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  // Fewer values than key fields leave the remaining key fields open (a prefix range).
  void SetRange(const std::vector<plat::data::Variant>& StartValues, const std::vector<plat::data::Variant>& EndValues);

  // --- Master-detail --------------------------------------------------------------------------
  plat::data::TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  // "Circular datalinks are not allowed" for a source that leads back to this table.
  void SetMasterSource(plat::data::TDataSource* Value) { masterLink_.SetDataSource(Value); }
  const std::string& MasterFields() const { return masterLink_.FieldNames(); }
  void SetMasterFields(const std::string& Value) { masterLink_.SetFieldNames(Value); }
  plat::data::TDataSource* GetDataSource() override { return masterLink_.DataSource(); }
  void ApplyMasterRange(const std::vector<plat::data::TField*>& MasterFields);

  // The master's fields named by MasterFields and this table's fields of its index fields
  // (IndexFieldNames, or the fields of the named index); names without a field are left out.
  void GetDetailLinkFields(std::vector<plat::data::TField*>& MasterFields,
                           std::vector<plat::data::TField*>& DetailFields);

  // --- Stored definitions and component streaming ---------------------------------------------
  // Set when the field or index definitions are changed from outside (DefChanged); only then
  // are they stored with the component.
  bool StoreDefs() const { return storeDefs_; }
  void SetStoreDefs(bool Value) { storeDefs_ = Value; }
  // The stored properties as form text: Active, Filter, Filtered, ReadOnly, Version, StoreDefs,
  // Memory, TableName, IndexFieldNames or IndexName, MasterFields and, with StoreDefs, the
  // field and index definitions that are not empty. The database and the master source are
  // linked by the program.
  std::string WriteComponentText();
  // Reads such a text into the closed table (nothing changes when it does not read), then
  // Loaded. 8581 "The component text could not be read" for a malformed text.
  void ReadComponentText(const std::string& Text);
  // The end of loading: opens the table when the text said Active, then applies the master
  // range and a stored IndexFieldNames text to the open table.
  void Loaded();

  // --- Restructure and import -----------------------------------------------------------------
  TRestructureFieldDefs& GetRestructureFieldDefs();
  TRestructureIndexDefs& GetRestructureIndexDefs();
  // Returns 0, or the number of values and records that could not be converted.
  int32_t RestructureTable(const TRestructureOptions& Options);
  // Appends Source's records, taking for each field the Source field of its restructure
  // definition's source name; failures are logged and counted, not raised.
  void ImportData(plat::data::TDataSet& Source);
  // Called by ImportData after each source record (posted or refused), before the source
  // moves on, with its 0-based number; an exception it raises ends the import.
  std::function<void(int RecordNo, bool Posted)> OnImportRecord;

protected:
  void InternalOpen() override;
  void ApplyDeferredRange() override;
  void DoOnNewRecord() override;
  void DefChanged() override { storeDefs_ = true; }

private:
  TIndexItem* CurrentIndexItem() const;
  const plat::data::TIndexDef& CurrentIndexDef(const char* Caller);
  void MakeIndexCurrent(const std::string& Name);
  bool KeySearch(int32_t Mode, int32_t KeyFieldCount);
  // 10624 when one of the first KeyFieldCount fields of the current index (all when < 0)
  // lacks Read data.
  void CheckSearchFieldsReadable(int32_t KeyFieldCount);
  void StartRangeEdit(int Which, bool Clear);

  std::unique_ptr<TRestructureFieldDefs> restructureFieldDefs_;
  std::unique_ptr<TRestructureIndexDefs> restructureIndexDefs_;
  TFieldDefInfos priorFieldInfos_;
  TIndexDefInfos priorIndexInfos_;
  std::string indexFieldNames_;
  plat::data::TMasterDataLink masterLink_;
  bool storeDefs_ = false;
  // The text read said Active: Loaded opens the table.
  bool streamedActive_ = false;
};

}  // namespace sarnov
