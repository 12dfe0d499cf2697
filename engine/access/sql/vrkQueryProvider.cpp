#include "engine/access/sql/vrkQueryProvider.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>

#include "engine/access/sql/vrkDatasetBridge.h"
#include "engine/access/sql/vrkQueryTexts.h"
#include "engine/access/sql/vrkSqlTexts.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkFilterMgr.h"
#include "engine/access/vrkTable.h"
#include "engine/access/vrkTableDefBuild.h"
#include "engine/core/base/vrkError.h"
#include "platform/data/Assert.h"
#include "platform/data/DataSetTexts.h"

namespace sarnov {

using plat::data::TFieldType;

namespace {
constexpr const char* kUnit = "vrkQueryProvider";
constexpr size_t kExistsMemoLimit = 65536;
// Results kept in memory: at most this many rows for each set of outer values, this many
// values in all.
constexpr size_t kRowsMemoPerKey = 256;
constexpr size_t kRowsMemoCells = 1 << 18;
constexpr const char* kItemCaller = "TVrkQueryProviderItem";

std::string Upper(std::string S) {
  for (char& c : S) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return S;
}

std::string JoinLines(const std::vector<std::string>& Lines) {
  std::string text;
  for (size_t i = 0; i < Lines.size(); ++i) text += (i ? "\n" : "") + Lines[i];
  return text;
}

bool IsBlank(const std::string& S) {
  return std::all_of(S.begin(), S.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

template <typename F>
void WalkTree(TVrkExprNode* Root, F&& Visit) {
  std::vector<TVrkExprNode*> todo;
  if (Root) todo.push_back(Root);
  while (!todo.empty()) {
    TVrkExprNode* n = todo.back();
    todo.pop_back();
    Visit(n);
    for (TVrkExprNode* a : n->Args)
      if (a) todo.push_back(a);
    if (n->Right) todo.push_back(n->Right);
    if (n->Left) todo.push_back(n->Left);
  }
}

bool IsAggregateNode(const TVrkExprNode* N) { return N && N->Token.Kind == vstAggFunc; }

std::string NodeName(const TVrkExprNode& N) { return N.Value.IsNullOrEmpty() ? N.Token.Text : N.Value.AsString(); }

bool SameText(const std::string& A, const std::string& B) { return Upper(A) == Upper(B); }
}  // namespace

// ---- Sub-select rows --------------------------------------------------------------------------

bool TQueryExprNodeDataProvider::DependsOnOuterRows() const { return item_ && item_->Correlated; }

std::vector<std::string> TQueryExprNodeDataProvider::OuterRowTables() const {
  std::vector<std::string> tables;
  if (!item_ || !item_->Parent) return tables;
  for (const TVrkQueryProviderItem::TOuterRef& r : item_->dependsOn_) {
    if (r.OwnerID != item_->Parent->ID()) continue;
    bool listed = false;
    for (const std::string& t : tables) listed = listed || SameText(t, r.Table);
    if (!listed) tables.push_back(r.Table);
  }
  return tables;
}

int32_t TQueryExprNodeDataProvider::Contains(const Variant& Value) {
  if (!item_ || !item_->Result) return -1;
  return item_->ContainsValue(Value);
}

int32_t TQueryExprNodeDataProvider::HasRows() {
  if (!item_ || !item_->Result) return -1;
  // Answered once per run for each set of outer values (once when uncorrelated).
  return item_->HasRows() ? 1 : 0;
}

bool TQueryExprNodeDataProvider::Open() {
  rows_ = nullptr;
  pos_ = 0;
  if (!item_ || !item_->Result) return false;
  TVrkQueryDataset& result = *item_->Result;
  if (!item_->Correlated) {
    // Run once, the result kept for the statement's run (its rows in memory when they fit).
    if (!result.Active()) {
      if (!item_->Execute()) RaiseDatabaseError(sqltext::kSqlError, kItemCaller, item_->owner_.GetErrorText());
      rows_ = item_->RememberRows(std::string(), kRowsMemoCells);
    } else {
      rows_ = item_->RememberedRows(std::string());
      if (!rows_) result.First();
    }
    return true;
  }
  // The rows found for the same outer values earlier in the run, else a run kept for them.
  std::string key;
  const bool keyed = item_->RowsKey(key);
  if (keyed && (rows_ = item_->RememberedRows(key))) return true;
  if (item_->StreamsRows()) {
    // Null: a computed value the result table refuses; the rows are made there instead.
    rows_ = item_->StreamRows(keyed ? &key : nullptr);
    if (rows_ == &item_->streamed_) item_->manyRows_ = true;
    if (rows_) return true;
  }
  if (!item_->Execute()) RaiseDatabaseError(sqltext::kSqlError, kItemCaller, item_->owner_.GetErrorText());
  if (keyed) rows_ = item_->RememberRows(std::move(key), kRowsMemoPerKey);
  if (!rows_) item_->manyRows_ = true;
  return true;
}

int32_t TQueryExprNodeDataProvider::RecordCount() {
  if (rows_) return static_cast<int32_t>(rows_->size());
  return item_ ? item_->Result->RecordCount() : 0;
}
int32_t TQueryExprNodeDataProvider::ColumnCount() { return item_ ? item_->ResultFields.Count() : 0; }
void TQueryExprNodeDataProvider::First() {
  if (rows_) pos_ = 0;
  else if (item_) item_->Result->First();
}
void TQueryExprNodeDataProvider::Next() {
  if (rows_) ++pos_;
  else if (item_) item_->Result->Next();
}
bool TQueryExprNodeDataProvider::Eof() {
  if (rows_) return pos_ >= rows_->size();
  return !item_ || item_->Result->Eof();
}
Variant TQueryExprNodeDataProvider::ColumnValue(int32_t Column) {
  if (rows_) {
    if (pos_ >= rows_->size() || Column < 0 || static_cast<size_t>(Column) >= (*rows_)[pos_].size()) return Variant::Null();
    return (*rows_)[pos_][static_cast<size_t>(Column)];
  }
  if (!item_ || Column < 0 || Column >= item_->Result->FieldCount()) return Variant::Null();
  return item_->Result->Fields()[Column].Value();
}

// ---- Item -------------------------------------------------------------------------------------

TVrkQueryProviderItem::TVrkQueryProviderItem(TVrkQueryProvider& Owner, int32_t ID)
    : Result(std::make_unique<TVrkQueryDataset>()), owner_(Owner), id_(ID) {
  NodeProvider = std::make_shared<TQueryExprNodeDataProvider>(this);
}

TVrkQueryProviderItem::~TVrkQueryProviderItem() {
  NodeProvider->Detach();
  DropResultTable();
}

void TVrkQueryProviderItem::DropResultTable() noexcept {
  // A DML statement's Result is its work table on the target: no table of this item's.
  if (!ExecutedOnce) return;
  try {
    Result->Close();
    if (ExecutedOnce && owner_.DataBase() && owner_.DataBase()->Connected() && Result->TableExists())
      owner_.DataBase()->DeleteTable(Result->TableName(), true);
  } catch (...) {
  }
}

uint8_t TVrkQueryProviderItem::StatementKind() const { return Engine ? Engine->GetStatementKind() : skUnknown; }

bool TVrkQueryProviderItem::Fail(const std::string& Text) {
  Errors.push_back(Text);
  return false;
}

void TVrkQueryProviderItem::AttachEvents(TVrkParserEngine& E) {
  E.SetParserEvent([this](uint8_t Kind, const std::shared_ptr<TVrkParserEngine>& Sub, TVrkExprNode* Node,
                          Variant& Value) { OnParserEvent(Kind, Sub, Node, Value); });
}

void TVrkQueryProviderItem::OnParserEvent(uint8_t Kind, const std::shared_ptr<TVrkParserEngine>& Sub,
                                          TVrkExprNode* Node, Variant& Value) {
  if (Kind == 2) {
    // A table of an enclosing statement: this item's tables, then the parents'.
    const std::string name = Value.AsString();
    for (TVrkQueryProviderItem* owner = this; owner; owner = owner->Parent) {
      if (!owner->Engine) continue;
      const TTableNameItem* t = owner->Engine->TableList().FindTableOrAlias(name);
      if (!t || owner == this) continue;
      TTableNameItem* copy = Node->TableList.Add();
      copy->Assign(*t);
      copy->OuterReference = true;
      copy->OuterItemID = owner->ID();
      // Every sub-select between this one and the table's statement reads that row too.
      for (TVrkQueryProviderItem* i = this; i && i != owner; i = i->Parent) {
        i->Correlated = true;
        if (i != this) i->nestedOuter_ = true;
        i->AddDependency(*Node);
      }
      Value = Variant(true);
      return;
    }
    return;
  }
  if (!Sub || !Node) return;
  TVrkQueryProviderItem* sub = owner_.AddItem();
  sub->Parent = this;
  SubItems.push_back(sub);
  subEngines_.push_back(Sub);
  Node->Provider = sub->NodeProvider;
  TVrkParserEngine& self = *Engine;
  const TTableList* target = nullptr;
  if (Node == self.DeleteParser().SubselectExpr().Root() || Node == self.UpdateParser().SubselectExpr().Root()) {
    plat::data::Assert(self.TableList().Count() == 1, kUnit, sqltext::EngineTableCount);
    target = &self.TableList();
  }
  const bool insertRows = target == nullptr && Node == self.InsertParser().SubselectExpr().Root();
  Sub->SetIsSubquery(!insertRows);
  if (!sub->PrepareSubselect(Sub, target)) {
    for (const std::string& e : sub->Errors) Errors.push_back(e);
    sub->Errors.clear();
    return;
  }
  // A value, an IN list, ANY, SOME and ALL read one column: a wider sub-select is refused
  // before any row (EXISTS reads none).
  if (!target && !insertRows && Node->Token.SubCode != 3 && sub->SelectAnalyser.Columns().Count() > 1)
    Errors.push_back(FindErrorEntry(sqltext::kSubselectColumns).Message);
}

bool TVrkQueryProviderItem::ResolveTables(TTableList& Tables, bool Report) {
  TVrkDataBase* db = owner_.DataBase();
  plat::data::Assert(db != nullptr, kUnit, sqltext::ItemDatabaseNotAssigned);
  std::vector<std::string> stored, memory;
  if (!db->IsMemoryDatabase()) db->GetTableNames(stored, false);
  db->GetTableNames(memory, true);
  std::set<std::string> storedSet, memorySet;
  for (auto& n : stored) storedSet.insert(Upper(n));
  for (auto& n : memory) memorySet.insert(Upper(n));
  for (int32_t i = 0; i < Tables.Count(); ++i) {
    TTableNameItem* t = Tables.GetItem(i);
    if (t->OuterReference) continue;
    const std::string name = Upper(t->TableName);
    if (!t->Temporary && storedSet.count(name)) {
      t->Memory = false;
    } else if (memorySet.count(name)) {
      t->Memory = true;
    } else {
      if (Report) owner_.AddError(std::string(sqltext::Text(sqltext::kTableNotFound)) + " - " + t->TableName);
      return false;
    }
    TVrkTable table;
    table.SetDataBase(db);
    table.SetTableName(t->TableName);
    table.SetMemory(t->Memory);
    table.Open();
    t->SetFields(&table.GetInternalFields());
    table.Close();
  }
  return true;
}

bool TVrkQueryProviderItem::CheckFieldReadable(const TTableNameItem& Table, const std::string& Field) {
  const TInternalFieldItem* f = Table.Fields ? Table.Fields->FindField(Field) : nullptr;
  return !f || (static_cast<uint32_t>(f->Tag) & privReadData) != 0;
}

bool TVrkQueryProviderItem::CheckReadPrivileges() {
  TVrkDataBase* db = owner_.DataBase();
  if (!db || !db->IsSecurityActive()) return true;
  TVrkParserEngine& e = *Engine;
  const TVrkSelectNode* first = e.SelectParser().First();
  const bool star = first && first->Kind == snAllColumns && first->TableName.empty() && !first->Next;
  TSelectFields& columns = SelectAnalyser.Columns();
  std::vector<const TSelectFieldItem*> kept;
  for (int32_t i = 0; i < columns.Count(); ++i) {
    const TSelectFieldItem* c = columns.GetItem(i);
    const bool readable = !c->SourceTable || CheckFieldReadable(*c->SourceTable, c->SourceFieldName);
    if (readable) {
      kept.push_back(c);
      continue;
    }
    if (!star) RaiseDatabaseError(sqltext::kNoPrivilege, kItemCaller, c->SourceFieldName);
  }
  // Every field an expression or a condition names must be readable too.
  auto checkTree = [&](TVrkExprNode* Root) {
    WalkTree(Root, [&](TVrkExprNode* n) {
      if (n->Kind != enField || n->TableList.Count() == 0) return;
      if (!CheckFieldReadable(*n->TableList.GetItem(0), NodeName(*n)))
        RaiseDatabaseError(sqltext::kNoPrivilege, kItemCaller, NodeName(*n));
    });
  };
  for (TVrkExpr* x : {e.WhereParser().Expr(), e.HavingParser().Expr()})
    if (x) checkTree(x->Root());
  const TSelectFields& keys = SelectAnalyser.GroupKeys();
  for (int32_t i = 0; i < keys.Count(); ++i)
    if (!CheckFieldReadable(*keys.GetItem(i)->SourceTable, keys.GetItem(i)->SourceFieldName))
      RaiseDatabaseError(sqltext::kNoPrivilege, kItemCaller, keys.GetItem(i)->SourceFieldName);
  for (const TSelectFieldItem* c : kept) {
    checkTree(c->AggregateArg);
    checkTree(c->AggregateExpr);
  }
  if (static_cast<int32_t>(kept.size()) != columns.Count()) {
    TSelectFields copy;
    for (const TSelectFieldItem* c : kept) copy.Add()->Assign(*c);
    columns.Clear();
    for (int32_t i = 0; i < copy.Count(); ++i) columns.Add()->Assign(*copy.GetItem(i));
  }
  return true;
}

bool TVrkQueryProviderItem::RunSelectSteps() {
  TVrkParserEngine& e = *Engine;
  if (!e.ParseSelectAndFrom()) return Fail();
  if (!ResolveTables(e.TableList(), true)) return false;
  if (!e.ReparseSelectList() || !e.ParseWhere() || !e.ParseGroupBy() || !e.ParseHaving()) return Fail();
  SelectAnalyser.SetDistinct(e.SelectParser().Distinct());
  bool ok = SelectAnalyser.Analyse(e.SelectParser().First(), &e.TableList()) &&
            SelectAnalyser.CheckGroupBy(e.GroupByItems());
  if (ok && e.HavingParser().Stack()) ok = SelectAnalyser.CheckHaving(e.HavingParser().Expr());
  if (!ok) return Fail(SelectAnalyser.ErrorText());
  CheckReadPrivileges();
  if (!e.ParseOrderBy()) return Fail();
  return true;
}

bool TVrkQueryProviderItem::RunWhereSteps() {
  TVrkParserEngine& e = *Engine;
  if (!ResolveTables(e.TableList(), true)) return false;
  if (!e.ParseWhere() || !e.ParseOrderBy()) return Fail();
  if (!e.IsAtStatementEnd()) return Fail(std::string(sqltext::UnrecognizedTokens) + ": " + e.GetErrorPosition());
  return true;
}

bool TVrkQueryProviderItem::PrepareSubselect(const std::shared_ptr<TVrkParserEngine>& E, const TTableList* WhereTarget) {
  Errors.clear();
  Engine = E;
  AttachEvents(*Engine);
  bool ok;
  if (WhereTarget) {
    IsWhereOf = true;
    Engine->TableList().Assign(*WhereTarget);
    ok = RunWhereSteps();
  } else {
    ok = RunSelectSteps();
  }
  return ok && Errors.empty();  // a nested sub-select refused makes this one fail too
}

bool TVrkQueryProviderItem::Prepare() {
  Errors.clear();
  const std::string text = JoinLines(SQL);
  if (IsBlank(text)) return Fail(std::string(ResText(sqltext::kStatementEmpty)));
  Engine = std::make_shared<TVrkParserEngine>();
  AttachEvents(*Engine);
  TVrkParserEngine& e = *Engine;
  if (!e.SetStatementText(text)) return Fail();
  bool ok = false;
  switch (e.GetStatementKind()) {
    case skSelect:
      ok = RunSelectSteps();
      break;
    case skInsert: {
      ok = e.ParseInsert();
      if (!ok) return Fail();
      if (!ResolveTables(e.TableList(), true)) return false;
      TVrkInsertParser& p = e.InsertParser();
      const TInternalFields& fields = *e.TableList().GetItem(0)->Fields;
      if (p.InsertSelect()) {
        plat::data::Assert(SubItems.size() == 1, kUnit, sqltext::InsertSelectCount);
        if (!Errors.empty()) return false;
        ok = p.ValidateSelect(SubItems.front()->SelectAnalyser.Columns(), fields);
      } else {
        ok = p.ValidateValues(fields);
      }
      if (!ok) return Fail(p.GetErrorText());
      break;
    }
    case skDelete:
      ok = e.ParseDelete();
      if (!ok) return Fail();
      if (!Errors.empty()) return false;
      if (!ResolveTables(e.TableList(), true)) return false;
      break;
    case skUpdate:
      e.UpdateParser().SetTableResolver([this](TTableList& Tables) { return ResolveTables(Tables, true); });
      ok = e.ParseUpdate();
      if (!ok) return Fail();
      if (!Errors.empty()) return false;
      break;
    case skSchema: {
      ok = e.ParseSchema();
      if (!ok) return Fail();
      TTableList probe;
      probe.Assign(e.TableList());
      const bool exists = ResolveTables(probe, false);
      const std::string& name = e.SchemaParser().TableName();
      if (e.SchemaParser().StatementKind() == smCreateTable) {
        if (exists) return Fail(std::string(ResText(sqltext::kTableAlreadyExists)) + ": " + name);
      } else if (!exists) {
        return Fail(std::string(ResText(sqltext::kTableNotFound)) + ": " + name);
      } else {
        e.TableList().GetItem(0)->Memory = probe.GetItem(0)->Memory;
      }
      break;
    }
    default:
      return Fail(std::string(ResText(sqltext::kUnrecognisedStatement)) + " " + e.GetErrorPosition());
  }
  if (!ok || !Errors.empty()) return false;
  if (SubItems.empty() && !e.IsFullyConsumed())
    return Fail(std::string(sqltext::UnrecognizedTokens) + ": " + e.GetErrorPosition());
  return true;
}

// ---- Planning ---------------------------------------------------------------------------------

namespace {
TFieldType ParamType(const plat::data::TParam& P) {
  return P.DataType != TFieldType::ftUnknown ? P.DataType : plat::data::FieldTypeOfVariant(P.Value().Type());
}
}  // namespace

void TVrkQueryProviderItem::ResolveParamNodes(TVrkExpr& Expr) {
  paramSlots_.clear();
  plat::data::TParams* params = owner_.Params();
  if (!params) return;
  WalkTree(Expr.Root(), [&](TVrkExprNode* n) {
    if (n->Operator != coPARAM) return;
    const std::string name = NodeName(*n);
    const plat::data::TParam* p = params->FindParam(name);
    if (!p) return;
    n->Operator = coCONST2;
    n->Kind = enConst;
    n->Value = p->Value();
    n->DataType = ParamType(*p);
    n->Scope = kScopeConstant;
    size_t slot = 0;
    while (slot < paramSlots_.size() && paramSlots_[slot].Name != name) ++slot;
    if (slot == paramSlots_.size()) paramSlots_.push_back({name, n->DataType, {}});
    n->ParamSlot = static_cast<int32_t>(slot);
  });
}

// Every condition of the plan (entries may be null).
std::vector<const TVrkExpr*> TVrkQueryProviderItem::PlanConditions() const {
  TVrkJoinDataProviderMgr& mgr = Plan->ProviderMgr();
  std::vector<const TVrkExpr*> conditions;
  for (const auto& leaf : mgr.TableProviders()) {
    conditions.push_back(leaf->Filter.get());
    conditions.push_back(leaf->RowFilter.get());
  }
  for (const auto& join : mgr.JoinProviders()) {
    conditions.push_back(join->OnCondition.get());
    conditions.push_back(join->Filter.get());
  }
  conditions.push_back(mgr.ResidualFilter());
  conditions.push_back(mgr.ConstantFilter());
  return conditions;
}

void TVrkQueryProviderItem::CollectParamNodes() {
  for (TParamSlot& slot : paramSlots_) slot.Nodes.clear();
  if (paramSlots_.empty()) return;
  const std::vector<const TVrkExpr*> conditions = PlanConditions();
  std::set<const TVrkExprNode*> seen;
  for (const TVrkExpr* c : conditions) {
    if (!c) continue;
    WalkTree(c->Root(), [&](TVrkExprNode* n) {
      if (n->Kind != enConst || n->ParamSlot < 0 || static_cast<size_t>(n->ParamSlot) >= paramSlots_.size()) return;
      if (seen.insert(n).second) paramSlots_[static_cast<size_t>(n->ParamSlot)].Nodes.push_back(n);
    });
  }
}

bool TVrkQueryProviderItem::BindParams() {
  plat::data::TParams* params = owner_.Params();
  for (const TParamSlot& slot : paramSlots_) {
    const plat::data::TParam* p = params ? params->FindParam(slot.Name) : nullptr;
    if (!p || ParamType(*p) != slot.DataType) return false;
  }
  for (const TParamSlot& slot : paramSlots_) {
    const Variant& value = params->FindParam(slot.Name)->Value();
    for (TVrkExprNode* n : slot.Nodes) {
      n->Value = value;
      n->DataType = slot.DataType;
    }
  }
  return true;
}

bool TVrkQueryProviderItem::KeptPlanServes() { return Plan && planReady_ && KeepsPlanForRuns() && BindParams(); }

void TVrkQueryProviderItem::ResolveRowParams(TVrkRowConstructor& Values) {
  // The parameter nodes are remembered on the first run so that later runs take new values.
  if (!rowParamsCollected_) {
    rowParamsCollected_ = true;
    for (int32_t i = 0; i < Values.Count(); ++i) {
      TVrkRowConstructorElement* e = Values.GetItem(i);
      if (!e->Parameter || !e->HasExpression()) continue;
      for (TVrkExprNode* n = e->GetExpression()->ChainHead(); n; n = n->Next)
        if (n->Operator == coPARAM) rowParams_.emplace_back(n, NodeName(*n));
    }
  }
  plat::data::TParams* params = owner_.Params();
  for (auto& [n, name] : rowParams_) {
    const plat::data::TParam* p = params ? params->FindParam(name) : nullptr;
    if (!p) continue;
    n->Operator = coCONST2;
    n->Kind = enConst;
    n->Value = p->Value();
    n->DataType = p->DataType != TFieldType::ftUnknown ? p->DataType : plat::data::FieldTypeOfVariant(p->Value().Type());
    n->Scope = kScopeConstant;
  }
}

TVrkQueryProviderItem::TOuterRef TVrkQueryProviderItem::OuterRefOf(const TVrkExprNode& Node) {
  TOuterRef ref;
  const TTableNameItem* t = Node.TableList.Count() > 0 ? Node.TableList.GetItem(0) : nullptr;
  if (!t) return ref;
  ref.OwnerID = t->OuterItemID;
  ref.TableName = t->TableName;
  ref.Table = t->Alias.empty() ? t->TableName : t->Alias;
  ref.Field = Node.Token.Text;
  ref.Key = std::to_string(ref.OwnerID) + "\n" + Upper(ref.Table) + "\n" + Upper(ref.Field);
  return ref;
}

bool TVrkQueryProviderItem::FindOuterSource(const TOuterRef& Ref, TOuterSource& Source) {
  if (Ref.OwnerID < 0) return false;
  for (TVrkQueryProviderItem* owner = Parent; owner; owner = owner->Parent) {
    if (owner->ID() != Ref.OwnerID) continue;
    if (owner->UpdateRow) return false;  // the row being updated, read each time
    // The owner's current joined row, else the row its own WHERE item stands on.
    for (TVrkQueryProviderItem* source = owner; source; source = source->Parent) {
      TVrkBaseJoinDataProvider* root = source->Plan ? source->Plan->Root() : nullptr;
      if (!root) continue;
      // By the FROM entry's alias, or its name when it has none.
      TVrkExprDataProvider* p = root->GetTableProvider(Ref.Table);
      if (!p) continue;
      if (TInternalFieldItem* f = p->FindField(nullptr, Ref.Field)) {
        Source = {source, source->planSerial_, p, f->FieldNo};
        return true;
      }
    }
  }
  return false;
}

Variant TVrkQueryProviderItem::OuterValue(const TOuterRef& Ref, TOuterSource& Source) {
  // Where the value is read stays the same while the plan that holds it does.
  const bool known = Source.Provider && Source.Item->Plan && Source.Item->planSerial_ == Source.Serial;
  Variant v;
  if (known || FindOuterSource(Ref, Source)) {
    Source.Provider->GetFieldValue(Source.FieldNo, v);
  } else {
    for (TVrkQueryProviderItem* owner = Parent; owner; owner = owner->Parent) {
      if (owner->ID() != Ref.OwnerID || !owner->UpdateRow) continue;
      if (TInternalFieldItem* f = owner->UpdateRow->FindField(nullptr, Ref.Field)) owner->UpdateRow->GetFieldValue(f->FieldNo, v);
      break;
    }
  }
  return v.IsEmpty() ? Variant::Null() : v;
}

void TVrkQueryProviderItem::ReplaceOuterFields(TVrkExpr& Expr) {
  WalkTree(Expr.Root(), [&](TVrkExprNode* n) {
    if (n->Operator != veoOUTERFIELD) return;
    TOuterSource source;
    n->Value = OuterValue(OuterRefOf(*n), source);
    n->Operator = coCONST2;
    n->Kind = enConst;
    n->Scope = kScopeConstant;
  });
}

bool TVrkQueryProviderItem::PreparePlan() {
  TVrkParserEngine& e = *Engine;
  ForgetPlan();
  paramSlots_.clear();
  planSerial_ = owner_.NextPlanSerial();
  where_ = std::make_unique<TVrkExpr>();
  if (TVrkExpr* w = e.WhereParser().Expr(); w && w->Root()) where_->CopyTree(w->Root());
  if (Correlated) ReplaceOuterFields(*where_);
  ResolveParamNodes(*where_);
  // The HAVING's outer references take the outer row's values as the WHERE's do.
  having_.reset();
  if (TVrkExpr* h = e.HavingParser().Expr(); h && h->Root()) {
    having_ = std::make_unique<TVrkExpr>();
    having_->CopyTree(h->Root());
    if (Correlated) ReplaceOuterFields(*having_);
  }
  Plan = std::make_unique<TVrkPlan>();
  Plan->SetDatabase(owner_.DataBase());
  Plan->SetTableList(&e.TableList());
  Plan->SetJoins(&Joins);
  Plan->SetSelects(&Selects);
  Plan->SetTableSetConditions(&Analyser.MultiTableConditions());
  Plan->SetNullSideConditions(&Analyser.NullSideConditions());
  Plan->SetFromTrees(e.FromParser().Trees());
  Plan->SetInnerJoins(&Analyser.InnerJoins());
  // What one table's or two tables' conditions cannot take filters the joined rows; so does
  // a condition holding a correlated sub-select, which reads the outer row where the joined
  // rows stand.
  Analyser.Analyse(Joins, Selects, e.TableList(), where_->Root(), e.FromParser().Trees());
  if (!Plan->Build()) {
    if (Analyser.CheckAnalysisComplete()) return Fail(Plan->ErrorText());
    // Join terms the planner cannot place beside a residual condition: the whole WHERE
    // filters the joined rows instead.
    Analyser.Analyse(Joins, Selects, e.TableList(), where_->Root(), e.FromParser().Trees(), true);
    if (!Plan->Build()) return Fail(Plan->ErrorText());
  }
  // A statement without any table has no rows to read.
  if (!Plan->Root()) return Fail(std::string(ResText(sqltext::kExpectedTableName)));
  TVrkJoinDataProviderMgr& mgr = Plan->ProviderMgr();
  mgr.SetCompareProc(CompareTextFunc(owner_.DataBase()->DefaultSortOrder()));
  if (!Analyser.CheckAnalysisComplete()) {
    mgr.SetResidualFilter(Analyser.ResidualRoot());
    mgr.SetConstantFilter(Analyser.ConstantRoot());
  }
  // Within one run of the statement a sub-select's tables keep their rows (but under an
  // UPDATE or DELETE): a table filter without the outer row's values leaves the same rows
  // for every outer row.
  const bool keepRows = Parent && !IsWhereOf && !owner_.RowsChanging();
  for (const auto& leaf : mgr.TableProviders()) leaf->SetKeepFilterRows(keepRows);
  if (Correlated) CollectOuterNodes();
  CollectParamNodes();
  planReady_ = true;
  return true;
}

namespace {

// A constant that stands for a field of an enclosing statement's row.
bool IsOuterConstant(const TVrkExprNode* N) {
  return N->Kind == enConst && N->TableList.Count() > 0 && N->TableList.GetItem(0)->OuterReference;
}

// The values as a key: type and exact value of each; false for a type without one.
bool OuterValuesKey(const std::vector<Variant>& Values, std::string& Key) {
  using plat::data::VarType;
  Key.clear();
  for (const Variant& v : Values) {
    const VarType t = v.Type();
    Key.push_back(static_cast<char>(t));
    switch (t) {
      case VarType::Empty:
      case VarType::Null: break;
      case VarType::Boolean: Key.push_back(v.AsBoolean() ? '1' : '0'); break;
      case VarType::SmallInt:
      case VarType::Integer:
      case VarType::LargeInt: Key += std::to_string(v.AsInt64()); break;
      case VarType::Float:
      case VarType::Currency:
      case VarType::DateTime: {
        const double d = v.AsFloat();
        Key.append(reinterpret_cast<const char*>(&d), sizeof d);
        break;
      }
      case VarType::String: {
        const std::string text = v.AsString();
        Key += std::to_string(text.size()) + ':' + text;
        break;
      }
      default: return false;
    }
    Key.push_back('|');
  }
  return true;
}

// The key under which IN finds V among a sub-select's values: 'N' for a number (by value:
// Integer 1, Float 1.0 and a DateTime of 1 alike; a LargeInt beyond 2^53 has none), 'T' for a
// text (by its bytes), 0 for a Null (never found), -1 for a value without a key.
char InKey(const Variant& V, std::string& Key) {
  using plat::data::VarType;
  Key.clear();
  if (V.IsNullOrEmpty()) return 0;
  double d = 0;
  switch (V.Type()) {
    case VarType::Boolean:
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::LargeInt: {
      const int64_t i = V.AsInt64();
      if (i > (int64_t{1} << 53) || i < -(int64_t{1} << 53)) return -1;
      d = static_cast<double>(i);
      break;
    }
    case VarType::Float:
    case VarType::DateTime:
      d = V.AsFloat();
      break;
    case VarType::String:
      Key.push_back('T');
      Key += *V.StringPtr();
      return 'T';
    case VarType::WideString:
      Key.push_back('T');
      Key += V.AsString();
      return 'T';
    default:
      return -1;  // Currency, bytes, arrays: compared row by row
  }
  // Numbers compare as doubles here: -0 equals 0, and every NaN equals every other.
  if (d == 0) d = 0;
  if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
  Key.push_back('N');
  Key.append(reinterpret_cast<const char*>(&d), sizeof d);
  return 'N';
}

// V as a result column of Type and Size holds it: the direct write (texts cut on a character
// boundary, numbers converted, dates rounded) and the field's read back (a text up to its
// first NUL). False for a value that write refuses.
bool StoredValue(TFieldType Type, int32_t Size, Variant& V) {
  if (V.IsNullOrEmpty()) {
    V = Variant::Null();
    return true;
  }
  switch (Type) {
    case TFieldType::ftString: {
      std::string text = V.AsString();
      if (V.IsText() && Size > 0 && static_cast<int32_t>(text.size()) > Size) {
        size_t n = static_cast<size_t>(Size);
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        text.resize(n);
      }
      if (static_cast<int32_t>(text.size()) > Size) return false;
      text.resize(std::strlen(text.c_str()));
      V = Variant(std::move(text));
      return true;
    }
    case TFieldType::ftSmallint:
      V = Variant::FromSmallInt(static_cast<int16_t>(static_cast<uint16_t>(V.AsInteger())));
      return true;
    case TFieldType::ftWord:
      V = Variant(static_cast<int32_t>(static_cast<uint16_t>(V.AsInteger())));
      return true;
    case TFieldType::ftInteger:
      V = Variant(V.AsInteger());
      return true;
    case TFieldType::ftBoolean:
      V = Variant(V.AsInteger() != 0);
      return true;
    case TFieldType::ftFloat:
      V = Variant(V.AsFloat());
      return true;
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
      double d = V.AsFloat();
      if (Type == TFieldType::ftDate) d = std::trunc(d);
      else if (Type == TFieldType::ftTime) d = std::fabs(d - std::trunc(d));
      else d = std::round(d * 86400000.0) / 86400000.0;
      V = Variant::FromDateTime(d);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

void TVrkQueryProviderItem::AddDependency(const TVrkExprNode& Node) {
  TOuterRef ref = OuterRefOf(Node);
  for (const TOuterRef& r : dependsOn_)
    if (r.Key == ref.Key) return;
  dependsOn_.push_back(std::move(ref));
}

void TVrkQueryProviderItem::CollectOuterNodes() {
  outerNodes_.clear();
  outerRefs_.clear();
  std::vector<const TVrkExpr*> conditions = PlanConditions();
  conditions.push_back(having_.get());
  std::set<const TVrkExprNode*> seen;
  for (const TVrkExpr* c : conditions) {
    if (!c) continue;
    WalkTree(c->Root(), [&](TVrkExprNode* n) {
      if (!IsOuterConstant(n) || !seen.insert(n).second) return;
      TOuterRef ref = OuterRefOf(*n);
      size_t i = 0;
      while (i < outerRefs_.size() && outerRefs_[i].Key != ref.Key) ++i;
      if (i == outerRefs_.size()) {
        outerRefs_.push_back(std::move(ref));
        outerNodes_.emplace_back();
      }
      outerNodes_[i].push_back(n);
    });
  }
  outerValues_.clear();
  for (const std::vector<TVrkExprNode*>& nodes : outerNodes_) outerValues_.push_back(nodes.front()->Value);
}

std::vector<Variant> TVrkQueryProviderItem::OuterValuesNow() {
  std::vector<Variant> values(outerRefs_.size());
  outerSources_.resize(outerRefs_.size());
  for (size_t i = 0; i < outerRefs_.size(); ++i) values[i] = OuterValue(outerRefs_[i], outerSources_[i]);
  return values;
}

bool TVrkQueryProviderItem::RowsKey(std::string& Key) {
  // The tables do not change during a run, except under an UPDATE's SET (where an
  // uncorrelated sub-select is still read once, as its result is).
  if (Correlated && owner_.RowsChanging()) return false;
  std::vector<Variant> values(dependsOn_.size());
  dependSources_.resize(dependsOn_.size());
  for (size_t i = 0; i < dependsOn_.size(); ++i) values[i] = OuterValue(dependsOn_[i], dependSources_[i]);
  return OuterValuesKey(values, Key);
}

const TVrkQueryProviderItem::TRows* TVrkQueryProviderItem::RememberedRows(const std::string& Key) const {
  const auto found = rowsMemo_.find(Key);
  return found == rowsMemo_.end() ? nullptr : &found->second;
}

const TVrkQueryProviderItem::TRows* TVrkQueryProviderItem::RememberRows(std::string Key, size_t MaxRows) {
  TVrkQueryDataset& r = *Result;
  const int32_t count = r.RecordCount(), columns = r.FieldCount();
  if (static_cast<size_t>(count) > MaxRows) return nullptr;
  const size_t cells = static_cast<size_t>(count) * static_cast<size_t>(columns) + 1;
  if (cells > kRowsMemoCells) return nullptr;
  TRows rows;
  rows.reserve(static_cast<size_t>(count));
  for (r.First(); !r.Eof(); r.Next()) {
    std::vector<Variant>& row = rows.emplace_back();
    for (int32_t c = 0; c < columns; ++c) row.push_back(r.Fields()[c].Value());
  }
  r.First();
  return KeepRows(std::move(Key), std::move(rows), cells);
}

const TVrkQueryProviderItem::TRows* TVrkQueryProviderItem::KeepRows(std::string Key, TRows Rows, size_t Cells) {
  // Past the budget the memo starts again rather than growing.
  if (rowsMemoCells_ + Cells > kRowsMemoCells) {
    rowsMemo_.clear();
    valueSets_.clear();
    rowsMemoCells_ = 0;
  }
  valueSets_.erase(Key);
  rowsMemoCells_ += Cells;
  return &rowsMemo_.insert_or_assign(std::move(Key), std::move(Rows)).first->second;
}

bool TVrkQueryProviderItem::ResultWrittenDirectly() {
  if (!Result->Active() || Result->FieldCount() != ResultFields.Count()) return false;
  for (int32_t i = 0; i < Result->FieldCount(); ++i)
    if (!TVrkQueryDataset::WritesDirectly(Result->Fields()[i].DataType())) return false;
  return true;
}

bool TVrkQueryProviderItem::StreamsRows() {
  if (streamable_ < 0) {
    if (!PlanForRun()) RaiseDatabaseError(sqltext::kSqlError, kItemCaller, owner_.GetErrorText());
    if (!columnsBound_) BuildResultColumns();
    columnsBound_ = true;
    // Plain rows only, whose values are those the result table would hold: fields as they are,
    // computed values as the table holds them (so once it is made and written straight).
    bool plain = !Engine->SelectParser().Distinct() && !(Engine->HavingParser().Expr() && Engine->HavingParser().Expr()->Root());
    bool computed = false;
    for (int32_t i = 0; i < ResultFields.Count() && plain; ++i) {
      const TResultSetField* f = ResultFields.GetItem(i);
      if (f->Column->Aggregate || f->Column->Grouped) plain = false;
      else if (f->Computed) computed = true, plain = f->Evaluator != nullptr;
      else plain = f->Provider != nullptr;
    }
    if (plain && computed && !ResultWrittenDirectly()) return false;  // decided again once the table is made
    streamable_ = plain ? 1 : 0;
  }
  return streamable_ == 1;
}

const TVrkQueryProviderItem::TRows* TVrkQueryProviderItem::StreamRows(std::string* Key) {
  if (!PlanForRun()) RaiseDatabaseError(sqltext::kSqlError, kItemCaller, owner_.GetErrorText());
  TVrkJoinDataProviderMgr& mgr = Plan->ProviderMgr();
  mgr.Prepare();
  const int32_t columns = ResultFields.Count(), limit = owner_.MaxRecords();
  TRows rows;
  for (bool more = mgr.First(); more; more = mgr.Next()) {
    std::vector<Variant>& row = rows.emplace_back(static_cast<size_t>(columns));
    for (int32_t c = 0; c < columns; ++c) {
      const TResultSetField* f = ResultFields.GetItem(c);
      Variant& v = row[static_cast<size_t>(c)];
      if (f->Computed) {
        f->Evaluator->Evaluate(v);
        if (!StoredValue(Result->Fields()[c].DataType(), Result->Fields()[c].Size(), v)) return nullptr;
        continue;
      }
      f->Provider->GetFieldValue(f->ProviderFieldNo, v);
      if (v.IsEmpty()) v = Variant::Null();
    }
    if (limit > 0 && static_cast<int32_t>(rows.size()) >= limit) break;
  }
  const size_t cells = rows.size() * static_cast<size_t>(columns) + 1;
  if (!Key || rows.size() > kRowsMemoPerKey || cells > kRowsMemoCells) {
    streamed_ = std::move(rows);
    return &streamed_;
  }
  return KeepRows(std::move(*Key), std::move(rows), cells);
}

bool TVrkQueryProviderItem::SameRowsForSameValues() const {
  // Not when a nested sub-select reads a row further out, nor while an UPDATE changes rows.
  return !nestedOuter_ && !owner_.RowsChanging();
}

bool TVrkQueryProviderItem::BindOuterValues(std::vector<Variant> Values) {
  // The same values (of the same types) give the same rows.
  if (SameRowsForSameValues() && Values == outerValues_) return false;
  for (size_t i = 0; i < Values.size(); ++i)
    for (TVrkExprNode* n : outerNodes_[i]) n->Value = Values[i];
  outerValues_ = std::move(Values);
  resultForValues_ = false;
  return true;
}

bool TVrkQueryProviderItem::PlanForRun() {
  sameOuterRow_ = false;
  if (planKept_ && Plan) {
    sameOuterRow_ = !BindOuterValues(OuterValuesNow());
    return true;
  }
  if (!PreparePlan()) return false;
  planKept_ = Parent != nullptr;
  return true;
}

void TVrkQueryProviderItem::ForgetPlan() {
  Plan.reset();
  planReady_ = false;
  for (TParamSlot& slot : paramSlots_) slot.Nodes.clear();
  planKept_ = false;
  resultBound_ = columnsBound_ = false;
  streamable_ = -1;
  outerNodes_.clear();
  outerRefs_.clear();
  outerValues_.clear();
  outerSources_.clear();
  dependSources_.clear();
  resultForValues_ = false;
  existsMemo_.clear();
  rowsMemo_.clear();
  rowsMemoCells_ = 0;
  valueSets_.clear();
  inMemo_.clear();
  manyRows_ = false;
  probe_.reset();
  sameOuterRow_ = false;
}

void TVrkQueryProviderItem::ResetRun() {
  if (KeepsPlanForRuns()) return;
  ForgetPlan();
  if (Result->Active()) Result->Close();
}

void TVrkQueryProviderItem::ForgetPlanNoexcept() noexcept {
  try {
    ForgetPlan();
  } catch (...) {
  }
}

bool TVrkQueryProviderItem::HoldsTable(const std::string& TableName, bool Memory) const {
  if (workTableKept_ && Result->Active() && (TableName.empty() || (SameText(Result->TableName(), TableName) &&
                                                                   Result->Memory() == Memory)))
    return true;
  if (!Plan) return false;
  for (const auto& leaf : Plan->ProviderMgr().TableProviders()) {
    const TVrkDatasetBridge* bridge = leaf->Bridge();
    if (!bridge || !bridge->Active()) continue;
    if (TableName.empty() || (SameText(bridge->TableName(), TableName) && bridge->Memory() == Memory)) return true;
  }
  return false;
}

void TVrkQueryProviderItem::ForgetKept() noexcept {
  ForgetPlanNoexcept();
  setPrepared_ = false;
  if (workTableKept_) {
    workTableKept_ = false;
    try {
      Result->Close();
    } catch (...) {
    }
  }
}

int32_t TVrkQueryProviderItem::RowsContain(const std::string& Key, const TRows& Rows, const Variant& Value) {
  auto [entry, made] = valueSets_.try_emplace(Key);
  TSubselectValueSet& set = entry->second;
  std::string k;
  if (made) {
    for (const std::vector<Variant>& row : Rows) {
      const char kind = row.empty() ? 0 : InKey(row.front(), k);
      if (kind == 0) continue;  // a Null is never found
      if (kind < 0 || (set.Kind != 0 && set.Kind != kind)) {
        set.Usable = false;
        set.Keys.clear();
        break;
      }
      set.Kind = kind;
      set.Keys.insert(k);
    }
  }
  if (!set.Usable) return -1;
  const char kind = InKey(Value, k);
  // A Null, or rows holding nothing but Nulls: no comparison holds.
  if (kind == 0 || set.Kind == 0) return 0;
  // A text against numbers (or the other way round) converts as it is compared.
  if (kind != set.Kind) return -1;
  return set.Keys.count(k) ? 1 : 0;
}

bool TVrkQueryProviderItem::WalksForValue() {
  TVrkExpr* having = Engine->HavingParser().Expr();
  if (owner_.MaxRecords() > 0 || !SubItems.empty() || Engine->SelectParser().Distinct() || (having && having->Root()))
    return false;
  if (!PlanForRun()) RaiseDatabaseError(sqltext::kSqlError, kItemCaller, owner_.GetErrorText());
  if (!columnsBound_) BuildResultColumns();
  columnsBound_ = true;
  if (ResultFields.Count() == 0) return false;
  for (int32_t i = 0; i < ResultFields.Count(); ++i)
    if (ResultFields.GetItem(i)->Column->Aggregate || ResultFields.GetItem(i)->Column->Grouped) return false;
  const TResultSetField* f = ResultFields.GetItem(0);
  if (f->Provider && !f->Computed) return true;
  // A computed value is taken as the result table holds it, once the table is made and
  // written straight (every column of a directly written type).
  return f->Evaluator && ResultWrittenDirectly();
}

TVrkNonJoinDataProvider* TVrkQueryProviderItem::IndexedColumnLeaf(const Variant& Value) {
  TVrkBaseJoinDataProvider* root = Plan ? Plan->Root() : nullptr;
  const TResultSetField* f = ResultFields.Count() > 0 ? ResultFields.GetItem(0) : nullptr;
  if (!root || !root->IsLeaf() || !f || f->Provider != root || f->Computed || Value.IsNullOrEmpty()) return nullptr;
  auto* leaf = static_cast<TVrkNonJoinDataProvider*>(root);
  const TInternalFieldItem* field = leaf->FindField(nullptr, f->SourceField);
  if (!field || field->FieldNo != f->ProviderFieldNo) return nullptr;
  return leaf->IndexFindsEqual(*field, plat::data::FieldTypeOfVariant(Value.Type()), false) ? leaf : nullptr;
}

int32_t TVrkQueryProviderItem::WalkForValue(const Variant& Value) {
  TVrkJoinDataProviderMgr& mgr = Plan->ProviderMgr();
  mgr.Prepare();
  const TResultSetField* f = ResultFields.GetItem(0);
  if (TVrkNonJoinDataProvider* leaf = IndexedColumnLeaf(Value)) {
    // column IN (Value) beside the table's own filter: its index search finds the equal rows,
    // compared as the IN list compares them.
    if (!probe_ || probeSerial_ != planSerial_) {
      probe_ = std::make_unique<TVrkExpr>();
      const TInternalFieldItem* field = leaf->FindField(nullptr, f->SourceField);
      TParserToken name;
      name.Kind = stFieldName;
      name.Text = field->FieldName;
      const int32_t size = f->Column->SourceTable ? f->Column->SourceTable->FieldSize(field->FieldName) : -1;
      TVrkExprNode* column = probe_->NewFieldNode(enField, coFIELD2, size, field->DataType, &name, nullptr, nullptr,
                                                  Variant(field->FieldName));
      TParserToken in;
      in.Kind = vstIn;
      in.Text = "IN";
      TVrkExprNode* test = probe_->NewNode(enkNonRelPredicate, coIN, column, nullptr, &in, Variant());
      test->DataType = TFieldType::ftBoolean;
      TVrkExprNode* constant = probe_->NewNode(enConst, coCONST2, nullptr, nullptr, nullptr, Variant());
      constant->Scope = kScopeConstant;
      test->Args.push_back(constant);
      probe_->SetRoot(test);
      probeSerial_ = planSerial_;
    }
    TVrkExprNode* constant = probe_->Root()->Args.front();
    constant->Value = Value;
    constant->DataType = plat::data::FieldTypeOfVariant(Value.Type());
    leaf->AddFilter(probe_->Root());
    bool found = false;
    try {
      found = mgr.First();
    } catch (...) {
      leaf->DropAddedFilter();
      throw;
    }
    leaf->DropAddedFilter();
    return found ? 1 : 0;
  }
  const bool computed = f->Computed;
  const TFieldType type = computed ? Result->Fields()[0].DataType() : TFieldType::ftUnknown;
  const int32_t size = computed ? Result->Fields()[0].Size() : 0;
  for (bool more = mgr.First(); more; more = mgr.Next()) {
    Variant v;
    if (computed) {
      f->Evaluator->Evaluate(v);
      if (!StoredValue(type, size, v)) return -1;
    } else {
      f->Provider->GetFieldValue(f->ProviderFieldNo, v);
    }
    if (TVrkOpEvaluator::CompareIsTrue(coEQ, Value, v, true)) return 1;
  }
  return 0;
}

int32_t TVrkQueryProviderItem::ContainsValue(const Variant& Value) {
  if (!Correlated) {
    // Made once per run, as Open makes it.
    const TRows* rows = nullptr;
    if (!Result->Active()) {
      if (!Execute()) RaiseDatabaseError(sqltext::kSqlError, kItemCaller, owner_.GetErrorText());
      rows = RememberRows(std::string(), kRowsMemoCells);
    } else {
      rows = RememberedRows(std::string());
    }
    return rows ? RowsContain(std::string(), *rows, Value) : -1;
  }
  std::string key;
  const bool keyed = RowsKey(key);
  if (keyed)
    if (const TRows* rows = RememberedRows(key)) return RowsContain(key, *rows, Value);
  // The answers found for the same outer values and value earlier in the run.
  std::string memoKey;
  const bool memo = keyed && OuterValuesKey({Value}, memoKey);
  if (memo) {
    memoKey.insert(0, key);
    const auto found = inMemo_.find(memoKey);
    if (found != inMemo_.end()) return found->second ? 1 : 0;
  }
  // A walk pays where the rows of outer values are too many to keep, or an index finds the
  // value; else the rows are made (and kept) for the outer values.
  if (!WalksForValue() || (!manyRows_ && !IndexedColumnLeaf(Value))) return -1;
  const int32_t found = WalkForValue(Value);
  if (found >= 0 && memo) {
    if (inMemo_.size() >= kExistsMemoLimit) inMemo_.clear();
    inMemo_.emplace(std::move(memoKey), found > 0);
  }
  return found;
}

bool TVrkQueryProviderItem::HasRows() {
  // The answers already found in this run, by the outer values the rows depend on.
  std::string key;
  const bool keyed = RowsKey(key);
  if (keyed) {
    const auto found = existsMemo_.find(key);
    if (found != existsMemo_.end()) return found->second;
  }
  bool full = Engine->HavingParser().Expr() && Engine->HavingParser().Expr()->Root();
  const TSelectFields& columns = SelectAnalyser.Columns();
  for (int32_t i = 0; i < columns.Count(); ++i) full = full || columns.GetItem(i)->Aggregate || columns.GetItem(i)->Grouped;
  bool has = false;
  if (full) {
    // Groups and aggregates make the rows: a full run.
    if (!Execute()) RaiseDatabaseError(sqltext::kSqlError, kItemCaller, owner_.GetErrorText());
    has = Result->RecordCount() > 0;
  } else {
    if (!PlanForRun()) RaiseDatabaseError(sqltext::kSqlError, kItemCaller, owner_.GetErrorText());
    TVrkJoinDataProviderMgr& mgr = Plan->ProviderMgr();
    mgr.Prepare();
    // One table and nothing to check on its rows: its filtered rows answer without reading one.
    TVrkBaseJoinDataProvider* root = Plan->Root();
    const auto* leaf = root->IsLeaf() ? static_cast<TVrkNonJoinDataProvider*>(root) : nullptr;
    has = leaf && !mgr.HasResidualFilter() && !leaf->HasRowFilter()
              ? !static_cast<TVrkNonJoinDataProvider*>(root)->Rows().empty()
              : mgr.First();
  }
  if (keyed) {
    if (existsMemo_.size() >= kExistsMemoLimit) existsMemo_.clear();
    existsMemo_.emplace(std::move(key), has);
  }
  return has;
}

// ---- SELECT -----------------------------------------------------------------------------------

void TVrkQueryProviderItem::BuildResultColumns() {
  TSelectFields& columns = SelectAnalyser.Columns();
  if (!ExecutedOnce) {
    // A result table holds at most kMaxFields columns: refused before any naming work.
    if (columns.Count() > kMaxFields)
      RaiseDatabaseErrorFmt(9492, kItemCaller, ResText(rs::IntOutOfRange), {columns.Count(), 1, kMaxFields});
    ResultFields.Clear();
    TResultNamer namer;
    for (int32_t i = 0; i < columns.Count(); ++i) {
      TSelectFieldItem* c = columns.GetItem(i);
      std::string name = c->FieldName;
      if (!c->SourceFieldName.empty() && c->FieldName == c->ExprText) name = c->SourceFieldName;
      name = namer.Take(name);
      TResultSetField* f = ResultFields.Add();
      f->FieldName = name;
      f->DataType = c->DataType;
      if (c->Aggregate && !c->AggregateExpr && c->AggregateKind == kAggAvg) f->DataType = TFieldType::ftFloat;
      // The sum accumulates as a Float; an Integer column would lose a total past the Integer range.
      if (c->Aggregate && !c->AggregateExpr && c->AggregateKind == kAggSum && f->DataType != TFieldType::ftCurrency &&
          f->DataType != TFieldType::ftBCD)
        f->DataType = TFieldType::ftFloat;
      if (c->Aggregate && !c->AggregateExpr && c->AggregateKind == kAggCount) f->DataType = TFieldType::ftInteger;
      f->FieldSize = 0;
      if (f->DataType == TFieldType::ftUnknown) f->DataType = TFieldType::ftString;
      if (f->DataType == TFieldType::ftString || f->DataType == TFieldType::ftWideString)
        f->FieldSize = c->FieldSize > 0 ? c->FieldSize : 255;
      f->SourceField = c->SourceFieldName.empty() ? c->FieldName : c->SourceFieldName;
      f->Column = c;
    }
  }
  // The values come from this execution's row sources.
  TVrkBaseJoinDataProvider* root = Plan->Root();
  for (int32_t i = 0; i < ResultFields.Count(); ++i) {
    TResultSetField* f = ResultFields.GetItem(i);
    TSelectFieldItem* c = f->Column;
    f->Provider = nullptr;
    f->ProviderFieldNo = -1;
    f->Evaluator.reset();
    f->SlotEvaluators.clear();
    f->Computed = false;
    if (c->SourceTable && !c->Aggregate && !c->AggregateArg) {
      TVrkBaseJoinDataProvider* p = nullptr;
      // The qualifier as written picks the FROM entry, else the column's table: its alias, or
      // its name when it has none.
      const size_t dot = c->ExprText.find('.');
      const TTableNameItem& t = *c->SourceTable;
      if (root && dot != std::string::npos) p = root->FindProvider(TrimText(c->ExprText.substr(0, dot)));
      if (root && !p) p = root->FindProvider(t.Alias.empty() ? t.TableName : t.Alias);
      plat::data::Assert(p != nullptr, kUnit, sqltext::ResultProviderNotFound);
      TInternalFieldItem* field = p->FindField(nullptr, c->SourceFieldName);
      plat::data::Assert(field != nullptr, kUnit, sqltext::ResultProviderNotFound);
      f->Provider = p;
      f->ProviderFieldNo = field->FieldNo;
      continue;
    }
    f->Computed = true;
    auto evaluatorOf = [&](TVrkExprNode* Node) {
      auto e = std::make_shared<TExprEvaluator>();
      e->SetCompareProc(CompareTextFunc(owner_.DataBase()->DefaultSortOrder()));
      e->SetNullIsUnknown(true);
      e->Prepare(root, Node);
      return e;
    };
    if (c->Aggregate) {
      // Each aggregate reads its argument (COUNT(*) none), each grouped field its value.
      for (TVrkExprNode* slot : c->Slots) {
        TVrkExprNode* read = IsAggregateNode(slot) ? (slot->Args.empty() ? nullptr : slot->Args.front()) : slot;
        f->SlotEvaluators.push_back(read ? evaluatorOf(read) : nullptr);
      }
      continue;
    }
    if (c->AggregateArg) f->Evaluator = evaluatorOf(c->AggregateArg);
  }
  GroupKeyFields.Clear();
  const TSelectFields& keys = SelectAnalyser.GroupKeys();
  for (int32_t i = 0; i < keys.Count(); ++i) {
    TSelectFieldItem* k = keys.GetItem(i);
    const TTableNameItem& t = *k->SourceTable;
    TVrkBaseJoinDataProvider* p = root ? root->FindProvider(t.Alias.empty() ? t.TableName : t.Alias) : nullptr;
    TInternalFieldItem* field = p ? p->FindField(nullptr, k->SourceFieldName) : nullptr;
    plat::data::Assert(field != nullptr, kUnit, sqltext::ResultProviderNotFound);
    TResultSetField* f = GroupKeyFields.Add();
    f->FieldName = k->SourceFieldName;
    f->DataType = k->DataType;
    f->Column = k;
    f->Provider = p;
    f->ProviderFieldNo = field->FieldNo;
  }
}

void TVrkQueryProviderItem::BuildIndexDefs() {
  plat::data::TIndexDefs& defs = Result->IndexDefs();
  defs.Clear();
  TVrkParserEngine& e = *Engine;
  const int32_t n = ResultFields.Count();
  if (!e.OrderByItems().empty()) {
    std::string fields, desc;
    std::set<std::string> keys;  // a column given again keeps its first direction
    for (const TOrderByItem& o : e.OrderByItems()) {
      std::string name;
      if (o.ColumnPosition > 0) {
        if (o.ColumnPosition <= n) name = ResultFields.GetItem(o.ColumnPosition - 1)->FieldName;
      } else if (const TInternalFieldItem* r = ResultFields.FindField(o.ColumnName)) {
        name = r->FieldName;
      } else if (const TSelectFieldItem* c = SelectAnalyser.Columns().FindColumn("", o.ColumnName)) {
        name = ResultFields.GetItem(SelectAnalyser.Columns().IndexOf(c))->FieldName;
      } else {
        // "t.a": the column of that table's field.
        const size_t dot = o.ColumnName.find('.');
        if (dot != std::string::npos) {
          const TSelectFieldItem* q =
              SelectAnalyser.Columns().FindColumn(o.ColumnName.substr(0, dot), o.ColumnName.substr(dot + 1));
          if (q) name = ResultFields.GetItem(SelectAnalyser.Columns().IndexOf(q))->FieldName;
        }
      }
      if (name.empty()) {
        const std::string given = o.ColumnPosition > 0 ? std::to_string(o.ColumnPosition) : o.ColumnName;
        RaiseDatabaseError(sqltext::kSqlError, kItemCaller, std::string(sqltext::ResultFieldNotFound) + given);
      }
      if (!keys.insert(Upper(name)).second) continue;
      fields += (fields.empty() ? "" : ";") + name;
      if (o.Descending) desc += (desc.empty() ? "" : ";") + name;
    }
    plat::data::TIndexDef& d = defs.Add(std::string(sqltext::OrderByIndex), fields);
    d.DescFields = desc;
  }
  bool grouped = false;
  for (int32_t i = 0; i < n; ++i) grouped |= ResultFields.GetItem(i)->Column->Grouped;
  // Groups told apart also by fields not shown may show equal rows: no unique index then.
  if (grouped && SelectAnalyser.GroupKeys().Count() == 0) {
    std::string fields;
    for (int32_t i = 0; i < n; ++i)
      if (!ResultFields.GetItem(i)->Column->Aggregate)
        fields += (fields.empty() ? "" : ";") + ResultFields.GetItem(i)->FieldName;
    defs.Add(std::string(sqltext::GroupByIndex), fields, {plat::data::TIndexOption::ixUnique});
  }
  if (e.SelectParser().Distinct()) {
    std::string fields;
    for (int32_t i = 0; i < n; ++i) fields += (i ? ";" : "") + ResultFields.GetItem(i)->FieldName;
    defs.Add(std::string(sqltext::DistinctIndex), fields, {plat::data::TIndexOption::ixUnique});
  }
}

bool TVrkQueryProviderItem::BindHaving() {
  // The plan's copy, bound in place: bound again, each node finds its column by its result name.
  if (!having_ || !having_->Root()) return true;
  WalkTree(having_->Root(), [&](TVrkExprNode* n) {
    if (IsAggregateNode(n) && n->Operator != coFIELD2) {
      // An aggregate the analysis left as it was (COUNT(*)): the result column of the same text.
      n->Operator = coFIELD2;
      n->Kind = enField;
      n->Value = Variant(TrimText(n->Token.Text));
      n->Args.clear();
      n->Left = n->Right = nullptr;
    }
    if (n->Operator != coFIELD2) return;
    const std::string name = NodeName(*n);
    const TResultSetField* found = nullptr;
    if (const std::string table = QualifierOf(*n); !table.empty()) {
      // t.x is the column of table t's field x, never a column named x.
      const TSelectFields& columns = SelectAnalyser.Columns();
      if (const TSelectFieldItem* c = columns.FindColumn(table, name)) found = ResultFields.GetItem(columns.IndexOf(c));
      if (!found)
        RaiseDatabaseErrorFmt(sqltext::kSqlError, kItemCaller, sqltext::HavingColumnNotFound, {table + "." + name});
    }
    if (!found) found = static_cast<const TResultSetField*>(ResultFields.FindField(name));
    for (int32_t i = 0; !found && i < ResultFields.Count(); ++i) {
      const TResultSetField* r = ResultFields.GetItem(i);
      const TSelectFieldItem* c = r->Column;
      if (SameText(r->SourceField, name) || SameText(c->FieldName, name) || SameText(TrimText(c->ExprText), TrimText(name)))
        found = r;
    }
    if (!found)
      RaiseDatabaseErrorFmt(sqltext::kSqlError, kItemCaller, sqltext::HavingColumnNotFound, {name});
    n->Value = Variant(found->FieldName);
    n->DataType = found->DataType;
    n->DataSize = found->FieldSize;
    n->References.clear();
  });
  return true;
}

namespace {

// A read-only run outside a transaction keeps its tables' read locks to its end (the read
// scope): each disk table of the plan is then read-locked once for the plan's choices and
// the fill, so counting, searching and reading its rows take no lock of their own (each of
// which would read the table's header again).
class TLeafReadLocks {
public:
  TLeafReadLocks(TVrkJoinDataProviderMgr& Mgr, TVrkDataBase* Db) {
    if (!Db || !Db->DiskMgr() || !Db->DiskMgr()->InReadScope() || Db->InTransaction()) return;
    for (const auto& leaf : Mgr.TableProviders()) {
      TVrkDatasetBridge* bridge = leaf->Bridge();
      if (!bridge || bridge->Memory()) continue;
      leaf->OpenBridge();
      if (!first_) first_.emplace(*bridge, false);
      else held_.push_back(std::make_unique<TVrkDataSet::TLockBracket>(*bridge, false));
    }
  }
  TLeafReadLocks(const TLeafReadLocks&) = delete;
  TLeafReadLocks& operator=(const TLeafReadLocks&) = delete;
  // Ends the brackets now, last taken first; an error of a release is raised here.
  void Release() {
    while (!held_.empty()) {
      held_.back()->Release();
      held_.pop_back();
    }
    if (first_) {
      first_->Release();
      first_.reset();
    }
  }
  ~TLeafReadLocks() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
      try {
        (*it)->Release();
      } catch (...) {
      }
    }
    if (first_) {
      try {
        first_->Release();
      } catch (...) {
      }
    }
  }

private:
  // The first table's bracket in place (most plans read one table), the others after it.
  std::optional<TVrkDataSet::TLockBracket> first_;
  std::vector<std::unique_ptr<TVrkDataSet::TLockBracket>> held_;
};

}  // namespace

bool TVrkQueryProviderItem::Execute() {
  TVrkDataBase* db = owner_.DataBase();
  // The statement's plan serves run after run with new parameter values; a sub-select is
  // planned once per run of the statement.
  if (Parent == nullptr) {
    if (!KeptPlanServes() && !PreparePlan()) return false;
  } else if (!PlanForRun()) {
    return false;
  }
  TVrkQueryDataset& r = *Result;
  if (sameOuterRow_ && resultForValues_ && r.Active()) {
    r.First();  // the rows of the same outer values are there already
    return true;
  }
  TVrkJoinDataProviderMgr& mgr = Plan->ProviderMgr();
  if (Name.empty()) Name = NewResultTableName(id_);
  if (!resultBound_) {
    // A result left open on this item's table by the last run stays open for this one.
    if (!(r.Active() && r.DataBase() == db && r.TableName() == Name)) {
      r.Close();
      r.SetDataBase(db);
      r.SetTableName(Name);
    }
    r.SetProviderMgr(&mgr);
    r.SetItemName(Name);
    r.SetCompareProc(CompareTextFunc(db->DefaultSortOrder()));
  }
  TLeafReadLocks leafLocks(mgr, db);
  mgr.Prepare();
  if (!columnsBound_) BuildResultColumns();
  resultBound_ = columnsBound_ = true;
  bool aggregate = false, grouped = GroupKeyFields.Count() > 0;
  for (int32_t i = 0; i < ResultFields.Count(); ++i) {
    aggregate |= ResultFields.GetItem(i)->Column->Aggregate;
    grouped |= ResultFields.GetItem(i)->Column->Grouped;
  }
  const bool distinct = Engine->SelectParser().Distinct();
  TVrkBaseJoinDataProvider* root = Plan->Root();
  IsLive = RequestLive && root && root->IsLeaf() && !aggregate && !distinct;
  if (!ExecutedOnce) {
    BuildIndexDefs();
    r.FieldDefs().Clear();
    for (int32_t i = 0; i < ResultFields.Count(); ++i) {
      const TResultSetField* f = ResultFields.GetItem(i);
      r.FieldDefs().Add(f->FieldName, f->DataType, f->FieldSize);
    }
    if (IsLive) {
      r.FieldDefs().Add(std::string(sqltext::RecAddrColumn), TFieldType::ftInteger);
      r.FieldDefs().Add(std::string(sqltext::RecModFlagColumn), TFieldType::ftInteger);
    }
  } else if (IsLive && r.FieldDefs().Count() != ResultFields.Count() + 2) {
    IsLive = false;  // the result was made without the hidden columns
  }
  r.SetLive(IsLive);
  r.CreateResultSet(ExecutedOnce);
  ExecutedOnce = true;
  if (IsLive)
    for (std::string_view hidden : {sqltext::RecAddrColumn, sqltext::RecModFlagColumn})
      if (plat::data::TField* f = r.FindField(hidden)) f->SetVisible(false);
  r.SetMaxRecords(owner_.MaxRecords());
  r.SetStandOnFirst(Parent != nullptr || owner_.StandOnFirstRow());
  if (aggregate || grouped) {
    r.FillGroups(ResultFields, grouped, &GroupKeyFields);
    BindHaving();
    r.ApplyHaving(having_.get());
  } else {
    r.FillRows(ResultFields, distinct);
  }
  leafLocks.Release();
  if (IsLive) r.SetReadOnlyColumns(ResultFields);
  if (!planKept_ && !KeepsPlanForRuns()) ForgetPlan();
  resultForValues_ = planKept_;
  return true;
}

// ---- DML --------------------------------------------------------------------------------------

void TVrkQueryProviderItem::OpenWorkTable(const std::string& TableName) {
  TVrkQueryDataset& r = *Result;
  bool memory = false;
  if (const TTableNameItem* t = Engine->TableList().FindTableName(TableName)) memory = t->Memory;
  // Kept open from the last run.
  if (workTableKept_ && r.Active() && r.DataBase() == owner_.DataBase() && r.TableName() == TableName &&
      r.Memory() == memory && r.State() == plat::data::TDataSetState::dsBrowse)
    return;
  workTableKept_ = false;
  setPrepared_ = false;
  r.Close();
  r.SetDataBase(owner_.DataBase());
  r.SetTableName(TableName);
  r.SetMemory(memory);
  r.Open();
  workTableKept_ = true;
}

TVrkQueryProviderItem* TVrkQueryProviderItem::WhereItem() {
  for (TVrkQueryProviderItem* s : SubItems)
    if (s->IsWhereOf) return s;
  return nullptr;
}

bool TVrkQueryProviderItem::ListTargets(std::vector<uint32_t>& Addresses) {
  TVrkQueryProviderItem* w = WhereItem();
  if (!w) return false;
  // The listing's plan serves run after run with new parameter values.
  if (!w->KeptPlanServes() && !w->PreparePlan()) {
    for (auto& e : w->Errors) Errors.push_back(e);
    return false;
  }
  // A condition the plan could not push down filters the rows as they are listed.
  TVrkJoinDataProviderMgr& mgr = w->Plan->ProviderMgr();
  mgr.Prepare();
  Result->SetProviderMgr(&mgr);
  Result->ListRecords(Addresses);
  return true;
}

bool TVrkQueryProviderItem::ExecInsert() {
  TVrkInsertParser& p = Engine->InsertParser();
  OpenWorkTable(p.TableName());
  Result->CheckPrivilegePresent(Result->TableDef->Privileges, privInsertData);
  const std::vector<std::string>& names = p.ColumnNames();
  if (p.InsertSelect()) {
    TResultSetFields list;
    TVrkQueryProviderItem* sub = SubItems.empty() ? nullptr : SubItems.front();
    plat::data::Assert(sub != nullptr, kUnit, sqltext::InsertSelectCount);
    if (!sub->Execute()) {
      for (auto& e : sub->Errors) Errors.push_back(e);
      return false;
    }
    for (const std::string& n : names) list.Add()->FieldName = n;
    Result->InsertRows(list, *sub->Result);
    sub->Result->Close();
    return true;
  }
  TVrkRowConstructor& values = p.Values();
  ResolveRowParams(values);
  // The values read no row: an empty provider (kept, as the prepared values point at it).
  if (!insertRow_) insertRow_ = std::make_unique<TVrkExprDataProvider>();
  // A constant alone needs no evaluator (its value is read as it stands).
  insertConstants_.resize(static_cast<size_t>(values.Count()));
  for (int32_t i = 0; i < values.Count(); ++i) {
    TVrkRowConstructorElement* e = values.GetItem(i);
    const Variant* constant = e->ConstantValue();
    insertConstants_[static_cast<size_t>(i)] = constant;
    if (!constant) e->Prepare(insertRow_.get());
  }
  bool same = insertColumns_.Count() == static_cast<int32_t>(names.size());
  for (size_t i = 0; same && i < names.size(); ++i)
    same = insertColumns_.GetItem(static_cast<int32_t>(i))->FieldName == names[i];
  if (!same) {
    insertColumns_.Clear();
    for (const std::string& n : names) insertColumns_.Add()->FieldName = n;
  }
  // Every value is computed before the row is begun; a constant (a literal or a parameter's
  // value) is written from where it stands.
  insertValues_.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    TResultSetField& column = *insertColumns_.GetItem(static_cast<int32_t>(i));
    TVrkRowConstructorElement* e =
        static_cast<int32_t>(i) < values.Count() ? values.GetItem(static_cast<int32_t>(i)) : nullptr;
    const Variant* constant = e ? insertConstants_[i] : nullptr;
    if (!constant) column.Value = e ? e->GetValue() : Variant::Null();
    insertValues_[i] = constant ? constant : &column.Value;
  }
  Result->InsertRow(insertColumns_, insertValues_.data());
  return true;
}

bool TVrkQueryProviderItem::ExecDelete(bool Update) {
  const std::string table = Update ? Engine->UpdateParser().TableName() : Engine->DeleteParser().TableName();
  const bool hasWhere = Update ? Engine->UpdateParser().HasWhere() : Engine->DeleteParser().HasWhere();
  OpenWorkTable(table);
  Result->CheckPrivilegePresent(Result->TableDef->Privileges, Update ? privUpdateData : privDeleteData);
  std::vector<uint32_t> targets;
  if (hasWhere && !ListTargets(targets)) return false;
  if (!Update) {
    Result->DeleteRows(!hasWhere, targets);
    return true;
  }
  TVrkUpdateRowConstructor& set = Engine->UpdateParser().SetList();
  ResolveRowParams(set);
  if (!updateRow_) updateRow_ = std::make_unique<TVrkExprDBDataProvider>();
  // The SET values' evaluators, prepared over the row provider, serve the next run while the
  // work table stays open (parameters are read as the values are computed); not when a
  // SET value holds a sub-select, which runs with the statement's sub-items.
  const bool prepared = setPrepared_;
  setPrepared_ = false;
  UpdateRow = updateRow_.get();
  try {
    Result->UpdateRows(!hasWhere, targets, set, *updateRow_, prepared);
  } catch (...) {
    UpdateRow = nullptr;
    throw;
  }
  UpdateRow = nullptr;
  setPrepared_ = workTableKept_ && !set.ReadsSubselect();
  return true;
}

bool TVrkQueryProviderItem::ExecSchema() {
  TVrkDataBase* db = owner_.DataBase();
  TVrkSchemaManipulationParser& p = Engine->SchemaParser();
  const TTableNameItem* item = Engine->TableList().GetItem(0);
  const bool memory = item->Memory || p.Temporary() || db->IsMemoryDatabase();
  const uint8_t kind = p.StatementKind();
  // Changing a stored table's definition needs the database to itself.
  if (kind != smCreateTable && !memory && !db->Exclusive())
    RaiseDatabaseError(sqltext::kNeedExclusive, kItemCaller);
  if (!db->Connected()) db->Connect();
  TVrkTable t;
  t.SetDataBase(db);
  t.SetTableName(p.TableName());
  t.SetMemory(memory);
  switch (kind) {
    case smDropTable:
      db->DeleteTable(p.TableName(), memory);
      return true;
    case smCreateTable: {
      const TInternalFields& added = p.AddedColumns();
      for (int32_t i = 0; i < added.Count(); ++i) {
        const TInternalFieldItem* f = added.GetItem(i);
        const bool sized = f->DataType == TFieldType::ftString || f->DataType == TFieldType::ftWideString ||
                           f->DataType == TFieldType::ftBytes || f->DataType == TFieldType::ftVarBytes ||
                           f->DataType == TFieldType::ftBCD;
        t.FieldDefs().Add(f->FieldName, f->DataType, sized ? f->FieldSize : 0, f->Required);
      }
      const std::string keys = p.GetIndexFieldNames();
      if (!keys.empty()) t.IndexDefs().Add("", keys, {plat::data::TIndexOption::ixPrimary});
      t.CreateTable();
      return true;
    }
    default: {
      t.Open();
      TFieldDefInfos fields;
      TIndexDefInfos indexes;
      FieldDefsToInfos(t.FieldDefs(), fields);
      IndexDefsToInfos(t.IndexDefs(), indexes);
      if (!p.ValidateTableChanges(fields, &indexes)) return Fail(p.GetErrorText());
      t.Close();
      if (kind == smAlterTable) p.ApplyFieldChanges(t.GetRestructureFieldDefs());
      p.ApplyIndexChanges(t.GetRestructureIndexDefs());
      t.RestructureTable(TVrkTable::TRestructureOptions());
      return true;
    }
  }
}

bool TVrkQueryProviderItem::ExecDML() {
  switch (StatementKind()) {
    case skInsert: return ExecInsert();
    case skDelete: return ExecDelete(false);
    case skUpdate: return ExecDelete(true);
    case skSchema: Result->SetRowsAffected(0); return ExecSchema();
    default: return Fail(std::string(ResText(sqltext::kCannotExecSQL)));
  }
}

// ---- Provider ---------------------------------------------------------------------------------

TVrkQueryProvider::TVrkQueryProvider() = default;

TVrkQueryProvider::~TVrkQueryProvider() { Clear(); }

void TVrkQueryProvider::Clear() {
  // Nothing is asked of the items while they go.
  StopKeeping();
  // Sub-items first: the statement item's expressions point at their node providers.
  while (!items_.empty()) items_.pop_back();
  bridgeSources_.clear();
}

void TVrkQueryProvider::SetDataBase(TVrkDataBase* Value) {
  if (Value == dataBase_) return;
  ForgetKept();
  dataBase_ = Value;
}

void TVrkQueryProvider::ReleaseResultTables() noexcept {
  if (running_ > 0) return;
  for (const auto& item : items_) {
    item->DropResultTable();
    if (item->Plan) item->Plan->ProviderMgr().ReleaseRunRows();
  }
}

void TVrkQueryProvider::DataBaseDestroyed() noexcept {
  keptWith_ = nullptr;
  for (const auto& item : items_) {
    item->ForgetKept();
    try {
      item->Result->Close();
    } catch (...) {
    }
    // The result table was a table of that database: nothing to drop.
    item->ExecutedOnce = false;
  }
  dataBase_ = nullptr;
}

void TVrkQueryProvider::KeepTables() {
  if (keptWith_ == dataBase_ || !dataBase_) return;
  bool holds = false;
  for (const auto& item : items_) holds = holds || item->HoldsTable(std::string(), false);
  if (!holds) return;
  StopKeeping();
  dataBase_->AddTableKeeper(this);
  keptWith_ = dataBase_;
}

void TVrkQueryProvider::StopKeeping() noexcept {
  if (keptWith_) keptWith_->RemoveTableKeeper(this);
  keptWith_ = nullptr;
}

void TVrkQueryProvider::ForgetKept() noexcept {
  for (const auto& item : items_) item->ForgetKept();
  StopKeeping();
}

void TVrkQueryProvider::ReleaseKeptTables(const std::string& TableName, bool Memory, bool Going) noexcept {
  // The database goes (or disconnects): it knows this provider no more.
  if (Going) keptWith_ = nullptr;
  // A run under way keeps what it uses (a statement that drops a table it reads itself).
  if (running_ > 0) return;
  bool holds = false;
  for (const auto& item : items_) {
    if (Going || item->HoldsTable(TableName, Memory)) item->ForgetKept();
    holds = holds || item->HoldsTable(std::string(), false);
  }
  if (!holds) StopKeeping();
}

bool TVrkQueryProvider::DefinitionsChanged() const {
  if (items_.empty() || !dataBase_) return false;
  if (!(dataBase_->SchemaGeneration() == preparedSchema_)) return true;
  for (const auto& [name, stamp] : memoryTables_)
    if (dataBase_->MemoryTableStamp(name) != stamp) return true;
  return false;
}

TVrkQueryProviderItem* TVrkQueryProvider::AddItem() {
  items_.push_back(std::make_unique<TVrkQueryProviderItem>(*this, nextID_++));
  return items_.back().get();
}

bool TVrkQueryProvider::Prepare() {
  Clear();
  errors_.clear();
  nextID_ = 0;
  TVrkQueryProviderItem* item = AddItem();
  item->SQL = sql_;
  const bool ok = item->Prepare();
  // The definitions the tables were resolved under (reading the catalog may have moved it).
  StampDefinitions();
  if (ok && params_) RebuildParams();
  return ok;
}

void TVrkQueryProvider::RebuildParams() {
  if (!params_) return;
  std::vector<std::string> names;
  if (!items_.empty() && items_.front()->Engine) items_.front()->Engine->GetParamNames(&names);
  bool same = params_->Count() == static_cast<int>(names.size());
  for (int i = 0; same && i < params_->Count(); ++i) same = params_->Items(i).Name == names[static_cast<size_t>(i)];
  if (same) return;
  plat::data::TParams old(*params_);
  params_->Clear();
  for (const std::string& n : names) params_->CreateParam(plat::data::TFieldType::ftUnknown, n, plat::data::TParamType::ptInput);
  // Values already given under the same names stay.
  for (int i = 0; i < params_->Count(); ++i)
    if (const plat::data::TParam* p = old.FindParam(params_->Items(i).Name); p && p->Bound())
      params_->Items(i).SetValue(p->Value());
}

bool TVrkQueryProvider::PreparePlans() {
  if (items_.empty()) return false;
  std::vector<TVrkQueryProviderItem*> order{items_.front().get()};
  for (size_t i = 1; i < items_.size(); ++i) order.push_back(items_[i].get());
  for (TVrkQueryProviderItem* item : order) {
    switch (item->StatementKind()) {
      case skSelect:
        if (item->IsWhereOf) break;
        if (!item->Correlated && !item->PreparePlan()) return false;
        // A sub-select's plan is made afresh in each run of the statement.
        if (item->Parent) item->ForgetPlan();
        break;
      case skInsert: case skDelete: case skUpdate: case skSchema:
        break;
      default:
        if (!item->IsWhereOf) {
          item->Errors.push_back(std::string(ResText(sqltext::kUnrecognisedStatement)));
          return false;
        }
    }
  }
  StampDefinitions();
  KeepTables();
  return true;
}

void TVrkQueryProvider::StampDefinitions() {
  preparedSchema_ = dataBase_ ? dataBase_->SchemaGeneration() : TVrkDataBase::TSchemaGeneration();
  memoryTables_.clear();
  if (!dataBase_) return;
  for (const auto& i : items_) {
    if (!i->Engine) continue;
    const TTableList& tables = i->Engine->TableList();
    for (int32_t t = 0; t < tables.Count(); ++t) {
      const TTableNameItem* table = tables.GetItem(t);
      if (table->Memory && !table->OuterReference)
        memoryTables_.emplace_back(table->TableName, dataBase_->MemoryTableStamp(table->TableName));
    }
  }
}

void TVrkQueryProvider::BeginRun() {
  for (size_t i = 1; i < items_.size(); ++i) items_[i]->ResetRun();
}

void TVrkQueryProvider::EndRun() noexcept {
  // The sub-selects' plans (and the tables they hold open) go; their results stay. What the
  // statement keeps for its next runs stays.
  for (size_t i = 1; i < items_.size(); ++i)
    if (!items_[i]->KeepsPlanForRuns()) items_[i]->ForgetPlanNoexcept();
}

bool TVrkQueryProvider::Run(const std::function<bool()>& Statement) {
  BeginRun();
  ++running_;
  bool ok = false;
  try {
    ok = Statement();
  } catch (...) {
    --running_;
    EndRun();
    // A run that failed part-way leaves nothing for the next one.
    ForgetKept();
    throw;
  }
  --running_;
  EndRun();
  if (ok) KeepTables();
  else ForgetKept();
  return ok;
}

bool TVrkQueryProvider::Execute() {
  if (items_.empty()) return false;
  TVrkQueryProviderItem& item = *items_.front();
  item.RequestLive = requestLive_ && items_.size() == 1;
  return Run([&] { return item.Execute(); });
}

bool TVrkQueryProvider::ExecDML() {
  if (items_.empty()) return false;
  return Run([&] { return items_.front()->ExecDML(); });
}

std::string TVrkQueryProvider::GetErrorText() const {
  std::string text;
  auto add = [&](const std::vector<std::string>& Lines) {
    for (const std::string& l : Lines)
      if (!l.empty()) text += l + ". ";
  };
  add(errors_);
  for (const auto& item : items_) add(item->Errors);
  return text;
}

uint8_t TVrkQueryProvider::StatementKind() const { return items_.empty() ? skUnknown : items_.front()->StatementKind(); }

bool TVrkQueryProvider::IsLive() const { return items_.size() == 1 && items_.front()->IsLive; }

TVrkQueryDataset* TVrkQueryProvider::ResultDataset() const { return items_.empty() ? nullptr : items_.front()->Result.get(); }

int32_t TVrkQueryProvider::RowsAffected() const {
  if (items_.empty()) return 0;
  const TVrkQueryProviderItem& item = *items_.front();
  if (item.StatementKind() == skSchema) return 0;
  // A result left open for a caller that reads it through a cursor of its own: the rows made.
  if (item.StatementKind() == skSelect && item.Result->Active() && standOnFirstRow_) return item.Result->RecordCount();
  return item.Result->RowsAffected();
}

std::vector<TSqlParamValue> TVrkQueryProvider::ParamValues() const {
  std::vector<TSqlParamValue> values;
  for (int i = 0; params_ && i < params_->Count(); ++i) {
    const plat::data::TParam& p = params_->Items(i);
    values.push_back({p.Name, p.Value(), p.DataType});
  }
  return values;
}

void TVrkQueryProvider::SetupLiveBridge(TVrkDatasetBridge& Bridge) {
  bridgeSources_.clear();
  if (!IsLive()) return;
  TVrkQueryProviderItem& item = *items_.front();
  const TTableNameItem* table = item.Engine->TableList().Count() > 0 ? item.Engine->TableList().GetItem(0) : nullptr;
  if (!table) return;
  Bridge.Close();
  Bridge.SetDataBase(DataBase());
  Bridge.SetTableName(table->TableName);
  Bridge.SetMemory(table->Memory);
  Bridge.Open();
  bridgeSources_.assign(static_cast<size_t>(Bridge.FieldCount()), -1);
  for (int32_t i = 0; i < item.ResultFields.Count(); ++i) {
    const TResultSetField* f = item.ResultFields.GetItem(i);
    if (f->Computed || !f->Column->SourceTable) continue;
    for (int j = 0; j < Bridge.FieldCount(); ++j)
      if (SameText(Bridge.Fields()[j].FieldName(), f->Column->SourceFieldName)) bridgeSources_[static_cast<size_t>(j)] = i;
  }
}

}  // namespace sarnov
