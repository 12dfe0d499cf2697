// The shared power-cut model of the file seam (TFaultPlan::SharedCutFolder): a power cut under
// several processes at once, as their common page cache and the disk see it. Tests only.
//
// Rules:
// - Every process's seam writes through to the file, so the other processes read the bytes at
//   once, as from the page cache. Before each write, truncate or reserve of a watched file it
//   appends the bytes the operation covers and the file's size before (the pre-image), and the
//   bytes it writes, to one undo log in the folder ("undo.log"). The log's lock (flock) is held
//   across the entry and the operation, so the log's order is the order in which the changes
//   reached the files; an entry's sequence number is its place in the log.
// - A file is known by its device and inode. The creation of a file through the seam is logged.
// - A sync of a file, by any process, is logged when it starts: every entry of that file logged
//   before it is durable. A folder sync makes durable the creations of the files in that folder
//   logged before it.
// - The cut: the process that reaches the planned operation writes the flag "cut" in the folder,
//   with the log's lock held, and ends (_exit). Every process looks for the flag when it takes
//   the lock and ends instead of going on, so nothing reaches a file after the cut; the harness
//   then kills what is left.
// - Undo (ApplySharedCut, by the harness once every process is gone): each file is taken back to
//   its image at its last sync, exactly (its entries not durable undone in reverse log order),
//   then a seeded subset of those entries is done again in log order: each write, truncate or
//   reserve kept or dropped on its own, and of each file one write of more than 512 bytes (if
//   any) kept only up to a seeded 512-byte boundary inside it (torn). A file whose creation is
//   not durable vanishes on a seeded half of the cuts.
// - Not modelled: files the seam does not watch. The lock file stays as it is, with what the
//   processes wrote to it after the cut until their next watched operation (as if they had
//   died just before the power went); the harness decides what a restart does to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::file {

enum class TCutEntryKind : uint8_t { Write, Truncate, Reserve, Sync, Create, SyncFolder };

struct TCutEntry {
  TCutEntryKind Kind = TCutEntryKind::Write;
  uint64_t Seq = 0;  // place in the log
  uint64_t Dev = 0, Ino = 0;
  std::string Path;  // the file; for a folder sync, the folder
  // Write: place and length; Truncate: the new size in Size; Reserve: place and length.
  uint64_t Offset = 0, Size = 0;
  uint64_t SizeBefore = 0;
  uint64_t BeforeOffset = 0;  // where Before goes back
  std::vector<uint8_t> Before, After;
};

// One process's end of the undo log.
class TSharedCutLog {
public:
  explicit TSharedCutLog(std::string Folder);
  ~TSharedCutLog();
  TSharedCutLog(const TSharedCutLog&) = delete;
  TSharedCutLog& operator=(const TSharedCutLog&) = delete;

  // Takes the log's lock; ends the process with ExitCode when the cut has come.
  void Lock(int ExitCode);
  void Unlock();
  // With the lock held: appends E (its Seq is set here).
  void Append(TCutEntry& E);
  // With the lock held: writes the cut flag, naming the operation cut (Where), and ends the
  // process.
  [[noreturn]] void Cut(const std::string& Where, int ExitCode);

  static std::string LogPath(const std::string& Folder);
  static std::string FlagPath(const std::string& Folder);
  static bool CutCame(const std::string& Folder);
  // What the flag names ("" when there is none).
  static std::string CutWhere(const std::string& Folder);
  // The whole log (false when it is damaged).
  static bool Read(const std::string& Folder, std::vector<TCutEntry>& Entries);

private:
  std::string folder_;
  int fd_ = -1;
};

// The entries not durable at the end of the log, in log order.
std::vector<TCutEntry> PendingAtCut(const std::vector<TCutEntry>& Log);
// A seeded choice for each pending entry: for a write the bytes of it that reach the disk (0:
// none, its size: all, else torn), for a truncate or reserve 1 (done) or 0, for a creation 1
// (stays) or 0 (vanishes).
std::vector<uint64_t> ChooseAtCut(const std::vector<TCutEntry>& Pending, uint64_t Seed);
// Leaves each file as the choices say; false and Error on a failure.
bool ApplyCut(const std::vector<TCutEntry>& Pending, const std::vector<uint64_t>& Keep, std::string& Error);
// The harness's step after the cut: reads the log, chooses, applies. Report tells how many
// entries were pending and kept.
bool ApplySharedCut(const std::string& Folder, uint64_t Seed, std::string& Report);

}  // namespace plat::file
