// The 6-byte real of Corvel records and definition files: byte 0 the exponent (bias 129,
// 0 means zero), bytes 1-5 a 39-bit mantissa (most significant bits in byte 5) and the
// sign in the top bit of byte 5.
#pragma once

#include <cstdint>

namespace corvel {

double Real48ToDouble(const uint8_t* Src);
// Stores Value; false (Dest untouched) when it is not finite or beyond the format's range
// (about 1.7e38). Values too small for the format become zero.
bool DoubleToReal48(double Value, uint8_t* Dest);

}  // namespace corvel
