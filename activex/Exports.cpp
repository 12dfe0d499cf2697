// The library's four exports: registration, class objects and unloading.
#include <cstring>

#include "activex/PellimorCtrl.h"
#include "platform/com/Registry.h"
#include "platform/com/Server.h"

using namespace plat::com;

#define PELLIMOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace pellimor {
namespace {

// The property page object; its widget comes from the widget library.
class CPellimorPropPage final : public SimpleObject<IUnknown, IID_IUnknown> {
public:
    CPellimorPropPage() { ++g_objectCount; }

private:
    ~CPellimorPropPage() { --g_objectCount; }
};

class ClassFactory final : public SimpleObject<IClassFactory, IID_IClassFactory> {
public:
    explicit ClassFactory(const CLSID& clsid) : clsid_(clsid) {}
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        IUnknown* obj = clsid_ == CLSID_Pellimor ? static_cast<IUnknown*>(static_cast<IDispatch*>(new CPellimorCtrl))
                                                 : static_cast<IUnknown*>(new CPellimorPropPage);
        HRESULT hr = obj->QueryInterface(iid, out);
        obj->Release();
        return hr;
    }
    HRESULT LockServer(bool lock) override
    {
        if (lock) ++g_lockCount;
        else --g_lockCount;
        return S_OK;
    }

private:
    CLSID clsid_;
};

const ClassRegistration kControlClass{CLSID_Pellimor, kControlProgId, kTypeName, true, IDB_PELLIMOR, kMiscStatus,
                                      &kTypeLib};
const ClassRegistration kPropPageClass{CLSID_PellimorPropPage, kPropPageProgId, kPropPageTypeName, false, 0, 0,
                                       nullptr};
const DispatchTable* const kTables[] = {&kDispatchTable, &kEventsTable};

HRESULT CreateComponentCategory(const CATID& catid, const char* description)
{
    ICatRegister* cr = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                                  reinterpret_cast<void**>(&cr));
    if (Failed(hr)) return hr;
    CATEGORYINFO info{};
    info.catid = catid;
    info.lcid = kCategoryLocale;
    // Descriptions are ASCII; cut to 127 characters.
    std::size_t n = std::strlen(description);
    if (n > 127) n = 127;
    for (std::size_t i = 0; i < n; ++i) info.szDescription[i] = static_cast<OLECHAR>(description[i]);
    info.szDescription[n] = 0;
    hr = cr->RegisterCategories(1, &info);
    cr->Release();
    return hr;
}

HRESULT ClassInCategory(const CLSID& clsid, const CATID& catid, bool add)
{
    ICatRegister* cr = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                                  reinterpret_cast<void**>(&cr));
    if (Failed(hr)) return hr;
    hr = add ? cr->RegisterClassImplCategories(clsid, 1, &catid) : cr->UnRegisterClassImplCategories(clsid, 1, &catid);
    cr->Release();
    return hr;
}

}  // namespace
}  // namespace pellimor

using namespace pellimor;

// Registers the type library, both classes and the two safety categories. Every step runs even
// after a failure; the result is the first failure (S_OK when all succeed).
PELLIMOR_EXPORT HRESULT DllRegisterServer()
{
    HRESULT first = S_OK;
    auto note = [&](HRESULT hr) {
        if (Succeeded(first) && Failed(hr)) first = hr;
    };
    std::string path = ModulePath(reinterpret_cast<const void*>(&DllRegisterServer));

    if (Failed(RegisterTypeLib(kTypeLib, kTables, std::size(kTables), path))) note(SELFREG_E_TYPELIB);
    HRESULT c1 = RegisterServerClass(kControlClass, path);
    HRESULT c2 = RegisterServerClass(kPropPageClass, path);
    if (Failed(c1) || Failed(c2)) note(SELFREG_E_CLASS);

    HRESULT hr = CreateComponentCategory(CATID_SafeForScripting, kScriptableDescription);
    if (Failed(hr)) OutputDebugString(kDebugCreateScriptable);
    note(hr);
    hr = ClassInCategory(CLSID_Pellimor, CATID_SafeForScripting, true);
    if (Failed(hr)) OutputDebugString(kDebugRegisterScriptable);
    note(hr);
    hr = CreateComponentCategory(CATID_SafeForInitializing, kInitializableDescription);
    if (Failed(hr)) OutputDebugString(kDebugCreatePersistence);
    note(hr);
    hr = ClassInCategory(CLSID_Pellimor, CATID_SafeForInitializing, true);
    if (Failed(hr)) OutputDebugString(kDebugRegisterInitializing);
    note(hr);
    return first;
}

// Removes what it can: the type library version 1.0, both classes and the category entries.
// The result is the first failure of the first two steps; the category results are ignored.
PELLIMOR_EXPORT HRESULT DllUnregisterServer()
{
    HRESULT first = S_OK;
    if (Failed(UnRegisterTypeLib(kTypeLib, kTables, std::size(kTables)))) first = SELFREG_E_TYPELIB;
    HRESULT c1 = UnregisterServerClass(kControlClass);
    HRESULT c2 = UnregisterServerClass(kPropPageClass);
    if ((Failed(c1) || Failed(c2)) && Succeeded(first)) first = SELFREG_E_CLASS;
    ClassInCategory(CLSID_Pellimor, CATID_SafeForScripting, false);
    ClassInCategory(CLSID_Pellimor, CATID_SafeForInitializing, false);
    return first;
}

PELLIMOR_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(clsid == CLSID_Pellimor) && !(clsid == CLSID_PellimorPropPage)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new ClassFactory(clsid);
    HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

PELLIMOR_EXPORT HRESULT DllCanUnloadNow() { return g_objectCount == 0 && g_lockCount == 0 ? S_OK : S_FALSE; }
