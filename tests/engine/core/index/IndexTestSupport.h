// Helpers of the index tests: a temporary folder, key-field sets of the tested key sizes,
// a tree over a memory or file store, and a verifier of the whole tree structure.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/index/vrkBTree.h"
#include "engine/core/index/vrkNode.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "engine/core/storage/vrkDisk.h"
#include "platform/data/Variant.h"

namespace sarnov::indextest {

class TTempDir {
public:
  TTempDir() {
    char tmpl[] = "/tmp/sarnov-index-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& Name) const { return path_ + "/" + Name; }

private:
  std::string path_;
};

inline uint32_t ErrorCodeOf(const std::function<void()>& F, std::string* Custom = nullptr) {
  try {
    F();
  } catch (const EVrkDatabaseError& e) {
    if (Custom) *Custom = e.CustomMsg();
    return e.ErrorCode();
  }
  return 0;
}

// A key of one String field of StringSize bytes (or an Integer when StringSize is 0), with
// the hidden record-id field of a non-unique index when Hidden.
inline void MakeKeyFields(TKeyFields& K, int32_t StringSize, bool Hidden, bool Descending = false) {
  K.Clear();
  TKeyFieldItem* f = K.Add();
  f->FieldName = StringSize > 0 ? "Name" : "ID";
  f->DataType = StringSize > 0 ? TFieldType::ftString : TFieldType::ftInteger;
  f->FieldSize = StringSize > 0 ? StringSize : 4;
  f->Descending = Descending;
  f->IndexName = "ix";
  if (Hidden) {
    TKeyFieldItem* h = K.Add();
    h->DataType = TFieldType::ftInteger;
    h->FieldSize = 4;
    h->Hidden = true;
    h->PhysicalFieldNo = -1;
    h->RecBufOffset = 6;
    h->NullFlagOffset = 0;
    h->Descending = Descending;
    h->IndexName = "ix";
    h->KeyIndex = 1;
  }
  K.KeyDataOffset = KeyDataOffsetFor(K.Count());
}

// A tree with its store and its Root and Depth cells.
struct TTreeFixture {
  // File: an index store in a new database file at Path; else a memory store.
  TTreeFixture(int32_t NodeSize, const std::string& Path = {}) : nodeSize(NodeSize) {
    if (Path.empty()) {
      auto m = std::make_unique<TMemoryIOInterface>();
      m->SetBlockSize(static_cast<uint32_t>(NodeSize));
      m->SetUsage(puIndex);
      m->SetTableID(1);
      store = std::move(m);
    } else {
      disk = std::make_unique<TDiskMgr>();
      disk->SetFileName(Path);
      disk->CreateNewFile(true);
      disk->Open();
      auto d = std::make_unique<TDiskIOInterface>();
      d->SetDiskMgr(disk.get());
      d->SetBlockSize(static_cast<uint32_t>(NodeSize));
      d->SetUsage(puIndex);
      d->SetTableID(1);
      d->SetGlobalHdrItem(ghIndexFirstEmpty);
      d->SetAccessFlags(1);
      store = std::move(d);
    }
    store->Open();
  }
  void OpenTree(int32_t MaximumKeySize, TSortOrder Order = TSortOrder::soASCII) {
    tree.SetMaximumKeySize(MaximumKeySize);
    tree.SetSortFunction(CompareTextFunc(Order));
    tree.SetStorage(store.get(), nodeSize, &root, &depth);
    tree.CreateEmptyRoot();
    tree.Open();
  }

  int32_t nodeSize;
  std::unique_ptr<TDiskMgr> disk;
  std::unique_ptr<TBaseIOInterface> store;
  uint32_t root = 0;
  uint32_t depth = 0;
  TBTree tree;
};

// Walks the whole tree from Root: leaf flags by level, used bytes, entry sizes, no empty
// node below the root, internal entries equal to their child's first key with its exact
// record count, leaves linked both ways in order, keys strictly ascending. Returns "" when
// sound, else what is wrong; Count receives the number of leaf entries.
inline std::string VerifyTree(TBTree& Tree, TBaseIOInterface& Store, uint32_t Root, uint32_t Depth,
                              int64_t* Count = nullptr) {
  const int32_t m = Tree.MaximumKeySize(), ns = Tree.NodeSize();
  if (Depth == 0 || Depth > 32) return "depth out of range";
  std::vector<uint32_t> leaves;
  std::vector<std::vector<uint8_t>> leafImages;
  std::string error;
  std::function<int64_t(uint32_t, uint32_t, const uint8_t*)> walk = [&](uint32_t A, uint32_t Level,
                                                                       const uint8_t* ParentEntry) -> int64_t {
    if (!error.empty()) return 0;
    std::vector<uint8_t> b(static_cast<size_t>(ns));
    Store.ReadBlock(A, static_cast<uint32_t>(ns), b.data());
    bool leaf = GetU32(b.data()) == 1;
    int32_t used = static_cast<int32_t>(GetU32(b.data() + 4));
    auto fail = [&](const std::string& What) {
      if (error.empty()) error = What + " at node " + std::to_string(A) + " level " + std::to_string(Level);
      return 0;
    };
    if (GetU32(b.data()) > 1) return fail("bad leaf flag");
    if (leaf != (Level == Depth - 1)) return fail("leaf flag at the wrong level");
    if (used < 0 || used > ns - 16 || used % m != 0) return fail("bad used bytes");
    if (Level > 0 && used == 0) return fail("empty node below the root");
    for (int32_t p = 0; p < used; p += m)
      if (GetU16(b.data() + 16 + p) != m) return fail("bad entry size");
    for (int32_t p = used; p < ns - 16; ++p)
      if (b[static_cast<size_t>(16 + p)] != 0) return fail("bytes behind the entries");
    if (ParentEntry && used > 0 && std::memcmp(ParentEntry + 10, b.data() + 16 + 10, static_cast<size_t>(m - 10)) != 0)
      return fail("parent entry differs from the first key");
    if (leaf) {
      leaves.push_back(A);
      leafImages.push_back(b);
      return used / m;
    }
    int64_t sum = 0;
    for (int32_t p = 0; p < used; p += m) {
      const uint8_t* e = b.data() + 16 + p;
      int64_t c = walk(GetU32(e + 6), Level + 1, e);
      if (!error.empty()) return 0;
      if (c != GetU32(e + 2)) return fail("subtree count " + std::to_string(GetU32(e + 2)) + " for " + std::to_string(c));
      sum += c;
    }
    return sum;
  };
  int64_t total = walk(Root, 0, nullptr);
  if (!error.empty()) return error;
  for (size_t i = 0; i < leaves.size(); ++i) {
    uint32_t prior = GetU32(leafImages[i].data() + 12), next = GetU32(leafImages[i].data() + 8);
    if (prior != (i == 0 ? 0 : leaves[i - 1])) return "bad previous link at leaf " + std::to_string(leaves[i]);
    if (next != (i + 1 == leaves.size() ? 0 : leaves[i + 1])) return "bad next link at leaf " + std::to_string(leaves[i]);
  }
  const uint8_t* last = nullptr;
  for (auto& img : leafImages) {
    int32_t used = static_cast<int32_t>(GetU32(img.data() + 4));
    for (int32_t p = 0; p < used; p += m) {
      const uint8_t* e = img.data() + 16 + p;
      if (last && Tree.CompareKeys(last, e, 0, nullptr, nullptr) >= 0) return "keys out of order";
      last = e;
    }
  }
  if (Count) *Count = total;
  return "";
}

}  // namespace sarnov::indextest

#include "engine/core/index/vrkIndexUnit.h"
#include "engine/core/index/vrkTableMgrUnit.h"
#include "engine/core/storage/vrkTableHeader.h"

namespace sarnov::indextest {

// A new database file with its user table-header store and a user table manager.
struct TDatabaseFixture {
  explicit TDatabaseFixture(const std::string& Path, bool Create = true) {
    disk.SetFileName(Path);
    if (Create) disk.CreateNewFile(true);
    disk.SetLockRetryMaximum(2500);
    disk.SetLockRetryInterval(2);
    disk.MutexRetryMaximum = 500;
    disk.MutexRetryInterval = 2;
    disk.Open();
    headers.SetDiskMgr(&disk);
    headers.SetBlockSize(kTableHeaderBlockSize);
    headers.SetUsage(puHeader);
    headers.SetGlobalHdrItem(ghUserHeaderFirstEmpty);
    headers.SetAccessFlags(0);
    headers.Open();
    mgr.SetMapAddress(kUserHeaderMapAddress);
    mgr.SetHeaderInterface(&headers);
    mgr.SetDiskMgr(&disk);
    mgr.Open();
  }
  ~TDatabaseFixture() {
    try {
      mgr.Close();
    } catch (...) {
    }
  }
  TDiskMgr disk;
  TDiskIOInterface headers;
  TDiskTableDefMgr mgr;
};

// The live indexes of an opened table definition.
inline void OpenIndexes(TIndexManager& M, TTableDef& Def) {
  M.Assign(Def.InternalIndexDefs);
  M.AssignKeyFields(Def.KeyFields);
  M.SetIOInterface(Def.IndexStore);
  M.SetTableHeader(Def.Header);
  M.SetSortFunction(CompareTextFunc(Def.SortOrder));
  M.Open();
}

}  // namespace sarnov::indextest
