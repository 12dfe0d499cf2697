#include "platform/com/Server.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

#include "platform/com/Registry.h"

namespace plat::com {

std::string ModulePath(const void* addressInModule)
{
    Dl_info info{};
    if (!::dladdr(addressInModule, &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    if (!::realpath(info.dli_fname, resolved)) return {};
    return resolved;
}

HRESULT RegisterServerClass(const ClassRegistration& reg, const std::string& libraryPath)
{
    if (!CheckServerPath(libraryPath).empty()) return E_ACCESSDENIED;
    std::string key = "CLSID\\" + FormatGuid(reg.clsid);
    HRESULT hr = S_OK;
    auto set = [&](const std::string& k, const char* name, const std::string& v) {
        if (Succeeded(hr)) hr = registry::SetValue(k, name, v);
    };
    set(key, "", reg.typeName);
    set(key + "\\InprocServer32", "", libraryPath);
    set(key + "\\InprocServer32", "ThreadingModel", "Apartment");
    if (reg.progId) {
        set(key + "\\ProgID", "", reg.progId);
        set(reg.progId, "", reg.typeName);
        set(std::string(reg.progId) + "\\CLSID", "", FormatGuid(reg.clsid));
    }
    if (reg.control) {
        if (Succeeded(hr)) hr = registry::CreateKey(key + "\\Control");
        set(key + "\\ToolboxBitmap32", "", libraryPath + ", " + std::to_string(reg.toolboxBitmap));
        set(key + "\\MiscStatus", "", "0");
        set(key + "\\MiscStatus\\1", "", std::to_string(reg.miscStatus));
    }
    if (reg.lib) {
        set(key + "\\TypeLib", "", FormatGuid(reg.lib->libid));
        char ver[16];
        std::snprintf(ver, sizeof ver, "%u.%u", reg.lib->major, reg.lib->minor);
        set(key + "\\Version", "", ver);
    }
    return hr;
}

HRESULT UnregisterServerClass(const ClassRegistration& reg)
{
    HRESULT hr = registry::DeleteKey("CLSID\\" + FormatGuid(reg.clsid));
    if (reg.progId) {
        HRESULT r = registry::DeleteKey(reg.progId);
        if (Succeeded(hr)) hr = r;
    }
    return hr;
}

}  // namespace plat::com
