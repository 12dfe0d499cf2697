// The Pellimor control: registration, IObjectSafety, dispatch, and its members through the
// simulated reader.
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "activex/PellimorCtrl.h"
#include "platform/com/Registry.h"
#include "platform/text/Encoding.h"
#include "tests/platform/com/ComTestEnv.h"

using namespace plat::com;
using namespace pellimor;

namespace {

struct Library {
    void* handle = ::dlopen(comtest::PellimorPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    HRESULT Call(const char* name)
    {
        auto fn = reinterpret_cast<DllRegisterServerFn>(::dlsym(handle, name));
        return fn ? fn() : E_FAIL;
    }
};

std::string ClsidKey(const CLSID& c) { return "CLSID\\" + FormatGuid(c); }

std::vector<std::string> g_debug;
void RecordDebug(const char* text) { g_debug.emplace_back(text); }

ComPtr<IDispatch> CreateControl()
{
    ComPtr<IDispatch> d;
    EXPECT_EQ(CoCreateInstance(CLSID_Pellimor, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.out()), S_OK);
    return d;
}

std::u16string U(const char* utf8) { return plat::text::Utf8ToUtf16(utf8); }

}  // namespace

TEST(PellimorRegistration, RegisterAndUnregister)
{
    comtest::TempEnv env;
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << ::dlerror();
    ASSERT_EQ(lib.Call("DllRegisterServer"), S_OK);

    const std::string ctl = ClsidKey(CLSID_Pellimor);
    EXPECT_EQ(registry::GetValue(ctl), "Pellimor Control");
    EXPECT_EQ(registry::GetValue(ctl + "\\InprocServer32"), std::filesystem::canonical(comtest::PellimorPath()).string());
    EXPECT_EQ(registry::GetValue(ctl + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(registry::GetValue(ctl + "\\MiscStatus\\1"), "131473");
    EXPECT_EQ(registry::GetValue(ctl + "\\TypeLib"), "{15B9F1CD-5126-425A-8BCE-02F3B8EE8B41}");
    EXPECT_TRUE(registry::KeyExists(ctl + "\\Control"));
    EXPECT_EQ(registry::GetValue("PELLIMOR.PellimorCtrl.1\\CLSID"), FormatGuid(CLSID_Pellimor));
    EXPECT_EQ(registry::GetValue(ClsidKey(CLSID_PellimorPropPage)), "Pellimor Property Page");
    EXPECT_EQ(registry::GetValue("PELLIMOR.PellimorPropPage.1\\CLSID"), FormatGuid(CLSID_PellimorPropPage));
    EXPECT_EQ(registry::GetValue("TypeLib\\{15B9F1CD-5126-425A-8BCE-02F3B8EE8B41}\\1.0"),
              "Pellimor ActiveX Control module");
    EXPECT_EQ(registry::GetValue("Interface\\{1A56E88C-E7A4-4BD5-BAF9-9E7D1AC31C85}"), "_DPellimor");
    EXPECT_EQ(registry::GetValue("Component Categories\\" + FormatGuid(CATID_SafeForScripting), "409"),
              "Controls that are safely scriptable");
    EXPECT_EQ(registry::GetValue("Component Categories\\" + FormatGuid(CATID_SafeForInitializing), "409"),
              "Controls safely initializable from persistent data");
    for (const CATID& cat : {CATID_SafeForScripting, CATID_SafeForInitializing})
        EXPECT_TRUE(registry::KeyExists(ctl + "\\Implemented Categories\\" + FormatGuid(cat)));

    // Both classes come up by ProgID; the type info is served once the library is registered.
    ComPtr<IDispatch> d;
    ASSERT_EQ(CoCreateInstance(u"PELLIMOR.PellimorCtrl.1", nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.out()), S_OK);
    ComPtr<IUnknown> page;
    EXPECT_EQ(CoCreateInstance(u"PELLIMOR.PellimorPropPage.1", nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, page.out()),
              S_OK);
    ITypeInfo* ti = nullptr;
    ASSERT_EQ(d->GetTypeInfo(0, 0x804, &ti), S_OK);
    std::uint32_t n = 0;
    ti->GetMemberCount(&n);
    EXPECT_EQ(n, 20u);
    ti->Release();
    EXPECT_EQ(reinterpret_cast<DllCanUnloadNowFn>(::dlsym(lib.handle, "DllCanUnloadNow"))(), S_FALSE);
    d.reset();
    page.reset();
    EXPECT_EQ(reinterpret_cast<DllCanUnloadNowFn>(::dlsym(lib.handle, "DllCanUnloadNow"))(), S_OK);

    ASSERT_EQ(lib.Call("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(registry::KeyExists(ctl));
    EXPECT_FALSE(registry::KeyExists("PELLIMOR.PellimorCtrl.1"));
    EXPECT_FALSE(registry::KeyExists("TypeLib\\{15B9F1CD-5126-425A-8BCE-02F3B8EE8B41}"));
    EXPECT_EQ(CoCreateInstance(CLSID_Pellimor, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.out()),
              REGDB_E_CLASSNOTREG);
}

TEST(PellimorRegistration, UnregisterWithoutTypeLibStillRemovesClasses)
{
    comtest::TempEnv env;
    Library lib;
    EXPECT_EQ(lib.Call("DllUnregisterServer"), SELFREG_E_TYPELIB);  // never registered
    ASSERT_EQ(lib.Call("DllRegisterServer"), S_OK);
    registry::DeleteKey("TypeLib");
    EXPECT_EQ(lib.Call("DllUnregisterServer"), SELFREG_E_TYPELIB);
    EXPECT_FALSE(registry::KeyExists(ClsidKey(CLSID_Pellimor)));
    EXPECT_FALSE(registry::KeyExists(ClsidKey(CLSID_PellimorPropPage)));
}

TEST(PellimorRegistration, KeepsGoingAndReturnsFirstFailure)
{
    struct Case {
        const char* blocked;  // a file where the registry needs a key
        HRESULT hr;
        std::vector<std::string> debug;
    };
    const Case cases[] = {
        {"TypeLib", SELFREG_E_TYPELIB, {}},
        {"Component Categories",
         REGDB_E_WRITEREGDB,
         {kDebugCreateScriptable, kDebugCreatePersistence}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocked);
        comtest::TempEnv env;
        comtest::WriteFile(env.Registry() + "/" + c.blocked, "x");
        g_debug.clear();
        SetDebugSink(RecordDebug);
        Library lib;
        EXPECT_EQ(lib.Call("DllRegisterServer"), c.hr);
        SetDebugSink(nullptr);
        EXPECT_EQ(g_debug, c.debug);
        // The later steps ran all the same.
        EXPECT_TRUE(registry::GetValue(ClsidKey(CLSID_Pellimor) + "\\InprocServer32"));
        EXPECT_TRUE(registry::KeyExists(ClsidKey(CLSID_Pellimor) + "\\Implemented Categories\\" +
                                        FormatGuid(CATID_SafeForInitializing)));
    }
}

TEST(PellimorSafety, OptionsTable)
{
    auto* ctl = new CPellimorCtrl;
    ComPtr<IObjectSafety> safety;
    ASSERT_EQ(ctl->QueryInterface(IID_IObjectSafety, safety.out()), S_OK);
    ctl->Release();
    const IID other = MakeGuid("{0BADC0DE-0000-4000-8000-000000000002}");

    struct Get {
        const IID* iid;
        HRESULT hr;
        std::uint32_t enabled;
    };
    const Get gets[] = {
        {&IID_IDispatch, S_OK, 1},           {&IID_IPersistStreamInit, S_OK, 2}, {&IID_IPersistPropertyBag, S_OK, 2},
        {&IID_IPersistStorage, S_OK, 2},     {&IID_IPersistMemory, S_OK, 2},     {&IID_IObjectSafety, E_NOINTERFACE, 0},
        {&other, E_NOINTERFACE, 0},
    };
    for (const Get& g : gets) {
        SCOPED_TRACE(FormatGuid(*g.iid));
        std::uint32_t supported = 99, enabled = 99;
        EXPECT_EQ(safety->GetInterfaceSafetyOptions(*g.iid, &supported, &enabled), g.hr);
        EXPECT_EQ(supported, 3u);
        EXPECT_EQ(enabled, g.enabled);
    }
    std::uint32_t x = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &x), E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &x, nullptr), E_POINTER);

    struct Set {
        const IID* iid;
        std::uint32_t mask, enabled;
        HRESULT hr;
    };
    const Set sets[] = {
        {&IID_IDispatch, 0, 0, S_OK},         {&other, 0, 0, S_OK},
        {&IID_IDispatch, 1, 1, S_OK},         {&IID_IDispatch, 1, 0, E_FAIL},
        {&IID_IDispatch, 2, 2, E_FAIL},       {&IID_IDispatch, 3, 3, E_FAIL},
        {&IID_IPersistStreamInit, 2, 2, S_OK}, {&IID_IPersistMemory, 2, 2, S_OK},
        {&IID_IPersistStreamInit, 1, 1, E_FAIL}, {&other, 1, 1, E_FAIL},
    };
    for (const Set& s : sets) {
        SCOPED_TRACE(FormatGuid(*s.iid) + " " + std::to_string(s.mask) + "/" + std::to_string(s.enabled));
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(*s.iid, s.mask, s.enabled), s.hr);
    }
}

TEST(PellimorPersistence, OnlyVersionAndExtent)
{
    auto* ctl = new CPellimorCtrl;
    ComPtr<IPersistMemory> mem;
    ASSERT_EQ(ctl->QueryInterface(IID_IPersistMemory, mem.out()), S_OK);
    std::uint32_t size = 0;
    EXPECT_EQ(mem->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(mem->IsDirty(), S_FALSE);
    ctl->SetPort(1001);  // marks the control modified, but is not persisted
    EXPECT_EQ(mem->IsDirty(), S_OK);
    unsigned char buf[12] = {};
    EXPECT_EQ(mem->Save(buf, true, sizeof buf), S_OK);
    std::uint32_t version;
    std::memcpy(&version, buf, 4);
    EXPECT_EQ(version, 0x10000u);
    EXPECT_EQ(mem->IsDirty(), S_FALSE);
    EXPECT_EQ(mem->Load(buf, 4), E_FAIL);  // damaged data is refused
    EXPECT_EQ(mem->Load(buf, sizeof buf), S_OK);
    EXPECT_EQ(ctl->GetPort(), 1001);
    ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(ctl->QueryInterface(IID_ISpecifyPropertyPages, pages.out()), S_OK);
    CAUUID ids{};
    ASSERT_EQ(pages->GetPages(&ids), S_OK);
    ASSERT_EQ(ids.cElems, 1u);
    EXPECT_EQ(ids.pElems[0], CLSID_PellimorPropPage);
    CoTaskMemFree(ids.pElems);
    ctl->Release();
}

// --- members through the simulated reader ------------------------------------------------------

namespace {
std::int64_t g_now = 0;
std::int64_t FakeClock()
{
    std::int64_t t = g_now;
    g_now += 25'400'000;  // each reading of the clock advances 25.4 ms
    return t;
}

constexpr DISPID kFields[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16};

// Writes a byte-exact card whose block comes from the given GBK fields.
void WriteRawCard(comtest::TempEnv& env, const std::string& name, const CardTextData& block)
{
    std::string raw(reinterpret_cast<const char*>(&block), sizeof block);
    comtest::WriteFile(env.Deck() + "/raw/" + name + ".bin", raw);
    comtest::WriteFile(env.Deck() + "/cards/" + name + ".ini",
                       "[Card]\nRaw=raw/" + name + ".bin\nPhoto=photos/li-anna.bmp\n");
    env.Put(name);
}

CardTextData SampleBlock()
{
    CardTextData b{};
    plat::text::SetField(b.Name, sizeof b.Name, plat::text::Utf8ToGbk("张 三  "));
    plat::text::SetField(b.Sex, sizeof b.Sex, "1");
    plat::text::SetField(b.Nation, sizeof b.Nation, "01");
    plat::text::SetField(b.Born, sizeof b.Born, "19800102");
    plat::text::SetField(b.Address, sizeof b.Address, plat::text::Utf8ToGbk("北京市 "));
    plat::text::SetField(b.IdCardNo, sizeof b.IdCardNo, "110101198001020011");
    plat::text::SetField(b.GrantDept, sizeof b.GrantDept, plat::text::Utf8ToGbk("北京市公安局 "));
    plat::text::SetField(b.UsefulLifeBegin, sizeof b.UsefulLifeBegin, "20100101");
    plat::text::SetField(b.UsefulLifeEnd, sizeof b.UsefulLifeEnd, "20300101");
    return b;
}
}  // namespace

TEST(PellimorFields, ReadThroughSimulatedReader)
{
    comtest::TempEnv env(true);
    auto* ctl = new CPellimorCtrl(LinkedReader(), FakeClock);
    // A fresh control shows nothing.
    for (DISPID id : kFields) EXPECT_EQ(ctl->FieldText(id), u"") << id;
    EXPECT_EQ(ctl->GetPort(), 1);

    env.Put("gesang-zhuoma");
    ctl->SetPort(1001);
    EXPECT_EQ(ctl->ReadCard(), U("读卡成功,读卡时间:25 ms"));
    EXPECT_EQ(ctl->FieldText(dispidNameA), U("格桑卓玛"));
    EXPECT_EQ(ctl->FieldText(dispidSex), u"2");
    EXPECT_EQ(ctl->FieldText(dispidSexL), U("女"));
    EXPECT_EQ(ctl->FieldText(dispidNation), u"04");
    EXPECT_EQ(ctl->FieldText(dispidNationL), U("藏族"));
    EXPECT_EQ(ctl->FieldText(dispidBorn), u"19950704");
    EXPECT_EQ(ctl->FieldText(dispidBornL), u"1995-07-04");
    EXPECT_EQ(ctl->FieldText(dispidCardNo), u"510104199507040629");
    EXPECT_EQ(ctl->FieldText(dispidPolice), U("成都市公安局锦江区分局"));
    EXPECT_EQ(ctl->FieldText(dispidActivity), u"2013082020230820");
    EXPECT_EQ(ctl->FieldText(dispidActivityL), u"2013-08-20-2023-08-20");
    EXPECT_TRUE(std::filesystem::exists(plat::text::Utf16ToUtf8(ctl->FieldText(dispidPhotoName))));

    // A failed read after a good one empties every field.
    env.Remove();
    EXPECT_EQ(ctl->ReadCard(), U("读卡失败,读卡时间:25 ms"));
    for (DISPID id : kFields) EXPECT_EQ(ctl->FieldText(id), u"") << id;
    ctl->Release();
}

TEST(PellimorFields, CodeAndWidthCases)
{
    comtest::TempEnv env(true);
    struct Case {
        const char* what;
        void (*edit)(CardTextData&);
        DISPID id;
        const char* expected;  // UTF-8
    };
    const Case cases[] = {
        {"NameA trims", [](CardTextData&) {}, dispidNameA, "张 三"},
        {"NameL drops spaces", [](CardTextData&) {}, dispidNameL, "张三"},
        {"Address trims", [](CardTextData&) {}, dispidAddress, "北京市"},
        {"SexL 1", [](CardTextData&) {}, dispidSexL, "男"},
        {"SexL 9", [](CardTextData& b) { plat::text::SetField(b.Sex, 4, "9"); }, dispidSexL, "未知"},
        {"SexL none", [](CardTextData& b) { plat::text::SetField(b.Sex, 4, "x"); }, dispidSexL, "未知"},
        {"NationL 01", [](CardTextData&) {}, dispidNationL, "汉族"},
        {"NationL 97", [](CardTextData& b) { plat::text::SetField(b.Nation, 6, "97"); }, dispidNationL, ""},
        {"NationL 36", [](CardTextData& b) { plat::text::SetField(b.Nation, 6, "36"); }, dispidNationL, "毛南族"},
        {"NationL 46", [](CardTextData& b) { plat::text::SetField(b.Nation, 6, "46"); }, dispidNationL, "德昂族"},
        {"NationL 56", [](CardTextData& b) { plat::text::SetField(b.Nation, 6, "56"); }, dispidNationL, "基诺族"},
        {"NationL 57", [](CardTextData& b) { plat::text::SetField(b.Nation, 6, "57"); }, dispidNationL, ""},
        {"short date", [](CardTextData& b) { plat::text::SetField(b.Born, 18, "19801"); }, dispidBornL, "1980-1-"},
        {"full-width number without NUL",
         [](CardTextData& b) { std::memset(b.IdCardNo, '7', sizeof b.IdCardNo); }, dispidCardNo,
         "77777777777777777777777777777777777777"},
        {"full-width name without NUL", [](CardTextData& b) { std::memset(b.Name, 'A', 32); }, dispidNameA,
         "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardTextData block = SampleBlock();
        c.edit(block);
        WriteRawCard(env, "t", block);
        auto* ctl = new CPellimorCtrl(LinkedReader(), FakeClock);
        ctl->SetPort(1001);
        ASSERT_EQ(ctl->ReadCard(), U("读卡成功,读卡时间:25 ms"));
        EXPECT_EQ(ctl->FieldText(c.id), U(c.expected));
        ctl->Release();
    }
}

TEST(PellimorMembers, PortLoopTimeInitAndSamId)
{
    comtest::TempEnv env(true);
    auto* ctl = new CPellimorCtrl;
    EXPECT_EQ(ctl->Init(), -1);  // no reader on port 1
    EXPECT_EQ(ctl->ReadSAMID(), u"");
    ctl->SetPort(1001);
    EXPECT_EQ(ctl->Init(), 0);
    EXPECT_EQ(ctl->ReadSAMID(), u"05.01-20240311-0012345678-2938475610");
    std::string log = comtest::ReadFile(env.Deck() + "/calls.log");
    EXPECT_NE(log.find("OpenPort 1001 = 0"), std::string::npos);
    EXPECT_NE(log.find("OpenPort 1 = -1"), std::string::npos);
    // A failing id read gives the empty text.
    comtest::WriteFile(env.Deck() + "/faults", "GetSAMIDToStr -4\n");
    EXPECT_EQ(ctl->ReadSAMID(), u"");
    ctl->Release();

    // Through dispatch: Port converts, LoopTime stays 100, NameA cannot be set and stays as read.
    comtest::TempEnv reg;
    ::setenv("HALVREST_READER_DECK", env.Deck().c_str(), 1);
    Library lib;
    ASSERT_EQ(lib.Call("DllRegisterServer"), S_OK);
    ComPtr<IDispatch> d = CreateControl();
    ASSERT_TRUE(d);
    auto put = [&](DISPID id, Variant v) {
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS p{&v, &named, 1, 1};
        return d->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr);
    };
    auto get = [&](DISPID id, std::uint16_t flags = DISPATCH_PROPERTYGET) {
        Variant r;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        EXPECT_EQ(d->Invoke(id, GUID_NULL, 0, flags, &none, &r, nullptr, nullptr), S_OK) << id;
        return r;
    };
    EXPECT_EQ(put(dispidPort, Variant(std::u16string_view(u"1001"))), S_OK);
    EXPECT_EQ(get(dispidPort).get().iVal, 1001);
    EXPECT_EQ(put(dispidPort, Variant(std::u16string_view(u"abc"))), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(get(dispidPort).get().iVal, 1001);
    EXPECT_EQ(put(dispidLoopTime, Variant(std::int16_t(5))), S_OK);
    EXPECT_EQ(get(dispidLoopTime).get().iVal, 100);
    env.Put("lin-xiaomei");
    EXPECT_EQ(get(dispidReadCard, DISPATCH_METHOD).text().substr(0, 5), U("读卡成功,"));
    std::u16string name(get(dispidNameA).text());
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(put(dispidNameA, Variant(std::u16string_view(u"X"))), CTL_E_SETNOTSUPPORTED);
    EXPECT_EQ(get(dispidNameA).text(), name);
    EXPECT_EQ(get(dispidInit, DISPATCH_METHOD).get().lVal, 0);
    // Without a Qt application the about box has nowhere to show; the call still succeeds.
    EXPECT_EQ(get(dispidAboutBox, DISPATCH_METHOD).vt(), VT_EMPTY);

    // Calls from another thread than the creator's are refused.
    HRESULT other = S_OK;
    std::thread([&] {
        Variant r;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        other = d->Invoke(dispidPort, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr);
    }).join();
    EXPECT_EQ(other, RPC_E_WRONG_THREAD);
}

TEST(PellimorMembers, CallSequencesAndSamBufferBound)
{
    static std::vector<std::string> calls;
    static int openResult = 0;
    static int samResult = 0;
    static ReaderApi fake{
        [](int p) { calls.push_back("Open " + std::to_string(p)); return openResult; },
        [](int p) { calls.push_back("Close " + std::to_string(p)); return 0; },
        [](int, int) { calls.push_back("Status"); return 0; },
        [](int, unsigned char*, int) { calls.push_back("Find"); return -11; },
        [](int, unsigned char*, int) { calls.push_back("Select"); return -12; },
        [](int, int, CardTextData*) { calls.push_back("Read"); return -12; },
        [](int, char* out, int) { std::memset(out, 'S', 128); calls.push_back("SamId"); return samResult; },
    };
    auto* ctl = new CPellimorCtrl(fake, FakeClock);
    ctl->SetPort(-1);  // sign-extended

    openResult = -1;
    calls.clear();
    EXPECT_EQ(ctl->Init(), -1);
    EXPECT_EQ(calls, (std::vector<std::string>{"Open -1"}));  // no close after a failed open
    calls.clear();
    ctl->ReadCard();
    EXPECT_EQ(calls, (std::vector<std::string>{"Open -1", "Close -1"}));
    calls.clear();
    EXPECT_EQ(ctl->ReadSAMID(), u"");
    EXPECT_EQ(calls, (std::vector<std::string>{"Open -1", "Close -1"}));
    openResult = 0;
    calls.clear();
    ctl->ReadCard();
    EXPECT_EQ(calls, (std::vector<std::string>{"Open -1", "Status", "Find", "Select", "Read", "Close -1"}));
    // An id filling the whole buffer without NUL stays within the 128 bytes.
    EXPECT_EQ(ctl->ReadSAMID(), std::u16string(128, u'S'));
    // A failing id read discards what it left in the buffer.
    samResult = -4;
    calls.clear();
    EXPECT_EQ(ctl->ReadSAMID(), u"");
    EXPECT_EQ(calls, (std::vector<std::string>{"Open -1", "SamId", "Close -1"}));
    ctl->Release();
}
