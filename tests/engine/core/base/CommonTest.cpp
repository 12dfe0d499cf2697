// Compares, key sizes, lists, the hash and the LIKE matcher.
#include <gtest/gtest.h>

#include <unicode/ucol.h>

#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/base/vrkCommon.h"

using namespace sarnov;

namespace {
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
}  // namespace

TEST(MatchLike, Table) {
  struct Case { const char* text; const char* pattern; bool match; } cases[] = {
      {"abc", "abc%", true},    {"abc", "abc%%", true},  {"abc", "ab_", true},
      {"ab", "ab_", false},     {"", "%", true},         {"", "", true},
      {"x", "", false},         {"Abc", "abc", false},   {"abc", "%b%", true},
      {"abc", "a%c", true},     {"abc", "a%b", false},   {"abcbc", "a%bc", true},
      {"abcbd", "a%bc", false}, {"aaa", "a%a%a", true},  {"aa", "a%a%a", false},
      {"abc", "_%_", true},     {"a", "_%_", false},     {"abc", "%", true},
      {"", "_", false},         {"a_c", "a_c", true},
      // '_' is one UTF-8 character, not one byte
      {"\xe4\xb8\xad\xe6\x96\x87", "__", true},
      {"\xe4\xb8\xad\xe6\x96\x87", "_", false},
      {"x\xe4\xb8\xad" "y", "x_y", true},
      {"\xe4\xb8\xad\xe6\x96\x87", "%\xe6\x96\x87", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchLike(c.text, c.pattern), c.match) << '"' << c.text << "\" LIKE \"" << c.pattern << '"';
}

TEST(MatchLike, PathologicalPatternFinishesAtOnce) {
  const std::string text(20000, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "%a";
  pattern += "b";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(MatchLike(text, pattern));
  EXPECT_TRUE(MatchLike(text + "b", pattern));
  // linear backtracking: a recursive matcher would not finish in a lifetime
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(CompareText, AsciiTable) {
  struct Case { const char* a; int la; const char* b; int lb; bool ci, partial; int sign; } cases[] = {
      {"ab", 2, "abc", 3, false, false, -1},
      {"ab", 2, "abc", 3, false, true, 0},
      {"abc", 3, "ab", 2, false, false, 1},
      {"abc", 3, "ABC", 3, false, false, 1},
      {"abc", 3, "ABC", 3, true, false, 0},
      {"ab_", 3, "abz", 3, true, false, 1},    // folded to upper case: '_' sorts after 'Z'
      {"ab_", 3, "abz", 3, false, false, -1},
      {"ab\0x", 4, "ab\0y", 4, false, false, 0},  // stops at a zero byte
      {"ab\0\0", 4, "ab", 2, false, false, 1},    // then the longer sorts last
      {"\xc3\xa9", 2, "f", 1, false, false, 1},   // bytes, unsigned
      {"", 0, "", 0, false, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Sign(CompareTextASCII(c.a, c.b, c.la, c.lb, c.ci, c.partial)), c.sign) << c.a << " vs " << c.b;
}

TEST(CompareText, AnsiTable) {
  struct Case { const char* a; const char* b; bool ci, partial; int sign; } cases[] = {
      {"abc", "ABC", true, false, 0},
      {"abc", "ABC", false, false, -1},   // root collation: lower case first
      {"a", "B", false, false, -1},       // letters before case
      {"b", "A", true, false, 1},
      {"ab", "abc", false, false, -1},
      {"ab", "abc", false, true, 0},
      {"\xc3\xa9", "f", false, false, -1},  // e-acute sorts with e, before f
      {"\xc3\xa9", "e", true, false, 1},    // accent differs at secondary strength
      {"", "", false, false, 0},
  };
  for (const auto& c : cases) {
    const int la = static_cast<int>(std::strlen(c.a)), lb = static_cast<int>(std::strlen(c.b));
    EXPECT_EQ(Sign(CompareTextANSI(c.a, c.b, la, lb, c.ci, c.partial)), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(CompareTextANSI(c.b, c.a, lb, la, c.ci, c.partial)), -c.sign) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(CompareTextFunc(TSortOrder::soASCII), &CompareTextASCII);
  EXPECT_EQ(CompareTextFunc(TSortOrder::soANSI), &CompareTextANSI);
}

// Texts of letters, digits and spaces are compared without ICU: every result must be ICU's
// root collation's, at both strengths, whole and partial, beside texts that need ICU.
TEST(CompareText, AnsiAgreesWithTheRootCollation) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* coll[2] = {ucol_open("", &status), ucol_open("", &status)};
  ASSERT_TRUE(U_SUCCESS(status));
  ucol_setStrength(coll[0], UCOL_TERTIARY);
  ucol_setStrength(coll[1], UCOL_SECONDARY);
  std::mt19937 rng(4711);
  // Mostly plain characters, some that ICU orders otherwise (punctuation, an accent, a tab,
  // a control character, a zero byte ending the text early).
  const std::vector<std::string> plain = {" ", "0", "1", "5", "9", "a", "A", "b", "B", "m", "M", "y", "z", "Z"};
  const std::vector<std::string> other = {"-", "'", "_", ".", "\xc3\xa9", "\t", "\x01", std::string(1, '\0'), "~"};
  auto text = [&] {
    std::string t;
    const int n = std::uniform_int_distribution<int>(0, 14)(rng);  // past a word (8 bytes) too
    for (int i = 0; i < n; ++i)
      t += std::uniform_int_distribution<int>(0, 19)(rng) == 0 ? other[rng() % other.size()] : plain[rng() % plain.size()];
    return t;
  };
  int plainPairs = 0;
  const uint8_t* ranks = PlainTextRanks();
  EXPECT_NE(ranks, nullptr);
  for (int k = 0; k < 40000; ++k) {
    std::string a = text(), b = text();
    if (k % 4 == 0) b = a.substr(0, a.size() / 2) + b;  // common prefixes
    for (int ci = 0; ci < 2; ++ci)
      for (int partial = 0; partial < 2; ++partial) {
        const int la = static_cast<int>(a.size()), lb = static_cast<int>(b.size());
        size_t na = std::strlen(a.c_str()), nb = std::strlen(b.c_str());
        if (partial) na = std::min<size_t>(na, std::min(la, lb)), nb = std::min<size_t>(nb, std::min(la, lb));
        UErrorCode st = U_ZERO_ERROR;
        const UCollationResult r = ucol_strcollUTF8(coll[ci], a.data(), static_cast<int32_t>(na), b.data(),
                                                    static_cast<int32_t>(nb), &st);
        int want = r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
        if (want == 0 && !partial) want = la < lb ? -1 : (la > lb ? 1 : 0);
        ASSERT_EQ(Sign(CompareTextANSI(a.data(), b.data(), la, lb, ci != 0, partial != 0)), want)
            << "'" << a << "' vs '" << b << "' ci " << ci << " partial " << partial;
        // The in-line compare of a plain text with one not known to be plain (node checks).
        const auto* pa = reinterpret_cast<const uint8_t*>(a.data());
        const auto* pb = reinterpret_cast<const uint8_t*>(b.data());
        if (partial || !ranks || !IsPlainText(ranks, pa, a.size())) continue;
        const int32_t in = ComparePlainToText(ranks, pa, a.size(), pb, b.size(), ci != 0);
        ASSERT_EQ(in, IsPlainText(ranks, pb, b.size()) ? want : kTextNotPlain) << "'" << a << "' vs '" << b << "' ci " << ci;
      }
    plainPairs += a.find_first_not_of(" 0159aAbBmMyzZ") == std::string::npos &&
                  b.find_first_not_of(" 0159aAbBmMyzZ") == std::string::npos;
  }
  EXPECT_GT(plainPairs, 10000);
  ucol_close(coll[0]);
  ucol_close(coll[1]);
}

TEST(CompareText, WideBuffersCollateUtf16) {
  const std::u16string a = u"abc", b = u"ABC", c = u"\u4e2d", d = u"\u6587";
  EXPECT_EQ(CompareWideBuffers(a.data(), b.data(), 6, 6, true, false), 0);
  EXPECT_LT(CompareWideBuffers(a.data(), b.data(), 6, 6, false, false), 0);
  EXPECT_EQ(CompareWideBuffers(a.data(), u"abcd", 6, 8, false, true), 0);
  // two distinct CJK characters never compare equal (no lossy 8-bit copy)
  EXPECT_NE(CompareWideBuffers(c.data(), d.data(), 2, 2, true, false), 0);
}

TEST(CompareValues, ThreeWayOnWideAddresses) {
  auto* lo = reinterpret_cast<void*>(uintptr_t{0x10});
  auto* hi = reinterpret_cast<void*>(uintptr_t{0x7f0000000010});
  EXPECT_LT(CompareValues(lo, hi), 0);
  EXPECT_GT(CompareValues(hi, lo), 0);
  EXPECT_EQ(CompareValues(int64_t{1} << 40, int64_t{1} << 40), 0);
  EXPECT_LT(CompareValues(INT64_MIN, INT64_MAX), 0);
  EXPECT_EQ(CompareFloat(1.0, 2.0), -1);
  EXPECT_EQ(CompareFloat(2.0, 1.0), 1);
  EXPECT_EQ(CompareFloat(1.0, 1.0), 0);
}

TEST(KeySizes, CoreDataSizeAndHeader) {
  using F = TFieldType;
  struct Case { F type; int size; } cases[] = {
      {F::ftString, 2}, {F::ftSmallint, 2}, {F::ftWord, 2}, {F::ftWideString, 2},
      {F::ftInteger, 4}, {F::ftAutoInc, 4}, {F::ftBoolean, 1}, {F::ftFloat, 8},
      {F::ftCurrency, 8}, {F::ftBCD, 8}, {F::ftDate, 8}, {F::ftTime, 8}, {F::ftDateTime, 8},
  };
  for (const auto& c : cases) EXPECT_EQ(CoreDataSize(c.type), c.size) << FieldTypeName(c.type);
  try {
    CoreDataSize(F::ftLargeint);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error in setting CoreDataSize - field type not found: LargeInt");
  }
  EXPECT_THROW(CoreDataSize(F::ftBlob), std::runtime_error);
  EXPECT_EQ(TableHeaderSize(34), 256);
  EXPECT_EQ(TableHeaderSize(0), 256);
  try {
    TableHeaderSize(35);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Debug check -  header size <> 256");
  }
}

TEST(Lists, SemicolonList) {
  std::vector<std::string> s{"old"};
  SemicolonListToStrings("A;B c,d;;E", s);
  EXPECT_EQ(s, (std::vector<std::string>{"A", "B c,d", "", "E"}));
  SemicolonListToStrings("", s);
  EXPECT_TRUE(s.empty());
}

TEST(Lists, SortedListClearsSortedOnAdd) {
  std::vector<int> storage(200);
  TSortedList list;
  for (int i = 199; i >= 0; --i) list.Add(&storage[static_cast<size_t>(i)]);
  list.Sort();
  ASSERT_TRUE(list.Sorted());
  EXPECT_EQ(list.IndexOf(&storage[5]), 5);
  int extra = 0;
  list.Add(&extra);  // unsorted again: the new item is still found
  EXPECT_FALSE(list.Sorted());
  EXPECT_EQ(list.IndexOf(&extra), 200);

  TSortedList small;
  small.Add(&storage[1]);
  small.Add(&storage[0]);
  small.Sort();
  EXPECT_FALSE(small.Sorted());  // fewer than 101 items stay unsorted
  EXPECT_EQ(small.IndexOf(&storage[0]), 1);
  EXPECT_EQ(small.IndexOf(&extra), -1);
  EXPECT_THROW(small.Items(2), std::out_of_range);
}

TEST(Lists, CompoundListBinarySearchAcrossWideAddresses) {
  TCompoundList list;
  const uintptr_t bases[] = {0x1000, 0x90001000, 0x7f0000001000};
  for (uintptr_t b : bases) list.Add(reinterpret_cast<void*>(b), nullptr);
  list.Sorted = true;
  EXPECT_EQ(list.GetCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list.IndexOf(reinterpret_cast<void*>(bases[i])), i);
  EXPECT_EQ(list.IndexOf(reinterpret_cast<void*>(uintptr_t{0x2000})), -1);
  EXPECT_THROW(list.Items(3), std::out_of_range);
  EXPECT_THROW(list.Items(-1), std::out_of_range);
  list.Second.pop_back();
  EXPECT_THROW(list.GetCount(), std::logic_error);
}

TEST(Hash, SlotsKeysAndRemove) {
  TVrkBaseHash h(16, 8, 4);
  const char k1[] = "ABCDEFGH";
  h.Add(k1, 8, 100);
  h.Add("AB", 2, 200);
  ASSERT_NE(h.Find(k1, 8), nullptr);
  EXPECT_EQ(h.Find(k1, 8)->Slot, 0);  // slot 0 first
  EXPECT_EQ(h.Find(k1, 8)->Data, 100u);
  EXPECT_EQ(h.Find("AB", 2)->Slot, 1);
  EXPECT_EQ(h.Find("AB", 2)->Data, 200u);
  EXPECT_EQ(h.Find("ABC", 3), nullptr);   // a longer key is another key
  EXPECT_EQ(h.Find("A", 1), nullptr);
  EXPECT_EQ(h.Find("ABCDEFGHI", 9), nullptr);
  EXPECT_THROW(h.Add("ABCDEFGHI", 9, 1), std::invalid_argument);

  h.Remove("ZZ", 2);  // absent: nothing changes
  EXPECT_EQ(h.Count(), 2);
  h.Remove("AB", 2);
  EXPECT_EQ(h.Count(), 1);
  EXPECT_EQ(h.Find("AB", 2), nullptr);
  // the freed slot is handed out next, its old key bytes cleared
  h.Add("X", 1, 300);
  EXPECT_EQ(h.Find("X", 1)->Slot, 1);
  EXPECT_EQ(h.Find("X", 1)->Key[1], 0);

  h.Add("Y", 1, 1);
  h.Add("Z", 1, 2);
  EXPECT_TRUE(h.IsFull());
  EXPECT_THROW(h.Add("W", 1, 3), std::logic_error);
  EXPECT_THROW(TVrkBaseHash(4, 8, 5), std::logic_error);

  std::vector<uint32_t> found;
  h.FindMatches("Y", 1, found);
  EXPECT_EQ(found, std::vector<uint32_t>{1});
  h.Clear();
  EXPECT_EQ(h.Find("Y", 1), nullptr);
  found.clear();
  h.FindMatches(nullptr, 0, found);
  EXPECT_TRUE(found.empty());
}

TEST(Hash, CollectionGrowsAndRebuildsOnlyValidKeys) {
  THashCollection c;
  for (uint32_t i = 0; i < 1000; ++i) {
    auto* item = c.AddNew();
    item->SetKey(i, i * 3);
    c.AddToHash(item);
  }
  EXPECT_EQ(c.Hash().Capacity(), 1000);
  c.RemoveFromHash(c.Items(7));
  EXPECT_FALSE(c.Items(7)->KeyValid());
  // still room after the removal; fill it, then the next add rebuilds
  auto* refill = c.AddNew();
  refill->SetKey(5000, 1);
  c.AddToHash(refill);
  EXPECT_TRUE(c.Hash().IsFull());
  auto* extra = c.AddNew();
  extra->SetKey(7000, 7);
  c.AddToHash(extra);
  EXPECT_EQ(c.Hash().BucketCount(), 2 * 1002);
  EXPECT_EQ(c.Hash().Count(), 1001);  // item 7 stays out
  EXPECT_EQ(c.FindItem(7, 21), nullptr);
  EXPECT_EQ(c.FindItem(8, 24), c.Items(8));
  EXPECT_EQ(c.FindItem(7000, 7), extra);

  // a new key moves the item: the old one is no longer found
  c.Items(9)->SetKey(9999, 0);
  c.AddToHash(c.Items(9));
  EXPECT_EQ(c.FindItem(9, 27), nullptr);
  EXPECT_EQ(c.FindItem(9999, 0), c.Items(9));
  // deleting an item takes it out of the hash
  c.Remove(c.Items(9));
  EXPECT_EQ(c.FindItem(9999, 0), nullptr);
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.Hash().Capacity(), 1000);
}

TEST(SystemTexts, Basics) {
  EXPECT_EQ(AddTrailingBackslash("/tmp"), "/tmp/");
  EXPECT_EQ(AddTrailingBackslash("/tmp/"), "/tmp/");
  EXPECT_FALSE(GetWindowsVersionText().empty());
  EXPECT_EQ(GetSystemErrorText(0), "The error type could not be determined");
  EXPECT_EQ(GetSystemErrorText(ENOENT), "No such file or directory");
  const uint32_t t1 = CurrentTickCount(), t2 = CurrentTickCount();
  EXPECT_LT(t2 - t1, 1000u);

  char16_t buf[4];
  StringToWideBuf("ab\xe4\xb8\xad" "cd", buf, 4);
  EXPECT_EQ(std::u16string(buf), u"ab\u4e2d");
  StringToWideBuf("a", buf, 4);
  EXPECT_EQ(buf[0], u'a');
  EXPECT_EQ(buf[1], 0);
  EXPECT_EQ(buf[3], 0);
}
