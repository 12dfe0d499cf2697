#include "sample-host/Form1.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include "activex/PellimorIds.h"

using namespace plat::com;

namespace tamblin {

void QtMessageSink::Information(const QString& title, const QString& text)
{
    QMessageBox::information(parent_, title, text);
}

void QtMessageSink::Plain(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, kProgramTitle, text, QMessageBox::Ok, parent_);
    box.exec();
}

void QtMessageSink::Error(const QString& title, const QString& text)
{
    QMessageBox::critical(parent_, title, text);
}

namespace {
// Field boxes in the form's order: box, label.
struct FieldBox {
    const char* box;
    const char* label;
};
constexpr FieldBox kFieldBoxes[] = {
    {"Text1", "姓名："},       {"Text2", "姓名2："},     {"Text3", "性别："},      {"Text4", "性别2："},
    {"Text5", "民族："},       {"Text6", "民族2："},     {"Text7", "出生日期："},  {"Text8", "出生日期2："},
    {"Text9", "地址："},       {"Text10", "身份证号："}, {"Text11", "有效期："},   {"Text12", "有效期2："},
    {"Text13", "照片文件名："}, {"Text17", "发证机关："},
};
}  // namespace

Form1::Form1(MessageSink& sink, QWidget* parent) : QWidget(parent), sink_(sink)
{
    setObjectName("Form1");
    setWindowTitle("Form1");
    resize(475, 443);  // 7125 x 6645 twips

    auto* top = new QVBoxLayout(this);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(new QLabel(QStringLiteral("端口号："), this));
    auto* port = new QLineEdit(QStringLiteral("1"), this);
    port->setObjectName("Text14");
    boxes_["Text14"] = port;
    portRow->addWidget(port);
    const char* captions[4] = {"设置端口", "初始化", "读安全模块ID", "读卡片信息"};
    for (int i = 0; i < 4; ++i) {
        buttons_[i] = new QPushButton(QString::fromUtf8(captions[i]), this);
        buttons_[i]->setObjectName(QString("Command%1").arg(i + 1));
        buttons_[i]->setEnabled(false);
        portRow->addWidget(buttons_[i]);
    }
    top->addLayout(portRow);

    auto* resultRow = new QHBoxLayout;
    resultRow->addWidget(new QLabel(QStringLiteral("读卡返回信息："), this));
    auto* result = new QLineEdit(this);
    result->setObjectName("Text16");
    boxes_["Text16"] = result;
    resultRow->addWidget(result);
    top->addLayout(resultRow);

    auto* grid = new QGridLayout;
    int i = 0;
    for (const FieldBox& f : kFieldBoxes) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(f.box);
        boxes_[f.box] = edit;
        int row = i / 2, col = (i % 2) * 2;
        grid->addWidget(new QLabel(QString::fromUtf8(f.label), this), row, col);
        grid->addWidget(edit, row, col + 1);
        ++i;
    }
    top->addLayout(grid);
    top->addStretch();

    connect(buttons_[0], &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(buttons_[1], &QPushButton::clicked, this, [this] { Command2_Click(); });
    connect(buttons_[2], &QPushButton::clicked, this, [this] { Command3_Click(); });
    connect(buttons_[3], &QPushButton::clicked, this, [this] { Command4_Click(); });
}

QLineEdit* Form1::Box(const QString& name) const
{
    auto it = boxes_.find(name);
    return it == boxes_.end() ? nullptr : it->second;
}

QPushButton* Form1::Button(int n) const { return n >= 1 && n <= 4 ? buttons_[n - 1] : nullptr; }

void Form1::EnableButtons(bool on)
{
    for (auto* b : buttons_) b->setEnabled(on);
}

bool Form1::CreateControl()
{
    ComPtr<IDispatch> disp;
    HRESULT hr = CoCreateInstance(pellimor::CLSID_Pellimor, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, disp.out());
    if (Failed(hr)) {
        EnableButtons(false);
        sink_.Error(kProgramTitle,
                    QString("Cannot create the Pellimor control (PELLIMORLib.Pellimor, %1): %2 (%3).\n"
                            "Register it with: regsvr PATH/libPellimor.so")
                        .arg(QString::fromStdString(FormatGuid(pellimor::CLSID_Pellimor)),
                             QString::fromStdString(ErrorText(hr)), QString::fromStdString(HexCode(hr))));
        return false;
    }
    SetControl(std::move(disp));
    return true;
}

void Form1::SetControl(ComPtr<IDispatch> control)
{
    Pellimor1 = control ? std::make_unique<DispatchDriver>(std::move(control)) : nullptr;
    EnableButtons(Pellimor1 != nullptr);
}

void Form1::ShowRuntimeError(const ComError& e)
{
    sink_.Error(kProgramTitle, QString("Run-time error %1:\n\n%2")
                                   .arg(QString::fromStdString(HexCode(e.Code())), QString::fromUtf8(e.what())));
}

void Form1::Command1_Click()
{
    if (!Pellimor1) return;
    try {
        // The text goes as it is; the control's automation converts it to a 16-bit integer.
        Pellimor1->Put(pellimor::dispidPort, Variant(Box("Text14")->text().toStdU16String()));
    } catch (const ComError& e) {
        ShowRuntimeError(e);
    }
}

void Form1::Command2_Click()
{
    if (!Pellimor1) return;
    try {
        QString n = DispatchDriver::Text(Pellimor1->Call(pellimor::dispidInit));
        sink_.Information(QStringLiteral("系统提示"), QStringLiteral("返回值为:") + n);
    } catch (const ComError& e) {
        ShowRuntimeError(e);
    }
}

void Form1::Command3_Click()
{
    if (!Pellimor1) return;
    try {
        sink_.Plain(DispatchDriver::Text(Pellimor1->Call(pellimor::dispidReadSAMID)));
    } catch (const ComError& e) {
        ShowRuntimeError(e);
    }
}

void Form1::Command4_Click()
{
    if (!Pellimor1) return;
    // Box and the property it shows, in the order they are filled.
    static const std::pair<const char*, DISPID> kFill[] = {
        {"Text1", 1},   {"Text2", 2},   {"Text3", 3},   {"Text4", 4},   {"Text5", 5},
        {"Text6", 6},   {"Text7", 7},   {"Text8", 8},   {"Text9", 9},   {"Text10", 10},
        {"Text11", 12}, {"Text12", 13}, {"Text13", 16}, {"Text17", 11},
    };
    try {
        Box("Text16")->setText(DispatchDriver::Text(Pellimor1->Call(pellimor::dispidReadCard)));
        for (auto& [box, id] : kFill) Box(box)->setText(DispatchDriver::Text(Pellimor1->Get(id)));
    } catch (const ComError& e) {
        ShowRuntimeError(e);
    }
}

}  // namespace tamblin
