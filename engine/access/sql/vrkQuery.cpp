#include "engine/access/sql/vrkQuery.h"

#include <chrono>
#include <cstring>

#include "engine/access/sql/vrkDatasetBridge.h"
#include "engine/access/sql/vrkParserEngine.h"
#include "engine/access/sql/vrkQueryDataset.h"
#include "engine/access/sql/vrkQueryProvider.h"
#include "engine/access/sql/vrkQueryTexts.h"
#include "engine/access/vrkComponentText.h"
#include "engine/access/vrkDataBase.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBytes.h"
#include "platform/data/Assert.h"
#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"

namespace sarnov {

using plat::data::TDataSetState;
using plat::data::TGetMode;
using plat::data::TGetResult;
using plat::data::TRecordBuffer;

namespace {
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

// The disk tables the statement and its sub-selects read (references to an enclosing
// statement's tables left out).
std::vector<std::string> SourceTables(const TVrkQueryProvider& Provider) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < Provider.Count(); ++i) {
    const TVrkQueryProviderItem* item = Provider.GetItem(i);
    if (!item->Engine) continue;
    const TTableList& tables = item->Engine->TableList();
    for (int32_t t = 0; t < tables.Count(); ++t) {
      const TTableNameItem* table = tables.GetItem(t);
      if (!table->OuterReference && !table->Memory) names.push_back(table->TableName);
    }
  }
  return names;
}
}  // namespace

// ---- Master link ------------------------------------------------------------------------------

void TVrkQueryDataLink::ActiveChanged() {
  if (query_.Active()) query_.RefreshParams();
}

void TVrkQueryDataLink::RecordChanged(plat::data::TField* Field) {
  if (!Field && query_.Active()) query_.RefreshParams();
}

// ---- Query ------------------------------------------------------------------------------------

TVrkQuery::TVrkQuery()
    : provider_(std::make_unique<TVrkQueryProvider>()), dataLink_(std::make_unique<TVrkQueryDataLink>(*this)) {
  provider_->SetParams(&params_);
  // The result table is closed after each run and opened as the query's own rows.
  provider_->SetStandOnFirstRow(false);
  // Its cursor on the result table stays open between runs (the table stays the same).
  SetKeepCursor(true);
}

TVrkQuery::~TVrkQuery() {
  try {
    Close();
  } catch (...) {
  }
  DeleteResultTable();
  dataLink_->SetDataSource(nullptr);
  liveBridge_.reset();
  provider_.reset();
}

void TVrkQuery::DeleteResultTable() noexcept {
  try {
    CloseKeptCursor();
    if (!TableName().empty() && dataBase_ && dataBase_->Connected() && TableExists())
      dataBase_->DeleteTable(TableName(), true);
  } catch (...) {
  }
}

void TVrkQuery::DataBaseDestroyed() {
  servedBy_ = nullptr;
  TVrkBaseTable::DataBaseDestroyed();
  prepared_ = false;
  scopeTablesKnown_ = false;
  provider_->DataBaseDestroyed();
  dataBase_ = nullptr;
}

void TVrkQuery::SetDataBase(TVrkDataBase* Value) {
  if (Value == dataBase_) return;
  Close();
  Unprepare();
  dataBase_ = Value;
  TVrkDataSet::SetDataBase(Value);
  provider_->SetDataBase(Value);
}

void TVrkQuery::SetSQL(const std::vector<std::string>& Lines) {
  if (Lines == sql_) return;
  sql_ = Lines;
  QueryChanged();
}

void TVrkQuery::SetSQLText(const std::string& Text) { SetSQL(SplitLines(Text)); }

std::string TVrkQuery::SQLText() const {
  std::string text;
  for (size_t i = 0; i < sql_.size(); ++i) text += (i ? "\n" : "") + sql_[i];
  return text;
}

plat::data::TDataSource* TVrkQuery::GetDataSource() { return dataLink_->DataSource(); }

void TVrkQuery::SetDataSource(plat::data::TDataSource* Value) {
  if (Value && IsLinkedTo(Value)) plat::data::DatabaseError(plat::data::texts::SCircularDataLink);
  dataLink_->SetDataSource(Value);
}

void TVrkQuery::QueryChanged() {
  if (Loading()) return;
  if (Active()) Close();
  if (prepared_) Unprepare();
  if (paramCheck_) {
    // The parameter list follows the names of the new text; values given under the same
    // names stay.
    TVrkParserEngine engine;
    std::vector<std::string> names;
    if (engine.SetStatementText(SQLText())) engine.GetParamNames(&names);
    plat::data::TParams old(params_);
    params_.Clear();
    for (const std::string& n : names) {
      plat::data::TParam& p = params_.CreateParam(plat::data::TFieldType::ftUnknown, n, plat::data::TParamType::ptInput);
      if (const plat::data::TParam* o = old.FindParam(n); o && o->Bound()) p.Assign(*o), p.Name = n;
    }
  }
  DataEvent(plat::data::TDataEvent::dePropertyChange);
}

// ---- Component streaming ----------------------------------------------------------------------

std::string TVrkQuery::WriteComponentText() {
  TFormTextWriter w(Name, "TVrkQuery");
  if (Active()) w.Bool("Active", true);
  if (!Filter().empty()) w.Str("Filter", Filter());
  if (Filtered()) w.Bool("Filtered", true);
  w.Str("Version", Version());
  w.Strings("SQL.Strings", sql_);
  if (maxRecords_ != 0) w.Int("MaxRecords", maxRecords_);
  if (!paramCheck_) w.Bool("ParamCheck", false);
  if (requestLive_) w.Bool("RequestLive", true);
  if (params_.Count() > 0) w.Params("ParamData", params_);
  return w.Text();
}

void TVrkQuery::ReadComponentText(const std::string& Text) {
  CheckInactive();
  const char* caller = "TVrkQuery.ReadComponent";
  TFormTextReader r(Text, "TVrkQuery", caller);
  plat::data::TParams params;
  r.Params("ParamData", params);
  const std::vector<std::string> sql = r.Strings("SQL.Strings");
  const int64_t maxRecords = r.Int("MaxRecords", 0);
  if (maxRecords < INT32_MIN || maxRecords > INT32_MAX)
    RaiseDatabaseError(err::InternalError, caller, "The component text could not be read");
  const bool active = r.Bool("Active", false), filtered = r.Bool("Filtered", false);
  const bool paramCheck = r.Bool("ParamCheck", true), requestLive = r.Bool("RequestLive", false);
  const std::string filter = r.Str("Filter");
  r.Str("Version");  // shown, never set

  SetLoading(true);
  try {
    Name = r.Name();
    SetFilterText(filter);
    SetFiltered(filtered);
    if (sql != sql_) {
      sql_ = sql;
      Unprepare();
    }
    maxRecords_ = static_cast<int32_t>(maxRecords);
    paramCheck_ = paramCheck;
    requestLive_ = requestLive;
    params_.Assign(params);
  } catch (...) {
    SetLoading(false);
    throw;
  }
  SetLoading(false);
  if (active) Open();
}

void TVrkQuery::CheckDataBase(const char* Caller) {
  if (!dataBase_) RaiseDatabaseError(sqltext::kNoDatabase, Caller);
}

void TVrkQuery::RaiseSqlError(const char* Caller) {
  RaiseDatabaseError(sqltext::kSqlError, Caller, provider_->GetErrorText());
}

void TVrkQuery::InternalPrepare() {
  const uint64_t start = NowMs();
  provider_->SetSQL(sql_);
  provider_->SetParams(&params_);
  if (!provider_->Prepare()) RaiseSqlError("TVrkQuery");
  if (GetDataSource()) SetParamsFromMaster();
  if (!provider_->PreparePlans()) RaiseSqlError("TVrkQuery");
  provider_->SetMaxRecords(maxRecords_);
  prepareTime_ = NowMs() - start;
}

void TVrkQuery::Prepare() {
  CheckDataBase("TVrkQuery.InternalConnect");
  if (!dataBase_->Connected()) dataBase_->Connect();
  provider_->SetDataBase(dataBase_);
  // A prepare that fails leaves the statement unprepared; its result table goes with the old
  // statement.
  prepared_ = false;
  scopeTablesKnown_ = false;
  servedBy_ = nullptr;
  CloseKeptCursor();
  InternalPrepare();
  prepared_ = true;
}

void TVrkQuery::Unprepare() {
  prepared_ = false;
  servedBy_ = nullptr;
  liveBridge_.reset();
  CloseKeptCursor();
  // A result table kept from the last run goes with the statement.
  if (!Active()) provider_->ReleaseResultTables();
  provider_->ForgetKept();
}

int32_t TVrkQuery::StatementType() const { return provider_->StatementKind(); }

int32_t TVrkQuery::RowsAffected() const { return provider_->RowsAffected(); }

bool TVrkQuery::IsLive() const { return Active() && provider_->IsLive(); }

void TVrkQuery::SetParamsFromMaster() {
  plat::data::TDataSource* source = GetDataSource();
  if (source && source->DataSet()) params_.FillFromDataSet(*source->DataSet());
}

void TVrkQuery::RefreshParams() {
  plat::data::TDataSource* source = GetDataSource();
  if (!source || !source->DataSet()) return;
  plat::data::TDataSet& master = *source->DataSet();
  if (!master.Active() || master.State() == TDataSetState::dsSetKey) return;
  DisableControls();
  try {
    Close();
    SetParamsFromMaster();
    Open();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TVrkQuery::InternalConnect(const char* Caller) {
  CheckDataBase(Caller);
  wasConnected_ = dataBase_->Connected();
  wasExclusive_ = dataBase_->Exclusive();
  if (!wasConnected_) dataBase_->Connect();
  if (provider_->DataBase() != dataBase_) provider_->SetDataBase(dataBase_);
  dataBase_->SetBulkReadMode(true);
  lastRunOk_ = false;
  wasInTransaction_ = dataBase_->InTransaction();
  startedTransaction_ = false;
  if (ownTransaction_ && !wasInTransaction_) {
    dataBase_->StartTransaction();
    startedTransaction_ = true;
  }
  // A SELECT outside a transaction takes shared locks only, kept to the end of the run so it
  // reads one committed state; inside a transaction it reads under the transaction's locks.
  // All its tables are locked at the start, in the order commits take theirs: taken as the
  // plan meets them, a reader could hold one table while waiting for another that a commit
  // holds while it waits for the first.
  if (readOnlyRun_ && !wasInTransaction_) {
    dataBase_->BeginReadScope();
    inReadScope_ = true;
    try {
      if (!scopeTablesKnown_) {
        scopeTables_ = dataBase_->ReadScopeTableIDs(SourceTables(*provider_));
        scopeTablesKnown_ = true;
      }
      dataBase_->LockForReadScope(scopeTables_);
    } catch (...) {
      EndRun(true);
      throw;
    }
  }
}

void TVrkQuery::EndRun(bool Failed) {
  dataBase_->SetBulkReadMode(false);
  lastRunOk_ = !Failed;
  if (inReadScope_) {
    inReadScope_ = false;
    try {
      dataBase_->EndReadScope();
    } catch (...) {
      if (!Failed) throw;
    }
  }
  if (startedTransaction_) {
    startedTransaction_ = false;
    if (Failed) {
      try {
        dataBase_->Rollback();
      } catch (...) {
      }
    } else {
      try {
        dataBase_->Commit();
      } catch (...) {
        // A commit that did not happen leaves no transaction behind: the statement failed.
        lastRunOk_ = false;
        try {
          if (dataBase_->InTransaction()) dataBase_->Rollback();
        } catch (...) {
        }
        throw;
      }
    }
  }
}

void TVrkQuery::InternalOpen() {
  if (!CursorOpen()) SetMemory(true);
  CheckDataBase("TVrkQuery.ExecSQL");
  if (!dataBase_->Connected()) dataBase_->Connect();
  // Prepared again when a table's definition changed since (or a table went).
  if (!prepared_ || provider_->DefinitionsChanged()) Prepare();
  if (provider_->StatementKind() != skSelect)
    RaiseDatabaseError(sqltext::kSqlError, "TVrkQuery", ResText(sqltext::kCannotOpen));
  // A SELECT takes no transaction of its own: a read scope keeps its tables' shared locks.
  ownTransaction_ = false;
  readOnlyRun_ = true;
  InternalConnect("TVrkQuery.InternalOpen");
  try {
    const uint64_t start = NowMs();
    if (GetDataSource()) SetParamsFromMaster();
    provider_->SetRequestLive(requestLive_);
    provider_->SetMaxRecords(maxRecords_);
    if (!provider_->Execute()) RaiseSqlError("TVrkQuery.InternalOpen");
    executeTime_ = NowMs() - start;
    TVrkQueryDataset& result = *provider_->ResultDataset();
    const std::string name = result.TableName();
    if (!TableName().empty() && TableName() != name) DeleteResultTable();
    // The result stays open (its table is emptied there by the next run); the query reads
    // the table through its own cursor.
    const bool live = provider_->IsLive();
    // The cursor kept from the last run serves when it is on the same table, as it was.
    if (CursorOpen() && (TableName() != name || ReadOnly() == live)) CloseKeptCursor();
    if (!CursorOpen()) {
      SetTableName(name);
      SetReadOnly(!live);
    }
    TVrkBaseTable::InternalOpen();
    // Read-only state of each column as the result made it; the hidden columns unseen. The
    // query's fields mostly stand where the result's do, so each is looked for there first.
    const plat::data::TFields& own = Fields();
    const plat::data::TFields& made = result.Fields();
    for (int i = 0; i < made.Count(); ++i) {
      const plat::data::TField& m = made[i];
      plat::data::TField* f = i < own.Count() && own[i].FieldName() == m.FieldName() ? &own[i] : FindField(m.FieldName());
      if (!f) continue;
      f->SetReadOnly(m.ReadOnly());
      if (m.FieldName() == sqltext::RecAddrColumn || m.FieldName() == sqltext::RecModFlagColumn) f->SetVisible(false);
    }
    if (live) {
      if (!liveBridge_) liveBridge_ = std::make_unique<TVrkDatasetBridge>();
      provider_->SetupLiveBridge(*liveBridge_);
    }
    // The query's cursor and the result share the table's stores.
    const bool shared = result.TableDef && TableDef && result.TableDef->RecordStore == TableDef->RecordStore &&
                        result.TableDef->IndexStore == TableDef->IndexStore;
    servedBy_ = !live && shared && provider_->Count() == 1 ? &result : nullptr;
  } catch (...) {
    servedBy_ = nullptr;
    EndRun(true);
    throw;
  }
  EndRun(false);
}

TGetResult TVrkQuery::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  TGetResult result = TGetResult::grOK;
  if (servedBy_ && ServedRead(GetMode, result)) return EndGetRecord(Buffer, result);
  return TVrkBaseTable::GetRecord(Buffer, GetMode, DoCheck);
}

bool TVrkQuery::ServedRead(TGetMode Mode, TGetResult& Result) {
  const TDataSetState state = State();
  // The served table has one index (the hidden record-id one): it is the current one.
  if ((state != TDataSetState::dsBrowse && state != TDataSetState::dsOpening) || Filtered() || RangeActive ||
      IndexMgr->Count() != 1)
    return false;
  const TVrkQueryDataset::TServedRows* served = servedBy_->ServedRows();
  if (!served) {
    servedBy_ = nullptr;  // the table changed since the run: the cursor answers from now on
    return false;
  }
  const TPositionHint hint = PositionHint();
  const bool atEnd = hint == TPositionHint::phBeforeFirst || hint == TPositionHint::phAfterLast;
  if (served->Rows == 0) {
    if (hint == TPositionHint::phCurrent) return false;
    BeginFirstGetRecord();
    if (hint == TPositionHint::phBeforeFirst) InitLowKeyRecord(RecBuf());
    else if (hint == TPositionHint::phAfterLast) InitHighKeyRecord(RecBuf());
    Result = Mode == TGetMode::gmNext ? TGetResult::grEOF
             : Mode == TGetMode::gmPrior ? TGetResult::grBOF
                                         : TGetResult::grError;
    return true;
  }
  // The cursor stands on the row as the run left it.
  const uint8_t* rec = RecBuf();
  const uint32_t size = TableDef->RecordSize;
  const bool onRow = RecordState == 1 && GetCurrentRecordAddress() == served->Address &&
                     bytes::GetU32(rec + size + kTrailerKeyFlag) == 0 && served->Image.size() == size &&
                     std::memcmp(rec, served->Image.data(), size) == 0;
  // Next from before the first row and Prior from after the last reach the row; a move from
  // the row leaves the result; the current record is the row.
  bool take = false;
  if (Mode == TGetMode::gmNext) {
    if (hint == TPositionHint::phBeforeFirst) take = true;
    else if (atEnd || !onRow) return false;
    else Result = TGetResult::grEOF;
  } else if (Mode == TGetMode::gmPrior) {
    if (hint == TPositionHint::phAfterLast) take = true;
    else if (atEnd || !onRow) return false;
    else Result = TGetResult::grBOF;
  } else {
    if (atEnd) take = true;
    else if (!onRow) return false;
  }
  BeginFirstGetRecord();
  if (take) TakeCurrentRecord(served->Image.data(), served->Address, 1);
  return true;
}

void TVrkQuery::InternalClose() {
  servedBy_ = nullptr;
  if (liveBridge_) {
    try {
      liveBridge_->Close();
    } catch (...) {
    }
  }
  TVrkBaseTable::InternalClose();
  // A statement without sub-selects keeps its result table and cursor for its next run while
  // the memory store holds few tables (making and dropping the table costs more than a small
  // run). Past that, closed between runs, a statement holds no table of the memory store
  // (which holds 1,000 tables): its result tables go back and the next run makes them again.
  if (lastRunOk_ && provider_->Count() == 1 && dataBase_ && dataBase_->Connected() && CursorOpen() &&
      dataBase_->MemoryTableCount() <= KeptResultTables)
    return;
  CloseKeptCursor();
  provider_->ReleaseResultTables();
}

void TVrkQuery::InternalRefresh() {
  CheckDataBase("TVrkQuery.InternalOpen");
  if (!dataBase_->Connected()) dataBase_->Connect();
  // A table's definition changed since the statement was prepared (or a table went): the
  // statement is prepared again and its result made with the new columns, as Open makes it.
  if (!prepared_ || provider_->DefinitionsChanged()) {
    Close();
    Open();
    return;
  }
  ownTransaction_ = false;
  readOnlyRun_ = true;
  InternalConnect("TVrkQuery.InternalOpen");
  try {
    provider_->SetRequestLive(requestLive_);
    if (!provider_->Execute()) RaiseSqlError("TVrkQuery.InternalOpen");
  } catch (...) {
    EndRun(true);
    throw;
  }
  EndRun(false);
  TVrkBaseTable::InternalRefresh();
}

void TVrkQuery::ExecSQL() {
  CheckDataBase("TVrkQuery.ExecSQL");
  Close();
  // A database this run connects is disconnected again when the run ends, failed or not; the
  // plans made over that connection go with it.
  const bool wasConnected = dataBase_->Connected();
  auto restore = [this, wasConnected] {
    if (wasConnected || !dataBase_->Connected()) return;
    Unprepare();
    dataBase_->Disconnect();
  };
  try {
    RunExecSQL();
  } catch (...) {
    try {
      restore();
    } catch (...) {
    }
    throw;
  }
  restore();
}

void TVrkQuery::RunExecSQL() {
  if (!dataBase_->Connected()) dataBase_->Connect();
  // A statement reading or writing rows is prepared again when a table's definition changed
  // since; a schema statement runs as it was prepared.
  if (!prepared_ || (provider_->StatementKind() != skSchema && provider_->DefinitionsChanged())) Prepare();
  const bool schema = provider_->StatementKind() == skSchema;
  if (schema && dataBase_->InTransaction()) RaiseDatabaseError(sqltext::kInTransaction, "TVrkQuery.ExecSQL");
  // Decided afresh on every run; a schema statement never runs inside a transaction.
  ownTransaction_ = !dataBase_->IsMemoryDatabase() && !schema;
  readOnlyRun_ = false;
  InternalConnect("TVrkQuery.ExecSQL");
  try {
    const uint64_t start = NowMs();
    if (GetDataSource()) SetParamsFromMaster();
    if (!provider_->ExecDML()) RaiseSqlError("TVrkQuery.ExecSQL");
    // The work table stays open for the next run.
    if (schema) provider_->ResultDataset()->Close();
    executeTime_ = NowMs() - start;
  } catch (...) {
    try {
      provider_->ResultDataset()->Close();
    } catch (...) {
    }
    EndRun(true);
    throw;
  }
  EndRun(false);
}

bool TVrkQuery::GetCanModify() { return Active() && provider_->IsLive(); }

// ---- Live editing -----------------------------------------------------------------------------

void TVrkQuery::LocateSourceRow() {
  if (!liveBridge_) plat::data::AssertionFailed("vrkQuery", sqltext::BridgeNotAssigned);
  if (!liveBridge_->Active()) plat::data::AssertionFailed("vrkQuery", sqltext::BridgeNotActive);
  const uint32_t address = static_cast<uint32_t>(FieldByName(sqltext::RecAddrColumn).AsInteger());
  const uint32_t flag = static_cast<uint32_t>(FieldByName(sqltext::RecModFlagColumn).AsInteger());
  std::vector<uint8_t> record(liveBridge_->RecBufSize, 0);
  liveBridge_->ReadRecordAt(address, record.data());
  // The source row changed since the result was made (or is gone): refuse the edit.
  if (record[kRecordInUseOffset] == 0 || bytes::GetU32(record.data() + kRecordUpdateCountOffset) != flag)
    RaiseDatabaseError(8708, "TVrkQuery.LocateSourceRow");
  plat::data::TBookmark mark(8, 0);
  bytes::PutU32(mark.data(), address);
  bytes::PutU32(mark.data() + 4, bytes::GetU32(record.data() + kRecordIDOffset));
  liveBridge_->GotoBookmark(mark);
}

void TVrkQuery::CopyToBridge() {
  const std::vector<int32_t>& sources = provider_->BridgeSources();
  for (int j = 0; j < liveBridge_->FieldCount() && j < static_cast<int>(sources.size()); ++j) {
    const int32_t source = sources[static_cast<size_t>(j)];
    if (source < 0) continue;
    TVrkQueryDataset::WriteValue(liveBridge_->Fields()[j], Fields()[source].Value());
  }
}

void TVrkQuery::InternalPost() {
  if (!provider_->IsLive()) {
    TVrkBaseTable::InternalPost();
    return;
  }
  if (!liveBridge_) plat::data::AssertionFailed("vrkQuery", sqltext::BridgeNotAssigned);
  if (!liveBridge_->Active()) plat::data::AssertionFailed("vrkQuery", sqltext::BridgeNotActive);
  if (State() == TDataSetState::dsEdit) {
    LocateSourceRow();
    liveBridge_->Edit();
  } else {
    liveBridge_->Append();
  }
  try {
    CopyToBridge();
    liveBridge_->Post();
  } catch (...) {
    liveBridge_->Cancel();
    throw;
  }
  // The result row now names the source row as it was written.
  const plat::data::TBookmark mark = liveBridge_->GetBookmark();
  const uint32_t address = bytes::GetU32(mark.data());
  std::vector<uint8_t> record(liveBridge_->RecBufSize, 0);
  liveBridge_->ReadRecordAt(address, record.data());
  FieldByName(sqltext::RecAddrColumn).SetValue(Variant(static_cast<int32_t>(address)));
  FieldByName(sqltext::RecModFlagColumn)
      .SetValue(Variant(static_cast<int32_t>(bytes::GetU32(record.data() + kRecordUpdateCountOffset))));
  TVrkBaseTable::InternalPost();
}

void TVrkQuery::InternalDelete() {
  if (provider_->IsLive()) {
    LocateSourceRow();
    liveBridge_->Delete();
  }
  TVrkBaseTable::InternalDelete();
}

}  // namespace sarnov
