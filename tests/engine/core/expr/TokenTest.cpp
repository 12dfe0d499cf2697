// Scanner and base parser: token kinds and texts, positions, the first-error rule.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/expr/vrkTokenParser.h"

namespace sarnov {
namespace {

using TTok = std::pair<TSQLTokenKind, std::string>;

std::vector<TTok> Scan(const std::string& Text) {
  TVrkTokenParser P;
  P.Init(Text);
  std::vector<TTok> Out;
  for (int Guard = 0; Guard < 1000; ++Guard) {
    std::string T;
    TSQLTokenKind K = P.NextToken(T);
    if (K == stEnd && T.empty()) break;
    Out.emplace_back(K, T);
  }
  return Out;
}

struct TTokenCase {
  const char* Text;
  std::vector<TTok> Tokens;
};

TEST(TokenTest, KindsAndTexts) {
  const TTokenCase Cases[] = {
      {"a.b", {{stTableName, "a"}, {stFieldName, "b"}}},
      {"a .b", {{stFieldName, "a"}, {stFieldName, "b"}}},
      {"[my t].b", {{stFieldName, "my t"}, {stFieldName, "b"}}},
      {"\"t\".b", {{stTableName, "t"}, {stFieldName, "b"}}},
      {"-5", {{stNumber, "-5"}}},
      {"+.5", {{stNumber, "+.5"}}},
      {".5", {{stNumber, ".5"}}},
      {"x = .5", {{stFieldName, "x"}, {vstCompOperator, "="}, {stNumber, ".5"}}},
      {"t.5", {{stTableName, "t"}, {stFieldName, "5"}}},
      {"a - b", {{stFieldName, "a"}, {vstSub, "-"}, {stFieldName, "b"}}},
      {"1.2.3", {{stNumber, "1.2.3"}}},
      // An exponent belongs to the number; an E without digits after it spoils the number.
      {"1e3 1E+3 2.5e-1 .5E2", {{stNumber, "1e3"}, {stNumber, "1E+3"}, {stNumber, "2.5e-1"}, {stNumber, ".5E2"}}},
      {"x * -1e1", {{stFieldName, "x"}, {vstMult, "*"}, {stNumber, "-1e1"}}},
      {"a-1e1", {{stFieldName, "a"}, {vstSub, "-"}, {stNumber, "1e1"}}},
      {"1 e3", {{stNumber, "1"}, {stFieldName, "e3"}}},
      {"1e", {{stUnknown, "1e"}}},
      {"1e+ 2", {{stUnknown, "1e+"}, {stNumber, "2"}}},
      {"1e-x", {{stUnknown, "1e-"}, {stFieldName, "x"}}},
      {"1ex", {{stUnknown, "1e"}, {stFieldName, "x"}}},
      {"x<>y", {{stFieldName, "x"}, {vstCompOperator, "<>"}, {stFieldName, "y"}}},
      {"a>=<b", {{stFieldName, "a"}, {vstCompOperator, ">=<"}, {stFieldName, "b"}}},
      {"a IS NOT NULL", {{stFieldName, "a"}, {stIsNotNull, "IS NOT NULL"}}},
      {"a is null", {{stFieldName, "a"}, {stIsNull, "is null"}}},
      {"IS 5", {{stValue, "IS"}, {stNumber, "5"}}},
      {"IS NOT 5", {{stValue, "IS"}, {vstNot, "NOT"}, {stNumber, "5"}}},
      {"SELECT DISTINCT a", {{stSelect, "SELECT"}, {stDistinct, "DISTINCT"}, {stFieldName, "a"}}},
      {"WHERE DISTINCT", {{stWhere, "WHERE"}, {stFieldName, "DISTINCT"}}},
      {"a /* x", {{stFieldName, "a"}, {stComment, "/* x"}}},
      {"a // c\nb", {{stFieldName, "a"}, {stComment, "// c"}, {stFieldName, "b"}}},
      {"'it''s' \"q\" #2024-01-01# `b`",
       {{vstStringLiteral, "it's"}, {stValue, "q"}, {stValue, "2024-01-01"}, {stValue, "b"}}},
      {"[a]]", {{stFieldName, "a"}, {stFieldName, "]"}}},
      {"'abc", {{stFieldName, "'abc"}}},
      {"[abc", {{stFieldName, "[abc"}}},
      {"ab'c d'", {{stFieldName, "ab'c"}, {stFieldName, "d'"}}},
      {"a;b", {{stFieldName, "a"}, {stEnd, ";"}, {stFieldName, "b"}}},
      {"GROUP BY x ORDER x", {{stGroupBy, "GROUP BY"}, {stFieldName, "x"}, {stFieldName, "ORDER"}, {stFieldName, "x"}}},
      {"NOT IN NOT LIKE NOT BETWEEN NOT x",
       {{vstNotIn, "NOT IN"}, {vstNotLike, "NOT LIKE"}, {vstNotBetween, "NOT BETWEEN"}, {vstNot, "NOT"}, {stFieldName, "x"}}},
      {"FOR UPDATE FOR", {{stForUpdate, "FOR UPDATE"}, {vstFor, "FOR"}}},
      {"PRIMARY KEY PRIMARY", {{vstPrimaryKey, "PRIMARY KEY"}, {stFieldName, "PRIMARY"}}},
      {"count DEC real Date float substring ||",
       {{vstAggFunc, "count"}, {vstDataType, "DEC"}, {vstDataType, "real"}, {vstDate, "Date"},
        {vstNumeric, "float"}, {vstStrFunc, "substring"}, {vstConcatenate, "||"}}},
      {":p", {{vstParameter, ":"}, {stFieldName, "p"}}},
      {"a*b/c", {{stFieldName, "a"}, {vstMult, "*"}, {stFieldName, "b"}, {vstDiv, "/"}, {stFieldName, "c"}}},
      {"x\x01y", {{stFieldName, "x\x01y"}}},
      {"'\xff'", {{stUnknown, "\xff"}}},
      {"\xc3\xa9t\xc3\xa9", {{stFieldName, "\xc3\xa9t\xc3\xa9"}}},
  };
  for (const TTokenCase& C : Cases) EXPECT_EQ(Scan(C.Text), C.Tokens) << C.Text;
  // A NUL byte inside the text spoils its token.
  EXPECT_EQ(Scan(std::string("a\0b", 3)), (std::vector<TTok>{{stUnknown, std::string("a\0b", 3)}}));
}

// A sign directly after an operand (a name, number, literal, parameter or ")") is an operator;
// elsewhere a sign before a digit or "." starts a number.
TEST(TokenTest, SignAfterAnOperandIsAnOperator) {
  const TTokenCase Cases[] = {
      {"a-1", {{stFieldName, "a"}, {vstSub, "-"}, {stNumber, "1"}}},
      {"col2-2", {{stFieldName, "col2"}, {vstSub, "-"}, {stNumber, "2"}}},
      {"3+1", {{stNumber, "3"}, {vstAdd, "+"}, {stNumber, "1"}}},
      {"a -1", {{stFieldName, "a"}, {vstSub, "-"}, {stNumber, "1"}}},
      {"1.5-.5", {{stNumber, "1.5"}, {vstSub, "-"}, {stNumber, ".5"}}},
      {"t.5-1", {{stTableName, "t"}, {stFieldName, "5"}, {vstSub, "-"}, {stNumber, "1"}}},
      {"(a)-1", {{stLParen, "("}, {stFieldName, "a"}, {stRParen, ")"}, {vstSub, "-"}, {stNumber, "1"}}},
      {"'a'+1", {{vstStringLiteral, "a"}, {vstAdd, "+"}, {stNumber, "1"}}},
      {"\"q\"+1", {{stValue, "q"}, {vstAdd, "+"}, {stNumber, "1"}}},
      {"[a b]-1", {{stFieldName, "a b"}, {vstSub, "-"}, {stNumber, "1"}}},
      {":p-1", {{vstParameter, ":"}, {stFieldName, "p"}, {vstSub, "-"}, {stNumber, "1"}}},
      {":count-1", {{vstParameter, ":"}, {vstAggFunc, "count"}, {vstSub, "-"}, {stNumber, "1"}}},
      {"NULL-1 TRUE+1", {{vstNull, "NULL"}, {vstSub, "-"}, {stNumber, "1"}, {vstTrue, "TRUE"}, {vstAdd, "+"}, {stNumber, "1"}}},
      {"CURRENT_DATE-1", {{vstCurrentDate, "CURRENT_DATE"}, {vstSub, "-"}, {stNumber, "1"}}},
      {"a /* c */-1", {{stFieldName, "a"}, {stComment, "/* c */"}, {vstSub, "-"}, {stNumber, "1"}}},
      {"SET x=3+1", {{vstSet, "SET"}, {stFieldName, "x"}, {vstCompOperator, "="}, {stNumber, "3"}, {vstAdd, "+"}, {stNumber, "1"}}},
      // Where no operand precedes, the sign belongs to the number.
      {"-1", {{stNumber, "-1"}}},
      {"x * -1", {{stFieldName, "x"}, {vstMult, "*"}, {stNumber, "-1"}}},
      {"x=-1", {{stFieldName, "x"}, {vstCompOperator, "="}, {stNumber, "-1"}}},
      {"a--1", {{stFieldName, "a"}, {vstSub, "-"}, {stNumber, "-1"}}},
      {"(-2)", {{stLParen, "("}, {stNumber, "-2"}, {stRParen, ")"}}},
      {"IN (-1, +2)", {{vstIn, "IN"}, {stLParen, "("}, {stNumber, "-1"}, {stComma, ","}, {stNumber, "+2"}, {stRParen, ")"}}},
      {"SELECT -1", {{stSelect, "SELECT"}, {stNumber, "-1"}}},
      {"x AND -1", {{stFieldName, "x"}, {stAnd, "AND"}, {stNumber, "-1"}}},
      {"IS -1", {{stValue, "IS"}, {stNumber, "-1"}}},
      {"a - b", {{stFieldName, "a"}, {vstSub, "-"}, {stFieldName, "b"}}},
  };
  for (const TTokenCase& C : Cases) EXPECT_EQ(Scan(C.Text), C.Tokens) << C.Text;
}

TEST(TokenTest, PositionsCountCharactersAndLines) {
  struct TPos { const char* Text; int Line; int Column; };
  // Position of the last token.
  const TPos Cases[] = {{"a\r\nbb", 2, 1}, {"a\n\nbb", 3, 1}, {"a\r\rb", 3, 1},
                        {"\xc3\xa9\xc3\xa9 x", 1, 4}, {"  x", 1, 3}, {"a\r\n  'q'", 2, 3}};
  for (const TPos& C : Cases) {
    TVrkTokenParser P;
    P.Init(C.Text);
    int Line = 0, Column = 0;
    for (;;) {
      std::string T;
      if (P.NextToken(T) == stEnd && T.empty()) break;
      Line = P.Line();
      Column = P.StartColumn();
    }
    EXPECT_EQ(Line, C.Line) << C.Text;
    EXPECT_EQ(Column, C.Column) << C.Text;
  }
}

TEST(TokenTest, RawTextKeepsBlanksWithoutBreaks) {
  TVrkTokenParser P;
  P.Init("a  +\n  'b c'");
  std::string T;
  P.NextToken(T);
  EXPECT_EQ(P.RawText(), "a");
  P.NextToken(T);
  EXPECT_EQ(P.RawText(), "  +");
  P.NextToken(T);
  EXPECT_EQ(P.RawText(), "  'b c'");
  EXPECT_EQ(P.RemainingText(), "");
}

TEST(TokenTest, FirstErrorWinsWithBothSuffixes) {
  TParserToken A, B;
  A.Line = 2; A.Column = 5; A.Text = "x";
  B.Line = 3; B.Column = 1; B.Text = "y";
  TBaseParser P;
  P.AddError(&A, "Invalid token");
  P.AddError(&B, "Missing Right Parenthesis");
  EXPECT_EQ(P.GetErrorText(), "Invalid token Line 2, Character 5. Token 'x'");
  EXPECT_EQ(P.GetErrorTextNoLine(), "Invalid token Character 5. Token 'x'");
  P.ClearError();
  EXPECT_FALSE(P.HasError());
  P.AddError(nullptr, "Expression is empty");
  EXPECT_EQ(P.GetErrorText(), "Expression is empty");
}

TEST(TokenTest, MappersIgnoreCase) {
  EXPECT_EQ(TAggFuncMapper().Code("mIn", ""), 5);
  EXPECT_EQ(TDataTypeMapper().Code("timestamp", ""), 11);
  EXPECT_EQ(TDataTypeMapper().Code("Real", ""), 6);
  EXPECT_EQ(TStrFuncMapper().Code("trim", ""), 4);
  EXPECT_EQ(TStrFuncMapper().Code("trims", ""), 0);
}

}  // namespace
}  // namespace sarnov
