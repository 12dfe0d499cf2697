// Helpers of the storage and lock tests: a temporary folder, whole-file reads and a
// child process running the lock worker.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "engine/core/base/vrkConst.h"
#include "engine/core/storage/vrkDisk.h"

namespace sarnov::storagetest {

class TTempDir {
public:
  TTempDir() {
    char tmpl[] = "/tmp/sarnov-storage-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& Name) const { return path_ + "/" + Name; }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
};

inline std::vector<uint8_t> ReadAll(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Whether a journal holds no transaction: absent, 0 bytes, or kept at its size with a header of
// zeros.
inline bool JournalIdle(const std::string& Name) {
  const std::vector<uint8_t> j = ReadAll(Name);
  return j.empty() || (j.size() >= 48 && std::all_of(j.begin(), j.begin() + 48, [](uint8_t B) { return B == 0; }));
}

inline uint32_t U32(const std::vector<uint8_t>& B, size_t At) {
  return uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24;
}
inline uint16_t U16(const std::vector<uint8_t>& B, size_t At) { return static_cast<uint16_t>(B[At] | B[At + 1] << 8); }

// A new database file with small lock retries, opened shared and read-write.
inline void CreateDatabase(const std::string& Name) {
  TDiskMgr d;
  d.SetFileName(Name);
  d.CreateNewFile(true);
}

inline void OpenFast(TDiskMgr& D, const std::string& Name, bool Exclusive = false) {
  D.SetFileName(Name);
  D.SetOpenMode(fmOpenReadWrite | (Exclusive ? fmShareExclusive : fmShareDenyNone));
  D.SetLockRetryMaximum(3);
  D.SetLockRetryInterval(1);
  D.MutexRetryMaximum = 200;
  D.MutexRetryInterval = 1;
  D.Open();
}

// The lock worker as a separate process, talking over its stdin and stdout.
class TWorker {
public:
  explicit TWorker(const std::vector<std::string>& Args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> argv;
      std::string prog = ENGINE_LOCK_WORKER;
      argv.push_back(prog.data());
      std::vector<std::string> copy = Args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~TWorker() {
    if (toChild_ >= 0) ::close(toChild_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fromChild_ >= 0) ::close(fromChild_);
  }
  // The next line the worker prints ("" at end of output).
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(fromChild_, &c, 1) == 1) {
      if (c == '\n') break;
      line += c;
    }
    return line;
  }
  // Lets a worker waiting at "ready" go on to its next actions.
  void Go() {
    if (toChild_ >= 0 && ::write(toChild_, "\n", 1) != 1) std::abort();
  }
  // Lets a worker waiting at "ready" go on, and returns its exit code and last line.
  int Finish(std::string* LastLine = nullptr) {
    if (toChild_ >= 0) {
      ::close(toChild_);
      toChild_ = -1;
    }
    std::string last, line;
    while (!(line = ReadLine()).empty()) last = line;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    if (LastLine) *LastLine = last;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool reaped_ = false;
};

}  // namespace sarnov::storagetest
