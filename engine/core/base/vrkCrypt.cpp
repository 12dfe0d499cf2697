#include "engine/core/base/vrkCrypt.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace sarnov {

// ---- TSha1Stream -------------------------------------------------------------------------

TSha1Stream::TSha1Stream() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  Initialize();
}

TSha1Stream::~TSha1Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void TSha1Stream::Initialize() {
  if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha1(), nullptr) != 1)
    throw std::runtime_error("SHA-1 is not available");
}

int64_t TSha1Stream::Read(void*, int64_t) { return 0; }

int64_t TSha1Stream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || !Buffer) return 0;
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), Buffer, static_cast<size_t>(Count));
  return Count;
}

int64_t TSha1Stream::Seek(int64_t, TSeekOrigin) { return 0; }

void TSha1Stream::Reset() { Initialize(); }

void TSha1Stream::GetDigest(TSha1Digest& Digest) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
  // The engine stores each of the five words little-endian.
  for (int w = 0; w < 5; ++w)
    for (int b = 0; b < 4; ++b) Digest[static_cast<size_t>(w * 4 + b)] = md[w * 4 + 3 - b];
  Initialize();
}

std::string TSha1Stream::GetDigestString() {
  TSha1Digest d;
  GetDigest(d);
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

void SHA1OfString(std::string_view S, TSha1Digest& Digest) {
  Digest.fill(0);
  if (S.empty()) return;
  TSha1Stream stream;
  stream.Seek(0, TSha1Stream::soBeginning);
  stream.Write(S.data(), static_cast<int64_t>(S.size()));
  stream.GetDigest(Digest);
}

// ---- XOR scrambler and CRC-32 ------------------------------------------------------------

void XORBuffer(const void* Source, void* Dest, const void* Key, size_t Count, size_t KeyLen,
               uint32_t Seed) {
  if (KeyLen == 0 || Count == 0) return;
  const auto* src = static_cast<const uint8_t*>(Source);
  auto* dst = static_cast<uint8_t*>(Dest);
  const auto* key = static_cast<const uint8_t*>(Key);
  const size_t step = (Seed & 100u) + 1;
  size_t k = 0;
  for (size_t i = 0; i < Count; ++i) {
    dst[i] = src[i] ^ key[k];
    k += step;
    while (k >= KeyLen) k -= KeyLen;
  }
}

uint32_t CalcCRC32(const void* Buffer, int64_t Length) {
  if (Length <= 0 || !Buffer) return 0;
  return static_cast<uint32_t>(
      crc32_z(0, static_cast<const Bytef*>(Buffer), static_cast<z_size_t>(Length)));
}

}  // namespace sarnov
