#include "probe.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define PROBE_HAVE_CALLGRIND 1
#endif

namespace sqlbench {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarkBegin = "@@probe begin ";
constexpr const char* kMarkEnd = "@@probe end ";

void Mark(const char* Prefix, const std::string& Name) {
  const std::string Text = Prefix + Name;
  // Fails with EBADF; strace shows the call with its text.
  const ssize_t Ignored = ::write(-1, Text.data(), Text.size());
  (void)Ignored;
}

// Runs Argv with stdout to /dev/null and stderr to Log; the exit status as waitpid gives it
// (127 in the status when the tool could not be started).
int Spawn(const std::vector<std::string>& Argv, const std::string& Log) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t Pid = ::fork();
  if (Pid < 0) throw std::runtime_error("fork");
  if (Pid == 0) {
    const int Null = ::open("/dev/null", O_WRONLY);
    if (Null >= 0) ::dup2(Null, 1);
    const int Err = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Err >= 0) ::dup2(Err, 2);
    std::vector<std::string> Args = Argv;
    std::vector<char*> Raw;
    for (std::string& A : Args) Raw.push_back(A.data());
    Raw.push_back(nullptr);
    ::execvp(Raw[0], Raw.data());
    ::_exit(127);
  }
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  return Status;
}

std::string Failure(const std::string& Tool, int Status, const std::string& Log) {
  if (WIFEXITED(Status) && WEXITSTATUS(Status) == 127) return Tool + " not found";
  return Tool + " run ended with status " + std::to_string(Status) + " (see " + Log + ")";
}

bool IsAlloc(const std::string& Name) {
  static const std::set<std::string> Names = {"malloc", "calloc", "realloc", "posix_memalign", "aligned_alloc",
                                              "memalign"};
  return Names.count(Name) != 0;
}

// One dump: its name (the stretch), total instructions, and the calls of the allocator.
void ReadDump(const fs::path& File, std::map<std::string, TCallgrindCounts>& Out) {
  std::ifstream In(File);
  std::string Line, Name, Callee;
  TCallgrindCounts C;
  std::map<std::string, std::string> Names;  // compressed "(id)" -> function name
  const std::string Trigger = "desc: Trigger: Client Request: ";
  auto FunctionName = [&](const std::string& Spec) {
    // "(12) name" defines id 12; "(12)" uses it.
    if (Spec.empty() || Spec[0] != '(') return Spec;
    const size_t Close = Spec.find(')');
    const std::string Id = Spec.substr(0, Close + 1);
    if (Close + 1 < Spec.size()) Names[Id] = Spec.substr(Close + 2);
    return Names[Id];
  };
  while (std::getline(In, Line)) {
    if (Line.rfind(Trigger, 0) == 0) {
      Name = Line.substr(Trigger.size());
    } else if (Line.rfind("totals: ", 0) == 0) {
      C.Instructions = std::stod(Line.substr(8));
    } else if (Line.rfind("summary: ", 0) == 0 && C.Instructions < 0) {
      C.Instructions = std::stod(Line.substr(9));
    } else if (Line.rfind("fn=", 0) == 0) {
      FunctionName(Line.substr(3));
      Callee.clear();
    } else if (Line.rfind("cfn=", 0) == 0) {
      Callee = FunctionName(Line.substr(4));
    } else if (Line.rfind("calls=", 0) == 0) {
      const double Calls = std::strtod(Line.c_str() + 6, nullptr);
      if (IsAlloc(Callee)) C.Allocs += Calls;
      else if (Callee == "free") C.Frees += Calls;
    }
  }
  if (!Name.empty() && C.Instructions >= 0) Out[Name] = C;
}

}  // namespace

void ProbeBegin(const std::string& Name) {
  Mark(kMarkBegin, Name);
#ifdef PROBE_HAVE_CALLGRIND
  CALLGRIND_START_INSTRUMENTATION;
  CALLGRIND_ZERO_STATS;
#endif
}

void ProbeEnd(const std::string& Name) {
#ifdef PROBE_HAVE_CALLGRIND
  CALLGRIND_DUMP_STATS_AT(Name.c_str());
  CALLGRIND_STOP_INSTRUMENTATION;
#endif
  Mark(kMarkEnd, Name);
}

bool ProbeHasCallgrind() {
#ifdef PROBE_HAVE_CALLGRIND
  return true;
#else
  return false;
#endif
}

std::map<std::string, TCallgrindCounts> RunUnderCallgrind(const std::vector<std::string>& Argv,
                                                         const std::string& Work, const std::string& KeepIn,
                                                         const std::string& Prefix, std::string& Note) {
  std::map<std::string, TCallgrindCounts> Counts;
  fs::create_directories(Work);
  const std::string Out = Work + "/cg.out", Log = Work + "/valgrind.log";
  std::vector<std::string> Args = {"valgrind", "--tool=callgrind", "--instr-atstart=no", "--callgrind-out-file=" + Out,
                                   "--log-file=" + Log};
  Args.insert(Args.end(), Argv.begin(), Argv.end());
  const int Status = Spawn(Args, Work + "/stderr.log");
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    Note = Failure("valgrind", Status, Log);
    return Counts;
  }
  for (const auto& Entry : fs::directory_iterator(Work)) {
    if (Entry.path().filename().string().rfind("cg.out", 0) != 0) continue;
    std::map<std::string, TCallgrindCounts> One;
    ReadDump(Entry.path(), One);
    for (const auto& [Name, C] : One) {
      Counts[Name] = C;
      if (!KeepIn.empty()) {
        std::string File = Prefix + Name + ".cg";
        for (char& Ch : File)
          if (Ch == '|' || Ch == '/' || Ch == ' ') Ch = '_';
        std::error_code Ec;
        fs::create_directories(KeepIn, Ec);
        fs::copy_file(Entry.path(), fs::path(KeepIn) / File, fs::copy_options::overwrite_existing, Ec);
      }
    }
  }
  return Counts;
}

std::map<std::string, std::map<std::string, int64_t>> RunUnderStrace(const std::vector<std::string>& Argv,
                                                                     const std::string& Work, std::string& Note) {
  std::map<std::string, std::map<std::string, int64_t>> Calls;
  fs::create_directories(Work);
  const std::string Trace = Work + "/strace.out", Log = Work + "/strace.log";
  std::vector<std::string> Args = {"strace", "-f", "-qq", "-s", "64", "-o", Trace};
  Args.insert(Args.end(), Argv.begin(), Argv.end());
  const int Status = Spawn(Args, Log);
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    Note = Failure("strace", Status, Log);
    return Calls;
  }
  // Lines: "PID name(args) = result"; a call another thread interrupted shows as
  // "name(... <unfinished ...>" and later "<... name resumed>": counted once, at its start.
  std::ifstream In(Trace);
  std::string Line, Open;
  while (std::getline(In, Line)) {
    size_t P = Line.find_first_not_of("0123456789");
    if (P == std::string::npos) continue;
    P = Line.find_first_not_of(' ', P);
    if (P == std::string::npos || Line.compare(P, 4, "<...") == 0 || Line.compare(P, 3, "---") == 0 ||
        Line.compare(P, 3, "+++") == 0)
      continue;
    const size_t Paren = Line.find('(', P);
    if (Paren == std::string::npos) continue;
    const std::string Name = Line.substr(P, Paren - P);
    if (Name == "write") {
      const size_t B = Line.find(kMarkBegin), E = Line.find(kMarkEnd);
      auto Stretch = [&](size_t At, const char* Mark) {
        const size_t From = At + std::string(Mark).size();
        return Line.substr(From, Line.find('"', From) - From);
      };
      if (B != std::string::npos) {
        Open = Stretch(B, kMarkBegin);
        Calls[Open];
        continue;
      }
      if (E != std::string::npos) {
        Open.clear();
        continue;
      }
    }
    if (!Open.empty()) ++Calls[Open][Name];
  }
  return Calls;
}

}  // namespace sqlbench
