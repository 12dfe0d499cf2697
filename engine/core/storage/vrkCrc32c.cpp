#include "engine/core/storage/vrkCrc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <nmmintrin.h>
#define SARNOV_CRC32C_X86 1
#endif

namespace sarnov {

namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // 0x1EDC6F41 reflected

// Slicing by 8: Table[k][b] is the CRC of byte b followed by k zero bytes.
using TTables = std::array<std::array<uint32_t, 256>, 8>;

TTables MakeTables() {
  TTables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
    t[0][b] = c;
  }
  for (uint32_t b = 0; b < 256; ++b)
    for (size_t k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

const TTables& Tables() {
  static const TTables tables = MakeTables();
  return tables;
}

#ifdef SARNOV_CRC32C_X86
// Each word loaded on its own: the instruction then reads it from memory (a copy of the words
// into an array costs as many instructions again).
__attribute__((target("sse4.2"), always_inline)) inline uint64_t CrcWord(uint64_t C, const uint8_t* At) {
  uint64_t w;
  std::memcpy(&w, At, 8);
  return _mm_crc32_u64(C, w);
}

__attribute__((target("sse4.2"), always_inline)) inline uint64_t CrcEightWords(uint64_t C, const uint8_t* At) {
#pragma GCC unroll 8
  for (int i = 0; i < 64; i += 8) C = CrcWord(C, At + i);
  return C;
}

// The running register (the CRC inverted) continued over Length bytes.
__attribute__((target("sse4.2"), always_inline)) inline uint32_t Continue(uint32_t Register, const uint8_t* P,
                                                                          size_t Length) {
  uint64_t c = Register;
  // Sixty-four words a step, then eight: the loop's own instructions are an eighth of those
  // of sixteen words a step (a page: 512 CRC instructions and about 30 more).
  for (const uint8_t* end = P + (Length & ~size_t{511}); P != end; P += 512) {
#pragma GCC unroll 8
    for (int i = 0; i < 512; i += 64) c = CrcEightWords(c, P + i);
  }
  Length &= 511;
  for (; Length >= 64; P += 64, Length -= 64) c = CrcEightWords(c, P);
  for (; Length >= 8; P += 8, Length -= 8) c = CrcWord(c, P);
  uint32_t c32 = static_cast<uint32_t>(c);
  for (; Length > 0; ++P, --Length) c32 = _mm_crc32_u8(c32, *P);
  return c32;
}

__attribute__((target("sse4.2"))) uint32_t UpdateHardware(uint32_t Crc, const uint8_t* P, size_t Length) {
  return ~Continue(~Crc, P, Length);
}

// On a little-endian processor a word's bytes in memory are the word itself: the instruction
// takes it as it stands.
__attribute__((target("sse4.2"))) uint32_t WordsHardware(uint64_t First, uint64_t Second, const uint8_t* P,
                                                         size_t Length) {
  uint64_t c = _mm_crc32_u64(uint64_t{~0u}, First);
  c = _mm_crc32_u64(c, Second);
  return ~Continue(static_cast<uint32_t>(c), P, Length);
}

// A load of the processor's features, found by the runtime before any constructor runs: inline
// and without a guard, so that a check of a page costs no call or saved register before the
// instruction's loop.
__attribute__((always_inline)) inline bool HasHardware() { return __builtin_cpu_supports("sse4.2"); }
#endif

}  // namespace

uint32_t Crc32cUpdateTable(uint32_t Crc, const void* Buffer, size_t Length) {
  const TTables& t = Tables();
  const uint8_t* p = static_cast<const uint8_t*>(Buffer);
  uint32_t c = ~Crc;
  for (; Length >= 8; p += 8, Length -= 8) {
    const uint32_t lo = c ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    const uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
        t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; Length > 0; ++p, --Length) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

namespace {
// Crc32cOfWordsAnd from the table, out of the way of the instruction's path.
[[gnu::noinline]] uint32_t WordsTable(uint64_t First, uint64_t Second, const void* Bytes, size_t Length) {
  uint8_t head[16];
  for (int i = 0; i < 8; ++i) {
    head[i] = static_cast<uint8_t>(First >> (8 * i));
    head[8 + i] = static_cast<uint8_t>(Second >> (8 * i));
  }
  return Crc32cUpdateTable(Crc32cUpdateTable(0, head, sizeof head), Bytes, Length);
}
}  // namespace

uint32_t Crc32cOfWordsAnd(uint64_t First, uint64_t Second, const void* Bytes, size_t Length) {
#ifdef SARNOV_CRC32C_X86
  if (HasHardware()) return WordsHardware(First, Second, static_cast<const uint8_t*>(Bytes), Length);
#endif
  return WordsTable(First, Second, Bytes, Length);
}

uint32_t Crc32cUpdate(uint32_t Crc, const void* Buffer, size_t Length) {
#ifdef SARNOV_CRC32C_X86
  if (HasHardware()) return UpdateHardware(Crc, static_cast<const uint8_t*>(Buffer), Length);
#endif
  return Crc32cUpdateTable(Crc, Buffer, Length);
}

}  // namespace sarnov
