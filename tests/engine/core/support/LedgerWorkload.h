// The workload of the multi-process power-cut campaign: up to kLedgerProcs processes commit
// side by side on one database. Each has a table of its own (one ledger page: its transaction
// counter, two balances, the pages it added, and a body derived from the counter; up to
// kLedgerRecords one-page records added and released), and half of its transactions also move
// an amount between its ledger and a shared table of kSharedPages pages of balances; one in
// sixteen also rewrites the process's kScratchPages scratch pages (a large journal write, and
// writes of many pages at once into the file). The sum of every balance never changes, and a
// process's counter counts its commits.
//
// Built on raw pages of the disk manager, with the table locks a transaction takes before it
// reads (its own table, then the shared one), as vrkDisk.h orders them; a table's cached pages
// are dropped once its lock is granted.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkLock.h"

namespace sarnov::ledger {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kLedgerProcs = 4;
constexpr uint32_t kSharedPages = 6;
constexpr uint32_t kAccountsPerPage = 8;
constexpr uint32_t kLedgerRecords = 8;
constexpr uint32_t kScratchPages = 32;
constexpr int64_t kOpening = 1000;
constexpr uint32_t kDirTable = 1024, kSharedTable = 1025, kOwnTable = 1026;  // own: + process
constexpr uint32_t kDirPage = 6 * kPage;
constexpr uint32_t kMagic = 0x4744454C;  // "LEDG"

struct TDirectory {
  uint32_t Magic = kMagic;
  uint32_t Ledgers[kLedgerProcs] = {};
  uint32_t Shared[kSharedPages] = {};
};

struct TLedger {
  uint32_t Magic = kMagic;
  uint32_t Proc = 0;
  uint32_t Counter = 0;
  uint32_t RecordCount = 0;
  int64_t A = kOpening, B = kOpening;
  uint32_t Records[kLedgerRecords] = {};
  uint32_t Scratch = 0;         // the first scratch page
  uint32_t ScratchCounter = 0;  // the transaction that last wrote them
};
constexpr uint32_t kBodyAt = 256;
static_assert(sizeof(TLedger) < kBodyAt);

constexpr int64_t Total() {
  return kLedgerProcs * 2 * kOpening + int64_t{kSharedPages} * kAccountsPerPage * kOpening;
}

// A ledger page: the ledger, then a body that the counter and the process derive.
inline std::vector<uint8_t> LedgerPage(const TLedger& L) {
  std::vector<uint8_t> page(kPage, 0);
  std::memcpy(page.data(), &L, sizeof L);
  std::mt19937 rng(L.Proc * 7919u + L.Counter);
  for (uint32_t i = kBodyAt; i < kPage; ++i) page[i] = static_cast<uint8_t>(rng());
  return page;
}

// The scratch pages as transaction Counter of process Proc writes them.
inline std::vector<uint8_t> ScratchPages(uint32_t Proc, uint32_t Counter) {
  std::vector<uint8_t> pages(size_t{kScratchPages} * kPage, 0);
  std::mt19937 rng(Proc * 104729u + Counter * 7u + 1);
  for (size_t i = 0; i < pages.size(); i += 64) pages[i] = static_cast<uint8_t>(rng());
  return pages;
}

inline std::vector<uint8_t> RecordPage(uint32_t Proc, uint32_t Counter) {
  std::vector<uint8_t> page(kPage, 0);
  std::memcpy(page.data(), &Proc, 4);
  std::memcpy(page.data() + 4, &Counter, 4);
  std::mt19937 rng(Proc * 31u + Counter * 131u + 7);
  for (uint32_t i = 8; i < kPage; i += 4) page[i] = static_cast<uint8_t>(rng());
  return page;
}

class TLedgers {
public:
  explicit TLedgers(TDiskMgr& D) : d_(D) {}

  // Lays out the directory (page 6), the ledgers and the shared pages in an empty database.
  void Create() {
    d_.StartTransaction();
    TDirectory dir;
    if (d_.AllocatePages(kDirTable, afCached, puRecord, 1, nullptr) != kDirPage)
      throw std::runtime_error("directory not at page 6");
    for (uint32_t p = 0; p < kLedgerProcs; ++p) {
      TLedger l;
      l.Proc = p;
      l.Scratch = d_.AllocatePages(kOwnTable + p, afCached, puBlob, kScratchPages, ScratchPages(p, 0).data());
      dir.Ledgers[p] = d_.AllocatePages(kOwnTable + p, afCached, puRecord, 1, LedgerPage(l).data());
    }
    std::vector<uint8_t> shared(kPage, 0);
    for (uint32_t a = 0; a < kAccountsPerPage; ++a) std::memcpy(shared.data() + 64 + a * 8, &kOpening, 8);
    for (uint32_t s = 0; s < kSharedPages; ++s)
      dir.Shared[s] = d_.AllocatePages(kSharedTable, afCached, puRecord, 1, shared.data());
    std::vector<uint8_t> page(kPage, 0);
    std::memcpy(page.data(), &dir, sizeof dir);
    d_.WritePages(kDirPage, 1, page.data(), kDirTable, afCached);
    d_.Commit();
  }

  // Transaction number Counter + 1 of process Proc in a run seeded Seed; a lock refused
  // (10249) rolls it back and raises. Returns the number committed.
  uint32_t Transact(uint32_t Proc, uint64_t Seed) {
    d_.StartTransaction();
    try {
      Lock(kDirTable, kLockRead);
      const TDirectory dir = ReadDirectory();
      Lock(kOwnTable + Proc, kLockWrite);
      TLedger l = ReadLedger(dir, Proc);
      const uint32_t t = l.Counter + 1;
      std::mt19937_64 rng(Seed * 1000003u + Proc * 7717u + t);
      const int64_t amount = static_cast<int64_t>(rng() % 100) + 1;
      if (rng() & 1) {
        // With the shared table: from the ledger to one shared account, and between two others.
        Lock(kSharedTable, kLockWrite);
        const uint32_t s1 = static_cast<uint32_t>(rng() % kSharedPages), s2 = static_cast<uint32_t>(rng() % kSharedPages);
        MoveShared(dir, s1, static_cast<uint32_t>(rng() % kAccountsPerPage), amount);
        l.A -= amount;
        const int64_t more = static_cast<int64_t>(rng() % 50);
        MoveShared(dir, s1, static_cast<uint32_t>(rng() % kAccountsPerPage), -more);
        MoveShared(dir, s2, static_cast<uint32_t>(rng() % kAccountsPerPage), more);
      } else {
        l.A -= amount;
        l.B += amount;
      }
      if (rng() % 16 == 0) {
        d_.WritePages(l.Scratch, kScratchPages, ScratchPages(Proc, t).data(), kOwnTable + Proc, afCached);
        l.ScratchCounter = t;
      }
      const uint32_t action = static_cast<uint32_t>(rng() % 4);
      if (action == 0 && l.RecordCount < kLedgerRecords) {
        l.Records[l.RecordCount++] = d_.AllocatePages(kOwnTable + Proc, afCached, puRecord, 1, RecordPage(Proc, t).data());
      } else if (action == 1 && l.RecordCount > 0) {
        const uint32_t k = static_cast<uint32_t>(rng() % l.RecordCount);
        d_.ReleasePages(l.Records[k], 1);
        l.Records[k] = l.Records[--l.RecordCount];
        l.Records[l.RecordCount] = 0;
      }
      l.Counter = t;
      d_.WritePages(dir.Ledgers[Proc], 1, LedgerPage(l).data(), kOwnTable + Proc, afCached);
      d_.Commit();
      return t;
    } catch (...) {
      if (d_.InTransaction()) d_.Rollback();
      throw;
    }
  }

  // Checks every invariant; returns "" or what is wrong. Counters receives each process's
  // counter.
  std::string Check(std::vector<uint32_t>& Counters) {
    Counters.assign(kLedgerProcs, 0);
    const TDirectory dir = ReadDirectory();
    if (dir.Magic != kMagic) return "directory damaged";
    int64_t sum = 0;
    std::vector<uint8_t> page(kPage);
    for (uint32_t p = 0; p < kLedgerProcs; ++p) {
      d_.ReadPages(dir.Ledgers[p], 1, page.data(), kOwnTable + p, afCached);
      TLedger l;
      std::memcpy(&l, page.data(), sizeof l);
      Counters[p] = l.Counter;
      if (l.Magic != kMagic || l.Proc != p || page != LedgerPage(l))
        return "ledger " + std::to_string(p) + " damaged (torn page)";
      sum += l.A + l.B;
      std::vector<uint8_t> scratch(size_t{kScratchPages} * kPage);
      d_.ReadPages(l.Scratch, kScratchPages, scratch.data(), kOwnTable + p, afCached);
      if (l.ScratchCounter > l.Counter || scratch != ScratchPages(p, l.ScratchCounter))
        return "ledger " + std::to_string(p) + " scratch pages damaged";
      if (l.RecordCount > kLedgerRecords) return "ledger " + std::to_string(p) + " record count damaged";
      std::vector<uint8_t> record(kPage);
      for (uint32_t k = 0; k < l.RecordCount; ++k) {
        d_.ReadPages(l.Records[k], 1, record.data(), kOwnTable + p, afCached);
        uint32_t proc, counter;
        std::memcpy(&proc, record.data(), 4);
        std::memcpy(&counter, record.data() + 4, 4);
        if (proc != p || counter == 0 || counter > l.Counter || record != RecordPage(proc, counter))
          return "ledger " + std::to_string(p) + " record " + std::to_string(k) + " damaged";
      }
    }
    for (uint32_t s = 0; s < kSharedPages; ++s) {
      d_.ReadPages(dir.Shared[s], 1, page.data(), kSharedTable, afCached);
      for (uint32_t a = 0; a < kAccountsPerPage; ++a) {
        int64_t v;
        std::memcpy(&v, page.data() + 64 + a * 8, 8);
        sum += v;
      }
    }
    if (sum != Total()) return "balance sum " + std::to_string(sum) + " of " + std::to_string(Total()) + " (torn state)";
    return {};
  }

private:
  // Locks the table and drops its cached pages: another process may have changed it (the
  // tables of the record layer tell that by their change counter).
  void Lock(uint32_t TableID, int LockType) {
    d_.LockTable(TableID, LockType);
    d_.File.PageCache().DropTablePages(TableID);
  }

  TDirectory ReadDirectory() {
    std::vector<uint8_t> page(kPage);
    d_.ReadPages(kDirPage, 1, page.data(), kDirTable, afCached);
    TDirectory dir;
    std::memcpy(&dir, page.data(), sizeof dir);
    return dir;
  }

  TLedger ReadLedger(const TDirectory& Dir, uint32_t Proc) {
    std::vector<uint8_t> page(kPage);
    d_.ReadPages(Dir.Ledgers[Proc], 1, page.data(), kOwnTable + Proc, afCached);
    TLedger l;
    std::memcpy(&l, page.data(), sizeof l);
    return l;
  }

  void MoveShared(const TDirectory& Dir, uint32_t Page, uint32_t Account, int64_t Amount) {
    std::vector<uint8_t> page(kPage);
    d_.ReadPages(Dir.Shared[Page], 1, page.data(), kSharedTable, afCached);
    int64_t v;
    std::memcpy(&v, page.data() + 64 + Account * 8, 8);
    v += Amount;
    std::memcpy(page.data() + 64 + Account * 8, &v, 8);
    d_.WritePages(Dir.Shared[Page], 1, page.data(), kSharedTable, afCached);
  }

  TDiskMgr& d_;
};

}  // namespace sarnov::ledger
