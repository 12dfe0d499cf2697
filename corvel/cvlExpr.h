// Filter expressions of the dataset's Filter text: a scanner and OR/AND/NOT/relational
// parser building a tree, and a filter that checks the tree once against the dataset's
// fields and evaluates it per record on a value stack. Errors are database errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/Variant.h"

namespace corvel {

constexpr int kMaxExprNesting = 256;

struct TExprNode {
  enum : uint8_t { kField = 0, kConst = 1, kOp = 2 };
  enum : uint8_t { opAnd = 1, opOr, opNot, opLT, opLE, opEQ, opGE, opGT, opNE };
  uint8_t Kind = kConst;
  uint8_t Op = 0;
  plat::data::Variant Value;
  int32_t PartialLength = -1;  // -1 none, -2 case-insensitive whole text, >= 0 prefix length
  TExprNode* Left = nullptr;
  TExprNode* Right = nullptr;
};

class TStack {
 public:
  struct TCell {
    uint8_t Kind = 0;  // 0 field name, 1 value, 2 Boolean result
    plat::data::Variant Value;
  };
  void Clear() { Top = 0; }
  void Free() {
    Cells.clear();
    Top = 0;
  }
  void Push(uint8_t Kind, plat::data::Variant Value);
  TCell Pop();
  int32_t Top = 0;
  std::vector<TCell> Cells;
};

class TExprParser {
 public:
  explicit TExprParser(plat::data::TDataSet* Dataset) : Dataset(Dataset) {}
  // Parses the dataset's Filter text (or Text when given) into Root.
  void Parse();
  void Parse(const std::string& Text);
  void Free();
  TExprNode* Root = nullptr;
  // Operator nodes and leaves in post-order (children before parents).
  std::vector<TExprNode*> PostOrder() const;

 private:
  enum : int { tkEnd, tkWord, tkName, tkLiteral, tkLParen, tkRParen, tkEQ, tkNE, tkGE, tkLE, tkGT, tkLT };
  void NextToken();
  TExprNode* NewNode(uint8_t Kind, uint8_t Op = 0);
  TExprNode* Expression();
  TExprNode* AndTerm();
  TExprNode* NotTerm();
  TExprNode* Comparison();
  TExprNode* Primary();
  bool IsKeyword(const char* Word) const;
  std::string TokenForMessage() const;

  plat::data::TDataSet* Dataset;
  std::string Text;
  size_t Pos = 0;
  size_t TokenStart = 0;
  std::string Token;
  int TokenKind = tkEnd;
  int Depth = 0;
  std::vector<std::unique_ptr<TExprNode>> Nodes;
};

class TExprFilter {
 public:
  explicit TExprFilter(plat::data::TDataSet* Dataset) : Dataset(Dataset), Parser(Dataset) {}
  void SetActive(bool Active);
  // Parses and checks the Filter text against the fields.
  void Prepare();
  void Clear();
  // The verdict for the record the dataset presents; true when not active.
  bool Evaluate();
  bool Active = false;
  int Options = 0;  // bit 0 case-insensitive, bit 1 partial comparison allowed

 private:
  bool Walk(bool Checking);
  plat::data::TDataSet* Dataset;
  TExprParser Parser;
  TStack Stack;
};

// Compares UTF-8 texts by code point; ASCII letters folded when CaseInsensitive; at most
// MaxChars characters when MaxChars >= 0.
int CompareFilterText(const std::string& A, const std::string& B, bool CaseInsensitive, int32_t MaxChars);

}  // namespace corvel
