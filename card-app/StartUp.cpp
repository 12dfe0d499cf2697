#include "StartUp.h"
#include "About.h"
#include "DataModule.h"
#include "FormBase.h"
#include "Global.h"
#include "MainWindow.h"
#include "Tray.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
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

    // 5. The data module, then the main window, then the message loop.
    TDM_Main dataModule;
    TFrm_Main mainWindow;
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
