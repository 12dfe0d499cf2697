#include "fuzz/vrk/FuzzVrkOpen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return sarnov::FuzzVrkOpen(Data, Size);
}
