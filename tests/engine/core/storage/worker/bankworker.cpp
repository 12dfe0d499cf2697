// Worker process of the crash campaigns. Runs bank transactions on a database until it is
// killed, printing each transaction's number once Commit has returned.
//   bankworker <database> run <seed>
//   bankworker <database> powercut <seed> <operation> <cut seed>
//       the same with the power-cut seam: the power goes at that watched operation
// Exit code 3 and "ERR <text>" on an engine error; 86 after a power cut.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "engine/core/base/vrkError.h"
#include "engine/core/support/BankWorkload.h"
#include "platform/file/FaultFile.h"

using namespace sarnov;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: engine_bank_worker <database> run|powercut <seed> [<op> <cut seed>]\n");
    return 1;
  }
  const std::string db = argv[1], mode = argv[2];
  const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  std::unique_ptr<plat::file::TFaultFileOps> ops;
  std::unique_ptr<plat::file::TFileOpsScope> scope;
  if (mode == "powercut") {
    if (argc < 6) return 1;
    plat::file::TFaultPlan plan;
    plan.Suffixes = {".vrk", ".jnl"};
    plan.PowerCutMode = true;
    plan.SyncOff = true;  // the model decides what is durable
    plan.Fault = plat::file::TFault::PowerCut;
    plan.Nth = std::strtoull(argv[4], nullptr, 10);
    plan.PowerCutSeed = std::strtoull(argv[5], nullptr, 10);
    ops = std::make_unique<plat::file::TFaultFileOps>(plan);
    scope = std::make_unique<plat::file::TFileOpsScope>(ops.get());
  }
  try {
    TDiskMgr d;
    d.SetFileName(db);
    d.SetOpenMode(fmOpenReadWrite | fmShareDenyNone);
    d.SetLockRetryMaximum(50);
    d.SetLockRetryInterval(2);
    d.MutexRetryMaximum = 200;
    d.MutexRetryInterval = 1;
    d.Open();
    bank::TBank bank(d);
    for (;;) {
      bank.Transact(seed);
      uint32_t counter = bank.ReadControl().Counter;
      std::string line = std::to_string(counter) + "\n";
      if (::write(1, line.data(), line.size()) < 0) return 2;
    }
  } catch (const std::exception& e) {
    std::string line = std::string("ERR ") + e.what() + "\n";
    if (::write(1, line.data(), line.size()) < 0) return 2;
    return 3;
  }
}
