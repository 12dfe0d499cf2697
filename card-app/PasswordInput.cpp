#include "card-app/PasswordInput.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace halvrest {

TFrm_KeyBoard::TFrm_KeyBoard(QLineEdit* target, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowDoesNotAcceptFocus), target_(target)
{
    setWindowTitle(QStringLiteral("输入小键盘"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* grid = new QGridLayout(this);
    for (int d = 0; d <= 9; ++d) {
        auto* b = new QPushButton(QString::number(d), this);
        b->setFocusPolicy(Qt::NoFocus);
        btnDigit[static_cast<std::size_t>(d)] = b;
        connect(b, &QPushButton::clicked, this,
                [this, d] { PostKey(Qt::Key_0 + d, Qt::KeypadModifier, QString::number(d)); });
        if (d > 0)
            grid->addWidget(b, (d - 1) / 3, (d - 1) % 3);
    }
    grid->addWidget(btnDigit[0], 3, 0);
    btnBackSpace = new QPushButton(QStringLiteral("BackSpace"), this);
    btnDelete = new QPushButton(QStringLiteral("Detete"), this);
    btnBackSpace->setFocusPolicy(Qt::NoFocus);
    btnDelete->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(btnBackSpace, 3, 1);
    grid->addWidget(btnDelete, 3, 2);
    connect(btnBackSpace, &QPushButton::clicked, this, [this] { PostKey(Qt::Key_Backspace, Qt::NoModifier, {}); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { PostKey(Qt::Key_Delete, Qt::NoModifier, {}); });
}

void TFrm_KeyBoard::PostKey(int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    if (!target_)
        return;
    QCoreApplication::postEvent(target_, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
    QCoreApplication::postEvent(target_, new QKeyEvent(QEvent::KeyRelease, key, modifiers, text));
}

Tfrm_Input::Tfrm_Input(QWidget* parent) : TFrm_base(parent)
{
    setWindowTitle(QStringLiteral("密码验证"));
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("请输入密码"), this);
    edt_PassWord = new QLineEdit(this);
    edt_PassWord->setEchoMode(QLineEdit::Password);
    edt_PassWord->setMaxLength(20);
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnCancel = new QPushButton(QStringLiteral("放弃"), this);
    btnOK->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    // Enter in the password confirms it.
    btnOK->setDefault(true);
    edt_PassWord->setProperty("keepEnter", true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addWidget(Label1);
    layout->addWidget(edt_PassWord);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    InstallEnterMovesFocus(this);
}

Tfrm_Input::~Tfrm_Input() = default;

void Tfrm_Input::showEvent(QShowEvent* event)
{
    TFrm_base::showEvent(event);
    if (!keyBoard_)
        keyBoard_ = new TFrm_KeyBoard(edt_PassWord, this);
    keyBoard_->adjustSize();
    keyBoard_->move(frameGeometry().right() + 8, frameGeometry().top());
    keyBoard_->show();
    edt_PassWord->setFocus();
}

void Tfrm_Input::done(int result)
{
    if (keyBoard_) {
        keyBoard_->hide();
        keyBoard_->deleteLater();
        keyBoard_ = nullptr;
    }
    TFrm_base::done(result);
}

}  // namespace halvrest
