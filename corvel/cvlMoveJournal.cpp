#include "corvel/cvlMoveJournal.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "corvel/cvlFile.h"

namespace corvel {

namespace {
constexpr char kMagic[4] = {'C', 'V', 'J', '1'};
constexpr size_t kMaxJournal = 64u << 20;
void Put(std::vector<uint8_t>& B, uint32_t V) {
  for (int i = 0; i < 4; ++i) B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
uint32_t Get(const uint8_t* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24; }
}  // namespace

uint32_t Crc32(const uint8_t* Data, size_t Size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < Size; ++i) {
    crc ^= Data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::vector<uint8_t> EncodeMoveJournal(const TMoveJournal& J) {
  std::vector<uint8_t> b(kMagic, kMagic + 4);
  Put(b, uint32_t(J.Kind));
  Put(b, uint32_t(J.Target));
  Put(b, uint32_t(J.Moves.size()));
  for (auto [from, to] : J.Moves) {
    Put(b, uint32_t(from));
    Put(b, uint32_t(to));
  }
  Put(b, uint32_t(J.Free.size()));
  for (int32_t f : J.Free) Put(b, uint32_t(f));
  Put(b, Crc32(b.data(), b.size()));
  return b;
}

bool DecodeMoveJournal(const std::vector<uint8_t>& B, TMoveJournal& J) {
  if (B.size() < 24 || std::memcmp(B.data(), kMagic, 4) != 0) return false;
  if (Crc32(B.data(), B.size() - 4) != Get(B.data() + B.size() - 4)) return false;
  size_t pos = 4;
  auto next = [&](uint32_t& v) {
    if (pos + 4 > B.size() - 4) return false;
    v = Get(B.data() + pos);
    pos += 4;
    return true;
  };
  uint32_t kind, target, moves, free;
  if (!next(kind) || !next(target) || !next(moves)) return false;
  if (int32_t(kind) != TMoveJournal::kBlob && int32_t(kind) != TMoveJournal::kRecord) return false;
  if (moves > (B.size() - pos) / 8) return false;
  J = TMoveJournal{};
  J.Kind = int32_t(kind);
  J.Target = int32_t(target);
  for (uint32_t i = 0; i < moves; ++i) {
    uint32_t from, to;
    if (!next(from) || !next(to)) return false;
    J.Moves.emplace_back(int32_t(from), int32_t(to));
  }
  if (!next(free) || free > (B.size() - pos) / 4) return false;
  for (uint32_t i = 0; i < free; ++i) {
    uint32_t f;
    if (!next(f)) return false;
    J.Free.push_back(int32_t(f));
  }
  return pos == B.size() - 4;
}

bool WriteMoveJournal(const std::string& Path, const TMoveJournal& J) {
  std::vector<uint8_t> bytes = EncodeMoveJournal(J);
  TCvlFile f;
  if (!f.Open(Path, false, true)) return false;
  bool ok = f.Truncate(0) && f.WriteExact(0, bytes.data(), bytes.size()) && f.Sync();
  f.Close();
  return ok && SyncFolderOf(Path);
}

int ReadMoveJournal(const std::string& Path, TMoveJournal& J) {
  if (!FileExists(Path)) return 0;
  TCvlFile f;
  if (!f.Open(Path, true)) return -1;
  int64_t size = f.Size();
  if (size < 0 || size_t(size) > kMaxJournal) return -1;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!f.ReadExact(0, bytes.data(), bytes.size())) return -1;
  return DecodeMoveJournal(bytes, J) ? 1 : -1;
}

bool RemoveMoveJournal(const std::string& Path) {
  if (::unlink(Path.c_str()) != 0 && errno != ENOENT) return false;
  return SyncFolderOf(Path);
}

}  // namespace corvel
