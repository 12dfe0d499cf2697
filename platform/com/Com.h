#pragma once
// A small in-process COM runtime: identities, result codes, BSTR and VARIANT, the base interfaces
// and activation. Interfaces are pure-virtual structs with no data members, so one toolchain's
// vtable layout is the contract between a host and a control library.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using SCODE = std::int32_t;

constexpr HRESULT Hr(std::uint32_t v) { return static_cast<HRESULT>(v); }
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// Result codes.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = Hr(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = Hr(0x80004002);
inline constexpr HRESULT E_POINTER = Hr(0x80004003);
inline constexpr HRESULT E_FAIL = Hr(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = Hr(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = Hr(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = Hr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = Hr(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = Hr(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = Hr(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = Hr(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = Hr(0x80040151);
inline constexpr HRESULT REGDB_E_KEYMISSING = Hr(0x80040152);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = Hr(0x80040154);
inline constexpr HRESULT CO_E_CLASSSTRING = Hr(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = Hr(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = Hr(0x800401F9);
inline constexpr HRESULT SELFREG_E_TYPELIB = Hr(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = Hr(0x80040201);
inline constexpr HRESULT RPC_E_WRONG_THREAD = Hr(0x8001010E);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = Hr(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = Hr(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = Hr(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = Hr(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = Hr(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = Hr(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = Hr(0x80020008);
inline constexpr HRESULT DISP_E_OVERFLOW = Hr(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = Hr(0x8002000B);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = Hr(0x8002000E);
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = Hr(0x8002801C);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = Hr(0x8002801D);
// A control's property that cannot be set (control facility, code 383).
inline constexpr HRESULT CTL_E_SETNOTSUPPORTED = Hr(0x800A017F);

// A short English text for a result code, as a host's run-time shows it.
std::string ErrorText(HRESULT hr);
// "0x80020005" form.
std::string HexCode(HRESULT hr);

// ---------------------------------------------------------------------------------------------
// GUID

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
    friend constexpr bool operator==(const GUID& a, const GUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
};
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
static_assert(sizeof(GUID) == 16);

namespace detail {
constexpr int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace detail

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces required, hex digits in either case).
constexpr std::optional<GUID> ParseGuid(std::string_view s)
{
    if (s.size() != 38 || s.front() != '{' || s.back() != '}') return std::nullopt;
    std::uint8_t bytes[16] = {};
    int n = 0;
    for (std::size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (s[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int hi = detail::HexDigit(s[i]), lo = detail::HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    GUID g{};
    g.Data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
              bytes[3];
    g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
    return g;
}

// Compile-time GUID from its braced text; a malformed text does not compile.
consteval GUID MakeGuid(const char (&s)[39])
{
    auto g = ParseGuid(std::string_view(s, 38));
    if (!g) throw "malformed GUID text";
    return *g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string FormatGuid(const GUID& g);
std::u16string FormatGuid16(const GUID& g);

inline constexpr GUID GUID_NULL{};

inline constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IStorage = MakeGuid("{0000000B-0000-0000-C000-000000000046}");
inline constexpr IID IID_IStream = MakeGuid("{0000000C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistStorage = MakeGuid("{0000010A-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersist = MakeGuid("{0000010C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDispatch = MakeGuid("{00020400-0000-0000-C000-000000000046}");
inline constexpr IID IID_ITypeInfo = MakeGuid("{00020401-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistStreamInit = MakeGuid("{7FD52380-4E07-101B-AE2D-08002B2EC713}");
inline constexpr IID IID_IPersistPropertyBag = MakeGuid("{37D84F60-42CB-11CE-8135-00AA004BB851}");
inline constexpr IID IID_IPropertyBag = MakeGuid("{55272A00-42CB-11CE-8135-00AA004BB851}");
inline constexpr IID IID_IPersistMemory = MakeGuid("{BD1AE5E0-A6AE-11CE-BD37-504200C10000}");
inline constexpr IID IID_IObjectSafety = MakeGuid("{CB5BDC81-93C1-11CF-8F20-00805F2CD064}");
inline constexpr IID IID_ISpecifyPropertyPages = MakeGuid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_ICatRegister = MakeGuid("{0002E012-0000-0000-C000-000000000046}");
// Dispatch-interface proxy class, written into interface registrations.
inline constexpr CLSID CLSID_PSDispatch = MakeGuid("{00020420-0000-0000-C000-000000000046}");
// The runtime's own component category manager.
inline constexpr CLSID CLSID_StdComponentCategoriesMgr = MakeGuid("{0002E005-0000-0000-C000-000000000046}");

// ---------------------------------------------------------------------------------------------
// BSTR: UTF-16 text with a 4-byte byte-length prefix and a terminating NUL. Allocated and freed
// only here. A null BSTR is the empty text.

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* s);
BSTR SysAllocStringLen(const OLECHAR* s, std::uint32_t len);  // s may be null: len NULs
BSTR SysAllocString(std::u16string_view s);
void SysFreeString(BSTR s);
std::uint32_t SysStringLen(BSTR s);
std::u16string_view BstrView(BSTR s);

// ---------------------------------------------------------------------------------------------
// VARIANT

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_ERROR = 10,
    VT_BOOL = 11,
};
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1, wReserved2, wReserved3;
    union {
        std::int16_t iVal;
        std::int32_t lVal;
        BSTR bstrVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
    };
};

void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts src to type vt into dest (dest may equal src). Text to a number: surrounding blanks,
// an optional sign and decimal digits; anything else is DISP_E_TYPEMISMATCH, out of range
// DISP_E_OVERFLOW. dest is left untouched on failure.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t flags, VARTYPE vt);

// Owning wrapper for hosts and tests.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    explicit Variant(std::int16_t i) : Variant() { v_.vt = VT_I2; v_.iVal = i; }
    explicit Variant(std::int32_t i) : Variant() { v_.vt = VT_I4; v_.lVal = i; }
    explicit Variant(std::u16string_view s) : Variant() { v_.vt = VT_BSTR; v_.bstrVal = SysAllocString(s); }
    static Variant Bool(bool b) { Variant v; v.v_.vt = VT_BOOL; v.v_.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; return v; }
    static Variant Error(SCODE e) { Variant v; v.v_.vt = VT_ERROR; v.v_.scode = e; return v; }
    Variant(const Variant& o) : Variant() { VariantCopy(&v_, &o.v_); }
    Variant(Variant&& o) noexcept : v_(o.v_) { VariantInit(&o.v_); }
    Variant& operator=(Variant o) noexcept { std::swap(v_, o.v_); return *this; }
    ~Variant() { VariantClear(&v_); }
    VARIANT* operator&() { return &v_; }
    const VARIANT& get() const { return v_; }
    VARTYPE vt() const { return v_.vt; }
    std::u16string_view text() const { return v_.vt == VT_BSTR ? BstrView(v_.bstrVal) : std::u16string_view(); }

private:
    VARIANT v_;
};

// ---------------------------------------------------------------------------------------------
// Interfaces

struct IUnknown {
    virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

// IUnknown for an object that offers one interface (Iid) besides IUnknown: reference counted,
// deleted when the last reference goes.
template <class Itf, const IID& Iid>
class SimpleObject : public Itf {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == Iid) {
            *out = static_cast<Itf*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG r = --refs_;
        if (r == 0) delete this;
        return r;
    }

protected:
    SimpleObject() = default;
    virtual ~SimpleObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};

inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_ABOUTBOX = -552;

struct DISPPARAMS {
    VARIANT* rgvarg;  // arguments in reverse order
    DISPID* rgdispidNamedArgs;
    std::uint32_t cArgs;
    std::uint32_t cNamedArgs;
};

struct EXCEPINFO {
    std::uint16_t wCode;
    BSTR bstrSource;
    BSTR bstrDescription;
    SCODE scode;
};

struct ITypeInfo;

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(const IID& iid, const OLECHAR* const* names, std::uint32_t count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, const IID& iid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, std::uint32_t* argErr) = 0;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;
};

// Safety options of a scriptable control.
inline constexpr std::uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 1;
inline constexpr std::uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 2;

struct IObjectSafety : IUnknown {
    virtual HRESULT GetInterfaceSafetyOptions(const IID& iid, std::uint32_t* supported, std::uint32_t* enabled) = 0;
    virtual HRESULT SetInterfaceSafetyOptions(const IID& iid, std::uint32_t mask, std::uint32_t enabled) = 0;
};

// Byte streams and property bags for persistence.
struct IStream : IUnknown {
    virtual HRESULT Read(void* buf, std::uint32_t size, std::uint32_t* read) = 0;
    virtual HRESULT Write(const void* buf, std::uint32_t size, std::uint32_t* written) = 0;
};
struct IStorage : IUnknown {
    virtual HRESULT CreateStream(const OLECHAR* name, IStream** out) = 0;
    virtual HRESULT OpenStream(const OLECHAR* name, IStream** out) = 0;
};
struct IPropertyBag : IUnknown {
    virtual HRESULT Read(const OLECHAR* name, VARIANT* value) = 0;
    virtual HRESULT Write(const OLECHAR* name, VARIANT* value) = 0;
};

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};
struct IPersistStreamInit : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, bool clearDirty) = 0;
    virtual HRESULT GetSizeMax(std::uint64_t* size) = 0;
    virtual HRESULT InitNew() = 0;
};
struct IPersistMemory : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(const void* mem, std::uint32_t size) = 0;
    virtual HRESULT Save(void* mem, bool clearDirty, std::uint32_t size) = 0;
    virtual HRESULT GetSizeMax(std::uint32_t* size) = 0;
    virtual HRESULT InitNew() = 0;
};
struct IPersistPropertyBag : IPersist {
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(IPropertyBag* bag) = 0;
    virtual HRESULT Save(IPropertyBag* bag, bool clearDirty, bool saveAll) = 0;
};
struct IPersistStorage : IPersist {
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT InitNew(IStorage* storage) = 0;
    virtual HRESULT Load(IStorage* storage) = 0;
    virtual HRESULT Save(IStorage* storage, bool sameAsLoad) = 0;
    virtual HRESULT SaveCompleted(IStorage* storage) = 0;
    virtual HRESULT HandsOffStorage() = 0;
};

// Counted array of GUIDs; pElems is allocated with CoTaskMemAlloc and freed by the caller.
struct CAUUID {
    std::uint32_t cElems;
    GUID* pElems;
};
struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT GetPages(CAUUID* pages) = 0;
};

// Component categories.
struct CATEGORYINFO {
    CATID catid;
    LCID lcid;
    OLECHAR szDescription[128];
};
struct ICatRegister : IUnknown {
    virtual HRESULT RegisterCategories(std::uint32_t count, const CATEGORYINFO* infos) = 0;
    virtual HRESULT UnRegisterCategories(std::uint32_t count, const CATID* catids) = 0;
    virtual HRESULT RegisterClassImplCategories(const CLSID& clsid, std::uint32_t count, const CATID* catids) = 0;
    virtual HRESULT UnRegisterClassImplCategories(const CLSID& clsid, std::uint32_t count, const CATID* catids) = 0;
};

void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* p);

// ---------------------------------------------------------------------------------------------
// Activation

inline constexpr std::uint32_t CLSCTX_INPROC_SERVER = 1;

// Library exports a control server offers.
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

// Looks the class up in the registry (CLSID\{...}\InprocServer32), loads the library it names and
// asks its DllGetClassObject for the class factory. Not registered: REGDB_E_CLASSNOTREG; library
// path refused or not loadable: CO_E_DLLNOTFOUND; no DllGetClassObject: CO_E_ERRORINDLL.
HRESULT CoGetClassObject(const CLSID& clsid, std::uint32_t context, const IID& iid, void** out);
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, std::uint32_t context, const IID& iid, void** out);
// ProgID "Lib.Class.1" to class id through the registry (ProgID\CLSID).
HRESULT CLSIDFromProgID(std::u16string_view progId, CLSID* clsid);
HRESULT CoCreateInstance(std::u16string_view progId, IUnknown* outer, std::uint32_t context, const IID& iid,
                         void** out);

// A library path the registry accepts: absolute, a regular file (not a symbolic link) owned by
// this user or root, and writable by nobody else. Returns an empty text when acceptable, else the reason.
std::string CheckServerPath(const std::string& path);

// Loads the library at path only when the file opened (O_NOFOLLOW) passes CheckServerPath's rules,
// and loads that same open file (through /proc/self/fd), so a file swapped in after the check is
// never loaded. Returns the dlopen handle, or nullptr with *why set.
void* LoadTrustedLibrary(const std::string& path, std::string* why = nullptr);

// Debugger output: goes to a sink set by a test, or to stderr when HALVREST_COM_DEBUG is set.
void OutputDebugString(const char* text);
using DebugSink = void (*)(const char* text);
void SetDebugSink(DebugSink sink);

// Smart pointer for interfaces.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ComPtr& operator=(ComPtr o) noexcept { std::swap(p_, o.p_); return *this; }
    ~ComPtr() { if (p_) p_->Release(); }
    static ComPtr Attach(T* p) { ComPtr c; c.p_ = p; return c; }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void** out() { reset(); return reinterpret_cast<void**>(&p_); }
    void reset() { if (p_) p_->Release(); p_ = nullptr; }
    template <class U>
    HRESULT As(const IID& iid, ComPtr<U>* other) const
    {
        return p_ ? p_->QueryInterface(iid, other->out()) : E_POINTER;
    }

private:
    T* p_ = nullptr;
};

}  // namespace plat::com
