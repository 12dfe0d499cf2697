#pragma once
// Late-bound calls by DISPID, as a host's run-time makes them. A failing call throws ComError.
#include <stdexcept>
#include <string>

#include <QString>

#include "platform/com/Com.h"

namespace tamblin {

class ComError : public std::runtime_error {
public:
    explicit ComError(plat::com::HRESULT hr);
    plat::com::HRESULT Code() const { return hr_; }

private:
    plat::com::HRESULT hr_;
};

class DispatchDriver {
public:
    explicit DispatchDriver(plat::com::ComPtr<plat::com::IDispatch> disp) : disp_(std::move(disp)) {}
    plat::com::Variant Get(plat::com::DISPID id);
    void Put(plat::com::DISPID id, const plat::com::Variant& value);
    plat::com::Variant Call(plat::com::DISPID id);
    // A result as text (numbers in decimal).
    static QString Text(const plat::com::Variant& v);

private:
    plat::com::Variant Invoke(plat::com::DISPID id, std::uint16_t flags, plat::com::DISPPARAMS& params);
    plat::com::ComPtr<plat::com::IDispatch> disp_;
};

}  // namespace tamblin
