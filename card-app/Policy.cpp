#include "card-app/Policy.h"

#include "card-app/Clock.h"
#include "card-app/DataModule.h"
#include "card-app/Global.h"
#include "card-app/MainWindow.h"
#include "card-app/SqlDialect.h"
#include "card-app/StationContext.h"
#include "card-app/SysTem.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTableView>
#include <QVBoxLayout>

namespace halvrest {

namespace {

// How many times a new document takes the next number after another station took the same one.
constexpr int kNewKeyAttempts = 20;

QSqlDatabase& DatabaseSlot()
{
    static QSqlDatabase db;
    return db;
}

ModalRunner& RunnerSlot()
{
    static ModalRunner runner;
    return runner;
}

int RunModal(QDialog* dialog)
{
    const ModalRunner& runner = RunnerSlot();
    return runner ? runner(dialog) : dialog->exec();
}

// Columns the list shows, with their titles and widths.
struct ListColumn {
    const char* field;
    const char* title;
    int width;
};
constexpr ListColumn kColumns[] = {
    {"FileIndex", "文件编号", 200}, {"FileName", "文件名称", 350}, {"ModifiedDate", "修改日期", 216}};

QString NowText(Clock* clock)
{
    return (clock ? *clock : RealClock()).Now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

bool TPolicyList::Open(const QString& sql, const QVariantList& values)
{
    // A failed open keeps the rows and the query shown so far.
    const QString oldSql = sql_;
    const QVariantList oldValues = values_;
    sql_ = sql;
    values_ = values;
    if (Refresh()) return true;
    sql_ = oldSql;
    values_ = oldValues;
    return false;
}

bool TPolicyList::Refresh()
{
    QSqlQuery q(PolicyDatabase());
    bool ok = q.prepare(sql_);
    for (const QVariant& v : values_) q.addBindValue(v);
    ok = ok && q.exec();
    lastErrorText_ = ok ? QString() : q.lastError().text();
    if (!ok) return false;  // the list keeps its rows
    setQuery(std::move(q));
    while (canFetchMore()) fetchMore();
    return true;
}

QVariant TPolicyList::Value(int row, const QString& column) const
{
    if (row < 0 || row >= rowCount()) return {};
    return record(row).value(column);
}

QSqlDatabase PolicyDatabase()
{
    if (DatabaseSlot().isValid()) return DatabaseSlot();
    return QSqlDatabase::database();
}

void SetPolicyDatabase(QSqlDatabase db)
{
    DatabaseSlot() = std::move(db);
}

TPolicyList& PolicyList()
{
    static TPolicyList* list = new TPolicyList(qApp);
    return *list;
}

ModalRunner SetPolicyModalRunner(ModalRunner runner)
{
    ModalRunner old = std::move(RunnerSlot());
    RunnerSlot() = std::move(runner);
    return old;
}

TFrm_Query*& Frm_Query()
{
    static TFrm_Query* frm = nullptr;
    return frm;
}

// The two windows belong to the application: they go when it quits (or with their owner).
static void FreeWithApplication(QWidget* window)
{
    QObject::connect(window, &QObject::destroyed, [window] {
        if (static_cast<QObject*>(Frm_Query()) == window) Frm_Query() = nullptr;
        if (static_cast<QObject*>(Frm_PolicyAdd()) == window) Frm_PolicyAdd() = nullptr;
    });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, window, [window] { delete window; });
}

TFrm_PolicyAdd*& Frm_PolicyAdd()
{
    static TFrm_PolicyAdd* frm = nullptr;
    return frm;
}

// ---------------------------------------------------------------------------------------------------------
// TFrm_Query

TFrm_Query::TFrm_Query(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("相关信息查询"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(790, 543);
    auto* main = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    btnAdd = new QPushButton(QStringLiteral("增加(&A)"), this);
    btnDelete = new QPushButton(QStringLiteral("删除(&D)"), this);
    btnQuit = new QPushButton(QStringLiteral("退出(&Q)"), this);
    btnModify = new QPushButton(QStringLiteral("修改(&M)"), this);
    for (QPushButton* b : {btnAdd, btnDelete, btnQuit, btnModify}) {
        b->setAutoDefault(false);
        top->addWidget(b);
    }
    top->addStretch();
    main->addLayout(top);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    auto* gbList = new QGroupBox(QStringLiteral("相关信息汇总"), splitter);
    auto* lv = new QVBoxLayout(gbList);
    grid = new QTableView(gbList);
    grid->setModel(&PolicyList());
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setShowGrid(true);
    grid->horizontalHeader()->setSectionsClickable(true);
    grid->horizontalHeader()->setSortIndicatorShown(true);
    lv->addWidget(grid);
    auto* gbContent = new QGroupBox(QStringLiteral("政策信息详诉"), splitter);
    auto* cv = new QVBoxLayout(gbContent);
    memo = new QPlainTextEdit(gbContent);
    memo->setReadOnly(true);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    cv->addWidget(memo);
    main->addWidget(splitter);

    connect(btnAdd, &QPushButton::clicked, this, &TFrm_Query::AddClick);
    connect(btnDelete, &QPushButton::clicked, this, &TFrm_Query::DeleteClick);
    connect(btnQuit, &QPushButton::clicked, this, [this] { close(); });
    connect(btnModify, &QPushButton::clicked, this, &TFrm_Query::ModifyClick);
    connect(grid, &QTableView::clicked, this, &TFrm_Query::CellClick);
    connect(grid->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFrm_Query::TitleClick);
    connect(&PolicyList(), &QAbstractItemModel::modelReset, this, &TFrm_Query::ListReset);
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TFrm_Query::ShowContent);
    ListReset();
}

void TFrm_Query::ListReset()
{
    TPolicyList& list = PolicyList();
    const QSqlRecord rec = list.record();
    for (int c = 0; c < rec.count(); ++c) {
        bool shown = false;
        for (const ListColumn& col : kColumns) {
            if (rec.fieldName(c).compare(QLatin1String(col.field), Qt::CaseInsensitive) == 0) {
                list.setHeaderData(c, Qt::Horizontal, QString::fromUtf8(col.title));
                grid->setColumnWidth(c, col.width);
                shown = true;
            }
        }
        grid->setColumnHidden(c, !shown);
    }
    if (list.rowCount() > 0) grid->setCurrentIndex(list.index(0, list.record().indexOf(QStringLiteral("FileIndex"))));
    ShowContent();
}

int TFrm_Query::CurrentRow() const
{
    const QModelIndex i = grid->currentIndex();
    return i.isValid() ? i.row() : (PolicyList().rowCount() > 0 ? 0 : -1);
}

void TFrm_Query::ShowContent()
{
    memo->setPlainText(PolicyList().Value(CurrentRow(), QStringLiteral("FileContent")).toString());
}

void TFrm_Query::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    const bool admin = IsShow;
    IsSave = admin;
    btnAdd->setEnabled(admin);
    btnModify->setEnabled(admin);
    btnDelete->setEnabled(admin);
}

void TFrm_Query::done(int result)
{
    btnAdd->setEnabled(true);
    btnModify->setEnabled(true);
    btnDelete->setEnabled(true);
    IsSave = true;
    QDialog::done(result);
    if (OnClosed) OnClosed();
}

void TFrm_Query::OpenEditor(bool edit)
{
    if (!Frm_PolicyAdd()) {
        Frm_PolicyAdd() = new TFrm_PolicyAdd(this, this);  // reached only from the list: goes with it
        FreeWithApplication(Frm_PolicyAdd());
    }
    Frm_PolicyAdd()->isEdit = edit;
    RunModal(Frm_PolicyAdd());
}

void TFrm_Query::AddClick()
{
    OpenEditor(false);
}

void TFrm_Query::ModifyClick()
{
    if (PolicyList().rowCount() == 0) {
        MsgWarning(QStringLiteral("对不起，没有可修改的数据！"));
        return;
    }
    OpenEditor(true);
}

void TFrm_Query::CellClick()
{
    OpenEditor(true);
}

void TFrm_Query::DeleteClick()
{
    TPolicyList& list = PolicyList();
    if (list.rowCount() == 0) {
        MsgWarning(QStringLiteral("对不起，没有可删除的数据！"));
        return;
    }
    const QVariant index = list.Value(CurrentRow(), QStringLiteral("FileIndex"));
    if (!MsgConfirm(QStringLiteral("你确定删除编号：") + QString::number(index.toLongLong()) +
                    QStringLiteral("的记录么？")))
        return;
    QSqlQuery q(PolicyDatabase());
    q.prepare(QStringLiteral("delete from CardPolicy where FileIndex=?"));
    q.addBindValue(index);
    if (!q.exec()) {
        MsgError(q.lastError().text());
        return;
    }
    if (!list.Refresh()) MsgError(list.LastErrorText());
}

void TFrm_Query::TitleClick(int section)
{
    TPolicyList& list = PolicyList();
    const QString field = list.record().fieldName(section);
    QString column;
    for (const ListColumn& col : kColumns)
        if (field.compare(QLatin1String(col.field), Qt::CaseInsensitive) == 0) column = QLatin1String(col.field);
    if (column.isEmpty()) return;  // only the listed columns sort
    const bool descending = !sortToggle_;
    if (!list.Open(QStringLiteral("select * from CardPolicy where IsIndividual=? order by %1 %2")
                       .arg(column, descending ? QStringLiteral("desc") : QStringLiteral("asc")),
                   {QVariant(IsIndividual ? 1 : 0)})) {
        MsgError(list.LastErrorText());  // the rows and the toggle stay as they were
        return;
    }
    sortToggle_ = !sortToggle_;
    // The column may have moved: the marker goes on the clicked field's new place.
    const int newSection = list.record().indexOf(column);
    grid->horizontalHeader()->setSortIndicator(newSection, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// ---------------------------------------------------------------------------------------------------------
// TFrm_PolicyAdd

TFrm_PolicyAdd::TFrm_PolicyAdd(TFrm_Query* list, QWidget* parent) : QDialog(parent), list_(list)
{
    setWindowTitle(QStringLiteral("信息编辑"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    resize(626, 464);
    auto* main = new QVBoxLayout(this);
    auto* gb = new QGroupBox(QStringLiteral("政策信息编辑"), this);
    auto* gv = new QVBoxLayout(gb);
    memo = new QPlainTextEdit(gb);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    gv->addWidget(memo);
    main->addWidget(gb);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("文件名："), this));
    edtName = new QLineEdit(this);
    edtName->setFixedWidth(305);
    bottom->addWidget(edtName);
    btnSave = new QPushButton(QStringLiteral("保存(&S)"), this);
    btnQuit = new QPushButton(QStringLiteral("退出(&Q)"), this);
    btnSave->setAutoDefault(false);
    btnQuit->setAutoDefault(false);
    bottom->addWidget(btnSave);
    bottom->addWidget(btnQuit);
    main->addLayout(bottom);
    connect(btnSave, &QPushButton::clicked, this, &TFrm_PolicyAdd::SaveClick);
    connect(btnQuit, &QPushButton::clicked, this, [this] { close(); });
}

void TFrm_PolicyAdd::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    edtName->clear();
    memo->clear();
    if (isEdit) {
        const int row = list_->CurrentRow();
        edtName->setText(PolicyList().Value(row, QStringLiteral("FileName")).toString());
        memo->setPlainText(PolicyList().Value(row, QStringLiteral("FileContent")).toString());
        if (!list_->IsSave) btnSave->setEnabled(false);
    }
}

void TFrm_PolicyAdd::done(int result)
{
    btnSave->setEnabled(true);
    QDialog::done(result);
}

bool TFrm_PolicyAdd::Empty()
{
    QSqlQuery q(PolicyDatabase());
    if (!q.exec(QStringLiteral("select * from CardPolicy where FileIndex > 0")))
        throw std::runtime_error(q.lastError().text().toStdString());
    return !q.next();
}

void TFrm_PolicyAdd::SaveClick()
{
    if (edtName->text().isEmpty()) {
        MsgError(QStringLiteral("文件名不能为空，请重新填写文件名！"));
        return;
    }
    const auto noRows = [this] {
        ShowMessageBox({this, QStringLiteral("提示"), QStringLiteral("对不起，没有可修改的数据！"), QMessageBox::Warning});
    };
    try {
        QSqlQuery q(PolicyDatabase());
        if (isEdit) {
            const QVariant index = PolicyList().Value(list_->CurrentRow(), QStringLiteral("FileIndex"));
            if (Empty() || !index.isValid()) {
                noRows();
                return;
            }
            q.prepare(QStringLiteral("update CardPolicy set FileName=?, FileContent=?, ModifiedDate=? where FileIndex=?"));
            q.addBindValue(edtName->text().trimmed());
            q.addBindValue(memo->toPlainText().trimmed());
            q.addBindValue(NowText(list_->Time));
            q.addBindValue(index);
            if (!q.exec()) throw std::runtime_error(q.lastError().text().toStdString());
            if (q.numRowsAffected() == 0) {  // the document went away meanwhile
                noRows();
                PolicyList().Refresh();
                return;
            }
        } else {
            // The number is taken in the insert itself; a second station that took the same one at
            // the same moment is refused by the unique index and takes the next one.
            q.prepare(QStringLiteral("insert into CardPolicy (FileIndex,FileName,FileContent,ModifiedDate,IsIndividual) "
                                     "values ((select coalesce(max(FileIndex), 0) + 1 from CardPolicy),?,?,?,?)"));
            for (int attempt = 0;; ++attempt) {
                q.addBindValue(edtName->text().trimmed());
                q.addBindValue(memo->toPlainText().trimmed());
                q.addBindValue(NowText(list_->Time));
                q.addBindValue(list_->IsIndividual ? 1 : 0);
                if (q.exec()) break;
                if (attempt >= kNewKeyAttempts || !IsUniqueViolation(q.lastError()))
                    throw std::runtime_error(q.lastError().text().toStdString());
            }
        }
    } catch (const std::exception& e) {
        MsgError(QString::fromStdString(e.what()));
        return;
    }
    // The document is saved: the editor closes even when the list cannot be reread.
    if (!PolicyList().Refresh()) MsgError(PolicyList().LastErrorText());
    close();
}

// ---------------------------------------------------------------------------------------------------------
// The menu

void PolicyMenuClick(bool individual, const PolicyHooks& hooks)
{
    if (hooks.disconnectReader) hooks.disconnectReader();
    TPolicyList& list = PolicyList();
    list.Open(individual ? QStringLiteral("select FileIndex,FileName,FileContent,ModifiedDate from CardPolicy "
                                          "where IsIndividual=1")
                         : QStringLiteral("select FileIndex,FileName,FileContent,ModifiedDate from CardPolicy "
                                          "where IsIndividual=0"));
    if (!list.LastErrorText().isEmpty()) {
        MsgError(list.LastErrorText());
        return;
    }
    if (!Frm_Query()) {
        Frm_Query() = new TFrm_Query(hooks.owner);
        FreeWithApplication(Frm_Query());
    }
    TFrm_Query* frm = Frm_Query();
    frm->IsIndividual = individual;
    frm->OnClosed = hooks.startReading;
    frm->Time = hooks.clock;
    frm->grid->horizontalHeader()->setSortIndicator(list.record().indexOf(QStringLiteral("ModifiedDate")),
                                                    Qt::AscendingOrder);

    MessageRequest ask;
    ask.owner = hooks.owner;
    ask.caption = QStringLiteral("提示");
    ask.text = QStringLiteral("普通用户查看选择\"是\"，管理员查看选择\"否\"。");
    ask.icon = QMessageBox::Question;
    ask.buttons = QMessageBox::Yes | QMessageBox::No;
    if (ShowMessageBox(ask) == QMessageBox::Yes) {
        frm->IsShow = false;
        RunModal(frm);
        return;
    }
    if (hooks.checkQueryPassword && !hooks.checkQueryPassword(hooks.owner)) return;
    frm->IsShow = true;
    RunModal(frm);
}

void WirePolicyMenu(TFrm_Main* main)
{
    PolicyHooks hooks;
    hooks.owner = main;
    hooks.disconnectReader = [main] { main->DisconnectReader(); };
    hooks.startReading = [main] { main->Act_StartReadCard->trigger(); };
    hooks.checkQueryPassword = [main](QWidget* owner) {
        return main->SysTem() && main->SysTem()->CheckPassword(main->SysTem()->QueryFlag, owner);
    };
    hooks.clock = &main->Context().Time();
    if (main->Context().DataModule()) {
        SetPolicyDatabase(main->Context().Database());
        // The connection goes with the context: let go of it with the window.
        QObject::connect(main, &QObject::destroyed, [] { SetPolicyDatabase(QSqlDatabase()); });
    }
    main->Act_PolicyNational->setStatusTip(QStringLiteral("国家相关政策查询"));
    main->Act_PolicyUser->setStatusTip(QStringLiteral("用户私有信息查询"));
    QObject::connect(main->Act_PolicyNational, &QAction::triggered, main, [hooks] { PolicyMenuClick(false, hooks); });
    QObject::connect(main->Act_PolicyUser, &QAction::triggered, main, [hooks] { PolicyMenuClick(true, hooks); });
    main->Act_PolicyNational->setEnabled(true);
    main->Act_PolicyUser->setEnabled(true);
}

}  // namespace halvrest
