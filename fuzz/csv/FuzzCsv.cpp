#include "fuzz/csv/FuzzCsv.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "editor/CsvReader.h"

namespace brenwick {

int FuzzCsv(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  static const char kSeparators[] = {0, ',', ';', '\t'};
  const char sep = kSeparators[Data[0] % 4];
  const size_t limit = (Data[0] & 4) ? 3 : 0;
  const std::string_view text(reinterpret_cast<const char*>(Data + 1), Size - 1);
  const TCsvResult r = ReadCsv(text, sep, limit);
  if (!r.Error.empty()) {
    const int lines = 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n') +
                                           std::count(text.begin(), text.end(), '\r'));
    if (r.ErrorLine < 1 || r.ErrorLine > lines) std::abort();
    return 0;
  }
  std::string again;
  for (const TCsvRecord& rec : r.Records) {
    // A record of one empty field is an empty line, which the reader skips: written quoted.
    if (rec.Fields.size() == 1 && rec.Fields[0].empty()) again += "\"\"\r\n";
    else again += CsvLine(rec.Fields, r.Separator);
  }
  const TCsvResult back = ReadCsv(again, r.Separator);
  if (!back.Error.empty() || back.Records.size() != r.Records.size()) std::abort();
  for (size_t i = 0; i < r.Records.size(); ++i)
    if (back.Records[i].Fields != r.Records[i].Fields) std::abort();
  return 0;
}

}  // namespace brenwick
