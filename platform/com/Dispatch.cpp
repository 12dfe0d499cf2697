#include "platform/com/Dispatch.h"

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "platform/com/Registry.h"

namespace plat::com {

const DispatchMember* DispatchTable::Find(DISPID id) const
{
    for (std::size_t i = 0; i < count; ++i)
        if (members[i].id == id) return &members[i];
    return nullptr;
}

namespace {

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool EqualNoCase(const OLECHAR* a, const OLECHAR* b)
{
    for (; *a && *b; ++a, ++b)
        if (Lower(*a) != Lower(*b)) return false;
    return *a == *b;
}

std::string VersionText(const TypeLibInfo& lib)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x.%x", lib.major, lib.minor);
    return buf;
}

class TableTypeInfo final : public SimpleObject<ITypeInfo, IID_ITypeInfo> {
public:
    explicit TableTypeInfo(const DispatchTable& t) : table_(t) {}
    HRESULT GetGuid(GUID* iid) override
    {
        if (!iid) return E_POINTER;
        *iid = table_.iid;
        return S_OK;
    }
    HRESULT GetMemberCount(std::uint32_t* count) override
    {
        if (!count) return E_POINTER;
        *count = static_cast<std::uint32_t>(table_.count);
        return S_OK;
    }
    HRESULT GetMember(std::uint32_t index, const DispatchMember** member) override
    {
        if (!member) return E_POINTER;
        if (index >= table_.count) return DISP_E_BADINDEX;
        *member = &table_.members[index];
        return S_OK;
    }

private:
    const DispatchTable& table_;
};

}  // namespace

std::string TypeLibKey(const TypeLibInfo& lib) { return "TypeLib\\" + FormatGuid(lib.libid) + "\\" + VersionText(lib); }

HRESULT RegisterTypeLib(const TypeLibInfo& lib, const DispatchTable* const* tables, std::size_t count,
                        const std::string& libraryPath)
{
    std::string key = TypeLibKey(lib);
    std::string helpDir = std::filesystem::path(libraryPath).parent_path().string();
    HRESULT hr = S_OK;
    auto set = [&](const std::string& k, const char* name, const std::string& v) {
        if (Succeeded(hr)) hr = registry::SetValue(k, name, v);
    };
    set(key, "", lib.helpString);
    set(key + "\\FLAGS", "", "0");
    set(key + "\\HELPDIR", "", helpDir);
    set(key + "\\0\\linux", "", libraryPath);
    for (std::size_t i = 0; i < count; ++i) {
        std::string ikey = "Interface\\" + FormatGuid(tables[i]->iid);
        set(ikey, "", tables[i]->name);
        set(ikey + "\\ProxyStubClsid32", "", FormatGuid(CLSID_PSDispatch));
        set(ikey + "\\TypeLib", "", FormatGuid(lib.libid));
        set(ikey + "\\TypeLib", "Version", VersionText(lib));
    }
    return hr;
}

HRESULT UnRegisterTypeLib(const TypeLibInfo& lib, const DispatchTable* const* tables, std::size_t count)
{
    std::string key = TypeLibKey(lib);
    bool was = registry::KeyExists(key);
    HRESULT hr = was ? S_OK : TYPE_E_REGISTRYACCESS;
    for (std::size_t i = 0; i < count; ++i) {
        HRESULT r = registry::DeleteKey("Interface\\" + FormatGuid(tables[i]->iid));
        if (Succeeded(hr) && Failed(r)) hr = r;
    }
    if (was) {
        HRESULT r = registry::DeleteKey(key);
        if (Succeeded(hr) && Failed(r)) hr = r;
        std::string libKey = "TypeLib\\" + FormatGuid(lib.libid);
        if (registry::SubKeys(libKey).empty()) registry::DeleteKey(libKey);
    }
    return hr;
}

HRESULT LoadRegisteredTypeInfo(const DispatchTable& table, LCID /*lcid*/, ITypeInfo** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    // Every locale falls back to the neutral entry, the only one registered.
    if (!table.lib || !registry::GetValue(TypeLibKey(*table.lib) + "\\0\\linux")) return TYPE_E_LIBNOTREGISTERED;
    *out = new TableTypeInfo(table);
    return S_OK;
}

HRESULT TableGetIDsOfNames(const DispatchTable& table, const OLECHAR* const* names, std::uint32_t count,
                           DISPID* ids)
{
    if (!ids || (count && !names)) return E_POINTER;
    if (count == 0) return S_OK;
    for (std::uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    HRESULT hr = S_OK;
    if (names[0]) {
        for (std::size_t m = 0; m < table.count; ++m)
            if (EqualNoCase(names[0], table.members[m].name)) {
                ids[0] = table.members[m].id;
                break;
            }
    }
    if (ids[0] == DISPID_UNKNOWN || count > 1) hr = DISP_E_UNKNOWNNAME;
    return hr;
}

HRESULT TableInvoke(const DispatchTable& table, DispatchHandler& handler, DISPID id, std::uint16_t flags,
                    DISPPARAMS* params, VARIANT* result, std::uint32_t* argErr)
{
    const DispatchMember* m = table.Find(id);
    if (!m) return DISP_E_MEMBERNOTFOUND;
    std::uint32_t cArgs = params ? params->cArgs : 0;
    std::uint32_t cNamed = params ? params->cNamedArgs : 0;
    if (cArgs && !params->rgvarg) return E_INVALIDARG;

    if (flags & DISPATCH_PROPERTYPUT) {
        if (m->kind != MemberKind::Property) return DISP_E_MEMBERNOTFOUND;
        if (cArgs != 1) return DISP_E_BADPARAMCOUNT;
        if (cNamed != 1 || !params->rgdispidNamedArgs || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_PARAMNOTFOUND;
        if (!m->writable) return CTL_E_SETNOTSUPPORTED;
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = VariantChangeType(&value, &params->rgvarg[0], 0, m->type);
        if (Failed(hr)) {
            if (argErr) *argErr = 0;
            return hr;
        }
        hr = handler.PutProperty(*m, value);
        VariantClear(&value);
        return hr;
    }
    if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return E_INVALIDARG;
    if (cNamed) return DISP_E_NONAMEDARGS;
    if (cArgs) return DISP_E_BADPARAMCOUNT;
    VARIANT local;
    VariantInit(&local);
    VARIANT* out = result ? result : &local;
    VariantClear(out);
    HRESULT hr;
    if (m->kind == MemberKind::Property) hr = handler.GetProperty(*m, out);
    else hr = handler.CallMethod(*m, out);
    VariantClear(&local);
    return hr;
}

}  // namespace plat::com
