// A piece of work run in a child process under the file seam, ended by the seam at a chosen
// file change: the crash sweeps of whole-database and table operations.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "platform/file/FaultFile.h"

namespace sarnov::accesstest {

// Runs Work in a child process with every file watched, ending it at file change Nth (0: no
// fault). Returns the child's exit code (3: Work raised), and the number of changes it made
// through Changes when it finished.
inline int RunInChildUnderSeam(const std::function<void()>& Work, uint64_t Nth, uint64_t* Changes) {
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFd[0]);
    plat::file::TFaultPlan plan;
    plan.Fault = Nth ? plat::file::TFault::Exit : plat::file::TFault::None;
    plan.Nth = Nth;
    plan.ShortBytes = 100;
    plan.SyncOff = true;
    plat::file::TFaultFileOps ops(plan);
    int code = 0;
    {
      plat::file::TFileOpsScope scope(&ops);
      try {
        Work();
      } catch (...) {
        code = 3;
      }
    }
    const uint64_t n = ops.Changes();
    if (::write(pipeFd[1], &n, sizeof n) < 0) code = 4;
    ::_exit(code);
  }
  ::close(pipeFd[1]);
  uint64_t n = 0;
  if (::read(pipeFd[0], &n, sizeof n) == sizeof n && Changes) *Changes = n;
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace sarnov::accesstest
