#include "fuzz/sql/FuzzSqlParser.h"

#include <cstdlib>
#include <string>

#include "engine/access/sql/support/SqlDriver.h"

namespace sarnov {

int FuzzSqlParser(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  sqltest::TSqlDriver Driver;
  sqltest::TSqlRun Run = Driver.Run(Text);
  // A failed statement always says why.
  if (!Run.Ok && Run.Error.empty()) std::abort();
  return 0;
}

}  // namespace sarnov
