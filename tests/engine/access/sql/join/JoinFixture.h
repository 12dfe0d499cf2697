// A "MEMORY" database with small memory tables, and a runner that parses a SELECT, analyses
// its WHERE, plans it and reads the select list over the planned rows.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/access/sql/vrkJoinEvaluator.h"
#include "engine/access/sql/vrkParserEngine.h"
#include "engine/access/sql/vrkPlan.h"
#include "engine/access/sql/vrkQueryAnalyser.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkError.h"
#include "platform/data/Assert.h"

namespace sarnov::jointest {

using plat::data::Variant;
using TColumns = std::vector<std::tuple<std::string, TFieldType, int32_t>>;
using TRows = std::vector<std::vector<Variant>>;
using TIndexes = std::vector<std::tuple<std::string, std::string, plat::data::TIndexOptions>>;

inline Variant N() { return Variant::Null(); }

struct TResult {
  bool Ok = false;
  std::string Error;
  std::vector<std::string> Rows;  // values joined by "|", Null as "NULL"
  std::vector<std::string> Sorted() const {
    auto r = Rows;
    std::sort(r.begin(), r.end());
    return r;
  }
};

class TJoinDb {
public:
  TJoinDb() {
    db.SetDataBaseName("MEMORY");
    db.Connect();
  }

  // Indexes: name, fields ("A;B") and options of each.
  void AddTable(const std::string& Name, const TColumns& Columns, const TRows& Rows,
                const TIndexes& Indexes = {}) {
    auto t = std::make_unique<TVrkTable>();
    t->SetDataBase(&db);
    t->SetMemory(true);
    t->SetTableName(Name);
    for (const auto& [name, type, size] : Columns) t->FieldDefs().Add(name, type, size);
    for (const auto& [name, fields, options] : Indexes) t->IndexDefs().Add(name, fields, options);
    t->CreateTable();
    t->Open();
    for (const auto& row : Rows) {
      t->Append();
      for (size_t i = 0; i < row.size(); ++i)
        if (!row[i].IsNull()) t->FieldByName(std::get<0>(Columns[i])).SetValue(row[i]);
      t->Post();
    }
    tables_[Upper(Name)] = std::move(t);
  }

  // Parses and plans Sql; the plan stays for inspection until the next call.
  TResult Run(const std::string& Sql) {
    TResult r;
    engine = std::make_unique<TVrkParserEngine>();
    joins = std::make_unique<TVrkJoins>();
    selects = std::make_unique<TVrkSelects>();
    analyser = std::make_unique<TVrkQueryAnalyser>();
    plan = std::make_unique<TVrkPlan>();
    TVrkParserEngine& E = *engine;
    auto fail = [&](const std::string& Text) {
      r.Error = Text;
      return r;
    };
    if (!E.SetStatementText(Sql) || !E.ParseSelectAndFrom()) return fail(E.ErrorText());
    for (int32_t i = 0; i < E.TableList().Count(); ++i) {
      TTableNameItem* t = E.TableList().GetItem(i);
      auto it = tables_.find(Upper(t->TableName));
      if (it == tables_.end()) return fail("no table " + t->TableName);
      t->SetFields(&it->second->GetInternalFields());
      t->Memory = true;
    }
    if (!E.ReparseSelectList() || !E.ParseWhere()) return fail(E.ErrorText());
    const TVrkExprNode* where = E.WhereParser().Expr() ? E.WhereParser().Expr()->Root() : nullptr;
    try {
      analyser->Analyse(*joins, *selects, E.TableList(), where, E.FromParser().Trees());
      plan->SetDatabase(&db);
      plan->SetTableList(&E.TableList());
      plan->SetJoins(joins.get());
      plan->SetSelects(selects.get());
      plan->SetTableSetConditions(&analyser->MultiTableConditions());
      plan->SetNullSideConditions(&analyser->NullSideConditions());
      plan->SetFromTrees(E.FromParser().Trees());
      plan->SetInnerJoins(&analyser->InnerJoins());
      if (!plan->Build()) return fail(plan->ErrorText());
      TVrkJoinDataProviderMgr& mgr = plan->ProviderMgr();
      if (!analyser->CheckAnalysisComplete()) mgr.SetResidualFilter(where);
      mgr.Prepare();
      TVrkBaseJoinDataProvider* root = mgr.RootProvider();
      std::vector<std::unique_ptr<TExprEvaluator>> columns;
      for (const TVrkSelectNode* n = E.SelectParser().First(); n; n = n->Next) {
        if (!n->Expression || !n->Expression->Root()) continue;
        columns.push_back(std::make_unique<TExprEvaluator>());
        columns.back()->SetCompareProc(root->CompareProc);
        columns.back()->SetNullIsUnknown(true);
        columns.back()->Prepare(root, n->Expression->Root());
      }
      for (bool ok = mgr.First(); ok; ok = mgr.Next()) {
        std::string row;
        for (size_t i = 0; i < columns.size(); ++i) {
          Variant v;
          columns[i]->Evaluate(v);
          row += (i ? "|" : "") + (v.IsNullOrEmpty() ? std::string("NULL") : v.AsString());
        }
        r.Rows.push_back(row);
      }
    } catch (const EVrkDatabaseError& e) {
      return fail(e.CustomMsg().empty() ? e.ErrorMsg() : e.CustomMsg());
    } catch (const plat::data::EAssertionFailed& e) {
      return fail(std::string("assertion: ") + e.what());
    }
    r.Ok = true;
    return r;
  }

  // The join provider of the plan whose name is Name.
  TVrkStdJoinDataProvider* Join(const std::string& Name) const {
    for (const auto& j : plan->ProviderMgr().JoinProviders())
      if (j->Name() == Name) return j.get();
    return nullptr;
  }

  TVrkDataBase db;
  std::unique_ptr<TVrkParserEngine> engine;
  std::unique_ptr<TVrkJoins> joins;
  std::unique_ptr<TVrkSelects> selects;
  std::unique_ptr<TVrkQueryAnalyser> analyser;
  std::unique_ptr<TVrkPlan> plan;

private:
  static std::string Upper(std::string S) {
    for (char& c : S) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return S;
  }
  std::map<std::string, std::unique_ptr<TVrkTable>> tables_;
};

inline TRows IdRows(int From, int To) {
  TRows rows;
  for (int i = From; i <= To; ++i) rows.push_back({Variant(i)});
  return rows;
}

}  // namespace sarnov::jointest
