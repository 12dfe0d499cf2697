#include "sample-host/DispatchDriver.h"

using namespace plat::com;

namespace tamblin {

ComError::ComError(HRESULT hr) : std::runtime_error(ErrorText(hr)), hr_(hr) {}

Variant DispatchDriver::Invoke(DISPID id, std::uint16_t flags, DISPPARAMS& params)
{
    if (!disp_) throw ComError(E_POINTER);
    Variant result;
    std::uint32_t argErr = 0;
    HRESULT hr = disp_->Invoke(id, GUID_NULL, 0, flags, &params, &result, nullptr, &argErr);
    if (Failed(hr)) throw ComError(hr);
    return result;
}

Variant DispatchDriver::Get(DISPID id)
{
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return Invoke(id, DISPATCH_PROPERTYGET, none);
}

void DispatchDriver::Put(DISPID id, const Variant& value)
{
    Variant arg(value);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    Invoke(id, DISPATCH_PROPERTYPUT, params);
}

Variant DispatchDriver::Call(DISPID id)
{
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return Invoke(id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, none);
}

QString DispatchDriver::Text(const Variant& v)
{
    if (v.vt() == VT_BSTR) {
        auto t = v.text();
        return QString::fromUtf16(t.data(), static_cast<qsizetype>(t.size()));
    }
    Variant s;
    if (Failed(VariantChangeType(&s, &v.get(), 0, VT_BSTR))) return QString();
    auto t = s.text();
    return QString::fromUtf16(t.data(), static_cast<qsizetype>(t.size()));
}

}  // namespace tamblin
