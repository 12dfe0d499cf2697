// The join analyser (which equalities of a join condition can be hashed, which side is
// outer) and the join evaluator that produces the joined rows: by hash lookup when the
// condition is equalities combined with AND and OR over a leaf inner side, else as a nested
// loop that filters the inner side for each outer row. UNION and FULL OUTER joins take a
// second pass with the sides swapped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/access/sql/vrkJoinProviders.h"
#include "engine/access/sql/vrkOuterRowGate.h"
#include "engine/core/expr/vrkExprEval.h"
#include "engine/core/expr/vrkParserUtils.h"

namespace sarnov {

class TJoinExprNodeEvaluator;

// Each constant of To (a copy of From, or of its shape) takes From's value, type and length.
void TakeConstantValues(const TVrkExprNode* From, TVrkExprNode* To);

// One node of the analysed condition: an equality between a field of each side (Left is
// the outer side's provider, Right the inner's) or an AND/OR of such nodes.
class TJoinExprNode {
public:
  bool Hashable = false;
  TJoinExprNode* Next = nullptr;  // chain of the analyser
  TJoinExprNode* RightNode = nullptr;
  TJoinExprNode* LeftNode = nullptr;
  const TVrkExprNode* ExprNode = nullptr;
  TVrkBaseJoinDataProvider* LeftProvider = nullptr;
  TVrkBaseJoinDataProvider* RightProvider = nullptr;
  TInternalFieldItem* RightSourceField = nullptr;
  TInternalFieldItem* LeftSourceField = nullptr;
  TJoinExprNodeEvaluator* Evaluator = nullptr;
  bool IsComparison() const { return ExprNode && ExprNode->Operator == coEQ && !LeftNode; }
};

class TJoinAnalyser {
public:
  TJoinAnalyser();
  ~TJoinAnalyser();

  void SetOwner(TVrkBaseJoinDataProvider* Value) { owner_ = Value; }
  // Sides start as Outer = the join's left child, Inner = its right child.
  void SetProviders(TVrkBaseJoinDataProvider* Left, TVrkBaseJoinDataProvider* Right);
  void SetJoinType(uint8_t Value) { JoinType = Value; }
  void SetCondition(const TVrkExprNode* Root);
  // Builds the node tree, the hashable flags and, for a hashable condition, the sides.
  // Raises 9645 "Join field not found : name" for a field of neither side.
  void Analyse();
  // Analyse again for the condition analysed last, Root being its source with new constant
  // values (the providers, join type and condition's shape as before): the constants take
  // them and the sides are chosen again; the node tree stays.
  void Reanalyse(const TVrkExprNode* Root);
  // Changes with every SetCondition.
  uint64_t ConditionSerial() const { return conditionSerial_; }

  TVrkExpr& Condition() { return *condition_; }
  bool HasCondition() const { return condition_->Root() != nullptr; }
  TJoinExprNode* Root() const { return root_; }
  TJoinExprNode* Chain() const { return chain_; }
  bool Hashable() const { return root_ && root_->Hashable; }
  // The parts of the condition the hash tables answer: the root when it is hashable, else
  // the hashable operands of its top-level ANDs (the rest is checked row by row); empty when
  // none.
  const std::vector<TJoinExprNode*>& HashRoots() const { return hashRoots_; }

  TVrkBaseJoinDataProvider* InnerProvider = nullptr;
  TVrkBaseJoinDataProvider* OuterProvider = nullptr;
  uint8_t JoinType = 0;

private:
  TJoinExprNode* BuildNode(const TVrkExprNode* Node);
  TJoinExprNode* NewNode(const TVrkExprNode* Node);
  void CollectHashRoots(TJoinExprNode* Node);
  void ChooseSides();

  std::unique_ptr<TVrkExpr> condition_;
  std::vector<std::unique_ptr<TJoinExprNode>> nodes_;
  TJoinExprNode* root_ = nullptr;
  TJoinExprNode* chain_ = nullptr;
  std::vector<TJoinExprNode*> hashRoots_;
  TVrkBaseJoinDataProvider* owner_ = nullptr;
  uint64_t conditionSerial_ = 0;
};

// The hash table of one equality over the inner leaf and its current matches.
class TJoinExprNodeEvaluator {
public:
  // Hashes every admissible row of Inner on Field (keys that cannot be hashed are left out
  // and the node falls back to the nested loop).
  void Build(TVrkNonJoinDataProvider* Inner, TInternalFieldItem* Field, TCompareTextFunc Compare);
  // MatchList := the inner rows equal to Value (confirmed by the equality), sorted.
  void FindMatches(const Variant& Value);

  TJoinExprNode* Source = nullptr;
  std::vector<uint32_t> MatchList;
  bool KeyIsNull = false;
  TJoinExprNodeEvaluator* Next = nullptr;
  bool Prepared = false;

private:
  struct TEntry {
    uint64_t Hash;
    uint32_t Address;
    bool operator<(const TEntry& O) const { return Hash != O.Hash ? Hash < O.Hash : Address < O.Address; }
  };
  // The inner rows by the hash of their key, then by address: one sorted run, so a lookup
  // gives its matches in address order without a per-key allocation.
  std::vector<TEntry> entries_;
  // The inner values whose equal hash need not mean an equal value (texts, large integers);
  // each such candidate is confirmed against its value.
  std::unordered_map<uint32_t, Variant> values_;
  TVrkNonJoinDataProvider* inner_ = nullptr;
  TInternalFieldItem* field_ = nullptr;
  TCompareTextFunc compare_ = nullptr;
};

// A join key: numbers as doubles, strings as the sort order's key, other types by value.
// False when the value cannot be hashed (Null, blobs, keys over 256 bytes).
bool MakeJoinHashKey(const Variant& Value, TCompareTextFunc Compare, bool CaseInsensitive,
                     std::string& Key);

class TJoinEvaluator {
public:
  TJoinEvaluator();
  ~TJoinEvaluator();

  void SetAnalyser(TJoinAnalyser* Value) { analyser_ = Value; }
  void SetOwner(TVrkBaseJoinDataProvider* Value) { owner_ = Value; }
  void SetCompareProc(TCompareTextFunc Value) { compare_ = Value; }
  // Decides each outer row before its matches are sought (phase 1): an outer row it makes
  // no row of is skipped (null: none).
  void SetOuterGate(TOuterRowGate* Value) { gate_ = Value; }
  void Prepare();
  bool First();
  bool Next();

  bool HashMode() const { return hashMode_; }
  bool IndexLoop() const { return indexLoop_; }
  int32_t Phase() const { return phase_; }
  TVrkBaseJoinDataProvider* InnerProvider() const { return inner_; }
  TVrkBaseJoinDataProvider* OuterProvider() const { return outer_; }

private:
  void SetUpSides(bool SecondPhase);
  // The hash tables serve this join (a leaf inner side, a condition with hashable parts).
  bool CanHash() const;
  // Few outer rows against an inner leaf indexed on an equality's field: the inner rows
  // of each outer row are found through the index (the nested loop, whose per-row filter
  // the index answers) instead of hashing the whole inner side.
  bool IndexLoopPays();
  void SetUpHash();
  void AddEvaluators(TJoinExprNode* Node);
  // In hash mode: moves from match Position on to the first one the whole condition holds
  // for (every one when the hash tables answer the whole condition); false when none.
  bool SeekMatch(size_t Position);
  // Nested loop over a leaf: each of its rows checked against the condition (few rows, or
  // none of the condition's inner fields indexed) instead of filtering it per outer row.
  bool PairwiseLoop();
  void SetUpCheck();
  // Positions the inner side on the first match of the current outer row; false when none.
  bool FirstMatch();
  bool NextMatch();
  // The next outer row that has rows to produce (phase 2 skips matched rows); false at the
  // end of the outer side.
  bool AdvanceOuter(bool FromFirst);
  bool StartPhase2();
  void Produced();
  void ComputeMatches();
  std::vector<uint32_t> Combine(TJoinExprNode* Node);
  // The nested loop's condition on the inner side for the current outer row: built once for
  // the analyser's condition and the sides, each outer row putting its values into the
  // constants that stand for its fields.
  void BindOuterValues();
  void BuildLoopFilter();
  bool IsOuterJoin() const;  // LEFT, RIGHT or FULL
  // An inner or cross join whose inner table has no rows at all: no outer row is walked.
  bool InnerNeverMatches();

  TJoinAnalyser* analyser_ = nullptr;
  TVrkBaseJoinDataProvider* owner_ = nullptr;
  TOuterRowGate* gate_ = nullptr;
  int32_t position_ = -1;
  std::vector<std::unique_ptr<TJoinExprNodeEvaluator>> evaluators_;
  TVrkNonJoinDataProvider* hashedInner_ = nullptr;
  TVrkBaseJoinDataProvider* inner_ = nullptr;
  TVrkBaseJoinDataProvider* outer_ = nullptr;
  bool hashMode_ = false;
  bool indexLoop_ = false;  // an equality join run as an index nested loop
  // The outer side of the equality the index answers: a Null there matches nothing.
  TVrkBaseJoinDataProvider* probeProvider_ = nullptr;
  const TInternalFieldItem* probeField_ = nullptr;
  // The inner side's field of that equality, searched directly for each outer row when the
  // equality is the whole condition (else null).
  const TInternalFieldItem* seekField_ = nullptr;
  int32_t phase_ = 1;
  std::unordered_set<std::string> matchedIDs_;
  std::vector<uint32_t> matches_;
  bool innerNullRow_ = false;  // the current row is the outer row with a null inner side
  TCompareTextFunc compare_ = nullptr;
  std::unique_ptr<TVrkExpr> loopFilter_;  // the nested loop's per-row condition
  struct TOuterSlot {
    TVrkExprNode* Node;
    TVrkBaseJoinDataProvider* Provider;
    int32_t FieldNo;
  };
  std::vector<TOuterSlot> loopOuterFields_;  // constants standing for the outer row's fields
  // The condition's own constants and their copies in the loop's condition.
  std::vector<std::pair<const TVrkExprNode*, TVrkExprNode*>> loopConstants_;
  uint64_t loopSerial_ = 0;  // the analyser's condition the loop's was built from
  const TVrkBaseJoinDataProvider* loopInner_ = nullptr;
  const TVrkBaseJoinDataProvider* loopOuter_ = nullptr;
  // The whole condition over the joined row, for the matches of a partly hashed condition
  // and the rows of a pairwise loop.
  std::unique_ptr<TExprEvaluator> check_;
  bool pairwise_ = false;
  std::vector<uint32_t> candidates_;     // the inner leaf's rows (pairwise)
  const std::vector<uint32_t>* walk_ = &matches_;  // the list SeekMatch walks
};

}  // namespace sarnov
