#pragma once
// The registry: a tree of keys kept as folders under one root, each key's named values in one small
// file ("values") that is replaced whole (plat::file::WriteFileAtomic). Key paths use '\' or '/' between
// names, e.g. "CLSID\{...}\InprocServer32". The default value has the empty name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Com.h"

namespace plat::com::registry {

// $HALVREST_COM_REGISTRY, else $XDG_CONFIG_HOME/halvrest-com, else $HOME/.config/halvrest-com.
// Nullopt, with *why set, when none of the three is set. The root may not exist yet.
std::optional<std::filesystem::path> Root(std::string* why = nullptr);

// The registry is read and written only when its root and every key folder (and values file) on
// the way is owned by this user or root, is not a symbolic link below the root, and can be written
// by nobody else. A refused root or key reads as absent and fails to write (REGDB_E_WRITEREGDB).
// Empty when the root is usable (or does not exist yet), else the reason.
std::string CheckRoot();

// Creates the key (and its parents) and sets one value. REGDB_E_WRITEREGDB on failure.
HRESULT SetValue(std::string_view key, std::string_view name, std::string_view value);
HRESULT CreateKey(std::string_view key);
std::optional<std::string> GetValue(std::string_view key, std::string_view name = {});
bool KeyExists(std::string_view key);
std::vector<std::string> SubKeys(std::string_view key);
// Removes the key with everything under it. A missing key is S_OK; a bad key path or an I/O
// failure is REGDB_E_WRITEREGDB.
HRESULT DeleteKey(std::string_view key);

}  // namespace plat::com::registry
