#include "card-app/About.h"

#include "card-app/Browser.h"
#include "card-app/Global.h"
#include "card-app/StartUp.h"

#include <QAction>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSysInfo>
#include <QUrl>
#include <QVBoxLayout>

#include <sys/sysinfo.h>

namespace halvrest {

unsigned long long TotalMemoryKB()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    return static_cast<unsigned long long>(info.totalram) * info.mem_unit / 1024;
}

QString FormatMemoryKB(unsigned long long kb)
{
    QString digits = QString::number(kb);
    for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
    return digits + QStringLiteral(" KB");
}

QString OperatingSystemText()
{
    QString kernel = QSysInfo::kernelType();
    if (!kernel.isEmpty()) kernel[0] = kernel[0].toUpper();
    return QStringLiteral("%1 %2 %3").arg(kernel, QSysInfo::kernelVersion(), QSysInfo::prettyProductName()).trimmed();
}

TFrm_about::TFrm_about(QWidget* parent, VersionLookup lookup) : TFrm_DialogBase(parent)
{
    if (!lookup) lookup = GetVersionString;
    setWindowTitle(QStringLiteral("关于"));

    auto* layout = new QVBoxLayout(ClientArea());
    Image2 = new QLabel(ClientArea());
    Image2->setPixmap(ApplicationIcon().pixmap(64, 64));
    Image2->installEventFilter(this);
    layout->addWidget(Image2, 0, Qt::AlignHCenter);

    auto* scroll = new QScrollArea(ClientArea());
    auto* box = new QWidget(scroll);
    auto* boxLayout = new QVBoxLayout(box);
    auto makeLabel = [](QWidget* owner, QVBoxLayout* into, const QString& name) {
        auto* l = new QLabel(name, owner);
        l->setObjectName(name);
        into->addWidget(l);
        return l;
    };
    struct Entry {
        QLabel** label;
        const char* name;
        const char* key;
        const char* prefix;
    };
    const Entry entries[] = {
        {&ProductName, "ProductName", "ProductName", ""},
        {&ProductVersion, "ProductVersion", "ProductVersion", "产品版本: "},
        {&FileDescription, "FileDescription", "FileDescription", "文件说明: "},
        {&LegalCopyright, "LegalCopyright", "LegalCopyright", "合法版权: "},
        {&FileVersion, "FileVersion", "FileVersion", "文件版本: "},
        {&CompanyName, "CompanyName", "CompanyName", "公司名称: "},
        {&LegalTrademarks, "LegalTrademarks", "LegalTradeMarks", "合法商标: "},
        {&InternalName, "InternalName", "InternalName", "内部名称: "},
        {&OriginalFilename, "OriginalFilename", "OriginalFileName", "原文件名: "},
    };
    bool any = false;
    for (const Entry& e : entries) {
        *e.label = makeLabel(box, boxLayout, QString::fromLatin1(e.name));
        const QString value = lookup(QString::fromLatin1(e.key));
        if (!value.isEmpty()) {
            (*e.label)->setText(QString::fromUtf8(e.prefix) + value);
            any = true;
        }
    }
    ReleaseTime = makeLabel(box, boxLayout, QStringLiteral("ReleaseTime"));
    ReleaseTime->setText(QStringLiteral("编译日期: ") + GetExeBuildDate());
    scroll->setWidget(box);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll);

    OperatingSystem = makeLabel(ClientArea(), layout, QStringLiteral("OperatingSystem"));
    OperatingSystem->setText(OperatingSystemText());
    layout->addWidget(new QLabel(QStringLiteral("可用物理内存"), ClientArea()));
    SystemMemory = makeLabel(ClientArea(), layout, QStringLiteral("SystemMemory"));
    SystemMemory->setText(FormatMemoryKB(TotalMemoryKB()));

    Act_BtnOK = new QAction(QStringLiteral("确定(&O)"), this);
    Act_BtnOK->setToolTip(QStringLiteral("确定(&O)"));
    Act_BtnOK->setShortcut(QKeySequence(Qt::Key_F1));
    addAction(Act_BtnOK);
    connect(Act_BtnOK, &QAction::triggered, this, &QDialog::accept);
    btnCancel->setText(QStringLiteral("取消(&C)"));
    btnCancel->setVisible(false);
    btnOK->setText(QStringLiteral("确定(&O)"));

    // The version table is compiled in; should it carry no value at all, say so, but keep running.
    if (!any) {
        ShowMessageBox({this, QStringLiteral("错误"),
                        QStringLiteral("获取产品信息时遇到致命错误，请尝试重新启动软件。\r若仍未能解决问题，请联系产品服务人员。"),
                        QMessageBox::Critical});
    }
}

bool TFrm_about::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Image2 && event->type() == QEvent::MouseButtonDblClick) {
        const QString home = BrowserHomePage();
        if (IsWebAddress(home)) QDesktopServices::openUrl(QUrl(home));
        return true;
    }
    return TFrm_DialogBase::eventFilter(watched, event);
}

void ShowAboutDialog(QWidget* parent)
{
    TFrm_about dialog(parent);
    dialog.exec();
}

}  // namespace halvrest
