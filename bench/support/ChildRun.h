// Runs one side of a benchmark in a forked child process, so each side has a process of its own
// (memory, caches, peak figures); the text the child hands back returns through a pipe.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

struct TChildRun {
  std::string Text;  // everything the child handed back, also when it died part way
  int Status = 0;    // as waitpid gives it
  bool Succeeded() const { return WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }
};

// Work hands text back through Emit, any number of times. An exception in Work is printed to
// stderr and ends the child with exit code 2; a failed write ends it with 3.
using TEmitText = std::function<void(const std::string&)>;
inline TChildRun RunInChild(const std::function<void(const TEmitText&)>& Work) {
  TChildRun run;
  int fds[2];
  if (::pipe(fds) != 0) {
    run.Status = -1;
    return run;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    run.Status = -1;
    return run;
  }
  if (pid == 0) {
    ::close(fds[0]);
    const TEmitText emit = [&](const std::string& Text) {
      size_t done = 0;
      while (done < Text.size()) {
        const ssize_t w = ::write(fds[1], Text.data() + done, Text.size() - done);
        if (w <= 0) ::_exit(3);
        done += static_cast<size_t>(w);
      }
    };
    try {
      Work(emit);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed: %s\n", e.what());
      std::fflush(stderr);
      ::_exit(2);
    }
    std::fflush(stdout);
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[65536];
  ssize_t got;
  while ((got = ::read(fds[0], buf, sizeof buf)) > 0) run.Text.append(buf, static_cast<size_t>(got));
  ::close(fds[0]);
  ::waitpid(pid, &run.Status, 0);
  return run;
}

// Figures as numbers: empty when the child failed before handing them back.
inline std::vector<double> FiguresInChild(const std::function<std::vector<double>()>& Work) {
  const TChildRun run = RunInChild([&](const TEmitText& Emit) {
    std::ostringstream out;
    out.precision(17);
    for (double v : Work()) out << v << ' ';
    Emit(out.str());
  });
  std::vector<double> r;
  std::istringstream in(run.Text);
  for (double v; in >> v;) r.push_back(v);
  return r;
}

}  // namespace bench
