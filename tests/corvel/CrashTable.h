// The table of the crash tests: ID, NAME and MEMO, two indexes, Count records of which those
// with ID % 5 < 3 are deleted (60 % free); each live record holds a blob naming its ID.
#pragma once

#include <cstdint>
#include <string>

#include "CvlFixture.h"

namespace corvel::fixture {

FxTable MemoTable();
bool KeptRecord(int Id);
// Writes the table at Dir/t with Count records, then deletes the dropped ones.
void MakeCrashTemplate(const std::string& Dir, int Count);
// Every index lists the kept records in its order, each with its own blob; a writable open
// leaves Live + 10 records in the file. Adds a test failure otherwise.
void CheckCrashTable(const std::string& Dir, int Count, int32_t Mode);
void CopyTable(const std::string& From, const std::string& To);

}  // namespace corvel::fixture
