// The dataset component against other processes holding the same table: read-only opens
// share, a writable open excludes every other open, OpenRetryCount waits for the holder to
// close, and a killed writer leaves no lock.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "CvlFixture.h"
#include "WorkerProcess.h"
#include "corvel/cvlCorvel.h"

using namespace corvel;
using namespace corvel::fixture;

namespace {

std::string OpenError(const std::string& Table, bool ReadOnly) {
  TCorvel c;
  c.SetTableName(Table);
  c.SetReadOnly(ReadOnly);
  try {
    c.Open();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(CorvelProcesses, OpensAgainstOtherProcesses) {
  const std::string dir = TempFolder("corvel-proc");
  WriteEmptyTable(dir + "/t", TwoFieldTable());
  const std::string table = dir + "/t.cvi";
  const std::string refused = table + " cannot be opened for exclusive use.";

  Worker reader1({"dataset", table, "1"}), reader2({"dataset", table, "1"});
  EXPECT_EQ(reader1.Line(), "OK 0");
  EXPECT_EQ(reader2.Line(), "OK 0") << "two read-only opens coexist";
  EXPECT_EQ(OpenError(table, true), "");
  EXPECT_EQ(OpenError(table, false), refused);
  Worker writer({"dataset", table, "0"});
  EXPECT_EQ(writer.Line(), "ERR " + refused);
  writer.Finish();
  reader1.Finish();
  reader2.Finish();

  Worker holder({"dataset", table, "0"});
  ASSERT_EQ(holder.Line(), "OK 0");
  for (bool readOnly : {true, false}) EXPECT_EQ(OpenError(table, readOnly), refused) << readOnly;
  Worker other({"dataset", table, "1"});
  EXPECT_EQ(other.Line(), "ERR " + refused);
  other.Finish();

  // The holder closes during the first wait between tries.
  TCorvel late;
  late.SetTableName(table);
  late.OpenRetryCount = 5;
  int waits = 0;
  late.Engine().Table().Sleeper = [&](int) {
    if (waits++ == 0) holder.Finish();
  };
  late.Open();
  EXPECT_TRUE(late.Active());
  EXPECT_EQ(waits, 1);
  late.Close();

  Worker killed({"dataset", table, "0"});
  ASSERT_EQ(killed.Line(), "OK 0");
  kill(killed.pid, SIGKILL);
  killed.Finish();
  EXPECT_EQ(OpenError(table, false), "") << "a killed writer's lock is gone";
}
