#include "fuzz/csv/FuzzCsv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) { return brenwick::FuzzCsv(Data, Size); }
