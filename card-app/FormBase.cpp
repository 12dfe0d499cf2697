#include "card-app/FormBase.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace halvrest {

namespace {

// Application-wide filter that sees Enter before the focused control does, for the windows
// registered with it.
class EnterFilter : public QObject {
public:
    static EnterFilter& Instance()
    {
        static EnterFilter* filter = [] {
            auto* f = new EnterFilter;
            qApp->installEventFilter(f);
            return f;
        }();
        return *filter;
    }

    void Add(QWidget* window)
    {
        windows_.removeAll(QPointer<QWidget>());
        if (!windows_.contains(window)) windows_.append(window);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* window = widget->window();
        if (!windows_.contains(window) || widget->property("keepEnter").toBool()) return false;
        // Enter that reaches the window itself came up from a control that keeps it (or went to no
        // control): the dialog's own handling (its default button) takes it.
        if (widget == window) return false;
        FocusNext(widget, window);
        return true;
    }

private:
    static void FocusNext(QWidget* from, QWidget* window)
    {
        for (QWidget* next = from->nextInFocusChain(); next && next != from; next = next->nextInFocusChain()) {
            if (next->window() != window || !next->isEnabled() || !next->isVisibleTo(window)) continue;
            if (!(next->focusPolicy() & Qt::TabFocus)) continue;
            QWidget* target = next;
            while (target->focusProxy()) target = target->focusProxy();
            if (target == from) continue;
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }

    QList<QPointer<QWidget>> windows_;
};

}  // namespace

QFont StationFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    return font;
}

void InstallEnterMovesFocus(QWidget* window)
{
    if (!qApp || !window) return;
    EnterFilter::Instance().Add(window);
}

TFrm_base::TFrm_base(QWidget* parent) : QDialog(parent)
{
    setFont(StationFont());
}

void TFrm_base::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (centred_) return;
    centred_ = true;
    if (QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

TFrm_DialogBase::TFrm_DialogBase(QWidget* parent) : TFrm_base(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // fixed border: the dialog is not resizable
    client_ = new QWidget(this);
    layout->addWidget(client_, 1);
    pnlBottom = new QWidget(this);
    auto* buttons = new QHBoxLayout(pnlBottom);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    btnOK = new QPushButton(QStringLiteral("确定(&O)"), pnlBottom);
    btnCancel = new QPushButton(QStringLiteral("取消(&C)"), pnlBottom);
    btnOK->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addWidget(pnlBottom);
    connect(btnOK, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    InstallEnterMovesFocus(this);
}

void TFrm_DialogBase::OnOK()
{
    accept();
}

void TFrm_DialogBase::OnCancel()
{
    reject();
}

}  // namespace halvrest
