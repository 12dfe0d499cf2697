// ORDER BY, GROUP BY, data types and schema statements: parsed, validated and applied.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/expr/vrkMiscParsers.h"
#include "engine/core/expr/vrkParserUtils.h"

namespace sarnov {
namespace {

struct TStack {
  explicit TStack(const std::string& Text) {
    Pre.SetSingleStack(true);
    Pre.SetText(Text);
    Pre.Parse();
  }
  TParserStack* Get() { return Pre.GetStack(0); }
  TVrkPreParser Pre;
};

std::string OrderBy(const std::string& Text, bool Subquery = false) {
  TStack S(Text);
  TVrkOrderByParser P;
  P.SetIsSubquery(Subquery);
  TOrderByItems Items;
  if (!P.ParseOrderBy(Items, S.Get())) return "err " + P.ErrorMessage();
  std::string Out;
  for (const TOrderByItem& I : Items)
    Out += "[" + std::to_string(I.ColumnPosition) + "|" + I.ColumnName + (I.Descending ? "|D]" : "]");
  return Out;
}

std::string GroupBy(const std::string& Text) {
  TStack S(Text);
  TVrkGroupByParser P;
  TGroupByItems Items;
  if (!P.ParseGroupBy(Items, S.Get())) return "err " + P.ErrorMessage();
  std::string Out;
  for (const TGroupByItem& I : Items) Out += "[" + I.TableName + "|" + I.ColumnName + "]";
  return Out;
}

TEST(MiscParsersTest, OrderByAndGroupBy) {
  const std::pair<const char*, const char*> Orders[] = {
      {"2 DESC, name", "[2||D][0|name]"},
      {"a + b DESC", "[0|a + b|D]"},
      {"[My Col] ASC, t.x", "[0|My Col][0|t.x]"},
      {"UPPER( Name )", "[0|UPPER( Name )]"},
      {"a, , b", "err Column specification is missing"},
      {"a ASC b", "err Order By clause incorrectly terminated"},
      {"1.5", "err Invalid token"},
      {"", "err Column specification is missing"},  // ORDER BY with nothing after it
      {"a,", "err Column specification is missing"},
  };
  for (const auto& [Text, Want] : Orders) EXPECT_EQ(OrderBy(Text), Want) << Text;
  // Inside a sub-select the list ends at the ")" that closes it.
  const std::pair<const char*, const char*> SubOrders[] = {
      {"b) AND a < 5", "[0|b]"},
      {"UPPER(b) DESC, 2)", "[0|UPPER(b)|D][2|]"},
      {"a ASC b)", "err Order By clause incorrectly terminated"},
  };
  for (const auto& [Text, Want] : SubOrders) EXPECT_EQ(OrderBy(Text, true), Want) << Text;
  const std::pair<const char*, const char*> Groups[] = {
      {"t.a, b", "[t|a][|b]"},
      {"a,, b", "err missing column name descriptor"},
      {"a,", "err missing column name descriptor"},
      {"", "err missing column name descriptor"},
      {"5", "err invalid column name descriptor"},
      {"a b", "err Group By clause incorrectly terminated"},
  };
  for (const auto& [Text, Want] : Groups) EXPECT_EQ(GroupBy(Text), Want) << Text;
  TVrkOrderByParser P;
  TOrderByItems Items;
  EXPECT_TRUE(P.ParseOrderBy(Items, nullptr));
  EXPECT_TRUE(Items.empty());
}

TEST(MiscParsersTest, DataTypes) {
  struct TCase { const char* Text; const char* Want; };
  const TCase Cases[] = {
      {"VARCHAR", "1/1/0"},          {"CHAR(20)", "1/20/0"},     {"DECIMAL(10,2)", "6/10/2"},
      {"FLOAT", "6/0/0"},            {"BLOB(100,1)", "16/100/1"}, {"BLOB(100,3)", "18/100/3"},
      {"BLOB(9,5)", "17/9/5"},       {"TIME(3)", "10/3/0"},      {"INTEGER", "3/0/0"},
      {"SMALLINT", "2/0/0"},         {"TIMESTAMP", "11/0/0"},    {"MONEY", "7/0/0"},
      {"BOOLEAN", "5/0/0"},          {"DATE", "9/0/0"},
      {"AUTOINC", "err Data type is invalid"},
      {"DEC", "err Unknown Datatype"},     {"FOO", "err Unknown Datatype"},
      {"CHAR(", "err Data type length/precision not specified"},
      {"CHAR(-1)", "err Data type length/precision not specified"},
      {"DECIMAL(10,)", "err Data type scale invalid"},
      {"CHAR(10", "err Missing Right Parenthesis"},
  };
  for (const TCase& C : Cases) {
    TStack S(C.Text);
    TVrkDataTypeParser P;
    std::string Got = P.Parse(0, S.Get())
                          ? std::to_string(int(P.FieldType())) + "/" + std::to_string(P.Size()) +
                                "/" + std::to_string(P.Scale())
                          : "err " + P.ErrorMessage();
    EXPECT_EQ(Got, C.Want) << C.Text;
  }
}

struct TSchemaFixture {
  TFieldDefInfos Fields = {{"A", TFieldType::ftInteger, 0, 0, false},
                           {"b", TFieldType::ftString, 20, 0, false},
                           {"C", TFieldType::ftDate, 0, 0, false}};
  TIndexDefInfos Indexes = {{"", "A", "", "", ixPrimary},
                            {"ByB", "b", "", "", 0},
                            {"myidx", "C;A", "", "", 0}};
};

// "parse error", "invalid: ...", or "ok".
std::string Schema(const std::string& Text, TVrkSchemaManipulationParser& P) {
  TSchemaFixture F;
  TStack S(Text);
  if (!P.Parse(0, S.Get())) return "err " + P.ErrorMessage();
  if (!P.ValidateTableChanges(F.Fields, &F.Indexes)) return "invalid " + P.ErrorMessage();
  return "ok";
}

TEST(MiscParsersTest, SchemaStatementsParseAndValidate) {
  const std::pair<const char*, const char*> Cases[] = {
      {"CREATE TABLE t (a INT NOT NULL, b VARCHAR(20), PRIMARY KEY (a))", "ok"},
      {"CREATE TABLE TEMPORARY t (a AUTOINC)", "ok"},
      {"CREATE TABLE t (a INT, A CHAR)", "err Field already exists : A"},
      {"CREATE TABLE t (a INT,, b INT)", "err Column specification is missing"},
      {"CREATE TABLE t a INT", "err Missing Left Parenthesis"},
      {"CREATE TABLE t (a INT", "err Missing Right Parenthesis"},
      {"CREATE TABLE t (a INT NOT 5)", "err Invalid token"},
      {"CREATE FOO", "err Create statment is invalid"},
      {"CREATE INDEX ix t (a)", "err Missing ON token"},
      {"CREATE INDEX ON t (a)", "err Invalid token"},
      {"CREATE INDEX ix ON t (a", "err Missing Right Parenthesis"},
      {"CREATE INDEX ix ON t (a,,b)", "err Column specification is missing"},
      {"ALTER FOO", "err Alter table statment is invalid"},
      {"ALTER TABLE t FOO x", "err Invalid token"},
      {"ALTER TABLE t ADD x INT, ADD X CHAR", "err Field already exists : X"},
      {"ALTER TABLE t , DROP b", "err Column specification is missing"},
      {"DROP FOO", "err Drop statment is invalid"},
      {"DROP TABLE t extra", "err Invalid token"},
      {"DROP TABLE t", "invalid "},
      {"ALTER TABLE t ADD a INT", "invalid Field already exists : a"},
      {"ALTER TABLE t DROP z", "invalid Field not found : z"},
      {"ALTER TABLE t ALTER a TO B", "invalid Field already exists : B"},
      {"ALTER TABLE t ALTER z TO y", "invalid Field not found : y"},
      {"ALTER TABLE t ALTER z TYPE INT", "invalid Field not found : z"},
      {"ALTER TABLE t ADD x AUTOINC, DROP COLUMN b", "ok"},
      {"CREATE INDEX ix ON t ()", "invalid No index columns specified"},
      {"CREATE INDEX ix ON t (a, z)", "invalid Field not found : z"},
      {"CREATE INDEX BYB ON t (b)", "invalid Index already exists"},
      {"CREATE UNIQUE DESC INDEX ix ON t (a, b)", "ok"},
      {"DROP INDEX t nope", "invalid Index not found"},
      {"DROP INDEX t MYIDX", "ok"},
      {"DROP INDEX TEMPORARY t primary", "ok"},
  };
  for (const auto& [Text, Want] : Cases) {
    TVrkSchemaManipulationParser P;
    EXPECT_EQ(Schema(Text, P), Want) << Text;
  }
  TVrkSchemaManipulationParser P;
  ASSERT_EQ(Schema("CREATE UNIQUE DESC INDEX ix ON t (a, b)", P), "ok");
  EXPECT_EQ(P.StatementKind(), smCreateIndex);
  EXPECT_EQ(P.IndexOptions(), ixUnique | ixDescending);
  EXPECT_EQ(P.GetIndexFieldNames(), "a;b");
  TVrkSchemaManipulationParser Q;
  ASSERT_EQ(Schema("CREATE TABLE t (a INT NOT NULL, b DECIMAL(8,2), PRIMARY KEY (a))", Q), "ok");
  ASSERT_EQ(Q.AddedColumns().Count(), 2);
  EXPECT_TRUE(Q.AddedColumns().GetItem(0)->Required);
  EXPECT_EQ(Q.AddedColumns().GetItem(1)->NumDecimalPlaces, 2);
  EXPECT_EQ(Q.IndexOptions(), ixPrimary);
  TVrkSchemaManipulationParser D;
  ASSERT_EQ(Schema("DROP INDEX t primary", D), "ok");
  EXPECT_EQ(D.IndexName(), "");
  EXPECT_EQ(D.IndexOptions(), ixPrimary);
  // A validation error names the column's token.
  TVrkSchemaManipulationParser E;
  Schema("ALTER TABLE t DROP b, DROP zz", E);
  EXPECT_EQ(E.GetErrorText(), "Field not found : zz Line 1, Character 28. Token 'zz'");
}

TEST(MiscParsersTest, SchemaChangesApplyIgnoringCase) {
  TSchemaFixture F;
  TVrkSchemaManipulationParser P;
  ASSERT_EQ(Schema("ALTER TABLE t ADD x INT NOT NULL, DROP COLUMN B, ALTER a TO aa, "
                   "ALTER COLUMN c TYPE CHAR(5)", P), "ok");
  TRestructureFieldDefs Defs;
  Defs.Assign(F.Fields);
  TRestructureIndexDefs Ixs;
  Ixs.Assign(F.Indexes);
  P.ApplyFieldChanges(Defs);
  P.ApplyIndexChanges(Ixs);
  ASSERT_EQ(Defs.Count(), 3);
  EXPECT_EQ(Defs.GetItem(0)->Name(), "aa");
  EXPECT_EQ(Defs.GetItem(0)->SourceName(), "A");
  EXPECT_EQ(Defs.GetItem(1)->Name(), "c");
  EXPECT_EQ(Defs.GetItem(1)->DataType(), TFieldType::ftString);
  EXPECT_EQ(Defs.GetItem(1)->Size(), 5);
  EXPECT_EQ(Defs.GetItem(2)->Name(), "x");
  EXPECT_TRUE(Defs.GetItem(2)->Required());
  EXPECT_EQ(Ixs.GetItem(0)->Fields(), "aa");
  EXPECT_EQ(Ixs.GetItem(2)->Fields(), "C;aa");

  TVrkSchemaManipulationParser Drop;
  ASSERT_EQ(Schema("DROP INDEX t MYIDX", Drop), "ok");
  Drop.ApplyIndexChanges(Ixs);
  ASSERT_EQ(Ixs.Count(), 2);
  EXPECT_EQ(Ixs.FindIndexDef("myidx"), nullptr);
  TVrkSchemaManipulationParser Primary;
  ASSERT_EQ(Schema("DROP INDEX t PRIMARY", Primary), "ok");
  Primary.ApplyIndexChanges(Ixs);
  ASSERT_EQ(Ixs.Count(), 1);
  EXPECT_EQ(Ixs.GetItem(0)->Name(), "ByB");
  TVrkSchemaManipulationParser Create;
  ASSERT_EQ(Schema("CREATE INDEX ix2 ON t (b)", Create), "ok");
  Create.ApplyIndexChanges(Ixs);
  ASSERT_EQ(Ixs.Count(), 2);
  EXPECT_EQ(Ixs.GetItem(1)->Fields(), "b");
}

}  // namespace
}  // namespace sarnov
