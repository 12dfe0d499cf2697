#include "engine/core/index/vrkLeafPass.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/core/index/vrkKeyFields.h"
#include "engine/core/index/vrkNode.h"
#include "engine/core/index/vrkPlainText.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define SARNOV_LEAF_GATHERS 1
#endif

namespace sarnov {

namespace {

constexpr int64_t kNull = -(int64_t{1} << 40);  // below every value, also negated

int32_t LoadI32(const uint8_t* P) {
  int32_t v;
  std::memcpy(&v, P, 4);
  return v;
}

// The plain pass of a one-field key over entries [E, End), two entries a round: sizes and
// addresses gathered into one OR and one minimum, keys compared as 64-bit ordinals (null
// below every value, negated for a descending field), so there is no branch per check.
template <bool Descending>
bool IntegerPass(const uint8_t* E, const uint8_t* End, int32_t M, int32_t ValueAt) {
  const uint32_t m = static_cast<uint32_t>(M);
  int64_t prev = INT64_MIN;
  uint32_t sizes = 0, lowest = UINT32_MAX, disorder = 0;
  auto step = [&](const uint8_t* P) {
    sizes |= GetU16(P) ^ m;
    lowest = std::min(lowest, GetU32(P + kEntryAddressOffset));
    int64_t key = (P[kEntryHeaderSize] & 0x80) ? int64_t{LoadI32(P + ValueAt)} : kNull;
    if constexpr (Descending) key = -key;
    disorder |= static_cast<uint32_t>(key <= prev);
    prev = key;
  };
  for (; E + M < End; E += 2 * M) {
    step(E);
    step(E + M);
  }
  if (E < End) step(E);
  return sizes == 0 && lowest != 0 && disorder == 0;
}

// The plain pass of a two-field key over entries [E, End).
bool PairPass(const uint8_t* E, const uint8_t* End, int32_t M, int32_t ValueAt, bool Descending0, bool Descending1) {
  const int64_t sign0 = Descending0 ? -1 : 1, sign1 = Descending1 ? -1 : 1;
  int64_t prev0 = INT64_MIN, prev1 = INT64_MIN;
  uint32_t sizes = 0, lowest = UINT32_MAX, disorder = 0;
  for (; E < End; E += M) {
    sizes |= GetU16(E) ^ static_cast<uint32_t>(M);
    lowest = std::min(lowest, GetU32(E + kEntryAddressOffset));
    const uint8_t nulls = E[kEntryHeaderSize];
    const bool set0 = (nulls & 0x80) != 0;
    const int64_t key0 = (set0 ? int64_t{LoadI32(E + ValueAt)} : kNull) * sign0;
    const int64_t key1 = ((nulls & 0x40) ? int64_t{LoadI32(E + ValueAt + (set0 ? 4 : 0))} : kNull) * sign1;
    disorder |= static_cast<uint32_t>(key0 < prev0) | (static_cast<uint32_t>(key0 == prev0) & static_cast<uint32_t>(key1 <= prev1));
    prev0 = key0;
    prev1 = key1;
  }
  return sizes == 0 && lowest != 0 && disorder == 0;
}

// The plain pass of ShortPlainTextLeafSound over entries [E, End), with no branch per check.
template <bool Descending>
bool ShortPlainTextLeafPass(const uint8_t* E, const uint8_t* End, int32_t M, int32_t ValueAt) {
#if defined(__SSE2__)
  if constexpr (kPlainKeys) {
    const uint32_t m = static_cast<uint32_t>(M), textAt = static_cast<uint32_t>(ValueAt) + 2;
    uint64_t prevHigh = Descending ? ~0ull : 0, prevLow = Descending ? ~0ull : 0;
    uint32_t bad = 0, disorder = 0;
    for (; E < End; E += M) {
      const uint32_t len = GetU16(E + ValueAt);
      bad |= (GetU16(E) ^ m) | static_cast<uint32_t>(GetU32(E + kEntryAddressOffset) == 0) |
             static_cast<uint32_t>((E[kEntryHeaderSize] & 0x80) == 0) | static_cast<uint32_t>(len > 16) |
             static_cast<uint32_t>(textAt + len > m);
      const uint32_t n = len > 16 ? 16 : len;
      const uint8_t* text = E + textAt;
      const uint32_t need = (1u << n) - 1u;  // IsShortPlainTextPadded, gathered into bad
      bad |= (PlainByteMask(text) & need) ^ need;
      const TPlainKey key = PlainKeyOf(text, n);
      const uint64_t high = key.High, low = key.Low;
      const bool ascending = Descending ? (high < prevHigh) | ((high == prevHigh) & (low < prevLow))
                                        : (prevHigh < high) | ((prevHigh == high) & (prevLow < low));
      disorder |= static_cast<uint32_t>(!ascending);
      prevHigh = high;
      prevLow = low;
    }
    return bad == 0 && disorder == 0;
  }
#endif
  (void)E;
  (void)End;
  (void)M;
  (void)ValueAt;
  return false;
}

#if defined(SARNOV_LEAF_GATHERS)
// The 32-bit words at At + Offsets; Masked: of the Valid lanes only (0 in the others, which
// read nothing).
template <bool Masked>
__attribute__((target("avx2"), always_inline)) inline __m256i GatherWords(const uint8_t* At, __m256i Offsets, __m256i Valid) {
  if constexpr (Masked)
    return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(At), Offsets, Valid, 1);
  (void)Valid;
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(At), Offsets, 1);
}

// The last entries' lanes: those of entries that start before End.
__attribute__((target("avx2"), always_inline)) inline __m256i ValidLanes(const uint8_t* E, const uint8_t* End, __m256i Offsets) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(End - E)), Offsets);
}

// What a step of GatheredPass carries to the next.
struct TGatherState {
  __m256i Bad, Last0, Last1, Lanes;
};

template <int Fields, bool Masked>
__attribute__((target("avx2"), always_inline)) inline void GatherStep(const uint8_t* E, int32_t M, int32_t ValueAt,
                                                                        __m256i Offsets, __m256i Valid, __m256i Flip0,
                                                                        __m256i Flip1, TGatherState& S) {
  const __m256i zero = _mm256_setzero_si256();
  // The null bitmap's byte is the top byte of the word gathered 3 bytes before it.
  const __m256i setBits = _mm256_set1_epi32(Fields == 2 ? static_cast<int>(0xC0000000u) : static_cast<int>(0x80000000u));
  const __m256i up = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  const __m256i sizes = GatherWords<Masked>(E, Offsets, Valid);
  const __m256i addresses = GatherWords<Masked>(E + kEntryAddressOffset, Offsets, Valid);
  const __m256i nulls = GatherWords<Masked>(E + kEntryHeaderSize - 3, Offsets, Valid);
  const __m256i key0 = _mm256_xor_si256(GatherWords<Masked>(E + ValueAt, Offsets, Valid), Flip0);
  __m256i wrong = _mm256_slli_epi32(_mm256_xor_si256(sizes, _mm256_set1_epi32(M)), 16);
  wrong = _mm256_or_si256(wrong, _mm256_cmpeq_epi32(addresses, zero));
  wrong = _mm256_or_si256(wrong, _mm256_andnot_si256(nulls, setBits));
  const __m256i moved0 = _mm256_permutevar8x32_epi32(key0, up);
  const __m256i prev0 = _mm256_blend_epi32(moved0, S.Last0, 0x01);
  S.Last0 = moved0;
  __m256i ascending = _mm256_cmpgt_epi32(key0, prev0);
  if constexpr (Fields == 2) {
    const __m256i key1 = _mm256_xor_si256(GatherWords<Masked>(E + ValueAt + 4, Offsets, Valid), Flip1);
    const __m256i moved1 = _mm256_permutevar8x32_epi32(key1, up);
    const __m256i prev1 = _mm256_blend_epi32(moved1, S.Last1, 0x01);
    S.Last1 = moved1;
    ascending = _mm256_or_si256(ascending, _mm256_and_si256(_mm256_cmpeq_epi32(key0, prev0), _mm256_cmpgt_epi32(key1, prev1)));
  }
  wrong = _mm256_or_si256(wrong, _mm256_andnot_si256(ascending, S.Lanes));
  if constexpr (Masked) wrong = _mm256_and_si256(wrong, Valid);
  S.Bad = _mm256_or_si256(S.Bad, wrong);
  S.Lanes = _mm256_set1_epi32(-1);
}

// What the middle steps of GatheredPass gather up, judged once at the end: the OR and the AND
// of the size words (every size is M exactly when both hold M in their low half, M taken in
// at the start), the least address, the AND of the null bitmaps' words and of the order tests.
struct TGatherSums {
  __m256i SizesOr, SizesAnd, LeastAddress, Nulls, Ascending;
};

// A middle step of GatheredPass: eight whole entries, each with one before it. The same tests as
// GatherStep, gathered into Sums instead of judged a step at a time.
template <int Fields, bool Descending0, bool Descending1>
__attribute__((target("avx2"), always_inline)) inline void GatherMiddleStep(const uint8_t* E, int32_t ValueAt, __m256i Offsets,
                                                                              TGatherState& S, TGatherSums& Sums) {
  const __m256i up = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6), ones = _mm256_set1_epi32(-1);
  const __m256i sizes = GatherWords<false>(E, Offsets, Offsets);
  const __m256i addresses = GatherWords<false>(E + kEntryAddressOffset, Offsets, Offsets);
  const __m256i nulls = GatherWords<false>(E + kEntryHeaderSize - 3, Offsets, Offsets);
  __m256i key0 = GatherWords<false>(E + ValueAt, Offsets, Offsets);
  if constexpr (Descending0) key0 = _mm256_xor_si256(key0, ones);
  Sums.SizesOr = _mm256_or_si256(Sums.SizesOr, sizes);
  Sums.SizesAnd = _mm256_and_si256(Sums.SizesAnd, sizes);
  Sums.LeastAddress = _mm256_min_epu32(Sums.LeastAddress, addresses);
  Sums.Nulls = _mm256_and_si256(Sums.Nulls, nulls);
  const __m256i moved0 = _mm256_permutevar8x32_epi32(key0, up);
  const __m256i prev0 = _mm256_blend_epi32(moved0, S.Last0, 0x01);
  S.Last0 = moved0;
  __m256i ascending = _mm256_cmpgt_epi32(key0, prev0);
  if constexpr (Fields == 2) {
    __m256i key1 = GatherWords<false>(E + ValueAt + 4, Offsets, Offsets);
    if constexpr (Descending1) key1 = _mm256_xor_si256(key1, ones);
    const __m256i moved1 = _mm256_permutevar8x32_epi32(key1, up);
    const __m256i prev1 = _mm256_blend_epi32(moved1, S.Last1, 0x01);
    S.Last1 = moved1;
    ascending = _mm256_or_si256(ascending, _mm256_and_si256(_mm256_cmpeq_epi32(key0, prev0), _mm256_cmpgt_epi32(key1, prev1)));
  }
  Sums.Ascending = _mm256_and_si256(Sums.Ascending, ascending);
}

// The gathering pass over entries [E, End), eight a step (the last step over the entries left,
// its other lanes neither read nor judged): each step gathers the sizes, addresses, null
// bitmaps and values, and compares every entry's key with the one before it (the step's keys
// moved up one lane, the previous step's last key into lane 0). Every value must be set
// (Fields of them): a value is then at ValueAt + 4 * field, and a descending field's order is
// turned by flipping its bits. An entry that starts before End is taken whole, as the plain
// pass takes it. The first and the last step judge their lanes themselves (the first entry has
// none before it, the last step's lanes may be fewer); the steps between only gather.
template <int Fields, bool Descending0, bool Descending1>
__attribute__((target("avx2"))) bool GatheredPass(const uint8_t* E, const uint8_t* End, int32_t M, int32_t ValueAt) {
  const __m256i offsets = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(M));
  const __m256i flip0 = _mm256_set1_epi32(Descending0 ? -1 : 0), flip1 = _mm256_set1_epi32(Descending1 ? -1 : 0);
  const __m256i ones = _mm256_set1_epi32(-1), size = _mm256_set1_epi32(M);
  // The first entry has none before it.
  TGatherState s{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                 _mm256_setr_epi32(0, -1, -1, -1, -1, -1, -1, -1)};
  const ptrdiff_t group = static_cast<ptrdiff_t>(M) * 8;
  if (End - E >= group) {
    GatherStep<Fields, false>(E, M, ValueAt, offsets, offsets, flip0, flip1, s);
    E += group;
  }
  TGatherSums sums{size, size, ones, ones, ones};
  for (; End - E >= group; E += group) GatherMiddleStep<Fields, Descending0, Descending1>(E, ValueAt, offsets, s, sums);
  if (E < End) GatherStep<Fields, true>(E, M, ValueAt, offsets, ValidLanes(E, End, offsets), flip0, flip1, s);
  const __m256i setBits = _mm256_set1_epi32(Fields == 2 ? static_cast<int>(0xC0000000u) : static_cast<int>(0x80000000u));
  __m256i bad = _mm256_or_si256(s.Bad, _mm256_slli_epi32(_mm256_xor_si256(sums.SizesOr, size), 16));
  bad = _mm256_or_si256(bad, _mm256_slli_epi32(_mm256_xor_si256(sums.SizesAnd, size), 16));
  bad = _mm256_or_si256(bad, _mm256_cmpeq_epi32(sums.LeastAddress, _mm256_setzero_si256()));
  bad = _mm256_or_si256(bad, _mm256_andnot_si256(sums.Nulls, setBits));
  bad = _mm256_or_si256(bad, _mm256_andnot_si256(sums.Ascending, ones));
  return _mm256_testz_si256(bad, bad) != 0;
}

// The constants of the text steps, made once a leaf and held opaque to the compiler, which
// would otherwise make them anew each step where registers run short.
struct TTextConstants {
  __m256i Turn, LowClass, HighClass, Nibble, Fold;
};

// What the text steps of GatheredTextPass carry from pair to pair: per byte the least of the
// plain-character classes (0: a byte of a text that is not plain), per lane the order verdict
// in the high quadword (all ones while every key is above the one before), and the last pair's
// keys (the high lane's is the previous entry's).
struct TTextState {
  __m256i Plain, Order, Last;
};

// Two entries' texts a step, one per 128-bit lane (the low lane the earlier entry): LenLess are
// the texts' lengths less one in every byte of their lanes. Each text is turned around (byte 0
// last); its bytes before its end are classed plain by their two nibbles; its key (letters
// folded, zero from its end) is then a 128-bit number whose high quadword holds bytes 0 to 7,
// the first most significant, and is compared with the key before it as two signed quadwords
// (plain keys are below 0x80 in every byte). Single: the high lane repeats the low one and is
// not judged.
template <bool Descending, bool Single>
__attribute__((target("avx2"), always_inline)) inline void TextPairStep(const uint8_t* Low, const uint8_t* High, __m256i LenLess,
                                                                          const TTextConstants& C, TTextState& S) {
  const __m256i turn = C.Turn, lowClass = C.LowClass, highClass = C.HighClass;
  __m256i raw;
  if constexpr (Single)
    raw = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Low)));
  else
    raw = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Low))),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(High)), 1);
  // The places of bytes at or past the text's end.
  const __m256i past = _mm256_cmpgt_epi8(turn, LenLess);
  const __m256i text = _mm256_shuffle_epi8(raw, turn);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(text, 4), C.Nibble);
  const __m256i classes = _mm256_and_si256(_mm256_shuffle_epi8(lowClass, text), _mm256_shuffle_epi8(highClass, high));
  S.Plain = _mm256_min_epu8(S.Plain, _mm256_or_si256(classes, past));
  const __m256i key = _mm256_andnot_si256(past, _mm256_or_si256(text, C.Fold));
  const __m256i prev = _mm256_permute2x128_si256(S.Last, key, 0x21);
  // Above in the high quadword, or equal there and above in the low one.
  const __m256i above = Descending ? _mm256_cmpgt_epi64(prev, key) : _mm256_cmpgt_epi64(key, prev);
  __m256i ascending = _mm256_blendv_epi8(above, _mm256_bslli_epi128(above, 8), _mm256_cmpeq_epi64(key, prev));
  if constexpr (Single) ascending = _mm256_or_si256(ascending, _mm256_setr_epi64x(0, 0, -1, -1));
  S.Order = _mm256_and_si256(S.Order, ascending);
  S.Last = key;
}

// The gathering pass of ShortPlainTextLeafSound over entries [E, End), eight a step as above:
// sizes, addresses, null bitmaps and text lengths gathered; then the texts two at a time
// (TextPairStep): each text's bytes checked plain and its primary order (PlainKeyOf's bytes:
// folded, zero past the end) compared with the text before it. A byte that is not plain
// fails the leaf whatever its order.
template <bool Descending>
__attribute__((target("avx2"))) bool GatheredTextPass(const uint8_t* E, const uint8_t* End, int32_t M, int32_t ValueAt) {
  const __m256i offsets = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(M));
  const __m256i size = _mm256_set1_epi32(M), zero = _mm256_setzero_si256(), ones = _mm256_set1_epi32(-1);
  const __m256i setBit = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  // A text of at most 16 bytes inside its entry.
  const __m256i longest = _mm256_set1_epi32(std::min(16, M - ValueAt - 2));
  // The low byte of each entry's length to byte 0-3 (low half) or 4-7 (high half).
  const __m256i pack = _mm256_setr_epi8(2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1);
  // The first pair's lengths spread over the two halves; each pair after takes the next two.
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1);
  const int32_t textAt = ValueAt + 2;
  // The turn-around shuffle; the classes by low and by high nibble (bit 0: high nibble 2, low
  // 0, the space; bit 1: 3 and 0-9, digits; bit 2: 4 or 6 and 1-F; bit 3: 5 or 7 and 0-A,
  // letters: a byte is plain where its two lookups share a bit); the nibble mask; the fold.
  TTextConstants c{_mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                    15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0),
                   _mm256_setr_epi8(11, 14, 14, 14, 14, 14, 14, 14, 14, 14, 12, 4, 4, 4, 4, 4,
                                    11, 14, 14, 14, 14, 14, 14, 14, 14, 14, 12, 4, 4, 4, 4, 4),
                   _mm256_setr_epi8(0, 0, 1, 2, 4, 8, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 1, 2, 4, 8, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0),
                   _mm256_set1_epi8(0x0F), _mm256_set1_epi8(0x20)};
  // Opaque from here: kept in registers or on the stack, never made anew.
  asm("" : "+x"(c.Turn), "+x"(c.LowClass), "+x"(c.HighClass), "+x"(c.Nibble), "+x"(c.Fold));
  __m256i bad = zero;
  // Before the first entry: below every key (ascending; an empty text is not above it), above
  // every plain one (descending).
  TTextState s{ones, ones, Descending ? _mm256_set1_epi8(0x7F) : zero};
  const ptrdiff_t group = static_cast<ptrdiff_t>(M) * 8;
  for (; E < End; E += group) {
    const ptrdiff_t left = End - E;
    __m256i sizes, addresses, nulls, lengths, valid = offsets;
    if (left >= group) {
      sizes = GatherWords<false>(E, offsets, valid);
      addresses = GatherWords<false>(E + kEntryAddressOffset, offsets, valid);
      nulls = GatherWords<false>(E + kEntryHeaderSize - 3, offsets, valid);
      lengths = GatherWords<false>(E + ValueAt - 2, offsets, valid);
    } else {
      valid = ValidLanes(E, End, offsets);
      sizes = GatherWords<true>(E, offsets, valid);
      addresses = GatherWords<true>(E + kEntryAddressOffset, offsets, valid);
      nulls = GatherWords<true>(E + kEntryHeaderSize - 3, offsets, valid);
      lengths = GatherWords<true>(E + ValueAt - 2, offsets, valid);
    }
    __m256i wrong = _mm256_slli_epi32(_mm256_xor_si256(sizes, size), 16);
    wrong = _mm256_or_si256(wrong, _mm256_cmpeq_epi32(addresses, zero));
    wrong = _mm256_or_si256(wrong, _mm256_andnot_si256(nulls, setBit));
    wrong = _mm256_or_si256(wrong, _mm256_cmpgt_epi32(_mm256_srli_epi32(lengths, 16), longest));
    const int count = left >= group ? 8 : static_cast<int>((left + M - 1) / M);
    if (count < 8) wrong = _mm256_and_si256(wrong, valid);
    bad = _mm256_or_si256(bad, wrong);
    // The eight lengths less one (a length past 16 is wrong above) in bytes 0-7 of both halves.
    const __m256i packed = _mm256_shuffle_epi8(lengths, pack);
    const __m256i less = _mm256_sub_epi8(_mm256_or_si256(packed, _mm256_permute2x128_si256(packed, packed, 0x01)),
                                         _mm256_set1_epi8(1));
    const uint8_t* t = E + textAt;
    if (count == 8) {
      const __m256i two = _mm256_set1_epi8(2), four = _mm256_set1_epi8(4), six = _mm256_set1_epi8(6);
      TextPairStep<Descending, false>(t, t + M, _mm256_shuffle_epi8(less, spread), c, s);
      TextPairStep<Descending, false>(t + 2 * M, t + 3 * M, _mm256_shuffle_epi8(less, _mm256_add_epi8(spread, two)), c, s);
      TextPairStep<Descending, false>(t + 4 * M, t + 5 * M, _mm256_shuffle_epi8(less, _mm256_add_epi8(spread, four)), c, s);
      TextPairStep<Descending, false>(t + 6 * M, t + 7 * M, _mm256_shuffle_epi8(less, _mm256_add_epi8(spread, six)), c, s);
      continue;
    }
    __m256i pick = spread;
    int j = 0;
    for (; j + 1 < count; j += 2) {
      TextPairStep<Descending, false>(t + j * M, t + (j + 1) * M, _mm256_shuffle_epi8(less, pick), c, s);
      pick = _mm256_add_epi8(pick, _mm256_set1_epi8(2));
    }
    if (j < count) TextPairStep<Descending, true>(t + j * M, nullptr, _mm256_shuffle_epi8(less, pick), c, s);
  }
  // Every byte of a class, every key above the one before (the high quadwords' signs).
  const uint32_t plainBytes = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(s.Plain, zero)));
  const int order = _mm256_movemask_pd(_mm256_castsi256_pd(s.Order));
  return _mm256_testz_si256(bad, bad) != 0 && plainBytes == 0 && (order & 0xA) == 0xA;
}
#endif

}  // namespace

bool LeafPassGathers() {
#if defined(SARNOV_LEAF_GATHERS)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

bool IntegerLeafSound(const uint8_t* E, int32_t Used, int32_t M, int32_t ValueAt, bool Descending, bool Simd) {
  const uint8_t* end = E + Used;
#if defined(SARNOV_LEAF_GATHERS)
  if (Simd && Used >= 8 * M && LeafPassGathers()) {
    if (Descending ? GatheredPass<1, true, false>(E, end, M, ValueAt) : GatheredPass<1, false, false>(E, end, M, ValueAt))
      return true;
  }
#else
  (void)Simd;
#endif
  return Descending ? IntegerPass<true>(E, end, M, ValueAt) : IntegerPass<false>(E, end, M, ValueAt);
}

bool IntegerPairLeafSound(const uint8_t* E, int32_t Used, int32_t M, int32_t ValueAt, bool Descending0,
                          bool Descending1, bool Simd) {
  const uint8_t* end = E + Used;
#if defined(SARNOV_LEAF_GATHERS)
  if (Simd && Used >= 8 * M && LeafPassGathers()) {
    const bool sound = Descending0 ? (Descending1 ? GatheredPass<2, true, true>(E, end, M, ValueAt)
                                                  : GatheredPass<2, true, false>(E, end, M, ValueAt))
                                   : (Descending1 ? GatheredPass<2, false, true>(E, end, M, ValueAt)
                                                  : GatheredPass<2, false, false>(E, end, M, ValueAt));
    if (sound) return true;
  }
#else
  (void)Simd;
#endif
  return PairPass(E, end, M, ValueAt, Descending0, Descending1);
}

bool ShortPlainTextLeafSound(const uint8_t* E, int32_t Used, int32_t M, int32_t ValueAt, bool Descending, bool Simd) {
  const uint8_t* end = E + Used;
#if defined(SARNOV_LEAF_GATHERS)
  if (kPlainKeys && Simd && Used >= 8 * M && ValueAt >= 2 && LeafPassGathers()) {
    if (Descending ? GatheredTextPass<true>(E, end, M, ValueAt) : GatheredTextPass<false>(E, end, M, ValueAt)) return true;
  }
#else
  (void)Simd;
#endif
  return Descending ? ShortPlainTextLeafPass<true>(E, end, M, ValueAt) : ShortPlainTextLeafPass<false>(E, end, M, ValueAt);
}

}  // namespace sarnov
