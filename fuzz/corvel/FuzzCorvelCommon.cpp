#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "fuzz/corvel/FuzzCorvel.h"

namespace corvel::fuzz {

const std::string& ScratchFolder() {
  static const std::string dir = [] {
    std::string root = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    if (const char* t = std::getenv("CORVEL_FUZZ_DIR")) root = t;
    std::string d = root + "/corvel-fuzz-" + std::to_string(::getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

void SplitPrefixed(const uint8_t* Data, size_t Size, std::vector<uint8_t>& First, std::vector<uint8_t>& Rest) {
  First.clear();
  Rest.clear();
  if (Size < 4) return;
  size_t n = size_t(Data[0]) | size_t(Data[1]) << 8 | size_t(Data[2]) << 16 | size_t(Data[3]) << 24;
  n = std::min(n, Size - 4);
  First.assign(Data + 4, Data + 4 + n);
  Rest.assign(Data + 4 + n, Data + Size);
}

std::vector<uint8_t> Prefixed(const std::vector<uint8_t>& First, const std::vector<uint8_t>& Rest) {
  std::vector<uint8_t> out;
  uint32_t n = uint32_t(First.size());
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
  out.insert(out.end(), First.begin(), First.end());
  out.insert(out.end(), Rest.begin(), Rest.end());
  return out;
}

}  // namespace corvel::fuzz
