#include "fuzz/expr/FuzzExpr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return sarnov::FuzzExpr(Data, Size);
}
