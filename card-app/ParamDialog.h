#pragma once
// "参数设置": which functions need the password, the department, and the reading loop's switches.
#include "card-app/FormBase.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace halvrest {

class CSysTem;

class TDlg_Param : public TFrm_DialogBase {
    Q_OBJECT
public:
    explicit TDlg_Param(CSysTem& sys, QWidget* parent = nullptr);

    QTabWidget* PageControl1 = nullptr;
    // "授权设置"
    QGroupBox* grp_Auth = nullptr;
    QCheckBox* chk_Query = nullptr;
    QCheckBox* chk_Print = nullptr;
    QCheckBox* chk_Delete = nullptr;
    QCheckBox* chk_Input = nullptr;
    QPushButton* btn_ModifyPw = nullptr;
    // "部门设置"
    QLineEdit* edt_DeptCode = nullptr;
    QLineEdit* edt_DeptName = nullptr;
    // "系统设置"
    QCheckBox* chk_InputOn = nullptr;
    QCheckBox* chk_InputMode = nullptr;
    QCheckBox* chk_AutoPrint = nullptr;
    QCheckBox* chk_PhotoById = nullptr;
    QCheckBox* chk_ContinuousRead = nullptr;

    // "密码更改": the gate, the on-screen keyboard, then the password dialog.
    void ModifyPassword();

protected:
    void OnOK() override;

private:
    void Bind(QCheckBox* box, QString& flag);
    CSysTem& sys_;
};

}  // namespace halvrest
