#include "engine/core/expr/vrkTokenParser.h"

#include <cstdio>

#include "engine/core/expr/vrkExprTexts.h"

namespace sarnov {

TTokenKindSet MakeTokenKindSet(std::initializer_list<TSQLTokenKind> Kinds) {
  TTokenKindSet Set;
  for (TSQLTokenKind K : Kinds) Set.set(K);
  return Set;
}

bool IsClauseKeyword(TSQLTokenKind Kind) {
  return (Kind >= stSelect && Kind <= stForUpdate) || Kind == vstInsert || Kind == vstDelete ||
         Kind == vstUpdate;
}

bool SameWord(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    unsigned char X = static_cast<unsigned char>(A[I]), Y = static_cast<unsigned char>(B[I]);
    if (X >= 'a' && X <= 'z') X = static_cast<unsigned char>(X - 32);
    if (Y >= 'a' && Y <= 'z') Y = static_cast<unsigned char>(Y - 32);
    if (X != Y) return false;
  }
  return true;
}

bool IsCleanUtf8(std::string_view S) {
  size_t I = 0;
  while (I < S.size()) {
    unsigned char C = static_cast<unsigned char>(S[I]);
    if (C == 0) return false;
    if (C < 0x80) { ++I; continue; }
    size_t Len;
    uint32_t Cp;
    if ((C & 0xE0) == 0xC0) { Len = 2; Cp = C & 0x1F; }
    else if ((C & 0xF0) == 0xE0) { Len = 3; Cp = C & 0x0F; }
    else if ((C & 0xF8) == 0xF0) { Len = 4; Cp = C & 0x07; }
    else return false;
    if (I + Len > S.size()) return false;
    for (size_t J = 1; J < Len; ++J) {
      unsigned char D = static_cast<unsigned char>(S[I + J]);
      if ((D & 0xC0) != 0x80) return false;
      Cp = (Cp << 6) | (D & 0x3F);
    }
    if ((Len == 2 && Cp < 0x80) || (Len == 3 && Cp < 0x800) || (Len == 4 && Cp < 0x10000) ||
        Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF))
      return false;
    I += Len;
  }
  return true;
}

// ---- TParserStack ------------------------------------------------------------------------
TParserToken* TParserStack::Pop() {
  if (tokens_.empty()) return nullptr;
  TParserToken* T = tokens_.front();
  tokens_.pop_front();
  return T;
}

TParserToken* TParserStack::GetToken(int32_t I) const {
  if (I < 0 || static_cast<size_t>(I) >= tokens_.size()) return nullptr;
  return tokens_[static_cast<size_t>(I)];
}

void TParserStack::SetCount(int32_t N) {
  if (N < 0) N = 0;
  while (tokens_.size() > static_cast<size_t>(N)) tokens_.pop_front();
}

void TParserStack::Assign(const TParserStack& Other,
                          std::vector<std::unique_ptr<TParserToken>>& Owner) {
  if (&Other == this) return;
  tokens_.clear();
  clauseKind_ = Other.clauseKind_;
  for (TParserToken* T : Other.tokens_) {
    Owner.push_back(std::make_unique<TParserToken>(*T));
    tokens_.push_back(Owner.back().get());
  }
}

// ---- TVrkTokenParser ---------------------------------------------------------------------
namespace {
constexpr char kQuotes[4] = {'"', '#', '\'', '`'};
int QuoteIndex(char C) {
  for (int I = 0; I < 4; ++I)
    if (kQuotes[I] == C) return I;
  return -1;
}
// Whether a token of this kind ends an operand: a name, a number, a literal or ")".
bool IsOperandEnd(TSQLTokenKind Kind, bool Quoted) {
  switch (Kind) {
    case stFieldName: case stNumber: case vstStringLiteral: case stRParen: case vstNull:
    case vstTrue: case vstFalse: case vstCurrentDate: case vstCurrentTime: case vstCurrentTimestamp:
      return true;
    case stValue:  // a quoted constant; the word IS alone is no operand
      return Quoted;
    default:
      return false;
  }
}
bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
bool EndsWord(char C) {
  switch (C) {
    case ' ': case '\t': case '\n': case '\r': case '<': case '=': case '>': case ',':
    case '(': case ')': case ';': case '*': case '/': case '-': case '+': case '.':
      return true;
    default:
      return false;
  }
}

struct TKeyword { const char* Word; TSQLTokenKind Kind; };
// Plain keywords; the phrase words (IS, GROUP, FOR, ORDER, NOT, PRIMARY) are handled apart.
const TKeyword kKeywords[] = {
    {"ALL", vstAll}, {"ASC", stAscending}, {"ASCENDING", stAscending}, {"DESC", stDescending},
    {"DESCENDING", stDescending}, {"SELECT", stSelect}, {"AND", stAnd}, {"OR", stOr},
    {"LIKE", stLike}, {"FROM", stFrom}, {"WHERE", stWhere}, {"HAVING", stHaving},
    {"UNION", stUnion}, {"PLAN", stPlan}, {"NULL", vstNull}, {"BETWEEN", vstBetween},
    {"CASE", vstCase}, {"AS", vstAS}, {"WHEN", vstWhen}, {"THEN", vstThen},
    {"NULLIF", vstNullif}, {"COALESCE", vstCoalesce}, {"JOIN", vstJoin}, {"INNER", vstInner},
    {"OUTER", vstOuter}, {"LEFT", vstLeft}, {"RIGHT", vstRight}, {"CROSS", vstCross},
    {"NATURAL", vstNatural}, {"FULL", vstFull}, {"CAST", vstCast}, {"IN", vstIn},
    {"||", vstConcatenate}, {"ON", vstOn}, {"USING", vstUsing}, {"ESCAPE", vstEscape},
    {"TRUE", vstTrue}, {"FALSE", vstFalse}, {"CHARACTER", vstChar}, {"CHAR", vstChar},
    {"VARCHAR", vstVarChar}, {"INTEGER", vstInt}, {"INT", vstInt}, {"AUTOINC", vstAutoInc},
    {"SMALLINT", vstSmallInt}, {"DATE", vstDate}, {"TIME", vstTime},
    {"TIMESTAMP", vstTimeStamp}, {"DATETIME", vstTimeStamp}, {"DECIMAL", vstDecimal},
    {"NUMERIC", vstNumeric}, {"FLOAT", vstNumeric}, {"BOOLEAN", vstBoolean},
    {"MONEY", vstMoney}, {"BLOB", vstBlob}, {"EXTRACT", vstExtract}, {"YEAR", vstYear},
    {"MONTH", vstMonth}, {"DAY", vstDay}, {"HOUR", vstHour}, {"MINUTE", vstMinute},
    {"SECOND", vstSecond}, {"CURRENT_TIME", vstCurrentTime},
    {"CURRENT_DATE", vstCurrentDate}, {"CURRENT_TIMESTAMP", vstCurrentTimestamp},
    {"EXISTS", vstExists}, {"ANY", vstAny}, {"SOME", vstSome}, {"INTO", vstInto},
    {"INSERT", vstInsert}, {"VALUES", vstValues}, {"DELETE", vstDelete},
    {"UPDATE", vstUpdate}, {"SET", vstSet}, {"CREATE", vstCreate}, {"TABLE", vstTable},
    {"ADD", vstAddWord}, {"DROP", vstDrop}, {"ALTER", vstAlter}, {"COLUMN", vstColumn},
    {"UNIQUE", vstUnique}, {"INDEX", vstIndex}, {"TYPE", vstType}, {"TO", vstTo},
    {"TEMPORARY", vstTemporary}};
}  // namespace

void TVrkTokenParser::Init(std::string_view Text) {
  text_.assign(Text);
  s_ = TState();
  lastKind_ = lastClause_ = stUnknown;
  startColumn_ = tokLine_ = column_ = 1;
  raw_.clear();
  // Precomputed so that an unclosed quote is known without scanning to the end again.
  for (int I = 0; I < 4; ++I) { hasOddRun_[I] = false; lastOddRun_[I] = 0; }
  hasBracketClose_ = false;
  lastBracketClose_ = 0;
  size_t P = 0;
  while (P < text_.size()) {
    char C = text_[P];
    if (C == ']') { hasBracketClose_ = true; lastBracketClose_ = P; }
    int Q = QuoteIndex(C);
    if (Q < 0) { ++P; continue; }
    size_t Start = P;
    while (P < text_.size() && text_[P] == C) ++P;
    if ((P - Start) % 2 == 1) { hasOddRun_[Q] = true; lastOddRun_[Q] = Start; }
  }
}

void TVrkTokenParser::Advance() {
  if (AtTextEnd()) return;
  char C = text_[s_.Pos++];
  if (C == '\n' || C == '\r') {
    if (C == '\r' && Ch(s_.Pos) == '\n' && s_.Pos < text_.size()) ++s_.Pos;  // CR LF: one break
    ++s_.Line;
    s_.Column = 1;
    return;
  }
  s_.Raw.push_back(C);
  if ((static_cast<unsigned char>(C) & 0xC0) != 0x80) ++s_.Column;
}

void TVrkTokenParser::StartToken() {
  s_.StartColumn = s_.Column;
  s_.TokLine = s_.Line;
}

bool TVrkTokenParser::QuoteCloses(size_t Open, char Quote) const {
  if (Quote == '[') return hasBracketClose_ && lastBracketClose_ > Open;
  int Q = QuoteIndex(Quote);
  size_t R = 0;
  while (Open + 1 + R < text_.size() && text_[Open + 1 + R] == Quote) ++R;
  if (R % 2 == 1) return true;
  return hasOddRun_[Q] && lastOddRun_[Q] > Open + R;
}

TVrkTokenParser::TRaw TVrkTokenParser::ScanRaw(TSQLTokenKind& Kind, std::string& Text,
                                                bool& Valid) {
  Text.clear();
  Valid = true;
  Kind = stUnknown;
  for (;;) {
    if (AtTextEnd()) {
      StartToken();
      Kind = stEnd;
      return TRaw::End;
    }
    char C = text_[s_.Pos];
    if (IsBlank(C)) { Advance(); continue; }
    if (C == '.' && !s_.AfterDot) {
      bool DirectlyAfterName = s_.LastEnd == s_.Pos && s_.LastWasName;
      if (!(IsDigit(Ch(s_.Pos + 1)) && s_.Pos + 1 < text_.size()) || DirectlyAfterName) {
        s_.AfterDot = true;
        Advance();
        continue;
      }
    } else if (C == '.') {
      Advance();
      continue;
    }
    break;
  }
  StartToken();
  size_t Start = s_.Pos;
  char C = text_[s_.Pos];
  char Next = s_.Pos + 1 < text_.size() ? text_[s_.Pos + 1] : '\0';
  TRaw Result = TRaw::Other;
  bool Malformed = false;
  auto NumberRun = [&] {
    while (!AtTextEnd() && (IsDigit(text_[s_.Pos]) || text_[s_.Pos] == '.')) Advance();
    // An exponent: E, an optional sign and digits (1e3, 1E+3, 2.5e-1). An E without digits
    // after it (1e, 1e+) makes the number malformed.
    if (!AtTextEnd() && (text_[s_.Pos] == 'e' || text_[s_.Pos] == 'E')) {
      Advance();
      if (!AtTextEnd() && (text_[s_.Pos] == '+' || text_[s_.Pos] == '-')) Advance();
      Malformed = AtTextEnd() || !IsDigit(text_[s_.Pos]);
      while (!AtTextEnd() && IsDigit(text_[s_.Pos])) Advance();
    }
    Kind = stNumber;
  };
  if (C == '<' || C == '=' || C == '>') {
    while (!AtTextEnd() && (text_[s_.Pos] == '<' || text_[s_.Pos] == '=' || text_[s_.Pos] == '>'))
      Advance();
    Kind = vstCompOperator;
  } else if (C == ':') {
    Advance();
    Kind = vstParameter;
  } else if ((C == '-' || C == '+') && (IsDigit(Next) || Next == '.') && !s_.AfterOperand) {
    // A sign starts a number only where no operand precedes it (-1, x * -1, (-2)).
    Advance();
    NumberRun();
  } else if (C == '-' || C == '+') {
    Advance();
    Kind = C == '-' ? vstSub : vstAdd;
  } else if (IsDigit(C) && !s_.AfterDot) {
    NumberRun();
  } else if (C == '.') {  // a dot before a digit, not after a name: a number such as .5
    NumberRun();
  } else if (C == '*') {
    Advance();
    Kind = vstMult;
  } else if (C == '/' && Next == '/') {
    while (!AtTextEnd() && text_[s_.Pos] != '\n' && text_[s_.Pos] != '\r') Advance();
    Kind = stComment;
  } else if (C == '/' && Next == '*') {
    Advance();
    Advance();
    for (;;) {
      if (AtTextEnd()) break;
      if (text_[s_.Pos] == '*' && Ch(s_.Pos + 1) == '/' && s_.Pos + 1 < text_.size()) {
        Advance();
        Advance();
        break;
      }
      Advance();
    }
    Kind = stComment;
  } else if (C == '/') {
    Advance();
    Kind = vstDiv;
  } else if ((QuoteIndex(C) >= 0 || C == '[') && QuoteCloses(s_.Pos, C)) {
    char Close = C == '[' ? ']' : C;
    Advance();
    for (;;) {
      char D = text_[s_.Pos];  // a closing quote exists, so the end is never reached here
      if (D == Close) {
        if (C != '[' && Ch(s_.Pos + 1) == Close && s_.Pos + 1 < text_.size()) {
          Text.push_back(D);
          Advance();
          Advance();
          continue;
        }
        Advance();
        break;
      }
      Text.push_back(D);
      if (D == '\r' && Ch(s_.Pos + 1) == '\n') Text.push_back('\n');  // one break, both bytes
      Advance();
    }
    if (s_.AfterDot || C == '[') Kind = stFieldName;
    else if (Ch(s_.Pos) == '.' && s_.Pos < text_.size()) Kind = stTableName;
    else Kind = C == '\'' ? vstStringLiteral : stValue;
    Result = TRaw::Quoted;
  } else if (C == ',' || C == '(' || C == ')' || C == ';') {
    Advance();
    Kind = C == ',' ? stComma : C == '(' ? stLParen : C == ')' ? stRParen : stEnd;
  } else {
    // A word; after a dot even a leading digit starts one (t.5 names field 5).
    Advance();
    while (!AtTextEnd() && !EndsWord(text_[s_.Pos])) Advance();
    Result = TRaw::Word;
  }
  if (Result != TRaw::Quoted) Text.assign(text_, Start, s_.Pos - Start);
  Valid = !Malformed && IsCleanUtf8(std::string_view(text_).substr(Start, s_.Pos - Start));
  return Result;
}

bool TVrkTokenParser::PeekWord(std::string_view Word, std::string& Text) {
  TState Saved = s_;
  s_.AfterDot = false;
  TSQLTokenKind Kind;
  std::string Next;
  bool Valid;
  TRaw R = ScanRaw(Kind, Next, Valid);
  if (R == TRaw::Word && Valid && SameWord(Next, Word)) {
    Text += ' ';
    Text += Next;
    return true;
  }
  s_ = Saved;
  return false;
}

TSQLTokenKind TVrkTokenParser::Classify(const std::string& Word, std::string& Text) {
  if (SameWord(Word, "DISTINCT") && lastClause_ == stSelect) return stDistinct;
  if (SameWord(Word, "IS")) {
    if (PeekWord("NULL", Text)) return stIsNull;
    TState Saved = s_;
    std::string Saved2 = Text;
    if (PeekWord("NOT", Text) && PeekWord("NULL", Text)) return stIsNotNull;
    s_ = Saved;
    Text = Saved2;
    return stValue;
  }
  if (SameWord(Word, "GROUP") && PeekWord("BY", Text)) return stGroupBy;
  if (SameWord(Word, "FOR") && PeekWord("UPDATE", Text)) return stForUpdate;
  if (SameWord(Word, "ORDER") && PeekWord("BY", Text)) return stOrderBy;
  if (SameWord(Word, "NOT")) {
    if (PeekWord("LIKE", Text)) return vstNotLike;
    if (PeekWord("BETWEEN", Text)) return vstNotBetween;
    if (PeekWord("IN", Text)) return vstNotIn;
    return vstNot;
  }
  if (SameWord(Word, "FOR")) return vstFor;
  if (SameWord(Word, "PRIMARY") && PeekWord("KEY", Text)) return vstPrimaryKey;
  for (const TKeyword& K : kKeywords)
    if (SameWord(Word, K.Word)) return K.Kind;
  if (TAggFuncMapper().Match(Word, "") > 0) return vstAggFunc;
  if (TDataTypeMapper().Match(Word, "") > 0) return vstDataType;
  if (TStrFuncMapper().Match(Word, "") > 0) return vstStrFunc;
  return stFieldName;
}

TSQLTokenKind TVrkTokenParser::NextToken(std::string& Text) {
  s_.Raw.clear();
  bool Valid;
  TSQLTokenKind Kind;
  TRaw R = ScanRaw(Kind, Text, Valid);
  startColumn_ = s_.StartColumn;
  tokLine_ = s_.TokLine;
  if (R == TRaw::Word) {
    if (!Valid) Kind = stUnknown;
    else if (Ch(s_.Pos) == '.' && s_.Pos < text_.size()) Kind = stTableName;
    else if (s_.AfterDot) Kind = stFieldName;
    else {
      s_.AfterDot = false;
      Kind = Classify(Text, Text);
    }
  } else if (!Valid) {
    Kind = stUnknown;
  }
  s_.AfterDot = false;
  s_.LastEnd = s_.Pos;
  s_.LastWasName = R == TRaw::Word || R == TRaw::Quoted;
  if (Kind != stComment) {
    s_.AfterOperand = s_.AfterParameter || IsOperandEnd(Kind, R == TRaw::Quoted);
    s_.AfterParameter = Kind == vstParameter;
  }
  column_ = s_.Column;
  raw_ = s_.Raw;
  lastKind_ = Kind;
  if (IsClauseKeyword(Kind)) lastClause_ = Kind;
  return Kind;
}

std::string TVrkTokenParser::RemainingText() const {
  size_t B = s_.Pos, E = text_.size();
  while (B < E && IsBlank(text_[B])) ++B;
  while (E > B && IsBlank(text_[E - 1])) --E;
  return text_.substr(B, E - B);
}

// ---- TBaseParser -------------------------------------------------------------------------
TBaseParser::TBaseParser() { terminators_.set(stEnd); }

void TBaseParser::Reset() {
  stack_ = nullptr;
  options_ = 0;
  current_ = nullptr;
  errorText_.clear();
  hasErrorToken_ = false;
  errorToken_ = TParserToken();
  consumed_.clear();
}

int32_t TBaseParser::Parse(uint8_t Options, TParserStack* Stack) {
  stack_ = Stack;
  options_ = Options;
  if (!current_) NextToken();
  return 0;
}

void TBaseParser::NextToken() {
  current_ = stack_ ? stack_->Pop() : nullptr;
  if (!current_) return;
  consumed_ += current_->RawText;
  if (current_->Kind == stUnknown) AddError(current_, ExprText(kInvalidToken));
}

bool TBaseParser::CurrentTokenIs(std::string_view Text) const {
  return current_ && SameWord(current_->Text, Text);
}

TSQLTokenKind TBaseParser::PeekTokenKind(int32_t I) const {
  TParserToken* T = stack_ ? stack_->GetToken(I) : nullptr;
  return T ? T->Kind : stUnknown;
}

bool TBaseParser::AtEnd() const {
  if (!stack_ || stack_->GetCount() == 0) return true;
  if (!current_ || current_->Kind == stEnd) return true;
  if (terminators_.test(current_->Kind)) return true;
  if (isSubquery_ && current_->Kind == stRParen) return true;
  return false;
}

void TBaseParser::CopyCurrentToken(const TBaseParser& Other) {
  current_ = Other.current_;
  if (current_) {
    consumed_ += ' ';
    consumed_ += current_->Text;
  }
}

void TBaseParser::TakeCursorFrom(const TBaseParser& Other) {
  stack_ = Other.stack_;
  current_ = Other.current_;
  consumed_.clear();
}

void TBaseParser::ReturnCursorTo(TBaseParser& Other) const {
  Other.current_ = current_;
  Other.consumed_ += consumed_;
}

void TBaseParser::DropCurrentTokenText() {
  if (!current_) return;
  const std::string& R = current_->RawText;
  if (consumed_.size() >= R.size() &&
      consumed_.compare(consumed_.size() - R.size(), R.size(), R) == 0)
    consumed_.resize(consumed_.size() - R.size());
}

void TBaseParser::AddError(const TParserToken* Token, std::string_view Text) {
  if (HasError() || Text.empty()) return;
  errorText_.assign(Text);
  hasErrorToken_ = Token != nullptr;
  if (Token) errorToken_ = *Token;
}

void TBaseParser::ClearError() {
  errorText_.clear();
  hasErrorToken_ = false;
  errorToken_ = TParserToken();
}

std::string TBaseParser::GetErrorText() const {
  if (!hasErrorToken_) return errorText_;
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, " Line %d, Character %d. Token '", errorToken_.Line,
                errorToken_.Column);
  return errorText_ + Buf + errorToken_.Text + "'";
}

std::string TBaseParser::GetErrorTextNoLine() const {
  if (!hasErrorToken_) return errorText_;
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, " Character %d. Token '", errorToken_.Column);
  return errorText_ + Buf + errorToken_.Text + "'";
}

// ---- Mappers -----------------------------------------------------------------------------
int32_t TBaseMapper::Match(std::string_view Word, std::string_view) {
  wordCount_ = 0;
  for (const TEntry& E : Entries())
    if (SameWord(Word, E.Word)) { wordCount_ = 1; break; }
  return wordCount_;
}

int32_t TBaseMapper::Code(std::string_view Word, std::string_view NextWord) {
  if (Match(Word, NextWord) == 0) return 0;
  for (const TEntry& E : Entries())
    if (SameWord(Word, E.Word)) return E.Code;
  return 0;
}

const std::vector<TBaseMapper::TEntry>& TAggFuncMapper::Entries() const {
  static const std::vector<TEntry> E = {{"COUNT", 1}, {"AVG", 2}, {"SUM", 3}, {"MAX", 4},
                                        {"MIN", 5}};
  return E;
}
const std::vector<TBaseMapper::TEntry>& TDataTypeMapper::Entries() const {
  static const std::vector<TEntry> E = {
      {"CHARACTER", 1}, {"CHAR", 1}, {"VARCHAR", 1}, {"SMALLINT", 2}, {"INTEGER", 3},
      {"INT", 3}, {"NUMERIC", 6}, {"DECIMAL", 6}, {"DEC", 6}, {"FLOAT", 6}, {"REAL", 6},
      {"DATE", 9}, {"TIME", 10}, {"TIMESTAMP", 11}};
  return E;
}
const std::vector<TBaseMapper::TEntry>& TStrFuncMapper::Entries() const {
  static const std::vector<TEntry> E = {{"SUBSTRING", 1}, {"UPPER", 2}, {"LOWER", 3},
                                        {"TRIM", 4}};
  return E;
}

}  // namespace sarnov
