// Several datasets of one database file writing inside user transactions: every change of every
// dataset is kept on commit and dropped on rollback, checked while connected and after reopening.
// Datasets either stay open across transactions or are opened for one statement inside the
// transaction (as each SQL statement does).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <random>

#include "engine/access/database/DbFixture.h"
#include "engine/access/dataset/DataSetSupport.h"
#include "engine/core/storage/vrkFile.h"

namespace sarnov::accesstest {
// Rows as text in failure messages.
[[maybe_unused]] static void PrintTo(const TFixtureRow& R, std::ostream* Out) {
  *Out << R.ID << " '" << R.Name << "' notes " << R.Notes.size() << "x'" << R.Notes.substr(0, 1) << "'";
}
}  // namespace sarnov::accesstest

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

using TRows = std::map<int32_t, TFixtureRow>;
using TModel = std::map<std::string, TRows>;

// Exclusive or shared connection; a small transaction cache with long transactions makes them
// spill pages into the journal and read them back.
struct TConnection {
  bool Exclusive;
  uint64_t CacheLimit;
  int MostOps;  // statements in one transaction
  const char* Name;
};

class TransactionTest : public ::testing::TestWithParam<TConnection> {
protected:
  void SetUp() override {
    savedLimit = EngineSettings().TransactionCacheLimit;
    if (GetParam().CacheLimit != 0) EngineSettings().TransactionCacheLimit = GetParam().CacheLimit;
    TVrkDataBase maker;
    maker.SetDataBaseName(dir.File("t.vrk"));
    maker.CreateDatabase();
    Connect();
    for (const auto& name : FixtureTables()) CreateFixtureTable(db, name);
  }
  void Connect() {
    db.SetDataBaseName(dir.File("t.vrk"));
    db.SetExclusive(GetParam().Exclusive);
    db.SetLockRetryMaximum(50);
    db.SetLockRetryInterval(1);
    db.Connect();
  }
  void OpenTable(TVrkTable& T, const std::string& Name) {
    T.SetDataBase(&db);
    T.SetTableName(Name);
    T.Open();
    T.SetIndexName("byID");
  }
  // Every table read through a new dataset, each of its indexes agreeing.
  void ExpectModel(const TModel& Model, const std::string& When) {
    for (const auto& [name, rows] : Model) {
      bool consistent = false;
      EXPECT_EQ(ReadFixtureTable(db, name, consistent), rows) << name << " " << When;
      EXPECT_TRUE(consistent) << "indexes of " << name << " disagree " << When;
    }
  }
  static void Put(TVrkTable& T, const TFixtureRow& R) {
    T.FieldByName("ID").SetAsInteger(R.ID);
    T.FieldByName("Name").SetAsString(R.Name);
    T.FieldByName("Notes").SetAsString(R.Notes);
    T.Post();
  }
  static void Find(TVrkTable& T, int32_t Id) {
    T.SetIndexName("byID");
    ASSERT_TRUE(T.FindKey({plat::data::Variant(Id)})) << Id;
  }
  static TFixtureRow Row(int32_t Id, const std::string& Tag, size_t NotesLength = 50) {
    return {Id, Tag + std::to_string(Id), std::string(NotesLength, static_cast<char>('a' + Id % 26))};
  }

  void TearDown() override { EngineSettings().TransactionCacheLimit = savedLimit; }

  uint64_t savedLimit = 0;
  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
  TVrkDataBase db;
};

// One dataset per statement, opened and closed inside the transaction: edits and appends of
// two tables, the later datasets opening tables the earlier ones changed.
TEST_P(TransactionTest, StatementDataSetsInsideOneTransaction) {
  TModel model{{"a", {}}, {"b", {}}, {"c", {}}};
  {
    TVrkTable t;
    OpenTable(t, "a");
    for (int id = 1; id <= 20; ++id) {
      t.Append();
      Put(t, model["a"][id] = Row(id, "r"));
    }
  }
  auto statement = [&](const std::string& Table, int32_t EditId, const TFixtureRow& R) {
    TVrkTable t;
    OpenTable(t, Table);
    if (EditId != 0) {
      Find(t, EditId);
      t.Edit();
    } else {
      t.Append();
    }
    Put(t, R);
    model[Table][R.ID] = R;
  };
  db.StartTransaction();
  statement("a", 3, Row(3, "x"));
  statement("a", 4, Row(4, "y", 600));
  statement("a", 0, Row(21, "p"));
  statement("a", 0, Row(22, "q", 900));
  statement("b", 0, Row(1, "b"));
  statement("b", 0, Row(2, "b", 2000));
  statement("a", 5, Row(5, "z", 3000));
  db.Commit();
  ExpectModel(model, "after commit");
  db.Disconnect();
  Connect();
  ExpectModel(model, "after reopen");
}

// Random inserts, updates (the key too) and deletes on three tables through long-lived datasets
// (two over one table) and statement datasets, in transactions that commit or roll back, against
// an in-memory model after each transaction and after reopening.
TEST_P(TransactionTest, RandomTransactionsMatchModel) {
  const char* env = std::getenv("CAMPAIGN_CYCLES");
  const int transactions = env && std::atoi(env) > 0 ? std::atoi(env) : 60;
  std::mt19937 rng(20261214u);
  auto pick = [&](int Count) { return std::uniform_int_distribution<int>(0, Count - 1)(rng); };
  const std::vector<std::string> tables = FixtureTables();
  TModel model;
  for (const auto& name : tables) model[name];

  // Long-lived datasets: two over "a", one over each other table. Each is closed and opened
  // again now and then, inside transactions too, so tables are also opened while no other
  // dataset holds them.
  const std::vector<std::string> keptTables{tables[0], tables[0], tables[1], tables[2]};
  std::vector<std::unique_ptr<TVrkTable>> kept(keptTables.size());
  auto toggle = [&](size_t Slot) {
    if (kept[Slot]) {
      kept[Slot].reset();
      return;
    }
    kept[Slot] = std::make_unique<TVrkTable>();
    OpenTable(*kept[Slot], keptTables[Slot]);
  };
  auto closeKept = [&] {
    for (auto& k : kept) k.reset();
  };
  auto openKept = [&] {
    for (size_t i = 0; i < kept.size(); ++i)
      if (!kept[i] && pick(2) == 0) toggle(i);
  };
  openKept();
  int32_t nextId = 1;
  for (int n = 0; n < transactions; ++n) {
    TModel pending = model;
    db.StartTransaction();
    const int ops = 1 + pick(GetParam().MostOps);
    for (int k = 0; k < ops; ++k) {
      if (pick(5) == 0) toggle(static_cast<size_t>(pick(static_cast<int>(kept.size()))));
      const int which = pick(static_cast<int>(kept.size()) + 2);
      std::unique_ptr<TVrkTable> own;
      TVrkTable* t = nullptr;
      std::string table;
      if (which < static_cast<int>(kept.size()) && kept[static_cast<size_t>(which)]) {
        t = kept[static_cast<size_t>(which)].get();
        table = t->TableName();
      } else {
        table = tables[static_cast<size_t>(pick(3))];
        own = std::make_unique<TVrkTable>();
        OpenTable(*own, table);
        t = own.get();
      }
      TRows& rows = pending[table];
      const int kind = rows.empty() ? 0 : pick(4);  // insert twice as often
      const size_t notes = static_cast<size_t>(pick(4) == 0 ? 0 : pick(2500));
      SCOPED_TRACE("transaction " + std::to_string(n) + " op " + std::to_string(k) + " kind " +
                   std::to_string(kind) + " on " + table);
      if (kind <= 1) {
        const TFixtureRow r = Row(nextId++, "i", notes);
        t->Append();
        Put(*t, r);
        rows[r.ID] = r;
        continue;
      }
      auto it = rows.begin();
      std::advance(it, pick(static_cast<int>(rows.size())));
      const int32_t id = it->first;
      Find(*t, id);
      if (kind == 2) {
        const TFixtureRow r = Row(pick(2) == 0 ? id : nextId++, "u", notes);
        t->Edit();
        Put(*t, r);
        rows.erase(id);
        rows[r.ID] = r;
      } else {
        t->Delete();
        rows.erase(id);
      }
    }
    if (pick(3) == 0) {
      db.Rollback();
      ExpectModel(model, "after rollback " + std::to_string(n));
    } else {
      db.Commit();
      model = pending;
      ExpectModel(model, "after commit " + std::to_string(n));
    }
    for (size_t i = 0; i < kept.size(); ++i) {
      if (!kept[i]) continue;
      EXPECT_EQ(ReadByIndex(*kept[i], "byID"), model[keptTables[i]]) << "kept dataset " << i << " after " << n;
    }
    if (HasFailure()) return;
    if (n % 15 == 14) {
      closeKept();
      db.Disconnect();
      Connect();
      ExpectModel(model, "after reopen " + std::to_string(n));
      openKept();
    }
  }
  closeKept();
  db.Disconnect();
  Connect();
  ExpectModel(model, "after the last reopen");
}

INSTANTIATE_TEST_SUITE_P(Connection, TransactionTest,
                         ::testing::Values(TConnection{true, 0, 8, "Exclusive"}, TConnection{false, 0, 8, "Shared"},
                                           TConnection{false, 12 * 4096, 60, "SharedSpilling"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
