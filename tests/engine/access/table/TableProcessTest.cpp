// Tables used by several processes at once (fork + exec of the table worker): record locks,
// the optimistic check of a post, the write lock after posts and deletes, change detection
// through the table header, bookmarks to records another process deleted, and four
// processes appending and counting at once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/access/dataset/DataSetSupport.h"

namespace sarnov::accesstest {
namespace {

// One table worker: a line to its stdin, a line back from its stdout.
class TTableWorker {
public:
  TTableWorker(const std::string& Path, int LockRetries) {
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(in[0], 0);
      for (int fd : {out[0], out[1], in[0], in[1]}) ::close(fd);
      std::string prog = ENGINE_TABLE_WORKER, path = Path, retries = std::to_string(LockRetries);
      char* argv[] = {prog.data(), path.data(), retries.data(), nullptr};
      ::execv(prog.c_str(), argv);
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    from_ = out[0];
    to_ = in[1];
  }
  ~TTableWorker() {
    Send("quit");
    ::close(to_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(from_);
  }
  TTableWorker(const TTableWorker&) = delete;
  TTableWorker& operator=(const TTableWorker&) = delete;

  void Send(const std::string& Line) {
    const std::string l = Line + "\n";
    if (::write(to_, l.data(), l.size()) < 0) return;
  }
  std::string Read() {
    std::string line;
    char c;
    while (::read(from_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  std::string operator()(const std::string& Line) {
    Send(Line);
    return Read();
  }

private:
  pid_t pid_ = -1;
  int from_ = -1, to_ = -1;
};

class TableProcessTest : public ::testing::Test {
protected:
  TableProcessTest() { Make(Path(), 9); }
  // Table T with its counter record 0 and records 1..Records.
  static void Make(const std::string& File, int Records) {
    { TTestDatabase create(File, true); }
    TTableWorker w(File, 2500);
    EXPECT_EQ(w("create"), "ok");
    for (int id = 1; id <= Records; ++id) EXPECT_EQ(w("append " + std::to_string(id) + " n" + std::to_string(id)), "ok");
  }
  std::string Path() const { return dir.File("p.vrk"); }
  // A record lock another process holds ends the edit with the lock timeout.
  const std::string kLocked = "err " + std::to_string(err::LockTimeout) + " browse";

  plat::file::TSyncOffScope syncOff;
  TTempDir dir;
};

TEST_F(TableProcessTest, RecordLocksAndTheWriteLockAfterEachEnd) {
  TTableWorker a(Path(), 2500), b(Path(), 5);
  ASSERT_EQ(a("open"), "ok");
  ASSERT_EQ(b("open"), "ok");
  // A record A edits cannot be edited by B until A posts.
  EXPECT_EQ(a("edit 5"), "ok");
  EXPECT_EQ(b("edit 5"), kLocked);
  EXPECT_EQ(a("set Name a5"), "ok");
  EXPECT_EQ(a("post"), "ok");
  EXPECT_EQ(b("lockfree"), "ok free");
  EXPECT_EQ(b("edit 5"), "ok");
  EXPECT_EQ(b("cancel"), "ok");
  // The write lock is free after a delete and after a post that failed on a key.
  EXPECT_EQ(a("delete 6"), "ok");
  EXPECT_EQ(b("lockfree"), "ok free");
  EXPECT_EQ(a("append 5 twice"), "err 9729 insert");
  EXPECT_EQ(b("lockfree"), "ok free");
  EXPECT_EQ(a("cancel"), "ok");
  // B changes the record A edits without a record lock (as a statement does): A's post is
  // refused, A stays in edit and the write lock is free at once.
  EXPECT_EQ(a("edit 7"), "ok");
  EXPECT_EQ(b("update 7 Name bee"), "ok");
  EXPECT_EQ(a("set Name ay"), "ok");
  EXPECT_EQ(a("post"), "err 8708 edit");
  EXPECT_EQ(b("lockfree"), "ok free");
  EXPECT_EQ(a("cancel"), "ok");
  // A table lock the caller takes stays across searches, posts and deletes until released.
  EXPECT_EQ(a("tablelock on"), "ok");
  EXPECT_EQ(a("edit 8"), "ok");
  EXPECT_EQ(a("set Name locked"), "ok");
  EXPECT_EQ(a("post"), "ok");
  EXPECT_EQ(a("delete 9"), "ok");
  EXPECT_EQ(b("lockfree"), "ok busy");
  EXPECT_EQ(a("tablelock off"), "ok");
  EXPECT_EQ(b("lockfree"), "ok free");
}

TEST_F(TableProcessTest, ChangesOfAnotherProcessShowInTheNextOperation) {
  TTableWorker a(Path(), 2500), b(Path(), 2500);
  ASSERT_EQ(a("open"), "ok");
  ASSERT_EQ(b("open"), "ok");
  EXPECT_EQ(a("update 3 Notes first"), "ok");
  EXPECT_EQ(a("count"), "ok 10");
  EXPECT_EQ(a("blob 3"), "ok first");
  EXPECT_EQ(a("filter Name = 'match'"), "ok");
  EXPECT_EQ(a("ids"), "ok ");
  // B appends a matching record, changes the blob and deletes a record.
  EXPECT_EQ(b("append 20 match"), "ok");
  EXPECT_EQ(b("update 3 Notes second"), "ok");
  EXPECT_EQ(b("delete 4"), "ok");
  EXPECT_EQ(a("ids"), "ok 20");
  EXPECT_EQ(a("unfilter"), "ok");
  EXPECT_EQ(a("count"), "ok 10");
  EXPECT_EQ(a("blob 3"), "ok second");
  EXPECT_EQ(a("ids"), "ok 0,1,2,3,5,6,7,8,9,20");
}

TEST_F(TableProcessTest, BookmarksToRecordsAnotherProcessDeleted) {
  TTableWorker a(Path(), 2500), b(Path(), 2500);
  ASSERT_EQ(a("open"), "ok");
  ASSERT_EQ(b("open"), "ok");
  // A deleted record: the nearest by its key.
  EXPECT_EQ(a("mark 7"), "ok");
  EXPECT_EQ(b("delete 7"), "ok");
  EXPECT_EQ(a("gotomark"), "ok 8");
  // A slot another record took over is not the bookmarked record.
  EXPECT_EQ(a("mark 8"), "ok");
  EXPECT_EQ(b("delete 8"), "ok");
  EXPECT_EQ(b("append 30 reused"), "ok");
  EXPECT_EQ(a("gotomark"), "ok 9");
}

TEST_F(TableProcessTest, FourProcessesAppendAndCount) {
  const std::string path = dir.File("q.vrk");
  Make(path, 0);
  {
    std::vector<std::unique_ptr<TTableWorker>> workers;
    for (int w = 0; w < 4; ++w) {
      workers.push_back(std::make_unique<TTableWorker>(path, 2500));
      ASSERT_EQ((*workers.back())("open"), "ok");
    }
    for (int w = 0; w < 4; ++w) workers[static_cast<size_t>(w)]->Send("work " + std::to_string(1000 * (w + 1)));
    for (auto& w : workers) EXPECT_EQ(w->Read().substr(0, 3), "ok ");
  }
  TTestDatabase db(path, false);
  TCoreDataSet r;
  r.SetDataBase(&db);
  r.SetTableName("T");
  r.DataSetOpen();
  std::vector<uint8_t> key(r.RecBufSize, 0);
  r.InitKeyRecord(key.data(), false);
  PutField(r, key.data(), 0, plat::data::Variant(0));
  ASSERT_TRUE(r.SearchRecord(key.data(), 2, false, nullptr, "byID"));
  plat::data::Variant counter;
  r.DataSetGetFieldDataFromRecBufAsVariant(r.RecBuf(), 2, counter);
  EXPECT_EQ(counter.AsInteger(), 400);
  // Every index holds exactly the stored records, each under its own key.
  TVrkDataSet::TLockBracket bracket(r, false);
  std::vector<uint32_t> slots;
  r.RecordMgr->IOInterface->ListAllocatedFixedBlocks(slots);
  std::vector<uint8_t> rec(r.RecBufSize), low(r.RecBufSize);
  int64_t stored = 0;
  for (uint32_t a : slots) {
    r.RecordMgr->ReadRecord(a, rec.data(), false);
    stored += r.OwnsRecord(rec.data()) ? 1 : 0;
  }
  EXPECT_EQ(stored, 401);  // the counter and 400 appended
  for (int32_t x = 0; x < r.IndexMgr->Count(); ++x) {
    TIndexItem& index = *r.IndexMgr->GetItem(x);
    EXPECT_EQ(index.GetRecordCount(true), stored) << index.IndexName;
    r.InitLowKeyRecord(low.data());
    int64_t listed = 0;
    if (r.InternalSearchOnly(low.data(), 3, nullptr, index.IndexName)) {
      do {
        const uint32_t a = index.GetRecordAddress();
        r.RecordMgr->ReadRecord(a, rec.data(), false);
        EXPECT_TRUE(r.OwnsRecord(rec.data())) << index.IndexName << " " << a;
        ++listed;
      } while (index.Next());
    }
    EXPECT_EQ(listed, stored) << index.IndexName;
  }
}

}  // namespace
}  // namespace sarnov::accesstest
