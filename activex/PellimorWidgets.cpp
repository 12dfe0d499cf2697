#include "activex/PellimorWidgets.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "activex/PellimorIds.h"

namespace pellimor {

PellimorView::PellimorView(QWidget* parent) : QWidget(parent)
{
    resize(100, 50);
}

void PellimorView::Draw(QPainter& painter, const QRect& bounds)
{
    painter.fillRect(bounds, Qt::white);
    painter.setPen(Qt::black);
    painter.setBrush(Qt::white);
    painter.drawEllipse(bounds.adjusted(0, 0, -1, -1));
}

void PellimorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Draw(painter, rect());
}

namespace {
QPixmap ControlIcon()
{
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    PellimorView::Draw(p, QRect(0, 4, 32, 24));
    return pm;
}
}  // namespace

QWidget* CreatePropertyPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setWindowTitle(QString::fromUtf8(kPropPageCaption));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QString::fromUtf8(kPropPageTypeName), page));
    layout->addStretch();
    return page;
}

QDialog* CreateAboutBox(QWidget* parent)
{
    auto* dlg = new QDialog(parent);
    dlg->setWindowTitle(QString::fromUtf8(kAboutCaption));
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(dlg);
    icon->setPixmap(ControlIcon());
    row->addWidget(icon);
    row->addWidget(new QLabel(QString::fromUtf8(kAboutText), dlg));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
    auto* layout = new QVBoxLayout(dlg);
    layout->addLayout(row);
    layout->addWidget(buttons);
    return dlg;
}

}  // namespace pellimor

int PellimorShowAboutBox()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return -1;
    QDialog* dlg = pellimor::CreateAboutBox(QApplication::activeWindow());
    dlg->exec();
    delete dlg;
    return 0;
}
