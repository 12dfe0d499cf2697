// Key building, comparison, search, cursor moves and record numbers of TBTree.
#include "engine/core/index/vrkBTree.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/index/vrkLeafPass.h"
#include "engine/core/index/vrkPlainText.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "engine/core/storage/vrkDisk.h"
#include "platform/data/Assert.h"
#include "platform/data/Variant.h"

namespace sarnov {

namespace {

constexpr const char* kUnit = "vrkIndexUnit";
constexpr uint32_t kInvalidFieldType = 10000;

int32_t Sign(int64_t V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

// What tells node images at one address apart cheaply: the header and the first and last
// entries (a node changes there whenever it gains, loses or moves entries). Bytes read anew
// from a file that may have changed are told apart by the store's LoadStamp, not by this.
// Of the node image at Bytes (NodeSize bytes, entries of SlotSize).
uint64_t NodeFingerprint(const uint8_t* Bytes, int32_t NodeSize, int32_t SlotSize) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = 0x6A09E667F3BCC909ull;
  auto word = [&](const uint8_t* P) {
    uint64_t w;
    std::memcpy(&w, P, 8);
    h = (h ^ w) * kMul;
  };
  // Whole words, the last one ending with the last byte.
  auto mix = [&](const uint8_t* P, size_t N) {
    if (N < 8) {
      for (size_t i = 0; i < N; ++i) h = (h ^ P[i]) * kMul;
      return;
    }
    size_t i = 0;
    for (; i + 8 <= N; i += 8) word(P + i);
    if (i < N) word(P + N - 8);
  };
  mix(Bytes, kNodeHeaderSize);
  const int32_t used = static_cast<int32_t>(GetU32(Bytes + kNodeUsedOffset)), m = SlotSize;
  if (used >= m && used <= NodeSize - kNodeHeaderSize) {
    mix(Bytes + kNodeHeaderSize, static_cast<size_t>(m));
    mix(Bytes + kNodeHeaderSize + used - m, static_cast<size_t>(m));
  }
  return h ^ (h >> 31);
}

uint64_t NodeFingerprint(const TNode& Node) { return NodeFingerprint(Node.Buffer.data(), Node.NodeSize, Node.SlotSize); }

constexpr size_t kCheckedLimit = 1u << 16;
// The image hash of a node written here: its bytes were never hashed.
constexpr uint64_t kImageUnknown = 0;

// A hash of every byte of a node that its check reads: the header and the used entries. It
// runs over nodes read anew after the file may have changed, so four words go at a time in
// lanes of their own; a change of any one word always changes the result.
uint64_t NodeImageHash(const TNode& Node) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const size_t n = std::min(Node.Buffer.size(), static_cast<size_t>(kNodeHeaderSize) +
                                                     static_cast<size_t>(std::max(Node.Used(), 0)));
  const uint8_t* p = Node.Buffer.data();
  auto word = [p](size_t At) {
    uint64_t w;
    std::memcpy(&w, p + At, 8);
    return w;
  };
  uint64_t a = 0xBB67AE8584CAA73Bull, b = 0x3C6EF372FE94F82Bull, c = 0xA54FF53A5F1D36F1ull, d = 0x510E527FADE682D1ull;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a = (a ^ word(i)) * kMul;
    b = (b ^ word(i + 8)) * kMul;
    c = (c ^ word(i + 16)) * kMul;
    d = (d ^ word(i + 24)) * kMul;
  }
  uint64_t h = n;
  for (uint64_t v : {a, b, c, d}) h = (h ^ v ^ (v >> 29)) * kMul;
  for (; i < n; ++i) h = (h ^ p[i]) * kMul;
  h ^= h >> 31;
  return h != kImageUnknown ? h : 1;
}

// A store's memo stays small: it lives as long as the store (kept tables, result tables).
constexpr size_t kStoreCheckedLimit = 4096;

// Entry into the store's memo at Address: over Known, its entry there (null: none yet).
void KeepInStore(TBaseIOInterface& Store, uint32_t Address, TNodeMemo::TEntry* Known, const TNodeMemo::TEntry& Entry) {
  if (Known) {
    *Known = Entry;
    return;
  }
  if (Store.CheckedNodes.size() >= kStoreCheckedLimit) Store.CheckedNodes.clear();
  Store.CheckedNodes.Put(Address, Entry);
}

void RememberImage(TBaseIOInterface& Store, uint32_t Address, uint64_t Image, uint64_t Load, uint64_t Fingerprint) {
  KeepInStore(Store, Address, Store.CheckedNodes.Find(Address), {Fingerprint, Load, Image});
}

bool BitOf(const uint8_t* Bitmap, int32_t I) { return (Bitmap[I >> 3] & (0x80 >> (I & 7))) != 0; }

// Size of a fixed-size key value of that type; 0 for strings; -1 for types a key cannot hold.
int32_t FixedKeySize(TFieldType T) {
  switch (T) {
    case TFieldType::ftString:
    case TFieldType::ftWideString: return 0;
    case TFieldType::ftSmallint:
    case TFieldType::ftWord: return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: return 4;
    case TFieldType::ftBoolean: return 1;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: return 8;
    default: return -1;
  }
}

template <class T>
T Load(const uint8_t* P) {
  T v;
  std::memcpy(&v, P, sizeof(T));
  return v;
}

// Longest prefix of at most Max bytes of UTF-8 text S that ends on a character boundary.
size_t Utf8Cut(const std::string& S, size_t Max) {
  if (S.size() <= Max) return S.size();
  size_t n = Max;
  while (n > 0 && (static_cast<uint8_t>(S[n]) & 0xC0) == 0x80) --n;
  return n;
}

// An entry size above the key size, met by a compare with the prepared key (kept out of line:
// the compares run in the searches' loops).
[[noreturn]] __attribute__((noinline, cold)) void RaiseKeySize(int32_t Size) {
  RaiseDatabaseError(err::InternalError, "TBTree.CompareToOptimizedKey", "Invalid key size: " + std::to_string(Size));
}

}  // namespace

void TOptimizedSearchKey::Clear(int32_t Count) {
  const size_t n = Count < 0 ? kMaxKeyFields : static_cast<size_t>(std::min(Count, kMaxKeyFields));
  std::memset(Slots, 0, n * sizeof(TSlot));
  std::memset(Bitmap, 0, sizeof(Bitmap));
}

TBTree::TBTree() { optimized_.Clear(); }

TBTree::~TBTree() = default;

void TBTree::SetStorage(TBaseIOInterface* IO, int32_t NodeSize, uint32_t* RootRef, uint32_t* DepthRef) {
  heldBefore_ = -1;
  io_ = IO;
  nodeSize_ = NodeSize;
  root_ = RootRef;
  depth_ = DepthRef;
}

void TBTree::SetMaximumKeySize(int32_t M) {
  maxKeySize_ = M;
  // Room behind the key: its texts are compared 16 bytes at a time.
  searchKey_.assign(static_cast<size_t>(M) + 1 + kPlainTextPadding, 0);
  readKey_.assign(static_cast<size_t>(M) + 1, 0);
  if (M >= 2) {
    PutU16(searchKey_.data(), static_cast<uint16_t>(M));
    PutU16(readKey_.data(), static_cast<uint16_t>(M));
  }
}

void TBTree::CheckOpen(const char* Proc) const {
  if (!open_) RaiseDatabaseError(err::InternalError, Proc, "Node Buffer not allocated");
}

void TBTree::Open() {
  heldBefore_ = -1;
  Close();
  if (compare_ == nullptr) RaiseDatabaseError(err::InternalError, "TBTree.Open", "No sort order function assigned");
  if (io_ == nullptr || root_ == nullptr || depth_ == nullptr)
    RaiseDatabaseError(err::InternalError, "TBTree.Open", "IO Interface is unassigned");
  int32_t count = KeyFields.Count();
  if (count < 1 || count > kMaxKeyFields || KeyFields.KeyDataOffset < (count + 7) / 8 || KeyFields.KeyDataOffset > 5)
    RaiseDatabaseError(err::InternalError, "TBTree.Open", "KeyBuffers invalid");
  for (int32_t i = 0; i < count; ++i) {
    const TKeyFieldItem& f = *KeyFields[i];
    int32_t fixed = FixedKeySize(f.DataType);
    if (fixed < 0 || (fixed > 0 && f.FieldSize != fixed) || f.FieldSize < 0 || f.FieldSize > kMaxKeySize)
      RaiseDatabaseError(err::InternalError, "TBTree.Open", "KeyBuffers invalid");
  }
  int32_t needed = CalcMaximumKeySize(KeyFields) + KeyFields.KeyDataOffset;
  if (maxKeySize_ < needed || maxKeySize_ > kMaxKeySize || nodeSize_ < 16 + 4 * maxKeySize_ ||
      nodeSize_ / 3 < maxKeySize_ || nodeSize_ > 65536)
    RaiseDatabaseError(err::InternalError, "TBTree.Open", "Invalid key size: " + std::to_string(maxKeySize_));
  checkShape_ = {};
  checkShape_.Fields = count;
  checkShape_.ValueAt = kEntryHeaderSize + KeyFields.KeyDataOffset;
  checkShape_.IntegerFields = count <= 8;
  for (int32_t i = 0; i < count; ++i) {
    const TKeyFieldItem& f = *KeyFields[i];
    checkShape_.IntegerFields = checkShape_.IntegerFields && f.FieldSize == 4 &&
                                (f.DataType == TFieldType::ftInteger || f.DataType == TFieldType::ftAutoInc);
    if (i < 8) checkShape_.Descending[i] = f.Descending;
  }
  checkShape_.StringLeads = KeyFields[0]->DataType == TFieldType::ftString;
  spare_.Init(io_, nodeSize_, maxKeySize_, this);
  nodes_.clear();
  pool_.clear();
  insertPos_.clear();
  ForgetOwners();
  checked_.clear();
  open_ = true;
  pathValid_ = cursorKeyValid_ = insertReady_ = false;
}

void TBTree::Close() {
  heldBefore_ = -1;
  ForgetOwners();
  checked_.clear();
  nodes_.clear();
  pool_.clear();
  insertPos_.clear();
  spare_.Buffer.clear();
  spare_.Address = 0;
  open_ = false;
  pathValid_ = cursorKeyValid_ = insertReady_ = false;
}

uint32_t TBTree::AllocateNode() {
  std::vector<uint8_t> zeros(static_cast<size_t>(nodeSize_), 0);
  uint32_t a = io_->AllocateNewAddress(static_cast<uint32_t>(nodeSize_), zeros.data());
  if (a == 0) RaiseDatabaseError(err::InternalError, "TBTree.AllocateNode", "invalid address returned from allocation");
  NoteReleased(a);  // a reused address: no node may keep an older image of it
  return a;
}

void TBTree::CreateEmptyRoot() {
  heldBefore_ = -1;
  if (io_ == nullptr || root_ == nullptr || depth_ == nullptr)
    RaiseDatabaseError(err::InternalError, "TBTree.CreateEmptyRoot", "IO Interface is unassigned");
  std::vector<uint8_t>& image = emptyRoot_;
  if (image.size() != static_cast<size_t>(nodeSize_)) {
    image.assign(static_cast<size_t>(nodeSize_), 0);
    PutU32(image.data(), 1);
  }
  uint32_t a = io_->AllocateNewAddress(static_cast<uint32_t>(nodeSize_), image.data());
  if (a == 0) RaiseDatabaseError(err::InternalError, "TBTree.CreateEmptyRoot", "invalid address returned from allocation");
  io_->WriteBlock(a, static_cast<uint32_t>(nodeSize_), image.data());
  NoteReleased(a);
  *root_ = a;
  *depth_ = 1;
  pathValid_ = cursorKeyValid_ = insertReady_ = false;
}

void TBTree::InvalidateNodes() {
  heldBefore_ = -1;
  // Called when the file may have changed under the tree: a page of this store may have been
  // freed and given to another owner since its owner was checked.
  ForgetOwners();
  // Images written here are remembered while their pages still hold them (a page dropped
  // already tells no image apart).
  for (auto& n : nodes_) RememberPending(*n);
  RememberPending(spare_);
  // A held node is kept only while its page is the one it was read and checked from: a
  // change through this cache gives the page a new Version, and pages another connection
  // may have changed were dropped from the cache (they are read and checked again).
  for (auto& n : nodes_) n->Suspect();
  spare_.Forget();
  pathValid_ = insertReady_ = false;
}

void TBTree::ReleaseNodes() {
  InvalidateNodes();
  nodes_.clear();
  pool_.clear();
  insertPos_.clear();
  // Every use of the spare node follows a path read (ReReadPath allocates it again).
  TNodeBuffer().swap(spare_.Buffer);
}

void TBTree::NoteWritten(TNode& Writer) {
  heldBefore_ = -1;
  // Written through a page cache, the image is remembered when the node moves on, and only
  // while its page still has the Version this write gave it (so still holds these bytes).
  // Until then the memo may hold an older image of the block: one this tree checked or wrote.
  Writer.WrittenAt = Writer.Address != 0 ? Writer.WriteVersion : 0;
  if (Writer.WriteVersion != 0 && Writer.Address != 0) {
    Writer.MemoVersion = Writer.WriteVersion;
    Writer.MemoAddress = Writer.Address;
    Writer.WriteVersion = 0;
  } else {
    Writer.MemoVersion = 0;
    RememberWritten(Writer);
  }
  ForgetPooled(Writer.Address, &Writer);
  for (auto& n : nodes_)
    if (n.get() != &Writer && n->Address == Writer.Address) n->Forget();
  if (&spare_ != &Writer && spare_.Address == Writer.Address) spare_.Forget();
}

void TBTree::NoteReleased(uint32_t Address) {
  heldBefore_ = -1;
  insertReady_ = false;
  // The block may go to another owner (a page-sized node's page goes back to the page map).
  checked_.Erase(Address);
  if (io_) io_->CheckedNodes.Erase(Address);
  if (io_ && io_->DiskMgr && io_->DiskMgr->PageSize != 0) ownedPages_.Erase(Address / io_->DiskMgr->PageSize);
  ForgetPooled(Address, nullptr);
  for (auto& n : nodes_)
    if (n->Address == Address) n->Forget();
  if (spare_.Address == Address) spare_.Forget();
}

// ---- Key building ----------------------------------------------------------------------

void TBTree::CopyKey(const uint8_t* Src, uint8_t* Dest) {
  if (Src == nullptr) RaiseDatabaseError(err::InternalError, "TBTree.CopyKey", "SrcBuf is unassigned");
  int32_t size = GetU16(Src);
  if (size > maxKeySize_ || size < kEntryHeaderSize)
    RaiseDatabaseError(err::InternalError, "TBTree.CopyKey", "KeySize out of range");
  uint8_t* d = Dest ? Dest : searchKey_.data();
  std::memcpy(d, Src, static_cast<size_t>(size));
  if (!Dest && size < maxKeySize_) std::memset(d + size, 0, static_cast<size_t>(maxKeySize_ - size));
}

void TBTree::SetModifiers(const TModifierList* Modifiers) {
  modifiers_.clear();
  for (int32_t i = 0; i < KeyFields.Count(); ++i)
    modifiers_.push_back(Modifiers && static_cast<size_t>(i) < Modifiers->size() ? (*Modifiers)[static_cast<size_t>(i)] : 1);
}

void TBTree::PrepareOptimizedKey(const uint8_t* Key) {
  insertReady_ = false;
  plainKey_ = true;
  leadShape_ = TLeadShape::None;
  // Only the slots of the key fields are ever read.
  optimized_.Clear(KeyFields.Count());
  int32_t pos = kEntryHeaderSize + KeyFields.KeyDataOffset;
  const uint8_t* bitmap = Key + kEntryHeaderSize;
  for (int32_t i = 0; i < KeyFields.Count(); ++i) {
    TOptimizedSearchKey::TSlot& s = optimized_.Slots[i];
    s.Modifier = static_cast<size_t>(i) < modifiers_.size() ? (modifiers_[static_cast<size_t>(i)] & 127) - 1 : 0;
    if (s.Modifier != 0) plainKey_ = false;
    if (!BitOf(bitmap, i)) continue;
    const TKeyFieldItem& f = *KeyFields[i];
    optimized_.SetHasValue(i);
    if (IsStringKeyType(f.DataType)) {
      s.Size = GetU16(Key + pos);
      if (pos + 2 + static_cast<int32_t>(s.Size) > maxKeySize_)
        RaiseIndexCorrupt("TBTree.PrepareOptimizedKey", "key value past its entry", 0);
      s.Text = Key + pos + 2;
      s.Plain = f.DataType == TFieldType::ftString && ranks_ && IsPlainText(ranks_, s.Text, s.Size);
      pos += 2 + static_cast<int32_t>(s.Size);
    } else {
      if (pos + f.FieldSize > maxKeySize_) RaiseIndexCorrupt("TBTree.PrepareOptimizedKey", "key value past its entry", 0);
      std::memcpy(s.Value, Key + pos, static_cast<size_t>(f.FieldSize));
      s.Size = static_cast<uint32_t>(f.FieldSize);
      pos += f.FieldSize;
    }
  }
  const int32_t count = KeyFields.Count();
  if (count >= 1 && optimized_.Slots[0].Modifier == 0) {
    const TKeyFieldItem& f = *KeyFields[0];
    leadDescending_ = f.Descending;
    leadCaseInsensitive_ = f.CaseInsensitive;
    auto integer = [](const TKeyFieldItem& F) {
      return F.FieldSize == 4 && (F.DataType == TFieldType::ftInteger || F.DataType == TFieldType::ftAutoInc);
    };
    if (count == 1 && integer(f))
      leadShape_ = TLeadShape::Integer;
    else if (count == 2 && integer(f) && integer(*KeyFields[1]) && optimized_.Slots[1].Modifier == 0) {
      leadShape_ = TLeadShape::IntegerPair;
      secondDescending_ = KeyFields[1]->Descending;
    } else if (f.DataType == TFieldType::ftString && ranks_ && optimized_.HasValue(0) && optimized_.Slots[0].Plain) {
      leadShape_ = TLeadShape::PlainText;
    }
  }
}

void TBTree::BuildKeyFromRecBuf(const uint8_t* RecBuf, uint8_t* Dest) {
  std::memset(Dest, 0, static_cast<size_t>(maxKeySize_));
  PutU16(Dest, static_cast<uint16_t>(maxKeySize_));
  int32_t pos = kEntryHeaderSize + KeyFields.KeyDataOffset;
  for (int32_t i = 0; i < KeyFields.Count(); ++i) {
    const TKeyFieldItem& f = *KeyFields[i];
    if (RecBuf[f.NullFlagOffset] != 1) continue;
    int32_t len = f.SizeMarkerOffset >= 1 ? GetU16(RecBuf + f.SizeMarkerOffset) : f.FieldSize;
    if (len > f.FieldSize)
      RaiseDatabaseError(err::FileCorrupt, "TBTree.BuildKeyFromRecBuf", "size marker above the field size");
    int32_t need = len + (IsStringKeyType(f.DataType) ? 2 : 0);
    if (pos + need > maxKeySize_) RaiseDatabaseError(err::InternalError, "TBTree.BuildKeyFromRecBuf", "KeySize out of range");
    if (IsStringKeyType(f.DataType)) {
      PutU16(Dest + pos, static_cast<uint16_t>(len));
      pos += 2;
    }
    std::memcpy(Dest + pos, RecBuf + f.RecBufOffset, static_cast<size_t>(len));
    pos += len;
    Dest[kEntryHeaderSize + (i >> 3)] |= static_cast<uint8_t>(0x80 >> (i & 7));
  }
}

bool TBTree::SameKeyBytes(const uint8_t* A, const uint8_t* B) const {
  for (int32_t i = 0; i < KeyFields.Count(); ++i) {
    const TKeyFieldItem& f = *KeyFields[i];
    const bool present = A[f.NullFlagOffset] == 1;
    if (present != (B[f.NullFlagOffset] == 1)) return false;
    if (!present) continue;
    const int32_t len = f.SizeMarkerOffset >= 1 ? GetU16(A + f.SizeMarkerOffset) : f.FieldSize;
    if (len > f.FieldSize || (f.SizeMarkerOffset >= 1 && GetU16(B + f.SizeMarkerOffset) != len)) return false;
    if (std::memcmp(A + f.RecBufOffset, B + f.RecBufOffset, static_cast<size_t>(len)) != 0) return false;
  }
  return true;
}

void TBTree::SetKeyFromKeyBuf(const uint8_t* Key, const TModifierList* Modifiers) {
  CopyKey(Key, nullptr);
  PutU16(searchKey_.data(), static_cast<uint16_t>(maxKeySize_));
  SetModifiers(Modifiers);
  PrepareOptimizedKey(searchKey_.data());
}

void TBTree::SetKeyFromRecBuf(const uint8_t* RecBuf, const TModifierList* Modifiers) {
  BuildKeyFromRecBuf(RecBuf, searchKey_.data());
  SetModifiers(Modifiers);
  PrepareOptimizedKey(searchKey_.data());
}

void TBTree::GetKeyFromRecBuf(const uint8_t* RecBuf, uint8_t* Dest, const TModifierList*) {
  BuildKeyFromRecBuf(RecBuf, readKey_.data());
  std::memcpy(Dest, readKey_.data(), static_cast<size_t>(maxKeySize_));
}

void TBTree::SetKeyFromVariants(const plat::data::Variant& Values, const TModifierList* Modifiers) {
  using plat::data::Variant;
  uint8_t* key = searchKey_.data();
  std::memset(key, 0, static_cast<size_t>(maxKeySize_));
  PutU16(key, static_cast<uint16_t>(maxKeySize_));
  int32_t pos = kEntryHeaderSize + KeyFields.KeyDataOffset;
  const plat::data::VariantArray* items = Values.IsArray() ? &Values.AsArray() : nullptr;
  auto put = [&](const void* P, int32_t Len) {
    if (pos + Len > maxKeySize_) RaiseDatabaseError(err::InternalError, "TBTree.ConstructKeyBufFromVariants", "KeySize out of range");
    std::memcpy(key + pos, P, static_cast<size_t>(Len));
    pos += Len;
  };
  for (int32_t i = 0; i < KeyFields.Count(); ++i) {
    const Variant* v = nullptr;
    if (items) {
      if (static_cast<size_t>(i) < items->size()) v = &(*items)[static_cast<size_t>(i)];
    } else if (i == 0) {
      v = &Values;
    }
    if (v == nullptr || v->IsNullOrEmpty()) continue;
    const TKeyFieldItem& f = *KeyFields[i];
    switch (f.DataType) {
      case TFieldType::ftString: {
        std::string s = v->AsString();
        size_t n = Utf8Cut(s, static_cast<size_t>(f.FieldSize));
        uint16_t len = static_cast<uint16_t>(n);
        put(&len, 2);
        put(s.data(), len);
        break;
      }
      case TFieldType::ftWideString: {
        std::u16string s = v->AsWideString();
        size_t chars = std::min(s.size(), static_cast<size_t>(f.FieldSize / 2));
        if (chars > 0 && chars < s.size() && s[chars - 1] >= 0xD800 && s[chars - 1] <= 0xDBFF) --chars;
        uint16_t len = static_cast<uint16_t>(chars * 2);
        put(&len, 2);
        put(s.data(), len);
        break;
      }
      case TFieldType::ftSmallint: { int16_t x = v->AsSmallInt(); put(&x, 2); break; }
      case TFieldType::ftWord: { uint16_t x = static_cast<uint16_t>(v->AsInteger()); put(&x, 2); break; }
      case TFieldType::ftInteger:
      case TFieldType::ftAutoInc: { int32_t x = v->AsInteger(); put(&x, 4); break; }
      case TFieldType::ftBoolean: { uint8_t x = v->AsBoolean() ? 1 : 0; put(&x, 1); break; }
      case TFieldType::ftFloat:
      case TFieldType::ftCurrency: { double x = v->AsFloat(); put(&x, 8); break; }
      case TFieldType::ftBCD: { int64_t x = v->AsCurrency(); put(&x, 8); break; }
      case TFieldType::ftDate:
      case TFieldType::ftTime:
      case TFieldType::ftDateTime: { double x = v->AsDateTime(); put(&x, 8); break; }
      default:
        RaiseDatabaseError(kInvalidFieldType, "TBTree.ConstructKeyBufFromVariants", FieldTypeName(f.DataType));
    }
    key[kEntryHeaderSize + (i >> 3)] |= static_cast<uint8_t>(0x80 >> (i & 7));
  }
  SetModifiers(Modifiers);
  PrepareOptimizedKey(key);
}

void TBTree::SetRecordAddress(uint32_t A) { PutU32(searchKey_.data() + kEntryAddressOffset, A); }

// ---- Comparison ----------------------------------------------------------------------

int32_t TBTree::CompareValues(const TKeyFieldItem& F, const uint8_t* A, int32_t LenA, const uint8_t* B,
                              int32_t LenB) const {
  switch (F.DataType) {
    case TFieldType::ftString:
      // Two plain texts without ICU (B looked at only past the bytes it shares with A).
      if (ranks_ && LenA >= 0 && LenB >= 0 && IsPlainText(ranks_, A, static_cast<size_t>(LenA))) {
        const int32_t r =
            ComparePlainToText(ranks_, A, static_cast<size_t>(LenA), B, static_cast<size_t>(LenB), F.CaseInsensitive);
        if (r != kTextNotPlain) return r;
      }
      return Sign(compare_(A, B, LenA, LenB, F.CaseInsensitive, false));
    case TFieldType::ftWideString: return Sign(CompareWideBuffers(A, B, LenA, LenB, F.CaseInsensitive, false));
    case TFieldType::ftSmallint: return Sign(int64_t(Load<int16_t>(A)) - Load<int16_t>(B));
    case TFieldType::ftWord: return Sign(int64_t(Load<uint16_t>(A)) - Load<uint16_t>(B));
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: return Sign(int64_t(Load<int32_t>(A)) - Load<int32_t>(B));
    case TFieldType::ftBoolean: return Sign(int64_t(A[0]) - B[0]);
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: return CompareFloat(Load<double>(A), Load<double>(B));
    case TFieldType::ftBCD:
      return CompareFloat(static_cast<double>(Load<int64_t>(A)) / 10000.0, static_cast<double>(Load<int64_t>(B)) / 10000.0);
    default: return 2;  // the caller raises with its own text
  }
}

// The prepared key of one integer field against Entry, as CompareToOptimizedKey compares them.
inline __attribute__((always_inline)) int32_t TBTree::CompareIntegerKey(const uint8_t* Entry) const {
  const int32_t size = GetU16(Entry), pos = kEntryHeaderSize + KeyFields.KeyDataOffset;
  if (size > maxKeySize_)
    RaiseKeySize(size);
  const int32_t sb = optimized_.HasValue(0) ? 1 : 0, eb = (Entry[kEntryHeaderSize] & 0x80) ? 1 : 0;
  int32_t r = sb - eb;
  if (r == 0 && sb) {
    if (pos + 4 > size) RaiseIndexCorrupt("TBTree.CompareToOptimizedKey", "key value past its entry", 0);
    const int32_t a = Load<int32_t>(optimized_.Slots[0].Value), b = Load<int32_t>(Entry + pos);
    r = (a > b) - (a < b);
  }
  return leadDescending_ ? -r : r;
}

// The prepared key of two integer fields (an integer value and the record id) against Entry's
// first Fields (1 or 2) of them, as CompareToOptimizedKey compares them.
inline __attribute__((always_inline)) int32_t TBTree::CompareIntegerPairKey(const uint8_t* Entry, int32_t Fields) const {
  const int32_t size = GetU16(Entry);
  int32_t pos = kEntryHeaderSize + KeyFields.KeyDataOffset;
  if (size > maxKeySize_)
    RaiseKeySize(size);
  const uint8_t nulls = Entry[kEntryHeaderSize];
  const int32_t sb0 = optimized_.HasValue(0) ? 1 : 0, eb0 = (nulls & 0x80) ? 1 : 0;
  int32_t r = sb0 - eb0;
  if (r == 0 && sb0) {
    if (pos + 4 > size) RaiseIndexCorrupt("TBTree.CompareToOptimizedKey", "key value past its entry", 0);
    const int32_t a = Load<int32_t>(optimized_.Slots[0].Value), b = Load<int32_t>(Entry + pos);
    r = (a > b) - (a < b);
    pos += 4;
  }
  if (leadDescending_) r = -r;
  if (r != 0 || Fields < 2) return r;
  const int32_t sb1 = optimized_.HasValue(1) ? 1 : 0, eb1 = (nulls & 0x40) ? 1 : 0;
  r = sb1 - eb1;
  if (r == 0 && sb1) {
    if (pos + 4 > size) RaiseIndexCorrupt("TBTree.CompareToOptimizedKey", "key value past its entry", 0);
    const int32_t a = Load<int32_t>(optimized_.Slots[1].Value), b = Load<int32_t>(Entry + pos);
    r = (a > b) - (a < b);
  }
  return secondDescending_ ? -r : r;
}

// The prepared key's leading plain text against Entry's first field, as CompareToOptimizedKey
// compares them; 0 when the texts are equal or Entry's is not plain (the other fields, or the
// general compare, decide then). Padded: Entry lies in a node with room behind its last entry.
template <bool Padded>
inline __attribute__((always_inline)) int32_t TBTree::CompareLeadPlainText(const uint8_t* Entry) const {
  const int32_t size = GetU16(Entry), pos = kEntryHeaderSize + KeyFields.KeyDataOffset;
  if (size > maxKeySize_)
    RaiseKeySize(size);
  const TOptimizedSearchKey::TSlot& s = optimized_.Slots[0];
  const int32_t sb = optimized_.HasValue(0) ? 1 : 0, eb = (Entry[kEntryHeaderSize] & 0x80) ? 1 : 0;
  int32_t r = sb - eb;
  if (r == 0 && sb) {
    // In a padded node the length is readable even past the entry's size, and raises with
    // the text past it then.
    if (!Padded && pos + 2 > size) RaiseIndexCorrupt("TBTree.CompareToOptimizedKey", "key value past its entry", 0);
    const int32_t len = GetU16(Entry + pos);
    if (pos + 2 + len > size) RaiseIndexCorrupt("TBTree.CompareToOptimizedKey", "key value past its entry", 0);
    const uint8_t* text = Entry + pos + 2;
    r = Padded ? ComparePlainToTextPadded(ranks_, s.Text, s.Size, text, static_cast<size_t>(len), leadCaseInsensitive_)
               : ComparePlainToText(ranks_, s.Text, s.Size, text, static_cast<size_t>(len), leadCaseInsensitive_);
    if (r == kTextNotPlain) r = 0;
  }
  // A descending field turns the order of its values and of a null against a value.
  return leadDescending_ ? -r : r;
}

int32_t TBTree::CompareToOptimizedKey(int32_t FieldCount, const uint8_t* Entry) const {
  int32_t size = GetU16(Entry);
  if (size > maxKeySize_)
    RaiseKeySize(size);
  int32_t count = KeyFields.Count();
  int32_t n = FieldCount >= 1 ? std::min(FieldCount, count) : count;
  int32_t pos = kEntryHeaderSize + KeyFields.KeyDataOffset;
  const uint8_t* bitmap = Entry + kEntryHeaderSize;
  // The usual shapes in line, as the loop below would compare them: one integer field, and
  // a first field of plain text that differs (the other fields then decide nothing).
  if (leadShape_ == TLeadShape::Integer) return CompareIntegerKey(Entry);
  if (leadShape_ == TLeadShape::IntegerPair) return CompareIntegerPairKey(Entry, n);
  if (leadShape_ == TLeadShape::PlainText) {
    const int32_t r = CompareLeadPlainText<false>(Entry);
    if (r != 0) return r;
  }
  for (int32_t i = 0; i < n; ++i) {
    const TOptimizedSearchKey::TSlot& s = optimized_.Slots[i];
    if (s.Modifier != 0) return s.Modifier;
    const TKeyFieldItem& f = *KeyFields[i];
    int32_t sb = optimized_.HasValue(i) ? 1 : 0, eb = BitOf(bitmap, i) ? 1 : 0;
    int32_t r = sb - eb;
    if (r == 0 && sb) {
      int32_t len = f.FieldSize, at = pos;
      if (IsStringKeyType(f.DataType)) {
        if (pos + 2 > size) RaiseIndexCorrupt("TBTree.CompareToOptimizedKey", "key value past its entry", 0);
        len = GetU16(Entry + pos);
        at = pos + 2;
      }
      if (at + len > size) RaiseIndexCorrupt("TBTree.CompareToOptimizedKey", "key value past its entry", 0);
      const uint8_t* sv = IsStringKeyType(f.DataType) ? s.Text : s.Value;
      r = s.Plain && ranks_ ? ComparePlainToText(ranks_, sv, s.Size, Entry + at, static_cast<size_t>(len), f.CaseInsensitive)
                  : kTextNotPlain;
      if (r == kTextNotPlain) r = CompareValues(f, sv, static_cast<int32_t>(s.Size), Entry + at, len);
      if (r == 2)
        RaiseDatabaseError(err::InternalError, "TBTree.CompareToOptimizedKey",
                           "Field type not found in KeyBufCompare: " + std::string(FieldTypeName(f.DataType)));
      pos = at + len;
    }
    if (f.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

int32_t TBTree::CompareKeys(const uint8_t* KeyA, const uint8_t* KeyB, int32_t FieldCount, const TModifierList* ModifiersA,
                            const TModifierList* ModifiersB) {
  int32_t sizeA = GetU16(KeyA), sizeB = GetU16(KeyB);
  if (sizeA > maxKeySize_ || sizeB > maxKeySize_)
    RaiseDatabaseError(err::InternalError, "TBTree.CompareKeys", "KeySize out of range");
  int32_t count = KeyFields.Count();
  int32_t n = FieldCount >= 1 ? std::min(FieldCount, count) : count;
  int32_t posA = kEntryHeaderSize + KeyFields.KeyDataOffset, posB = posA;
  // Keys of one or two integer fields without modifiers (a primary key, an index on an
  // integer with the record id) in line, as the loop below compares them.
  if (ModifiersA == nullptr && n >= 1 && n <= 2) {
    const TKeyFieldItem* fields[2] = {KeyFields[0], n == 2 ? KeyFields[1] : nullptr};
    bool integers = true;
    for (int32_t i = 0; i < n; ++i)
      integers = integers && fields[i]->FieldSize == 4 &&
                 (fields[i]->DataType == TFieldType::ftInteger || fields[i]->DataType == TFieldType::ftAutoInc);
    if (integers) {
      const uint8_t nullsA = KeyA[kEntryHeaderSize], nullsB = KeyB[kEntryHeaderSize];
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> i);
        const int32_t ba = (nullsA & bit) ? 1 : 0, bb = (nullsB & bit) ? 1 : 0;
        int32_t r = ba - bb;
        if (r == 0 && ba) {
          if (posA + 4 > sizeA || posB + 4 > sizeB) RaiseIndexCorrupt("TBTree.CompareKeys", "key value past its entry", 0);
          const int32_t a = Load<int32_t>(KeyA + posA), b = Load<int32_t>(KeyB + posB);
          r = (a > b) - (a < b);
          posA += 4;
          posB += 4;
        }
        if (fields[i]->Descending) r = -r;
        if (r != 0) return r;
      }
      return 0;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    size_t ui = static_cast<size_t>(i);
    if (ModifiersA && ui < ModifiersA->size()) {
      int32_t a = (*ModifiersA)[ui], b = ModifiersB && ui < ModifiersB->size() ? (*ModifiersB)[ui] : 1;
      if (a - b != 0) return a - b;
    }
    const TKeyFieldItem& f = *KeyFields[i];
    int32_t ba = BitOf(KeyA + kEntryHeaderSize, i) ? 1 : 0, bb = BitOf(KeyB + kEntryHeaderSize, i) ? 1 : 0;
    int32_t r = ba - bb;
    if (r == 0 && ba) {
      int32_t lenA = f.FieldSize, lenB = f.FieldSize, atA = posA, atB = posB;
      if (IsStringKeyType(f.DataType)) {
        if (posA + 2 > sizeA || posB + 2 > sizeB) RaiseIndexCorrupt("TBTree.CompareKeys", "key value past its entry", 0);
        lenA = GetU16(KeyA + posA);
        lenB = GetU16(KeyB + posB);
        atA += 2;
        atB += 2;
      }
      if (atA + lenA > sizeA || atB + lenB > sizeB) RaiseIndexCorrupt("TBTree.CompareKeys", "key value past its entry", 0);
      r = CompareValues(f, KeyA + atA, lenA, KeyB + atB, lenB);
      if (r == 2)
        RaiseDatabaseError(err::InternalError, "TBTree.CompareKeys",
                           "Field type not found: " + std::string(FieldTypeName(f.DataType)));
      posA = atA + lenA;
      posB = atB + lenB;
    }
    if (f.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

int32_t TBTree::CompareToCurrentKey(const TModifierList* Modifiers, const uint8_t* Key) {
  return CompareKeys(Key, GetCurrentKeyBuf(), 0, Modifiers, nullptr);
}

// ---- Search ------------------------------------------------------------------------

void TBTree::ReReadPath() {
  CheckOpen("TBTree.ReReadPath");
  pathValid_ = cursorKeyValid_ = insertReady_ = false;
  heldBefore_ = -1;
  uint32_t depth = *depth_, root = *root_;
  if (depth == 0 || depth > static_cast<uint32_t>(kMaxTreeDepth)) RaiseIndexCorrupt("TBTree.ReReadPath", "depth out of range", root);
  if (root == 0) RaiseIndexCorrupt("TBTree.ReReadPath", "root address 0", root);
  while (nodes_.size() > depth) nodes_.pop_back();
  while (nodes_.size() < depth) {
    nodes_.push_back(std::make_unique<TNode>());
    nodes_.back()->Init(io_, nodeSize_, maxKeySize_, this);
  }
  insertPos_.assign(depth, 0);
  if (spare_.Buffer.empty()) spare_.Init(io_, nodeSize_, maxKeySize_, this);
  spare_.Forget();
  if (nodes_.size() != insertPos_.size()) plat::data::AssertionFailed(kUnit, "Node and InsertPos List not in sync");
  nodes_[0]->ReadNode(root);
  if (nodes_[0]->IsLeaf() != (depth == 1)) RaiseIndexCorrupt("TBTree.ReReadPath", "leaf flag at the wrong level", root);
  if (nodes_[0]->IsEmpty() && depth != 1) RaiseIndexCorrupt("TBTree.ReReadPath", "empty internal root", root);
}

bool TBTree::ReadChild(int32_t Level, uint32_t Address, bool Trusted) {
  heldBefore_ = -1;
  for (int32_t l = 0; l < Level; ++l)
    if (nodes_[static_cast<size_t>(l)]->Address == Address) RaiseIndexCorrupt("TBTree.ReadChild", "child links to an ancestor", Address);
  // The pool holds upper nodes only: a leaf read over a leaf has nothing to set aside or take.
  const TNode& held = *nodes_[static_cast<size_t>(Level)];
  if (held.Address != Address && (Level + 1 < PathCount() || PoolVersion(held) != 0))
    SwapWithPool(static_cast<size_t>(Level), Address);
  TNode& child = *nodes_[static_cast<size_t>(Level)];
  const TNode& parent = *nodes_[static_cast<size_t>(Level) - 1];
  const int32_t parentPos = insertPos_[static_cast<size_t>(Level) - 1];
  child.ReadNode(Address);
  if (Trusted && child.Address == Address && child.CheckedSerial == child.Serial &&
      child.CheckedParentSerial == parent.Serial && child.CheckedParentPos == parentPos)
    return true;
  child.CheckedSerial = 0;
  bool leafLevel = Level == PathCount() - 1;
  if (child.IsLeaf() != leafLevel) {
    child.Forget();
    RaiseIndexCorrupt("TBTree.ReadChild", "leaf flag at the wrong level", Address);
  }
  if (child.IsEmpty()) {
    child.Forget();
    RaiseIndexCorrupt("TBTree.ReadChild", "empty node below the root", Address);
  }
  // The path above bounds the child: it starts with its parent entry's key and stays below
  // the next key right of the path, so every walk along the path ascends.
  try {
    CheckParentEntry(nodes_[static_cast<size_t>(Level) - 1]->Entry(insertPos_[static_cast<size_t>(Level) - 1]), child,
                     "TBTree.ReadChild");
    if (const uint8_t* bound = KeyRightOfPath(Level))
      if (CompareKeys(child.Entry(child.Used() - maxKeySize_), bound, 0, nullptr, nullptr) >= 0)
        RaiseIndexCorrupt("TBTree.ReadChild", "keys above the next key of the parent", Address);
  } catch (...) {
    child.Forget();
    throw;
  }
  child.CheckedSerial = child.Serial;
  child.CheckedParentSerial = parent.Serial;
  child.CheckedParentPos = parentPos;
  return false;
}

// An upper node the path leaves is set aside in its slot of the pool while its buffer is its
// page's bytes as read and checked, or as a completed change left them (the page Version then);
// a node of the pool takes the path's place instead of a read while its page still has that
// Version: every change of the page's bytes (a write through the cache, a fill from the file
// or the journal, a page dropped because another connection may have changed it) gives a new
// one. Leaves are not kept: most of them are read once.
// The buffer changes only within a change, which clears both marks and notes Settled anew
// once it completed, so the Version kept says which page bytes the buffer holds.
void TBTree::SwapWithPool(size_t Level, uint32_t Address) {
  if (nodeSize_ <= 0 || Level == 0) return;
  std::unique_ptr<TNode>& held = nodes_[Level];
  const uint64_t kept = PoolVersion(*held);
  if (kept == 0 && pool_.empty()) return;
  if (pool_.empty()) pool_.resize(kPoolSlots);
  std::unique_ptr<TNode>& target = PoolSlot(Address);
  const bool take = target && target->Address == Address && target->Version != 0 && !target->Suspected &&
                    io_->PageVersion(Address, static_cast<uint32_t>(nodeSize_)) == target->Version;
  std::unique_ptr<TNode> incoming;
  if (take) incoming = std::move(target);
  if (kept != 0) {
    held->Version = kept;
    held->Settled = 0;
    std::unique_ptr<TNode>& slot = PoolSlot(held->Address);
    if (slot) {
      if (slot->Address != held->Address) RememberPending(*slot);
      slot->Forget();  // displaced (or an older copy of the same block)
    }
    std::swap(slot, held);     // held: the displaced node, or none
  }
  if (take) {
    if (held) {
      RememberPending(*held);
      held->Forget();
      if (!target) target = std::move(held);  // kept allocated for a later node
    }
    held = std::move(incoming);
  } else if (!held) {
    held = std::make_unique<TNode>();
    held->Init(io_, nodeSize_, maxKeySize_, this);
  }
}

void TBTree::SettleNodes() {
  if (!io_ || nodeSize_ <= 0) return;
  // The root is never set aside (it leaves the path only when read anew) and leaves are not kept.
  for (size_t l = 1; l + 1 < nodes_.size(); ++l) {
    TNode& n = *nodes_[l];
    // A node written last in the change holds its page's bytes at the Version that write gave.
    if (n.Address != 0 && !n.Suspected)
      n.Settled = n.WrittenAt != 0 ? n.WrittenAt : io_->PageVersion(n.Address, static_cast<uint32_t>(nodeSize_));
  }
}

void TBTree::CheckParentEntry(const uint8_t* ParentEntry, const TNode& Child, const char* Proc) {
  if (std::memcmp(ParentEntry + kEntryHeaderSize, Child.Entry(0) + kEntryHeaderSize,
                  static_cast<size_t>(maxKeySize_ - kEntryHeaderSize)) != 0)
    RaiseIndexCorrupt(Proc, "first key differs from its parent entry", Child.Address);
  if (Child.CountRecords(-1) != GetU32(ParentEntry + kEntryCountOffset))
    RaiseIndexCorrupt(Proc, "subtree count differs from its child", Child.Address);
}

// A key above every entry of the leaf reached may belong right of the path: the node right of
// it must start with the key that sent the search left of it, or a damaged separator hides
// the entries between.
void TBTree::CheckNodeRightOfPath() {
  const int32_t depth = PathCount(), m = maxKeySize_;
  for (int32_t l = depth - 2; l >= 0; --l) {
    const TNode& node = *nodes_[static_cast<size_t>(l)];
    const int32_t next = insertPos_[static_cast<size_t>(l)] + m;
    if (next >= node.Used()) continue;
    const uint32_t address = node.EntryAddress(next);
    spare_.ForceReadNode(address);
    if (spare_.IsLeaf() != (l == depth - 2) || spare_.IsEmpty())
      RaiseIndexCorrupt("TBTree.FindKey", "neighbour node at the wrong level", address);
    CheckParentEntry(node.Entry(next), spare_, "TBTree.FindKey");
    return;
  }
}

const uint8_t* TBTree::KeyRightOfPath(int32_t Level) const {
  for (int32_t l = Level - 1; l >= 0; --l) {
    const TNode& node = *nodes_[static_cast<size_t>(l)];
    const int32_t next = insertPos_[static_cast<size_t>(l)] + maxKeySize_;
    if (next < node.Used()) return node.Entry(next);
  }
  return nullptr;
}

void TBTree::Remember(const TNode& Node, uint64_t Fingerprint, uint64_t Load, uint64_t Image) {
  Remember(Node.Address, Fingerprint, Load, Image);
}

void TBTree::Remember(uint32_t Address, uint64_t Fingerprint, uint64_t Load, uint64_t Image) {
  // The block's page stays the store's: its owner round is kept.
  TNodeMemo::TEntry* e = checked_.Find(Address);
  KeepInTree(Address, e, {Fingerprint, Load, Image, e ? e->OwnerRound : 0});
  if (io_) RememberImage(*io_, Address, Image, Load, Fingerprint);
}

void TBTree::KeepInTree(uint32_t Address, TNodeMemo::TEntry* Known, const TNodeMemo::TEntry& Entry) {
  if (Known) {
    *Known = Entry;
    return;
  }
  if (checked_.size() >= kCheckedLimit) checked_.clear();
  checked_.Put(Address, Entry);
}

void TBTree::RememberChecked(uint32_t Address, TNodeMemo::TEntry* Known, TNodeMemo::TEntry* Stored, uint64_t Fingerprint,
                             uint64_t Load, uint64_t Image, bool Owned) {
  KeepInTree(Address, Known, {Fingerprint, Load, Image, Owned ? ownerRound_ : Known ? Known->OwnerRound : 0});
  if (io_) KeepInStore(*io_, Address, Stored, {Fingerprint, Load, Image});
}

// The bytes fingerprinted are the page's, at the Version the node's own write gave it: the
// image written, whatever the node's buffer holds by now. A node moved to another address
// meanwhile remembers nothing (a block released since is forgotten with its holders).
void TBTree::RememberPendingImage(TNode& Node) {
  const uint64_t version = Node.MemoVersion;
  Node.MemoVersion = 0;
  if (version == 0 || !io_ || Node.Address != Node.MemoAddress || Node.Address == 0) return;
  uint64_t load = 0;
  const uint8_t* image = io_->PageImage(Node.MemoAddress, static_cast<uint32_t>(nodeSize_), version, load);
  if (image == nullptr || load == 0) return;
  Remember(Node.MemoAddress, NodeFingerprint(image, nodeSize_, maxKeySize_), load, kImageUnknown);
}

// A node this tree wrote is known good as written: its bytes are not hashed. Read again in
// the epoch it was written at it is taken as it is; read anew after the file may have
// changed, it is checked whole.
void TBTree::RememberWritten(const TNode& Node) {
  const uint64_t load = io_ ? io_->LoadStamp(Node.Address, static_cast<uint32_t>(Node.NodeSize)) : 0;
  Remember(Node, NodeFingerprint(Node), load, kImageUnknown);
}

void TBTree::CheckNode(TNode& Node) {
  const uint64_t fingerprint = NodeFingerprint(Node);
  const uint64_t load = Node.ReadLoad != 0 ? Node.ReadLoad : io_ ? io_->LoadStamp(Node.Address, static_cast<uint32_t>(Node.NodeSize)) : 0;
  TNodeMemo::TEntry* known = checked_.Find(Node.Address);
  // Bytes filled into the cache in the epoch they were checked or written at, by this tree
  // or another over the same store, are the bytes checked or written.
  if (load != 0 && known && known->Fingerprint == fingerprint && known->Load == load) return;
  // Both entries are looked up once: nothing below adds to or takes from either memo before
  // the check remembers the node in them (RememberChecked).
  TNodeMemo::TEntry* stored = io_ ? io_->CheckedNodes.Find(Node.Address) : nullptr;
  if (load != 0 && stored && stored->Fingerprint == fingerprint && stored->Load == load) {
    KeepInTree(Node.Address, known, {stored->Fingerprint, stored->Load, stored->Image, known ? known->OwnerRound : 0});
    return;
  }
  // Read anew after the file may have changed, or first read by a tree opened again over a
  // store kept open: the very bytes checked before need no check of their order again. Their
  // page's owner is checked again unless the store saw them checked in this very epoch.
  // A leaf neither remembered here nor by the store is not hashed: most leaves are read in one
  // view only, and the hash serves only a later view. It is hashed when it is checked again
  // (its image unknown until then, so nothing is taken unchecked).
  const bool seen = known || stored;
  const uint64_t image = seen || !Node.IsLeaf() ? NodeImageHash(Node) : kImageUnknown;
  bool same = image != kImageUnknown && known && known->Image == image, ownerKnown = false;
  if (!same && stored && image != kImageUnknown) {
    same = stored->Image == image;
    ownerKnown = same && load != 0 && stored->Load == load;
  }
  // A page-sized block's page seen owned by the store in this round needs no look in the map.
  bool owned = known && known->OwnerRound == ownerRound_;
  if (!ownerKnown && !owned) owned = CheckNodeOwner(Node.Address);
  if (!same) {
    const int32_t m = maxKeySize_, used = Node.Used();
    const bool leaf = Node.IsLeaf();
    // Keys of integer fields only (the usual primary key, an index on a foreign key):
    // adjacent entries compared as CompareKeys would, without its general walk over field
    // types (every entry is m bytes long, checked above; a null value takes no bytes).
    const TCheckShape& shape = checkShape_;
    const int32_t fields = shape.Fields, valueAt = shape.ValueAt;
    const bool integerKey = shape.IntegerFields && fields >= 1 && valueAt + 4 * fields <= m;
    const bool* descending = shape.Descending;
    // A key led by a text field in the root collation (the usual index on a name): plain
    // texts that differ decide at once, everything else goes as CompareKeys would.
    const TKeyFieldItem& first = *KeyFields[0];
    const bool textKey = fields >= 1 && shape.StringLeads && ranks_ && valueAt + 2 <= m;
    // Whether an entry's text is plain (each entry looked at once, as the right one of a pair).
    auto plainText = [&](const uint8_t* E) {
      if (!BitOf(E + kEntryHeaderSize, 0)) return false;
      const int32_t len = GetU16(E + valueAt);
      return valueAt + 2 + len <= m && IsPlainText(ranks_, E + valueAt + 2, static_cast<size_t>(len));
    };
    bool leftPlain = false, rightPlain = false;
    auto inOrder = [&](const uint8_t* A, const uint8_t* B) {
      if (leftPlain && rightPlain) {
        int32_t r = ComparePlainText(ranks_, A + valueAt + 2, GetU16(A + valueAt), B + valueAt + 2, GetU16(B + valueAt),
                                     first.CaseInsensitive);
        if (first.Descending) r = -r;
        if (r != 0 || fields == 1) return r < 0;
      }
      if (!integerKey) return CompareKeys(A, B, 0, nullptr, nullptr) < 0;
      const int32_t ba = BitOf(A + kEntryHeaderSize, 0) ? 1 : 0, bb = BitOf(B + kEntryHeaderSize, 0) ? 1 : 0;
      int32_t r = ba - bb;
      if (r == 0 && ba) r = Sign(int64_t(Load<int32_t>(A + valueAt)) - Load<int32_t>(B + valueAt));
      if (descending[0]) r = -r;
      if (r != 0 || fields == 1) return r < 0;
      // Further fields: their values follow the non-null ones before them.
      int32_t at = valueAt + (ba ? 4 : 0);
      for (int32_t i = 1; i < fields; ++i) {
        const int32_t na = BitOf(A + kEntryHeaderSize, i) ? 1 : 0, nb = BitOf(B + kEntryHeaderSize, i) ? 1 : 0;
        r = na - nb;
        if (r == 0 && na) {
          r = Sign(int64_t(Load<int32_t>(A + at)) - Load<int32_t>(B + at));
          at += 4;
        }
        if (descending[i]) r = -r;
        if (r != 0) return r < 0;
      }
      return false;
    };
    // Each entry's links; a damaged link raises. The children's addresses are asked of the
    // store at once first: one by one only when one of them is not its block.
    const bool childrenInside =
        !leaf && used > 0 && io_->ContainsBlocks(Node.Entry(0) + kEntryAddressOffset, static_cast<size_t>(used / m),
                                                 static_cast<size_t>(m));
    auto checkLinks = [&](const uint8_t* E) {
      const uint32_t a = GetU32(E + kEntryAddressOffset);
      if (a == 0) RaiseIndexCorrupt("TNode.ReadNode", "entry address 0", Node.Address);
      if (!leaf) {
        if (a == Node.Address || (!childrenInside && !io_->ContainsBlock(a)))
          RaiseIndexCorrupt("TNode.ReadNode", "child address outside the store", Node.Address);
        if (GetU32(E + kEntryCountOffset) == 0) RaiseIndexCorrupt("TNode.ReadNode", "subtree count 0", Node.Address);
      }
    };
    if (leaf && ((fields == 1 && integerKey && TightIntegerLeafSound(Node, valueAt, first.Descending)) ||
                 (fields == 2 && integerKey && TightIntegerPairLeafSound(Node, valueAt, descending[0], descending[1])) ||
                 (textKey && TightPlainTextLeafSound(Node, valueAt, first)))) {
      RememberChecked(Node.Address, known, stored, fingerprint, load, image, owned);
      return;
    }
    // An upper node of a text key: its keys in one pass as a leaf's, then each entry's links.
    if (!leaf && textKey && TightPlainTextLeafSound(Node, valueAt, first)) {
      for (int32_t p = 0; p < used; p += m) checkLinks(Node.Entry(p));
      RememberChecked(Node.Address, known, stored, fingerprint, load, image, owned);
      return;
    }
    if ((fields == 1 && integerKey) || textKey) {
      // One integer field, or a key led by a text field (the usual keys): each entry's size
      // and value are taken once and compared with the entry before, as inOrder would; texts
      // that are not both plain, or equal, go to CompareKeys.
      const bool desc = first.Descending;
      bool prevSet = false, prevPlain = false;
      int32_t prevValue = 0;
      const uint8_t* prev = nullptr;
      for (int32_t p = 0; p < used; p += m) {
        const uint8_t* e = Node.Entry(p);
        if (GetU16(e) != m) RaiseIndexCorrupt("TNode.ReadNode", "entry size differs from the key size", Node.Address);
        checkLinks(e);
        const bool set = BitOf(e + kEntryHeaderSize, 0);
        int32_t r = 0;
        if (!textKey) {
          const int32_t value = set ? Load<int32_t>(e + valueAt) : 0;
          r = int32_t{prevSet} - int32_t{set};
          if (r == 0 && set) r = prevValue < value ? -1 : (prevValue > value ? 1 : 0);
          if (desc) r = -r;
          prevValue = value;
        } else {
          const int32_t len = set ? GetU16(e + valueAt) : 0;
          const uint8_t* text = e + valueAt + 2;
          bool plain = false;
          if (set && valueAt + 2 + len <= m) {
            if (prevPlain) {
              r = ComparePlainToText(ranks_, prev + valueAt + 2, GetU16(prev + valueAt), text, static_cast<size_t>(len),
                                     first.CaseInsensitive);
              plain = r != kTextNotPlain;
              r = !plain ? 0 : (desc ? -r : r);
            } else {
              plain = IsPlainText(ranks_, text, static_cast<size_t>(len));
            }
          }
          if (prev && r == 0 && (fields > 1 || !prevPlain || !plain)) r = CompareKeys(prev, e, 0, nullptr, nullptr);
          prevPlain = plain;
        }
        if (p > 0 && r >= 0) RaiseIndexCorrupt("TNode.ReadNode", "keys out of order", Node.Address);
        prevSet = set;
        prev = e;
      }
      RememberChecked(Node.Address, known, stored, fingerprint, load, image, owned);
      return;
    }
    Node.CheckEntrySizes();
    for (int32_t p = 0; p < used; p += m) {
      const uint8_t* e = Node.Entry(p);
      const uint32_t a = GetU32(e + kEntryAddressOffset);
      if (a == 0) RaiseIndexCorrupt("TNode.ReadNode", "entry address 0", Node.Address);
      if (!leaf) {
        if (a == Node.Address || (!childrenInside && !io_->ContainsBlock(a)))
          RaiseIndexCorrupt("TNode.ReadNode", "child address outside the store", Node.Address);
        if (GetU32(e + kEntryCountOffset) == 0) RaiseIndexCorrupt("TNode.ReadNode", "subtree count 0", Node.Address);
      }
      if (textKey) {
        leftPlain = rightPlain;
        rightPlain = plainText(e);
      }
      if (p > 0 && !inOrder(Node.Entry(p - m), e)) RaiseIndexCorrupt("TNode.ReadNode", "keys out of order", Node.Address);
    }
  }
  RememberChecked(Node.Address, known, stored, fingerprint, load, image, owned);
}

namespace {

// The pass of TightPlainTextLeafSound over entries [E, End) of M bytes (see there); Tie orders
// two entries whose texts compare equal. Padded: texts are readable 16 bytes past their ends.
template <bool Padded, class TTie>
bool PlainTextLeafPass(const uint8_t* E, const uint8_t* End, int32_t M, int32_t ValueAt, const uint8_t* Ranks,
                       bool Descending, bool CaseInsensitive, TTie&& Tie) {
  const uint32_t m = static_cast<uint32_t>(M), textAt = static_cast<uint32_t>(ValueAt) + 2;
  const int32_t negate = Descending ? -1 : 0;
  const uint8_t* prev = nullptr;
  size_t prevLen = 0;
  for (; E < End; E += M) {
    const uint32_t bad = (GetU16(E) ^ m) | static_cast<uint32_t>(GetU32(E + kEntryAddressOffset) == 0) |
                         static_cast<uint32_t>((E[kEntryHeaderSize] & 0x80) == 0);
    const size_t len = GetU16(E + ValueAt);
    if (bad != 0 || textAt + len > m) return false;
    const uint8_t* text = E + textAt;
    if (prev == nullptr) {
      if (!(Padded ? IsPlainTextPadded(Ranks, text, len) : IsPlainText(Ranks, text, len))) return false;
    } else {
      int32_t r = Padded ? ComparePlainToTextPadded(Ranks, prev, prevLen, text, len, CaseInsensitive)
                         : ComparePlainToText(Ranks, prev, prevLen, text, len, CaseInsensitive);
      if (r == kTextNotPlain) return false;
      r = (r ^ negate) - negate;
      if (r == 0) r = Tie(prev - textAt, E);
      if (r >= 0) return false;
    }
    prev = text;
    prevLen = len;
  }
  return true;
}

}  // namespace

// A leaf of a one-integer-field key in one pass without a branch per entry: every entry of
// the slot size, a record address other than 0, keys strictly ascending (descending for a
// descending field; a null first in ascending order). False at the first doubt: the general
// loop then finds the damage and names it.
bool TBTree::TightIntegerLeafSound(const TNode& Node, int32_t ValueAt, bool Descending) const {
  return IntegerLeafSound(Node.Entry(0), Node.Used(), maxKeySize_, ValueAt, Descending);
}

// A leaf of a key of two integer fields (a non-unique index on an integer: the value, then the
// hidden record id) in one pass, as inOrder compares them: every entry of the slot size, a
// record address other than 0, keys strictly ascending field by field (each field's null
// below its values, the order turned for a descending field; the second value follows the
// first only when the first is not null). False at the first doubt: the general loop then
// finds the damage and names it.
bool TBTree::TightIntegerPairLeafSound(const TNode& Node, int32_t ValueAt, bool Descending0, bool Descending1) const {
  return IntegerPairLeafSound(Node.Entry(0), Node.Used(), maxKeySize_, ValueAt, Descending0, Descending1);
}

// A leaf of a key led by a text field in the root collation, every text plain, in one pass
// (an upper node's keys alike, its links then checked apart): each entry of the slot size
// with an address other than 0, and its text, checked for plain characters only past the
// bytes it shares with the text before it, above that text (the other fields decide only
// between equal texts, as CompareKeys compares them). False at the first doubt (a null, a
// text not plain, damage): the general loop then decides.
bool TBTree::TightPlainTextLeafSound(const TNode& Node, int32_t ValueAt, const TKeyFieldItem& First) {
  const int32_t m = maxKeySize_, used = Node.Used();
  const bool single = KeyFields.Count() == 1, desc = First.Descending, ci = First.CaseInsensitive;
  const uint8_t* ranks = ranks_;
  // Texts equal in the root collation: the other fields decide, as CompareKeys compares them.
  auto tie = [&](const uint8_t* A, const uint8_t* B) { return single ? 0 : CompareKeys(A, B, 0, nullptr, nullptr); };
  const uint8_t* e = Node.Entry(0);
  // Texts compared 16 bytes at a time where the node leaves room behind its last entry.
  if (kNodeHeaderSize + used + static_cast<int32_t>(kPlainTextPadding) <= Node.NodeSize) {
    if (ShortPlainTextLeafSound(e, used, m, ValueAt, desc)) return true;
    return PlainTextLeafPass<true>(e, e + used, m, ValueAt, ranks, desc, ci, tie);
  }
  return PlainTextLeafPass<false>(e, e + used, m, ValueAt, ranks, desc, ci, tie);
}

// Node blocks of a page-sized store are pages of their own table; smaller blocks come from
// free runs shared by every table's index store, so only the usage can be checked.
bool TBTree::CheckNodeOwner(uint32_t Address) {
  TDiskMgr* disk = io_->DiskMgr;
  if (io_->InterfaceType != itDisk || !disk || disk->PageSize == 0) return false;
  if (io_->BlockSize != disk->PageSize) return CheckSharedPageOwner(Address);
  uint16_t entry = 0;
  if (!disk->PageMapEntry(Address, entry)) return false;
  if ((entry & kMapEntryFree) != 0 || entry != io_->TableID * 16u + io_->Usage)
    RaiseIndexCorrupt("TNode.ReadNode", "node page is not one of this index store's", Address);
  return true;
}

bool TBTree::CheckSharedPageOwner(uint32_t Address) {
  const uint32_t page = Address / io_->DiskMgr->PageSize;
  if (ownedPages_.Find(page) != nullptr) return false;
  uint16_t entry = 0;
  if (!io_->DiskMgr->PageMapEntry(Address, entry)) return false;
  if ((entry & kMapEntryFree) != 0 || (entry & 15u) != io_->Usage)
    RaiseIndexCorrupt("TNode.ReadNode", "node page is not one of this index store's", Address);
  ownedPages_.Put(page, true);
  return false;
}

namespace {

// The search of FindInNode over the N entries of M bytes from First, with Compare (the
// prepared key against an entry) in line. Goes right of entries compared above Threshold
// (0: the first entry at or above the key; -1: the first one above it).
template <class TCompare>
int32_t SearchEntries(const uint8_t* First, int32_t N, int32_t M, bool Leaf, int32_t Threshold, int32_t& Pos, int32_t Hint,
                      bool NeedResult, TCompare&& Compare) {
  // First index whose entry is at or above the key (First) or above it (Last). The entries
  // below it are those the key goes right of; with a hint the bounds gallop out from there.
  // The comparisons with the entries at hi and before lo are kept for the result.
  // A comparison is an int32_t, or an int64_t whose sign is the comparison's (returned as -1,
  // 0 or 1).
  using TResult = std::invoke_result_t<TCompare&, const uint8_t*>;
  constexpr TResult kUnknown = std::numeric_limits<TResult>::min();
  auto result = [](TResult C) -> int32_t {
    if constexpr (sizeof(TResult) > sizeof(int32_t)) return (C > 0) - (C < 0);
    else return C;
  };
  TResult cHi = kUnknown, cBeforeLo = kUnknown;
  auto compare = [&](int32_t I) __attribute__((always_inline)) { return Compare(First + static_cast<ptrdiff_t>(I) * M); };
  int32_t lo = 0, hi = N;
  if (Hint >= 0 && Hint < N) {
    const TResult c = compare(Hint);
    if (c > Threshold) {
      lo = Hint + 1;
      cBeforeLo = c;
      for (int32_t step = 1; lo < N; step *= 2) {
        const int32_t probe = std::min(N - 1, lo + step - 1);
        const TResult cp = compare(probe);
        if (cp <= Threshold) {
          hi = probe;
          cHi = cp;
          break;
        }
        lo = probe + 1;
        cBeforeLo = cp;
      }
    } else {
      hi = Hint;
      cHi = c;
      for (int32_t step = 1; hi > 0; step *= 2) {
        const int32_t probe = std::max(0, hi - step);
        const TResult cp = compare(probe);
        if (cp > Threshold) {
          lo = probe + 1;
          cBeforeLo = cp;
          break;
        }
        hi = probe;
        cHi = cp;
      }
    }
  }
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    const TResult c = compare(mid);
    if (c > Threshold) {
      lo = mid + 1;
      cBeforeLo = c;
    } else {
      hi = mid;
      cHi = c;
    }
  }
  if (!Leaf) {
    int32_t idx = lo > 0 ? lo - 1 : 0;
    Pos = idx * M;
    if (!NeedResult) return 0;
    const TResult known = lo > 0 ? cBeforeLo : cHi;
    return result(known != kUnknown ? known : compare(idx));
  }
  if (Threshold < 0 && lo > 0 && (cBeforeLo != kUnknown ? cBeforeLo : compare(lo - 1)) == 0) {
    Pos = (lo - 1) * M;
    return 0;
  }
  Pos = lo * M;
  if (lo >= N) return 1;
  return result(cHi != kUnknown ? cHi : compare(lo));
}

}  // namespace

int32_t TBTree::FindInNode(TNode& Node, int32_t FieldCount, TBias Bias, int32_t& Pos, int32_t Hint, bool NeedResult) const {
  const int32_t n = Node.KeyCount(), m = maxKeySize_;
  if (n == 0) {
    Pos = 0;
    return 1;
  }
  const uint8_t* first = Node.Entry(0);
  const bool leaf = Node.IsLeaf();
  const int32_t threshold = Bias == TBias::First ? 0 : -1;
  // Integer keys: the prepared values taken once as ordinals (a null below every value), each
  // entry's the same way; an entry of a size its compare would look at closer goes to it.
  if (leadShape_ == TLeadShape::Integer || leadShape_ == TLeadShape::IntegerPair) {
    constexpr int64_t kNull = -(int64_t{1} << 40);
    const bool pair = leadShape_ == TLeadShape::IntegerPair;
    const int32_t pos = kEntryHeaderSize + KeyFields.KeyDataOffset, maxSize = maxKeySize_, fields = !pair ? 1
                                                                                                : FieldCount >= 1 ? std::min(FieldCount, 2) : 2;
    const int32_t least = pos + 4 * (pair ? 2 : 1);
    const int64_t key0 = optimized_.HasValue(0) ? int64_t{Load<int32_t>(optimized_.Slots[0].Value)} : kNull;
    const int64_t key1 = pair && optimized_.HasValue(1) ? int64_t{Load<int32_t>(optimized_.Slots[1].Value)} : kNull;
    const int64_t flip0 = leadDescending_ ? -1 : 0, flip1 = secondDescending_ ? -1 : 0;
    // The comparison is the difference of the ordinals (negated for a descending field): its
    // sign is the compare's, and the search tests it as it is.
    return SearchEntries(first, n, m, leaf, threshold, Pos, Hint, NeedResult,
                         [=, this](const uint8_t* E) __attribute__((always_inline)) -> int64_t {
      const int32_t size = GetU16(E);
      if (size > maxSize || size < least) [[unlikely]]
        return pair ? CompareIntegerPairKey(E, fields) : CompareIntegerKey(E);
      const uint8_t nulls = E[kEntryHeaderSize];
      const int64_t value0 = (nulls & 0x80) ? int64_t{Load<int32_t>(E + pos)} : kNull;
      const int64_t d = ((key0 - value0) ^ flip0) - flip0;
      if (d != 0 || fields < 2) return d;
      const int64_t value1 = (nulls & 0x40) ? int64_t{Load<int32_t>(E + pos + ((nulls & 0x80) ? 4 : 0))} : kNull;
      return ((key1 - value1) ^ flip1) - flip1;
    });
  }
  // A leading plain text is compared 16 bytes at a time where the node leaves room behind its
  // last entry; texts it does not decide go to the whole compare.
  // The prepared text (it has a value, plain) is taken once, as CompareLeadPlainText<true>
  // takes it.
  if (leadShape_ == TLeadShape::PlainText &&
      kNodeHeaderSize + Node.Used() + static_cast<int32_t>(kPlainTextPadding) <= Node.NodeSize) {
    const uint8_t* const key = optimized_.Slots[0].Text;
    const size_t keySize = optimized_.Slots[0].Size;
    const uint8_t* const ranks = ranks_;
    const int32_t pos = kEntryHeaderSize + KeyFields.KeyDataOffset, maxSize = maxKeySize_, flip = leadDescending_ ? -1 : 0;
    const bool ci = leadCaseInsensitive_;
    return SearchEntries(first, n, m, leaf, threshold, Pos, Hint, NeedResult,
                         [=, this](const uint8_t* E) __attribute__((always_inline)) {
                           const int32_t size = GetU16(E);
                           if (size > maxSize) RaiseKeySize(size);
                           int32_t r = 1;  // a null entry is below the value
                           if (E[kEntryHeaderSize] & 0x80) {
                             const int32_t len = GetU16(E + pos);
                             if (pos + 2 + len > size)
                               RaiseIndexCorrupt("TBTree.CompareToOptimizedKey", "key value past its entry", 0);
                             r = ComparePlainToTextPadded(ranks, key, keySize, E + pos + 2, static_cast<size_t>(len), ci);
                             if (r == kTextNotPlain) r = 0;
                           }
                           r = (r ^ flip) - flip;
                           return r != 0 ? r : CompareToOptimizedKey(FieldCount, E);
                         });
  }
  return SearchEntries(first, n, m, leaf, threshold, Pos, Hint, NeedResult,
                       [this, FieldCount](const uint8_t* E) { return CompareToOptimizedKey(FieldCount, E); });
}

// The search over the path still held: when every internal node on it would send the key
// down the same child again, only the leaf is searched, from the cursor outwards. The result
// is the one of a search from the root over the same nodes. False (nothing decided) when the
// path is not complete and current or the key leaves it.
bool TBTree::HeldPathIntact() const {
  if (!pathValid_ || root_ == nullptr || depth_ == nullptr || nodes_.empty()) return false;
  const int32_t depth = PathCount(), m = maxKeySize_;
  if (static_cast<uint32_t>(depth) != *depth_ || insertPos_.size() != nodes_.size() ||
      nodes_[0]->Address != *root_ || nodes_[0]->Address == 0)
    return false;
  for (int32_t level = 0; level < depth - 1; ++level) {
    const TNode& node = *nodes_[static_cast<size_t>(level)];
    const int32_t pos = insertPos_[static_cast<size_t>(level)], n = node.KeyCount();
    if (pos < 0 || pos % m != 0 || pos / m >= n || node.EntryAddress(pos) != nodes_[static_cast<size_t>(level) + 1]->Address)
      return false;
  }
  return true;
}

bool TBTree::SearchHeldPath(int32_t FieldCount, TBias Bias, int32_t& Result) {
  if (!HeldPathIntact()) return false;
  const int32_t depth = PathCount(), m = maxKeySize_;
  TNode& leaf = Leaf();
  if (leaf.IsEmpty()) return false;
  const int32_t hint = std::clamp(leaf.Cursor, 0, leaf.Used() - m) / m;
  pathValid_ = cursorKeyValid_ = false;
  auto goesRight = [&](const TNode& Node, int32_t I) {
    const uint8_t* e = Node.Entry(I * m);
    int32_t c = 0;
    if (leadShape_ == TLeadShape::Integer) {
      c = CompareIntegerKey(e);
    } else if (leadShape_ == TLeadShape::IntegerPair) {
      c = CompareIntegerPairKey(e, FieldCount >= 1 ? std::min(FieldCount, 2) : 2);
    } else {
      if (leadShape_ == TLeadShape::PlainText &&
          kNodeHeaderSize + Node.Used() + static_cast<int32_t>(kPlainTextPadding) <= Node.NodeSize)
        c = CompareLeadPlainText<true>(e);
      if (c == 0) c = CompareToOptimizedKey(FieldCount, e);
    }
    return Bias == TBias::First ? c > 0 : c >= 0;
  };
  // A search from the root takes child p of a node when the key goes right of entry p
  // (or p is 0) and not right of entry p + 1.
  for (int32_t level = 0; level < depth - 1; ++level) {
    const TNode& node = *nodes_[static_cast<size_t>(level)];
    const int32_t p = insertPos_[static_cast<size_t>(level)] / m;
    if ((p > 0 && !goesRight(node, p)) || (p + 1 < node.KeyCount() && goesRight(node, p + 1))) return false;
  }
  for (int32_t level = 0; level < depth - 1; ++level) nodes_[static_cast<size_t>(level)]->Cursor = 0;
  spare_.Forget();
  int32_t pos = 0;
  Result = FindInNode(leaf, FieldCount, Bias, pos, hint);
  insertPos_[static_cast<size_t>(depth) - 1] = pos;
  leaf.Cursor = pos;
  return true;
}

int32_t TBTree::SearchPath(int32_t FieldCount, bool ForceCursor, TBias Bias) {
  int32_t r = 1;
  if (!SearchHeldPath(FieldCount, Bias, r)) {
    const uint64_t rootSerial = nodes_.empty() ? 0 : nodes_[0]->Serial;
    ReReadPath();
    int32_t depth = PathCount();
    TNode& root = *nodes_[0];
    // Children held unchanged below a root held unchanged were checked under the same
    // entries before.
    bool trusted = root.Serial == rootSerial;
    if (root.IsEmpty()) {
      root.Cursor = 0;
      pathValid_ = true;
      insertReady_ = plainKey_ && (FieldCount == 0 || FieldCount >= KeyFields.Count()) && Bias == TBias::First;
      return -1;
    }
    for (int32_t level = 0; level < depth; ++level) {
      TNode& node = *nodes_[static_cast<size_t>(level)];
      int32_t pos = 0;
      // Only the leaf's comparison is the search's result.
      r = FindInNode(node, FieldCount, Bias, pos, -1, level == depth - 1);
      insertPos_[static_cast<size_t>(level)] = pos;
      if (level < depth - 1) trusted = ReadChild(level + 1, node.EntryAddress(pos), trusted);
      else node.Cursor = pos;
    }
  }
  TNode& leaf = Leaf();
  if (Bias == TBias::First && leaf.Cursor >= leaf.Used()) {
    if (AdvancePath()) r = CompareToOptimizedKey(FieldCount, Leaf().Entry(0));
  } else if (leaf.Cursor >= leaf.Used()) {
    CheckNodeRightOfPath();
  }
  pathValid_ = true;
  insertReady_ = plainKey_ && (FieldCount == 0 || FieldCount >= KeyFields.Count()) && Bias == TBias::First;
  if (ForceCursor) Leaf().ForceCursorToPhysicalKey();
  if (Leaf().Cursor < Leaf().Used()) RememberCursor();
  return r;
}

void TBTree::RememberCursor() {
  Leaf().CopyCurrentKey(readKey_.data());
  cursorKeyValid_ = true;
}

// Moves the path to the first entry of the next leaf; false at the last leaf.
bool TBTree::AdvancePath() {
  int32_t depth = PathCount(), m = maxKeySize_;
  int32_t level = depth - 2;
  while (level >= 0 && insertPos_[static_cast<size_t>(level)] + m >= nodes_[static_cast<size_t>(level)]->Used()) --level;
  if (level < 0) return false;
  insertReady_ = false;
  uint32_t from = Leaf().Address;
  insertPos_[static_cast<size_t>(level)] += m;
  for (int32_t l = level; l < depth - 1; ++l) {
    ReadChild(l + 1, nodes_[static_cast<size_t>(l)]->EntryAddress(insertPos_[static_cast<size_t>(l)]));
    insertPos_[static_cast<size_t>(l) + 1] = 0;
  }
  TNode& leaf = Leaf();
  leaf.Cursor = 0;
  if (leaf.PriorLeaf() != from) {
    leaf.Forget();
    pathValid_ = false;
    RaiseIndexCorrupt("TBTree.Next", "neighbour leaf does not link back", from);
  }
  return true;
}

// Moves the path to the last entry of the previous leaf; false at the first leaf.
bool TBTree::RetreatPath() {
  int32_t depth = PathCount(), m = maxKeySize_;
  int32_t level = depth - 2;
  while (level >= 0 && insertPos_[static_cast<size_t>(level)] == 0) --level;
  if (level < 0) return false;
  insertReady_ = false;
  uint32_t from = Leaf().Address;
  insertPos_[static_cast<size_t>(level)] -= m;
  for (int32_t l = level; l < depth - 1; ++l) {
    ReadChild(l + 1, nodes_[static_cast<size_t>(l)]->EntryAddress(insertPos_[static_cast<size_t>(l)]));
    insertPos_[static_cast<size_t>(l) + 1] = nodes_[static_cast<size_t>(l) + 1]->Used() - m;
  }
  TNode& leaf = Leaf();
  leaf.Cursor = leaf.Used() - m;
  if (leaf.NextLeaf() != from) {
    leaf.Forget();
    pathValid_ = false;
    RaiseIndexCorrupt("TBTree.Prior", "neighbour leaf does not link back", from);
  }
  return true;
}

int32_t TBTree::FieldCountForSearch(const TSearchModifier* SM) const {
  if (SM == nullptr || !SM->UseKeyFieldCount) return 0;
  if (SM->KeyFieldCount >= 1) return SM->KeyFieldCount;
  for (int32_t i = 0; i < KeyFields.Count(); ++i)
    if (KeyFields[i]->Hidden) return i;
  return KeyFields.Count();
}

int32_t TBTree::FindKey(int32_t Mode, const TSearchModifier* SearchModifier) {
  CheckOpen("TBTree.FindKey");
  int32_t fieldCount = FieldCountForSearch(SearchModifier);
  TBias bias = (Mode == 1 || Mode == 4) ? TBias::Last : TBias::First;
  int32_t r = SearchPath(fieldCount, true, bias);
  if (r != 0 && nodes_[0]->IsEmpty()) return r;
  switch (Mode) {
    case 0:
      if (r == 0) r = Prior() ? 0 : -1;
      else if (r > 0) r = 0;
      else if (Prior()) r = 0;
      break;
    case 1:
      if (r >= 0) r = 0;
      else if (Prior()) r = 0;
      break;
    case 2: break;
    case 3:
      if (r <= 0) r = 0;
      else if (Next()) r = 0;
      break;
    case 4:
      if (r == 0) r = Next() ? 0 : -1;
      else if (r < 0) r = 0;
      else if (Next()) r = 0;
      break;
    case 5:
      // Above every entry the cursor already stands on the last one: that is the nearest.
      if (r <= 0) r = 0;
      else if (Next() || !Leaf().IsEmpty()) r = 0;
      break;
    default: break;
  }
  if (r == 0 && !pathValid_) RefreshCursor();
  return r;
}

void TBTree::RefreshCursor() {
  std::memcpy(searchKey_.data(), readKey_.data(), static_cast<size_t>(maxKeySize_));
  modifiers_.clear();
  PrepareOptimizedKey(searchKey_.data());
  if (SearchPath(0, true, TBias::First) != 0) DBLogger().Log("BTree", "Failure of internal refresh to cursor");
}

// A valid path at the cursor; false when there is none to restore.
bool TBTree::EnsurePath() {
  if (pathValid_) return true;
  if (!cursorKeyValid_) return false;
  RefreshCursor();
  return pathValid_;
}

bool TBTree::Next() {
  CheckOpen("TBTree.Next");
  if (!pathValid_) {
    if (!cursorKeyValid_) return false;
    std::memcpy(searchKey_.data(), readKey_.data(), static_cast<size_t>(maxKeySize_));
    modifiers_.clear();
    PrepareOptimizedKey(searchKey_.data());
    int32_t r = SearchPath(0, false, TBias::First);
    if (Leaf().Cursor >= Leaf().Used()) return false;
    if (r != 0) return true;  // the cursor entry went; the cursor stands on the one after it
  }
  TNode& leaf = Leaf();
  if (leaf.IsEmpty()) return false;
  if (leaf.NextKey()) {
    RememberCursor();
    return true;
  }
  if (!AdvancePath()) {
    leaf.Cursor = leaf.Used() - maxKeySize_;
    return false;
  }
  RememberCursor();
  return true;
}

bool TBTree::Prior() {
  CheckOpen("TBTree.Prior");
  if (!pathValid_) {
    if (!cursorKeyValid_) return false;
    std::memcpy(searchKey_.data(), readKey_.data(), static_cast<size_t>(maxKeySize_));
    modifiers_.clear();
    PrepareOptimizedKey(searchKey_.data());
    SearchPath(0, false, TBias::First);
  }
  TNode& leaf = Leaf();
  if (leaf.IsEmpty()) return false;
  if (leaf.Cursor > leaf.Used()) leaf.Cursor = leaf.Used();
  if (leaf.Cursor > 0) {
    leaf.Cursor -= maxKeySize_;
    RememberCursor();
    return true;
  }
  if (!RetreatPath()) return false;
  RememberCursor();
  return true;
}

// ---- Record numbers --------------------------------------------------------------------

int64_t TBTree::GetRecordCount(bool Refresh) {
  CheckOpen("TBTree.GetRecordCount");
  if (!pathValid_ || nodes_.empty() || (Refresh && nodes_[0]->Address != *root_)) {
    ReReadPath();
    if (nodes_[0]->Address != *root_) DBLogger().IncCounter("ROOTADDRNOTVALID", 1);
  }
  TNode& root = *nodes_[0];
  if (root.IsEmpty()) return 0;
  return root.CountRecords(-1);
}

int64_t TBTree::GetRecNo() {
  CheckOpen("TBTree.GetRecNo");
  if (!EnsurePath()) return 0;
  int64_t n = heldBefore_;
  int32_t depth = PathCount();
  if (n < 0) {
    // The records left of the path above the leaf; kept until the path or a node on it changes.
    // Below the root a node's records are its parent entry's count (checked against its
    // entries when it was read, kept so by every change): from a position past its middle
    // the entries right of the path are the fewer to add up.
    n = 0;
    for (int32_t l = 0; l < depth - 1; ++l) {
      const TNode& node = *nodes_[static_cast<size_t>(l)];
      const int32_t pos = insertPos_[static_cast<size_t>(l)];
      if (l > 0 && pos > node.Used() / 2) {
        const TNode& parent = *nodes_[static_cast<size_t>(l) - 1];
        n += static_cast<int64_t>(parent.EntryCount(insertPos_[static_cast<size_t>(l) - 1])) - node.CountRecordsFrom(pos);
      } else if (pos > 0) {
        n += node.CountRecords(pos - maxKeySize_);
      }
    }
    heldBefore_ = n;
  }
  TNode& leaf = Leaf();
  if (leaf.IsEmpty()) return 0;
  return n + std::min(leaf.Cursor, leaf.Used() - maxKeySize_) / maxKeySize_ + 1;
}

uint32_t TBTree::GetAddrOfRecNo(int64_t N) {
  CheckOpen("TBTree.GetAddrOfRecNo");
  ReReadPath();
  if (nodes_[0]->IsEmpty()) return 0;
  if (N < 0) N = 0;
  int32_t depth = PathCount();
  for (int32_t l = 0; l < depth - 1; ++l) {
    TNode& node = *nodes_[static_cast<size_t>(l)];
    int64_t before = 0;
    int32_t p = 0;
    for (; p + maxKeySize_ < node.Used(); p += maxKeySize_) {
      int64_t c = node.EntryCount(p);
      if (before + c >= N) break;
      before += c;
    }
    uint32_t child = node.EntryAddress(p);
    N -= before;
    if (N < 0) RaiseIndexCorrupt("TBTree.GetAddrOfRecNo", "invalid recno in getaddr of recno", node.Address);
    insertPos_[static_cast<size_t>(l)] = p;
    ReadChild(l + 1, child);
  }
  TNode& leaf = Leaf();
  int64_t k = N <= 1 ? 1 : std::min<int64_t>(N, leaf.KeyCount());
  leaf.Cursor = static_cast<int32_t>((k - 1) * maxKeySize_);
  insertPos_.back() = leaf.Cursor;
  uint32_t a = leaf.EntryAddress(leaf.Cursor);
  if (a == 0) RaiseIndexCorrupt("TBTree.GetAddrOfRecNo", "invalid address returned from searchbyrecno", leaf.Address);
  pathValid_ = true;
  RememberCursor();
  return a;
}

uint32_t TBTree::GetRecordAddress() {
  CheckOpen("TBTree.GetRecordAddress");
  if (nodes_.empty() || !Leaf().IsLeaf())
    RaiseDatabaseError(err::InternalError, "TBTree.GetRecordAddress", "Attempt to read record address from non-leaf node");
  return Leaf().GetRecordAddress();
}

bool TBTree::CursorOn(const uint8_t* Entry) const {
  if (!open_ || !pathValid_ || !cursorKeyValid_ || nodes_.empty() || Entry == nullptr) return false;
  const TNode& leaf = *nodes_.back();
  if (leaf.Address == 0 || !leaf.IsLeaf() || leaf.Cursor < 0 || leaf.Cursor >= leaf.Used()) return false;
  // Word by word (the last word ends with the entry), most often different in the key at once.
  const uint8_t* a = leaf.Entry(leaf.Cursor);
  const int32_t m = maxKeySize_;
  if (m < 8) return std::memcmp(a, Entry, static_cast<size_t>(m)) == 0;
  uint64_t x, y;
  for (int32_t i = 0; i + 8 <= m; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, Entry + i, 8);
    if (x != y) return false;
  }
  std::memcpy(&x, a + m - 8, 8);
  std::memcpy(&y, Entry + m - 8, 8);
  return x == y;
}

bool TBTree::CursorOnRecord(const uint8_t* RecBuf, uint32_t Address) {
  if (!open_ || !pathValid_ || !cursorKeyValid_ || nodes_.empty() || RecBuf == nullptr) return false;
  const TNode& leaf = *nodes_.back();
  if (leaf.Address == 0 || !leaf.IsLeaf() || leaf.Cursor < 0 || leaf.Cursor >= leaf.Used()) return false;
  if (leaf.EntryAddress(leaf.Cursor) != Address) return false;
  return RecordHasKey(RecBuf, leaf.Entry(leaf.Cursor));
}

// Compares Entry, past its header, with the key BuildKeyFromRecBuf makes of RecBuf (and
// raises as it does) without making it: the null bitmap, each present field's value (texts
// after their length) and zeros to the end of the slot.
bool TBTree::RecordHasKey(const uint8_t* RecBuf, const uint8_t* Entry) {
  const int32_t m = maxKeySize_;
  const int32_t bitmapSize = KeyFields.KeyDataOffset;
  uint8_t bitmap[8] = {};
  int32_t pos = kEntryHeaderSize + bitmapSize;
  bool match = true;  // every field is looked at: a record Build would refuse raises
  auto same = [](const uint8_t* A, const uint8_t* B, int32_t N) {
    if (N == 4) return GetU32(A) == GetU32(B);
    if (N > 8) return std::memcmp(A, B, static_cast<size_t>(N)) == 0;
    for (int32_t i = 0; i < N; ++i)
      if (A[i] != B[i]) return false;
    return true;
  };
  for (int32_t i = 0; i < KeyFields.Count(); ++i) {
    const TKeyFieldItem& f = *KeyFields[i];
    if (RecBuf[f.NullFlagOffset] != 1) continue;
    const int32_t len = f.SizeMarkerOffset >= 1 ? GetU16(RecBuf + f.SizeMarkerOffset) : f.FieldSize;
    if (len > f.FieldSize) RaiseDatabaseError(err::FileCorrupt, "TBTree.BuildKeyFromRecBuf", "size marker above the field size");
    const bool text = IsStringKeyType(f.DataType);
    if (pos + len + (text ? 2 : 0) > m) RaiseDatabaseError(err::InternalError, "TBTree.BuildKeyFromRecBuf", "KeySize out of range");
    if (text) {
      match = match && GetU16(Entry + pos) == len;
      pos += 2;
    }
    match = match && same(Entry + pos, RecBuf + f.RecBufOffset, len);
    pos += len;
    bitmap[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
  }
  if (!match || !same(Entry + kEntryHeaderSize, bitmap, std::min(bitmapSize, 8))) return false;
  for (int32_t p = pos; p < m; ++p)
    if (Entry[p] != 0) return false;
  return true;
}

uint8_t* TBTree::GetCurrentKeyBuf() {
  if (!cursorKeyValid_ || nodes_.empty() || !pathValid_)
    RaiseDatabaseError(err::InternalError, "TBTree.GetCurrentKeyBuf", "CurrentKeyCursor is invalid");
  return Leaf().GetCurrentKey();
}

}  // namespace sarnov
