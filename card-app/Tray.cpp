#include "card-app/Tray.h"

#include "card-app/ShowCard.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoopLocker>
#include <QStyle>
#include <QWidget>

namespace halvrest {

TTrayIcon::TTrayIcon(QWidget* mainWindow) : QObject(mainWindow), main_(mainWindow), trayAvailable_(-1)
{
    main_->installEventFilter(this);
}

TTrayIcon::TTrayIcon(QWidget* mainWindow, bool trayAvailable)
    : QObject(mainWindow), main_(mainWindow), trayAvailable_(trayAvailable ? 1 : 0)
{
    main_->installEventFilter(this);
}

bool TTrayIcon::TrayAvailable() const
{
    return trayAvailable_ < 0 ? QSystemTrayIcon::isSystemTrayAvailable() : trayAvailable_ == 1;
}

TTrayIcon::~TTrayIcon()
{
    delete icon_;
    delete showCard_;
}

bool TTrayIcon::Minimise()
{
    if (!icon_ && !TrayAvailable()) return false;
    if (!icon_) {
        icon_ = new QSystemTrayIcon(this);
        QIcon image = main_->windowIcon();
        if (image.isNull()) image = QApplication::windowIcon();
        if (image.isNull()) image = main_->style()->standardIcon(QStyle::SP_ComputerIcon);
        icon_->setIcon(image);
        icon_->setToolTip(TipText());
        connect(icon_, &QSystemTrayIcon::activated, this, &TTrayIcon::Activated);
        icon_->show();
    }
    // Hidden, not minimised: only the icon brings it back. The window manager has already iconified the
    // window; leaving that state here would map it again behind our back (an empty frame on screen), so
    // the state is cleared only when the window is shown again.
    if (!keepRunning_) keepRunning_ = std::make_unique<QEventLoopLocker>();
    main_->hide();
    if (!showCard_) showCard_ = new TFShowCard(nullptr);
    return true;
}

void TTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger && icon_) Restore();
}

void TTrayIcon::Restore()
{
    icon_->hide();
    icon_->deleteLater();
    icon_ = nullptr;
    main_->setWindowState(main_->windowState() & ~Qt::WindowMinimized);
    main_->show();
    main_->raise();
    main_->activateWindow();
    delete showCard_;
    showCard_ = nullptr;
    keepRunning_.reset();
}

bool TTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == main_ && event->type() == QEvent::WindowStateChange && (main_->windowState() & Qt::WindowMinimized))
        Minimise();
    return QObject::eventFilter(watched, event);
}

}  // namespace halvrest
