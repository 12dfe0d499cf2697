// A table held in memory stores (field list, records, B-tree indexes) and the row source
// that reads it for the evaluator. Used where no dataset exists: tests, benchmarks, tools.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/expr/vrkExprEval.h"
#include "engine/core/expr/vrkFilterOptimizer.h"
#include "engine/core/index/vrkIndexUnit.h"
#include "engine/core/storage/vrkBlockIO.h"

namespace sarnov {

struct TVrkMemoryIndexField {
  std::string FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TVrkMemoryTable {
public:
  explicit TVrkMemoryTable(TSortOrder SortOrder = TSortOrder::soASCII);
  ~TVrkMemoryTable();
  TVrkMemoryTable(const TVrkMemoryTable&) = delete;
  TVrkMemoryTable& operator=(const TVrkMemoryTable&) = delete;

  // Definition: fields first (Size only for String and WideString), then indexes, then Open.
  void AddField(const std::string& Name, TFieldType Type, int32_t Size = 0);
  // A non-unique index gets the hidden record-id key field.
  void AddIndex(const std::string& Name, const std::vector<TVrkMemoryIndexField>& Fields,
                bool Unique);
  void Open();
  // One value per field (Null or Empty: no value). Returns the record address.
  uint32_t Insert(const std::vector<Variant>& Values);

  // The value of a field in a record image.
  static void ReadValue(const TInternalFieldItem& Field, const uint8_t* Record, Variant& Value);
  // Fills Queries with one item per index, in definition order.
  void AddIndexQueries(TIndexQueryMgr& Queries) const;

  TInternalFields& Fields() { return *fields_; }
  TRecordMgr& Records() { return records_; }
  TIndexManager& Indexes() { return indexes_; }
  TSortOrder SortOrder() const { return sortOrder_; }
  const std::vector<uint32_t>& Addresses() const { return addresses_; }
  // The record at Address, or null when the table has none there.
  const uint8_t* RecordAt(uint32_t Address);

private:
  TSortOrder sortOrder_;
  std::unique_ptr<TInternalFields> fields_;
  TKeyFields keyFields_;
  TInternalIndexDefs indexDefs_;
  TMemoryIOInterface recordStore_;
  TMemoryIOInterface indexStore_;
  TRecordMgr records_;
  TIndexManager indexes_;
  std::vector<uint32_t> addresses_;
  std::vector<const uint8_t*> records_by_insert_;  // stable pointers into the record store
  uint32_t nextId_ = 1;
  bool open_ = false;
};

// Rows of a TVrkMemoryTable; record addresses in the order of MasterIndex (address order
// when empty).
class TVrkTableDataProvider : public TVrkExprDataProvider {
public:
  explicit TVrkTableDataProvider(TVrkMemoryTable& Table, std::string MasterIndex = {});

  void GetFieldValue(int32_t FieldNo, Variant& Value) override;
  void GetRecordAddresses(TCompoundList& List) override;
  bool GotoRecord(uint32_t Address) override;

  int64_t GotoCount = 0;  // records made current so far

private:
  TVrkMemoryTable& table_;
  std::string masterIndex_;
  const uint8_t* current_ = nullptr;  // the current record in the store
};

}  // namespace sarnov
