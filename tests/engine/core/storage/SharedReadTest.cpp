// Readers that share: read locks are shared, a waiting writer holds new readers back, a
// commit write-locks only the tables written, and a read scope keeps its tables' read locks.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "StorageTestSupport.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkJournal.h"
#include "engine/core/storage/vrkLock.h"
#include "platform/file/FileOps.h"
#include "platform/file/OsFile.h"

using namespace sarnov;
using namespace sarnov::storagetest;

namespace {

uint32_t ErrorCodeOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const EVrkDatabaseError& e) {
    return e.ErrorCode();
  }
  return 0;
}

class SharedReadTest : public ::testing::Test {
protected:
  void SetUp() override {
    db = dir.File("shop.vrk");
    CreateDatabase(db);
  }
  TTempDir dir;
  std::string db;
};

// Lock managers over two descriptions of one file, as two connections have.
struct TTwoManagers {
  explicit TTwoManagers(const std::string& Path, uint32_t Region) {
    fdA = ::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    fdB = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
    a = TWinLockMgr::Create(fdA, kTableLockBase, Region);
    b = TWinLockMgr::Create(fdB, kTableLockBase, Region);
    for (auto* m : {a.get(), b.get()}) {
      m->SetRetryMaximum(30);
      m->SetRetryInterval(0);
    }
  }
  ~TTwoManagers() {
    a.reset();
    b.reset();
    ::close(fdA);
    ::close(fdB);
  }
  int fdA = -1, fdB = -1;
  std::unique_ptr<TBaseLockMgr> a, b;
};

// The system's file operations, calling a hook after every read.
class TReadHookOps final : public plat::file::TFileOps {
public:
  std::function<void(size_t Size)> AfterRead;
  int Open(const char* Path, int Flags, unsigned Mode) override { return os_.Open(Path, Flags, Mode); }
  size_t Read(int Fd, void* B, size_t N, uint64_t At) override {
    const size_t done = os_.Read(Fd, B, N, At);
    if (AfterRead) AfterRead(N);
    return done;
  }
  size_t Write(int Fd, const void* B, size_t N, uint64_t At) override { return os_.Write(Fd, B, N, At); }
  bool Truncate(int Fd, uint64_t Size) override { return os_.Truncate(Fd, Size); }
  int Reserve(int Fd, uint64_t At, uint64_t N) override { return os_.Reserve(Fd, At, N); }
  bool Sync(int Fd) override { return os_.Sync(Fd); }
  bool SyncFolder(const char* Path) override { return os_.SyncFolder(Path); }
  int Close(int Fd) override { return os_.Close(Fd); }
  int64_t Size(int Fd) override { return os_.Size(Fd); }

private:
  plat::file::TFileOps& os_ = plat::file::OsFileOps();
};

}  // namespace

TEST_F(SharedReadTest, ReadLocksShareEvenOnOneByteAndAnUpgradeShutsOutEveryByte) {
  {
    // A region of one byte: both readers lock the same byte.
    TTwoManagers m(dir.File("one.lck"), 1);
    EXPECT_TRUE(m.a->SetReadLock(7, 1));
    EXPECT_TRUE(m.b->SetReadLock(7, 1));
    EXPECT_EQ(ErrorCodeOf([&] { m.a->SetWriteLock(7, 0); }), err::LockTimeout);
    EXPECT_EQ(m.a->LockType(7), kLockRead);  // a failed upgrade leaves the read lock as it was
  }
  {
    // A region of two bytes: after an upgrade no reader gets either byte, the upgrader's own
    // read byte included.
    TTwoManagers m(dir.File("two.lck"), 2);
    m.a->SetReadLock(3, 1);
    EXPECT_EQ(m.a->SetWriteLock(3, 0), kLockWrite);
    EXPECT_EQ(m.a->Locks.Items.size(), 2u);  // the read byte and the other part
    EXPECT_EQ(ErrorCodeOf([&] { m.b->SetReadLock(3, 1); }), err::LockTimeout);
    // A read request under the write lock takes nothing that would weaken it.
    EXPECT_TRUE(m.a->SetReadLock(3, 1));
    EXPECT_EQ(ErrorCodeOf([&] { m.b->SetReadLock(3, 1); }), err::LockTimeout);
    m.a->Unlock(3);
    EXPECT_TRUE(m.b->SetReadLock(3, 1));
  }
}

TEST_F(SharedReadTest, AWaitingWriterHoldsNewReadersBack) {
  TDiskMgr reader, writer, late;
  OpenFast(reader, db);
  OpenFast(writer, db);
  OpenFast(late, db);
  writer.SetLockRetryMaximum(100000);
  reader.LockTable(1, kLockRead);
  std::atomic<uint32_t> writerResult{~0u};
  std::thread w([&] { writerResult = ErrorCodeOf([&] { writer.LockTable(1, kLockWrite); }); });
  // Handshake: the writer is waiting once it holds table 1's gate byte.
  const int probe = ::open(MakeLockFileName(db).c_str(), O_RDWR | O_CLOEXEC);
  bool gateHeld = false;
  for (int i = 0; i < 1000000 && !gateHeld && writerResult == ~0u; ++i) {
    gateHeld = !plat::file::LockRange(probe, kTableGateBase + 1, 1, false);
    if (!gateHeld) plat::file::UnlockRange(probe, kTableGateBase + 1, 1);
  }
  ::close(probe);
  if (!gateHeld) {
    reader.UnlockTable(1);
    w.join();
    FAIL() << "the waiting writer holds no gate";
  }
  EXPECT_EQ(ErrorCodeOf([&] { late.LockTable(1, kLockRead); }), err::LockTimeout);
  EXPECT_EQ(late.LockTable(2, kLockRead), kLockRead);  // other tables are not held back
  reader.UnlockTable(1);
  w.join();
  EXPECT_EQ(writerResult, 0u);
  EXPECT_EQ(writer.TableLockMgr->LockType(1), kLockWrite);
  writer.UnlockTable(1);
  EXPECT_EQ(late.LockTable(1, kLockRead), kLockRead);
}

TEST_F(SharedReadTest, ACommitWriteLocksOnlyTheTablesItWrote) {
  TDiskMgr a, b, c;
  OpenFast(a, db);
  OpenFast(b, db);
  OpenFast(c, db);
  a.StartTransaction();
  a.LockTable(1, kLockRead);
  a.LockTable(2, kLockWrite);
  // A reader outside any transaction shares table 1 with the transaction.
  EXPECT_EQ(b.LockTable(1, kLockRead), kLockRead);
  // Another transaction waits for a's end on either table (transaction bytes).
  c.StartTransaction();
  EXPECT_EQ(ErrorCodeOf([&] { c.LockTable(1, kLockRead); }), err::LockTimeout);
  EXPECT_EQ(ErrorCodeOf([&] { c.LockTable(2, kLockWrite); }), err::LockTimeout);
  a.Commit();  // table 1 was only read: b's read lock does not stop the commit
  EXPECT_TRUE(a.TableLockMgr->Locks.Items.empty());
  EXPECT_EQ(c.LockTable(2, kLockWrite), kLockRead);  // a read lock until the commit
  c.Commit();
  b.UnlockTable(1);
}

TEST_F(SharedReadTest, AReadScopeKeepsTableReadLocksToItsEnd) {
  TDiskMgr a, b;
  OpenFast(a, db);
  OpenFast(b, db);
  a.BeginReadScope();
  a.BeginReadScope();  // scopes nest
  for (uint32_t id : {5u, 1030u, 0u}) {
    a.LockTable(id, kLockRead);
    a.UnlockTable(id);
  }
  for (uint32_t id : {5u, 1030u})
    EXPECT_EQ(ErrorCodeOf([&] { b.LockTable(id, kLockWrite); }), err::LockTimeout) << id;
  // The header's lock goes at its unlock as before.
  EXPECT_EQ(b.LockTable(0, kLockWrite), kLockWrite);
  b.UnlockTable(0);
  // A write lock taken inside the scope goes at its unlock.
  a.LockTable(6, kLockWrite);
  a.UnlockTable(6);
  EXPECT_EQ(b.LockTable(6, kLockWrite), kLockWrite);
  b.UnlockTable(6);
  a.EndReadScope();
  EXPECT_EQ(ErrorCodeOf([&] { b.LockTable(5, kLockWrite); }), err::LockTimeout);
  a.EndReadScope();
  EXPECT_TRUE(a.TableLockMgr->Locks.Items.empty());
  EXPECT_EQ(b.LockTable(5, kLockWrite), kLockWrite);
}

// A connection that finds a committed journal whose committer is alive waits until that
// commit is applied: the journal cut is enough, though the committer holds the journal byte
// again at once for its next commit.
TEST_F(SharedReadTest, AWaitForAnAppliedCommitEndsWhenItsJournalIsCut) {
  TDiskMgr writer, reader;
  OpenFast(writer, db);
  OpenFast(reader, db);
  const std::string journal = MakeJournalFileName(db);
  // A committed journal, taken as it is at the commit's database sync.
  writer.StartTransaction();
  writer.LockTable(1, kLockWrite);
  const uint32_t addr = writer.AllocatePages(1, afCached, puRecord, 1, nullptr);
  std::vector<uint8_t> page(4096, 7);
  writer.WritePages(addr, 1, page.data(), 1, afCached);
  writer.Commit();
  writer.StartTransaction();
  writer.LockTable(1, kLockWrite);
  writer.WritePages(addr, 1, page.data(), 1, afCached);
  writer.File.Journal().Begin(writer.File.FileSize(), "test");
  writer.File.Journal().Append(addr, page.data(), 4096);
  writer.File.Journal().Commit(writer.File.FileSize(), "test");  // committed, byte held
  // The reader waits (long enough never to run out here) once it has read the journal.
  reader.File.SetJournalLock(reader.UserMonitor->Handle, 100000, 1);
  const int journalFd = ::open(journal.c_str(), O_RDWR | O_CLOEXEC);
  std::atomic<bool> parsed{false};
  TReadHookOps ops;
  ops.AfterRead = [&](size_t Size) {
    if (Size == kJournalCommitSize) parsed = true;  // the reader has read the commit record
  };
  plat::file::TFileOps* before = plat::file::InstallFileOps(&ops);
  auto check = std::async(std::launch::async, [&] { return ErrorCodeOf([&] { reader.File.CheckJournal(); }); });
  while (!parsed) std::this_thread::yield();
  // Applied and cut; the byte stays held as by a committer already at its next commit.
  ASSERT_TRUE(plat::file::Truncate(journalFd, 0));
  const bool returned = check.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  plat::file::InstallFileOps(before);
  writer.File.Journal().Cut("test");  // releases the byte
  ::close(journalFd);
  EXPECT_TRUE(returned);
  EXPECT_EQ(check.get(), 0u);
  writer.Rollback();
}
