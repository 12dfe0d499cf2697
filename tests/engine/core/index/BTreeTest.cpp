// Key comparison, key building, FindKey modes, the split node image, bulk reads and the
// refusal of damaged nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "IndexTestSupport.h"
#include "engine/core/index/vrkLeafPass.h"
#include "engine/core/index/vrkPlainText.h"
#include "engine/core/storage/vrkReadAhead.h"

using namespace sarnov;
using namespace sarnov::indextest;
using plat::data::Variant;
using plat::data::VariantArray;

namespace {

// A tree (not opened) over a key of the given fields, for building and comparing keys.
struct TKeyLab {
  TKeyLab(std::initializer_list<TKeyFieldItem> Fields, TSortOrder Order = TSortOrder::soANSI) {
    for (const auto& f : Fields) tree.KeyFields.Add()->Assign(f);
    tree.KeyFields.KeyDataOffset = KeyDataOffsetFor(tree.KeyFields.Count());
    m = CalcMaximumKeySize(tree.KeyFields) + tree.KeyFields.KeyDataOffset;
    tree.SetMaximumKeySize(m);
    tree.SetSortFunction(CompareTextFunc(Order));
  }
  std::vector<uint8_t> Key(const Variant& V, const TModifierList* Mods = nullptr) {
    tree.SetKeyFromVariants(V, Mods);
    return std::vector<uint8_t>(tree.SearchKey(), tree.SearchKey() + m);
  }
  int32_t Compare(const Variant& A, const Variant& B) {
    auto a = Key(A), b = Key(B);
    int32_t r = tree.CompareKeys(a.data(), b.data(), 0, nullptr, nullptr);
    // The prepared search key must agree with the entry comparison.
    tree.SetKeyFromVariants(A, nullptr);
    EXPECT_EQ(tree.CompareToOptimizedKey(0, b.data()), r);
    return r;
  }
  TBTree tree;
  int32_t m = 0;
};

TKeyFieldItem Field(TFieldType T, int32_t Size, bool Desc = false, bool CI = false) {
  TKeyFieldItem f;
  f.FieldName = "F";
  f.DataType = T;
  f.FieldSize = Size;
  f.Descending = Desc;
  f.CaseInsensitive = CI;
  return f;
}

int Sgn(int32_t V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

TEST(KeyCompare, EachTypeOrdersItsValues) {
  struct Case {
    const char* what;
    TKeyFieldItem field;
    TSortOrder order;
    Variant a, b;
    int expected;
  } cases[] = {
      {"ANSI", Field(TFieldType::ftString, 10), TSortOrder::soANSI, "abc", "abd", -1},
      {"ANSI longer", Field(TFieldType::ftString, 10), TSortOrder::soANSI, "abc", "ab", 1},
      {"ANSI case-insensitive", Field(TFieldType::ftString, 10, false, true), TSortOrder::soANSI, "ABC", "abc", 0},
      {"ANSI case-sensitive", Field(TFieldType::ftString, 10), TSortOrder::soANSI, "ABC", "abc", 1},
      {"ASCII", Field(TFieldType::ftString, 10), TSortOrder::soASCII, "ABC", "abc", -1},
      {"ASCII case-insensitive", Field(TFieldType::ftString, 10, false, true), TSortOrder::soASCII, "ABC", "abc", 0},
      {"descending", Field(TFieldType::ftString, 10, true), TSortOrder::soASCII, "abc", "abd", 1},
      {"WideString", Field(TFieldType::ftWideString, 20), TSortOrder::soANSI, Variant(u"abc"), Variant(u"abd"), -1},
      {"Smallint", Field(TFieldType::ftSmallint, 2), TSortOrder::soANSI, -5, 3, -1},
      {"Word", Field(TFieldType::ftWord, 2), TSortOrder::soANSI, 65535, 1, 1},
      {"Integer", Field(TFieldType::ftInteger, 4), TSortOrder::soANSI, -100000, 7, -1},
      {"AutoInc", Field(TFieldType::ftAutoInc, 4), TSortOrder::soANSI, 9, 9, 0},
      {"Boolean", Field(TFieldType::ftBoolean, 1), TSortOrder::soANSI, false, true, -1},
      {"Float", Field(TFieldType::ftFloat, 8), TSortOrder::soANSI, 2.5, -1e300, 1},
      {"Currency", Field(TFieldType::ftCurrency, 8), TSortOrder::soANSI, 1.25, 1.5, -1},
      {"DateTime", Field(TFieldType::ftDateTime, 8), TSortOrder::soANSI, Variant::FromDateTime(45000.5),
       Variant::FromDateTime(45000.25), 1},
      {"Date", Field(TFieldType::ftDate, 8), TSortOrder::soANSI, Variant::FromDateTime(1), Variant::FromDateTime(1), 0},
      {"BCD", Field(TFieldType::ftBCD, 8), TSortOrder::soANSI, Variant::FromCurrency(15000), Variant::FromCurrency(-20000), 1},
      {"null below a value", Field(TFieldType::ftInteger, 4), TSortOrder::soANSI, Variant::Null(), -7, -1},
      {"null above a value descending", Field(TFieldType::ftInteger, 4, true), TSortOrder::soANSI, Variant::Null(), -7, 1},
      {"two nulls", Field(TFieldType::ftInteger, 4), TSortOrder::soANSI, Variant::Null(), Variant(), 0},
  };
  for (auto& c : cases) {
    TKeyLab lab({c.field}, c.order);
    EXPECT_EQ(Sgn(lab.Compare(c.a, c.b)), c.expected) << c.what;
    EXPECT_EQ(Sgn(lab.Compare(c.b, c.a)), -c.expected) << c.what << " reversed";
  }
}

TEST(KeyCompare, ModifiersFieldCountAndTypesOutsideKeys) {
  TKeyLab lab({Field(TFieldType::ftInteger, 4), Field(TFieldType::ftInteger, 4)});
  auto entry = lab.Key(VariantArray{5, 5});
  for (uint8_t mod : {0, 2}) {
    TModifierList mods{1, mod};
    lab.tree.SetKeyFromVariants(VariantArray{5, 1000}, &mods);
    EXPECT_EQ(lab.tree.CompareToOptimizedKey(0, entry.data()), mod == 0 ? -1 : 1);
    auto key = lab.Key(VariantArray{5, 1000}, &mods);
    EXPECT_EQ(Sgn(lab.tree.CompareKeys(key.data(), entry.data(), 0, &mods, nullptr)), mod == 0 ? -1 : 1);
  }
  // Only the first field compared.
  auto other = lab.Key(VariantArray{5, 9});
  EXPECT_EQ(lab.tree.CompareKeys(other.data(), entry.data(), 1, nullptr, nullptr), 0);
  EXPECT_GT(lab.tree.CompareKeys(other.data(), entry.data(), 0, nullptr, nullptr), 0);
  // A Largeint cannot be a key field.
  TKeyLab bad({Field(TFieldType::ftInteger, 4)});
  auto a = bad.Key(1), b = bad.Key(2);
  bad.tree.KeyFields[0]->DataType = TFieldType::ftLargeint;
  std::string custom;
  EXPECT_EQ(ErrorCodeOf([&] { bad.tree.CompareKeys(a.data(), b.data(), 0, nullptr, nullptr); }, &custom), err::InternalError);
  EXPECT_EQ(custom, "Field type not found: " + std::string(FieldTypeName(TFieldType::ftLargeint)));
}

TEST(KeyCompare, NineFieldKeyIsClearedBetweenSearches) {
  std::vector<TKeyFieldItem> nine(9, Field(TFieldType::ftInteger, 4));
  TKeyLab lab({nine[0], nine[1], nine[2], nine[3], nine[4], nine[5], nine[6], nine[7], nine[8]});
  EXPECT_EQ(lab.tree.KeyFields.KeyDataOffset, 2);
  auto onlyFirst = lab.Key(VariantArray{3});
  lab.tree.SetKeyFromVariants(VariantArray{3, 1, 1, 1, 1, 1, 1, 1, 1}, nullptr);
  EXPECT_GT(lab.tree.CompareToOptimizedKey(0, onlyFirst.data()), 0);
  lab.tree.SetKeyFromVariants(VariantArray{3}, nullptr);
  EXPECT_EQ(lab.tree.CompareToOptimizedKey(0, onlyFirst.data()), 0);
}

TEST(KeyBuild, RecordBuffersAndVariantsStayInsideTheKey) {
  TKeyFieldItem s = Field(TFieldType::ftString, 5);
  s.NullFlagOffset = 14;
  s.SizeMarkerOffset = 15;
  s.RecBufOffset = 17;
  TKeyLab lab({s});
  std::vector<uint8_t> rec(32, 0);
  rec[0] = 1;
  rec[14] = 1;
  rec[15] = 3;
  std::memcpy(&rec[17], "abc", 3);
  std::vector<uint8_t> key(static_cast<size_t>(lab.m));
  lab.tree.GetKeyFromRecBuf(rec.data(), key.data(), nullptr);
  EXPECT_EQ(GetU16(key.data()), lab.m);
  EXPECT_EQ(key[10], 0x80);
  EXPECT_EQ(GetU16(key.data() + 11), 3);
  EXPECT_EQ(std::memcmp(key.data() + 13, "abc", 3), 0);
  rec[15] = 6;  // a size marker above the field size
  EXPECT_EQ(ErrorCodeOf([&] { lab.tree.SetKeyFromRecBuf(rec.data(), nullptr); }), err::FileCorrupt);
  // A text longer than the field is cut at a character boundary.
  auto cut = lab.Key(Variant("abcd\xC3\xA9"));
  EXPECT_EQ(GetU16(cut.data() + 11), 4);
  EXPECT_EQ(std::memcmp(cut.data() + 13, "abcd", 4), 0);
  TKeyLab wide({Field(TFieldType::ftWideString, 6)});
  auto w = wide.Key(Variant(u"abcdef"));
  EXPECT_EQ(GetU16(w.data() + 11), 6);
}

TEST(KeySize, CalcMaximumKeySizeTable) {
  struct Case {
    std::vector<TKeyFieldItem> fields;
    int32_t expected;
  } cases[] = {
      {{Field(TFieldType::ftInteger, 4)}, 15},
      {{Field(TFieldType::ftInteger, 4), Field(TFieldType::ftInteger, 4)}, 19},
      {{Field(TFieldType::ftString, 41), Field(TFieldType::ftInteger, 4)}, 58},
      {{Field(TFieldType::ftString, 483), Field(TFieldType::ftInteger, 4)}, 500},
      {{Field(TFieldType::ftBoolean, 1), Field(TFieldType::ftDateTime, 8), Field(TFieldType::ftWideString, 20)}, 42},
  };
  for (const auto& c : cases) {
    TKeyFields k;
    for (const auto& f : c.fields) k.Add()->Assign(f);
    EXPECT_EQ(CalcMaximumKeySize(k) + KeyDataOffsetFor(k.Count()), c.expected);
  }
}

// A non-unique Integer index (value plus record id) on 512-byte nodes.
struct TDupTree : TTreeFixture {
  TDupTree() : TTreeFixture(512) {
    MakeKeyFields(tree.KeyFields, 0, true);
    OpenTree(19);
  }
  void Add(int32_t Value, int32_t ID) {
    tree.SetKeyFromVariants(VariantArray{Value, ID}, nullptr);
    tree.SetRecordAddress(static_cast<uint32_t>(ID));
    ASSERT_EQ(tree.AddKey(), 0);
  }
};

// The compares of padded texts 16 bytes at a time agree with the bytewise ones: which bytes are
// plain, a plain text against any other (shared prefixes, case, length, bytes that are not
// plain, texts past 16 bytes), and the keys of short plain texts in their primary order.
TEST(KeyCompare, PlainTextBlocksAgreeWithTheBytewiseCompare) {
  const uint8_t* ranks = PlainTextRanks();
  ASSERT_NE(ranks, nullptr);
  std::vector<uint8_t> one(32, 'a');
  for (int b = 0; b < 256; ++b) {
    one[0] = static_cast<uint8_t>(b);
    EXPECT_EQ(IsShortPlainTextPadded(ranks, one.data(), 1), ranks[b] != 0) << "byte " << b;
    EXPECT_EQ(IsPlainTextPadded(ranks, one.data(), 1), ranks[b] != 0) << "byte " << b;
  }
  std::mt19937 rng(44);
  const std::string plain = " 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string other = std::string("-'!~\x7f\x01\xc3\xa9", 8) + std::string(1, '\0');
  auto pick = [&](const std::string& From) { return From[rng() % From.size()]; };
  auto text = [&](size_t N, bool Plain) {
    std::string t;
    for (size_t i = 0; i < N; ++i) t += Plain || rng() % 4 ? pick(plain) : pick(other);
    return t;
  };
  // Each text lies in a buffer of its own with 16 bytes of noise behind it.
  auto padded = [&](const std::string& T) {
    std::vector<uint8_t> b(T.begin(), T.end());
    for (size_t i = 0; i < kPlainTextPadding; ++i) b.push_back(static_cast<uint8_t>(rng()));
    return b;
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string a = text(rng() % 24, true);
    std::string b = a;
    switch (rng() % 5) {
      case 0: b = text(rng() % 24, rng() % 2); break;
      case 1: if (!b.empty()) b[rng() % b.size()] = rng() % 2 ? pick(plain) : pick(other); break;
      case 2: b += text(rng() % 6, rng() % 2); break;
      case 3: b.resize(b.size() / 2); break;
      case 4: for (char& c : b) if (std::isalpha(static_cast<unsigned char>(c)) && rng() % 3 == 0) c ^= 0x20; break;
    }
    const auto pa = padded(a), pb = padded(b);
    const auto* ua = reinterpret_cast<const uint8_t*>(a.data());
    const auto* ub = reinterpret_cast<const uint8_t*>(b.data());
    for (bool ci : {false, true}) {
      const int32_t expected = ComparePlainToText(ranks, ua, a.size(), ub, b.size(), ci);
      ASSERT_EQ(ComparePlainToTextPadded(ranks, pa.data(), a.size(), pb.data(), b.size(), ci), expected)
          << "'" << a << "' '" << b << "' ci " << ci;
    }
    const bool bPlain = IsPlainText(ranks, ub, b.size());
    ASSERT_EQ(IsPlainTextPadded(ranks, pb.data(), b.size()), bPlain) << "'" << b << "'";
    if (b.size() <= 16) {
      ASSERT_EQ(IsShortPlainTextPadded(ranks, pb.data(), b.size()), bPlain) << "'" << b << "'";
    }
    if (kPlainKeys && bPlain && a.size() <= 16 && b.size() <= 16) {
      ASSERT_EQ(ComparePlainKeys(PlainKeyOf(pa.data(), a.size()), PlainKeyOf(pb.data(), b.size())),
                ComparePlainText(ranks, ua, a.size(), ub, b.size(), true))
          << "'" << a << "' '" << b << "'";
    }
  }
}

// The fixture's tree on a key of a 24-byte name (root collation) and the record id.
void OpenNameTree(TTreeFixture& T, bool Descending, bool CaseInsensitive) {
  MakeKeyFields(T.tree.KeyFields, 24, true, Descending);
  T.tree.KeyFields[0]->CaseInsensitive = CaseInsensitive;
  T.tree.KeyFields.KeyDataOffset = KeyDataOffsetFor(T.tree.KeyFields.Count());
  T.OpenTree(42, TSortOrder::soANSI);
}

// Searches of a text-led key (plain names in both cases, some past 16 bytes, and names that
// are not plain) find every entry at its place, and a name between two entries the one above.
TEST(FindKey, TextKeysFoundAtTheirPlace) {
  for (bool descending : {false, true})
    for (bool caseInsensitive : {false, true}) {
      SCOPED_TRACE(std::string(descending ? "descending" : "ascending") + (caseInsensitive ? " ci" : " cs"));
      TTreeFixture t(512);
      OpenNameTree(t, descending, caseInsensitive);
      constexpr int32_t kRows = 600;
      std::vector<std::pair<std::string, int32_t>> rows;
      for (int32_t id = 1; id <= kRows; ++id) {
        std::string name = std::string(id % 2 ? "Nm" : "nm") + std::to_string(id * 7 % 1000);
        if (id % 17 == 0) name += " with a longer tail";
        if (id % 23 == 0) name = "\xc3\xa9t\xc3\xa9 " + std::to_string(id % 9);
        if (id % 29 == 0) name = "nm" + std::to_string(id % 5);  // duplicates
        rows.push_back({name, id});
      }
      auto key = [&](const std::pair<std::string, int32_t>& R) {
        t.tree.SetKeyFromVariants(VariantArray{Variant(R.first), R.second}, nullptr);
        return std::vector<uint8_t>(t.tree.SearchKey(), t.tree.SearchKey() + t.tree.MaximumKeySize());
      };
      for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[(i * 389) % rows.size()];
        t.tree.SetKeyFromVariants(VariantArray{Variant(r.first), r.second}, nullptr);
        t.tree.SetRecordAddress(static_cast<uint32_t>(r.second));
        ASSERT_EQ(t.tree.AddKey(), 0);
      }
      ASSERT_EQ(VerifyTree(t.tree, *t.store, t.root, t.depth), "");
      std::vector<std::vector<uint8_t>> keys;
      for (const auto& r : rows) keys.push_back(key(r));
      std::vector<size_t> order(rows.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](size_t A, size_t B) {
        return t.tree.CompareKeys(keys[A].data(), keys[B].data(), 0, nullptr, nullptr) < 0;
      });
      for (size_t rank = 0; rank < order.size(); ++rank) {
        const auto& r = rows[order[rank]];
        t.tree.SetKeyFromVariants(VariantArray{Variant(r.first), r.second}, nullptr);
        ASSERT_EQ(t.tree.FindKey(2, nullptr), 0) << r.first;
        EXPECT_EQ(t.tree.GetRecordAddress(), static_cast<uint32_t>(r.second)) << r.first;
        EXPECT_EQ(t.tree.GetRecNo(), static_cast<int64_t>(rank) + 1) << r.first;
        // Just above this entry (a longer name, or the next id): the next entry at or above.
        const std::pair<std::string, int32_t> probe{r.first + "0", 0};
        const auto probeKey = key(probe);
        const auto above = std::find_if(order.begin(), order.end(), [&](size_t I) {
          return t.tree.CompareKeys(keys[I].data(), probeKey.data(), 0, nullptr, nullptr) >= 0;
        });
        t.tree.SetKeyFromVariants(VariantArray{Variant(probe.first), 0}, nullptr);
        if (above == order.end()) {
          EXPECT_NE(t.tree.FindKey(3, nullptr), 0) << probe.first;
        } else {
          ASSERT_EQ(t.tree.FindKey(3, nullptr), 0) << probe.first;
          EXPECT_EQ(t.tree.GetRecordAddress(), static_cast<uint32_t>(rows[*above].second)) << probe.first;
        }
      }
    }
}

// Keys of two integer fields (compared in line, prepared or not) order field by field over one
// field and over both, with nulls, both ends of the range and either direction.
TEST(KeyCompare, IntegerPairKeysAgreeWithTheEntryCompare) {
  const Variant values[] = {Variant(), Variant(INT32_MIN), Variant(-5), Variant(0), Variant(7), Variant(INT32_MAX)};
  for (bool desc0 : {false, true})
    for (bool desc1 : {false, true}) {
      SCOPED_TRACE(std::string(desc0 ? "desc" : "asc") + (desc1 ? " desc" : " asc"));
      TKeyLab lab({Field(TFieldType::ftInteger, 4, desc0), Field(TFieldType::ftInteger, 4, desc1)});
      for (const Variant& a0 : values)
        for (const Variant& a1 : values)
          for (const Variant& b0 : values)
            for (const Variant& b1 : values) {
              const auto a = lab.Key(VariantArray{a0, a1}), b = lab.Key(VariantArray{b0, b1});
              // Field by field: a null below every value, the order turned for a descending field.
              auto field = [](const Variant& X, const Variant& Y, bool Desc) {
                const int r = X.IsNullOrEmpty() || Y.IsNullOrEmpty() ? int{!X.IsNullOrEmpty()} - int{!Y.IsNullOrEmpty()}
                                                       : Sgn(X.AsInteger() < Y.AsInteger() ? -1 : X.AsInteger() > Y.AsInteger());
                return Desc ? -r : r;
              };
              const int first = field(a0, b0, desc0), both = first != 0 ? first : field(a1, b1, desc1);
              lab.tree.SetKeyFromVariants(VariantArray{a0, a1}, nullptr);
              for (int32_t fields : {0, 1, 2}) {
                const int expected = fields == 1 ? first : both;
                ASSERT_EQ(lab.tree.CompareKeys(a.data(), b.data(), fields, nullptr, nullptr), expected) << "fields " << fields;
                ASSERT_EQ(lab.tree.CompareToOptimizedKey(fields, b.data()), expected) << "fields " << fields;
              }
            }
    }
}

// Leaves the first Count entries of M bytes in Leaf as they are (one time in four) or damages
// them: bytes flipped, two entries swapped or one copied over a neighbour, an entry's size or
// address changed, or Used grown by a part of an entry.
void DamageLeaf(std::vector<uint8_t>& Leaf, int32_t Count, int32_t M, int32_t& Used, std::mt19937& Rng) {
  switch (Count == 0 ? 0 : Rng() % 8) {
    case 0: case 1: break;
    case 2: case 3:
      for (int f = 1 + static_cast<int>(Rng() % 2); f > 0; --f) Leaf[Rng() % static_cast<size_t>(Used)] ^= static_cast<uint8_t>(1u << Rng() % 8);
      break;
    case 4: {
      const int32_t i = static_cast<int32_t>(Rng() % Count), j = std::min(Count - 1, i + 1 + static_cast<int32_t>(Rng() % 3));
      if (Rng() % 2) std::swap_ranges(Leaf.begin() + i * M, Leaf.begin() + (i + 1) * M, Leaf.begin() + j * M);
      else std::copy(Leaf.begin() + i * M, Leaf.begin() + (i + 1) * M, Leaf.begin() + j * M);
      break;
    }
    case 5: PutU16(Leaf.data() + (Rng() % Count) * M, static_cast<uint16_t>(M + (Rng() % 2 ? 1 : -1))); break;
    case 6: PutU32(Leaf.data() + (Rng() % Count) * M + kEntryAddressOffset, 0); break;
    case 7: Used += 1 + static_cast<int32_t>(Rng() % (M - 1)); break;
  }
}

// Random leaves of integer keys (one field, and a value with the record id; either direction;
// nulls, duplicates, extreme values), sound and damaged (flipped bytes, entries swapped or
// copied, a size or an address changed, used bytes not a whole number of entries): the
// gathering pass gives the plain pass's verdict every time, and the plain pass says sound
// exactly when every entry has the slot size and an address and the entry compare finds the
// keys strictly ascending.
TEST(LeafPass, GatheringPassesAgreeWithThePlainPassAndTheEntryCompare) {
  if (!LeafPassGathers()) GTEST_LOG_(INFO) << "no AVX2: the plain pass is compared with itself";
  std::mt19937 rng(4501);
  const int32_t pool[] = {INT32_MIN, INT32_MIN + 1, -70000, -2, -1, 0, 1, 2, 255, 256, 65536, INT32_MAX - 1, INT32_MAX};
  int sound = 0, unsound = 0;
  for (int shape = 0; shape < 8; ++shape) {
    const bool pair = shape >= 2, desc0 = shape % 2 == 1, desc1 = shape >= 2 && shape / 2 % 2 == 1;
    const int32_t pad = shape >= 6 ? 5 : 0;  // slots wider than the key
    TKeyLab lab = pair ? TKeyLab({Field(TFieldType::ftInteger, 4, desc0), Field(TFieldType::ftInteger, 4, desc1)})
                       : TKeyLab({Field(TFieldType::ftInteger, 4, desc0)});
    const int32_t m = lab.m + pad, valueAt = kEntryHeaderSize + lab.tree.KeyFields.KeyDataOffset;
    lab.tree.SetMaximumKeySize(m);
    for (int round = 0; round < 1500; ++round) {
      const int32_t n = static_cast<int32_t>(rng() % 70);
      const int nullEvery = rng() % 3 == 0 ? 0 : 4 + static_cast<int>(rng() % 40);
      auto value = [&]() -> Variant {
        if (nullEvery != 0 && rng() % nullEvery == 0) return Variant();
        return Variant(rng() % 4 == 0 ? pool[rng() % std::size(pool)] : static_cast<int32_t>(rng() % 200) - 100);
      };
      std::vector<std::vector<uint8_t>> keys;
      for (int32_t i = 0; i < n; ++i) {
        auto k = pair ? lab.Key(VariantArray{value(), value()}) : lab.Key(VariantArray{value()});
        k.resize(static_cast<size_t>(m), 0);
        PutU16(k.data(), static_cast<uint16_t>(m));
        PutU32(k.data() + kEntryAddressOffset, 1 + rng() % 100000);
        keys.push_back(std::move(k));
      }
      std::sort(keys.begin(), keys.end(), [&](const auto& A, const auto& B) {
        return lab.tree.CompareKeys(A.data(), B.data(), 0, nullptr, nullptr) < 0;
      });
      if (rng() % 2) keys.erase(std::unique(keys.begin(), keys.end(), [&](const auto& A, const auto& B) {
                                  return lab.tree.CompareKeys(A.data(), B.data(), 0, nullptr, nullptr) == 0;
                                }), keys.end());
      std::vector<uint8_t> leaf(keys.size() * static_cast<size_t>(m) + 2 * static_cast<size_t>(m), 0);
      for (size_t i = 0; i < keys.size(); ++i) std::copy(keys[i].begin(), keys[i].end(), leaf.begin() + static_cast<ptrdiff_t>(i * m));
      int32_t used = static_cast<int32_t>(keys.size()) * m;
      const int32_t count = static_cast<int32_t>(keys.size());
      DamageLeaf(leaf, count, m, used, rng);
      const bool plain = pair ? IntegerPairLeafSound(leaf.data(), used, m, valueAt, desc0, desc1, false)
                              : IntegerLeafSound(leaf.data(), used, m, valueAt, desc0, false);
      const bool gathered = pair ? IntegerPairLeafSound(leaf.data(), used, m, valueAt, desc0, desc1)
                                 : IntegerLeafSound(leaf.data(), used, m, valueAt, desc0);
      ASSERT_EQ(gathered, plain) << "shape " << shape << " round " << round;
      if (used % m == 0) {
        bool expected = true;
        for (int32_t p = 0; p < used && expected; p += m) {
          const uint8_t* e = leaf.data() + p;
          expected = GetU16(e) == m && GetU32(e + kEntryAddressOffset) != 0 &&
                     (p == 0 || lab.tree.CompareKeys(e - m, e, 0, nullptr, nullptr) < 0);
        }
        ASSERT_EQ(plain, expected) << "shape " << shape << " round " << round;
      }
      ++(plain ? sound : unsound);
    }
  }
  EXPECT_GT(sound, 2500);
  EXPECT_GT(unsound, 2500);
}

// Leaves as full as the stores' (a few hundred entries, so the gathering passes run many steps
// between their first and last): one damage of each kind at every entry in turn (a size, an
// address, a null bit, a key equal to or below the one before) is refused by the gathering and
// the plain pass alike, wherever it falls in a step; the sound leaf is taken by both.
TEST(LeafPass, FullLeavesRefuseOneDamagedEntryAnywhere) {
  enum class TDamage { Size, Address, NullBit, KeyEqual, KeyBelow };
  const TDamage damages[] = {TDamage::Size, TDamage::Address, TDamage::NullBit, TDamage::KeyEqual, TDamage::KeyBelow};
  for (int shape = 0; shape < 6; ++shape) {
    const bool pair = shape >= 2, desc0 = shape % 2 == 1, desc1 = shape >= 4;
    TKeyLab lab = pair ? TKeyLab({Field(TFieldType::ftInteger, 4, desc0), Field(TFieldType::ftInteger, 4, desc1)})
                       : TKeyLab({Field(TFieldType::ftInteger, 4, desc0)});
    const int32_t m = lab.m, valueAt = kEntryHeaderSize + lab.tree.KeyFields.KeyDataOffset;
    const int32_t n = 203;  // a last step of three entries
    std::vector<uint8_t> sound(static_cast<size_t>(n * m), 0);
    for (int32_t i = 0; i < n; ++i) {
      // Ascending keys: a pair's first value repeats, its second one decides.
      const int32_t v = desc0 ? -3 * (i / (pair ? 2 : 1)) : 3 * (i / (pair ? 2 : 1));
      const int32_t w = desc1 ? -i : i;
      auto k = pair ? lab.Key(VariantArray{Variant(v), Variant(w)}) : lab.Key(VariantArray{Variant(v)});
      PutU16(k.data(), static_cast<uint16_t>(m));
      PutU32(k.data() + kEntryAddressOffset, 100 + static_cast<uint32_t>(i));
      std::copy(k.begin(), k.end(), sound.begin() + static_cast<ptrdiff_t>(i) * m);
    }
    auto verdicts = [&](const std::vector<uint8_t>& Leaf) {
      const bool plain = pair ? IntegerPairLeafSound(Leaf.data(), n * m, m, valueAt, desc0, desc1, false)
                              : IntegerLeafSound(Leaf.data(), n * m, m, valueAt, desc0, false);
      const bool gathered = pair ? IntegerPairLeafSound(Leaf.data(), n * m, m, valueAt, desc0, desc1)
                                 : IntegerLeafSound(Leaf.data(), n * m, m, valueAt, desc0);
      return std::make_pair(plain, gathered);
    };
    ASSERT_EQ(verdicts(sound), std::make_pair(true, true)) << "shape " << shape;
    // The verdict of the entry compare: every entry of the slot size with an address, keys
    // strictly ascending.
    auto expected = [&](const std::vector<uint8_t>& Leaf) {
      for (int32_t p = 0; p < n * m; p += m) {
        const uint8_t* e = Leaf.data() + p;
        if (GetU16(e) != m || GetU32(e + kEntryAddressOffset) == 0 ||
            (p > 0 && lab.tree.CompareKeys(e - m, e, 0, nullptr, nullptr) >= 0))
          return false;
      }
      return true;
    };
    for (const TDamage d : damages) {
      for (int32_t i = 0; i < n; ++i) {
        if (i < 2 && (d == TDamage::KeyEqual || d == TDamage::KeyBelow)) continue;
        std::vector<uint8_t> leaf = sound;
        uint8_t* e = leaf.data() + static_cast<ptrdiff_t>(i) * m;
        switch (d) {
          case TDamage::Size: PutU16(e, static_cast<uint16_t>(m + 1)); break;
          case TDamage::Address: PutU32(e + kEntryAddressOffset, 0); break;
          case TDamage::NullBit: e[kEntryHeaderSize] &= pair && i % 2 ? 0xBF : 0x7F; break;
          case TDamage::KeyEqual: std::copy(e - m + kEntryHeaderSize, e, e + kEntryHeaderSize); break;
          case TDamage::KeyBelow: std::copy(e - 2 * m + kEntryHeaderSize, e - m, e + kEntryHeaderSize); break;
        }
        const bool want = expected(leaf);
        // Only a null may stay in order (as the lowest key at the end its order puts it).
        ASSERT_TRUE(!want || d == TDamage::NullBit) << "shape " << shape << " entry " << i;
        ASSERT_EQ(verdicts(leaf), std::make_pair(want, want))
            << "shape " << shape << " damage " << static_cast<int>(d) << " entry " << i;
      }
    }
  }
}

// A leaf entry of a name and a random id, with a random record address.
std::vector<uint8_t> NameEntry(TKeyLab& Lab, const std::string& Name, std::mt19937& Rng) {
  auto k = Lab.Key(VariantArray{Variant(Name), static_cast<int32_t>(Rng() % 1000)});
  PutU16(k.data(), static_cast<uint16_t>(Lab.m));
  PutU32(k.data() + kEntryAddressOffset, 1 + Rng() % 100000);
  return k;
}

// Keys sorted, equal ones dropped (Count left), laid into a leaf with random bytes behind them.
std::vector<uint8_t> LeafOfKeys(TKeyLab& Lab, std::vector<std::vector<uint8_t>>& Keys, std::mt19937& Rng, int32_t& Count) {
  const int32_t m = Lab.m;
  auto less = [&](const auto& A, const auto& B) { return Lab.tree.CompareKeys(A.data(), B.data(), 0, nullptr, nullptr) < 0; };
  std::sort(Keys.begin(), Keys.end(), less);
  Keys.erase(std::unique(Keys.begin(), Keys.end(), [&](const auto& A, const auto& B) { return !less(A, B); }), Keys.end());
  Count = static_cast<int32_t>(Keys.size());
  std::vector<uint8_t> leaf(static_cast<size_t>(Count + 2) * static_cast<size_t>(m) + 16);
  for (auto& b : leaf) b = static_cast<uint8_t>(Rng());
  for (int32_t i = 0; i < Count; ++i) std::copy(Keys[static_cast<size_t>(i)].begin(), Keys[static_cast<size_t>(i)].end(), leaf.begin() + i * m);
  return leaf;
}

// The gathering text pass gives the plain text pass's verdict (Plain), and a leaf called sound
// has every entry of the slot size, with an address, the keys strictly ascending.
void TextPassesAgree(TKeyLab& Lab, const std::vector<uint8_t>& Leaf, int32_t Used, int32_t ValueAt, bool Desc, bool& Plain) {
  const int32_t m = Lab.m;
  Plain = ShortPlainTextLeafSound(Leaf.data(), Used, m, ValueAt, Desc, false);
  ASSERT_EQ(ShortPlainTextLeafSound(Leaf.data(), Used, m, ValueAt, Desc), Plain);
  if (!Plain) return;
  ASSERT_EQ(Used % m, 0);
  for (int32_t p = 0; p < Used; p += m) {
    const uint8_t* e = Leaf.data() + p;
    ASSERT_EQ(GetU16(e), m);
    ASSERT_NE(GetU32(e + kEntryAddressOffset), 0u);
    if (p > 0) {
      ASSERT_LT(Lab.tree.CompareKeys(e - m, e, 0, nullptr, nullptr), 0) << "entry at " << p;
    }
  }
}

// A leaf of Keys (see LeafOfKeys), damaged one time in DamageOneIn: the text passes agree on it
// (TextPassesAgree), counted into Sound or Unsound by their verdict.
void JudgeTextLeaf(TKeyLab& Lab, std::vector<std::vector<uint8_t>>& Keys, std::mt19937& Rng, uint32_t DamageOneIn,
                   int32_t ValueAt, bool Desc, int& Sound, int& Unsound) {
  int32_t count = 0;
  std::vector<uint8_t> leaf = LeafOfKeys(Lab, Keys, Rng, count);
  int32_t used = count * Lab.m;
  if (Rng() % DamageOneIn == 0) DamageLeaf(leaf, count, Lab.m, used, Rng);
  bool plain = false;
  TextPassesAgree(Lab, leaf, used, ValueAt, Desc, plain);
  ++(plain ? Sound : Unsound);
}

// Each shape of a text-led key (a name of up to 20 bytes and the record id; either direction,
// with and without case): Each(lab, where the name's value lies in an entry, descending, shape).
template <class TEach>
void ForTextKeyShapes(TEach&& Each) {
  for (int shape = 0; shape < 4; ++shape) {
    const bool desc = shape % 2 == 1, ci = shape >= 2;
    TKeyLab lab({Field(TFieldType::ftString, 20, desc, ci), Field(TFieldType::ftInteger, 4)});
    Each(lab, kEntryHeaderSize + lab.tree.KeyFields.KeyDataOffset, desc, shape);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Random leaves of a text-led key (a name and the record id; either direction, with and
// without case; names of up to 20 bytes, mostly plain, a few in both cases or with other
// bytes), sound and damaged as above, the bytes behind the last entry random: the gathering
// first pass gives the plain first pass's verdict every time, and says sound only where every
// entry has the slot size and an address and the entry compare finds the keys strictly
// ascending.
TEST(LeafPass, GatheringTextPassAgreesWithThePlainPass) {
  std::mt19937 rng(4502);
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789 ";
  int sound = 0, unsound = 0;
  ForTextKeyShapes([&](TKeyLab& lab, int32_t valueAt, bool desc, int shape) {
    for (int round = 0; round < 1500; ++round) {
      const int32_t n = static_cast<int32_t>(rng() % 90);
      const bool odd = rng() % 3 == 0;  // a few names in upper case or with other bytes
      const int32_t longest = rng() % 4 ? 16 : 20;
      std::vector<std::vector<uint8_t>> keys;
      std::set<std::string> names;  // equal names mostly left out: the first pass leaves those to the next
      for (int32_t i = 0; i < n; ++i) {
        std::string name;
        for (int32_t l = static_cast<int32_t>(rng() % (longest + 1)); l > 0; --l) name += letters[rng() % letters.size()];
        if (odd && rng() % 10 == 0 && !name.empty()) name[0] = rng() % 2 ? 'Q' : '-';
        if (!names.insert(name).second && rng() % 8 != 0) continue;
        keys.push_back(NameEntry(lab, name, rng));
      }
      JudgeTextLeaf(lab, keys, rng, 1, valueAt, desc, sound, unsound);
      ASSERT_FALSE(HasFatalFailure()) << "shape " << shape << " round " << round;
    }
  });
  EXPECT_GT(sound, 600);
  EXPECT_GT(unsound, 3000);
}

// Leaves as above whose names share long prefixes (two or three letters, both cases) so that
// bytes 8 to 15 and the ends of the names decide the order, a few with a byte just outside the
// plain ranges (or far outside) at any place, entries of 15, 16 and 17 bytes, and odd counts:
// the gathering first pass still gives the plain first pass's verdict.
TEST(LeafPass, GatheringTextPassAgreesOnSharedPrefixesAndEdgeBytes) {
  std::mt19937 rng(4503);
  const std::string alphabets[] = {"ab", "aA", "0z ", "Zz9"};
  const uint8_t edges[] = {0x00, 0x01, 0x0F, 0x10, 0x19, 0x1F, 0x21, 0x2F, 0x3A, 0x40, 0x5B,
                           0x60, 0x7B, 0x7F, 0x80, 0xA0, 0xC1, 0xE1, 0xFF, '-', '_'};
  int sound = 0, unsound = 0;
  ForTextKeyShapes([&](TKeyLab& lab, int32_t valueAt, bool desc, int shape) {
    for (int round = 0; round < 1500; ++round) {
      const std::string& letters = alphabets[rng() % std::size(alphabets)];
      const int32_t n = static_cast<int32_t>(rng() % 60);
      const int edgeEvery = rng() % 2 ? 0 : 20 + static_cast<int>(rng() % 200);
      std::vector<std::vector<uint8_t>> keys;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t l = static_cast<int32_t>(rng() % 4 ? 12 + rng() % 5 : rng() % 18);
        std::string name;
        for (int32_t c = 0; c < l; ++c) name += letters[rng() % letters.size()];
        if (edgeEvery != 0 && !name.empty() && rng() % edgeEvery < 10)
          name[rng() % name.size()] = static_cast<char>(edges[rng() % std::size(edges)]);
        keys.push_back(NameEntry(lab, name, rng));
      }
      JudgeTextLeaf(lab, keys, rng, 2, valueAt, desc, sound, unsound);
      ASSERT_FALSE(HasFatalFailure()) << "shape " << shape << " round " << round;
    }
  });
  EXPECT_GT(sound, 1000);
  EXPECT_GT(unsound, 2000);
}

// Searches of integer keys (one field, and a value with the record id; either direction in
// each field; nulls and duplicates among the values) in modes 0, 1, 3 and 4 over the whole
// key and over its first field stop where a walk over the entries in their order stops.
TEST(FindKey, IntegerKeysWithNullsStopWhereTheEntryOrderSays) {
  for (int shape = 0; shape < 6; ++shape) {
    const bool pair = shape >= 2, desc0 = shape == 1 || shape == 3 || shape == 4, desc1 = shape == 3 || shape == 5;
    SCOPED_TRACE("shape " + std::to_string(shape));
    TTreeFixture t(512);
    MakeKeyFields(t.tree.KeyFields, 0, pair, desc0);
    if (pair) t.tree.KeyFields[1]->Descending = desc1;
    t.OpenTree(pair ? 19 : 15);
    constexpr int32_t kRows = 300;
    auto value = [&](int32_t Id) { return Id % 11 == 0 ? Variant() : Variant(pair ? Id % 17 - 8 : Id * 3 - 450); };
    std::vector<std::vector<uint8_t>> keys;
    for (int32_t n = 1; n <= kRows; ++n) {
      const int32_t id = (n * 97) % kRows + 1;
      if (!pair && id % 11 == 0 && id != 11) continue;  // one null in a unique key
      t.tree.SetKeyFromVariants(pair ? VariantArray{value(id), id} : VariantArray{value(id)}, nullptr);
      t.tree.SetRecordAddress(static_cast<uint32_t>(id));
      ASSERT_EQ(t.tree.AddKey(), 0);
      keys.emplace_back(t.tree.SearchKey(), t.tree.SearchKey() + t.tree.MaximumKeySize());
      PutU32(keys.back().data() + kEntryAddressOffset, static_cast<uint32_t>(id));
    }
    ASSERT_GE(t.depth, 2u);
    std::sort(keys.begin(), keys.end(), [&](const auto& A, const auto& B) {
      return t.tree.CompareKeys(A.data(), B.data(), 0, nullptr, nullptr) < 0;
    });
    TSearchModifier partial;
    partial.UseKeyFieldCount = true;
    const Variant probes[] = {Variant(), Variant(INT32_MIN), Variant(-9), Variant(-8), Variant(0), Variant(3),
                              Variant(8), Variant(9), Variant(-450), Variant(447), Variant(INT32_MAX)};
    for (const Variant& v : probes)
      for (int32_t id : {0, 1, 150, 301})
        for (bool whole : {true, false}) {
          if (!whole && (!pair || id != 0)) continue;
          const VariantArray values = pair && whole ? VariantArray{v, id} : VariantArray{v};
          t.tree.SetKeyFromVariants(values, nullptr);
          const std::vector<uint8_t> probe(t.tree.SearchKey(), t.tree.SearchKey() + t.tree.MaximumKeySize());
          const int32_t fields = whole ? 0 : 1;
          for (int mode : {0, 1, 3, 4}) {
            // The entry the order names: last below / at or below, first at or above / above.
            const std::vector<uint8_t>* want = nullptr;
            for (const auto& k : keys) {
              const int32_t c = t.tree.CompareKeys(k.data(), probe.data(), fields, nullptr, nullptr);
              if ((mode == 0 && c < 0) || (mode == 1 && c <= 0)) want = &k;
              if ((mode == 3 && c >= 0) || (mode == 4 && c > 0)) {
                want = &k;
                break;
              }
            }
            t.tree.SetKeyFromVariants(values, nullptr);
            const int32_t r = t.tree.FindKey(mode, whole ? nullptr : &partial);
            const std::string what = "probe " + (v.IsNullOrEmpty() ? std::string("null") : std::to_string(v.AsInteger())) +
                                     " id " + std::to_string(id) + (whole ? "" : " first field") + " mode " + std::to_string(mode);
            if (want == nullptr) {
              EXPECT_NE(r, 0) << what;
              continue;
            }
            ASSERT_EQ(r, 0) << what;
            EXPECT_EQ(t.tree.GetRecordAddress(), GetU32(want->data() + kEntryAddressOffset)) << what;
          }
        }
  }
}

TEST(FindKey, ModesOverAPartialKeyWithDuplicatesAcrossLeaves) {
  TDupTree t;
  TSearchModifier partial;
  partial.UseKeyFieldCount = true;
  for (int mode = 0; mode < 6; ++mode) {
    t.tree.SetKeyFromVariants(Variant(20), nullptr);
    EXPECT_NE(t.tree.FindKey(mode, &partial), 0) << "empty tree, mode " << mode;
  }
  // 10 x 60 (ids 1-60), 20 x 100 (ids 61-160), 30 x 60 (ids 161-220), inserted out of order.
  std::vector<std::pair<int32_t, int32_t>> all;
  for (int32_t id = 1; id <= 220; ++id) all.push_back({id <= 60 ? 10 : (id <= 160 ? 20 : 30), id});
  for (size_t i = 0; i < all.size(); ++i) {
    auto& e = all[(i * 97) % all.size()];
    t.Add(e.first, e.second);
  }
  ASSERT_GE(t.depth, 2u);
  ASSERT_EQ(VerifyTree(t.tree, *t.store, t.root, t.depth), "");
  struct Case {
    int32_t probe;
    int mode;
    int32_t id;  // 0: not found
  } cases[] = {
      {20, 0, 60}, {20, 1, 160}, {20, 2, 61}, {20, 3, 61}, {20, 4, 161}, {20, 5, 61},
      {5, 0, 0},   {5, 1, 0},    {5, 2, 0},   {5, 3, 1},   {5, 4, 1},    {5, 5, 1},
      {35, 0, 220}, {35, 1, 220}, {35, 2, 0}, {35, 3, 0},  {35, 4, 0},   {35, 5, 220},
      {10, 0, 0},  {30, 4, 0},   {25, 0, 160}, {25, 1, 160}, {25, 2, 0}, {25, 3, 161}, {25, 4, 161}, {25, 5, 161},
  };
  for (const auto& c : cases) {
    t.tree.SetKeyFromVariants(Variant(c.probe), nullptr);
    int32_t r = t.tree.FindKey(c.mode, &partial);
    if (c.id == 0) {
      EXPECT_NE(r, 0) << "probe " << c.probe << " mode " << c.mode;
      continue;
    }
    ASSERT_EQ(r, 0) << "probe " << c.probe << " mode " << c.mode;
    EXPECT_EQ(t.tree.GetRecordAddress(), static_cast<uint32_t>(c.id)) << "probe " << c.probe << " mode " << c.mode;
    EXPECT_EQ(t.tree.GetRecNo(), c.id);
  }
  // Mode 0 at the first entry and mode 4 at the last give -1; mode 4 above all is positive.
  t.tree.SetKeyFromVariants(VariantArray{10, 1}, nullptr);
  EXPECT_EQ(t.tree.FindKey(0, nullptr), -1);
  t.tree.SetKeyFromVariants(VariantArray{30, 220}, nullptr);
  EXPECT_EQ(t.tree.FindKey(4, nullptr), -1);
  t.tree.SetKeyFromVariants(VariantArray{31, 1}, nullptr);
  EXPECT_GT(t.tree.FindKey(4, nullptr), 0);
}

TEST(BTreeLayout, RootSplitKeepsTheRootAndWritesTheExpectedImage) {
  TTreeFixture t(4096);
  MakeKeyFields(t.tree.KeyFields, 0, false);
  t.OpenTree(15);
  uint32_t root = t.root;
  for (int32_t k = 1; k <= 270; ++k) {
    t.tree.SetKeyFromVariants(Variant(k), nullptr);
    t.tree.SetRecordAddress(static_cast<uint32_t>(1000 + k));
    t.tree.AddKey();
  }
  EXPECT_EQ(t.depth, 1u);
  t.tree.SetKeyFromVariants(Variant(271), nullptr);
  t.tree.SetRecordAddress(1271);
  t.tree.AddKey();
  ASSERT_EQ(t.depth, 2u);
  EXPECT_EQ(t.root, root);
  std::vector<uint8_t> image(4096);
  t.store->ReadBlock(root, 4096, image.data());
  uint32_t left = GetU32(image.data() + 16 + 6), right = GetU32(image.data() + 16 + 15 + 6);
  std::vector<uint8_t> want(4096, 0);
  PutU32(want.data() + 4, 30);
  auto entry = [&](int32_t At, uint32_t Count, uint32_t Child, int32_t Key) {
    uint8_t* e = want.data() + 16 + At;
    PutU16(e, 15);
    PutU32(e + 2, Count);
    PutU32(e + 6, Child);
    e[10] = 0x80;
    PutU32(e + 11, static_cast<uint32_t>(Key));
  };
  entry(0, 135, left, 1);
  entry(15, 136, right, 136);
  EXPECT_EQ(image, want);
  std::vector<uint8_t> l(4096), r(4096);
  t.store->ReadBlock(left, 4096, l.data());
  t.store->ReadBlock(right, 4096, r.data());
  EXPECT_EQ(GetU32(l.data()), 1u);
  EXPECT_EQ(GetU32(l.data() + 8), right);
  EXPECT_EQ(GetU32(l.data() + 12), 0u);
  EXPECT_EQ(GetU32(r.data() + 8), 0u);
  EXPECT_EQ(GetU32(r.data() + 12), left);
  EXPECT_EQ(VerifyTree(t.tree, *t.store, t.root, t.depth), "");
}

// Keys 1..200 of an Integer primary index on 512-byte nodes (32 entries a leaf at most).
struct TRangeTree : TTreeFixture {
  TRangeTree() : TTreeFixture(512) {
    MakeKeyFields(tree.KeyFields, 0, false);
    OpenTree(15);
    for (int32_t k = 1; k <= 200; ++k) {
      tree.SetKeyFromVariants(Variant(k), nullptr);
      tree.SetRecordAddress(static_cast<uint32_t>(k));
      tree.AddKey();
    }
  }
  void Seek(int32_t K) {
    tree.SetKeyFromVariants(Variant(K), nullptr);
    ASSERT_EQ(tree.FindKey(2, nullptr), 0);
  }
  static std::vector<uintptr_t> Column(const std::vector<void*>& C) {
    std::vector<uintptr_t> v;
    for (void* p : C) v.push_back(reinterpret_cast<uintptr_t>(p));
    return v;
  }
};

TEST(BulkReads, RecordsInRangeBothWays) {
  TRangeTree t;
  TCompoundList list;
  t.Seek(190);
  t.tree.GetRecordsInRange(nullptr, 0, list, false, 3, 0);
  EXPECT_EQ(TRangeTree::Column(list.First), (std::vector<uintptr_t>{190, 191, 192, 193, 194, 195, 196, 197, 198, 199, 200}));
  EXPECT_EQ(TRangeTree::Column(list.Second).front(), 190u);
  list.Clear();
  t.Seek(4);
  t.tree.GetRecordsInRange(nullptr, 0, list, false, 1, 0);
  EXPECT_EQ(TRangeTree::Column(list.First), (std::vector<uintptr_t>{4, 3, 2, 1}));
  EXPECT_EQ(TRangeTree::Column(list.Second), (std::vector<uintptr_t>{4, 3, 2, 1}));
  list.Clear();
  t.Seek(4);
  t.tree.GetRecordsInRange(nullptr, 0, list, true, 1, 0);
  EXPECT_EQ(TRangeTree::Column(list.First), (std::vector<uintptr_t>{1, 2, 3, 4}));
  // A stop address inside a leaf forward ends right after it.
  list.Clear();
  t.Seek(50);
  t.tree.GetRecordsInRange(nullptr, 0, list, false, 3, 53);
  EXPECT_EQ(TRangeTree::Column(list.First), (std::vector<uintptr_t>{50, 51, 52, 53}));
  // Backward, the leaf holding the stop address is gathered whole from the cursor down.
  list.Clear();
  t.Seek(120);
  t.tree.GetRecordsInRange(nullptr, 0, list, false, 0, 119);
  auto back = TRangeTree::Column(list.First);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(back.front(), 120u);
  EXPECT_NE(std::find(back.begin(), back.end(), 119u), back.end());
  for (size_t i = 1; i < back.size(); ++i) EXPECT_EQ(back[i], back[i - 1] - 1);
  // Mode 2 stops at the first key that differs from the limit.
  list.Clear();
  t.Seek(77);
  t.tree.GetRecordsInRange(nullptr, 0, list, false, 2, 0);
  EXPECT_EQ(TRangeTree::Column(list.First), (std::vector<uintptr_t>{77}));
  // Backward with a limit above the cursor collects nothing.
  list.Clear();
  t.Seek(10);
  std::vector<uint8_t> above(t.tree.GetCurrentKeyBuf(), t.tree.GetCurrentKeyBuf() + 15);
  PutU32(above.data() + 11, 11);
  t.tree.GetRecordsInRange(above.data(), 0, list, false, 1, 0);
  EXPECT_EQ(list.GetCount(), 0);
}

// Forward and backward fills step along the leaves and leave the cursor on the entry taken
// last, so a walk goes on from there; a fill around the cursor stays in its leaf.
TEST(BulkReads, ReadAheadStepsAlongTheLeaves) {
  TRangeTree t;
  TReadAheadBuffer buf;
  buf.Initialize(8, 15, 10000);
  auto leafOf = [&] { return t.tree.PathNode(t.tree.PathCount() - 1).Address; };
  // k: the first entry of the second leaf.
  t.Seek(1);
  const uint32_t firstLeaf = leafOf();
  int32_t k = 1;
  while (leafOf() == firstLeaf) {
    ASSERT_TRUE(t.tree.Next());
    ++k;
  }
  auto expectItems = [&](int32_t From, int32_t Count) {
    ASSERT_EQ(buf.Count(), Count);
    for (int32_t i = 0; i < Count; ++i) {
      EXPECT_EQ(buf.GetItem(i)->RecordAddress, static_cast<uint32_t>(From + i));
      EXPECT_EQ(buf.GetItem(i)->Value, From + i);
      EXPECT_EQ(GetU32(buf.GetItem(i)->KeyBuf + 11), static_cast<uint32_t>(From + i));
    }
    buf.Invalidate();
  };
  struct Case {
    int32_t at, mode, count, from, taken, cursorAfter;
  } cases[] = {
      {k, 1, 5, k - 4, 5, k - 4},       // backward over the leaf boundary
      {k - 1, 2, 5, k - 1, 5, k + 3},   // forward over the leaf boundary
      {1, 2, 100, 1, 100, 100},         // across several leaves
      {3, 1, 10, 1, 3, 1},              // stops at the first entry
      {198, 2, 10, 198, 3, 200},        // stops at the last entry
      {k, 3, 6, k, 3, k},               // around the cursor: its leaf only, the cursor stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.at) + " mode " + std::to_string(c.mode));
    t.Seek(c.at);
    EXPECT_EQ(t.tree.FillReadAheadBuffer(c.mode, c.count, buf), c.taken);
    expectItems(c.from, c.taken);
    EXPECT_EQ(t.tree.GetRecordAddress(), static_cast<uint32_t>(c.cursorAfter));
    EXPECT_EQ(t.tree.GetRecNo(), c.cursorAfter);
    EXPECT_TRUE(t.tree.CursorOn(t.tree.GetCurrentKeyBuf()));
  }
  // The walk goes on from the entry taken last.
  t.Seek(1);
  t.tree.FillReadAheadBuffer(2, 50, buf);
  buf.Invalidate();
  ASSERT_TRUE(t.tree.Next());
  EXPECT_EQ(t.tree.GetRecordAddress(), 51u);
}

TEST(BulkReads, HashListFindsEachValueBehindAString) {
  TTreeFixture t(512);
  TKeyFieldItem name = Field(TFieldType::ftString, 12), code = Field(TFieldType::ftInteger, 4);
  t.tree.KeyFields.Add()->Assign(name);
  t.tree.KeyFields.Add()->Assign(code);
  t.tree.KeyFields.KeyDataOffset = 1;
  t.OpenTree(CalcMaximumKeySize(t.tree.KeyFields) + 1);
  const char* names[] = {"a", "bbbbbbbbbbbb", "cc", "d", "eeeeee"};
  for (int32_t i = 0; i < 100; ++i) {
    std::string n = std::string(names[i % 5]) + std::to_string(i);
    n.resize(std::min<size_t>(n.size(), 12));
    t.tree.SetKeyFromVariants(VariantArray{n, i * 3}, nullptr);
    t.tree.SetRecordAddress(static_cast<uint32_t>(i + 1));
    t.tree.AddKey();
  }
  t.tree.SetKeyFromVariants(VariantArray{""}, nullptr);
  ASSERT_EQ(t.tree.FindKey(3, nullptr), 0);
  TVrkBaseHash hash(256, 4, 200);
  t.tree.LoadHashListOfRecords(1, hash);
  EXPECT_EQ(hash.Count(), 100);
  for (int32_t i = 0; i < 100; ++i) {
    int32_t v = i * 3;
    std::vector<uint32_t> found;
    hash.FindMatches(&v, 4, found);
    ASSERT_NE(std::find(found.begin(), found.end(), static_cast<uint32_t>(i + 1)), found.end()) << i;
  }
}

void SetChildren(std::vector<uint8_t>& B, uint32_t A) {
  for (uint32_t p = 0; p < GetU32(B.data() + 4); p += 15) PutU32(B.data() + 16 + p + 6, A);
}

TEST(DamagedNodes, AreIndexCorruptErrors) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&, uint32_t&, uint32_t)> damage;
  } cases[] = {
      {"used not a multiple of the key size", [](std::vector<uint8_t>& B, uint32_t&, uint32_t) { PutU32(B.data() + 4, 16); }},
      {"used beyond the node", [](std::vector<uint8_t>& B, uint32_t&, uint32_t) { PutU32(B.data() + 4, 9000); }},
      {"leaf flag 2", [](std::vector<uint8_t>& B, uint32_t&, uint32_t) { PutU32(B.data(), 2); }},
      {"entry size", [](std::vector<uint8_t>& B, uint32_t&, uint32_t) { PutU16(B.data() + 16, 14); }},
      {"depth 0", [](std::vector<uint8_t>&, uint32_t& D, uint32_t) { D = 0; }},
      {"depth 33", [](std::vector<uint8_t>&, uint32_t& D, uint32_t) { D = 33; }},
      {"child address 0", [](std::vector<uint8_t>& B, uint32_t&, uint32_t) { SetChildren(B, 0); }},
      {"child outside", [](std::vector<uint8_t>& B, uint32_t&, uint32_t) { SetChildren(B, 0x7FFFF000); }},
      {"child is the root", [](std::vector<uint8_t>& B, uint32_t&, uint32_t R) { SetChildren(B, R); }},
  };
  for (const auto& c : cases) {
    TRangeTree t;
    std::vector<uint8_t> b(512);
    t.store->ReadBlock(t.root, 512, b.data());
    uint32_t depth = t.depth;
    c.damage(b, depth, t.root);
    t.store->WriteBlock(t.root, 512, b.data());
    t.depth = depth;
    t.tree.InvalidateNodes();
    t.tree.SetKeyFromVariants(Variant(100), nullptr);
    EXPECT_EQ(ErrorCodeOf([&] { t.tree.FindKey(2, nullptr); }), err::IndexCorrupt) << c.what;
  }
  // A leaf whose neighbour does not link back.
  TRangeTree t;
  t.Seek(1);
  TNode leaf = t.tree.PathNode(t.tree.PathCount() - 1);
  std::vector<uint8_t> next(512);
  t.store->ReadBlock(leaf.NextLeaf(), 512, next.data());
  PutU32(next.data() + 12, 0);
  t.store->WriteBlock(leaf.NextLeaf(), 512, next.data());
  t.tree.InvalidateNodes();
  t.Seek(1);
  bool moved = true;
  EXPECT_EQ(ErrorCodeOf([&] {
              while (moved) moved = t.tree.Next();
            }),
            err::IndexCorrupt);
  // A forward fill stops before that leaf with the entries of the good one; the walk from
  // the last entry taken meets the damage.
  t.tree.InvalidateNodes();
  t.Seek(1);
  TReadAheadBuffer buf;
  buf.Initialize(8, 15, 10000);
  EXPECT_EQ(t.tree.FillReadAheadBuffer(2, 100, buf), leaf.KeyCount());
  EXPECT_EQ(buf.Last()->RecordAddress, static_cast<uint32_t>(leaf.KeyCount()));
  EXPECT_FALSE(t.tree.PathValid());
  EXPECT_EQ(ErrorCodeOf([&] { t.tree.Next(); }), err::IndexCorrupt);
}

// The tree opened again with nothing remembered (by it or its store), every record read by number.
void ReadAllAnew(TTreeFixture& T, int64_t Rows) {
  T.tree.Close();
  T.store->CheckedNodes.clear();
  T.tree.Open();
  for (int64_t n = 1; n <= Rows; ++n) T.tree.GetAddrOfRecNo(n);
}

// The tree of Rows entries is sound and deep; every node read anew (nothing remembered by the
// tree or its store) and checked whole is taken, until two entries inside a leaf are swapped:
// then the walk is refused with 8965.
void TakenInOrderRefusedSwapped(TTreeFixture& t, int64_t Rows) {
  ASSERT_EQ(VerifyTree(t.tree, *t.store, t.root, t.depth), "");
  ASSERT_GE(t.depth, 2u);
  auto readAll = [&] { ReadAllAnew(t, Rows); };
  EXPECT_EQ(ErrorCodeOf(readAll), 0u);
  t.tree.GetAddrOfRecNo(Rows / 2);
  const TNode leaf = t.tree.PathNode(t.tree.PathCount() - 1);
  const int32_t entries = leaf.KeyCount();
  ASSERT_GE(entries, 6);
  std::vector<uint8_t> b(512);
  t.store->ReadBlock(leaf.Address, 512, b.data());
  const int32_t m = t.tree.MaximumKeySize();
  std::swap_ranges(b.begin() + 16 + m, b.begin() + 16 + 2 * m, b.begin() + 16 + (entries - 2) * m);
  t.store->WriteBlock(leaf.Address, 512, b.data());
  EXPECT_EQ(ErrorCodeOf(readAll), err::IndexCorrupt);
}

// Nodes of a key of integer fields only (a non-unique index: value and record id), ascending
// or descending, with nulls and duplicates, read anew and checked whole: taken when in order,
// refused (8965) once two entries inside a leaf are swapped.
TEST(CheckNode, IntegerKeysWithNullsTakenInOrderRefusedOutOfOrder) {
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    TTreeFixture t(512);
    MakeKeyFields(t.tree.KeyFields, 0, true, descending);
    t.OpenTree(19);
    constexpr int32_t kRows = 400;
    for (int32_t n = 1; n <= kRows; ++n) {
      const int32_t id = (n * 97) % kRows + 1;  // scattered
      const Variant value = id % 7 == 0 ? Variant() : Variant(id % 13 - 6);
      t.tree.SetKeyFromVariants(VariantArray{value, id}, nullptr);
      t.tree.SetRecordAddress(static_cast<uint32_t>(id));
      ASSERT_EQ(t.tree.AddKey(), 0);
    }
    TakenInOrderRefusedSwapped(t, kRows);
  }
}

// Nodes of a key led by a text field in the root collation (names of letters, digits and
// spaces compared without ICU, beside names that need it, duplicates ordered by the hidden
// record id), read anew and checked whole: taken when in order, refused (8965) once two
// entries inside a leaf are swapped.
TEST(CheckNode, TextKeysTakenInOrderRefusedOutOfOrder) {
  for (bool descending : {false, true})
    for (bool caseInsensitive : {false, true}) {
      SCOPED_TRACE(std::string(descending ? "descending" : "ascending") + (caseInsensitive ? " ci" : " cs"));
      TTreeFixture t(512);
      MakeKeyFields(t.tree.KeyFields, 12, true, descending);
      t.tree.KeyFields[0]->CaseInsensitive = caseInsensitive;
      t.tree.KeyFields.KeyDataOffset = KeyDataOffsetFor(t.tree.KeyFields.Count());
      t.OpenTree(30, TSortOrder::soANSI);
      constexpr int32_t kRows = 300;
      const char* const extra[] = {"", "O'Neil", "\xc3\xa9t\xc3\xa9", "a-b"};
      for (int32_t n = 1; n <= kRows; ++n) {
        const int32_t id = (n * 97) % kRows + 1;
        std::string name = (id % 3 == 0 ? "Name " : "name") + std::to_string(id % 50);
        if (id % 11 == 0) name = extra[id % 4];
        t.tree.SetKeyFromVariants(VariantArray{Variant(name), id}, nullptr);
        t.tree.SetRecordAddress(static_cast<uint32_t>(id));
        ASSERT_EQ(t.tree.AddKey(), 0);
      }
      TakenInOrderRefusedSwapped(t, kRows);
    }
}

// Each byte of a 512-byte Node's entries flipped in turn by each flip Take(at, flip) accepts:
// read anew (ReadAll), the tree refuses the node (8965) exactly when the verifier finds the
// flipped tree unsound (counted into Refused or Taken). The node is put back after and reads
// cleanly again; Used is its count of used bytes.
template <class TTake, class TReadAll>
void FlipNodeBytes(TTreeFixture& T, uint32_t Node, TTake&& Take, TReadAll&& ReadAll, int& Refused, int& Taken,
                   int32_t& Used) {
  std::vector<uint8_t> good(512);
  T.store->ReadBlock(Node, 512, good.data());
  Used = static_cast<int32_t>(GetU32(good.data() + 4));
  for (int32_t at = 0; at < Used; ++at) {
    for (uint8_t flip : {0x01, 0x20, 0x40, 0x80}) {
      if (!Take(at, flip)) continue;
      std::vector<uint8_t> b = good;
      b[static_cast<size_t>(16 + at)] ^= flip;
      T.store->WriteBlock(Node, 512, b.data());
      bool sound = false;  // the verifier's compare may itself refuse a damaged length
      if (ErrorCodeOf([&] { sound = VerifyTree(T.tree, *T.store, T.root, T.depth).empty(); }) != 0) sound = false;
      const uint32_t code = ErrorCodeOf(ReadAll);
      ASSERT_EQ(code, sound ? 0u : err::IndexCorrupt) << "byte " << at << " flip " << int{flip};
      ++(sound ? Taken : Refused);
    }
  }
  T.store->WriteBlock(Node, 512, good.data());
  EXPECT_EQ(ErrorCodeOf(ReadAll), 0u);
}

// Every byte of a leaf's entries (their record addresses aside, which only must not be 0)
// flipped in turn: read anew, the tree refuses the leaf (8965) exactly when the verifier finds
// the flipped tree unsound, for a one-field integer key (ascending and descending, a null among
// the values), for an integer value with the record id (a non-unique index: ascending,
// descending and a descending value with ascending ids; nulls and duplicates among the values) and for a text-led key of plain and other
// names, and of distinct plain names in either case (ascending, and descending without case),
// a few of them longer than 16 bytes.
TEST(CheckNode, FlippedLeafBytesRefusedExactlyWhenTheTreeIsUnsound) {
  for (int shape : {0, 1, 2, 3, 4, 5, 6, 7}) {
    const bool distinct = shape >= 6, text = shape == 2 || distinct, pair = shape >= 3 && !distinct;
    const bool descending = shape == 1 || (shape >= 4 && shape != 6);
    SCOPED_TRACE(std::string(distinct ? "distinct plain texts" : text ? "text" : pair ? "integer and id" : "integer") +
                 (descending ? " descending" : "") + (shape == 5 ? ", ids ascending" : ""));
    TTreeFixture t(512);
    MakeKeyFields(t.tree.KeyFields, distinct ? 24 : text ? 12 : 0, text || pair, descending);
    if (shape == 5) t.tree.KeyFields[1]->Descending = false;
    if (shape == 7) t.tree.KeyFields[0]->CaseInsensitive = true;
    t.tree.KeyFields.KeyDataOffset = KeyDataOffsetFor(t.tree.KeyFields.Count());
    t.OpenTree(distinct ? 42 : text ? 30 : pair ? 19 : 15, text ? TSortOrder::soANSI : TSortOrder::soASCII);
    constexpr int32_t kRows = 300;
    for (int32_t n = 1; n <= kRows; ++n) {
      const int32_t id = (n * 97) % kRows + 1;
      std::string name = (id % 3 == 0 ? "Name" : "name") + std::to_string(id % 90);
      if (id % 13 == 0) name = "\xc3\xa9t\xc3\xa9" + std::to_string(id % 5);
      if (distinct) name = std::string(id % 2 ? "Nm" : "nm") + std::to_string(id) + (id % 31 == 0 ? " and a longer tail" : "");
      const Variant key = !text && id == kRows / 2 ? Variant() : Variant(id);  // one null key
      const Variant value = id % 7 == 0 ? Variant() : Variant(id % 13 - 6);   // nulls and duplicates
      t.tree.SetKeyFromVariants(text   ? VariantArray{Variant(name), id}
                                : pair ? VariantArray{value, id}
                                       : VariantArray{key},
                                nullptr);
      t.tree.SetRecordAddress(static_cast<uint32_t>(id) * 16);
      ASSERT_EQ(t.tree.AddKey(), 0);
    }
    ASSERT_EQ(VerifyTree(t.tree, *t.store, t.root, t.depth), "");
    auto readAll = [&] { ReadAllAnew(t, kRows); };
    int refused = 0, taken = 0;
    // The first, a middle and the last leaf (the null key lies in an end leaf).
    for (int64_t recNo : {int64_t{1}, int64_t{kRows / 2}, int64_t{kRows}}) {
      SCOPED_TRACE("leaf of record " + std::to_string(recNo));
      t.tree.GetAddrOfRecNo(recNo);
      const uint32_t leaf = t.tree.PathNode(t.tree.PathCount() - 1).Address;
      const int32_t m = t.tree.MaximumKeySize();
      int32_t used = 0;
      // The record address left alone.
      FlipNodeBytes(t, leaf, [&](int32_t At, uint8_t Flip) { return (At % m < 6 || At % m >= 10) && (Flip != 0x20 || distinct); },
                    readAll, refused, taken, used);
      ASSERT_FALSE(HasFatalFailure());
    }
    EXPECT_GT(refused, 100);
    EXPECT_GT(taken, 10);
  }
}

// Every byte of the upper nodes of a text-led key (distinct plain names, ascending, and
// descending without case; 512-byte nodes, so there are two levels above the leaves) flipped in
// turn: read anew, the tree refuses the node (8965) exactly when the verifier finds the flipped
// tree unsound (always), whether the node leaves room behind its entries or is full.
TEST(CheckNode, FlippedUpperNodeBytesOfTextKeysRefusedExactlyWhenTheTreeIsUnsound) {
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    TTreeFixture t(512);
    OpenNameTree(t, descending, descending);
    constexpr int32_t kRows = 600;
    for (int32_t n = 1; n <= kRows; ++n) {
      const int32_t id = (n * 97) % kRows + 1;
      const std::string name = std::string(id % 2 ? "Nm" : "nm") + std::to_string(id) + (id % 31 == 0 ? " and a longer tail" : "");
      t.tree.SetKeyFromVariants(VariantArray{Variant(name), id}, nullptr);
      t.tree.SetRecordAddress(static_cast<uint32_t>(id) * 16);
      ASSERT_EQ(t.tree.AddKey(), 0);
    }
    ASSERT_EQ(VerifyTree(t.tree, *t.store, t.root, t.depth), "");
    ASSERT_GE(t.depth, 3u);
    auto readAll = [&] { ReadAllAnew(t, kRows); };
    int refused = 0, taken = 0, roomy = 0, full = 0;
    std::set<uint32_t> nodes;
    for (int64_t recNo : {int64_t{1}, int64_t{kRows / 2}, int64_t{kRows}}) {
      t.tree.GetAddrOfRecNo(recNo);
      for (int32_t level = 0; level + 1 < t.tree.PathCount(); ++level) nodes.insert(t.tree.PathNode(level).Address);
    }
    for (uint32_t node : nodes) {
      SCOPED_TRACE("node " + std::to_string(node));
      int32_t used = 0;
      FlipNodeBytes(t, node, [](int32_t, uint8_t Flip) { return Flip != 0x40; }, readAll, refused, taken, used);
      ASSERT_FALSE(HasFatalFailure());
      ++(used + 16 + kNodeHeaderSize <= 512 ? roomy : full);
    }
    // An upper entry is its child's first key and count: every flip there is damage.
    EXPECT_GT(roomy, 0);
    EXPECT_GT(refused, 500);
    EXPECT_EQ(taken, 0);
  }
}

// A tree built in one pass from entries in key order (a result's record-id index): sound at
// every size from an empty root to four levels, read as a tree grown key by key is, and
// changed afterwards by inserts at its end and deletions inside as any other tree.
TEST(BTreeBuild, SortedEntriesMakeASoundTreeThatLaterChangesKeep) {
  // 512-byte nodes, 15-byte entries: a node holds 32 entries before it counts as full.
  const struct {
    int64_t Count;
    uint32_t Depth;
  } cases[] = {{0, 1}, {1, 1}, {32, 1}, {33, 2}, {1024, 2}, {1025, 3}, {40000, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE("entries " + std::to_string(c.Count));
    TTreeFixture t(512);
    MakeKeyFields(t.tree.KeyFields, 0, false);
    t.OpenTree(15);
    std::vector<uint8_t> entries;
    for (int64_t k = 1; k <= c.Count; ++k) {
      t.tree.SetKeyFromVariants(Variant(static_cast<int32_t>(k)), nullptr);
      const size_t at = entries.size();
      entries.insert(entries.end(), t.tree.SearchKey(), t.tree.SearchKey() + 15);
      PutU32(entries.data() + at + kEntryCountOffset, 0);
      PutU32(entries.data() + at + kEntryAddressOffset, static_cast<uint32_t>(1000 + k));
    }
    const uint32_t root = t.root;
    t.tree.BuildFromSorted(entries.data(), c.Count);
    EXPECT_EQ(t.root, root);
    EXPECT_EQ(t.depth, c.Depth);
    int64_t count = -1;
    ASSERT_EQ(VerifyTree(t.tree, *t.store, t.root, t.depth, &count), "");
    EXPECT_EQ(count, c.Count);
    EXPECT_EQ(t.tree.GetRecordCount(true), c.Count);
    // Record numbers, addresses and searches as in any tree.
    for (int64_t k : {int64_t{1}, c.Count / 2, c.Count}) {
      if (k < 1 || k > c.Count) continue;
      EXPECT_EQ(t.tree.GetAddrOfRecNo(k), static_cast<uint32_t>(1000 + k));
      t.tree.SetKeyFromVariants(Variant(static_cast<int32_t>(k)), nullptr);
      ASSERT_EQ(t.tree.FindKey(2, nullptr), 0);
      EXPECT_EQ(t.tree.GetRecNo(), k);
    }
    // A walk along the leaves meets every entry once, in order.
    int64_t walked = 0;
    t.tree.SetKeyFromVariants(Variant(1), nullptr);
    if (t.tree.FindKey(3, nullptr) == 0) {
      do {
        ++walked;
        ASSERT_EQ(t.tree.GetRecordAddress(), static_cast<uint32_t>(1000 + walked));
      } while (t.tree.Next());
    }
    EXPECT_EQ(walked, c.Count);
    // Rows added at the end and taken out of the middle afterwards.
    for (int64_t k = c.Count + 1; k <= c.Count + 70; ++k) {
      t.tree.SetKeyFromVariants(Variant(static_cast<int32_t>(k)), nullptr);
      t.tree.SetRecordAddress(static_cast<uint32_t>(1000 + k));
      ASSERT_EQ(t.tree.AddKey(), 0);
    }
    int64_t removed = 0;
    for (int64_t k = 1; k <= c.Count; k += std::max<int64_t>(1, c.Count / 50)) {
      t.tree.SetKeyFromVariants(Variant(static_cast<int32_t>(k)), nullptr);
      ASSERT_EQ(t.tree.FindKey(2, nullptr), 0);
      ASSERT_EQ(t.tree.DeleteKey(), 0);
      ++removed;
    }
    ASSERT_EQ(VerifyTree(t.tree, *t.store, t.root, t.depth, &count), "");
    EXPECT_EQ(count, c.Count + 70 - removed);
    // Only an empty tree is built.
    EXPECT_NE(ErrorCodeOf([&] { t.tree.BuildFromSorted(entries.data(), 1); }), 0u);
  }
}

}  // namespace
