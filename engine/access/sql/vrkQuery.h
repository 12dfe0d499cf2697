// TVrkQuery: the dataset through which a program runs SQL against a TVrkDataBase. Opening it
// runs its SELECT into a result table held in memory and opens that table as its own rows;
// ExecSQL runs INSERT, DELETE, UPDATE and the schema statements. Parameters (":name") come
// from Params or, for unbound ones, from the master DataSource's fields of the same name.
// Each run is wrapped in a transaction of its own unless one is running already or the
// database is "MEMORY". Every SQL failure raises EVrkEngineError 9645 with the joined error
// text; a missing database is 10112; a schema statement inside a transaction is 10122.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/access/vrkBaseTable.h"
#include "platform/data/DataLink.h"
#include "platform/data/Params.h"

namespace sarnov {

class TVrkDataBase;
class TVrkQuery;
class TVrkQueryDataset;
class TVrkQueryProvider;
class TVrkDatasetBridge;

// The detail link of a query to its master: a record change or an activation of the master
// refreshes the parameters from it and reopens the query.
class TVrkQueryDataLink : public plat::data::TDataLink {
public:
  explicit TVrkQueryDataLink(TVrkQuery& Query) : query_(Query) {}
  TVrkQuery& DetailDataSet() const { return query_; }

protected:
  void ActiveChanged() override;
  void RecordChanged(plat::data::TField* Field) override;

private:
  TVrkQuery& query_;
};

class TVrkQuery : public TVrkBaseTable {
public:
  // Closed statements without sub-selects keep their result tables for their next run while
  // the memory store holds at most this many tables; past that they give them back.
  static constexpr int32_t KeptResultTables = 64;

  TVrkQuery();
  // Closes; deletes the result table the query names when it still exists.
  ~TVrkQuery() override;

  // --- Database -------------------------------------------------------------------------------
  TVrkDataBase* QueryDataBase() const { return dataBase_; }
  void SetDataBase(TVrkDataBase* Value);

  // --- SQL text (a list of lines; a change closes and unprepares) ------------------------------
  const std::vector<std::string>& SQL() const { return sql_; }
  void SetSQL(const std::vector<std::string>& Lines);
  // The text split at line ends.
  void SetSQLText(const std::string& Text);
  // The lines joined with "\n".
  std::string SQLText() const;

  // --- Parameters -----------------------------------------------------------------------------
  plat::data::TParams& Params() { return params_; }
  void SetParams(const plat::data::TParams& Value) { params_.Assign(Value); }
  int ParamCount() const { return params_.Count(); }
  // "Parameter '%s' not found" for an unknown name.
  plat::data::TParam& ParamByName(const std::string& Name) { return params_.ParamByName(Name); }
  // Rebuild Params when the SQL changes (true after construction).
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool Value) { paramCheck_ = Value; }
  // Master for parameter values; "Circular datalinks are not allowed" for a source leading back.
  plat::data::TDataSource* GetDataSource() override;
  void SetDataSource(plat::data::TDataSource* Value);

  // --- Execution ------------------------------------------------------------------------------
  // 0 = no limit. A plain SELECT stops after MaxRecords rows; grouping past it fails with 9645.
  int32_t MaxRecords() const { return maxRecords_; }
  void SetMaxRecords(int32_t Value) { maxRecords_ = Value; }
  // Ask for an editable result (one table, no aggregate, no DISTINCT, no sub-select).
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool Value) { requestLive_ = Value; }
  void Prepare();
  void Unprepare();
  bool Prepared() const { return prepared_; }
  // The statement kind of the prepared text (the parser engine's kinds; 0 when unprepared).
  int32_t StatementType() const;
  // Runs a statement other than SELECT. A database that was disconnected is disconnected again
  // afterwards.
  void ExecSQL();
  // Rows of the open result, or rows written by the last ExecSQL (0 for schema statements).
  int32_t RowsAffected() const;
  // Milliseconds of the last prepare and execution.
  uint64_t PrepareTime() const { return prepareTime_; }
  uint64_t ExecuteTime() const { return executeTime_; }
  // Whether the open result is editable.
  bool IsLive() const;
  TVrkDatasetBridge* LiveResultBridge() const { return liveBridge_.get(); }
  TVrkQueryProvider& Provider() { return *provider_; }

  // --- Component streaming --------------------------------------------------------------------
  // The stored properties as form text: Active, Filter, Filtered, Version, SQL, MaxRecords,
  // ParamCheck, RequestLive and, when there is at least one parameter, "ParamData" (each
  // parameter's data type, name, kind and, when bound, value). The database and the master
  // data source are linked by the program.
  std::string WriteComponentText();
  // Reads such a text into the closed query (the SQL does not rebuild the parameters while it is
  // read: ParamData gives them), then opens it when the text said Active. Nothing changes when
  // the text does not read (8581 "The component text could not be read").
  void ReadComponentText(const std::string& Text);

  // Change handler of the SQL text (see SetSQL); nothing while the query is being read.
  void QueryChanged();
  // Parameters from the master: every unbound parameter takes the master field of its name.
  void SetParamsFromMaster();
  // Closes and reopens with the master's current values (controls disabled meanwhile).
  void RefreshParams();

  // The database goes away: the query closes and forgets it and everything it made there;
  // it can still be closed, given another database or destroyed.
  void DataBaseDestroyed() override;

protected:
  void InternalOpen() override;
  void InternalClose() override;
  void InternalRefresh() override;
  void InternalPost() override;
  void InternalDelete() override;
  bool GetCanModify() override;
  plat::data::TGetResult GetRecord(plat::data::TRecordBuffer Buffer, plat::data::TGetMode GetMode,
                                   bool DoCheck) override;

private:
  // A read-only result of at most one row read plainly (no filter or range) is
  // answered from the result's copy of it (TVrkQueryDataset::ServedRows) without a search in
  // the result table, while the table stands as the run left it. Any other read goes through
  // the cursor, which stands where these reads left it. False: the cursor answers.
  bool ServedRead(plat::data::TGetMode Mode, plat::data::TGetResult& Result);
  void CheckDataBase(const char* Caller);
  void InternalPrepare();
  void InternalConnect(const char* Caller);
  void RunExecSQL();
  void EndRun(bool Failed);
  void RaiseSqlError(const char* Caller);
  void DeleteResultTable() noexcept;
  void LocateSourceRow();
  void CopyToBridge();

  TVrkDataBase* dataBase_ = nullptr;
  std::unique_ptr<TVrkQueryProvider> provider_;
  std::unique_ptr<TVrkDatasetBridge> liveBridge_;
  std::vector<std::string> sql_;
  plat::data::TParams params_;
  std::unique_ptr<TVrkQueryDataLink> dataLink_;
  bool prepared_ = false;
  bool wasConnected_ = false;
  bool wasExclusive_ = false;
  bool ownTransaction_ = false;
  bool wasInTransaction_ = false;
  bool startedTransaction_ = false;
  bool readOnlyRun_ = false;  // a SELECT: a read scope in place of a transaction
  bool inReadScope_ = false;
  bool lastRunOk_ = false;
  // The ids of the tables a read scope locks up front, found once per prepare.
  std::vector<uint32_t> scopeTables_;
  bool scopeTablesKnown_ = false;
  bool paramCheck_ = true;
  bool requestLive_ = false;
  int32_t maxRecords_ = 0;
  // Set by an open: the result whose served rows ServedRead answers from.
  TVrkQueryDataset* servedBy_ = nullptr;
  uint64_t prepareTime_ = 0;
  uint64_t executeTime_ = 0;
};

}  // namespace sarnov
