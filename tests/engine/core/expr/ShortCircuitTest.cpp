// AND and OR stop once their left side decides, without changing the three-valued answer:
// the right side's sub-select is not opened (nor its error raised), while under NOT a
// FALSE AND unknown stays unknown.
#include <gtest/gtest.h>

#include "EvalTestSupport.h"

namespace sarnov {
namespace {

using namespace evaltest;

// A result set of Rows values of one column that counts how often it is opened.
class TCountingSubquery : public TExprSubqueryProvider {
public:
  TCountingSubquery(std::vector<Variant> Rows, int& Opens) : rows_(std::move(Rows)), opens_(Opens) {}
  bool Open() override {
    ++opens_;
    pos_ = 0;
    return true;
  }
  int32_t RecordCount() override { return static_cast<int32_t>(rows_.size()); }
  int32_t ColumnCount() override { return 1; }
  void First() override { pos_ = 0; }
  void Next() override { ++pos_; }
  bool Eof() override { return pos_ >= rows_.size(); }
  Variant ColumnValue(int32_t) override { return Eof() ? Variant::Null() : rows_[pos_]; }

private:
  std::vector<Variant> rows_;
  int& opens_;
  size_t pos_ = 0;
};

class ShortCircuitTest : public ::testing::Test {
protected:
  void SetUp() override {
    table_.AddField("ID", TFieldType::ftInteger);
    table_.AddField("Qty", TFieldType::ftInteger);
    table_.Open();
    rows_.push_back(table_.Insert({Variant(1), Variant(3)}));
    rows_.push_back(table_.Insert({Variant(2)}));  // Qty Null
    MakeTableList(table_, tables_);
  }

  // Text on row Row as a condition (Truth) or a value: "Bool:True", "Empty", "raise:<code>";
  // Opens counts the openings of its sub-selects, each of which has two rows (1 and 3).
  std::string Eval(const std::string& Text, int Row, bool Truth, int& Opens) {
    Opens = 0;
    auto Event = [&Opens](uint8_t Kind, TBaseParser* Parser, TParserStack*, TVrkExprNode* Node, Variant&) {
      if (Kind != 1) return;
      while (Parser->CurrentToken() && Parser->CurrentTokenKind() != stEnd && Parser->CurrentTokenKind() != stRParen)
        Parser->NextToken();
      if (Node) Node->Provider = std::make_shared<TCountingSubquery>(std::vector<Variant>{Variant(1), Variant(3)}, Opens);
    };
    auto P = ParseFilterText(Text, tables_, eoArithmetic | eoSubqueries, false, Event);
    if (!P->Ok) return "parse:" + P->Parser.GetErrorTextNoLine();
    TVrkTableDataProvider Source(table_);
    TExprEvaluator E;
    E.SetCompareProc(Source.CompareProc);
    E.SetNullIsUnknown(true);
    E.Prepare(&Source, P->Parser.Root());
    EXPECT_TRUE(Source.GotoRecord(rows_[static_cast<size_t>(Row)]));
    E.ClearValues();
    try {
      if (Truth) return E.EvaluateAsBoolean() ? "Bool:True" : "not True";
      Variant V;
      E.Evaluate(V);
      return Tagged(V);
    } catch (const EVrkDatabaseError& X) {
      return "raise:" + std::to_string(X.ErrorCode());
    }
  }

  TVrkMemoryTable table_;
  std::vector<uint32_t> rows_;
  TTableList tables_;
};

TEST_F(ShortCircuitTest, TheDecidingLeftSideLeavesTheRightUnread) {
  struct Case {
    const char* text;
    int row;
    bool truth;
    const char* expect;
    int opens;  // of the two-row sub-select (a scalar comparison with it raises 9650)
  } cases[] = {
      {"ID = 2 AND (SELECT a FROM s) = 1", 0, true, "not True", 0},
      {"ID = 1 OR (SELECT a FROM s) = 1", 0, true, "Bool:True", 0},
      {"ID = 1 OR (SELECT a FROM s) = 1", 0, false, "Bool:True", 0},
      {"Qty > 9 AND (SELECT a FROM s) = 1", 1, false, "Empty", 0},  // unknown AND x is unknown
      {"ID = 1 AND (SELECT a FROM s) = 1", 0, true, "raise:9650", 1},
      {"ID = 2 OR Qty IN (SELECT a FROM s)", 0, true, "Bool:True", 1},
      {"ID = 2 OR EXISTS (SELECT a FROM s) OR (SELECT a FROM s) = 1", 0, true, "Bool:True", 1},
      // Where False and unknown differ (a value, under NOT) the right side is read.
      {"ID = 2 AND (SELECT a FROM s) = 1", 0, false, "raise:9650", 1},
      {"ID = 2 AND Qty > 9", 0, false, "Bool:False", 0},
      {"ID = 3 AND Qty > 9", 1, false, "Empty", 0},
      {"NOT (ID = 3 AND Qty > 9)", 1, true, "not True", 0},
      {"NOT (ID = 3 AND Qty > 9)", 1, false, "Empty", 0},
      {"NOT (ID = 3 AND Qty IN (SELECT a FROM s))", 0, true, "Bool:True", 1},
  };
  for (const Case& c : cases) {
    int opens = 0;
    EXPECT_EQ(Eval(c.text, c.row, c.truth, opens), c.expect) << c.text << " row " << c.row << " truth " << c.truth;
    EXPECT_EQ(opens, c.opens) << c.text << " row " << c.row << " truth " << c.truth;
  }
}

}  // namespace
}  // namespace sarnov
