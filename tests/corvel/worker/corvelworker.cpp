// Helper process of the Corvel tests.
//   corvelworker hold <table> <mode>: opens the table, writes the open code and a newline to
//     stdout, keeps the table open until stdin ends, closes.
//   corvelworker open <table> <mode> <retries>: opens, prints the code and the attempts.
//   corvelworker compact <table> <nth>: opens the blob table writable and closes it (which
//     compacts); with nth > 0 the process ends right after the nth watched write.
//   corvelworker ticker <table>: the same open and close, writing one '.' to stdout after
//     every write or truncate of a table file (the parent kills it somewhere on the way),
//     then "E".
//   corvelworker dataset <table> <readonly> [retries]: opens the table with the dataset
//     component, prints "OK <record count>" or "ERR <message>", keeps it open until stdin
//     ends, closes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "CvlFixture.h"
#include "corvel/cvlCorvel.h"
#include "corvel/cvlDBEng.h"
#include "platform/file/FileOps.h"
#include "platform/file/FaultFile.h"

using namespace corvel;

namespace {

// The OS file table, telling the parent about every change as it happens.
class TTickOps final : public plat::file::TFileOps {
 public:
  int Open(const char* Path, int Flags, unsigned Mode) override { return Os.Open(Path, Flags, Mode); }
  size_t Read(int Fd, void* Buffer, size_t Size, uint64_t Offset) override { return Os.Read(Fd, Buffer, Size, Offset); }
  size_t Write(int Fd, const void* Buffer, size_t Size, uint64_t Offset) override {
    const size_t n = Os.Write(Fd, Buffer, Size, Offset);
    Tick();
    return n;
  }
  bool Truncate(int Fd, uint64_t Size) override {
    const bool ok = Os.Truncate(Fd, Size);
    Tick();
    return ok;
  }
  int Reserve(int Fd, uint64_t Offset, uint64_t Length) override { return Os.Reserve(Fd, Offset, Length); }
  bool Sync(int Fd) override { return Os.Sync(Fd); }
  bool SyncFolder(const char* Path) override { return Os.SyncFolder(Path); }
  int Close(int Fd) override { return Os.Close(Fd); }
  int64_t Size(int Fd) override { return Os.Size(Fd); }

 private:
  static void Tick() {
    const char dot = '.';
    if (write(1, &dot, 1) != 1) _exit(5);
  }
  plat::file::TFileOps& Os = plat::file::OsFileOps();
};

void WaitForStdinEnd() {
  char c;
  while (read(0, &c, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string cmd = argv[1], table = argv[2];
  if (cmd == "hold" && argc == 4) {
    TcvlDBEng db;
    int32_t r = db.Open(table, std::strtol(argv[3], nullptr, 0), 0);
    std::printf("%d\n", r);
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    if (r >= 0) db.Close();
    return 0;
  }
  if (cmd == "open" && argc == 5) {
    TcvlDBEng db;
    db.RetryIntervalMs = 1;
    int32_t r = db.Open(table, std::strtol(argv[3], nullptr, 0), std::atoi(argv[4]));
    std::printf("%d %d\n", r, db.LastOpenAttempts);
    if (r >= 0) db.Close();
    return 0;
  }
  if (cmd == "compact" && argc == 4) {
    plat::file::TFaultPlan plan;
    plan.Suffixes = {".blb", ".CVD", ".cvj", ".ca1", ".ca2"};
    plan.Fault = plat::file::TFault::Exit;
    plan.Nth = std::strtoull(argv[3], nullptr, 10);
    plan.SyncOff = true;
    plat::file::TFaultFileOps ops(plan);
    plat::file::TFileOpsScope scope(plan.Nth ? &ops : nullptr);
    TcvlDBEng db;
    int32_t r = db.Open(table, fmOpenReadWrite | fmShareExclusive, 0);
    if (r < 0) return 3;
    try {
      db.Close();
    } catch (...) {
      return 4;
    }
    return 0;
  }
  if (cmd == "ticker" && argc == 3) {
    TTickOps ops;
    plat::file::TFileOpsScope scope(&ops);
    TcvlDBEng db;
    if (db.Open(table, fmOpenReadWrite | fmShareExclusive, 0) < 0) return 3;
    try {
      db.Close();
    } catch (...) {
      return 4;
    }
    if (write(1, "E", 1) != 1) return 5;
    return 0;
  }
  if (cmd == "dataset" && (argc == 4 || argc == 5)) {
    TCorvel c;
    c.SetTableName(table);
    c.SetReadOnly(std::atoi(argv[3]) != 0);
    c.OpenRetryCount = argc == 5 ? std::atoi(argv[4]) : 0;
    try {
      c.Open();
      std::printf("OK %d\n", c.RecordCount());
    } catch (const std::exception& e) {
      std::printf("ERR %s\n", e.what());
    }
    std::fflush(stdout);
    WaitForStdinEnd();
    try {
      c.Close();
    } catch (...) {
      return 4;
    }
    return 0;
  }
  return 2;
}
