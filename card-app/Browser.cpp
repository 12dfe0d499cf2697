#include "card-app/Browser.h"

#include "card-app/About.h"
#include "card-app/Global.h"
#include "card-app/StartUp.h"
#include "platform/text/IniFile.h"

#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QSysInfo>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVersionNumber>

#ifdef HALVREST_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineView>
#else
#include <QTextBrowser>
#endif

#include <unistd.h>

namespace halvrest {

QString BrowserHomePage()
{
    plat::text::IniFile ini(ProgramFile(QStringLiteral("Config.ini")).toStdString());
    ini.Load();
    const QString value =
        QString::fromStdString(ini.ReadString("ReadCardConfig", "HomePage", std::string())).trimmed();
    if (!value.isEmpty()) return value;
    return QUrl::fromLocalFile(ProgramFile(QStringLiteral("help/index.html"))).toString();
}

bool IsWebAddress(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

void TBrowserHistory::BeforeNavigate(const QString& address)
{
    const int known = entries_.indexOf(address);
    if (known < 0) {
        if (position_ >= 0 && position_ < entries_.size() - 1)
            entries_.erase(entries_.begin() + position_, entries_.end());
        entries_.append(address);
        position_ = entries_.size() - 1;
    } else {
        position_ = known;
    }
}

// ---------------------------------------------------------------------------------------------------------

#ifdef HALVREST_HAVE_WEBENGINE
namespace {
class BrowserPage : public QWebEnginePage {
public:
    BrowserPage(TMainForm* form, QObject* parent) : QWebEnginePage(parent), form_(form) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame) form_->BeforeNavigate(url.toString());
        return true;
    }
    // Pages that ask for a new window open in this one: the station keeps a single browser window.
    QWebEnginePage* createWindow(WebWindowType) override { return this; }

private:
    TMainForm* form_;
};
}  // namespace

struct TMainForm::View {
    QWebEngineView* web = nullptr;
};
#else
struct TMainForm::View {
    QTextBrowser* web = nullptr;
};
#endif

TMainForm::TMainForm(QWidget* parent) : QDialog(parent), view_(new View)
{
    setWindowTitle(QStringLiteral("网页浏览器"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    resize(415, 342);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QStyle* st = style();
    BackAction = new QAction(st->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("后退"), this);
    ForwardAction = new QAction(st->standardIcon(QStyle::SP_ArrowForward), QStringLiteral("前进"), this);
    StopAction = new QAction(st->standardIcon(QStyle::SP_BrowserStop), QStringLiteral("停止"), this);
    RefreshAction = new QAction(st->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("刷新"), this);
    ForwardAction->setEnabled(false);
    BackAction->setEnabled(false);
    // Alt+Left and Alt+Right, only while the action is enabled.
    BackAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    ForwardAction->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));

    auto* menuBar = new QMenuBar(this);
    QMenu* file = menuBar->addMenu(QStringLiteral("文件"));
    file->addAction(QStringLiteral("退出"), this, &QDialog::close);
    QMenu* viewMenu = menuBar->addMenu(QStringLiteral("视图"));
    mnuToolbar = viewMenu->addAction(QStringLiteral("工具兰"));
    mnuStatusBar = viewMenu->addAction(QStringLiteral("状态栏"));
    mnuToolbar->setCheckable(true);
    mnuToolbar->setChecked(true);
    mnuStatusBar->setCheckable(true);
    mnuStatusBar->setChecked(true);
    viewMenu->addSeparator();
    viewMenu->addAction(StopAction);
    viewMenu->addAction(RefreshAction);
    QMenu* go = menuBar->addMenu(QStringLiteral("方向"));
    go->addAction(BackAction);
    go->addAction(ForwardAction);
    QMenu* help = menuBar->addMenu(QStringLiteral("帮助"));
    help->addAction(QStringLiteral("关于"), this, [this] { ShowBrowserAbout(this); });
    layout->setMenuBar(menuBar);

    tbNavigate = new QToolBar(this);
    tbNavigate->addAction(BackAction);
    tbNavigate->addAction(ForwardAction);
    tbNavigate->addAction(StopAction);
    tbNavigate->addAction(RefreshAction);
    tbAddress = new QToolBar(this);
    tbAddress->addWidget(new QLabel(QStringLiteral("地址"), tbAddress));
    cmbAddress = new QComboBox(tbAddress);
    cmbAddress->setEditable(true);
    cmbAddress->setInsertPolicy(QComboBox::NoInsert);
    cmbAddress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tbAddress->addWidget(cmbAddress);
    tbLinks = new QToolBar(this);
    tbLinks->addWidget(new QLabel(QStringLiteral("链接"), tbLinks));
    btnLink = new QToolButton(tbLinks);
    btnLink->setText(QStringLiteral("汀澜舟网站"));
    btnLink->setIcon(st->standardIcon(QStyle::SP_DirHomeIcon));
    btnLink->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnLink->setToolTip(BrowserHomePage());
    btnLink->setEnabled(IsWebAddress(btnLink->toolTip()));
    tbLinks->addWidget(btnLink);
    auto* bars = new QWidget(this);
    auto* barsLayout = new QVBoxLayout(bars);
    barsLayout->setContentsMargins(0, 0, 0, 0);
    barsLayout->setSpacing(0);
    barsLayout->addWidget(tbNavigate);
    barsLayout->addWidget(tbAddress);
    barsLayout->addWidget(tbLinks);
    layout->addWidget(bars);

#ifdef HALVREST_HAVE_WEBENGINE
    view_->web = new QWebEngineView(this);
    view_->web->setPage(new BrowserPage(this, view_->web));
    connect(view_->web, &QWebEngineView::loadStarted, this, &TMainForm::DownloadBegin);
    connect(view_->web, &QWebEngineView::loadFinished, this, &TMainForm::DownloadComplete);
    connect(StopAction, &QAction::triggered, view_->web, &QWebEngineView::stop);
#else
    view_->web = new QTextBrowser(this);
    view_->web->setOpenLinks(false);
    connect(view_->web, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        const QUrl target = view_->web->source().resolved(url);
        BeforeNavigate(target.toString());
        view_->web->setSource(target);
    });
#endif
    layout->addWidget(view_->web, 1);
    StatusBar1 = new QStatusBar(this);
    layout->addWidget(StatusBar1);

    connect(mnuToolbar, &QAction::toggled, bars, &QWidget::setVisible);
    connect(mnuStatusBar, &QAction::toggled, StatusBar1, &QWidget::setVisible);
    connect(BackAction, &QAction::triggered, this, [this] {
        if (!History.CanBack()) return;
        cmbAddress->setEditText(History.BackAddress());
        Navigate();
    });
    connect(ForwardAction, &QAction::triggered, this, [this] {
        if (!History.CanForward()) return;
        cmbAddress->setEditText(History.ForwardAddress());
        Navigate();
    });
    connect(RefreshAction, &QAction::triggered, this, &TMainForm::Navigate);
    connect(cmbAddress->lineEdit(), &QLineEdit::returnPressed, this, &TMainForm::Navigate);
    connect(cmbAddress, &QComboBox::activated, this, [this](int index) {
        cmbAddress->setEditText(cmbAddress->itemText(index));
        Navigate();
    });
    connect(btnLink, &QToolButton::clicked, this, &TMainForm::LinkClick);

    // The home page is opened once the window runs its event loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            cmbAddress->setEditText(BrowserHomePage());
            Navigate();
        },
        Qt::QueuedConnection);
}

TMainForm::~TMainForm()
{
    delete view_;
}

void TMainForm::Navigate()
{
    fromAddressBox_ = true;
    const QUrl url = QUrl::fromUserInput(cmbAddress->currentText().trimmed());
#ifdef HALVREST_HAVE_WEBENGINE
    view_->web->setUrl(url);
#else
    BeforeNavigate(url.toString());
    view_->web->setSource(url);
#endif
}

void TMainForm::BeforeNavigate(const QString& address)
{
    History.BeforeNavigate(address);
    if (fromAddressBox_) {
        fromAddressBox_ = false;
        const int at = cmbAddress->findText(address);
        if (at >= 0) cmbAddress->removeItem(at);
        cmbAddress->insertItem(0, address);
    }
    cmbAddress->setEditText(address);
    StatusBar1->showMessage(address);
    UpdateActions();
}

void TMainForm::UpdateActions()
{
    BackAction->setEnabled(History.CanBack());
    ForwardAction->setEnabled(History.CanForward());
}

void TMainForm::DownloadBegin()
{
    StopAction->setEnabled(true);
}

void TMainForm::DownloadComplete()
{
    StopAction->setEnabled(false);
}

void TMainForm::LinkClick()
{
    const QString hint = btnLink->toolTip();
    if (hint.isEmpty() || !IsWebAddress(hint)) return;
    cmbAddress->setEditText(hint);
    Navigate();
}

void TMainForm::keyPressEvent(QKeyEvent* event)
{
    if ((event->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::ShiftModifier)) == Qt::AltModifier) {
        if (event->key() == Qt::Key_Right && ForwardAction->isEnabled()) {
            ForwardAction->trigger();
            return;
        }
        if (event->key() == Qt::Key_Left && BackAction->isEnabled()) {
            BackAction->trigger();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------------------

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Web Browser"));
    auto* layout = new QVBoxLayout(this);
    auto* image = new QLabel(this);
    image->setPixmap(ApplicationIcon().pixmap(48, 48));
    layout->addWidget(image, 0, Qt::AlignHCenter);
    const QVersionNumber v = QVersionNumber::fromString(QSysInfo::kernelVersion());
    QString name = QSysInfo::kernelType();
    if (!name.isEmpty()) name[0] = name[0].toUpper();
    const QString product = QSysInfo::prettyProductName();
    OS = new QLabel(product.isEmpty()
                        ? QStringLiteral("%1 %2.%3 (Build %4)").arg(name).arg(v.majorVersion()).arg(v.minorVersion()).arg(v.microVersion())
                        : QStringLiteral("%1 %2.%3 (Build %4: %5)")
                              .arg(name)
                              .arg(v.majorVersion())
                              .arg(v.minorVersion())
                              .arg(v.microVersion())
                              .arg(product),
                    this);
    layout->addWidget(OS);
    layout->addWidget(new QLabel(QStringLiteral("Available Physical Memory:"), this));
    PhysMem = new QLabel(FormatMemoryKB(TotalMemoryKB()), this);
    layout->addWidget(PhysMem);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
}

void ShowBrowserAbout(QWidget* parent)
{
    TAboutBox box(parent);
    box.exec();
}

void ShowBrowser(QWidget* parent)
{
#ifdef HALVREST_HAVE_WEBENGINE
    // The browser engine's sandbox refuses to run as root (CI containers).
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
    TMainForm form(parent);
    form.exec();
}

}  // namespace halvrest
