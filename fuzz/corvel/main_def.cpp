// libFuzzer entry of fuzz_corvel_def.
#include "fuzz/corvel/FuzzCorvel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return corvel::fuzz::FuzzCorvelDef(Data, Size);
}
