// The move journal <name>.cvj of a compaction: which blocks or records move where, where
// the file is cut and which units are free afterwards. Written and synced before the first
// move, removed after the last write is synced; a writable open replays a pending one.
//
// Layout (little-endian): "CVJ1", int32 Kind, int32 Target, int32 MoveCount, MoveCount x
// {int32 From, int32 To}, int32 FreeCount, FreeCount x int32, uint32 CRC-32 of all before.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvel {

struct TMoveJournal {
  enum : int32_t { kBlob = 1, kRecord = 2 };
  int32_t Kind = 0;
  int32_t Target = 0;
  std::vector<std::pair<int32_t, int32_t>> Moves;
  std::vector<int32_t> Free;
};

uint32_t Crc32(const uint8_t* Data, size_t Size);
std::vector<uint8_t> EncodeMoveJournal(const TMoveJournal& J);
// False when Bytes are not a whole journal (torn, damaged, unknown kind).
bool DecodeMoveJournal(const std::vector<uint8_t>& Bytes, TMoveJournal& J);

// Writes and syncs the journal (and its folder). False on any failure.
bool WriteMoveJournal(const std::string& Path, const TMoveJournal& J);
// 1 a whole journal was read; 0 none exists; -1 one exists but is not whole (it was never
// finished, so no move was made under it).
int ReadMoveJournal(const std::string& Path, TMoveJournal& J);
// Removes the journal and syncs its folder.
bool RemoveMoveJournal(const std::string& Path);

}  // namespace corvel
