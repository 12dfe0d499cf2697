// Page encryption throughput on 4096-byte pages: the engine's XOR scrambler and Blowfish
// CFB-8 beside OpenSSL's AES-128-CTR as the cost of a modern cipher.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/core/base/vrkCrypt.h"

namespace {

constexpr size_t kPageSize = 4096;

std::vector<uint8_t> MakePage() {
  std::vector<uint8_t> page(kPageSize);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 131 + 7);
  return page;
}

void BM_PageXOR(benchmark::State& state) {
  auto page = MakePage();
  std::array<uint8_t, 71> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 37 + 11);
  for (auto _ : state) {
    sarnov::XORBuffer(page.data(), page.data(), key.data(), page.size(), key.size(), 96);
    benchmark::DoNotOptimize(page.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}
BENCHMARK(BM_PageXOR);

void BM_PageBlowfishCFB8(benchmark::State& state) {
  auto page = MakePage();
  sarnov::TBlowfishContext ctx;
  const char key[] = "benchmark page key 0123456789";
  if (!sarnov::BlowfishInit(ctx, key, (sizeof key - 1) * 8)) {
    state.SkipWithError("BlowfishInit failed");
    return;
  }
  for (auto _ : state) {
    sarnov::BlowfishEncryptCFB8(ctx, page.data(), page.data(), page.size());
    sarnov::BlowfishReset(ctx);
    benchmark::DoNotOptimize(page.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}
BENCHMARK(BM_PageBlowfishCFB8);

void BM_PageAES128CTR(benchmark::State& state) {
  auto page = MakePage();
  std::vector<uint8_t> out(kPageSize);
  uint8_t key[16], iv[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<uint8_t>(i * 17 + 3);
    iv[i] = static_cast<uint8_t>(i);
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    state.SkipWithError("AES-128-CTR is not available");
    return;
  }
  for (auto _ : state) {
    // a fresh counter per page, as a page cipher would use one nonce per page
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv);
    int len = 0;
    EVP_EncryptUpdate(ctx, out.data(), &len, page.data(), static_cast<int>(page.size()));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}
BENCHMARK(BM_PageAES128CTR);

}  // namespace
