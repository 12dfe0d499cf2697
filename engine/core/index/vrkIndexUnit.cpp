#include "engine/core/index/vrkIndexUnit.h"

#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkTableHeader.h"
#include "platform/data/Assert.h"

namespace sarnov {

namespace {
constexpr uint32_t kIndexDoesNotExist = 9997;
constexpr const char* kUnit = "vrkIndexUnit";

// A == B for the short names asked on every step, without a library call.
bool SameName(const std::string& A, const std::string& B) {
  const size_t n = A.size();
  if (n != B.size()) return false;
  for (size_t i = 0; i < n; ++i)
    if (A[i] != B[i]) return false;
  return true;
}
}  // namespace

// ---- TInternalIndexDefs ----------------------------------------------------------------

TInternalIndexDef* TInternalIndexDefs::Add() {
  items_.push_back(std::make_unique<TInternalIndexDef>());
  return items_.back().get();
}

TInternalIndexDef* TInternalIndexDefs::Find(std::string_view Name) const {
  for (const auto& d : items_)
    if (SameText(d->IndexName, Name)) return d.get();
  return nullptr;
}

void TInternalIndexDefs::Assign(const TInternalIndexDefs& Source) {
  if (&Source == this) return;
  items_.clear();
  for (const auto& d : Source.items_) Add()->Assign(*d);
}

// ---- TIndexItem ------------------------------------------------------------------------

TIndexItem::TIndexItem(TIndexManager* Manager) : manager_(Manager), tree_(std::make_unique<TBTree>()) {}

TIndexItem::~TIndexItem() {
  try {
    Close();
  } catch (...) {
  }
}

void TIndexItem::Assign(const TInternalIndexDef& S) {
  IndexName = S.IndexName;
  Unique = S.Unique;
  Primary = S.Primary;
  Hidden = S.Hidden;
  Maintained = S.Maintained;
  Memory = S.Memory;
  MaximumKeySize = S.MaximumKeySize;
  KeyDataOffset = S.KeyDataOffset;
  IndexPageSize = S.IndexPageSize;
  IndexSequence = S.IndexSequence;
  IndexKeyType = S.IndexKeyType;
  KeyFields.Clear();
}

void TIndexItem::Assign(const TIndexItem& S) {
  if (&S == this) return;
  IndexName = S.IndexName;
  Unique = S.Unique;
  Primary = S.Primary;
  Hidden = S.Hidden;
  Maintained = S.Maintained;
  Memory = S.Memory;
  MaximumKeySize = S.MaximumKeySize;
  KeyDataOffset = S.KeyDataOffset;
  IndexPageSize = S.IndexPageSize;
  IndexSequence = S.IndexSequence;
  IndexKeyType = S.IndexKeyType;
  KeyFields.Assign(S.KeyFields);
  Root = S.Root;
  Depth = S.Depth;
}

void TIndexItem::Open() {
  if (!manager_ || !manager_->IOInterface())
    RaiseDatabaseError(err::InternalError, "TIndexItem.Open", "IO Interface is unassigned");
  if (Root == 0 || Depth == 0) RaiseDatabaseError(err::InternalError, "TIndexItem.Open", "Not initialized");
  tree_->KeyFields.Assign(KeyFields);
  tree_->KeyFields.KeyDataOffset = KeyDataOffset;
  tree_->SetMaximumKeySize(MaximumKeySize);
  tree_->SetNodeSize(static_cast<int32_t>(IndexPageSize));
  tree_->SetSortFunction(manager_->SortFunction());
  tree_->SetStorage(manager_->IOInterface(), static_cast<int32_t>(IndexPageSize), &Root, &Depth);
  keyBuffer_.assign(static_cast<size_t>(MaximumKeySize) + 1, 0);
  tree_->Open();
}

void TIndexItem::Close() {
  tree_->Close();
  tree_->KeyFields.Clear();
  KeyFields.Clear();
  keyBuffer_.clear();
}

void TIndexItem::EmptyIndex() {
  Root = 0;
  Depth = 0;
  tree_->SetNodeSize(static_cast<int32_t>(IndexPageSize));
  tree_->SetStorage(manager_ ? manager_->IOInterface() : nullptr, static_cast<int32_t>(IndexPageSize), &Root, &Depth);
  bool wasOpen = tree_->IsOpen();
  tree_->CreateEmptyRoot();
  // An open index stays usable on its new root.
  if (wasOpen) tree_->Open();
  else tree_->Close();
}

bool TIndexItem::MoveBy(int32_t N) {
  if (N > 0) {
    for (int32_t i = 0; i < N; ++i)
      if (!Next()) return false;
  } else {
    for (int32_t i = 0; i < -N; ++i)
      if (!Prior()) return false;
  }
  return true;
}

// ---- TIndexManager ---------------------------------------------------------------------

TIndexManager::~TIndexManager() { Clear(); }

TIndexItem* TIndexManager::Add() {
  current_ = nullptr;
  items_.push_back(std::make_unique<TIndexItem>(this));
  return items_.back().get();
}

void TIndexManager::Clear() {
  current_ = nullptr;
  items_.clear();
}

void TIndexManager::Assign(const TIndexManager& Source) {
  if (&Source == this) return;
  Clear();
  for (const auto& i : Source.items_) Add()->Assign(*i);
}

void TIndexManager::Assign(const TInternalIndexDefs& Source) {
  Clear();
  for (int32_t i = 0; i < Source.Count(); ++i) Add()->Assign(*Source[i]);
}

void TIndexManager::AssignKeyFields(const TKeyFields& KeyFields) {
  const char* caller = "TIndexManager.AssignKeyFields";
  for (auto& i : items_) i->KeyFields.Clear();
  for (int32_t k = 0; k < KeyFields.Count(); ++k) {
    const TKeyFieldItem& f = *KeyFields[k];
    TIndexItem* item = FindIndex(f.IndexName);
    if (!item) RaiseDatabaseError(kIndexDoesNotExist, caller, f.IndexName);
    if (f.DataType == TFieldType::ftString && f.SizeMarkerOffset == 0)
      RaiseDatabaseError(err::InternalError, caller, "KeyBuffers invalid");
    if (IsStringKeyType(f.DataType) && f.SizeMarkerOffset == 0)
      plat::data::AssertionFailed(kUnit, "Internal status error in assign KeyField");
    item->KeyFields.Add()->Assign(f);
  }
  for (auto& i : items_)
    if (i->KeyFields.Count() == 0) RaiseDatabaseError(err::InternalError, caller, "KeyBuffers invalid");
}

void TIndexManager::Open() {
  if (!sortFunction_) RaiseDatabaseError(err::InternalError, "TIndexManager.Open", "Sort function not assinged");
  ReadIndexRoots(true);
  visibleCount_ = 0;
  for (auto& i : items_) {
    i->Open();
    if (!i->Hidden) ++visibleCount_;
  }
}

void TIndexManager::Close() {
  for (auto& i : items_) i->Close();
  Clear();
  ioInterface_ = nullptr;
  visibleCount_ = 0;
}

void TIndexManager::ReadIndexRoots(bool Invalidate) {
  if (items_.empty()) return;
  if (!tableHeader_) plat::data::AssertionFailed(kUnit, "IndexManager table header = nil");
  for (auto& i : items_) {
    if (Invalidate) i->InvalidateNodes();
    uint32_t root = 0;
    uint16_t depth = 0;
    tableHeader_->GetIndexSlot(i->IndexSequence, root, depth);
    i->Root = root;
    i->Depth = depth;
  }
}

void TIndexManager::WriteIndexRoots() {
  if (items_.empty()) return;
  if (!tableHeader_) plat::data::AssertionFailed(kUnit, "IndexManager table header = nil");
  for (auto& i : items_) {
    if (i->Depth > 0xFFFF) RaiseIndexCorrupt("TIndexManager.WriteIndexRoots", "depth out of range", i->Root);
    tableHeader_->SetIndexSlot(i->IndexSequence, i->Root, static_cast<uint16_t>(i->Depth));
  }
}

void TIndexManager::EmptyIndexes() {
  if (ioInterface_ && ioInterface_->InterfaceType == itDisk && ioInterface_->DiskMgr && ioInterface_->DiskMgr->GlobalHdr) {
    ioInterface_->SetFirstEmpty(ioInterface_->DiskMgr->GlobalHdr->GetHdrItem(ghIndexFirstEmpty));
    ioInterface_->SetFirstEmptyValidated(true);
  }
  for (auto& i : items_) {
    i->EmptyIndex();
    if (tableHeader_) {
      tableHeader_->SetIndexRoot(i->IndexSequence, i->Root);
      tableHeader_->SetIndexDepth(i->IndexSequence, static_cast<uint16_t>(i->Depth));
    }
  }
}

TIndexItem* TIndexManager::CurrentIndex() const {
  // Every step asks: the item found last is kept while it is still of that name (every change
  // of the items forgets it).
  if (current_ && SameName(current_->IndexName, currentIndexName_)) return current_;
  TIndexItem* i = FindIndex(currentIndexName_);
  if (!i) RaiseDatabaseError(kIndexDoesNotExist, "TIndexManager.CurrentIndex", currentIndexName_);
  current_ = i;
  return i;
}

TIndexItem* TIndexManager::FindIndex(std::string_view Name) const {
  for (const auto& i : items_)
    if (SameText(i->IndexName, Name)) return i.get();
  return nullptr;
}

TIndexItem* TIndexManager::FindIndexForFields(const std::vector<std::string>& FieldNames, bool CaseSensitiveOnly) const {
  for (const auto& i : items_) {
    if (i->KeyFields.Count() < static_cast<int32_t>(FieldNames.size())) continue;
    bool ok = true;
    for (size_t k = 0; k < FieldNames.size() && ok; ++k) {
      const TKeyFieldItem& f = *i->KeyFields[static_cast<int32_t>(k)];
      ok = SameText(f.FieldName, FieldNames[k]) && !(CaseSensitiveOnly && f.CaseInsensitive);
    }
    if (ok) return i.get();
  }
  return nullptr;
}

void TIndexManager::InvalidateNodes() {
  for (auto& i : items_) i->InvalidateNodes();
}

void TIndexManager::ReleaseNodes() {
  for (auto& i : items_) i->Tree().ReleaseNodes();
}

}  // namespace sarnov
