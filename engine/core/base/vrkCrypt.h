// SHA-1 digest stream, Blowfish in 8-bit cipher feedback, the XOR page scrambler and CRC-32,
// giving the engine's exact bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sarnov {

using TSha1Digest = std::array<uint8_t, 20>;

// SHA-1 as a write-only stream. The digest is H0..H4, each word stored little-endian
// (the byte reversal of every word of the standard digest).
class TSha1Stream {
public:
  enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

  TSha1Stream();
  ~TSha1Stream();
  TSha1Stream(const TSha1Stream&) = delete;
  TSha1Stream& operator=(const TSha1Stream&) = delete;

  int64_t Read(void* Buffer, int64_t Count);          // reads nothing, returns 0
  int64_t Write(const void* Buffer, int64_t Count);   // returns Count (0 when Count <= 0)
  int64_t Seek(int64_t Offset, TSeekOrigin Origin);   // changes nothing, returns 0
  void Reset();                                        // start a new digest
  // Finishes the message, returns its digest and starts a new one.
  void GetDigest(TSha1Digest& Digest);
  std::string GetDigestString();  // the same 20 bytes as a string

private:
  void Initialize();
  void* ctx_;  // EVP_MD_CTX
};

// Digest of the bytes of S; 20 zero bytes for an empty S.
void SHA1OfString(std::string_view S, TSha1Digest& Digest);

// Blowfish key schedule and CFB-8 state. Set once per key; BlowfishReset after every page.
struct TBlowfishContext {
  uint8_t IV[8] = {};
  uint8_t Register[8] = {};
  alignas(8) unsigned char KeySchedule[4168] = {};  // P-array and S-boxes
  bool Keyed = false;  // BlowfishInit has succeeded
};

constexpr int kBlowfishMaxKeyBytes = 56;

// Keys the context with KeyBits / 8 bytes of Key (KeyBits 8..448, a multiple of 8); IV is
// 8 bytes, or null for IV := E(FF FF FF FF FF FF FF FF). Register := IV. Any other KeyBits
// leaves the context unchanged and returns false.
bool BlowfishInit(TBlowfishContext& Context, const void* Key, int KeyBits,
                  const uint8_t* IV = nullptr);
// One standard Blowfish block (big-endian words). Throws std::logic_error when unkeyed.
void BlowfishEncryptBlock(const TBlowfishContext& Context, const uint8_t In[8], uint8_t Out[8]);
// CFB-8 over Count bytes; Source and Dest may be the same buffer. Throws std::logic_error
// when the context is unkeyed.
void BlowfishEncryptCFB8(TBlowfishContext& Context, const void* Source, void* Dest, size_t Count);
void BlowfishDecryptCFB8(TBlowfishContext& Context, const void* Source, void* Dest, size_t Count);
// Register := IV.
void BlowfishReset(TBlowfishContext& Context);

// Keyed XOR scrambler, its own inverse: Dest[i] := Source[i] xor Key[k], k advancing by
// (Seed and 100) + 1 modulo KeyLen. Does nothing when KeyLen is 0. Source may equal Dest.
void XORBuffer(const void* Source, void* Dest, const void* Key, size_t Count, size_t KeyLen,
               uint32_t Seed);

// Standard reflected CRC-32; 0 for Length <= 0.
uint32_t CalcCRC32(const void* Buffer, int64_t Length);

}  // namespace sarnov
