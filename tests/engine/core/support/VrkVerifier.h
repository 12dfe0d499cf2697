// Structure verifier of database files for tests: reads a closed file (no journal pending)
// and checks the page map, the global first-empties, the table-header maps, the headers'
// first-empties and free runs, and blob chains given by the caller. Read-only; every
// problem found is listed in the report.
//
// Pages of encrypted tables are enciphered on disk: their free runs are checked only where
// the table is given as unencrypted in TVerifyOptions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace sarnov::verify {

// Layout constants, repeated here so the verifier checks the format, not the code.
constexpr uint32_t kGlobalHdr = 1024;
constexpr uint32_t kItemFirstFreeMapPage = 16, kItemFirstMapPage = 20, kItemMapPageCount = 24;
constexpr uint32_t kItemUserHeaderFirstEmpty = 28, kItemSystemHeaderFirstEmpty = 32, kItemIndexFirstEmpty = 36;
constexpr uint32_t kMapHeader = 20;
constexpr uint16_t kFree = 0x8000;
constexpr uint16_t kUsageHeader = 1, kUsageMap = 2, kUsageIndex = 8, kUsageRecord = 9, kUsageBlob = 10;
constexpr uint32_t kSystemMap = 4096, kUserMap = 12288, kMapPairs = 1000;
constexpr uint32_t kHeaderBlock = 256, kIndexBlock = 4096, kBlobBlock = 512;

struct TVerifyOptions {
  // Record block size of unencrypted tables whose record free runs are walked block by block
  // (a free block never holds a record in use: its first byte is 0).
  std::map<uint32_t, uint32_t> RecordSizes;
  // Blob chains to walk: {table id, address, length}.
  struct TBlob {
    uint32_t TableID;
    uint32_t Address;
    uint32_t Length;
  };
  std::vector<TBlob> Blobs;
};

class TVrkVerifier {
public:
  TVrkVerifier(std::vector<uint8_t> Bytes, uint32_t PageSize) : b_(std::move(Bytes)), ps_(PageSize) {}

  bool Run(const TVerifyOptions& Options, std::string& Report) {
    if (ps_ < 128 || b_.size() % ps_ != 0 || b_.size() < 6ull * ps_) {
      Fail("file size " + std::to_string(b_.size()) + " is not a whole number of pages (at least 6)");
      Report = report_;
      return false;
    }
    CheckPageMap();
    CheckFreeRunChain(U32(kGlobalHdr + kItemUserHeaderFirstEmpty), kHeaderBlock, 0, kUsageHeader, "user header store");
    CheckFreeRunChain(U32(kGlobalHdr + kItemSystemHeaderFirstEmpty), kHeaderBlock, 0, kUsageHeader,
                      "system header store");
    CheckFreeRunChain(U32(kGlobalHdr + kItemIndexFirstEmpty), kIndexBlock, 0, kUsageIndex, "index store");
    CheckHeaderMap(kSystemMap, 1024, 2023, Options);
    CheckHeaderMap(kUserMap, 1, 1000, Options);
    for (const auto& blob : Options.Blobs) CheckBlob(blob.TableID, blob.Address, blob.Length);
    Report = report_;
    return report_.empty();
  }

  // Owner entry of a page (0 when the map does not cover it).
  uint16_t Entry(uint64_t Page) const {
    auto it = entries_.find(Page);
    return it == entries_.end() ? 0 : it->second;
  }

private:
  void Fail(const std::string& What) {
    if (report_.size() < 4000) report_ += What + "\n";
  }
  uint32_t U32(uint64_t At) const {
    if (At + 4 > b_.size()) return 0;
    return uint32_t(b_[At]) | uint32_t(b_[At + 1]) << 8 | uint32_t(b_[At + 2]) << 16 | uint32_t(b_[At + 3]) << 24;
  }
  uint16_t U16(uint64_t At) const {
    if (At + 2 > b_.size()) return 0;
    return static_cast<uint16_t>(b_[At] | b_[At + 1] << 8);
  }
  uint64_t Pages() const { return b_.size() / ps_; }
  bool AllZero(uint64_t Page) const {
    for (uint64_t i = Page * ps_; i < (Page + 1) * ps_; ++i)
      if (b_[i]) return false;
    return true;
  }
  static std::string Hex(uint64_t V) {
    char s[24];
    std::snprintf(s, sizeof s, "0x%llx", static_cast<unsigned long long>(V));
    return s;
  }

  // The map pages form a chain of sequence numbers 0..count-1; every entry is an owner, free
  // (bit 15, linked in one ascending chain from offset 8) or 0 (page not made yet); each
  // page of the file is covered, pages 0-4 belong to the headers and map pages to the map.
  void CheckPageMap() {
    const uint32_t perPage = (ps_ - kMapHeader) / 2;
    const uint32_t count = U32(kGlobalHdr + kItemMapPageCount);
    uint32_t address = U32(kGlobalHdr + kItemFirstMapPage);
    const uint32_t firstFree = U32(kGlobalHdr + kItemFirstFreeMapPage);
    if (count == 0 || count > Pages()) return Fail("map page count " + std::to_string(count) + " is not valid");
    bool anyFree = false;
    for (uint32_t seq = 0; seq < count; ++seq) {
      if (address == 0 || address % ps_ != 0 || address / ps_ >= Pages() || mapPages_.count(address))
        return Fail("map page " + std::to_string(seq) + " at " + Hex(address) + " is not a valid page");
      mapPages_.insert(address);
      const uint64_t m = address;
      if (U32(m) != seq) Fail("map page at " + Hex(m) + " has sequence " + std::to_string(U32(m)));
      std::vector<uint32_t> free;
      for (uint32_t i = 0; i < perPage; ++i) {
        uint64_t page = static_cast<uint64_t>(seq) * perPage + i;
        uint16_t e = U16(m + kMapHeader + 2 * i);
        entries_[page] = e;
        if (e & kFree) free.push_back(kMapHeader + 2 * i);
      }
      // The free chain: ascending, through exactly the free entries.
      std::vector<uint32_t> chain;
      uint32_t at = U16(m + 8);
      while (at != 0 && chain.size() <= perPage) {
        if (at < kMapHeader || at % 2 != 0 || at + 2 > ps_ || (!chain.empty() && at <= chain.back())) {
          Fail("map page at " + Hex(m) + ": free chain link " + std::to_string(at) + " out of order");
          break;
        }
        chain.push_back(at);
        at = U16(m + at) & 0x7FFF;
      }
      if (chain != free) Fail("map page at " + Hex(m) + ": free chain does not match its free entries");
      anyFree |= !free.empty();
      address = U32(m + 4);
    }
    if (firstFree != 0 && !mapPages_.count(firstFree)) Fail("first map page with free entries " + Hex(firstFree) + " is not a map page");
    if (firstFree == 0 && anyFree) Fail("map pages have free entries but none is recorded in the global header");
    for (uint64_t p = 0; p < 5; ++p)
      if (Entry(p) != kUsageHeader) Fail("fixed page " + std::to_string(p) + " has entry " + std::to_string(Entry(p)));
    for (uint32_t a : mapPages_)
      if (Entry(a / ps_) != kUsageMap) Fail("map page at " + Hex(a) + " has entry " + std::to_string(Entry(a / ps_)));
    for (uint64_t p = 0; p < Pages(); ++p) {
      uint16_t e = Entry(p);
      if (p >= static_cast<uint64_t>(count) * perPage) Fail("page " + std::to_string(p) + " is past the page map");
      else if (e == 0 && !AllZero(p)) Fail("page " + std::to_string(p) + " holds data but the map has no entry for it");
      else if (e == 0) Fail("page " + std::to_string(p) + " lies inside the file but the map has no entry for it");
      else if ((e & kFree) && !AllZero(p)) Fail("free page " + std::to_string(p) + " is not zero");
    }
    for (const auto& [page, e] : entries_)
      if (page >= Pages() && e != 0) Fail("page " + std::to_string(page) + " past the end of the file has entry " + std::to_string(e));
  }

  // Pages owned by Table with Usage (any table when Table is 0 and AnyTable).
  bool Owned(uint64_t Address, uint32_t Size, uint32_t Table, uint16_t Usage, bool AnyTable) const {
    for (uint64_t p = Address / ps_; p <= (Address + Size - 1) / ps_; ++p) {
      uint16_t e = Entry(p);
      if (e == 0 || (e & kFree) || (e & 15) != Usage) return false;
      if (!AnyTable && (e >> 4) != Table) return false;
    }
    return Address + Size <= b_.size();
  }

  // A store's free runs: each run's head holds the next run at 8 and its length at 12,
  // lies in the store's pages on a block boundary of its request, and the chain ends.
  void CheckFreeRunChain(uint32_t Head, uint32_t Block, uint32_t Table, uint16_t Usage, const std::string& Store,
                         bool AnyTable = true, uint32_t RecordSize = 0) {
    std::set<uint32_t> seen;
    for (uint32_t at = Head; at != 0;) {
      if (!seen.insert(at).second) return Fail(Store + ": free runs loop at " + Hex(at));
      if (!Owned(at, Block, Table, Usage, AnyTable))
        return Fail(Store + ": free run at " + Hex(at) + " lies outside the store's pages");
      uint32_t next = U32(at + 8), count = U32(at + 12);
      if (count == 0) return Fail(Store + ": free run at " + Hex(at) + " has no blocks");
      if (RecordSize != 0) {
        for (uint32_t k = 0; k < count; ++k) {
          uint64_t blk = at + static_cast<uint64_t>(k) * RecordSize;
          if (!Owned(blk, RecordSize, Table, Usage, AnyTable)) {
            Fail(Store + ": free run at " + Hex(at) + " runs past the store's pages");
            break;
          }
          if (b_[blk] != 0) Fail(Store + ": free block at " + Hex(blk) + " holds a record in use");
        }
      }
      at = next;
    }
  }

  // A table-header map: compact pairs (no pair after the first empty one), ids in range and
  // unique, each header a block of the header store that names its own table.
  void CheckHeaderMap(uint32_t Map, uint32_t Low, uint32_t High, const TVerifyOptions& Options) {
    std::set<uint32_t> ids;
    bool ended = false;
    for (uint32_t i = 0; i < kMapPairs; ++i) {
      uint32_t id = U32(Map + 8ull * i), address = U32(Map + 8ull * i + 4);
      if (id == 0) {
        ended = true;
        if (address != 0) Fail("header map at " + Hex(Map) + ": empty pair " + std::to_string(i) + " has an address");
        continue;
      }
      if (ended) Fail("header map at " + Hex(Map) + ": pair " + std::to_string(i) + " after an empty one");
      if (id < Low || id > High || !ids.insert(id).second)
        Fail("header map at " + Hex(Map) + ": table id " + std::to_string(id) + " out of range or repeated");
      if (address % kHeaderBlock != 0 || !Owned(address, kHeaderBlock, 0, kUsageHeader, true) || address < 6ull * ps_) {
        Fail("table " + std::to_string(id) + ": header address " + Hex(address) + " is not a header block");
        continue;
      }
      if (U32(address) != id) Fail("table " + std::to_string(id) + ": its header names table " + std::to_string(U32(address)));
      auto rs = Options.RecordSizes.find(id);
      CheckFreeRunChain(U32(address + 12), rs == Options.RecordSizes.end() ? 1 : rs->second, id, kUsageRecord,
                        "table " + std::to_string(id) + " records", false,
                        rs == Options.RecordSizes.end() ? 0 : rs->second);
      CheckFreeRunChain(U32(address + 24), kBlobBlock, id, kUsageBlob, "table " + std::to_string(id) + " blobs", false);
    }
  }

  // A blob chain: blocks of the table's blob pages, next at 0, bytes in the block at 4
  // (1 to BlockSize - 8), the lengths adding up to Length, no loop.
  void CheckBlob(uint32_t Table, uint32_t Address, uint32_t Length) {
    std::set<uint32_t> seen;
    uint64_t total = 0;
    for (uint32_t at = Address; at != 0;) {
      std::string where = "blob of table " + std::to_string(Table) + " at " + Hex(Address);
      if (!seen.insert(at).second) return Fail(where + ": chain loops");
      if (!Owned(at, kBlobBlock, Table, kUsageBlob, false)) return Fail(where + ": block " + Hex(at) + " outside the blob pages");
      uint32_t n = U32(at + 4);
      if (n == 0 || n > kBlobBlock - 8) return Fail(where + ": block " + Hex(at) + " has length " + std::to_string(n));
      total += n;
      at = U32(at);
    }
    if (total != Length) Fail("blob of table " + std::to_string(Table) + " at " + Hex(Address) + ": chain holds " +
                              std::to_string(total) + " bytes, record says " + std::to_string(Length));
  }

  std::vector<uint8_t> b_;
  uint32_t ps_;
  std::string report_;
  std::map<uint64_t, uint16_t> entries_;
  std::set<uint32_t> mapPages_;
};

inline bool VerifyVrkFile(const std::string& FileName, uint32_t PageSize, std::string& Report,
                          const TVerifyOptions& Options = {}) {
  std::ifstream in(FileName, std::ios::binary);
  if (!in) {
    Report = "cannot read " + FileName;
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  return TVrkVerifier(std::move(bytes), PageSize).Run(Options, Report);
}

}  // namespace sarnov::verify

namespace sarnov {
using verify::VerifyVrkFile;
}
