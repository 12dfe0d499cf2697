#include "activex/PellimorCtrl.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>

#include "platform/com/Server.h"
#include "platform/text/Encoding.h"

using namespace plat::com;

namespace pellimor {

std::atomic<long> g_objectCount{0};
std::atomic<long> g_lockCount{0};

namespace {

// Members of _DPellimor.
constexpr DispatchMember kMembers[] = {
    {dispidNameA, u"NameA", MemberKind::Property, VT_BSTR, false},
    {dispidNameL, u"NameL", MemberKind::Property, VT_BSTR, false},
    {dispidSex, u"Sex", MemberKind::Property, VT_BSTR, false},
    {dispidSexL, u"SexL", MemberKind::Property, VT_BSTR, false},
    {dispidNation, u"Nation", MemberKind::Property, VT_BSTR, false},
    {dispidNationL, u"NationL", MemberKind::Property, VT_BSTR, false},
    {dispidBorn, u"Born", MemberKind::Property, VT_BSTR, false},
    {dispidBornL, u"BornL", MemberKind::Property, VT_BSTR, false},
    {dispidAddress, u"Address", MemberKind::Property, VT_BSTR, false},
    {dispidCardNo, u"CardNo", MemberKind::Property, VT_BSTR, false},
    {dispidPolice, u"Police", MemberKind::Property, VT_BSTR, false},
    {dispidActivity, u"Activity", MemberKind::Property, VT_BSTR, false},
    {dispidActivityL, u"ActivityL", MemberKind::Property, VT_BSTR, false},
    {dispidPort, u"Port", MemberKind::Property, VT_I2, true},
    {dispidLoopTime, u"LoopTime", MemberKind::Property, VT_I2, true},
    {dispidPhotoName, u"PhotoName", MemberKind::Property, VT_BSTR, false},
    {dispidInit, u"Init", MemberKind::Method, VT_I4, false},
    {dispidReadCard, u"ReadCard", MemberKind::Method, VT_BSTR, false},
    {dispidReadSAMID, u"ReadSAMID", MemberKind::Method, VT_BSTR, false},
    {dispidAboutBox, u"AboutBox", MemberKind::Method, VT_EMPTY, false},
};

// The control's nation names, codes 1-56.
constexpr std::u16string_view kNations[56] = {
    u"汉族", u"蒙古族", u"回族", u"藏族", u"维吾尔族", u"苗族", u"彝族", u"壮族", u"布依族", u"朝鲜族",
    u"满族", u"侗族", u"瑶族", u"白族", u"土家族", u"哈尼族", u"哈萨克族", u"傣族", u"黎族", u"傈僳族",
    u"佤族", u"畲族", u"高山族", u"拉祜族", u"水族", u"东乡族", u"纳西族", u"景颇族", u"柯尔克孜族", u"土族",
    u"达斡尔族", u"仫佬族", u"羌族", u"布朗族", u"撒拉族", u"毛南族", u"仡佬族", u"锡伯族", u"阿昌族", u"普米族",
    u"塔吉克族", u"怒族", u"乌孜别克族", u"俄罗斯族", u"鄂温克族", u"德昂族", u"保安族", u"裕固族", u"京族", u"塔塔尔族",
    u"独龙族", u"鄂伦春族", u"赫哲族", u"门巴族", u"珞巴族", u"基诺族",
};

std::string TrimRight(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Characters 1-4, "-", 5-6, "-", 7-8 of a date; a short text gives shorter pieces.
std::string DashedDate(const std::string& d)
{
    auto mid = [&](std::size_t pos, std::size_t n) { return pos < d.size() ? d.substr(pos, n) : std::string(); };
    return mid(0, 4) + "-" + mid(4, 2) + "-" + mid(6, 2);
}

template <std::size_t N>
std::string Raw(const char (&field)[N])
{
    return plat::text::FieldText(field, N);
}

}  // namespace

extern const TypeLibInfo kTypeLib{LIBID_PELLIMORLib, kLibName, kLibHelpString, kLibHelpFile, 1, 0};
extern const DispatchTable kDispatchTable{&kTypeLib,     DIID__DPellimor, kDispName, kDispHelpString,
                                          kMembers,      std::size(kMembers)};
extern const DispatchTable kEventsTable{&kTypeLib, DIID__DPellimorEvents, kEventsName, kEventsHelpString, nullptr, 0};

std::u16string_view NationName(int code)
{
    return code >= 1 && code <= 56 ? kNations[code - 1] : std::u16string_view();
}

int CodeValue(const std::string& text)
{
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        if (v < 100000000) v = v * 10 + (c - '0');
    }
    return v;
}

// --- reader binding ---------------------------------------------------------------------------

const ReaderApi& LinkedReader()
{
    static const ReaderApi api{Qov_OpenPort,         Qov_ClosePort, Qov_GetSAMStatus, Qov_StartFindIDCard,
                               Qov_SelectIDCard,     Qov_ReadMsg,   Qov_GetSAMIDToStr};
    return api;
}

std::int64_t SteadyNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// --- the control -------------------------------------------------------------------------------

CPellimorCtrl::CPellimorCtrl(const ReaderApi& reader, MonotonicClock clock) : m_reader(reader), m_clock(clock)
{
    m_xObjectSafety.outer = this;
    m_xPersistStreamInit.outer = this;
    m_xPersistMemory.outer = this;
    m_xPersistPropertyBag.outer = this;
    m_xPersistStorage.outer = this;
    m_xSpecifyPropertyPages.outer = this;
    ++g_objectCount;
}

CPellimorCtrl::~CPellimorCtrl() { --g_objectCount; }

HRESULT CPellimorCtrl::QueryInterface(const IID& iid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__DPellimor)
        *out = static_cast<IDispatch*>(this);
    else if (iid == IID_IObjectSafety)
        *out = static_cast<IObjectSafety*>(&m_xObjectSafety);
    else if (iid == IID_IPersistStreamInit || iid == IID_IPersist)
        *out = static_cast<IPersistStreamInit*>(&m_xPersistStreamInit);
    else if (iid == IID_IPersistMemory)
        *out = static_cast<IPersistMemory*>(&m_xPersistMemory);
    else if (iid == IID_IPersistPropertyBag)
        *out = static_cast<IPersistPropertyBag*>(&m_xPersistPropertyBag);
    else if (iid == IID_IPersistStorage)
        *out = static_cast<IPersistStorage*>(&m_xPersistStorage);
    else if (iid == IID_ISpecifyPropertyPages)
        *out = static_cast<ISpecifyPropertyPages*>(&m_xSpecifyPropertyPages);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG CPellimorCtrl::AddRef() { return ++m_refs; }

ULONG CPellimorCtrl::Release()
{
    ULONG r = --m_refs;
    if (r == 0) delete this;
    return r;
}

HRESULT CPellimorCtrl::GetTypeInfoCount(std::uint32_t* count)
{
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CPellimorCtrl::GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info)
{
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return LoadRegisteredTypeInfo(kDispatchTable, lcid, info);
}

HRESULT CPellimorCtrl::GetIDsOfNames(const IID& iid, const OLECHAR* const* names, std::uint32_t count, LCID,
                                     DISPID* ids)
{
    if (!(iid == GUID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return TableGetIDsOfNames(kDispatchTable, names, count, ids);
}

HRESULT CPellimorCtrl::Invoke(DISPID id, const IID& iid, LCID, std::uint16_t flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO*, std::uint32_t* argErr)
{
    if (!m_apartment.OnOwnThread()) return RPC_E_WRONG_THREAD;
    if (!(iid == GUID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    return TableInvoke(kDispatchTable, *this, id, flags, params, result, argErr);
}

HRESULT CPellimorCtrl::GetProperty(const DispatchMember& m, VARIANT* result)
{
    if (m.id == dispidPort || m.id == dispidLoopTime) {
        result->vt = VT_I2;
        result->iVal = m.id == dispidPort ? GetPort() : GetLoopTime();
        return S_OK;
    }
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(FieldText(m.id));
    return S_OK;
}

HRESULT CPellimorCtrl::PutProperty(const DispatchMember& m, const VARIANT& value)
{
    if (m.id == dispidPort) SetPort(value.iVal);
    else if (m.id == dispidLoopTime) SetLoopTime(value.iVal);
    else return CTL_E_SETNOTSUPPORTED;
    return S_OK;
}

HRESULT CPellimorCtrl::CallMethod(const DispatchMember& m, VARIANT* result)
{
    switch (m.id) {
    case dispidInit:
        result->vt = VT_I4;
        result->lVal = Init();
        return S_OK;
    case dispidReadCard:
    case dispidReadSAMID:
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(m.id == dispidReadCard ? ReadCard() : ReadSAMID());
        return S_OK;
    case dispidAboutBox:
        AboutBox();
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

std::string CPellimorCtrl::FieldGbk(DISPID id) const
{
    const CardTextData& c = m_CardData;
    switch (id) {
    case dispidNameA: return TrimRight(Raw(c.Name));
    case dispidNameL: {
        std::string s;
        for (char ch : Raw(c.Name))
            if (ch != ' ') s += ch;
        return s;
    }
    case dispidSex: return TrimRight(Raw(c.Sex));
    case dispidSexL: {
        int v = CodeValue(Raw(c.Sex));
        return v == 1 ? "\xC4\xD0" : v == 2 ? "\xC5\xAE" : "\xCE\xB4\xD6\xAA";  // 男, 女, 未知
    }
    case dispidNation: return TrimRight(Raw(c.Nation));
    case dispidBorn: return Raw(c.Born);
    case dispidBornL: return DashedDate(Raw(c.Born));
    case dispidAddress: return TrimRight(Raw(c.Address));
    case dispidCardNo: return Raw(c.IdCardNo);
    case dispidPolice: return TrimRight(Raw(c.GrantDept));
    case dispidActivity: return Raw(c.UsefulLifeBegin) + Raw(c.UsefulLifeEnd);
    case dispidActivityL: return DashedDate(Raw(c.UsefulLifeBegin)) + "-" + DashedDate(Raw(c.UsefulLifeEnd));
    case dispidPhotoName: return Raw(c.PhotoName);
    default: return {};
    }
}

std::u16string CPellimorCtrl::FieldText(DISPID id) const
{
    if (m_ReadStatus != 0) return {};
    if (id == dispidNationL) return std::u16string(NationName(CodeValue(Raw(m_CardData.Nation))));
    return plat::text::GbkToUtf16(FieldGbk(id));
}

std::int32_t CPellimorCtrl::Init()
{
    int port = m_Port;  // sign-extended
    if (m_reader.OpenPort(port) != 0) return -1;
    int status = m_reader.GetSAMStatus(port, 0);
    m_reader.ClosePort(port);
    return status == 0 ? 0 : -1;
}

std::u16string CPellimorCtrl::ReadCard()
{
    m_ReadStatus = -1;
    const std::int64_t start = m_clock();
    int port = m_Port;
    int result = m_reader.OpenPort(port);
    if (result == 0) {
        unsigned char find[4] = {};
        unsigned char select[8] = {};
        m_reader.GetSAMStatus(port, 0);
        m_reader.StartFindIDCard(port, find, 0);
        m_reader.SelectIDCard(port, select, 0);
        std::memset(&m_CardData, 0, sizeof m_CardData);
        result = m_reader.ReadMsg(port, 0, &m_CardData);
    }
    m_reader.ClosePort(port);
    const std::int64_t end = m_clock();
    int ms = static_cast<int>((end - start) * 1000 / 1000000000);

    char text[96];
    if (result == 0) {
        m_ReadStatus = 0;
        std::snprintf(text, sizeof text, "读卡成功,读卡时间:%d ms", ms);
    } else {
        m_ReadStatus = -1;
        std::snprintf(text, sizeof text, "读卡失败,读卡时间:%d ms", ms);
    }
    return plat::text::Utf8ToUtf16(text);
}

std::u16string CPellimorCtrl::ReadSAMID()
{
    char buf[kSamIdBytes] = {};
    int port = m_Port;
    if (m_reader.OpenPort(port) == 0) {
        if (m_reader.GetSAMIDToStr(port, buf, 0) != 0) std::memset(buf, 0, sizeof buf);
    }
    m_reader.ClosePort(port);
    return plat::text::GbkToUtf16(plat::text::FieldText(buf, sizeof buf));
}

void CPellimorCtrl::AboutBox()
{
    // The dialog lives in the optional widget library beside this one; without it (or without a
    // running Qt application) there is nothing to show.
    std::string self = ModulePath(reinterpret_cast<const void*>(&NationName));
    if (self.empty()) return;
    std::string plugin = (std::filesystem::path(self).parent_path() / "libPellimorWidgets.so").string();
    void* lib = LoadTrustedLibrary(plugin);
    if (!lib) return;
    using ShowFn = int (*)();
    if (auto show = reinterpret_cast<ShowFn>(::dlsym(lib, "PellimorShowAboutBox"))) show();
}

// --- IObjectSafety ------------------------------------------------------------------------------

namespace {
bool IsPersistenceIid(const IID& iid)
{
    return iid == IID_IPersistPropertyBag || iid == IID_IPersistStreamInit || iid == IID_IPersistStorage ||
           iid == IID_IPersistMemory;
}
bool Implements(IUnknown* obj, const IID& iid)
{
    void* p = nullptr;
    if (Failed(obj->QueryInterface(iid, &p)) || !p) return false;
    static_cast<IUnknown*>(p)->Release();
    return true;
}
}  // namespace

HRESULT CPellimorCtrl::XObjectSafety::GetInterfaceSafetyOptions(const IID& iid, std::uint32_t* supported,
                                                                std::uint32_t* enabled)
{
    if (!supported || !enabled) return E_POINTER;
    *supported = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
    *enabled = 0;
    if (!Implements(outer, iid)) return E_NOINTERFACE;
    if (iid == IID_IDispatch) {
        *enabled = INTERFACESAFE_FOR_UNTRUSTED_CALLER;
        return S_OK;
    }
    if (IsPersistenceIid(iid)) {
        *enabled = INTERFACESAFE_FOR_UNTRUSTED_DATA;
        return S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT CPellimorCtrl::XObjectSafety::SetInterfaceSafetyOptions(const IID& iid, std::uint32_t mask,
                                                                std::uint32_t enabled)
{
    if (mask == 0 && enabled == 0) return S_OK;
    if (!Implements(outer, iid)) return E_FAIL;
    if (iid == IID_IDispatch && mask == INTERFACESAFE_FOR_UNTRUSTED_CALLER &&
        enabled == INTERFACESAFE_FOR_UNTRUSTED_CALLER)
        return S_OK;
    if (IsPersistenceIid(iid) && mask == INTERFACESAFE_FOR_UNTRUSTED_DATA &&
        enabled == INTERFACESAFE_FOR_UNTRUSTED_DATA)
        return S_OK;
    return E_FAIL;
}

// --- persistence: the version and the extent, nothing of the control's own -----------------------

void CPellimorCtrl::SaveState(unsigned char* out) const
{
    std::uint32_t v = kPersistVersion;
    std::memcpy(out, &v, 4);
    std::memcpy(out + 4, &m_extentX, 4);
    std::memcpy(out + 8, &m_extentY, 4);
}

bool CPellimorCtrl::LoadState(const unsigned char* in, std::uint32_t size)
{
    if (!in || size < kPersistBytes) return false;
    std::memcpy(&m_extentX, in + 4, 4);
    std::memcpy(&m_extentY, in + 8, 4);
    return true;
}

namespace {
HRESULT ReadAll(IStream* s, unsigned char* buf, std::uint32_t n)
{
    std::uint32_t got = 0;
    HRESULT hr = s->Read(buf, n, &got);
    if (Failed(hr)) return hr;
    return got == n ? S_OK : E_FAIL;
}
HRESULT WriteAll(IStream* s, const unsigned char* buf, std::uint32_t n)
{
    std::uint32_t put = 0;
    HRESULT hr = s->Write(buf, n, &put);
    if (Failed(hr)) return hr;
    return put == n ? S_OK : E_FAIL;
}
}  // namespace

HRESULT CPellimorCtrl::XPersistStreamInit::GetClassID(CLSID* clsid)
{
    if (!clsid) return E_POINTER;
    *clsid = CLSID_Pellimor;
    return S_OK;
}
HRESULT CPellimorCtrl::XPersistStreamInit::IsDirty() { return outer->m_modified ? S_OK : S_FALSE; }
HRESULT CPellimorCtrl::XPersistStreamInit::Load(IStream* stream)
{
    if (!stream) return E_POINTER;
    unsigned char buf[kPersistBytes];
    HRESULT hr = ReadAll(stream, buf, kPersistBytes);
    if (Failed(hr)) return hr;
    return outer->LoadState(buf, kPersistBytes) ? S_OK : E_FAIL;
}
HRESULT CPellimorCtrl::XPersistStreamInit::Save(IStream* stream, bool clearDirty)
{
    if (!stream) return E_POINTER;
    unsigned char buf[kPersistBytes];
    outer->SaveState(buf);
    HRESULT hr = WriteAll(stream, buf, kPersistBytes);
    if (Succeeded(hr) && clearDirty) outer->m_modified = false;
    return hr;
}
HRESULT CPellimorCtrl::XPersistStreamInit::GetSizeMax(std::uint64_t* size)
{
    if (!size) return E_POINTER;
    *size = kPersistBytes;
    return S_OK;
}
HRESULT CPellimorCtrl::XPersistStreamInit::InitNew() { return S_OK; }

HRESULT CPellimorCtrl::XPersistMemory::GetClassID(CLSID* clsid) { return outer->m_xPersistStreamInit.GetClassID(clsid); }
HRESULT CPellimorCtrl::XPersistMemory::IsDirty() { return outer->m_modified ? S_OK : S_FALSE; }
HRESULT CPellimorCtrl::XPersistMemory::Load(const void* mem, std::uint32_t size)
{
    if (!mem) return E_POINTER;
    return outer->LoadState(static_cast<const unsigned char*>(mem), size) ? S_OK : E_FAIL;
}
HRESULT CPellimorCtrl::XPersistMemory::Save(void* mem, bool clearDirty, std::uint32_t size)
{
    if (!mem) return E_POINTER;
    if (size < kPersistBytes) return E_INVALIDARG;
    outer->SaveState(static_cast<unsigned char*>(mem));
    if (clearDirty) outer->m_modified = false;
    return S_OK;
}
HRESULT CPellimorCtrl::XPersistMemory::GetSizeMax(std::uint32_t* size)
{
    if (!size) return E_POINTER;
    *size = kPersistBytes;
    return S_OK;
}
HRESULT CPellimorCtrl::XPersistMemory::InitNew() { return S_OK; }

HRESULT CPellimorCtrl::XPersistPropertyBag::GetClassID(CLSID* clsid)
{
    return outer->m_xPersistStreamInit.GetClassID(clsid);
}
HRESULT CPellimorCtrl::XPersistPropertyBag::InitNew() { return S_OK; }
HRESULT CPellimorCtrl::XPersistPropertyBag::Load(IPropertyBag* bag)
{
    if (!bag) return E_POINTER;
    auto readInt = [&](const OLECHAR* name, std::int32_t* out) {
        Variant v;
        if (Failed(bag->Read(name, &v))) return;
        Variant i;
        if (Succeeded(VariantChangeType(&i, &v.get(), 0, VT_I4))) *out = i.get().lVal;
    };
    readInt(u"_ExtentX", &outer->m_extentX);
    readInt(u"_ExtentY", &outer->m_extentY);
    return S_OK;
}
HRESULT CPellimorCtrl::XPersistPropertyBag::Save(IPropertyBag* bag, bool clearDirty, bool)
{
    if (!bag) return E_POINTER;
    Variant version(static_cast<std::int32_t>(kPersistVersion));
    Variant x(outer->m_extentX), y(outer->m_extentY);
    HRESULT hr = bag->Write(u"_Version", &version);
    if (Succeeded(hr)) hr = bag->Write(u"_ExtentX", &x);
    if (Succeeded(hr)) hr = bag->Write(u"_ExtentY", &y);
    if (Succeeded(hr) && clearDirty) outer->m_modified = false;
    return hr;
}

HRESULT CPellimorCtrl::XPersistStorage::GetClassID(CLSID* clsid) { return outer->m_xPersistStreamInit.GetClassID(clsid); }
HRESULT CPellimorCtrl::XPersistStorage::IsDirty() { return outer->m_modified ? S_OK : S_FALSE; }
HRESULT CPellimorCtrl::XPersistStorage::InitNew(IStorage* storage) { return storage ? S_OK : E_POINTER; }
HRESULT CPellimorCtrl::XPersistStorage::Load(IStorage* storage)
{
    if (!storage) return E_POINTER;
    IStream* s = nullptr;
    HRESULT hr = storage->OpenStream(u"Contents", &s);
    if (Failed(hr)) return hr;
    hr = outer->m_xPersistStreamInit.Load(s);
    s->Release();
    return hr;
}
HRESULT CPellimorCtrl::XPersistStorage::Save(IStorage* storage, bool)
{
    if (!storage) return E_POINTER;
    IStream* s = nullptr;
    HRESULT hr = storage->CreateStream(u"Contents", &s);
    if (Failed(hr)) return hr;
    hr = outer->m_xPersistStreamInit.Save(s, false);
    s->Release();
    return hr;
}
HRESULT CPellimorCtrl::XPersistStorage::SaveCompleted(IStorage*) { return S_OK; }
HRESULT CPellimorCtrl::XPersistStorage::HandsOffStorage() { return S_OK; }

HRESULT CPellimorCtrl::XSpecifyPropertyPages::GetPages(CAUUID* pages)
{
    if (!pages) return E_POINTER;
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->pElems[0] = CLSID_PellimorPropPage;
    pages->cElems = 1;
    return S_OK;
}

}  // namespace pellimor
