#pragma once
// Base windows of the station: a plain centred window and a dialog with OK and Cancel at the
// bottom. In dialogs (and in the main window, through InstallEnterMovesFocus) Enter is swallowed
// and moves the focus to the next control.
#include <QDialog>

class QPushButton;
class QWidget;

namespace halvrest {

// Font of the station's windows: 宋体 at 12 pixels, with CJK fallbacks.
QFont StationFont();

// Enter/Return pressed in any widget of window is swallowed and moves the focus to the next
// control. A widget with the dynamic property "keepEnter" set to true keeps its Enter key.
void InstallEnterMovesFocus(QWidget* window);

class TFrm_base : public QDialog {
    Q_OBJECT
public:
    explicit TFrm_base(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool centred_ = false;
};

class TFrm_DialogBase : public TFrm_base {
    Q_OBJECT
public:
    explicit TFrm_DialogBase(QWidget* parent = nullptr);

    // Where a derived dialog puts its controls (its layout is the derived dialog's choice).
    QWidget* ClientArea() const { return client_; }
    QWidget* pnlBottom = nullptr;
    QPushButton* btnOK = nullptr;      // "确定(&O)"
    QPushButton* btnCancel = nullptr;  // "取消(&C)"

protected:
    // Called by the buttons; by default accept() and reject().
    virtual void OnOK();
    virtual void OnCancel();

private:
    QWidget* client_ = nullptr;
};

}  // namespace halvrest
