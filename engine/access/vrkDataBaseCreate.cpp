// TVrkDataBase: rebuilding a whole database. The original is held exclusively and never
// changed; a backup (".vrx") is copied from it, a new file "<name>-rebuilt<ext>" is created
// with the same settings and key, every table is created there and filled with every record
// of the backup that can be read, and the new file replaces the original unless the rebuild
// was cancelled or failed (then the new file is removed). Losses and the files left or
// removed are logged and reported.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTempFiles.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkJournal.h"
#include "engine/core/storage/vrkLock.h"
#include "platform/file/OsFile.h"

namespace sarnov {

namespace {

std::string Caller(const char* Routine) { return std::string("TVrkDataBase.") + Routine; }

// Path split at the extension of its file-name part ("" when none).
void SplitExtension(const std::string& Path, std::string& Stem, std::string& Ext) {
  const size_t slash = Path.find_last_of('/');
  const size_t dot = Path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == (slash == std::string::npos ? 0 : slash + 1)) {
    Stem = Path;
    Ext.clear();
    return;
  }
  Stem = Path.substr(0, dot);
  Ext = Path.substr(dot);
}

bool SyncPath(const std::string& Path, bool Directory) {
  int fd = ::open(Path.c_str(), (Directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = (Directory ? ::fsync(fd) : ::fdatasync(fd)) == 0;
  ::close(fd);
  return ok;
}

// Whether a database file is open in some process: its share lock cannot be taken exclusively.
bool InUse(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool unused = plat::file::LockRange(fd, plat::file::kShareLockOffset, 1, true);
  ::close(fd);
  return !unused;
}

bool Contains(const std::vector<std::string>& List, const std::string& Name) {
  return std::any_of(List.begin(), List.end(), [&](const std::string& S) { return SameText(S, Name); });
}

}  // namespace

void TVrkDataBase::CopyCatalogExtras(TVrkDataBase& Source) {
  CatalogChange("RebuildDatabase", [&] {
    // Privileges name tables by object id: the ids travel with the tables.
    std::vector<TMasterCatalog::TEntry> sourceTables = Source.CatalogFor(false).Read();
    TMasterCatalog& users = CatalogFor(false);
    std::vector<TMasterCatalog::TEntry> entries = users.Read();
    for (auto& e : entries) {
      for (const auto& s : sourceTables)
        if (SameText(s.Name, e.Name)) e.ObjectID = s.ObjectID;
    }
    users.SetNextObjectID(std::max(users.PeekNextObjectID(), Source.CatalogFor(false).PeekNextObjectID()));
    users.Write(entries);
    std::vector<TMasterCatalog::TEntry> generators = Source.generatorCatalog_->Read();
    generatorCatalog_->Write(generators);
    std::vector<TMasterCatalog::TEntry> security = Source.securityCatalog_->Read();
    securityCatalog_->Write(security);
  });
}

// Every removal is logged: a rebuild or copy that died is never picked up again silently.
void TVrkDataBase::RemoveLeftovers(const std::string& File, bool RebuildFiles, const std::string& Who,
                                   std::vector<std::string>* Removed) {
  namespace fs = std::filesystem;
  TDBLogger& log = DBLogger();
  auto remove = [&](const std::string& Path, const std::string& Why) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(Path, ec))) return;
    if (fs::remove(Path, ec)) {
      log.Log(Who, "Removed " + Path + " (" + Why + ")");
      if (Removed) Removed->push_back("Removed " + Path + " (" + Why + ")");
    } else {
      log.Log(Who, "Could not remove " + Path + ": " + ec.message());
    }
  };
  if (RebuildFiles) {
    std::string stem, ext;
    SplitExtension(File, stem, ext);
    const std::string rebuilt = stem + "-rebuilt" + ext;
    if (InUse(rebuilt)) {
      log.Log(Who, rebuilt + " is open in another process; it is left as it is");
    } else {
      for (const std::string& f : {rebuilt, MakeJournalFileName(rebuilt), MakeLockFileName(rebuilt)})
        remove(f, "left by an earlier rebuild that did not finish");
    }
  }
  for (const char* tag : {"copying", "restoring", "creating"}) RemoveDeadTempFiles(File, tag, Who, Removed);
}

int32_t TVrkDataBase::RebuildDatabase() {
  namespace fs = std::filesystem;
  const std::string caller = Caller("RebuildDatabase");
  CheckNotConnected();
  rebuildReport_ = TRebuildReport();
  if (directory_.empty()) return 0;
  TDBLogger& log = DBLogger();
  const std::string who = dataBaseName_;
  const std::string original = FileName();
  std::string stem, ext;
  SplitExtension(original, stem, ext);
  const std::string backup = stem + ".vrx";
  const std::string rebuilt = stem + "-rebuilt" + ext;
  const int32_t maxLines = log.MaxLines();
  const bool wasExclusive = exclusive_;
  bool limitChanged = false;
  TRebuildReport& report = rebuildReport_;

  log.Log(who, "Rebuild database start");
  std::unique_ptr<TVrkDataBase> source, dest;
  std::exception_ptr error;
  std::string cancelledAt;
  bool backupMade = false, rebuiltMade = false, replaced = false;
  try {
    // Held exclusively until the end; only read (a commit a dead connection left is finished
    // by the open, as by any open). No other rebuild of this file can run meanwhile, so the
    // files of one are a dead run's.
    exclusive_ = true;
    securityBypass_ = 0x7FFFFFFF;
    Connect();
    RemoveLeftovers(original, true, who, &report.Files);
    RemoveLeftovers(backup, false, who, &report.Files);
    RemoveLeftovers(rebuilt, false, who, &report.Files);
    CopyDatabase(backup, true);
    backupMade = true;
    log.Log(who, "Backup database created -" + backup);
    log.SetMaxLines(0);
    limitChanged = true;

    dest = std::make_unique<TVrkDataBase>();
    dest->SetDataBaseName(rebuilt);
    dest->SetDefaultSortOrder(defaultSortOrder_);
    if (header_.SecurityLevel >= 2) dest->SetUseSecurity(true);
    else if (header_.SecurityLevel >= 1) dest->SetUseEncryption(true);
    dest->SetMasterKey(masterKey_);
    dest->SetOwnerName(header_.Owner);
    dest->SetLockRetryMaximum(lockRetryMaximum_);
    dest->SetLockRetryInterval(lockRetryInterval_);
    dest->CreateDatabase();
    rebuiltMade = true;
    dest->SetExclusive(true);
    dest->SetMasterKey(masterKey_);
    dest->SetSecurityBypass(true);
    dest->Connect();

    source = std::make_unique<TVrkDataBase>();
    source->SetDataBaseName(backup);
    source->SetExclusive(true);
    source->SetMasterKey(masterKey_);
    source->BeforeLogin = BeforeLogin;
    source->SetLoginPrompt(loginPrompt_);
    source->SetSecurityBypass(true);
    log.Log(who, "Opening Source database");
    try {
      source->Connect();
    } catch (...) {
      if (!source->Connected()) {
        log.Log(who, "Could not open source database");
        throw;
      }
    }

    std::vector<std::string> internalNew, names, internalOld;
    dest->GetSystemTableNames(internalNew);
    source->GetTableNames(names, false);
    source->GetSystemTableNames(internalOld);
    names.insert(names.end(), internalOld.begin(), internalOld.end());
    log.Log(who, "Creating tables...");
    std::vector<bool> skip(names.size(), false);
    for (size_t i = 0; i < names.size(); ++i) {
      if (Contains(internalNew, names[i])) continue;
      TTableDef def;
      source->GetTableDef(names[i], false, def);
      def.TableName = names[i];
      def.RepairKeyFieldIndexNames();
      if (def.Memory) {
        skip[i] = true;
        continue;
      }
      log.Log(who, "Creating table " + names[i]);
      dest->CreateTable(def, true);
    }
    dest->CopyCatalogExtras(*source);

    // Each table gets every record that can be read (a damaged one gives the rest, counted as
    // lost) instead of being emptied: the source is the backup, kept whole beside it. The
    // records come from the record pages the page map gives the table, so a table whose
    // indexes are lost still gives them; its index roots tell how many it held.
    for (size_t i = 0; i < names.size() && cancelledAt.empty(); ++i) {
      if (skip[i]) continue;
      const std::string& name = names[i];
      TVrkTable to, from;
      to.SetDataBase(dest.get());
      from.SetDataBase(source.get());
      to.SetTableName(name);
      from.SetTableName(name);
      to.SetOnUpdateProgress(OnUpdateProgress);
      try {
        to.Open();
        if (to.RecordCount() > 0) to.EmptyTable();
        log.Log(who, "Copying data from source table " + name);
        TRebuildReport::TTable outcome;
        outcome.Name = name;
        bool readable = true;
        try {
          if (!from.OpenForCopy())
            log.Log(who, "The indexes of table " + name + " cannot be read: its records are read from its record pages");
        } catch (const std::exception& e) {
          log.Log(who, "Exception while copying data from source table " + name);
          log.Log(who, std::string("Exception was ") + e.what());
          log.Log(who, "The table " + name + " cannot be read at all: its records are lost");
          readable = false;
        }
        TVrkDataSet::TCopyStats stats;
        if (readable) {
          // No larger than the table's record slots: fits.
          outcome.Expected = static_cast<int32_t>(from.CountByIndexRoots());
          from.CopyRawTableData(&to);
          stats = from.LastCopyStats();
          from.CloseDataSet();
          if (stats.Cancelled) cancelledAt = name;
        }
        to.Refresh();
        outcome.Copied = to.RecordCount();
        outcome.Errors = stats.Errors;
        outcome.WithoutBlob = stats.WithoutBlob;
        // Known count: every record it held that the new table lacks. Unknown: at most the
        // slots that could not be read or held damage, and the record ids handed out beyond
        // the records read.
        if (!readable) outcome.Lost = -1;
        else if (outcome.Expected >= 0) outcome.Lost = std::max(0, outcome.Expected - outcome.Copied);
        else outcome.Lost = stats.LostAtMost;
        if (cancelledAt.empty() && (outcome.Lost != 0 || outcome.Errors != 0 || outcome.WithoutBlob != 0)) {
          report.Tables.push_back(outcome);
          report.Lost += std::max(0, outcome.Lost);
          const std::string lost = outcome.Lost < 0                                ? std::string("the rest")
                                   : outcome.Expected < 0 && outcome.Lost > 0 ? "up to " + std::to_string(outcome.Lost)
                                                                               : std::to_string(outcome.Lost);
          log.Log(who, "Table " + name + ": " + std::to_string(outcome.Copied) + " records copied, " + lost +
                           " lost, " + std::to_string(outcome.Errors) + " values or records could not be converted" +
                           (outcome.WithoutBlob > 0 ? ", " + std::to_string(outcome.WithoutBlob) +
                                                          " records copied without a memo or blob value that was lost"
                                                    : std::string()));
        }
        to.Close();
      } catch (const std::exception& e) {
        log.Log(who, std::string("Now closing tables causing exception of ") + e.what());
        try {
          if (from.CursorOpen()) from.CloseDataSet();
          to.Close();
        } catch (...) {
        }
        throw;
      }
    }
    source->Disconnect();
    dest->Disconnect();
    if (!cancelledAt.empty()) {
      log.Log(who, "The rebuild was cancelled while copying table " + cancelledAt);
    } else {
      // The new file is complete and on disk before it takes the original's name.
      if (!SyncPath(rebuilt, false)) RaiseDatabaseError(9344, caller, rebuilt + "." + GetSystemErrorText());
      std::error_code ec;
      fs::rename(rebuilt, original, ec);
      if (ec) RaiseDatabaseError(9344, caller, rebuilt + "." + ec.message());
      replaced = true;
      SyncPath(directory_.empty() ? std::string(".") : directory_, true);
      fs::remove(MakeJournalFileName(rebuilt), ec);
      fs::remove(MakeLockFileName(rebuilt), ec);
    }
  } catch (...) {
    error = std::current_exception();
  }
  auto quiet = [](auto&& F) {
    try {
      F();
    } catch (...) {
    }
  };
  if (source) quiet([&] { source->Disconnect(); });
  if (dest) quiet([&] { dest->Disconnect(); });
  source.reset();
  dest.reset();
  quiet([&] { Disconnect(); });
  exclusive_ = wasExclusive;
  securityBypass_ = 0;
  // What stays beside the database, said in the log and the report.
  if (rebuiltMade && !replaced) {
    for (const std::string& f : {rebuilt, MakeJournalFileName(rebuilt), MakeLockFileName(rebuilt)}) {
      std::error_code ec;
      if (fs::remove(f, ec)) {
        log.Log(who, "Removed " + f + " (the rebuild did not finish)");
        report.Files.push_back("Removed " + f + " (the rebuild did not finish)");
      }
    }
  }
  if (backupMade) {
    log.Log(who, "The backup " + backup + " holds the database as it was before the rebuild");
    report.Files.push_back("Kept " + backup + " (the database as it was before the rebuild)");
  }
  if (replaced && report.Lost > 0)
    log.Log(who, std::to_string(report.Lost) + " records could not be read and are not in the rebuilt database");
  log.Log(who, replaced ? "Rebuild database complete" : "Rebuild database failed");
  log.SaveToFile(directory_ + "dblog.txt");
  if (limitChanged) log.SetMaxLines(maxLines);
  report.Replaced = replaced;
  if (error) std::rethrow_exception(error);
  if (!replaced)
    RaiseDatabaseError(err::InternalError, caller,
                       "The rebuild was cancelled while copying table: " + cancelledAt + "; the database is as it was");
  return report.Lost;
}

}  // namespace sarnov
