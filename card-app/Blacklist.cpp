#include "card-app/Blacklist.h"

#include "card-app/BusyWindow.h"
#include "card-app/Global.h"
#include "card-app/JpegIo.h"
#include "card-app/Print.h"
#include "card-app/Readings.h"
#include "card-app/Workbook.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QVBoxLayout>

namespace halvrest {

bool IsInBlacklist(QSqlDatabase db, const QString& idCardNo)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("select 1 from BlackIdCardInfo where IdCardNo = ? limit 1"));
    q.addBindValue(idCardNo);
    return q.exec() && q.next();
}

bool CopyToBlacklist(QSqlDatabase db, const TCardRow& row, QString* failure)
{
    const QString id = QStringFromGbk(row.Field(cfIdCardNo)).trimmed();
    const QString name = QStringFromGbk(row.Field(cfName)).trimmed();
    QSqlQuery q(db);
    bool ok = q.prepare(QStringLiteral(
        "insert into BlackIdCardInfo (IdCardNo, Name, Sex, Nation, Born, Address, GrantDept, UsefulLifeBegin, "
        "UsefulLifeEnd, DeptCode, DeptName, photo) "
        "select IdCardNo, Name, Sex, Nation, Born, Address, GrantDept, UsefulLifeBegin, UsefulLifeEnd, DeptCode, "
        "DeptName, photo from IdCardInfo where IdCardNo = ? and Name = ? and ReadTime = ?"));
    if (ok) {
        q.addBindValue(id);
        q.addBindValue(name);
        q.addBindValue(QStringFromGbk(row.Field(cfReadTime)).trimmed());
        ok = q.exec();
    }
    if (!ok && failure)
        *failure = QStringLiteral("设置黑名单失败,可能此人[") + id + QStringLiteral(",") + name +
                   QStringLiteral("]已存在与黑名单列表中!");
    return ok;
}

std::optional<TEntryProblem> CheckBlacklistEntry(QSqlDatabase db, const QString& name, const QString& idCardNo)
{
    if (name.isEmpty()) return TEntryProblem{QStringLiteral("姓名不应为空，请输入！"), TEntryProblem::Name};
    if (idCardNo.isEmpty()) return TEntryProblem{QStringLiteral("身份证号不应为空，请输入！"), TEntryProblem::IdCardNo};
    if (idCardNo.size() != 18)
        return TEntryProblem{QStringLiteral("身份证号输入长度与18位不符，请重新输入！"), TEntryProblem::IdCardNo};
    if (IsInBlacklist(db, idCardNo))
        return TEntryProblem{QStringLiteral("此身份证号已存在，请重新输入！"), TEntryProblem::IdCardNo};
    return std::nullopt;
}

bool AddBlacklistEntry(QSqlDatabase db, const QString& name, const QString& idCardNo, const QImage* photo, QString* error)
{
    QSqlQuery q(db);
    QByteArray jpeg;
    if (photo && !photo->isNull()) {
        jpeg = EncodeJpeg(*photo, 75);
        if (jpeg.isEmpty()) {
            if (error) *error = QStringLiteral("photo cannot be encoded");
            return false;
        }
    }
    bool ok = q.prepare(QStringLiteral("insert into BlackIdCardInfo (Name, IdCardNo, BlackFlag, photo) values (?, ?, ?, ?)"));
    if (ok) {
        q.addBindValue(name);
        q.addBindValue(idCardNo);
        q.addBindValue(QStringLiteral("是"));
        q.addBindValue(jpeg.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(jpeg));
        ok = q.exec();
    }
    if (!ok && error) *error = q.lastError().text();
    return ok;
}

TImportResult ImportBlacklistWorkbook(QSqlDatabase db, const QString& path,
                                      const std::function<void(long long, long long)>& progress,
                                      const TWorkbookLimits& limits)
{
    TImportResult r;
    // The sheet is read row by row inside one transaction: a file that turns out to be no
    // workbook, damaged or past a bound part way is rolled back whole. Only the ID and name
    // columns are read; rows without text are skipped.
    const bool transaction = db.transaction();
    QSqlQuery look(db), insert(db);
    if (!look.prepare(QStringLiteral("select 1 from BlackIdCardInfo where IdCardNo = ? limit 1")) ||
        !insert.prepare(QStringLiteral("insert into BlackIdCardInfo (IdCardNo, Name, BlackFlag) values (?, ?, ?)"))) {
        r.error = db.lastError().text();
        if (transaction) db.rollback();
        return r;
    }
    bool dbFailed = false;
    const auto row = [&](std::size_t index, std::vector<TWorkbookCell>& cells) {
        if (index == 0) return true;  // row 1 is the heading
        const TWorkbookCell idCell = cells.empty() ? TWorkbookCell{} : cells[0];
        const QString id = idCell.text.trimmed();
        if (id.isEmpty()) {
            ++r.skippedBlank;
            return true;
        }
        if (idCell.numeric && !idCell.exact) {
            ++r.invalid;
            return true;
        }
        look.addBindValue(id);
        if (!look.exec()) {
            r.error = look.lastError().text();
            dbFailed = true;
            return false;
        }
        const bool listed = look.next();
        look.finish();
        if (listed) return true;
        insert.addBindValue(id);
        insert.addBindValue(cells.size() > 1 ? cells[1].text.trimmed() : QString());
        insert.addBindValue(QStringLiteral("是"));
        if (!insert.exec()) {
            r.error = insert.lastError().text();
            dbFailed = true;
            return false;
        }
        ++r.imported;
        return true;
    };
    QString readError;
    const bool read = ReadWorkbookRows(path, row, &readError, 2, limits, progress);
    if (!read && !dbFailed) {
        // Not a workbook after all: nothing of it stays.
        r.error = readError;
        r.imported = r.skippedBlank = r.invalid = 0;
        if (transaction) db.rollback();
        return r;
    }
    // Rows added before a database error stay, as they did row by row.
    if (transaction && !db.commit()) {
        db.rollback();
        if (read) {
            r.imported = 0;
            r.error = db.lastError().text();
            return r;
        }
    }
    r.ok = read;
    return r;
}

QString ImportMessage(const TImportResult& result)
{
    QString text = QStringLiteral("系统只导入黑名单中不存在的人员信息。本次累计导入 ") + QString::number(result.imported) +
                   QStringLiteral(" 人");
    if (result.skippedBlank > 0)
        text += QStringLiteral("\n身份证号为空的 %1 行未导入").arg(result.skippedBlank);
    if (result.invalid > 0)
        text += QStringLiteral("\n身份证号超过15位有效数字、无法准确读出的 %1 行未导入（请将该列设为文本格式）").arg(result.invalid);
    return text;
}

bool ExportCardRecords(const QString& fileName, const TCardRecordArr2& records, const std::vector<bool>& selected,
                       const std::function<void(long long, long long)>& progress, QString* error,
                       bool* libraryFailed)
{
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < records.size() && i < selected.size(); ++i)
        if (selected[i]) rows.push_back(i);
    TWorkbookLayout layout;
    layout.headings = CardColumnCaptions();
    layout.columnWidth = 30;
    layout.textColumns = {0, 11};  // ID number and department code keep their digits as text
    return WriteWorkbook(
        fileName, layout, static_cast<long long>(rows.size()),
        [&](long long r, QStringList& cells) {
            const std::size_t row = rows[static_cast<std::size_t>(r)];
            for (int f = 0; f < kCardFieldCount; ++f) cells.append(records.Text(row, f).trimmed());
        },
        progress, error, libraryFailed);
}

// ---------- the blacklist dialog ----------

TFrm_PeopleQuery::TFrm_PeopleQuery(QSqlDatabase db, TReadingsHooks* hooks, Clock& clock, QWidget* parent)
    : TFrm_base(parent), db_(db), hooks_(hooks)
{
    setWindowTitle(QStringLiteral("黑名单设置 "));
    auto* box = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    box->addWidget(PageControl1);

    auto* page1 = new QWidget;
    auto* p1 = new QVBoxLayout(page1);
    Panel = new TPeopleConditionsPanel(clock, page1);
    p1->addWidget(Panel);
    auto* buttons1 = new QHBoxLayout;
    buttons1->addStretch();
    btnOK = new QPushButton(QStringLiteral("确定(&O)"), page1);
    btnCancel = new QPushButton(QStringLiteral("取消(&C)"), page1);
    buttons1->addWidget(btnOK);
    buttons1->addWidget(btnCancel);
    p1->addLayout(buttons1);
    PageControl1->addTab(page1, QStringLiteral("黑名单查询 "));

    auto* page2 = new QWidget;
    auto* grid = new QGridLayout(page2);
    Edit1 = new QLineEdit(page2);
    Edit1->setObjectName("Edit1");
    Edit3 = new QLineEdit(page2);
    Edit3->setObjectName("Edit3");
    Image1 = new QLabel(page2);
    Image1->setFixedSize(102, 126);
    Image1->setFrameShape(QFrame::Box);
    Image1->setAlignment(Qt::AlignCenter);
    grid->addWidget(new QLabel(QStringLiteral("姓名"), page2), 0, 0);
    grid->addWidget(Edit1, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("身份证号"), page2), 1, 0);
    grid->addWidget(Edit3, 1, 1);
    grid->addWidget(Image1, 0, 2, 3, 1);
    auto* buttons2 = new QHBoxLayout;
    btnAdd = new QPushButton(QStringLiteral("录入(&L)"), page2);
    btnImport = new QPushButton(QStringLiteral("导入Excel(&I)"), page2);
    btnEnd = new QPushButton(QStringLiteral("结束(&E)"), page2);
    btnPhoto = new QPushButton(QStringLiteral("图片导入"), page2);
    buttons2->addWidget(btnAdd);
    buttons2->addWidget(btnImport);
    buttons2->addWidget(btnPhoto);
    buttons2->addWidget(btnEnd);
    grid->addLayout(buttons2, 3, 0, 1, 3);
    PageControl1->addTab(page2, QStringLiteral("黑名单录入 "));

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnEnd, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnAdd, &QPushButton::clicked, this, &TFrm_PeopleQuery::AddPerson);
    connect(btnImport, &QPushButton::clicked, this, &TFrm_PeopleQuery::ImportExcel);
    connect(btnPhoto, &QPushButton::clicked, this, [this] {
        QString path = hooks_ && hooks_->OpenFileName
                           ? hooks_->OpenFileName(QStringLiteral("图片 (*.bmp *.jpg *.jpeg *.png)"))
                           : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                          QStringLiteral("图片 (*.bmp *.jpg *.jpeg *.png)"));
        if (!path.isEmpty()) LoadPhoto(path);
    });
    PageControl1->setCurrentIndex(0);
}

void TFrm_PeopleQuery::showEvent(QShowEvent* event)
{
    Panel->ResetDates();
    TFrm_base::showEvent(event);
}

void TFrm_PeopleQuery::AddPerson()
{
    const QString name = Edit1->text().trimmed();
    const QString id = Edit3->text().trimmed();
    if (auto problem = CheckBlacklistEntry(db_, name, id)) {
        MsgWarning(problem->message);
        (problem->focus == TEntryProblem::Name ? Edit1 : Edit3)->setFocus();
        return;
    }
    QString error;
    if (!AddBlacklistEntry(db_, name, id, photoLoaded_ ? &photo_ : nullptr, &error)) {
        MsgError(error);
        return;
    }
    photoLoaded_ = false;
    MsgInfo(QStringLiteral("录入成功"));
}

void TFrm_PeopleQuery::LoadPhoto(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 16 * 1024 * 1024) return;
    bool ok = false;
    QImage image = LoadPhotoBytes(f.readAll(), &ok);
    if (!ok || image.isNull()) return;
    photo_ = image;
    photoLoaded_ = true;
    Image1->setPixmap(QPixmap::fromImage(image.scaled(Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TFrm_PeopleQuery::ImportExcel()
{
    const QString filter = QStringLiteral("Excel表格 (*.xls *.xlsx *.XLS *.XLSX)");
    QString path = hooks_ && hooks_->OpenFileName ? hooks_->OpenFileName(filter)
                                                  : QFileDialog::getOpenFileName(this, QString(), QString(), filter);
    if (path.isEmpty()) return;
    ShowBusy(QStringLiteral("正在导入数据,请稍候......"));
    TImportResult r = ImportBlacklistWorkbook(db_, path, SetBusyProgress);
    HideBusy();
    if (!r.ok) {
        // The reason the reader or the database gave goes under the failure line.
        QString text = QStringLiteral("导入Excle表格失败！");
        if (!r.error.isEmpty()) text += QStringLiteral("\n") + r.error;
        MsgInfo(text);
        return;
    }
    MsgInfo(ImportMessage(r));
}

}  // namespace halvrest
