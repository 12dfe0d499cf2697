// Structure verifier of database files for tests: reads a closed file (no journal pending)
// and checks the page map (every page inside the file has an entry), the global first-empties,
// the table-header maps, the headers' first-empties and free runs, blob chains given by the
// caller and, for each table whose layout is given (TVerifyOptions::Tables), its records, blob
// chains and B-tree indexes against each other: every index entry points at a live record of
// the table whose key it holds, every live record is in every index exactly once (or in none,
// when a unique index already holds its key: an ignore-duplicates re-index left it out), every
// node, record and blob block lies on pages of its owner (never a free page) and no free block
// holds a live record or a used blob block. Read-only; every problem found is in the report.
//
// It reads the format itself (node, entry, key, record and blob layouts of the file format);
// only the table layouts (field offsets, key fields) come from the caller, who gets them from
// the stored table definitions (VrkDatabaseVerifier.h). Pages of encrypted tables are
// enciphered on disk: their contents are checked only where the table is given as unencrypted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
constexpr uint32_t kNodeHeader = 16, kEntryHeader = 10;

// Field types by their numbers in the file format.
enum TVerifyType : uint8_t {
  vtString = 1, vtSmallint = 2, vtInteger = 3, vtWord = 4, vtBoolean = 5, vtFloat = 6, vtCurrency = 7,
  vtBCD = 8, vtDate = 9, vtTime = 10, vtDateTime = 11, vtAutoInc = 14, vtBlob = 15, vtMemo = 16,
  vtGraphic = 17, vtFmtMemo = 18, vtWideString = 24
};

// Where a table keeps its values: what the stored table definition says.
struct TTableLayout {
  struct TField {
    uint8_t Type = 0;
    uint32_t NullFlag = 0, Data = 0, Size = 0, SizeMarker = 0;  // SizeMarker 0: none
  };
  struct TKeyField : TField {
    bool Descending = false;
    bool CaseInsensitive = false;
  };
  struct TIndex {
    std::string Name;
    uint32_t Sequence = 0;  // the header slot of its root and depth
    uint32_t MaxKeySize = 0;
    uint32_t KeyDataOffset = 0;
    bool Unique = false;  // unique or primary: no two records have the same key
    std::vector<TKeyField> Keys;
  };
  uint32_t TableID = 0;
  std::string Name;
  uint32_t RecordSize = 0;
  uint32_t BlobBlockSize = kBlobBlock;
  bool Enciphered = false;  // pages of the table are enciphered: contents are not checked
  std::vector<TField> Fields;
  std::vector<TIndex> Indexes;
};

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
  // Tables whose records, blobs and indexes are checked against each other.
  std::vector<TTableLayout> Tables;
  // Also report space nobody uses: index pages of a table that belong to none of its trees,
  // record slots and blob blocks that are neither in use nor free.
  bool Leaks = false;
};

// The request size of a store of BlockSize blocks: the file format's rule.
inline uint32_t RequestSize(uint32_t BlockSize, uint32_t PageSize) {
  if (BlockSize == 0 || PageSize == 0) return 0;
  const uint64_t r = (static_cast<uint64_t>(BlockSize) + PageSize - 1) / PageSize * PageSize;
  if (PageSize >= BlockSize && r % BlockSize <= PageSize / 4) return static_cast<uint32_t>(r);
  uint64_t best = r, bestRest = r % BlockSize;
  for (uint64_t s = r; s < 10 * r; s += PageSize)
    if (s % BlockSize < bestRest) {
      best = s;
      bestRest = s % BlockSize;
    }
  return static_cast<uint32_t>(best);
}

class TVrkVerifier {
public:
  TVrkVerifier(std::vector<uint8_t> Bytes, uint32_t PageSize) : b_(std::move(Bytes)), ps_(PageSize) {}

  bool Run(const TVerifyOptions& Options, std::string& Report) {
    if (ps_ < 128 || b_.size() % ps_ != 0 || b_.size() < 6ull * ps_) {
      Fail("file size " + std::to_string(b_.size()) + " is not a whole number of pages (at least 6)");
      Report = report_;
      return false;
    }
    options_ = &Options;
    CheckPageMap();
    CheckFreeRunChain(U32(kGlobalHdr + kItemUserHeaderFirstEmpty), kHeaderBlock, 0, kUsageHeader, "user header store");
    CheckFreeRunChain(U32(kGlobalHdr + kItemSystemHeaderFirstEmpty), kHeaderBlock, 0, kUsageHeader,
                      "system header store");
    CheckFreeRunChain(U32(kGlobalHdr + kItemIndexFirstEmpty), kIndexBlock, 0, kUsageIndex, "index store");
    CheckHeaderMap(kSystemMap, 1024, 2023, Options);
    CheckHeaderMap(kUserMap, 1, 1000, Options);
    for (const auto& blob : Options.Blobs) CheckBlob(blob.TableID, blob.Address, blob.Length, kBlobBlock, nullptr);
    for (const auto& t : Options.Tables) CheckTable(t);
    if (Options.Leaks) CheckIndexPageLeaks();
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
  bool AllZero(uint64_t From, uint64_t To) const {
    To = std::min<uint64_t>(To, b_.size());
    for (uint64_t i = From; i < To; ++i)
      if (b_[i]) return false;
    return true;
  }
  bool AllZero(uint64_t Page) const { return AllZero(Page * ps_, (Page + 1) * ps_); }
  static std::string Hex(uint64_t V) {
    char s[24];
    std::snprintf(s, sizeof s, "0x%llx", static_cast<unsigned long long>(V));
    return s;
  }

  // The map pages form a chain of sequence numbers 0..count-1; every entry is an owner, free
  // (bit 15, linked in one ascending chain from offset 8) or 0 (page not made yet); each
  // page of the file is covered and has an entry, pages 0-4 belong to the headers and map
  // pages to the map.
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
    if (Size == 0) return false;
    for (uint64_t p = Address / ps_; p <= (Address + Size - 1) / ps_; ++p) {
      uint16_t e = Entry(p);
      if (e == 0 || (e & kFree) || (e & 15) != Usage) return false;
      if (!AnyTable && (e >> 4) != Table) return false;
    }
    return Address + Size <= b_.size();
  }

  // A store's free runs: each run's head holds the next run at 8 and its length at 12,
  // lies in the store's pages on a block boundary of its request, and the chain ends. With
  // Step (the block size) each block of a run is checked to lie in the store's pages and
  // goes to Blocks; a record store's free blocks never hold a record in use.
  void CheckFreeRunChain(uint32_t Head, uint32_t Block, uint32_t Table, uint16_t Usage, const std::string& Store,
                         bool AnyTable = true, uint32_t Step = 0, std::set<uint32_t>* Blocks = nullptr) {
    std::set<uint32_t> seen;
    for (uint32_t at = Head; at != 0;) {
      if (!seen.insert(at).second) return Fail(Store + ": free runs loop at " + Hex(at));
      if (!Owned(at, Block, Table, Usage, AnyTable))
        return Fail(Store + ": free run at " + Hex(at) + " lies outside the store's pages");
      uint32_t next = U32(at + 8), count = U32(at + 12);
      if (count == 0) return Fail(Store + ": free run at " + Hex(at) + " has no blocks");
      for (uint32_t k = 0; Step != 0 && k < count; ++k) {
        const uint64_t blk = at + static_cast<uint64_t>(k) * Step;
        if (!Owned(blk, Step, Table, Usage, AnyTable)) {
          Fail(Store + ": free run at " + Hex(at) + " runs past the store's pages");
          break;
        }
        if (Usage == kUsageRecord && b_[blk] != 0) {
          Fail(Store + ": free block at " + Hex(blk) + " holds a record in use");
          break;  // one report for the run
        }
        if (Blocks && !Blocks->insert(static_cast<uint32_t>(blk)).second)
          Fail(Store + ": free block at " + Hex(blk) + " is in two free runs");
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
      headers_[id] = address;
      const TTableLayout* layout = nullptr;
      for (const auto& t : Options.Tables)
        if (t.TableID == id && !t.Enciphered) layout = &t;
      uint32_t recordSize = 0;
      if (auto rs = Options.RecordSizes.find(id); rs != Options.RecordSizes.end()) recordSize = rs->second;
      if (layout) recordSize = layout->RecordSize;
      CheckFreeRunChain(U32(address + 12), recordSize == 0 ? 1 : recordSize, id, kUsageRecord,
                        "table " + std::to_string(id) + " records", false, recordSize, &freeRecords_[id]);
      const uint32_t blob = layout ? layout->BlobBlockSize : kBlobBlock;
      CheckFreeRunChain(U32(address + 24), blob, id, kUsageBlob, "table " + std::to_string(id) + " blobs", false,
                        layout ? blob : 0, layout ? &freeBlobs_[id] : nullptr);
    }
  }

  // A blob chain: blocks of the table's blob pages, next at 0, bytes in the block at 4
  // (1 to BlockSize - 8), the lengths adding up to Length, no loop. Used blocks go to Used
  // (a block in two chains is reported).
  void CheckBlob(uint32_t Table, uint32_t Address, uint32_t Length, uint32_t Block, std::set<uint32_t>* Used) {
    std::set<uint32_t> seen;
    uint64_t total = 0;
    for (uint32_t at = Address; at != 0;) {
      std::string where = "blob of table " + std::to_string(Table) + " at " + Hex(Address);
      if (!seen.insert(at).second) return Fail(where + ": chain loops");
      if (!Owned(at, Block, Table, kUsageBlob, false)) return Fail(where + ": block " + Hex(at) + " outside the blob pages");
      if (Used && !Used->insert(at).second) return Fail(where + ": block " + Hex(at) + " belongs to another chain too");
      uint32_t n = U32(at + 4);
      if (n == 0 || n > Block - 8) return Fail(where + ": block " + Hex(at) + " has length " + std::to_string(n));
      total += n;
      at = U32(at);
    }
    if (total != Length) Fail("blob of table " + std::to_string(Table) + " at " + Hex(Address) + ": chain holds " +
                              std::to_string(total) + " bytes, record says " + std::to_string(Length));
  }

  // ---- Tables whose layout is known ---------------------------------------------------------

  static bool IsText(uint8_t Type) { return Type == vtString || Type == vtWideString; }
  static bool IsBlob(uint8_t Type) { return Type >= vtBlob && Type <= vtFmtMemo; }

  // The blocks of a store: every position of every request of the owner's pages.
  std::vector<uint32_t> StoreBlocks(uint32_t Table, uint16_t Usage, uint32_t Block, const std::string& Where) {
    std::vector<uint32_t> blocks;
    const uint32_t request = RequestSize(Block, ps_);
    if (request == 0) return blocks;
    const uint32_t perRequest = request / ps_;
    std::vector<uint64_t> pages;
    for (const auto& [page, e] : entries_)
      if (page < Pages() && e == Table * 16 + Usage) pages.push_back(page);
    for (size_t i = 0; i < pages.size(); i += perRequest) {
      for (uint32_t k = 1; k < perRequest; ++k)
        if (i + k >= pages.size() || pages[i + k] != pages[i] + k) {
          Fail(Where + ": its pages do not form whole requests of " + std::to_string(perRequest) + " pages");
          return blocks;
        }
      const uint64_t start = pages[i] * ps_;
      for (uint64_t at = start; at + Block <= start + request; at += Block) blocks.push_back(static_cast<uint32_t>(at));
    }
    return blocks;
  }

  // The key of an index built from a record: the null bitmap, then the present values.
  std::vector<uint8_t> BuildKey(uint64_t Record, const TTableLayout::TIndex& X, bool& Valid) const {
    std::vector<uint8_t> key(X.KeyDataOffset, 0);
    Valid = true;
    for (size_t i = 0; i < X.Keys.size(); ++i) {
      const auto& k = X.Keys[i];
      if (b_[Record + k.NullFlag] != 1) continue;
      if (i / 8 < key.size()) key[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
      uint32_t length = k.SizeMarker >= 1 ? U16(Record + k.SizeMarker) : k.Size;
      if (length > k.Size) {
        Valid = false;
        length = k.Size;
      }
      if (IsText(k.Type)) {
        key.push_back(static_cast<uint8_t>(length));
        key.push_back(static_cast<uint8_t>(length >> 8));
      } else {
        length = k.Size;
      }
      key.insert(key.end(), b_.begin() + static_cast<long>(Record + k.Data),
                 b_.begin() + static_cast<long>(Record + k.Data + length));
    }
    return key;
  }

  // Bytes of the key in the entry at Entry (bitmap and data), 0 when they do not fit.
  uint32_t EntryKeyLength(uint64_t Entry, const TTableLayout::TIndex& X) const {
    uint64_t at = Entry + kEntryHeader + X.KeyDataOffset;
    const uint64_t end = Entry + X.MaxKeySize;
    for (size_t i = 0; i < X.Keys.size(); ++i) {
      if (i / 8 >= X.KeyDataOffset) return 0;
      if (!(b_[Entry + kEntryHeader + i / 8] & (0x80 >> (i % 8)))) continue;
      at += IsText(X.Keys[i].Type) ? 2ull + U16(at) : X.Keys[i].Size;
      if (at > end) return 0;
    }
    return static_cast<uint32_t>(at - Entry - kEntryHeader);
  }

  // Order of two entries over their leading key fields of fixed size: -1, 0 or 1, or 2 when
  // it cannot be told here (a text field under the table's collation comes first).
  int CompareEntries(uint64_t A, uint64_t B, const TTableLayout::TIndex& X) const {
    uint64_t pa = A + kEntryHeader + X.KeyDataOffset, pb = B + kEntryHeader + X.KeyDataOffset;
    for (size_t i = 0; i < X.Keys.size(); ++i) {
      const auto& k = X.Keys[i];
      const bool ha = b_[A + kEntryHeader + i / 8] & (0x80 >> (i % 8));
      const bool hb = b_[B + kEntryHeader + i / 8] & (0x80 >> (i % 8));
      int r = 0;
      if (ha != hb) {
        r = ha ? 1 : -1;  // a value sorts after null
      } else if (ha) {
        if (IsText(k.Type)) return 2;
        double va = 0, vb = 0;
        auto read = [&](uint64_t P) -> double {
          switch (k.Type) {
            case vtSmallint: return static_cast<int16_t>(U16(P));
            case vtWord: return U16(P);
            case vtInteger:
            case vtAutoInc: return static_cast<int32_t>(U32(P));
            case vtBoolean: return b_[P];
            case vtBCD: {
              int64_t v = static_cast<int64_t>(U32(P)) | static_cast<int64_t>(U32(P + 4)) << 32;
              return static_cast<double>(v);
            }
            default: {
              double d = 0;
              std::memcpy(&d, b_.data() + P, 8);
              return d;
            }
          }
        };
        va = read(pa);
        vb = read(pb);
        r = va < vb ? -1 : (va > vb ? 1 : 0);
        pa += k.Size;
        pb += k.Size;
      }
      if (k.Descending) r = -r;
      if (r != 0) return r;
    }
    return 0;
  }

  struct TLeafEntry {
    uint32_t Record;
    uint64_t Entry;  // file offset of the entry
  };

  // Walks the subtree at Node; returns the number of leaf entries under it.
  uint64_t WalkNode(const TTableLayout& T, const TTableLayout::TIndex& X, uint32_t Node, uint32_t Level,
                    uint32_t Depth, const std::string& Where, std::vector<uint32_t>& Leaves,
                    std::vector<TLeafEntry>& Entries) {
    const std::string at = Where + ": node " + Hex(Node);
    if (!nodes_.insert(Node).second) {
      Fail(at + " is reached twice");
      return 0;
    }
    if (Node % kIndexBlock != 0 || !Owned(Node, kIndexBlock, T.TableID, kUsageIndex, false)) {
      Fail(at + " does not lie on an index page of the table");
      return 0;
    }
    const uint32_t leaf = U32(Node), used = U32(Node + 4), m = X.MaxKeySize;
    if (leaf > 1) {
      Fail(at + " has leaf flag " + std::to_string(leaf));
      return 0;
    }
    if ((leaf == 1) != (Level == Depth)) {
      Fail(at + " at level " + std::to_string(Level) + " of " + std::to_string(Depth) +
           (leaf ? " is a leaf" : " is not a leaf"));
      return 0;
    }
    if (m < kEntryHeader + X.KeyDataOffset || used > kIndexBlock - kNodeHeader || used % m != 0) {
      Fail(at + " uses " + std::to_string(used) + " bytes (entries of " + std::to_string(m) + ")");
      return 0;
    }
    if (used == 0 && Level != 1) Fail(at + " is empty but not the root");
    if (used == 0 && !leaf) Fail(at + " is an internal node without entries");
    if (!AllZero(Node + kNodeHeader + used, Node + kIndexBlock)) Fail(at + " has bytes after its entries");
    uint64_t total = 0;
    for (uint32_t e = 0; e < used / m; ++e) {
      const uint64_t entry = Node + kNodeHeader + static_cast<uint64_t>(e) * m;
      const std::string ew = at + " entry " + std::to_string(e);
      if (U16(entry) != m) {
        Fail(ew + " has size " + std::to_string(U16(entry)));
        continue;
      }
      const uint32_t keyLength = EntryKeyLength(entry, X);
      if (keyLength == 0 && X.KeyDataOffset != 0) {
        Fail(ew + ": its key does not fit the entry");
        continue;
      }
      if (!AllZero(entry + kEntryHeader + keyLength, entry + m)) Fail(ew + " has bytes after its key");
      const uint32_t count = U32(entry + 2), address = U32(entry + 6);
      if (leaf) {
        if (count != 0) Fail(ew + " of a leaf has a count of " + std::to_string(count));
        Entries.push_back({address, entry});
        ++total;
      } else {
        const uint64_t below = WalkNode(T, X, address, Level + 1, Depth, Where, Leaves, Entries);
        if (below != count)
          Fail(ew + " counts " + std::to_string(count) + " records below it, the subtree holds " + std::to_string(below));
        total += below;
      }
    }
    if (leaf) Leaves.push_back(Node);
    return total;
  }

  void CheckTable(const TTableLayout& T) {
    const std::string where = "table " + std::to_string(T.TableID) + (T.Name.empty() ? "" : " (" + T.Name + ")");
    auto h = headers_.find(T.TableID);
    if (h == headers_.end()) return Fail(where + " has no header in the header maps");
    const uint32_t header = h->second;
    if (T.Enciphered) return;
    if (T.RecordSize < 14 + T.Fields.size()) return Fail(where + ": record size " + std::to_string(T.RecordSize));

    // Records: every slot of the record store's requests.
    std::map<uint32_t, uint64_t> live;  // address -> record offset
    std::set<uint32_t> ids;
    std::set<uint32_t> usedBlobs;
    const std::vector<uint32_t> slots = StoreBlocks(T.TableID, kUsageRecord, T.RecordSize, where + " records");
    const std::set<uint32_t>& freeSlots = freeRecords_[T.TableID];
    for (uint32_t slot : slots) {
      const uint64_t r = slot;
      const std::string rw = where + ": record at " + Hex(slot);
      if (b_[r] == 0) {
        if (options_->Leaks && !freeSlots.count(slot)) Fail(rw + " is neither in use nor free");
        continue;
      }
      if (b_[r] != 1) {
        Fail(rw + " has in-use byte " + std::to_string(b_[r]));
        continue;
      }
      if (U32(r + 2) != T.TableID * 16 + kUsageRecord) {
        Fail(rw + " has owner " + std::to_string(U32(r + 2)));
        continue;
      }
      if (!ids.insert(U32(r + 6)).second) Fail(rw + " repeats record id " + std::to_string(U32(r + 6)));
      live[slot] = r;
      for (const auto& f : T.Fields) {
        const uint8_t flag = b_[r + f.NullFlag];
        if (flag > 1) Fail(rw + ": null byte " + std::to_string(flag) + " at " + std::to_string(f.NullFlag));
        if (IsText(f.Type) && U16(r + f.SizeMarker) > f.Size)
          Fail(rw + ": text length " + std::to_string(U16(r + f.SizeMarker)) + " is above its field size");
        if (IsBlob(f.Type)) {
          const uint32_t address = U32(r + f.Data), length = U32(r + f.Data + 4);
          if (flag == 1 && (address == 0 || length == 0)) Fail(rw + ": a blob marked present has no chain");
          if (flag == 1 && address != 0) CheckBlob(T.TableID, address, length, T.BlobBlockSize, &usedBlobs);
        }
      }
    }
    for (uint32_t b : usedBlobs)
      if (freeBlobs_[T.TableID].count(b)) Fail(where + ": blob block " + Hex(b) + " is used and free");
    if (options_->Leaks) {
      for (uint32_t b : StoreBlocks(T.TableID, kUsageBlob, T.BlobBlockSize, where + " blobs"))
        if (!usedBlobs.count(b) && !freeBlobs_[T.TableID].count(b))
          Fail(where + ": blob block " + Hex(b) + " is neither used nor free");
    }

    // Indexes: every tree against the live records.
    if (U32(header + 36) != T.Indexes.size())
      return Fail(where + ": header counts " + std::to_string(U32(header + 36)) + " indexes, the definition " +
                  std::to_string(T.Indexes.size()));
    std::map<uint32_t, size_t> indexedIn;  // record -> indexes holding it
    std::vector<std::map<std::vector<uint8_t>, uint32_t>> uniqueKeys(T.Indexes.size());
    for (size_t xi = 0; xi < T.Indexes.size(); ++xi) {
      const auto& x = T.Indexes[xi];
      const std::string iw = where + " index " + x.Name;
      if (x.Sequence >= T.Indexes.size() || 48ull + 6 * x.Sequence + 6 > kHeaderBlock) {
        Fail(iw + " has slot " + std::to_string(x.Sequence));
        continue;
      }
      const uint32_t root = U32(header + 48 + 6 * x.Sequence), depth = U16(header + 52 + 6 * x.Sequence);
      if (root == 0 || depth == 0 || depth > 32) {
        Fail(iw + " has root " + Hex(root) + " and depth " + std::to_string(depth));
        continue;
      }
      std::vector<uint32_t> leaves;
      std::vector<TLeafEntry> entries;
      WalkNode(T, x, root, 1, depth, iw, leaves, entries);
      for (size_t i = 0; i < leaves.size(); ++i) {
        const uint32_t prev = i > 0 ? leaves[i - 1] : 0, next = i + 1 < leaves.size() ? leaves[i + 1] : 0;
        if (U32(leaves[i] + 12) != prev || U32(leaves[i] + 8) != next)
          Fail(iw + ": leaf " + Hex(leaves[i]) + " is linked to " + Hex(U32(leaves[i] + 12)) + " and " +
               Hex(U32(leaves[i] + 8)) + ", not to its neighbours " + Hex(prev) + " and " + Hex(next));
      }
      std::set<uint32_t> seen;
      for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        const std::string ew = iw + ": entry for " + Hex(e.Record);
        if (i > 0 && CompareEntries(entries[i - 1].Entry, e.Entry, x) == 1) Fail(ew + " is out of key order");
        auto rec = live.find(e.Record);
        if (rec == live.end()) {
          Fail(ew + " does not point at a live record of the table");
          continue;
        }
        if (!seen.insert(e.Record).second) {
          Fail(ew + ": the record is in the index twice");
          continue;
        }
        ++indexedIn[e.Record];
        bool valid = true;
        const std::vector<uint8_t> key = BuildKey(rec->second, x, valid);
        if (!valid) Fail(ew + ": the record's key field lengths are not valid");
        if (key.size() + kEntryHeader > x.MaxKeySize ||
            std::memcmp(b_.data() + e.Entry + kEntryHeader, key.data(), key.size()) != 0 ||
            EntryKeyLength(e.Entry, x) != key.size())
          Fail(ew + ": its key is not the record's");
        if (x.Unique) uniqueKeys[xi][Folded(key, x)] = e.Record;
      }
    }
    for (const auto& [address, r] : live) {
      const size_t n = indexedIn.count(address) ? indexedIn[address] : 0;
      if (n == T.Indexes.size()) continue;
      if (n > 0) {
        Fail(where + ": record at " + Hex(address) + " is in " + std::to_string(n) + " of " +
             std::to_string(T.Indexes.size()) + " indexes");
        continue;
      }
      // In no index: only when a unique index holds its key for another record.
      bool duplicate = false;
      for (size_t xi = 0; xi < T.Indexes.size() && !duplicate; ++xi) {
        if (!T.Indexes[xi].Unique) continue;
        bool valid = true;
        auto it = uniqueKeys[xi].find(Folded(BuildKey(r, T.Indexes[xi], valid), T.Indexes[xi]));
        duplicate = it != uniqueKeys[xi].end() && it->second != address;
      }
      if (!duplicate) Fail(where + ": record at " + Hex(address) + " is in no index");
    }
    treeTables_.insert(T.TableID);
  }

  // A key with the case of case-insensitive text fields folded (ASCII), to find the record a
  // unique index holds for another one's key.
  static std::vector<uint8_t> Folded(std::vector<uint8_t> Key, const TTableLayout::TIndex& X) {
    size_t at = X.KeyDataOffset;
    for (size_t i = 0; i < X.Keys.size() && at < Key.size(); ++i) {
      if (i / 8 >= X.KeyDataOffset || !(Key[i / 8] & (0x80 >> (i % 8)))) continue;
      const auto& k = X.Keys[i];
      if (!IsText(k.Type)) {
        at += k.Size;
        continue;
      }
      const size_t length = Key[at] | Key[at + 1] << 8;
      at += 2;
      if (k.CaseInsensitive)
        for (size_t j = at; j < std::min(at + length, Key.size()); ++j)
          if (Key[j] >= 'A' && Key[j] <= 'Z') Key[j] = static_cast<uint8_t>(Key[j] + 32);
      at += length;
    }
    return Key;
  }

  // Index pages of a checked table that no tree of it reaches.
  void CheckIndexPageLeaks() {
    for (const auto& [page, e] : entries_) {
      if (page >= Pages() || (e & kFree) || (e & 15) != kUsageIndex || !treeTables_.count(e >> 4)) continue;
      if (!nodes_.count(static_cast<uint32_t>(page * ps_)))
        Fail("table " + std::to_string(e >> 4) + ": index page " + std::to_string(page) + " belongs to none of its trees");
    }
  }

  std::vector<uint8_t> b_;
  uint32_t ps_;
  std::string report_;
  const TVerifyOptions* options_ = nullptr;
  std::map<uint64_t, uint16_t> entries_;
  std::set<uint32_t> mapPages_;
  std::map<uint32_t, uint32_t> headers_;                 // table id -> header block
  std::map<uint32_t, std::set<uint32_t>> freeRecords_;   // table id -> free record slots
  std::map<uint32_t, std::set<uint32_t>> freeBlobs_;     // table id -> free blob blocks
  std::set<uint32_t> nodes_;                             // every B-tree node reached
  std::set<uint32_t> treeTables_;                        // tables whose trees were walked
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
