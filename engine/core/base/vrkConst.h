// Engine-wide constants: field types, error table, fixed message texts and the
// display names of the shared enumerations.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/data/FieldTypes.h"

namespace sarnov {

// Field types, by the ordinals the engine stores on disk, and their names ("String",
// "SmallInt", ...; "Unknown" outside the table): the dataset framework's.
using TFieldType = plat::data::TFieldType;
using plat::data::kFieldTypeCount;
using plat::data::FieldTypeName;

// String comparison used for a database's keys.
enum class TSortOrder : uint8_t { soANSI = 0, soASCII = 1 };
// Page encryption of a database or table.
enum class TEncryptionLevel : uint8_t { encNone = 0, encWeak = 1, encStrong = 2 };

extern const char* const SortOrderNames[2];        // "ANSI sort order", "ASCII sort order"
extern const char* const EncryptionLevelNames[3];  // "None", "Weak", "Strong"

// ---- Error table ---------------------------------------------------------------------
struct TVrkErrorEntry {
  uint16_t Code;
  const char* Message;
};
constexpr int kErrorTableSize = 319;   // entries 0 and 318 are {65535, "Error code unknown"}
constexpr uint16_t kUnknownErrorCode = 65535;
extern const TVrkErrorEntry ErrorTable[kErrorTableSize];
// The entry raised for Code: the first of entries 1..317 with that code, else entry 0.
const TVrkErrorEntry& FindErrorEntry(uint32_t Code);

// Frequently raised codes.
namespace err {
constexpr uint32_t CannotOpenFile = 8449;       // "Cannot open the requested file"
constexpr uint32_t DataCorrupt = 8451;          // "Data structure corruption"
constexpr uint32_t ObjectNotInitialized = 8576;
constexpr uint32_t InvalidOperation = 8577;
constexpr uint32_t ObjectInUse = 8578;
constexpr uint32_t ObjectNotFound = 8579;
constexpr uint32_t ObjectExists = 8580;
constexpr uint32_t InternalError = 8581;
constexpr uint32_t CannotCreateDatabase = 8582;
constexpr uint32_t RecordNotFound = 8710;
constexpr uint32_t CorruptHeader = 8961;
constexpr uint32_t FileCorrupt = 8962;
constexpr uint32_t IndexCorrupt = 8965;
constexpr uint32_t CorruptLockFile = 8966;
constexpr uint32_t DiskReadFailure = 9217;
constexpr uint32_t DiskWriteFailure = 9218;
constexpr uint32_t FileAccessFailed = 9221;
// A commit whose journal may hold it: completed or undone when the database is next opened.
constexpr uint32_t CommitInDoubt = 9223;
constexpr uint32_t FileSizeLimit = 9600;
constexpr uint32_t TableLimit = 9601;
constexpr uint32_t KeySizeTooLarge = 9602;
constexpr uint32_t KeyViolation = 9729;
constexpr uint32_t InvalidParameter = 9986;
constexpr uint32_t FileNotFound = 9988;
constexpr uint32_t InvalidPassword = 10015;
constexpr uint32_t InvalidFilter = 10051;
constexpr uint32_t UnlockFailed = 10242;
constexpr uint32_t NeedPriorLock = 10248;
constexpr uint32_t LockTimeout = 10249;
constexpr uint32_t TransactionActive = 10256;
constexpr uint32_t NoTransaction = 10257;
constexpr uint32_t DatabaseReadOnly = 10501;
constexpr uint32_t NoPrivilege = 10624;
constexpr uint32_t SQLError = 9645;
}  // namespace err

// ---- Fixed message texts 65104..65200 --------------------------------------------------
constexpr uint16_t kFirstResText = 65104;
constexpr uint16_t kLastResText = 65200;
// The text with that identifier; empty for identifiers outside 65104..65200.
std::string_view ResText(uint16_t Id);

// Texts used by name across the engine.
namespace rs {
constexpr uint16_t ResultSetLimit = 65113;     // "Result set limit of %d has been exceeded"
constexpr uint16_t NoEncryption = 65168;
constexpr uint16_t DiskFormat = 65171;         // "Current database disk format is %s"
constexpr uint16_t PasswordExpired = 65173;
constexpr uint16_t TableReadLock = 65174;
constexpr uint16_t TableWriteLock = 65175;
constexpr uint16_t RecordLock = 65176;
constexpr uint16_t LockFileLock = 65177;
constexpr uint16_t TransactionLock = 65178;
constexpr uint16_t ErrorText = 65184;          // "...raised an error\r\n (error code #%d). %s"
constexpr uint16_t ErrorTextCustom = 65185;    // "...raised an error\r\n %s (error code #%d) - %s"
constexpr uint16_t NotSupported = 65190;
constexpr uint16_t OffsetOutOfRange = 65191;
constexpr uint16_t NotAssigned = 65192;
constexpr uint16_t IndexName = 65193;          // "Index %s"
constexpr uint16_t NotSetOrOutOfRange = 65194;
constexpr uint16_t IntOutOfRange = 65195;
constexpr uint16_t StrLengthOutOfRange = 65196;
constexpr uint16_t TableInUse = 65197;
constexpr uint16_t InvalidKey = 65198;
constexpr uint16_t MaximumAllowed = 65199;
// A lock refused (10249) because its wait closed a circle with other transactions.
constexpr uint16_t LockCircle = 65200;
}  // namespace rs

}  // namespace sarnov
