#pragma once
// The password prompt and the number pad shown beside it.
#include "card-app/FormBase.h"

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;

namespace halvrest {

// Number pad: digits, "BackSpace" and "Detete" posted to an edit as key presses.
class TFrm_KeyBoard : public QWidget {
    Q_OBJECT
public:
    explicit TFrm_KeyBoard(QLineEdit* target, QWidget* parent = nullptr);

    std::array<QPushButton*, 10> btnDigit{};  // btnDigit[d] types d
    QPushButton* btnBackSpace = nullptr;
    QPushButton* btnDelete = nullptr;

private:
    void PostKey(int key, Qt::KeyboardModifiers modifiers, const QString& text);
    QLineEdit* target_;
};

// "密码验证": a masked edit and "确定" / "放弃"; the pad is shown beside it while it is open.
class Tfrm_Input : public TFrm_base {
    Q_OBJECT
public:
    explicit Tfrm_Input(QWidget* parent = nullptr);
    ~Tfrm_Input() override;

    QLabel* Label1 = nullptr;
    QLineEdit* edt_PassWord = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    TFrm_KeyBoard* KeyBoard() const { return keyBoard_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TFrm_KeyBoard* keyBoard_ = nullptr;
};

}  // namespace halvrest
