#include "card-app/BusyWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>

namespace halvrest {
namespace {

QPointer<TFrm_ShowProgress> g_busy;

struct BusyCleanup {
    ~BusyCleanup()
    {
        if (g_busy && QApplication::instance()) HideBusy();
    }
} g_busyCleanup;

}  // namespace

TFrm_ShowProgress::TFrm_ShowProgress(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("Frm_ShowProgress");
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(8, 6, 8, 6);
    LblShow = new QLabel(QStringLiteral("提示信息"), this);
    LblShow->setObjectName("LblShow");
    QPalette pal = LblShow->palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    LblShow->setPalette(pal);
    Animate1 = new QProgressBar(this);
    Animate1->setObjectName("Animate1");
    Animate1->setRange(0, 0);
    Animate1->setTextVisible(false);
    Animate1->setMaximumHeight(16);
    box->addWidget(LblShow);
    box->addWidget(Animate1);
    setFixedSize(328, 56);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

void TFrm_ShowProgress::SetText(const QString& text)
{
    LblShow->setText(text);
    LblShow->repaint();
}

void TFrm_ShowProgress::SetProgress(long long done, long long total)
{
    if (total <= 0) {
        Animate1->setRange(0, 0);
        return;
    }
    // QProgressBar counts in int: scale to per mille.
    int value = static_cast<int>(done >= total ? 1000 : (done * 1000) / total);
    if (Animate1->maximum() != 1000) Animate1->setRange(0, 1000);
    if (Animate1->value() != value) {
        Animate1->setValue(value);
        Animate1->repaint();
    }
}

void TFrm_ShowProgress::closeEvent(QCloseEvent* event)
{
    if (canClose_)
        event->accept();
    else
        event->ignore();
}

void ShowBusy(const QString& text)
{
    if (!g_busy) {
        g_busy = new TFrm_ShowProgress(nullptr);
        g_busy->setAttribute(Qt::WA_DeleteOnClose, false);
        g_busy->show();
    }
    g_busy->SetText(text);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void SetBusyProgress(long long done, long long total)
{
    if (!g_busy) return;
    g_busy->SetProgress(done, total);
    // Keep the window painted without letting the operator start something else meanwhile.
    static QElapsedTimer last;
    if (!last.isValid() || last.elapsed() > 100 || done >= total) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        last.restart();
    }
}

void HideBusy()
{
    if (!g_busy) return;
    TFrm_ShowProgress* w = g_busy;
    g_busy = nullptr;
    w->AllowClose();
    w->close();
    delete w;
}

TFrm_ShowProgress* BusyWindow() { return g_busy; }

}  // namespace halvrest
