// Lock file, lock managers and share modes, with real separate processes where the
// behaviour depends on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <random>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "StorageTestSupport.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkLock.h"
#include "platform/file/OsFile.h"

using namespace sarnov;
using namespace sarnov::storagetest;

namespace {

uint32_t ErrorCodeOf(const std::function<void()>& F, std::string* Custom = nullptr) {
  try {
    F();
  } catch (const EVrkDatabaseError& e) {
    if (Custom) *Custom = e.CustomMsg();
    return e.ErrorCode();
  }
  return 0;
}

class LockTest : public ::testing::Test {
protected:
  void SetUp() override {
    db = dir.File("shop.vrk");
    CreateDatabase(db);
  }
  TTempDir dir;
  std::string db;
};

}  // namespace

TEST(LockFileName, FollowsTheDatabaseName) {
  struct Case {
    const char* db;
    const char* lck;
  } cases[] = {
      {"/d/shop.vrk", "/d/shop.lck"},
      {"/d/SHOP.VRK", "/d/SHOP.lck"},
      {"/d/orders.dat", "/d/orders_dat.lck"},
      {"/d/a.b.c", "/d/a_b.c.lck"},
      {"/d/plain", "/d/plain.lck"},
      {"/data.vrk/orders", "/data.vrk/orders.lck"},
      {"/x.y/orders.dat", "/x.y/orders_dat.lck"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeLockFileName(c.db), c.lck) << c.db;
  EXPECT_EQ(MakeCommaText({"host", "John Smith"}), "host,\"John Smith\"");
}

TEST_F(LockTest, TwoConnectionsInOneProcessExcludeEachOther) {
  TDiskMgr a, b;
  OpenFast(a, db);
  OpenFast(b, db);
  EXPECT_EQ(a.LockTable(1, kLockWrite), kLockWrite);
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { b.LockTable(1, kLockRead); }, &custom), err::LockTimeout);
  EXPECT_EQ(custom, "A read lock could not be obtained on the table");
  a.UnlockTable(1);
  EXPECT_EQ(b.LockTable(1, kLockRead), kLockRead);
  // Both connections of one user share one slot and hold different connection bytes.
  EXPECT_NE(a.UserMonitor->ConnectionLock, b.UserMonitor->ConnectionLock);
  EXPECT_EQ(a.UserMonitor->ConnectionLock & ~0xFFFu, b.UserMonitor->ConnectionLock & ~0xFFFu);
}

TEST_F(LockTest, ReadThenWriteUpgradesInPlaceAndUnlockReleasesAll) {
  TDiskMgr a, b;
  OpenFast(a, db);
  OpenFast(b, db);
  EXPECT_EQ(a.LockTable(3, kLockRead), kLockRead);
  EXPECT_EQ(a.LockTable(3, kLockWrite), kLockWrite);  // the upgraded lock is reported as a write lock
  EXPECT_EQ(a.TableLockMgr->LockType(3), kLockWrite);
  EXPECT_EQ(a.TableLockMgr->Locks.Items.size(), 3u);  // read byte plus the parts before and after
  EXPECT_EQ(ErrorCodeOf([&] { b.LockTable(3, kLockRead); }), err::LockTimeout);
  a.UnlockTable(3);
  EXPECT_TRUE(a.TableLockMgr->Locks.Items.empty());
  EXPECT_EQ(b.LockTable(3, kLockWrite), kLockWrite);
}

TEST(LockCollection, ReportsTheStrongestLockOfAnObject) {
  TLockCollection c;
  EXPECT_EQ(c.LockTypeOf(4), kLockNone);
  c.AddLock(4, kTableLockBase + 4 * kTableLockRegion + 100, kLockRead, 1);
  EXPECT_EQ(c.LockTypeOf(4), kLockRead);
  // An upgrade adds the parts before and after the read byte as write items.
  c.AddLock(4, kTableLockBase + 4 * kTableLockRegion, kLockWrite, 100);
  c.AddLock(9, kTableLockBase + 9 * kTableLockRegion, kLockRead, 1);
  EXPECT_EQ(c.LockTypeOf(4), kLockWrite);
  EXPECT_EQ(c.LockTypeOf(9), kLockRead);
}

// Items removed in any order leave every other object's lookups right (the collection keeps an
// index of each object's latest item, which a removal shifts).
TEST(LockCollection, LookupsStayRightAsItemsComeAndGo) {
  std::mt19937 rng(20261215);
  TLockCollection c;
  std::map<uint32_t, std::vector<int>> model;  // object -> types held
  for (int step = 0; step < 4000; ++step) {
    const uint32_t id = rng() % 64;
    if (rng() % 3 != 0 || c.Items.empty()) {
      const int type = rng() % 2 ? kLockRead : kLockWrite;
      c.AddLock(id, kRecordLockBase + id, type, 1);
      model[id].push_back(type);
    } else {
      const size_t at = rng() % c.Items.size();
      std::vector<int>& held = model[c.Items[at].ID];
      held.erase(std::find(held.begin(), held.end(), c.Items[at].LockType));
      c.Remove(at);
    }
    for (uint32_t probe : {id, static_cast<uint32_t>(rng() % 64)}) {
      const std::vector<int>& held = model[probe];
      const int strongest = held.empty() ? kLockNone : *std::max_element(held.begin(), held.end());
      ASSERT_EQ(c.LockTypeOf(probe), strongest) << "step " << step << " object " << probe;
      for (int type : {kLockRead, kLockWrite}) {
        TLockItem* found = c.FindLock(probe, type);
        const bool has = std::find(held.begin(), held.end(), type) != held.end();
        ASSERT_EQ(found != nullptr, has) << "step " << step << " object " << probe;
        if (found) {
          EXPECT_EQ(found->ID, probe);
          EXPECT_EQ(found->LockType, type);
        }
      }
      ASSERT_EQ(c.Holds(probe), !held.empty());
    }
  }
  c.Clear();
  EXPECT_FALSE(c.Holds(0));
  EXPECT_EQ(c.LockTypeOf(1), kLockNone);
}

namespace {

// A table lock manager that reports every lock attempt (from the thread making it).
class THookedLockMgr : public TWinLockMgr {
public:
  using TWinLockMgr::TWinLockMgr;
  std::function<void(uint32_t Address, uint32_t Size, bool Got)> OnLock;
  bool LockRegion(uint32_t Address, uint32_t Size, int Type) override {
    const bool got = TWinLockMgr::LockRegion(Address, Size, Type);
    if (OnLock) OnLock(Address, Size, got);
    return got;
  }
};

// Table lock managers on separate descriptions of one lock file, as separate connections have,
// with gates and upgrade bytes.
struct TTableManagers {
  TTableManagers(const std::string& Path, int Count) {
    for (int i = 0; i < Count; ++i) {
      fds.push_back(::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
      auto m = std::make_unique<THookedLockMgr>(fds.back(), kTableLockBase, kTableLockRegion);
      m->SetGateBase(kTableGateBase);
      m->SetUpgradeBase(kTableUpgradeBase);
      m->SetRetryMaximum(1000000);  // waits that end only when the lock comes free
      m->SetRetryInterval(1);
      mgrs.push_back(std::move(m));
    }
  }
  ~TTableManagers() {
    mgrs.clear();
    for (int fd : fds) ::close(fd);
  }
  std::vector<int> fds;
  std::vector<std::unique_ptr<THookedLockMgr>> mgrs;
};

void WaitUntil(const std::function<bool()>& Done) {
  while (!Done()) std::this_thread::yield();
}

}  // namespace

// An upgrade that meets the gate held (a reader passing it) takes it as soon as it is free and
// keeps it while it waits, so readers arriving meanwhile wait behind it.
TEST_F(LockTest, AnUpgradeHoldsTheGateWhileItWaitsForReaders) {
  TTableManagers m(dir.File("gate.lck"), 3);
  THookedLockMgr& up = *m.mgrs[0];
  THookedLockMgr& reader = *m.mgrs[1];
  THookedLockMgr& late = *m.mgrs[2];
  late.SetRetryMaximum(0);  // one try
  const uint32_t region = up.LockAddress(7), gate = kTableGateBase + 7;
  std::atomic<int> regionTries{0};
  up.OnLock = [&](uint32_t Address, uint32_t Size, bool) {
    if (Address == region && Size == kTableLockRegion) ++regionTries;
  };
  up.SetReadLock(7, 1);
  reader.SetReadLock(7, 1);
  // Another reader is passing the gate just as the upgrade starts.
  const int passing = ::open(dir.File("gate.lck").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(plat::file::LockRange(passing, gate, 1, false));
  std::atomic<uint32_t> result{~0u};
  std::thread t([&] { result = ErrorCodeOf([&] { up.SetWriteLock(7, 0); }); });
  WaitUntil([&] { return regionTries >= 1; });  // the upgrade is waiting
  plat::file::UnlockRange(passing, gate, 1);
  ::close(passing);
  // Two more tries of the region: the second comes after a try of the gate made once it was free.
  const int seen = regionTries;
  WaitUntil([&] { return regionTries >= seen + 2; });
  const uint32_t lateRead = ErrorCodeOf([&] { late.SetReadLock(7, 1); });
  EXPECT_EQ(lateRead, err::LockTimeout) << "a new reader got past the waiting upgrade";
  late.Unlock(7);
  reader.Unlock(7);
  t.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(up.LockType(7), kLockWrite);
  EXPECT_EQ(ErrorCodeOf([&] { late.SetReadLock(7, 1); }), err::LockTimeout);
  up.Unlock(7);
  EXPECT_TRUE(late.SetReadLock(7, 1));
}

// Two holders of read locks upgrading at once can never both win: the second gives way at once
// (without waiting for the region) with 10249 and keeps its read lock; once it lets go, the
// first gets its write lock.
TEST_F(LockTest, OfTwoUpgradersOfOneTableTheFirstWins) {
  TTableManagers m(dir.File("upgrade.lck"), 2);
  THookedLockMgr& first = *m.mgrs[0];
  THookedLockMgr& second = *m.mgrs[1];
  second.SetRetryMaximum(200);
  const uint32_t region = first.LockAddress(7);
  std::atomic<int> firstTries{0}, secondTries{0};
  first.OnLock = [&](uint32_t Address, uint32_t Size, bool) {
    if (Address == region && Size == kTableLockRegion) ++firstTries;
  };
  second.OnLock = [&](uint32_t Address, uint32_t Size, bool) {
    if (Address == region && Size == kTableLockRegion) ++secondTries;
  };
  first.SetReadLock(7, 1);
  second.SetReadLock(7, 1);
  std::atomic<uint32_t> result{~0u};
  std::thread t([&] { result = ErrorCodeOf([&] { first.SetWriteLock(7, 0); }); });
  WaitUntil([&] { return firstTries >= 1; });  // the first upgrade is waiting
  EXPECT_EQ(ErrorCodeOf([&] { second.SetWriteLock(7, 0); }), err::LockTimeout);
  EXPECT_EQ(secondTries, 0) << "the second upgrade waited for a region it could never get";
  EXPECT_EQ(second.LockType(7), kLockRead);
  EXPECT_EQ(result, ~0u);  // the first still waits
  second.Unlock(7);
  t.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(first.LockType(7), kLockWrite);
}

TEST_F(LockTest, ClosingAnotherDescriptorKeepsOurLocks) {
  TDiskMgr a;
  OpenFast(a, db);
  a.LockTable(1, kLockWrite);
  // Descriptors of the same files opened and closed elsewhere in this process.
  ::close(::open(db.c_str(), O_RDWR));
  ::close(::open(MakeLockFileName(db).c_str(), O_RDWR));
  {
    TDiskMgr other;
    OpenFast(other, db);
    other.LockTable(2, kLockWrite);
  }
  std::string last;
  TWorker blocked({db, "retry:3:1", "open", "read-lock:1"});
  EXPECT_EQ(blocked.Finish(&last), 3);
  EXPECT_EQ(last, "ERR 10249");
  a.UnlockTable(1);
  TWorker free({db, "retry:3:1", "open", "read-lock:1"});
  EXPECT_EQ(free.Finish(&last), 0) << last;
}

TEST_F(LockTest, ReadLocksShareAndAWriteLockTimesOut) {
  TDiskMgr a;
  OpenFast(a, db);
  a.LockTable(1, kLockRead);
  TWorker reader({db, "retry:3:1", "open", "read-lock:1", "ready"});
  ASSERT_EQ(reader.ReadLine(), "READY");
  TDiskMgr c;
  OpenFast(c, db);
  a.UnlockTable(1);  // the other process's read lock alone still blocks a writer
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { c.LockTable(1, kLockWrite); }, &custom), err::LockTimeout);
  EXPECT_EQ(custom, "A write lock could not be obtained on the table");
  EXPECT_EQ(c.LockTable(1, kLockRead), kLockRead);
  EXPECT_EQ(reader.Finish(), 0);
  c.LockTable(1, kLockWrite);  // an upgrade of the held read lock
  EXPECT_NE(c.TableLockMgr->Locks.FindLock(1, kLockWrite), nullptr);
  TWorker late({db, "retry:2:1", "open", "read-lock:1"});
  EXPECT_EQ(late.Finish(), 3);
}

TEST_F(LockTest, KilledProcessSlotIsClearedAndLastCloseDeletesTheLockFile) {
  const std::string lck = MakeLockFileName(db);
  TWorker ghost({db, "monitor:ghost", "ready"});
  ASSERT_EQ(ghost.ReadLine(), "READY");
  auto before = ReadAll(lck);
  ASSERT_GE(before.size(), 8192u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&before[4096])), "worker-host,ghost");
  ghost.Kill();

  int dbFd = ::open(db.c_str(), O_RDWR);
  {
    TDBUserMonitor m(dbFd, lck);
    m.SetMutexRetry(200, 1);
    m.Open("alice", "host");
    auto during = ReadAll(lck);
    ASSERT_EQ(during.size(), 12288u);  // the dead slot is not reused before a count
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&during[8192])), "host,alice");
    m.Close();
  }
  EXPECT_NE(::access(lck.c_str(), F_OK), 0) << "the last close deletes the lock file";
  ::close(dbFd);
}

TEST_F(LockTest, CloseKeepsTheSlotOfALiveConnection) {
  const std::string lck = MakeLockFileName(db);
  TWorker other({db, "monitor:bob", "ready"});
  ASSERT_EQ(other.ReadLine(), "READY");
  int dbFd = ::open(db.c_str(), O_RDWR);
  TDBUserMonitor m(dbFd, lck);
  m.SetMutexRetry(200, 1);
  m.Open("alice", "host");
  m.Close();
  auto after = ReadAll(lck);
  ASSERT_GE(after.size(), 8192u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[4096])), "worker-host,bob");
  EXPECT_EQ(after[8192], 0);  // our own slot zeroed
  EXPECT_EQ(other.Finish(), 0);
  EXPECT_NE(::access(lck.c_str(), F_OK), 0);
  ::close(dbFd);
}

TEST_F(LockTest, OversizedLockFileIsRefused) {
  const std::string lck = MakeLockFileName(db);
  int fd = ::open(lck.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_EQ(::ftruncate(fd, kLockFileSizeLimit), 0);
  ::close(fd);
  TDiskMgr a;
  EXPECT_EQ(ErrorCodeOf([&] { OpenFast(a, db); }), 9486u);
  EXPECT_FALSE(a.IsOpen());
}

TEST_F(LockTest, ExclusiveOpenRefusesASecondOpen) {
  {
    TDiskMgr a, b;
    OpenFast(a, db, true);
    std::string custom;
    EXPECT_EQ(ErrorCodeOf([&] { OpenFast(b, db); }, &custom), err::CannotOpenFile);
    EXPECT_EQ(custom.rfind("Unable to open file. Error type of: ", 0), 0u) << custom;
    std::string last;
    TWorker w({db, "open"});
    EXPECT_EQ(w.Finish(&last), 3);
    EXPECT_EQ(last, "ERR 8449");
  }
  TWorker holder({db, "open-exclusive", "ready"});
  ASSERT_EQ(holder.ReadLine(), "READY");
  TDiskMgr c;
  EXPECT_EQ(ErrorCodeOf([&] { OpenFast(c, db); }), err::CannotOpenFile);
  EXPECT_EQ(holder.Finish(), 0);
  OpenFast(c, db);  // free again once the holder has closed
  // A shared open also keeps an exclusive one out.
  TWorker excl({db, "open-exclusive"});
  EXPECT_EQ(excl.Finish(), 3);
}

TEST_F(LockTest, FourProcessesIncrementUnderATableWriteLock) {
  uint32_t addr;
  {
    TDiskMgr d;
    OpenFast(d, db);
    addr = d.AllocatePages(1, afCached, puRecord, 1, nullptr);
  }
  const std::string inc = "increment:" + std::to_string(addr) + ":2000";
  std::vector<std::unique_ptr<TWorker>> workers;
  for (int i = 0; i < 4; ++i) workers.push_back(std::make_unique<TWorker>(std::vector<std::string>{db, "retry:1000000:0", "open", inc}));
  for (auto& w : workers) {
    std::string last;
    EXPECT_EQ(w->Finish(&last), 0) << last;
  }
  auto bytes = ReadAll(db);
  EXPECT_EQ(U32(bytes, addr), 8000u);
  EXPECT_NE(::access(MakeLockFileName(db).c_str(), F_OK), 0);
}

TEST_F(LockTest, ReadOnlyOpenStillTakesLocks) {
  TDiskMgr ro, rw;
  ro.SetOpenMode(fmOpenRead | fmShareDenyNone);
  ro.SetFileName(db);
  ro.SetLockRetryMaximum(3);
  ro.SetLockRetryInterval(1);
  ro.Open();
  ASSERT_TRUE(ro.UseLocks);
  EXPECT_EQ(ro.LockTable(1, kLockWrite), kLockWrite);
  OpenFast(rw, db);
  EXPECT_EQ(ErrorCodeOf([&] { rw.LockTable(1, kLockRead); }), err::LockTimeout);
  std::vector<uint8_t> page(4096, 1);
  EXPECT_EQ(ErrorCodeOf([&] { ro.WritePages(0, 1, page.data(), 0, afCached); }), err::DiskWriteFailure);
  ro.ReadPages(0, 1, page.data(), 0, afCached);  // the failed write is not served from the cache
  EXPECT_EQ(page[4], 0);
}

TEST_F(LockTest, OpenCloseRacesNeverSplitTheLockFile) {
  // Every cycle opens (perhaps creating the lock file), locks, increments and closes
  // (perhaps deleting it). Two lock files alive at once would lose increments.
  uint32_t addr;
  {
    TDiskMgr d;
    OpenFast(d, db);
    addr = d.AllocatePages(1, afCached, puRecord, 1, nullptr);
  }
  const std::string cycle = "cycle:" + std::to_string(addr) + ":150";
  std::vector<std::unique_ptr<TWorker>> workers;
  for (int i = 0; i < 4; ++i)
    workers.push_back(std::make_unique<TWorker>(std::vector<std::string>{db, "retry:1000000:0", cycle}));
  for (auto& w : workers) {
    std::string last;
    EXPECT_EQ(w->Finish(&last), 0) << last;
  }
  EXPECT_EQ(U32(ReadAll(db), addr), 600u);
  EXPECT_NE(::access(MakeLockFileName(db).c_str(), F_OK), 0);
}

TEST_F(LockTest, LocksGoWhenTheHeaderCannotBeReadAgain) {
  // A rollback whose header re-read times out still ends the transaction's locks.
  TDiskMgr a, b;
  OpenFast(a, db);
  OpenFast(b, db);
  a.StartTransaction();
  a.LockTable(5, kLockWrite);
  a.LockRecord(77, 5);
  b.LockHeader();
  EXPECT_EQ(ErrorCodeOf([&] { a.Rollback(); }), err::LockTimeout);
  EXPECT_FALSE(a.InTransaction());
  EXPECT_FALSE(a.HeaderLocked);
  for (auto* mgr : {a.TableLockMgr.get(), a.RecordLockMgr.get(), a.TransactionLockMgr.get()})
    EXPECT_TRUE(mgr->Locks.Items.empty());
  b.UnlockHeader();
  EXPECT_EQ(b.LockTable(5, kLockWrite), kLockWrite);
  EXPECT_EQ(b.LockRecord(77, 5), kLockWrite);
  // A header lock whose header read fails is given back at once.
  ASSERT_EQ(::truncate(db.c_str(), 1000), 0);
  EXPECT_EQ(ErrorCodeOf([&] { a.AllocatePages(1, afCached, puRecord, 1, nullptr); }), err::DiskReadFailure);
  EXPECT_FALSE(a.HeaderLocked);
  EXPECT_EQ(a.TableLockMgr->LockType(0), kLockNone);
}

TEST_F(LockTest, AFullConnectionSlotIsRefused) {
  const std::string lck = MakeLockFileName(db);
  int dbFd = ::open(db.c_str(), O_RDWR);
  TDBUserMonitor first(dbFd, lck);
  first.SetMutexRetry(200, 1);
  first.Open("alice", "host");
  ASSERT_EQ(first.ConnectionLock, 4096u + kConnectionLockOffset);
  // Every other connection byte of alice's slot held through another description.
  int other = ::open(lck.c_str(), O_RDWR);
  ASSERT_TRUE(plat::file::LockRange(other, first.ConnectionLock + 1, kLockSlotSize - 1, true));
  TDBUserMonitor second(dbFd, lck);
  second.SetMutexRetry(200, 1);
  EXPECT_EQ(ErrorCodeOf([&] { second.Open("alice", "host"); }), 9486u);
  EXPECT_FALSE(second.IsOpen());
  ::close(other);
  second.Open("alice", "host");  // a byte is free again
  EXPECT_NE(second.ConnectionLock, 0u);
  second.Close();
  first.Close();
  ::close(dbFd);
}

TEST_F(LockTest, ARetryMaximumOfZeroStillTriesOnce) {
  TDiskMgr a, b;
  OpenFast(a, db);
  OpenFast(b, db);
  a.SetLockRetryMaximum(0);
  b.SetLockRetryMaximum(0);
  EXPECT_EQ(a.LockTable(3, kLockRead), kLockRead);  // a free table is taken at the first try
  EXPECT_EQ(ErrorCodeOf([&] { b.LockTable(3, kLockWrite); }), err::LockTimeout);  // a taken one fails at once
  a.UnlockTable(3);
  EXPECT_EQ(b.LockTable(3, kLockWrite), kLockWrite);
}

TEST_F(LockTest, TransactionLockRetriesFollowTheSettings) {
  TDiskMgr a, b;
  a.SetFileName(db);
  a.Open();  // the default 10 x 200 ms
  EXPECT_EQ(a.TransactionLockMgr->RetryMaximum, 20);
  EXPECT_GE(a.TransactionLockMgr->RetryInterval, 80);
  EXPECT_LT(a.TransactionLockMgr->RetryInterval, 120);
  a.SetLockRetryMaximum(3);
  a.SetLockRetryInterval(1);
  EXPECT_EQ(a.TransactionLockMgr->RetryMaximum, 6);
  EXPECT_EQ(a.TableLockMgr->RetryMaximum, 3);
  OpenFast(b, db);
  a.StartTransaction();
  a.LockTable(1, kLockWrite);  // holds table 1's transaction byte
  b.StartTransaction();
  EXPECT_EQ(ErrorCodeOf([&] { b.LockTable(1, kLockWrite); }), err::LockTimeout);
  b.Rollback();
  a.Commit();
}

namespace {

// A record lock the connection cannot get: its error code, and the text it carried.
uint32_t RecordLockRefused(TDiskMgr& D, uint32_t Record, uint32_t Table, std::string* Text = nullptr) {
  return ErrorCodeOf([&] { D.LockRecord(Record, Table); }, Text);
}

void LockRecords(TDiskMgr& D, uint32_t Table, uint32_t First, uint32_t Count) {
  for (uint32_t r = First; r < First + Count; ++r) D.LockRecord(r, Table);
}

}  // namespace

// A connection without locks (a file it may not write) has no granted lock to tell it that
// another connection changed the file: each lock it asks for reads the page map and the global
// header again, so pages another connection allocated meanwhile are seen as theirs.
TEST_F(LockTest, AConnectionWithoutLocksSeesPagesAllocatedMeanwhile) {
  TDiskMgr writer, reader;
  OpenFast(writer, db);
  OpenFast(reader, db);
  reader.UseLocks = false;  // as opened on a file it may not write
  reader.View.TrackLength(false);
  const uint32_t first = writer.AllocatePages(1, afCached, puRecord, 1, nullptr);
  uint16_t entry = 0;
  reader.LockTable(1, kLockRead);
  ASSERT_TRUE(reader.PageMapEntry(first, entry));
  EXPECT_EQ(entry, 1 * 16 + puRecord);
  reader.UnlockTable(1);
  // Enough pages to need a second map page: the header's map count moves too.
  const uint32_t many = writer.MapPageMgr->EntriesPerPage + 10;
  const uint32_t later = writer.AllocatePages(2, afCached, puRecord, many, nullptr);
  reader.LockTable(2, kLockRead);
  reader.ReadLockHeader();  // as a statement reads the header
  ASSERT_TRUE(reader.PageMapEntry(later + (many - 1) * 4096, entry));
  EXPECT_EQ(entry, 2 * 16 + puRecord);
  ASSERT_TRUE(reader.PageMapEntry(first, entry));
  EXPECT_EQ(entry, 1 * 16 + puRecord);
  reader.UnlockHeader();
}

namespace {

// A party of the circle tests: a forked process with its own connection, doing one step a line
// from the test ("go") and answering "ok" or "err <code> <text>" for each.
class TParty {
public:
  TParty(const std::string& Db, std::vector<std::function<void(TDiskMgr&)>> Steps) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(in[1]);
      ::close(out[0]);
      TDiskMgr d;
      OpenFast(d, Db);
      d.SetLockRetryMaximum(600000);  // 10 minutes: only a circle ends a wait early
      auto say = [&](const std::string& Line) { (void)!::write(out[1], (Line + "\n").data(), Line.size() + 1); };
      say("ready");
      for (auto& step : Steps) {
        char c;
        if (::read(in[0], &c, 1) != 1) ::_exit(1);
        try {
          step(d);
          say("ok");
        } catch (const EVrkDatabaseError& e) {
          say("err " + std::to_string(e.ErrorCode()) + " " + e.CustomMsg());
        }
      }
      char c;
      while (::read(in[0], &c, 1) == 1) {}  // until the test lets go
      ::_exit(0);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    EXPECT_EQ(Line(), "ready");
  }
  ~TParty() {
    ::close(to_);
    ::waitpid(pid_, nullptr, 0);
    ::close(from_);
  }
  void Go() { (void)!::write(to_, "g", 1); }
  std::string Line() {
    std::string line;
    char c;
    while (::read(from_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  int Fd() const { return from_; }

private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// Until Count connections show a lock wait in the lock file.
void WaitForWaiters(const std::string& Db, int Count) {
  const int fd = ::open(MakeLockFileName(Db).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  TLockCircles look;
  ASSERT_TRUE(look.Join(fd));
  for (;;) {
    int seen = 0;
    for (uint32_t p = 0; p < kLockParties; ++p) {
      uint32_t table = 0;
      TLockCircles::TWait kind;
      if (look.WaitOf(p, table, kind)) ++seen;
    }
    if (seen >= Count) break;
    std::this_thread::yield();
  }
  look.Leave();
  ::close(fd);
}

}  // namespace

// Below the threshold a transaction locks only the records it touched; past it, the table's
// records as a whole (other connections' record locks of that table fail with the record-lock
// code and text) and it takes no more record bytes; other tables stay free, and the commit gives
// everything back. Two connections of one process exclude each other as two processes do.
TEST_F(LockTest, ATransactionPastTheThresholdHoldsTheTablesRecords) {
  TDiskMgr a, b;
  OpenFast(a, db);
  OpenFast(b, db);
  a.StartTransaction();
  LockRecords(a, 5, 1000, 10);
  std::string text;
  EXPECT_EQ(RecordLockRefused(b, 1005, 5, &text), err::LockTimeout);
  EXPECT_EQ(text, ResText(rs::RecordLock));
  EXPECT_EQ(b.LockRecord(1100, 5), kLockWrite);  // an untouched record of the same table
  b.UnlockRecord(1100);
  EXPECT_FALSE(a.RecordLocks().Escalated(5));

  LockRecords(a, 5, 1010, kRecordEscalationThreshold);
  EXPECT_TRUE(a.RecordLocks().Escalated(5));
  EXPECT_EQ(a.RecordLockMgr->Locks.Items.size(), kRecordEscalationThreshold);  // none taken since
  text.clear();
  EXPECT_EQ(RecordLockRefused(b, 1100, 5, &text), err::LockTimeout);
  EXPECT_EQ(text, ResText(rs::RecordLock));
  EXPECT_EQ(RecordLockRefused(b, 900000, 5), err::LockTimeout);
  EXPECT_EQ(b.LockRecord(900100, 6), kLockWrite);  // another table's records stay free
  b.UnlockRecord(900100);
  EXPECT_EQ(a.LockRecord(900000, 5), kLockWrite);  // answered from the escalation
  a.Commit();
  EXPECT_TRUE(a.RecordLockMgr->Locks.Items.empty());
  EXPECT_FALSE(a.RecordLocks().Escalated(5));
  EXPECT_EQ(b.LockRecord(1005, 5), kLockWrite);
  EXPECT_EQ(b.LockRecord(1100, 5), kLockWrite);
  // Outside a transaction record locks are never escalated, and the table's intention byte goes
  // with its last record: a transaction can escalate at once afterwards.
  LockRecords(b, 5, 2000, kRecordEscalationThreshold + 10);
  EXPECT_FALSE(b.RecordLocks().Escalated(5));
  b.UnlockRecord(1005);
  b.UnlockRecord(1100);
  for (uint32_t r = 2000; r < 2000 + kRecordEscalationThreshold + 10; ++r) b.UnlockRecord(r);
  a.StartTransaction();
  LockRecords(a, 5, 1000, kRecordEscalationThreshold);
  EXPECT_TRUE(a.RecordLocks().Escalated(5));
  a.Rollback();
  EXPECT_EQ(b.LockRecord(1005, 5), kLockWrite);
}

// An edit in progress in another process keeps its record: the transaction's escalation waits
// (it goes on with record locks, and the edited record stays refused to it), and is had at the
// next try once the edit is over. After the commit the table is free again.
TEST_F(LockTest, AnEditInProgressDefersAnotherProcesssEscalation) {
  TDiskMgr b;
  OpenFast(b, db);
  EXPECT_EQ(b.LockRecord(5000, 5), kLockWrite);  // an edit, outside a transaction
  const std::string n = std::to_string(kRecordEscalationThreshold);
  TWorker w({db, "retry:3:1", "open", "begin", "records:5:1000:" + n, "escalated:5", "try-record:5:5000", "ready",
             "records:5:2000:" + n, "escalated:5", "ready", "commit", "ready"});
  EXPECT_EQ(w.ReadLine(), "ESCALATED 0");
  EXPECT_EQ(w.ReadLine(), "CODE " + std::to_string(err::LockTimeout));
  ASSERT_EQ(w.ReadLine(), "READY");
  EXPECT_EQ(RecordLockRefused(b, 1000, 5), err::LockTimeout);  // its records are locked
  EXPECT_EQ(b.LockRecord(1500, 5), kLockWrite);                 // the others are not
  b.UnlockRecord(1500);
  b.UnlockRecord(5000);  // the edit is posted
  w.Go();
  EXPECT_EQ(w.ReadLine(), "ESCALATED 1");
  ASSERT_EQ(w.ReadLine(), "READY");
  std::string text;
  EXPECT_EQ(RecordLockRefused(b, 5000, 5, &text), err::LockTimeout);
  EXPECT_EQ(text, ResText(rs::RecordLock));
  w.Go();
  ASSERT_EQ(w.ReadLine(), "READY");  // committed
  EXPECT_EQ(b.LockRecord(5000, 5), kLockWrite);
  EXPECT_EQ(b.LockRecord(1000, 5), kLockWrite);
  std::string last;
  EXPECT_EQ(w.Finish(&last), 0);
  EXPECT_EQ(last, "OK");
}

// A process killed while it holds a table's records as a whole leaves nothing locked.
TEST_F(LockTest, AKilledEscalatedTransactionLeavesNoLocks) {
  TWorker w({db, "retry:3:1", "open", "begin", "records:7:1000:" + std::to_string(kRecordEscalationThreshold + 44),
             "escalated:7", "ready"});
  EXPECT_EQ(w.ReadLine(), "ESCALATED 1");
  ASSERT_EQ(w.ReadLine(), "READY");
  TDiskMgr b;
  OpenFast(b, db);
  EXPECT_EQ(RecordLockRefused(b, 99, 7), err::LockTimeout);
  w.Kill();
  EXPECT_EQ(b.LockRecord(99, 7), kLockWrite);
  EXPECT_EQ(b.LockRecord(1000, 7), kLockWrite);
  b.UnlockRecord(99);
  b.UnlockRecord(1000);
  b.StartTransaction();
  LockRecords(b, 7, 2000, kRecordEscalationThreshold);
  EXPECT_TRUE(b.RecordLocks().Escalated(7));
  b.Rollback();
}

// A committing transaction that wrote table 1 and read table 2, a read scope in another process
// holding 1 and asking for 2, and a writer outside any transaction holding 2's gate while it
// waits for the transaction's read lock: a circle of three. Exactly one gives way, with the
// circle's text, and the other two go on.
TEST_F(LockTest, ACircleOfACommitAReadScopeAndAGateLosesExactlyOne) {
  const std::string circle = "err 10249 " + std::string(ResText(rs::LockCircle));
  // A page of table 1 for the transaction to change: a commit with nothing to write takes no
  // write lock.
  uint32_t page = 0;
  {
    TDiskMgr d;
    OpenFast(d, db);
    page = d.AllocatePages(1, afCached, puRecord, 1, nullptr);
  }
  TParty committer(db, {[page](TDiskMgr& d) {
                          d.StartTransaction();
                          d.LockTable(1, kLockWrite);
                          std::vector<uint8_t> bytes(d.PageSize, 0x5A);
                          d.WritePages(page, 1, bytes.data(), 1, afCached);
                          d.LockTable(2, kLockRead);
                        },
                        [](TDiskMgr& d) { d.Commit(); }, [](TDiskMgr& d) { d.Rollback(); }});
  TParty reader(db, {[](TDiskMgr& d) {
                       d.BeginReadScope();
                       try {
                         d.LockForReadScope({2, 1});  // taken in the commits' order: 1, then 2
                       } catch (...) {
                         d.EndReadScope();
                         throw;
                       }
                       d.EndReadScope();
                     }});
  TParty writer(db, {[](TDiskMgr& d) {
                       d.LockTable(2, kLockWrite);
                       d.UnlockTable(2);
                     }});
  committer.Go();
  ASSERT_EQ(committer.Line(), "ok");
  writer.Go();
  WaitForWaiters(db, 1);  // the writer holds 2's gate and waits for the transaction's read lock
  reader.Go();
  WaitForWaiters(db, 2);  // the read scope holds 1 and waits at 2's gate
  committer.Go();         // the commit waits for the read scope's lock on 1: the circle closes
  std::vector<TParty*> pending{&committer, &reader, &writer};
  int gaveWay = 0;
  while (!pending.empty()) {
    std::vector<pollfd> fds;
    for (TParty* p : pending) fds.push_back({p->Fd(), POLLIN, 0});
    ASSERT_GT(::poll(fds.data(), fds.size(), -1), 0);
    size_t i = 0;
    while (fds[i].revents == 0) ++i;
    TParty* p = pending[i];
    pending.erase(pending.begin() + static_cast<long>(i));
    const std::string answer = p->Line();
    if (answer == circle) {
      ++gaveWay;
      if (p == &committer) {
        p->Go();  // rolls back: its locks go
        EXPECT_EQ(p->Line(), "ok");
      }
    } else {
      EXPECT_EQ(answer, "ok");
    }
  }
  EXPECT_EQ(gaveWay, 1);
}

namespace {

// Until the clock's millisecond moves on: a transaction begun after this is younger by age.
void NextMillisecond() {
  using namespace std::chrono;
  const auto now = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
  for (const auto start = now(); now() == start;) std::this_thread::yield();
}

}  // namespace

// Party numbers against ages: the youngest transaction of a circle gives way, not the highest
// number, and a transaction run again after giving way keeps its first age, so one begun in
// between loses to it.
TEST_F(LockTest, TheYoungestOfACircleGivesWayAndWorkRunAgainKeepsItsAge) {
  const std::string circle = "err 10249 " + std::string(ResText(rs::LockCircle));
  // Made first, so it has the lowest party number.
  TParty between(db, {[](TDiskMgr& d) {
                        NextMillisecond();
                        d.StartTransaction();
                        d.LockTable(3, kLockRead);
                      },
                      [](TDiskMgr& d) {
                        try {
                          d.LockTable(1, kLockRead);
                        } catch (...) {
                          d.Rollback();
                          throw;
                        }
                      }});
  TParty young(db, {[](TDiskMgr& d) {
                      NextMillisecond();
                      d.StartTransaction();
                      d.LockTable(2, kLockRead);
                    },
                    [](TDiskMgr& d) {
                      try {
                        d.LockTable(1, kLockRead);
                      } catch (...) {
                        d.Rollback();  // as an application does before running it again
                        throw;
                      }
                    },
                    [](TDiskMgr& d) {
                      d.StartTransaction();
                      d.LockTable(1, kLockRead);
                      d.LockTable(3, kLockRead);
                    },
                    [](TDiskMgr& d) { d.Commit(); }});
  TParty old(db, {[](TDiskMgr& d) {
                    d.StartTransaction();
                    d.LockTable(1, kLockRead);
                  },
                  [](TDiskMgr& d) { d.LockTable(2, kLockRead); }, [](TDiskMgr& d) { d.Commit(); }});
  old.Go();
  ASSERT_EQ(old.Line(), "ok");
  young.Go();
  ASSERT_EQ(young.Line(), "ok");
  old.Go();  // waits for the young one's table 2
  WaitForWaiters(db, 1);
  young.Go();  // waits for the old one's table 1: the circle closes, the younger gives way
  EXPECT_EQ(young.Line(), circle);
  EXPECT_EQ(old.Line(), "ok");
  between.Go();  // begins after the young one first did
  ASSERT_EQ(between.Line(), "ok");
  old.Go();
  ASSERT_EQ(old.Line(), "ok");
  young.Go();  // run again with its first age: holds 1, waits for 3
  WaitForWaiters(db, 1);
  between.Go();  // waits for 1: the one begun in between is the younger now
  EXPECT_EQ(between.Line(), circle);
  EXPECT_EQ(young.Line(), "ok");
  young.Go();
  EXPECT_EQ(young.Line(), "ok");
}
