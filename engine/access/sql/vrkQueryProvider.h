// The SQL engine behind the query component: one item for the statement and one for each
// nested SELECT met while parsing it. An item parses its statement, resolves its tables
// against the database, plans its SELECT over row sources, writes the rows into its result
// table and carries out INSERT, DELETE, UPDATE and the schema statements. Failures are lines
// in the error lists, joined for the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/access/sql/vrkParserEngine.h"
#include "engine/access/sql/vrkPlan.h"
#include "engine/access/sql/vrkQueryAnalyser.h"
#include "engine/access/sql/vrkQueryDataset.h"
#include "engine/access/sql/vrkSelectParser.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkFilterMgr.h"
#include "engine/core/expr/vrkExprEval.h"
#include "platform/data/Params.h"

namespace sarnov {

class TVrkDatasetBridge;
class TVrkQueryProvider;
class TVrkQueryProviderItem;

// A sub-select's rows kept in memory.
using TSubselectRows = std::vector<std::vector<Variant>>;

// The first column's values of rows kept in memory, for IN: each value by a key that equal
// values share (numbers by value, 1 and 1.0 alike; texts by their bytes). Usable is false
// when the values mix numbers and texts or hold one without a key.
struct TSubselectValueSet {
  bool Usable = true;
  char Kind = 0;  // 'N' numbers, 'T' texts, 0 none yet
  std::unordered_set<std::string> Keys;
};

// The rows of a sub-select for the expression evaluator. Open runs (or re-runs, when the
// sub-select is correlated or its result closed) the sub-select and stands on its first row;
// a correlated one gives the rows kept for the same outer values when there are some.
// HasRows answers EXISTS of a correlated sub-select from its first row, without writing
// the result.
class TQueryExprNodeDataProvider : public TExprSubqueryProvider {
public:
  explicit TQueryExprNodeDataProvider(TVrkQueryProviderItem* Item) : item_(Item) {}
  bool DependsOnOuterRows() const override;
  std::vector<std::string> OuterRowTables() const override;
  int32_t HasRows() override;
  int32_t Contains(const Variant& Value) override;
  bool Open() override;
  int32_t RecordCount() override;
  int32_t ColumnCount() override;
  void First() override;
  void Next() override;
  bool Eof() override;
  Variant ColumnValue(int32_t Column) override;
  void Detach() { item_ = nullptr; }

private:
  TVrkQueryProviderItem* item_;
  const TSubselectRows* rows_ = nullptr;  // kept rows being read (null: the result table)
  size_t pos_ = 0;
};

class TVrkQueryProviderItem {
public:
  TVrkQueryProviderItem(TVrkQueryProvider& Owner, int32_t ID);
  ~TVrkQueryProviderItem();
  TVrkQueryProviderItem(const TVrkQueryProviderItem&) = delete;
  TVrkQueryProviderItem& operator=(const TVrkQueryProviderItem&) = delete;

  int32_t ID() const { return id_; }
  // Parses the text (the statement item) and resolves its tables; false with errors.
  bool Prepare();
  // Runs the statement's SELECT steps on a sub-engine (sub-select item).
  bool PrepareSubselect(const std::shared_ptr<TVrkParserEngine>& Engine, const TTableList* WhereTarget);
  // Plans a SELECT.
  bool PreparePlan();
  // Writes the SELECT's rows into the result table. A sub-select is planned on its first run
  // in a run of the statement and keeps that plan until the statement's run ends; a
  // correlated one takes the outer row's values into it on every later run.
  bool Execute();
  // Whether the SELECT has a row (EXISTS): the first row of a kept plan, or a full run
  // when groups or aggregates make the rows.
  bool HasRows();
  // IN over this sub-select (see TExprSubqueryProvider::Contains): kept rows answer through
  // their value set; a correlated one whose rows are not kept walks the rows for the value
  // (through an index on the column where one fits), each answer kept for the outer values.
  int32_t ContainsValue(const Variant& Value);
  // The statement's run starts or ends: a sub-select's plan and results are made afresh.
  void ResetRun();
  // INSERT, DELETE, UPDATE or a schema statement.
  bool ExecDML();
  uint8_t StatementKind() const;
  // The plan of the statement and the target listing of a DELETE or UPDATE (its WHERE item)
  // serve the statement's later runs, each run putting its parameter values into them.
  bool KeepsPlanForRuns() const { return Parent == nullptr || IsWhereOf; }
  // The plan or the work table kept between runs holds TableName (any table when empty)
  // open.
  bool HoldsTable(const std::string& TableName, bool Memory) const;
  // Closes the plan and the work table kept between runs (the next run makes them again).
  void ForgetKept() noexcept;

  std::vector<std::string> SQL;
  std::vector<std::string> Errors;
  std::shared_ptr<TVrkParserEngine> Engine;
  TVrkQueryAnalyser Analyser;
  TVrkJoins Joins;
  TVrkSelects Selects;
  TResultSetFields ResultFields;
  // The values of the GROUP BY fields that are no result column (read like plain columns).
  TResultSetFields GroupKeyFields;
  std::unique_ptr<TVrkPlan> Plan;
  TVrkSelectAnalyser SelectAnalyser;
  TVrkQueryProviderItem* Parent = nullptr;
  bool Correlated = false;
  std::vector<TVrkQueryProviderItem*> SubItems;
  std::unique_ptr<TVrkQueryDataset> Result;
  std::shared_ptr<TQueryExprNodeDataProvider> NodeProvider;
  bool RequestLive = false;
  bool IsLive = false;
  std::string Name;
  bool ExecutedOnce = false;
  // A sub-select that is the WHERE of a DELETE or UPDATE (its rows are the targets).
  bool IsWhereOf = false;
  // The rows of the UPDATE being run (outer references of its SET sub-selects read them).
  TVrkExprDataProvider* UpdateRow = nullptr;

private:
  friend class TQueryExprNodeDataProvider;
  friend class TVrkQueryProvider;
  bool Fail(const std::string& Text);
  bool Fail() { return Fail(Engine ? Engine->ErrorText() : std::string()); }
  void AttachEvents(TVrkParserEngine& E);
  void OnParserEvent(uint8_t Kind, const std::shared_ptr<TVrkParserEngine>& Sub, TVrkExprNode* Node, Variant& Value);
  bool ResolveTables(TTableList& Tables, bool Report);
  bool RunSelectSteps();
  bool RunWhereSteps();
  bool CheckReadPrivileges();
  bool CheckFieldReadable(const TTableNameItem& Table, const std::string& Field);
  // Parameters become constants marked with their slot (paramSlots_).
  void ResolveParamNodes(TVrkExpr& Expr);
  // Finds the marked constants in the plan's conditions (where its copies read them).
  std::vector<const TVrkExpr*> PlanConditions() const;
  void CollectParamNodes();
  // Puts the parameters' values into the kept plan; false when a parameter is gone or its
  // type differs from the one planned with (the plan is made again).
  bool BindParams();
  // The kept plan serves this run (with the parameters' values put into it).
  bool KeptPlanServes();
  void ResolveRowParams(TVrkRowConstructor& Values);
  using TRows = TSubselectRows;
  // A field of an enclosing statement's table: the item that owns the table, the table's
  // alias (else name) and name, the field, and a key naming all three.
  struct TOuterRef {
    int32_t OwnerID = -1;
    std::string Table, TableName, Field, Key;
  };
  // Where an outer field's value is read: a row source of an enclosing item's plan.
  struct TOuterSource {
    TVrkQueryProviderItem* Item = nullptr;
    uint64_t Serial = 0;  // that item's plan
    TVrkExprDataProvider* Provider = nullptr;
    int32_t FieldNo = -1;
  };
  static TOuterRef OuterRefOf(const TVrkExprNode& Node);
  void ReplaceOuterFields(TVrkExpr& Expr);
  // The value in the outer row as it stands now (Null when none); Source caches where it is read.
  Variant OuterValue(const TOuterRef& Ref, TOuterSource& Source);
  // False when the value is not read from a plan (an UPDATE's row) or not found.
  bool FindOuterSource(const TOuterRef& Ref, TOuterSource& Source);
  // The rows of this sub-select depend on the field of Node (read here or in a nested sub-select).
  void AddDependency(const TVrkExprNode& Node);
  // The key of the outer values this sub-select's rows depend on; false when the rows may
  // differ for equal values (an UPDATE is changing rows) or a value has no key.
  bool RowsKey(std::string& Key);
  // The rows kept for Key in this run (null: none); RememberRows keeps the result table's
  // rows for Key when there are at most MaxRows (null when not kept).
  const TRows* RememberedRows(const std::string& Key) const;
  const TRows* RememberRows(std::string Key, size_t MaxRows);
  // Keeps Rows (Cells values) for Key within the memo's budget.
  const TRows* KeepRows(std::string Key, TRows Rows, size_t Cells);
  // Plain rows (no aggregate, group, DISTINCT or HAVING) of fields, or of computed values
  // once the result table is made: the rows can be read straight from the row sources,
  // without the result table (plans the sub-select).
  bool StreamsRows();
  // Those rows, kept for *Key when given and they are few; null when the result table would
  // refuse a computed value (the rows are then made in it).
  const TRows* StreamRows(std::string* Key);
  // The result table is made and written straight into its records (every column of a type
  // written so): a computed value is then held as StoredValue gives it.
  bool ResultWrittenDirectly();
  bool PlanForRun();
  // Whether Value is among Rows' first column (by the value set kept for Key); -1 when the
  // set cannot tell (the caller compares row by row).
  int32_t RowsContain(const std::string& Key, const TRows& Rows, const Variant& Value);
  // IN may walk the rows for a value, stopping at the first equal one: plain rows (no
  // aggregate, group, DISTINCT, HAVING, row limit or nested sub-select) whose first column is
  // a field, or a computed value the result table holds as written (plans the sub-select).
  bool WalksForValue();
  // The walk for Value in the kept plan: 1 found, 0 not, -1 a value the result table would
  // refuse (the caller makes the rows instead).
  int32_t WalkForValue(const Variant& Value);
  // The one table the walk reads, when an index on the first column finds Value's equals.
  TVrkNonJoinDataProvider* IndexedColumnLeaf(const Variant& Value);
  void CollectOuterNodes();
  // The values of the outer fields the kept plan reads, from the outer rows as they stand.
  std::vector<Variant> OuterValuesNow();
  // Puts Values into the kept plan; false when they are those it holds already (and may be
  // taken as giving the same rows).
  bool BindOuterValues(std::vector<Variant> Values);
  // Equal outer values give equal rows within the statement's run.
  bool SameRowsForSameValues() const;
  void ForgetPlan();
  void BuildResultColumns();
  void BuildIndexDefs();
  bool BindHaving();
  void ForgetPlanNoexcept() noexcept;
  bool ExecInsert();
  bool ExecDelete(bool Update);
  bool ExecSchema();
  void OpenWorkTable(const std::string& TableName);
  bool ListTargets(std::vector<uint32_t>& Addresses);
  TVrkQueryProviderItem* WhereItem();
  // Closes the result and deletes its table when this item made one.
  void DropResultTable() noexcept;

  TVrkQueryProvider& owner_;
  int32_t id_;
  std::unique_ptr<TVrkExpr> where_;  // the planned copy of the WHERE
  std::unique_ptr<TVrkExpr> having_;
  std::vector<std::shared_ptr<TVrkParserEngine>> subEngines_;
  std::vector<std::pair<TVrkExprNode*, std::string>> rowParams_;
  bool rowParamsCollected_ = false;
  // The statement's parameters in the planned WHERE: name, type planned with, and the
  // constants of the plan's conditions that stand for each.
  struct TParamSlot {
    std::string Name;
    plat::data::TFieldType DataType = plat::data::TFieldType::ftUnknown;
    std::vector<TVrkExprNode*> Nodes;
  };
  std::vector<TParamSlot> paramSlots_;
  bool planReady_ = false;      // Plan was made whole (PreparePlan succeeded)
  bool workTableKept_ = false;  // Result is open on the DML statement's target table
  // UPDATE: the row its SET values read, and whether they are prepared over it for the next
  // run (the work table kept open since).
  std::unique_ptr<TVrkExprDBDataProvider> updateRow_;
  bool setPrepared_ = false;
  // INSERT ... VALUES: the column list handed to the result, its names kept from run to run;
  // the value of each column for the run; the row the values are prepared over (none).
  TResultSetFields insertColumns_;
  std::vector<const Variant*> insertValues_;
  std::vector<const Variant*> insertConstants_;  // each VALUES element's constant, or null
  std::unique_ptr<TVrkExprDataProvider> insertRow_;
  // A sub-select's plan kept for the statement's run, and whether the result table is set up
  // over it.
  bool planKept_ = false;
  bool resultBound_ = false;
  bool columnsBound_ = false;  // ResultFields read from the kept plan's row sources
  int32_t streamable_ = -1;    // StreamsRows: -1 not known yet
  TRows streamed_;             // rows StreamRows did not keep by key
  // The copies of each outer field's constant in the kept plan's conditions (leaf filters,
  // join conditions, the residual filter), by outer field, and the values they hold.
  std::vector<std::vector<TVrkExprNode*>> outerNodes_;
  std::vector<TOuterRef> outerRefs_;
  std::vector<Variant> outerValues_;
  std::vector<TOuterSource> outerSources_;
  // Every outer field the rows depend on, and where each is read.
  std::vector<TOuterRef> dependsOn_;
  std::vector<TOuterSource> dependSources_;
  // Results of this run by the key of those fields' values.
  std::unordered_map<std::string, TRows> rowsMemo_;
  size_t rowsMemoCells_ = 0;
  uint64_t planSerial_ = 0;  // tells this item's plans apart
  // The result table holds the rows of those values.
  bool resultForValues_ = false;
  // HasRows's answers in this run, by the outer values' key.
  std::unordered_map<std::string, bool> existsMemo_;
  // IN: value sets of kept rows by their key; answers of walks by outer values and value.
  std::unordered_map<std::string, TSubselectValueSet> valueSets_;
  std::unordered_map<std::string, bool> inMemo_;
  // In this run some outer values' rows were too many to keep (IN then walks for values).
  bool manyRows_ = false;
  // The walk's condition on the first column (column IN (value)), made for plan probeSerial_.
  std::unique_ptr<TVrkExpr> probe_;
  uint64_t probeSerial_ = 0;
  // The last PlanForRun found the outer values unchanged.
  bool sameOuterRow_ = false;
  // Reads an outer row through a nested sub-select only: values of its own do not tell
  // whether its rows changed.
  bool nestedOuter_ = false;
};

class TVrkQueryProvider : public TVrkTableKeeper {
public:
  TVrkQueryProvider();
  ~TVrkQueryProvider() override;
  TVrkQueryProvider(const TVrkQueryProvider&) = delete;
  TVrkQueryProvider& operator=(const TVrkQueryProvider&) = delete;

  void SetSQL(const std::vector<std::string>& Lines) { sql_ = Lines; }
  const std::vector<std::string>& SQL() const { return sql_; }
  // Another database: what is kept for the last one goes.
  void SetDataBase(TVrkDataBase* Value);
  // The database goes away: the plans and work tables kept go, the result tables went with
  // it, and the provider forgets it (nothing is asked of it again).
  void DataBaseDestroyed() noexcept;
  TVrkDataBase* DataBase() const { return dataBase_; }
  void SetParams(plat::data::TParams* Value) { params_ = Value; }
  plat::data::TParams* Params() const { return params_; }
  void SetMaxRecords(int32_t Value) { maxRecords_ = Value; }
  int32_t MaxRecords() const { return maxRecords_; }
  void SetRequestLive(bool Value) { requestLive_ = Value; }
  bool RequestLive() const { return requestLive_; }
  // Whether Execute leaves the statement's result standing on its first row (true); false
  // for a caller that closes the result and reads the table through a dataset of its own.
  void SetStandOnFirstRow(bool Value) { standOnFirstRow_ = Value; }
  bool StandOnFirstRow() const { return standOnFirstRow_; }

  // Clears the items and errors, makes the statement item and prepares it; on success and
  // with parameters, rebuilds the parameter list.
  bool Prepare();
  // Rebuilds the parameter list from the statement's names (one input parameter each); a list
  // that has those names already in that order stays as it is.
  void RebuildParams();
  // The table definitions changed since Prepare (a SELECT, INSERT, DELETE or UPDATE is then
  // prepared again before it runs).
  bool DefinitionsChanged() const;
  // The plans and work tables kept between runs go.
  void ForgetKept() noexcept;
  // The statement is closed between its runs: the result tables of the statement and its
  // sub-selects go back to the memory store (the next run makes them again); nothing while a
  // run is under way.
  void ReleaseResultTables() noexcept;
  void ReleaseKeptTables(const std::string& TableName, bool Memory, bool Going) noexcept override;
  bool PreparePlans();
  // SELECT; false without items.
  bool Execute();
  uint64_t NextPlanSerial() { return ++planSerial_; }
  // How many plans the items made since the provider was made.
  uint64_t PlansMade() const { return planSerial_; }
  // An UPDATE is changing rows: a sub-select's rows may change between two outer rows.
  bool RowsChanging() const { return !items_.empty() && items_.front()->UpdateRow != nullptr; }
  // Every other kind; false without items.
  bool ExecDML();
  // The provider's and every item's errors, each followed by ". ".
  std::string GetErrorText() const;
  uint8_t StatementKind() const;
  // Exactly one item and it is live.
  bool IsLive() const;
  TVrkQueryDataset* ResultDataset() const;
  int32_t RowsAffected() const;
  // Points Bridge at the live result's source table and maps its fields to result columns.
  void SetupLiveBridge(TVrkDatasetBridge& Bridge);
  // The number of the result column each bridge field takes its value from (-1: none).
  const std::vector<int32_t>& BridgeSources() const { return bridgeSources_; }

  // Sub-selects are planned and run afresh in each run of the statement.
  void BeginRun();
  void EndRun() noexcept;
  // Statement between BeginRun and EndRun (EndRun also when it raises).
  bool Run(const std::function<bool()>& Statement);

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TVrkQueryProviderItem* GetItem(int32_t I) const { return items_.at(static_cast<size_t>(I)).get(); }
  TVrkQueryProviderItem* AddItem();
  void AddError(const std::string& Text) { errors_.push_back(Text); }
  // The parameter values as the parsers take them.
  std::vector<TSqlParamValue> ParamValues() const;
  void Clear();

private:
  std::vector<std::string> sql_;
  std::vector<std::string> errors_;
  std::vector<std::unique_ptr<TVrkQueryProviderItem>> items_;
  TVrkDataBase* dataBase_ = nullptr;
  plat::data::TParams* params_ = nullptr;
  int32_t maxRecords_ = 0;
  bool requestLive_ = false;
  bool standOnFirstRow_ = true;
  int32_t nextID_ = 0;
  uint64_t planSerial_ = 0;
  std::vector<int32_t> bridgeSources_;
  // Definitions as the statement was prepared under: the stored tables', and each memory
  // table's it reads.
  TVrkDataBase::TSchemaGeneration preparedSchema_;
  std::vector<std::pair<std::string, uint64_t>> memoryTables_;
  int32_t running_ = 0;               // a run is under way (nothing kept is let go meanwhile)
  TVrkDataBase* keptWith_ = nullptr;  // the database this provider keeps tables of
  // Registers with the database while an item keeps a plan or a work table.
  void KeepTables();
  void StopKeeping() noexcept;
  void StampDefinitions();
};

}  // namespace sarnov
