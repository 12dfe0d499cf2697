// A worker process of the multi-process tests, driven by lines: it prints a line when ready,
// waits for a line on its stdin, runs, and ends with a last line and its exit code.
#pragma once

#include <csignal>
#include <poll.h>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class TLineWorker {
public:
  TLineWorker(const std::string& Program, const std::vector<std::string>& Args) {
    int In[2], Out[2];
    if (::pipe(In) != 0 || ::pipe(Out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(In[0], 0);
      ::dup2(Out[1], 1);
      for (int Fd : {In[0], In[1], Out[0], Out[1]}) ::close(Fd);
      std::string Prog = Program;
      std::vector<std::string> Copy = Args;
      std::vector<char*> Argv{Prog.data()};
      for (auto& A : Copy) Argv.push_back(A.data());
      Argv.push_back(nullptr);
      ::execv(Prog.c_str(), Argv.data());
      ::_exit(127);
    }
    ::close(In[0]);
    ::close(Out[1]);
    toChild_ = In[1];
    fromChild_ = Out[0];
  }
  ~TLineWorker() {
    if (toChild_ >= 0) ::close(toChild_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fromChild_ >= 0) ::close(fromChild_);
  }
  TLineWorker(const TLineWorker&) = delete;
  TLineWorker& operator=(const TLineWorker&) = delete;

  // The next line the worker prints ("" at the end of its output).
  std::string ReadLine() {
    std::string Line;
    char C;
    while (::read(fromChild_, &C, 1) == 1 && C != '\n') Line += C;
    return Line;
  }
  void Send(const std::string& Text) { (void)!::write(toChild_, Text.data(), Text.size()); }
  // Of several workers, the index of the first with output to read (waits for one); with
  // Waiting false, Workers.size() when none has any now.
  static size_t FirstToAnswer(const std::vector<TLineWorker*>& Workers, bool Waiting = true) {
    std::vector<pollfd> fds;
    for (TLineWorker* w : Workers) fds.push_back({w->fromChild_, POLLIN, 0});
    while (::poll(fds.data(), fds.size(), Waiting ? -1 : 0) <= 0)
      if (!Waiting) return Workers.size();
    for (size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents != 0) return i;
    return 0;
  }
  pid_t Pid() const { return pid_; }
  void Go() {
    const char Nl = '\n';
    (void)!::write(toChild_, &Nl, 1);
  }
  // Kills it with SIGKILL and reaps it; what it printed before stays to be read.
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }
  // Exit code (-1 when it did not exit); Last gets the last line printed.
  int Finish(std::string& Last) {
    for (std::string L; !(L = ReadLine()).empty();) Last = L;
    int Status = 0;
    ::waitpid(pid_, &Status, 0);
    reaped_ = true;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
  bool reaped_ = false;
};
