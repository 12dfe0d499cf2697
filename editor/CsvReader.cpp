#include "editor/CsvReader.h"

#include <array>

namespace brenwick {

namespace {

// Whether Text is valid UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool ValidUtf8(std::string_view Text) {
  size_t i = 0;
  while (i < Text.size()) {
    const auto c = static_cast<uint8_t>(Text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07;
    else return false;
    if (i + static_cast<size_t>(extra) >= Text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto d = static_cast<uint8_t>(Text[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static constexpr std::array<uint32_t, 4> kMin{0, 0x80, 0x800, 0x10000};
    if (cp < kMin[static_cast<size_t>(extra)] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

char GuessSeparator(std::string_view Text) {
  int counts[3] = {0, 0, 0};
  const char seps[3] = {',', ';', '\t'};
  bool quoted = false;
  for (char c : Text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    for (int k = 0; k < 3; ++k)
      if (c == seps[k]) ++counts[k];
  }
  int best = 0;
  for (int k = 1; k < 3; ++k)
    if (counts[k] > counts[best]) best = k;
  return counts[best] > 0 ? seps[best] : ',';
}

}  // namespace

TCsvResult ReadCsv(std::string_view Text, char Separator, size_t MaxRecords) {
  TCsvResult out;
  if (Text.size() >= 3 && Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);
  out.Separator = Separator ? Separator : GuessSeparator(Text);
  const char sep = out.Separator;
  auto fail = [&](int Line, const std::string& What) {
    out.Error = "Line " + std::to_string(Line) + ": " + What;
    out.ErrorLine = Line;
    return out;
  };
  size_t i = 0;
  int line = 1;
  size_t width = 0;  // fields of the first record
  const size_t n = Text.size();
  while (i < n) {
    // A line break of any form ends a line: CRLF, LF or CR.
    auto lineBreakAt = [&](size_t At) -> size_t {
      if (Text[At] == '\r') return At + 1 < n && Text[At + 1] == '\n' ? 2 : 1;
      return Text[At] == '\n' ? 1 : 0;
    };
    if (const size_t br = lineBreakAt(i)) {  // an empty line
      i += br;
      ++line;
      continue;
    }
    TCsvRecord record;
    record.Line = line;
    const size_t recordStart = i;
    for (;;) {
      std::string field;
      if (i < n && Text[i] == '"') {
        const int quoteLine = line;
        ++i;
        for (;;) {
          if (i >= n) return fail(quoteLine, "a quoted field is not closed");
          if (Text[i] == '"') {
            if (i + 1 < n && Text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (const size_t br = lineBreakAt(i)) {
            field.append(Text.substr(i, br));
            i += br;
            ++line;
            continue;
          }
          field += Text[i++];
        }
        if (i < n && Text[i] != sep && !lineBreakAt(i))
          return fail(line, "text after the closing quote of field " + std::to_string(record.Fields.size() + 1));
      } else {
        while (i < n && Text[i] != sep && !lineBreakAt(i)) {
          if (Text[i] == '"')
            return fail(line, "a quote inside field " + std::to_string(record.Fields.size() + 1) +
                                  " that does not start with one");
          field += Text[i++];
        }
      }
      record.Fields.push_back(std::move(field));
      if (i < n && Text[i] == sep) {
        ++i;
        continue;
      }
      break;  // end of line or of the text
    }
    if (!ValidUtf8(Text.substr(recordStart, i - recordStart))) return fail(record.Line, "the text is not UTF-8");
    if (i < n) {
      i += lineBreakAt(i);
      ++line;
    }
    if (width == 0) width = record.Fields.size();
    if (record.Fields.size() != width)
      return fail(record.Line, std::to_string(record.Fields.size()) + " fields where the first line has " +
                                   std::to_string(width));
    out.Records.push_back(std::move(record));
    if (MaxRecords && out.Records.size() >= MaxRecords) break;
  }
  return out;
}

std::string CsvLine(const std::vector<std::string>& Fields, char Separator) {
  std::string out;
  for (size_t k = 0; k < Fields.size(); ++k) {
    if (k) out += Separator;
    const std::string& f = Fields[k];
    // A leading byte order mark is quoted too: at the start of a file a reader would drop it.
    const bool quote = f.find_first_of(std::string{Separator, '"', '\r', '\n'}) != std::string::npos ||
                       (!f.empty() && (f.front() == ' ' || f.back() == ' ' || f.front() == '\t' || f.back() == '\t')) ||
                       f.rfind("\xEF\xBB\xBF", 0) == 0;
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += "\r\n";
  return out;
}

}  // namespace brenwick
