// Entry functions of the Corvel fuzz targets, shared by the libFuzzer programs and the
// corpus replay test. Every input ends in an open code or a Corvel error, never a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvel::fuzz {

// The definition file alone, beside empty record, index and blob files.
int FuzzCorvelDef(const uint8_t* Data, size_t Size);
// The table header's five values (20 bytes), then the record file, under a sound table.
int FuzzCorvelRecord(const uint8_t* Data, size_t Size);
// A blob file: opened both ways, every chain read, then write, rewrite, free, close.
int FuzzCorvelBlob(const uint8_t* Data, size_t Size);
// One layout byte (bit 0: new layout), then length-prefixed level-one bytes, then the
// level-two bytes: opened both ways, walked, searched by key (new layout) and record number,
// inserted into with keys and deleted from.
int FuzzCorvelIndex(const uint8_t* Data, size_t Size);
// An input of FuzzCorvelIndex: new-layout files holding Count keys of its own form.
std::vector<uint8_t> KeyedIndexSeed(int32_t Count);
// One options byte (bit 0 case-insensitive, bit 1 no partial compare), then a filter text:
// parsed, prepared and evaluated over a small dataset.
int FuzzCorvelFilter(const uint8_t* Data, size_t Size);
// One flags byte (bit 0 UTF-8 code page, bit 1 writable, bit 2 patched), then up to 16 record
// images inserted into a table of every field kind (patched: a count byte, that many records,
// then 4-byte patches {file, offset low, offset high, xor} applied to the table's files in
// name order): read through the dataset component field by field (text through the code
// page), looked up, and rewritten when writable.
int FuzzCorvelDataset(const uint8_t* Data, size_t Size);

// A per-process scratch folder for the files of one input.
const std::string& ScratchFolder();
// Splits Data at a little-endian uint32 length prefix: the first part and the rest.
void SplitPrefixed(const uint8_t* Data, size_t Size, std::vector<uint8_t>& First, std::vector<uint8_t>& Rest);
std::vector<uint8_t> Prefixed(const std::vector<uint8_t>& First, const std::vector<uint8_t>& Rest);

}  // namespace corvel::fuzz
