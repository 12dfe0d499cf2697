// TVrkDataBase: copying one table's rows from another database file (the restructure's
// backup), and putting the whole database file back from such a copy.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/access/vrkTempFiles.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkJournal.h"

namespace sarnov {

namespace {

std::string Caller(const char* Routine) { return std::string("TVrkDataBase.") + Routine; }

// Writes Source's bytes to a new file beside Target, syncs it and renames it over Target, so
// that Target is always either the old file or a complete copy.
void ReplaceFile(const std::string& Source, const std::string& Target, const std::string& Caller) {
  namespace fs = std::filesystem;
  const TTempFileClaim claim(Target, "restoring");
  const std::string& temp = claim.Name();
  std::error_code ec;
  fs::copy_file(Source, temp, fs::copy_options::overwrite_existing, ec);
  bool ok = !ec;
  if (ok) {
    int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    ok = fd >= 0 && ::fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
  }
  if (ok) fs::rename(temp, Target, ec);
  if (!ok || ec) {
    fs::remove(temp, ec);
    RaiseDatabaseError(9344, Caller, Source + "." + GetSystemErrorText());
  }
  const std::string folder = fs::path(Target).parent_path().string();
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

// One atomic change: emptying the table (when it is opened here) and every copied record
// reach the file together or not at all; a cancel from the progress callback (13062) or any
// failure leaves the table as it was.
int32_t TVrkDataBase::RebuildTable(const std::string& TableName, const std::string& SourceFile, TVrkDataSet* Dest) {
  const std::string caller = Caller("RebuildTable");
  CheckConnected(false);
  CheckExclusive();
  ReleaseKeptTables(TableName, false, false);
  if (userMgr_ && userMgr_->GetConnectionCount(TableName) > (Dest ? 1 : 0))
    RaiseDatabaseErrorFmt(10031, caller, ResText(rs::TableInUse), {TableName});
  TVrkDataBase source;
  source.SetDataBaseName(SourceFile);
  source.SetExclusive(true);
  source.SetMasterKey(masterKey_);
  source.BeforeLogin = BeforeLogin;
  source.SetLoginPrompt(loginPrompt_);
  source.SetLockRetryMaximum(lockRetryMaximum_);
  source.SetLockRetryInterval(lockRetryInterval_);
  // The engine reads its own copy: the table privileges of the logged-on user do not apply.
  source.SetSecurityBypass(true);
  source.Connect();
  TVrkTable from;
  from.SetDataBase(&source);
  from.SetTableName(TableName);
  from.DataSetOpen();
  int32_t result = 0;
  AtomicChange("RebuildTable", [&] {
    TVrkTable own;
    TVrkDataSet* dest = Dest;
    try {
      if (!dest) {
        own.SetDataBase(this);
        own.SetTableName(TableName);
        own.SetOnUpdateProgress(OnUpdateProgress);
        own.DataSetOpen();
        own.InternalEmptyTable();
        dest = &own;
      }
      result = from.CopyRawTableData(dest);
      if (from.LastCopyStats().Cancelled) RaiseDatabaseError(13062, caller, "Cancelled: the table was left as it was");
      // Closed inside the change: its closing writes belong to it.
      if (own.CursorOpen()) own.CloseDataSet();
    } catch (...) {
      try {
        if (own.CursorOpen()) own.CloseDataSet();
      } catch (...) {
      }
      throw;
    }
  });
  from.CloseDataSet();
  source.Disconnect();
  return result;
}

void TVrkDataBase::RestoreDatabase(const std::string& BackupFile) {
  const std::string caller = Caller("RestoreDatabase");
  CheckConnected(false);
  CheckExclusive();
  if (::access(BackupFile.c_str(), R_OK) != 0) RaiseDatabaseError(err::FileNotFound, caller, BackupFile);
  auto quiet = [](auto&& F) {
    try {
      F();
    } catch (...) {
    }
  };
  // Whatever is open on the file goes: its state describes the file being replaced.
  for (TVrkDataSet* d : std::vector<TVrkDataSet*>(dataSets_)) {
    quiet([&] { d->Close(); });
    quiet([&] {
      if (d->CursorOpen()) d->CloseDataSet();
    });
  }
  if (disk_ && disk_->InTransaction()) quiet([&] { disk_->Rollback(); });
  if (headerLock_ && disk_) quiet([&] { disk_->UnlockHeader(); });
  headerLock_ = false;
  // The file members close; the logon, privileges and key stay.
  securityCatalog_.reset();
  generatorCatalog_.reset();
  userCatalog_.reset();
  systemCatalog_.reset();
  if (systemMgr_) quiet([&] { systemMgr_->Close(); });
  if (systemHdrIO_) quiet([&] { systemHdrIO_->Close(); });
  if (userMgr_) quiet([&] { userMgr_->Close(); });
  if (tableHdrIO_) quiet([&] { tableHdrIO_->Close(); });
  if (disk_) quiet([&] { disk_->Close(); });
  systemMgr_.reset();
  userMgr_.reset();
  systemHdrIO_.reset();
  tableHdrIO_.reset();
  disk_.reset();
  try {
    ReplaceFile(BackupFile, FileName(), caller);
    // A journal left by the replaced file must never be replayed over the copy.
    std::error_code ec;
    std::filesystem::remove(MakeJournalFileName(FileName()), ec);
    InternalCreateDiskInterfaces();
    InternalOpenDiskConnections();
    ReadInfoHeader();
    disk_->SetMasterKey(masterKey_);
    if (useEncryption_ || IsSecurityActive()) disk_->ReadSecurityHeader();
    OpenCatalogs();
    TDbInfoBytes bytes{};
    disk_->File.RawRead(bytes.data(), 0, kDbInfoSize);
    if (!DatabaseInfoCRCValid(bytes)) RaiseDatabaseError(err::CorruptHeader, caller);
  } catch (...) {
    quiet([&] { DoDisconnect(); });
    connected_ = false;
    throw;
  }
}

}  // namespace sarnov
