#include "corvel/cvlExpr.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "corvel/cvlConst.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Field.h"
#include "platform/data/FieldTypes.h"
#include "platform/data/Utf8.h"
#include "platform/data/VariantOps.h"

namespace corvel {

using plat::data::Variant;

namespace {
[[noreturn]] void Fail(const std::string& Msg) { plat::data::DatabaseError(Msg); }
std::string Format(const char* Pattern, const std::string& Arg) {
  std::string s = Pattern;
  size_t at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, Arg);
  return s;
}
bool IsAsciiLetter(unsigned char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }
// Length of the UTF-8 character at P (1 for a stray byte).
size_t CharLen(const std::string& S, size_t P) {
  unsigned char c = static_cast<unsigned char>(S[P]);
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (P + n > S.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(S[P + k]) & 0xC0) != 0x80) return 1;
  return n;
}
std::vector<uint32_t> CodePoints(const std::string& S, bool Fold) {
  std::vector<uint32_t> out;
  for (size_t p = 0; p < S.size();) {
    size_t n = CharLen(S, p);
    uint32_t cp = static_cast<unsigned char>(S[p]);
    if (n > 1) {
      cp &= (0x7F >> n);
      for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(S[p + k]) & 0x3F);
    } else if (cp >= 0x80) {
      cp = 0x110000 + cp;  // a stray byte sorts after every character
    }
    if (Fold && cp >= 'a' && cp <= 'z') cp -= 32;
    out.push_back(cp);
    p += n;
  }
  return out;
}
bool IsStringType(plat::data::TFieldType T) {
  using enum plat::data::TFieldType;
  return T == ftString || T == ftFixedChar || T == ftWideString;
}
}  // namespace

int CompareFilterText(const std::string& A, const std::string& B, bool CaseInsensitive, int32_t MaxChars) {
  auto a = CodePoints(A, CaseInsensitive), b = CodePoints(B, CaseInsensitive);
  if (MaxChars >= 0) {
    if (a.size() > size_t(MaxChars)) a.resize(size_t(MaxChars));
    if (b.size() > size_t(MaxChars)) b.resize(size_t(MaxChars));
  }
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

// ---- stack ----

void TStack::Push(uint8_t Kind, Variant Value) {
  if (Top >= int32_t(Cells.size())) Cells.emplace_back();
  Cells[size_t(Top)].Kind = Kind;
  Cells[size_t(Top)].Value = std::move(Value);
  ++Top;
}

TStack::TCell TStack::Pop() {
  if (Top <= 0) Fail(SExprEvalError);
  return Cells[size_t(--Top)];
}

// ---- parser ----

void TExprParser::Free() {
  Root = nullptr;
  Nodes.clear();
}

TExprNode* TExprParser::NewNode(uint8_t Kind, uint8_t Op) {
  Nodes.push_back(std::make_unique<TExprNode>());
  Nodes.back()->Kind = Kind;
  Nodes.back()->Op = Op;
  return Nodes.back().get();
}

void TExprParser::Parse() { Parse(Dataset ? Dataset->Filter() : std::string()); }

void TExprParser::Parse(const std::string& T) {
  Free();
  Text = T;
  Pos = 0;
  Depth = 0;
  NextToken();
  TExprNode* root = Expression();
  if (TokenKind != tkEnd) Fail(SExprTermination);
  Root = root;
}

void TExprParser::NextToken() {
  while (Pos < Text.size() && static_cast<unsigned char>(Text[Pos]) >= 1 && static_cast<unsigned char>(Text[Pos]) <= 32)
    ++Pos;
  TokenStart = Pos;
  Token.clear();
  if (Pos >= Text.size() || Text[Pos] == 0) {
    TokenKind = tkEnd;
    return;
  }
  const unsigned char c = static_cast<unsigned char>(Text[Pos]);
  auto one = [&](int Kind, size_t Len) {
    Token = Text.substr(Pos, Len);
    Pos += Len;
    TokenKind = Kind;
  };
  auto at = [&](size_t P) { return P < Text.size() ? Text[P] : '\0'; };
  switch (c) {
    case '=': return one(tkEQ, 1);
    case '(': return one(tkLParen, 1);
    case ')': return one(tkRParen, 1);
    case '>': return at(Pos + 1) == '=' ? one(tkGE, 2) : one(tkGT, 1);
    case '<':
      if (at(Pos + 1) == '=') return one(tkLE, 2);
      if (at(Pos + 1) == '>') return one(tkNE, 2);
      return one(tkLT, 1);
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    size_t p = Pos;
    while (p < Text.size() && (std::isdigit(static_cast<unsigned char>(Text[p])) || std::strchr("+-.Ee", Text[p])))
      ++p;
    return one(tkLiteral, p - Pos);
  }
  if (c == '\'') {
    std::string value;
    size_t chars = 0;
    size_t p = Pos + 1;
    for (;;) {
      if (p >= Text.size() || Text[p] == 0) Fail(SExprUntermString);
      if (Text[p] == '\'') {
        if (at(p + 1) == '\'') {
          if (chars++ < 256) value += '\'';
          p += 2;
          continue;
        }
        ++p;
        break;
      }
      size_t n = CharLen(Text, p);
      if (chars++ < 256) value += Text.substr(p, n);
      p += n;
    }
    Pos = p;
    Token = value;
    TokenKind = tkLiteral;
    return;
  }
  if (c == '[') {
    size_t end = Text.find(']', Pos + 1);
    if (end == std::string::npos) Fail(SExprUntermName);
    Token = Text.substr(Pos + 1, end - Pos - 1);
    Pos = end + 1;
    TokenKind = tkName;
    return;
  }
  if (IsAsciiLetter(c) || c == '_' || c >= 0xC0) {
    size_t p = Pos;
    while (p < Text.size()) {
      unsigned char d = static_cast<unsigned char>(Text[p]);
      if (IsAsciiLetter(d) || d == '_' || (d >= '0' && d <= '9')) {
        ++p;
      } else if (d >= 0xC0 && CharLen(Text, p) > 1) {
        p += CharLen(Text, p);
      } else {
        break;
      }
    }
    return one(tkWord, p - Pos);
  }
  Fail(Format(SExprBadChar, Text.substr(Pos, CharLen(Text, Pos))));
}

bool TExprParser::IsKeyword(const char* Word) const {
  if (TokenKind != tkWord || Token.size() != std::strlen(Word)) return false;
  for (size_t i = 0; i < Token.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(Token[i])) != Word[i]) return false;
  return true;
}

std::string TExprParser::TokenForMessage() const {
  if (TokenKind == tkEnd) return "nothing";
  return "'" + Text.substr(TokenStart, Pos - TokenStart) + "'";
}

TExprNode* TExprParser::Expression() {
  TExprNode* left = AndTerm();
  while (IsKeyword("OR")) {
    NextToken();
    TExprNode* n = NewNode(TExprNode::kOp, TExprNode::opOr);
    n->Left = left;
    n->Right = AndTerm();
    left = n;
  }
  return left;
}

TExprNode* TExprParser::AndTerm() {
  TExprNode* left = NotTerm();
  while (IsKeyword("AND")) {
    NextToken();
    TExprNode* n = NewNode(TExprNode::kOp, TExprNode::opAnd);
    n->Left = left;
    n->Right = NotTerm();
    left = n;
  }
  return left;
}

TExprNode* TExprParser::NotTerm() {
  if (IsKeyword("NOT")) {
    NextToken();
    TExprNode* n = NewNode(TExprNode::kOp, TExprNode::opNot);
    n->Right = Comparison();
    return n;
  }
  return Comparison();
}

TExprNode* TExprParser::Comparison() {
  TExprNode* left = Primary();
  uint8_t op = 0;
  switch (TokenKind) {
    case tkEQ: op = TExprNode::opEQ; break;
    case tkNE: op = TExprNode::opNE; break;
    case tkLT: op = TExprNode::opLT; break;
    case tkLE: op = TExprNode::opLE; break;
    case tkGT: op = TExprNode::opGT; break;
    case tkGE: op = TExprNode::opGE; break;
    default: return left;
  }
  NextToken();
  TExprNode* n = NewNode(TExprNode::kOp, op);
  n->Left = left;
  n->Right = Primary();
  return n;
}

TExprNode* TExprParser::Primary() {
  TExprNode* n = nullptr;
  switch (TokenKind) {
    case tkWord:
      if (IsKeyword("NULL")) {
        n = NewNode(TExprNode::kConst);
        n->Value = Variant::Null();
      } else if (IsKeyword("TRUE") || IsKeyword("FALSE")) {
        n = NewNode(TExprNode::kConst);
        n->Value = Variant(IsKeyword("TRUE"));
      } else {
        n = NewNode(TExprNode::kField);
        n->Value = Variant(Token);
      }
      break;
    case tkName:
      n = NewNode(TExprNode::kField);
      n->Value = Variant(Token);
      break;
    case tkLiteral:
      n = NewNode(TExprNode::kConst);
      n->Value = Variant(Token);
      break;
    case tkLParen: {
      if (++Depth > kMaxExprNesting) Fail(SExprTooDeep);
      NextToken();
      n = Expression();
      --Depth;
      if (TokenKind != tkRParen) Fail(Format(SExprRParenExpected, TokenForMessage()));
      break;
    }
    default:
      Fail(Format(SExprExpected, TokenForMessage()));
  }
  NextToken();
  return n;
}

std::vector<TExprNode*> TExprParser::PostOrder() const {
  std::vector<TExprNode*> out;
  if (!Root) return out;
  // Explicit stack: (node, children pushed).
  std::vector<std::pair<TExprNode*, bool>> work{{Root, false}};
  while (!work.empty()) {
    auto [n, expanded] = work.back();
    work.pop_back();
    if (expanded) {
      out.push_back(n);
      continue;
    }
    work.push_back({n, true});
    if (n->Right) work.push_back({n->Right, false});
    if (n->Left) work.push_back({n->Left, false});
  }
  return out;
}

// ---- filter ----

void TExprFilter::Clear() {
  Parser.Free();
  Stack.Free();
  Active = false;
}

void TExprFilter::SetActive(bool On) {
  if (!On) {
    Clear();
    return;
  }
  if (Active) Clear();
  if (Dataset && !Dataset->Filter().empty()) {
    Prepare();
    Active = true;
  }
}

void TExprFilter::Prepare() {
  Options = 0;
  if (Dataset) {
    auto fo = Dataset->FilterOptions();
    if (fo.Has(plat::data::TFilterOption::foCaseInsensitive)) Options |= 1;
    if (!fo.Has(plat::data::TFilterOption::foNoPartialCompare)) Options |= 2;
  }
  try {
    Parser.Parse();
    Walk(true);
  } catch (...) {
    Parser.Free();
    Stack.Free();
    throw;
  }
}

bool TExprFilter::Evaluate() {
  if (!Active) return true;
  return Walk(false);
}

bool TExprFilter::Walk(bool Checking) {
  using namespace plat::data;
  using enum plat::data::TFieldType;
  Stack.Clear();
  for (TExprNode* n : Parser.PostOrder()) {
    if (n->Kind == TExprNode::kConst) {
      Stack.Push(1, n->Value);
      continue;
    }
    if (n->Kind == TExprNode::kField) {
      Stack.Push(0, n->Value);
      continue;
    }
    if (n->Op == TExprNode::opNot) {
      TStack::TCell c = Stack.Pop();
      if (c.Kind != 2) Fail(SExprEvalError);
      Stack.Push(2, Variant(!c.Value.AsBoolean()));
      continue;
    }
    TStack::TCell right = Stack.Pop();
    TStack::TCell left = Stack.Pop();
    if (Checking) {
      if (right.Kind == 2 ? left.Kind != 2 : (left.Kind != 0 || right.Kind != 1)) Fail(SExprEvalError);
      if (left.Kind == 0) {
        TField& f = Dataset->FieldByName(left.Value.AsString());
        if (f.IsBlob()) Fail(f.FieldName() + SExprBadFilterType);
        TExprNode* k = n->Right;
        if (!k->Value.IsNull()) {
          const TFieldType t = f.DataType();
          if (IsStringType(t) && Options != 0) {
            std::string s = k->Value.AsString();
            if (!s.empty() && s.back() == '*') {  // stripped under any option; the mode decides its use
              s.pop_back();
              k->Value = Variant(s);
              n->PartialLength = int32_t(Utf8Length(s));
            } else if (Options & 1) {
              n->PartialLength = -2;
            }
          }
          const std::string text = k->Value.AsString();
          switch (t) {
            case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
              k->Value = Variant(Variant(text).AsInteger());
              break;
            case ftBoolean: {
              std::string up = text;
              for (char& ch : up) ch = char(std::toupper(static_cast<unsigned char>(ch)));
              if (up.find('T') != std::string::npos)
                k->Value = Variant(true);
              else if (up.find('F') != std::string::npos)
                k->Value = Variant(false);
              else
                Fail(text + SExprBadBoolean);
              break;
            }
            case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
              k->Value = Variant(Variant(text).AsFloat());
              break;
            case ftDate: case ftTime: case ftDateTime: case ftTimeStamp:
              k->Value = Variant::FromDateTime(Variant(text).AsDateTime());
              break;
            default: break;
          }
        } else if (n->Op == TExprNode::opLT || n->Op == TExprNode::opLE || n->Op == TExprNode::opGE ||
                   n->Op == TExprNode::opGT) {
          Fail(SExprNullCompare);
        }
        right.Value = k->Value;
      }
    }
    if (left.Kind == 0) left.Value = Dataset->FieldByName(left.Value.AsString()).Value();
    if (n->Op == TExprNode::opAnd || n->Op == TExprNode::opOr) {
      if (left.Kind != 2 || right.Kind != 2) Fail(SExprEvalError);
      bool a = left.Value.AsBoolean(), b = right.Value.AsBoolean();
      Stack.Push(2, Variant(n->Op == TExprNode::opAnd ? (a && b) : (a || b)));
      continue;
    }
    int cmp;
    bool known = true;
    const bool textual = n->PartialLength != -1 && !left.Value.IsNullOrEmpty() && !right.Value.IsNullOrEmpty() &&
                         (n->PartialLength >= 0 || (Options & 1));
    if (textual) {
      const int mode = n->PartialLength >= 0 ? Options : (Options & 1);
      cmp = CompareFilterText(left.Value.AsString(), right.Value.AsString(), (mode & 1) != 0,
                              (mode & 2) ? n->PartialLength : -1);
    } else if (left.Value.IsText() && right.Value.IsText()) {
      cmp = CompareFilterText(left.Value.AsString(), right.Value.AsString(), false, -1);
    } else {
      TCompareResult r = CompareVariants(left.Value.IsEmpty() ? Variant::Null() : left.Value,
                                         right.Value.IsEmpty() ? Variant::Null() : right.Value, false);
      known = r != TCompareResult::Unknown;
      cmp = static_cast<int>(r);
    }
    bool v = false;
    if (known) {
      switch (n->Op) {
        case TExprNode::opLT: v = cmp < 0; break;
        case TExprNode::opLE: v = cmp <= 0; break;
        case TExprNode::opEQ: v = cmp == 0; break;
        case TExprNode::opGE: v = cmp >= 0; break;
        case TExprNode::opGT: v = cmp > 0; break;
        case TExprNode::opNE: v = cmp != 0; break;
        default: Fail(SExprEvalError);
      }
    }
    Stack.Push(2, Variant(v));
  }
  if (Stack.Top != 1 || Stack.Cells[0].Kind != 2) Fail(SExprEvalError);
  return Stack.Cells[0].Value.AsBoolean();
}

}  // namespace corvel
