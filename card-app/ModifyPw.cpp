#include "ModifyPw.h"

#include "Global.h"
#include "SysTem.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace halvrest {

namespace {
void WarnBox(QWidget* owner, const QString& text)
{
    MessageRequest box;
    box.owner = owner;
    box.caption = QStringLiteral("警告");
    box.text = text;
    box.icon = QMessageBox::Warning;
    ShowMessageBox(box);
}
}  // namespace

TFrm_ModifyPw::TFrm_ModifyPw(CSysTem& sys, QWidget* parent) : TFrm_base(parent), sys_(sys)
{
    setWindowTitle(QStringLiteral("修改密码"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    const auto digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this);
    for (QLineEdit** edit : {&edt_NewPw, &edt_ConfirmPw}) {
        *edit = new QLineEdit(this);
        (*edit)->setEchoMode(QLineEdit::Password);
        (*edit)->setMaxLength(16);
        (*edit)->setValidator(digits);
        (*edit)->installEventFilter(this);
    }
    form->addRow(QStringLiteral("新密码："), edt_NewPw);
    form->addRow(QStringLiteral("确认密码："), edt_ConfirmPw);
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnCancel = new QPushButton(QStringLiteral("放弃"), this);
    btnOK->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, [this] {
        if (SavePassword())
            accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    InstallEnterMovesFocus(this);
}

bool TFrm_ModifyPw::eventFilter(QObject* watched, QEvent* event)
{
    // Backspace or Delete empties the edit.
    if (event->type() == QEvent::KeyPress && (watched == edt_NewPw || watched == edt_ConfirmPw)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
            static_cast<QLineEdit*>(watched)->clear();
            return true;
        }
    }
    return TFrm_base::eventFilter(watched, event);
}

bool TFrm_ModifyPw::SavePassword()
{
    const QString first = edt_NewPw->text();
    if (first != edt_ConfirmPw->text()) {
        WarnBox(this, QStringLiteral("两次输入的新口令不一致！"));
        edt_NewPw->setFocus();
        return false;
    }
    if (first.isEmpty()) {
        WarnBox(this, QStringLiteral("新密码不能为空！"));
        edt_NewPw->setFocus();
        return false;
    }
    if (!sys_.ChangePassword(first)) {
        MsgError(QStringLiteral("密码修改失败！"));
        return false;
    }
    MsgInfo(QStringLiteral("密码修改成功！"));
    return true;
}

}  // namespace halvrest
