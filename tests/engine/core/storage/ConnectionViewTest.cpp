// What a connection keeps of the file between lock grants (vrkConnectionView.h): the rule on its
// own, then two connections on one file checking that after each event the kept state is what a
// new connection reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

#include "StorageTestSupport.h"
#include "engine/core/storage/vrkConnectionView.h"
#include "engine/core/storage/vrkDisk.h"

using namespace sarnov;
using namespace sarnov::storagetest;

namespace {

constexpr uint64_t kLength = 10 * 4096;
constexpr uint32_t kMapPage = 5 * 4096;

// What survives an event: the epoch, the length, the header copy, a map page's copy, the
// map pages' addresses.
struct TKept {
  bool Moved;
  bool LengthKnown;
  uint64_t Length;
  bool HeaderCurrent;
  bool MapPageKept;
  bool AddressesKept;
};

std::ostream& operator<<(std::ostream& Out, const TKept& K) {
  return Out << "moved " << K.Moved << ", length " << (K.LengthKnown ? std::to_string(K.Length) : "asked")
             << ", header current " << K.HeaderCurrent << ", map page kept " << K.MapPageKept
             << ", addresses kept " << K.AddressesKept;
}
bool operator==(const TKept& A, const TKept& B) {
  return A.Moved == B.Moved && A.LengthKnown == B.LengthKnown && (!A.LengthKnown || A.Length == B.Length) &&
         A.HeaderCurrent == B.HeaderCurrent && A.MapPageKept == B.MapPageKept && A.AddressesKept == B.AddressesKept;
}

}  // namespace

TEST(ConnectionView, TheRuleCaseByCase) {
  struct Case {
    const char* Name;
    bool Tracks;  // a connection with locks
    std::function<void(TConnectionView&)> Event;
    TKept Expected;
  } cases[] = {
      {"lock newly granted", true, [](TConnectionView& V) { V.LockGranted(); },
       {true, false, 0, false, false, true}},
      {"another connection's journal replayed", true, [](TConnectionView& V) { V.Replayed(); },
       {true, false, 0, false, false, true}},
      {"own write past the end", true, [](TConnectionView& V) { V.Grew(kLength + 4096); },
       {false, true, kLength + 4096, true, true, true}},
      {"own write inside the file", true, [](TConnectionView& V) { V.Grew(4096); },
       {false, true, kLength, true, true, true}},
      {"own commit", true, [](TConnectionView& V) { V.Committed(kLength + 3 * 4096); },
       {false, true, kLength + 3 * 4096, true, true, true}},
      {"own commit that shrank the file", true, [](TConnectionView& V) { V.Committed(kLength - 4096); },
       {false, true, kLength - 4096, true, true, true}},
      {"own rollback", true, [](TConnectionView& V) { V.RolledBack(); },
       {true, false, 0, false, false, false}},
      {"own write failed, file cut", true, [](TConnectionView& V) { V.ForgetLength(); },
       {false, false, 0, true, true, true}},
      {"lockless: lock asked", false, [](TConnectionView& V) { V.LocklessLockAsked(false); },
       {true, false, 0, false, false, true}},
      {"lockless: lock asked in its own batch", false, [](TConnectionView& V) { V.LocklessLockAsked(true); },
       {false, false, 0, true, true, true}},
      {"lockless: own commit", false, [](TConnectionView& V) { V.Committed(kLength); },
       {false, false, 0, true, true, true}},
      {"file closed", true, [](TConnectionView& V) { V.Closed(); },
       {false, false, 0, false, false, false}},
      {"file opened again", true, [](TConnectionView& V) { V.Opened(true); },
       {true, false, 0, false, false, false}},
  };
  const std::vector<uint8_t> mapBytes(4096, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TConnectionView v;
    v.Opened(c.Tracks);
    // The view as a connection leaves it after a statement: length asked, header read, a map
    // page read and walked to.
    v.LengthAsked(kLength);
    v.Header().Valid = true;
    v.HeaderMatchesFile();
    ASSERT_EQ(v.MapPage(kMapPage), nullptr);
    v.KeepMapPage(kMapPage, mapBytes);
    v.MapPageAddresses() = {kMapPage};
    const uint64_t epoch = v.Epoch();
    c.Event(v);
    TKept kept{v.Epoch() != epoch, false, 0, v.HeaderCurrent(), false, !v.MapPageAddresses().empty()};
    kept.LengthKnown = v.KnownLength(kept.Length);
    const std::vector<uint8_t>* copy = v.MapPage(kMapPage);
    kept.MapPageKept = copy != nullptr && *copy == mapBytes;
    EXPECT_EQ(kept, c.Expected);
  }
}

// A header change not yet written is never taken for the file's header, whatever the epoch;
// a map page written keeps its copy only in the view it was written in.
TEST(ConnectionView, ChangesNotWrittenAndCopiesOfAnEarlierView) {
  TConnectionView v;
  v.Opened(true);
  v.Header().Valid = true;
  v.HeaderMatchesFile();
  EXPECT_TRUE(v.HeaderCurrent());
  v.Header().SetHdrItem(28, 4096);
  EXPECT_FALSE(v.HeaderCurrent());
  v.HeaderUnsure();  // a write that then fails
  v.Header().Modified = false;
  EXPECT_FALSE(v.HeaderCurrent());

  const std::vector<uint8_t> bytes(4096, 1);
  ASSERT_EQ(v.MapPage(kMapPage), nullptr);
  v.KeepMapPage(kMapPage, bytes);
  v.LockGranted();
  v.KeepMapPage(kMapPage + 4096, bytes);  // written before anything was read in this view
  EXPECT_EQ(v.MapPage(kMapPage), nullptr);
  EXPECT_EQ(v.MapPage(kMapPage + 4096), nullptr);
  // At most kMapPageCopies copies: one more starts the set again.
  for (uint32_t i = 0; i < TConnectionView::kMapPageCopies; ++i) v.KeepMapPage(kMapPage + i * 4096, bytes);
  EXPECT_EQ(v.MapPageCopies(), TConnectionView::kMapPageCopies);
  v.KeepMapPage(kMapPage + 100 * 4096, bytes);
  EXPECT_EQ(v.MapPageCopies(), 1u);
}

// A caller may keep a copy (MapPageCopy) and read it again without a lookup while the stamp
// holds and the copy is of the view's epoch: after each event it answers exactly when MapPage
// would answer for it, and then with the same bytes.
TEST(ConnectionView, AKeptCopyAnswersOnlyWhileMapPageWould) {
  const std::vector<uint8_t> bytes(4096, 1), newer(4096, 2);
  struct Case {
    const char* Name;
    std::function<void(TConnectionView&)> Event;
  } cases[] = {
      {"another page kept", [&](TConnectionView& V) { V.KeepMapPage(kMapPage + 4096, bytes); }},
      {"the page written again", [&](TConnectionView& V) { V.KeepMapPage(kMapPage, newer); }},
      {"the page dropped", [](TConnectionView& V) { V.DropMapPage(kMapPage); }},
      {"the page dropped and written again",
       [&](TConnectionView& V) {
         V.DropMapPage(kMapPage);
         V.KeepMapPage(kMapPage, newer);
       }},
      {"the page being read again", [](TConnectionView& V) { V.MapPageRoom(kMapPage, 4096); }},
      {"lock granted", [](TConnectionView& V) { V.LockGranted(); }},
      {"own rollback", [](TConnectionView& V) { V.RolledBack(); }},
      {"file closed", [](TConnectionView& V) { V.Closed(); }},
      {"header read or written", [](TConnectionView& V) { V.HeaderUnsure(); }},
      {"length forgotten", [](TConnectionView& V) { V.ForgetLength(); }},
      {"length shrunk", [](TConnectionView& V) { V.Committed(kLength - 4096); }},
      {"length grown", [](TConnectionView& V) { V.Committed(kLength + 4096); }},
      {"copies past the limit",
       [&](TConnectionView& V) {
         for (uint32_t i = 1; i <= TConnectionView::kMapPageCopies; ++i) V.KeepMapPage(kMapPage + i * 4096, bytes);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TConnectionView v;
    v.Opened(true);
    v.LengthAsked(kLength);
    ASSERT_EQ(v.MapPage(kMapPage), nullptr);
    v.KeepMapPage(kMapPage, bytes);
    const TConnectionView::TMapCopy* kept = v.MapPageCopy(kMapPage);
    ASSERT_NE(kept, nullptr);
    const uint64_t stamp = v.CopiesStamp();
    c.Event(v);
    const bool answers = v.CopiesStamp() == stamp && kept->Epoch == v.Epoch();
    const std::vector<uint8_t>* now = v.MapPage(kMapPage);
    if (answers) {
      ASSERT_NE(now, nullptr);
      EXPECT_EQ(&kept->Bytes, now);
    } else if (now) {
      // Answered anew (the page written again): a kept copy is taken again from the view.
      EXPECT_NE(v.CopiesStamp(), stamp);
    }
  }
}

namespace {

// The state a connection reads of the file: the global header and the page map's entry of every
// page of the file.
struct TRead {
  std::vector<uint8_t> Header;
  std::vector<std::pair<bool, uint16_t>> Entries;
};

TRead ReadOf(TDiskMgr& D, uint64_t Pages) {
  TRead r{D.GlobalHdr->Buffer, {}};
  for (uint64_t p = 0; p < Pages; ++p) {
    uint16_t e = 0;
    const bool known = D.PageMapEntry(static_cast<uint32_t>(p * D.PageSize), e);
    r.Entries.push_back({known, known ? e : uint16_t{0}});
  }
  return r;
}

}  // namespace

// Two connections on one file: between two lock grants of one, the other changes the file (or
// it changes the file itself); after the event, what the first keeps is what a new connection
// reads, and the view moved exactly when the rule says.
TEST(ConnectionView, AfterEachEventTheKeptStateIsWhatANewConnectionReads) {
  enum TEvent { evHeaderLockGranted, evOwnCommit, evOwnRollback };
  struct Case {
    const char* Name;
    bool Lockless;
    // Changes made before the event; true when the file's length changed meanwhile (the view
    // keeps the old one until it moves).
    std::function<bool(TDiskMgr& Self, TDiskMgr& Other, const std::string& File)> Between;
    TEvent Event;
    bool Moves;
  } cases[] = {
      {"granted, file unchanged", false, [](TDiskMgr&, TDiskMgr&, const std::string&) { return false; },
       evHeaderLockGranted, true},
      {"granted, pages allocated by another connection (a second map page)", false,
       [](TDiskMgr&, TDiskMgr& Other, const std::string&) {
         Other.AllocatePages(2, afCached, puRecord, Other.MapPageMgr->EntriesPerPage + 10, nullptr);
         return true;
       },
       evHeaderLockGranted, true},
      {"granted, file grown by another connection", false,
       [](TDiskMgr&, TDiskMgr&, const std::string& File) {
         std::filesystem::resize_file(File, std::filesystem::file_size(File) + 3 * 4096);
         return true;
       },
       evHeaderLockGranted, true},
      {"granted, file cut by another connection", false,
       [](TDiskMgr& Self, TDiskMgr&, const std::string& File) {
         const uint64_t size = std::filesystem::file_size(File);
         std::filesystem::resize_file(File, size + 3 * 4096);
         Self.ReadLockHeader();  // sees the longer file
         EXPECT_EQ(Self.File.FileSize(), size + 3 * 4096);
         Self.UnlockHeader();
         std::filesystem::resize_file(File, size);
         return true;
       },
       evHeaderLockGranted, true},
      {"own commit", false,
       [](TDiskMgr& Self, TDiskMgr&, const std::string&) {
         Self.StartTransaction();
         Self.AllocatePages(3, afCached, puRecord, 4, nullptr);
         return false;
       },
       evOwnCommit, false},
      {"own rollback", false,
       [](TDiskMgr& Self, TDiskMgr&, const std::string&) {
         Self.StartTransaction();
         Self.AllocatePages(3, afCached, puRecord, 4, nullptr);
         return false;
       },
       evOwnRollback, true},
      {"lockless, pages allocated by another connection", true,
       [](TDiskMgr&, TDiskMgr& Other, const std::string&) {
         Other.AllocatePages(2, afCached, puRecord, Other.MapPageMgr->EntriesPerPage + 10, nullptr);
         return false;  // the length is not kept without locks
       },
       evHeaderLockGranted, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string file = dir.File("view.vrk");
    CreateDatabase(file);
    {
      TDiskMgr seed;  // a first table's pages
      OpenFast(seed, file);
      seed.AllocatePages(1, afCached, puRecord, 3, nullptr);
    }
    TDiskMgr self, other;
    OpenFast(self, file);
    OpenFast(other, file);
    if (c.Lockless) {
      self.UseLocks = false;  // as opened on a file it may not write
      self.View.TrackLength(false);
    }
    // A statement's worth of kept state: the header, every map entry, the length.
    self.ReadLockHeader();
    ReadOf(self, self.File.FileSize() / self.PageSize);
    self.UnlockHeader();

    if (c.Between(self, other, file)) {
      // Kept until the view moves: the length it knew is no longer the file's.
      uint64_t kept = 0;
      ASSERT_TRUE(self.View.KnownLength(kept));
      EXPECT_NE(kept, std::filesystem::file_size(file));
    }
    const uint64_t epoch = self.View.Epoch();
    if (c.Event == evHeaderLockGranted) self.ReadLockHeader();
    else if (c.Event == evOwnCommit) self.Commit();
    else self.Rollback();
    EXPECT_EQ(self.View.Epoch() != epoch, c.Moves);
    if (c.Event == evOwnCommit) {
      // Nothing read again: the header and the length are the ones it made.
      uint64_t kept = 0;
      EXPECT_TRUE(self.View.HeaderCurrent());
      EXPECT_TRUE(self.View.KnownLength(kept));
    }
    if (c.Event == evOwnRollback) {
      EXPECT_TRUE(self.View.MapPageAddresses().empty());
    }

    const uint64_t size = std::filesystem::file_size(file);
    EXPECT_EQ(self.File.FileSize(), size);
    const TRead seen = ReadOf(self, size / self.PageSize);
    if (c.Event == evHeaderLockGranted) self.UnlockHeader();
    TDiskMgr fresh;
    OpenFast(fresh, file);
    fresh.ReadLockHeader();
    const TRead truth = ReadOf(fresh, size / fresh.PageSize);
    fresh.UnlockHeader();
    EXPECT_EQ(seen.Header, truth.Header);
    EXPECT_EQ(seen.Entries, truth.Entries);
    if (c.Lockless) {
      // Each lock it asks for moves the view, the same table's again included.
      const uint64_t at = self.View.Epoch();
      self.LockTable(1, kLockRead);
      self.UnlockTable(1);
      self.LockTable(1, kLockRead);
      EXPECT_EQ(self.View.Epoch(), at + 2);
      self.UnlockTable(1);
    }
  }
}

// The page map's entries as one connection reads them while it changes the map itself: each
// read after a change of its own (pages taken, pages freed, map pages added, a rollback) is
// the entry it just wrote or, after the rollback, what a new connection reads; small pages
// give more map pages than the view keeps copies of, so the copies are also let go and read
// again between the reads.
TEST(ConnectionView, PageMapEntriesFollowTheConnectionsOwnChanges) {
  TTempDir dir;
  const std::string file = dir.File("small.vrk");
  constexpr uint32_t kPage = 256;
  {
    TDiskMgr d;
    d.SetFileName(file);
    d.SetPageSize(kPage);
    d.CreateNewFile(true);
  }
  TDiskMgr self;
  self.SetPageSize(kPage);
  OpenFast(self, file);
  const uint32_t per = self.MapPageMgr->EntriesPerPage;
  auto entryOf = [&](TDiskMgr& D, uint32_t Page) {
    uint16_t e = 0;
    EXPECT_TRUE(D.PageMapEntry(Page * kPage, e)) << Page;
    return e;
  };
  auto entriesOf = [&](TDiskMgr& D, uint32_t First, uint32_t Count) {
    std::vector<uint16_t> r;
    for (uint32_t p = First; p < First + Count; ++p) r.push_back(entryOf(D, p));
    return r;
  };
  self.StartTransaction();
  // More map pages than the view keeps copies of, each page's entry read as it is taken.
  const uint32_t first = self.AllocatePages(3, afCached, puRecord, 1, nullptr) / kPage;
  uint32_t count = 1;
  while (count < per * (TConnectionView::kMapPageCopies + 4)) {
    const uint32_t at = self.AllocatePages(3, afCached, puRecord, per / 2, nullptr) / kPage;
    for (uint32_t p = at; p < at + per / 2; ++p) ASSERT_EQ(entryOf(self, p), 3 * 16 + puRecord) << p;
    count += per / 2;
  }
  self.Commit();
  const uint32_t pages = static_cast<uint32_t>(std::filesystem::file_size(file) / kPage);
  ASSERT_GT(pages / per, TConnectionView::kMapPageCopies);
  // Freed and taken again in turns, read between.
  for (uint32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    self.StartTransaction();
    // Three pages of the table in a row (map pages lie between its runs).
    uint32_t at = first + round * per * 7 + 5;
    while (entryOf(self, at) != 3 * 16 + puRecord || entryOf(self, at + 1) != 3 * 16 + puRecord ||
           entryOf(self, at + 2) != 3 * 16 + puRecord)
      ++at;
    ASSERT_LT(at + 2, pages);
    self.ReleasePages(at * kPage, 2);
    EXPECT_NE(entryOf(self, at) & kMapEntryFree, 0);
    EXPECT_NE(entryOf(self, at + 1) & kMapEntryFree, 0);
    EXPECT_EQ(entryOf(self, at + 2), 3 * 16 + puRecord);
    entriesOf(self, 0, pages);  // every map page again: copies let go and read again
    EXPECT_NE(entryOf(self, at) & kMapEntryFree, 0);
    const uint32_t taken = self.AllocatePages(4, afCached, puIndex, 2, nullptr) / kPage;
    EXPECT_EQ(entryOf(self, taken), 4 * 16 + puIndex);
    EXPECT_EQ(entryOf(self, taken + 1), 4 * 16 + puIndex);
    if (round == 1) {
      self.Rollback();
    } else {
      self.Commit();
    }
    TDiskMgr fresh;
    fresh.SetPageSize(kPage);
    OpenFast(fresh, file);
    const uint32_t now = static_cast<uint32_t>(std::filesystem::file_size(file) / kPage);
    EXPECT_EQ(entriesOf(self, 0, now), entriesOf(fresh, 0, now));
  }
}
