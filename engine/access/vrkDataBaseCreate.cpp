// TVrkDataBase: rebuilding a whole database. The original is held exclusively and never
// changed; a backup (".vrx") is copied from it, a new file "<name>-rebuilt<ext>" is created
// with the same settings and key, every table is created there and filled from the backup,
// and the new file replaces the original only when every table copied completely.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkJournal.h"
#include "engine/core/storage/vrkLock.h"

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

void TVrkDataBase::RebuildDatabase() {
  const std::string caller = Caller("RebuildDatabase");
  CheckNotConnected();
  if (directory_.empty()) return;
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

  log.Log(who, "Rebuild database start");
  std::unique_ptr<TVrkDataBase> source, dest;
  std::vector<std::string> failed;
  std::exception_ptr error;
  bool replaced = false;
  try {
    // Held exclusively until the end; only read (a commit a dead connection left is finished
    // by the open, as by any open).
    exclusive_ = true;
    securityBypass_ = 0x7FFFFFFF;
    Connect();
    CopyDatabase(backup, true);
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

    for (size_t i = 0; i < names.size(); ++i) {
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
        int32_t errors = 0, expected = 0, copied = 0;
        try {
          from.Open();
          expected = from.RecordCount();
          errors = from.CopyRawTableData(&to);
          to.Refresh();
          copied = to.RecordCount();
          from.Close();
        } catch (const std::exception& e) {
          log.Log(who, "Exception while copying data from source table " + name);
          log.Log(who, std::string("Exception was ") + e.what());
          from.Close();
          errors = -1;
        }
        if (errors != 0 || copied != expected) {
          if (errors == 0)
            log.Log(who, "Copied " + std::to_string(copied) + " of " + std::to_string(expected) + " records of " + name);
          failed.push_back(name);
          log.Log(who, "Attempting to empty this table");
          try {
            to.EmptyTable();
          } catch (const std::exception& e) {
            log.Log(who, std::string("Exception attempting to empty this table ") + e.what());
          }
        }
        to.Close();
      } catch (const std::exception& e) {
        log.Log(who, std::string("Now closing tables causing exception of ") + e.what());
        try {
          from.Close();
          to.Close();
        } catch (...) {
        }
        throw;
      }
    }
    source->Disconnect();
    dest->Disconnect();
    if (failed.empty()) {
      // The new file is complete and on disk before it takes the original's name.
      if (!SyncPath(rebuilt, false)) RaiseDatabaseError(9344, caller, rebuilt + "." + GetSystemErrorText());
      std::error_code ec;
      std::filesystem::rename(rebuilt, original, ec);
      if (ec) RaiseDatabaseError(9344, caller, rebuilt + "." + ec.message());
      replaced = true;
      SyncPath(directory_.empty() ? std::string(".") : directory_, true);
      std::filesystem::remove(MakeJournalFileName(rebuilt), ec);
      std::filesystem::remove(MakeLockFileName(rebuilt), ec);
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
  log.Log(who, replaced ? "Rebuild database complete" : "Rebuild database failed");
  log.SaveToFile(directory_ + "dblog.txt");
  if (limitChanged) log.SetMaxLines(maxLines);
  if (error) std::rethrow_exception(error);
  if (!replaced) {
    std::string list;
    for (const auto& n : failed) list += (list.empty() ? "" : ", ") + n;
    RaiseDatabaseError(err::InternalError, caller, "The rebuild did not copy every record of: " + list);
  }
}

}  // namespace sarnov
