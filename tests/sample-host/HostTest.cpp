// Tamblin's form: which property lands in which box, the message boxes, a bad port text, a missing
// registration, and a full read through the registered control and the simulated reader.
#include <dlfcn.h>
#include <vector>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <gtest/gtest.h>

#include "activex/PellimorIds.h"
#include "activex/PellimorWidgets.h"
#include "platform/text/Encoding.h"
#include "sample-host/Form1.h"
#include "tests/platform/com/ComTestEnv.h"

using namespace plat::com;
using namespace tamblin;

namespace {

struct Box {
    QString kind, title, text;
};

class RecordingSink : public MessageSink {
public:
    void Information(const QString& title, const QString& text) override { boxes.push_back({"info", title, text}); }
    void Plain(const QString& text) override { boxes.push_back({"plain", "", text}); }
    void Error(const QString& title, const QString& text) override { boxes.push_back({"error", title, text}); }
    std::vector<Box> boxes;
};

// A control that answers every property with "P<dispid>" and ReadCard with "R", recording the calls.
class FakeControl final : public IDispatch {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the test's stack
    HRESULT GetTypeInfoCount(std::uint32_t* n) override { *n = 0; return S_OK; }
    HRESULT GetTypeInfo(std::uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, const OLECHAR* const*, std::uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, const IID&, LCID, std::uint16_t flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                   std::uint32_t*) override
    {
        calls.push_back(id);
        std::u16string text = id == pellimor::dispidReadCard ? u"R" : u"P" + plat::text::Utf8ToUtf16(std::to_string(id));
        if (flags & DISPATCH_PROPERTYPUT) return S_OK;
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(text);
        return S_OK;
    }
    ULONG refs = 1;
    std::vector<DISPID> calls;
};

struct Registered {
    void* lib = ::dlopen(comtest::PellimorPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    Registered()
    {
        auto reg = reinterpret_cast<DllRegisterServerFn>(::dlsym(lib, "DllRegisterServer"));
        EXPECT_TRUE(reg && reg() == S_OK);
    }
};

}  // namespace

TEST(Tamblin, ReadCardFillsBoxesByDispid)
{
    // The fake outlives the form, which releases it when it goes.
    FakeControl fake;
    RecordingSink sink;
    Form1 form(sink);
    fake.AddRef();
    form.SetControl(ComPtr<IDispatch>::Attach(&fake));
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(form.Button(i)->isEnabled());
    form.Button(4)->click();
    EXPECT_EQ(fake.calls, (std::vector<DISPID>{18, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 16, 11}));
    const std::pair<const char*, const char*> expected[] = {
        {"Text16", "R"},    {"Text1", "P1"},   {"Text2", "P2"},   {"Text3", "P3"},   {"Text4", "P4"},
        {"Text5", "P5"},    {"Text6", "P6"},   {"Text7", "P7"},   {"Text8", "P8"},   {"Text9", "P9"},
        {"Text10", "P10"},  {"Text11", "P12"}, {"Text12", "P13"}, {"Text13", "P16"}, {"Text17", "P11"},
    };
    for (auto& [box, text] : expected) EXPECT_EQ(form.Box(box)->text(), text) << box;
    EXPECT_TRUE(sink.boxes.empty());
}

TEST(Tamblin, NotRegisteredSaysSoAndKeepsButtonsDisabled)
{
    comtest::TempEnv env;
    RecordingSink sink;
    Form1 form(sink);
    EXPECT_FALSE(form.CreateControl());
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].kind, "error");
    EXPECT_TRUE(sink.boxes[0].text.contains("Class not registered")) << sink.boxes[0].text.toStdString();
    for (int i = 1; i <= 4; ++i) EXPECT_FALSE(form.Button(i)->isEnabled());
}

TEST(Tamblin, WithRegisteredControlAndSimulatedReader)
{
    comtest::TempEnv env(true);
    Registered reg;
    RecordingSink sink;
    Form1 form(sink);
    ASSERT_TRUE(form.CreateControl());
    EXPECT_EQ(form.Box("Text14")->text(), "1");

    // Port 1 has no reader.
    form.Button(2)->click();
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].kind, "info");
    EXPECT_EQ(sink.boxes[0].title, QStringLiteral("系统提示"));
    EXPECT_EQ(sink.boxes[0].text, QStringLiteral("返回值为:-1"));

    // Reading before any good read: failure text and empty boxes.
    form.Button(4)->click();
    EXPECT_TRUE(form.Box("Text16")->text().startsWith(QStringLiteral("读卡失败,读卡时间:")));
    EXPECT_TRUE(form.Box("Text1")->text().isEmpty());

    // Port texts that do not convert show the run-time's error and keep the port.
    struct Case {
        const char* text;
        const char* error;  // empty: accepted
    };
    for (const Case& c : {Case{"abc", "Type mismatch"}, Case{"70000", "Overflow"}, Case{"", "Type mismatch"},
                          Case{" 1001 ", ""}}) {
        SCOPED_TRACE(c.text);
        sink.boxes.clear();
        form.Box("Text14")->setText(c.text);
        form.Button(1)->click();
        if (*c.error) {
            ASSERT_EQ(sink.boxes.size(), 1u);
            EXPECT_EQ(sink.boxes[0].kind, "error");
            EXPECT_TRUE(sink.boxes[0].text.contains(c.error)) << sink.boxes[0].text.toStdString();
        } else {
            EXPECT_TRUE(sink.boxes.empty());
        }
    }

    // Port 1001 now: the module's id and a full card.
    sink.boxes.clear();
    form.Button(3)->click();
    ASSERT_EQ(sink.boxes.size(), 1u);
    EXPECT_EQ(sink.boxes[0].kind, "plain");
    EXPECT_EQ(sink.boxes[0].text, "05.01-20240311-0012345678-2938475610");

    env.Put("gesang-zhuoma");
    form.Button(4)->click();
    EXPECT_TRUE(form.Box("Text16")->text().startsWith(QStringLiteral("读卡成功,读卡时间:")));
    EXPECT_EQ(form.Box("Text1")->text(), QStringLiteral("格桑卓玛"));
    EXPECT_EQ(form.Box("Text4")->text(), QStringLiteral("女"));
    EXPECT_EQ(form.Box("Text6")->text(), QStringLiteral("藏族"));
    EXPECT_EQ(form.Box("Text8")->text(), "1995-07-04");
    EXPECT_EQ(form.Box("Text10")->text(), "510104199507040629");
    EXPECT_EQ(form.Box("Text12")->text(), "2013-08-20-2023-08-20");
    EXPECT_EQ(form.Box("Text17")->text(), QStringLiteral("成都市公安局锦江区分局"));
    for (const char* box : {"Text1", "Text2", "Text3", "Text4", "Text5", "Text6", "Text7", "Text8", "Text9", "Text10",
                            "Text11", "Text12", "Text13", "Text17"})
        EXPECT_FALSE(form.Box(box)->text().isEmpty()) << box;
}

TEST(PellimorWidgets, DrawingAndAboutBox)
{
    QImage img(101, 51, QImage::Format_RGB32);
    img.fill(Qt::red);
    {
        QPainter p(&img);
        pellimor::PellimorView::Draw(p, img.rect());
    }
    EXPECT_EQ(img.pixelColor(0, 0), QColor(Qt::white));    // corner outside the ellipse: white fill
    EXPECT_EQ(img.pixelColor(50, 25), QColor(Qt::white));  // inside
    EXPECT_EQ(img.pixelColor(0, 25), QColor(Qt::black));   // the ellipse touches the left side
    EXPECT_EQ(img.pixelColor(50, 0), QColor(Qt::black));   // and the top

    std::unique_ptr<QDialog> about(pellimor::CreateAboutBox());
    EXPECT_EQ(about->windowTitle(), "About Pellimor Control");
    bool found = false;
    for (auto* l : about->findChildren<QLabel*>()) found |= l->text() == QStringLiteral("第二代居民身份证通用读卡控件");
    EXPECT_TRUE(found);
    std::unique_ptr<QWidget> page(pellimor::CreatePropertyPage());
    EXPECT_EQ(page->windowTitle(), "General");
}
