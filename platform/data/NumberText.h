// Numbers to and from text without any locale: "." decimal point, optional sign and
// exponent, blanks (space, tab, CR, LF) around allowed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat::data {

// A decimal number: [sign] digits [. digits] [e|E [sign] digits] with at least one digit
// before or after the "."; also "inf"/"nan" are refused. False on anything else; an
// out-of-range magnitude is false too.
bool TryTextToFloat(std::string_view Text, double& Result);
// An integer text ([sign] digits) that fits int64. False otherwise (also for "1.5").
bool TryTextToInt64(std::string_view Text, int64_t& Result);
// Currency (scaled by 10000) from a decimal text, exact for up to 4 decimals and rounded
// half away from zero beyond; false when out of range or no number.
bool TryTextToCurrency(std::string_view Text, int64_t& Scaled);

// The shortest text that reads back as the same double ("3.5", "1", "1e+20", "-0");
// "INF", "-INF", "NAN" for non-finite values.
std::string FloatToText(double Value);
std::string Int64ToText(int64_t Value);
// "12.5", "-0.0001", "3" (no trailing zeros).
std::string CurrencyToText(int64_t Scaled);

}  // namespace plat::data
