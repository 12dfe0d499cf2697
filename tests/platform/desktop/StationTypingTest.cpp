// The station's typing object on a real X server: automatic input at configured positions and a hot key.
#include "card-app/Clock.h"
#include "card-app/InputPage.h"
#include "platform/desktop/X11Desktop.h"
#include "platform/text/Encoding.h"

#include <QApplication>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <array>
#include <cstdlib>

using namespace halvrest;

namespace {

const char* TestDisplayName()
{
    const char* d = std::getenv("HALVREST_TEST_DISPLAY");
    return d && *d ? d : nullptr;
}

// The target window lives in this process: every wait runs its event loop.
struct PumpingClock : Clock {
    void Wait(int ms) override { QTest::qWait(ms); }
};

struct TargetWindow : QWidget {
    std::array<QLineEdit*, 5> edits{};
    TargetWindow()
    {
        setWindowTitle(QStringLiteral("办证登记表"));
        auto* l = new QVBoxLayout(this);
        for (auto*& e : edits) l->addWidget(e = new QLineEdit(this));
        resize(320, 200);
    }
};

CardTextData Card()
{
    CardTextData c{};
    auto set = [](char* f, std::size_t w, const char* v) { plat::text::SetField(f, w, plat::text::Utf8ToGbk(v)); };
    set(c.Name, sizeof c.Name, "李四");
    set(c.Sex, sizeof c.Sex, "2");
    set(c.Nation, sizeof c.Nation, "01");
    set(c.Born, sizeof c.Born, "19900315");
    set(c.Address, sizeof c.Address, "上海市浦东新区世纪大道100号");
    set(c.IdCardNo, sizeof c.IdCardNo, "31011519900315002X");
    return c;
}

}  // namespace

TEST(StationTyping, AutomaticInputAndHotKeyOnARealDisplay)
{
    if (!TestDisplayName()) GTEST_SKIP() << "HALVREST_TEST_DISPLAY is not set";
    std::string error;
    auto desktop = plat::desktop::X11Desktop::Open(TestDisplayName(), &error);
    auto keys = plat::desktop::X11HotKeys::Open(TestDisplayName(), &error);
    ASSERT_TRUE(desktop && keys) << error;
    desktop->SetSleep([](int ms) { QTest::qWait(ms); });

    QTemporaryDir dir;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("typing"));
    db.setDatabaseName(dir.filePath(QStringLiteral("t.db")));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("create table ManInput (name integer, tab integer, sec_tab integer)"));
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(q.exec(QStringLiteral("insert into ManInput values (%1, %2, 2)").arg(i).arg(0x6F + i)));
    ASSERT_TRUE(q.exec("create table IDCardInput (WinName varchar(49), InputPosition integer, ProjectName varchar(20), "
                       "ProjectSerial integer, RowCh integer, RowChName varchar(20), TabTime integer, InputTime integer)"));
    ASSERT_TRUE(q.exec("insert into IDCardInput values ('办证登记表', 1, '姓名', 1, 9, 'Tab', 100, 80), "
                       "('办证登记表', 3, '民族', 3, 9, 'Tab', 100, 80), ('办证登记表', 4, '家庭住址', 7, 9, 'Tab', 100, 80)"));

    TargetWindow target;
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    target.edits[0]->setFocus();

    {
        PumpingClock clock;
        CPageInput input(db, desktop.get(), desktop.get(), keys.get(), &clock);
        input.Card = Card();
        input.AutoInput();
        EXPECT_EQ(input.TargetWindow, plat::desktop::WindowId(target.winId()));
        // The typed keys arrive through the X server: wait until the last field is complete.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return target.edits[3]->text() == QStringLiteral("上海市浦东新区世纪大道100号"); }, 10000));
        EXPECT_EQ(target.edits[0]->text(), QStringLiteral("李四"));
        EXPECT_EQ(target.edits[1]->text(), QString());
        EXPECT_EQ(target.edits[2]->text(), QStringLiteral("汉"));
        EXPECT_EQ(target.edits[3]->text(), QStringLiteral("上海市浦东新区世纪大道100号"));

        // Manual mode: Ctrl+F6 (hot key 6) types the ID number where the focus stands.
        input.Arm(Card());
        ASSERT_TRUE(input.RegisterErrors()[5].isEmpty()) << input.RegisterErrors()[5].toStdString();
        target.edits[4]->setFocus();
        xcb_connection_t* c = xcb_connect(TestDisplayName(), nullptr);
        xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c);
        xcb_keycode_t* ctrl = xcb_key_symbols_get_keycode(syms, XK_Control_L);
        xcb_keycode_t* f6 = xcb_key_symbols_get_keycode(syms, XK_F6);
        ASSERT_TRUE(ctrl && f6);
        for (auto [type, kc] : {std::pair{XCB_KEY_PRESS, ctrl[0]}, {XCB_KEY_PRESS, f6[0]}, {XCB_KEY_RELEASE, f6[0]},
                                {XCB_KEY_RELEASE, ctrl[0]}})
            xcb_test_fake_input(c, std::uint8_t(type), kc, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // processed before we hang up
        free(ctrl);
        free(f6);
        xcb_key_symbols_free(syms);
        xcb_disconnect(c);
        EXPECT_TRUE(QTest::qWaitFor([&] { return target.edits[4]->text().size() == 18; }, 10000));
        EXPECT_EQ(target.edits[4]->text(), QStringLiteral("31011519900315002X"));
        input.Disarm();
    }
    db.close();
}
