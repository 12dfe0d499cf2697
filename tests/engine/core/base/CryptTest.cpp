// SHA-1 stream, Blowfish CFB-8, XOR scrambler and CRC-32 in the engine's byte order.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/base/vrkCrypt.h"

using namespace sarnov;

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
std::string Hex(const TSha1Digest& d) { return Hex(d.data(), d.size()); }
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return v;
}

}  // namespace

TEST(Sha1Stream, KnownAnswersInEngineByteOrder) {
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += static_cast<char>(i % 251);
  struct Case { std::string msg; const char* digest; } cases[] = {
      {"", "eea339da0d4b6b5eefbf5532901860950907d8af"},
      {"abc", "363e99a96a81064771253eba6cc250789dd8d09c"},
      {std::string(55, 'a'), "dcbbc8c1286e79226351e1c0b69908d25ad62156"},
      {std::string(56, 'a'), "0f33dbc24c858360bfb5d4999ff2e8b699e61b20"},
      {std::string(63, 'a'), "5b9ff0038c7a8a15bd20d9da1cb829dcf551a518"},
      {std::string(64, 'a'), "82ba980042165c4b12a1d77b2a445a2a4d64ec25"},
      {thousand, "a060c9c94f4725b92c9483ab4f507dc27bc34ac2"},
  };
  TSha1Stream stream;  // reused: GetDigest starts the next message
  for (const auto& c : cases) {
    TSha1Digest one, chunked;
    stream.Seek(0, TSha1Stream::soBeginning);
    EXPECT_EQ(stream.Write(c.msg.data(), static_cast<int64_t>(c.msg.size())), static_cast<int64_t>(c.msg.size()));
    stream.GetDigest(one);
    EXPECT_EQ(Hex(one), c.digest) << c.msg.size();
    for (size_t i = 0; i < c.msg.size(); i += 7)
      stream.Write(c.msg.data() + i, static_cast<int64_t>(std::min<size_t>(7, c.msg.size() - i)));
    EXPECT_EQ(stream.Write("x", 0), 0);
    stream.GetDigest(chunked);
    EXPECT_EQ(one, chunked) << c.msg.size();
  }
  char buf[4];
  EXPECT_EQ(stream.Read(buf, 4), 0);
  stream.Write("junk", 4);
  stream.Reset();
  EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(stream.GetDigestString().data()), 20),
            "eea339da0d4b6b5eefbf5532901860950907d8af");
}

TEST(Sha1Stream, SHA1OfStringEmptyIsZero) {
  TSha1Digest d;
  d.fill(0xAA);
  SHA1OfString("", d);
  EXPECT_EQ(d, TSha1Digest{});
  SHA1OfString("abc", d);
  EXPECT_EQ(Hex(d), "363e99a96a81064771253eba6cc250789dd8d09c");
}

TEST(Blowfish, EcbVectorAndKeyLengths) {
  TBlowfishContext ctx;
  const uint8_t zeroKey[8] = {};
  ASSERT_TRUE(BlowfishInit(ctx, zeroKey, 64));
  const uint8_t zero[8] = {};
  uint8_t out[8];
  BlowfishEncryptBlock(ctx, zero, out);
  EXPECT_EQ(Hex(out, 8), "4ef997456198dd78");

  // rejected key lengths leave the context as it was
  uint8_t key57[57] = {1, 2, 3};
  TBlowfishContext before = ctx;
  for (int bits : {0, 4, 12, 456, 464, -8}) {
    EXPECT_FALSE(BlowfishInit(ctx, key57, bits)) << bits;
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0) << bits;
  }
  EXPECT_TRUE(BlowfishInit(ctx, key57, 448));
  EXPECT_TRUE(BlowfishInit(ctx, key57, 8));

  TBlowfishContext unkeyed;
  uint8_t page[16] = {};
  EXPECT_THROW(BlowfishEncryptCFB8(unkeyed, page, page, sizeof page), std::logic_error);
  EXPECT_THROW(BlowfishEncryptBlock(unkeyed, zero, out), std::logic_error);
}

// Vectors from an independent CFB-8 over OpenSSL's command-line Blowfish.
TEST(Blowfish, Cfb8KnownAnswers) {
  const auto key = Bytes("0123456789abcdeff0e1d2c3b4a59687");
  const auto iv = Bytes("fedcba9876543210");
  const std::string plain = "The quick brown fox jumps over the lazy dog.";
  TBlowfishContext ctx;
  ASSERT_TRUE(BlowfishInit(ctx, key.data(), static_cast<int>(key.size() * 8), iv.data()));
  std::vector<uint8_t> cipher(plain.size());
  BlowfishEncryptCFB8(ctx, plain.data(), cipher.data(), plain.size());
  EXPECT_EQ(Hex(cipher.data(), cipher.size()),
            "84cf3688c1c3f2d911233bc18f57e8b3fb1ae348548b9272375dd2c07228b53511aa5ce04d5ced0e2499c76f");

  // without an IV the IV is E(FF x 8)
  TBlowfishContext derived;
  ASSERT_TRUE(BlowfishInit(derived, key.data(), static_cast<int>(key.size() * 8)));
  EXPECT_EQ(Hex(derived.IV, 8), "01d5b4c173602f15");
  EXPECT_EQ(Hex(derived.Register, 8), "01d5b4c173602f15");
  uint8_t zeros[16] = {};
  BlowfishEncryptCFB8(derived, zeros, zeros, sizeof zeros);
  EXPECT_EQ(Hex(zeros, 16), "aae0425fce2878f57345115a87fc78ff");
}

TEST(Blowfish, PageRoundTripInPlace) {
  TBlowfishContext ctx;
  const char key[] = "master key";
  ASSERT_TRUE(BlowfishInit(ctx, key, 80));
  std::vector<uint8_t> page(4096), first(4096), second(4096);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7);
  BlowfishEncryptCFB8(ctx, page.data(), first.data(), page.size());
  BlowfishReset(ctx);
  BlowfishEncryptCFB8(ctx, page.data(), second.data(), page.size());
  BlowfishReset(ctx);
  EXPECT_EQ(first, second);  // every page starts from the same IV
  EXPECT_NE(first, page);
  BlowfishDecryptCFB8(ctx, first.data(), first.data(), first.size());
  BlowfishReset(ctx);
  EXPECT_EQ(first, page);
}

TEST(XorScrambler, VectorStepsAndInverse) {
  const uint8_t key[7] = {1, 2, 3, 4, 5, 6, 7};
  uint8_t src[16], dst[16];
  for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(0x10 + i);
  XORBuffer(src, dst, key, 16, 7, 4);  // step 5
  EXPECT_EQ(Hex(dst, 16), "11171611131015161e1d181c191e1f19");
  XORBuffer(dst, dst, key, 16, 7, 4);
  EXPECT_EQ(std::memcmp(dst, src, 16), 0);

  // key of 71 bytes, seed 96 (step 97): every index stays in the key; an index
  // outside it would read the guard bytes after the key
  uint8_t guarded[71 + 8];
  for (int i = 0; i < 71; ++i) guarded[i] = static_cast<uint8_t>(i + 1);
  std::memset(guarded + 71, 0, 8);
  std::vector<uint8_t> zeros(4096, 0), out(4096);
  XORBuffer(zeros.data(), out.data(), guarded, out.size(), 71, 96);
  for (uint8_t b : out) ASSERT_NE(b, 0);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 1 + 97 - 71);

  // key length 0 leaves the destination alone and returns
  uint8_t keep[4] = {9, 9, 9, 9};
  XORBuffer(src, keep, key, 4, 0, 1);
  EXPECT_EQ(keep[0], 9);
}

TEST(Crc32, Vectors) {
  EXPECT_EQ(CalcCRC32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CalcCRC32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
  EXPECT_EQ(CalcCRC32("abc", 0), 0u);
  EXPECT_EQ(CalcCRC32("abc", -5), 0u);
}
