#include "card-app/StartUp.h"
#include "card-app/About.h"
#include "card-app/Browser.h"
#include "card-app/InputPage.h"
#include "card-app/Policy.h"
#include "card-app/SysTem.h"
#include "card-app/DataModule.h"
#include "card-app/FormBase.h"
#include "card-app/Global.h"
#include "card-app/MainWindow.h"
#include "card-app/StationContext.h"
#include "card-app/Tray.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QEventLoopLocker>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

static void InitStationResources()
{
    Q_INIT_RESOURCE(halvrest);
}

namespace halvrest {

namespace {

const QByteArray kRaiseMessage = "raise\n";

// A folder only this user can use: $XDG_RUNTIME_DIR, else a private folder in /tmp.
QString RuntimeFolder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return QString::fromLocal8Bit(runtime);
    const QByteArray dir = "/tmp/halvrest-" + QByteArray::number(getuid());
    mkdir(dir.constData(), 0700);
    struct stat st{};
    if (lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
        return QString();
    return QString::fromLocal8Bit(dir);
}

}  // namespace

SingleInstance::SingleInstance(QString key, QObject* parent) : QObject(parent)
{
    const QString folder = RuntimeFolder();
    if (!folder.isEmpty()) socketPath_ = folder + QLatin1Char('/') + key + QStringLiteral(".sock");
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::HandOverToRunning(int timeoutMs)
{
    if (socketPath_.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kRaiseMessage);
    socket.waitForBytesWritten(timeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::Listen()
{
    if (socketPath_.isEmpty()) return false;
    // Somebody answering on the socket is a running instance; a socket nobody answers on was left
    // behind by an instance that ended without cleaning up.
    {
        QLocalSocket probe;
        probe.connectToServer(socketPath_);
        if (probe.waitForConnected(200)) return false;
    }
    QLocalServer::removeServer(socketPath_);
    // The socket lives in a folder only this user can use.
    server_ = new QLocalServer(this);
    if (!server_->listen(socketPath_)) return false;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            auto take = [this, client, buffer] {
                buffer->append(client->readAll());
                if (buffer->contains(kRaiseMessage)) {
                    buffer->clear();
                    emit raiseRequested();
                }
            };
            connect(client, &QLocalSocket::readyRead, this, take);
            connect(client, &QLocalSocket::disconnected, this, [client, take] {
                take();
                client->deleteLater();
            });
            take();
        }
    });
    return true;
}

void RaiseWindow(QWidget* window)
{
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    else window->show();
    window->raise();
    window->activateWindow();
}

TFrm_Splash::TFrm_Splash(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setFixedSize(389, 170);
    // The picture stretched over the window.
    QPixmap picture(size());
    {
        QPainter p(&picture);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(0x1f, 0x4e, 0x8c));
        g.setColorAt(1, QColor(0x0b, 0x24, 0x47));
        p.fillRect(picture.rect(), g);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 60), 2));
        p.setBrush(QColor(255, 255, 255, 25));
        p.drawRoundedRect(QRectF(24, 30, 92, 110), 8, 8);
        p.drawEllipse(QRectF(50, 46, 40, 44));
        p.drawRoundedRect(QRectF(40, 96, 60, 30), 14, 14);
    }
    auto* background = new QLabel(this);
    background->setPixmap(picture);
    background->setScaledContents(true);
    background->setGeometry(rect());

    QFont font = StationFont();
    auto addLabel = [&](const QString& text, int y, int pixelSize) {
        auto* label = new QLabel(text, this);
        QFont f = font;
        f.setPixelSize(pixelSize);
        label->setFont(f);
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        label->setGeometry(132, y, width() - 140, pixelSize + 10);
        return label;
    };
    addLabel(QStringLiteral("第二代居民身份证验证系统"), 40, 20);
    addLabel(QStringLiteral("最后编译日期:") + GetExeBuildDate(), 96, 12);
    addLabel(QStringLiteral("版本号:") + GetVersionString(QStringLiteral("FileVersion")), 118, 12);
}

QString ApplicationTitle()
{
    return QStringLiteral("汀澜舟二代证验证系统");
}

QIcon ApplicationIcon()
{
    InitStationResources();
    QIcon icon(QStringLiteral(":/AppIcon"));
    if (icon.isNull()) icon = QIcon(QPixmap(QStringLiteral(":/AppIcon")));
    return icon;
}

namespace {

// Owns the typing object and the desktop it types on for as long as the main window lives.
class TCardInputHolder : public QObject {
public:
    explicit TCardInputHolder(TFrm_Main* main) : QObject(main)
    {
        StationContext& context = main->Context();
        if (TDM_Main* dm = context.DataModule()) db_ = dm->OpenConnection(QStringLiteral("PageInput"));
        desktop_ = OpenStationDesktop();
        input_ = std::make_unique<CPageInput>(db_, desktop_.Typist(), desktop_.Windows(), desktop_.hotKeys.get(),
                                              &context.Time());
    }
    ~TCardInputHolder() override { input_.reset(); }
    CPageInput& Input() { return *input_; }
    QSqlDatabase Database() const { return db_; }

private:
    QSqlDatabase db_;
    StationDesktop desktop_;
    std::unique_ptr<CPageInput> input_;
};

}  // namespace

void InstallAccessoryWindows(TFrm_Main* main)
{
    auto* holder = new TCardInputHolder(main);
    main->SetCardInput([holder] { holder->Input().Disarm(); },
                       [holder](const CardTextData& card, bool automatic) {
                           if (automatic) {
                               holder->Input().Card = card;
                               holder->Input().AutoInput();
                           } else {
                               holder->Input().Arm(card);
                           }
                       });
    main->SetInputSetup([main, holder] {
        if (!main->SysTem()) return;
        // The main window is hidden while the dialog runs, so closing one of the dialog's message boxes
        // would count as closing the program's last window and end it. The lock holds the program until
        // the main window is shown again.
        auto* keepRunning = new QEventLoopLocker;
        {
            TFrm_InputPage dialog(*main->SysTem(), holder->Input(), holder->Database(), main);
            dialog.exec();
        }
        QTimer::singleShot(0, [keepRunning] { delete keepRunning; });
    });
    WirePolicyMenu(main);
    new TTrayIcon(main);
    main->SetAbout([main] { ShowAboutDialog(main); });
    main->SetHomePage([main] { ShowBrowser(main); });
}

int StartUp(QApplication& app)
{
    // 1. One instance: a second start raises the first one's window and ends.
    auto* instance = new SingleInstance(QStringLiteral("halvrest-station"), &app);
    if (instance->HandOverToRunning()) return 0;
    instance->Listen();  // when the socket cannot be made the station still runs

    // 2-3. The splash for two seconds.
    {
        TFrm_Splash splash;
        splash.show();
        splash.raise();
        app.processEvents();
        QEventLoop wait;
        QTimer::singleShot(2000, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
        splash.hide();
    }

    // 4. Title and icon.
    app.setApplicationName(QStringLiteral("Halvrest"));
    app.setWindowIcon(ApplicationIcon());

    // 5. The shared context (it opens the data module), then the main window, then the message loop.
    const std::unique_ptr<StationContext> context = StationContext::FromConfig();
    TFrm_Main mainWindow(*context);
    mainWindow.setWindowIcon(app.windowIcon());
    InstallAccessoryWindows(&mainWindow);
    QObject::connect(instance, &SingleInstance::raiseRequested, &mainWindow, [&mainWindow] {
        // A window hidden in the notification area comes back the way a click on the icon brings it.
        if (auto* tray = mainWindow.findChild<TTrayIcon*>(); tray && tray->InTray())
            tray->Activated(QSystemTrayIcon::Trigger);
        RaiseWindow(&mainWindow);
    });
    mainWindow.show();
    return app.exec();
}

}  // namespace halvrest
