// The lock file (who is connected) and the region lock managers for tables, records and
// transactions. Locks are byte-range locks on the lock file: a read lock is a shared lock on
// one random byte of the object's region, a write lock an exclusive lock on the whole region.
// Writer fairness: a table writer, or a holder of a read lock upgrading it, takes the table's
// gate byte exclusively and keeps it while it waits for the readers to leave; a reader passes
// the gate with a shared lock, so no new reader gets in while a writer waits. Two holders of
// read locks upgrading at once would wait for each other for ever: an upgrader first takes the
// table's upgrade byte, and one that finds it taken fails at once, so the first one wins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/storage/vrkLockCircle.h"
#include "engine/core/storage/vrkLockLayout.h"

namespace sarnov {

// Waits for a lock byte poll in steps of 100 us doubling to 2 ms: a byte given back is taken
// well within the time its next holder needs, and no step oversleeps by much.
constexpr long kFirstWaitStepUs = 100;
constexpr long kLongestWaitStepUs = 2000;

constexpr int kLockNone = 0;
constexpr int kLockRead = 1;
constexpr int kLockWrite = 4;

// The lock file of a database file: "shop.vrk" -> "shop.lck", "orders.dat" -> "orders_dat.lck".
std::string MakeLockFileName(const std::string& DatabaseFileName);
// Names joined as comma text; a name holding a blank, comma or quote is quoted.
std::string MakeCommaText(const std::vector<std::string>& Names);
// A random value from 0 to N - 1 (0 when N is 0), per-process generator.
uint32_t LockRandom(uint32_t N);

// Who is connected: one slot per computer and user, one held byte per connection.
class TDBUserMonitor {
public:
  // DatabaseHandle: a descriptor of the database file that can take write locks (parent lock).
  TDBUserMonitor(int DatabaseHandle, std::string LockFileName);
  ~TDBUserMonitor();
  TDBUserMonitor(const TDBUserMonitor&) = delete;
  TDBUserMonitor& operator=(const TDBUserMonitor&) = delete;

  void Open(const std::string& UserName, const std::string& ComputerName);
  void Close();
  bool IsOpen() const { return Handle >= 0; }

  // Retries of the mutex and the parent lock (20 tries, 100 ms by default).
  void SetMutexRetry(int Maximum, int IntervalMs) {
    MutexRetryMaximum = Maximum;
    MutexRetryInterval = IntervalMs;
  }

  std::string UserText;
  std::string LockFileName;
  int Handle = -1;              // the lock file, this connection's own descriptor
  uint32_t ConnectionLock = 0;  // address of the held connection byte, 0 when none
  std::vector<uint8_t> Buffer;  // one slot plus a terminator
  int DatabaseHandle = -1;
  std::string LockFailMessage;

private:
  void InternalSetLock();
  void InternalReleaseLock();
  void InternalSetParentLock();
  void InternalReleaseParentLock();
  bool TakeLock(int Fd, uint32_t Address, const char* Caller);
  void CreateLockFileIfMissing();
  bool HandleIsCurrentFile() const;
  int64_t FindSlot(bool CreateIfMissing);
  void ZeroSlot(uint64_t SlotAddress);
  int MutexRetryMaximum = 20;
  int MutexRetryInterval = 100;
};

struct TLockItem {
  uint32_t Size = 0;      // bytes locked
  int LockType = 0;       // 1 read, 4 write
  uint32_t Address = 0;   // first byte locked
  uint32_t ID = 0;        // the locked object's number
};

// The locks one manager holds. A transaction can hold many thousands of record locks: looking one
// up costs the same however many are held. Items is read outside; change it only through the methods.
class TLockCollection {
public:
  void AddLock(uint32_t ID, uint32_t Address, int LockType, uint32_t Size);
  TLockItem* FindLock(uint32_t ID, int LockType);
  int LockTypeOf(uint32_t ID) const;  // the strongest type held for ID (4 after an upgrade), 0 when none
  bool Holds(uint32_t ID) const { return slots_.count(ID) != 0; }
  // The index of ID's latest item; false when none is held.
  bool Latest(uint32_t ID, size_t& Index) const;
  void Remove(size_t Index);
  void Clear();
  std::vector<TLockItem> Items;

private:
  struct TSlot {
    uint32_t Count;  // items held for the ID
    size_t Last;     // index of the latest of them
  };
  std::unordered_map<uint32_t, TSlot> slots_;
};

class TBaseLockMgr {
public:
  TBaseLockMgr(int FileHandle, uint32_t Base, uint32_t RegionSize);
  virtual ~TBaseLockMgr() = default;

  void SetRetryMaximum(int Value) { RetryMaximum = Value; }
  void SetRetryInterval(int Value) { RetryInterval = Value; }
  void SetReadLockMessage(std::string Value) { ReadLockMessage = std::move(Value); }
  void SetWriteLockMessage(std::string Value) { WriteLockMessage = std::move(Value); }
  // Gives every object a gate byte at Value + ID (0: no gates).
  void SetGateBase(uint32_t Value) { GateBase = Value; }
  // Gives every object an upgrade byte at Value + ID (0: none; only with gates).
  void SetUpgradeBase(uint32_t Value) { UpgradeBase = Value; }

  bool SetReadLock(uint32_t ID, uint32_t Size);
  int SetWriteLock(uint32_t ID, uint32_t Size);
  void Unlock(uint32_t ID);
  virtual void UnlockAll();
  int LockType(uint32_t ID) const { return Locks.LockTypeOf(ID); }
  void UpgradeAllLocks();
  uint32_t LockAddress(uint32_t ID) const {
    return RegionSize >= 2 ? Base + ID * RegionSize : Base + ID;
  }

  // The lock primitives; the base class locks nothing.
  virtual bool UnlockRegion(uint32_t Address, uint32_t Size);
  virtual bool LockRegion(uint32_t Address, uint32_t Size, int LockType);
  virtual bool UpgradeReadLockToWriteLock(uint32_t ID);

  int FileHandle;
  TLockCollection Locks;
  uint32_t RegionSize;
  int RetryMaximum = 10;
  int RetryInterval = 200;
  uint32_t Base;
  std::string WriteLockMessage;
  std::string ReadLockMessage;
  uint64_t ReleaseCount = 0;  // locks given back so far (a lock held since is held unbroken)
  uint32_t GateBase = 0;
  uint32_t UpgradeBase = 0;
  // Waits shown to other connections, and circles of waits looked for (nullptr: neither). The
  // manager's objects are table ids; WriteWait is what a write lock without a gate waits for.
  TLockCircles* Circles = nullptr;
  TLockCircles::TWait WriteWait = TLockCircles::wRegion;
  // The last lock refused gave way in a circle of waits (its message says so).
  bool CircleMet = false;
  void SetCircleMessage(std::string Value) { CircleMessage = std::move(Value); }
  std::string CircleMessage;

protected:
  bool LockWithRetries(uint32_t Address, uint32_t Size, int LockType, uint32_t ID = kNoWaitShown);
  // Calls Try until it succeeds: up to RetryMaximum attempts (at least one) with a pause of
  // RetryInterval ms after each failure, during which Try is called again in short steps (100 us
  // doubling to 2 ms), so a lock freed meanwhile is taken at once and the time limit stays
  // RetryMaximum x RetryInterval. With Circles and an object ID, the wait (Kind on ID; a gate
  // held: *Gate) is shown while it lasts, and given up at once (CircleMet) when this connection
  // must give way in a circle.
  static constexpr uint32_t kNoWaitShown = ~0u;
  bool Retry(const std::function<bool()>& Try, uint32_t ID = kNoWaitShown,
             TLockCircles::TWait Kind = TLockCircles::wRead, const bool* Gate = nullptr);
  uint32_t GateAddress(uint32_t ID) const { return GateBase + ID; }
  uint32_t UpgradeAddress(uint32_t ID) const { return UpgradeBase + ID; }
  // A writer's whole-region lock: through the gate when there is one (the gate is released
  // once the region is held or the attempts are spent).
  bool LockWholeRegion(uint32_t ID);
};

// Lock manager on the system's byte-range locks.
class TWinLockMgr : public TBaseLockMgr {
public:
  using TBaseLockMgr::TBaseLockMgr;
  static std::unique_ptr<TBaseLockMgr> Create(int FileHandle, uint32_t Base, uint32_t RegionSize);
  bool UnlockRegion(uint32_t Address, uint32_t Size) override;
  bool LockRegion(uint32_t Address, uint32_t Size, int LockType) override;
  bool UpgradeReadLockToWriteLock(uint32_t ID) override;
};

}  // namespace sarnov
