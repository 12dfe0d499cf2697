#include "card-app/ParamDialog.h"

#include "card-app/Global.h"
#include "card-app/ModifyPw.h"
#include "card-app/SysTem.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace halvrest {

TDlg_Param::TDlg_Param(CSysTem& sys, QWidget* parent) : TFrm_DialogBase(parent), sys_(sys)
{
    setWindowTitle(QStringLiteral("参数设置"));
    auto* outer = new QVBoxLayout(ClientArea());
    PageControl1 = new QTabWidget(ClientArea());
    outer->addWidget(PageControl1);

    auto* pageAuth = new QWidget;
    auto* authLayout = new QVBoxLayout(pageAuth);
    grp_Auth = new QGroupBox(QStringLiteral("选择需要授权才可以使用的功能"), pageAuth);
    auto* grpLayout = new QHBoxLayout(grp_Auth);
    chk_Query = new QCheckBox(QStringLiteral("查询"), grp_Auth);
    chk_Print = new QCheckBox(QStringLiteral("打印"), grp_Auth);
    chk_Delete = new QCheckBox(QStringLiteral("删除"), grp_Auth);
    chk_Input = new QCheckBox(QStringLiteral("录入"), grp_Auth);
    for (QCheckBox* b : {chk_Query, chk_Print, chk_Delete, chk_Input})
        grpLayout->addWidget(b);
    btn_ModifyPw = new QPushButton(QStringLiteral("密码更改"), pageAuth);
    btn_ModifyPw->setAutoDefault(false);
    authLayout->addWidget(grp_Auth);
    authLayout->addWidget(btn_ModifyPw, 0, Qt::AlignLeft);
    authLayout->addStretch();
    PageControl1->addTab(pageAuth, QStringLiteral("授权设置"));

    auto* pageDept = new QWidget;
    auto* deptLayout = new QFormLayout(pageDept);
    edt_DeptCode = new QLineEdit(pageDept);
    edt_DeptCode->setMaxLength(20);
    edt_DeptName = new QLineEdit(pageDept);
    edt_DeptName->setMaxLength(100);
    deptLayout->addRow(QStringLiteral("代码"), edt_DeptCode);
    deptLayout->addRow(QStringLiteral("名称"), edt_DeptName);
    PageControl1->addTab(pageDept, QStringLiteral("部门设置"));

    auto* pageSys = new QWidget;
    auto* sysLayout = new QVBoxLayout(pageSys);
    chk_InputOn = new QCheckBox(QStringLiteral("录入"), pageSys);
    chk_InputMode = new QCheckBox(QStringLiteral("自动/手动录入"), pageSys);
    chk_AutoPrint = new QCheckBox(QStringLiteral("自动打印"), pageSys);
    chk_PhotoById = new QCheckBox(QStringLiteral("根据身份证号生成图片"), pageSys);
    chk_ContinuousRead = new QCheckBox(QStringLiteral("连续读卡"), pageSys);
    for (QCheckBox* b : {chk_InputOn, chk_InputMode, chk_AutoPrint, chk_PhotoById, chk_ContinuousRead})
        sysLayout->addWidget(b);
    sysLayout->addStretch();
    PageControl1->addTab(pageSys, QStringLiteral("系统设置"));

    // Each box shows its flag and changes it in memory at once.
    Bind(chk_Query, sys_.QueryFlag);
    Bind(chk_Print, sys_.PrintFlag);
    Bind(chk_Delete, sys_.DeleteFlag);
    Bind(chk_Input, sys_.InputFlag);
    Bind(chk_InputOn, sys_.InputOn);
    Bind(chk_InputMode, sys_.InputMode);
    Bind(chk_AutoPrint, sys_.AutoPrint);
    Bind(chk_PhotoById, sys_.PhotoById);
    Bind(chk_ContinuousRead, sys_.ContinuousRead);
    chk_InputMode->setEnabled(chk_InputOn->isChecked());
    connect(chk_InputOn, &QCheckBox::toggled, chk_InputMode, &QWidget::setEnabled);
    edt_DeptCode->setText(sys_.DeptCode);
    edt_DeptName->setText(sys_.DeptName);
    connect(btn_ModifyPw, &QPushButton::clicked, this, &TDlg_Param::ModifyPassword);

    PageControl1->setCurrentIndex(2);
}

void TDlg_Param::Bind(QCheckBox* box, QString& flag)
{
    box->setChecked(flag == QLatin1String("1"));
    QString* target = &flag;
    connect(box, &QCheckBox::toggled, this,
            [target](bool on) { *target = on ? QStringLiteral("1") : QStringLiteral("0"); });
}

void TDlg_Param::OnOK()
{
    sys_.DeptCode = edt_DeptCode->text().trimmed();
    sys_.DeptName = edt_DeptName->text().trimmed();
    if (!sys_.SaveSettings())
        MsgError(QStringLiteral("保存设置失败！"));
    accept();
}

void TDlg_Param::ModifyPassword()
{
    if (!sys_.CheckPassword(sys_.AnyFlag, this))
        return;
    // The keyboard is a help only: without it the password can still be typed.
    ShowOnScreenKeyboard(this);
    TFrm_ModifyPw dlg(sys_, this);
    dlg.exec();
}

}  // namespace halvrest
