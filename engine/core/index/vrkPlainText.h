// Plain-text compares of key texts 16 bytes at a time. The texts must be readable 16 bytes
// past their ends (node entries with room behind the last used entry, the padded search key);
// results are those of ComparePlainToText and IsPlainText (vrkCommon.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/base/vrkCommon.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sarnov {

// Bytes readable behind a padded text.
constexpr size_t kPlainTextPadding = 16;
// Whether short plain texts compare by their keys (PlainKeyOf reads words little-endian).
constexpr bool kPlainKeys = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

#if defined(__SSE2__)
// One bit per byte of the 16 at P: an ASCII letter, digit or space (the bytes PlainTextRanks
// ranks). Each range is moved to start at -128 and compared as signed bytes, so a byte below
// it or above it (0x80 and up included) falls outside.
inline __attribute__((always_inline)) uint32_t PlainByteMask(const uint8_t* P) {
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(b, _mm_set1_epi8(static_cast<char>(0x80 - '0'))), _mm_set1_epi8(-128 + 10));
  const __m128i folded = _mm_or_si128(b, _mm_set1_epi8(0x20));
  const __m128i letter =
      _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(0x80 - 'a'))), _mm_set1_epi8(-128 + 26));
  const __m128i space = _mm_cmpeq_epi8(b, _mm_set1_epi8(' '));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(digit, letter), space)));
}

// Bits of the bytes that differ between the 16 at A and the 16 at B.
inline __attribute__((always_inline)) uint32_t DifferingByteMask(const uint8_t* A, const uint8_t* B) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(A));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B));
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))) & 0xFFFFu;
}

// Whether bytes [From, N) of padded P are all plain.
inline bool PlainFromPadded(const uint8_t* P, size_t From, size_t N) {
  for (size_t j = From; j < N; j += 16) {
    const size_t left = N - j;
    const uint32_t need = left >= 16 ? 0xFFFFu : (1u << left) - 1u;
    if ((PlainByteMask(P + j) & need) != need) return false;
  }
  return true;
}
#endif

// The primary order of a plain text of at most 16 bytes as two words compared high word first:
// its bytes with letters folded to lower case, zero past its end. Folded, the plain characters'
// bytes keep the order of their ranks (space, digits, letters; both cases of a letter alike),
// and the zero sorts a text before its longer continuations, as the ranks compare them.
// Texts with equal keys differ at most in case (ComparePlainText decides then).
struct TPlainKey {
  uint64_t High;
  uint64_t Low;
};

// The bytes of the first N of 16 (N up to 16) as two little-endian words.
struct TTextMasks {
  uint64_t Low[17];
  uint64_t High[17];
};
constexpr TTextMasks MakeTextMasks() {
  TTextMasks t{};
  for (int n = 0; n <= 16; ++n) {
    t.Low[n] = n >= 8 ? ~0ull : (1ull << (8 * n)) - 1;
    t.High[n] = n >= 16 ? ~0ull : (n <= 8 ? 0 : (1ull << (8 * (n - 8))) - 1);
  }
  return t;
}
inline constexpr TTextMasks kTextMasks = MakeTextMasks();

inline __attribute__((always_inline)) TPlainKey PlainKeyOf(const uint8_t* P, size_t N) {
  constexpr uint64_t kFold = 0x2020202020202020ull;
  uint64_t w0, w1;
  __builtin_memcpy(&w0, P, 8);
  __builtin_memcpy(&w1, P + 8, 8);
  return {__builtin_bswap64((w0 | kFold) & kTextMasks.Low[N]), __builtin_bswap64((w1 | kFold) & kTextMasks.High[N])};
}

// -1, 0 or 1 as A's primary order against B's.
inline __attribute__((always_inline)) int32_t ComparePlainKeys(const TPlainKey& A, const TPlainKey& B) {
  if (A.High != B.High) return A.High < B.High ? -1 : 1;
  return (A.Low > B.Low) - (A.Low < B.Low);
}

// Whether a padded text of at most 16 bytes is plain.
inline __attribute__((always_inline)) bool IsShortPlainTextPadded(const uint8_t* Ranks, const uint8_t* P, size_t N) {
#if defined(__SSE2__)
  (void)Ranks;
  const uint32_t need = (1u << N) - 1u;
  return (PlainByteMask(P) & need) == need;
#else
  return IsPlainText(Ranks, P, N);
#endif
}

// IsPlainText for a padded text.
inline bool IsPlainTextPadded(const uint8_t* Ranks, const uint8_t* P, size_t N) {
#if defined(__SSE2__)
  (void)Ranks;
  return PlainFromPadded(P, 0, N);
#else
  return IsPlainText(Ranks, P, N);
#endif
}

// ComparePlainToText for padded texts: A plain, B not yet known to be.
inline int32_t ComparePlainToTextPaddedLong(const uint8_t* Ranks, const uint8_t* A, size_t La, const uint8_t* B,
                                            size_t Lb, bool CaseInsensitive) {
#if defined(__SSE2__)
  const size_t n = La < Lb ? La : Lb;
  size_t i = 0;
  for (;;) {
    const uint32_t differ = DifferingByteMask(A + i, B + i);
    if (differ != 0) {
      i += static_cast<size_t>(__builtin_ctz(differ));
      break;
    }
    i += 16;
    if (i >= n) break;
  }
  if (i > n) i = n;
  // Past the shared prefix (A's bytes, plain) B's bytes must be plain too.
  if (!PlainFromPadded(B, i, Lb)) return kTextNotPlain;
  if (i == n) return La == Lb ? 0 : (La < Lb ? -1 : 1);
  if (Ranks[A[i]] != Ranks[B[i]]) return Ranks[A[i]] < Ranks[B[i]] ? -1 : 1;
  return ComparePlainText(Ranks, A + i, La - i, B + i, Lb - i, CaseInsensitive);
#else
  return ComparePlainToText(Ranks, A, La, B, Lb, CaseInsensitive);
#endif
}

// The same in line: a B of at most 16 bytes is compared in one block.
inline __attribute__((always_inline)) int32_t ComparePlainToTextPadded(const uint8_t* Ranks, const uint8_t* A, size_t La,
                                                                       const uint8_t* B, size_t Lb, bool CaseInsensitive) {
#if defined(__SSE2__)
  if (Lb <= 16) {
    const size_t n = La < Lb ? La : Lb;
    // The first byte that differs, or n.
    const size_t i = static_cast<size_t>(__builtin_ctz(DifferingByteMask(A, B) | (1u << n)));
    // Past the shared prefix (A's bytes, plain) B's bytes must be plain too: bits [i, Lb).
    const uint32_t need = (1u << Lb) - (1u << i);
    if ((PlainByteMask(B) & need) != need) return kTextNotPlain;
    if (i == n) return La == Lb ? 0 : (La < Lb ? -1 : 1);
    if (Ranks[A[i]] != Ranks[B[i]]) return Ranks[A[i]] < Ranks[B[i]] ? -1 : 1;
    return ComparePlainText(Ranks, A + i, La - i, B + i, Lb - i, CaseInsensitive);
  }
#endif
  return ComparePlainToTextPaddedLong(Ranks, A, La, B, Lb, CaseInsensitive);
}

}  // namespace sarnov
