// Index definitions, live indexes (one B-tree each) and the index manager of an open table.
// Each index keeps its root address and depth in its slot of the table header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/index/vrkBTree.h"
#include "engine/core/index/vrkKeyFields.h"

namespace plat::data {
class Variant;
}

namespace sarnov {

class TBaseIOInterface;
class TTableHeader;
class TReadAheadBuffer;

enum class TIndexKeyType : uint8_t { ikFixed = 0, ikMinStringLen = 1 };

class TInternalIndexDef {
public:
  void Assign(const TInternalIndexDef& Source) { *this = Source; }

  int32_t IndexSequence = 0;  // header slot of the root and depth
  std::string IndexName;
  bool Unique = false;
  bool Primary = false;
  bool Hidden = false;
  bool Maintained = false;
  bool Memory = false;
  int32_t MaximumKeySize = 0;
  int32_t KeyDataOffset = 0;
  uint32_t IndexPageSize = kDefaultIndexPageSize;
  TIndexKeyType IndexKeyType = TIndexKeyType::ikFixed;
};

class TInternalIndexDefs {
public:
  TInternalIndexDef* Add();
  TInternalIndexDef* GetItem(int32_t I) const { return items_.at(static_cast<size_t>(I)).get(); }
  TInternalIndexDef* operator[](int32_t I) const { return GetItem(I); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // First definition whose IndexName equals Name ignoring case; nullptr when none.
  TInternalIndexDef* Find(std::string_view Name) const;
  void Assign(const TInternalIndexDefs& Source);  // clears first
  void Clear() { items_.clear(); }
  void Delete(int32_t I) { items_.erase(items_.begin() + I); }

private:
  std::vector<std::unique_ptr<TInternalIndexDef>> items_;
};

class TIndexManager;

// A live index: its definition, its key fields and its tree.
class TIndexItem {
public:
  explicit TIndexItem(TIndexManager* Manager);
  ~TIndexItem();
  TIndexItem(const TIndexItem&) = delete;
  TIndexItem& operator=(const TIndexItem&) = delete;

  // From a definition: its properties, key fields cleared.
  void Assign(const TInternalIndexDef& Source);
  // From another item: the same plus key fields, Root and Depth.
  void Assign(const TIndexItem& Source);

  // 8581 without a store or with Root or Depth 0; then opens the tree.
  void Open();
  void Close();
  // A new empty leaf root (Root and Depth become its address and 1).
  void EmptyIndex();

  int32_t CompareKeys(const uint8_t* KeyA, const uint8_t* KeyB, const TModifierList* ModifiersA,
                      const TModifierList* ModifiersB) {
    return tree_->CompareKeys(KeyA, KeyB, 0, ModifiersA, ModifiersB);
  }
  void SetKeyFromKeyBuf(const uint8_t* Key, const TModifierList* Modifiers) { tree_->SetKeyFromKeyBuf(Key, Modifiers); }
  void SetKeyFromRecBuf(const uint8_t* RecBuf, const TModifierList* Modifiers) { tree_->SetKeyFromRecBuf(RecBuf, Modifiers); }
  void SetKeyFromVariants(const plat::data::Variant& Values, const TModifierList* Modifiers) {
    tree_->SetKeyFromVariants(Values, Modifiers);
  }
  void GetKeyFromRecBuf(uint8_t* Dest, const uint8_t* RecBuf, const TModifierList* Modifiers) {
    tree_->GetKeyFromRecBuf(RecBuf, Dest, Modifiers);
  }
  bool SameKeyBytes(const uint8_t* A, const uint8_t* B) const { return tree_->SameKeyBytes(A, B); }
  int32_t AddKey(uint32_t RecordAddress) {
    tree_->SetRecordAddress(RecordAddress);
    return tree_->AddKey();
  }
  int32_t DeleteKey() { return tree_->DeleteKey(); }
  int32_t FindKey(int32_t Mode) { return tree_->FindKey(Mode, nullptr); }
  int32_t FindKeyEx(int32_t Mode, const TSearchModifier& SearchModifier) { return tree_->FindKey(Mode, &SearchModifier); }
  bool Next() { return tree_->Next(); }
  bool CursorOn(const uint8_t* Entry) const { return tree_->CursorOn(Entry); }
  bool CursorOnRecord(const uint8_t* RecBuf, uint32_t Address) { return tree_->CursorOnRecord(RecBuf, Address); }
  bool Prior() { return tree_->Prior(); }
  uint8_t* GetCurrentKeyBuf() { return tree_->GetCurrentKeyBuf(); }
  uint32_t GetRecordAddress() { return tree_->GetRecordAddress(); }
  int64_t GetRecordCount(bool Refresh) { return tree_->GetRecordCount(Refresh); }
  int64_t GetRecNo() { return tree_->GetRecNo(); }
  uint32_t GetAddrOfRecNo(int64_t N) { return tree_->GetAddrOfRecNo(N); }
  int32_t CompareToCurrentKey(const TModifierList* Modifiers, const uint8_t* Key) {
    return tree_->CompareToCurrentKey(Modifiers, Key);
  }
  void GetRecordsInRange(const uint8_t* LimitKey, int32_t FieldCount, TCompoundList& Target, bool Reverse, int32_t Mode,
                         uint32_t StopAddress) {
    tree_->GetRecordsInRange(LimitKey, FieldCount, Target, Reverse, Mode, StopAddress);
  }
  int32_t FillReadAheadBuffer(int32_t Mode, int32_t Count, TReadAheadBuffer& Buffer) {
    return tree_->FillReadAheadBuffer(Mode, Count, Buffer);
  }
  void LoadHashListOfRecords(int32_t FieldIndex, TVrkBaseHash& Hash) { tree_->LoadHashListOfRecords(FieldIndex, Hash); }
  void InvalidateNodes() { tree_->InvalidateNodes(); }
  // N > 0: Next up to N times, else Prior up to -N times; true when every move was made.
  bool MoveBy(int32_t N);
  // The work key buffer (MaximumKeySize + 1 bytes), allocated by Open.
  uint8_t* GetKeyBuffer() { return keyBuffer_.empty() ? nullptr : keyBuffer_.data(); }

  TBTree& Tree() { return *tree_; }
  TIndexManager* Manager() const { return manager_; }

  int32_t IndexSequence = 0;
  std::string IndexName;
  bool Unique = false;
  bool Primary = false;
  bool Hidden = false;
  bool Maintained = false;
  bool Memory = false;
  TKeyFields KeyFields;
  int32_t MaximumKeySize = 0;
  int32_t KeyDataOffset = 0;
  uint32_t IndexPageSize = kDefaultIndexPageSize;
  uint32_t Root = 0;
  uint32_t Depth = 0;
  TIndexKeyType IndexKeyType = TIndexKeyType::ikFixed;

private:
  TIndexManager* manager_;
  std::unique_ptr<TBTree> tree_;
  std::vector<uint8_t> keyBuffer_;
};

class TIndexManager {
public:
  TIndexManager() = default;
  ~TIndexManager();
  TIndexManager(const TIndexManager&) = delete;
  TIndexManager& operator=(const TIndexManager&) = delete;

  void Assign(const TIndexManager& Source);
  void Assign(const TInternalIndexDefs& Source);
  // Hands each key field to the index it names (9997 when none; 8581 "KeyBuffers invalid"
  // for a String without size marker or an index left without key fields).
  void AssignKeyFields(const TKeyFields& KeyFields);
  void Open();
  // Closes every item and empties the manager.
  void Close();
  // Roots and depths from the header slots; with Invalidate every cached node is dropped.
  void ReadIndexRoots(bool Invalidate);
  void WriteIndexRoots();
  // Every index becomes an empty leaf root; the header slots get the new roots.
  void EmptyIndexes();
  // The item of the current index name (9997 when none).
  TIndexItem* CurrentIndex() const;
  void SetCurrentIndexName(const std::string& Name) { currentIndexName_ = Name; }
  const std::string& CurrentIndexName() const { return currentIndexName_; }
  TIndexItem* FindIndex(std::string_view Name) const;
  // The first index whose leading key fields carry FieldNames in order (ignoring case).
  TIndexItem* FindIndexForFields(const std::vector<std::string>& FieldNames, bool CaseSensitiveOnly) const;
  void InvalidateNodes();
  // Each tree's node buffers go back (TBTree::ReleaseNodes).
  void ReleaseNodes();
  TIndexItem* GetItem(int32_t I) const { return items_.at(static_cast<size_t>(I)).get(); }
  TIndexItem* Add();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void Clear();
  void SetSortFunction(TCompareTextFunc F) { sortFunction_ = F; }
  TCompareTextFunc SortFunction() const { return sortFunction_; }
  void SetIOInterface(TBaseIOInterface* IO) { ioInterface_ = IO; }
  TBaseIOInterface* IOInterface() const { return ioInterface_; }
  void SetTableHeader(TTableHeader* Header) { tableHeader_ = Header; }
  TTableHeader* TableHeader() const { return tableHeader_; }
  int32_t VisibleCount() const { return visibleCount_; }

private:
  std::vector<std::unique_ptr<TIndexItem>> items_;
  TBaseIOInterface* ioInterface_ = nullptr;
  TTableHeader* tableHeader_ = nullptr;
  std::string currentIndexName_;
  mutable TIndexItem* current_ = nullptr;  // CurrentIndex's last answer (checked before use)
  TCompareTextFunc sortFunction_ = nullptr;
  int32_t visibleCount_ = 0;
};

}  // namespace sarnov
