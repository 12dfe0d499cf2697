// Statement shapes whose cost depends on the plan, beside SQLite on equal terms: the same SQL
// text prepared once on both sides, every row read, each side in a process of its own on a file
// of its own (sides as in bench_sides.h). Each case reports its best wall time over repeated
// runs (at least one, more while the budget lasts; a DELETE runs once) and, with --callgrind,
// the instructions of one run of its statement on each side (each side once more under
// valgrind's callgrind, instrumented only around the statements).
//
// Data, loaded in one transaction per table:
//   key: t1(id key, b indexed, c) 5,000 rows, b = id % 400 (b > 3 keeps 99%);
//        t3(id key, k) 2,000 rows, k random in 1..6,000 (five in six name a row of t1)
//   in:  o(id key, k, g), i(id key, k indexed, b, g), j(id key, g, b), 10,000 rows each,
//        k random in 0..19,999, g = id % 100 / id * 3 % 100 / id * 7 % 100
//   del: q(id key, ki) 1,200 rows, ki random in 0..1,499
// Cases: see Cases(); a shape with "@10x" runs on 10x the rows of its plain case.
#include "shape_bench.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define SHAPE_HAVE_CALLGRIND 1
#endif

#include "bench/support/ChildRun.h"
#include "bench_sides.h"

namespace sqlbench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCacheKiB = 4000;
constexpr int kMaxRuns = 20;
constexpr double kTargetRatio = 10;

double Ms(Clock::time_point Start) { return std::chrono::duration<double, std::milli>(Clock::now() - Start).count(); }

struct TTable {
  std::string Name;
  std::vector<std::string> Columns;
  int Rows;
  // The values of row I (0-based), one per column.
  std::function<std::vector<int64_t>(int64_t I, std::mt19937_64& Rng)> Row;
};

struct TGroup {
  std::string Name;
  std::vector<std::string> Schema;  // made with the database to itself
  std::vector<TTable> Tables;
  std::vector<std::string> After;  // run once the rows are in (Nulls, say)
};

struct TCase {
  std::string Name;
  std::string Group;
  std::string Label;
  std::string Sql;
  std::string Kinds;  // the result's column kinds; a statement that changes rows: empty
  std::string Check;  // read back after a change
  std::string CheckKinds;
  bool PrepareEachRun = false;  // each run prepares the statement afresh (as a one-off query)
};

// The small tables of the join shapes, Scale times the rows:
//   t1(id key, a, n, g) 30 rows: a = id * 7 % 10 + 1, n = id % 9 (Null where id % 7 = 0), g = id % 10
//   t2(id key, a, g, c) 20 rows: a = id, g = id % 6, c = id * 13 % 97
//   t3(id key, v, k, w) 15 rows: v = id % 5, k = id * 37 % 2000, w = id % 8
TGroup SmallGroup(const std::string& Name, int Scale) {
  std::string Nulls;
  for (int Id = 7; Id <= 30 * Scale; Id += 7) Nulls += (Nulls.empty() ? "" : ", ") + std::to_string(Id);
  return {Name,
          {"CREATE TABLE t1 (id INTEGER NOT NULL, a INTEGER, n INTEGER, g INTEGER, PRIMARY KEY (id))",
           "CREATE TABLE t2 (id INTEGER NOT NULL, a INTEGER, g INTEGER, c INTEGER, PRIMARY KEY (id))",
           "CREATE TABLE t3 (id INTEGER NOT NULL, v INTEGER, k INTEGER, w INTEGER, PRIMARY KEY (id))"},
          {{"t1", {"id", "a", "n", "g"}, 30 * Scale,
            [](int64_t I, std::mt19937_64&) { const int64_t Id = I + 1; return std::vector<int64_t>{Id, Id * 7 % 10 + 1, Id % 9, Id % 10}; }},
           {"t2", {"id", "a", "g", "c"}, 20 * Scale,
            [](int64_t I, std::mt19937_64&) { const int64_t Id = I + 1; return std::vector<int64_t>{Id, Id, Id % 6, Id * 13 % 97}; }},
           {"t3", {"id", "v", "k", "w"}, 15 * Scale,
            [](int64_t I, std::mt19937_64&) { const int64_t Id = I + 1; return std::vector<int64_t>{Id, Id % 5, Id * 37 % 2000, Id % 8}; }}},
          {"UPDATE t1 SET n = NULL WHERE id IN (" + Nulls + ")"}};
}

// Correlated sub-selects over 1,000 x Scale rows:
//   o(id key, k, g), i(id key, k indexed, b, g), j(id key, g, b): k random in 0..2 x rows,
//   g = id % 100 / id * 3 % 100 / id * 7 % 100, b = id % 50
//   q(id key, ki, kc, kf, t) 200 x Scale rows: ki = id % 3, kc = id % 20, kf = id * 7 % rows + 1, t = id % 25
TGroup CorrelatedGroup(const std::string& Name, int Scale) {
  const int64_t N = 1000 * Scale, Q = 200 * Scale;
  return {Name,
          {"CREATE TABLE o (id INTEGER NOT NULL, k INTEGER, g INTEGER, PRIMARY KEY (id))",
           "CREATE TABLE i (id INTEGER NOT NULL, k INTEGER, b INTEGER, g INTEGER, PRIMARY KEY (id))",
           "CREATE INDEX ik ON i (k)", "CREATE TABLE j (id INTEGER NOT NULL, g INTEGER, b INTEGER, PRIMARY KEY (id))",
           "CREATE TABLE q (id INTEGER NOT NULL, ki INTEGER, kc INTEGER, kf INTEGER, t INTEGER, PRIMARY KEY (id))"},
          {{"o", {"id", "k", "g"}, static_cast<int>(N),
            [N](int64_t I, std::mt19937_64& R) {
              return std::vector<int64_t>{I + 1, static_cast<int64_t>(R() % (2 * N)), (I + 1) % 100};
            }},
           {"i", {"id", "k", "b", "g"}, static_cast<int>(N),
            [N](int64_t I, std::mt19937_64& R) {
              return std::vector<int64_t>{I + 1, static_cast<int64_t>(R() % (2 * N)), (I + 1) % 50, (I + 1) * 3 % 100};
            }},
           {"j", {"id", "g", "b"}, static_cast<int>(N),
            [](int64_t I, std::mt19937_64&) { return std::vector<int64_t>{I + 1, (I + 1) * 7 % 100, (I + 1) % 50}; }},
           {"q", {"id", "ki", "kc", "kf", "t"}, static_cast<int>(Q),
            [Q](int64_t I, std::mt19937_64&) {
              const int64_t Id = I + 1;
              return std::vector<int64_t>{Id, Id % 3, Id % 20, Id * 7 % Q + 1, Id % 25};
            }}},
          {}};
}

// Tables s1 .. sCount of Rows rows each, columns named after their table as in the select5
// corpus: (aT, bT, xT) with aT = bT = row number, xT = 10 x table + row.
TGroup ManyTablesGroup(const std::string& Name, int Count, int Rows) {
  TGroup G{Name, {}, {}, {}};
  for (int T = 1; T <= Count; ++T) {
    const std::string N = std::to_string(T);
    G.Schema.push_back("CREATE TABLE s" + N + " (a" + N + " INTEGER, b" + N + " INTEGER, x" + N + " INTEGER)");
    G.Tables.push_back({"s" + N, {"a" + N, "b" + N, "x" + N}, Rows, [T](int64_t I, std::mt19937_64&) {
                          return std::vector<int64_t>{I + 1, I + 1, T * 10 + I};
                        }});
  }
  return G;
}

// SELECT x.. FROM s.. WHERE a(i) = b(i+1) ... AND x1 > 0, select5 style: bare column names,
// the tables and the chain's terms each in an order of their own (fixed seed).
std::string ManyTablesSql(int Count) {
  std::mt19937 Rng(static_cast<uint32_t>(Count));
  std::vector<int> Tables, Terms;
  for (int T = 1; T <= Count; ++T) Tables.push_back(T);
  for (int T = 2; T <= Count; ++T) Terms.push_back(T);
  std::shuffle(Tables.begin(), Tables.end(), Rng);
  std::shuffle(Terms.begin(), Terms.end(), Rng);
  std::string Cols, From, Where;
  for (int T : Tables) {
    Cols += std::string(Cols.empty() ? "" : ", ") + "x" + std::to_string(T);
    From += std::string(From.empty() ? "" : ", ") + "s" + std::to_string(T);
  }
  for (int T : Terms) Where += "a" + std::to_string(T - 1) + " = b" + std::to_string(T) + " AND ";
  return "SELECT " + Cols + " FROM " + From + " WHERE " + Where + "x1 > 0";
}

const std::vector<TGroup>& Groups() {
  static const std::vector<TGroup> groups = [] {
    std::vector<TGroup> G = {
      {"key",
       {"CREATE TABLE t1 (id INTEGER NOT NULL, b INTEGER, c INTEGER, PRIMARY KEY (id))", "CREATE INDEX t1b ON t1 (b)",
        "CREATE TABLE t3 (id INTEGER NOT NULL, k INTEGER, PRIMARY KEY (id))"},
       {{"t1", {"id", "b", "c"}, 5000, [](int64_t I, std::mt19937_64&) { return std::vector<int64_t>{I + 1, (I + 1) % 400, (I + 1) % 7}; }},
        {"t3", {"id", "k"}, 2000,
         [](int64_t I, std::mt19937_64& R) { return std::vector<int64_t>{I + 1, static_cast<int64_t>(R() % 6000) + 1}; }}},
       {}},
      {"in",
       {"CREATE TABLE o (id INTEGER NOT NULL, k INTEGER, g INTEGER, PRIMARY KEY (id))",
        "CREATE TABLE i (id INTEGER NOT NULL, k INTEGER, b INTEGER, g INTEGER, PRIMARY KEY (id))",
        "CREATE INDEX ik ON i (k)", "CREATE TABLE j (id INTEGER NOT NULL, g INTEGER, b INTEGER, PRIMARY KEY (id))"},
       {{"o", {"id", "k", "g"}, 10000,
         [](int64_t I, std::mt19937_64& R) {
           return std::vector<int64_t>{I + 1, static_cast<int64_t>(R() % 20000), (I + 1) % 100};
         }},
        {"i", {"id", "k", "b", "g"}, 10000,
         [](int64_t I, std::mt19937_64& R) {
           return std::vector<int64_t>{I + 1, static_cast<int64_t>(R() % 20000), (I + 1) % 50, (I + 1) * 3 % 100};
         }},
        {"j", {"id", "g", "b"}, 10000,
         [](int64_t I, std::mt19937_64&) { return std::vector<int64_t>{I + 1, (I + 1) * 7 % 100, (I + 1) % 50}; }}},
       {}},
      {"del",
       {"CREATE TABLE q (id INTEGER NOT NULL, ki INTEGER, PRIMARY KEY (id))"},
       {{"q", {"id", "ki"}, 1200,
         [](int64_t I, std::mt19937_64& R) { return std::vector<int64_t>{I + 1, static_cast<int64_t>(R() % 1500)}; }}},
       {}},
      SmallGroup("small", 1), SmallGroup("small10", 10),
      CorrelatedGroup("corr", 1), CorrelatedGroup("corr10", 10),
      ManyTablesGroup("many20", 20, 1), ManyTablesGroup("many20x10", 20, 10),
      ManyTablesGroup("many35", 35, 1), ManyTablesGroup("many35x10", 35, 10),
    };
    return G;
  }();
  return groups;
}

// A shape at its size (group Group) and at 10x the rows (group Group + Big, case Name + "@10x").
void Scaled(std::vector<TCase>& Out, const std::string& Name, const std::string& Group, const std::string& Big,
            const std::string& Label, const std::string& Sql, const std::string& Kinds, bool PrepareEachRun = false) {
  Out.push_back({Name, Group, Label, Sql, Kinds, "", "", PrepareEachRun});
  Out.push_back({Name + "@10x", Group + Big, Label + ", 10x rows", Sql, Kinds, "", "", PrepareEachRun});
}

const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = [] {
    std::vector<TCase> C = {
    {"7", "key", "EXISTS: unique key and a range", "SELECT COUNT(*) FROM t3 WHERE EXISTS (SELECT * FROM t1 s5 WHERE s5.id = t3.k AND s5.b > 3)",
     "n", "", ""},
    {"7-key", "key", "EXISTS: unique key alone", "SELECT COUNT(*) FROM t3 WHERE EXISTS (SELECT * FROM t1 s5 WHERE s5.id = t3.k)",
     "n", "", ""},
    {"8a", "in", "IN (uncorrelated, 5,000 values) in an EXISTS",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.k IN (SELECT j.id FROM j "
     "WHERE j.g < 50))",
     "n", "", ""},
    {"8a-exists", "in", "the same written with EXISTS",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND EXISTS (SELECT * FROM j "
     "WHERE j.id = i.k AND j.g < 50))",
     "n", "", ""},
    {"8b", "in", "IN (uncorrelated), a computed value",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.b + 100 IN (SELECT j.id "
     "FROM j WHERE j.g < 50))",
     "n", "", ""},
    {"8c", "in", "IN (correlated by key) in an EXISTS",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.b IN (SELECT j.b FROM j "
     "WHERE j.id = i.id))",
     "n", "", ""},
    {"8d", "in", "IN (correlated by key), a computed column",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.b IN (SELECT j.b + 0 "
     "FROM j WHERE j.id = i.id))",
     "n", "", ""},
    {"8e", "in", "IN correlated with the outermost row",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.b IN (SELECT j.b FROM j "
     "WHERE j.id = o.id))",
     "n", "", ""},
    {"8f", "in", "IN (correlated by key) at the top",
     "SELECT COUNT(*) FROM o WHERE o.g IN (SELECT i.g FROM i WHERE i.k = o.k)",
     "n", "", ""},
    {"8g", "in", "NOT IN (uncorrelated, 5,000 values) in an EXISTS",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.k NOT IN (SELECT j.id "
     "FROM j WHERE j.g < 50))",
     "n", "", ""},
    {"8h", "in", "NOT IN (correlated by key) in an EXISTS",
     "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.b NOT IN (SELECT j.b "
     "FROM j WHERE j.id = i.id))",
     "n", "", ""},
    {"9", "del", "correlated DELETE over its own table",
     "DELETE FROM q WHERE q.ki IN (SELECT s.ki + 1 FROM q s WHERE s.id <> q.id)", "", "SELECT COUNT(*), SUM(id), SUM(ki) FROM q",
     "nnn"},
    };
    Scaled(C, "oj-right", "small", "10", "LEFT then RIGHT JOIN, WHERE on the first",
           "SELECT t1.id, y2.id, y3.id FROM t1 LEFT JOIN t1 y2 ON y2.id = t1.a + 10 RIGHT JOIN t1 y3 ON y3.g = t1.g "
           "WHERE t1.a BETWEEN 1 AND 6",
           "nnn");
    Scaled(C, "oj-notnull", "small", "10", "LEFT JOIN, two tables more, IS NOT NULL",
           "SELECT COUNT(*) FROM t1 LEFT OUTER JOIN t1 y2 ON (y2.id = t1.a + 3 AND y2.g = 3) CROSS JOIN t3, t3 y4 "
           "WHERE y2.n IS NOT NULL",
           "n");
    Scaled(C, "oj-isnull", "small", "10", "LEFT JOIN, two tables more, IS NULL",
           "SELECT COUNT(*) FROM t1 LEFT OUTER JOIN t1 y2 ON (y2.id = t1.a + 3 AND y2.g = 3) CROSS JOIN t3, t3 y4 "
           "WHERE y2.n IS NULL AND t1.id < 4",
           "n");
    Scaled(C, "oj-range", "small", "10", "LEFT JOIN on a range, JOIN, WHERE on it",
           "SELECT COUNT(*), SUM(t1.id) FROM t2 LEFT OUTER JOIN t2 y2 ON y2.a BETWEEN t2.a AND t2.a + 3 JOIN t1 "
           "ON t2.g <= t1.a WHERE y2.id BETWEEN 4 AND 5",
           "nn");
    Scaled(C, "or3", "small", "10", "OR across three tables",
           "SELECT COUNT(*) FROM t3 x1, t3 y2, t3 y3 WHERE ((x1.v = y2.v AND y2.k = y3.w) OR (y2.w IN (3.0, 5, 4, 1) "
           "AND 1000 <= y2.k))",
           "n");
    Scaled(C, "min-cross", "small", "10", "MIN over a cross product", "SELECT MIN(t2.c) FROM t3, t3 y2, t2", "n");
    Scaled(C, "count-cross", "small", "10", "COUNT(*) over the same", "SELECT COUNT(*) FROM t3, t3 y2, t2", "n");
    // NULL NOT IN (88) is True in this dialect (Unknown in SQLite): the same for every row
    // either way; NULL IN (88) gives no row on both sides.
    Scaled(C, "const-in", "corr", "10", "NULL IN (88), the same for every row",
           "SELECT id, k FROM o WHERE NULL IN (88)", "nn");
    Scaled(C, "const-not-in", "corr", "10", "88 NOT IN (88) AND a column",
           "SELECT id, k FROM o WHERE 88 NOT IN (88) AND o.k > 5", "nn");
    Scaled(C, "const-or", "corr", "10", "a constant OR a column",
           "SELECT id FROM o WHERE 1 NOT IN (88) OR o.k > 5", "n");
    Scaled(C, "column-only", "corr", "10", "the column's condition alone (the rows read)",
           "SELECT id FROM o WHERE o.k > 5", "n");
    Scaled(C, "exists-join", "corr", "10", "correlated EXISTS over a two-table join",
           "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i, j WHERE i.k = o.k AND j.id = i.b + 1 AND j.g < 50)",
           "n");
    Scaled(C, "in-exists", "corr", "10", "correlated IN in a correlated EXISTS",
           "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND i.b IN (SELECT j.b FROM j "
           "WHERE j.g = o.g))",
           "n");
    Scaled(C, "in-exists-b", "corr", "10", "IN over the outermost value in an EXISTS",
           "SELECT COUNT(*) FROM o WHERE EXISTS (SELECT * FROM i WHERE i.k = o.k AND o.g IN (SELECT j.g FROM j "
           "WHERE j.b = i.b))",
           "n");
    Scaled(C, "two-deep-b", "corr", "10", "IN two-deep, correlated with both levels",
           "SELECT COUNT(*) FROM q p WHERE EXISTS (SELECT * FROM q s1 WHERE s1.kc = p.t AND s1.ki IN (SELECT s2.ki "
           "FROM q s2 WHERE s2.id = s1.kf AND s2.t > p.kc))",
           "n");
    Scaled(C, "two-deep", "corr", "10", "two-deep correlated sub-selects",
           "SELECT COUNT(*) FROM q p WHERE p.id = (SELECT COUNT(s1.ki) FROM q s1 WHERE s1.kc = p.t AND EXISTS "
           "(SELECT * FROM q s2 WHERE s2.id = s1.kf AND s2.id > p.kf))",
           "n");
    Scaled(C, "many20", "many20", "x10", "20 tables, a chain of equalities", ManyTablesSql(20),
           std::string(20, 'n'));
    Scaled(C, "many35", "many35", "x10", "35 tables, a chain of equalities", ManyTablesSql(35),
           std::string(35, 'n'));
    Scaled(C, "many20-prep", "many20", "x10", "the same prepared for each run", ManyTablesSql(20),
           std::string(20, 'n'), true);
    Scaled(C, "many35-prep", "many35", "x10", "the same prepared for each run", ManyTablesSql(35),
           std::string(35, 'n'), true);
    return C;
  }();
  return cases;
}

// The outcome of one case on one side.
struct TOutcome {
  double BestMs = -1;
  int Runs = 0;
  uint64_t Sum = 0;
  std::string Error;
  double Instructions = -1;
};

std::unique_ptr<TSide> OpenSide(bool Ours, const std::string& Dir, const std::string& Name) {
#ifdef SARNOV_BENCH_HAVE_QUERY
  if (Ours) return std::make_unique<TOurSide>(Dir + "/" + Name + ".vdb", kCacheKiB);
#endif
  if (Ours) throw std::runtime_error("the engine is not built into this program");
  return std::make_unique<TLiteSide>(Dir + "/" + Name + ".sqlite", kCacheKiB);
}

void RemoveSide(const std::string& Dir, const std::string& Name) {
  std::error_code Ec;
  for (const char* Suffix : {".vdb", ".sqlite", ".sqlite-journal"}) fs::remove_all(Dir + "/" + Name + Suffix, Ec);
}

void Load(TSide& S, const TGroup& G) {
  for (const std::string& Sql : G.Schema) S.Exec(Sql);
  S.SetExclusive(false);
  std::mt19937_64 Rng(20260511);
  for (const TTable& T : G.Tables) {
    std::string Names, Params;
    for (const std::string& C : T.Columns) {
      Names += std::string(Names.empty() ? "" : ", ") + C;
      Params += std::string(Params.empty() ? ":" : ", :") + C;
    }
    auto Ins = S.Prepare("INSERT INTO " + T.Name + " (" + Names + ") VALUES (" + Params + ")");
    S.Begin();
    for (int64_t I = 0; I < T.Rows; ++I) {
      const std::vector<int64_t> V = T.Row(I, Rng);
      for (size_t C = 0; C < V.size(); ++C) Ins->Bind(T.Columns[C].c_str(), V[C]);
      if (Ins->Exec() != 1) throw std::runtime_error("insert into " + T.Name + " affected no row");
    }
    S.Commit();
  }
  for (const std::string& Sql : G.After) S.Exec(Sql);
  // Opened again, as a user opens an existing database (ours sizes its page cache from the file).
  S.SetExclusive(false);
}

// Only names a case, or a shape at both its sizes (NAME and NAME@10x).
bool Selected(const TCase& C, const std::string& Only) {
  return Only.empty() || Only == C.Name || C.Name.rfind(Only + "@", 0) == 0;
}
bool GroupSelected(const TGroup& G, const std::string& Only) {
  for (const TCase& C : Cases())
    if (C.Group == G.Name && Selected(C, Only)) return true;
  return false;
}

// One run of a case's statement; its checksum (a change: rows affected and the read-back).
uint64_t RunOnce(TSide& S, TStmt& Q, const TCase& C) {
  if (C.PrepareEachRun) return S.Prepare(C.Sql)->Query(C.Kinds.c_str());
  if (!C.Kinds.empty()) return Q.Query(C.Kinds.c_str());
  const int64_t Changed = Q.Exec();
  auto Back = S.Prepare(C.Check);
  return Mix(static_cast<uint64_t>(Changed), Back->Query(C.CheckKinds.c_str()));
}

// Every selected case on one side, each on tables loaded afresh for it; Measure runs it.
using TMeasure = std::function<TOutcome(TSide& S, TStmt& Q, const TCase& C)>;
void RunSide(bool Ours, const std::string& Dir, const std::string& Only, const TMeasure& Measure,
             const std::function<void(const TCase&, const TOutcome&)>& Done) {
  for (const TGroup& G : Groups()) {
    if (!GroupSelected(G, Only)) continue;
    const std::string Name = "shape-" + G.Name;
    for (const TCase& C : Cases()) {
      if (C.Group != G.Name || !Selected(C, Only)) continue;
      TOutcome R;
      try {
        auto S = OpenSide(Ours, Dir, Name);
        Load(*S, G);
        auto Q = S->Prepare(C.Sql);
        R = Measure(*S, *Q, C);
        Q.reset();
        S->Close();
      } catch (const std::exception& E) {
        R.Error = E.what();
      }
      RemoveSide(Dir, Name);
      Done(C, R);
    }
  }
}

std::string Encode(const TCase& C, const TOutcome& R) {
  std::ostringstream Out;
  Out.precision(17);
  if (!R.Error.empty()) {
    std::string E = R.Error;
    std::replace(E.begin(), E.end(), '\n', ' ');
    Out << "E " << C.Name << ' ' << E << '\n';
  } else {
    Out << "R " << C.Name << ' ' << R.BestMs << ' ' << R.Runs << ' ' << R.Sum << '\n';
  }
  return Out.str();
}

std::map<std::string, TOutcome> Decode(const std::string& Text) {
  std::map<std::string, TOutcome> Out;
  std::istringstream In(Text);
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream L(Line);
    std::string Tag, Name;
    L >> Tag >> Name;
    TOutcome R;
    if (Tag == "E") {
      std::getline(L, R.Error);
      if (R.Error.empty()) R.Error = "failed";
    } else if (Tag != "R" || !(L >> R.BestMs >> R.Runs >> R.Sum)) {
      continue;
    }
    Out[Name] = R;
  }
  return Out;
}

// Wall time: the best of repeated runs within the budget (a change runs once).
std::map<std::string, TOutcome> TimeSide(bool Ours, const std::string& Dir, const std::string& Only, double BudgetMs,
                                         std::string& Died) {
  const bench::TChildRun Run = bench::RunInChild([&](const bench::TEmitText& Emit) {
    RunSide(
        Ours, Dir, Only,
        [&](TSide& S, TStmt& Q, const TCase& C) {
          TOutcome R;
          double Total = 0;
          do {
            const auto T = Clock::now();
            const uint64_t Sum = RunOnce(S, Q, C);
            const double Took = Ms(T);
            if (R.Runs > 0 && Sum != R.Sum) throw std::runtime_error("the answer changed between runs");
            R.Sum = Sum;
            R.BestMs = R.Runs == 0 ? Took : std::min(R.BestMs, Took);
            Total += Took;
            ++R.Runs;
          } while (!C.Kinds.empty() && R.Runs < kMaxRuns && Total < BudgetMs);
          return R;
        },
        [&](const TCase& C, const TOutcome& R) { Emit(Encode(C, R)); });
  });
  if (Run.Status < 0) throw std::runtime_error("fork");
  if (WIFSIGNALED(Run.Status)) Died = "died with signal " + std::to_string(WTERMSIG(Run.Status));
  return Decode(Run.Text);
}

// Instructions: runs this program under callgrind for one side and reads each case's dump
// (the dump named after the case). Empty when valgrind did not run.
std::map<std::string, double> CountSide(const std::string& Side, const std::string& Dir, const std::string& Only,
                                        const std::string& Self, std::string& Note) {
  std::map<std::string, double> Counts;
  const std::string Work = Dir + "/cg-" + Side;
  fs::remove_all(Work);
  fs::create_directories(Work);
  const std::string Out = Work + "/cg.out", Log = Work + "/valgrind.log";
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t Pid = ::fork();
  if (Pid < 0) throw std::runtime_error("fork");
  if (Pid == 0) {
    std::vector<std::string> Args = {"valgrind",   "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=" + Out,
                                     "--log-file=" + Log, Self, "--shapes-child", Work, Side};
    if (!Only.empty()) Args.push_back(Only);
    std::vector<char*> Argv;
    for (std::string& A : Args) Argv.push_back(A.data());
    Argv.push_back(nullptr);
    if (std::FILE* Null = std::freopen("/dev/null", "w", stdout)) (void)Null;
    ::execvp("valgrind", Argv.data());
    ::_exit(127);
  }
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    Note = Side + " under callgrind: " +
           (WIFEXITED(Status) && WEXITSTATUS(Status) == 127 ? std::string("valgrind not found")
                                                             : "ended with status " + std::to_string(Status) + " (see " + Log + ")");
    return Counts;
  }
  // Each dump: "desc: Trigger: Client Request: <case>" and "totals: <instructions>".
  for (const auto& Entry : fs::directory_iterator(Work)) {
    if (Entry.path().filename().string().rfind("cg.out", 0) != 0) continue;
    std::ifstream In(Entry.path());
    std::string Line, Name;
    double Total = -1;
    const std::string Trigger = "desc: Trigger: Client Request: ";
    while (std::getline(In, Line)) {
      if (Line.rfind(Trigger, 0) == 0) Name = Line.substr(Trigger.size());
      else if (Line.rfind("totals: ", 0) == 0) Total = std::stod(Line.substr(8));
      else if (Line.rfind("summary: ", 0) == 0 && Total < 0) Total = std::stod(Line.substr(9));
    }
    if (!Name.empty() && Total >= 0) Counts[Name] = Total;
  }
  fs::remove_all(Work);
  return Counts;
}

std::string Duration(double Ms) {
  char B[32];
  if (Ms < 0) return "-";
  if (Ms >= 10000) std::snprintf(B, sizeof B, "%.1f s", Ms / 1000);
  else if (Ms >= 10) std::snprintf(B, sizeof B, "%.0f ms", Ms);
  else std::snprintf(B, sizeof B, "%.2f ms", Ms);
  return B;
}

std::string Count(double N) {
  char B[32];
  if (N < 0) return "-";
  if (N >= 1e9) std::snprintf(B, sizeof B, "%.2f G", N / 1e9);
  else if (N >= 1e6) std::snprintf(B, sizeof B, "%.1f M", N / 1e6);
  else std::snprintf(B, sizeof B, "%.0f k", N / 1e3);
  return B;
}

}  // namespace

int RunShapeChild(const std::string& Dir, const std::string& Side, const std::string& Only) {
  const bool Ours = Side == "engine";
  int Status = 0;
  RunSide(
      Ours, Dir, Only,
      [&](TSide& S, TStmt& Q, const TCase& C) {
        TOutcome R;
#ifdef SHAPE_HAVE_CALLGRIND
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_ZERO_STATS;
#endif
        R.Sum = RunOnce(S, Q, C);
#ifdef SHAPE_HAVE_CALLGRIND
        CALLGRIND_DUMP_STATS_AT(C.Name.c_str());
        CALLGRIND_STOP_INSTRUMENTATION;
#endif
        R.Runs = 1;
        return R;
      },
      [&](const TCase& C, const TOutcome& R) {
        if (!R.Error.empty()) {
          std::fprintf(stderr, "%s: %s\n", C.Name.c_str(), R.Error.c_str());
          Status = 3;
        }
      });
  return Status;
}

int RunShapeCases(const std::string& Dir, const std::string& Only, double BudgetSeconds, bool Callgrind,
                  const std::string& Self) {
  bool Known = Only.empty();
  for (const TCase& C : Cases()) Known = Known || Selected(C, Only);
  if (!Known) {
    std::fprintf(stderr, "no case named %s\n", Only.c_str());
    return 2;
  }
  std::string LiteDied, OursDied;
  const auto Lite = TimeSide(false, Dir, Only, BudgetSeconds * 1000, LiteDied);
  const auto Ours = TimeSide(true, Dir, Only, BudgetSeconds * 1000, OursDied);
  std::map<std::string, double> LiteIr, OursIr;
  std::vector<std::string> Notes;
  if (Callgrind) {
#ifndef SHAPE_HAVE_CALLGRIND
    Notes.push_back("built without valgrind/callgrind.h: no instruction counts");
#else
    std::string Note;
    LiteIr = CountSide("sqlite", Dir, Only, Self, Note);
    if (!Note.empty()) Notes.push_back(Note);
    Note.clear();
    OursIr = CountSide("engine", Dir, Only, Self, Note);
    if (!Note.empty()) Notes.push_back(Note);
#endif
  }
  int Status = 0;
  std::printf("\nStatement shapes: same SQL prepared once on both sides, every row read, each side in its own\n"
              "process; best of up to %d runs within %.0f s (a DELETE once)%s.\n\n",
              kMaxRuns, BudgetSeconds, Callgrind ? "; instructions of one run under callgrind" : "");
  std::printf("%-16s %-48s %10s %10s %8s %-6s", "case", "shape", "engine", "sqlite", "ratio", "target");
  if (Callgrind) std::printf(" %10s %10s %8s", "engine Ir", "sqlite Ir", "Ir ratio");
  std::printf("  check\n");
  int Met = 0, Missed = 0;
  for (const TCase& C : Cases()) {
    if (!Selected(C, Only)) continue;
    auto A = Ours.find(C.Name), B = Lite.find(C.Name);
    const bool HaveA = A != Ours.end() && A->second.Error.empty();
    const bool HaveB = B != Lite.end() && B->second.Error.empty();
    std::string Check = "ok";
    if (A == Ours.end()) Check = "engine: no result" + (OursDied.empty() ? "" : " (" + OursDied + ")");
    else if (!HaveA) Check = "engine: " + A->second.Error;
    if (B == Lite.end()) Check = "sqlite: no result" + (LiteDied.empty() ? "" : " (" + LiteDied + ")");
    else if (!HaveB) Check = "sqlite: " + B->second.Error;
    if (HaveA && HaveB && A->second.Sum != B->second.Sum) Check = "ANSWERS DIFFER";
    if (Check != "ok") Status = 3;
    char Ratio[32] = "-";
    std::string Verdict = "-";
    if (HaveA && HaveB) {
      const double R = A->second.BestMs / std::max(B->second.BestMs, 1e-6);
      std::snprintf(Ratio, sizeof Ratio, "%.1fx", R);
      Verdict = R <= kTargetRatio ? "MET" : "MISSED";
      ++(R <= kTargetRatio ? Met : Missed);
    }
    std::printf("%-16s %-48s %10s %10s %8s %-6s", C.Name.c_str(), C.Label.c_str(),
                Duration(HaveA ? A->second.BestMs : -1).c_str(), Duration(HaveB ? B->second.BestMs : -1).c_str(), Ratio,
                Verdict.c_str());
    if (Callgrind) {
      const auto X = OursIr.find(C.Name), Y = LiteIr.find(C.Name);
      const double IA = X == OursIr.end() ? -1 : X->second, IB = Y == LiteIr.end() ? -1 : Y->second;
      char IrRatio[32] = "-";
      if (IA >= 0 && IB > 0) std::snprintf(IrRatio, sizeof IrRatio, "%.1fx", IA / IB);
      std::printf(" %10s %10s %8s", Count(IA).c_str(), Count(IB).c_str(), IrRatio);
    }
    std::printf("  %s\n", Check.c_str());
  }
  for (const std::string& N : Notes) std::printf("%s\n", N.c_str());
  std::printf("target: each case within %.0fx of SQLite's time: %d MET, %d MISSED\n", kTargetRatio, Met, Missed);
  std::fflush(stdout);
  return Status;
}

}  // namespace sqlbench
