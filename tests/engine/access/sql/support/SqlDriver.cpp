#include "engine/access/sql/support/SqlDriver.h"

#include <algorithm>
#include <cctype>

#include "engine/access/sql/vrkSqlTexts.h"
#include "engine/core/expr/vrkExprPrinter.h"

namespace sarnov::sqltest {

namespace {
std::string Upper(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}
}  // namespace

void TSqlCatalog::AddTable(const std::string& Name,
                           const std::vector<std::tuple<std::string, TFieldType, int32_t>>& Fields) {
  auto List = std::make_unique<TInternalFields>();
  for (const auto& [FieldName, Type, Size] : Fields) {
    TInternalFieldItem* F = List->Add();
    F->FieldName = FieldName;
    F->DataType = Type;
    F->FieldSize = Size;
  }
  tables_[Upper(Name)] = std::move(List);
}

const TInternalFields* TSqlCatalog::Find(const std::string& Name) const {
  auto It = tables_.find(Upper(Name));
  return It == tables_.end() ? nullptr : It->second.get();
}

const TSqlCatalog& DefaultCatalog() {
  static const TSqlCatalog C = [] {
    using FT = TFieldType;
    TSqlCatalog Cat;
    Cat.AddTable("T", {{"ID", FT::ftAutoInc, 4}, {"A", FT::ftInteger, 4}, {"B", FT::ftString, 21},
                       {"C", FT::ftFloat, 8}, {"M", FT::ftMemo, 10}, {"D", FT::ftDate, 4}});
    Cat.AddTable("U", {{"ID", FT::ftInteger, 4}, {"B", FT::ftInteger, 4}, {"X", FT::ftInteger, 4}});
    Cat.AddTable("V", {{"ID", FT::ftInteger, 4}, {"Y", FT::ftString, 11}});
    std::vector<std::tuple<std::string, TFieldType, int32_t>> Wide;
    for (int I = 1; I <= 33; ++I) Wide.emplace_back("C" + std::to_string(I), FT::ftInteger, 4);
    Cat.AddTable("W", Wide);
    return Cat;
  }();
  return C;
}

bool TSqlDriver::Resolve(TVrkParserEngine& E, TTableList& Tables) {
  for (int32_t I = 0; I < Tables.Count(); ++I) {
    TTableNameItem* T = Tables.GetItem(I);
    const TInternalFields* Fields = catalog_.Find(T->TableName);
    if (!Fields) {
      E.SetErrorText(std::string(sqltext::Text(sqltext::kTableNotFound)) + " : " + T->TableName);
      return false;
    }
    T->SetFields(Fields);
  }
  return true;
}

void TSqlDriver::Attach(TVrkParserEngine& E, const TScopes& Scopes) {
  TVrkParserEngine* Self = &E;
  E.SetParserEvent([this, Self, Scopes](uint8_t Kind, const std::shared_ptr<TVrkParserEngine>& Sub,
                                        TVrkExprNode* Node, Variant& Value) {
    if (Kind == 2) {
      // An enclosing statement's table, innermost first.
      const std::string Name = Value.AsString();
      for (auto It = Scopes.rbegin(); It != Scopes.rend(); ++It) {
        if (const TTableNameItem* T = (*It)->FindTableOrAlias(Name)) {
          Node->TableList.Add()->Assign(*T);
          run_.OuterNames.push_back(Name);
          Value = Variant(true);
          return;
        }
      }
      return;
    }
    ++run_.Subselects;
    SubEngines.push_back(Sub);
    TScopes Inner = Scopes;
    Inner.push_back(&Self->TableList());
    if (Node == Self->DeleteParser().SubselectExpr().Root() ||
        Node == Self->UpdateParser().SubselectExpr().Root()) {
      RunWhereOf(*Sub, Self->TableList(), Scopes);
      return;
    }
    bool InsertSelect = Node == Self->InsertParser().SubselectExpr().Root();
    Sub->SetIsSubquery(!InsertSelect);
    analysers_.push_back(std::make_unique<TVrkSelectAnalyser>());
    TVrkSelectAnalyser& A = *analysers_.back();
    if (RunSelect(*Sub, A, InsertSelect ? Scopes : Inner) && InsertSelect)
      insertSelectColumns_ = &A.Columns();
  });
}

bool TSqlDriver::RunWhereOf(TVrkParserEngine& E, const TTableList& Target, const TScopes& Scopes) {
  // The WHERE of DELETE or UPDATE: a sub-engine whose table list starts with the target.
  Attach(E, Scopes);
  E.TableList().Assign(Target);
  if (!Resolve(E, E.TableList())) return false;
  if (!E.ParseWhere() || !E.ParseOrderBy()) return false;
  if (!E.IsAtStatementEnd()) {
    E.SetErrorText(std::string(sqltext::UnrecognizedTokens));
    return false;
  }
  return true;
}

bool TSqlDriver::RunSelect(TVrkParserEngine& E, TVrkSelectAnalyser& A, const TScopes& Scopes) {
  Attach(E, Scopes);
  if (!E.ParseSelectAndFrom()) return false;
  if (!Resolve(E, E.TableList())) return false;
  if (!E.ReparseSelectList() || !E.ParseWhere() || !E.ParseGroupBy() || !E.ParseHaving())
    return false;
  A.SetDistinct(E.SelectParser().Distinct());
  bool Ok = A.Analyse(E.SelectParser().First(), &E.TableList()) && A.CheckGroupBy(E.GroupByItems());
  if (Ok && E.HavingParser().Stack()) Ok = A.CheckHaving(E.HavingParser().Expr());
  if (!Ok) {
    E.SetErrorText(A.ErrorText());
    return false;
  }
  return E.ParseOrderBy();
}

TSqlRun TSqlDriver::Run(std::string_view Text) {
  run_ = TSqlRun();
  SubEngines.clear();
  analysers_.clear();
  insertSelectColumns_ = nullptr;
  Engine = std::make_shared<TVrkParserEngine>();
  TVrkParserEngine& E = *Engine;
  Attach(E, {});
  bool Ok = E.SetStatementText(Text);
  run_.Kind = E.GetStatementKind();
  if (Ok) {
    switch (run_.Kind) {
      case skSelect:
        Ok = RunSelect(E, Analyser, {});
        for (int32_t I = 0; Ok && I < Analyser.Columns().Count(); ++I)
          run_.Columns.push_back(Analyser.Columns().GetItem(I)->FieldName);
        break;
      case skInsert: {
        Ok = E.ParseInsert();
        const TInternalFields* Fields = Ok ? catalog_.Find(E.InsertParser().TableName()) : nullptr;
        if (Ok && !Fields) {
          E.SetErrorText(std::string(sqltext::Text(sqltext::kTableNotFound)) + " : " +
                         E.InsertParser().TableName());
          Ok = false;
        }
        if (Ok) {
          TVrkInsertParser& P = E.InsertParser();
          Ok = P.InsertSelect() ? insertSelectColumns_ && P.ValidateSelect(*insertSelectColumns_, *Fields)
                                : P.ValidateValues(*Fields);
          if (!Ok && P.HasError()) E.SetErrorText(P.GetErrorText());
        }
        break;
      }
      case skDelete:
        Ok = E.ParseDelete();
        break;
      case skUpdate:
        E.UpdateParser().SetTableResolver([this](TTableList& Tables) {
          for (int32_t I = 0; I < Tables.Count(); ++I) {
            const TInternalFields* F = catalog_.Find(Tables.GetItem(I)->TableName);
            if (!F) return false;
            Tables.GetItem(I)->SetFields(F);
          }
          return true;
        });
        Ok = E.ParseUpdate();
        break;
      case skSchema:
        Ok = E.ParseSchema();
        break;
      default:
        E.SetErrorText(std::string(ResText(65126)));
        Ok = false;
        break;
    }
  }
  if (Ok && run_.Subselects == 0 && !E.IsFullyConsumed()) {
    E.SetErrorText(std::string(sqltext::UnrecognizedTokens) + ": " + E.GetErrorPosition());
    Ok = false;
  }
  run_.Ok = Ok;
  run_.Error = Ok ? std::string() : E.ErrorText();
  if (!Ok && run_.Error.empty()) run_.Error = "?";
  return run_;
}

std::string PrintFromTree(const TVrkTableRefNode* N) {
  if (!N) return "-";
  static const char* const Kinds[] = {"?", "CROSS", "UNION", "INNER", "LEFT", "RIGHT", "FULL"};
  if (N->Kind == trTableName) return N->Alias.empty() ? N->TableName : N->TableName + " AS " + N->Alias;
  if (N->Kind == trSubQuery) return "SUBQUERY";
  std::string S = std::string("(") + Kinds[N->Kind < 7 ? N->Kind : 0] + (N->Natural ? "*" : "") + " " +
                  PrintFromTree(N->Left) + " " + PrintFromTree(N->Right);
  if (N->OnCondition && N->OnCondition->Root()) S += " ON " + PrintExprTree(N->OnCondition->Root());
  if (!N->UsingColumns.empty()) {
    S += " USING ";
    for (size_t I = 0; I < N->UsingColumns.size(); ++I) S += (I ? "," : "") + N->UsingColumns[I];
  }
  return S + ")";
}

}  // namespace sarnov::sqltest
