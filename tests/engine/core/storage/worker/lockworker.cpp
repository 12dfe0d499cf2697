// Helper process for the multi-process lock tests. Runs the actions given as arguments on
// one database file and reports on stdout:
//   retry:<max>:<ms>       lock retries for the connection opened next
//   open | open-exclusive  open a TDiskMgr on the file
//   read-lock:<id>         table read lock
//   write-lock:<id>        table write lock
//   unlock:<id>            table unlock
//   monitor:<user>         open a bare user monitor under that user name
//   increment:<addr>:<n>   n times: write-lock table 1, add one to the u32 at addr, unlock
//   cycle:<addr>:<n>       n times: open, increment once as above, close
//   add-tables:<n>         n new user tables through the table-header map
//   bump:<id>:<addr>:<v>   in a transaction: write-lock table id, write the byte v at addr
//                          (cached, as the table's page), write the table's header, commit
//   begin | commit         start | commit a transaction
//   records:<tid>:<first>:<n>  record locks on records first .. first + n - 1 of table tid
//   try-record:<tid>:<rid> a record lock, printing "CODE <error code, 0 when granted>"
//   unlock-record:<rid>    gives a record lock back
//   escalated:<tid>        print "ESCALATED 1" when this connection holds table tid's records
//                          as a whole, else "ESCALATED 0"
//   ready                  print "READY" and wait for a line (or end of input) on stdin
// Exit code 0 on success; on an engine error it prints "ERR <code>" and exits with 3.
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

#include "engine/core/storage/vrkDisk.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkLock.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "engine/core/storage/vrkTableHeader.h"

using namespace sarnov;

namespace {
std::string Field(const std::string& s, int n) {
  size_t start = 0;
  for (int i = 0; i < n; ++i) {
    start = s.find(':', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  size_t end = s.find(':', start);
  return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: engine_lock_worker <database> <action>...\n");
    return 1;
  }
  const std::string db = argv[1];
  std::unique_ptr<TDiskMgr> disk;
  std::unique_ptr<TDBUserMonitor> monitor;
  int monitorDbFd = -1;
  int retryMax = 10, retryInterval = 200;
  try {
    for (int i = 2; i < argc; ++i) {
      const std::string a = argv[i];
      const std::string verb = Field(a, 0);
      if (verb == "retry") {
        retryMax = std::stoi(Field(a, 1));
        retryInterval = std::stoi(Field(a, 2));
      } else if (verb == "open" || verb == "open-exclusive") {
        disk = std::make_unique<TDiskMgr>();
        disk->SetFileName(db);
        disk->SetOpenMode(fmOpenReadWrite | (verb == "open" ? fmShareDenyNone : fmShareExclusive));
        disk->SetLockRetryMaximum(retryMax);
        disk->SetLockRetryInterval(retryInterval);
        disk->MutexRetryMaximum = 1000;
        disk->MutexRetryInterval = 1;
        disk->Open();
      } else if (verb == "read-lock") {
        disk->LockTable(static_cast<uint32_t>(std::stoul(Field(a, 1))), kLockRead);
      } else if (verb == "write-lock") {
        disk->LockTable(static_cast<uint32_t>(std::stoul(Field(a, 1))), kLockWrite);
      } else if (verb == "unlock") {
        disk->UnlockTable(static_cast<uint32_t>(std::stoul(Field(a, 1))));
      } else if (verb == "monitor") {
        monitorDbFd = ::open(db.c_str(), O_RDWR | O_CLOEXEC);
        monitor = std::make_unique<TDBUserMonitor>(monitorDbFd, MakeLockFileName(db));
        monitor->SetMutexRetry(1000, 1);
        monitor->Open(Field(a, 1), "worker-host");
      } else if (verb == "cycle") {
        const uint32_t addr = static_cast<uint32_t>(std::stoul(Field(a, 1)));
        const int n = std::stoi(Field(a, 2));
        for (int k = 0; k < n; ++k) {
          TDiskMgr d;
          d.SetFileName(db);
          d.SetLockRetryMaximum(retryMax);
          d.SetLockRetryInterval(retryInterval);
          d.MutexRetryMaximum = 100000;
          d.MutexRetryInterval = 0;
          d.Open();
          d.LockTable(1, kLockWrite);
          uint32_t value = 0;
          d.ReadBlock(addr, 4, 1, afCached, &value);
          ++value;
          d.WriteBlock(addr, 4, 1, afCached, &value);
          d.UnlockTable(1);
          d.Close();
        }
      } else if (verb == "increment") {
        const uint32_t addr = static_cast<uint32_t>(std::stoul(Field(a, 1)));
        const int n = std::stoi(Field(a, 2));
        for (int k = 0; k < n; ++k) {
          disk->LockTable(1, kLockWrite);
          // Another process may have changed the page: drop the cached copy, as a changed
          // table header does.
          disk->File.PageCache().DropTablePages(1);
          uint32_t value = 0;
          disk->ReadBlock(addr, 4, 1, afCached, &value);
          ++value;
          disk->WriteBlock(addr, 4, 1, afCached, &value);
          disk->UnlockTable(1);
        }
      } else if (verb == "add-tables" || verb == "bump") {
        TDiskIOInterface store;
        store.SetDiskMgr(disk.get());
        store.SetBlockSize(kTableHeaderBlockSize);
        store.SetUsage(puHeader);
        store.SetGlobalHdrItem(ghUserHeaderFirstEmpty);
        store.Open();
        TTableHeaderMgr headers;
        headers.SetMapAddress(kUserHeaderMapAddress);
        headers.SetBaseTableID(kUserBaseTableID);
        headers.Open(&store);
        if (verb == "add-tables") {
          for (int k = std::stoi(Field(a, 1)); k > 0; --k) headers.AddTable(0);
        } else {
          const uint32_t id = static_cast<uint32_t>(std::stoul(Field(a, 1)));
          const uint32_t addr = static_cast<uint32_t>(std::stoul(Field(a, 2)));
          const uint8_t value = static_cast<uint8_t>(std::stoul(Field(a, 3)));
          TTableHeader* h = headers.OpenTable(id);
          disk->StartTransaction();
          disk->LockTable(id, kLockWrite);
          disk->WriteBlock(addr, 1, id, afCached, &value);
          h->WriteHeader();
          disk->Commit();
          headers.CloseTable(h);
        }
      } else if (verb == "begin") {
        disk->StartTransaction();
      } else if (verb == "commit") {
        disk->Commit();
      } else if (verb == "records") {
        const uint32_t table = static_cast<uint32_t>(std::stoul(Field(a, 1)));
        const uint32_t first = static_cast<uint32_t>(std::stoul(Field(a, 2)));
        const uint32_t n = static_cast<uint32_t>(std::stoul(Field(a, 3)));
        for (uint32_t r = first; r < first + n; ++r) disk->LockRecord(r, table);
      } else if (verb == "try-record") {
        uint32_t code = 0;
        try {
          disk->LockRecord(static_cast<uint32_t>(std::stoul(Field(a, 2))), static_cast<uint32_t>(std::stoul(Field(a, 1))));
        } catch (const EVrkDatabaseError& e) {
          code = e.ErrorCode();
        }
        std::cout << "CODE " << code << std::endl;
      } else if (verb == "unlock-record") {
        disk->UnlockRecord(static_cast<uint32_t>(std::stoul(Field(a, 1))));
      } else if (verb == "escalated") {
        const uint32_t table = static_cast<uint32_t>(std::stoul(Field(a, 1)));
        std::cout << "ESCALATED " << (disk->RecordLocks().Escalated(table) ? 1 : 0) << std::endl;
      } else if (verb == "ready") {
        std::cout << "READY" << std::endl;
        std::string line;
        std::getline(std::cin, line);
      } else {
        std::fprintf(stderr, "unknown action %s\n", a.c_str());
        return 1;
      }
    }
    if (monitor) monitor->Close();
    if (disk) disk->Close();
  } catch (const EVrkDatabaseError& e) {
    std::cout << "ERR " << e.ErrorCode() << std::endl;
    return 3;
  } catch (const std::exception& e) {
    std::cout << "EXC " << e.what() << std::endl;
    return 4;
  }
  if (monitorDbFd >= 0) ::close(monitorDbFd);
  std::cout << "OK" << std::endl;
  return 0;
}
