// UTF-8 texts: positions count characters, sizes count bytes, and a cut never splits a
// character. Case mapping follows ICU's root locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat::data {

// Whether Text is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool Utf8IsValid(std::string_view Text);
// Characters in Text; each ill-formed byte counts as one character.
size_t Utf8Length(std::string_view Text);
// Byte offset of character CharIndex (0-based); Text.size() when past the end.
size_t Utf8Offset(std::string_view Text, size_t CharIndex);
// The longest prefix of at most MaxBytes bytes that ends on a character boundary.
std::string_view Utf8CutBytes(std::string_view Text, size_t MaxBytes);
// Count characters from character Start (0-based); clipped to the text.
std::string_view Utf8Substr(std::string_view Text, size_t Start,
                            size_t Count = std::string_view::npos);

// UTF-8 <-> UTF-16; ill-formed input becomes U+FFFD, one per bad byte or lone surrogate.
std::u16string Utf8ToUtf16(std::string_view Text);
std::string Utf16ToUtf8(std::u16string_view Text);

// Full case mapping with ICU's root locale ("ß" upper-cases to "SS"); ill-formed bytes
// become U+FFFD.
std::string Utf8Upper(std::string_view Text);
std::string Utf8Lower(std::string_view Text);
std::u16string Utf16Upper(std::u16string_view Text);
std::u16string Utf16Lower(std::u16string_view Text);

}  // namespace plat::data
