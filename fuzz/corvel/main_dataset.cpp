// libFuzzer entry of fuzz_corvel_dataset.
#include "fuzz/corvel/FuzzCorvel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return corvel::fuzz::FuzzCorvelDataset(Data, Size);
}
