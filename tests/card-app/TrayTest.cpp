// The tray, the small card window and the about dialog.
#include "card-app/About.h"
#include "card-app/BusyWindow.h"
#include "card-app/Global.h"
#include "card-app/ShowCard.h"
#include "card-app/Tray.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QMainWindow>
#include <QTimer>

#include <gtest/gtest.h>

using namespace halvrest;

TEST(Tray, MinimiseHidesInTheTrayAndOnlyALeftPressRestores)
{
    QMainWindow main;
    main.show();
    TTrayIcon tray(&main, true);
    main.setWindowState(Qt::WindowMinimized);  // the minimise command
    ASSERT_TRUE(tray.InTray());
    EXPECT_FALSE(main.isVisible());
    EXPECT_EQ(tray.Icon()->toolTip(), QStringLiteral("汀澜舟电子"));
    ASSERT_NE(tray.ShowCard(), nullptr);

    for (auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick}) {
        tray.Activated(reason);
        EXPECT_TRUE(tray.InTray());
        EXPECT_FALSE(main.isVisible());
    }
    tray.Activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(tray.InTray());
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(main.windowState() & Qt::WindowMinimized);  // back as a normal window
    EXPECT_EQ(tray.ShowCard(), nullptr);

    // Again, through the same path.
    EXPECT_TRUE(tray.Minimise());
    EXPECT_TRUE(tray.InTray());
    tray.Activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(main.isVisible());
}

// Counts the application's quit events that arrive before the test's own quit.
struct QuitWatch : QObject {
    int automatic = 0;
    bool ours = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Quit && !ours) ++automatic;
        return false;
    }
};

TEST(Tray, ClosingAMessageBoxWhileInTheTrayKeepsTheProgramRunning)
{
    // The main window is hidden in the tray: a message box that closes is then the last visible window,
    // which must not end the program.
    QMainWindow main;
    TTrayIcon tray(&main, true);
    QuitWatch watch;
    qApp->installEventFilter(&watch);
    QTimer::singleShot(0, [&] {
        main.show();
        main.setWindowState(Qt::WindowMinimized);
        ASSERT_TRUE(tray.InTray());
        QWidget box;
        box.show();
        box.close();
        QTimer::singleShot(0, [&] {
            tray.Activated(QSystemTrayIcon::Trigger);
            watch.ours = true;
            QCoreApplication::quit();
        });
    });
    QApplication::exec();
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(watch.automatic, 0);
}

TEST(Tray, WithoutANotificationAreaMinimiseMinimises)
{
    QMainWindow main;
    main.show();
    TTrayIcon tray(&main, false);
    main.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(tray.InTray());
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(main.windowState() & Qt::WindowMinimized);
    EXPECT_FALSE(tray.Minimise());
}

TEST(ShowCard, TimerCounterKeepsTheWindowHidden)
{
    TFShowCard card;
    EXPECT_EQ(card.Counter, 0);
    EXPECT_EQ(card.windowTitle(), QStringLiteral("显示"));
    // counter before the tick -> counter after it, and whether the window was hidden.
    const struct {
        int before, after;
        bool hidden;
    } cases[] = {{0, 0, true}, {1, 2, false}, {4, 5, false}, {5, 5, true}, {9, 0, true}, {-3, -3, true}};
    for (const auto& c : cases) {
        card.show();
        card.Counter = c.before;
        card.Timer1Timer();
        EXPECT_EQ(card.Counter, c.after) << c.before;
        EXPECT_EQ(card.isHidden(), c.hidden) << c.before;
    }
}

TEST(About, LabelsFromTheVersionTableAndTheSystem)
{
    auto table = [](const QString& key) -> QString {
        if (key == QLatin1String("ProductVersion")) return QStringLiteral("1.0.0");
        if (key == QLatin1String("ProductName")) return QStringLiteral("汀澜舟二代证验证系统");
        return QString();  // e.g. LegalTradeMarks missing
    };
    TFrm_about about(nullptr, table);
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于"));
    EXPECT_EQ(about.ProductName->text(), QStringLiteral("汀澜舟二代证验证系统"));
    EXPECT_EQ(about.ProductVersion->text(), QStringLiteral("产品版本: 1.0.0"));
    EXPECT_EQ(about.LegalTrademarks->text(), QStringLiteral("LegalTrademarks"));
    EXPECT_EQ(about.OriginalFilename->text(), QStringLiteral("OriginalFilename"));
    EXPECT_TRUE(about.ReleaseTime->text().startsWith(QStringLiteral("编译日期: ")));
    EXPECT_FALSE(about.OperatingSystem->text().isEmpty());
    EXPECT_TRUE(about.SystemMemory->text().endsWith(QStringLiteral(" KB")));
    EXPECT_FALSE(about.btnCancel->isVisibleTo(&about));
    // The memory label names no platform.
    QStringList labels;
    for (const QLabel* l : about.findChildren<QLabel*>()) labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("可用物理内存")));
    for (const QString& t : labels) EXPECT_FALSE(t.contains(QStringLiteral("Windows"))) << t.toStdString();
}

TEST(About, AnEmptyVersionTableIsReportedButTheProgramGoesOn)
{
    QStringList texts;
    MessageSink previous = SetMessageSink([&](const MessageRequest& r) {
        texts << r.caption;
        return QMessageBox::Ok;
    });
    TFrm_about about(nullptr, [](const QString&) { return QString(); });
    SetMessageSink(previous);
    EXPECT_EQ(texts, QStringList{QStringLiteral("错误")});
    EXPECT_EQ(about.ProductName->text(), QStringLiteral("ProductName"));
    // The compiled-in table has every value.
    for (const char* key : {"ProductName", "ProductVersion", "FileVersion", "LegalTradeMarks", "OriginalFileName"})
        EXPECT_FALSE(GetVersionString(QString::fromLatin1(key)).isEmpty()) << key;
}

TEST(About, MemoryInKilobytesWithThousandsSeparators)
{
    const std::pair<unsigned long long, const char*> cases[] = {
        {0, "0 KB"}, {999, "999 KB"}, {1000, "1,000 KB"}, {16318464, "16,318,464 KB"}, {123456789012ULL, "123,456,789,012 KB"}};
    for (auto [kb, text] : cases) EXPECT_EQ(FormatMemoryKB(kb), QString::fromLatin1(text));
    EXPECT_GT(TotalMemoryKB(), 0u);
}

TEST(BusyWindow, ReusedWhileShownAndHideWithoutOneDoesNothing)
{
    HideBusy();
    EXPECT_EQ(BusyWindow(), nullptr);
    ShowBusy(QStringLiteral("正在导出…"));
    TFrm_ShowProgress* first = BusyWindow();
    ASSERT_NE(first, nullptr);
    ShowBusy(QStringLiteral("正在打印…"));
    EXPECT_EQ(BusyWindow(), first);
    EXPECT_EQ(first->LblShow->text(), QStringLiteral("正在打印…"));
    EXPECT_FALSE(first->close());  // the user cannot close it
    EXPECT_EQ(BusyWindow(), first);
    HideBusy();
    EXPECT_EQ(BusyWindow(), nullptr);
    HideBusy();
    EXPECT_EQ(BusyWindow(), nullptr);
}
