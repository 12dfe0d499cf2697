// IN over a sub-select answers as the IN list of the sub-select's values would, whichever way
// it is answered: a value set made once (uncorrelated), a value set per outer value
// (correlated, rows kept), or a walk over the rows for the value (correlated, more rows than
// are kept: through an index on the column, or row by row with computed values as the result
// table holds them).
#include "engine/access/sql/query/QueryFixture.h"

#include <cstdio>

namespace sarnov::querytest {
namespace {

class InSubselectTest : public QueryTest {
protected:
  void SetUp() override {
    UseFile();
    // The values looked for.
    Exec("CREATE TABLE x (id INTEGER, i INTEGER, f FLOAT, s VARCHAR(10), dt TIMESTAMP)");
    const char* probes[] = {"(1, 6, 6.0, '6')",   "(2, 7, 2.5, 'abc')", "(3, NULL, NULL, NULL)",
                            "(4, 0, 0.5, 'b ')",  "(5, 600, 10.5, 'B')", "(6, 11, 6.0, '11')",
                            "(7, -4, 3.25, 'b')", "(8, 599, 299.5, '')"};
    for (const char* p : probes) Exec(std::string("INSERT INTO x (id, i, f, s) VALUES ") + p);
    // The values looked in: 300 rows, a third of them with g = 0; texts that read as numbers
    // (n) and any texts (w); a Null in each column.
    Exec("CREATE TABLE t (id INTEGER, i INTEGER, f FLOAT, n VARCHAR(10), w VARCHAR(10), g INTEGER, dt TIMESTAMP)");
    Exec("CREATE INDEX ti ON t (i)");
    Exec("CREATE INDEX tw ON t (w)");
    const char* words[] = {"b", "B", "b ", "abc", "6", ""};
    db->StartTransaction();
    for (int id = 1; id <= 300; ++id) {
      char row[160];
      if (id == 150) {
        std::snprintf(row, sizeof row, "(%d, NULL, NULL, NULL, NULL, 0)", id);
      } else {
        std::snprintf(row, sizeof row, "(%d, %d, %d.5, '%d', '%s%s', %d)", id, id * 2, id, id * 2 + 1, words[id % 6],
                      id % 7 == 0 ? "x" : "", id % 3);
      }
      Exec(std::string("INSERT INTO t (id, i, f, n, w, g) VALUES ") + row);
    }
    db->Commit();
  }

  // The outcome of a SELECT as text: its rows, or the error it raised (a value that does not
  // convert for a comparison raises a conversion error).
  std::string Outcome(const std::string& Sql) {
    std::string rows;
    try {
      const uint32_t code = ErrorOf([&] { rows = Rows(Sql); });
      if (code) return "error " + std::to_string(code);
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
    return rows;
  }

  // The IN list of Column's values over the rows Where picks, in row order.
  std::string ListOf(const std::string& Column, const std::string& Where) {
    TVrkQuery& q = NewQuery();
    q.SetSQLText("SELECT " + Column + " FROM t WHERE " + Where);
    q.Open();
    std::string list;
    for (q.First(); !q.Eof(); q.Next()) {
      const plat::data::TField& f = q.Fields()[0];
      std::string item = "NULL";
      if (!f.IsNull()) {
        if (f.DataType() == plat::data::TFieldType::ftString) {
          item = "'" + f.AsString() + "'";
        } else {
          char number[40];
          std::snprintf(number, sizeof number, "%.17g", f.AsFloat());
          item = number;
        }
      }
      list += (list.empty() ? "" : ", ") + item;
    }
    return list;
  }
};

// Every kind of value against every kind of column, by each way of answering, agrees with the
// IN list (also where the comparison fails: a text that reads as no number).
TEST_F(InSubselectTest, AnswersAsTheInListDoes) {
  struct TForm {
    const char* name;
    const char* where;       // the sub-select's condition (x is the outer row)
    const char* listWhere;   // the rows it picks, for the list
  } forms[] = {
      {"uncorrelated", "t.id > 0", "t.id > 0"},
      {"rows kept for each outer row", "t.g = x.id - x.id", "t.g = 0"},
      {"walked for each value", "t.id <> x.id + 1000", "t.id > 0"},
  };
  const char* probes[] = {"x.i", "x.f", "x.s", "x.i + 0.5", "'6'", "'abc'"};
  const char* columns[] = {"t.i", "t.f", "t.n", "t.w", "t.i + 1", "t.f - 0.5", "t.w + 'x'"};
  int compared = 0, failed = 0;
  for (const TForm& form : forms)
    for (const char* column : columns) {
      const std::string list = ListOf(column, form.listWhere);
      for (const char* probe : probes) {
        for (const char* op : {"IN", "NOT IN"}) {
          const std::string sub = std::string("SELECT x.id FROM x WHERE ") + probe + " " + op + " (SELECT " + column +
                                  " FROM t WHERE " + form.where + ")";
          const std::string lit = std::string("SELECT x.id FROM x WHERE ") + probe + " " + op + " (" + list + ")";
          const std::string expected = Outcome(lit), actual = Outcome(sub);
          EXPECT_EQ(actual, expected) << form.name << ": " << sub;
          ++compared;
          failed += expected.rfind("error", 0) == 0;
        }
      }
    }
  EXPECT_EQ(compared, 3 * 7 * 6 * 2);
  EXPECT_GT(failed, 0);  // some comparisons fail, and fail alike
}

// A computed column read straight from the rows (kept for each outer row, or walked when there
// are more) is taken as the result table holds it (its column's type: a time stamp to the
// millisecond), as when the rows are made there: all three agree.
TEST_F(InSubselectTest, WalkTakesComputedValuesAsTheResultHoldsThem) {
  Exec("UPDATE t SET dt = '2024-03-05 10:00:00'");
  Exec("UPDATE x SET dt = '2024-03-05 10:00:00' WHERE x.id = 1");
  // Stored to the millisecond, as the result column holds the sum.
  Exec("INSERT INTO x (id, dt) SELECT 9, t.dt + 0.0000001 FROM t WHERE t.id = 1");
  struct TCase {
    const char* probe;
    const char* column;
  } cases[] = {{"x.dt", "t.dt + 0.0000001"}, {"x.f", "t.i + 0.5"}, {"x.f", "t.i / 4"},
               {"x.s", "t.n + 'zz'"},       {"x.i", "t.i - t.f"}};
  for (const TCase& c : cases) {
    const std::string head = std::string("SELECT x.id FROM x WHERE ") + c.probe + " IN (SELECT " + c.column + " FROM t WHERE ";
    const std::string made = Outcome(head + "t.id <> 1000)");
    EXPECT_EQ(Outcome(head + "t.id <> x.id + 1000)"), made) << c.column;
    EXPECT_EQ(Outcome(head + "t.id > 0 AND t.g = x.id - x.id)"), Outcome(head + "t.id > 0 AND t.g = 0)")) << c.column;
  }
  for (const char* where : {"t.id <> x.id + 1000", "t.g = x.id - x.id"})
    EXPECT_EQ(Outcome(std::string("SELECT x.id FROM x WHERE x.dt IN (SELECT t.dt + 0.0000001 FROM t WHERE ") + where + ")"),
              "9");
}

}  // namespace
}  // namespace sarnov::querytest
