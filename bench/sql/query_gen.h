// Random SELECTs over three small tables, for running the same query on two engines and
// comparing answers and times: joins (comma lists and JOIN ... ON), a table beside an aliased
// copy of itself, correlated and uncorrelated sub-selects (EXISTS, IN, scalar aggregates,
// nested two deep), AND/OR/NOT, aggregates with and without GROUP BY, HAVING over qualified
// columns of two tables, output names that match other grouped fields. Deterministic for a
// seed.
//
// The queries keep to what both dialects read alike: lower-case text compared with text,
// numbers with numbers, no division, scalar sub-selects that always return one row (an
// aggregate without GROUP BY), every table named with an alias but the one beside its own
// aliased copy, GROUP BY and HAVING naming fields by qualified names only (a bare name there
// is an output name first here, a field first in SQLite), and none of the engine's
// documented differences from SQLite: where False and unknown can be told apart (under NOT)
// only columns without Nulls and never-unknown terms are used, as they are on the left of
// NOT IN (a Null there is True here), and text columns hold no Nulls (a Null text compares
// as empty text here), so there are no outer joins either.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sqlbench {

// The tables t1, t2, t3 (a INTEGER, b INTEGER, c VARCHAR(8), d FLOAT), each with 1..MaxRows
// rows; a and d hold Nulls, b and c none; t1 has an index on a, t2 one on b.
struct TDataSet {
  std::vector<std::string> Schema;   // CREATE TABLE / CREATE INDEX
  std::vector<std::string> Inserts;  // one INSERT per row
  int Rows[3] = {0, 0, 0};
};
TDataSet MakeDataSet(std::mt19937& Rng, int MaxRows);

class TQueryGenerator {
public:
  explicit TQueryGenerator(uint32_t Seed) : rng_(Seed) {}
  std::string Next();

private:
  struct TScope {
    std::vector<std::string> Aliases;  // this level's tables
    std::vector<int> Tables;           // their table numbers (1..3)
  };
  std::string Select(int Depth);
  // NotNull: the one column (or aggregate) never gives a Null.
  std::string SubSelect(int Depth, bool OneColumn, bool Scalar, bool NotNull = false);
  // Strict: the answer must be two-valued (the term stands under a NOT).
  std::string Condition(int Depth, int Budget, bool Strict);
  std::string Term(int Depth, bool Strict);
  // Kind: 'i' integer, 'f' float, 's' text; NotNull: a column without Nulls.
  std::string Column(char Kind, bool AllowOuter, bool NotNull);
  std::string Constant(char Kind, bool NotNull);
  // Column op integer, for HAVING over grouped integer columns (a Null is unknown in both).
  std::string HavingTerm(const std::string& Column);
  std::string NewAlias();
  int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(rng_); }
  bool Chance(int Percent) { return Pick(100) < Percent; }

  std::mt19937 rng_;
  std::vector<TScope> scopes_;  // outermost first
  int aliasCount_ = 0;
};

}  // namespace sqlbench
