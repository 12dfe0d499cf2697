#pragma once
// The registry: a tree of keys kept as folders under one root, each key's named values in one small
// file ("values") that is replaced whole (temp file + rename). Key paths use '\' or '/' between
// names, e.g. "CLSID\{...}\InprocServer32". The default value has the empty name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Com.h"

namespace plat::com::registry {

// $HALVREST_COM_REGISTRY, else $XDG_CONFIG_HOME/halvrest-com, else ~/.config/halvrest-com.
std::filesystem::path Root();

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
