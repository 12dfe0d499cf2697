// The 8-bit code page Corvel files hold their text in: a process-wide setting (default
// "CP936") and the conversions the dataset makes at its field boundary. The engine below
// keeps comparing the stored bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/data/DatabaseError.h"

namespace corvel {

// A text the code page cannot hold (or that is not UTF-8).
class ECodePageError : public plat::data::EDatabaseError {
 public:
  using plat::data::EDatabaseError::EDatabaseError;
};

// Sets the code page by its iconv name; raises ECodePageError for one iconv does not know.
void SetCorvelCodePage(const std::string& Name);
std::string CorvelCodePage();
bool CorvelCodePageIsUtf8();

// Stored bytes to UTF-8; bytes that do not convert become U+FFFD.
std::string StoredToUtf8(std::string_view Stored);
// UTF-8 to stored bytes, cut at a character boundary to at most MaxBytes; false when Text
// is not UTF-8 or holds a character the code page cannot (Out then undefined).
bool Utf8ToStored(std::string_view Text, std::string& Out, size_t MaxBytes = std::string::npos);

}  // namespace corvel
