// The database worker as a child process (fork + exec): its stdout read line by line through a
// pipe, a line written to its stdin, killed with SIGKILL or waited for.
#pragma once

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sarnov::accesstest {

class TDbWorker {
public:
  explicit TDbWorker(const std::vector<std::string>& Args) {
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(in[0], 0);
      ::close(out[0]);
      ::close(out[1]);
      ::close(in[0]);
      ::close(in[1]);
      std::string prog = ENGINE_DB_WORKER;
      std::vector<std::string> copy = Args;
      std::vector<char*> argv{prog.data()};
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    fd_ = out[0];
    inFd_ = in[1];
  }
  ~TDbWorker() {
    if (!reaped_) Kill();
    ::close(fd_);
    if (inFd_ >= 0) ::close(inFd_);
  }
  TDbWorker(const TDbWorker&) = delete;
  TDbWorker& operator=(const TDbWorker&) = delete;

  // The next line ("" at the end of output).
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(fd_, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  void Tell(const std::string& Line) {
    std::string l = Line + "\n";
    if (::write(inFd_, l.data(), l.size()) < 0) return;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  // The exit code, or minus the signal.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

private:
  pid_t pid_ = -1;
  int fd_ = -1, inFd_ = -1;
  bool reaped_ = false;
};

}  // namespace sarnov::accesstest
