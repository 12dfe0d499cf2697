// The FROM clause: a tree of table references and joins per comma element, and the list of
// named tables in order of appearance. Errors are recorded (first kept), never raised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/expr/vrkParserUtils.h"
#include "engine/core/expr/vrkTokenParser.h"

namespace sarnov {

// Join and reference kinds of a FROM tree node.
enum : uint8_t {
  jtUnknown = 0, jtCrossJoin, jtUnionJoin, jtInnerJoin, jtLeftOuterJoin, jtRightOuterJoin,
  jtFullOuterJoin, trSubQuery, trTableName
};

class TVrkTableRefNode {
public:
  std::unique_ptr<TVrkExpr> OnCondition = std::make_unique<TVrkExpr>();  // empty without ON
  uint8_t Kind = jtUnknown;
  TVrkTableRefNode* PreviousJoin = nullptr;  // the latest join when this node was made
  TVrkTableRefNode* Left = nullptr;
  TVrkTableRefNode* Right = nullptr;
  std::string TableName;
  bool Natural = false;
  std::vector<std::string> UsingColumns;
  std::string Alias;
};

class TVrkFromParser : public TBaseParser {
public:
  TVrkFromParser();
  // Forgets the nodes, the trees and the table list as well.
  void Reset() override;
  // Skips a leading FROM, then reads comma-separated joined table references up to WHERE,
  // GROUP BY, HAVING, ORDER BY or the end (and ")" in a sub-select). 1 when no error.
  int32_t Parse(uint8_t Options, TParserStack* Stack) override;

  const TTableList& TableList() const { return tableList_; }
  const std::vector<std::unique_ptr<TVrkTableRefNode>>& Nodes() const { return nodes_; }
  // The top-level tree of each comma element, in order.
  const std::vector<TVrkTableRefNode*>& Trees() const { return trees_; }
  TVrkTableRefNode* LatestJoin() const { return latestJoin_; }

private:
  TVrkTableRefNode* NewNode(uint8_t Kind);
  TVrkTableRefNode* JoinedTableReference();
  TVrkTableRefNode* TablePrimary();
  void ParseOn(TVrkTableRefNode* Node);
  void ParseUsing(TVrkTableRefNode* Node);

  TTableList tableList_;
  std::vector<std::unique_ptr<TVrkTableRefNode>> nodes_;
  std::vector<TVrkTableRefNode*> trees_;
  TVrkTableRefNode* latestJoin_ = nullptr;
  int depth_ = 0;
};

// True for the tokens that start a join: UNION, JOIN, INNER, OUTER, LEFT, RIGHT, CROSS,
// NATURAL, FULL.
bool StartsJoin(TSQLTokenKind Kind);
// True for an identifier or a double-quoted name.
bool IsNameToken(TSQLTokenKind Kind);

}  // namespace sarnov
