// libFuzzer target: open a Paradox table with its memo file and read every value.
#include <cstddef>
#include <cstdint>

#include "fuzz/paradox/FuzzParadoxOpen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    return plat::paradox::FuzzParadoxOpen(Data, Size);
}
