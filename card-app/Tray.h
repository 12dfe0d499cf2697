#pragma once
// Hiding the main window in the notification area: minimise puts it there, a left press on the icon
// brings it back. Where the desktop has no notification area, minimise minimises as usual.
#include <QObject>
#include <QSystemTrayIcon>

class QWidget;

namespace halvrest {

class TFShowCard;

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    // Watches the main window's minimise. trayAvailable: whether the desktop has a notification area.
    explicit TTrayIcon(QWidget* mainWindow, bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable());
    ~TTrayIcon() override;

    static QString TipText() { return QStringLiteral("汀澜舟电子"); }

    bool TrayAvailable() const { return trayAvailable_; }
    // Main window hidden, icon present, small card window existing.
    bool InTray() const { return icon_ != nullptr; }
    QSystemTrayIcon* Icon() const { return icon_; }
    TFShowCard* ShowCard() const { return showCard_; }

    // The minimise command: true when it went to the tray (false: the caller minimises as usual).
    bool Minimise();
    // A mouse event on the icon: only a left press restores.
    void Activated(QSystemTrayIcon::ActivationReason reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Restore();

    QWidget* main_;
    bool trayAvailable_;
    QSystemTrayIcon* icon_ = nullptr;
    TFShowCard* showCard_ = nullptr;
};

}  // namespace halvrest
