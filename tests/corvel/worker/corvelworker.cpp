// Helper process of the Corvel tests.
//   corvelworker hold <table> <mode>: opens the table, writes the open code and a newline to
//     stdout, keeps the table open until stdin ends, closes.
//   corvelworker open <table> <mode> <retries>: opens, prints the code and the attempts.
//   corvelworker compact <table> <nth>: opens the blob table writable and closes it (which
//     compacts); with nth > 0 the process ends right after the nth watched write.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "CvlFixture.h"
#include "corvel/cvlDBEng.h"
#include "platform/file/FaultFile.h"

using namespace corvel;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string cmd = argv[1], table = argv[2];
  if (cmd == "hold" && argc == 4) {
    TcvlDBEng db;
    int32_t r = db.Open(table, std::strtol(argv[3], nullptr, 0), 0);
    std::printf("%d\n", r);
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    if (r >= 0) db.Close();
    return 0;
  }
  if (cmd == "open" && argc == 5) {
    TcvlDBEng db;
    db.RetryIntervalMs = 1;
    int32_t r = db.Open(table, std::strtol(argv[3], nullptr, 0), std::atoi(argv[4]));
    std::printf("%d %d\n", r, db.LastOpenAttempts);
    if (r >= 0) db.Close();
    return 0;
  }
  if (cmd == "compact" && argc == 4) {
    plat::file::TFaultPlan plan;
    plan.Suffixes = {".blb", ".CVD", ".cvj", ".ca1", ".ca2"};
    plan.Fault = plat::file::TFault::Exit;
    plan.Nth = std::strtoull(argv[3], nullptr, 10);
    plan.SyncOff = true;
    plat::file::TFaultFileOps ops(plan);
    plat::file::TFileOpsScope scope(plan.Nth ? &ops : nullptr);
    TcvlDBEng db;
    int32_t r = db.Open(table, fmOpenReadWrite | fmShareExclusive, 0);
    if (r < 0) return 3;
    try {
      db.Close();
    } catch (...) {
      return 4;
    }
    return 0;
  }
  return 2;
}
