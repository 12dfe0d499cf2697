#include "fuzz/sql/FuzzSqlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  return sarnov::FuzzSqlParser(Data, Size);
}
