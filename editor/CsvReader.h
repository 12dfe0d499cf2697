// A reader of comma-separated text as RFC 4180 has it: records end at CRLF or LF (a lone CR
// too), fields may be quoted, a quoted field holds separators, line breaks and doubled quotes.
// The text is UTF-8 with or without a byte order mark; the separator is ',', ';' or a tab,
// given or guessed from the first line. Plain C++ without Qt, so a fuzz target can drive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brenwick {

struct TCsvRecord {
  int Line = 0;  // 1-based line of the text where the record starts
  std::vector<std::string> Fields;
};

struct TCsvResult {
  char Separator = ',';
  std::vector<TCsvRecord> Records;
  // Empty when the whole text was read; else what is wrong and where ("Line 7: ..."), and
  // Records holds the records before that line.
  std::string Error;
  int ErrorLine = 0;
};

// Separator 0: guessed from the first line (the one of ',', ';', tab found most often outside
// quotes; ',' when none). MaxRecords > 0 stops after that many records (a preview). Empty lines
// are skipped; a record whose field count differs from the first record's is an error.
TCsvResult ReadCsv(std::string_view Text, char Separator = 0, size_t MaxRecords = 0);

// One record written as CSV: fields quoted when they hold the separator, a quote, a line break,
// blanks at an end or a leading byte order mark; quotes doubled; ended by CRLF.
std::string CsvLine(const std::vector<std::string>& Fields, char Separator = ',');

}  // namespace brenwick
