// Typing card fields into other windows: CPageInput with a fake desktop, and the set-up dialog.
#include "card-app/InputPage.h"

#include "card-app/Clock.h"
#include "ReadingsTestDb.h"
#include "card-app/SysTem.h"
#include "platform/text/Encoding.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSqlQuery>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace halvrest;
using plat::desktop::WindowId;
using plat::desktop::WindowInfo;
using readings_test::MessageRecorder;
using readings_test::TestDb;

namespace {

// Records every keystroke, raise and pause in one log.
struct FakeDesktop : plat::desktop::Typist, plat::desktop::WindowList {
    std::vector<WindowInfo> windows;
    WindowId active = 0;
    bool raiseActivates = true;
    int typedBeforeFocusLoss = -1;  // after this many texts another window takes the focus
    int listCalls = 0;
    std::vector<std::string> log;

    bool Getcur(const std::string& text) override
    {
        log.push_back("type:" + text);
        return true;
    }
    bool GetcurAuto(const std::string& text, WindowId w) override
    {
        log.push_back("auto:" + std::to_string(w) + ":" + text);
        if (--typedBeforeFocusLoss == 0) {
            active = 999;  // another program takes the focus and keeps it
            raiseActivates = false;
        }
        return true;
    }
    bool Chfocus(int vk) override
    {
        log.push_back("key:" + std::to_string(vk));
        return true;
    }
    std::vector<WindowInfo> TopLevelWindows() override
    {
        ++listCalls;
        return windows;
    }
    WindowId ActiveWindow() override { return active; }
    std::string WindowTitle(WindowId w) override
    {
        for (const WindowInfo& i : windows)
            if (i.id == w) return i.title;
        return {};
    }
    bool Raise(WindowId w) override
    {
        log.push_back("raise:" + std::to_string(w));
        if (raiseActivates) active = w;
        return true;
    }
};

struct FakeClock : Clock {
    std::vector<std::string>* log = nullptr;
    void Wait(int ms) override { log->push_back("wait:" + std::to_string(ms)); }
};

struct FakeHotKeys : plat::desktop::HotKeyRegistrar {
    std::map<int, std::pair<unsigned, int>> registered;
    std::set<std::pair<unsigned, int>> taken;
    Handler handler;

    bool Register(int id, unsigned mods, int vk, std::string* error) override
    {
        if (taken.count({mods, vk})) {
            *error = "taken";
            return false;
        }
        registered[id] = {mods, vk};
        return true;
    }
    void Unregister(int id) override { registered.erase(id); }
    void SetHandler(Handler h) override { handler = std::move(h); }
    void Press(unsigned mods, int vk)
    {
        for (auto& [id, key] : registered)
            if (key == std::pair{mods, vk}) handler(id, mods, vk);
    }
};

void Set(char* field, std::size_t width, const char* utf8)
{
    plat::text::SetField(field, width, plat::text::Utf8ToGbk(utf8));
}
#define SET(f, v) Set(card.f, sizeof(card.f), v)

CardTextData SampleCard()
{
    CardTextData card{};
    SET(Name, "张三 ");
    SET(Sex, "1");
    SET(Nation, "01");
    SET(Born, "19800102");
    SET(Address, "北京市朝阳区建国路1号");
    SET(IdCardNo, "110105198001020011");
    SET(GrantDept, "北京市公安局朝阳分局");
    SET(UsefulLifeBegin, "20100101");
    SET(UsefulLifeEnd, "20300101");
    return card;
}

struct InputFixture : ::testing::Test {
    TestDb db;
    FakeDesktop desktop;
    FakeClock clock;
    FakeHotKeys hotKeys;
    CPageInput input{db.db(), &desktop, &desktop, &hotKeys, &clock};

    InputFixture()
    {
        clock.log = &desktop.log;
        input.Card = SampleCard();
    }
    void AddRow(const QString& win, int pos, int serial)
    {
        QSqlQuery q(db.db());
        q.prepare("insert into IDCardInput (WinName,InputPosition,ProjectName,ProjectSerial,RowCh,RowChName,TabTime,"
                  "InputTime) values (?,?,?,?,9,'Tab',100,80)");
        q.addBindValue(win);
        q.addBindValue(pos);
        q.addBindValue(QString::fromUtf8(InputItemNames[serial - 1]));
        q.addBindValue(serial);
        ASSERT_TRUE(q.exec());
    }
};

}  // namespace

TEST_F(InputFixture, FieldTextOfEveryItem)
{
    const std::pair<int, const char*> cases[] = {
        {1, "张三"}, {2, "男"}, {3, "汉"}, {4, "19800102"}, {5, "1980年01月02日"}, {6, "1980-01-02"},
        {7, "北京市朝阳区建国路1号"}, {8, "110105198001020011"}, {9, "北京市公安局朝阳分局"},
        {10, "20100101-20300101"}, {11, "20100101"}, {12, "20300101"}, {13, ""}, {0, ""}, {14, ""}};
    for (auto [serial, text] : cases) EXPECT_EQ(input.FieldText(serial), QString::fromUtf8(text)) << serial;
}

TEST(InputKeyTables, EntriesAndVirtualKeysBothWays)
{
    const std::pair<int, int> cases[] = {{1, 112}, {12, 123}, {13, 48}, {22, 57}, {23, 65}, {48, 90}, {0, 0}};
    for (auto [entry, vk] : cases) {
        EXPECT_EQ(KeyEntryToVirtualKey(entry), vk) << entry;
        EXPECT_EQ(VirtualKeyToKeyEntry(vk), entry) << vk;
    }
    for (int e = 1; e < KeyEntryTexts().size(); ++e) {
        EXPECT_EQ(VirtualKeyToKeyEntry(KeyEntryToVirtualKey(e)), e);
        if (e >= 13) {
            EXPECT_EQ(KeyEntryTexts().at(e), QString(QChar(KeyEntryToVirtualKey(e))));
        }
    }
    EXPECT_EQ(KeyEntryToVirtualKey(49), 0);
    EXPECT_EQ(VirtualKeyToKeyEntry(9), 0);
    for (auto [entry, flags] : {std::pair{0, 0}, {1, 1}, {2, 2}, {3, 4}}) {
        EXPECT_EQ(ModifierEntryToFlags(entry), flags);
        EXPECT_EQ(FlagsToModifierEntry(flags), entry);
    }
    EXPECT_EQ(FlagsToModifierEntry(3), 0);
}

TEST_F(InputFixture, TwoPositionsOfOneWindowMoveTheFocusTwiceEach)
{
    desktop.windows = {{5, "登记表"}};
    AddRow("登记表", 3, 1);
    AddRow("登记表", 5, 8);
    input.AutoInput();
    const std::vector<std::string> expected = {
        "raise:5", "wait:300", "key:9", "wait:100", "key:9", "wait:100", "auto:5:张三", "wait:80",
        "raise:5", "key:9", "wait:100", "key:9", "wait:100", "auto:5:110105198001020011", "wait:80"};
    EXPECT_EQ(desktop.log, expected);
}

TEST_F(InputFixture, PreviousPositionCarriesAcrossWindowsAndAMissingWindowIsSearchedAgain)
{
    desktop.windows = {{4, ""}, {5, "A窗口"}, {6, "B窗口"}};
    AddRow("  ", 2, 8);  // no title: never the untitled window
    AddRow("A窗口", 3, 1);
    AddRow("B窗口", 4, 6);
    AddRow("C缺少", 1, 2);
    AddRow("C缺少", 2, 3);
    input.AutoInput();
    const std::vector<std::string> expected = {"raise:5", "wait:300", "key:9", "wait:100", "key:9", "wait:100",
                                               "auto:5:张三", "wait:80", "raise:6", "wait:300", "key:9",
                                               "wait:100", "auto:6:1980-01-02", "wait:80"};
    EXPECT_EQ(desktop.log, expected);
    EXPECT_EQ(desktop.listCalls, 4);  // one search per window change, and again for each row of the missing one
}

TEST_F(InputFixture, SixtyCharacterTitleMatchesOnItsFirst49)
{
    const QString longTitle = QString(60, QChar(u'表'));
    desktop.windows = {{1, "other"}, {7, longTitle.toStdString()}};
    AddRow(CutWindowTitle(longTitle), 1, 8);
    EXPECT_EQ(CutWindowTitle(longTitle).size(), 49);
    input.AutoInput();
    EXPECT_EQ(input.TargetWindow, 7u);
    EXPECT_EQ(desktop.log.back(), "wait:80");
    EXPECT_EQ(desktop.log.at(desktop.log.size() - 2), "auto:7:110105198001020011");
}

TEST_F(InputFixture, NothingIsTypedWhenTheTargetIsNotTheActiveWindow)
{
    desktop.windows = {{5, "登记表"}};
    AddRow("登记表", 1, 1);
    AddRow("登记表", 2, 8);

    desktop.raiseActivates = false;  // the window manager refused to activate it
    desktop.active = 3;
    input.AutoInput();
    EXPECT_EQ(desktop.log, (std::vector<std::string>{"raise:5", "wait:300"}));

    // The focus goes elsewhere after the first item: the card's remaining items are not typed.
    desktop.log.clear();
    desktop.raiseActivates = true;
    desktop.typedBeforeFocusLoss = 1;
    input.AutoInput();
    EXPECT_EQ(desktop.log, (std::vector<std::string>{"raise:5", "wait:300", "auto:5:张三", "wait:80", "raise:5"}));
}

TEST_F(InputFixture, HotKeysTypeTheirItemsAndATakenKeyStaysInactive)
{
    hotKeys.taken = {{2, 0x70}};  // Ctrl+F1 held by another program
    input.Arm(SampleCard());
    EXPECT_TRUE(input.Armed);
    EXPECT_EQ(hotKeys.registered.size(), 7u);
    EXPECT_FALSE(input.RegisterErrors()[0].isEmpty());

    hotKeys.Press(2, 0x73);  // hot key 4: birth date with dashes
    hotKeys.Press(2, 0x77);  // hot key 8: validity
    hotKeys.Press(4, 0x73);  // not a station key
    EXPECT_EQ(desktop.log, (std::vector<std::string>{"type:1980-01-02", "type:20100101-20300101"}));

    desktop.log.clear();
    CardTextData card = SampleCard();
    std::memset(card.GrantDept, 0, sizeof card.GrantDept);
    input.Arm(card);  // armed already: only the card changes
    hotKeys.Press(2, 0x76);  // hot key 7: empty issuing authority types nothing
    EXPECT_TRUE(desktop.log.empty());

    input.Disarm();
    EXPECT_FALSE(input.Armed);
    EXPECT_TRUE(hotKeys.registered.empty());
}

// ---------------------------------------------------------------------------------------------------------
// The set-up dialog

namespace {

struct DialogFixture : InputFixture {
    MessageRecorder messages;
    CSysTem sys{db.db()};
    TFrm_InputPage dialog{sys, input, db.db()};

    int Count(const QString& sql) { return db.Count(sql); }
    void Show()
    {
        dialog.show();
        dialog.tmCapture->stop();
    }
};

}  // namespace

TEST_F(DialogFixture, SamePositionTwiceIsRefusedWhicheverRowIsCurrent)
{
    Show();
    dialog.edtWinName->setText(QStringLiteral("登记表"));
    dialog.cmbPosition->setCurrentIndex(1);  // position 2
    dialog.AddClick();
    dialog.cmbPosition->setCurrentIndex(2);
    dialog.AddClick();
    dialog.grdInput->setCurrentIndex(dialog.grdInput->model()->index(1, 0));
    dialog.cmbPosition->setCurrentIndex(1);
    dialog.AddClick();
    EXPECT_EQ(messages.texts, QStringList{QStringLiteral("同一位置不能重复录入")});
    EXPECT_EQ(Count("select count(*) from IDCardInput"), 2);
    EXPECT_EQ(Count("select count(*) from IDCardInput where RowCh=9 and RowChName='Tab' and TabTime=100 and "
                    "InputTime=80"),
              2);

    // "清 除" removes the current row only.
    dialog.grdInput->setCurrentIndex(dialog.grdInput->model()->index(0, 0));
    dialog.ClearClick();
    EXPECT_EQ(Count("select count(*) from IDCardInput where InputPosition=3"), 1);
    EXPECT_EQ(Count("select count(*) from IDCardInput"), 1);
}

TEST_F(DialogFixture, ClosingChecksOfTheHotKeys)
{
    struct Case {
        int row, modifier, key;
        const char* message;
    } cases[] = {
        {1, 2, 1, "同一数据其键值设置不能重复"},  // CTRL+F1 twice
        {3, 2, 0, "此数据的键值未设置"},          // key "无"
        {4, 0, 23, "此数据的键值未设置"},         // bare "A"
        {5, 0, 18, "此数据的键值未设置"},         // bare "5"
    };
    for (const Case& c : cases) {
        Show();
        dialog.rbManual->click();
        dialog.cmbModifier[c.row]->setCurrentIndex(c.modifier);
        dialog.cmbKey[c.row]->setCurrentIndex(c.key);
        messages.texts.clear();
        EXPECT_FALSE(dialog.CanClose()) << c.message;
        EXPECT_EQ(messages.texts, QStringList{QString::fromUtf8(c.message)});
        dialog.cmbModifier[c.row]->setCurrentIndex(2);
        dialog.cmbKey[c.row]->setCurrentIndex(c.row + 1);
    }
    // A bare F-key is allowed; closing refills ManInput and registers the keys.
    dialog.cmbModifier[7]->setCurrentIndex(0);
    EXPECT_TRUE(dialog.close());
    EXPECT_EQ(Count("select count(*) from ManInput"), 8);
    EXPECT_EQ(Count("select sec_tab from ManInput where name=8"), 0);
    EXPECT_EQ(Count("select tab from ManInput where name=8"), 119);
    EXPECT_TRUE(input.Armed);
    EXPECT_EQ(hotKeys.registered.at(8), (std::pair<unsigned, int>{0, 119}));
    EXPECT_EQ(sys.InputMode, QStringLiteral("1"));
}

TEST_F(DialogFixture, FailedRefillKeepsTheOldHotKeys)
{
    QSqlQuery trig(db.db());
    ASSERT_TRUE(trig.exec("create trigger no_eight before insert on ManInput when new.name = 8 "
                          "begin select raise(abort, 'disk full'); end"));
    Show();
    dialog.rbManual->click();
    dialog.cmbKey[0]->setCurrentIndex(12);  // F12
    EXPECT_TRUE(dialog.close());
    ASSERT_EQ(messages.texts.size(), 1);
    EXPECT_TRUE(messages.texts[0].contains(QStringLiteral("disk full")));
    EXPECT_EQ(Count("select count(*) from ManInput"), 8);
    EXPECT_EQ(Count("select tab from ManInput where name=1"), 112);  // still F1
}

TEST_F(DialogFixture, CaptureTakesTheActiveWindowsTitleForEveryRow)
{
    AddRow("旧窗口", 1, 1);
    AddRow("另一个", 2, 8);
    Show();
    dialog.tmCapture->start();
    const std::string own = dialog.windowTitle().toStdString();
    desktop.windows = {{1, own}, {2, "提示"}, {3, "  " + std::string(60, 'x') + "  "}};
    for (WindowId skip : {WindowId(1), WindowId(2), WindowId(0)}) {
        desktop.active = skip;
        dialog.CaptureTick();
        EXPECT_TRUE(dialog.tmCapture->isActive());
    }
    // One of the station's own message boxes (here "警告信息" of a closing check) is not a target either.
    QWidget warning;
    warning.setWindowTitle(QStringLiteral("警告信息"));
    warning.show();
    desktop.windows.push_back({4, "警告信息"});
    desktop.active = 4;
    dialog.CaptureTick();
    EXPECT_TRUE(dialog.tmCapture->isActive());
    EXPECT_EQ(Count("select count(*) from IDCardInput where WinName='警告信息'"), 0);
    warning.hide();

    desktop.active = 3;
    dialog.CaptureTick();
    EXPECT_FALSE(dialog.tmCapture->isActive());
    EXPECT_EQ(dialog.edtWinName->text(), QString(49, QChar('x')));
    EXPECT_EQ(Count("select count(*) from IDCardInput where WinName='" + QString(49, QChar('x')) + "'"), 2);
}

TEST_F(DialogFixture, AutomaticModeDisarmsAndSavesTheMode)
{
    sys.InputMode = QStringLiteral("1");
    ASSERT_TRUE(sys.SaveSettings());
    input.Arm(SampleCard());
    Show();
    EXPECT_TRUE(dialog.rbManual->isChecked());
    EXPECT_FALSE(dialog.gbAuto->isEnabled());
    dialog.rbAuto->click();
    EXPECT_EQ(sys.InputMode, QStringLiteral("0"));
    EXPECT_TRUE(dialog.close());
    EXPECT_FALSE(input.Armed);
    CSysTem reread(db.db());
    EXPECT_EQ(reread.InputMode, QStringLiteral("0"));
}

TEST_F(DialogFixture, AModeThatCannotBeSavedIsReported)
{
    for (const char* sql : {"create trigger no_update before update on AuthSet begin select raise(abort, 'read-only'); end",
                            "create trigger no_insert before insert on AuthSet begin select raise(abort, 'read-only'); end"})
        ASSERT_TRUE(QSqlQuery(db.db()).exec(sql));
    Show();
    (dialog.rbAuto->isChecked() ? dialog.rbManual : dialog.rbAuto)->click();
    EXPECT_TRUE(dialog.close());
    EXPECT_EQ(messages.texts, QStringList{QStringLiteral("保存设置失败！")});
}
