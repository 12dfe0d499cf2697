#include "Tray.h"

#include "ShowCard.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QWidget>

namespace halvrest {

TTrayIcon::TTrayIcon(QWidget* mainWindow, bool trayAvailable)
    : QObject(mainWindow), main_(mainWindow), trayAvailable_(trayAvailable)
{
    main_->installEventFilter(this);
}

TTrayIcon::~TTrayIcon()
{
    delete icon_;
    delete showCard_;
}

bool TTrayIcon::Minimise()
{
    if (!trayAvailable_) return false;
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
    // Hidden, not minimised: only the icon brings it back.
    main_->setWindowState(main_->windowState() & ~Qt::WindowMinimized);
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
    main_->show();
    main_->raise();
    main_->activateWindow();
    delete showCard_;
    showCard_ = nullptr;
}

bool TTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == main_ && event->type() == QEvent::WindowStateChange && (main_->windowState() & Qt::WindowMinimized))
        Minimise();
    return QObject::eventFilter(watched, event);
}

}  // namespace halvrest
