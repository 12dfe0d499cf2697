// Random SELECTs over three small tables, for running the same query on two engines and
// comparing answers and times: joins (comma lists and JOIN ... ON), correlated and
// uncorrelated sub-selects (EXISTS, IN, scalar aggregates, nested two deep), AND/OR/NOT,
// aggregates with and without GROUP BY. Deterministic for a seed.
//
// The queries keep to what both dialects read alike: lower-case text compared with text,
// numbers with numbers, no division, scalar sub-selects that always return one row (an
// aggregate without GROUP BY), and every table named with an alias.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sqlbench {

// The tables t1, t2, t3 (a INTEGER, b INTEGER, c VARCHAR(8), d FLOAT), each with 1..MaxRows
// rows; t1 has an index on a, t2 one on b.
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
  std::string SubSelect(int Depth, bool OneColumn, bool Scalar);
  std::string Condition(int Depth, int Budget);
  std::string Term(int Depth);
  std::string Column(char Kind, bool AllowOuter);
  std::string Constant(char Kind);
  std::string NewAlias();
  int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(rng_); }
  bool Chance(int Percent) { return Pick(100) < Percent; }

  std::mt19937 rng_;
  std::vector<TScope> scopes_;  // outermost first
  int aliasCount_ = 0;
};

}  // namespace sqlbench
