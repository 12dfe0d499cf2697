// The X11 layer under a real X server: typing Chinese text, the window list, hot-key grabs.
#include "platform/desktop/X11Desktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace plat::desktop;

namespace {

const char* TestDisplay()
{
    const char* d = std::getenv("HALVREST_TEST_DISPLAY");
    return d && *d ? d : nullptr;
}

#define REQUIRE_DISPLAY()                                                    \
    do {                                                                     \
        if (!TestDisplay()) GTEST_SKIP() << "HALVREST_TEST_DISPLAY is not set"; \
    } while (0)

// Runs the Qt event loop until cond holds or the deadline passes.
template <typename Cond>
bool PumpUntil(Cond cond, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return cond();
}

}  // namespace

TEST(VirtualKeys, TableRoundTrips)
{
    struct Case {
        int vk;
        std::uint32_t sym;
    } cases[] = {{9, XK_Tab},   {13, XK_Return}, {'0', XK_0}, {'9', XK_9},  {'A', XK_a},
                 {'Z', XK_z},   {112, XK_F1},    {123, XK_F12}, {0x25, XK_Left}};
    for (const Case& c : cases) {
        EXPECT_EQ(VirtualKeyToKeysym(c.vk), c.sym) << c.vk;
        EXPECT_EQ(KeysymToVirtualKey(c.sym), c.vk) << c.vk;
    }
    EXPECT_EQ(VirtualKeyToKeysym(0xFF), 0u);
    EXPECT_EQ(CharToKeysym(U'a'), std::uint32_t('a'));
    EXPECT_EQ(CharToKeysym(U'张'), 0x01000000u | 0x5F20u);
}

TEST(X11Desktop, NoDisplayIsAnErrorNotACrash)
{
    std::string error;
    EXPECT_EQ(X11Desktop::Open(":9999", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(X11Desktop, TypesChineseTextIntoAQtWindow)
{
    REQUIRE_DISPLAY();
    std::string error;
    auto desktop = X11Desktop::Open(TestDisplay(), &error);
    ASSERT_TRUE(desktop) << error;

    QWidget window;
    const QString title = QStringLiteral("录入测试窗口 typing");
    window.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit(&window);
    auto* second = new QLineEdit(&window);
    layout->addWidget(first);
    layout->addWidget(second);
    window.resize(300, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Found by title in the window list, raised, then the active window.
    WindowId id = 0;
    ASSERT_TRUE(PumpUntil([&] {
        for (const WindowInfo& w : desktop->TopLevelWindows())
            if (QString::fromStdString(w.title) == title) id = w.id;
        return id != 0;
    }));
    EXPECT_EQ(id, WindowId(window.winId()));
    ASSERT_TRUE(desktop->Raise(id));
    ASSERT_TRUE(PumpUntil([&] { return desktop->ActiveWindow() == id && window.isActiveWindow(); }));
    first->setFocus();

    // The typist blocks while it waits for clients to read the new key map, so it runs beside the event loop.
    const std::string text = "张三丰 Ab-12，北京市朝阳区";
    std::atomic<int> done{0};
    std::thread typer([&] {
        bool ok = desktop->GetcurAuto(text, id) && desktop->Chfocus(9) && desktop->Getcur("第二栏");
        done = ok ? 1 : -1;
    });
    PumpUntil([&] { return done != 0 && second->text() == QStringLiteral("第二栏"); });
    typer.join();
    EXPECT_EQ(done, 1) << desktop->LastError();
    EXPECT_EQ(first->text().toStdString(), text);
    EXPECT_EQ(second->text(), QStringLiteral("第二栏"));
}

TEST(X11HotKeys, GrabbedKeyReportsAndATakenKeyIsRefused)
{
    REQUIRE_DISPLAY();
    std::string error;
    auto keys = X11HotKeys::Open(TestDisplay(), &error);
    auto other = X11HotKeys::Open(TestDisplay(), &error);
    ASSERT_TRUE(keys && other) << error;

    int firedId = 0;
    unsigned firedMods = 0;
    int firedVk = 0;
    keys->SetHandler([&](int id, unsigned mods, int vk) {
        firedId = id;
        firedMods = mods;
        firedVk = vk;
    });
    ASSERT_TRUE(keys->Register(7, ModCtrl, 0x78 /* F9 */, &error)) << error;

    // The same combination is held: a second client gets an error, and keeps running.
    std::string refused;
    EXPECT_FALSE(other->Register(1, ModCtrl, 0x78, &refused));
    EXPECT_FALSE(refused.empty());
    // A key nobody holds is fine for the second client.
    EXPECT_TRUE(other->Register(2, ModCtrl | ModShift, 0x78, &error)) << error;

    // Press Ctrl+F9 through XTEST and let the first registrar see it.
    xcb_connection_t* c = xcb_connect(TestDisplay(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c);
    xcb_keycode_t* ctrl = xcb_key_symbols_get_keycode(syms, XK_Control_L);
    xcb_keycode_t* f9 = xcb_key_symbols_get_keycode(syms, XK_F9);
    ASSERT_TRUE(ctrl && f9);
    for (auto [type, kc] : {std::pair{XCB_KEY_PRESS, ctrl[0]}, {XCB_KEY_PRESS, f9[0]}, {XCB_KEY_RELEASE, f9[0]},
                            {XCB_KEY_RELEASE, ctrl[0]}})
        xcb_test_fake_input(c, std::uint8_t(type), kc, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // processed before we hang up
    free(ctrl);
    free(f9);
    xcb_key_symbols_free(syms);

    pollfd pfd{keys->EventFd(), POLLIN, 0};
    for (int i = 0; i < 50 && firedId == 0; ++i) {
        poll(&pfd, 1, 100);
        keys->ProcessEvents();
    }
    xcb_disconnect(c);
    EXPECT_EQ(firedId, 7);
    EXPECT_EQ(firedMods, unsigned(ModCtrl));
    EXPECT_EQ(firedVk, 0x78);

    // Released by the first client, the key can be taken by the second.
    keys->Unregister(7);
    EXPECT_TRUE(other->Register(1, ModCtrl, 0x78, &error)) << error;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!TestDisplay()) return RUN_ALL_TESTS();
    setenv("DISPLAY", TestDisplay(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        std::string dir = "/tmp/halvrest-test-rt-" + std::to_string(getuid());
        mkdir(dir.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
