#include "card-app/MainWindow.h"

#include "card-app/Clock.h"
#include "card-app/CodeTable.h"
#include "card-app/DataModule.h"
#include "card-app/FormBase.h"
#include "card-app/Global.h"
#include "card-app/JpegIo.h"
#include "card-app/PrivateFiles.h"
#include "card-app/ParamDialog.h"
#include "card-app/Readings.h"
#include "card-app/StartUp.h"
#include "card-app/SqlDialect.h"
#include "card-app/StationContext.h"
#include "card-app/SysTem.h"

#include <QAction>
#include <QBuffer>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QKeySequence>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QSqlError>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <tuple>
#include <exception>
#include <stdexcept>

namespace halvrest {

namespace {

constexpr int kFirstInterval = 1500;
constexpr int kGoodInterval = 2000;
constexpr int kFailInterval = 1000;
constexpr int kWhiteAfter = 4;
constexpr int kClearAfter = 30;
constexpr int kFlashMs = 500;
// A photo larger than this is not the reader's: it is not copied.
constexpr qint64 kMaxPhotoCopyBytes = 16 * 1024 * 1024;

const QString kStorageFailed = QStringLiteral("读卡记录保存失败!");
const QString kAutoPrintFailed = QStringLiteral("自动打印失败!");
const QString kTypingFailed = QStringLiteral("输入到其他窗口失败!");

// The station's server cannot be reached: the step did not run.
class DatabaseUnreachable : public std::runtime_error {
public:
    DatabaseUnreachable() : std::runtime_error(DatabaseUnreachableText().toStdString()) {}
};

// Runs a statement (run returns the error text, empty on success). On a server whose connection went
// away (restarted, network) the connection is opened again and the statement run once more: what a
// lost connection left unfinished the server rolls back, so the second run is the one that counts. A
// server that still cannot be reached throws DatabaseUnreachable; any other failure throws its own text.
void RunOnDatabase(TDM_Main& dm, const std::function<QString()>& run)
{
    QString error = run();
    if (error.isEmpty())
        return;
    if (!ConnectionLost(dm.con1()))
        throw std::runtime_error(error.toStdString());
    if (!dm.EnsureConnected())
        throw DatabaseUnreachable();
    error = run();
    if (error.isEmpty())
        return;
    if (ConnectionLost(dm.con1()))
        throw DatabaseUnreachable();
    throw std::runtime_error(error.toStdString());
}

bool AllZero(const CardTextData& card)
{
    const auto* p = reinterpret_cast<const unsigned char*>(&card);
    return std::all_of(p, p + sizeof card, [](unsigned char b) { return b == 0; });
}

QString LightStyle(TLightColor colour)
{
    const char* name = colour == TLightColor::Red ? "red" : colour == TLightColor::Green ? "lime" : "white";
    return QStringLiteral("QFrame { background-color: %1; border: 1px solid black; border-radius: 20px; }")
        .arg(QLatin1String(name));
}

// Characters 1-4 + "年" + 5-6 + "月" + 7-8 + "日", trimmed.
QString BornText(const QString& born)
{
    return (born.mid(0, 4) + QStringLiteral("年") + born.mid(4, 2) + QStringLiteral("月") + born.mid(6, 2) +
            QStringLiteral("日"))
        .trimmed();
}

}  // namespace

TFrm_Main::TFrm_Main(StationContext& context, QWidget* parent) : QMainWindow(parent), context_(context)
{
    BuildWindow();
    BuildActions();
    BuildMenus();
    InstallEnterMovesFocus(this);

    // Page 0, a clear card, the title, the clock.
    PageControlEx1->setCurrentIndex(0);
    ClearCardDisplay();
    setWindowTitle(ApplicationTitle());
    ShowClock();

    cardUse_ = std::make_unique<CCardUse>(context_.Reader);
    resize(800, 560);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    context_.PhotoFolder = ProgramFolder() + QStringLiteral("/Photo");
    MakePrivateFolder(context_.PhotoFolder);

    sysTem_ = std::make_unique<CSysTem>(context_.DataModule());
    InstallReadingsPage(this);

    tm_systemtime->start();
    StartReading();
}

TFrm_Main::~TFrm_Main() = default;

void TFrm_Main::BuildWindow()
{
    PageControlEx1 = new QStackedWidget(this);
    setCentralWidget(PageControlEx1);

    auto* page0 = new QWidget;
    auto* page0Layout = new QVBoxLayout(page0);
    img_logo = new QLabel(QStringLiteral("第二代居民身份证验证系统"), page0);
    img_logo->setAlignment(Qt::AlignCenter);
    QFont logoFont = img_logo->font();
    logoFont.setPixelSize(28);
    img_logo->setFont(logoFont);
    page0Layout->addWidget(img_logo);

    cpnl_IDCard = new QFrame(page0);
    static_cast<QFrame*>(cpnl_IDCard)->setFrameShape(QFrame::StyledPanel);
    page0Layout->addWidget(cpnl_IDCard);
    auto* grid = new QGridLayout(cpnl_IDCard);

    auto makeEdit = [this](QLineEdit*& edit) {
        edit = new QLineEdit(cpnl_IDCard);
        edit->setReadOnly(true);
        edit->installEventFilter(this);
    };
    auto makeMemo = [this](QPlainTextEdit*& memo) {
        memo = new QPlainTextEdit(cpnl_IDCard);
        memo->setReadOnly(true);
        memo->setMaximumHeight(54);
        memo->installEventFilter(this);
    };
    makeEdit(cedt_Name);
    makeEdit(cedt_Sex);
    makeEdit(cedt_Nation);
    makeEdit(cedt_Born);
    makeEdit(cedt_IdCardNo);
    makeEdit(cedt_GrantDept);
    makeEdit(cedt_UsefulLife);
    makeMemo(cmem_Address);
    makeMemo(cmem_Address1);
    makeMemo(cmem_Address2);

    auto label = [this](const QString& text) { return new QLabel(text, cpnl_IDCard); };
    int row = 0;
    grid->addWidget(label(QStringLiteral("姓名")), row, 0);
    grid->addWidget(cedt_Name, row, 1, 1, 3);
    ++row;
    grid->addWidget(label(QStringLiteral("性别")), row, 0);
    grid->addWidget(cedt_Sex, row, 1);
    grid->addWidget(label(QStringLiteral("民族")), row, 2);
    grid->addWidget(cedt_Nation, row, 3);
    ++row;
    grid->addWidget(label(QStringLiteral("出生")), row, 0);
    grid->addWidget(cedt_Born, row, 1, 1, 3);
    ++row;
    grid->addWidget(label(QStringLiteral("住址")), row, 0, Qt::AlignTop);
    grid->addWidget(cmem_Address, row, 1, 1, 3);
    ++row;
    grid->addWidget(label(QStringLiteral("身份证号")), row, 0);
    grid->addWidget(cedt_IdCardNo, row, 1, 1, 3);
    ++row;
    grid->addWidget(label(QStringLiteral("签发机关")), row, 0);
    grid->addWidget(cedt_GrantDept, row, 1, 1, 3);
    ++row;
    grid->addWidget(label(QStringLiteral("有效期限")), row, 0);
    grid->addWidget(cedt_UsefulLife, row, 1, 1, 3);
    ++row;
    grid->addWidget(label(QStringLiteral("追加住址1")), row, 0, Qt::AlignTop);
    grid->addWidget(cmem_Address1, row, 1, 1, 3);
    ++row;
    grid->addWidget(label(QStringLiteral("追加住址2")), row, 0, Qt::AlignTop);
    grid->addWidget(cmem_Address2, row, 1, 1, 3);

    // Photo, light and warning on the right.
    auto* photoBox = new QWidget(cpnl_IDCard);
    photoBox->setFixedSize(97, 136);
    auto* photoStack = new QGridLayout(photoBox);
    photoStack->setContentsMargins(0, 0, 0, 0);
    lbl_Photo = new QLabel(QStringLiteral("照片"), photoBox);
    lbl_Photo->setAlignment(Qt::AlignCenter);
    Img_Photo = new QLabel(photoBox);
    Img_Photo->setAlignment(Qt::AlignCenter);
    Img_Photo->setAttribute(Qt::WA_TranslucentBackground);
    Img_Photo->setFixedSize(97, 136);
    photoStack->addWidget(lbl_Photo, 0, 0);
    photoStack->addWidget(Img_Photo, 0, 0);
    grid->addWidget(photoBox, 0, 4, 5, 1, Qt::AlignTop | Qt::AlignHCenter);

    ShapeLight = new QFrame(cpnl_IDCard);
    ShapeLight->setFixedSize(40, 40);
    grid->addWidget(ShapeLight, 5, 4, 2, 1, Qt::AlignCenter);
    lblMessage = new QLabel(QStringLiteral("警告：此黑名单信息!"), cpnl_IDCard);
    lblMessage->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    // The light and the warning keep their place while hidden: the red flash shows and hides them
    // without a layout pass, since no events are handled while it runs.
    for (QWidget* w : {static_cast<QWidget*>(ShapeLight), static_cast<QWidget*>(lblMessage)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    grid->addWidget(lblMessage, 7, 4, 2, 1, Qt::AlignCenter);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    PageControlEx1->addWidget(page0);
    // Page 1: the stored-readings list, put in place by its window.
    PageControlEx1->addWidget(new QWidget);

    dxstb_Msg = statusBar();
    for (std::size_t i = 0; i < dxstb_Panels.size(); ++i) {
        auto* panel = new QLabel(dxstb_Msg);
        panel->setMinimumWidth(180);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        dxstb_Panels[i] = panel;
    }
    dxstb_Panels[2]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    dxstb_Msg->addWidget(dxstb_Panels[0]);
    dxstb_Msg->addWidget(dxstb_Panels[1], 1);
    dxstb_Msg->addPermanentWidget(dxstb_Panels[2]);

    Timer_ReadCard = new QTimer(this);
    Timer_ReadCard->setInterval(kFirstInterval);
    connect(Timer_ReadCard, &QTimer::timeout, this, &TFrm_Main::Timer_ReadCardTimer);
    tm_systemtime = new QTimer(this);
    tm_systemtime->setInterval(1000);
    connect(tm_systemtime, &QTimer::timeout, this, &TFrm_Main::tm_systemtimeTimer);
}

namespace {

// The main window's actions in the order of its action list, each with its caption and shortcut
// (empty: none). Act_About opens the home page and Act_Help the about box, as their captions say.
struct TActionEntry {
    QAction* TFrm_Main::*action;
    const char* caption;  // UTF-8
    const char* shortcut;
};
constexpr TActionEntry kActionTable[] = {
    {&TFrm_Main::Act_SysConfig, "系统配置(&S)", ""},   {&TFrm_Main::Act_Connected, "连接读卡器(&C)", ""},
    {&TFrm_Main::Act_DisConnected, "断开读卡器(&D)", ""}, {&TFrm_Main::Act_StartReadCard, "开始读卡(&B)", ""},
    {&TFrm_Main::Act_StopReadCard, "停止读卡(&E)", ""}, {&TFrm_Main::Act_About, "主页(&M)", ""},
    {&TFrm_Main::Act_Exit, "退出(&Q)", ""},             {&TFrm_Main::Act_Help, "关于(&A)", ""},
    {&TFrm_Main::Act_Query, "查询(&F)", ""},            {&TFrm_Main::Act_Print, "打印(&P)", ""},
    {&TFrm_Main::Act_Keyboard, "显示键盘(&K)", ""},     {&TFrm_Main::Act_Sys, "系统(&Z)", ""},
    {&TFrm_Main::Act_H, "帮助(&X)", ""},                {&TFrm_Main::Act_batchPrint, "批量打印(&H)", ""},
    {&TFrm_Main::Act_QueryBlack, "查询黑名单", ""},     {&TFrm_Main::Act_CopyBlack, "设为黑名单", ""},
    {&TFrm_Main::Act_Input, "录入配置", ""},
};
static_assert(std::size(kActionTable) == std::tuple_size_v<decltype(TFrm_Main::AL_Main)>,
              "every action of the action list has one entry");

// A caption as a tip shows it: without the mnemonic's ampersand.
QString TipText(const QString& caption)
{
    QString tip = caption;
    return tip.remove(QLatin1Char('&'));
}

}  // namespace

const QStringList& ActionCaptions()
{
    static const QStringList captions = [] {
        QStringList list;
        for (const TActionEntry& e : kActionTable) list.append(QString::fromUtf8(e.caption));
        return list;
    }();
    return captions;
}

void TFrm_Main::BuildActions()
{
    for (std::size_t i = 0; i < std::size(kActionTable); ++i) {
        const TActionEntry& entry = kActionTable[i];
        auto* action = new QAction(this);
        const QString caption = QString::fromUtf8(entry.caption);
        action->setText(caption);
        action->setToolTip(TipText(caption));
        action->setStatusTip(TipText(caption));
        if (*entry.shortcut) action->setShortcut(QKeySequence(QString::fromLatin1(entry.shortcut)));
        this->*entry.action = action;
        AL_Main[i] = action;
    }
    connect(Act_SysConfig, &QAction::triggered, this, &TFrm_Main::Act_SysConfigExecute);
    connect(Act_Connected, &QAction::triggered, this, &TFrm_Main::Act_ConnectedExecute);
    connect(Act_DisConnected, &QAction::triggered, this, &TFrm_Main::Act_DisConnectedExecute);
    connect(Act_StartReadCard, &QAction::triggered, this, &TFrm_Main::StartReading);
    connect(Act_StopReadCard, &QAction::triggered, this, &TFrm_Main::Act_DisConnectedExecute);
    connect(Act_About, &QAction::triggered, this, [this] {
        if (homePage_)
            homePage_();
    });
    connect(Act_Exit, &QAction::triggered, this, &TFrm_Main::Act_ExitExecute);
    connect(Act_Help, &QAction::triggered, this, [this] {
        if (about_)
            about_();
    });
    connect(Act_Query, &QAction::triggered, this, &TFrm_Main::Act_QueryExecute);
    connect(Act_Print, &QAction::triggered, this, [this] {
        if (print_)
            print_();
    });
    connect(Act_Keyboard, &QAction::triggered, this, &TFrm_Main::Act_KeyboardExecute);
    connect(Act_batchPrint, &QAction::triggered, this, [this] {
        if (batchPrint_)
            batchPrint_();
    });
    connect(Act_QueryBlack, &QAction::triggered, this, &TFrm_Main::Act_QueryBlackExecute);
    connect(Act_Input, &QAction::triggered, this, &TFrm_Main::Act_InputExecute);
    // Windows that come later enable their actions when they plug in.
    for (QAction* a : {Act_About, Act_Help, Act_Query, Act_Print, Act_batchPrint, Act_QueryBlack, Act_Input})
        a->setEnabled(false);
}

void TFrm_Main::BuildMenus()
{
    mnuSystem = menuBar()->addMenu(Act_Sys->text());
    mnuSystem->addAction(Act_SysConfig);
    mnuSystem->addAction(Act_Connected);
    mnuSystem->addAction(Act_DisConnected);
    mnuSystem->addAction(Act_StartReadCard);
    mnuSystem->addAction(Act_StopReadCard);
    mnuSystem->addSeparator();
    mnuSystem->addAction(Act_Exit);

    mnuPolicy = menuBar()->addMenu(QStringLiteral("政策查询"));
    Act_PolicyNational = mnuPolicy->addAction(QStringLiteral("国家相关政策(&G)"));
    Act_PolicyUser = mnuPolicy->addAction(QStringLiteral("用户办证信息(&I)"));
    Act_PolicyNational->setEnabled(false);
    Act_PolicyUser->setEnabled(false);

    mnuHelp = menuBar()->addMenu(Act_H->text());
    mnuHelp->addAction(Act_About);
    mnuHelp->addAction(Act_Help);

    ToolBar1 = addToolBar(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (QAction* a : {Act_SysConfig, Act_StartReadCard, Act_Query, Act_QueryBlack, Act_Input, Act_Print, Act_About,
                       Act_Keyboard, Act_Help, Act_Exit})
        ToolBar1->addAction(a);
}

// --- hooks -------------------------------------------------------------------------------------

void TFrm_Main::SetHook(QAction* action, std::function<void()>& slot, std::function<void()> run)
{
    slot = std::move(run);
    action->setEnabled(static_cast<bool>(slot));
}

void TFrm_Main::SetReadingsQuery(std::function<void()> run) { SetHook(Act_Query, readingsQuery_, std::move(run)); }
void TFrm_Main::SetBlacklistQuery(std::function<void()> run) { SetHook(Act_QueryBlack, blacklistQuery_, std::move(run)); }
void TFrm_Main::SetPrint(std::function<void()> run) { SetHook(Act_Print, print_, std::move(run)); }
void TFrm_Main::SetBatchPrint(std::function<void()> run) { SetHook(Act_batchPrint, batchPrint_, std::move(run)); }
void TFrm_Main::SetHomePage(std::function<void()> run) { SetHook(Act_About, homePage_, std::move(run)); }
void TFrm_Main::SetAbout(std::function<void()> run) { SetHook(Act_Help, about_, std::move(run)); }
void TFrm_Main::SetInputSetup(std::function<void()> runModal) { SetHook(Act_Input, inputSetup_, std::move(runModal)); }
void TFrm_Main::SetAutoPrint(std::function<void(const QString&)> run) { autoPrint_ = std::move(run); }

void TFrm_Main::SetCardInput(std::function<void()> disarm, std::function<void(const CardTextData&, bool)> input)
{
    disarmInput_ = std::move(disarm);
    cardInput_ = std::move(input);
}

int TFrm_Main::SetReadingsPage(QWidget* page)
{
    QWidget* old = PageControlEx1->widget(1);
    const bool current = PageControlEx1->currentIndex() == 1;
    PageControlEx1->insertWidget(1, page);
    if (old) {
        PageControlEx1->removeWidget(old);
        old->deleteLater();
    }
    if (current)
        PageControlEx1->setCurrentIndex(1);
    return 1;
}

// --- operations --------------------------------------------------------------------------------

QString TFrm_Main::PortText() const
{
    return cardUse_ ? cardUse_->PortType + QString::number(cardUse_->Port) : QString();
}

void TFrm_Main::Repaint()
{
    if (isVisible())
        repaint();
}

void TFrm_Main::StartReading()
{
    PageControlEx1->setCurrentIndex(0);
    ClearCardDisplay();
    cpnl_IDCard->show();
    lblMessage->hide();
    ShapeLight->hide();
    img_logo->hide();
    Repaint();
    Timer_ReadCard->start();
}

void TFrm_Main::DisconnectReader()
{
    Timer_ReadCard->stop();
    ClearCardDisplay();
    status_[0] = QStringLiteral("请先连接读卡器!");
    status_[1] = QString::asprintf("与%s%d端口连接的读卡器已经断开连接!", cardUse_ ? qPrintable(cardUse_->PortType) : "",
                                   cardUse_ ? cardUse_->Port : 0);
    if (cardUse_)
        cardUse_->DisplayCounter = -1;
    ShowStatus(status_[0], status_[1]);
}

void TFrm_Main::ConnectReader()
{
    const int r = CheckConnection();
    const QString port = PortText();
    if (r != 0) {
        status_[0] = QStringLiteral("请先连接读卡器!");
        status_[1] = QStringLiteral("连接%1端口的读卡器失败!").arg(port);
    } else {
        status_[0] = QString();
        status_[1] = QStringLiteral("连接%1端口的读卡器成功!").arg(port);
    }
    CloseReaderPort();
    ShowStatus(status_[0], status_[1]);
}

int TFrm_Main::CheckConnection()
{
    if (!cardUse_)
        return -1;
    ReaderApi& api = cardUse_->Api();
    int r = api.OpenPort ? api.OpenPort(cardUse_->Port) : -1;
    if (r == 0)
        r = api.GetSAMStatus ? api.GetSAMStatus(cardUse_->Port, 0) : -1;
    if (r == 0)
        return 0;
    Timer_ReadCard->stop();
    CloseReaderPort();
    cpnl_IDCard->hide();
    img_logo->show();
    status_[0] = QStringLiteral("请先连接读卡器!");
    status_[1] = QStringLiteral("与%1端口的读卡器的连接已断开!").arg(PortText());
    ClearCardDisplay();
    ShowStatus(status_[0], status_[1]);
    return r;
}

void TFrm_Main::CloseReaderPort()
{
    if (cardUse_ && cardUse_->Api().ClosePort)
        cardUse_->Api().ClosePort(cardUse_->Port);
}

void TFrm_Main::ClearCardDisplay()
{
    for (QLineEdit* e : {cedt_Name, cedt_Sex, cedt_Nation, cedt_Born, cedt_IdCardNo, cedt_GrantDept, cedt_UsefulLife})
        e->clear();
    for (QPlainTextEdit* m : {cmem_Address, cmem_Address1, cmem_Address2})
        m->clear();
    lbl_Photo->show();
    Img_Photo->clear();
    lblMessage->hide();
    ShapeLight->hide();
    Repaint();
}

void TFrm_Main::ShowStatus(const QString& text0, const QString& text1)
{
    status_[0] = text0;
    status_[1] = text1;
    dxstb_Panels[0]->setText(text0);
    dxstb_Panels[1]->setText(text1);
    if (isVisible())
        dxstb_Msg->repaint();
}

void TFrm_Main::ShowClock()
{
    dxstb_Panels[2]->setText(QStringLiteral("时间:") +
                             context_.Time().Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                             QLatin1Char(' '));
}

bool TFrm_Main::IsBlacklisted(const CardTextData& card)
{
    TDM_Main* dm = context_.DataModule();
    if (!dm)
        throw std::runtime_error("no database");
    bool found = false;
    RunOnDatabase(*dm, [&] {
        QSqlQuery& q = dm->ADOQueryTemp;
        q.prepare(QStringLiteral("select IdCardNo from BlackIdCardInfo where IdCardNo = ?"));
        q.addBindValue(GbkFieldText(card.IdCardNo).trimmed());
        if (!q.exec())
            return q.lastError().text();
        found = q.next();
        q.finish();
        return QString();
    });
    return found;
}

void TFrm_Main::SetLight(TLightColor colour)
{
    lightColour_ = colour;
    ShapeLight->setStyleSheet(LightStyle(colour));
    if (colour == TLightColor::Red) {
        // Three flashes; the window is blocked meanwhile (2.5 s in all).
        for (int i = 0; i < 3; ++i) {
            lblMessage->show();
            ShapeLight->show();
            Repaint();
            context_.Time().Wait(kFlashMs);
            lblMessage->hide();
            ShapeLight->hide();
            if (i < 2) {
                Repaint();
                context_.Time().Wait(kFlashMs);
            }
        }
        return;
    }
    lblMessage->hide();
    ShapeLight->show();
    Repaint();
}

void TFrm_Main::DisplayCard(const CardTextData& card, const std::array<QString, 2>& addresses, QImage& bitmap)
{
    cedt_Name->setText(GbkFieldText(card.Name));
    // A code the tables do not know shows (and is stored) as read.
    cedt_Sex->setText(SexNameOrCode(GbkFieldText(card.Sex)));
    cedt_Nation->setText(NationNameOrCode(GbkFieldText(card.Nation)));
    cedt_Born->setText(BornText(GbkFieldText(card.Born)));
    cmem_Address->setPlainText(GbkFieldText(card.Address));
    cmem_Address1->setPlainText(addresses[0]);
    cmem_Address2->setPlainText(addresses[1]);
    cedt_IdCardNo->setText(GbkFieldText(card.IdCardNo));
    cedt_GrantDept->setText(GbkFieldText(card.GrantDept));
    cedt_UsefulLife->setText(GbkFieldText(card.UsefulLifeBegin).trimmed() + QStringLiteral("～") +
                             GbkFieldText(card.UsefulLifeEnd).trimmed());

    // The look-up comes before the photo, so the light is right whatever fails there.
    std::exception_ptr lookupError;
    try {
        cardUse_->Blacklisted = IsBlacklisted(card);
    } catch (...) {
        lookupError = std::current_exception();
    }

    // The photo: a missing or unreadable file leaves the photo empty and the reading goes on.
    const QString photoFile = GbkFieldText(card.PhotoName);
    if (!photoFile.isEmpty() && bitmap.load(photoFile, "BMP")) {
        SavePhotoCopy(card, photoFile, bitmap);
        QPixmap pixmap = QPixmap::fromImage(bitmap);
        if (bitmap.width() > 5 && bitmap.height() > 5) {
            const QColor transparent = bitmap.pixelColor(5, 5);
            pixmap.setMask(pixmap.createMaskFromColor(transparent, Qt::MaskInColor));
        }
        Img_Photo->setPixmap(pixmap);
        lbl_Photo->hide();
    } else {
        bitmap = QImage();
        Img_Photo->clear();
        lbl_Photo->show();
    }
    Repaint();

    if (lookupError) {
        // No answer, no light: the colour of the card before would mislead.
        ShapeLight->hide();
        std::rethrow_exception(lookupError);
    }
    SetLight(cardUse_->Blacklisted ? TLightColor::Red : TLightColor::Green);
}

void TFrm_Main::SavePhotoCopy(const CardTextData& card, const QString& photoFile, const QImage& bitmap)
{
    if (!sysTem_ || sysTem_->PhotoById != QLatin1String("1")) {
        // The JPEG copy lives in the station's own folder and is written again at every reading (not
        // flushed to disk: it would cost the tick most of its time); a failure to write it is not the
        // reading's.
        const QByteArray jpeg = EncodeJpeg(bitmap, 75);
        if (!jpeg.isEmpty())
            WritePrivateScratchFile(ProgramFile(QStringLiteral("tmp.jpg")), jpeg);
        return;
    }
    // Only a well-formed ID number becomes a file name; an existing copy is never overwritten.
    static const QRegularExpression idPattern(QStringLiteral("^[0-9]{17}[0-9X]$"));
    const QString id = GbkFieldText(card.IdCardNo).trimmed();
    if (!idPattern.match(id).hasMatch())
        return;
    const QString target = context_.PhotoFolder + QLatin1Char('/') + id + QStringLiteral(".bmp");
    if (QFileInfo::exists(target))
        return;
    QFile source(photoFile);
    if (source.open(QIODevice::ReadOnly) && source.size() <= kMaxPhotoCopyBytes)
        WritePrivateFile(target, source.readAll());
}

void TFrm_Main::StoreReading(const CardTextData& card, const std::array<QString, 2>& addresses, const QImage& bitmap)
{
    TDM_Main* dm = context_.DataModule();
    if (!dm)
        throw std::runtime_error("no database");
    QByteArray photo;
    if (!bitmap.isNull()) {
        QBuffer buffer(&photo);
        buffer.open(QIODevice::WriteOnly);
        if (!bitmap.save(&buffer, "BMP"))
            throw std::runtime_error("photo");
    }
    QString name = GbkFieldText(card.Name);
    name.remove(QLatin1Char(' '));
    RunOnDatabase(*dm, [&] {
        QSqlQuery& q = dm->ADOQuery1;
        q.prepare(QStringLiteral(
            "insert into IdCardInfo (IdCardNo, Name, Sex, Nation, Born, Address, GrantDept, UsefulLifeBegin, "
            "UsefulLifeEnd, ReadTime, AddAddress1, AddAddress2, DeptCode, DeptName, BlackFlag, photo) "
            "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        q.addBindValue(GbkFieldText(card.IdCardNo).trimmed());
        q.addBindValue(name.trimmed());
        q.addBindValue(SexNameOrCode(GbkFieldText(card.Sex)));
        q.addBindValue(NationNameOrCode(GbkFieldText(card.Nation)));
        q.addBindValue(FormatDateDashes(GbkFieldText(card.Born).trimmed()));
        q.addBindValue(GbkFieldText(card.Address).trimmed());
        q.addBindValue(GbkFieldText(card.GrantDept).trimmed());
        q.addBindValue(GbkFieldText(card.UsefulLifeBegin).trimmed());
        q.addBindValue(GbkFieldText(card.UsefulLifeEnd).trimmed());
        q.addBindValue(context_.Time().Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        q.addBindValue(addresses[0].trimmed());
        q.addBindValue(addresses[1].trimmed());
        q.addBindValue(sysTem_ ? sysTem_->DeptCode : QString());
        q.addBindValue(sysTem_ ? sysTem_->DeptName : QString());
        q.addBindValue(cardUse_->Blacklisted ? QStringLiteral("是") : QStringLiteral("否"));
        q.addBindValue(photo.isNull() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(photo));
        const bool ok = q.exec();
        const QString error = ok ? QString() : q.lastError().text();
        q.finish();
        return error;
    });
}

void TFrm_Main::Timer_ReadCardTimer()
{
    if (!cardUse_)
        return;
    Timer_ReadCard->stop();
    ShowStatus(QStringLiteral("读卡中…"), QStringLiteral("连接") + PortText() + QStringLiteral("读卡器中…"));
    const bool continuous = sysTem_ && sysTem_->ContinuousRead == QLatin1String("1");
    const int r = continuous ? cardUse_->ReadContinuous() : cardUse_->ReadStrict();
    if (r != 0) {
        // A reading that failed after it was read keeps its failure shown until the next card.
        const QString connection =
            QStringLiteral("连接") + PortText() + (r == -1 ? QStringLiteral("读卡器失败") : QStringLiteral("读卡器成功"));
        ShowStatus(cardUse_->StatusText, r != -1 && !readingFailure_.isEmpty() ? readingFailure_ : connection);
        Timer_ReadCard->setInterval(kFailInterval);
        Timer_ReadCard->start();
        return;
    }
    ShowStatus(cardUse_->StatusText, QStringLiteral("连接") + PortText() + QStringLiteral("读卡器成功"));
    Timer_ReadCard->setInterval(kGoodInterval);
    cardUse_->DisplayCounter = 0;
    shownAt_ = context_.Time().Now();
    const CardTextData card = cardUse_->CardData;
    const std::array<QString, 2> addresses{cardUse_->AddAddressText(0), cardUse_->AddAddressText(1)};
    const bool inputOn = sysTem_ && sysTem_->InputOn == QLatin1String("1");
    const bool automatic = sysTem_ && sysTem_->InputMode == QLatin1String("0");
    if (inputOn && automatic && disarmInput_)
        disarmInput_();

    if (!AllZero(card)) {
        readingFailure_.clear();
        dxstb_Panels[1]->setToolTip(QString());
        // Each step after the read fails on its own and says so; none ends the loop. Nothing after
        // a failed store runs: printing or typing would give out a reading the station does not have.
        QStringList failures, reasons;
        auto step = [&](const QString& failure, const std::function<void()>& run) {
            try {
                run();
                return true;
            } catch (const DatabaseUnreachable& e) {
                // Said on the status line itself: the reading is not stored until the server is back.
                reasons.append(failure + QLatin1Char(' ') + QString::fromUtf8(e.what()));
                failures.append(failure + QLatin1Char(' ') + QString::fromUtf8(e.what()));
                return false;
            } catch (const std::exception& e) {
                reasons.append(failure + QLatin1Char(' ') + QString::fromLocal8Bit(e.what()));
            } catch (...) {
                reasons.append(failure);
            }
            failures.append(failure);
            return false;
        };
        const bool stored = step(kStorageFailed, [&] {
            QImage bitmap;
            DisplayCard(card, addresses, bitmap);
            StoreReading(card, addresses, bitmap);
        });
        if (stored && sysTem_ && sysTem_->AutoPrint == QLatin1String("1") && autoPrint_)
            step(kAutoPrintFailed, [&] { autoPrint_(GbkFieldText(card.IdCardNo).trimmed()); });
        if (stored && inputOn && cardInput_)
            step(kTypingFailed, [&] { cardInput_(card, automatic); });
        if (!failures.isEmpty()) {
            readingFailure_ = failures.join(QLatin1Char(' '));
            dxstb_Panels[1]->setToolTip(reasons.join(QLatin1Char('\n')));
            ShowStatus(cardUse_->StatusText, readingFailure_);
        }
    }
    if (cardUse_)
        Timer_ReadCard->start();
}

void TFrm_Main::tm_systemtimeTimer()
{
    ShowClock();
    if (!cardUse_ || cardUse_->DisplayCounter < 0)
        return;
    ++cardUse_->DisplayCounter;
    // Ticks lost while the window was blocked (the red flash) are made up from the time of the read,
    // so the light still turns white 4 s and the card clears 30 s after it.
    const qint64 elapsed = shownAt_.secsTo(context_.Time().Now());
    if (elapsed > cardUse_->DisplayCounter)
        cardUse_->DisplayCounter = static_cast<int>(std::min<qint64>(elapsed, kClearAfter));
    if (cardUse_->DisplayCounter >= kWhiteAfter)
        SetLight(TLightColor::White);
    if (cardUse_->DisplayCounter >= kClearAfter) {
        ClearCardDisplay();
        cardUse_->DisplayCounter = -1;
    }
}

void TFrm_Main::ShowInputPage()
{
    hide();
    if (inputSetup_)
        inputSetup_();
    show();
    StartReading();
}

// --- actions -----------------------------------------------------------------------------------

void TFrm_Main::Act_SysConfigExecute()
{
    if (!sysTem_ || !sysTem_->CheckPassword(sysTem_->AnyFlag, this))
        return;
    PageControlEx1->setCurrentIndex(0);
    Act_DisConnectedExecute();
    cpnl_IDCard->hide();
    {
        TDlg_Param dlg(*sysTem_, this);
        dlg.exec();
    }
    StartReading();
}

void TFrm_Main::Act_ConnectedExecute()
{
    PageControlEx1->setCurrentIndex(0);
    ConnectReader();
}

void TFrm_Main::Act_DisConnectedExecute()
{
    PageControlEx1->setCurrentIndex(0);
    cpnl_IDCard->hide();
    img_logo->show();
    DisconnectReader();
}

void TFrm_Main::Act_QueryExecute()
{
    if (!sysTem_ || !sysTem_->CheckPassword(sysTem_->QueryFlag, this))
        return;
    context_.CurrentTableName = QStringLiteral("IdCardInfo");
    context_.ListMode = 0;
    Act_CopyBlack->setVisible(true);
    DisconnectReader();
    if (TDM_Main* dm = context_.DataModule())
        dm->ADOQuery1.finish();
    PageControlEx1->setCurrentIndex(1);
    if (readingsQuery_)
        readingsQuery_();
}

void TFrm_Main::Act_QueryBlackExecute()
{
    if (!sysTem_ || !sysTem_->CheckPassword(sysTem_->QueryFlag, this))
        return;
    // Only after the gate: a refusal keeps the table the list and printing work on.
    context_.CurrentTableName = QStringLiteral("BlackIdCardInfo");
    context_.ListMode = 1;
    Act_CopyBlack->setVisible(false);
    DisconnectReader();
    if (TDM_Main* dm = context_.DataModule())
        dm->ADOQuery1.finish();
    PageControlEx1->setCurrentIndex(1);
    if (blacklistQuery_)
        blacklistQuery_();
}

void TFrm_Main::Act_KeyboardExecute()
{
    if (!sysTem_ || !sysTem_->CheckPassword(sysTem_->AnyFlag, this))
        return;
    ShowOnScreenKeyboard(this);
}

void TFrm_Main::Act_InputExecute()
{
    DisconnectReader();
    if (!sysTem_ || !sysTem_->CheckPassword(sysTem_->InputFlag, this))
        return;
    ShowInputPage();
}

void TFrm_Main::Act_ExitExecute()
{
    DisconnectReader();
    close();
}

void TFrm_Main::closeEvent(QCloseEvent* event)
{
    if (sysTem_ && !sysTem_->CheckPassword(sysTem_->AnyFlag, this)) {
        event->ignore();
        return;
    }
    Timer_ReadCard->stop();
    tm_systemtime->stop();
    cardUse_.reset();
    sysTem_.reset();
    event->accept();
}

bool TFrm_Main::eventFilter(QObject* watched, QEvent* event)
{
    // Pointing at a card field colours its text red.
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        if (auto* w = qobject_cast<QWidget*>(watched); w && w->parentWidget() == cpnl_IDCard) {
            QPalette pal = w->palette();
            pal.setColor(QPalette::Text, event->type() == QEvent::Enter ? Qt::red : Qt::black);
            w->setPalette(pal);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace halvrest
