// Shared routines and containers of the engine: compares, key sizes, system texts,
// pointer lists, the fixed-capacity hash and the LIKE matcher.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/base/vrkConst.h"

namespace sarnov {

// ---- Compares (negative, 0, positive) ------------------------------------------------
// ASCII case-insensitive equality of names.
bool SameText(std::string_view A, std::string_view B);
int32_t CompareFloat(double A, double B);
int32_t CompareValues(const void* A, const void* B);  // address order
int32_t CompareValues(int64_t A, int64_t B);

// Engine text is UTF-8; lengths are in bytes. Partial compares only the common prefix.
// soANSI: ICU root collation (secondary strength when case-insensitive).
int32_t CompareTextANSI(const void* Buf1, const void* Buf2, int32_t Len1, int32_t Len2,
                        bool CaseInsensitive, bool Partial);
// CompareTextANSI of two texts without zero bytes, without ICU when both consist of ASCII
// letters, digits and spaces only (kTextNotPlain otherwise).
constexpr int32_t kTextNotPlain = 2;
int32_t ComparePlainTextANSI(const uint8_t* A, size_t La, const uint8_t* B, size_t Lb, bool CaseInsensitive);
// Whether a text is one such (its compares need no ICU), and the compare of two that are.
bool IsPlainTextANSI(const uint8_t* P, size_t N);
int32_t CompareKnownPlainTextANSI(const uint8_t* A, size_t La, const uint8_t* B, size_t Lb, bool CaseInsensitive);
// The same in line, for loops over many texts: the plain characters' ranks (0 for every other
// byte), or null when ICU orders them otherwise (then no text is plain).
const uint8_t* PlainTextRanks();
inline bool IsPlainText(const uint8_t* Ranks, const uint8_t* P, size_t N) {
  uint32_t missing = 0;
  for (size_t i = 0; i < N; ++i) missing |= Ranks[P[i]] == 0;
  return missing == 0;
}
// The length of the bytes two texts share at their start (of the first N), a word at a time.
inline size_t SharedPrefixLength(const uint8_t* A, const uint8_t* B, size_t N) {
  size_t i = 0;
  for (; i + 8 <= N; i += 8) {
    uint64_t x, y;
    __builtin_memcpy(&x, A + i, 8);
    __builtin_memcpy(&y, B + i, 8);
    if (x != y) return i + static_cast<size_t>(__builtin_ctzll(x ^ y)) / 8;
  }
  while (i < N && A[i] == B[i]) ++i;
  return i;
}
// Two plain texts: the common bytes a word at a time, ranks from the first difference, then
// the length, then (case-sensitive) the first difference in case, lower case first.
inline int32_t ComparePlainText(const uint8_t* Ranks, const uint8_t* A, size_t La, const uint8_t* B, size_t Lb,
                                bool CaseInsensitive) {
  const size_t n = La < Lb ? La : Lb;
  size_t i = SharedPrefixLength(A, B, n);
  for (; i < n; ++i)
    if (Ranks[A[i]] != Ranks[B[i]]) return Ranks[A[i]] < Ranks[B[i]] ? -1 : 1;
  if (La != Lb) return La < Lb ? -1 : 1;
  if (CaseInsensitive) return 0;
  for (size_t j = 0; j < n; ++j)
    if (A[j] != B[j]) return A[j] >= 'a' ? -1 : 1;
  return 0;
}
// The same for a plain text A and a text B not yet known to be plain (neighbours in key
// order share a prefix): only B's bytes past the prefix it shares with A are looked up;
// kTextNotPlain when one of them has no rank.
inline int32_t ComparePlainToText(const uint8_t* Ranks, const uint8_t* A, size_t La, const uint8_t* B, size_t Lb,
                                  bool CaseInsensitive) {
  const size_t n = La < Lb ? La : Lb;
  const size_t i = SharedPrefixLength(A, B, n);
  if (!IsPlainText(Ranks, B + i, Lb - i)) return kTextNotPlain;
  // The first byte past the prefix differs: its ranks decide unless only its case differs.
  if (i < n && Ranks[A[i]] != Ranks[B[i]]) return Ranks[A[i]] < Ranks[B[i]] ? -1 : 1;
  return ComparePlainText(Ranks, A + i, La - i, B + i, Lb - i, CaseInsensitive);
}
// soASCII: bytes, stopping at a zero byte, ASCII letters folded when case-insensitive.
int32_t CompareTextASCII(const void* Buf1, const void* Buf2, int32_t Len1, int32_t Len2,
                         bool CaseInsensitive, bool Partial);
// UTF-16 texts (lengths in bytes) with the same root collation.
int32_t CompareWideBuffers(const void* Buf1, const void* Buf2, int32_t Len1, int32_t Len2,
                           bool CaseInsensitive, bool Partial);

using TCompareTextFunc = int32_t (*)(const void*, const void*, int32_t, int32_t, bool, bool);
// CompareTextANSI or CompareTextASCII.
TCompareTextFunc CompareTextFunc(TSortOrder Order);

// Bytes a field of that type adds to a key before string characters. Throws
// std::runtime_error "Error in setting CoreDataSize - field type not found: <name>".
int32_t CoreDataSize(TFieldType FieldType);
// 256; throws std::runtime_error "Debug check -  header size <> 256" above 34 indexes.
int32_t TableHeaderSize(int32_t IndexCount);

// ---- System texts ----------------------------------------------------------------------
std::string AddTrailingBackslash(std::string_view Path);  // adds the path separator '/'
std::string GetWindowsUserName();      // "" on failure
std::string GetWindowsComputerName();  // "" on failure
std::string GetWindowsVersionText();   // "unknown" on failure
// Text of errno, or "The error type could not be determined".
std::string GetSystemErrorText();
std::string GetSystemErrorText(int ErrorCode);
// Milliseconds of a monotonic clock; wraps at 2^32 (compare by unsigned subtraction).
uint32_t CurrentTickCount();

// UTF-8 S into Dest of Size UTF-16 units including the terminator.
void StringToWideBuf(std::string_view S, char16_t* Dest, int32_t Size);

// ---- Lists ---------------------------------------------------------------------------
// Clears Strings and adds the ';'-separated names of Text, each taken whole.
void SemicolonListToStrings(std::string_view Text, std::vector<std::string>& Strings);

// Two pointer lists of equal length; Sorted permits binary search in First.
class TCompoundList {
public:
  void Add(void* A, void* B);
  void Clear();
  // Clear, and the storage goes back too.
  void Release();
  int32_t GetCount() const;  // throws std::logic_error when the lengths differ
  void* Items(int32_t I) const { return First.at(static_cast<size_t>(I)); }
  int32_t IndexOf(const void* P) const;  // -1 when absent
  std::vector<void*> First;
  std::vector<void*> Second;
  bool Sorted = false;
};

// Pointer list that sorts itself by address once it holds 101 items or more.
class TSortedList {
public:
  using TCompare = std::function<int32_t(void*, void*)>;
  void Add(void* P);  // clears Sorted
  void Delete(int32_t Index);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void* Items(int32_t I) const { return items_.at(static_cast<size_t>(I)); }
  // Sorts with Compare (address order when empty) when 101 items or more; else clears Sorted.
  void Sort(TCompare Compare = {});
  int32_t IndexOf(const void* P) const;  // -1 when absent
  bool Sorted() const { return sorted_; }

private:
  std::vector<void*> items_;
  bool sorted_ = false;
};

// Binary search of P in an address-ordered list; -1 when absent.
int32_t BinarySearchPointer(const std::vector<void*>& Items, const void* P);

// ---- Hash --------------------------------------------------------------------------------
struct THashEntry {
  THashEntry* Next = nullptr;
  uint8_t* Key = nullptr;  // KeySize bytes in the key store
  int32_t Slot = 0;
  uint32_t Data = 0;
};

// Fixed-capacity chained hash with its own key store. Keys shorter than KeySize are
// zero-filled, so a short key never matches a longer one.
class TVrkBaseHash {
public:
  // Throws std::logic_error "Hash key max is greater than hash size" when Capacity > Buckets.
  TVrkBaseHash(int32_t Buckets, int32_t KeySize, int32_t Capacity);
  virtual ~TVrkBaseHash();
  TVrkBaseHash(const TVrkBaseHash&) = delete;
  TVrkBaseHash& operator=(const TVrkBaseHash&) = delete;

  // Throws std::logic_error "BaseHash is full" when full, std::invalid_argument for a key
  // longer than KeySize.
  void Add(const void* Key, int32_t KeyLen, uint32_t Data);
  void Remove(const void* Key, int32_t KeyLen);              // nothing when absent
  const THashEntry* Find(const void* Key, int32_t KeyLen) const;
  // Appends the Data of every matching entry of the key's bucket (every entry of the
  // bucket when Key is null).
  void FindMatches(const void* Key, int32_t KeyLen, std::vector<uint32_t>& List) const;
  bool IsFull() const { return freeTop_ < 0; }
  void Clear();  // releases everything; the hash holds nothing afterwards

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  int32_t KeySize() const { return keySize_; }
  int32_t BucketCount() const { return static_cast<int32_t>(buckets_.size()); }
  TFieldType KeyDataType() const { return keyDataType_; }
  void SetKeyDataType(TFieldType Value) { keyDataType_ = Value; }
  const std::string& SourceFieldName() const { return sourceFieldName_; }
  void SetSourceFieldName(std::string Value) { sourceFieldName_ = std::move(Value); }

protected:
  // Bucket of a key: h := rotl(h, 2) xor byte, modulo the bucket count.
  virtual uint32_t HashKey(const void* Key, int32_t KeyLen) const;

private:
  bool Matches(const THashEntry& E, const uint8_t* Key, int32_t KeyLen) const;
  std::vector<THashEntry*> buckets_;
  std::vector<int32_t> freeSlots_;
  std::string sourceFieldName_;
  int32_t count_ = 0;
  TFieldType keyDataType_ = TFieldType::ftUnknown;
  std::vector<THashEntry> entries_;
  int32_t freeTop_ = -1;
  int32_t capacity_ = 0;
  std::vector<uint8_t> keyStore_;
  int32_t keySize_ = 0;
};

class THashCollection;

// Item of a THashCollection, keyed by two 32-bit values. Derive to carry data.
class THashCollectionItem {
public:
  THashCollectionItem() = default;
  virtual ~THashCollectionItem() = default;
  THashCollectionItem(const THashCollectionItem&) = delete;
  THashCollectionItem& operator=(const THashCollectionItem&) = delete;

  uint32_t ID() const { return id_; }
  THashCollection* Collection() const { return collection_; }
  // Stores the key and sets KeyValid; an item in the hash leaves it first.
  void SetKey(uint32_t A, uint32_t B);
  const uint8_t* Key() const { return key_; }
  bool KeyValid() const { return keyValid_ != 0; }

private:
  friend class THashCollection;
  uint32_t id_ = 0;
  THashCollection* collection_ = nullptr;
  uint8_t key_[8] = {};
  uint8_t keyValid_ = 0;
  bool inHash_ = false;
};

// Collection of items with an 8-byte key hash (1000 buckets and entries, grown on demand).
class THashCollection {
public:
  THashCollection();
  virtual ~THashCollection();
  THashCollection(const THashCollection&) = delete;
  THashCollection& operator=(const THashCollection&) = delete;

  // Takes ownership, gives the item the next ID and appends it.
  THashCollectionItem* Add(std::unique_ptr<THashCollectionItem> Item);
  template <class T = THashCollectionItem, class... A>
  T* AddNew(A&&... Args) {
    return static_cast<T*>(Add(std::make_unique<T>(std::forward<A>(Args)...)));
  }
  void Delete(int32_t Index);                // removes it from the hash too
  void Remove(THashCollectionItem* Item);    // deletes that item
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  THashCollectionItem* Items(int32_t Index) const { return items_.at(static_cast<size_t>(Index)).get(); }
  THashCollectionItem* FindItemID(uint32_t ID) const;

  // Puts the item's key in the hash (rebuilding a full hash first) and sets KeyValid.
  void AddToHash(THashCollectionItem* Item);
  void RemoveFromHash(THashCollectionItem* Item);  // clears KeyValid
  THashCollectionItem* FindItem(const uint8_t Key[8]) const;
  THashCollectionItem* FindItem(uint32_t A, uint32_t B) const;
  void Clear();  // deletes every item and starts a new hash

  const TVrkBaseHash& Hash() const { return *hash_; }

private:
  friend class THashCollectionItem;
  void Rebuild();
  void Unhash(THashCollectionItem* Item);
  std::vector<std::unique_ptr<THashCollectionItem>> items_;
  std::unordered_map<uint32_t, THashCollectionItem*> byId_;
  std::unique_ptr<TVrkBaseHash> hash_;
  uint32_t nextId_ = 0;
};

// ---- LIKE ----------------------------------------------------------------------------------
// '%' any run (also none), '_' one UTF-8 character; case-sensitive, no escape character.
bool MatchLike(std::string_view Text, std::string_view Pattern);

}  // namespace sarnov
