#pragma once
// "修改密码": the new password twice, digits only.
#include "card-app/FormBase.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace halvrest {

class CSysTem;

class TFrm_ModifyPw : public TFrm_base {
    Q_OBJECT
public:
    explicit TFrm_ModifyPw(CSysTem& sys, QWidget* parent = nullptr);

    QLineEdit* edt_NewPw = nullptr;      // "新密码："
    QLineEdit* edt_ConfirmPw = nullptr;  // "确认密码："
    QPushButton* btnOK = nullptr;        // "确定"
    QPushButton* btnCancel = nullptr;    // "放弃"
    // Beside each edit: "只能输入数字" after a key the edit refused (hidden until then).
    QLabel* lbl_NewPwHint = nullptr;
    QLabel* lbl_ConfirmPwHint = nullptr;

    // "确定": checks the two texts and stores the new password; true when it was changed.
    bool SavePassword();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* HintOf(QObject* edit) const;
    // A key, paste or other input the edit refused: beep, show its hint, never save its text.
    void Refuse(QObject* edit);

    CSysTem& sys_;
    // Whether an edit refused a key or a pasted text since it was last emptied: its text is then
    // not what the operator entered, so it is never saved.
    bool refusedNew_ = false;
    bool refusedConfirm_ = false;
};

}  // namespace halvrest
