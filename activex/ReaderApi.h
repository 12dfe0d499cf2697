#pragma once
// The reader library calls the control makes, as a table so that tests can stand in a fake.
#include <cstdint>

#include "reader/Qov_Orvalis.h"

namespace pellimor {

struct ReaderApi {
    int (*OpenPort)(int port);
    int (*ClosePort)(int port);
    int (*GetSAMStatus)(int port, int reserved);
    int (*StartFindIDCard)(int port, unsigned char* out4, int reserved);
    int (*SelectIDCard)(int port, unsigned char* out8, int reserved);
    int (*ReadMsg)(int port, int reserved, CardTextData* out);
    int (*GetSAMIDToStr)(int port, char* out128, int reserved);
};

// The reader library the control is linked with.
const ReaderApi& LinkedReader();

// Monotonic clock in nanoseconds.
using MonotonicClock = std::int64_t (*)();
std::int64_t SteadyNanoseconds();

}  // namespace pellimor
