// Texts of the shared Qt layer.
#pragma once

namespace plat::ui::texts {

inline constexpr const char* SDeleteRecordQuestion = "Delete record?";
inline constexpr const char* SUnknownError = "An unknown error occurred";
// A text cut in a cell editor: field name, size, unit.
inline constexpr const char* SCellTextCut = "The text was cut to fit field %1: it holds at most %2 %3";
inline constexpr const char* SBytes = "bytes";
inline constexpr const char* SCharacters = "characters";
// Navigator hints, in button order.
inline constexpr const char* SFirstRecord = "First record";
inline constexpr const char* SPriorRecord = "Prior record";
inline constexpr const char* SNextRecord = "Next record";
inline constexpr const char* SLastRecord = "Last record";
inline constexpr const char* SInsertRecord = "Insert record";
inline constexpr const char* SDeleteRecord = "Delete record";
inline constexpr const char* SEditRecord = "Edit record";
inline constexpr const char* SPostEdit = "Post edit";
inline constexpr const char* SCancelEdit = "Cancel edit";
inline constexpr const char* SRefreshRecord = "Refresh data";
// File dialog captions.
inline constexpr const char* SOpenCaption = "Open";
inline constexpr const char* SSaveCaption = "Save As";

}  // namespace plat::ui::texts
