#pragma once
// Start-up of the station: one instance, the splash, title and icon, the data module, the main window.
#include <QObject>
#include <QString>
#include <QWidget>

class QApplication;
class QLocalServer;

namespace halvrest {

// One running instance per user and key: the first listens on a local socket in
// $XDG_RUNTIME_DIR; a later start asks it to raise its window and then ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString key = QStringLiteral("halvrest-station"), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when a running instance answered and was asked to raise its window.
    bool HandOverToRunning(int timeoutMs = 1000);
    // Becomes the running instance; false when the socket cannot be made.
    bool Listen();
    QString SocketPath() const { return socketPath_; }

signals:
    void raiseRequested();

private:
    QString socketPath_;
    QLocalServer* server_ = nullptr;
};

// Shows a window again (also when hidden or minimised), raises it and gives it the focus.
void RaiseWindow(QWidget* window);

// The splash: borderless, 389 by 170, a picture, the system's name, build date and version.
class TFrm_Splash : public QWidget {
    Q_OBJECT
public:
    explicit TFrm_Splash(QWidget* parent = nullptr);
};

// The station's title "汀澜舟二代证验证系统" and icon (resource ":/AppIcon").
QString ApplicationTitle();
QIcon ApplicationIcon();

class TFrm_Main;
// Gives the main window its accessory windows: typing into other windows (input set-up and the card
// hand-over), the policy menu, the tray, the about dialog and the browser.
void InstallAccessoryWindows(TFrm_Main* main);

// The whole start-up sequence; returns the exit code of the message loop.
int StartUp(QApplication& app);

}  // namespace halvrest
