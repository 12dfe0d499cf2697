// Fuzz entry: a Paradox table and its memo file from one input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::paradox {

// Input: a 4-byte little-endian length L (taken modulo what follows), then L bytes of .DB,
// then the .MB (none when empty). Opens the table, reads every field of every record and
// ignores EParadoxError; anything else escapes. Returns 0.
int FuzzParadoxOpen(const uint8_t* Data, std::size_t Size);

// The input that FuzzParadoxOpen splits back into these two files.
std::vector<uint8_t> MakeParadoxFuzzInput(const std::vector<uint8_t>& Db, const std::vector<uint8_t>& Mb);

}  // namespace plat::paradox
