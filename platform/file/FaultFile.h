// A fault-injecting file seam for tests: counts the changing operations (write, truncate,
// reserve, sync, folder sync) on the files it watches, fails the Nth one with EIO or ENOSPC,
// writes only part of it, ends the process there, or cuts the power there. Also the sync-off
// mode for tests that are not about durability. Never installed outside tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/file/FileOps.h"
#include "platform/file/SharedPowerCut.h"

namespace plat::file {

enum class TFileOp : uint8_t { Write, Truncate, Reserve, Sync, SyncFolder, Read };
const char* FileOpName(TFileOp Op);

enum class TFault : uint8_t {
  None,
  FailEIO,     // the operation fails with EIO (nothing written)
  FailENOSPC,  // the operation fails with ENOSPC (nothing written)
  Short,       // a write or read transfers only ShortBytes, then fails with ENOSPC / stops
  Exit,        // the process ends there (_exit), after writing ShortBytes of a write
  PowerCut,    // the power goes there: see TFaultPlan::PowerCutSeed
};

struct TFaultPlan {
  // Files watched: those opened through the seam whose path ends with one of these
  // (all files opened through the seam when empty). Others pass through uncounted.
  std::vector<std::string> Suffixes;
  // The fault and the changing operation it hits, counted from 1 over every watched write,
  // truncate, reserve, sync and folder sync (0: no fault). FaultOnRead counts reads instead.
  TFault Fault = TFault::None;
  uint64_t Nth = 0;
  bool FaultOnRead = false;
  size_t ShortBytes = 0;
  int ExitCode = 86;
  // Syncs succeed without reaching the disk.
  bool SyncOff = false;
  // Power-cut simulation: writes, truncates and reserves since a file's last sync are held
  // back; at the cut a seeded half of them reaches the file in order, one write torn at a
  // 512-byte boundary, and a file created since its folder's last sync may vanish.
  bool PowerCutMode = false;
  uint64_t PowerCutSeed = 1;
  // Shared power-cut model for several processes (SharedPowerCut.h), its undo log and cut flag
  // in this folder: writes go through to the files, their pre-images to the log; the fault
  // PowerCut writes the flag and ends the process; the harness applies the cut
  // (ApplySharedCut). Empty: off.
  std::string SharedCutFolder;
  // Keeps a trace of the watched operations.
  bool Trace = false;
};

struct TFileOpTrace {
  TFileOp Op;
  std::string Path;
  uint64_t Offset = 0;
  uint64_t Size = 0;
};

class TFaultFileOps final : public TFileOps {
public:
  explicit TFaultFileOps(TFaultPlan Plan);
  ~TFaultFileOps() override;

  int Open(const char* Path, int Flags, unsigned Mode) override;
  size_t Read(int Fd, void* Buffer, size_t Size, uint64_t Offset) override;
  size_t Write(int Fd, const void* Buffer, size_t Size, uint64_t Offset) override;
  bool Truncate(int Fd, uint64_t Size) override;
  int Reserve(int Fd, uint64_t Offset, uint64_t Length) override;
  bool Sync(int Fd) override;
  bool SyncFolder(const char* Path) override;
  int Close(int Fd) override;
  int64_t Size(int Fd) override;

  // Watched changing operations and reads so far.
  uint64_t Changes() const;
  uint64_t Reads() const;
  std::vector<TFileOpTrace> Trace() const;
  // Whether the planned fault has struck (the process is gone for Exit and PowerCut).
  bool Struck() const;
  // Cuts the power now: every watched file gets its durable image plus a seeded subset of
  // its held-back changes, then the process ends with ExitCode.
  [[noreturn]] void CutPower();

private:
  struct TPending {
    TFileOp Op;
    uint64_t Offset = 0;
    uint64_t Size = 0;
    std::vector<uint8_t> Bytes;
  };
  struct TFileState {
    std::string Path;
    std::vector<uint8_t> Durable;  // contents as of the last sync
    std::vector<TPending> Pending;
    bool CreatedUnsynced = false;
  };
  TFileState* Watched(int Fd);
  bool IsWatchedPath(const std::string& Path) const;
  // Counts a changing operation; returns the fault to apply to it (None when none).
  TFault Count(TFileOp Op, TFileState& F, uint64_t Offset, uint64_t Size);
  void Hold(TFileState& F, TPending P);
  static void Apply(std::vector<uint8_t>& Image, const TPending& P, uint64_t Limit);
  [[noreturn]] void CutPowerLocked();
  // The shared model: logs the change of Fd that Change makes (its pre-image first) and makes
  // it, with the log's lock held.
  template <class TChange>
  auto Shared(int Fd, const TFileState& F, TCutEntryKind Kind, uint64_t Offset, uint64_t Size, TChange Change);

  TFaultPlan plan_;
  std::unique_ptr<TSharedCutLog> shared_;
  mutable std::recursive_mutex mutex_;
  std::map<int, std::string> fds_;                            // watched descriptors
  std::map<std::string, std::unique_ptr<TFileState>> files_;  // by path
  uint64_t changes_ = 0;
  uint64_t reads_ = 0;
  bool struck_ = false;
  std::vector<TFileOpTrace> trace_;
  TFileOpTrace counted_{};  // the operation counted last
};

// Installs a table for the scope and restores the previous one.
class TFileOpsScope {
public:
  explicit TFileOpsScope(TFileOps* Ops) : previous_(InstallFileOps(Ops)) {}
  ~TFileOpsScope() { InstallFileOps(previous_); }
  TFileOpsScope(const TFileOpsScope&) = delete;
  TFileOpsScope& operator=(const TFileOpsScope&) = delete;

private:
  TFileOps* previous_;
};

// Sync-off mode for a scope: tests that are not about durability.
class TSyncOffScope {
public:
  TSyncOffScope() : ops_(Plan()), scope_(&ops_) {}

private:
  static TFaultPlan Plan() {
    TFaultPlan p;
    p.SyncOff = true;
    return p;
  }
  TFaultFileOps ops_;
  TFileOpsScope scope_;
};

}  // namespace plat::file
