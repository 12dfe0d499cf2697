// Real processes on one database, transactions over several tables: transactions on different
// tables run side by side (no lock refused); transactions that wait for each other in a circle
// lose exactly one party, with the circle's own text, and every other party goes on (a circle
// of three, through a read scope and a gate, is in the storage tests' LockTest); a campaign
// of random transactions over random subsets of four tables ends with exact sums and a sound
// file. CAMPAIGN_CYCLES scales the campaign.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Bank.h"
#include "LineWorker.h"
#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/storage/vrkLock.h"
#include "platform/data/Field.h"
#include "platform/file/FaultFile.h"
#include "platform/file/OsFile.h"
#include "engine/core/support/VrkDatabaseVerifier.h"

using namespace sarnov;

namespace {

constexpr int kRows = 10, kBalance = 1000;

class TTablesWorker : public TLineWorker {
public:
  explicit TTablesWorker(const std::vector<std::string>& Args) : TLineWorker(ENGINE_SQL_TABLES_WORKER, Args) {}
  // One command of the script mode and its answer.
  std::string Ask(const std::string& Command) {
    Tell(Command);
    return ReadLine();
  }
  void Tell(const std::string& Command) { Send(Command + "\n"); }
};

int Cycles() {
  const char* env = std::getenv("CAMPAIGN_CYCLES");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 1;
}

std::vector<std::string> Fields(const std::string& Line) {
  std::istringstream in(Line);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

const std::string kCircle = "err 10249 " + std::string(ResText(rs::LockCircle));

class TableTransactions : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sarnov-tables-XXXXXX";
    dir = ::mkdtemp(tmpl);
    path = dir + "/tables.vdb";
    CreateBank(path, kRows, kBalance, {"t1", "t2", "t3", "t4"});
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::unique_ptr<TTablesWorker> Start(std::vector<std::string> Args) {
    Args.insert(Args.begin(), path);
    auto w = std::make_unique<TTablesWorker>(Args);
    EXPECT_EQ(w->ReadLine(), "READY");
    w->Go();
    return w;
  }
  std::unique_ptr<TTablesWorker> Script() { return Start({"script", "0"}); }
  long long Total() {
    TVrkDataBase db;
    db.SetDataBaseName(path);
    db.Connect();
    long long sum = 0;
    for (int t = 1; t <= 4; ++t) {
      TVrkQuery q;
      q.SetDataBase(&db);
      q.SetSQLText("SELECT SUM(bal) FROM t" + std::to_string(t));
      q.Open();
      sum += static_cast<long long>(q.Fields()[0].AsFloat());
    }
    return sum;
  }
  void ExpectSound() {
    std::string report;
    EXPECT_TRUE(VerifyDatabaseFile(path, report)) << report;
  }
  plat::file::TSyncOffScope syncOff;
  std::string dir, path;
};

// Each of 2, 4 and 8 processes runs transactions (a read, then a write) on a table of its own,
// all at once: none waits for another, so no statement is ever refused.
TEST_F(TableTransactions, OnDifferentTablesRunSideBySide) {
  {
    TVrkDataBase db;
    db.SetDataBaseName(path);
    db.Connect();
    TVrkQuery q;
    q.SetDataBase(&db);
    for (int t = 5; t <= 8; ++t) {
      q.SetSQLText("CREATE TABLE t" + std::to_string(t) + " (id INTEGER NOT NULL, bal INTEGER, PRIMARY KEY (id))");
      q.ExecSQL();
      for (int id = 1; id <= kRows; ++id) {
        q.SetSQLText("INSERT INTO t" + std::to_string(t) + " (id, bal) VALUES (" + std::to_string(id) + ", 0)");
        q.ExecSQL();
      }
    }
  }
  const int each = 60 * Cycles();
  for (int n : {2, 4, 8}) {
    std::vector<std::unique_ptr<TTablesWorker>> workers;
    for (int i = 0; i < n; ++i) {
      workers.push_back(std::make_unique<TTablesWorker>(
          std::vector<std::string>{path, "own", "0", "t" + std::to_string(i + 1), std::to_string(each)}));
    }
    for (auto& w : workers) ASSERT_EQ(w->ReadLine(), "READY");
    for (auto& w : workers) w->Go();
    for (int i = 0; i < n; ++i) {
      std::string last;
      ASSERT_EQ(workers[i]->Finish(last), 0) << last;
      const auto f = Fields(last);
      ASSERT_EQ(f.size(), 5u) << last;
      EXPECT_EQ(f[1], std::to_string(each)) << last;
      EXPECT_EQ(f[2], "0") << n << " processes, worker " << i << " had statements refused: " << last;
    }
  }
  ExpectSound();
}

// A reads t1 then updates t2; B reads t2 then updates t1. The circle closes at the second update:
// exactly one of the two gives way with the circle's text, the other commits.
TEST_F(TableTransactions, TwoInOppositeOrderLoseExactlyOne) {
  long long expected = 4LL * kRows * kBalance;
  for (int round = 0; round < 3 * Cycles(); ++round) {
    auto a = Script(), b = Script();
    ASSERT_EQ(a->Ask("begin"), "ok");
    ASSERT_EQ(b->Ask("begin"), "ok");
    ASSERT_EQ(a->Ask("sql SELECT bal FROM t1 WHERE id = 1").rfind("ok ", 0), 0u);
    ASSERT_EQ(b->Ask("sql SELECT bal FROM t2 WHERE id = 1").rfind("ok ", 0), 0u);
    a->Tell("sql UPDATE t2 SET bal = bal + 5 WHERE id = 1");
    b->Tell("sql UPDATE t1 SET bal = bal - 5 WHERE id = 1");
    // One answer comes while the other still waits: the one that gave way. The other goes on
    // once it rolls back.
    TTablesWorker* loser = TLineWorker::FirstToAnswer({a.get(), b.get()}) == 0 ? a.get() : b.get();
    TTablesWorker* winner = loser == a.get() ? b.get() : a.get();
    EXPECT_EQ(loser->ReadLine(), kCircle);
    EXPECT_EQ(loser->Ask("rollback"), "ok");
    EXPECT_EQ(winner->ReadLine(), "ok");
    EXPECT_EQ(winner->Ask("commit"), "ok");
    expected += winner == a.get() ? 5 : -5;
    a->Tell("quit");
    b->Tell("quit");
    std::string last;
    EXPECT_EQ(a->Finish(last), 0);
    EXPECT_EQ(b->Finish(last), 0);
  }
  EXPECT_EQ(Total(), expected);
  ExpectSound();
}

// 8 processes, random transactions over random subsets of the four tables in random order, each
// run again when it gives way in a circle: every one finishes, nothing is refused but for
// circles, the sums are exact and the file is sound.
TEST_F(TableTransactions, CampaignOfRandomTransactionsEndsExact) {
  const int each = 25 * Cycles();
  std::vector<std::unique_ptr<TTablesWorker>> workers;
  for (int i = 0; i < 8; ++i)
    workers.push_back(std::make_unique<TTablesWorker>(
        std::vector<std::string>{path, "campaign", "0", std::to_string(7001 + i), std::to_string(each)}));
  for (auto& w : workers) ASSERT_EQ(w->ReadLine(), "READY");
  for (auto& w : workers) w->Go();
  int circles = 0;
  for (auto& w : workers) {
    std::string last;
    ASSERT_EQ(w->Finish(last), 0) << last;
    const auto f = Fields(last);
    ASSERT_EQ(f.size(), 8u) << last;
    EXPECT_EQ(f[1], std::to_string(each));
    EXPECT_EQ(f[5], "0") << "refused other than in a circle: " << last;
    circles += std::stoi(f[2]);
  }
  RecordProperty("circles", circles);
  EXPECT_EQ(Total(), 4LL * kRows * kBalance);
  ExpectSound();
}

// 8 processes, the mixed load of such a database's clients (pair inserts, transfers, range
// deletes of pairs, sums in transactions and in autocommit), each unit run again when it gives
// way in a circle: every unit finishes, nothing is refused but for circles, every sum read in a
// transaction is exact, the sums at the end are exact and the file is sound. With every unit
// taking its tables in the order of their numbers there is no circle to meet: none gives way
// (a circle through the header's or the catalog's locks, or one seen where there is none, would).
class MixedLoad : public TableTransactions, public ::testing::WithParamInterface<bool> {};

TEST_P(MixedLoad, EndsExact) {
  const bool ordered = GetParam();
  const int each = 30 * Cycles();
  std::vector<std::unique_ptr<TTablesWorker>> workers;
  for (int i = 0; i < 8; ++i) {
    std::vector<std::string> args{path, "mixed", "0", std::to_string(8001 + i), std::to_string(each)};
    if (ordered) args.push_back("ordered");
    workers.push_back(std::make_unique<TTablesWorker>(args));
  }
  for (auto& w : workers) ASSERT_EQ(w->ReadLine(), "READY");
  for (auto& w : workers) w->Go();
  int circles = 0;
  for (auto& w : workers) {
    std::string last;
    ASSERT_EQ(w->Finish(last), 0) << last;
    const auto f = Fields(last);
    ASSERT_EQ(f.size(), 13u) << last;
    EXPECT_EQ(f[1], std::to_string(each));
    EXPECT_EQ(f[5], "0") << "refused other than in a circle: " << last;
    EXPECT_EQ(f[7], "0") << "a sum read in a transaction was not exact: " << last;
    circles += std::stoi(f[2]);
  }
  RecordProperty("circles", circles);
  if (ordered) {
    EXPECT_EQ(circles, 0) << "units taking their tables in one order gave way";
  }
  EXPECT_EQ(Total(), 4LL * kRows * kBalance);
  ExpectSound();
}

INSTANTIATE_TEST_SUITE_P(TableTransactions, MixedLoad, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& I) { return I.param ? "InTableOrder" : "InRandomOrder"; });

}  // namespace
