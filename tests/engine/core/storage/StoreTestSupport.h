// Helpers of the block-store, record and table-header tests: an open database with its
// stores configured as the table layer configures them, and byte patches of the file.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StorageTestSupport.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkBlockIO.h"
#include "engine/core/storage/vrkDisk.h"
#include "engine/core/storage/vrkTableHeader.h"
#include "platform/data/Assert.h"

namespace sarnov::storetest {

using storagetest::ReadAll;
using storagetest::TTempDir;

// The engine error code F raised, 0 when none.
inline uint32_t CodeOf(const std::function<void()>& F, std::string* Custom = nullptr) {
  try {
    F();
  } catch (const EVrkDatabaseError& e) {
    if (Custom) *Custom = e.CustomMsg();
    return e.ErrorCode();
  }
  return 0;
}

// The text of the assertion F failed, "" when none.
inline std::string AssertionOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const plat::data::EAssertionFailed& e) {
    return e.Text();
  }
  return {};
}

inline void PatchFile(const std::string& Name, size_t At, const void* Bytes, size_t Count) {
  FILE* f = std::fopen(Name.c_str(), "r+b");
  std::fseek(f, static_cast<long>(At), SEEK_SET);
  std::fwrite(Bytes, 1, Count, f);
  std::fclose(f);
}
inline void PatchU32(const std::string& Name, size_t At, uint32_t Value) { PatchFile(Name, At, &Value, 4); }
inline void PatchU16(const std::string& Name, size_t At, uint16_t Value) { PatchFile(Name, At, &Value, 2); }

// The user table-header store (global first-empty in item 28, uncached).
inline void ConfigureHeaderStore(TDiskIOInterface& S, TDiskMgr& D, uint32_t Item = ghUserHeaderFirstEmpty) {
  S.SetDiskMgr(&D);
  S.SetBlockSize(kTableHeaderBlockSize);
  S.SetUsage(puHeader);
  S.SetTableID(0);
  S.SetGlobalHdrItem(Item);
  S.SetAccessFlags(0);
  S.Open();
}

// A store of one table whose first-empty the table keeps (records, blobs).
inline void ConfigureTableStore(TDiskIOInterface& S, TDiskMgr& D, uint16_t TableID, uint16_t Usage,
                                uint32_t BlockSize, uint32_t FirstEmpty = 0) {
  S.SetDiskMgr(&D);
  S.SetBlockSize(BlockSize);
  S.SetUsage(Usage);
  S.SetTableID(TableID);
  S.SetAccessFlags(afCached);
  S.SetFirstEmpty(FirstEmpty);
  S.SetFirstEmptyValidated(true);
  S.Open();
}

// A database file of the test's folder, opened with small lock retries.
class TOpenDatabase {
public:
  explicit TOpenDatabase(const std::string& Name, bool Create = true) : name_(Name) {
    if (Create) storagetest::CreateDatabase(Name);
    storagetest::OpenFast(Disk, Name);
  }
  const std::string& Name() const { return name_; }
  TDiskMgr Disk;

private:
  std::string name_;
};

}  // namespace sarnov::storetest
