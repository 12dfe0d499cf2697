#pragma once
// GBK / UTF-8 / UTF-16 conversions (iconv) and fixed-width field helpers.
#include <cstddef>
#include <string>
#include <string_view>

namespace plat::text {

// Conversions never throw; bytes that do not convert become '?' (U+003F).
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8, bool* lossless = nullptr);
std::u16string GbkToUtf16(std::string_view gbk);
std::string Utf16ToGbk(std::u16string_view utf16, bool* lossless = nullptr);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// UCS-2 little-endian bytes (no terminator needed) to UTF-16 and back.
std::u16string Ucs2LeToUtf16(const void* bytes, std::size_t byteCount);
std::string Utf16ToUcs2Le(std::u16string_view text);

// Text of a fixed-width field: up to the first NUL or the field's end, whichever comes first.
std::string FieldText(const char* field, std::size_t width);
// Copies text into a fixed-width field, cut to width bytes, NUL-padded (no terminator when full).
void SetField(char* field, std::size_t width, std::string_view text);

// Table-driven conversions for loops over many short values (the table is built once from iconv,
// so the results match GbkToUtf16/Utf16ToGbk). Both append to out. A unit or byte pair GBK cannot
// hold becomes '?'; a surrogate pair becomes one '?'.
void AppendUtf16AsGbk(std::u16string_view utf16, std::string& out);
void AppendGbkAsUtf16(std::string_view gbk, std::u16string& out);
// UTF-8 to UTF-16 into out (replacing its contents); an invalid or cut-off sequence becomes U+FFFD.
void DecodeUtf8(std::string_view utf8, std::u16string& out);

// Cuts GBK text to at most maxBytes without splitting a two-byte character.
std::string CutGbk(std::string_view gbk, std::size_t maxBytes);

}  // namespace plat::text
