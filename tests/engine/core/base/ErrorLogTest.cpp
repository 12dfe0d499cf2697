// Engine error table, raiser and log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"

using namespace sarnov;

namespace {

class EngineLog : public ::testing::Test {
protected:
  void SetUp() override {
    DBLogger().ClearLines();
    DBLogger().ClearCounters();
    DBLogger().SetMaxLines(500);
    DBLogger().SetClock([] { return std::string("2026-01-02 03:04:05"); });
  }
  void TearDown() override {
    DBLogger().SetClock({});
    DBLogger().SetMaxLines(500);
    DBLogger().ClearLines();
  }
};

}  // namespace

TEST(ErrorTable, ShapeAndUniqueCodes) {
  EXPECT_EQ(ErrorTable[0].Code, 65535);
  EXPECT_STREQ(ErrorTable[0].Message, "Error code unknown");
  EXPECT_EQ(ErrorTable[318].Code, 65535);
  EXPECT_STREQ(ErrorTable[318].Message, "Error code unknown");
  std::set<uint16_t> codes;
  int empty = 0;
  for (int i = 1; i <= 317; ++i) {
    codes.insert(ErrorTable[i].Code);
    if (*ErrorTable[i].Message == 0) ++empty;
  }
  EXPECT_EQ(codes.size(), 317u);
  EXPECT_EQ(codes.count(65535), 0u);
  EXPECT_EQ(empty, 17);
  // order: 130 after 10113, the SQL codes last
  EXPECT_EQ(ErrorTable[1].Code, 8449);
  EXPECT_EQ(ErrorTable[313].Code, 13062);
  EXPECT_EQ(ErrorTable[314].Code, 9645);
  EXPECT_EQ(ErrorTable[316].Code, 9656);
  EXPECT_EQ(ErrorTable[317].Code, 9223);  // the engine's own code, after the table's
  int i130 = 0, i10113 = 0;
  for (int i = 1; i <= 317; ++i) {
    if (ErrorTable[i].Code == 130) i130 = i;
    if (ErrorTable[i].Code == 10113) i10113 = i;
  }
  EXPECT_EQ(i130, i10113 + 1);
}

TEST(ErrorTable, ExactTexts) {
  struct Case { uint32_t code; const char* msg; } cases[] = {
      {9729, "Key violation "},
      {10497, "Not sufficient field  rights for operation"},
      {10006, "Invalid array of  val. check descriptors"},
      {11047, "Unkown | illegal error from rtl"},
      {9499, "Pathname is too long for a Paradox 5.0 or less table "},
      {10241, ""},
      {130, "Alter table operation failed (exact cause unknown)"},
      {9656, "Subquery result set returned multiple columns"},
      {1, "Error code unknown"},
  };
  for (const auto& c : cases) EXPECT_STREQ(FindErrorEntry(c.code).Message, c.msg) << c.code;
  EXPECT_EQ(ResText(65170), " is not a valid index field for this index");
  EXPECT_EQ(ResText(65198), "The encrpytion key is not valid or corrupted");
  EXPECT_EQ(ResText(65184), "The Sarnov database engine raised an error\r\n (error code #%d). %s");
  EXPECT_EQ(ResText(65200),
            "The transaction met another transaction in a circle of lock waits and was stopped; it may be run again");
  EXPECT_EQ(ResText(65201), "");
  for (uint16_t id = kFirstResText; id <= kLastResText; ++id) EXPECT_FALSE(ResText(id).empty()) << id;
  EXPECT_STREQ(SortOrderNames[1], "ASCII sort order");
  EXPECT_STREQ(EncryptionLevelNames[2], "Strong");
}

TEST_F(EngineLog, RaiseTable) {
  const TErrorSender named{"Table1", "TVrkTable"};
  const TErrorSender unnamed{"", "TVrkTable"};
  struct Case {
    uint32_t code;
    const char* custom;
    const TErrorSender* sender;
    const char* errorMsg;
    const char* message;
    std::string logTail;  // after "Exception:  "
  } cases[] = {
      {9729, "", nullptr, "Key violation ",
       "The Sarnov database engine raised an error\r\n (error code #9729). Key violation ",
       "Caller " + std::string(20, ' ') + " ErrCode  9729 [ErrContext Key violation ]. CustomMsg "},
      {1, "", &unnamed, "Error code unknown",
       "The Sarnov database engine raised an error\r\n (error code #1). Error code unknown",
       "Caller " + std::string(11, ' ') + "TVrkTable ErrCode 65535 [ErrContext Error code unknown]. CustomMsg "},
      {10024, "Orders", &named, "No such table",
       "The Sarnov database engine raised an error\r\n No such table (error code #10024) - Orders",
       "Caller " + std::string(14, ' ') + "Table1 ErrCode 10024 [ErrContext No such table]. CustomMsg Orders"},
  };
  for (const auto& c : cases) {
    DBLogger().ClearLines();
    try {
      RaiseDatabaseError(c.code, "TVrkTable.Post", c.custom, c.sender);
      ADD_FAILURE() << "no exception";
    } catch (const EVrkDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_EQ(e.ErrorMsg(), c.errorMsg);
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.HasSender(), c.sender != nullptr);
      if (c.sender) {
        EXPECT_EQ(e.SenderClassName(), "TVrkTable");
      }
    }
    ASSERT_EQ(DBLogger().LineCount(), 1u);
    EXPECT_EQ(DBLogger().Lines()[0], "2026-01-02 03:04:05; " + std::string(16, ' ') +
                                         "TVrkTable.Post : Exception:  " + c.logTail);
  }
}

TEST_F(EngineLog, RaiseFmtFillsCustomText) {
  try {
    RaiseDatabaseErrorFmt(9986, "TDiskMgr.Open", "Page %d of %s", {12, "file.vrk"});
    FAIL();
  } catch (const EVrkDatabaseError& e) {
    EXPECT_EQ(e.CustomMsg(), "Page 12 of file.vrk");
    EXPECT_EQ(e.ErrorCode(), 9986u);
  }
}

TEST(FormatText, Table) {
  EXPECT_EQ(Format("%5d|%-4s|%s", {42, "ab", std::string("x")}), "   42|ab  |x");
  EXPECT_EQ(Format("%x %u %.3f %%", {255, 7u, 1.5}), "FF 7 1.500 %");
  EXPECT_EQ(Format("%.2n", {1234567.891}), "1,234,567.89");
  EXPECT_EQ(Format("%1:s %0:s", {"a", "b"}), "b a");
  // missing arguments and bad specifiers are kept as written, never thrown
  EXPECT_EQ(Format("%d and %s", {1}), "1 and %s");
  EXPECT_EQ(Format("100%", {}), "100%");
  EXPECT_EQ(Format("%q", {1}), "%q");
}

TEST_F(EngineLog, TrimmingAndMaxLines) {
  for (int i = 0; i < 600; ++i) DBLogger().Log("Caller", "line " + std::to_string(i));
  EXPECT_EQ(DBLogger().LineCount(), 501u);
  EXPECT_NE(DBLogger().Lines().back().find("line 599"), std::string::npos);

  DBLogger().ClearLines();
  DBLogger().SetMaxLines(-1);
  for (int i = 0; i < 20; ++i) DBLogger().Log("C", "n" + std::to_string(i));
  DBLogger().SetMaxLines(10);
  const auto lines = DBLogger().Lines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_NE(lines.front().find(": n11"), std::string::npos);
  EXPECT_NE(lines.back().find(": n19"), std::string::npos);
  EXPECT_EQ(DBLogger().MaxLines(), 10);
}

TEST_F(EngineLog, LineFormat) {
  DBLogger().Log("TVrkFile.Commit", "done");
  EXPECT_EQ(DBLogger().Lines()[0],
            "2026-01-02 03:04:05;                TVrkFile.Commit : done");
}

TEST_F(EngineLog, CountersAcrossThreads) {
  DBLogger().IncCounter("ROOTADDRNOTVALID", 3);
  DBLogger().IncCounter("ROOTADDRNOTVALID", 3);
  EXPECT_EQ(DBLogger().Counters().size(), 1u);
  EXPECT_EQ(DBLogger().CounterValue("ROOTADDRNOTVALID"), "6");

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) {
        DBLogger().IncCounter("BaseFilterEvaluator.AssignExpr time", 1);
        DBLogger().Log("T", "x");
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(DBLogger().CounterValue("BaseFilterEvaluator.AssignExpr time"), "4000");
  EXPECT_EQ(DBLogger().LineCount(), 501u);
}

TEST_F(EngineLog, SaveToFileIsPrivate) {
  DBLogger().Log("A", "one");
  DBLogger().Log("B", "two");
  char dir[] = "/tmp/vrklogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/dblog.txt";
  ASSERT_TRUE(DBLogger().SaveToFile(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string l1, l2;
  std::getline(in, l1);
  std::getline(in, l2);
  EXPECT_NE(l1.find(": one"), std::string::npos);
  EXPECT_NE(l2.find(": two"), std::string::npos);
  EXPECT_FALSE(DBLogger().SaveToFile(std::string(dir) + "/missing/dir/x.txt"));
  unlink(path.c_str());
  rmdir(dir);
}

TEST(EngineLogExit, FileWrittenAtExit) {
  char dir[] = "/tmp/vrklogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/exit.txt";
  EXPECT_EXIT(
      {
        DBLogger().SetFileName(path);
        DBLogger().Log("Exit", "last words");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find(": last words"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  unlink(path.c_str());
  rmdir(dir);
}
