// The Corvel tests' worker process (corvel_worker) started with pipes to its stdin and from
// its stdout.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace corvel::fixture {

// A worker process with a pipe to its stdin and one from its stdout.
struct Worker {
  pid_t pid = -1;
  int in = -1, out = -1;
  explicit Worker(const std::vector<std::string>& Args) {
    int toChild[2], fromChild[2];
    // Close-on-exec: a later worker must not keep this one's pipes open.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(toChild[0], 0);
      dup2(fromChild[1], 1);
      close(toChild[1]);
      close(fromChild[0]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(CORVEL_WORKER));
      for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(CORVEL_WORKER, argv.data());
      _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in = toChild[1];
    out = fromChild[0];
  }
  // The next byte from the worker's stdout, -1 at its end.
  int Byte() {
    unsigned char c;
    return read(out, &c, 1) == 1 ? c : -1;
  }
  std::string Line() {
    std::string s;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  int Finish() {
    if (in >= 0) close(in);
    in = -1;
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    if (out >= 0) close(out);
    out = -1;
    pid = -1;
    return status;
  }
  ~Worker() { Finish(); }
};

}  // namespace corvel::fixture
