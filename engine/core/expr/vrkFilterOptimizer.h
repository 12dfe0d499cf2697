// The filter optimizer: which parts of a condition the table's B-tree indexes can answer,
// the range searches that answer them and the combination of their record lists.
// An index answer is exact (State 2) only where it equals row evaluation; otherwise the
// node's list is a superset (State 1) or the node is not searched (State 0).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/expr/vrkExprEval.h"
#include "engine/core/index/vrkBTree.h"

namespace sarnov {

// Searches on one B-tree; its first key field decides modes and key conversion.
class TIndexDataInterface {
public:
  TIndexDataInterface(TBTree* Tree, TSortOrder SortOrder) : tree_(Tree), sortOrder_(SortOrder) {}

  // Search mode (0 last <, 1 last <=, 3 first >=, 4 first >) of an operator; swapped on a
  // descending first key except for equality searches. 8581 for other operators.
  static int32_t MapRelOpToSearchType(TExprOperator Operator, bool Descending);
  // Modifier 1 for the fields that get a value, Modifier for every later key field.
  void SetSearchKey(uint8_t Modifier, const Variant& Value);
  // The literal prefix of a LIKE pattern (up to the first '%' or '_', trailing blanks and
  // control characters removed), or Text itself for other operators.
  static std::string LiteralPrefix(TExprOperator Operator, const std::string& Text);
  // Prefix followed by the text that sorts after every continuation of it in this index's
  // order; a prefix too long for the key field is cut at a character boundary first.
  // Empty when Prefix is empty.
  std::string GetPrefixUpperBound(TExprOperator Operator, const std::string& Text) const;
  // Appends the addresses (and index record numbers) the operator's search finds.
  void InternalFind(TExprOperator Operator, const Variant& Value, bool Partial, TCompoundList& List);
  // The entries from Low to High inclusive.
  void FindRange(const Variant& Low, const Variant& High, TCompoundList& List);
  // Whether a search key built from Value holds exactly Value in the first key field (Field:
  // in that key field).
  bool KeyHoldsExactly(const Variant& Value) const { return KeyHoldsExactly(Value, 0); }
  bool KeyHoldsExactly(const Variant& Value, int32_t Field) const;
  // The one entry of a whole unique key equal to Value (KeyHoldsExactly): one search, no
  // range walk. False when there is none.
  bool SeekUnique(const Variant& Value, uint32_t& Address);
  // The same for a unique key of two fields given whole (each value KeyHoldsExactly in its field).
  bool SeekUniquePair(const Variant& First, const Variant& Second, uint32_t& Address);

  TBTree* Tree() const { return tree_; }
  const TKeyFieldItem& FirstKey() const { return *tree_->KeyFields[0]; }
  TSortOrder SortOrder() const { return sortOrder_; }

private:
  void CollectRange(const Variant& Start, const Variant& End, TCompoundList& List);
  // The entries whose first key field equals Value, in index order.
  void CollectEqual(const Variant& Value, TCompoundList& List);
  TBTree* tree_;
  TSortOrder sortOrder_;
};

class TIndexQueryItem {
public:
  void SetBTree(TBTree* Tree, TSortOrder SortOrder) {
    Interface = std::make_unique<TIndexDataInterface>(Tree, SortOrder);
  }
  const TKeyFields* KeyFields = nullptr;
  std::string IndexName;
  std::unique_ptr<TIndexDataInterface> Interface;
};

// The indexes a filter may search, in the row source's index order.
class TIndexQueryMgr {
public:
  TIndexQueryItem* Add();
  // Convenience: an item over Tree, its key fields taken from the tree.
  TIndexQueryItem* Add(const std::string& IndexName, TBTree* Tree, TSortOrder SortOrder);
  TIndexQueryItem* GetItem(int32_t I) const { return items_.at(static_cast<size_t>(I)).get(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void Clear() { items_.clear(); }
  // The first item whose leading key fields carry FieldNames (ignoring case) and whose text
  // key fields among them have the CaseInsensitive flag; null when none.
  TIndexQueryItem* FindIndex(const std::vector<std::string>& FieldNames, bool CaseInsensitive) const;

private:
  std::vector<std::unique_ptr<TIndexQueryItem>> items_;
};

class TExprOptimizerNode {
public:
  TExprOptimizerNode* Left = nullptr;
  TExprOptimizerNode* Next = nullptr;
  TExprOptimizerNode* Right = nullptr;
  TVrkExprNode* ExprNode = nullptr;
  TIndexDataInterface* IndexInterface = nullptr;
  const TIndexQueryItem* IndexItem = nullptr;  // the index IndexInterface searches
  uint8_t State = 0;  // 0 evaluate all, 1 superset, 2 exact
  // How narrow the node's search is (kRank...): the best of an AND's kept searches, the
  // widest of an OR's.
  uint8_t Rank = 0;
  TCompoundList RecordList;
  bool Complement = false;
  bool NullsOnly = false;  // State 1 only because the search reaches null keys
};

// Search ranks, widest first: a complement (<>) lists the whole table, a range a stretch of
// the index, an equality (or IN list) a run of equal keys, an equality on a whole unique key
// one entry at most.
constexpr uint8_t kRankNone = 0;
constexpr uint8_t kRankComplement = 1;
constexpr uint8_t kRankRange = 2;
constexpr uint8_t kRankEqual = 3;
constexpr uint8_t kRankUniqueKey = 4;

class TExprOptimizerMgr {
public:
  void SetIndexQueries(TIndexQueryMgr* Queries) { queries_ = Queries; }
  void SetNullIsUnknown(bool Value) { nullIsUnknown_ = Value; }
  void SetCompareProc(TCompareTextFunc Proc) { compareProc_ = Proc; }
  void SetClock(TExprClock Clock) { clock_ = std::move(Clock); }

  // Folds constant arithmetic and comparisons, converts constant texts to their node's
  // type, upper-cases for case-insensitive nodes, turns a trailing '*' into a partial length
  // and fills CURRENT_*. Throws plat::data::EVariantError for a constant that does not
  // convert.
  void PrepareConstants(TVrkExprNode* Root);
  void Build(TVrkExprNode* Root);
  void RunIndexSearches();
  void InternalCombineRecordLists(TExprOptimizerNode* Node);
  bool NeedsMasterList() const;
  void ApplyComplements(const TCompoundList& MasterList);
  void Clear();
  // The nodes' record lists go back (each search fills its list again).
  void ReleaseRecordLists();
  TExprOptimizerNode* Root() const { return root_; }
  // An index whose key is the two fields First and Second whole, in either order (Swapped:
  // Second leads), with the CaseInsensitive flag on its text fields; null when none.
  TIndexDataInterface* PairKeyIndex(const std::string& First, const std::string& Second, bool CaseInsensitive,
                                    bool& Swapped) const;
  // The names of the indexes the searches read, in the order of the nodes' chain (an index
  // searched by several nodes is named once).
  std::vector<std::string> SearchedIndexes() const;

private:
  void PrepareNode(TVrkExprNode* N, bool InList);
  TExprOptimizerNode* BuildNode(TVrkExprNode* E);
  void SetupComparison(TExprOptimizerNode* Node);
  void SetupIn(TExprOptimizerNode* Node);
  bool ConstantSearchable(const TIndexDataInterface& I, const TVrkExprNode* Const,
                          bool AllowPartial) const;
  void Search(TExprOptimizerNode* Node);
  // Of an AND's two searched sides, only the narrower is searched; the other is then
  // evaluated on its candidates (the AND becomes a superset).
  void KeepNarrowerSearch(TExprOptimizerNode* Node);

  std::vector<std::unique_ptr<TExprOptimizerNode>> nodes_;
  TExprOptimizerNode* root_ = nullptr;
  TExprOptimizerNode* chain_ = nullptr;
  TIndexQueryMgr* queries_ = nullptr;
  bool nullIsUnknown_ = false;
  TCompareTextFunc compareProc_ = nullptr;
  TExprClock clock_;
};

class TFilterOptimizer {
public:
  explicit TFilterOptimizer(TIndexQueryMgr* Queries) : queries_(Queries) {}
  void SetRoot(TVrkExprNode* Node) { root_ = Node; }
  void SetNullIsUnknown(bool Value) { mgr_.SetNullIsUnknown(Value); }
  void SetCompareProc(TCompareTextFunc Proc) { mgr_.SetCompareProc(Proc); }
  void SetClock(TExprClock Clock) { mgr_.SetClock(std::move(Clock)); }
  void Run();
  uint8_t GetState() const { return mgr_.Root() ? mgr_.Root()->State : 0; }
  TCompoundList* GetRecordList() const { return mgr_.Root() ? &mgr_.Root()->RecordList : nullptr; }
  void RunIndexSearches();
  void CombineRecordLists();
  bool NeedsMasterList() const { return mgr_.NeedsMasterList(); }
  void ApplyComplements(const TCompoundList& Master) { mgr_.ApplyComplements(Master); }
  void Clear() { mgr_.Clear(); }
  TExprOptimizerMgr& Manager() { return mgr_; }

private:
  TIndexQueryMgr* queries_;
  TVrkExprNode* root_ = nullptr;
  TExprOptimizerMgr mgr_;
};

}  // namespace sarnov
