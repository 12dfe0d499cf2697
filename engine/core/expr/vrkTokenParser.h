// The scanner every engine text goes through, the token stacks the pre-parser fills, the base
// of every clause parser and the three word mappers (aggregates, type names, string functions).
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat::data { class Variant; }

namespace sarnov {

// Token kinds; the ordinals appear in terminator sets and in sub-codes.
enum TSQLTokenKind : uint8_t {
  stUnknown = 0, stTableName, stTableAlias, stFieldName, stAscending, stDescending, stSelect,
  stFrom, stWhere, stGroupBy, stHaving, stUnion, stPlan, stOrderBy, stForUpdate, stEnd,
  stPredicate, stValue, vstStringLiteral, stIsNull, stIsNotNull, stLike, stAnd, stOr,
  stNumber, stComment, stDistinct, stComma, stLParen, stRParen, vstAdd, vstSub, vstMult,
  vstDiv, vstBetween, vstAS, vstCase, vstWhen, vstThen, vstNullif, vstCoalesce, vstJoin,
  vstInner, vstOuter, vstLeft, vstRight, vstCross, vstNatural, vstFull, vstAggFunc, vstFunc,
  vstDataType, vstParameter, vstCast, vstNot, vstIn, vstCompOperator, vstNull, vstTrue,
  vstFalse, vstStrFunc, vstFor, vstConcatenate, vstOn, vstUsing, vstEscape, vstNotLike,
  vstNotBetween, vstNotIn, vstChar, vstInt, vstSmallInt, vstFloat, vstDate, vstTime,
  vstTimeStamp, vstDecimal, vstVarChar, vstNumeric, vstBoolean, vstMoney, vstBlob, vstExtract,
  vstYear, vstMonth, vstDay, vstHour, vstMinute, vstSecond, vstCurrentDate, vstCurrentTime,
  vstCurrentTimestamp, vstAll, vstExists, vstAny, vstSome, vstInsert, vstInto, vstValues,
  vstDelete, vstUpdate, vstSet, vstCreate, vstTable, vstAddWord, vstDrop, vstAlter, vstColumn,
  vstPrimaryKey, vstIndex, vstAutoInc, vstUnique, vstType, vstTo, vstTemporary
};
constexpr int kTokenKindCount = 115;
using TTokenKindSet = std::bitset<120>;
TTokenKindSet MakeTokenKindSet(std::initializer_list<TSQLTokenKind> Kinds);

// True for the clause keywords (kinds 6-14, 96, 99, 100).
bool IsClauseKeyword(TSQLTokenKind Kind);

struct TParserToken {
  int32_t Column = 1;       // 1-based, in characters
  int32_t Line = 1;         // 1-based
  TSQLTokenKind Kind = stUnknown;
  TSQLTokenKind ClauseKind = stUnknown;
  std::string Text;
  int32_t SubCode = 0;      // mapper code for kinds 49, 51, 60; EXTRACT's part; sub-select kind
  std::string RawText;      // consumed characters including leading blanks, without line breaks
  void Assign(const TParserToken& Other) { *this = Other; }
};

// An ordered list of tokens owned elsewhere (by the pre-parser).
class TParserStack {
public:
  explicit TParserStack(TSQLTokenKind ClauseKind = stUnknown) : clauseKind_(ClauseKind) {}
  TSQLTokenKind ClauseKind() const { return clauseKind_; }
  void SetClauseKind(TSQLTokenKind Kind) { clauseKind_ = Kind; }
  void Append(TParserToken* Token) { tokens_.push_back(Token); }
  TParserToken* Pop();                       // null when empty
  TParserToken* Peek() const { return GetToken(0); }
  TParserToken* GetToken(int32_t I) const;   // null beyond the end
  int32_t GetCount() const { return static_cast<int32_t>(tokens_.size()); }
  void SetCount(int32_t N);                  // drops tokens from the front until N are left
  // Replaces the contents by copies of Other's tokens; Owner receives the copies.
  void Assign(const TParserStack& Other, std::vector<std::unique_ptr<TParserToken>>& Owner);
  void Clear() { tokens_.clear(); }

private:
  TSQLTokenKind clauseKind_;
  std::deque<TParserToken*> tokens_;
};

// On-demand scanner. Text is UTF-8; columns count characters. A token holding a NUL byte or
// bytes that are not UTF-8 comes back as stUnknown.
class TVrkTokenParser {
public:
  void Init(std::string_view Text);
  TSQLTokenKind NextToken(std::string& Text);
  // Scans the next token; when it is the plain word Word (ignoring case) appends " " + its
  // text to Text and keeps the advance, else restores the scanner.
  bool PeekWord(std::string_view Word, std::string& Text);
  std::string RemainingText() const;
  int32_t Line() const { return tokLine_; }
  int32_t Column() const { return column_; }
  int32_t StartColumn() const { return startColumn_; }
  const std::string& RawText() const { return raw_; }

private:
  enum class TRaw { End, Word, Quoted, Other };
  struct TState {
    size_t Pos = 0;
    int32_t Line = 1, Column = 1, StartColumn = 1, TokLine = 1;
    bool AfterDot = false;
    size_t LastEnd = std::string::npos;  // end position of the last token scanned
    bool LastWasName = false;            // that token was a word or a quoted name
    // The last token (comments aside) ends an operand: a sign after it is an operator.
    bool AfterOperand = false;
    bool AfterParameter = false;         // the last token was ":" (a parameter's name follows)
    std::string Raw;
  };
  char Ch(size_t Pos) const { return Pos < text_.size() ? text_[Pos] : '\0'; }
  bool AtTextEnd() const { return s_.Pos >= text_.size(); }
  void Advance();
  void StartToken();
  // Scans one token without classifying words; Kind is set for everything but words.
  TRaw ScanRaw(TSQLTokenKind& Kind, std::string& Text, bool& Valid);
  bool QuoteCloses(size_t Open, char Quote) const;
  TSQLTokenKind Classify(const std::string& Word, std::string& Text);

  std::string text_;
  TState s_;
  TSQLTokenKind lastKind_ = stUnknown;
  TSQLTokenKind lastClause_ = stUnknown;
  int32_t startColumn_ = 1, tokLine_ = 1, column_ = 1;
  std::string raw_;
  // For the unclosed-quote test: per quote character, the start of the last run of odd length.
  size_t lastOddRun_[4] = {};
  bool hasOddRun_[4] = {};
  size_t lastBracketClose_ = 0;
  bool hasBracketClose_ = false;
};

class TBaseParser;
class TVrkExprNode;
// Kind 1: parse a nested SELECT; kind 2: resolve a name of an enclosing statement.
using TParserEvent = std::function<void(uint8_t Kind, TBaseParser* Parser, TParserStack* Stack,
                                        TVrkExprNode* Node, plat::data::Variant& Value)>;

class TBaseParser {
public:
  TBaseParser();
  virtual ~TBaseParser() = default;
  virtual void Reset();
  virtual int32_t Parse(uint8_t Options, TParserStack* Stack);

  void NextToken();
  TSQLTokenKind CurrentTokenKind() const { return current_ ? current_->Kind : stUnknown; }
  TParserToken* CurrentToken() const { return current_; }
  std::string GetCurrentTokenText() const { return current_ ? current_->Text : std::string(); }
  bool CurrentTokenIs(std::string_view Text) const;
  TSQLTokenKind PeekTokenKind(int32_t I) const;
  bool AtEnd() const;
  void SetTerminators(const TTokenKindSet& Set) { terminators_ = Set; }
  const TTokenKindSet& Terminators() const { return terminators_; }
  void SetIsSubquery(bool Flag) { isSubquery_ = Flag; }
  bool IsSubquery() const { return isSubquery_; }
  void SetParserEvent(TParserEvent Event) { event_ = std::move(Event); }
  const TParserEvent& ParserEvent() const { return event_; }
  void CopyCurrentToken(const TBaseParser& Other);
  // A nested parser takes over Other's stack and current token with an empty consumed text,
  // then hands back its current token and appends what it consumed to Other's text.
  void TakeCursorFrom(const TBaseParser& Other);
  void ReturnCursorTo(TBaseParser& Other) const;
  void DropCurrentTokenText();

  void AddError(const TParserToken* Token, std::string_view Text);
  bool HasError() const { return !errorText_.empty(); }
  void ClearError();
  std::string GetErrorText() const;        // "... Line %d, Character %d. Token '%s'"
  std::string GetErrorTextNoLine() const;  // "... Character %d. Token '%s'"
  const std::string& ErrorMessage() const { return errorText_; }
  const TParserToken* ErrorToken() const { return hasErrorToken_ ? &errorToken_ : nullptr; }

  TParserStack* Stack() const { return stack_; }
  uint8_t Options() const { return options_; }
  void SetOptions(uint8_t Value) { options_ = Value; }
  const std::string& ConsumedText() const { return consumed_; }
  void SetConsumedText(std::string Value) { consumed_ = std::move(Value); }

protected:
  TParserStack* stack_ = nullptr;
  uint8_t options_ = 0;
  TParserToken* current_ = nullptr;
  std::string errorText_;
  TParserToken errorToken_;
  bool hasErrorToken_ = false;
  std::string consumed_;
  TTokenKindSet terminators_;
  bool isSubquery_ = false;
  TParserEvent event_;
};

// Case-insensitive word tables giving sub-codes.
class TBaseMapper {
public:
  virtual ~TBaseMapper() = default;
  virtual int32_t Match(std::string_view Word, std::string_view NextWord);  // words matched, 0 none
  virtual int32_t Code(std::string_view Word, std::string_view NextWord);   // 0 none
  int32_t WordCount() const { return wordCount_; }

protected:
  struct TEntry { const char* Word; int32_t Code; };
  virtual const std::vector<TEntry>& Entries() const = 0;
  int32_t wordCount_ = 0;
};
class TAggFuncMapper : public TBaseMapper {
protected:
  const std::vector<TEntry>& Entries() const override;
};
class TDataTypeMapper : public TBaseMapper {
protected:
  const std::vector<TEntry>& Entries() const override;
};
class TStrFuncMapper : public TBaseMapper {
protected:
  const std::vector<TEntry>& Entries() const override;
};

// True when S is well-formed UTF-8 without NUL bytes.
bool IsCleanUtf8(std::string_view S);
// ASCII case-insensitive equality.
bool SameWord(std::string_view A, std::string_view B);

}  // namespace sarnov
