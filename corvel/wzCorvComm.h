// Common routines of the Corvel engine: text to field value, and the byte-wise string
// comparison that orders string keys in existing index files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvel {

// Converts Text into the record form of a field of type TypeChar at Dest. An empty Text
// leaves Dest untouched and HasValue false. S copies at most MaxLen characters and a zero
// (Dest must hold MaxLen + 1 bytes). Raises ECVLError for a bad boolean, an unknown type or
// a real out of range; number and date texts failing plat::data's rules raise its error.
void StrToFieldValue(bool& HasValue, uint8_t* Dest, const std::string& Text, int32_t MaxLen, char TypeChar);
// Text with its first "$" removed.
std::string StripDollar(const std::string& Text);

// Compares zero-terminated byte strings over at most MaxLen bytes, unsigned, stopping at
// the first zero byte; ASCII letters folded to upper case when CaseInsensitive.
int CompareTextASCII(const uint8_t* A, const uint8_t* B, size_t MaxLen, bool CaseInsensitive);

}  // namespace corvel
