// Temporary files the engine writes beside a target and renames over it ("<target>.<tag>-<pid>"):
// the writing process holds a lock on its file, so one that a dead process left behind is
// told from one in use and removed before a new one of the same pattern is made; a rename is
// made durable by syncing the folder that holds it.
#pragma once

#include <string>
#include <vector>

namespace sarnov {

// This process's temporary file for Target: Target's dead temporary files of Tag are removed,
// then Target + "." + Tag + "-" + pid is created empty and locked while the object lives. The
// caller writes it, renames or removes it.
class TTempFileClaim {
public:
  TTempFileClaim(const std::string& Target, const std::string& Tag);
  ~TTempFileClaim();
  TTempFileClaim(const TTempFileClaim&) = delete;
  TTempFileClaim& operator=(const TTempFileClaim&) = delete;
  const std::string& Name() const { return name_; }

private:
  std::string name_;
  int fd_ = -1;
};

// Removes Target's temporary files of Tag whose process no longer runs and that nobody holds
// locked; each removal is logged under Who and its line added to Removed. Returns how many.
int RemoveDeadTempFiles(const std::string& Target, const std::string& Tag, const std::string& Who = "TempFiles",
                        std::vector<std::string>* Removed = nullptr);
// Syncs the folder holding Path (through the file seam); false on failure.
bool SyncFolderOf(const std::string& Path);

}  // namespace sarnov
