// Message texts of the Corvel engine.
#pragma once

namespace corvel {

inline constexpr const char* SCacheInvalid = "Internal error - record cache is invalid";
inline constexpr const char* SCvdIOError = "I/O error on cvd file";
inline constexpr const char* SNotValidDataValue = " is not a valid data value";
inline constexpr const char* SInvalidFieldType = "Invalid field type for field ";
inline constexpr const char* STooManyFields = "Number of fields in table exceeds maximum";
inline constexpr const char* STooManyIndexes = "Number of indexes in table exceeds maximum";
inline constexpr const char* SFieldOutOfRange = "Field number is out of range";
inline constexpr const char* SBlobError = "Internal error in blob access";
inline constexpr const char* SIndexCorrupt = "Index structure may be corrupted. Suggest rebuild";
inline constexpr const char* SIdxL2Code2 = "idx L2 code %d %d";
inline constexpr const char* SIdxL2Code1 = "idx L2 code %d";
inline constexpr const char* SDuplicateKey = "Key violation due to duplicate record.";
inline constexpr const char* STableOpError = "Internal error in table operations";
inline constexpr const char* STableCorrupt = "Internal error in table - table may be corrupted";
inline constexpr const char* SFilterOpError = "Internal error in filter operations";
inline constexpr const char* SInvalidFieldNo = "Invalid field number used.";
inline constexpr const char* SInvalidIndexNo = "Invalid index number used.";
// Filter expressions.
inline constexpr const char* SExprBadChar = "Invalid filter expression character: '%s'";
inline constexpr const char* SExprUntermString = "Unterminated string constant";
inline constexpr const char* SExprUntermName = "Unterminated field name";
inline constexpr const char* SExprRParenExpected = "')' expected but %s found";
inline constexpr const char* SExprExpected = "Expression expected but %s found";
inline constexpr const char* SExprTermination = "Filter expression incorrectly terminated";
inline constexpr const char* SExprEvalError = "Error in filter expression evaluation";
inline constexpr const char* SExprBadFilterType = " is not a valid filter type";
inline constexpr const char* SExprBadBoolean = " is not a valid boolean data value.";
inline constexpr const char* SExprNullCompare = "Filter expression error. <> operators not valid for null comparisons";
inline constexpr const char* SExprTooDeep = "Filter expression nesting too deep";
inline constexpr const char* SRangeEmpty = "Current range is empty";
// The dataset component.
inline constexpr const char* SFileNotFound = "File not found: ";
inline constexpr const char* SNotExclusive = " cannot be opened for exclusive use.";
inline constexpr const char* SSuggestRebuild = " The table may be corrupted. Suggest rebuild";
inline constexpr const char* SFieldNameMismatch = "The dataset field name does not match the underlying table field name";
inline constexpr const char* SPersistentField = "Persistant field: %s - Table field %s";
inline constexpr const char* SNotValidIndexName = " is not a valid index name";
inline constexpr const char* SRecordLocked = "That record is already locked";
inline constexpr const char* SBookmarkUnavailable = "The bookmarked record is unavailable or deleted";
inline constexpr const char* SMasterDetailError = "Master-detail error.";
inline constexpr const char* SNotValidIndexField = " is not a valid index field for this index";
inline constexpr const char* SFieldNotIndexed = "Field '%s' is not indexed and cannot be modified";
inline constexpr const char* SNotLocateField = " is not a valid locate field.";
inline constexpr const char* SBlobNoAccess = "Blob data cannot be accessed";
inline constexpr const char* SBlobFilterMode = "Unable to access blob fields in filter mode";
inline constexpr const char* SAboutVersion = "V5.2";
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
// The float field's range error (also used for a field's MinValue/MaxValue).
inline constexpr const char* SFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
// Text the table's code page cannot hold.
inline constexpr const char* SNotInCodePage = "Field '%s': the text cannot be stored in code page %s";
// Definition files that pass the size limits but describe an impossible table.
inline constexpr const char* SBadDefinition = "Table definition is invalid";

}  // namespace corvel
