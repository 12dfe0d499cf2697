#include "card-app/ShowCard.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

namespace halvrest {

TFShowCard::TFShowCard(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(QStringLiteral("显示"));
    setFixedSize(325, 204);
    move(690, 500);

    Img_Photo = new QLabel(this);
    Img_Photo->setGeometry(236, 30, 80, 100);
    ShapeLight = new QFrame(this);
    ShapeLight->setGeometry(290, 170, 20, 20);
    ShapeLight->setFrameShape(QFrame::Box);
    auto makeEdit = [this](int x, int y, int w) {
        auto* e = new QLineEdit(this);
        e->setFrame(false);
        e->setReadOnly(true);
        e->setAttribute(Qt::WA_TranslucentBackground);
        e->setStyleSheet(QStringLiteral("background: transparent;"));
        e->setGeometry(x, y, w, 18);
        return e;
    };
    cedt_Name = makeEdit(50, 20, 120);
    const int rows[6][3] = {{50, 45, 40}, {130, 45, 60}, {50, 70, 120}, {90, 160, 180}, {90, 180, 180}, {50, 140, 180}};
    for (int i = 0; i < 6; ++i) CoolEdits[i] = makeEdit(rows[i][0], rows[i][1], rows[i][2]);
    cmem_Address = new QPlainTextEdit(this);
    cmem_Address->setFrameShape(QFrame::NoFrame);
    cmem_Address->setReadOnly(true);
    cmem_Address->setGeometry(50, 95, 180, 42);

    Counter = 0;
    cedt_Name->clear();
    for (QLineEdit* e : CoolEdits) e->clear();
    cmem_Address->clear();

    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TFShowCard::Timer1Timer);
    Timer1->start();
}

void TFShowCard::Timer1Timer()
{
    if (Counter <= 0 || Counter > 4)
        hide();
    else
        ++Counter;
    if (Counter > 8) Counter = 0;
}

}  // namespace halvrest
