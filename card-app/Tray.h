#pragma once
// Hiding the main window in the notification area: minimise puts it there, a left press on the icon
// brings it back. Where the desktop has no notification area, minimise minimises as usual.
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

class QEventLoopLocker;

class QWidget;

namespace halvrest {

class TFShowCard;

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    // Watches the main window's minimise. Without trayAvailable the desktop is asked at each minimise (a
    // notification area may come or go while the station runs); with it the answer is fixed.
    explicit TTrayIcon(QWidget* mainWindow);
    TTrayIcon(QWidget* mainWindow, bool trayAvailable);
    ~TTrayIcon() override;

    static QString TipText() { return QStringLiteral("汀澜舟电子"); }

    bool TrayAvailable() const;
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
    int trayAvailable_;  // -1: ask the desktop, else 0 or 1
    QSystemTrayIcon* icon_ = nullptr;
    TFShowCard* showCard_ = nullptr;
    // Held while the main window is hidden: closing any other window (a message box) then must not end the
    // program as its last window.
    std::unique_ptr<QEventLoopLocker> keepRunning_;
};

}  // namespace halvrest
