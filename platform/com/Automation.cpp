// GUID text, BSTR, VARIANT and result-code texts.
#include "platform/com/Com.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace plat::com {

std::string FormatGuid(const GUID& g)
{
    char buf[39];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::u16string FormatGuid16(const GUID& g)
{
    std::string s = FormatGuid(g);
    return std::u16string(s.begin(), s.end());
}

std::string HexCode(HRESULT hr)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<std::uint32_t>(hr));
    return buf;
}

std::string ErrorText(HRESULT hr)
{
    switch (hr) {
    case S_OK: return "The operation completed successfully";
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_POINTER: return "Invalid pointer";
    case E_FAIL: return "Unspecified error";
    case E_ACCESSDENIED: return "Access is denied";
    case E_OUTOFMEMORY: return "Out of memory";
    case E_INVALIDARG: return "The parameter is incorrect";
    case CLASS_E_NOAGGREGATION: return "Class does not support aggregation";
    case CLASS_E_CLASSNOTAVAILABLE: return "Class not available from the library";
    case REGDB_E_READREGDB: return "Could not read key from registry";
    case REGDB_E_WRITEREGDB: return "Could not write key to registry";
    case REGDB_E_CLASSNOTREG: return "Class not registered";
    case CO_E_CLASSSTRING: return "Invalid class string";
    case CO_E_DLLNOTFOUND: return "The library of the class could not be loaded";
    case CO_E_ERRORINDLL: return "Error in the library of the class";
    case SELFREG_E_TYPELIB: return "Could not register or unregister the type library";
    case SELFREG_E_CLASS: return "Could not register or unregister the classes";
    case RPC_E_WRONG_THREAD: return "The object was called from another thread than the one that created it";
    case DISP_E_MEMBERNOTFOUND: return "Member not found";
    case DISP_E_TYPEMISMATCH: return "Type mismatch";
    case DISP_E_UNKNOWNNAME: return "Unknown name";
    case DISP_E_NONAMEDARGS: return "Does not support named arguments";
    case DISP_E_BADVARTYPE: return "Bad variable type";
    case DISP_E_OVERFLOW: return "Overflow";
    case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters";
    case TYPE_E_LIBNOTREGISTERED: return "Library not registered";
    case CTL_E_SETNOTSUPPORTED: return "Set not supported (read-only property)";
    default: return "Error " + HexCode(hr);
    }
}

// --- BSTR ------------------------------------------------------------------------------------

BSTR SysAllocStringLen(const OLECHAR* s, std::uint32_t len)
{
    if (len > (std::numeric_limits<std::uint32_t>::max() - 8) / 2) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(4 + (std::size_t(len) + 1) * 2));
    if (!block) return nullptr;
    std::uint32_t bytes = len * 2;
    std::memcpy(block, &bytes, 4);
    auto* text = reinterpret_cast<OLECHAR*>(block + 4);
    if (s) std::memcpy(text, s, std::size_t(len) * 2);
    else std::memset(text, 0, std::size_t(len) * 2);
    text[len] = 0;
    return text;
}

BSTR SysAllocString(const OLECHAR* s)
{
    if (!s) return nullptr;
    std::uint32_t n = 0;
    while (s[n]) ++n;
    return SysAllocStringLen(s, n);
}

BSTR SysAllocString(std::u16string_view s)
{
    return SysAllocStringLen(s.data(), static_cast<std::uint32_t>(s.size()));
}

void SysFreeString(BSTR s)
{
    if (s) std::free(reinterpret_cast<unsigned char*>(s) - 4);
}

std::uint32_t SysStringLen(BSTR s)
{
    if (!s) return 0;
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(s) - 4, 4);
    return bytes / 2;
}

std::u16string_view BstrView(BSTR s) { return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view(); }

void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* p) { std::free(p); }

// --- VARIANT ---------------------------------------------------------------------------------

void VariantInit(VARIANT* v)
{
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v) return E_INVALIDARG;
    if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    VARIANT tmp = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!tmp.bstrVal) return E_OUTOFMEMORY;
    } else if (src->vt != VT_EMPTY && src->vt != VT_I2 && src->vt != VT_I4 && src->vt != VT_BSTR &&
               src->vt != VT_BOOL && src->vt != VT_ERROR) {
        return DISP_E_BADVARTYPE;
    }
    VariantClear(dest);
    *dest = tmp;
    return S_OK;
}

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Text to a whole number: surrounding blanks, optional sign, decimal digits.
HRESULT ParseInteger(std::u16string_view s, std::int64_t lo, std::int64_t hi, std::int64_t* out)
{
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    s = s.substr(b, e - b);
    bool neg = false;
    if (!s.empty() && (s[0] == u'+' || s[0] == u'-')) {
        neg = s[0] == u'-';
        s.remove_prefix(1);
    }
    if (s.empty()) return DISP_E_TYPEMISMATCH;
    std::int64_t value = 0;
    bool overflow = false;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') return DISP_E_TYPEMISMATCH;
        if (!overflow) {
            value = value * 10 + (c - u'0');
            if (value > (std::int64_t(1) << 40)) overflow = true;
        }
    }
    if (neg) value = -value;
    if (overflow || value < lo || value > hi) return DISP_E_OVERFLOW;
    *out = value;
    return S_OK;
}

std::u16string ToText(std::int64_t v)
{
    std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t /*flags*/, VARTYPE vt)
{
    if (!dest || !src) return E_INVALIDARG;
    VARIANT out;
    VariantInit(&out);
    out.vt = vt;

    // Integer value of the source, where it has one.
    std::int64_t num = 0;
    switch (src->vt) {
    case VT_EMPTY: num = 0; break;
    case VT_I2: num = src->iVal; break;
    case VT_I4: num = src->lVal; break;
    case VT_BOOL: num = src->boolVal ? -1 : 0; break;
    case VT_BSTR: break;
    case VT_ERROR:
        if (vt != VT_ERROR) return DISP_E_TYPEMISMATCH;
        break;
    default: return DISP_E_BADVARTYPE;
    }

    HRESULT hr = S_OK;
    switch (vt) {
    case VT_EMPTY: break;
    case VT_I2:
    case VT_I4: {
        std::int64_t lo = vt == VT_I2 ? INT16_MIN : INT32_MIN, hi = vt == VT_I2 ? INT16_MAX : INT32_MAX;
        if (src->vt == VT_BSTR) hr = ParseInteger(BstrView(src->bstrVal), lo, hi, &num);
        else if (num < lo || num > hi) hr = DISP_E_OVERFLOW;
        if (Failed(hr)) return hr;
        if (vt == VT_I2) out.iVal = static_cast<std::int16_t>(num);
        else out.lVal = static_cast<std::int32_t>(num);
        break;
    }
    case VT_BOOL:
        if (src->vt == VT_BSTR) {
            std::u16string_view t = BstrView(src->bstrVal);
            if (t == u"True" || t == u"true" || t == u"TRUE") num = -1;
            else if (t == u"False" || t == u"false" || t == u"FALSE") num = 0;
            else if (Failed(hr = ParseInteger(t, INT32_MIN, INT32_MAX, &num))) return hr;
        }
        out.boolVal = num ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_BSTR:
        if (src->vt == VT_BSTR) {
            out.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (src->bstrVal && !out.bstrVal) return E_OUTOFMEMORY;
        } else if (src->vt == VT_BOOL) {
            out.bstrVal = SysAllocString(src->boolVal ? u"True" : u"False");
        } else if (src->vt == VT_EMPTY) {
            out.bstrVal = SysAllocString(u"");
        } else {
            out.bstrVal = SysAllocString(ToText(num));
        }
        break;
    case VT_ERROR:
        if (src->vt != VT_ERROR) return DISP_E_TYPEMISMATCH;
        out.scode = src->scode;
        break;
    default: return DISP_E_BADVARTYPE;
    }
    VariantClear(dest);
    *dest = out;
    return S_OK;
}

// --- Debug output ----------------------------------------------------------------------------

namespace {
std::atomic<DebugSink> g_debugSink{nullptr};
}

void SetDebugSink(DebugSink sink) { g_debugSink = sink; }

void OutputDebugString(const char* text)
{
    if (DebugSink s = g_debugSink.load()) {
        s(text);
        return;
    }
    if (const char* e = std::getenv("HALVREST_COM_DEBUG"); e && *e) std::fputs(text, stderr);
}

}  // namespace plat::com
