#include "engine/core/storage/vrkLock.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "platform/data/Assert.h"
#include "platform/file/OsFile.h"

namespace sarnov {

namespace {

// Position of the extension's '.' in the file-name part, npos when none.
size_t ExtensionPos(const std::string& Name) {
  size_t slash = Name.find_last_of('/');
  size_t dot = Name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}

std::string ChangeFileExt(const std::string& Name, const std::string& Ext) {
  size_t dot = ExtensionPos(Name);
  return (dot == std::string::npos ? Name : Name.substr(0, dot)) + Ext;
}

// Runs an action when the scope ends (a failure inside the action is dropped: the error
// being raised, if any, tells the caller).
class TScopeExit {
public:
  explicit TScopeExit(std::function<void()> Action) : action_(std::move(Action)) {}
  ~TScopeExit() {
    if (!action_) return;
    try {
      action_();
    } catch (...) {
    }
  }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;
  void Dismiss() { action_ = nullptr; }

private:
  std::function<void()> action_;
};

std::string Lower(std::string S) {
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

}  // namespace

std::string MakeLockFileName(const std::string& DatabaseFileName) {
  if (Lower(DatabaseFileName).find(".vrk") != std::string::npos)
    return ChangeFileExt(DatabaseFileName, ".lck");
  size_t slash = DatabaseFileName.find_last_of('/');
  size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dotPos = ExtensionPos(DatabaseFileName);
  std::string ext = dotPos == std::string::npos ? std::string() : DatabaseFileName.substr(dotPos);
  std::string name = DatabaseFileName;
  size_t firstDot = name.find('.', nameStart);
  if (firstDot != std::string::npos) name[firstDot] = '_';
  return ChangeFileExt(name + ext, ".lck");
}

std::string MakeCommaText(const std::vector<std::string>& Names) {
  std::string out;
  for (size_t i = 0; i < Names.size(); ++i) {
    if (i) out += ',';
    const std::string& n = Names[i];
    bool quote = n.find_first_of(" ,\"") != std::string::npos;
    if (!quote) {
      out += n;
      continue;
    }
    out += '"';
    for (char c : n) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

uint32_t LockRandom(uint32_t N) {
  static std::mutex m;
  static std::mt19937 gen{std::random_device{}()};
  if (N == 0) return 0;
  std::lock_guard<std::mutex> g(m);
  return std::uniform_int_distribution<uint32_t>(0, N - 1)(gen);
}

// ---- TDBUserMonitor -------------------------------------------------------------------------

TDBUserMonitor::TDBUserMonitor(int DatabaseHandle_, std::string LockFileName_)
    : LockFileName(std::move(LockFileName_)),
      Buffer(kLockSlotSize + 1, 0),
      DatabaseHandle(DatabaseHandle_),
      LockFailMessage(ResText(rs::LockFileLock)) {}

TDBUserMonitor::~TDBUserMonitor() {
  try {
    Close();
  } catch (...) {
    // A destructor must not throw; the descriptor is closed below regardless.
  }
  plat::file::CloseFd(Handle);
  Handle = -1;
}

bool TDBUserMonitor::TakeLock(int Fd, uint32_t Address, const char* Caller) {
  // One try at once, then up to 20 in all with a pause after each failed retry.
  for (int attempt = 0; attempt < std::max(1, MutexRetryMaximum); ++attempt) {
    if (plat::file::LockRange(Fd, Address, 1, true)) return true;
    if (attempt > 0) plat::file::SleepMs(MutexRetryInterval);
  }
  RaiseDatabaseError(err::LockTimeout, Caller, LockFailMessage);
}

void TDBUserMonitor::InternalSetLock() {
  TakeLock(Handle, kLockMutexAddress, "TDBUserMonitor.InternalSetLock");
}
void TDBUserMonitor::InternalReleaseLock() { plat::file::UnlockRange(Handle, kLockMutexAddress, 1); }
void TDBUserMonitor::InternalSetParentLock() {
  TakeLock(DatabaseHandle, kParentLockAddress, "TDBUserMonitor.InternalSetParentLock");
}
void TDBUserMonitor::InternalReleaseParentLock() {
  plat::file::UnlockRange(DatabaseHandle, kParentLockAddress, 1);
}

void TDBUserMonitor::CreateLockFileIfMissing() {
  const char* caller = "TDBUserMonitor.CreateLockFileIfMissing";
  if (::access(LockFileName.c_str(), F_OK) == 0) return;
  InternalSetParentLock();
  TScopeExit releaseParent([this] { InternalReleaseParentLock(); });
  if (::access(LockFileName.c_str(), F_OK) == 0) return;
  // Made whole under a private name and then linked into place, so no one ever opens a
  // lock file that is still being made.
  const std::string temp = LockFileName + ".new" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) RaiseDatabaseError(8450, caller, "Lock File could not be created: " + GetSystemErrorText(errno));
  TScopeExit removeTemp([&] { ::unlink(temp.c_str()); });
  {
    TScopeExit closeTemp([&] { plat::file::CloseFd(fd); });
    if (::ftruncate(fd, kLockSlotSize) != 0)  // one zero slot
      RaiseDatabaseError(8450, caller, "Unable to complete lock file creation: " + GetSystemErrorText(errno));
  }
  if (::link(temp.c_str(), LockFileName.c_str()) != 0 && errno != EEXIST)
    RaiseDatabaseError(8450, caller, "Unable to complete lock file creation: " + GetSystemErrorText(errno));
}

// The descriptor still names the file at LockFileName (no one deleted or replaced it).
bool TDBUserMonitor::HandleIsCurrentFile() const {
  struct stat a, b;
  if (::fstat(Handle, &a) != 0 || ::stat(LockFileName.c_str(), &b) != 0) return false;
  return a.st_nlink > 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void TDBUserMonitor::Open(const std::string& UserName, const std::string& ComputerName) {
  const char* caller = "TDBUserMonitor.Open";
  Close();
  UserText = MakeCommaText({ComputerName, UserName});
  if (UserText.size() >= kLockSlotSize) UserText.resize(kLockSlotSize - 1);
  // A lock file deleted by a closing connection between our open and our mutex is left
  // and the current one taken instead; a few rounds settle any race.
  for (int round = 0;; ++round) {
    CreateLockFileIfMissing();
    ConnectionLock = 0;
    Handle = ::open(LockFileName.c_str(), O_RDWR | O_CLOEXEC);
    if (Handle < 0) {
      if (errno == ENOENT && round < 50) continue;
      RaiseDatabaseError(8450, caller, "The lock file could not be opened: " + GetSystemErrorText(errno));
    }
    TScopeExit closeHandle([this] {
      plat::file::CloseFd(Handle);
      Handle = -1;
      ConnectionLock = 0;
    });
    if (plat::file::FileSize(Handle) >= static_cast<int64_t>(kLockFileSizeLimit))
      RaiseDatabaseError(9486, caller, "The lock file has grown too large");
    InternalSetLock();
    TScopeExit releaseMutex([this] { InternalReleaseLock(); });
    if (!HandleIsCurrentFile()) {
      if (round < 50) continue;
      RaiseDatabaseError(err::LockTimeout, caller, LockFailMessage);
    }
    const int64_t slot = FindSlot(true);
    const uint64_t base = static_cast<uint64_t>(slot) + kConnectionLockOffset;
    for (uint32_t k = 0; k < kLockSlotSize && ConnectionLock == 0; ++k)
      if (plat::file::LockRange(Handle, base + k, 1, true)) ConnectionLock = static_cast<uint32_t>(base + k);
    // Every connection byte of this user's slot is held: no connection can be recorded.
    if (ConnectionLock == 0) RaiseDatabaseError(9486, caller, "Every connection of this user is in use");
    closeHandle.Dismiss();
    return;
  }
}

// Finds this connection's slot (the first whose text equals UserText ignoring case); when
// none, takes the first free slot or appends one, writing UserText into it.
int64_t TDBUserMonitor::FindSlot(bool CreateIfMissing) {
  int64_t size = plat::file::FileSize(Handle);
  int64_t firstFree = -1;
  for (int64_t at = kLockSlotSize; at + kLockSlotSize <= size; at += kLockSlotSize) {
    std::fill(Buffer.begin(), Buffer.end(), 0);
    if (plat::file::ReadAt(Handle, Buffer.data(), kLockSlotSize, static_cast<uint64_t>(at)) != kLockSlotSize)
      RaiseDatabaseError(err::DiskReadFailure, "TDBUserMonitor.Open", "Unable to read the lock file");
    const char* text = reinterpret_cast<const char*>(Buffer.data());
    if (text[0] == 0) {
      if (firstFree < 0) firstFree = at;
      continue;
    }
    if (::strcasecmp(text, UserText.c_str()) == 0) return at;
  }
  if (!CreateIfMissing) return -1;
  int64_t at = firstFree;
  if (at < 0) {
    at = std::max<int64_t>(kLockSlotSize, (size + kLockSlotSize - 1) / kLockSlotSize * kLockSlotSize);
    if (at + kLockSlotSize > kLockFileSizeLimit)
      RaiseDatabaseError(9486, "TDBUserMonitor.Open", "The lock file has grown too large");
  }
  std::fill(Buffer.begin(), Buffer.end(), 0);
  std::memcpy(Buffer.data(), UserText.data(), UserText.size());
  if (plat::file::WriteAt(Handle, Buffer.data(), kLockSlotSize, static_cast<uint64_t>(at)) != kLockSlotSize)
    RaiseDatabaseError(err::DiskWriteFailure, "TDBUserMonitor.Open", "Unable to write the lock file");
  return at;
}

void TDBUserMonitor::ZeroSlot(uint64_t SlotAddress) {
  std::vector<uint8_t> zero(kLockSlotSize, 0);
  if (plat::file::WriteAt(Handle, zero.data(), kLockSlotSize, SlotAddress) != kLockSlotSize)
    RaiseDatabaseError(err::DiskWriteFailure, "TDBUserMonitor.Close", "Unable to write the lock file");
}

void TDBUserMonitor::Close() {
  if (Handle < 0) return;
  TScopeExit closeHandle([this] {
    plat::file::CloseFd(Handle);
    Handle = -1;
  });
  if (ConnectionLock != 0) plat::file::UnlockRange(Handle, ConnectionLock, 1);
  ConnectionLock = 0;
  InternalSetLock();
  TScopeExit releaseMutex([this] { InternalReleaseLock(); });
  int64_t own = FindSlot(false);
  if (own >= 0) {
    uint64_t range = static_cast<uint64_t>(own) + kConnectionLockOffset;
    if (plat::file::LockRange(Handle, range, kLockSlotSize, true)) {
      TScopeExit unlockRange([&] { plat::file::UnlockRange(Handle, range, kLockSlotSize); });
      ZeroSlot(static_cast<uint64_t>(own));
    }
  }
  // Count the live slots; a slot whose whole connection range can be locked is dead.
  int live = 0;
  int64_t size = plat::file::FileSize(Handle);
  for (int64_t at = kLockSlotSize; at + kLockSlotSize <= size; at += kLockSlotSize) {
    uint64_t range = static_cast<uint64_t>(at) + kConnectionLockOffset;
    if (!plat::file::LockRange(Handle, range, kLockSlotSize, true)) {
      ++live;
      continue;
    }
    TScopeExit unlockRange([&] { plat::file::UnlockRange(Handle, range, kLockSlotSize); });
    uint8_t first = 0;
    if (plat::file::ReadAt(Handle, &first, 1, static_cast<uint64_t>(at)) != 1)
      RaiseDatabaseError(err::DiskReadFailure, "TDBUserMonitor.Close", "Unable to read the lock file");
    if (first != 0) ZeroSlot(static_cast<uint64_t>(at));
  }
  if (live == 0) {
    InternalSetParentLock();
    TScopeExit releaseParent([this] { InternalReleaseParentLock(); });
    // Deleted while the mutex is held, so no one can take this file's mutex meanwhile
    // and every later opener finds the file gone or a new one.
    if (HandleIsCurrentFile()) ::unlink(LockFileName.c_str());
  }
}

// ---- TLockCollection ------------------------------------------------------------------------

void TLockCollection::AddLock(uint32_t ID, uint32_t Address, int LockType, uint32_t Size) {
  TLockItem item;
  item.Size = Size;
  item.LockType = LockType;
  item.Address = Address;
  item.ID = ID;
  Items.push_back(item);
  auto [at, added] = slots_.try_emplace(ID, TSlot{0, 0});
  ++at->second.Count;
  at->second.Last = Items.size() - 1;
}

// An ID's items (at most three, after an upgrade) are walked back from its latest one.
TLockItem* TLockCollection::FindLock(uint32_t ID, int LockType) {
  const auto at = slots_.find(ID);
  if (at == slots_.end()) return nullptr;
  uint32_t left = at->second.Count;
  for (size_t i = at->second.Last + 1; left > 0 && i-- > 0;) {
    if (Items[i].ID != ID) continue;
    if (Items[i].LockType == LockType) return &Items[i];
    --left;
  }
  return nullptr;
}

int TLockCollection::LockTypeOf(uint32_t ID) const {
  // An upgrade keeps the read item first and adds write items after it.
  const auto at = slots_.find(ID);
  if (at == slots_.end()) return kLockNone;
  int type = kLockNone;
  uint32_t left = at->second.Count;
  for (size_t i = at->second.Last + 1; left > 0 && i-- > 0;)
    if (Items[i].ID == ID) {
      type = std::max(type, Items[i].LockType);
      --left;
    }
  return type;
}

bool TLockCollection::Latest(uint32_t ID, size_t& Index) const {
  const auto at = slots_.find(ID);
  if (at == slots_.end()) return false;
  Index = at->second.Last;
  return true;
}

void TLockCollection::Remove(size_t Index) {
  const uint32_t id = Items[Index].ID;
  const auto at = slots_.find(id);
  if (at != slots_.end()) {
    if (--at->second.Count == 0) {
      slots_.erase(at);
    } else if (at->second.Last == Index) {
      size_t i = Index;
      while (i > 0 && Items[--i].ID != id) {}
      at->second.Last = i;
    }
  }
  Items.erase(Items.begin() + static_cast<ptrdiff_t>(Index));
  // The items behind the removed one moved down by one.
  for (size_t j = Index; j < Items.size(); ++j) {
    TSlot& s = slots_[Items[j].ID];
    if (s.Last == j + 1) s.Last = j;
  }
}

void TLockCollection::Clear() {
  Items.clear();
  slots_.clear();
}

// ---- TBaseLockMgr ---------------------------------------------------------------------------

TBaseLockMgr::TBaseLockMgr(int FileHandle_, uint32_t Base_, uint32_t RegionSize_)
    : FileHandle(FileHandle_), RegionSize(RegionSize_ == 0 ? 1 : RegionSize_), Base(Base_) {}

bool TBaseLockMgr::UnlockRegion(uint32_t, uint32_t) { return false; }
bool TBaseLockMgr::LockRegion(uint32_t, uint32_t, int) { return false; }
bool TBaseLockMgr::UpgradeReadLockToWriteLock(uint32_t) { return false; }

// The steps start at 100 us and double to 2 ms: a writer waiting for readers to let go keeps
// new readers out at its gate meanwhile, so every step it oversleeps is lost to both.
bool TBaseLockMgr::Retry(const std::function<bool()>& Try, uint32_t ID, TLockCircles::TWait Kind,
                         const bool* Gate) {
  TLockCircles* circles = ID != kNoWaitShown ? Circles : nullptr;
  // The wait as it stands: a writer holding its gate waits for the region.
  auto show = [&] {
    const bool gate = Gate && *Gate;
    circles->Waiting(ID, gate && Kind == TLockCircles::wGate ? TLockCircles::wRegion : Kind, gate);
  };
  struct TEnd {
    TLockCircles* c;
    ~TEnd() {
      if (c) c->EndWait();
    }
  } end{circles};
  // After each failed try: whether this wait closes a circle in which it must give way.
  auto giveWay = [&] {
    if (!circles) return false;
    show();
    return CircleMet = circles->MustGiveWay();
  };
  for (int attempt = 0; attempt < std::max(1, RetryMaximum); ++attempt) {  // 0 still tries once
    if (Try()) return true;
    if (giveWay()) return false;
    long left = static_cast<long>(RetryInterval) * 1000, step = kFirstWaitStepUs;
    while (left > 0) {
      const long pause = std::min(step, left);
      ::usleep(static_cast<useconds_t>(pause));
      left -= pause;
      step = std::min(step * 2, kLongestWaitStepUs);
      if (left > 0) {
        if (Try()) return true;
        if (giveWay()) return false;
      }
    }
  }
  return false;
}

bool TBaseLockMgr::LockWithRetries(uint32_t Address, uint32_t Size, int Type, uint32_t ID) {
  return Retry([&] { return LockRegion(Address, Size, Type); }, ID,
               Type == kLockRead ? TLockCircles::wRead : WriteWait);
}

bool TBaseLockMgr::LockWholeRegion(uint32_t ID) {
  const uint32_t a = LockAddress(ID);
  if (GateBase == 0) return LockWithRetries(a, RegionSize, kLockWrite, ID);
  // The gate is kept from the first attempt that gets it, so readers arriving meanwhile wait
  // behind this writer instead of keeping the region busy for ever.
  bool gate = false;
  const bool ok = Retry(
      [&] {
        if (!gate) gate = LockRegion(GateAddress(ID), 1, kLockWrite);
        return gate && LockRegion(a, RegionSize, kLockWrite);
      },
      ID, TLockCircles::wGate, &gate);
  if (gate) UnlockRegion(GateAddress(ID), 1);
  return ok;
}

bool TBaseLockMgr::SetReadLock(uint32_t ID, uint32_t Size) {
  // A write lock covers reading; a read lock taken inside it would weaken that byte.
  if (Locks.FindLock(ID, kLockRead) || Locks.FindLock(ID, kLockWrite)) return true;
  CircleMet = false;
  if (FileHandle < 0) RaiseDatabaseError(err::CannotOpenFile, "TVrkFile.ReadLockVrkFile");
  uint32_t n = Size == 0 ? 1 : Size;
  if (n > RegionSize) plat::data::AssertionFailed("vrkLock", "Lock Request size is out of range");
  uint32_t a = 0;
  const bool ok = Retry([&] {
    a = LockAddress(ID);
    if (RegionSize > 1) a += LockRandom(RegionSize - n + 1);  // stays inside the region
    // Through the gate: a writer waiting for this table holds it.
    if (GateBase != 0 && !LockRegion(GateAddress(ID), 1, kLockRead)) return false;
    const bool got = LockRegion(a, n, kLockRead);
    if (GateBase != 0) UnlockRegion(GateAddress(ID), 1);
    return got;
  }, ID, TLockCircles::wRead);
  if (!ok) RaiseDatabaseError(err::LockTimeout, "TBaseLockMgr.SetReadLock", CircleMet ? CircleMessage : ReadLockMessage);
  Locks.AddLock(ID, a, kLockRead, n);
  return true;
}

int TBaseLockMgr::SetWriteLock(uint32_t ID, uint32_t Size) {
  if (FileHandle < 0) RaiseDatabaseError(8450, "TVrkFile.SetWriteLock", "File handle is invalid");
  if (Size > RegionSize) plat::data::AssertionFailed("vrkLock", "Lock size is greater than lock region");
  if (Locks.FindLock(ID, kLockWrite)) return kLockWrite;
  CircleMet = false;
  if (Locks.FindLock(ID, kLockRead)) {
    if (!UpgradeReadLockToWriteLock(ID))
      RaiseDatabaseError(err::LockTimeout, "TBaseLockMgr.UpgradeReadLockToWriteLock",
                         CircleMet ? CircleMessage : WriteLockMessage);
    return kLockWrite;
  }
  uint32_t n = Size == 0 ? RegionSize : Size;
  uint32_t a = LockAddress(ID);
  const bool ok = n == RegionSize ? LockWholeRegion(ID) : LockWithRetries(a, n, kLockWrite, ID);
  if (!ok)
    RaiseDatabaseError(err::LockTimeout, "TBaseLockMgr.SetWriteLock", CircleMet ? CircleMessage : WriteLockMessage);
  Locks.AddLock(ID, a, kLockWrite, n);
  return kLockWrite;
}

void TBaseLockMgr::Unlock(uint32_t ID) {
  // The ID's items, walked back from its latest one.
  for (size_t i; Locks.Latest(ID, i);) {
    if (FileHandle < 0) RaiseDatabaseError(8450, "TVrkFile.UnlockVrkFile", "File handle is invalid");
    UnlockRegion(Locks.Items[i].Address, Locks.Items[i].Size);
    Locks.Remove(i);
    ++ReleaseCount;
  }
}

// A manager's locks lie in a window of the lock file that holds no other lock of this
// connection (vrkLockLayout.h): one unlock over the span they cover gives them all back.
void TBaseLockMgr::UnlockAll() {
  if (Locks.Items.empty()) return;
  if (FileHandle < 0) RaiseDatabaseError(8450, "TVrkFile.UnlockVrkFile", "File handle is invalid");
  uint64_t lo = UINT64_MAX, hi = 0;
  for (const TLockItem& it : Locks.Items) {
    lo = std::min<uint64_t>(lo, it.Address);
    hi = std::max<uint64_t>(hi, uint64_t{it.Address} + it.Size);
  }
  if (Locks.Items.size() == 1 || hi - lo > UINT32_MAX) {
    while (!Locks.Items.empty()) Unlock(Locks.Items.back().ID);
    return;
  }
  UnlockRegion(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi - lo));
  ReleaseCount += Locks.Items.size();
  Locks.Clear();
}

void TBaseLockMgr::UpgradeAllLocks() {
  std::vector<TLockItem> copy = Locks.Items;
  for (const auto& it : copy) SetWriteLock(it.ID, it.Size);
}

// ---- TWinLockMgr ----------------------------------------------------------------------------

std::unique_ptr<TBaseLockMgr> TWinLockMgr::Create(int FileHandle, uint32_t Base, uint32_t RegionSize) {
  return std::make_unique<TWinLockMgr>(FileHandle, Base, RegionSize);
}

bool TWinLockMgr::UnlockRegion(uint32_t Address, uint32_t Size) {
  return plat::file::UnlockRange(FileHandle, Address, Size);
}

bool TWinLockMgr::LockRegion(uint32_t Address, uint32_t Size, int Type) {
  // Readers share: two read locks never collide, even on the same byte.
  return plat::file::LockRange(FileHandle, Address, Size, Type != kLockRead);
}

// The whole region is locked in one step, the held read byte included (a shared byte left in
// place would let another reader take it too); the items recorded are the read byte and the
// parts before and after it. A failure leaves the read lock as it was.
bool TWinLockMgr::UpgradeReadLockToWriteLock(uint32_t ID) {
  TLockItem* r = Locks.FindLock(ID, kLockRead);
  if (!r) plat::data::AssertionFailed("vrkLock", "No existing read lock can not be found");
  const uint32_t start = LockAddress(ID);
  const uint32_t end = start + RegionSize;
  const uint32_t readAddr = r->Address;
  const uint32_t readEnd = r->Address + r->Size;
  bool ok;
  if (GateBase == 0) {
    ok = LockWithRetries(start, RegionSize, kLockWrite, ID);
  } else {
    // The upgrade byte taken: another holder of a read lock is upgrading, and each would wait
    // for the other's read lock to go. The first one wins; this one gives way at once.
    const bool intent = UpgradeBase != 0;
    if (intent && !LockRegion(UpgradeAddress(ID), 1, kLockWrite)) return false;
    // The gate, once got, is kept to the end, so new readers wait behind this upgrade. Readers
    // pass it in a moment; a writer holding it for long is waiting for this read lock and keeps
    // new readers out itself, so the region is tried meanwhile all the same.
    bool gate = false;
    ok = Retry(
        [&] {
          if (!gate) gate = LockRegion(GateAddress(ID), 1, kLockWrite);
          return LockRegion(start, RegionSize, kLockWrite);
        },
        ID, TLockCircles::wRegion, &gate);
    if (gate) UnlockRegion(GateAddress(ID), 1);
    if (intent) UnlockRegion(UpgradeAddress(ID), 1);
  }
  if (!ok) return false;
  if (readAddr > start) Locks.AddLock(ID, start, kLockWrite, readAddr - start);
  if (readEnd < end) Locks.AddLock(ID, readEnd, kLockWrite, end - readEnd);
  return true;
}

}  // namespace sarnov
