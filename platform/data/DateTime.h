// Dates and times as days since 1899-12-30 (the time as the fraction), and their ISO texts.
// Years 1..9999. No locale anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat::data {

using TDateTime = double;

// Day number of Year-Month-Day; throws EVariantError for a date that does not exist.
TDateTime EncodeDate(int Year, int Month, int Day);
bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Result);
// Fraction of a day; throws EVariantError unless Hour < 24, Min < 60, Sec < 60, MSec < 1000.
TDateTime EncodeTime(int Hour, int Min, int Sec, int MSec);
bool TryEncodeTime(int Hour, int Min, int Sec, int MSec, TDateTime& Result);
// The calendar date of Value (the time part ignored, negative values count back from
// 1899-12-30 with a positive time fraction). Throws EVariantError outside years 1..9999
// or for a value that is not finite.
void DecodeDate(TDateTime Value, int& Year, int& Month, int& Day);
// The time of day of Value, rounded to the nearest millisecond (23:59:59.999 at most).
void DecodeTime(TDateTime Value, int& Hour, int& Min, int& Sec, int& MSec);
// Whole days and time part of Value (DateOf = floor, TimeOf = the fraction).
TDateTime DateOf(TDateTime Value);
TDateTime TimeOf(TDateTime Value);
bool IsLeapYear(int Year);
int DaysInMonth(int Year, int Month);  // 0 for a month outside 1..12

// "YYYY-MM-DD" when the time is 0, "HH:MM:SS" when the date is 1899-12-30 and the time is
// not 0, else "YYYY-MM-DD HH:MM:SS"; ".mmm" follows the seconds when the milliseconds are
// not 0. Throws EVariantError when Value cannot be shown (not finite, out of years).
std::string DateTimeToText(TDateTime Value);
std::string DateToText(TDateTime Value);   // "YYYY-MM-DD"
std::string TimeToText(TDateTime Value);   // "HH:MM:SS[.mmm]"

// Reads "YYYY-MM-DD", "HH:MM[:SS[.mmm]]" or both joined by a blank or "T"; blanks around
// are allowed; one to three digits of milliseconds. False for anything else.
bool TryTextToDateTime(std::string_view Text, TDateTime& Result);
// As TryTextToDateTime; throws EVariantError "'text' is not a valid date and time".
TDateTime TextToDateTime(std::string_view Text);

}  // namespace plat::data
