#include "engine/access/sql/vrkQueryAnalyser.h"

#include <algorithm>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/expr/vrkExprEval.h"
#include "engine/core/expr/vrkExprParser.h"

namespace sarnov {

void AndInto(TVrkExpr& Target, const TVrkExprNode* Node) {
  if (!Node) return;
  if (!Target.Root()) {
    Target.CopyTree(Node);
    return;
  }
  TVrkExprNode* old = Target.Root();
  TVrkExprNode* copy = Node->Clone(Target);
  TVrkExprNode* n = Target.NewNode(enkLogicalOperator, coAND, copy, old, nullptr, Variant());
  n->DataType = TFieldType::ftBoolean;
  Target.SetRoot(n);
}

namespace {

// The table position of a sub-select that reads a row the analysis cannot place.
constexpr int32_t kOuterRow = -2;

void Union(std::vector<int32_t>& Into, const std::vector<int32_t>& From) {
  for (int32_t t : From)
    if (std::find(Into.begin(), Into.end(), t) == Into.end()) Into.push_back(t);
  std::sort(Into.begin(), Into.end());
}

}  // namespace

void TVrkJoinItem::AddCondition(const TVrkExprNode* Node) { AndInto(*Condition, Node); }

TVrkJoinItem* TVrkJoins::Add() {
  items_.push_back(std::make_unique<TVrkJoinItem>());
  return items_.back().get();
}

void TVrkSelectItem::AddFilter(const TVrkExprNode* Node) { AndInto(*Filter, Node); }
void TVrkSelectItem::AddRowFilter(const TVrkExprNode* Node) { AndInto(*RowFilter, Node); }

TVrkSelectItem* TVrkSelects::Add() {
  items_.push_back(std::make_unique<TVrkSelectItem>());
  return items_.back().get();
}

TVrkSelectItem* TVrkSelects::Find(const std::string& TableName, const std::string& Alias) const {
  for (const auto& i : items_)
    if (SameText(i->TableName, TableName) && SameText(i->Alias, Alias)) return i.get();
  return nullptr;
}

TVrkQueryAnalyser::TVrkQueryAnalyser() = default;
TVrkQueryAnalyser::~TVrkQueryAnalyser() = default;

int32_t TVrkQueryAnalyser::TableIndexOf(const TVrkExprNode* Field) const {
  const TTableList& list = *tableList_;
  // The qualifier as written: an alias first, then the name of a table without one.
  for (const TParserToken& tok : Field->References) {
    for (int32_t i = 0; i < list.Count(); ++i)
      if (SameText(list.GetItem(i)->Alias, tok.Text)) return i;
    for (int32_t i = 0; i < list.Count(); ++i)
      if (list.GetItem(i)->Alias.empty() && SameText(list.GetItem(i)->TableName, tok.Text)) return i;
  }
  if (Field->TableList.Count() > 0) {
    const TTableNameItem* t = Field->TableList.GetItem(0);
    for (int32_t i = 0; i < list.Count(); ++i)
      if (SameText(list.GetItem(i)->TableName, t->TableName) && SameText(list.GetItem(i)->Alias, t->Alias)) return i;
  }
  return -1;
}

TQueryAnalyserNode* TVrkQueryAnalyser::Mirror(const TVrkExprNode* Node) {
  if (!Node) return nullptr;
  nodes_.push_back(std::make_unique<TQueryAnalyserNode>());
  TQueryAnalyserNode* m = nodes_.back().get();
  m->ExprNode = Node;
  m->Next = nodes_.size() > 1 ? nodes_[nodes_.size() - 2].get() : nullptr;
  if (Node->Kind == enField) m->Tables.push_back(TableIndexOf(Node));
  std::vector<int32_t> read;
  if (SubselectTables(Node, read)) {
    m->ReadsRow = true;
    Union(m->Tables, read);
  }
  m->Left = Mirror(Node->Left);
  m->Right = Mirror(Node->Right);
  return m;
}

// The tables of the node: its children's and those named in its arguments (IN lists,
// BETWEEN bounds, function arguments), which are not mirrored.
void TVrkQueryAnalyser::CollectTables(TQueryAnalyserNode* Node) {
  if (!Node) return;
  CollectTables(Node->Left);
  CollectTables(Node->Right);
  for (const TQueryAnalyserNode* child : {Node->Left, Node->Right}) {
    if (!child) continue;
    Union(Node->Tables, child->Tables);
    Node->ReadsRow = Node->ReadsRow || child->ReadsRow;
  }
  std::vector<const TVrkExprNode*> stack(Node->ExprNode->Args.begin(), Node->ExprNode->Args.end());
  while (!stack.empty()) {
    const TVrkExprNode* n = stack.back();
    stack.pop_back();
    if (!n) continue;
    if (n->Kind == enField) Union(Node->Tables, {TableIndexOf(n)});
    std::vector<int32_t> read;
    if (SubselectTables(n, read)) {
      Node->ReadsRow = true;
      Union(Node->Tables, read);
    }
    stack.push_back(n->Left);
    stack.push_back(n->Right);
    for (const TVrkExprNode* a : n->Args) stack.push_back(a);
  }
}

bool TVrkQueryAnalyser::SubselectTables(const TVrkExprNode* Node, std::vector<int32_t>& Tables) const {
  const auto* p = dynamic_cast<const TExprSubqueryProvider*>(Node->Provider.get());
  if (!p || !p->DependsOnOuterRows()) return false;
  // Only the rows of this statement's tables vary here; rows further out stay as they are.
  const std::vector<std::string> names = p->OuterRowTables();
  if (names.empty()) return false;
  const TTableList& list = *tableList_;
  for (const std::string& name : names) {
    int32_t found = kOuterRow;
    for (int32_t i = 0; i < list.Count() && found < 0; ++i)
      if (SameText(list.GetItem(i)->Alias, name)) found = i;
    for (int32_t i = 0; i < list.Count() && found < 0; ++i)
      if (list.GetItem(i)->Alias.empty() && SameText(list.GetItem(i)->TableName, name)) found = i;
    Tables.push_back(found);
  }
  std::sort(Tables.begin(), Tables.end());
  return true;
}

bool TVrkQueryAnalyser::SingleTable(const TQueryAnalyserNode* Node) const {
  return Node && Node->Tables.size() == 1 && Node->Tables[0] >= 0;
}

bool TVrkQueryAnalyser::NullSupplying(int32_t TableIndex) const {
  return std::find(nullSupplying_.begin(), nullSupplying_.end(), TableIndex) != nullSupplying_.end();
}

void TVrkQueryAnalyser::MoveToFilter(TQueryAnalyserNode* Node) {
  const TTableNameItem* t = tableList_->GetItem(Node->Tables[0]);
  TVrkSelectItem* s = selects_->Find(t->TableName, t->Alias);
  if (!s) return;
  // A sub-select reading the table's row is checked as the row source stands on each row.
  if (Node->ReadsRow) s->AddRowFilter(Node->ExprNode);
  else s->AddFilter(Node->ExprNode);
  Node->Consumed = true;
}

namespace {

// An operand of the ANDs under Node names no table.
bool HasTableFreeOperand(const TQueryAnalyserNode* Node) {
  if (!Node) return false;
  if (Node->ExprNode->Operator == coAND && Node->ExprNode->Kind == enkLogicalOperator && Node->Left && Node->Right)
    return HasTableFreeOperand(Node->Left) || HasTableFreeOperand(Node->Right);
  return Node->Tables.empty();
}

}  // namespace

void TVrkQueryAnalyser::Conjuncts(TQueryAnalyserNode* Node, std::vector<TQueryAnalyserNode*>& Out) {
  if (!Node) return;
  // An AND over one table goes into its filter whole (split when a part reads the row or
  // names no table: those parts are read otherwise).
  const bool oneTable = SingleTable(Node) && !NullSupplying(Node->Tables[0]) && !Node->ReadsRow && !HasTableFreeOperand(Node);
  if (!oneTable && Node->ExprNode->Operator == coAND && Node->ExprNode->Kind == enkLogicalOperator && Node->Left &&
      Node->Right) {
    Conjuncts(Node->Left, Out);
    Conjuncts(Node->Right, Out);
    return;
  }
  Out.push_back(Node);
}

TVrkJoinItem* TVrkQueryAnalyser::TableSetItem(TVrkJoins& Items, const std::vector<int32_t>& Tables) {
  for (int32_t i = 0; i < Items.Count(); ++i) {
    TVrkJoinItem* j = Items.GetItem(i);
    if (j->TableList.Count() != static_cast<int32_t>(Tables.size())) continue;
    bool same = true;
    for (size_t k = 0; k < Tables.size() && same; ++k) {
      const TTableNameItem* t = tableList_->GetItem(Tables[k]);
      same = j->TableList.FindTableAndAlias(t->TableName, t->Alias) != nullptr;
    }
    if (same) return j;
  }
  TVrkJoinItem* item = Items.Add();
  for (int32_t t : Tables) {
    const TTableNameItem* src = tableList_->GetItem(t);
    TTableNameItem* dst = item->TableList.Add();
    dst->TableName = src->TableName;
    dst->Alias = src->Alias;
    dst->Memory = src->Memory;
    dst->Temporary = src->Temporary;
    if (src->Fields) dst->SetFields(src->Fields.get());
  }
  return item;
}

void TVrkQueryAnalyser::AddJoinTerm(TQueryAnalyserNode* Node) {
  TableSetItem(*joins_, Node->Tables)->AddCondition(Node->ExprNode);
  Node->Consumed = true;
}

void TVrkQueryAnalyser::AddSubtreeTables(const TVrkTableRefNode* Node) {
  if (!Node) return;
  if (Node->Kind == trTableName) {
    for (int32_t i = 0; i < tableList_->Count(); ++i) {
      const TTableNameItem* t = tableList_->GetItem(i);
      if (SameText(t->TableName, Node->TableName) && SameText(t->Alias, Node->Alias)) {
        if (!NullSupplying(i)) nullSupplying_.push_back(i);
        break;
      }
    }
    return;
  }
  AddSubtreeTables(Node->Left);
  AddSubtreeTables(Node->Right);
}

void TVrkQueryAnalyser::CollectNullSupplying(const TVrkTableRefNode* Node) {
  if (!Node || Node->Kind == trTableName) return;
  switch (IsInner(Node) ? static_cast<uint8_t>(jtInnerJoin) : Node->Kind) {
    case jtLeftOuterJoin: AddSubtreeTables(Node->Right); break;
    case jtRightOuterJoin: AddSubtreeTables(Node->Left); break;
    case jtFullOuterJoin:
    case jtUnionJoin:
      AddSubtreeTables(Node->Left);
      AddSubtreeTables(Node->Right);
      break;
    default: break;
  }
  CollectNullSupplying(Node->Left);
  CollectNullSupplying(Node->Right);
}

// The tables that the top-level AND operands under Node reject a Null row of: a comparison
// of no texts (=, <>, <, <=, >, >=: unknown with a Null) or IS NOT NULL with a field of the
// table as an operand of its own.
void TVrkQueryAnalyser::CollectNullRejected(const TVrkExprNode* Node, std::vector<int32_t>& Tables) const {
  if (!Node) return;
  if (Node->Kind == enkLogicalOperator && Node->Operator == coAND) {
    CollectNullRejected(Node->Left, Tables);
    CollectNullRejected(Node->Right, Tables);
    return;
  }
  // Two texts compare as texts with a Null read as empty: such a comparison keeps Nulls.
  auto plain = [](const TVrkExprNode* N) { return N->Operator != veoSUBQUERY && !IsStringType(N->DataType); };
  const bool comparison = Node->Kind == enkRelOperator && Node->Operator >= coEQ && Node->Operator <= coLE &&
                          Node->Left && Node->Right && plain(Node->Left) && plain(Node->Right);
  const bool notNull = Node->Operator == coNOTBLANK && Node->Left && !Node->Right;
  if (!comparison && !notNull) return;
  for (const TVrkExprNode* operand : {Node->Left, Node->Right}) {
    if (!operand || operand->Kind != enField) continue;
    const int32_t t = TableIndexOf(operand);
    if (t >= 0 && std::find(Tables.begin(), Tables.end(), t) == Tables.end()) Tables.push_back(t);
  }
}

bool TVrkQueryAnalyser::HasTableOf(const TVrkTableRefNode* Node, const std::vector<int32_t>& Tables) const {
  if (!Node) return false;
  if (Node->Kind == trTableName) {
    for (int32_t t : Tables) {
      const TTableNameItem* item = tableList_->GetItem(t);
      if (SameText(item->TableName, Node->TableName) && SameText(item->Alias, Node->Alias)) return true;
    }
    return false;
  }
  return HasTableOf(Node->Left, Tables) || HasTableOf(Node->Right, Tables);
}

bool TVrkQueryAnalyser::IsInner(const TVrkTableRefNode* Node) const {
  return std::find(innerJoins_.begin(), innerJoins_.end(), Node) != innerJoins_.end();
}

void TVrkQueryAnalyser::MakeInner(const TVrkTableRefNode* Node, const std::vector<int32_t>& Rejected) {
  if (!Node || Node->Kind == trTableName) return;
  if ((Node->Kind == jtLeftOuterJoin && HasTableOf(Node->Right, Rejected)) ||
      (Node->Kind == jtRightOuterJoin && HasTableOf(Node->Left, Rejected)))
    innerJoins_.push_back(Node);
  MakeInner(Node->Left, Rejected);
  MakeInner(Node->Right, Rejected);
}

void TVrkQueryAnalyser::ResetSelects() {
  selects_->Clear();
  for (int32_t i = 0; i < tableList_->Count(); ++i) {
    const TTableNameItem* t = tableList_->GetItem(i);
    if (selects_->Find(t->TableName, t->Alias)) continue;
    TVrkSelectItem* s = selects_->Add();
    s->TableName = t->TableName;
    s->Alias = t->Alias;
  }
}

void TVrkQueryAnalyser::Analyse(TVrkJoins& Joins, TVrkSelects& Selects, const TTableList& TableList,
                                const TVrkExprNode* WhereRoot, const std::vector<TVrkTableRefNode*>& FromTrees,
                                bool Whole) {
  nodes_.clear();
  root_ = nullptr;
  joins_ = &Joins;
  selects_ = &Selects;
  tableList_ = &TableList;
  Joins.Clear();
  nullSupplying_.clear();
  innerJoins_.clear();
  if (WhereRoot && !FromTrees.empty()) {
    std::vector<int32_t> rejected;
    CollectNullRejected(WhereRoot, rejected);
    if (!rejected.empty())
      for (const TVrkTableRefNode* tree : FromTrees) MakeInner(tree, rejected);
  }
  for (const TVrkTableRefNode* tree : FromTrees) CollectNullSupplying(tree);
  root_ = Mirror(WhereRoot);
  residual_ = std::make_unique<TVrkExpr>();
  constant_ = std::make_unique<TVrkExpr>();
  multiTable_.Clear();
  nullSide_.Clear();
  ResetSelects();
  if (!root_) return;
  CollectTables(root_);
  // The operands of the top-level ANDs: one table's go into its filter, a comparison over
  // tables into a join term; the rest stay for the joined rows.
  std::vector<TQueryAnalyserNode*> operands;
  Conjuncts(root_, operands);
  std::vector<TQueryAnalyserNode*> rest;
  for (TQueryAnalyserNode* n : operands) {
    if (SingleTable(n) && !NullSupplying(n->Tables[0])) {
      MoveToFilter(n);
    } else if (n->Left && n->Right && n->ExprNode->Kind == enkRelOperator && n->Tables.size() >= 2 &&
               n->Tables[0] >= 0 && !n->ReadsRow) {
      AddJoinTerm(n);
    }
    if (!n->Consumed) rest.push_back(n);
  }
  root_->Consumed = rest.empty();
  if (rest.empty()) return;
  if (Whole) {
    Joins.Clear();
    ResetSelects();
    residual_->CopyTree(WhereRoot);
    return;
  }
  // In WHERE order: the first operand ends up outermost. One over several tables none of
  // which an outer join may fill with Nulls is checked where the join of those tables
  // produces its rows; one over a table an outer join may fill with Nulls where that join
  // (and every other one filling its tables) has made its rows.
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
    const TQueryAnalyserNode* n = *it;
    bool placeable = n->Tables.size() >= 2 && n->Tables[0] >= 0;
    for (int32_t t : n->Tables) placeable = placeable && !NullSupplying(t);
    if (n->Tables.empty()) AndInto(*constant_, n->ExprNode);
    else if (placeable) TableSetItem(multiTable_, n->Tables)->AddCondition(n->ExprNode);
    else if (n->Tables[0] >= 0 && !n->ReadsRow) TableSetItem(nullSide_, n->Tables)->AddCondition(n->ExprNode);
    else AndInto(*residual_, n->ExprNode);
  }
}

bool TVrkQueryAnalyser::CheckAnalysisComplete() const { return !root_ || root_->Consumed; }

}  // namespace sarnov
