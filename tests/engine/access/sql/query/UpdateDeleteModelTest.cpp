// UPDATE and DELETE by a one-field and a two-field unique key, through statements kept
// prepared between runs, against an in-memory model: Null values, values a column cannot
// take, key changes that meet another row's key, and rows another connection inserts,
// changes and deletes between the statements. After every step the rows read afresh match
// the model and the file's structure is sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>

#include "tests/engine/access/sql/query/QueryFixture.h"
#include "tests/engine/core/support/VrkDatabaseVerifier.h"

namespace sarnov::querytest {
namespace {

struct TRow {
  int A = 0;
  std::string B;
  std::optional<int> V;
  std::optional<std::string> Note;
};
using TModel = std::map<int, TRow>;

class UpdateDeleteModelTest : public QueryTest {
protected:
  std::string File() const { return dir_ + "/q.vrk"; }
  std::unique_ptr<TVrkDataBase> Connect() {
    auto d = std::make_unique<TVrkDataBase>();
    d->SetDataBaseName(File());
    d->SetExclusive(false);
    d->Connect();
    return d;
  }
};

std::string Text(const TModel& M) {
  std::string out;
  for (const auto& [id, r] : M) {
    if (!out.empty()) out += ",";
    out += std::to_string(id) + "|" + std::to_string(r.A) + "|" + r.B + "|" + (r.V ? std::to_string(*r.V) : "NULL") +
           "|" + (r.Note ? *r.Note : "NULL");
  }
  return out;
}

// The outcome of one statement: rows affected, or the failure (nothing changed then).
struct TOutcome {
  int Rows = -1;
  std::string Error;
};

TOutcome RunStatement(TVrkQuery& Q) {
  TOutcome o;
  try {
    Q.ExecSQL();
    o.Rows = Q.RowsAffected();
  } catch (const std::exception& e) {
    o.Error = e.what();
    if (o.Error.empty()) o.Error = "failed";
  }
  return o;
}

TEST_F(UpdateDeleteModelTest, KeptUpdatesAndDeletesByKeyFollowTheModel) {
  UseFile(true);
  Exec("CREATE TABLE t (id INTEGER NOT NULL, a INTEGER NOT NULL, b VARCHAR(8) NOT NULL, v INTEGER, note VARCHAR(12), "
       "PRIMARY KEY (id))");
  Exec("CREATE UNIQUE INDEX t_ab ON t (a, b)");
  Exec("CREATE INDEX t_v ON t (v)");
  db.reset();
  for (uint32_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int N) { return static_cast<int>(rng() % static_cast<uint32_t>(N)); };
    std::unique_ptr<TVrkDataBase> a = Connect(), other = Connect();
    auto prepare = [](TVrkDataBase& D, const std::string& Sql) {
      auto q = std::make_unique<TVrkQuery>();
      q->SetDataBase(&D);
      q->SetSQLText(Sql);
      return q;
    };
    auto clear = prepare(*a, "DELETE FROM t");
    ASSERT_EQ(RunStatement(*clear).Error, "");
    auto byKey = prepare(*a, "UPDATE t SET v = :v, note = :n WHERE id = :k");
    auto byPair = prepare(*a, "UPDATE t SET v = :v, note = :n WHERE a = :a AND b = :b");
    auto newKey = prepare(*a, "UPDATE t SET id = :nk WHERE id = :k");
    auto newPair = prepare(*a, "UPDATE t SET a = :na WHERE id = :k");
    auto bump = prepare(*a, "UPDATE t SET v = v + 1 WHERE id = :k");
    auto delKey = prepare(*a, "DELETE FROM t WHERE id = :k");
    auto delPair = prepare(*a, "DELETE FROM t WHERE b = :b AND a = :a");  // the key's second field first
    auto insOther = prepare(*other, "INSERT INTO t (id, a, b, v, note) VALUES (:id, :a, :b, :v, :n)");
    auto updOther = prepare(*other, "UPDATE t SET v = :v, b = :b WHERE id = :k");
    auto delOther = prepare(*other, "DELETE FROM t WHERE id = :k");
    TModel model;
    auto bText = [&](int I) { return std::string(1, static_cast<char>('p' + I % 4)) + std::to_string(I % 3); };
    // Values a SET or a key may be given: a number, Null, or a text an integer column cannot take.
    auto setV = [&](TVrkQuery& Q, std::optional<int>& Expect, bool& Bad) {
      const int kind = pick(10);
      Bad = kind == 0;
      if (Bad) Q.ParamByName("v").SetAsString("x" + std::to_string(pick(9)));
      else if (kind == 1) Q.ParamByName("v").Clear();
      else Q.ParamByName("v").SetAsInteger(pick(50));
      Expect = kind >= 2 ? std::optional<int>(Q.ParamByName("v").AsInteger()) : std::nullopt;
    };
    auto setNote = [&](TVrkQuery& Q, std::optional<std::string>& Expect) {
      if (pick(4) == 0) {
        Q.ParamByName("n").Clear();
        Expect.reset();
      } else {
        Expect = "n" + std::to_string(pick(100));
        Q.ParamByName("n").SetAsString(*Expect);
      }
    };
    for (int id = 2; id <= 60; id += 2) {  // rows to start from, each pair its own
      insOther->ParamByName("id").SetAsInteger(id);
      insOther->ParamByName("a").SetAsInteger(id);
      insOther->ParamByName("b").SetAsString(bText(id));
      insOther->ParamByName("v").SetAsInteger(id % 5);
      insOther->ParamByName("n").SetAsString("first");
      ASSERT_EQ(RunStatement(*insOther).Error, "");
      model[id] = TRow{id, bText(id), id % 5, std::string("first")};
    }
    auto existing = [&]() -> int {
      if (model.empty() || pick(5) == 0) return 1 + pick(60);  // often a key no row holds
      auto it = model.begin();
      std::advance(it, pick(static_cast<int>(model.size())));
      return it->first;
    };
    for (int step = 0; step < 200 && !HasFailure(); ++step) {
      const int kind = pick(100);
      std::string what;
      TOutcome o;
      int expectRows = 0;
      bool expectError = false;
      TModel next = model;
      if (kind < 22) {  // the other connection adds, changes or deletes a row
        const int id = 1 + pick(60);
        const int which = pick(3);
        if (which == 0) {
          const int pa = pick(6);
          const std::string pb = bText(pick(12));
          bool taken = model.count(id) > 0;
          for (const auto& [k, r] : model) taken = taken || (r.A == pa && r.B == pb);
          insOther->ParamByName("id").SetAsInteger(id);
          insOther->ParamByName("a").SetAsInteger(pa);
          insOther->ParamByName("b").SetAsString(pb);
          insOther->ParamByName("v").SetAsInteger(id % 7);
          insOther->ParamByName("n").SetAsString("other");
          what = "other insert " + std::to_string(id);
          o = RunStatement(*insOther);
          expectError = taken;
          expectRows = 1;
          if (!taken) next[id] = TRow{pa, pb, id % 7, std::string("other")};
        } else if (which == 1) {
          const int key = existing();
          const std::string pb = bText(pick(12));
          updOther->ParamByName("k").SetAsInteger(key);
          updOther->ParamByName("v").SetAsInteger(100 + pick(10));
          updOther->ParamByName("b").SetAsString(pb);
          what = "other update " + std::to_string(key);
          o = RunStatement(*updOther);
          if (model.count(key)) {
            bool taken = false;
            for (const auto& [k, r] : model) taken = taken || (k != key && r.A == model[key].A && r.B == pb);
            expectError = taken;
            expectRows = 1;
            if (!taken) {
              next[key].V = updOther->ParamByName("v").AsInteger();
              next[key].B = pb;
            }
          }
        } else {
          const int key = existing();
          delOther->ParamByName("k").SetAsInteger(key);
          what = "other delete " + std::to_string(key);
          o = RunStatement(*delOther);
          expectRows = static_cast<int>(next.erase(key));
        }
      } else if (kind < 42 || kind < 58) {  // by the one-field key or by the two-field key
        const bool pair = kind >= 42;
        TVrkQuery& q = pair ? *byPair : *byKey;
        int key = existing();
        std::optional<int> v;
        std::optional<std::string> n;
        bool bad = false;
        setV(q, v, bad);
        setNote(q, n);
        if (pair) {
          const int pa = model.count(key) ? model[key].A : pick(6);
          const std::string pb = model.count(key) ? model[key].B : bText(pick(12));
          q.ParamByName("a").SetAsInteger(pa);
          if (pick(12) == 0) q.ParamByName("b").Clear();  // b = NULL holds for no row
          else q.ParamByName("b").SetAsString(pb);
          key = -1;
          if (!q.ParamByName("b").IsNull())
            for (const auto& [k, r] : model)
              if (r.A == pa && r.B == pb) key = k;
          what = "update pair " + std::to_string(pa) + "," + pb;
        } else {
          if (pick(15) == 0) {
            q.ParamByName("k").Clear();  // id = NULL holds for no row
            key = -1;
          } else {
            q.ParamByName("k").SetAsInteger(key);
          }
          what = "update key " + std::to_string(key);
        }
        o = RunStatement(q);
        if (next.count(key)) {
          expectRows = 1;
          expectError = bad;
          if (!bad) {
            next[key].V = v;
            next[key].Note = n;
          }
        }
      } else if (kind < 66) {  // a key moved onto a free key or one another row holds
        const int key = existing(), to = 1 + pick(60);
        newKey->ParamByName("nk").SetAsInteger(to);
        newKey->ParamByName("k").SetAsInteger(key);
        what = "move key " + std::to_string(key) + " to " + std::to_string(to);
        o = RunStatement(*newKey);
        if (next.count(key)) {
          expectRows = 1;
          expectError = to != key && next.count(to) > 0;
          if (!expectError && to != key) {
            next[to] = next[key];
            next.erase(key);
          }
        }
      } else if (kind < 74) {  // the two-field key changed
        const int key = existing(), na = pick(6);
        newPair->ParamByName("na").SetAsInteger(na);
        newPair->ParamByName("k").SetAsInteger(key);
        what = "move pair of " + std::to_string(key) + " to a " + std::to_string(na);
        o = RunStatement(*newPair);
        if (next.count(key)) {
          bool taken = false;
          for (const auto& [k, r] : next) taken = taken || (k != key && r.A == na && r.B == next[key].B);
          expectRows = 1;
          expectError = taken;
          if (!taken) next[key].A = na;
        }
      } else if (kind < 80) {  // a value computed from the row
        const int key = existing();
        bump->ParamByName("k").SetAsInteger(key);
        what = "bump " + std::to_string(key);
        o = RunStatement(*bump);
        if (next.count(key)) {
          expectRows = 1;
          if (next[key].V) ++*next[key].V;
        }
      } else {  // deleted by either key
        const int key = existing();
        const bool pair = pick(2) == 0 && model.count(key);
        if (pair) {
          delPair->ParamByName("a").SetAsInteger(model[key].A);
          delPair->ParamByName("b").SetAsString(model[key].B);
          what = "delete pair of " + std::to_string(key);
          o = RunStatement(*delPair);
        } else {
          delKey->ParamByName("k").SetAsInteger(key);
          what = "delete key " + std::to_string(key);
          o = RunStatement(*delKey);
        }
        expectRows = static_cast<int>(next.erase(key));
      }
      if (std::getenv("MODEL_TRACE")) std::printf("%d: %s -> %d %s\n", step, what.c_str(), o.Rows, o.Error.c_str());
      if (expectError) {
        EXPECT_NE(o.Error, "") << "step " << step << ": " << what;
      } else {
        EXPECT_EQ(o.Error, "") << "step " << step << ": " << what;
        if (o.Error.empty()) {
          EXPECT_EQ(o.Rows, expectRows) << "step " << step << ": " << what;
          model = next;
        }
      }
      // What both connections read afresh, and the file's structure.
      for (TVrkDataBase* d : {a.get(), other.get()}) {
        TVrkQuery q;
        q.SetDataBase(d);
        q.SetSQLText("SELECT id, a, b, v, note FROM t ORDER BY id");
        q.Open();
        EXPECT_EQ(RowsOf(q), Text(model)) << "step " << step << ": " << what;
      }
      std::string report;
      EXPECT_TRUE(VerifyDatabaseFile(File(), report)) << "step " << step << ": " << what << ": " << report;
    }
  }
}

}  // namespace
}  // namespace sarnov::querytest
