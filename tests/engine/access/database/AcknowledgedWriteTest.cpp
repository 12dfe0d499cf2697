// Acknowledged writes survive an I/O fault. Every file change made by one write (an autocommit
// append, edit or delete of a row with a blob, or an explicit transaction of all three up to its
// commit, also one big enough to spill to the journal before it) fails in its own case: once,
// from there on until cleared (sticky), or as a short write, with EIO or ENOSPC. The fault is
// then cleared and the connection goes on writing (autocommit writes and a transaction), closes
// and disconnects; one that a commit failing after its commit point left refusing all work is
// closed and opened again first. After a reopen the file must pass the structure verifier and
// hold every change acknowledged (a call that returned without an error): none lost, none extra.
// A call that raised may have landed wholly or not at all, never in part; every later call must
// be acknowledged.
// CAMPAIGN_CYCLES sets the share of the fault points tried: n in 8 of them, always the first
// and the last (every one from 8 up; 1 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/access/database/DbFixture.h"
#include "engine/access/dataset/DataSetSupport.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkFile.h"
#include "engine/core/support/VrkDatabaseVerifier.h"
#include "platform/file/FaultFile.h"

namespace sarnov::accesstest {
// Rows as text in failure messages.
[[maybe_unused]] static void PrintTo(const TFixtureRow& R, std::ostream* Out) {
  *Out << R.ID << " '" << R.Name << "' notes " << R.Notes.size();
}
}  // namespace sarnov::accesstest

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

namespace fs = std::filesystem;
using plat::file::TFault;
using TState = std::optional<TFixtureRow>;  // a row, or none
using TChange = std::map<int32_t, TState>;  // rows by id after a write

int EnvCycles(int Default) {
  const char* v = std::getenv("CAMPAIGN_CYCLES");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : Default;
}

// Whether fault point K of 1..Window is tried: Cycles in 8 of them, spread, always the first
// and the last.
bool Tried(uint64_t K, uint64_t Window, int Cycles) {
  return Cycles >= 8 || K == 1 || K == Window || (K * static_cast<uint64_t>(Cycles)) % 8 < static_cast<uint64_t>(Cycles);
}

TFixtureRow Row(int32_t Id, const std::string& Tag, size_t Notes) {
  return {Id, Tag + std::to_string(Id), std::string(Notes, static_cast<char>('a' + (Id + Notes) % 26))};
}

void Put(TVrkTable& T, const TFixtureRow& R) {
  T.FieldByName("ID").SetAsInteger(R.ID);
  T.FieldByName("Name").SetAsString(R.Name);
  T.FieldByName("Notes").SetAsString(R.Notes);
  T.Post();
}

void Find(TVrkTable& T, int32_t Id) {
  T.SetIndexName("byID");
  if (!T.FindKey({plat::data::Variant(Id)})) throw std::runtime_error("row " + std::to_string(Id) + " not found");
}

// The fault seam with a sticky mode: once the planned fault has struck, every watched change
// fails the same way until Clear.
class TStickyFaultOps final : public plat::file::TFileOps {
public:
  TStickyFaultOps(const plat::file::TFaultPlan& Plan, bool Sticky)
      : inner_(Plan), sticky_(Sticky), error_(Plan.Fault == TFault::FailEIO ? EIO : ENOSPC) {}
  int Open(const char* Path, int Flags, unsigned Mode) override { return inner_.Open(Path, Flags, Mode); }
  size_t Read(int Fd, void* Buffer, size_t Size, uint64_t Offset) override {
    return inner_.Read(Fd, Buffer, Size, Offset);
  }
  size_t Write(int Fd, const void* Buffer, size_t Size, uint64_t Offset) override {
    if (Failing()) return errno = error_, 0;
    return inner_.Write(Fd, Buffer, Size, Offset);
  }
  bool Truncate(int Fd, uint64_t Size) override {
    if (Failing()) return errno = error_, false;
    return inner_.Truncate(Fd, Size);
  }
  int Reserve(int Fd, uint64_t Offset, uint64_t Length) override {
    return Failing() ? error_ : inner_.Reserve(Fd, Offset, Length);
  }
  bool Sync(int Fd) override {
    if (Failing()) return errno = error_, false;
    return inner_.Sync(Fd);
  }
  bool SyncFolder(const char* Path) override {
    if (Failing()) return errno = error_, false;
    return inner_.SyncFolder(Path);
  }
  int Close(int Fd) override { return inner_.Close(Fd); }
  int64_t Size(int Fd) override { return inner_.Size(Fd); }

  uint64_t Changes() const { return inner_.Changes(); }
  bool Struck() const { return inner_.Struck(); }
  void Clear() { cleared_ = true; }

private:
  bool Failing() const { return sticky_ && !cleared_ && inner_.Struck(); }
  plat::file::TFaultFileOps inner_;
  bool sticky_;
  int error_;
  bool cleared_ = false;
};

struct TMode {
  const char* Name;
  TFault Fault;
  bool Sticky;
};

const TMode kModes[] = {
    {"EIO once", TFault::FailEIO, false},      {"ENOSPC once", TFault::FailENOSPC, false},
    {"EIO sticky", TFault::FailEIO, true},     {"ENOSPC sticky", TFault::FailENOSPC, true},
    {"short write", TFault::Short, false},
};

// A big transaction outgrows the page cache (its least bound, 50 pages): it spills to the
// journal while its records are written, before the commit.
enum class TOp { Append, Edit, Delete, Transaction, BigTransaction };
const struct {
  TOp Op;
  const char* Name;
} kOps[] = {{TOp::Append, "append"}, {TOp::Edit, "edit"}, {TOp::Delete, "delete"}, {TOp::Transaction, "transaction"},
            {TOp::BigTransaction, "transaction spilling to the journal"}};

// Rows of the base file, and the ids the faulted write and the later writes touch (apart, so
// each raised write can be judged on its own rows).
constexpr int32_t kRows = 40;
constexpr int32_t kNew = 100, kEdit = 7, kDel = 9;
constexpr int32_t kLaterNew = 200, kLaterEdit = 11, kLaterDel = 13, kLaterTxNew = 201, kLaterTxEdit = 15,
                  kLaterLast = 202;

// A raised transaction that was then rolled back: none of it may land.
struct TRolledBack {};

// What the connection acknowledged, and the writes that raised (each lands wholly or not).
class TModel {
public:
  explicit TModel(const std::map<int32_t, TFixtureRow>& Base) {
    for (const auto& [id, row] : Base) now_[id] = row;
  }
  TState Now(int32_t Id) const {
    auto it = now_.find(Id);
    return it == now_.end() ? std::nullopt : it->second;
  }
  // Runs a write of Change: acknowledged when Write returns, dropped when it was rolled back,
  // else in doubt. Returns whether it returned.
  bool Write(const TChange& Change, const std::function<void()>& Write) {
    TChange before;
    for (const auto& [id, state] : Change) before[id] = Now(id);
    try {
      Write();
    } catch (const TRolledBack&) {
      return false;
    } catch (const std::exception& e) {
      const auto* engine = dynamic_cast<const EVrkDatabaseError*>(&e);
      doubts_.push_back({before, Change, engine ? engine->ErrorCode() : 0});
      return false;
    }
    for (const auto& [id, state] : Change) {
      past_[id].push_back(Now(id));
      now_[id] = state;
    }
    return true;
  }

  struct TTally {
    int Lost = 0, Extra = 0, Torn = 0;
    // Writes that raised 9218 (nothing may land) and 9223 (in doubt), and of each how many landed.
    int Failed = 0, FailedLanded = 0, InDoubt = 0, InDoubtLanded = 0;
    std::string First;
  };
  // Judges the rows read after the reopen.
  TTally Judge(const std::map<int32_t, TFixtureRow>& Rows) const {
    TTally t;
    auto read = [&](int32_t Id) -> TState {
      auto it = Rows.find(Id);
      return it == Rows.end() ? std::nullopt : TState(it->second);
    };
    auto note = [&](const std::string& What) {
      if (t.First.empty()) t.First = What;
    };
    std::map<int32_t, bool> judged;
    for (const auto& [before, after, code] : doubts_) {
      bool old = true, done = true;
      for (const auto& [id, state] : before) {
        old = old && read(id) == state;
        done = done && read(id) == after.at(id);
        judged[id] = true;
      }
      if (!old && !done) {
        ++t.Torn;
        note("a write that raised landed in part (row " + std::to_string(before.begin()->first) + ")");
      }
      const bool landed = done && !old;
      if (code == err::DiskWriteFailure) {
        ++t.Failed;
        t.FailedLanded += landed;
        if (landed) note("a write that raised 9218 landed (row " + std::to_string(before.begin()->first) + ")");
      } else if (code == err::CommitInDoubt) {
        ++t.InDoubt;
        t.InDoubtLanded += landed;
      }
    }
    std::map<int32_t, bool> ids;
    for (const auto& [id, state] : now_) ids[id] = true;
    for (const auto& [id, row] : Rows) ids[id] = true;
    for (const auto& [id, unused] : ids) {
      if (judged.count(id)) continue;
      const TState want = Now(id), got = read(id);
      if (got == want) continue;
      const auto past = past_.find(id);
      const bool older = past != past_.end() && std::find(past->second.begin(), past->second.end(), got) != past->second.end();
      if (older || !got) {
        ++t.Lost;
        note("row " + std::to_string(id) + ": an acknowledged change is lost");
      } else {
        ++t.Extra;
        note("row " + std::to_string(id) + ": holds a change never acknowledged");
      }
    }
    return t;
  }

private:
  std::map<int32_t, TState> now_;
  std::map<int32_t, std::vector<TState>> past_;
  struct TRaised {
    TChange Before, After;
    uint32_t Code;  // the engine's error code (0: another exception)
  };
  std::vector<TRaised> doubts_;
};

// The page cache's bound for transactions, for a scope.
class TCacheLimitScope {
public:
  explicit TCacheLimitScope(uint64_t Bytes) : saved_(EngineSettings().TransactionCacheLimit) {
    EngineSettings().TransactionCacheLimit = Bytes;
  }
  ~TCacheLimitScope() { EngineSettings().TransactionCacheLimit = saved_; }
  TCacheLimitScope(const TCacheLimitScope&) = delete;
  TCacheLimitScope& operator=(const TCacheLimitScope&) = delete;

private:
  uint64_t saved_;
};

// A connection with the fixture table open.
struct TConnection {
  explicit TConnection(const std::string& Path) {
    Db.SetDataBaseName(Path);
    Db.Connect();
    Table.SetDataBase(&Db);
    Table.SetTableName("a");
    Table.Open();
  }
  TVrkFile& File() { return Table.RecordMgr->IOInterface->DiskMgr->File; }
  // Closes the table and disconnects; false when either raised.
  bool Close() {
    bool ok = true;
    try {
      Table.Close();
    } catch (const std::exception&) {
      ok = false;
    }
    try {
      Db.Disconnect();
    } catch (const std::exception&) {
      ok = false;
    }
    return ok;
  }
  TVrkDataBase Db;
  TVrkTable Table;
};

struct TCaseResult {
  bool Struck = false, Raised = false;
  int LaterRefused = 0;  // later calls that raised
  bool Broken = false;   // a commit failed after its commit point: the connection refuses work
  uint64_t Before = 0, After = 0;
  TModel::TTally Tally;
  std::string Structure;  // the verifier's report ("" when clean)
};

class AcknowledgedWrites : public ::testing::Test {
protected:
  void SetUp() override {
    plat::file::TSyncOffScope syncOff;
    TVrkDataBase maker;
    maker.SetDataBaseName(base());
    maker.CreateDatabase();
    TVrkDataBase db;
    db.SetDataBaseName(base());
    db.Connect();
    CreateFixtureTable(db, "a");
    TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("a");
    t.Open();
    for (int32_t id = 1; id <= kRows; ++id) {
      baseRows[id] = Row(id, "n", 200 + static_cast<size_t>(id) * 150);
      t.Append();
      Put(t, baseRows[id]);
    }
    t.Close();
    db.Disconnect();
  }

  std::string base() const { return dir.File("base.vrk"); }
  std::string work() const { return dir.File("w.vrk"); }

  // One case: Op on a fresh copy with Mode's fault at change Nth (0: none), then the later
  // writes, the close, a reopen and the judgement.
  TCaseResult Run(TOp Op, const TMode& Mode, uint64_t Nth) {
    for (const char* f : {"w.vrk", "w.jnl", "w.lck"}) fs::remove(dir.File(f));
    fs::copy_file(base(), work());
    plat::file::TFaultPlan plan;
    plan.Suffixes = {".vrk", ".jnl"};
    plan.SyncOff = true;
    plan.Fault = Mode.Fault;
    plan.ShortBytes = 10;  // a part of any write
    plan.Nth = Nth;
    TStickyFaultOps ops(plan, Mode.Sticky);
    TModel model(baseRows);
    TCaseResult r;
    {
      plat::file::TFileOpsScope scope(&ops);
      auto c = std::make_unique<TConnection>(work());
      // A write as the user makes it: a raised post or delete leaves the table browsing, a
      // raised transaction is rolled back (while the fault still holds).
      auto write = [&](const TChange& Change, const std::function<void(TVrkTable&, TVrkDataBase&)>& Work) {
        return model.Write(Change, [&] {
          TVrkTable& t = c->Table;
          TVrkDataBase& db = c->Db;
          try {
            Work(t, db);
          } catch (...) {
            if (t.State() != plat::data::TDataSetState::dsBrowse) t.Cancel();
            if (db.InTransaction()) {
              db.Rollback();  // when it returns, none of the transaction may land
              throw TRolledBack{};
            }
            throw;
          }
        });
      };
      auto appendRow = [&](const TFixtureRow& R) {
        return write({{R.ID, R}}, [&](TVrkTable& t, TVrkDataBase&) {
          t.Append();
          Put(t, R);
        });
      };
      auto editRow = [&](const TFixtureRow& R) {
        return write({{R.ID, R}}, [&](TVrkTable& t, TVrkDataBase&) {
          Find(t, R.ID);
          t.Edit();
          Put(t, R);
        });
      };
      auto deleteRow = [&](int32_t Id) {
        return write({{Id, std::nullopt}}, [&](TVrkTable& t, TVrkDataBase&) {
          Find(t, Id);
          t.Delete();
        });
      };
      auto transaction = [&](const std::vector<TFixtureRow>& Adds, const std::vector<TFixtureRow>& Edits,
                             const std::vector<int32_t>& Deletes) {
        TChange change;
        for (const auto& a : Adds) change[a.ID] = a;
        for (const auto& e : Edits) change[e.ID] = e;
        for (int32_t d : Deletes) change[d] = std::nullopt;
        return write(change, [&](TVrkTable& t, TVrkDataBase& db) {
          db.StartTransaction();
          for (const auto& a : Adds) {
            t.Append();
            Put(t, a);
          }
          for (const auto& e : Edits) {
            Find(t, e.ID);
            t.Edit();
            Put(t, e);
          }
          for (int32_t d : Deletes) {
            Find(t, d);
            t.Delete();
          }
          db.Commit();
        });
      };

      r.Before = ops.Changes();
      bool done = false;
      switch (Op) {
        case TOp::Append: done = appendRow(Row(kNew, "new", 5000)); break;
        case TOp::Edit: done = editRow(Row(kEdit, "edited", 9000)); break;
        case TOp::Delete: done = deleteRow(kDel); break;
        case TOp::Transaction:
          done = transaction({Row(kNew, "new", 5000)}, {Row(kEdit, "edited", 9000)}, {kDel});
          break;
        case TOp::BigTransaction: {
          TCacheLimitScope small(50 * 4096);
          done = transaction({Row(kNew, "new", 300 * 1024)}, {Row(kEdit, "edited", 9000)}, {kDel});
          break;
        }
      }
      r.After = ops.Changes();
      r.Raised = !done;
      r.Struck = ops.Struck();
      ops.Clear();
      // A commit that failed after its commit point leaves the connection refusing work until
      // it is closed: the later writes go through a new one (which recovers the commit).
      r.Broken = c->File().Broken();
      if (r.Broken) {
        c->Close();
        c.reset();
        c = std::make_unique<TConnection>(work());
      }

      // Every later write, the close and the disconnect are acknowledged.
      int refused = 0;
      refused += !appendRow(Row(kLaterNew, "later", 3000));
      refused += !editRow(Row(kLaterEdit, "later", 7000));
      refused += !deleteRow(kLaterDel);
      refused += !transaction({Row(kLaterTxNew, "latertx", 4000)}, {Row(kLaterTxEdit, "latertx", 100)}, {});
      refused += !appendRow(Row(kLaterLast, "last", 1000));
      refused += !c->Close();
      r.LaterRefused = refused;
    }
    // The reopen recovers a journal a broken commit left; then the file is verified.
    plat::file::TSyncOffScope syncOff;
    try {
      TVrkDataBase db;
      db.SetDataBaseName(work());
      db.Connect();
      bool consistent = false;
      const auto rows = ReadFixtureTable(db, "a", consistent);
      db.Disconnect();
      if (!consistent && r.Structure.empty()) r.Structure = "the indexes of the table disagree";
      r.Tally = model.Judge(rows);
    } catch (const std::exception& e) {
      if (r.Structure.empty()) r.Structure = std::string("the table does not read: ") + e.what();
    }
    verify::TDatabaseVerifyOptions options;
    options.Leaks = true;  // blocks of a dropped write must not stay allocated either
    if (r.Structure.empty() && !VerifyDatabaseFile(work(), r.Structure, options) && r.Structure.empty()) r.Structure = "?";
    return r;
  }

  TTempDir dir;
  std::map<int32_t, TFixtureRow> baseRows;
};

TEST_F(AcknowledgedWrites, NoAcknowledgedChangeIsLostAfterAFailedWrite) {
  const int cycles = EnvCycles(1);
  int cases = 0, struck = 0, raised = 0, losing = 0, lost = 0, extra = 0, torn = 0, damaged = 0, refused = 0, broken = 0;
  int failed = 0, failedLanded = 0, inDoubt = 0, inDoubtLanded = 0;
  std::string first;
  for (const auto& op : kOps) {
    const TCaseResult dry = Run(op.Op, kModes[0], 0);
    ASSERT_FALSE(dry.Raised) << op.Name;
    ASSERT_EQ(dry.LaterRefused, 0) << op.Name;
    ASSERT_EQ(dry.Structure, "") << op.Name;
    ASSERT_EQ(dry.Tally.Lost + dry.Tally.Extra + dry.Tally.Torn, 0) << op.Name << ": " << dry.Tally.First;
    const uint64_t window = dry.After - dry.Before;
    ASSERT_GT(window, 0u) << op.Name;
    for (const TMode& mode : kModes) {
      for (uint64_t k = 1; k <= window; ++k) {
        if (!Tried(k, window, cycles)) continue;
        const TCaseResult r = Run(op.Op, mode, dry.Before + k);
        ++cases;
        struck += r.Struck;
        raised += r.Raised;
        broken += r.Broken;
        lost += r.Tally.Lost;
        losing += r.Tally.Lost > 0;
        extra += r.Tally.Extra;
        torn += r.Tally.Torn;
        refused += r.LaterRefused;
        failed += r.Tally.Failed;
        failedLanded += r.Tally.FailedLanded;
        inDoubt += r.Tally.InDoubt;
        inDoubtLanded += r.Tally.InDoubtLanded;
        const bool bad = !r.Structure.empty() || r.Tally.Lost + r.Tally.Extra + r.Tally.Torn + r.Tally.FailedLanded > 0 ||
                         r.LaterRefused > 0;
        damaged += !r.Structure.empty();
        if (bad && first.empty())
          first = std::string(op.Name) + ", " + mode.Name + " at change " + std::to_string(k) + " of " +
                  std::to_string(window) + ": " +
                  (r.Structure.empty() ? r.Tally.First.empty() ? "later writes refused" : r.Tally.First
                                       : "structure: " + r.Structure);
      }
    }
    std::printf("[ sweep    ] %s: %llu file changes\n", op.Name, static_cast<unsigned long long>(window));
  }
  std::printf("[ sweep    ] %d cases, %d struck, %d writes raised, %d connections broken; acknowledged changes "
              "lost %d (in %d cases), extra %d, torn %d, files failing the verifier %d, later calls refused %d\n",
              cases, struck, raised, broken, lost, losing, extra, torn, damaged, refused);
  std::printf("[ sweep    ] raised 9218 (nothing lands) %d, of them landed %d; raised 9223 (in doubt) %d, of them "
              "landed %d\n",
              failed, failedLanded, inDoubt, inDoubtLanded);
  EXPECT_EQ(struck, cases);
  EXPECT_EQ(lost, 0) << first;
  EXPECT_EQ(extra, 0) << first;
  EXPECT_EQ(torn, 0) << first;
  EXPECT_EQ(damaged, 0) << first;
  EXPECT_EQ(refused, 0) << first;
  EXPECT_EQ(failedLanded, 0) << first;
}

}  // namespace

namespace {

// A record copy that starts its own transaction (CopyRawTableData outside one) and fails at a
// commit ends that transaction: the connection is left without one, and a later write is
// acknowledged and durable.
TEST_F(AcknowledgedWrites, ACopyFailingAtACommitEndsTheTransactionItStarted) {
  const std::string empty = dir.File("empty.vrk"), dest = dir.File("d.vrk");
  {
    plat::file::TSyncOffScope syncOff;
    TVrkDataBase maker;
    maker.SetDataBaseName(empty);
    maker.CreateDatabase();
    TVrkDataBase db;
    db.SetDataBaseName(empty);
    db.Connect();
    CreateFixtureTable(db, "a");
    db.Disconnect();
  }
  // The copy of base's rows into an empty d.vrk, with ENOSPC at change Nth of d.vrk or its
  // journal (0: none), and a row posted after it; returns the changes before the copy.
  struct TCopyRun {
    uint64_t Before = 0;
    uint32_t Copy = 0;
    bool InTransaction = false;
    uint32_t Later = 0;
  };
  auto run = [&](uint64_t Nth) {
    for (const char* f : {"d.vrk", "d.jnl", "d.lck"}) fs::remove(dir.File(f));
    fs::copy_file(empty, dest);
    plat::file::TFaultPlan plan;
    plan.Suffixes = {"d.vrk", "d.jnl"};
    plan.SyncOff = true;
    plan.Fault = TFault::FailENOSPC;
    plan.Nth = Nth;
    plat::file::TFaultFileOps ops(plan);
    plat::file::TFileOpsScope scope(&ops);
    TCopyRun r;
    TConnection from(base()), to(dest);
    TInternalFields& fields = *to.Table.TableDef->InternalFields;
    for (int32_t i = 0; i < fields.Count(); ++i) fields.GetItem(i)->SourceField = fields.GetItem(i)->FieldName;
    r.Before = ops.Changes();
    r.Copy = ErrorCodeOf([&] { from.Table.CopyRawTableData(&to.Table); });
    r.InTransaction = to.Db.InTransaction();
    r.Later = ErrorCodeOf([&] {
      to.Table.Append();
      Put(to.Table, Row(500, "later", 2000));
    });
    EXPECT_TRUE(from.Close());
    EXPECT_TRUE(to.Close());
    return r;
  };
  auto rows = [&] {
    TVrkDataBase db;
    db.SetDataBaseName(dest);
    db.Connect();
    bool consistent = false;
    auto read = ReadFixtureTable(db, "a", consistent);
    db.Disconnect();
    EXPECT_TRUE(consistent);
    return read;
  };
  const TCopyRun dry = run(0);
  ASSERT_EQ(dry.Copy, 0u);
  ASSERT_EQ(rows().size(), static_cast<size_t>(kRows) + 1);
  const TCopyRun r = run(dry.Before + 1);  // the first commit's journal
  EXPECT_EQ(r.Copy, err::DiskWriteFailure);
  EXPECT_FALSE(r.InTransaction);
  EXPECT_EQ(r.Later, 0u);
  std::map<int32_t, TFixtureRow> expected{{500, Row(500, "later", 2000)}};
  EXPECT_EQ(rows(), expected);
  std::string report;
  EXPECT_TRUE(VerifyDatabaseFile(dest, report)) << report;
}

}  // namespace
