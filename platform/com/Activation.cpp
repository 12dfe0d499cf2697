// Class activation through the registry, and the built-in component category manager.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/com/Com.h"
#include "platform/com/Registry.h"

namespace plat::com {

namespace {

// The rules a library file must meet, checked on what stat or fstat reported.
std::string CheckServerStat(const struct stat& st, const std::string& path)
{
    if (S_ISLNK(st.st_mode)) return "library is a symbolic link: " + path;
    if (!S_ISREG(st.st_mode)) return "library is not a regular file: " + path;
    if (st.st_uid != ::getuid() && st.st_uid != 0) return "library belongs to another user: " + path;
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "library can be written by other users: " + path;
    return {};
}

}  // namespace

std::string CheckServerPath(const std::string& path)
{
    if (path.empty() || path[0] != '/') return "library path is not absolute: " + path;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return "library not found: " + path;
    return CheckServerStat(st, path);
}

void* LoadTrustedLibrary(const std::string& path, std::string* why)
{
    auto fail = [&](std::string text) -> void* {
        if (why) *why = std::move(text);
        return nullptr;
    };
    if (path.empty() || path[0] != '/') return fail("library path is not absolute: " + path);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return fail("library is a symbolic link: " + path);
        return fail("library not found: " + path);
    }
    struct stat st{};
    std::string reason = ::fstat(fd, &st) != 0 ? "library cannot be read: " + path : CheckServerStat(st, path);
    if (!reason.empty()) {
        ::close(fd);
        return fail(reason);
    }
    // The loader opens the descriptor's file itself, not whatever the path names by now. A file
    // loaded before comes back as the handle it already has.
    const std::string viaFd = "/proc/self/fd/" + std::to_string(fd);
    if (void* loaded = ::dlopen(viaFd.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
        ::close(fd);
        return loaded;
    }
    void* handle = ::dlopen(viaFd.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A library loaded this way is known to the loader by the descriptor's name, so the descriptor
    // stays open while the library stays loaded (for the life of the process): a library asking
    // for its own path (dladdr, then realpath) is then led to its file.
    if (!handle) {
        ::close(fd);
        const char* err = ::dlerror();
        return fail("cannot load " + path + ": " + (err ? err : "unknown error"));
    }
    return handle;
}

namespace {

// Libraries stay loaded for the life of the process: objects may outlive any one caller.
// dlopen hands back the same handle for a file already loaded, so nothing is cached here: every
// activation checks the file the registry names as it stands then.

// --- Component category manager -------------------------------------------------------------

std::string Utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Categories live under "Component Categories\{catid}" with one value per locale (hex LCID);
// a class's categories under "CLSID\{clsid}\Implemented Categories\{catid}".
class CategoryManager final : public SimpleObject<ICatRegister, IID_ICatRegister> {
public:
    HRESULT RegisterCategories(std::uint32_t count, const CATEGORYINFO* infos) override
    {
        if (count && !infos) return E_POINTER;
        for (std::uint32_t i = 0; i < count; ++i) {
            const CATEGORYINFO& ci = infos[i];
            // The description ends at its first NUL or at the end of the array.
            std::u16string_view desc(ci.szDescription, std::size(ci.szDescription));
            desc = desc.substr(0, desc.find(u'\0'));
            char lcid[16];
            std::snprintf(lcid, sizeof lcid, "%x", ci.lcid);
            HRESULT hr = registry::SetValue("Component Categories\\" + FormatGuid(ci.catid), lcid, Utf16ToUtf8(desc));
            if (Failed(hr)) return hr;
        }
        return S_OK;
    }
    HRESULT UnRegisterCategories(std::uint32_t count, const CATID* catids) override
    {
        if (count && !catids) return E_POINTER;
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < count; ++i) {
            HRESULT r = registry::DeleteKey("Component Categories\\" + FormatGuid(catids[i]));
            if (Succeeded(hr)) hr = r;
        }
        return hr;
    }
    HRESULT RegisterClassImplCategories(const CLSID& clsid, std::uint32_t count, const CATID* catids) override
    {
        if (count && !catids) return E_POINTER;
        for (std::uint32_t i = 0; i < count; ++i) {
            HRESULT hr = registry::CreateKey(ImplKey(clsid, catids[i]));
            if (Failed(hr)) return hr;
        }
        return S_OK;
    }
    HRESULT UnRegisterClassImplCategories(const CLSID& clsid, std::uint32_t count, const CATID* catids) override
    {
        if (count && !catids) return E_POINTER;
        HRESULT hr = S_OK;
        for (std::uint32_t i = 0; i < count; ++i) {
            HRESULT r = registry::DeleteKey(ImplKey(clsid, catids[i]));
            if (Succeeded(hr)) hr = r;
        }
        std::string parent = "CLSID\\" + FormatGuid(clsid) + "\\Implemented Categories";
        if (registry::KeyExists(parent) && registry::SubKeys(parent).empty()) registry::DeleteKey(parent);
        return hr;
    }

private:
    static std::string ImplKey(const CLSID& clsid, const CATID& catid)
    {
        return "CLSID\\" + FormatGuid(clsid) + "\\Implemented Categories\\" + FormatGuid(catid);
    }
};

}  // namespace

HRESULT CoGetClassObject(const CLSID& clsid, std::uint32_t /*context*/, const IID& iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string key = "CLSID\\" + FormatGuid(clsid) + "\\InprocServer32";
    auto path = registry::GetValue(key);
    if (!path) {
        // A registry that cannot be used reads as empty: say why where debugger output goes.
        if (std::string why = registry::CheckRoot(); !why.empty()) OutputDebugString(("CoGetClassObject: " + why).c_str());
        return REGDB_E_CLASSNOTREG;
    }
    std::string why;
    void* handle = LoadTrustedLibrary(*path, &why);
    if (!handle) {
        OutputDebugString(("CoGetClassObject: " + why).c_str());
        return CO_E_DLLNOTFOUND;
    }
    auto get = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    if (!get) return CO_E_ERRORINDLL;
    return get(clsid, iid, out);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, std::uint32_t context, const IID& iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid == CLSID_StdComponentCategoriesMgr) {
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* mgr = new CategoryManager;
        HRESULT hr = mgr->QueryInterface(iid, out);
        mgr->Release();
        return hr;
    }
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (Failed(hr)) return hr;
    hr = factory->CreateInstance(outer, iid, out);
    factory->Release();
    return hr;
}

HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID* clsid)
{
    if (!clsid) return E_POINTER;
    std::string name = Utf16ToUtf8(progId);
    if (name.empty() || name.find_first_of("\\/") != std::string::npos) return CO_E_CLASSSTRING;
    auto text = registry::GetValue(name + "\\CLSID");
    if (!text) return CO_E_CLASSSTRING;
    auto g = ParseGuid(*text);
    if (!g) return CO_E_CLASSSTRING;
    *clsid = *g;
    return S_OK;
}

HRESULT CoCreateInstance(std::u16string_view progId, IUnknown* outer, std::uint32_t context, const IID& iid,
                         void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (Failed(hr)) return hr;
    return CoCreateInstance(clsid, outer, context, iid, out);
}

}  // namespace plat::com
