// SQL logic test files: records, the engines a record runs on, and the value and sort
// conventions shared with scripts/slt-expected.py (which fills the expected rows from SQLite).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sarnov::slt {

enum class TRecordKind { StatementOk, StatementError, Query };

struct TRecord {
  int Line = 0;  // 1-based line of the record's header
  std::vector<std::pair<std::string, std::string>> Conditions;  // (skipif|onlyif, engine)
  TRecordKind Kind = TRecordKind::StatementOk;
  std::string ErrorText;  // statement error: the text the message must contain (may be empty)
  std::string Types;      // query: one of I, R, T per column
  std::string SortMode;   // query: nosort, rowsort or valuesort
  // query ... kept: the statement stays open after the record; a later kept record of the same
  // text refreshes it (SQLite runs it afresh).
  bool Kept = false;
  std::string Sql;        // lines joined with "\n"
  std::vector<std::string> Expected;
};

// The records of a file's text; false with Error ("line N: ...") for a malformed record.
bool ParseRecords(std::string_view Text, std::vector<TRecord>& Records, std::string& Error);

// Whether Record runs on Engine under its skipif/onlyif lines.
bool RunsOn(const TRecord& Record, std::string_view Engine);

// Value texts: NULL is written by the caller; these cover the non-null forms.
std::string IntegerText(double Value);
std::string RealText(double Value);
std::string TextValue(const std::string& Value);  // "(empty)" for ""

// One value per line in the record's order: rows sorted as string lists for rowsort,
// all values sorted for valuesort, as produced for nosort.
std::vector<std::string> Arrange(std::vector<std::vector<std::string>> Rows, const std::string& SortMode);

// Whether the statement is a SELECT (opened rather than executed).
bool IsSelect(std::string_view Sql);

}  // namespace sarnov::slt
