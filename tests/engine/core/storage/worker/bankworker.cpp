// Worker process of the crash campaigns. Runs bank transactions on a database until it is
// killed, printing each transaction's number once Commit has returned.
//   bankworker <database> run <seed>
//   bankworker <database> powercut <seed> <operation> <cut seed>
//       the same with the power-cut seam: the power goes at that watched operation
//   bankworker <database> ledger <seed> <process> <cut folder> <operation>
//       ledger transactions (LedgerWorkload.h) of that process, beside other processes, under
//       the shared power-cut model with its log in the cut folder: the power goes at that
//       watched operation of this process (0: never here), or when another process cut it
//       (cut folder "-": without the seam).
//       Prints each transaction's number once Commit has returned; a refused lock (10249) runs
//       the transaction again.
//   bankworker <database> ledgercreate 0
//       makes a new database with the ledgers (for a campaign replayed by hand).
//   bankworker <database> ledgercheck 0
//       opens the database (recovering it) and prints each process's ledger counter and what
//       the ledger check finds wrong ("OK" when nothing).
// Exit code 3 and "ERR <text>" on an engine error; 86 after a power cut.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/support/BankWorkload.h"
#include "engine/core/support/LedgerWorkload.h"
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
  if (mode == "ledger" && (argc < 7 || std::string(argv[5]) != "-")) {
    if (argc < 7) return 1;
    plat::file::TFaultPlan plan;
    plan.Suffixes = {".vrk", ".jnl"};
    plan.SyncOff = true;  // the model decides what is durable
    plan.SharedCutFolder = argv[5];
    plan.Fault = plat::file::TFault::PowerCut;
    plan.Nth = std::strtoull(argv[6], nullptr, 10);
    ops = std::make_unique<plat::file::TFaultFileOps>(plan);
    scope = std::make_unique<plat::file::TFileOpsScope>(ops.get());
  }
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
    if (mode == "ledgercreate") {
      TDiskMgr c;
      c.SetFileName(db);
      c.CreateNewFile(true);
    }
    TDiskMgr d;
    d.SetFileName(db);
    d.SetOpenMode(fmOpenReadWrite | fmShareDenyNone);
    d.SetLockRetryMaximum(50);
    d.SetLockRetryInterval(2);
    d.MutexRetryMaximum = 200;
    d.MutexRetryInterval = 1;
    d.Open();
    if (mode == "ledgercreate") {
      ledger::TLedgers(d).Create();
      return 0;
    }
    if (mode == "ledgercheck") {
      std::vector<uint32_t> counters;
      std::string problem = ledger::TLedgers(d).Check(counters);
      for (uint32_t c : counters) std::printf("%u ", c);
      std::printf("%s\n", problem.empty() ? "OK" : problem.c_str());
      return 0;
    }
    if (mode == "ledger") {
      const uint32_t proc = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
      ledger::TLedgers ledgers(d);
      for (;;) {
        uint32_t t = 0;
        try {
          t = ledgers.Transact(proc, seed);
        } catch (const EVrkDatabaseError& e) {
          if (e.ErrorCode() != err::LockTimeout) throw;
          continue;
        }
        std::string line = std::to_string(t) + "\n";
        if (::write(1, line.data(), line.size()) < 0) return 2;
      }
    }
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
