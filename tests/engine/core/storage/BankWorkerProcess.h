// The bank worker (worker/bankworker.cpp) as a child process of a campaign; its printed lines
// are read through a pipe.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sarnov::storagetest {

class TBankWorker {
public:
  explicit TBankWorker(const std::vector<std::string>& Args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::string prog = ENGINE_BANK_WORKER;
      std::vector<std::string> copy = Args;
      std::vector<char*> argv{prog.data()};
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
  }
  ~TBankWorker() {
    if (!reaped_) Kill();
    ::close(fd_);
  }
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
  // The pipe, for poll(2).
  int Fd() const { return fd_; }
  // One read(2) of what the worker printed: the whole lines it completes go to Lines; false
  // at the end of output.
  bool ReadSome(std::vector<std::string>& Lines) {
    char chunk[4096];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    partial_.append(chunk, static_cast<size_t>(n));
    for (size_t eol; (eol = partial_.find('\n')) != std::string::npos; partial_.erase(0, eol + 1))
      Lines.push_back(partial_.substr(0, eol));
    return true;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

private:
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  std::string partial_;
};

}  // namespace sarnov::storagetest
