#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/data/Stream.h"

namespace plat::data {
namespace {

// A stream that hands out at most Chunk bytes per call and stops taking writes at Limit.
class TTrickleStream : public TMemoryStream {
public:
  TTrickleStream(int64_t Chunk, int64_t Limit) : chunk_(Chunk), limit_(Limit) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    return TMemoryStream::Read(Buffer, std::min(Count, chunk_));
  }
  int64_t Write(const void* Buffer, int64_t Count) override {
    const int64_t room = limit_ - Position();
    return TMemoryStream::Write(Buffer, std::min({Count, chunk_, std::max<int64_t>(room, 0)}));
  }

private:
  int64_t chunk_, limit_;
};

TEST(StreamTest, MemoryStreamReadWriteSeek) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 3);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);  // short at the end
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_EQ(s.Read(buf, 8), 0);
  EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
  EXPECT_EQ(s.Position(), 5);  // unchanged by the failed seek
  s.SetPosition(7);            // past the end: a write fills the gap with zeros
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.ToString(), std::string("hello\0\0!", 8));
  s.SetSize(3);
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(s.ToString(), "hel");
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  s.SetPosition(1);
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);  // only 2 left
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(StreamTest, BufferCallsLoopOverShortTransfersAndThrowWhenStuck) {
  TTrickleStream t(3, 10);
  t.WriteBuffer("abcdefgh", 8);  // three calls
  EXPECT_EQ(t.ToString(), "abcdefgh");
  EXPECT_THROW(t.WriteBuffer("xyz", 3), EWriteError);  // full at 10
  t.SetPosition(0);
  char buf[8];
  t.ReadBuffer(buf, 8);
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
  try {
    t.ReadBuffer(buf, 8);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
}

TEST(StreamTest, CopyFromAndFiles) {
  TMemoryStream src;
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  src.WriteBuffer(big.data(), static_cast<int64_t>(big.size()));
  TMemoryStream dst;
  EXPECT_EQ(dst.CopyFrom(src, 0), 200000);  // 0: the whole source from its start
  EXPECT_EQ(dst.ToString(), big);
  src.SetPosition(10);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(src, 5), 5);
  EXPECT_EQ(part.ToString(), big.substr(10, 5));
  src.SetPosition(199998);
  EXPECT_THROW(part.CopyFrom(src, 5), EReadError);

  const std::string file = std::string(HALVREST_TEST_BINARY_DIR) + "/stream_test.bin";
  dst.SaveToFile(file);
  TMemoryStream loaded;
  loaded.LoadFromFile(file);
  EXPECT_EQ(loaded.ToString(), big);
  std::remove(file.c_str());
  EXPECT_THROW(loaded.LoadFromFile(file), EStreamError);
  EXPECT_EQ(loaded.ToString(), big);  // unchanged by the failed load
}

}  // namespace
}  // namespace plat::data
