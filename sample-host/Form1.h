#pragma once
// Form1: the sample host's one window. It hosts a hidden Pellimor control, sets its port, opens
// the reader, reads the security module's id and a card, and shows every field the control returns.
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>

#include "platform/com/Com.h"
#include "sample-host/DispatchDriver.h"

namespace tamblin {

// Where the form's message boxes go; tests record them.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Information icon with a title.
    virtual void Information(const QString& title, const QString& text) = 0;
    // Plain box: OK button, the program's title.
    virtual void Plain(const QString& text) = 0;
    // The run-time's error box.
    virtual void Error(const QString& title, const QString& text) = 0;
};

// Message boxes on screen.
class QtMessageSink : public MessageSink {
public:
    explicit QtMessageSink(QWidget* parent = nullptr) : parent_(parent) {}
    void Information(const QString& title, const QString& text) override;
    void Plain(const QString& text) override;
    void Error(const QString& title, const QString& text) override;

private:
    QWidget* parent_;
};

inline const QString kProgramTitle = QStringLiteral("Tamblin");

class Form1 : public QWidget {
public:
    explicit Form1(MessageSink& sink, QWidget* parent = nullptr);

    // Creates Pellimor1 by its class id through the runtime. When that fails an error box says so
    // and the buttons stay disabled.
    bool CreateControl();
    // Hosts a given object instead (tests).
    void SetControl(plat::com::ComPtr<plat::com::IDispatch> control);

    void Command1_Click();  // "设置端口"
    void Command2_Click();  // "初始化"
    void Command3_Click();  // "读安全模块ID"
    void Command4_Click();  // "读卡片信息"

    QLineEdit* Box(const QString& name) const;
    QPushButton* Button(int n) const;

private:
    void ShowRuntimeError(const ComError& e);
    void EnableButtons(bool on);

    MessageSink& sink_;
    std::unique_ptr<DispatchDriver> Pellimor1;
    std::map<QString, QLineEdit*> boxes_;
    QPushButton* buttons_[4] = {};
};

}  // namespace tamblin
