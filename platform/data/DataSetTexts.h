// Message texts of the dataset framework. Formats use %s for a field or component name.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace plat::data::texts {

inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
// Chosen here (no text given elsewhere).
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SFieldValueError = "Invalid value for field '%s': %s";
inline constexpr const char* SFieldAccessError = "Field '%s' cannot be accessed as %s";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SDuplicateName = "Duplicate name '%s'";
inline constexpr const char* SBookmarkNotFound = "Bookmark not found for this dataset";

// Fmt with each "%s" replaced by the next of Args (missing ones as empty).
inline std::string FormatText(std::string_view Fmt, std::initializer_list<std::string_view> Args) {
  std::string out;
  auto next = Args.begin();
  for (size_t i = 0; i < Fmt.size(); ++i) {
    if (Fmt[i] == '%' && i + 1 < Fmt.size() && Fmt[i + 1] == 's') {
      if (next != Args.end()) out += *next++;
      ++i;
    } else {
      out += Fmt[i];
    }
  }
  return out;
}

}  // namespace plat::data::texts
