// The query component end to end: result columns and order, aggregates, MaxRecords, DML, the
// error texts, transactions and live results.
#include "engine/access/sql/query/QueryFixture.h"

#include <set>

#include "engine/access/sql/vrkQueryProvider.h"
#include "platform/data/DataLink.h"
#include "platform/data/DatabaseError.h"

namespace sarnov::querytest {
namespace {

class QuerySelectTest : public QueryTest {
protected:
  void SetUp() override {
    UseMemory();
    Exec("CREATE TABLE t (id INTEGER, a INTEGER, b VARCHAR(10), PRIMARY KEY (id))");
    const char* rows[] = {"1, 3, 'x'", "2, 1, 'y'", "3, NULL, 'x'", "4, 2, NULL", "5, 3, 'z'"};
    for (const char* r : rows) Exec(std::string("INSERT INTO t (id, a, b) VALUES (") + r + ")");
    Exec("CREATE TABLE e (id INTEGER, b VARCHAR(10))");
  }
};

TEST_F(QuerySelectTest, ColumnsOrderAndDistinct) {
  struct Case {
    const char* sql;
    const char* rows;
  } cases[] = {
      {"SELECT id, b FROM t", "1|x,2|y,3|x,4|NULL,5|z"},  // the order the rows were produced
      {"SELECT id, a FROM t WHERE a IS NOT NULL ORDER BY a DESC, id", "1|3,5|3,4|2,2|1"},
      {"SELECT id FROM t ORDER BY 1 DESC", "5,4,3,2,1"},
      {"SELECT DISTINCT b FROM t", "NULL,x,y,z"},  // the unique index's order
      {"SELECT DISTINCT a, b FROM t WHERE a = 3", "3|x,3|z"},
      {"SELECT id FROM t WHERE a > 1 AND b = 'x'", "1"},
      {"SELECT id FROM t WHERE a IN (SELECT a FROM t WHERE b = 'y')", "2"},
      {"SELECT id FROM t WHERE EXISTS (SELECT * FROM e)", ""},
      {"SELECT id + 10 AS n FROM t WHERE id < 3", "11,12"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rows(c.sql), c.rows) << c.sql;
  // Correlated sub-selects run again for every outer row.
  Exec("INSERT INTO e (id, b) VALUES (3, 'x')");
  Exec("INSERT INTO e (id, b) VALUES (1, 'y')");
  EXPECT_EQ(Rows("SELECT id FROM t WHERE a = (SELECT MAX(id) FROM e WHERE e.b = t.b)"), "1,2");
  EXPECT_EQ(Rows("SELECT id FROM t WHERE EXISTS (SELECT id FROM e WHERE e.id = t.a)"), "1,2,5");
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT a, a, a, b AS a_1 FROM t");
  q.Open();
  EXPECT_EQ(Columns(q), "a,a_1,a_1_2,a_1_1");
}

TEST_F(QuerySelectTest, ManyColumnsGetUniqueNamesOrTheColumnLimit) {
  auto select = [](int Count) {
    std::string sql = "SELECT a";
    for (int i = 1; i < Count; ++i) sql += ", a";
    return sql + " FROM t WHERE id = 1";
  };
  TVrkQuery& q = NewQuery();
  q.SetSQLText(select(255));
  q.Open();
  ASSERT_EQ(q.FieldCount(), 255);
  std::set<std::string> names;
  for (int i = 0; i < q.FieldCount(); ++i) {
    const std::string name = q.Fields()[i].FieldName();
    EXPECT_LE(name.size(), 40u) << name;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  EXPECT_EQ(q.Fields()[3].FieldName(), "a_1_2_3");
  EXPECT_EQ(q.Fields()[254].AsInteger(), 3);
  // Past 255 columns the limit is reported; a wide select list is refused before any naming
  // work (the names of 5,000 equal columns once took longer than any caller waits).
  for (int count : {256, 5000}) {
    std::string text;
    EXPECT_EQ(ErrorOf([&] { Rows(select(count)); }, &text), 9492u) << count;
    EXPECT_NE(text.find(std::to_string(count)), std::string::npos) << text;
  }
  // So is a star over many tables (3 fields each).
  std::string star = "SELECT * FROM t c0", qualified = "SELECT c0.*";
  for (int i = 1; i < 100; ++i) {
    star += ", t c" + std::to_string(i);
    if (i < 86) qualified += ", c" + std::to_string(i) + ".*";
  }
  std::string text;
  EXPECT_EQ(ErrorOf([&] { Rows(star); }, &text), 9492u);
  EXPECT_NE(text.find("300"), std::string::npos) << text;
  EXPECT_EQ(ErrorOf([&] { Rows(qualified + star.substr(8)); }, &text), 9492u);
  EXPECT_NE(text.find("258"), std::string::npos) << text;
}

TEST_F(QuerySelectTest, StringSizesOutOfRangeAreRefused) {
  // The stored size is the length + 1: the largest int length must not wrap around.
  for (const char* sql : {"SELECT CAST(b AS VARCHAR(2147483647)) FROM t", "SELECT CAST(b AS CHAR(256)) FROM t",
                          "CREATE TABLE w (s VARCHAR(2147483647))"}) {
    EXPECT_EQ(ErrorOf([&] {
                TVrkQuery& q = NewQuery();
                q.SetSQLText(sql);
                if (std::string(sql).rfind("SELECT", 0) == 0) q.Open();
                else q.ExecSQL();
              }),
              9606u)
        << sql;
  }
  EXPECT_EQ(Rows("SELECT CAST(b AS VARCHAR(255)) FROM t WHERE id = 1"), "x");
}

TEST_F(QuerySelectTest, Aggregates) {
  struct Case {
    const char* sql;
    const char* rows;
  } cases[] = {
      {"SELECT COUNT(*) FROM t", "5"},
      {"SELECT COUNT(*) FROM t WHERE a = 3", "2"},
      {"SELECT COUNT(*) FROM t WHERE 1 = 0", "0"},  // no shortcut past a residual condition
      {"SELECT COUNT(a) FROM t", "4"},
      {"SELECT COUNT(DISTINCT a) FROM t", "3"},
      {"SELECT COUNT(DISTINCT b) FROM t", "3"},  // strings are kept, not dropped
      {"SELECT SUM(a), AVG(a), MIN(a), MAX(a) FROM t", "9|2.25|1|3"},
      {"SELECT SUM(DISTINCT a) FROM t", "6"},
      {"SELECT SUM(a), AVG(a), MIN(a), MAX(a), COUNT(*) FROM e, t WHERE e.id = t.id", "NULL|0|NULL|NULL|0"},
      {"SELECT MAX(b), MIN(b) FROM t", "z|x"},  // text order, not numbers
      {"SELECT SUM(a) * 2 FROM t", "18"},
      {"SELECT b, COUNT(*) FROM t GROUP BY b", "NULL|1,x|2,y|1,z|1"},
      {"SELECT b, SUM(a) FROM t GROUP BY b HAVING SUM(a) > 2", "x|3,z|3"},
      {"SELECT b, COUNT(*) FROM t GROUP BY b HAVING COUNT(*) > 1", "x|2"},
      {"SELECT t.id, u.id FROM t JOIN t u ON t.id = u.a WHERE t.id < 3", "1|2,2|4"},  // self-join by alias
  };
  for (const Case& c : cases) EXPECT_EQ(Rows(c.sql), c.rows) << c.sql;
  std::string text;
  // Columns named by long expressions get names cut to the field name limit.
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT a + 1000000000 + 2000000000 + 3000000000 + 4, a + 1000000000 + 2000000000 + 3000000000 + 5 FROM t WHERE id = 1");
  q.Open();
  EXPECT_EQ(Columns(q), "a + 1000000000 + 2000000000 + 3000000000,a + 1000000000 + 2000000000 + 30000000_1");
  EXPECT_EQ(RowsOf(q), "6000000007|6000000008");
  for (const char* sql : {"SELECT SUM(b) FROM t", "SELECT AVG(DISTINCT b) FROM t"}) {
    EXPECT_EQ(ErrorOf([&] { Rows(sql); }, &text), 9645u) << sql;
    EXPECT_EQ(text, "Invalid data type result for agg func") << sql;
  }
}

TEST_F(QuerySelectTest, DistinctAggregatesHoldEachValueOnce) {
  for (int i = 10; i < 310; ++i)
    Exec("INSERT INTO e (id, b) VALUES (" + std::to_string(i % 3) + ", 'g" + std::to_string(i % 2) + "')");
  struct Case {
    const char* sql;
    const char* rows;
    int64_t held;  // values kept: one per distinct value, group and aggregate
  } cases[] = {
      {"SELECT COUNT(DISTINCT id), SUM(DISTINCT id), AVG(DISTINCT id) FROM e", "3|3|1", 9},
      {"SELECT b, COUNT(DISTINCT id), COUNT(*) FROM e GROUP BY b", "g0|3|150,g1|3|150", 6},
      {"SELECT COUNT(DISTINCT b), MIN(DISTINCT b) FROM e", "2|g0", 4},
  };
  for (const Case& c : cases) {
    TVrkQuery& q = NewQuery();
    q.SetSQLText(c.sql);
    q.Open();
    EXPECT_EQ(RowsOf(q), c.rows) << c.sql;
    EXPECT_EQ(q.Provider().ResultDataset()->DistinctValuesHeld(), c.held) << c.sql;
  }
}

TEST_F(QuerySelectTest, MaxRecordsPlainAndGrouped) {
  for (int i = 10; i < 110; ++i) Exec("INSERT INTO e (id, b) VALUES (" + std::to_string(i) + ", 'g" + std::to_string(i % 11) + "')");
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM e"), "100");
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT id FROM e");
  q.SetMaxRecords(10);
  q.Open();
  EXPECT_EQ(q.RecordCount(), 10);
  EXPECT_EQ(q.RowsAffected(), 10);
  std::string text;
  EXPECT_EQ(ErrorOf([&] { Rows("SELECT b, COUNT(*) FROM e GROUP BY b", 10); }, &text), 9645u);
  EXPECT_EQ(text, "Result set limit of 10 has been exceeded");
  EXPECT_EQ(ErrorOf([&] { Rows("SELECT b, COUNT(*) FROM e GROUP BY b", 11); }), 0u);
}

TEST_F(QuerySelectTest, ErrorTexts) {
  struct Case {
    const char* sql;
    const char* text;
  } cases[] = {
      {"", "SQL statment is empty. "},
      {"SELECT * FROM missing", "Table not found - missing. "},
      {"SELECT a FROM t; DELETE FROM t", "Unrecognized tokens beyond end of statement:  Line 1, Character 18. Token 'DELETE'. "},
      {"SELECT a FROM t ORDER BY zz", "The result set field could not be found: zz"},
      {"SELECT a FROM t ORDER BY 3", "The result set field could not be found: 3"},
      {"INSERT INTO t (id) VALUES (9)", "SQL statement cannot be opened (execute by ExecSQL)"},
      {"CREATE TABLE t (x INTEGER)", "Table already exists: t. "},
      {"SELECT COUNT(*) FROMzt", "Syntax error. Expected table name. "},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(ErrorOf([&] { Rows(c.sql); }, &text), 9645u) << c.sql;
    EXPECT_EQ(text, c.text) << c.sql;
  }
  // Every error line is followed by ". ".
  TVrkQueryProvider p;
  p.SetDataBase(db.get());
  p.SetSQL({"SELECT * FROM missing"});
  EXPECT_FALSE(p.Prepare());
  p.AddError("second");
  EXPECT_EQ(p.GetErrorText(), "Table not found - missing. second. ");
}

TEST_F(QuerySelectTest, ParametersAndReopen) {
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT id FROM t WHERE a = :v ORDER BY id");
  ASSERT_EQ(q.ParamCount(), 1);
  q.ParamByName("v").SetValue(Variant(3));
  q.Open();
  EXPECT_EQ(RowsOf(q), "1,5");
  q.Close();
  q.ParamByName("V").SetValue(Variant(1));
  q.Open();
  EXPECT_EQ(RowsOf(q), "2");
  TVrkQuery& ins = NewQuery();
  ins.SetSQLText("INSERT INTO e (id, b) VALUES (:i, :s)");
  for (int i = 0; i < 3; ++i) {
    ins.ParamByName("i").SetValue(Variant(i));
    ins.ParamByName("s").SetValue(Variant("v" + std::to_string(i)));
    ins.ExecSQL();
    EXPECT_EQ(ins.RowsAffected(), 1);
  }
  EXPECT_EQ(Rows("SELECT id, b FROM e"), "0|v0,1|v1,2|v2");
}

// A prepared INSERT run again and again: each run takes its parameters' values; a refused
// run (a duplicate key, a null in a NOT NULL column, a value of the wrong type) says why and
// adds nothing, and the next run goes on; an omitted column stays null, a long text is cut.
TEST_F(QuerySelectTest, PreparedInsertRefusalsLeaveNothingAndTheNextRunGoesOn) {
  Exec("CREATE TABLE r (id INTEGER, n INTEGER NOT NULL, s VARCHAR(4), PRIMARY KEY (id))");
  TVrkQuery& ins = NewQuery();
  ins.SetSQLText("INSERT INTO r (id, n, s) VALUES (:i, :n, :s)");
  // The run's outcome: "ok", the engine's error code, or the text of another refusal.
  auto run = [&](const Variant& I, const Variant& N, const Variant& S) -> std::string {
    ins.ParamByName("i").SetValue(I);
    ins.ParamByName("n").SetValue(N);
    ins.ParamByName("s").SetValue(S);
    try {
      ins.ExecSQL();
      return "ok";
    } catch (const EVrkDatabaseError& e) {
      return std::to_string(e.ErrorCode());
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  EXPECT_EQ(run(Variant(1), Variant(10), Variant("abcdef")), "ok");
  EXPECT_EQ(run(Variant(1), Variant(11), Variant("x")), "9729");
  EXPECT_EQ(run(Variant(2), Variant::Null(), Variant("y")), "Field 'n' must have a value");
  EXPECT_EQ(run(Variant(3), Variant("ten"), Variant("z")),
            "Invalid value for field 'n': Could not convert variant of type (String) into type (LargeInt)");
  EXPECT_EQ(run(Variant(4), Variant(40), Variant::Null()), "ok");
  EXPECT_EQ(ins.RowsAffected(), 1);
  EXPECT_EQ(Rows("SELECT id, n, s FROM r ORDER BY id"), "1|10|abcd,4|40|NULL");
  TVrkQuery& some = NewQuery();
  some.SetSQLText("INSERT INTO r (n, id) VALUES (:n, :i + 1)");
  some.ParamByName("n").SetValue(Variant(50));
  some.ParamByName("i").SetValue(Variant(4));
  EXPECT_EQ(ErrorOf([&] { some.ExecSQL(); }), 0u);
  EXPECT_EQ(Rows("SELECT id, n, s FROM r ORDER BY id"), "1|10|abcd,4|40|NULL,5|50|NULL");
}

// The parameters are stored under "ParamData" when there is one at least, and come back with
// their names, types, kinds, values and bound state; a query read as Active opens with them.
TEST_F(QuerySelectTest, ParamDataStreamsTheParameters) {
  TVrkQuery& q = NewQuery();
  q.Name = "qByA";
  q.SetSQLText("SELECT id FROM t\nWHERE a = :v OR b = :s OR b = :w OR :d > 0 OR :c > 0 OR :f > 0 OR :n = 1 OR :u = 1\nORDER BY id");
  ASSERT_EQ(q.ParamCount(), 8);
  q.ParamByName("v").SetValue(Variant(3));
  q.ParamByName("s").SetValue(Variant("it's #1 \xe4\xb8\xad"));
  q.ParamByName("w").SetValue(Variant(std::u16string(u"wide")));
  q.ParamByName("d").SetValue(Variant::FromDateTime(45000.25));
  q.ParamByName("c").SetValue(Variant::FromCurrency(-1234567));
  q.ParamByName("f").SetValue(Variant(0.1));
  q.ParamByName("n").SetValue(Variant::Null());
  q.ParamByName("u").ParamType = plat::data::TParamType::ptInputOutput;  // unbound
  q.SetMaxRecords(7);
  const std::string text = q.WriteComponentText();
  EXPECT_NE(text.find("ParamData = <"), std::string::npos) << text;
  EXPECT_NE(text.find("SQL.Strings = ("), std::string::npos) << text;

  TVrkQuery& r = NewQuery();
  r.ReadComponentText(text);
  EXPECT_EQ(r.Name, "qByA");
  EXPECT_EQ(r.SQL(), q.SQL());
  EXPECT_EQ(r.MaxRecords(), 7);
  EXPECT_TRUE(r.Params().IsEqual(q.Params()));
  for (int i = 0; i < q.ParamCount(); ++i) {
    EXPECT_EQ(r.Params()[i].Bound(), q.Params()[i].Bound()) << q.Params()[i].Name;
    EXPECT_EQ(r.Params()[i].Value().Type(), q.Params()[i].Value().Type()) << q.Params()[i].Name;
  }
  EXPECT_EQ(r.WriteComponentText(), text);

  // No parameter: no ParamData. An Active text opens the query with the stored values.
  TVrkQuery& plain = NewQuery();
  plain.SetSQLText("SELECT id FROM t");
  EXPECT_EQ(plain.WriteComponentText().find("ParamData"), std::string::npos);
  TVrkQuery& one = NewQuery();
  one.SetSQLText("SELECT id FROM t WHERE a = :v ORDER BY id");
  one.ParamByName("v").SetValue(Variant(3));
  std::string active = one.WriteComponentText();
  active.insert(active.find('\n') + 1, "  Active = True\n");
  TVrkQuery& opened = NewQuery();
  opened.ReadComponentText(active);
  ASSERT_TRUE(opened.Active());
  EXPECT_EQ(RowsOf(opened), "1,5");

  // A malformed parameter list changes nothing.
  TVrkQuery& keep = NewQuery();
  keep.SetSQLText("SELECT id FROM t WHERE a = :v");
  const std::string bad = "object X: TVrkQuery\n  ParamData = <\n    item\n      DataType = ftInteger\n"
                          "      Name = 'v'\n      Value = 'x' + 5\n    end>\nend\n";
  EXPECT_EQ(ErrorOf([&] { keep.ReadComponentText(bad); }), 8581u);
  EXPECT_EQ(keep.SQLText(), "SELECT id FROM t WHERE a = :v");
  EXPECT_EQ(keep.ParamCount(), 1);
}

TEST_F(QuerySelectTest, DmlReachesTheTable) {
  struct Case {
    const char* sql;
    int affected;
    const char* rows;  // SELECT id, a FROM t afterwards
  } cases[] = {
      {"UPDATE t SET a = a + 10 WHERE b = 'x'", 2, "1|13,2|1,3|NULL,4|2,5|3"},
      {"DELETE FROM t WHERE 1 = 0", 0, "1|13,2|1,3|NULL,4|2,5|3"},  // a residual condition filters
      {"DELETE FROM t WHERE id IN (SELECT id FROM t WHERE a > 10)", 1, "2|1,3|NULL,4|2,5|3"},
      {"INSERT INTO t (id, a) SELECT id + 100, a FROM t WHERE a < 3", 2, "2|1,3|NULL,4|2,5|3,102|1,104|2"},
      {"UPDATE t SET a = 0", 6, "2|0,3|0,4|0,5|0,102|0,104|0"},
      {"UPDATE t SET a = (SELECT COUNT(*) FROM e WHERE e.id < t.id) WHERE id < 5", 3, "2|2,3|3,4|4,5|0,102|0,104|0"},
      {"DELETE FROM t", 6, ""},
  };
  for (int i = 0; i < 6; ++i) Exec("INSERT INTO e (id) VALUES (" + std::to_string(i) + ")");
  for (const Case& c : cases) {
    TVrkQuery& q = NewQuery();
    q.SetSQLText(c.sql);
    q.ExecSQL();
    EXPECT_EQ(q.RowsAffected(), c.affected) << c.sql;
    EXPECT_EQ(Rows("SELECT id, a FROM t ORDER BY id"), c.rows) << c.sql;
  }
}

TEST_F(QuerySelectTest, LiveResultEditsTheSource) {
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT id, b FROM t WHERE a = 3");
  q.SetRequestLive(true);
  q.Open();
  ASSERT_TRUE(q.IsLive());
  EXPECT_EQ(Columns(q), "id,b");
  q.First();
  q.Edit();
  q.FieldByName("b").SetAsString("edited");
  q.Post();
  EXPECT_EQ(Rows("SELECT b FROM t WHERE id = 1"), "edited");
  q.Last();
  q.Delete();
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM t"), "4");
  q.Append();
  q.FieldByName("id").SetAsInteger(9);
  q.FieldByName("b").SetAsString("new");
  q.Post();
  EXPECT_EQ(Rows("SELECT id, a, b FROM t WHERE id = 9"), "9|NULL|new");
  // Aggregates, DISTINCT and expressions are never live.
  TVrkQuery& agg = NewQuery();
  agg.SetSQLText("SELECT COUNT(*) FROM t");
  agg.SetRequestLive(true);
  agg.Open();
  EXPECT_FALSE(agg.IsLive());
  EXPECT_FALSE(agg.CanModify());
}

TEST_F(QuerySelectTest, MasterSourceAndRefresh) {
  TVrkQuery& master = NewQuery();
  master.SetSQLText("SELECT id FROM t WHERE id < 3");
  plat::data::TDataSource source;
  source.SetDataSet(&master);
  TVrkQuery& detail = NewQuery();
  detail.SetSQLText("SELECT b FROM t WHERE id = :id");
  detail.SetDataSource(&source);
  EXPECT_EQ(ErrorOf([&] { master.SetSQLText("SELECT id FROM t WHERE id < 3"); }), 0u);
  plat::data::TDataSource back;
  back.SetDataSet(&detail);
  EXPECT_THROW(master.SetDataSource(&back), plat::data::EDatabaseError);  // circular
  master.Open();
  detail.Open();
  EXPECT_EQ(RowsOf(detail), "x");
  master.Next();  // the detail follows the master's record
  EXPECT_EQ(RowsOf(detail), "y");
  // Refresh runs the statement again.
  Exec("UPDATE t SET b = 'w' WHERE id = 2");
  detail.Refresh();
  EXPECT_EQ(RowsOf(detail), "w");
}

TEST_F(QuerySelectTest, BlobsKeepTheirBytes) {
  Exec("CREATE TABLE bl (id INTEGER, data BLOB)");
  TVrkQuery& ins = NewQuery();
  ins.SetSQLText("INSERT INTO bl (id, data) VALUES (1, :d)");
  const plat::data::TBytes bytes{0, 1, 0xFF, 'a', 0};
  ins.ParamByName("d").SetValue(Variant(bytes));
  ins.ExecSQL();
  Exec("INSERT INTO bl (id, data) SELECT id + 1, data FROM bl");
  TVrkQuery& q = NewQuery();
  q.SetSQLText("SELECT id, data FROM bl ORDER BY id");
  q.Open();
  for (q.First(); !q.Eof(); q.Next()) EXPECT_EQ(q.Fields()[1].Value().AsBytes(), bytes);
  EXPECT_EQ(q.RecordCount(), 2);
}

TEST_F(QuerySelectTest, MemoAndBlobColumnsReadBack) {
  Exec("CREATE TABLE m (id INTEGER, note BLOB(10, 1), data BLOB, PRIMARY KEY (id))");
  Exec("INSERT INTO m (id, note) VALUES (1, 'first note')");
  Exec("INSERT INTO m (id) VALUES (2)");  // null memo and blob
  plat::data::TBytes big(5000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i % 7 == 0 ? 0 : i);
  TVrkQuery& ins = NewQuery();
  ins.SetSQLText("INSERT INTO m (id, note, data) VALUES (3, 'third', :d)");
  ins.ParamByName("d").SetValue(Variant(big));
  ins.ExecSQL();
  struct Case {
    const char* sql;
    const char* rows;
  } cases[] = {
      {"SELECT id, note FROM m", "1|first note,2|NULL,3|third"},
      {"SELECT note FROM m WHERE id = 1", "first note"},
      {"SELECT id, note FROM m WHERE id > 1 ORDER BY id DESC", "3|third,2|NULL"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rows(c.sql), c.rows) << c.sql;
  TVrkQuery& all = NewQuery();
  all.SetSQLText("SELECT * FROM m ORDER BY id");
  all.Open();
  EXPECT_EQ(Columns(all), "id,note,data");
  std::vector<std::string> notes;
  for (all.First(); !all.Eof(); all.Next()) {
    notes.push_back(all.Fields()[1].IsNull() ? "NULL" : all.Fields()[1].AsString());
    const bool hasData = all.Fields()[0].AsInteger() == 3;
    EXPECT_EQ(all.Fields()[2].IsNull(), !hasData);
    if (hasData) {
      EXPECT_EQ(all.Fields()[2].Value().AsBytes(), big);
    }
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"first note", "NULL", "third"}));
  Exec("CREATE TABLE m2 (id INTEGER, note BLOB(10, 1), data BLOB)");
  Exec("INSERT INTO m2 (id, note, data) SELECT id, note, data FROM m");
  EXPECT_EQ(Rows("SELECT id, note FROM m2 ORDER BY id"), "1|first note,2|NULL,3|third");
  TVrkQuery& copy = NewQuery();
  copy.SetSQLText("SELECT data FROM m2 WHERE id = 3");
  copy.Open();
  EXPECT_EQ(copy.Fields()[0].Value().AsBytes(), big);
}

TEST_F(QuerySelectTest, FreeingAQueryDeletesItsResult) {
  auto names = [&] {
    std::vector<std::string> n;
    db->GetTableNames(n, true);
    return n.size();
  };
  const size_t before = names();
  auto* q = new TVrkQuery();
  q->SetDataBase(db.get());
  q->SetSQLText("SELECT id FROM t");
  q->Open();
  EXPECT_EQ(q->TableName().substr(0, 2), "$Q");
  EXPECT_EQ(q->TableName().size(), 14u);
  EXPECT_EQ(names(), before + 1);
  delete q;
  EXPECT_EQ(names(), before);
}

class FileQueryTest : public QueryTest {};

TEST_F(FileQueryTest, SchemaStatementsAndTransactions) {
  UseFile(true);
  Exec("CREATE TABLE s (id INTEGER, v INTEGER, PRIMARY KEY (id))");
  for (int i = 1; i <= 4; ++i) Exec("INSERT INTO s (id, v) VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ")");
  // An UPDATE failing half-way (the second row's new key is taken) changes nothing.
  EXPECT_EQ(ErrorOf([&] { Exec("UPDATE s SET id = 4 WHERE id < 3"); }), 9729u);
  EXPECT_EQ(Rows("SELECT id, v FROM s ORDER BY id"), "1|1,2|2,3|3,4|4");
  db->StartTransaction();
  EXPECT_EQ(ErrorOf([&] { Exec("CREATE TABLE s2 (id INTEGER)"); }), 10122u);
  db->Commit();
  Exec("DROP TABLE s");
  std::string text;
  EXPECT_EQ(ErrorOf([&] { Rows("SELECT * FROM s"); }, &text), 9645u);
  EXPECT_EQ(text, "Table not found - s. ");
}

// ExecSQL connects a disconnected database for the run and disconnects it again, also when the
// statement fails; the same query runs again after that.
TEST_F(FileQueryTest, ExecSQLLeavesADisconnectedDatabaseDisconnected) {
  UseFile(true);
  Exec("CREATE TABLE s (id INTEGER, PRIMARY KEY (id))");
  db->Disconnect();
  TVrkQuery& q = NewQuery();
  q.SetSQLText("INSERT INTO s (id) VALUES (1)");
  q.ExecSQL();
  EXPECT_FALSE(db->Connected());
  q.SetSQLText("INSERT INTO s (id) VALUES (2)");
  q.ExecSQL();
  EXPECT_FALSE(db->Connected());
  q.SetSQLText("INSERT INTO missing (id) VALUES (3)");
  EXPECT_EQ(ErrorOf([&] { q.ExecSQL(); }), 9645u);
  EXPECT_FALSE(db->Connected());
  q.SetSQLText("INSERT INTO s (id) VALUES (1)");
  EXPECT_EQ(ErrorOf([&] { q.ExecSQL(); }), 9729u);  // key violation
  EXPECT_FALSE(db->Connected());
  db->Connect();
  EXPECT_EQ(Rows("SELECT id FROM s ORDER BY id"), "1,2");
}

// In a transaction a refused INSERT (a duplicate key) leaves the transaction as it was: the
// rows before and after it are committed.
TEST_F(FileQueryTest, RefusedInsertInATransactionLeavesTheOthers) {
  UseFile(true);
  Exec("CREATE TABLE s (id INTEGER, v VARCHAR(8), PRIMARY KEY (id))");
  TVrkQuery& ins = NewQuery();
  ins.SetSQLText("INSERT INTO s (id, v) VALUES (:i, :v)");
  db->StartTransaction();
  const struct {
    int id;
    uint32_t error;
  } runs[] = {{3, 0}, {1, 0}, {2, 0}, {1, 9729}, {4, 0}};
  for (const auto& r : runs) {
    ins.ParamByName("i").SetValue(Variant(r.id));
    ins.ParamByName("v").SetValue(Variant("r" + std::to_string(r.id)));
    EXPECT_EQ(ErrorOf([&] { ins.ExecSQL(); }), r.error) << r.id;
  }
  db->Commit();
  EXPECT_EQ(Rows("SELECT id, v FROM s ORDER BY id"), "1|r1,2|r2,3|r3,4|r4");
}

TEST_F(FileQueryTest, SchemaChangesNeedExclusiveAccess) {
  UseFile(false);
  Exec("CREATE TABLE s (id INTEGER)");  // creating needs no exclusive access
  EXPECT_EQ(ErrorOf([&] { Exec("DROP TABLE s"); }), 10121u);
  EXPECT_TRUE(db->Connected());
  EXPECT_EQ(Rows("SELECT COUNT(*) FROM s"), "0");
}

}  // namespace
}  // namespace sarnov::querytest
