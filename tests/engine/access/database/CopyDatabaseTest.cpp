// Copies of a database: the rename that puts a copy in place reaches the disk with its folder,
// and the temporary copies of processes that died are removed by the next copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/access/database/DbFixture.h"
#include "engine/access/dataset/DataSetSupport.h"
#include "platform/file/FaultFile.h"
#include "platform/file/OsFile.h"

using namespace sarnov;
using namespace sarnov::accesstest;

namespace {

namespace fs = std::filesystem;

// The OS file table, noting every folder sync (syncs themselves are skipped).
class TFolderSyncs final : public plat::file::TFileOps {
public:
  int Open(const char* Path, int Flags, unsigned Mode) override { return os_.Open(Path, Flags, Mode); }
  size_t Read(int Fd, void* Buffer, size_t Size, uint64_t Offset) override { return os_.Read(Fd, Buffer, Size, Offset); }
  size_t Write(int Fd, const void* Buffer, size_t Size, uint64_t Offset) override {
    return os_.Write(Fd, Buffer, Size, Offset);
  }
  bool Truncate(int Fd, uint64_t Size) override { return os_.Truncate(Fd, Size); }
  int Reserve(int Fd, uint64_t Offset, uint64_t Length) override { return os_.Reserve(Fd, Offset, Length); }
  bool Sync(int) override { return true; }
  bool SyncFolder(const char* Path) override {
    Folders.push_back(fs::path(Path).parent_path().string());
    return true;
  }
  int Close(int Fd) override { return os_.Close(Fd); }
  int64_t Size(int Fd) override { return os_.Size(Fd); }
  std::vector<std::string> Folders;

private:
  plat::file::TFileOps& os_ = plat::file::OsFileOps();
};

void MakeDatabase(const std::string& Path) {
  plat::file::TSyncOffScope syncOff;
  TVrkDataBase db;
  db.SetDataBaseName(Path);
  db.CreateDatabase();
  db.SetExclusive(true);
  db.Connect();
  FillFixture(db, 5);
}

TEST(CopyDatabase, SyncsTheTargetsFolderAfterTheRename) {
  TTempDir dir, other;
  MakeDatabase(dir.File("d.vrk"));
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected);
    TVrkDataBase db;
    db.SetDataBaseName(dir.File("d.vrk"));
    if (connected) db.Connect();
    TFolderSyncs syncs;
    {
      plat::file::TFileOpsScope scope(&syncs);
      db.CopyDatabase(other.File("copy.vrk"), true);
    }
    EXPECT_NE(std::find(syncs.Folders.begin(), syncs.Folders.end(), fs::path(other.File("copy.vrk")).parent_path().string()),
              syncs.Folders.end());
    TVrkDataBase copy;
    copy.SetDataBaseName(other.File("copy.vrk"));
    copy.Connect();
    bool consistent = false;
    EXPECT_EQ(ReadFixtureTable(copy, "b", consistent).size(), 5u);
    EXPECT_TRUE(consistent);
  }
}

TEST(CopyDatabase, RemovesTheTemporaryCopiesOfDeadProcesses) {
  TTempDir dir;
  MakeDatabase(dir.File("d.vrk"));
  const std::string target = dir.File("d.vrx");
  auto deadPid = [] {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  };
  const std::string deadCopy = target + ".copying-" + std::to_string(deadPid());
  // A dead number whose file is locked: a process of another machine sharing the folder.
  const std::string heldCopy = target + ".copying-" + std::to_string(deadPid());
  const std::string liveCopy = target + ".copying-" + std::to_string(::getppid());
  const std::string otherFile = target + ".copying-notapid";
  for (const auto& f : {deadCopy, heldCopy, liveCopy, otherFile}) std::ofstream(f) << "half a copy";
  const int held = ::open(heldCopy.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_TRUE(plat::file::LockRange(held, 0, 1, true));
  plat::file::TSyncOffScope syncOff;
  TVrkDataBase db;
  db.SetDataBaseName(dir.File("d.vrk"));
  db.CopyDatabase(target, true);
  ::close(held);
  EXPECT_FALSE(fs::exists(deadCopy));
  EXPECT_TRUE(fs::exists(heldCopy));
  EXPECT_TRUE(fs::exists(liveCopy));  // its process may still be writing it
  EXPECT_TRUE(fs::exists(otherFile));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists(target + ".copying-" + std::to_string(::getpid())));
}

}  // namespace
