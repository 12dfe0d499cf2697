// Test-only writer of Corvel tables: definition files of versions 1-4, empty record, index
// and blob files, record images, and an insert that keeps every index in step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corvel/cvlDBEng.h"

namespace corvel::fixture {

struct FxField {
  std::string Name;
  char Type = 'I';
  int32_t Size = 4;
  int32_t Offset = -1;  // -1: laid out after the previous field
  std::string Default;
  std::string Min{}, Max{};  // attribute texts ("" = none)
  bool Required = false;
};

struct FxIndex {
  std::string Name;
  std::vector<int32_t> Fields;
  int32_t Options = 0;  // stored from version 4.0
};

struct FxTable {
  double Version = 4.0;
  std::vector<FxField> Fields;
  std::vector<FxIndex> Indexes;
  int32_t RecordSize = -1;  // -1: presence bytes plus the values
  bool HasBlobFile = false;
  int32_t BlobBlockSize = 128;
};

// The two-field table of the byte fixtures: ID I (offset 2), NAME S[8] (offset 6), record
// size 14; index 0 on ID, index 1 "ByName" on NAME.
FxTable TwoFieldTable(double Version = 4.0);
// ID I and MEMO M with a blob file.
FxTable BlobTable(int32_t BlockSize = 128);

// Lays out offsets and the record size where they are -1.
void LayOut(FxTable& T);
std::vector<uint8_t> CviBytes(FxTable T);
std::vector<uint8_t> EmptyLevelOne(bool NewLayout, bool TableHeader);
std::vector<uint8_t> EmptyLevelTwo(bool NewLayout);
std::vector<uint8_t> EmptyBlobFile(int32_t BlockSize);

void WriteFile(const std::string& Path, const std::vector<uint8_t>& Bytes);
std::vector<uint8_t> ReadFile(const std::string& Path);
// Writes <Base>.cvi, an empty .CVD, empty index files and (when declared) the .blb.
void WriteEmptyTable(const std::string& Base, const FxTable& T);

// A record image with the values given as texts ("" = no value) in field order.
std::vector<uint8_t> MakeRecord(const FxTable& T, const std::vector<std::string>& Values);
// Inserts Record into an open writable table as the edit layer will: a free record, every
// index entry, the blobs of the holders, the header. Returns the record number.
int32_t Insert(TcvlDBEng& Db, std::vector<uint8_t> Record, const std::vector<std::string>& Blobs = {});

// A fresh empty folder under this process's temp folder.
std::string TempFolder(const std::string& Tag);
// Removes this process's temp folder.
void RemoveTempFolders();

}  // namespace corvel::fixture
