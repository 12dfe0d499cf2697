// What a connection keeps of the database file between its lock grants: its view. The parts
// are the file's length, the global header (as read or written whole), the page map's pages
// as read or written, the map pages' addresses, and the view epoch that names the view they
// belong to. Every other part of the connection (the disk manager, the page map, the file)
// asks here instead of keeping copies of its own.
//
// The rule: when the view moves (a new epoch: the length is asked of the system again when
// next needed, the header and the map pages are read again; the map pages' addresses stay,
// as map pages are only ever added and every walk checks them):
//   - a table lock newly granted (LockGranted). Nothing in the lock file tells whether another
//     connection changed the file meanwhile, so every grant counts as a change. A lock held
//     already (by a transaction, a read scope, a batch, an upgrade) moves nothing: no other
//     connection can have committed while it was held;
//   - a lock asked for by a connection without locks (a file it may not write), outside its
//     own transaction or batch (LocklessLockAsked): nothing tells it when another connection
//     changed the file, so it sees what a new connection sees at each statement;
//   - another connection's committed journal replayed by this one (Replayed);
//   - the file opened (Opened).
// What does not move it:
//   - a commit of its own (Committed): its changes are the file's now and the copies were
//     kept up to date as it made them; the length is the committed one, not asked again;
//   - its own writes between moves: the length grows with them (Grew).
// What it drops:
//   - its own rollback or cancelled batch (RolledBack) moves the view and drops the map pages
//     and their addresses too: they may hold changes that never reached the file. (The global
//     header is read again by the disk manager, which holds its lock.)
//   - a write that failed or a cut of the file forgets the length (ForgetLength).
// Without locks (Opened without TracksLength) the length is not kept at all: it is asked each time.
// The header copy is current (HeaderCurrent) while it was read or written whole at this epoch
// and holds no change not yet written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace sarnov {

// The global header's place in page 0.
constexpr uint32_t kGlobalHdrOffset = 1024;
constexpr uint32_t kGlobalHdrSize = 128;

// The global header's bytes as this connection holds them.
class TGlobalHdr {
public:
  void Initialize();
  uint32_t GetHdrItem(uint32_t ItemOffset) const;
  void SetHdrItem(uint32_t ItemOffset, uint32_t Value);

  bool Modified = false;
  uint32_t Size = kGlobalHdrSize;
  std::vector<uint8_t> Buffer;
  uint32_t Offset = kGlobalHdrOffset;
  bool Valid = false;
};

class TConnectionView {
public:
  // ---- the rule ----
  // The file opened: the view moves, nothing is kept; the length is kept between moves only
  // when TracksLength (a connection with locks).
  void Opened(bool TracksLength);
  // The file closed: nothing is kept (the epoch goes on counting).
  void Closed();
  void LockGranted() { Move(); }
  void LocklessLockAsked(bool Staging) {
    if (!Staging) Move();
  }
  void Replayed() { Move(); }
  void Committed(uint64_t Length) { LengthAsked(Length); }
  void RolledBack();

  // Moves whenever the file may have changed since this connection last read it.
  uint64_t Epoch() const { return epoch_; }

  // ---- the file's length ----
  bool TracksLength() const { return tracksLength_; }
  void TrackLength(bool Value) {
    tracksLength_ = Value;
    lengthKnown_ = false;
  }
  // The length this connection knows (false: ask the system).
  bool KnownLength(uint64_t& Length) const {
    if (!lengthKnown_) return false;
    Length = length_;
    return true;
  }
  // The length as the system gave it (kept when tracked).
  void LengthAsked(uint64_t Length) {
    if (!tracksLength_) return;
    if (lengthKnown_ && Length < length_) ++copiesStamp_;
    length_ = Length;
    lengthKnown_ = true;
  }
  // A write of this connection reached End.
  void Grew(uint64_t End) {
    if (lengthKnown_ && End > length_) length_ = End;
  }
  void ForgetLength() {
    lengthKnown_ = false;
    ++copiesStamp_;
  }

  // ---- the global header ----
  TGlobalHdr& Header() { return header_; }
  const TGlobalHdr& Header() const { return header_; }
  bool HeaderCurrent() const { return header_.Valid && !header_.Modified && headerEpoch_ == epoch_; }
  // Before the header is read or written whole: not current should that fail.
  void HeaderUnsure() {
    headerEpoch_ = 0;
    ++copiesStamp_;
  }
  // The header was read or written whole.
  void HeaderMatchesFile() { headerEpoch_ = epoch_; }

  // ---- the page map's pages ----
  // A copy holds the page's bytes only at the epoch it was kept at (Epoch 0: dropped, or not
  // filled yet); one of an earlier epoch keeps its buffer, so that the page read again after a
  // move is kept without an allocation.
  struct TMapCopy {
    uint64_t Epoch = 0;
    std::vector<uint8_t> Bytes;
  };
  // The copy of the map page at Address kept at this epoch, or null (copies of an earlier
  // epoch go).
  const std::vector<uint8_t>* MapPage(uint32_t Address) {
    const TMapCopy* copy = MapPageCopy(Address);
    return copy ? &copy->Bytes : nullptr;
  }
  // The same as the copy itself, for a caller that keeps it: the copy stays at its place while
  // CopiesStamp() is unchanged, and holds the page's bytes at this epoch while its Epoch is
  // Epoch() (a copy dropped, or being filled again, has another). The stamp also moves with
  // the header read or written whole and with the length forgotten or shrunk, so that what a
  // caller checked of the map against them holds with it.
  const TMapCopy* MapPageCopy(uint32_t Address);
  uint64_t CopiesStamp() const { return copiesStamp_; }
  // Keeps a map page as read or just written (while the copies are of this epoch; at most
  // kMapPageCopies: 64 map pages cover 512 MiB of 4 KiB pages).
  void KeepMapPage(uint32_t Address, const std::vector<uint8_t>& Bytes);
  // Room for the copy of the map page at Address, to be read into in place (Size bytes) and
  // then marked with MapPageFilled; null when copies are not kept now (as KeepMapPage). The
  // room answers nothing until it is marked.
  std::vector<uint8_t>* MapPageRoom(uint32_t Address, size_t Size);
  void MapPageFilled(uint32_t Address);
  // Its copy answers no more; its buffer stays.
  void DropMapPage(uint32_t Address) {
    if (auto it = copies_.find(Address); it != copies_.end()) it->second.Epoch = 0;
  }
  // The copies kept at this epoch.
  size_t MapPageCopies() const;
  // Map-page addresses by sequence number, as walked (TMapPageMgr::MapPageAddress).
  std::vector<uint32_t>& MapPageAddresses() { return mapPages_; }
  static constexpr size_t kMapPageCopies = 64;

private:
  void Move() {
    ++epoch_;
    ++copiesStamp_;
    lengthKnown_ = false;
  }
  uint64_t epoch_ = 1;
  bool tracksLength_ = false;
  bool lengthKnown_ = false;
  uint64_t length_ = 0;
  TGlobalHdr header_;
  uint64_t headerEpoch_ = 0;
  std::unordered_map<uint32_t, TMapCopy> copies_;
  // Moves whenever a copy may leave its place (copies erased), the view moves, or the header
  // or the length changes under what was checked against them (MapPageCopy).
  uint64_t copiesStamp_ = 1;
  uint64_t copiesEpoch_ = 0;
  std::vector<uint32_t> mapPages_;
};

}  // namespace sarnov
