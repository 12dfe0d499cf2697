#include "engine/access/vrkDataBaseInfo.h"

#include <cstring>

#include "engine/core/base/vrkCrypt.h"

namespace sarnov {

namespace {

constexpr size_t kNameOffset = 2, kOSOffset = 64, kCreatedOffset = 126, kOwnerOffset = 134;
constexpr size_t kReservedOffset = 196, kSortOffset = 200, kVersionOffset = 204;
constexpr size_t kSecurityOffset = 246, kCRCOffset = 250;
constexpr size_t kTextUnits = 31, kVersionUnits = 21;

void Put16(uint8_t* P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}
void Put32(uint8_t* P, uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<uint8_t>(V >> (8 * i));
}
uint16_t Get16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }
uint32_t Get32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) | (static_cast<uint32_t>(P[2]) << 16) |
         (static_cast<uint32_t>(P[3]) << 24);
}

void PutText(uint8_t* P, const std::string& Text, size_t FieldUnits) {
  std::u16string u = CutUtf16(Utf8ToUtf16(Text), FieldUnits - 2);
  size_t i = 0;
  for (; i < u.size(); ++i) Put16(P + 2 * i, u[i]);
  Put16(P + 2 * i, 0);
}

std::string GetText(const uint8_t* P, size_t FieldUnits) {
  std::u16string u;
  for (size_t i = 0; i < FieldUnits; ++i) {
    char16_t c = Get16(P + 2 * i);
    if (c == 0) break;
    u.push_back(c);
  }
  return Utf16ToUtf8(u);
}

int ParseNumber(const std::string& Part) {
  if (Part.empty() || Part.size() > 9) return 0;
  int v = 0;
  for (char c : Part) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& Text) {
  std::u16string out;
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(Text[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6) {
      len = 2;
    } else if ((c >> 4) == 14) {
      len = 3;
    } else if ((c >> 3) == 30) {
      len = 4;
    } else {
      len = 0;
    }
    if (len > 1) {
      bool ok = i + len <= n;
      uint32_t v = c & (0xFF >> (len + 1));
      for (size_t k = 1; ok && k < len; ++k) {
        unsigned char d = static_cast<unsigned char>(Text[i + k]);
        if ((d >> 6) != 2) ok = false;
        else v = (v << 6) | (d & 0x3F);
      }
      static const uint32_t minOf[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (ok && v >= minOf[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) cp = v;
      else len = 1;
    } else if (len == 0) {
      len = 1;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& Text) {
  std::string out;
  for (size_t i = 0; i < Text.size(); ++i) {
    uint32_t cp = Text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::u16string CutUtf16(const std::u16string& Text, size_t MaxUnits) {
  if (Text.size() <= MaxUnits) return Text;
  size_t n = MaxUnits;
  if (n > 0 && Text[n - 1] >= 0xD800 && Text[n - 1] <= 0xDBFF) --n;
  return Text.substr(0, n);
}

uint32_t DatabaseInfoCRC(const TDbInfoBytes& Bytes) {
  uint8_t buf[256 + kDbInfoSize];
  for (int i = 0; i < 256; ++i) buf[i] = static_cast<uint8_t>(i);
  std::memcpy(buf + 256, Bytes.data(), kDbInfoSize);
  Put32(buf + 256 + kCRCOffset, 0);
  return CalcCRC32(buf, sizeof buf);
}

bool DatabaseInfoCRCValid(const TDbInfoBytes& Bytes) {
  return DatabaseInfoCRC(Bytes) == Get32(Bytes.data() + kCRCOffset);
}

TDbInfoBytes EncodeDatabaseInfo(const TDatabaseInfo& Info) {
  TDbInfoBytes b{};
  Put16(b.data(), Info.Format);
  PutText(b.data() + kNameOffset, Info.DatabaseName, kTextUnits);
  PutText(b.data() + kOSOffset, Info.OS, kTextUnits);
  std::memcpy(b.data() + kCreatedOffset, &Info.Created, 8);
  PutText(b.data() + kOwnerOffset, Info.Owner, kTextUnits);
  Put32(b.data() + kReservedOffset, Info.Reserved);
  Put32(b.data() + kSortOffset, Info.SortOrder);
  PutText(b.data() + kVersionOffset, Info.Version, kVersionUnits);
  Put32(b.data() + kSecurityOffset, Info.SecurityLevel);
  Put32(b.data() + kCRCOffset, DatabaseInfoCRC(b));
  return b;
}

TDatabaseInfo DecodeDatabaseInfo(const TDbInfoBytes& Bytes) {
  const uint8_t* b = Bytes.data();
  TDatabaseInfo i;
  i.Format = Get16(b);
  i.DatabaseName = GetText(b + kNameOffset, kTextUnits);
  i.OS = GetText(b + kOSOffset, kTextUnits);
  std::memcpy(&i.Created, b + kCreatedOffset, 8);
  i.Owner = GetText(b + kOwnerOffset, kTextUnits);
  i.Reserved = Get32(b + kReservedOffset);
  i.SortOrder = b[kSortOffset];
  i.Version = GetText(b + kVersionOffset, kVersionUnits);
  i.SecurityLevel = Get32(b + kSecurityOffset);
  i.CRC = Get32(b + kCRCOffset);
  return i;
}

TDbVersion ParseDatabaseVersion(const std::string& Text) {
  TDbVersion v;
  size_t p1 = Text.find('.');
  if (p1 == std::string::npos) {
    v.Major = ParseNumber(Text);
    return v;
  }
  v.Major = ParseNumber(Text.substr(0, p1));
  size_t p2 = Text.find('.', p1 + 1);
  if (p2 == std::string::npos) {
    v.Minor = ParseNumber(Text.substr(p1 + 1));
    return v;
  }
  v.Minor = ParseNumber(Text.substr(p1 + 1, p2 - p1 - 1));
  v.Release = ParseNumber(Text.substr(p2 + 1));
  return v;
}

}  // namespace sarnov
