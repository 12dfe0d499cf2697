#include "platform/data/DateTime.h"

#include <cmath>
#include <cstdio>

#include "platform/data/Variant.h"

namespace plat::data {

namespace {

constexpr int64_t kMSecsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

const int64_t kEpochDays = DaysFromCivil(1899, 12, 30);
const int64_t kMinDay = DaysFromCivil(1, 1, 1) - kEpochDays;      // -693593
const int64_t kMaxDay = DaysFromCivil(9999, 12, 31) - kEpochDays;  // 2958465

// Value as whole days (floor) and milliseconds of the day, rounded to the millisecond.
void SplitDateTime(TDateTime Value, int64_t& Days, int64_t& MSecs) {
  if (!std::isfinite(Value) || Value < static_cast<double>(kMinDay) ||
      Value >= static_cast<double>(kMaxDay + 1))
    throw EVariantError("Invalid date value " + std::to_string(Value));
  const int64_t total = std::llround(Value * static_cast<double>(kMSecsPerDay));
  Days = total >= 0 ? total / kMSecsPerDay : -((-total + kMSecsPerDay - 1) / kMSecsPerDay);
  MSecs = total - Days * kMSecsPerDay;
  if (Days > kMaxDay) {  // rounded up past the last day
    Days = kMaxDay;
    MSecs = kMSecsPerDay - 1;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads MinDigits..MaxDigits digits at s[i]; advances i.
bool ReadNumber(std::string_view s, size_t& i, int MinDigits, int MaxDigits, int& Value) {
  int n = 0;
  Value = 0;
  while (i < s.size() && IsDigit(s[i]) && n < MaxDigits) {
    Value = Value * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  return n >= MinDigits && !(i < s.size() && IsDigit(s[i]));
}

bool ParseDate(std::string_view s, TDateTime& Result) {
  size_t i = 0;
  int y, m, d;
  if (!ReadNumber(s, i, 4, 4, y) || i >= s.size() || s[i++] != '-') return false;
  if (!ReadNumber(s, i, 1, 2, m) || i >= s.size() || s[i++] != '-') return false;
  if (!ReadNumber(s, i, 1, 2, d) || i != s.size()) return false;
  return TryEncodeDate(y, m, d, Result);
}

bool ParseTime(std::string_view s, TDateTime& Result) {
  size_t i = 0;
  int h, mi, sec = 0, ms = 0;
  if (!ReadNumber(s, i, 1, 2, h) || i >= s.size() || s[i++] != ':') return false;
  if (!ReadNumber(s, i, 2, 2, mi)) return false;
  if (i < s.size()) {
    if (s[i++] != ':' || !ReadNumber(s, i, 2, 2, sec)) return false;
    if (i < s.size()) {
      if (s[i++] != '.') return false;
      const size_t start = i;
      if (!ReadNumber(s, i, 1, 3, ms)) return false;
      for (size_t k = i - start; k < 3; ++k) ms *= 10;  // ".5" is 500 ms
      if (i != s.size()) return false;
    }
  }
  return TryEncodeTime(h, mi, sec, ms, Result);
}

std::string TwoDigits(int v) {
  char b[3] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10), 0};
  return b;
}

}  // namespace

bool IsLeapYear(int Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

int DaysInMonth(int Year, int Month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && IsLeapYear(Year) ? 29 : kDays[Month - 1];
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result) {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
    return false;
  Result = static_cast<double>(DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) -
                               kEpochDays);
  return true;
}

TDateTime EncodeDate(int Year, int Month, int Day) {
  TDateTime r;
  if (!TryEncodeDate(Year, Month, Day, r))
    throw EVariantError("Invalid date " + std::to_string(Year) + "-" + std::to_string(Month) + "-" +
                        std::to_string(Day));
  return r;
}

bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result) {
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 59 || MSec < 0 || MSec > 999)
    return false;
  const int64_t ms = ((static_cast<int64_t>(Hour) * 60 + Min) * 60 + Sec) * 1000 + MSec;
  Result = static_cast<double>(ms) / static_cast<double>(kMSecsPerDay);
  return true;
}

TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec) {
  TDateTime r;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, r))
    throw EVariantError("Invalid time " + std::to_string(Hour) + ":" + std::to_string(Min) + ":" +
                        std::to_string(Sec) + "." + std::to_string(MSec));
  return r;
}

void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day) {
  int64_t days, ms;
  SplitDateTime(Value, days, ms);
  CivilFromDays(days + kEpochDays, Year, Month, Day);
}

void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec) {
  int64_t days, ms;
  if (std::isfinite(Value) && (Value < static_cast<double>(kMinDay) || Value >= static_cast<double>(kMaxDay + 1)))
    Value -= std::floor(Value);  // only the time of day matters here
  SplitDateTime(Value, days, ms);
  MSec = static_cast<int>(ms % 1000);
  ms /= 1000;
  Sec = static_cast<int>(ms % 60);
  ms /= 60;
  Min = static_cast<int>(ms % 60);
  Hour = static_cast<int>(ms / 60);
}

TDateTime DateOf(TDateTime Value) { return std::floor(Value); }
TDateTime TimeOf(TDateTime Value) { return Value - std::floor(Value); }

std::string DateToText(TDateTime Value) {
  int y, m, d;
  DecodeDate(Value, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string TimeToText(TDateTime Value) {
  int h, mi, s, ms;
  DecodeTime(Value, h, mi, s, ms);
  std::string text = TwoDigits(h) + ":" + TwoDigits(mi) + ":" + TwoDigits(s);
  if (ms != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, ".%03d", ms);
    text += buf;
  }
  return text;
}

std::string DateTimeToText(TDateTime Value) {
  int64_t days, ms;
  SplitDateTime(Value, days, ms);
  if (ms == 0) return DateToText(Value);
  if (days == 0) return TimeToText(Value);
  return DateToText(Value) + " " + TimeToText(Value);
}

bool TryTextToDateTime(std::string_view Text, TDateTime& Result) {
  while (!Text.empty() && IsBlank(Text.front())) Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back())) Text.remove_suffix(1);
  if (Text.empty()) return false;
  if (Text.find(':') == std::string_view::npos) return ParseDate(Text, Result);
  if (Text.find('-') == std::string_view::npos) return ParseTime(Text, Result);
  size_t sep = Text.find_first_of(" \tT");
  if (sep == std::string_view::npos) return false;
  std::string_view datePart = Text.substr(0, sep);
  std::string_view timePart = Text.substr(sep + 1);
  if (Text[sep] != 'T')
    while (!timePart.empty() && IsBlank(timePart.front())) timePart.remove_prefix(1);
  TDateTime date, time;
  if (!ParseDate(datePart, date) || !ParseTime(timePart, time)) return false;
  Result = date + time;
  return true;
}

TDateTime TextToDateTime(std::string_view Text) {
  TDateTime r;
  if (!TryTextToDateTime(Text, r))
    throw EVariantError("'" + std::string(Text) + "' is not a valid date and time");
  return r;
}

}  // namespace plat::data
