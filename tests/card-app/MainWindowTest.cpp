// The main window's reading loop against a scripted reader, a real SQLite file and a scripted clock.
#include "card-app/Clock.h"
#include "card-app/DataModule.h"
#include "FakeReader.h"
#include "card-app/Global.h"
#include "card-app/JpegIo.h"
#include "card-app/MainWindow.h"
#include "card-app/StationContext.h"
#include "card-app/SysTem.h"

#include <QAction>
#include <QCoreApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSqlError>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvrest::test {

bool MakeStationDatabase(const QString& path);  // SysTemTest.cpp

namespace {

unsigned ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 07777u;
}

class TestClock : public Clock {
public:
    QDateTime now{QDate(2026, 12, 14), QTime(9, 30, 0)};
    std::vector<int> waits;
    std::function<void()> onWait;
    QDateTime Now() const override { return now; }
    void Wait(int ms) override
    {
        waits.push_back(ms);
        if (onWait)
            onWait();
        now = now.addMSecs(ms);
    }
};

const char* const kId = "11010519491231002X";

class StationLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        qputenv("HALVREST_HOME", dir.path().toLocal8Bit());
        QFile ini(dir.path() + QStringLiteral("/Config.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[ReadCardConfig]\nPortType=USB\nPort=1001\nKeyboard=/nonexistent/keyboard\n");
        ini.close();
        reader.answering = {1001};
        ASSERT_TRUE(MakeStationDatabase(dir.path() + QStringLiteral("/database/KwoPelNusTaz.db")));
        DbSettings settings;
        settings.Database = dir.path() + QStringLiteral("/database/KwoPelNusTaz.db");
        context = std::make_unique<StationContext>(settings);
        dm = context->DataModule();
        ASSERT_TRUE(dm->Connected());
        context->SetClock(&clock);
        context->Reader = reader.Api();
        oldSink = SetMessageSink([this](const MessageRequest& r) {
            boxes.push_back(r);
            return QMessageBox::Ok;
        });
        QDir().mkpath(dir.path() + QStringLiteral("/reader"));
    }
    void TearDown() override
    {
        win.reset();
        context.reset();
        CSysTem::SetPasswordPrompt({});
        SetMessageSink(oldSink);
        qunsetenv("HALVREST_HOME");
    }

    void Start() { win = std::make_unique<TFrm_Main>(*context); }
    void Tick() { win->Timer_ReadCardTimer(); }
    void Seconds(int n)
    {
        for (int i = 0; i < n; ++i) {
            clock.now = clock.now.addSecs(1);
            win->tm_systemtimeTimer();
        }
    }
    void Exec(const QString& sql)
    {
        QSqlQuery q(dm->con1());
        ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
    }
    int Rows(const QString& table)
    {
        QSqlQuery q(dm->con1());
        if (!q.exec(QStringLiteral("select count(*) from ") + table) || !q.next())
            return -1;
        return q.value(0).toInt();
    }
    // A photo bitmap as the reader writes it.
    QString Photo(const QString& name, QColor colour = QColor(200, 180, 160))
    {
        QImage image(102, 126, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir.path() + QStringLiteral("/reader/") + name;
        EXPECT_TRUE(image.save(path, "BMP"));
        return path;
    }
    void LayCard(const std::string& id, const QString& photo, const std::string& sex = "1",
                 const std::string& nation = "01")
    {
        reader.card = FakeReader::MakeBlock("张 三", sex, nation, "19491231", "北京市朝阳区建国路1号", id,
                                            "北京市公安局朝阳分局", "20100101", "20300101", photo.toStdString());
        reader.cardPresent = true;
    }
    bool Shown(QWidget* w) const { return !w->isHidden(); }
    QString Panel(int i) const { return win->dxstb_Panels[static_cast<std::size_t>(i)]->text(); }
    void Answer(std::optional<QString> answer)
    {
        CSysTem::SetPasswordPrompt([this, answer](QWidget*) {
            ++prompts;
            return answer;
        });
    }

    QTemporaryDir dir;
    FakeReader reader;
    TestClock clock;
    std::unique_ptr<StationContext> context;
    TDM_Main* dm = nullptr;
    std::unique_ptr<TFrm_Main> win;
    MessageSink oldSink;
    std::vector<MessageRequest> boxes;
    int prompts = 0;
};

TEST_F(StationLoop, ReadingIsShownStoredThenWhiteAtFourAndClearedAtThirty)
{
    Exec(QStringLiteral("update AuthSet set DeptCode = '0105', DeptName = '朝阳'"));
    Start();
    EXPECT_TRUE(win->Timer_ReadCard->isActive());
    EXPECT_EQ(win->Timer_ReadCard->interval(), 1500);
    EXPECT_TRUE(Panel(2).startsWith(QStringLiteral("时间:2026-12-14 09:30:00 ")));

    LayCard(kId, Photo(QStringLiteral("p.bmp")));
    reader.SetAppended(0, "追加地址一");
    Tick();
    EXPECT_EQ(Panel(0), QStringLiteral("读卡成功"));
    EXPECT_EQ(Panel(1), QStringLiteral("连接USB1001读卡器成功"));
    EXPECT_EQ(win->Timer_ReadCard->interval(), 2000);
    EXPECT_TRUE(win->Timer_ReadCard->isActive());
    EXPECT_EQ(win->cedt_Name->text(), QStringLiteral("张 三"));
    EXPECT_EQ(win->cedt_Sex->text(), QStringLiteral("男"));
    EXPECT_EQ(win->cedt_Nation->text(), QStringLiteral("汉"));
    EXPECT_EQ(win->cedt_Born->text(), QStringLiteral("1949年12月31日"));
    EXPECT_EQ(win->cedt_UsefulLife->text(), QStringLiteral("20100101～20300101"));
    EXPECT_EQ(win->cmem_Address1->toPlainText(), QStringLiteral("追加地址一"));
    EXPECT_FALSE(win->Img_Photo->pixmap().isNull());
    EXPECT_TRUE(Shown(win->ShapeLight));
    EXPECT_EQ(win->LightColour(), TLightColor::Green);
    EXPECT_TRUE(clock.waits.empty());

    QSqlQuery q(dm->con1());
    ASSERT_TRUE(q.exec(QStringLiteral("select Name, Sex, Nation, Born, ReadTime, BlackFlag, AddAddress1, DeptCode, "
                                      "DeptName, photo, IdCardNo from IdCardInfo")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("张三"));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("男"));
    EXPECT_EQ(q.value(2).toString(), QStringLiteral("汉"));
    EXPECT_EQ(q.value(3).toString(), QStringLiteral("1949-12-31"));
    EXPECT_EQ(q.value(4).toString(), QStringLiteral("2026-12-14 09:30:00"));
    EXPECT_EQ(q.value(5).toString(), QStringLiteral("否"));
    EXPECT_EQ(q.value(6).toString(), QStringLiteral("追加地址一"));
    EXPECT_EQ(q.value(7).toString(), QStringLiteral("0105"));
    EXPECT_EQ(q.value(8).toString(), QStringLiteral("朝阳"));
    EXPECT_TRUE(q.value(9).toByteArray().startsWith("BM"));
    EXPECT_EQ(q.value(10).toString(), QString::fromLatin1(kId));
    EXPECT_FALSE(q.next());
    QFile jpeg(dir.path() + QStringLiteral("/tmp.jpg"));
    ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
    EXPECT_EQ(ModeOf(jpeg.fileName()), 0600u);
    EXPECT_TRUE(jpeg.readAll().startsWith("\xFF\xD8"));

    // The card is taken away: failed reads leave the shown card in place.
    reader.cardPresent = false;
    Tick();
    EXPECT_EQ(Panel(0), QStringLiteral("请放卡…"));
    EXPECT_EQ(win->Timer_ReadCard->interval(), 1000);
    EXPECT_EQ(win->cedt_Name->text(), QStringLiteral("张 三"));

    Seconds(3);
    EXPECT_EQ(win->LightColour(), TLightColor::Green);
    Seconds(1);
    EXPECT_EQ(win->LightColour(), TLightColor::White);
    EXPECT_TRUE(Shown(win->ShapeLight));
    Tick();
    Seconds(25);
    EXPECT_EQ(win->cedt_Name->text(), QStringLiteral("张 三"));
    Seconds(1);
    EXPECT_EQ(win->cedt_Name->text(), QString());
    EXPECT_TRUE(win->Img_Photo->pixmap().isNull());
    EXPECT_FALSE(Shown(win->ShapeLight));
    EXPECT_EQ(win->CardUse()->DisplayCounter, -1);
    Seconds(40);
    EXPECT_EQ(win->CardUse()->DisplayCounter, -1);
    EXPECT_EQ(Rows(QStringLiteral("IdCardInfo")), 1);
}

TEST_F(StationLoop, BlacklistedCardFlashesRedAndIsStoredAsBlacklisted)
{
    for (bool photoPresent : {true, false}) {
        SCOPED_TRACE(photoPresent ? "with photo" : "photo missing");
        Exec(QStringLiteral("delete from IdCardInfo"));
        Exec(QStringLiteral("delete from BlackIdCardInfo"));
        Exec(QStringLiteral("insert into BlackIdCardInfo (IdCardNo, Name) values ('%1', '张三')").arg(kId));
        Start();
        LayCard(kId, photoPresent ? Photo(QStringLiteral("b.bmp")) : dir.path() + QStringLiteral("/reader/none.bmp"));
        std::vector<bool> labelAtWait;
        clock.waits.clear();
        clock.onWait = [&] { labelAtWait.push_back(Shown(win->lblMessage) && Shown(win->ShapeLight)); };
        Tick();
        clock.onWait = nullptr;
        EXPECT_EQ(clock.waits, (std::vector<int>{500, 500, 500, 500, 500}));
        EXPECT_EQ(labelAtWait, (std::vector<bool>{true, false, true, false, true}));
        EXPECT_FALSE(Shown(win->lblMessage));
        EXPECT_FALSE(Shown(win->ShapeLight));
        EXPECT_EQ(win->LightColour(), TLightColor::Red);
        EXPECT_EQ(win->cedt_Name->text(), QStringLiteral("张 三"));
        EXPECT_EQ(Panel(0), QStringLiteral("读卡成功"));
        EXPECT_EQ(Panel(1), QStringLiteral("连接USB1001读卡器成功"));

        QSqlQuery q(dm->con1());
        ASSERT_TRUE(q.exec(QStringLiteral("select BlackFlag, photo from IdCardInfo")));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("是"));
        EXPECT_EQ(q.value(1).toByteArray().isEmpty(), !photoPresent);
        EXPECT_FALSE(q.next());

        // The flash blocked the window for 2.5 s: its lost clock ticks still count from the read.
        Seconds(1);
        EXPECT_FALSE(Shown(win->ShapeLight));
        Seconds(1);
        EXPECT_EQ(win->LightColour(), TLightColor::White);
        EXPECT_TRUE(Shown(win->ShapeLight));
        EXPECT_FALSE(Shown(win->lblMessage));
        Seconds(25);
        EXPECT_EQ(win->cedt_Name->text(), QStringLiteral("张 三"));
        Seconds(1);
        EXPECT_EQ(win->cedt_Name->text(), QString());
        EXPECT_EQ(win->CardUse()->DisplayCounter, -1);
        win.reset();
    }
}

TEST_F(StationLoop, AllZeroBlockIsNeitherShownNorStored)
{
    Start();
    reader.cardPresent = true;
    reader.card = CardTextData{};
    Tick();
    EXPECT_EQ(Rows(QStringLiteral("IdCardInfo")), 0);
    EXPECT_EQ(win->cedt_Name->text(), QString());
    EXPECT_FALSE(Shown(win->ShapeLight));
    EXPECT_EQ(win->Timer_ReadCard->interval(), 2000);
    EXPECT_TRUE(win->Timer_ReadCard->isActive());
}

TEST_F(StationLoop, ReadingThatCannotBeStoredKeepsItsFailureUntilTheNextCard)
{
    Exec(QStringLiteral("alter table IdCardInfo rename to IdCardInfoGone"));
    Start();
    LayCard(kId, Photo(QStringLiteral("s.bmp")));
    Tick();
    EXPECT_EQ(Panel(0), QStringLiteral("读卡成功"));
    EXPECT_EQ(Panel(1), QStringLiteral("读卡记录保存失败!"));
    EXPECT_FALSE(win->dxstb_Panels[1]->toolTip().isEmpty());  // the database's reason
    // The look-up and the light still happened, and the loop goes on.
    EXPECT_TRUE(Shown(win->ShapeLight));
    EXPECT_EQ(win->LightColour(), TLightColor::Green);
    EXPECT_TRUE(win->Timer_ReadCard->isActive());
    EXPECT_EQ(win->Timer_ReadCard->interval(), 2000);

    // The card is taken away: the failure stays in view.
    reader.cardPresent = false;
    Tick();
    EXPECT_EQ(Panel(0), QStringLiteral("请放卡…"));
    EXPECT_EQ(Panel(1), QStringLiteral("读卡记录保存失败!"));

    // The next card replaces it.
    Exec(QStringLiteral("alter table IdCardInfoGone rename to IdCardInfo"));
    LayCard(kId, Photo(QStringLiteral("t.bmp")));
    Tick();
    EXPECT_EQ(Panel(1), QStringLiteral("连接USB1001读卡器成功"));
    EXPECT_EQ(Rows(QStringLiteral("IdCardInfo")), 1);
}

// Codes the tables do not know are shown and stored as read, with the light of any card.
TEST_F(StationLoop, UnknownCodesAreStoredAsRead)
{
    struct Case {
        const char* what;
        std::string sex, nation;
        bool noNul;
        const char* shownSex;
        const char* shownNation;
    };
    const Case cases[] = {
        {"sex code not a number", "X", "01", false, "X", "汉"},
        {"nation code without a name", "2", "99", false, "女", "99"},
        {"nation code not a number", "1", "A1", false, "男", "A1"},
        {"block without a single NUL", "1", "01", true, nullptr, nullptr},
    };
    int rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start();
        LayCard(kId, Photo(QStringLiteral("s.bmp")), c.sex, c.nation);
        if (c.noNul)
            std::memset(&reader.card, 'A', sizeof reader.card);
        Tick();
        EXPECT_EQ(Panel(0), QStringLiteral("读卡成功"));
        EXPECT_EQ(Panel(1), QStringLiteral("连接USB1001读卡器成功"));
        EXPECT_EQ(win->LightColour(), TLightColor::Green);
        EXPECT_EQ(Rows(QStringLiteral("IdCardInfo")), ++rows);
        if (c.shownSex) {
            EXPECT_EQ(win->cedt_Sex->text(), QString::fromUtf8(c.shownSex));
            EXPECT_EQ(win->cedt_Nation->text(), QString::fromUtf8(c.shownNation));
            QSqlQuery q(dm->con1());
            ASSERT_TRUE(q.exec(QStringLiteral("select Sex, Nation from IdCardInfo order by rowid desc limit 1")) && q.next());
            EXPECT_EQ(q.value(0).toString(), QString::fromUtf8(c.shownSex));
            EXPECT_EQ(q.value(1).toString(), QString::fromUtf8(c.shownNation));
        }
        win.reset();
    }
}

// Printing and typing after a stored reading fail each with their own text; the reading stays stored.
TEST_F(StationLoop, PrintingAndTypingFailuresAreShownAfterTheReadingIsStored)
{
    Exec(QStringLiteral("update AuthSet set SysObj = '11000'"));  // input on, automatic printing
    Start();
    struct Case {
        const char* what;
        bool printFails, typingFails;
        const char* panel;
    };
    const Case cases[] = {
        {"printing", true, false, "自动打印失败!"},
        {"typing", false, true, "输入到其他窗口失败!"},
        {"both", true, true, "自动打印失败! 输入到其他窗口失败!"},
        {"neither", false, false, "连接USB1001读卡器成功"},
    };
    int rows = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int typed = 0;
        win->SetAutoPrint([&](const QString&) {
            if (c.printFails) throw std::runtime_error("没有可用的打印机");
        });
        win->SetCardInput([] {}, [&](const CardTextData&, bool) {
            ++typed;
            if (c.typingFails) throw std::runtime_error("window gone");
        });
        LayCard(kId, Photo(QStringLiteral("p.bmp")));
        Tick();
        EXPECT_EQ(Panel(1), QString::fromUtf8(c.panel));
        EXPECT_EQ(typed, 1);  // typing is tried also when printing failed
        EXPECT_EQ(Rows(QStringLiteral("IdCardInfo")), ++rows);
        if (c.printFails) {
            EXPECT_TRUE(win->dxstb_Panels[1]->toolTip().contains(QStringLiteral("没有可用的打印机")));
        }
    }
}

TEST_F(StationLoop, FailedBlacklistLookUpShowsTheNewCardWithoutALight)
{
    Start();
    LayCard(kId, Photo(QStringLiteral("a.bmp")));
    Tick();
    EXPECT_EQ(win->LightColour(), TLightColor::Green);

    // The next card cannot be looked up: its own fields and photo are shown, never the card
    // before with its light, and it is not stored.
    Exec(QStringLiteral("alter table BlackIdCardInfo rename to BlackGone"));
    win->Img_Photo->clear();
    LayCard("110105194912310011", Photo(QStringLiteral("b.bmp")));
    Tick();
    Exec(QStringLiteral("alter table BlackGone rename to BlackIdCardInfo"));
    EXPECT_EQ(win->cedt_IdCardNo->text(), QStringLiteral("110105194912310011"));
    EXPECT_FALSE(win->Img_Photo->pixmap().isNull());
    EXPECT_FALSE(Shown(win->ShapeLight));
    EXPECT_EQ(Panel(1), QStringLiteral("读卡记录保存失败!"));
    EXPECT_TRUE(win->Timer_ReadCard->isActive());
    EXPECT_EQ(Rows(QStringLiteral("IdCardInfo")), 1);
}

TEST_F(StationLoop, PhotoByIdNumberCopiesOnceAndOnlyForWellFormedNumbers)
{
    Exec(QStringLiteral("update AuthSet set SysObj = '00100'"));
    Start();
    const QString photoDir = dir.path() + QStringLiteral("/Photo");
    ASSERT_TRUE(QDir(photoDir).exists());
    EXPECT_EQ(ModeOf(photoDir), 0700u);
    // A photo saved earlier for this number stays as it is.
    const QString existing = photoDir + QStringLiteral("/110105194912310011.bmp");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old photo");
    }
    struct Case {
        std::string id;
        const char* expectFile;  // nullptr: nothing may be written
    };
    const Case cases[] = {
        {"110105194912310011", "110105194912310011.bmp"},
        {"11010519491231002X", "11010519491231002X.bmp"},
        {"11010519491231002x", nullptr},
        {"1101051949123100", nullptr},
        {"../11010519491231", nullptr},
        {"11010519491231002X/", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const QStringList before = QDir(photoDir).entryList(QDir::Files);
        LayCard(c.id, Photo(QStringLiteral("id.bmp")));
        Tick();
        EXPECT_EQ(Panel(1), QStringLiteral("连接USB1001读卡器成功"));
        const QStringList after = QDir(photoDir).entryList(QDir::Files);
        if (!c.expectFile) {
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_TRUE(after.contains(QString::fromLatin1(c.expectFile)));
        if (c.id != "110105194912310011") {
            EXPECT_EQ(ModeOf(photoDir + QLatin1Char('/') + QString::fromLatin1(c.expectFile)), 0600u);
        }
    }
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old photo"));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/tmp.jpg")));
    EXPECT_EQ(Rows(QStringLiteral("IdCardInfo")), 6);
}

TEST_F(StationLoop, ReaderFailuresRetryAfterOneSecond)
{
    Start();
    reader.answering.clear();
    Tick();
    EXPECT_EQ(Panel(0), QStringLiteral("没有检测到读卡器，请正确连接设备"));
    EXPECT_EQ(Panel(1), QStringLiteral("连接USB1001读卡器失败"));
    EXPECT_EQ(win->Timer_ReadCard->interval(), 1000);
    EXPECT_TRUE(win->Timer_ReadCard->isActive());
}

TEST_F(StationLoop, ContinuousReadingStoresEveryTick)
{
    Exec(QStringLiteral("update AuthSet set SysObj = '00010'"));
    Start();
    LayCard(kId, Photo(QStringLiteral("c.bmp")));
    Tick();
    Tick();
    EXPECT_EQ(Rows(QStringLiteral("IdCardInfo")), 2);
}

TEST_F(StationLoop, ConnectAndDisconnectTellTheStatus)
{
    Start();
    win->Act_Connected->trigger();
    EXPECT_EQ(Panel(0), QString());
    EXPECT_EQ(Panel(1), QStringLiteral("连接USB1001端口的读卡器成功!"));
    EXPECT_EQ(reader.calls.back().op, FakeReader::Op::ClosePort);
    EXPECT_TRUE(win->Timer_ReadCard->isActive());

    reader.answering.clear();
    win->Act_Connected->trigger();
    EXPECT_EQ(Panel(0), QStringLiteral("请先连接读卡器!"));
    EXPECT_EQ(Panel(1), QStringLiteral("连接USB1001端口的读卡器失败!"));
    EXPECT_FALSE(win->Timer_ReadCard->isActive());
    EXPECT_TRUE(win->cpnl_IDCard->isHidden());

    win->Act_StartReadCard->trigger();
    EXPECT_TRUE(win->Timer_ReadCard->isActive());
    win->Act_StopReadCard->trigger();
    EXPECT_FALSE(win->Timer_ReadCard->isActive());
    EXPECT_EQ(Panel(1), QStringLiteral("与USB1001端口连接的读卡器已经断开连接!"));
}

TEST_F(StationLoop, CloseAsksThePasswordWhenAnyFlagIsSet)
{
    struct Case {
        const char* authOption;
        std::optional<QString> answer;
        bool closes;
        int prompts;
    };
    const Case cases[] = {
        {"0000", QStringLiteral("x"), true, 0},
        {"0010", QStringLiteral("9999"), false, 1},  // only the delete flag: closing still asks
        {"0010", std::nullopt, false, 1},
        {"0010", QStringLiteral("1234"), true, 1},
    };
    for (const Case& c : cases) {
        Exec(QStringLiteral("update AuthSet set PassWd = '1234', AuthOption = '%1'").arg(QLatin1String(c.authOption)));
        Start();
        prompts = 0;
        Answer(c.answer);
        QCloseEvent event;
        QCoreApplication::sendEvent(win.get(), &event);
        EXPECT_EQ(event.isAccepted(), c.closes) << c.authOption;
        EXPECT_EQ(prompts, c.prompts);
        EXPECT_EQ(win->Timer_ReadCard->isActive(), !c.closes);
        EXPECT_EQ(win->CardUse() == nullptr, c.closes);
        win.reset();
    }
}

TEST_F(StationLoop, BlacklistQueryRefusedKeepsTheTable)
{
    Exec(QStringLiteral("update AuthSet set PassWd = '1234', AuthOption = '1000'"));
    Start();
    int shown = 0;
    win->SetBlacklistQuery([&shown] { ++shown; });

    Answer(QStringLiteral("0000"));
    win->Act_QueryBlack->trigger();
    EXPECT_EQ(context->CurrentTableName, QStringLiteral("IdCardInfo"));
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(win->Timer_ReadCard->isActive());

    Answer(QStringLiteral("1234"));
    win->Act_QueryBlack->trigger();
    EXPECT_EQ(context->CurrentTableName, QStringLiteral("BlackIdCardInfo"));
    EXPECT_EQ(context->ListMode, 1);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(win->PageControlEx1->currentIndex(), 1);
    EXPECT_FALSE(win->Timer_ReadCard->isActive());
    EXPECT_FALSE(win->Act_CopyBlack->isVisible());
}

TEST_F(StationLoop, ActionsCarryTheirCaptionsAndEnableWithTheirWindows)
{
    Start();
    const QStringList& captions = ActionCaptions();
    ASSERT_EQ(captions.size(), 17);
    for (int i = 0; i < 17; ++i) {
        QAction* a = win->AL_Main[static_cast<std::size_t>(i)];
        EXPECT_EQ(a->text(), captions[i]);
        // Tips show the caption without the mnemonic's ampersand.
        EXPECT_FALSE(a->statusTip().contains(QLatin1Char('&'))) << a->statusTip().toStdString();
        EXPECT_FALSE(a->toolTip().contains(QLatin1Char('&')));
    }
    EXPECT_EQ(win->Act_SysConfig->statusTip(), QStringLiteral("系统配置(S)"));
    EXPECT_EQ(win->Act_About->text(), QStringLiteral("主页(&M)"));
    EXPECT_EQ(win->Act_Help->text(), QStringLiteral("关于(&A)"));
    for (QAction* a : {win->Act_SysConfig, win->Act_Connected, win->Act_Keyboard, win->Act_Exit})
        EXPECT_TRUE(a->isEnabled());
    // An action whose window is not there is present and disabled.
    win->SetHomePage({});
    EXPECT_FALSE(win->Act_About->isEnabled());
    int opened = 0;
    win->SetHomePage([&opened] { ++opened; });
    EXPECT_TRUE(win->Act_About->isEnabled());
    win->Act_About->trigger();
    EXPECT_EQ(opened, 1);

    auto* page = new QLabel(QStringLiteral("list"));
    EXPECT_EQ(win->SetReadingsPage(page), 1);
    EXPECT_EQ(win->PageControlEx1->widget(1), page);
    EXPECT_EQ(win->PageControlEx1->count(), 2);
}

TEST_F(StationLoop, KeyboardActionReportsAMissingCommand)
{
    Start();
    win->Act_Keyboard->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("对不起，系统文件不存在！"));
    EXPECT_EQ(boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes[0].owner, win.get());
}

TEST(Jpeg, RoundTripAndDamagedInput)
{
    QImage image(97, 136, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    const QByteArray bytes = EncodeJpeg(image, 75);
    ASSERT_TRUE(bytes.startsWith("\xFF\xD8"));
    const QImage back = DecodeJpeg(bytes);
    ASSERT_EQ(back.size(), image.size());
    EXPECT_NEAR(QColor(back.pixel(50, 50)).green(), 200, 8);
    for (const QByteArray& bad : {QByteArray(), QByteArray("not a jpeg"), bytes.left(40)})
        EXPECT_TRUE(DecodeJpeg(bad).isNull() || bad == bytes.left(40));
    EXPECT_TRUE(DecodeJpeg(QByteArray("not a jpeg")).isNull());
}

}  // namespace
}  // namespace halvrest::test
