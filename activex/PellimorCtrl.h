#pragma once
// CPellimorCtrl: the card-reader control. One instance per host object; every member opens the
// reader's port and closes it again within the call.
#include <atomic>
#include <cstdint>
#include <string>

#include "activex/PellimorIds.h"
#include "activex/ReaderApi.h"
#include "platform/com/Com.h"
#include "platform/com/Dispatch.h"

namespace pellimor {

// Live objects and server locks of this library (DllCanUnloadNow).
extern std::atomic<long> g_objectCount;
extern std::atomic<long> g_lockCount;

// Name of nation code n as the control shows it ("汉族"); empty outside 1-56.
std::u16string_view NationName(int code);
// Integer value of a code text: its leading decimal digits, 0 when there are none.
int CodeValue(const std::string& text);

class CPellimorCtrl final : public plat::com::IDispatch, private plat::com::DispatchHandler {
public:
    explicit CPellimorCtrl(const ReaderApi& reader = LinkedReader(), MonotonicClock clock = SteadyNanoseconds);

    // IUnknown
    plat::com::HRESULT QueryInterface(const plat::com::IID& iid, void** out) override;
    plat::com::ULONG AddRef() override;
    plat::com::ULONG Release() override;
    // IDispatch (_DPellimor)
    plat::com::HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    plat::com::HRESULT GetTypeInfo(std::uint32_t index, plat::com::LCID lcid, plat::com::ITypeInfo** info) override;
    plat::com::HRESULT GetIDsOfNames(const plat::com::IID& iid, const plat::com::OLECHAR* const* names,
                                     std::uint32_t count, plat::com::LCID lcid, plat::com::DISPID* ids) override;
    plat::com::HRESULT Invoke(plat::com::DISPID id, const plat::com::IID& iid, plat::com::LCID lcid,
                              std::uint16_t flags, plat::com::DISPPARAMS* params, plat::com::VARIANT* result,
                              plat::com::EXCEPINFO* excepInfo, std::uint32_t* argErr) override;

    // Members (UTF-16 texts).
    std::int32_t Init();
    std::u16string ReadCard();
    std::u16string ReadSAMID();
    std::int16_t GetPort() const { return m_Port; }
    void SetPort(std::int16_t port) { m_Port = port; m_modified = true; }
    std::int16_t GetLoopTime() const { return 100; }
    void SetLoopTime(std::int16_t) {}
    // Text of a field property (DISPID 1-13, 16); empty unless the last read succeeded.
    std::u16string FieldText(plat::com::DISPID id) const;
    void AboutBox();
    bool IsModified() const { return m_modified; }

    // Drawing: fill the rectangle white, then an ellipse touching its sides (done by the widget part).

private:
    ~CPellimorCtrl();
    plat::com::HRESULT GetProperty(const plat::com::DispatchMember& m, plat::com::VARIANT* result) override;
    plat::com::HRESULT PutProperty(const plat::com::DispatchMember& m, const plat::com::VARIANT& value) override;
    plat::com::HRESULT CallMethod(const plat::com::DispatchMember& m, plat::com::VARIANT* result) override;
    std::string FieldGbk(plat::com::DISPID id) const;

    // Interface parts: each forwards IUnknown to the control.
    template <class Itf>
    struct Part : Itf {
        CPellimorCtrl* outer;
        plat::com::HRESULT QueryInterface(const plat::com::IID& iid, void** out) override
        {
            return outer->QueryInterface(iid, out);
        }
        plat::com::ULONG AddRef() override { return outer->AddRef(); }
        plat::com::ULONG Release() override { return outer->Release(); }
    };
    struct XObjectSafety : Part<plat::com::IObjectSafety> {
        plat::com::HRESULT GetInterfaceSafetyOptions(const plat::com::IID& iid, std::uint32_t* supported,
                                                     std::uint32_t* enabled) override;
        plat::com::HRESULT SetInterfaceSafetyOptions(const plat::com::IID& iid, std::uint32_t mask,
                                                     std::uint32_t enabled) override;
    };
    struct XPersistStreamInit : Part<plat::com::IPersistStreamInit> {
        plat::com::HRESULT GetClassID(plat::com::CLSID* clsid) override;
        plat::com::HRESULT IsDirty() override;
        plat::com::HRESULT Load(plat::com::IStream* stream) override;
        plat::com::HRESULT Save(plat::com::IStream* stream, bool clearDirty) override;
        plat::com::HRESULT GetSizeMax(std::uint64_t* size) override;
        plat::com::HRESULT InitNew() override;
    };
    struct XPersistMemory : Part<plat::com::IPersistMemory> {
        plat::com::HRESULT GetClassID(plat::com::CLSID* clsid) override;
        plat::com::HRESULT IsDirty() override;
        plat::com::HRESULT Load(const void* mem, std::uint32_t size) override;
        plat::com::HRESULT Save(void* mem, bool clearDirty, std::uint32_t size) override;
        plat::com::HRESULT GetSizeMax(std::uint32_t* size) override;
        plat::com::HRESULT InitNew() override;
    };
    struct XPersistPropertyBag : Part<plat::com::IPersistPropertyBag> {
        plat::com::HRESULT GetClassID(plat::com::CLSID* clsid) override;
        plat::com::HRESULT InitNew() override;
        plat::com::HRESULT Load(plat::com::IPropertyBag* bag) override;
        plat::com::HRESULT Save(plat::com::IPropertyBag* bag, bool clearDirty, bool saveAll) override;
    };
    struct XPersistStorage : Part<plat::com::IPersistStorage> {
        plat::com::HRESULT GetClassID(plat::com::CLSID* clsid) override;
        plat::com::HRESULT IsDirty() override;
        plat::com::HRESULT InitNew(plat::com::IStorage* storage) override;
        plat::com::HRESULT Load(plat::com::IStorage* storage) override;
        plat::com::HRESULT Save(plat::com::IStorage* storage, bool sameAsLoad) override;
        plat::com::HRESULT SaveCompleted(plat::com::IStorage* storage) override;
        plat::com::HRESULT HandsOffStorage() override;
    };
    struct XSpecifyPropertyPages : Part<plat::com::ISpecifyPropertyPages> {
        plat::com::HRESULT GetPages(plat::com::CAUUID* pages) override;
    };

    // Persisted stock data: version and extent.
    static constexpr std::uint32_t kPersistBytes = 12;
    void SaveState(unsigned char* out) const;
    bool LoadState(const unsigned char* in, std::uint32_t size);

    std::atomic<plat::com::ULONG> m_refs{1};
    plat::com::ApartmentCheck m_apartment;
    const ReaderApi& m_reader;
    MonotonicClock m_clock;
    XObjectSafety m_xObjectSafety;
    XPersistStreamInit m_xPersistStreamInit;
    XPersistMemory m_xPersistMemory;
    XPersistPropertyBag m_xPersistPropertyBag;
    XPersistStorage m_xPersistStorage;
    XSpecifyPropertyPages m_xSpecifyPropertyPages;
    std::int16_t m_Port = 1;
    std::int16_t m_LoopTime = 100;
    CardTextData m_CardData{};
    std::int32_t m_ReadStatus = -1;
    std::int32_t m_extentX = 2646, m_extentY = 1323;  // HIMETRIC
    bool m_modified = false;
};

}  // namespace pellimor
