// Two-level index files of a Corvel table. Level one (.c<x>1) holds nodes of record numbers
// in index order (and, from version 3.0, a 12-byte key per entry); level two (.c<x>2) is a
// directory with one entry per data node. Node 0 heads the free-node chain, node 1 holds
// the table header in index 0's file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvel/cvlFile.h"

namespace corvel {

constexpr int kKeyBytes = 12;
using TKey = std::array<uint8_t, kKeyBytes>;

struct TDirEntry {
  int32_t Node = 2;
  int32_t FirstRecNo = -1;
  TKey Key{};
};

[[noreturn]] void RaiseIndexError();
[[noreturn]] void RaiseIndexL2Error(int32_t A);
[[noreturn]] void RaiseIndexL2Error(int32_t A, int32_t B);

// Page-head cache of a keyed directory: page p's first entry.
class THeader {
 public:
  void Rebuild(const std::vector<TDirEntry>& Entries);
  const TDirEntry& Head(int32_t Page) const;
  int32_t Pages() const { return static_cast<int32_t>(Heads.size()); }

 private:
  std::vector<TDirEntry> Heads;
};

// The directory (level two). The whole directory is held in memory and written through.
class TSecondIndex {
 public:
  virtual ~TSecondIndex() = default;
  int32_t Current = 0;
  int32_t Count = 0;
  bool Opened = false;

  virtual void Clear() = 0;
  // Loads and checks the directory against the level-one node count.
  virtual void Open(const std::string& Path, bool ReadOnly, int32_t L1Nodes) = 0;
  void Close();
  void UpdateEntry(int32_t Node, int32_t NewNode, const TKey* Key, int32_t NewFirstRecNo);
  // Probes between Lo and Hi: returns the entry probed (Mid); FirstRecNo and KeyPtr (null
  // without keys) describe it.
  virtual int32_t Probe(int32_t Lo, int32_t Hi, int32_t& FirstRecNo, const uint8_t*& KeyPtr);
  void DeleteEntry(int32_t K);
  void InsertEntry(int32_t K, int32_t Node, const TKey* Key, int32_t FirstRecNo);
  void ReadEntry(int32_t K, int32_t& Node, int32_t& FirstRecNo) const;
  void WriteEntry(int32_t K, int32_t Node, const TKey* Key, int32_t FirstRecNo);
  int32_t RemapNodes(const std::vector<int32_t>& OldNodes, const std::vector<int32_t>& NewNodes);
  const TDirEntry& Entry(int32_t K) const;
  bool Sync() { return File.Sync(); }

 protected:
  // Writes entries From..Count-1 and the count.
  virtual void Persist(int32_t From) = 0;
  void CheckEntries(int32_t L1Nodes);
  TCvlFile File;
  std::vector<TDirEntry> Entries;
  bool HasKeys = false;
};

// Old layout: 8-byte entries {Node, FirstRecNo}; the count is the file size div 8.
class TIndex2V1 final : public TSecondIndex {
 public:
  void Clear() override;
  void Open(const std::string& Path, bool ReadOnly, int32_t L1Nodes) override;

 private:
  void Persist(int32_t From) override;
};

// New layout: 4096-byte pages; page 0 holds Count; entry k lies in page k div 200 + 1.
class TKeyBufSecondIndex final : public TSecondIndex {
 public:
  static constexpr int32_t kPageBytes = 4096;
  static constexpr int32_t kPerPage = 200;
  void Clear() override;
  void Open(const std::string& Path, bool ReadOnly, int32_t L1Nodes) override;
  int32_t Probe(int32_t Lo, int32_t Hi, int32_t& FirstRecNo, const uint8_t*& KeyPtr) override;

 private:
  void Persist(int32_t From) override;
  THeader PageHeads;
};

class TIndex {
 public:
  explicit TIndex(int IndexNo) : IndexNo(IndexNo) {}
  ~TIndex() { Close(); }

  void Open(const std::string& L1Path, const std::string& L2Path, bool NewLayout, bool ReadOnly);
  void Close();
  void Clear();

  void BeginSearch();
  bool SearchDone() const { return Level == 1 && Lo > Hi; }
  int32_t SearchProbe(const uint8_t*& KeyPtr);
  void SearchStep(int Cmp);
  int32_t SearchResult();
  int32_t NearestForward();
  int32_t NearestBackward();

  void Insert(const TKey& Key, int32_t RecNo);
  void DeleteCurrent();
  void SetRecNoAtPosition(int32_t RecNo);
  int32_t FirstRecNo();
  int32_t LastRecNo();
  int32_t Next();
  int32_t Prior();
  int32_t CurrentRecNo() const;
  int32_t Position() const;
  int32_t EntryCount() const;
  void SavePosition(bool Valid);
  int32_t RestorePosition();
  void ReadHeader(int32_t Values[5]);
  void WriteHeader(const int32_t Values[5]);
  // Syncs both files.
  bool Sync();

  bool Opened = false;
  bool NewLayout = true;
  bool ReadOnly = true;
  bool IsCurrent = false;
  int32_t Capacity = 250;
  int32_t Version = 0;
  int32_t GetPos() const { return Pos; }
  int GetIndexNo() const { return IndexNo; }
  int32_t NodeCount() const { return L1Nodes; }
  const std::vector<int32_t>& GetFreeNodes() const { return FreeNodes; }
  const std::vector<int32_t>& GetNodeCounts() const { return NodeCounts; }
  TSecondIndex& Directory() { return *Level2; }
  // Count and record numbers of the loaded node (1-based entries).
  int32_t LoadedCount() const { return NodeCount_; }

 private:
  int32_t NodeBytes() const { return NewLayout ? 4096 : 32; }
  void ReadNode(int32_t Node);
  void WriteNode(int32_t Node);
  void LoadDirEntry(int32_t K);
  void ReadNodeHead(int32_t Node, int32_t& Count, int32_t& Link);
  void WriteFreeNode(int32_t Node, int32_t Link);
  void WriteFileHeader();
  void LoadFreeChain();
  void RebuildFreeNodes();
  void RewriteFreeChain();
  void Compact();
  void FillNodeCounts();
  int32_t GetFreeNode();
  TKey KeyAt(int32_t P) const;

  int IndexNo;
  TCvlFile L1;
  std::unique_ptr<TSecondIndex> Level2;
  int32_t L1Nodes = 0;
  int32_t LoadedNode = -1;
  int32_t SavedEntry = 0;
  int32_t Pos = 1;
  int32_t SavedPos = -1;
  int32_t Lo = 0, Hi = 0, Mid = 0, Level = 2;
  std::vector<int32_t> FreeNodes;  // chain order
  std::vector<int32_t> NodeCounts;
  // Node buffer: room for Capacity + 1 entries while an insert splits.
  int32_t NodeCount_ = 0;
  std::vector<int32_t> Recs;  // Recs[1..]
  std::vector<TKey> Keys;     // Keys[1..]
};

class TCorvelIndex {
 public:
  // 1, or -1 after any error (every index closed then).
  int32_t Open(const std::string& TableName, int32_t IndexCount, int32_t VersionX10, bool ReadOnly);
  void Close();
  void Clear();
  TIndex& Items(int32_t I);
  int32_t Count() const { return static_cast<int32_t>(Items_.size()); }
  void SetCurrent(int32_t I);
  int32_t CurrentIndex() const { return Current; }
  bool IsOpen() const { return !Items_.empty(); }
  std::string LastError;

 private:
  std::vector<std::unique_ptr<TIndex>> Items_;
  int32_t Current = 0;
};

// Level-one and level-two file names of index I of a table (exact names, before lookup).
std::string IndexFileName(const std::string& TableName, int32_t I, int Level);

}  // namespace corvel
