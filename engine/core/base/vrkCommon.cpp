#include "engine/core/base/vrkCommon.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/core/base/vrkError.h"

namespace sarnov {

// ---- Compares ------------------------------------------------------------------------------

bool SameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  // Names are mostly looked up as they were written: equal bytes answer at once.
  if (A == B) return true;
  for (size_t i = 0; i < A.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

int32_t CompareFloat(double A, double B) {
  if (A < B) return -1;
  if (A > B) return 1;
  return 0;
}

int32_t CompareValues(const void* A, const void* B) {
  const auto a = reinterpret_cast<uintptr_t>(A);
  const auto b = reinterpret_cast<uintptr_t>(B);
  return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t CompareValues(int64_t A, int64_t B) { return A < B ? -1 : (A > B ? 1 : 0); }

namespace {

// Root collators, one pair per thread: [0] case-sensitive (tertiary), [1] secondary.
class TCollators {
public:
  TCollators() {
    for (int i = 0; i < 2; ++i) {
      UErrorCode status = U_ZERO_ERROR;
      coll_[i] = ucol_open("", &status);
      if (U_FAILURE(status) || !coll_[i]) {
        coll_[i] = nullptr;
        continue;
      }
      ucol_setStrength(coll_[i], i == 0 ? UCOL_TERTIARY : UCOL_SECONDARY);
    }
  }
  ~TCollators() {
    for (auto* c : coll_)
      if (c) ucol_close(c);
  }
  const UCollator* Get(bool caseInsensitive) const { return coll_[caseInsensitive ? 1 : 0]; }

private:
  UCollator* coll_[2] = {nullptr, nullptr};
};

const UCollator* Collator(bool caseInsensitive) {
  thread_local TCollators collators;
  return collators.Get(caseInsensitive);
}

// Texts of ASCII letters, digits and spaces only (most keys) collate in the root collation as
// the sequences of their characters' primary weights (space, then the digits, then the
// letters, a letter's two cases alike), then, at tertiary strength, by the first difference
// in case (lower case first): no contraction, expansion or ignorable character among them.
// That order is compared here without ICU. The ranks are confirmed with ICU once; should
// the library order them otherwise, every compare goes to ICU.
class TPlainRanks {
public:
  TPlainRanks() {
    std::string order = " 0123456789";
    for (char c = 'a'; c <= 'z'; ++c) order += c;
    for (size_t i = 0; i < order.size(); ++i) {
      const auto c = static_cast<uint8_t>(order[i]);
      rank_[c] = static_cast<uint8_t>(i + 1);
      if (c >= 'a' && c <= 'z') rank_[c - 32] = rank_[c];
    }
    valid_ = Confirm(order);
  }
  bool Plain(const uint8_t* P, size_t N) const { return valid_ && IsPlainText(rank_, P, N); }
  // Two plain texts (Plain of each true).
  int32_t ComparePlain(const uint8_t* A, size_t La, const uint8_t* B, size_t Lb, bool CaseInsensitive) const {
    return ComparePlainText(rank_, A, La, B, Lb, CaseInsensitive);
  }
  const uint8_t* Ranks() const { return valid_ ? rank_ : nullptr; }
  // -1, 0 or 1, or kTextNotPlain when either text holds another character (or ICU differs).
  // Whole texts are looked at: a character further on could join an earlier one in ICU.
  int32_t Compare(const uint8_t* A, size_t La, const uint8_t* B, size_t Lb, bool CaseInsensitive) const {
    if (!Plain(A, La) || !Plain(B, Lb)) return kTextNotPlain;
    return ComparePlain(A, La, B, Lb, CaseInsensitive);
  }

private:
  static int32_t Icu(const UCollator* C, const std::string& A, const std::string& B) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = ucol_strcollUTF8(C, A.data(), static_cast<int32_t>(A.size()), B.data(),
                                                static_cast<int32_t>(B.size()), &status);
    if (U_FAILURE(status)) return kTextNotPlain;
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
  }
  bool Confirm(const std::string& Order) const {
    const UCollator* tertiary = Collator(false);
    const UCollator* secondary = Collator(true);
    if (!tertiary || !secondary) return false;
    for (size_t i = 0; i + 1 < Order.size(); ++i) {
      const std::string a(1, Order[i]), b(1, Order[i + 1]);
      if (Icu(secondary, a, b) != -1 || Icu(tertiary, a, b) != -1) return false;
    }
    for (char c = 'a'; c <= 'z'; ++c) {
      const std::string lower(1, c), upper(1, static_cast<char>(c - 32));
      if (Icu(secondary, lower, upper) != 0 || Icu(tertiary, lower, upper) != -1) return false;
    }
    // Spaces weigh as characters (not ignored), the first difference decides, case last.
    return Icu(secondary, "a b", "ab") == -1 && Icu(secondary, "a9", "aa") == -1 && Icu(secondary, "b", "ab") == 1 &&
           Icu(secondary, "ab", "abc") == -1 && Icu(tertiary, "aB", "Ab") == -1 && Icu(tertiary, "Ab", "ab") == 1 &&
           Icu(tertiary, "ab", "Ac") == -1;
  }
  uint8_t rank_[256] = {};
  bool valid_ = false;
};

const TPlainRanks& PlainRanks() {
  static const TPlainRanks ranks;
  return ranks;
}

inline int32_t Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int32_t ByteCompare(const uint8_t* a, size_t la, const uint8_t* b, size_t lb) {
  const size_t n = std::min(la, lb);
  const int r = n ? std::memcmp(a, b, n) : 0;
  if (r != 0) return Sign(r);
  return CompareValues(static_cast<int64_t>(la), static_cast<int64_t>(lb));
}

int32_t CollationResult(UCollationResult r) {
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

size_t TextLength(const void* buf, int32_t len) {
  if (!buf || len <= 0) return 0;
  return strnlen(static_cast<const char*>(buf), static_cast<size_t>(len));
}

}  // namespace

int32_t ComparePlainTextANSI(const uint8_t* A, size_t La, const uint8_t* B, size_t Lb, bool CaseInsensitive) {
  return PlainRanks().Compare(A, La, B, Lb, CaseInsensitive);
}
bool IsPlainTextANSI(const uint8_t* P, size_t N) { return PlainRanks().Plain(P, N); }
const uint8_t* PlainTextRanks() { return PlainRanks().Ranks(); }
int32_t CompareKnownPlainTextANSI(const uint8_t* A, size_t La, const uint8_t* B, size_t Lb, bool CaseInsensitive) {
  return PlainRanks().ComparePlain(A, La, B, Lb, CaseInsensitive);
}

int32_t CompareTextANSI(const void* Buf1, const void* Buf2, int32_t Len1, int32_t Len2,
                        bool CaseInsensitive, bool Partial) {
  size_t l1 = TextLength(Buf1, Len1);
  size_t l2 = TextLength(Buf2, Len2);
  if (Partial) {
    const size_t n = static_cast<size_t>(std::max(0, std::min(Len1, Len2)));
    l1 = std::min(l1, n);
    l2 = std::min(l2, n);
  }
  int32_t r = PlainRanks().Compare(static_cast<const uint8_t*>(Buf1), l1, static_cast<const uint8_t*>(Buf2), l2,
                                    CaseInsensitive);
  if (r != kTextNotPlain) {
    if (r != 0 || Partial) return r;
    return CompareValues(int64_t{Len1}, int64_t{Len2});
  }
  const UCollator* coll = Collator(CaseInsensitive);
  if (coll) {
    UErrorCode status = U_ZERO_ERROR;
    r = CollationResult(ucol_strcollUTF8(coll, static_cast<const char*>(Buf1), static_cast<int32_t>(l1),
                                         static_cast<const char*>(Buf2), static_cast<int32_t>(l2),
                                         &status));
    if (U_FAILURE(status))
      r = ByteCompare(static_cast<const uint8_t*>(Buf1), l1, static_cast<const uint8_t*>(Buf2), l2);
  } else {
    r = ByteCompare(static_cast<const uint8_t*>(Buf1), l1, static_cast<const uint8_t*>(Buf2), l2);
  }
  if (r != 0 || Partial) return r;
  return CompareValues(int64_t{Len1}, int64_t{Len2});
}

int32_t CompareTextASCII(const void* Buf1, const void* Buf2, int32_t Len1, int32_t Len2,
                         bool CaseInsensitive, bool Partial) {
  const auto* a = static_cast<const uint8_t*>(Buf1);
  const auto* b = static_cast<const uint8_t*>(Buf2);
  const int32_t n = std::max(0, std::min(Len1, Len2));
  int32_t r = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint8_t ca = a[i];
    uint8_t cb = b[i];
    if (CaseInsensitive) {
      if (ca >= 'a' && ca <= 'z') ca = static_cast<uint8_t>(ca - 32);
      if (cb >= 'a' && cb <= 'z') cb = static_cast<uint8_t>(cb - 32);
    }
    if (ca != cb) {
      r = ca < cb ? -1 : 1;
      break;
    }
    if (ca == 0) break;
  }
  if (r != 0 || Partial) return r;
  return CompareValues(int64_t{Len1}, int64_t{Len2});
}

int32_t CompareWideBuffers(const void* Buf1, const void* Buf2, int32_t Len1, int32_t Len2,
                           bool CaseInsensitive, bool Partial) {
  if (Partial) Len1 = Len2 = std::min(Len1, Len2);
  const size_t n1 = Len1 > 0 ? static_cast<size_t>(Len1) / 2 : 0;
  const size_t n2 = Len2 > 0 ? static_cast<size_t>(Len2) / 2 : 0;
  std::u16string s1(n1, u'\0'), s2(n2, u'\0');
  if (n1) std::memcpy(s1.data(), Buf1, n1 * 2);
  if (n2) std::memcpy(s2.data(), Buf2, n2 * 2);
  const UCollator* coll = Collator(CaseInsensitive);
  if (!coll) {
    const size_t n = std::min(n1, n2);
    for (size_t i = 0; i < n; ++i)
      if (s1[i] != s2[i]) return s1[i] < s2[i] ? -1 : 1;
    return CompareValues(static_cast<int64_t>(n1), static_cast<int64_t>(n2));
  }
  return CollationResult(ucol_strcoll(coll, reinterpret_cast<const UChar*>(s1.data()),
                                      static_cast<int32_t>(n1),
                                      reinterpret_cast<const UChar*>(s2.data()),
                                      static_cast<int32_t>(n2)));
}

TCompareTextFunc CompareTextFunc(TSortOrder Order) {
  return Order == TSortOrder::soASCII ? &CompareTextASCII : &CompareTextANSI;
}

int32_t CoreDataSize(TFieldType FieldType) {
  switch (FieldType) {
    case TFieldType::ftString:
    case TFieldType::ftSmallint:
    case TFieldType::ftWord:
    case TFieldType::ftWideString:
      return 2;
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return 4;
    case TFieldType::ftBoolean:
      return 1;
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime:
      return 8;
    default:
      throw std::runtime_error("Error in setting CoreDataSize - field type not found: " +
                               std::string(FieldTypeName(FieldType)));
  }
}

int32_t TableHeaderSize(int32_t IndexCount) {
  const int64_t x = 48 + 6 * int64_t{IndexCount};
  if (x > 256) throw std::runtime_error("Debug check -  header size <> 256");
  return 256;
}

// ---- System texts --------------------------------------------------------------------------

std::string AddTrailingBackslash(std::string_view Path) {
  std::string s(Path);
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

std::string GetWindowsUserName() {
  struct passwd pw {};
  struct passwd* result = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) != 0 || !result || !pw.pw_name)
    return {};
  std::string name = pw.pw_name;
  if (name.size() > 255) name.resize(255);
  return name;
}

std::string GetWindowsComputerName() {
  char buf[257] = {};
  if (gethostname(buf, 256) != 0) return {};
  buf[256] = 0;
  return buf;
}

std::string GetWindowsVersionText() {
  struct utsname u {};
  if (uname(&u) != 0) return "unknown";
  return Format("%s:  %s  %s", {u.sysname, u.release, u.version});
}

std::string GetSystemErrorText(int ErrorCode) {
  static const char* const kUnknown = "The error type could not be determined";
  if (ErrorCode == 0) return kUnknown;
  char buf[256];
  const char* text = strerror_r(ErrorCode, buf, sizeof buf);
  if (!text || !*text || std::strncmp(text, "Unknown error", 13) == 0) return kUnknown;
  return text;
}

std::string GetSystemErrorText() { return GetSystemErrorText(errno); }

uint32_t CurrentTickCount() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void StringToWideBuf(std::string_view S, char16_t* Dest, int32_t Size) {
  if (!Dest || Size <= 0) return;
  std::u16string w;
  w.reserve(S.size());
  const auto* p = reinterpret_cast<const uint8_t*>(S.data());
  const size_t n = S.size();
  size_t i = 0;
  while (i < n) {
    uint32_t c = p[i];
    size_t len = 1;
    uint32_t min = 0;
    if (c >= 0xF0 && c <= 0xF4) { len = 4; c &= 0x07; min = 0x10000; }
    else if (c >= 0xE0) { len = 3; c &= 0x0F; min = 0x800; }
    else if (c >= 0xC2 && c <= 0xDF) { len = 2; c &= 0x1F; min = 0x80; }
    else if (c >= 0x80) { len = 0; }
    if (len == 0 || i + len > n) {
      w.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    if (!ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      w.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      w.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      w.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      w.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  size_t count = std::min(w.size(), static_cast<size_t>(Size - 1));
  // never keep half of a surrogate pair
  if (count > 0 && count < w.size() && w[count - 1] >= 0xD800 && w[count - 1] <= 0xDBFF) --count;
  std::copy(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(count), Dest);
  std::fill(Dest + count, Dest + Size, u'\0');
}

// ---- Lists ---------------------------------------------------------------------------------

void SemicolonListToStrings(std::string_view Text, std::vector<std::string>& Strings) {
  Strings.clear();
  if (Text.empty()) return;
  size_t start = 0;
  for (;;) {
    const size_t p = Text.find(';', start);
    if (p == std::string_view::npos) {
      if (start < Text.size()) Strings.emplace_back(Text.substr(start));
      break;
    }
    Strings.emplace_back(Text.substr(start, p - start));
    start = p + 1;
  }
}

int32_t BinarySearchPointer(const std::vector<void*>& Items, const void* P) {
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(Items.size()) - 1;
  while (hi >= lo) {
    const int64_t mid = (lo + hi) / 2;
    const int32_t d = CompareValues(Items[static_cast<size_t>(mid)], P);
    if (d < 0) lo = mid + 1;
    else if (d > 0) hi = mid - 1;
    else return static_cast<int32_t>(mid);
  }
  return -1;
}

void TCompoundList::Add(void* A, void* B) {
  First.push_back(A);
  Second.push_back(B);
}

void TCompoundList::Clear() {
  First.clear();
  Second.clear();
  Sorted = false;
}

void TCompoundList::Release() {
  std::vector<void*>().swap(First);
  std::vector<void*>().swap(Second);
  Sorted = false;
}

int32_t TCompoundList::GetCount() const {
  if (First.size() != Second.size())
    throw std::logic_error("Compound list - list counts do no match");
  return static_cast<int32_t>(First.size());
}

int32_t TCompoundList::IndexOf(const void* P) const {
  if (Sorted) return BinarySearchPointer(First, P);
  const auto it = std::find(First.begin(), First.end(), P);
  return it == First.end() ? -1 : static_cast<int32_t>(it - First.begin());
}

void TSortedList::Add(void* P) {
  items_.push_back(P);
  sorted_ = false;
}

void TSortedList::Delete(int32_t Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= items_.size())
    throw std::out_of_range("TSortedList index out of range");
  items_.erase(items_.begin() + Index);  // removing keeps the order
}

void TSortedList::Clear() {
  items_.clear();
  sorted_ = false;
}

void TSortedList::Sort(TCompare Compare) {
  if (items_.size() < 101) {
    sorted_ = false;
    return;
  }
  if (Compare)
    std::stable_sort(items_.begin(), items_.end(), [&](void* a, void* b) { return Compare(a, b) < 0; });
  else
    std::sort(items_.begin(), items_.end(), [](void* a, void* b) { return CompareValues(a, b) < 0; });
  sorted_ = true;
}

int32_t TSortedList::IndexOf(const void* P) const {
  if (sorted_) return BinarySearchPointer(items_, P);
  const auto it = std::find(items_.begin(), items_.end(), P);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}

// ---- TVrkBaseHash --------------------------------------------------------------------------

TVrkBaseHash::TVrkBaseHash(int32_t Buckets, int32_t KeySize, int32_t Capacity) {
  if (Capacity > Buckets) throw std::logic_error("Hash key max is greater than hash size");
  if (Buckets < 0 || KeySize < 0 || Capacity < 0) throw std::invalid_argument("Negative hash size");
  buckets_.assign(static_cast<size_t>(Buckets), nullptr);
  freeSlots_.resize(static_cast<size_t>(Capacity));
  for (int32_t i = 0; i < Capacity; ++i) freeSlots_[static_cast<size_t>(i)] = Capacity - 1 - i;
  freeTop_ = Capacity - 1;
  capacity_ = Capacity;
  keySize_ = KeySize;
  entries_.resize(static_cast<size_t>(Capacity));
  keyStore_.assign(static_cast<size_t>(Capacity) * static_cast<size_t>(KeySize), 0);
}

TVrkBaseHash::~TVrkBaseHash() = default;

uint32_t TVrkBaseHash::HashKey(const void* Key, int32_t KeyLen) const {
  uint32_t h = 0;
  const auto* k = static_cast<const uint8_t*>(Key);
  for (int32_t i = 0; i < KeyLen; ++i) h = ((h << 2) | (h >> 30)) ^ k[i];
  return h % static_cast<uint32_t>(buckets_.size());
}

bool TVrkBaseHash::Matches(const THashEntry& E, const uint8_t* Key, int32_t KeyLen) const {
  if (KeyLen > keySize_ || KeyLen < 0) return false;
  if (KeyLen > 0 && std::memcmp(E.Key, Key, static_cast<size_t>(KeyLen)) != 0) return false;
  return KeyLen == keySize_ || E.Key[KeyLen] == 0;
}

void TVrkBaseHash::Add(const void* Key, int32_t KeyLen, uint32_t Data) {
  if (KeyLen < 0 || KeyLen > keySize_) throw std::invalid_argument("Hash key is longer than the key size");
  if (freeTop_ < 0 || buckets_.empty()) throw std::logic_error("BaseHash is full");
  const int32_t slot = freeSlots_[static_cast<size_t>(freeTop_)];
  THashEntry& e = entries_[static_cast<size_t>(slot)];
  e.Key = keyStore_.data() + static_cast<size_t>(slot) * static_cast<size_t>(keySize_);
  std::memset(e.Key, 0, static_cast<size_t>(keySize_));
  if (KeyLen > 0) std::memcpy(e.Key, Key, static_cast<size_t>(KeyLen));
  e.Slot = slot;
  e.Data = Data;
  const uint32_t b = HashKey(Key, KeyLen);
  e.Next = buckets_[b];
  buckets_[b] = &e;
  --freeTop_;
  ++count_;
}

const THashEntry* TVrkBaseHash::Find(const void* Key, int32_t KeyLen) const {
  if (buckets_.empty() || KeyLen > keySize_ || KeyLen < 0) return nullptr;
  const auto* k = static_cast<const uint8_t*>(Key);
  for (const THashEntry* e = buckets_[HashKey(Key, KeyLen)]; e; e = e->Next)
    if (Matches(*e, k, KeyLen)) return e;
  return nullptr;
}

void TVrkBaseHash::Remove(const void* Key, int32_t KeyLen) {
  if (buckets_.empty() || KeyLen > keySize_ || KeyLen < 0) return;
  const auto* k = static_cast<const uint8_t*>(Key);
  THashEntry** link = &buckets_[HashKey(Key, KeyLen)];
  for (THashEntry* e = *link; e; link = &e->Next, e = e->Next) {
    if (!Matches(*e, k, KeyLen)) continue;
    *link = e->Next;
    e->Next = nullptr;
    freeSlots_[static_cast<size_t>(++freeTop_)] = e->Slot;
    --count_;
    return;
  }
}

void TVrkBaseHash::FindMatches(const void* Key, int32_t KeyLen, std::vector<uint32_t>& List) const {
  if (buckets_.empty()) return;
  const auto* k = static_cast<const uint8_t*>(Key);
  const uint32_t b = Key ? HashKey(Key, KeyLen) : 0;
  for (const THashEntry* e = buckets_[b]; e; e = e->Next)
    if (!Key || Matches(*e, k, KeyLen)) List.push_back(e->Data);
}

void TVrkBaseHash::Clear() {
  entries_.clear();
  entries_.shrink_to_fit();
  keyStore_.clear();
  keyStore_.shrink_to_fit();
  buckets_.clear();
  freeSlots_.clear();
  freeTop_ = -1;
  capacity_ = 0;
  count_ = 0;
}

// ---- THashCollection -------------------------------------------------------------------------

void THashCollectionItem::SetKey(uint32_t A, uint32_t B) {
  if (inHash_ && collection_) collection_->Unhash(this);
  std::memcpy(key_, &A, 4);
  std::memcpy(key_ + 4, &B, 4);
  keyValid_ = 1;
}

THashCollection::THashCollection() : hash_(std::make_unique<TVrkBaseHash>(1000, 8, 1000)) {}

THashCollection::~THashCollection() = default;

THashCollectionItem* THashCollection::Add(std::unique_ptr<THashCollectionItem> Item) {
  if (!Item) throw std::invalid_argument("THashCollection::Add without an item");
  Item->id_ = nextId_++;
  Item->collection_ = this;
  Item->inHash_ = false;
  THashCollectionItem* raw = Item.get();
  byId_[raw->id_] = raw;
  items_.push_back(std::move(Item));
  return raw;
}

void THashCollection::Delete(int32_t Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= items_.size())
    throw std::out_of_range("THashCollection index out of range");
  THashCollectionItem* item = items_[static_cast<size_t>(Index)].get();
  Unhash(item);
  byId_.erase(item->id_);
  items_.erase(items_.begin() + Index);
}

void THashCollection::Remove(THashCollectionItem* Item) {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == Item) {
      Delete(static_cast<int32_t>(i));
      return;
    }
}

THashCollectionItem* THashCollection::FindItemID(uint32_t ID) const {
  const auto it = byId_.find(ID);
  return it == byId_.end() ? nullptr : it->second;
}

void THashCollection::Unhash(THashCollectionItem* Item) {
  if (!Item->inHash_) return;
  hash_->Remove(Item->key_, 8);
  Item->inHash_ = false;
}

void THashCollection::Rebuild() {
  const auto count = static_cast<int32_t>(items_.size());
  const int32_t size = count >= 500 ? 2 * count : 1000;
  hash_ = std::make_unique<TVrkBaseHash>(size, 8, size);
  for (auto& item : items_) {
    item->inHash_ = false;
    if (item->keyValid_) {
      hash_->Add(item->key_, 8, item->id_);
      item->inHash_ = true;
    }
  }
}

void THashCollection::AddToHash(THashCollectionItem* Item) {
  if (!Item || Item->collection_ != this) throw std::invalid_argument("Item is not in this collection");
  Unhash(Item);
  if (hash_->IsFull()) Rebuild();
  if (Item->inHash_) Unhash(Item);  // the rebuild may have put it back already
  hash_->Add(Item->key_, 8, Item->id_);
  Item->inHash_ = true;
  Item->keyValid_ = 1;
}

void THashCollection::RemoveFromHash(THashCollectionItem* Item) {
  if (!Item || Item->collection_ != this) return;
  Unhash(Item);
  Item->keyValid_ = 0;
}

THashCollectionItem* THashCollection::FindItem(const uint8_t Key[8]) const {
  const THashEntry* e = hash_->Find(Key, 8);
  return e ? FindItemID(e->Data) : nullptr;
}

THashCollectionItem* THashCollection::FindItem(uint32_t A, uint32_t B) const {
  uint8_t key[8];
  std::memcpy(key, &A, 4);
  std::memcpy(key + 4, &B, 4);
  return FindItem(key);
}

void THashCollection::Clear() {
  items_.clear();
  byId_.clear();
  hash_ = std::make_unique<TVrkBaseHash>(1000, 8, 1000);
}

// ---- LIKE ------------------------------------------------------------------------------------

namespace {

size_t Utf8CharLen(std::string_view s, size_t i) {
  const auto lead = static_cast<uint8_t>(s[i]);
  size_t want = 1;
  if (lead >= 0xF0 && lead <= 0xF7) want = 4;
  else if (lead >= 0xE0) want = 3;
  else if (lead >= 0xC0) want = 2;
  size_t n = 1;
  while (n < want && i + n < s.size() && (static_cast<uint8_t>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

bool MatchLike(std::string_view Text, std::string_view Pattern) {
  // both sides end at a zero byte, as the engine's texts do
  if (const size_t z = Text.find('\0'); z != std::string_view::npos) Text = Text.substr(0, z);
  if (const size_t z = Pattern.find('\0'); z != std::string_view::npos) Pattern = Pattern.substr(0, z);
  size_t s = 0, p = 0;
  size_t star = std::string_view::npos;  // position of the last '%' seen
  size_t mark = 0;                       // text position that '%' is currently matched up to
  while (s < Text.size()) {
    if (p < Pattern.size() && Pattern[p] == '%') {
      star = p++;
      mark = s;
      continue;
    }
    if (p < Pattern.size() && Pattern[p] == '_') {
      s += Utf8CharLen(Text, s);
      ++p;
      continue;
    }
    if (p < Pattern.size() && Pattern[p] == Text[s]) {
      ++s;
      ++p;
      continue;
    }
    if (star == std::string_view::npos) return false;
    // let the last '%' take one more character and retry after it
    mark += Utf8CharLen(Text, mark);
    s = mark;
    p = star + 1;
  }
  while (p < Pattern.size() && Pattern[p] == '%') ++p;
  return p == Pattern.size();
}

}  // namespace sarnov
