#include "engine/access/sql/vrkPlan.h"

#include <algorithm>

#include "engine/access/sql/vrkSqlTexts.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"

namespace sarnov {

namespace {

std::string KeyOf(const std::string& TableName, const std::string& Alias) { return Alias.empty() ? TableName : Alias; }

// The named tables under a FROM node, in order.
void Leaves(const TVrkTableRefNode* Node, std::vector<const TVrkTableRefNode*>& Out) {
  if (!Node) return;
  if (Node->Kind == trTableName) {
    Out.push_back(Node);
    return;
  }
  Leaves(Node->Left, Out);
  Leaves(Node->Right, Out);
}

// The leaf of Tree made for the FROM entry (TableName, Alias). A leaf with an alias is never
// taken for its table's name: FROM emp e2, emp names two entries.
TVrkBaseJoinDataProvider* FindEntry(TVrkBaseJoinDataProvider* Tree, const std::string& TableName,
                                    const std::string& Alias) {
  if (!Tree) return nullptr;
  if (Tree->IsLeaf()) {
    const auto* leaf = static_cast<const TVrkNonJoinDataProvider*>(Tree);
    return SameText(leaf->Name(), TableName) && SameText(leaf->Alias, Alias) ? Tree : nullptr;
  }
  if (auto* p = FindEntry(Tree->Right, TableName, Alias)) return p;
  return FindEntry(Tree->Left, TableName, Alias);
}

// Node is a join of Root's tree that may fill Leaf's rows with Nulls: Leaf lies on its
// Null-filled side (a join built as inner fills none).
bool FillsWithNulls(const TVrkTableRefNode* Join, const TVrkTableRefNode* Leaf,
                    const std::vector<const TVrkTableRefNode*>* InnerJoins) {
  if (InnerJoins && std::find(InnerJoins->begin(), InnerJoins->end(), Join) != InnerJoins->end()) return false;
  std::vector<const TVrkTableRefNode*> left;
  Leaves(Join->Left, left);
  const bool onLeft = std::find(left.begin(), left.end(), Leaf) != left.end();
  switch (Join->Kind) {
    case jtFullOuterJoin:
    case jtUnionJoin: return true;
    case jtLeftOuterJoin: return !onLeft;
    case jtRightOuterJoin: return onLeft;
    default: return false;
  }
}

// The joins from Node down to Leaf (Node included), top first; empty when Leaf is not under
// Node.
bool PathTo(const TVrkTableRefNode* Node, const TVrkTableRefNode* Leaf, std::vector<const TVrkTableRefNode*>& Path) {
  if (!Node) return false;
  if (Node == Leaf) return true;
  if (Node->Kind == trTableName) return false;
  Path.push_back(Node);
  if (PathTo(Node->Left, Leaf, Path) || PathTo(Node->Right, Leaf, Path)) return true;
  Path.pop_back();
  return false;
}

// Node holds a sub-select, or a value of no table of this statement.
bool HoldsSubselect(const TVrkExprNode* Node) {
  if (!Node) return false;
  if (Node->Provider || Node->Kind == enkSubquery || Node->Operator == veoSUBQUERY || Node->Operator == veoOUTERFIELD)
    return true;
  if (HoldsSubselect(Node->Left) || HoldsSubselect(Node->Right)) return true;
  for (const TVrkExprNode* a : Node->Args)
    if (HoldsSubselect(a)) return true;
  return false;
}

void CollectFields(const TVrkExprNode* Node, std::vector<const TVrkExprNode*>& Out) {
  if (!Node) return;
  if (Node->Kind == enField) Out.push_back(Node);
  CollectFields(Node->Left, Out);
  CollectFields(Node->Right, Out);
  for (const TVrkExprNode* a : Node->Args) CollectFields(a, Out);
}

void Conjuncts(const TVrkExprNode* Node, std::vector<const TVrkExprNode*>& Out) {
  if (!Node) return;
  if (Node->Kind == enkLogicalOperator && Node->Operator == coAND && Node->Left && Node->Right) {
    Conjuncts(Node->Left, Out);
    Conjuncts(Node->Right, Out);
    return;
  }
  Out.push_back(Node);
}

}  // namespace

void TVrkPlan::SetFromRoot(TVrkTableRefNode* Root) {
  trees_.clear();
  if (Root) trees_.push_back(Root);
}

bool TVrkPlan::Fail(const std::string& Text) {
  if (errorText_.empty()) errorText_ = Text;
  return false;
}

TVrkNonJoinDataProvider* TVrkPlan::NewLeaf(const std::string& TableName, const std::string& Alias) {
  bool memory = false;
  if (tableList_)
    if (const TTableNameItem* t = tableList_->FindTableAndAlias(TableName, Alias)) memory = t->Memory;
  return mgr_.NewTableProvider(TableName, Alias, memory);
}

// The equalities of NATURAL and USING: for each column, the one table of each side that
// holds it.
bool TVrkPlan::AddUsingTerms(TVrkTableRefNode* Node, TVrkStdJoinDataProvider* Join) {
  std::vector<const TVrkTableRefNode*> sides[2];
  Leaves(Node->Left, sides[0]);
  Leaves(Node->Right, sides[1]);
  auto tableOf = [&](const TVrkTableRefNode* Leaf) -> const TTableNameItem* {
    return tableList_ ? tableList_->FindTableAndAlias(Leaf->TableName, Leaf->Alias) : nullptr;
  };
  std::vector<std::string> columns = Node->UsingColumns;
  if (columns.empty() && Node->Natural) {
    // The names both sides hold, in the left side's order.
    for (const TVrkTableRefNode* leaf : sides[0]) {
      const TTableNameItem* t = tableOf(leaf);
      if (!t || !t->Fields) continue;
      for (int32_t i = 0; i < t->Fields->Count(); ++i) {
        const std::string& name = t->Fields->GetItem(i)->FieldName;
        bool onRight = false;
        for (const TVrkTableRefNode* r : sides[1]) {
          const TTableNameItem* rt = tableOf(r);
          if (rt && rt->FindField(name)) onRight = true;
        }
        bool listed = false;
        for (const std::string& c : columns) listed = listed || SameText(c, name);
        if (onRight && !listed) columns.push_back(name);
      }
    }
  }
  if (columns.empty()) return true;
  TVrkExpr& cond = *Join->OnCondition;
  TVrkExprNode* terms = nullptr;
  for (const std::string& column : columns) {
    TVrkExprNode* fields[2] = {nullptr, nullptr};
    for (int s = 0; s < 2; ++s) {
      const TTableNameItem* found = nullptr;
      for (const TVrkTableRefNode* leaf : sides[s]) {
        const TTableNameItem* t = tableOf(leaf);
        if (!t || !t->FindField(column)) continue;
        if (found) return Fail(std::string(sqltext::JoinColumnAmbiguous) + column);
        found = t;
      }
      if (!found) return Fail(std::string(sqltext::UsingColumnNotFound) + column);
      const TInternalFieldItem* f = found->FindField(column);
      TParserToken tok;
      tok.Kind = stFieldName;
      tok.Text = f->FieldName;
      TVrkExprNode* n = cond.NewFieldNode(enField, coFIELD2, found->FieldSize(column), f->DataType, &tok, nullptr,
                                          nullptr, Variant(f->FieldName));
      TParserToken table;
      table.Kind = stTableName;
      table.Text = KeyOf(found->TableName, found->Alias);
      n->References.push_back(table);
      TTableNameItem* item = n->TableList.Add();
      item->TableName = found->TableName;
      item->Alias = found->Alias;
      item->Memory = found->Memory;
      fields[s] = n;
    }
    TVrkExprNode* eq = cond.NewNode(enkRelOperator, coEQ, fields[0], fields[1], nullptr, Variant());
    eq->DataType = TFieldType::ftBoolean;
    if (terms) {
      terms = cond.NewNode(enkLogicalOperator, coAND, terms, eq, nullptr, Variant());
      terms->DataType = TFieldType::ftBoolean;
    } else {
      terms = eq;
    }
  }
  if (TVrkExprNode* on = cond.Root()) {
    terms = cond.NewNode(enkLogicalOperator, coAND, terms, on, nullptr, Variant());
    terms->DataType = TFieldType::ftBoolean;
  }
  cond.SetRoot(terms);
  return true;
}

const TVrkTableRefNode* TVrkPlan::LeafOf(const TVrkTableRefNode* Join, const TVrkExprNode* Field) const {
  if (!tableList_) return nullptr;
  const TTableList& list = *tableList_;
  const TTableNameItem* t = nullptr;
  // The qualifier as written: an alias first, then the name of a table without one.
  for (const TParserToken& tok : Field->References) {
    for (int32_t i = 0; i < list.Count() && !t; ++i)
      if (SameText(list.GetItem(i)->Alias, tok.Text)) t = list.GetItem(i);
    for (int32_t i = 0; i < list.Count() && !t; ++i)
      if (list.GetItem(i)->Alias.empty() && SameText(list.GetItem(i)->TableName, tok.Text)) t = list.GetItem(i);
    if (t) break;
  }
  if (!t && Field->References.empty() && Field->TableList.Count() > 0) {
    const TTableNameItem* named = Field->TableList.GetItem(0);
    if (named->OuterReference) return nullptr;
    t = list.FindTableAndAlias(named->TableName, named->Alias);
  }
  if (!t) return nullptr;
  std::vector<const TVrkTableRefNode*> leaves;
  Leaves(Join, leaves);
  for (const TVrkTableRefNode* leaf : leaves)
    if (SameText(leaf->TableName, t->TableName) && SameText(leaf->Alias, t->Alias)) return leaf;
  return nullptr;
}

void TVrkPlan::PushDownOnTerms(const TVrkTableRefNode* Node, TVrkStdJoinDataProvider* Join) {
  const TVrkExprNode* on = Node->OnCondition ? Node->OnCondition->Root() : nullptr;
  Join->SetCondition(on);
  if (!on || !selects_ || Node->Kind == jtFullOuterJoin || Node->Kind == jtUnionJoin) return;
  std::vector<const TVrkExprNode*> terms, kept;
  Conjuncts(on, terms);
  bool moved = false;
  for (const TVrkExprNode* term : terms) {
    // A term over one table below this join that no join on the way fills with Nulls
    // (this one aside, when the table is on its Null-filled side) holds on that table's rows
    // alone: it filters them before they are joined.
    std::vector<const TVrkExprNode*> fields;
    CollectFields(term, fields);
    const TVrkTableRefNode* leaf = nullptr;
    bool one = !fields.empty() && !HoldsSubselect(term);
    for (const TVrkExprNode* f : fields) {
      if (!one) break;
      const TVrkTableRefNode* l = LeafOf(Node, f);
      one = l && (!leaf || l == leaf);
      leaf = l;
    }
    std::vector<const TVrkTableRefNode*> path;
    if (one) one = PathTo(Node, leaf, path);
    // The join itself: inner, or the table on the side it fills with Nulls (the term then
    // only decides which of the table's rows match). Joins below: none may fill it with Nulls.
    const bool inner = Node->Kind == jtInnerJoin || Node->Kind == jtCrossJoin ||
                       (innerJoins_ && std::find(innerJoins_->begin(), innerJoins_->end(), Node) != innerJoins_->end());
    for (size_t i = 0; one && i < path.size(); ++i)
      one = i == 0 ? inner || FillsWithNulls(Node, leaf, innerJoins_) : !FillsWithNulls(path[i], leaf, innerJoins_);
    TVrkSelectItem* s = one ? selects_->Find(leaf->TableName, leaf->Alias) : nullptr;
    if (!s) {
      kept.push_back(term);
      continue;
    }
    s->AddFilter(term);
    moved = true;
  }
  if (!moved) return;
  TVrkExpr rest;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) AndInto(rest, *it);
  Join->SetCondition(rest.Root());
}

TVrkBaseJoinDataProvider* TVrkPlan::BuildTree(TVrkTableRefNode* Node) {
  if (!Node) return nullptr;
  if (Node->Kind == trTableName) return NewLeaf(Node->TableName, Node->Alias);
  if (Node->Kind < jtCrossJoin || Node->Kind > jtFullOuterJoin) return nullptr;
  TVrkBaseJoinDataProvider* right = BuildTree(Node->Right);
  TVrkBaseJoinDataProvider* left = BuildTree(Node->Left);
  if (!right || !left) return nullptr;
  TVrkStdJoinDataProvider* join = mgr_.NewJoinProvider();
  join->JoinType = Node->Kind;
  if (innerJoins_ && std::find(innerJoins_->begin(), innerJoins_->end(), Node) != innerJoins_->end())
    join->JoinType = kJoinInner;
  PushDownOnTerms(Node, join);
  if ((Node->Natural || !Node->UsingColumns.empty()) && !AddUsingTerms(Node, join)) return nullptr;
  join->Left = left;
  join->Right = right;
  join->SetName(left->Name() + "." + right->Name());
  return join;
}

TVrkBaseJoinDataProvider* TVrkPlan::FindTable(TVrkBaseJoinDataProvider* Tree, const TTableNameItem& Table) const {
  return FindEntry(Tree, Table.TableName, Table.Alias);
}

bool TVrkPlan::AddJoinTerms() {
  if (!joins_) return true;
  std::vector<TVrkJoinItem*> pending;
  for (int32_t i = 0; i < joins_->Count(); ++i) pending.push_back(joins_->GetItem(i));
  TVrkBaseJoinDataProvider* root = mgr_.RootProvider();
  bool first = true;
  while (!pending.empty()) {
    // After the first term, the terms that touch the tree go first.
    size_t pick = 0;
    if (!first && root) {
      for (size_t i = 0; i < pending.size(); ++i) {
        const TVrkJoinItem* j = pending[i];
        if (j->TableList.Count() == 2 &&
            (FindTable(root, *j->TableList.GetItem(0)) || FindTable(root, *j->TableList.GetItem(1)))) {
          pick = i;
          break;
        }
      }
    }
    first = false;
    TVrkJoinItem* item = pending[pick];
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(pick));
    if (item->TableList.Count() != 2) return Fail(std::string(sqltext::JoinsOverTwo));
    const TTableNameItem& a = *item->TableList.GetItem(0);
    const TTableNameItem& b = *item->TableList.GetItem(1);
    TVrkBaseJoinDataProvider* inA = FindTable(root, a);
    TVrkBaseJoinDataProvider* inB = FindTable(root, b);
    if (inA && inB) return Fail(std::string(sqltext::MultiSelectJoins));
    TVrkStdJoinDataProvider* join = mgr_.NewJoinProvider();
    join->JoinType = kJoinInner;
    join->SetCondition(item->Root());
    if (inA || inB) {
      const TTableNameItem& other = inA ? b : a;
      join->Left = root;
      join->Right = NewLeaf(other.TableName, other.Alias);
      join->SetName(root->Name() + "." + other.TableName);
      root = join;
    } else {
      join->Left = NewLeaf(a.TableName, a.Alias);
      join->Right = NewLeaf(b.TableName, b.Alias);
      join->SetName(a.TableName + "." + b.TableName);
      if (root) {
        // Both tables are new: the pair joins the tree as a cross product.
        TVrkStdJoinDataProvider* cross = mgr_.NewJoinProvider();
        cross->JoinType = kJoinCross;
        cross->Left = root;
        cross->Right = join;
        cross->SetName(root->Name() + "." + join->Name());
        root = cross;
      } else {
        root = join;
      }
    }
    mgr_.SetRoot(root);
  }
  return true;
}

void TVrkPlan::AddRemainingTables() {
  if (!selects_) return;
  TVrkBaseJoinDataProvider* root = mgr_.RootProvider();
  for (int32_t i = 0; i < selects_->Count(); ++i) {
    const TVrkSelectItem* s = selects_->GetItem(i);
    if (FindEntry(root, s->TableName, s->Alias)) continue;
    TVrkNonJoinDataProvider* leaf = NewLeaf(s->TableName, s->Alias);
    if (!root) {
      root = leaf;
      continue;
    }
    TVrkStdJoinDataProvider* cross = mgr_.NewJoinProvider();
    cross->JoinType = kJoinCross;
    cross->Left = root;
    cross->Right = leaf;
    cross->SetName(root->Name() + "." + s->TableName);
    root = cross;
  }
  mgr_.SetRoot(root);
}

void TVrkPlan::AssignSelects() {
  if (!selects_) return;
  TVrkBaseJoinDataProvider* root = mgr_.RootProvider();
  for (int32_t i = 0; i < selects_->Count(); ++i) {
    const TVrkSelectItem* s = selects_->GetItem(i);
    if (!s->Root() && !s->RowFilter->Root()) continue;
    TVrkBaseJoinDataProvider* p = nullptr;
    if (root) {
      p = FindEntry(root, s->TableName, s->Alias);
      if (!p) p = root->FindProvider(s->Alias.empty() ? s->TableName : s->Alias);
    }
    if (!p) RaiseDatabaseError(10024, "TVrkPlan.InternalAssignSelects", s->TableName);
    if (s->Root()) p->SetFilter(s->Root());
    if (s->RowFilter->Root() && p->IsLeaf()) static_cast<TVrkNonJoinDataProvider*>(p)->SetRowFilter(s->RowFilter->Root());
  }
}

namespace {

// The lowest provider under Tree whose tables include every table of Tables (null: none),
// each found by its FROM entry (a leaf aliased e2 does not hold emp).
TVrkBaseJoinDataProvider* LowestHolding(TVrkBaseJoinDataProvider* Tree, const TTableList& Tables) {
  if (!Tree) return nullptr;
  for (TVrkBaseJoinDataProvider* child : {Tree->Left, Tree->Right})
    if (TVrkBaseJoinDataProvider* p = LowestHolding(child, Tables)) return p;
  for (int32_t i = 0; i < Tables.Count(); ++i) {
    const TTableNameItem* t = Tables.GetItem(i);
    if (!FindEntry(Tree, t->TableName, t->Alias)) return nullptr;
  }
  return Tree;
}

bool Holds(const TVrkBaseJoinDataProvider* Tree, const TVrkBaseJoinDataProvider* P) {
  return Tree && (Tree == P || Holds(Tree->Left, P) || Holds(Tree->Right, P));
}

// P, or the join above it that makes its rows final: the topmost join (repeatedly) that
// fills the side holding P with Nulls.
TVrkBaseJoinDataProvider* AboveNullSides(TVrkBaseJoinDataProvider* Root, TVrkBaseJoinDataProvider* P) {
  for (;;) {
    TVrkBaseJoinDataProvider* top = nullptr;
    for (TVrkBaseJoinDataProvider* a = Root; a && a != P && !top;) {
      TVrkBaseJoinDataProvider* child = Holds(a->Left, P) ? a->Left : a->Right;
      const bool nullSide = a->JoinType == kJoinFullOuter || a->JoinType == kJoinUnion ||
                            (a->JoinType == kJoinLeftOuter && child == a->Right) ||
                            (a->JoinType == kJoinRightOuter && child == a->Left);
      if (nullSide) top = a;
      a = child;
    }
    if (!top) return P;
    P = top;
  }
}

}  // namespace

void TVrkPlan::AssignTableSetConditions() {
  TVrkBaseJoinDataProvider* root = mgr_.RootProvider();
  // Several conditions on one provider are joined with AND, in their order (each new one
  // goes in front of those after it).
  std::vector<std::pair<TVrkBaseJoinDataProvider*, std::unique_ptr<TVrkExpr>>> filters;
  std::vector<std::pair<const TVrkJoinItem*, bool>> conditions;  // (condition, over Null sides)
  for (int32_t i = 0; tableSetConditions_ && i < tableSetConditions_->Count(); ++i)
    conditions.emplace_back(tableSetConditions_->GetItem(i), false);
  for (int32_t i = 0; nullSideConditions_ && i < nullSideConditions_->Count(); ++i)
    conditions.emplace_back(nullSideConditions_->GetItem(i), true);
  for (auto ci = conditions.rbegin(); ci != conditions.rend(); ++ci) {
    const TVrkJoinItem* c = ci->first;
    TVrkBaseJoinDataProvider* p = LowestHolding(root, c->TableList);
    if (!p) p = root;
    if (ci->second) p = AboveNullSides(root, p);
    auto it = std::find_if(filters.begin(), filters.end(), [&](const auto& f) { return f.first == p; });
    if (it == filters.end()) {
      filters.emplace_back(p, std::make_unique<TVrkExpr>());
      it = filters.end() - 1;
    }
    AndInto(*it->second, c->Root());
  }
  for (auto& [p, filter] : filters) p->SetFilter(filter->Root());
}

bool TVrkPlan::Build() {
  mgr_.Clear();
  errorText_.clear();
  TVrkBaseJoinDataProvider* root = nullptr;
  // Each comma element that is a join is planned with its ON conditions; the elements are
  // cross-joined in FROM order. Plain tables come in through the join terms or at the end.
  for (TVrkTableRefNode* tree : trees_) {
    if (!tree || tree->Kind < jtCrossJoin || tree->Kind > jtFullOuterJoin) continue;
    TVrkBaseJoinDataProvider* p = BuildTree(tree);
    if (!errorText_.empty()) return false;
    if (!p) continue;
    if (!root) {
      root = p;
      continue;
    }
    TVrkStdJoinDataProvider* cross = mgr_.NewJoinProvider();
    cross->JoinType = kJoinCross;
    cross->Left = root;
    cross->Right = p;
    cross->SetName(root->Name() + "." + p->Name());
    root = cross;
  }
  mgr_.SetRoot(root);
  if (!AddJoinTerms()) return false;
  AddRemainingTables();
  AssignSelects();
  AssignTableSetConditions();
  return true;
}

}  // namespace sarnov
