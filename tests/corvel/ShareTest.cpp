// Share modes between real processes: a holder keeps a table open in one mode while another
// process asks for another; retries; a killed holder leaves no lock behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include "CvlFixture.h"
#include "WorkerProcess.h"
#include "corvel/cvlDBEng.h"

using namespace corvel;
using namespace corvel::fixture;

namespace {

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
