#pragma once
// "修改密码": the new password twice, digits only.
#include "FormBase.h"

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

    // "确定": checks the two texts and stores the new password; true when it was changed.
    bool SavePassword();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CSysTem& sys_;
};

}  // namespace halvrest
