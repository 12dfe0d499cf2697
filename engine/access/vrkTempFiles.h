// Temporary files the engine writes beside a target and renames over it ("<target>.<tag>-<pid>"):
// those a dead process left behind are removed before a new one of the same pattern is made,
// and a rename is made durable by syncing the folder that holds it.
#pragma once

#include <string>

namespace sarnov {

// The temporary name of this process for Target: Target + "." + Tag + "-" + pid.
std::string TempFileName(const std::string& Target, const std::string& Tag);
// Removes Target's temporary files of Tag whose process no longer runs; returns how many.
int RemoveDeadTempFiles(const std::string& Target, const std::string& Tag);
// Syncs the folder holding Path (through the file seam); false on failure.
bool SyncFolderOf(const std::string& Path);

}  // namespace sarnov
