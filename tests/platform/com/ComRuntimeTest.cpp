// The COM runtime: GUID text, BSTR and VARIANT conversions, the registry and activation errors.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Registry.h"
#include "tests/platform/com/ComTestEnv.h"

using namespace plat::com;

TEST(ComGuid, ParseAndFormatRoundTrip)
{
    for (const char* text : {"{E6E0A751-541A-4855-9A8D-35EB7122C950}", "{00000000-0000-0000-C000-000000000046}",
                             "{7dd95801-9882-11cf-9fa9-00aa006c42c4}"}) {
        auto g = ParseGuid(text);
        ASSERT_TRUE(g) << text;
        std::string upper(text);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(FormatGuid(*g), upper);
        EXPECT_EQ(ParseGuid(FormatGuid(*g)), g);
    }
    constexpr GUID k = MakeGuid("{15B9F1CD-5126-425A-8BCE-02F3B8EE8B41}");
    EXPECT_EQ(k.Data1, 0x15B9F1CDu);
    EXPECT_EQ(k.Data4[7], 0x41);
    for (const char* bad : {"", "E6E0A751-541A-4855-9A8D-35EB7122C950", "{E6E0A751-541A-4855-9A8D-35EB7122C95}",
                            "{E6E0A751-541A-4855-9A8D-35EB7122C95G}", "{E6E0A751x541A-4855-9A8D-35EB7122C950}"})
        EXPECT_FALSE(ParseGuid(bad)) << bad;
}

TEST(ComBstr, LengthPrefixAndEmbeddedNul)
{
    BSTR s = SysAllocStringLen(u"ab\0cd", 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 5u);
    EXPECT_EQ(BstrView(s), std::u16string_view(u"ab\0cd", 5));
    EXPECT_EQ(s[5], u'\0');
    SysFreeString(s);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_TRUE(BstrView(nullptr).empty());
    SysFreeString(nullptr);
}

TEST(ComVariant, ChangeTypeTable)
{
    struct Case {
        Variant in;
        VARTYPE to;
        HRESULT hr;
        std::int32_t number;     // I2 / I4 / BOOL result
        std::u16string text;     // BSTR result
    };
    const Case cases[] = {
        {Variant(std::u16string_view(u"1")), VT_I2, S_OK, 1, {}},
        {Variant(std::u16string_view(u" 3 ")), VT_I2, S_OK, 3, {}},
        {Variant(std::u16string_view(u"+7")), VT_I2, S_OK, 7, {}},
        {Variant(std::u16string_view(u"-32768")), VT_I2, S_OK, -32768, {}},
        {Variant(std::u16string_view(u"32767")), VT_I2, S_OK, 32767, {}},
        {Variant(std::u16string_view(u"32768")), VT_I2, DISP_E_OVERFLOW, 0, {}},
        {Variant(std::u16string_view(u"70000")), VT_I2, DISP_E_OVERFLOW, 0, {}},
        {Variant(std::u16string_view(u"99999999999999999999")), VT_I2, DISP_E_OVERFLOW, 0, {}},
        {Variant(std::u16string_view(u"abc")), VT_I2, DISP_E_TYPEMISMATCH, 0, {}},
        {Variant(std::u16string_view(u"")), VT_I2, DISP_E_TYPEMISMATCH, 0, {}},
        {Variant(std::u16string_view(u"1 2")), VT_I2, DISP_E_TYPEMISMATCH, 0, {}},
        {Variant(std::u16string_view(u"-")), VT_I2, DISP_E_TYPEMISMATCH, 0, {}},
        {Variant(std::int32_t(70000)), VT_I2, DISP_E_OVERFLOW, 0, {}},
        {Variant(std::int32_t(-5)), VT_I2, S_OK, -5, {}},
        {Variant::Bool(true), VT_I2, S_OK, -1, {}},
        {Variant(), VT_I2, S_OK, 0, {}},
        {Variant::Error(E_FAIL), VT_I2, DISP_E_TYPEMISMATCH, 0, {}},
        {Variant(std::int16_t(-12)), VT_BSTR, S_OK, 0, u"-12"},
        {Variant(std::u16string_view(u"x")), VT_BSTR, S_OK, 0, u"x"},
        {Variant(std::u16string_view(u"70000")), VT_I4, S_OK, 70000, {}},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        Variant out(std::int16_t(4242));
        HRESULT hr = VariantChangeType(&out, &c.in.get(), 0, c.to);
        EXPECT_EQ(hr, c.hr);
        if (Failed(hr)) {
            EXPECT_EQ(out.vt(), VT_I2);  // untouched
            EXPECT_EQ(out.get().iVal, 4242);
            continue;
        }
        ASSERT_EQ(out.vt(), c.to);
        if (c.to == VT_I2) { EXPECT_EQ(out.get().iVal, c.number); }
        if (c.to == VT_I4) { EXPECT_EQ(out.get().lVal, c.number); }
        if (c.to == VT_BSTR) { EXPECT_EQ(out.text(), c.text); }
    }
}

TEST(ComRegistry, ValuesSurviveAndKeysAreConfined)
{
    comtest::TempEnv env;
    ASSERT_EQ(registry::SetValue("A\\B/C", "", "line1\nline2=x\\y"), S_OK);
    ASSERT_EQ(registry::SetValue("A\\B\\C", "na=me", "v"), S_OK);
    EXPECT_EQ(registry::GetValue("A/B/C"), "line1\nline2=x\\y");
    EXPECT_EQ(registry::GetValue("A/B/C", "na=me"), "v");
    EXPECT_FALSE(registry::GetValue("A/B/C", "other"));
    EXPECT_EQ(registry::SubKeys("A\\B"), std::vector<std::string>{"C"});
    for (const char* bad : {"..", "A\\..\\..\\x", "", "A\\\\B", "A\\values"})
        EXPECT_EQ(registry::SetValue(bad, "", "v"), REGDB_E_WRITEREGDB) << bad;
    EXPECT_EQ(registry::DeleteKey("A\\B"), S_OK);
    EXPECT_FALSE(registry::KeyExists("A\\B\\C"));
    EXPECT_TRUE(registry::KeyExists("A"));
    EXPECT_EQ(registry::DeleteKey("A\\missing"), S_OK);
    // No temporary files are left beside the values.
    for (auto& e : std::filesystem::recursive_directory_iterator(env.Registry()))
        EXPECT_TRUE(e.is_directory() || e.path().filename() == "values") << e.path();
}

TEST(ComActivation, ErrorsTable)
{
    comtest::TempEnv env;
    const CLSID unknown = MakeGuid("{0BADC0DE-0000-4000-8000-000000000001}");
    const std::string key = "CLSID\\" + FormatGuid(unknown) + "\\InprocServer32";

    // A group-writable copy of the control library, and a library that exports nothing.
    std::string writable = env.Registry() + "/writable.so";
    std::filesystem::copy_file(comtest::PellimorPath(), writable);
    ::chmod(writable.c_str(), 0775);
    std::string linked = env.Registry() + "/linked.so";
    std::filesystem::create_symlink(comtest::PellimorPath(), linked);

    struct Case {
        const char* what;
        std::string path;  // empty: not registered
        HRESULT hr;
    };
    const Case cases[] = {
        {"not registered", "", REGDB_E_CLASSNOTREG},
        {"unknown class", comtest::PellimorPath(), CLASS_E_CLASSNOTAVAILABLE},
        {"missing export", comtest::BinDir() + "/libcom_test_noexport.so", CO_E_ERRORINDLL},
        {"relative path", "bin/libPellimor.so", CO_E_DLLNOTFOUND},
        {"missing file", env.Registry() + "/none.so", CO_E_DLLNOTFOUND},
        {"writable by others", writable, CO_E_DLLNOTFOUND},
        {"symbolic link to a good library", linked, CO_E_DLLNOTFOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        registry::DeleteKey("CLSID");
        if (!c.path.empty()) { ASSERT_EQ(registry::SetValue(key, "", c.path), S_OK); }
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), c.hr);
        EXPECT_EQ(out, nullptr);
    }
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(u"No.Such.1", nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), CO_E_CLASSSTRING);
    EXPECT_TRUE(CheckServerPath(comtest::PellimorPath()).empty());
    EXPECT_FALSE(CheckServerPath(writable).empty());
    EXPECT_FALSE(CheckServerPath(linked).empty());
}

// The registered file is checked and loaded as it stands at every activation, whatever was loaded
// under its name before.
TEST(ComActivation, LibraryReplacedAfterRegistrationIsRefused)
{
    comtest::TempEnv env;
    const CLSID clsid = MakeGuid("{0BADC0DE-0000-4000-8000-000000000002}");
    const std::string lib = env.Registry() + "/lib.so";
    std::filesystem::copy_file(comtest::BinDir() + "/libcom_test_noexport.so", lib);
    ::chmod(lib.c_str(), 0755);
    ASSERT_EQ(registry::SetValue("CLSID\\" + FormatGuid(clsid) + "\\InprocServer32", "", lib), S_OK);
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), CO_E_ERRORINDLL);

    // Replaced by another library: that file is the one loaded (it has no such class), not the one
    // loaded before under the same name.
    const std::string swap = env.Registry() + "/swap.so";
    std::filesystem::copy_file(comtest::PellimorPath(), swap);
    ::chmod(swap.c_str(), 0755);
    ASSERT_EQ(::rename(swap.c_str(), lib.c_str()), 0);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), CLASS_E_CLASSNOTAVAILABLE);
    // Replaced by one others can write: refused.
    std::filesystem::copy_file(comtest::BinDir() + "/libcom_test_noexport.so", swap);
    ::chmod(swap.c_str(), 0775);
    ASSERT_EQ(::rename(swap.c_str(), lib.c_str()), 0);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), CO_E_DLLNOTFOUND);
    EXPECT_EQ(out, nullptr);
    // A library the loader would reach through a link is refused by the loading call itself.
    std::string why;
    std::filesystem::create_symlink(comtest::PellimorPath(), env.Registry() + "/l.so");
    EXPECT_EQ(LoadTrustedLibrary(env.Registry() + "/l.so", &why), nullptr);
    EXPECT_NE(why.find("symbolic link"), std::string::npos) << why;
}

TEST(ComRegistry, UntrustedRootsAndKeyFoldersAreNotRead)
{
    comtest::TempEnv env;
    ASSERT_EQ(registry::SetValue("CLSID\\K", "", "v"), S_OK);
    ASSERT_EQ(registry::GetValue("CLSID\\K"), "v");
    struct stat st {};
    ASSERT_EQ(::stat((env.Registry() + "/CLSID/K/values").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A group-writable root: nothing is read from it and nothing written to it.
    ::chmod(env.Registry().c_str(), 0770);
    EXPECT_FALSE(registry::GetValue("CLSID\\K"));
    EXPECT_FALSE(registry::KeyExists("CLSID"));
    EXPECT_EQ(registry::SetValue("CLSID\\K", "", "w"), REGDB_E_WRITEREGDB);
    EXPECT_FALSE(registry::CheckRoot().empty());
    ::chmod(env.Registry().c_str(), 0700);
    EXPECT_TRUE(registry::CheckRoot().empty());
    EXPECT_EQ(registry::GetValue("CLSID\\K"), "v");

    // A key folder others can write, or one that is a link, is not read either.
    ::chmod((env.Registry() + "/CLSID").c_str(), 0777);
    EXPECT_FALSE(registry::GetValue("CLSID\\K"));
    ::chmod((env.Registry() + "/CLSID").c_str(), 0700);
    const std::string elsewhere = comtest::MakeTempDir("comreg-other");
    ::chmod(elsewhere.c_str(), 0700);
    comtest::WriteFile(elsewhere + "/values", "=planted\n");
    ::chmod((elsewhere + "/values").c_str(), 0600);
    std::filesystem::create_directory_symlink(elsewhere, env.Registry() + "/Linked");
    EXPECT_FALSE(registry::GetValue("Linked"));
    std::filesystem::remove_all(elsewhere);
}

TEST(ComRegistry, NoRootWithoutAnyOfTheVariables)
{
    comtest::TempEnv env;
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = xdg ? xdg : "";
    ::unsetenv("HALVREST_COM_REGISTRY");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    std::string why;
    EXPECT_FALSE(registry::Root(&why));
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "HALVREST_COM_REGISTRY"})
        EXPECT_NE(why.find(name), std::string::npos) << why;
    EXPECT_EQ(registry::SetValue("CLSID\\K", "", "v"), REGDB_E_WRITEREGDB);
    EXPECT_FALSE(registry::GetValue("CLSID\\K"));
    EXPECT_FALSE(registry::CheckRoot().empty());
    if (home) ::setenv("HOME", savedHome.c_str(), 1);
    if (xdg) ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    ::setenv("HALVREST_COM_REGISTRY", env.Registry().c_str(), 1);
}

TEST(ComDispatch, TableLookupAndCallChecks)
{
    static const DispatchMember members[] = {
        {1, u"Name", MemberKind::Property, VT_BSTR, false},
        {2, u"Port", MemberKind::Property, VT_I2, true},
        {3, u"Go", MemberKind::Method, VT_I4, false},
    };
    static const DispatchTable table{nullptr, GUID_NULL, "_D", "", members, 3};
    const OLECHAR* names[] = {u"port"};
    DISPID id = 0;
    EXPECT_EQ(TableGetIDsOfNames(table, names, 1, &id), S_OK);
    EXPECT_EQ(id, 2);
    const OLECHAR* unknown[] = {u"Nope"};
    EXPECT_EQ(TableGetIDsOfNames(table, unknown, 1, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    struct Handler : DispatchHandler {
        std::int16_t port = 0;
        HRESULT GetProperty(const DispatchMember&, VARIANT* r) override { r->vt = VT_I2; r->iVal = port; return S_OK; }
        HRESULT PutProperty(const DispatchMember&, const VARIANT& v) override { port = v.iVal; return S_OK; }
        HRESULT CallMethod(const DispatchMember&, VARIANT* r) override { r->vt = VT_I4; r->lVal = 9; return S_OK; }
    } h;
    Variant arg(std::u16string_view(u"12"));
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&arg, &named, 1, 1};
    EXPECT_EQ(TableInvoke(table, h, 2, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr), S_OK);
    EXPECT_EQ(h.port, 12);
    EXPECT_EQ(TableInvoke(table, h, 1, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr), CTL_E_SETNOTSUPPORTED);
    EXPECT_EQ(TableInvoke(table, h, 7, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
    DISPPARAMS oneArg{&arg, nullptr, 1, 0};
    EXPECT_EQ(TableInvoke(table, h, 3, DISPATCH_METHOD, &oneArg, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    Variant r;
    EXPECT_EQ(TableInvoke(table, h, 3, DISPATCH_METHOD, nullptr, &r, nullptr), S_OK);
    EXPECT_EQ(r.get().lVal, 9);
}

TEST(ComCategories, DescriptionStaysWithinItsArray)
{
    comtest::TempEnv env;
    ComPtr<ICatRegister> cr;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                               cr.out()),
              S_OK);
    // The first description fills all 128 characters without a NUL; the next entry follows it.
    CATEGORYINFO infos[2] = {};
    infos[0].catid = MakeGuid("{0BADC0DE-0000-4000-8000-000000000010}");
    infos[0].lcid = 0x409;
    std::fill(std::begin(infos[0].szDescription), std::end(infos[0].szDescription), u'A');
    infos[1].catid = MakeGuid("{4B4B4B4B-4B4B-4B4B-4B4B-4B4B4B4B4B4B}");
    infos[1].lcid = 0x409;
    infos[1].szDescription[0] = u'B';
    ASSERT_EQ(cr->RegisterCategories(2, infos), S_OK);
    EXPECT_EQ(registry::GetValue("Component Categories\\" + FormatGuid(infos[0].catid), "409"), std::string(128, 'A'));
    EXPECT_EQ(registry::GetValue("Component Categories\\" + FormatGuid(infos[1].catid), "409"), "B");
}
