// GROUP BY fills over text, number and null keys: one row per distinct stored key (texts
// equal only to the eye, or by trailing blanks, stay apart), the first value seen names the
// group, sums in row order; MaxRecords counts the groups, also for text keys.
#include "engine/access/sql/query/QueryFixture.h"

namespace sarnov::querytest {
namespace {

class GroupFillTest : public QueryTest {
protected:
  void SetUp() override {
    UseFile();
    Exec("CREATE TABLE g (id INTEGER, s VARCHAR(10), n INTEGER, v FLOAT)");
    // "\xC3\xA9" and "e\xCC\x81": one letter, precomposed and with a combining accent.
    const char* rows[] = {"1, 'e\xCC\x81', 1, 0.1", "2, 'x', 2, 0.2",
                          "3, '\xC3\xA9', 1, 0.3",  "4, 'x ', 3, 0.4",
                          "5, 'e\xCC\x81', 1, 10000000000000000.0", "6, NULL, NULL, 2",
                          "7, '\xC3\xA9', 2, -10000000000000000.0"};
    for (const char* r : rows) Exec(std::string("INSERT INTO g (id, s, n, v) VALUES (") + r + ")");
  }
};

TEST_F(GroupFillTest, OneRowPerStoredKey) {
  struct Case {
    const char* sql;
    const char* rows;
  } cases[] = {
      {"SELECT s, COUNT(*), MIN(id), SUM(v) FROM g GROUP BY s",
       "NULL|1|6|2,\xC3\xA9|2|3|-1e+16,e\xCC\x81|2|1|1e+16,x|1|2|0.2,x |1|4|0.4"},
      {"SELECT s, n, COUNT(*) FROM g GROUP BY s, n",
       "NULL|NULL|1,\xC3\xA9|1|1,\xC3\xA9|2|1,e\xCC\x81|1|2,x|2|1,x |3|1"},
      {"SELECT n, COUNT(*), SUM(v) FROM g GROUP BY n", "NULL|1|2,1|3|1e+16,2|2|-1e+16,3|1|0.4"},
      {"SELECT s, COUNT(*) FROM g GROUP BY s HAVING COUNT(*) > 1", "\xC3\xA9|2,e\xCC\x81|2"},
      // Values around the aggregates, written into the columns those expressions make (a
      // division is real, also of a count).
      {"SELECT n, COUNT(*) / 2, MAX(id) + 0.5, MIN(v) * 3, AVG(id) FROM g GROUP BY n",
       "NULL|0.5|6.5|6|6,1|1.5|5.5|0.30000000000000004|3,2|1|7.5|-3e+16|4.5,3|0.5|4.5|1.2000000000000002|4"},
      {"SELECT s, COUNT(DISTINCT n), MAX(n) * 2 FROM g GROUP BY s",
       "NULL|0|NULL,\xC3\xA9|2|4,e\xCC\x81|1|2,x|1|4,x |1|6"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rows(c.sql), c.rows) << c.sql;
  // Five groups each way: within a limit of five, beyond a limit of four.
  for (const char* sql : {"SELECT s, COUNT(*) FROM g GROUP BY s", "SELECT n, v, COUNT(*) FROM g GROUP BY n, v"}) {
    EXPECT_EQ(ErrorOf([&] { Rows(sql, 4); }), 9645u) << sql;
  }
  EXPECT_EQ(Rows("SELECT s, COUNT(*) FROM g GROUP BY s", 5), "NULL|1,\xC3\xA9|2,e\xCC\x81|2,x|1,x |1");
}

}  // namespace
}  // namespace sarnov::querytest
