#include "platform/data/Utf8.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdint>

namespace plat::data {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at s[i]; returns its length in bytes (1 for an ill-formed byte,
// then Cp is U+FFFD).
size_t DecodeOne(std::string_view s, size_t i, char32_t& Cp) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    Cp = b0;
    return 1;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else { Cp = kReplacement; return 1; }
  if (i + len > s.size()) { Cp = kReplacement; return 1; }
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) { Cp = kReplacement; return 1; }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { Cp = kReplacement; return 1; }
  Cp = cp;
  return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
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

enum class TCaseMap { Upper, Lower };

std::u16string MapCase(std::u16string_view Text, TCaseMap Map) {
  if (Text.empty()) return {};
  std::u16string out(Text.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const auto* src = reinterpret_cast<const UChar*>(Text.data());
    auto* dest = reinterpret_cast<UChar*>(out.data());
    const auto srcLen = static_cast<int32_t>(Text.size());
    const auto cap = static_cast<int32_t>(out.size());
    const int32_t n = Map == TCaseMap::Upper ? u_strToUpper(dest, cap, src, srcLen, "", &err)
                                             : u_strToLower(dest, cap, src, srcLen, "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n) + 1, u'\0');
      continue;
    }
    if (U_FAILURE(err)) return std::u16string(Text);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::u16string(Text);
}

}  // namespace

bool Utf8IsValid(std::string_view Text) {
  for (size_t i = 0; i < Text.size();) {
    char32_t cp;
    const size_t n = DecodeOne(Text, i, cp);
    if (cp == kReplacement && n == 1) return false;  // a well-formed U+FFFD has 3 bytes
    i += n;
  }
  return true;
}

size_t Utf8Length(std::string_view Text) {
  size_t count = 0;
  char32_t cp;
  for (size_t i = 0; i < Text.size(); i += DecodeOne(Text, i, cp)) ++count;
  return count;
}

size_t Utf8Offset(std::string_view Text, size_t CharIndex) {
  size_t i = 0;
  char32_t cp;
  for (size_t k = 0; k < CharIndex && i < Text.size(); ++k) i += DecodeOne(Text, i, cp);
  return i;
}

std::string_view Utf8CutBytes(std::string_view Text, size_t MaxBytes) {
  if (MaxBytes >= Text.size()) return Text;
  size_t i = 0;
  char32_t cp;
  while (i < Text.size()) {
    const size_t n = DecodeOne(Text, i, cp);
    if (i + n > MaxBytes) break;
    i += n;
  }
  return Text.substr(0, i);
}

std::string_view Utf8Substr(std::string_view Text, size_t Start, size_t Count) {
  const size_t begin = Utf8Offset(Text, Start);
  std::string_view rest = Text.substr(begin);
  if (Count == std::string_view::npos) return rest;
  return rest.substr(0, Utf8Offset(rest, Count));
}

std::u16string Utf8ToUtf16(std::string_view Text) {
  std::u16string out;
  out.reserve(Text.size());
  char32_t cp;
  for (size_t i = 0; i < Text.size(); i += DecodeOne(Text, i, cp)) {
    DecodeOne(Text, i, cp);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
  std::string out;
  out.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    char32_t cp = Text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 &&
        Text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::u16string Utf16Upper(std::u16string_view Text) { return MapCase(Text, TCaseMap::Upper); }
std::u16string Utf16Lower(std::u16string_view Text) { return MapCase(Text, TCaseMap::Lower); }

std::string Utf8Upper(std::string_view Text) {
  bool ascii = true;
  for (char c : Text) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
  if (ascii) {
    std::string out(Text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return Utf16ToUtf8(Utf16Upper(Utf8ToUtf16(Text)));
}

std::string Utf8Lower(std::string_view Text) {
  bool ascii = true;
  for (char c : Text) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
  if (ascii) {
    std::string out(Text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return Utf16ToUtf8(Utf16Lower(Utf8ToUtf16(Text)));
}

}  // namespace plat::data
