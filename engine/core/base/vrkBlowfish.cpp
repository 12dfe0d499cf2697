// Blowfish for the page cipher: OpenSSL's block cipher under the engine's IV rule and CFB-8.
// The BF_* interface is deprecated in OpenSSL 3; it is used in this file only.
#include <openssl/blowfish.h>
#include <openssl/crypto.h>

#include <cstring>
#include <stdexcept>

#include "engine/core/base/vrkCrypt.h"

namespace sarnov {

static_assert(sizeof(BF_KEY) == sizeof(TBlowfishContext::KeySchedule),
              "Blowfish key schedule size");

namespace {

const BF_KEY* Schedule(const TBlowfishContext& c) {
  return reinterpret_cast<const BF_KEY*>(c.KeySchedule);
}

void RequireKey(const TBlowfishContext& c) {
  if (!c.Keyed) throw std::logic_error("Blowfish context used without a key");
}

inline uint32_t LoadBE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void StoreBE(uint32_t v, uint8_t* p) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

template <bool Decrypt>
void CFB8(TBlowfishContext& c, const void* Source, void* Dest, size_t Count) {
  RequireKey(c);
  const BF_KEY* key = Schedule(c);
  const auto* src = static_cast<const uint8_t*>(Source);
  auto* dst = static_cast<uint8_t*>(Dest);
  uint32_t hi = LoadBE(c.Register);
  uint32_t lo = LoadBE(c.Register + 4);
  for (size_t i = 0; i < Count; ++i) {
    BF_LONG block[2] = {hi, lo};
    BF_encrypt(block, key);
    const uint8_t e0 = uint8_t(block[0] >> 24);
    const uint8_t in = src[i];
    const uint8_t out = in ^ e0;
    dst[i] = out;
    const uint8_t fed = Decrypt ? in : out;  // the cipher byte enters the register
    hi = (hi << 8) | (lo >> 24);
    lo = (lo << 8) | fed;
  }
  StoreBE(hi, c.Register);
  StoreBE(lo, c.Register + 4);
}

}  // namespace

bool BlowfishInit(TBlowfishContext& Context, const void* Key, int KeyBits, const uint8_t* IV) {
  if (KeyBits < 8 || KeyBits > kBlowfishMaxKeyBytes * 8 || KeyBits % 8 != 0 || !Key) return false;
  BF_KEY schedule;
  BF_set_key(&schedule, KeyBits / 8, static_cast<const unsigned char*>(Key));
  std::memcpy(Context.KeySchedule, &schedule, sizeof schedule);
  OPENSSL_cleanse(&schedule, sizeof schedule);
  Context.Keyed = true;
  if (IV) {
    std::memcpy(Context.IV, IV, 8);
  } else {
    const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    BlowfishEncryptBlock(Context, ones, Context.IV);
  }
  std::memcpy(Context.Register, Context.IV, 8);
  return true;
}

void BlowfishEncryptBlock(const TBlowfishContext& Context, const uint8_t In[8], uint8_t Out[8]) {
  RequireKey(Context);
  BF_ecb_encrypt(In, Out, Schedule(Context), BF_ENCRYPT);
}

void BlowfishEncryptCFB8(TBlowfishContext& Context, const void* Source, void* Dest, size_t Count) {
  CFB8<false>(Context, Source, Dest, Count);
}

void BlowfishDecryptCFB8(TBlowfishContext& Context, const void* Source, void* Dest, size_t Count) {
  CFB8<true>(Context, Source, Dest, Count);
}

void BlowfishReset(TBlowfishContext& Context) { std::memcpy(Context.Register, Context.IV, 8); }

}  // namespace sarnov
