// Share modes between real processes: a holder keeps a table open in one mode while another
// process asks for another; retries; a killed holder leaves no lock behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include "CvlFixture.h"
#include "corvel/cvlDBEng.h"

using namespace corvel;
using namespace corvel::fixture;

namespace {

// A worker process with a pipe to its stdin and one from its stdout.
struct Worker {
  pid_t pid = -1;
  int in = -1, out = -1;
  explicit Worker(const std::vector<std::string>& Args) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(CORVEL_WORKER));
      for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(CORVEL_WORKER, argv.data());
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
  }
  std::string Line() {
    std::string s;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  int Finish() {
    if (in >= 0) close(in);
    in = -1;
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (out >= 0) close(out);
    out = -1;
    pid = -1;
    return status;
  }
  ~Worker() { Finish(); }
};

std::string OpenInOtherProcess(const std::string& Table, int32_t Mode, int Retries) {
  Worker w({"open", Table, std::to_string(Mode), std::to_string(Retries)});
  std::string line = w.Line();
  w.Finish();
  return line;
}

}  // namespace

TEST(ShareModes, HeldModeAgainstAskedMode) {
  std::string dir = TempFolder("share");
  WriteEmptyTable(dir + "/t", TwoFieldTable());
  const std::string table = dir + "/t.cvi";
  const int32_t modes[] = {
      fmOpenRead | fmShareDenyNone,      fmOpenReadWrite | fmShareDenyNone, fmOpenRead | fmShareDenyWrite,
      fmOpenReadWrite | fmShareDenyWrite, fmOpenRead | fmShareDenyRead,   fmOpenRead | fmShareExclusive,
  };
  // Row: held mode; column: asked mode; + opens, - refused.
  const char* expect[] = {"++++--", "++----", "+-+---", "+-----", "------", "------"};
  for (int h = 0; h < 6; ++h) {
    Worker holder({"hold", table, std::to_string(modes[h])});
    ASSERT_EQ(holder.Line(), "0") << h;
    std::string got;
    for (int a = 0; a < 6; ++a) got += OpenInOtherProcess(table, modes[a], 0)[0] == '0' ? '+' : '-';
    EXPECT_EQ(got, expect[h]) << "held mode " << std::hex << modes[h];
    holder.Finish();
  }
  EXPECT_EQ(OpenInOtherProcess(table, fmOpenRead | fmShareExclusive, 0), "0 1") << "every holder has gone";
}

TEST(ShareModes, RetriesAreCountedAndAKilledHolderLeavesNoLock) {
  std::string dir = TempFolder("sharekill");
  WriteEmptyTable(dir + "/t", TwoFieldTable());
  const std::string table = dir + "/t.cvi";
  Worker holder({"hold", table, std::to_string(fmOpenReadWrite | fmShareExclusive)});
  ASSERT_EQ(holder.Line(), "0");
  EXPECT_EQ(OpenInOtherProcess(table, fmOpenRead | fmShareDenyNone, 2), "-1 3");
  TcvlDBEng db;
  db.Sleeper = [](int) {};
  EXPECT_EQ(db.Open(table, fmOpenRead | fmShareDenyNone, 1), -1) << "the lock holds against this process too";
  EXPECT_EQ(db.LastOpenAttempts, 2);
  kill(holder.pid, SIGKILL);
  holder.Finish();
  EXPECT_EQ(db.Open(table, fmOpenReadWrite | fmShareExclusive, 0), 0);
  EXPECT_EQ(OpenInOtherProcess(table, fmOpenRead | fmShareDenyNone, 0), "-1 1");
  db.Close();
}
