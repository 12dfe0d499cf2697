// The 254-byte database info header at the start of page 0: name, operating system, creation
// time, owner, default sort order, version text and security level, with a CRC-32 over a
// 510-byte buffer (bytes 0..255, then the header with its CRC field zeroed).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sarnov {

constexpr uint32_t kDbInfoSize = 254;
constexpr const char* kDbEngineVersion = "1.41.02";

struct TDatabaseInfo {
  uint16_t Format = 1;
  std::string DatabaseName;  // UTF-8 in memory, UTF-16LE on disk
  std::string OS;
  double Created = 0;
  std::string Owner;
  uint32_t Reserved = 0;
  uint8_t SortOrder = 0;
  std::string Version = kDbEngineVersion;
  uint32_t SecurityLevel = 0;
  uint32_t CRC = 0;
};

using TDbInfoBytes = std::array<uint8_t, kDbInfoSize>;

// The header bytes with the CRC computed. Texts are cut to 29 UTF-16 units (the version to
// 19) without splitting a surrogate pair.
TDbInfoBytes EncodeDatabaseInfo(const TDatabaseInfo& Info);
// The fields as stored (CRC included, unchecked); text fields end at the first zero unit or
// at the field's end.
TDatabaseInfo DecodeDatabaseInfo(const TDbInfoBytes& Bytes);
// The CRC the header should carry.
uint32_t DatabaseInfoCRC(const TDbInfoBytes& Bytes);
bool DatabaseInfoCRCValid(const TDbInfoBytes& Bytes);

// The version rule: three decimal numbers separated by '.'; a part that does not parse is 0.
struct TDbVersion {
  int Major = 0, Minor = 0, Release = 0;
};
TDbVersion ParseDatabaseVersion(const std::string& Text);

// UTF-8 <-> UTF-16 units (malformed UTF-8 bytes become U+FFFD; lone surrogates likewise).
std::u16string Utf8ToUtf16(const std::string& Text);
std::string Utf16ToUtf8(const std::u16string& Text);
// The first MaxUnits units of Text, one fewer when that would split a surrogate pair.
std::u16string CutUtf16(const std::u16string& Text, size_t MaxUnits);

}  // namespace sarnov
