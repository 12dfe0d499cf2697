#include "card-app/InputPage.h"

#include "card-app/Clock.h"
#include "card-app/CodeTable.h"
#include "card-app/Global.h"
#include "card-app/IDCard.h"
#include "card-app/SysTem.h"
#include "platform/desktop/X11Desktop.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace halvrest {

using plat::desktop::WindowId;

const std::array<const char*, 13> InputItemNames = {
    "姓名",     "性别",     "民族",     "生日(年月日)", "生日(年年月月日日)", "生日(yyyy-mm-dd)", "家庭住址",
    "身份证号", "签发机关", "有效期限", "开始时间",     "结束时间",           "空信息"};

const QStringList& KeyEntryTexts()
{
    static const QStringList list = [] {
        QStringList l{QStringLiteral("无")};
        for (int i = 1; i <= 12; ++i) l << QStringLiteral("F%1").arg(i);
        for (char c = '0'; c <= '9'; ++c) l << QString(QChar(c));
        for (char c = 'A'; c <= 'Z'; ++c) l << QString(QChar(c));
        return l;
    }();
    return list;
}

const QStringList& ModifierEntryTexts()
{
    static const QStringList list{QStringLiteral("无"), QStringLiteral("ALT"), QStringLiteral("CTRL"),
                                  QStringLiteral("SHIFT")};
    return list;
}

int KeyEntryToVirtualKey(int entry)
{
    if (entry >= 1 && entry <= 12) return 111 + entry;
    if (entry >= 13 && entry <= 22) return 35 + entry;
    if (entry >= 23 && entry <= 48) return 42 + entry;
    return 0;
}

int VirtualKeyToKeyEntry(int vk)
{
    if (vk >= 112 && vk <= 123) return vk - 111;
    if (vk >= 48 && vk <= 57) return vk - 35;
    if (vk >= 65 && vk <= 90) return vk - 42;
    return 0;
}

int ModifierEntryToFlags(int entry)
{
    static const int flags[] = {0, 1, 2, 4};
    return entry >= 0 && entry <= 3 ? flags[entry] : 0;
}

int FlagsToModifierEntry(int flags)
{
    switch (flags) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    default: return 0;
    }
}

QString CutWindowTitle(const QString& title)
{
    QString t = title.trimmed();
    if (t.size() >= kMaxWinNameChars + 1) {
        int cut = kMaxWinNameChars;
        if (t.at(cut - 1).isHighSurrogate()) --cut;  // never split a character
        t = t.left(cut).trimmed();
    }
    return t;
}

// ---------------------------------------------------------------------------------------------------------
// CPageInput

CPageInput::CPageInput(QSqlDatabase db, plat::desktop::Typist* typist, plat::desktop::WindowList* windows,
                       plat::desktop::HotKeyRegistrar* hotKeys, Clock* clock)
    : db_(std::move(db)), typist_(typist), windows_(windows), hotKeys_(hotKeys), clock_(clock)
{
    if (hotKeys_)
        hotKeys_->SetHandler([this](int, unsigned modifiers, int vk) { HotKeyHandler(modifiers, vk); });
}

CPageInput::~CPageInput()
{
    Disarm();
    if (hotKeys_) hotKeys_->SetHandler({});
}

Clock& CPageInput::TheClock() const
{
    return clock_ ? *clock_ : RealClock();
}

QString CPageInput::FieldText(int serial) const
{
    auto codeName = [](auto fn, const QString& code) {
        try {
            return fn(code);
        } catch (const EConvertError&) {
            return QString();
        }
    };
    const QString born = GbkFieldText(Card.Born).trimmed();
    const QString yyyy = born.mid(0, 4), mm = born.mid(4, 2), dd = born.mid(6, 2);
    const QString begin = GbkFieldText(Card.UsefulLifeBegin).trimmed();
    const QString end = GbkFieldText(Card.UsefulLifeEnd).trimmed();
    switch (serial) {
    case 1: return GbkFieldText(Card.Name).trimmed();
    case 2: return codeName(GetSexName, GbkFieldText(Card.Sex).trimmed());
    case 3: return codeName(GetNationName, GbkFieldText(Card.Nation).trimmed());
    case 4: return born;
    case 5: return yyyy + QStringLiteral("年") + mm + QStringLiteral("月") + dd + QStringLiteral("日");
    case 6: return yyyy + QLatin1Char('-') + mm + QLatin1Char('-') + dd;
    case 7: return GbkFieldText(Card.Address).trimmed();
    case 8: return GbkFieldText(Card.IdCardNo).trimmed();
    case 9: return GbkFieldText(Card.GrantDept).trimmed();
    case 10: return begin + QLatin1Char('-') + end;
    case 11: return begin;
    case 12: return end;
    case 13: return GbkFieldText(Card.Reserved).trimmed();
    default: return QString();
    }
}

bool CPageInput::LoadHotKeys()
{
    QSqlQuery q(db_);
    if (!q.exec(QStringLiteral("select * from ManInput order by name"))) return false;
    std::array<int, 8> keys{}, mods{};
    int i = 0;
    while (i < 8 && q.next()) {
        keys[i] = q.value(QStringLiteral("tab")).toInt();
        mods[i] = q.value(QStringLiteral("sec_tab")).toInt();
        ++i;
    }
    KeyCodes = keys;
    KeyModifiers = mods;
    Loaded = true;
    return true;
}

void CPageInput::RegisterKeys()
{
    if (hotKeys_) {
        for (int i = 0; i < 8; ++i) {
            std::string error;
            registerErrors_[i].clear();
            if (!hotKeys_->Register(i + 1, unsigned(KeyModifiers[i]), KeyCodes[i], &error))
                registerErrors_[i] = QString::fromStdString(error);
        }
        const int fd = hotKeys_->EventFd();
        if (fd >= 0 && !notifier_) {
            notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read);
            QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                             [this] { hotKeys_->ProcessEvents(); });
        }
        hotKeys_->ProcessEvents();
    }
    Armed = true;
}

void CPageInput::UnregisterKeys()
{
    if (hotKeys_)
        for (int i = 0; i < 8; ++i) hotKeys_->Unregister(i + 1);
    delete notifier_;
    notifier_ = nullptr;
    Armed = false;
}

void CPageInput::Arm(const CardTextData& card)
{
    Card = card;
    if (!Armed) {
        if (!Loaded) LoadHotKeys();
        RegisterKeys();
    }
}

void CPageInput::Disarm()
{
    if (Armed) UnregisterKeys();
}

void CPageInput::HotKeyHandler(unsigned modifiers, int virtualKey)
{
    for (int i = 0; i < 8; ++i) {
        if (unsigned(KeyModifiers[i]) == modifiers && KeyCodes[i] == virtualKey) {
            const QString text = FieldText(kHotKeyItems[i]);
            if (!text.isEmpty() && typist_) typist_->Getcur(text.toStdString());
            return;
        }
    }
}

WindowId CPageInput::FindTargetWindow()
{
    TargetWindow = 0;
    if (!windows_) return 0;
    const QString wanted = TargetTitle.trimmed();
    for (const plat::desktop::WindowInfo& w : windows_->TopLevelWindows()) {
        const QString title = CutWindowTitle(QString::fromStdString(w.title).left(256));
        if (title == wanted) TargetWindow = w.id;
    }
    return TargetWindow;
}

void CPageInput::AutoInput()
{
    if (!typist_ || !windows_) return;
    QSqlQuery q(db_);
    if (!q.exec(QStringLiteral("select WinName,InputPosition,ProjectSerial,RowCh,TabTime,InputTime from "
                               "IDCardInput Order by WinName,InputPosition")))
        return;
    Clock& clock = TheClock();
    int previous = 1;
    QString currentName;
    bool first = true;
    while (q.next()) {
        const QString winName = q.value(0).toString();
        const int position = q.value(1).toInt();
        const int serial = q.value(2).toInt();
        const int rowCh = q.value(3).toInt();
        const int tabTime = q.value(4).toInt();
        const int inputTime = q.value(5).toInt();

        if (first || winName != currentName) {
            TargetTitle = winName.trimmed();
            // A row without a title names no window: it would match any untitled one.
            if (TargetTitle.isEmpty() || !FindTargetWindow()) continue;  // searched again on the next row
            windows_->Raise(TargetWindow);
            clock.Wait(300);
            currentName = winName;
            first = false;
        } else {
            windows_->Raise(TargetWindow);
        }
        // Nothing goes to a window that is not the target: the focus moves and the text stop here.
        if (windows_->ActiveWindow() != TargetWindow) return;
        for (int k = 0; k < position - previous; ++k) {
            typist_->Chfocus(rowCh);
            clock.Wait(tabTime);
        }
        if (windows_->ActiveWindow() != TargetWindow) return;
        typist_->GetcurAuto(FieldText(serial).trimmed().toStdString(), TargetWindow);
        clock.Wait(inputTime);
        previous = position;
    }
}

// ---------------------------------------------------------------------------------------------------------
// The desktop of the running station

plat::desktop::Typist* StationDesktop::Typist() const
{
    return typist.get();
}

plat::desktop::WindowList* StationDesktop::Windows() const
{
    return dynamic_cast<plat::desktop::WindowList*>(typist.get());
}

StationDesktop OpenStationDesktop()
{
    StationDesktop d;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return d;
    std::string error;
    if (auto x = plat::desktop::X11Desktop::Open(nullptr, &error)) d.typist = std::move(x);
    if (auto h = plat::desktop::X11HotKeys::Open(nullptr, &error)) d.hotKeys = std::move(h);
    return d;
}

// ---------------------------------------------------------------------------------------------------------
// TFrm_InputPage

TFrm_InputPage::TFrm_InputPage(CSysTem& sys, CPageInput& input, QSqlDatabase db, QWidget* parent)
    : QDialog(parent), sys_(sys), input_(input), db_(std::move(db))
{
    BuildWindow();
    tmCapture = new QTimer(this);
    tmCapture->setInterval(500);
    connect(tmCapture, &QTimer::timeout, this, &TFrm_InputPage::CaptureTick);
    tmCapture->start();
}

TFrm_InputPage::~TFrm_InputPage() = default;

void TFrm_InputPage::BuildWindow()
{
    setWindowTitle(QStringLiteral("读卡工具参数设置"));
    auto* main = new QVBoxLayout(this);

    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(new QLabel(QStringLiteral("录入方式选择:"), this));
    rbAuto = new QRadioButton(QStringLiteral("自动录入"), this);
    rbManual = new QRadioButton(QStringLiteral("手工录入"), this);
    modeRow->addWidget(rbAuto);
    modeRow->addWidget(rbManual);
    modeRow->addStretch();
    main->addLayout(modeRow);
    connect(rbAuto, &QRadioButton::clicked, this, &TFrm_InputPage::ModeClicked);
    connect(rbManual, &QRadioButton::clicked, this, &TFrm_InputPage::ModeClicked);

    auto* groups = new QHBoxLayout;
    gbAuto = new QGroupBox(QStringLiteral("自动录入设置"), this);
    auto* ag = new QGridLayout(gbAuto);
    edtWinName = new QLineEdit(gbAuto);
    edtWinName->setReadOnly(true);
    cmbItem = new QComboBox(gbAuto);
    for (const char* name : InputItemNames) cmbItem->addItem(QString::fromUtf8(name));
    cmbPosition = new QComboBox(gbAuto);
    for (int i = 1; i <= 50; ++i) cmbPosition->addItem(QString::number(i));
    ag->addWidget(new QLabel(QStringLiteral("录入窗体:"), gbAuto), 0, 0);
    ag->addWidget(edtWinName, 0, 1, 1, 2);
    ag->addWidget(new QLabel(QStringLiteral("项目名称:"), gbAuto), 1, 0);
    ag->addWidget(cmbItem, 1, 1, 1, 2);
    ag->addWidget(new QLabel(QStringLiteral("项目位置:"), gbAuto), 2, 0);
    ag->addWidget(cmbPosition, 2, 1, 1, 2);
    grdInput = new QTableView(gbAuto);
    model_ = new QSqlQueryModel(this);
    grdInput->setModel(model_);
    grdInput->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdInput->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdInput->setSelectionMode(QAbstractItemView::SingleSelection);
    ag->addWidget(grdInput, 3, 0, 1, 3);
    btnChange = new QPushButton(QStringLiteral("变 更"), gbAuto);
    btnAdd = new QPushButton(QStringLiteral("增 加"), gbAuto);
    btnClear = new QPushButton(QStringLiteral("清 除"), gbAuto);
    ag->addWidget(btnChange, 4, 0);
    ag->addWidget(btnAdd, 4, 1);
    ag->addWidget(btnClear, 4, 2);
    connect(btnChange, &QPushButton::clicked, this, &TFrm_InputPage::ChangeClick);
    connect(btnAdd, &QPushButton::clicked, this, &TFrm_InputPage::AddClick);
    connect(btnClear, &QPushButton::clicked, this, &TFrm_InputPage::ClearClick);
    groups->addWidget(gbAuto);

    gbManual = new QGroupBox(QStringLiteral("手动键值设置"), this);
    auto* mv = new QVBoxLayout(gbManual);
    auto* keysBox = new QGroupBox(QStringLiteral("按键内容"), gbManual);
    auto* kg = new QGridLayout(keysBox);
    static const char* labels[8] = {"姓名:", "性别:", "民族:", "出生日期:", "住址:", "身份证号:", "发证机关:", "有效期限:"};
    for (int i = 0; i < 8; ++i) {
        kg->addWidget(new QLabel(QString::fromUtf8(labels[i]), keysBox), i, 0);
        cmbModifier[i] = new QComboBox(keysBox);
        cmbModifier[i]->addItems(ModifierEntryTexts());
        cmbModifier[i]->setCurrentIndex(2);  // "CTRL"
        cmbKey[i] = new QComboBox(keysBox);
        cmbKey[i]->addItems(KeyEntryTexts());
        cmbKey[i]->setCurrentIndex(i + 1);  // "F1".."F8"
        kg->addWidget(cmbModifier[i], i, 1);
        kg->addWidget(cmbKey[i], i, 2);
        auto changed = [this] {
            if (!loading_) keysChanged_ = true;
        };
        connect(cmbModifier[i], &QComboBox::currentIndexChanged, this, changed);
        connect(cmbKey[i], &QComboBox::currentIndexChanged, this, changed);
    }
    mv->addWidget(keysBox);
    mv->addWidget(new QLabel(QStringLiteral("注： 出生日期格式为 YYYY-MM-DD"), gbManual));
    groups->addWidget(gbManual);
    main->addLayout(groups);

    btnEnd = new QPushButton(QStringLiteral("结束设置"), this);
    connect(btnEnd, &QPushButton::clicked, this, [this] { close(); });
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnEnd);
    main->addLayout(bottom);
}

void TFrm_InputPage::ModeClicked()
{
    const bool automatic = rbAuto->isChecked();
    gbAuto->setEnabled(automatic);
    gbManual->setEnabled(!automatic);
    sys_.InputMode = automatic ? QStringLiteral("0") : QStringLiteral("1");
}

void TFrm_InputPage::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    closing_ = false;
    modeAtShow_ = sys_.InputMode;
    (sys_.InputMode == QLatin1String("1") ? rbManual : rbAuto)->setChecked(true);
    gbAuto->setEnabled(rbAuto->isChecked());
    gbManual->setEnabled(rbManual->isChecked());

    ReopenGrid();
    QSqlQuery first(db_);
    edtWinName->clear();
    if (first.exec(QStringLiteral("select WinName from IDCardInput order by WinName,InputPosition")) && first.next())
        edtWinName->setText(first.value(0).toString());

    loading_ = true;
    QSqlQuery keys(db_);
    if (keys.exec(QStringLiteral("select * from ManInput order by name"))) {
        while (keys.next()) {
            const int name = keys.value(QStringLiteral("name")).toInt();
            if (name < 1 || name > 8) continue;
            cmbKey[name - 1]->setCurrentIndex(VirtualKeyToKeyEntry(keys.value(QStringLiteral("tab")).toInt()));
            cmbModifier[name - 1]->setCurrentIndex(
                FlagsToModifierEntry(keys.value(QStringLiteral("sec_tab")).toInt()));
        }
    }
    loading_ = false;
    keysChanged_ = false;
}

void TFrm_InputPage::ReopenGrid()
{
    QSqlQuery q(db_);
    q.exec(QStringLiteral("select ProjectName,InputPosition,WinName,ProjectSerial from IDCardInput "
                          "order by WinName,InputPosition"));
    model_->setQuery(std::move(q));
    model_->setHeaderData(0, Qt::Horizontal, QStringLiteral("输入项名称"));
    model_->setHeaderData(1, Qt::Horizontal, QStringLiteral("输入项位置"));
    grdInput->setColumnHidden(2, true);
    grdInput->setColumnHidden(3, true);
}

// Whether a title is that of one of the station's own visible windows (this dialog, its message boxes).
static bool IsOwnWindowTitle(const QString& title)
{
    const QWidgetList tops = QApplication::topLevelWidgets();
    return std::any_of(tops.begin(), tops.end(), [&title](const QWidget* w) {
        return w->isVisible() && CutWindowTitle(w->windowTitle()) == title;
    });
}

void TFrm_InputPage::CaptureTick()
{
    plat::desktop::WindowList* windows = input_.Windows();
    if (!windows) return;
    const QString title = CutWindowTitle(QString::fromStdString(windows->WindowTitle(windows->ActiveWindow())));
    if (title.isEmpty() || title == windowTitle() || title == QStringLiteral("提示")) return;
    // A message box of the station (e.g. "警告信息") is never the target window.
    if (IsOwnWindowTitle(title)) return;
    edtWinName->setText(title);
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("update IDCardInput set WinName=?"));
    q.addBindValue(title);
    q.exec();
    tmCapture->stop();
    ReopenGrid();
}

void TFrm_InputPage::ChangeClick()
{
    MsgInfo(QStringLiteral("请选择自动录入的窗体，并点击！"));
    edtWinName->clear();
    tmCapture->start();
}

void TFrm_InputPage::AddClick()
{
    const QString winName = edtWinName->text();
    if (winName.isEmpty() || winName == windowTitle()) return;
    const int position = cmbPosition->currentIndex() + 1;
    const int serial = cmbItem->currentIndex() + 1;
    QSqlQuery check(db_);
    check.prepare(QStringLiteral("select count(*) from IDCardInput where WinName=? and InputPosition=?"));
    check.addBindValue(winName);
    check.addBindValue(position);
    if (!check.exec() || !check.next()) {
        MsgError(check.lastError().text());
        return;
    }
    if (check.value(0).toInt() > 0) {
        MsgWarning(QStringLiteral("同一位置不能重复录入"));
        return;
    }
    QSqlQuery ins(db_);
    ins.prepare(QStringLiteral("insert into IDCardInput (WinName,InputPosition,ProjectName,ProjectSerial,RowCh,"
                               "RowChName,TabTime,InputTime) values (?,?,?,?,?,?,?,?)"));
    for (const QVariant& v : {QVariant(winName), QVariant(position), QVariant(cmbItem->currentText()),
                              QVariant(serial), QVariant(9), QVariant(QStringLiteral("Tab")), QVariant(100),
                              QVariant(80)})
        ins.addBindValue(v);
    if (!ins.exec()) MsgError(ins.lastError().text());
    ReopenGrid();
}

void TFrm_InputPage::ClearClick()
{
    const QModelIndex current = grdInput->currentIndex();
    if (!current.isValid()) return;
    const QSqlRecord row = model_->record(current.row());
    QSqlQuery del(db_);
    del.prepare(QStringLiteral("delete from IDCardInput where WinName=? and InputPosition=? and ProjectSerial=?"));
    del.addBindValue(row.value(QStringLiteral("WinName")));
    del.addBindValue(row.value(QStringLiteral("InputPosition")));
    del.addBindValue(row.value(QStringLiteral("ProjectSerial")));
    if (!del.exec()) MsgError(del.lastError().text());
    ReopenGrid();
}

bool TFrm_InputPage::CanClose()
{
    if (!rbManual->isChecked() || !keysChanged_) return true;
    for (int i = 0; i < 8; ++i) {
        const int key = cmbKey[i]->currentIndex();
        if (key <= 0) {
            MsgWarning(QStringLiteral("此数据的键值未设置"));
            cmbKey[i]->setFocus();
            return false;
        }
        // A letter or digit without a modifier would take that key from every program.
        if (key >= 13 && cmbModifier[i]->currentIndex() <= 0) {
            MsgWarning(QStringLiteral("此数据的键值未设置"));
            cmbModifier[i]->setFocus();
            return false;
        }
    }
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j)
            if (cmbKey[i]->currentIndex() == cmbKey[j]->currentIndex() &&
                cmbModifier[i]->currentIndex() == cmbModifier[j]->currentIndex()) {
                MsgWarning(QStringLiteral("同一数据其键值设置不能重复"));
                return false;
            }
    return true;
}

bool TFrm_InputPage::RefillManInput()
{
    if (!db_.transaction()) {
        MsgError(db_.lastError().text());
        return false;
    }
    QSqlQuery q(db_);
    bool ok = q.exec(QStringLiteral("delete from ManInput"));
    for (int i = 0; ok && i < 8; ++i) {
        q.prepare(QStringLiteral("insert into ManInput (name,tab,sec_tab) values (?,?,?)"));
        q.addBindValue(i + 1);
        q.addBindValue(KeyEntryToVirtualKey(cmbKey[i]->currentIndex()));
        q.addBindValue(ModifierEntryToFlags(cmbModifier[i]->currentIndex()));
        ok = q.exec();
    }
    if (ok) ok = db_.commit();
    if (!ok) {
        const QString error = q.lastError().isValid() ? q.lastError().text() : db_.lastError().text();
        db_.rollback();
        MsgError(error);
    }
    return ok;
}

void TFrm_InputPage::ApplyOnClose()
{
    if (sys_.InputMode != modeAtShow_ && !sys_.SaveSettings()) MsgError(QStringLiteral("保存设置失败！"));
    if (rbAuto->isChecked()) {
        input_.Disarm();
    } else if (keysChanged_) {
        if (RefillManInput()) {
            input_.LoadHotKeys();
            if (input_.Armed) input_.UnregisterKeys();
            input_.RegisterKeys();
        }
        keysChanged_ = false;
    }
}

void TFrm_InputPage::closeEvent(QCloseEvent* event)
{
    if (closing_) {
        event->accept();
        return;
    }
    if (!CanClose()) {
        event->ignore();
        return;
    }
    closing_ = true;
    ApplyOnClose();
    tmCapture->stop();
    event->accept();
    QDialog::closeEvent(event);
}

void TFrm_InputPage::done(int result)
{
    // Escape and the window's close box end up here too: same checks as "结束设置".
    if (!closing_) {
        if (!CanClose()) return;
        closing_ = true;
        ApplyOnClose();
        tmCapture->stop();
    }
    QDialog::done(result);
}

}  // namespace halvrest
