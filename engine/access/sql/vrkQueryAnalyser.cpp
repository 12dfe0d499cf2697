#include "engine/access/sql/vrkQueryAnalyser.h"

#include <algorithm>

#include "engine/core/base/vrkCommon.h"

namespace sarnov {

namespace {

// Target := copy of Node AND Target (Target alone when empty).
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
  if (Node->Left) Union(Node->Tables, Node->Left->Tables);
  if (Node->Right) Union(Node->Tables, Node->Right->Tables);
  std::vector<const TVrkExprNode*> stack(Node->ExprNode->Args.begin(), Node->ExprNode->Args.end());
  while (!stack.empty()) {
    const TVrkExprNode* n = stack.back();
    stack.pop_back();
    if (!n) continue;
    if (n->Kind == enField) Union(Node->Tables, {TableIndexOf(n)});
    stack.push_back(n->Left);
    stack.push_back(n->Right);
    for (const TVrkExprNode* a : n->Args) stack.push_back(a);
  }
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
  s->AddFilter(Node->ExprNode);
  Node->Consumed = true;
}

void TVrkQueryAnalyser::PushDown(TQueryAnalyserNode* Node, bool IsRoot) {
  if (!Node) return;
  PushDown(Node->Left, false);
  PushDown(Node->Right, false);
  // A table an outer join may fill with Nulls keeps its conditions above the join.
  auto movable = [&](TQueryAnalyserNode* N) {
    return SingleTable(N) && !N->Consumed && !NullSupplying(N->Tables[0]);
  };
  if (IsRoot && movable(Node)) {
    MoveToFilter(Node);
    return;
  }
  const TExprOperator op = Node->ExprNode->Operator;
  if (Node->Left && Node->Right && (op == coAND || op == coOR || op == coIN) && Node->Tables.size() >= 2) {
    if (movable(Node->Left)) MoveToFilter(Node->Left);
    if (movable(Node->Right)) MoveToFilter(Node->Right);
    if (op == coAND && Node->Left->Consumed && Node->Right->Consumed) Node->Consumed = true;
  }
}

void TVrkQueryAnalyser::FindJoinTerms(TQueryAnalyserNode* Node) {
  if (!Node) return;
  FindJoinTerms(Node->Left);
  FindJoinTerms(Node->Right);
  if (Node->Consumed || !Node->Left || !Node->Right || Node->ExprNode->Kind != enkRelOperator) return;
  if (Node->Tables.size() < 2 || Node->Tables[0] < 0) return;
  TVrkJoinItem* item = nullptr;
  for (int32_t i = 0; i < joins_->Count() && !item; ++i) {
    TVrkJoinItem* j = joins_->GetItem(i);
    if (j->TableList.Count() != static_cast<int32_t>(Node->Tables.size())) continue;
    bool same = true;
    for (size_t k = 0; k < Node->Tables.size() && same; ++k) {
      const TTableNameItem* t = tableList_->GetItem(Node->Tables[k]);
      same = j->TableList.FindTableAndAlias(t->TableName, t->Alias) != nullptr;
    }
    if (same) item = j;
  }
  if (!item) {
    item = joins_->Add();
    for (int32_t t : Node->Tables) {
      const TTableNameItem* src = tableList_->GetItem(t);
      TTableNameItem* dst = item->TableList.Add();
      dst->TableName = src->TableName;
      dst->Alias = src->Alias;
      dst->Memory = src->Memory;
      dst->Temporary = src->Temporary;
      if (src->Fields) dst->SetFields(src->Fields.get());
    }
  }
  item->AddCondition(Node->ExprNode);
  Node->Consumed = true;
}

void TVrkQueryAnalyser::Complete(TQueryAnalyserNode* Node) {
  if (!Node) return;
  Complete(Node->Left);
  Complete(Node->Right);
  if (Node->ExprNode->Operator == coAND && Node->Left && Node->Right && Node->Left->Consumed &&
      Node->Right->Consumed)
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
  switch (Node->Kind) {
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
                                const TVrkExprNode* WhereRoot, const std::vector<TVrkTableRefNode*>& FromTrees) {
  nodes_.clear();
  root_ = nullptr;
  joins_ = &Joins;
  selects_ = &Selects;
  tableList_ = &TableList;
  Joins.Clear();
  nullSupplying_.clear();
  for (const TVrkTableRefNode* tree : FromTrees) CollectNullSupplying(tree);
  root_ = Mirror(WhereRoot);
  ResetSelects();
  if (!root_) return;
  CollectTables(root_);
  PushDown(root_, true);
  FindJoinTerms(root_);
  Complete(root_);
  if (!root_->Consumed) {
    // The whole WHERE filters the joined rows instead.
    Joins.Clear();
    ResetSelects();
  }
}

bool TVrkQueryAnalyser::CheckAnalysisComplete() const { return !root_ || root_->Consumed; }

}  // namespace sarnov
