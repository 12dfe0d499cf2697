#include "card-app/ModifyPw.h"

#include "card-app/Global.h"
#include "card-app/SysTem.h"

#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace halvrest {

namespace {
const QString kDigitsOnly = QStringLiteral("只能输入数字");

bool AllDigits(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Digits only. Whatever reaches the edit other than a typed key (a paste, a drop, an input
// method's text) passes here whole: a text holding anything else is refused whole and reported.
class DigitsValidator : public QValidator {
public:
    DigitsValidator(std::function<void()> refused, QObject* parent) : QValidator(parent), refused_(std::move(refused)) {}
    State validate(QString& input, int&) const override
    {
        if (AllDigits(input)) return Acceptable;
        refused_();
        return Invalid;
    }

private:
    std::function<void()> refused_;
};

// This dialog's warnings have the caption "警告", not the usual box's.
void WarnBox(QWidget* owner, const QString& text)
{
    ShowMessageBox({owner, QStringLiteral("警告"), text, QMessageBox::Warning});
}
}  // namespace

TFrm_ModifyPw::TFrm_ModifyPw(CSysTem& sys, QWidget* parent) : TFrm_base(parent), sys_(sys)
{
    setWindowTitle(QStringLiteral("修改密码"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    for (QLineEdit** edit : {&edt_NewPw, &edt_ConfirmPw}) {
        *edit = new QLineEdit(this);
        (*edit)->setEchoMode(QLineEdit::Password);
        (*edit)->setMaxLength(16);
        QLineEdit* target = *edit;
        (*edit)->setValidator(new DigitsValidator([this, target] { Refuse(target); }, *edit));
        (*edit)->installEventFilter(this);
    }
    auto row = [this](QLineEdit* edit, QLabel*& hint) {
        auto* box = new QHBoxLayout;
        hint = new QLabel(kDigitsOnly, this);
        hint->setStyleSheet(QStringLiteral("color: red;"));
        hint->hide();
        box->addWidget(edit);
        box->addWidget(hint);
        return box;
    };
    form->addRow(QStringLiteral("新密码："), row(edt_NewPw, lbl_NewPwHint));
    form->addRow(QStringLiteral("确认密码："), row(edt_ConfirmPw, lbl_ConfirmPwHint));
    btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnCancel = new QPushButton(QStringLiteral("放弃"), this);
    btnOK->setAutoDefault(false);
    btnCancel->setAutoDefault(false);
    // Enter in the confirmation (the last field) confirms the dialog; in the first it moves on.
    btnOK->setDefault(true);
    edt_ConfirmPw->setProperty("keepEnter", true);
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

QLabel* TFrm_ModifyPw::HintOf(QObject* edit) const
{
    return edit == edt_NewPw ? lbl_NewPwHint : lbl_ConfirmPwHint;
}

void TFrm_ModifyPw::Refuse(QObject* edit)
{
    QApplication::beep();
    (edit == edt_NewPw ? refusedNew_ : refusedConfirm_) = true;
    // The hints are made after the edits: a refusal while they are built has no hint to show.
    if (QLabel* hint = HintOf(edit)) hint->show();
}

bool TFrm_ModifyPw::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && (watched == edt_NewPw || watched == edt_ConfirmPw)) {
        auto* key = static_cast<QKeyEvent*>(event);
        bool& refused = watched == edt_NewPw ? refusedNew_ : refusedConfirm_;
        // Backspace or Delete empties the edit, and with it any refused key.
        if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) {
            static_cast<QLineEdit*>(watched)->clear();
            refused = false;
            HintOf(watched)->hide();
            return true;
        }
        // A character that is not a digit is refused aloud: under the mask it would vanish unseen.
        // Shortcuts (Ctrl+V and the like) go on to the edit: what they insert meets the validator.
        const QString text = key->text();
        const bool shortcut = key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        if (!shortcut && !text.isEmpty() && text.at(0).isPrint() && !AllDigits(text)) {
            Refuse(watched);
            return true;
        }
    }
    return TFrm_base::eventFilter(watched, event);
}

bool TFrm_ModifyPw::SavePassword()
{
    const QString first = edt_NewPw->text();
    if (refusedNew_ || refusedConfirm_) {
        // What the edits hold is not what was typed: neither is saved.
        WarnBox(this, kDigitsOnly);
        edt_NewPw->clear();
        edt_ConfirmPw->clear();
        refusedNew_ = refusedConfirm_ = false;
        lbl_NewPwHint->hide();
        lbl_ConfirmPwHint->hide();
        edt_NewPw->setFocus();
        return false;
    }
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
