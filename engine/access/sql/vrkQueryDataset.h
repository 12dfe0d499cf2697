// TVrkQueryDataset: the memory table a SELECT writes its rows into, filled from the row
// sources of a provider manager: plain rows (DISTINCT through a unique index, MaxRecords
// stopping the fill), or groups with their aggregates, then HAVING. Opened on a stored or
// memory table it is also the work table of INSERT, DELETE and UPDATE.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/access/sql/vrkExecParsers.h"
#include "engine/access/sql/vrkSelectParser.h"
#include "engine/access/vrkBaseTable.h"
#include "engine/core/expr/vrkExprEval.h"
#include "engine/core/expr/vrkMiscParsers.h"

namespace sarnov {

class TVrkJoinDataProviderMgr;
class TVrkExprDBDataProvider;
class TVrkBaseJoinDataProvider;
class TVrkNonJoinDataProvider;

// Aggregate kinds of a result column.
constexpr int32_t kAggCount = 1;
constexpr int32_t kAggAvg = 2;
constexpr int32_t kAggSum = 3;
constexpr int32_t kAggMax = 4;
constexpr int32_t kAggMin = 5;

// "$Q" + ItemID as 4 upper-case hex digits + a per-process counter as 8 hex digits.
std::string NewResultTableName(int32_t ItemID);

// One result column: its select column, where its value comes from (a field of a row source,
// or an evaluator over the root) and, in INSERT and UPDATE lists, a value.
class TResultSetField : public TInternalFieldItem {
public:
  void Assign(const TInternalFieldItem& Source) override;

  TSelectFieldItem* Column = nullptr;
  TVrkExprDataProvider* Provider = nullptr;  // plain column: the table's row source
  int32_t ProviderFieldNo = -1;
  std::shared_ptr<TExprEvaluator> Evaluator;  // computed column
  // An aggregate column: per slot of its select column (TSelectFieldItem::Slots) the value
  // read on each row: the aggregate's argument (none for COUNT(*)) or the grouped field.
  std::vector<std::shared_ptr<TExprEvaluator>> SlotEvaluators;
  bool Computed = false;                      // value made by an expression
  Variant Value;
};

class TResultSetFields : public TInternalFields {
public:
  TResultSetField* Add() { return static_cast<TResultSetField*>(TInternalFields::Add()); }
  TResultSetField* GetItem(int32_t I) const { return static_cast<TResultSetField*>(TInternalFields::GetItem(I)); }

protected:
  std::unique_ptr<TInternalFieldItem> NewItem() const override;
};

// Result names in column order: a name taken by an earlier column (ignoring ASCII case) gets
// "_" and a counter appended to the name as it stands (X, X_1, X_1_2), each name cut to the
// name limit. Linear in the number of columns: taken names are hashed, and a name asked for
// again resumes its chain of candidates where the last answer stood (the earlier candidates
// stay taken).
class TResultNamer {
public:
  std::string Take(const std::string& Name);

private:
  std::unordered_set<std::string> taken_;  // upper-cased
  // Per name as asked for (cut): the counter and text of its last answer.
  std::unordered_map<std::string, std::pair<int32_t, std::string>> chains_;
};

// Orders the values of a DISTINCT aggregate (text by the result's sort order).
struct TDistinctOrder {
  std::function<int32_t(const Variant&, const Variant&)> Compare;
  bool operator()(const Variant& A, const Variant& B) const { return Compare(A, B) < 0; }
};

// The accumulated state of one slot of an aggregate column of one group: an aggregate, or
// the group's value of a field beside the aggregates (the value on its first row).
class TFuncResultItem {
public:
  int32_t ColumnIndex = 0;
  int32_t Slot = 0;  // in the column's slots
  int32_t Kind = 0;
  bool Distinct = false;
  bool CountStar = false;
  bool GroupValue = false;
  const TVrkExprNode* Arg = nullptr;  // the aggregate's argument
  std::string ArgText;
  int32_t Count = 0;
  Variant Accumulator;  // Float for SUM and AVG; the value's own type for MAX and MIN
  // DISTINCT: the stored values, converted to the argument's type, each once, in order.
  std::set<Variant, TDistinctOrder> DistinctValues;
};

// The aggregate items of one result row (group).
class TFuncResultHolder {
public:
  std::string Name;
  plat::data::TBookmark Bookmark;  // the result row
  std::vector<TFuncResultItem> Items;  // by column, each column's slots in order
  std::vector<Variant> KeyValues;  // a group written at the end: its key columns' values
};

class TVrkQueryDataset : public TVrkBaseTable {
public:
  TVrkQueryDataset();
  ~TVrkQueryDataset() override;

  void SetProviderMgr(TVrkJoinDataProviderMgr* Value) { providerMgr_ = Value; }
  TVrkJoinDataProviderMgr* ProviderMgr() const { return providerMgr_; }
  int32_t MaxRecords() const { return maxRecords_; }
  void SetMaxRecords(int32_t Value) { maxRecords_ = Value; }
  int32_t RowsAffected() const { return rowsAffected_; }
  void SetRowsAffected(int32_t Value) { rowsAffected_ = Value; }
  bool Live() const { return live_; }
  void SetLive(bool Value) { live_ = Value; }
  // Name of the statement item; names the aggregate holders.
  void SetItemName(const std::string& Value) { itemName_ = Value; }
  void SetCompareProc(TCompareTextFunc Value) { compareProc_ = Value; }
  TCompareTextFunc CompareProc() const { return compareProc_; }

  // Field and index definitions must be set. A repeated execution (Again) opens the table and
  // empties it; otherwise the memory table is created ("testqry" when it has no name).
  void CreateResultSet(bool Again);
  // Whether a fill ends standing on the first row (true); a caller that reopens the result
  // table itself needs no cursor on it.
  void SetStandOnFirst(bool Value) { standOnFirst_ = Value; }
  // Plain SELECT: one row per row of the provider manager.
  void FillRows(TResultSetFields& Columns, bool Distinct);
  // Aggregate SELECT: groups found through "idxgroupby" (Grouped) or one row. Keys: values
  // the rows are grouped by besides the result's columns (GROUP BY fields not shown; the
  // result has no "idxgroupby" then): groups are told apart by their values (numbers by
  // value, texts by the sort order) and each group's row is written once, at the end.
  void FillGroups(TResultSetFields& Columns, bool Grouped, TResultSetFields* Keys = nullptr);
  // The one table that every aggregate of Columns reads, when each is MIN, MAX or DISTINCT and
  // Root is a cross product without conditions (null when not so).
  TVrkNonJoinDataProvider* SoleAggregateLeaf(TResultSetFields& Columns, TVrkBaseJoinDataProvider* Root);
  // The rows of Root when Columns are COUNT(*) alone and Root is such a product (-1 when not
  // so, or when the count does not fit).
  int64_t CrossProductCount(TResultSetFields& Columns, TVrkBaseJoinDataProvider* Root);
  // The values the DISTINCT aggregates of the last aggregate fill held, over all groups.
  int64_t DistinctValuesHeld() const { return distinctValuesHeld_; }
  // Deletes the rows for which Expr (bound to result columns) is not True.
  void ApplyHaving(const TVrkExpr* Expr);
  // Each field whose column is computed becomes read-only.
  void SetReadOnlyColumns(const TResultSetFields& Columns);

  // --- Work-table operations (the dataset is open on the target table) ----------------------
  // Values: the value of each column (Fields' own values when null).
  void InsertRow(const TResultSetFields& Fields, const Variant* const* Values = nullptr);
  // Fields: the target columns in the order of Source's fields.
  void InsertRows(const TResultSetFields& Fields, plat::data::TDataSet& Source);
  // The records at Addresses (the listing's), each where it stands: the cursor is not moved
  // onto them.
  void DeleteRows(bool All, const std::vector<uint32_t>& Addresses);
  // Each SET element is evaluated for the row being changed (prepared over this dataset).
  // Row: a provider over this dataset that the SET values read (it stands on each row).
  // Without blob columns or sub-selects in SET each record is written where it stands: it is
  // locked as an edit would, then read, its SET values computed from it (8708 when its slot
  // no longer holds a record of the table). Otherwise each goes through Edit and Post. Prepared:
  // Row and SetList are as the last call on this open dataset left them.
  void UpdateRows(bool All, const std::vector<uint32_t>& Addresses, TVrkUpdateRowConstructor& SetList,
                  TVrkExprDBDataProvider& Row, bool Prepared = false);
  // Record addresses of every row of a single-table provider tree.
  void ListRecords(std::vector<uint32_t>& Addresses);

  // The rows of the last plain fill when it left at most one row (lean, from an empty table or
  // over the kept row, no DISTINCT), as a copy: the query answers plain reads of its result
  // from it. Valid while no block of the table's stores changed since the fill (the change
  // serials of memory stores); a new run drops it.
  struct TServedRows {
    const TTableDef* Def = nullptr;
    int32_t Rows = -1;  // 0 or 1; -1: nothing served
    uint32_t Address = 0;
    uint64_t Serials[3] = {};
    std::vector<uint8_t> Image;  // the row's record image as stored
  };
  // The served rows while the table stands as the fill left them; null otherwise.
  const TServedRows* ServedRows() const;

  // Writes Value into Field, blobs as bytes (Null leaves the field null).
  static void WriteValue(plat::data::TField& Field, const Variant& Value);
  // Field types whose values the record store takes from a Variant as they are (a fill then
  // writes them straight into the result table's records).
  static bool WritesDirectly(TFieldType T);

private:
  struct TFinalExpr;
  // The field named Name, found by the position remembered for Column when it still holds
  // that name (field names are unique regardless of case).
  plat::data::TField& InsertField(size_t Column, const std::string& Name);
  // Whether a row can be added without the cursor's insert and post: nothing observes them
  // (no dataset or field events, no linked data source, no calculated fields), the dataset is
  // browsing and can be modified, and every target is a table field outside blobs. The
  // targets' fields go into insertFields_.
  bool InsertsDirectly(const TResultSetFields& List);
  // UpdateRows' write of one record: Row reads it under its record lock, ComputeValues then
  // puts the SET values into setValues_.
  void UpdateFoundRow(uint32_t Address, TVrkExprDBDataProvider& Row, const std::vector<plat::data::TField*>& Fields,
                      const std::function<void()>& ComputeValues);
  std::vector<plat::data::TField*> setFields_;  // UpdateRows: the field of each SET element,
  std::vector<Variant> setValues_;              // its value for the row being changed,
  bool setDirect_ = false;                      // and whether they are written straight in
  std::vector<int32_t> insertFieldAt_;           // InsertRow: each column's field position,
  std::vector<plat::data::TField*> insertFields_;  // the fields InsertsDirectly found,
  std::vector<uint8_t> insertRecord_;            // and the new record's initial image
  Variant ColumnValue(TResultSetField& Column);
  void AccumulateInto(TFuncResultItem& Item, const Variant& Value);
  Variant FinalValue(TFuncResultItem& Item);
  // Calls Write(column index, value) for each aggregate column of Holder: the final value
  // of its aggregate, or its expression over its slots' final values.
  void ForEachFinalValue(TFuncResultHolder& Holder, TResultSetFields& Columns,
                         const std::function<void(int32_t, const Variant&)>& Write);
  // Writes each group's row (keys and final values) straight into the record store;
  // false when the index holds two groups' keys as equal (SkipEqual: such a row is left out,
  // as DISTINCT does when groups differ only in keys not shown).
  bool WriteGroupRows(const std::vector<int32_t>& KeyColumns, const std::vector<int32_t>& CoreIndex,
                      TResultSetFields& Columns, bool SkipEqual = false);
  // The same through posting each row (any column type); a row the index holds already is
  // left out.
  void PostGroupRows(const std::vector<int32_t>& KeyColumns, TResultSetFields& Columns);
  void AddGroupItems(TFuncResultHolder& Holder, TResultSetFields& Columns);
  void WriteFinalValues(TResultSetFields& Columns);
  int32_t CompareValues(const Variant& A, const Variant& B) const;
  // Rows: the rows the fill wrote (-1: counted in the table).
  void FinishFill(int32_t Rows = -1);
  // A memory table emptied in one step: its stores drop every block, each index starts again
  // on an empty root (the open indexes stay usable) and the dataset stands before no row.
  void EmptyInPlace();
  // A row of a memory result table being filled (no auto-increment, no blobs): until the fill
  // ends only this dataset writes the table, so the row goes in without a lock and a header
  // write of its own; EndAppends writes the header once. A key the table's indexes hold
  // already raises the key violation as AddRecord does, before anything is written.
  // Rows appended lean to a result whose only index is the hidden record-id one, empty at the
  // start: record ids rise with each row, so that index's entries are gathered in order and
  // the index is built once when the fill ends (EndAppends), with no upkeep per row.
  bool CanAppendLean() const;
  bool CanDeferHiddenIndex();
  // Returns the row's address.
  uint32_t AppendLean();
  // A result column that takes a table field's stored bytes as they are (same type and
  // size): written into Record, which InitRecordBuffer zeroed, from the leaf's current row.
  struct TRawColumn {
    TVrkNonJoinDataProvider* Leaf = nullptr;
    const TInternalFieldItem* From = nullptr;
    const TInternalFieldItem* To = nullptr;
  };
  static void CopyRawColumn(const TRawColumn& Column, uint8_t* Record);
  // A fill's working list, taken empty from Kept (keeping its storage from fill to fill) and
  // given back when the fill ends.
  template <class T>
  struct TScratch {
    explicit TScratch(std::vector<T>& Kept) : kept(Kept) {
      Items.swap(Kept);
      Items.clear();
    }
    ~TScratch() { Items.swap(kept); }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;
    std::vector<T> Items;

  private:
    std::vector<T>& kept;
  };
  std::vector<int32_t> coreIndexKept_;
  std::vector<TRawColumn> rawKept_;
  void EndAppends();
  // A run's one row written over the last run's one row, where it stands (same address and
  // record id: the hidden index's one entry stays as it is), instead of emptying the table and
  // appending. Kept after a lean fill that left exactly one row in a table whose only index is
  // the hidden one; it serves the next run only while no block of the table's stores changed
  // since (the change serials of memory stores), else the table is emptied as usual.
  struct TKeptRow {
    const TTableDef* Def = nullptr;
    uint32_t Address = 0;
    uint64_t Serials[3] = {};
  };
  void StoreSerials(uint64_t (&Serials)[3]) const;
  void KeepOneRow(uint32_t Address);
  // CreateResultSet: whether the kept row can take the next run's first row.
  bool KeptRowServes();
  // The row kept for rewriting, when the fill does not rewrite it: the table emptied.
  void DropRefillRow();
  // The fill's first row written over the kept row at Address.
  void RewriteLean(uint32_t Address);
  TKeptRow keptRow_;
  // Called at the end of a lean fill of Rows rows (Address: the last row's).
  void ServeRows(int32_t Rows, uint32_t Address);
  TServedRows served_;
  uint32_t refillAt_ = 0;  // set by CreateResultSet: the row the fill writes its first row over
  TVrkBaseJoinDataProvider* Root() const;

  TVrkJoinDataProviderMgr* providerMgr_ = nullptr;
  int32_t maxRecords_ = 0;
  int32_t rowsAffected_ = 0;
  int64_t distinctValuesHeld_ = 0;
  bool live_ = false;
  bool standOnFirst_ = true;
  std::string itemName_;
  TCompareTextFunc compareProc_ = nullptr;
  std::vector<std::unique_ptr<TFuncResultHolder>> holders_;
  // Per result column of the aggregate fill: its expression with each slot a constant.
  std::vector<std::unique_ptr<TFinalExpr>> finals_;
  std::unordered_map<std::string, TFuncResultHolder*> groups_;
  // The hidden index's entries gathered by a lean fill (CanDeferHiddenIndex), in record order.
  TIndexItem* deferredIndex_ = nullptr;
  std::vector<uint8_t> deferredEntries_;
};

}  // namespace sarnov
