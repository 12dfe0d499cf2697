// Runs SQL statements through the parser engine the way the query provider will: each
// statement kind's clause order, tables resolved from a small fixed catalog, nested SELECTs
// run as sub-engines, outer names answered from the enclosing statements' tables.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/access/sql/vrkParserEngine.h"
#include "engine/access/sql/vrkSelectParser.h"

namespace sarnov::sqltest {

// Tables by upper-cased name.
class TSqlCatalog {
public:
  void AddTable(const std::string& Name,
                const std::vector<std::tuple<std::string, TFieldType, int32_t>>& Fields);
  const TInternalFields* Find(const std::string& Name) const;

private:
  std::map<std::string, std::unique_ptr<TInternalFields>> tables_;
};

// T (ID AutoInc, A Integer, B String 20, C Float, M Memo, D Date), U (ID, B, X Integer),
// V (ID Integer, Y String 10), W (C1 .. C33 Integer).
const TSqlCatalog& DefaultCatalog();

struct TSqlRun {
  bool Ok = false;
  std::string Error;
  uint8_t Kind = 0;
  std::vector<std::string> Columns;      // output names of the statement's SELECT
  std::vector<std::string> OuterNames;   // names answered through outer-name lookups
  int Subselects = 0;                    // nested SELECTs met
};

class TSqlDriver {
public:
  explicit TSqlDriver(const TSqlCatalog& Catalog = DefaultCatalog()) : catalog_(Catalog) {}
  TSqlRun Run(std::string_view Text);

  std::shared_ptr<TVrkParserEngine> Engine;  // the last statement's engine
  TVrkSelectAnalyser Analyser;                // analysis of the last statement's SELECT
  std::vector<std::shared_ptr<TVrkParserEngine>> SubEngines;

private:
  using TScopes = std::vector<const TTableList*>;
  bool RunSelect(TVrkParserEngine& E, TVrkSelectAnalyser& A, const TScopes& Scopes);
  bool RunWhereOf(TVrkParserEngine& E, const TTableList& Target, const TScopes& Scopes);
  bool Resolve(TVrkParserEngine& E, TTableList& Tables);
  void Attach(TVrkParserEngine& E, const TScopes& Scopes);

  const TSqlCatalog& catalog_;
  TSqlRun run_;
  std::vector<std::unique_ptr<TVrkSelectAnalyser>> analysers_;
  const TSelectFields* insertSelectColumns_ = nullptr;
};

// Canonical text of a FROM tree: "a", "a AS x", "(INNER a b ON ...)", "(LEFT* a b USING x,y)".
std::string PrintFromTree(const TVrkTableRefNode* Node);

}  // namespace sarnov::sqltest
