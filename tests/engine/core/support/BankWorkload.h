// The workload of the crash campaigns, shared by the worker process and the checking test:
// 200 accounts on 50 pages of three encryption levels, a three-page blob derived from the
// transaction number, up to 64 one-page records added and deleted, and a counter. Each
// transaction moves amounts between 10 accounts, so the balance sum never changes.
//
// Built on raw pages of the disk manager (allocate, release, read, write), not on record
// and blob stores.
#pragma once

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/storage/vrkDisk.h"

namespace sarnov::bank {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kAccountPages = 50;
constexpr uint32_t kAccountsPerPage = 4;
constexpr uint32_t kAccounts = kAccountPages * kAccountsPerPage;
constexpr int64_t kOpeningBalance = 1000;
constexpr uint32_t kBlobPages = 3;
constexpr uint32_t kMaxRecords = 64;
constexpr uint32_t kControlTable = 1, kAccountTable = 2, kBlobTable = 5, kRecordTable = 6;
constexpr uint32_t kMagic = 0x4B4E4142;  // "BANK"

// Control page: magic, counter, blob address, record count, next record id, account page
// addresses, record page addresses.
struct TControl {
  uint32_t Magic = kMagic;
  uint32_t Counter = 0;
  uint32_t Blob = 0;
  uint32_t RecordCount = 0;
  uint32_t NextRecordID = 1;
  uint32_t AccountPages[kAccountPages] = {};
  uint32_t Records[kMaxRecords] = {};
};
static_assert(sizeof(TControl) < kPage);

inline uint8_t AccountFlags(uint32_t PageIndex) { return kEncryptionAccessFlags[PageIndex % 3]; }
inline uint32_t AccountOffset(uint32_t Slot) { return 64 + Slot * 1000; }  // spread over the page

inline std::vector<uint8_t> BlobOf(uint32_t Counter) {
  std::vector<uint8_t> b(kBlobPages * kPage, 0);
  uint32_t length = 100 + (Counter * 7919u) % (kBlobPages * kPage - 200);
  std::memcpy(b.data(), &length, 4);
  std::memcpy(b.data() + 4, &Counter, 4);
  std::mt19937 rng(Counter);
  for (uint32_t i = 0; i < length; ++i) b[8 + i] = static_cast<uint8_t>(rng());
  return b;
}

inline std::vector<uint8_t> RecordOf(uint32_t ID) {
  std::vector<uint8_t> b(kPage, 0);
  std::memcpy(b.data(), &ID, 4);
  std::mt19937 rng(ID * 31 + 7);
  for (uint32_t i = 4; i < 512; ++i) b[i] = static_cast<uint8_t>(rng());
  return b;
}

class TBank {
public:
  explicit TBank(TDiskMgr& D) : d_(D) {}

  // Lays out a new bank in an open, empty database; the control page is the first page
  // allocated (page 6).
  void Create() {
    d_.StartTransaction();
    TControl c;
    uint32_t control = d_.AllocatePages(kControlTable, afCached, puRecord, 1, nullptr);
    if (control != 6 * kPage) throw std::runtime_error("control page not at page 6");
    for (uint32_t p = 0; p < kAccountPages; ++p) {
      std::vector<uint8_t> page(kPage, 0);
      for (uint32_t s = 0; s < kAccountsPerPage; ++s) std::memcpy(page.data() + AccountOffset(s), &kOpeningBalance, 8);
      c.AccountPages[p] = d_.AllocatePages(kAccountTable, AccountFlags(p), puRecord, 1, page.data());
    }
    c.Blob = d_.AllocatePages(kBlobTable, kEncryptionAccessFlags[2], puBlob, kBlobPages, BlobOf(0).data());
    WriteControl(c);
    d_.Commit();
  }

  TControl ReadControl() {
    std::vector<uint8_t> page(kPage);
    d_.ReadPages(6 * kPage, 1, page.data(), kControlTable, afCached);
    TControl c;
    std::memcpy(&c, page.data(), sizeof c);
    return c;
  }

  void WriteControl(const TControl& C) {
    std::vector<uint8_t> page(kPage, 0);
    std::memcpy(page.data(), &C, sizeof C);
    d_.WritePages(6 * kPage, 1, page.data(), kControlTable, afCached);
  }

  int64_t& Balance(std::vector<uint8_t>& Page, uint32_t Slot) {
    return *reinterpret_cast<int64_t*>(Page.data() + AccountOffset(Slot));
  }

  // Transaction number Counter + 1 of a run seeded Seed.
  void Transact(uint64_t Seed) {
    d_.StartTransaction();
    TControl c = ReadControl();
    const uint32_t t = c.Counter + 1;
    std::mt19937_64 rng(Seed * 1000003u + t);
    std::vector<uint32_t> chosen;
    while (chosen.size() < 10) {
      uint32_t a = static_cast<uint32_t>(rng() % kAccounts);
      if (std::find(chosen.begin(), chosen.end(), a) == chosen.end()) chosen.push_back(a);
    }
    for (size_t i = 0; i < chosen.size(); i += 2) {
      int64_t amount = static_cast<int64_t>(rng() % 100) + 1;
      Move(c, chosen[i], -amount);
      Move(c, chosen[i + 1], amount);
    }
    d_.WritePages(c.Blob, kBlobPages, BlobOf(t).data(), kBlobTable, kEncryptionAccessFlags[2]);
    uint32_t action = static_cast<uint32_t>(rng() % 4);
    if (action == 0 && c.RecordCount < kMaxRecords) {
      uint32_t id = c.NextRecordID++;
      c.Records[c.RecordCount++] = d_.AllocatePages(kRecordTable, afCached, puRecord, 1, RecordOf(id).data());
    } else if (action == 1 && c.RecordCount > 0) {
      uint32_t k = static_cast<uint32_t>(rng() % c.RecordCount);
      d_.ReleasePages(c.Records[k], 1);
      c.Records[k] = c.Records[--c.RecordCount];
      c.Records[c.RecordCount] = 0;
    }
    c.Counter = t;
    WriteControl(c);
    d_.Commit();
  }

  // Checks the invariants; returns "" or what is wrong. Counter receives the counter.
  std::string Check(uint32_t& Counter) {
    TControl c = ReadControl();
    Counter = c.Counter;
    if (c.Magic != kMagic) return "control page damaged";
    int64_t sum = 0;
    std::vector<uint8_t> page(kPage);
    for (uint32_t p = 0; p < kAccountPages; ++p) {
      d_.ReadPages(c.AccountPages[p], 1, page.data(), kAccountTable, AccountFlags(p));
      for (uint32_t s = 0; s < kAccountsPerPage; ++s) sum += Balance(page, s);
    }
    if (sum != kOpeningBalance * kAccounts) return "balance sum " + std::to_string(sum) + " (torn state)";
    std::vector<uint8_t> blob(kBlobPages * kPage);
    d_.ReadPages(c.Blob, kBlobPages, blob.data(), kBlobTable, kEncryptionAccessFlags[2]);
    if (blob != BlobOf(c.Counter)) return "blob does not match counter " + std::to_string(c.Counter);
    if (c.RecordCount > kMaxRecords) return "record count damaged";
    for (uint32_t k = 0; k < c.RecordCount; ++k) {
      d_.ReadPages(c.Records[k], 1, page.data(), kRecordTable, afCached);
      uint32_t id;
      std::memcpy(&id, page.data(), 4);
      if (id == 0 || id >= c.NextRecordID || page != RecordOf(id)) return "record page " + std::to_string(k) + " damaged";
    }
    return {};
  }

private:
  void Move(const TControl& C, uint32_t Account, int64_t Amount) {
    uint32_t p = Account / kAccountsPerPage;
    std::vector<uint8_t> page(kPage);
    d_.ReadPages(C.AccountPages[p], 1, page.data(), kAccountTable, AccountFlags(p));
    Balance(page, Account % kAccountsPerPage) += Amount;
    d_.WritePages(C.AccountPages[p], 1, page.data(), kAccountTable, AccountFlags(p));
  }

  TDiskMgr& d_;
};

}  // namespace sarnov::bank
