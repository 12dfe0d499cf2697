// The pre-parser that sorts a statement's tokens into clause stacks, the expression tree
// (nodes owned by one arena per expression), the table list that names resolve against,
// and the operator evaluator with the engine's three-valued logic and null rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/vrkConst.h"
#include "engine/core/expr/vrkTokenParser.h"
#include "engine/core/storage/vrkRecord.h"
#include "platform/data/Variant.h"

namespace sarnov {

using plat::data::Variant;

// Statement kinds.
constexpr uint8_t skUnknown = 0;
constexpr uint8_t skFilter = 1;
constexpr uint8_t skSelect = 2;
constexpr uint8_t skInsert = 3;
constexpr uint8_t skDelete = 4;
constexpr uint8_t skUpdate = 5;
constexpr uint8_t skSchema = 6;  // CREATE, ALTER or DROP

class TVrkPreParser {
public:
  TVrkPreParser() = default;
  TVrkPreParser(const TVrkPreParser&) = delete;
  TVrkPreParser& operator=(const TVrkPreParser&) = delete;

  void SetText(std::string_view Text);  // frees the stacks
  const std::string& Text() const { return text_; }
  void SetFilterMode(bool Value) { filterMode_ = Value; }
  void SetSingleStack(bool Value) { singleStack_ = Value; }
  void SetStatementKind(uint8_t Value) { statementKind_ = Value; }
  uint8_t StatementKind() const { return statementKind_; }

  // Tokenises the text into stacks; each stack ends with a stEnd token of empty text.
  void Parse();
  // The stack of a clause keyword kind (6-14, 96, 99, 100), or null. In single-stack mode the
  // single stack, advanced past the next token of Kind unless it is next.
  TParserStack* GetSection(TSQLTokenKind Kind, const TParserToken* StopToken = nullptr);
  TParserStack* GetSingleStack();
  int32_t GetSingleStackCount() const;
  bool IsFullyConsumed() const;
  // Parameter names (the token after each ":"), once per name ignoring case.
  void GetParamNames(std::vector<std::string>& List) const;
  void Assign(const TVrkPreParser& Other);
  void SyncStackCounts(const TVrkPreParser& Other);
  void ClearStacks();
  int32_t StackCount() const { return static_cast<int32_t>(stacks_.size()); }
  TParserStack* GetStack(int32_t I) const { return stacks_.at(static_cast<size_t>(I)).get(); }
  const std::string& RemainingText() const { return remaining_; }

private:
  TParserToken* NewToken();
  std::vector<std::unique_ptr<TParserStack>> stacks_;
  std::string text_;
  bool filterMode_ = false;
  bool singleStack_ = false;
  std::vector<std::unique_ptr<TParserToken>> tokens_;
  uint8_t statementKind_ = skUnknown;
  std::string remaining_;
};

enum TExprNodeKind : uint8_t {
  enkUnknown = 0, enField, enConst, enkParam, enkRelOperator, enkArithOperator,
  enkLogicalOperator, enkFunc, enkNonRelPredicate, enkSubquery
};

enum TExprOperator : uint8_t {
  coNOTDEFINED = 0, coISBLANK, coNOTBLANK, coEQ, coNE, coGT, coLT, coGE, coLE, coNOT, coAND,
  coOR, coTUPLE2, coFIELD2, coCONST2, coMINUS, coADD, coSUB, coMUL, coDIV, coMOD, coREM,
  coSUM, coCOUNT, coMIN, coMAX, coAVG, coCONT, coUDF2, coCONTINUE2, coLIKE, coIN, coLIST2,
  coUPPER, coLOWER, coFUNC2, coLISTELEM2, coASSIGN, veoSUBQUERY, veoOUTERFIELD,
  coPARAM = 40
};

// Scopes of a node: a row value, an aggregate, a constant.
constexpr uint8_t kScopeRow = 0;
constexpr uint8_t kScopeAggregate = 1;
constexpr uint8_t kScopeConstant = 2;

class TTableNameItem {
public:
  TTableNameItem();
  TTableNameItem(const TTableNameItem& Other);
  TTableNameItem& operator=(const TTableNameItem& Other);
  void Assign(const TTableNameItem& Other);
  // Clears the field list and copies Fields into it when given.
  void SetFields(const TInternalFields* Source);
  // Type and user-visible size of a field by name; 0 when absent.
  TFieldType FieldType(std::string_view FieldName) const;
  int32_t FieldSize(std::string_view FieldName) const;
  const TInternalFieldItem* FindField(std::string_view FieldName) const;

  std::string Alias;
  std::string TableName;
  std::unique_ptr<TInternalFields> Fields;
  bool Memory = false;
  bool Temporary = false;
  bool OuterReference = false;
  int32_t OuterItemID = 0;
};

class TTableList {
public:
  TTableList() = default;
  TTableList(const TTableList& Other) { Assign(Other); }
  TTableList& operator=(const TTableList& Other) { Assign(Other); return *this; }
  TTableNameItem* Add();
  // Adds an item shared with other lists (the nodes of a tree share their table's item).
  void AddShared(std::shared_ptr<const TTableNameItem> Item);
  // Becomes a list of the same items as Other, shared rather than copied.
  void ShareFrom(const TTableList& Other);
  TTableNameItem* GetItem(int32_t I) const { return items_.at(static_cast<size_t>(I)).get(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void Clear() { items_.clear(); }
  void Assign(const TTableList& Other);  // copies every item
  // Searches ignore case and run from the last item; an empty name finds the sole item.
  // FindTableOrAlias matches an item's alias, or its table name when it has no alias (an
  // alias hides its table's name).
  TTableNameItem* FindTableOrAlias(std::string_view Name) const;
  TTableNameItem* FindTableAndAlias(std::string_view TableName, std::string_view Alias) const;
  TTableNameItem* FindTableName(std::string_view Name) const;
  TTableNameItem* FindFieldTable(std::string_view FieldName) const;
  void Merge(const TTableList* First, const TTableList* Second);

private:
  // Items added through AddShared are never changed through this list.
  std::vector<std::shared_ptr<TTableNameItem>> items_;
};

// The dataset holding a sub-select's result.
class TCustomExprNodeDataProvider {
public:
  virtual ~TCustomExprNodeDataProvider() = default;
  virtual bool Open() { return false; }
};

class TVrkExpr;

class TVrkExprNode {
public:
  // Copies every field but the argument list (operands are shared, not copied).
  void Assign(const TVrkExprNode& Other);
  // A deep copy made in Owner: operands and arguments copied, recursively.
  TVrkExprNode* Clone(TVrkExpr& Owner) const;
  // Converts Value (unless Null or Empty) to the variant kind of FieldType, then sets DataType.
  // Throws plat::data::EVariantError when the value cannot be converted.
  void SetValueType(TFieldType FieldType);
  // 1 + the deepest operand or argument; kept current by the parser.
  void UpdateHeight();

  int32_t DataSize = -1;
  TVrkExprNode* Left = nullptr;
  TVrkExprNode* Right = nullptr;
  TVrkExprNode* Next = nullptr;  // chain of the owning expression
  TExprOperator Operator = coNOTDEFINED;
  TExprNodeKind Kind = enkUnknown;
  uint8_t Scope = kScopeRow;
  TFieldType DataType = TFieldType::ftUnknown;
  std::vector<TVrkExprNode*> Args;
  std::vector<TParserToken> References;
  TParserToken Token;
  Variant Value;
  bool CaseInsensitive = false;
  bool PartialCompare = false;
  int32_t Index = -1;
  int32_t PartialLength = -1;
  TTableList TableList;
  std::shared_ptr<TCustomExprNodeDataProvider> Provider;
  int32_t Height = 1;
  // A constant that stands for a statement parameter: the parameter's number in the statement
  // (-1: none). Copies keep it, so a kept plan finds where each parameter's value goes.
  int32_t ParamSlot = -1;
};

// Owns every node made through it; nodes are freed together, so no destructor recurses.
class TVrkExpr {
public:
  TVrkExpr(bool PartialCompare = false, bool CaseInsensitive = false)
      : partialCompare_(PartialCompare), caseInsensitive_(CaseInsensitive) {}
  TVrkExpr(const TVrkExpr&) = delete;
  TVrkExpr& operator=(const TVrkExpr&) = delete;

  // Null while the discard flag is set.
  TVrkExprNode* NewNode(TExprNodeKind Kind, TExprOperator Operator, TVrkExprNode* Left,
                        TVrkExprNode* Right, const TParserToken* Token, const Variant& Value);
  TVrkExprNode* NewFieldNode(TExprNodeKind Kind, TExprOperator Operator, int32_t Size,
                             TFieldType DataType, const TParserToken* Token, TVrkExprNode* Left,
                             TVrkExprNode* Right, const Variant& Value);
  // A blank node holding a copy of Source (used by Clone); linked into the chain.
  TVrkExprNode* NewCopy(const TVrkExprNode& Source);
  void Clear();
  TVrkExprNode* SetRoot(TVrkExprNode* Node);
  TVrkExprNode* Root() const { return root_; }
  // A deep copy of the tree under Node (of any expression), made the root.
  TVrkExprNode* CopyTree(const TVrkExprNode* Node);
  void SetText(std::string Text) { text_ = std::move(Text); }
  const std::string& Text() const { return text_; }
  bool HasTokenKind(TSQLTokenKind Kind) const { return FindTokenKind(Kind) != nullptr; }
  TVrkExprNode* FindTokenKind(TSQLTokenKind Kind) const;
  void ReplaceTokenKind(TSQLTokenKind Old, TSQLTokenKind New, TExprOperator Operator,
                        TExprNodeKind NodeKind, const Variant& Value);
  void SetDiscard(bool Value) { discard_ = Value; }
  bool Discard() const { return discard_; }
  void SetFlags(bool PartialCompare, bool CaseInsensitive) {
    partialCompare_ = PartialCompare;
    caseInsensitive_ = CaseInsensitive;
  }
  bool PartialCompare() const { return partialCompare_; }
  bool CaseInsensitive() const { return caseInsensitive_; }
  TVrkExprNode* ChainHead() const { return head_; }
  size_t NodeCount() const { return nodes_.size(); }

private:
  TVrkExprNode* Link(std::unique_ptr<TVrkExprNode> Node);
  std::vector<std::unique_ptr<TVrkExprNode>> nodes_;
  TVrkExprNode* head_ = nullptr;
  TVrkExprNode* root_ = nullptr;
  bool discard_ = false;
  bool partialCompare_;
  bool caseInsensitive_;
  std::string text_;
};

// Value rules of every evaluator. Unknown is an Empty variant.
class TVrkOpEvaluator {
public:
  static void Arithmetic(TExprOperator Op, const Variant& Left, const Variant& Right,
                         Variant& Result);
  static void Logic(TExprOperator Op, const Variant& A, const Variant& B, Variant& Result);
  // Throws plat::data::EVariantError when the values cannot be compared.
  static void Compare(TExprOperator Op, const Variant& Left, const Variant& Right,
                      bool NullsUnknown, Variant& Result);
  static bool CompareIsTrue(TExprOperator Op, const Variant& Left, const Variant& Right,
                            bool NullsUnknown);
};

class TVrkDataConversionValidator {
public:
  static bool CanConvert(TFieldType From, TFieldType To);
};

}  // namespace sarnov
