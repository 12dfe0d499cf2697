#include "card-app/Readings.h"
#include "card-app/DataModule.h"

#include "card-app/Blacklist.h"
#include "card-app/BusyWindow.h"
#include "card-app/CodeTable.h"
#include "card-app/Global.h"
#include "card-app/MainWindow.h"
#include "card-app/Print.h"
#include "card-app/StationContext.h"
#include "card-app/SysTem.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSqlError>
#include <QSqlQuery>
#include <QStyle>
#include <QVBoxLayout>

#include "card-app/Clock.h"

#include <algorithm>
#include <stdexcept>

namespace halvrest {
namespace {

QPixmap ArrowPixmap(bool up)
{
    QPixmap pm(9, 6);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(64, 64, 64));
    QPolygonF tri;
    if (up)
        tri << QPointF(0, 6) << QPointF(9, 6) << QPointF(4.5, 0);
    else
        tri << QPointF(0, 0) << QPointF(9, 0) << QPointF(4.5, 6);
    p.drawPolygon(tri);
    return pm;
}

// The program's arrow bitmaps, by name.
const QPixmap& ArrowBitmap(const char* name)
{
    static const QPixmap up = ArrowPixmap(true);
    static const QPixmap down = ArrowPixmap(false);
    return qstrcmp(name, "ArrowUp") == 0 ? up : down;
}

void RefuseCharacters(QLineEdit* edit)
{
    // The double quote, the percent sign, the hyphen and the backquote are refused.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\"%\\-`]*")), edit));
}

QString ValueText(const QVariant& v) { return v.isNull() ? QString() : v.toString().trimmed(); }

}  // namespace

const QStringList& CardColumnCaptions()
{
    static const QStringList captions = {
        QStringLiteral("身份证号"), QStringLiteral("姓名"),     QStringLiteral("性别"),     QStringLiteral("民族"),
        QStringLiteral("出生"),     QStringLiteral("住址"),     QStringLiteral("发证机关"), QStringLiteral("有效期限"),
        QStringLiteral("阅读时间"), QStringLiteral("追加住址1"), QStringLiteral("追加住址2"), QStringLiteral("部门代码"),
        QStringLiteral("部门名称"), QStringLiteral("黑名单")};
    return captions;
}

const std::array<int, kCardFieldCount>& CardColumnWidths()
{
    static const std::array<int, kCardFieldCount> widths = {136, 160, 50, 50, 80, 300, 200, 150, 150, 200, 200, 150, 200, 50};
    return widths;
}

// ---------- model ----------

TCardRecordModel::TCardRecordModel(TCardRecordArr2* records, QObject* parent)
    : QAbstractTableModel(parent), records_(records)
{
}

int TCardRecordModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }
int TCardRecordModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kCardFieldCount; }

QVariant TCardRecordModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const std::size_t row = static_cast<std::size_t>(index.row());
    if (row >= records_->size() || index.column() >= kCardFieldCount) return {};
    return records_->Text(row, index.column()).trimmed();
}

QVariant TCardRecordModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kCardFieldCount)
        return CardColumnCaptions()[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TCardRecordModel::SetItemCount(int count)
{
    beginResetModel();
    count_ = std::max(0, std::min<int>(count, static_cast<int>(records_->size())));
    endResetModel();
}

void TCardRecordModel::Refresh()
{
    if (count_ > 0) emit dataChanged(index(0, 0), index(count_ - 1, kCardFieldCount - 1));
}

// ---------- header and view ----------

TSortArrowHeader::TSortArrowHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setHighlightSections(false);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Resizing redraws the marks with their sections.
    connect(this, &QHeaderView::sectionResized, this, [this] { viewport()->update(); });
}

void TSortArrowHeader::SetMark(int column, bool up)
{
    marked_ = column;
    up_ = up;
    viewport()->update();
}

void TSortArrowHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex != marked_) return;
    const QPixmap& pm = ArrowBitmap(up_ ? "ArrowUp" : "ArrowDown");
    const QString caption = model() ? model()->headerData(logicalIndex, Qt::Horizontal).toString() : QString();
    int x = rect.left() + 6 + fontMetrics().horizontalAdvance(caption) + 6;
    x = std::min(x, rect.right() - pm.width() - 2);
    painter->drawPixmap(x, rect.center().y() - pm.height() / 2, pm);
}

TSortArrowListView::TSortArrowListView(QWidget* parent) : QTableView(parent)
{
    header_ = new TSortArrowHeader(this);
    setHorizontalHeader(header_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // Keep the selection visible when the list loses the focus.
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(pal);
}

void TSortArrowListView::MarkClickedColumn(int column)
{
    header_->SetMark(column, arrowUp_);
    arrowUp_ = !arrowUp_;
}

std::vector<bool> TSortArrowListView::SelectedRowFlags() const
{
    std::vector<bool> flags(model() ? static_cast<std::size_t>(model()->rowCount()) : 0, false);
    if (!selectionModel()) return flags;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r)
            if (r >= 0 && static_cast<std::size_t>(r) < flags.size()) flags[static_cast<std::size_t>(r)] = true;
    return flags;
}

int TSortArrowListView::SelectedCount() const
{
    int n = 0;
    for (bool b : SelectedRowFlags()) n += b;
    return n;
}

// ---------- condition fields ----------

TPeopleConditionsPanel::TPeopleConditionsPanel(Clock& clock, QWidget* parent) : QWidget(parent), clock_(clock)
{
    auto* grid = new QGridLayout(this);
    edtName = new QLineEdit(this);
    cbbSex = new QComboBox(this);
    cbbNation = new QComboBox(this);
    edtAddress = new QLineEdit(this);
    edtIdCardNo = new QLineEdit(this);
    edtGrantDept = new QLineEdit(this);
    RefuseCharacters(edtName);
    RefuseCharacters(edtAddress);
    RefuseCharacters(edtGrantDept);
    edtIdCardNo->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edtIdCardNo));
    FillCodeItems(SexNames, cbbSex);
    FillCodeItems(NationNames, cbbNation);
    cbbSex->setCurrentIndex(-1);
    cbbNation->setCurrentIndex(-1);
    auto makeDate = [this](QCheckBox*& chk, QDateEdit*& dtp) {
        chk = new QCheckBox(this);
        dtp = new QDateEdit(this);
        dtp->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        dtp->setCalendarPopup(true);
    };
    makeDate(chkBorn, dtpBorn);
    makeDate(chkBegin, dtpBegin);
    makeDate(chkEnd, dtpEnd);
    auto dateRow = [this](QCheckBox* chk, QDateEdit* dtp) {
        auto* w = new QWidget(this);
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(chk);
        h->addWidget(dtp, 1);
        return w;
    };
    int row = 0;
    auto add = [&](const char* caption, QWidget* w) {
        grid->addWidget(new QLabel(QString::fromUtf8(caption), this), row / 2, (row % 2) * 2);
        grid->addWidget(w, row / 2, (row % 2) * 2 + 1);
        ++row;
    };
    add("姓名", edtName);
    add("性别", cbbSex);
    add("民族", cbbNation);
    add("出生", dateRow(chkBorn, dtpBorn));
    add("住址", edtAddress);
    add("身份证号", edtIdCardNo);
    add("发证机关", edtGrantDept);
    add("有效期起", dateRow(chkBegin, dtpBegin));
    add("有效期止", dateRow(chkEnd, dtpEnd));
    ResetDates();
}

TPeopleConditionsPanel::~TPeopleConditionsPanel()
{
    ClearCodeItems(cbbSex);
    ClearCodeItems(cbbNation);
}

void TPeopleConditionsPanel::ResetDates()
{
    const QDate today = clock_.Now().date();
    dtpBegin->setDate(today);
    dtpBorn->setDate(today);
    dtpEnd->setDate(today.addDays(1));
    chkBorn->setChecked(false);
    chkBegin->setChecked(false);
    chkEnd->setChecked(false);
}

TPeopleConditions TPeopleConditionsPanel::Conditions() const
{
    TPeopleConditions c;
    c.Name = edtName->text();
    if (cbbSex->currentIndex() >= 0) c.Sex = CodeItemAt(cbbSex, cbbSex->currentIndex()).Name;
    if (cbbNation->currentIndex() >= 0) c.Nation = CodeItemAt(cbbNation, cbbNation->currentIndex()).Name;
    c.Address = edtAddress->text();
    c.IdCardNo = edtIdCardNo->text();
    c.GrantDept = edtGrantDept->text();
    if (chkBorn->isChecked()) c.Born = dtpBorn->date();
    if (chkBegin->isChecked()) c.UsefulLifeBegin = dtpBegin->date();
    if (chkEnd->isChecked()) c.UsefulLifeEnd = dtpEnd->date();
    return c;
}

TFrm_People::TFrm_People(Clock& clock, QWidget* parent) : TFrm_DialogBase(parent)
{
    setWindowTitle(QStringLiteral("请选择查询条件 "));
    auto* box = new QVBoxLayout(ClientArea());
    Panel = new TPeopleConditionsPanel(clock, ClientArea());
    box->addWidget(Panel);
}

void TFrm_People::showEvent(QShowEvent* event)
{
    Panel->ResetDates();
    TFrm_DialogBase::showEvent(event);
}

// ---------- detail dialog ----------

QString BornDisplayText(const QString& born)
{
    const QString t = born.trimmed();
    QDate d = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) d = QDate::fromString(t, QStringLiteral("yyyyMMdd"));
    if (!d.isValid()) d = QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid()) return QString();
    return d.toString(QStringLiteral("yyyy")) + QStringLiteral("年") + d.toString(QStringLiteral("MM")) +
           QStringLiteral("月") + d.toString(QStringLiteral("dd")) + QStringLiteral("日");
}

TFrm_PeopleInfo::TFrm_PeopleInfo(QSqlDatabase db, const QString& tableName, const QString& idCardNo, QWidget* parent)
    : TFrm_base(parent)
{
    setWindowTitle(QStringLiteral("详细信息"));
    auto* grid = new QGridLayout(this);
    auto value = [this]() {
        auto* l = new QLabel(this);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setWordWrap(true);
        return l;
    };
    lblName = value();
    lblSex = value();
    lblNation = value();
    lblBorn = value();
    lblAddress = value();
    lblIdCardNo = value();
    lblGrantDept = value();
    lblUsefulLife = value();
    imgPhoto = new QLabel(this);
    imgPhoto->setFixedSize(102, 126);
    imgPhoto->setAlignment(Qt::AlignCenter);
    const std::pair<const char*, QLabel*> rows[] = {{"姓名", lblName},      {"性别", lblSex},       {"民族", lblNation},
                                                    {"出生", lblBorn},      {"住址", lblAddress},   {"身份证号", lblIdCardNo},
                                                    {"签发机关", lblGrantDept}, {"有效期限", lblUsefulLife}};
    int r = 0;
    for (const auto& [caption, label] : rows) {
        grid->addWidget(new QLabel(QString::fromUtf8(caption), this), r, 0);
        grid->addWidget(label, r, 1);
        ++r;
    }
    grid->addWidget(imgPhoto, 0, 2, 5, 1);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("确定(&O)"), this);
    auto* print = new QPushButton(QStringLiteral("打印(&P)"), this);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(print);
    grid->addLayout(buttons, r, 0, 1, 3);
    connect(ok, &QPushButton::clicked, this, &QDialog::reject);
    connect(print, &QPushButton::clicked, this, &QDialog::accept);

    const QString table = tableName == u"BlackIdCardInfo" ? QStringLiteral("BlackIdCardInfo") : QStringLiteral("IdCardInfo");
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("select Name, Sex, Nation, Born, Address, IdCardNo, GrantDept, UsefulLifeBegin, "
                             "UsefulLifeEnd, photo from %1 where IdCardNo = ? order by ReadTime desc").arg(table));
    q.addBindValue(idCardNo);
    if (!q.exec() || !q.next()) return;
    found_ = true;
    lblName->setText(ValueText(q.value(0)));
    lblSex->setText(ValueText(q.value(1)));
    lblNation->setText(ValueText(q.value(2)));
    lblBorn->setText(BornDisplayText(ValueText(q.value(3))));
    lblAddress->setText(ValueText(q.value(4)));
    lblIdCardNo->setText(ValueText(q.value(5)));
    lblGrantDept->setText(ValueText(q.value(6)));
    lblUsefulLife->setText(ValueText(q.value(7)) + QStringLiteral("～") + ValueText(q.value(8)));
    const QByteArray photo = q.value(9).toByteArray();
    if (!photo.isEmpty()) {
        QImage image = LoadPhotoBytes(photo);
        if (!image.isNull()) {
            image = image.convertToFormat(QImage::Format_ARGB32);
            if (image.width() > 4 && image.height() > 4) {
                const QRgb key = image.pixel(4, 4);
                for (int y = 0; y < image.height(); ++y) {
                    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                    for (int x = 0; x < image.width(); ++x)
                        if (line[x] == key) line[x] = qRgba(0, 0, 0, 0);
                }
            }
            imgPhoto->setPixmap(QPixmap::fromImage(image.scaled(imgPhoto->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        }
    }
}

// ---------- page 1 ----------

TReadingsPage::TReadingsPage(StationContext& context, QSqlDatabase db, QWidget* parent)
    : QWidget(parent), context_(context), db_(db)
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    ListView1 = new TSortArrowListView(this);
    Model = new TCardRecordModel(&records_, this);
    ListView1->setModel(Model);
    for (int c = 0; c < kCardFieldCount; ++c) ListView1->setColumnWidth(c, CardColumnWidths()[c]);
    // The ID column is sized for 18 digits in a small font; widen it when this font needs more, so the
    // number is never shown cut.
    const int textMargin = ListView1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ListView1) + 1;
    const int idWidth = ListView1->fontMetrics().horizontalAdvance(QStringLiteral("00000000000000000X")) +
                        2 * textMargin + 4;
    ListView1->setColumnWidth(0, std::max(CardColumnWidths()[0], idWidth));
    box->addWidget(ListView1);

    PopupMenu1 = new QMenu(this);
    mniDetail = PopupMenu1->addAction(QStringLiteral("详细信息"));
    mniDelete = PopupMenu1->addAction(QStringLiteral("删除"));
    mniDeleteAll = PopupMenu1->addAction(QStringLiteral("全部删除"));
    mniSetBlack = PopupMenu1->addAction(QStringLiteral("设为黑名单"));
    mniSaveExcel = PopupMenu1->addAction(QStringLiteral("保存为Excel"));
    mniBatchPrint = PopupMenu1->addAction(QStringLiteral("批量打印(&H)"));
    connect(mniDetail, &QAction::triggered, this, &TReadingsPage::ShowDetail);
    connect(mniDelete, &QAction::triggered, this, &TReadingsPage::DeleteSelected);
    connect(mniDeleteAll, &QAction::triggered, this, &TReadingsPage::DeleteAll);
    connect(mniSetBlack, &QAction::triggered, this, &TReadingsPage::SetSelectedToBlacklist);
    connect(mniSaveExcel, &QAction::triggered, this, &TReadingsPage::SaveAsExcel);
    connect(mniBatchPrint, &QAction::triggered, this, &TReadingsPage::BatchPrint);

    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Only on a row, not on empty space.
        if (!ListView1->indexAt(pos).isValid()) return;
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos));
    });
    connect(ListView1, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) ShowDetail();
    });
    connect(ListView1->ArrowHeader(), &QHeaderView::sectionClicked, this, &TReadingsPage::ListView1ColumnClick);
    UpdatePopupItems();
}

TReadingsPage::~TReadingsPage() = default;

bool TReadingsPage::Gate(const QString& flag) { return Hooks.CheckPassword ? Hooks.CheckPassword(flag) : true; }

int TReadingsPage::Exec(QDialog& dialog) { return Hooks.ExecDialog ? Hooks.ExecDialog(dialog) : dialog.exec(); }

void TReadingsPage::UpdatePopupItems() { mniSetBlack->setVisible(context_.ListMode == 0); }

void TReadingsPage::hideEvent(QHideEvent* event)
{
    Model->SetItemCount(0);
    records_.clear();
    QWidget::hideEvent(event);
}

bool TReadingsPage::ListPeople(const QString& baseStatement, const TPeopleConditions& conditions)
{
    const TBuiltQuery built = BuildPeopleQuery(baseStatement, conditions);
    ShowBusy(QStringLiteral("正在查询数据,请稍候......"));
    // The view lets go of the rows before they are replaced.
    const int shown = Model->ItemCount();
    Model->SetItemCount(0);
    int count = 0;
    QString error;
    if (!QueryCardRecords(db_, built, records_, count, &error)) {
        Model->SetItemCount(std::min<int>(shown, static_cast<int>(records_.size())));
        HideBusy();
        MsgError(DatabaseErrorText(db_, error, context_.ConnectionError()), this);
        return false;
    }
    SortCardRecordsByColumn(records_, sortColumn_, context_.SortAscending);
    Model->SetItemCount(count);
    ListView1->clearSelection();
    HideBusy();
    UpdatePopupItems();
    return true;
}

void TReadingsPage::QueryCards()
{
    TFrm_People dialog(context_.Time(), this);
    if (Exec(dialog) != QDialog::Accepted) return;
    ListPeople(QString::fromLatin1(kReadingsBase), dialog.Panel->Conditions());
}

void TReadingsPage::QueryBlackCards()
{
    TFrm_PeopleQuery dialog(db_, &Hooks, context_.Time(), this);
    if (Exec(dialog) != QDialog::Accepted) return;
    ListPeople(QString::fromLatin1(kBlacklistBase), dialog.Panel->Conditions());
}

void TReadingsPage::ListView1ColumnClick(int column)
{
    if (column < 0 || column >= kCardFieldCount) return;
    sortColumn_ = column;
    context_.SortAscending = !context_.SortAscending;
    SortCardRecordsByColumn(records_, sortColumn_, context_.SortAscending);
    ListView1->MarkClickedColumn(column);
    Model->Refresh();
}

void TReadingsPage::ShowDetail()
{
    const QModelIndex current = ListView1->currentIndex();
    std::vector<bool> selected = ListView1->SelectedRowFlags();
    int row = -1;
    if (current.isValid() && selected[static_cast<std::size_t>(current.row())]) row = current.row();
    for (std::size_t i = 0; row < 0 && i < selected.size(); ++i)
        if (selected[i]) row = static_cast<int>(i);
    if (row < 0) return;
    context_.SelectedIdCardNo = records_.Text(static_cast<std::size_t>(row), cfIdCardNo).trimmed();
    TFrm_PeopleInfo dialog(db_, context_.CurrentTableName, context_.SelectedIdCardNo, this);
    if (Exec(dialog) == QDialog::Accepted) PrintAction();
}

int TReadingsPage::DeleteRows(const std::vector<bool>& which)
{
    ShowBusy(QStringLiteral("正在删除数据,请稍候......"));
    std::vector<bool> keep(records_.size(), true);
    QStringList failed;
    int deleted = 0;
    const bool transaction = db_.transaction();
    QSqlQuery query(db_);
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (i >= which.size() || !which[i]) continue;
        QString error;
        // A row leaves the list only when its delete removed it.
        if (DeleteCardRow(query, context_.ListMode, records_[i], &error) > 0) {
            keep[i] = false;
            ++deleted;
        } else {
            failed.append(records_.Text(i, cfIdCardNo).trimmed());
        }
        if (i % 500 == 0) SetBusyProgress(static_cast<long long>(i), static_cast<long long>(records_.size()));
    }
    if (transaction && !db_.commit()) {
        db_.rollback();
        deleted = 0;
        std::fill(keep.begin(), keep.end(), true);
    }
    HideBusy();
    records_.KeepRows(keep);
    Model->SetItemCount(static_cast<int>(records_.size()));
    ListView1->clearSelection();
    for (const QString& id : failed) MsgError(QStringLiteral("删除(") + id + QStringLiteral(")失败！"));
    return deleted;
}

void TReadingsPage::DeleteSelected()
{
    if (!Gate(QStringLiteral("DeleteFlag"))) return;
    if (!MsgConfirm(QStringLiteral("您确定要删除记录吗？"))) return;
    const int deleted = DeleteRows(ListView1->SelectedRowFlags());
    MsgInfo(QStringLiteral("删除完毕！共删除 %1 条记录。").arg(deleted));
}

void TReadingsPage::DeleteAll()
{
    if (!Gate(QStringLiteral("DeleteFlag"))) return;
    if (!MsgConfirm(QStringLiteral("您确定要删除全部记录吗？"))) return;
    const int deleted = DeleteRows(std::vector<bool>(records_.size(), true));
    MsgInfo(QStringLiteral("全部删除完毕！共删除 %1 条记录。").arg(deleted));
}

void TReadingsPage::SetSelectedToBlacklist()
{
    const std::vector<bool> selected = ListView1->SelectedRowFlags();
    for (std::size_t i = 0; i < selected.size() && i < records_.size(); ++i) {
        if (!selected[i]) continue;
        QString failure;
        if (!CopyToBlacklist(db_, records_[i], &failure)) MsgError(failure);
    }
    MsgInfo(QStringLiteral("设置黑名单完毕!"));
}

void TReadingsPage::SaveAsExcel()
{
    const QString filter = QStringLiteral("Excel表格（.xlsx） (*.xlsx)");
    QString name = Hooks.SaveFileName ? Hooks.SaveFileName(filter)
                                      : QFileDialog::getSaveFileName(this, QString(), QString(), filter);
    if (name.isEmpty()) return;
    if (!name.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) name += QStringLiteral(".xlsx");
    ExportExcel(name);
}

bool TReadingsPage::ExportExcel(const QString& fileName)
{
    ShowBusy(QStringLiteral("正在导出数据,请稍候......"));
    QString error;
    bool libraryFailed = false;
    const bool ok =
        ExportCardRecords(fileName, records_, ListView1->SelectedRowFlags(), SetBusyProgress, &error, &libraryFailed);
    HideBusy();
    if (libraryFailed)
        MsgInfo(QStringLiteral("您的机器里未安装Microsoft Excel."));
    else
        MsgInfo(ok ? QStringLiteral("保存Excle表格成功！") : QStringLiteral("保存Excle表格失败！"));
    return ok;
}

void TReadingsPage::PrintAction()
{
    const QString shown = Hooks.CardDisplayId ? Hooks.CardDisplayId().trimmed() : QString();
    const std::vector<bool> selected = ListView1->SelectedRowFlags();
    int row = -1;
    const QModelIndex current = ListView1->currentIndex();
    if (current.isValid() && static_cast<std::size_t>(current.row()) < selected.size() && selected[current.row()])
        row = current.row();
    for (std::size_t i = 0; row < 0 && i < selected.size(); ++i)
        if (selected[i]) row = static_cast<int>(i);
    if (shown.isEmpty() && row < 0) return;
    if (!Gate(QStringLiteral("PrintFlag"))) return;
    if (!PrinterAvailable()) {
        MsgWarning(kNoPrinterText, this);
        return;
    }
    QString id;
    if (!shown.isEmpty()) {
        context_.CurrentTableName = QStringLiteral("IdCardInfo");
        id = shown;
        if (Hooks.DisconnectReader) Hooks.DisconnectReader();
    }
    if (row >= 0) id = records_.Text(static_cast<std::size_t>(row), cfIdCardNo).trimmed();
    PreviewById(db_, id, context_.CurrentTableName == u"IdCardInfo" ? QStringLiteral("1") : QStringLiteral("2"), this);
}

void TReadingsPage::BatchPrint()
{
    const std::vector<bool> selected = ListView1->SelectedRowFlags();
    bool any = false;
    for (bool b : selected) any = any || b;
    if (!any) return;
    // The print right is asked once for the whole batch.
    if (!Gate(QStringLiteral("PrintFlag"))) return;
    if (!PrinterAvailable()) {
        MsgWarning(kNoPrinterText, this);
        return;
    }
    const QString kind = context_.ListMode == 0 ? QStringLiteral("1") : QStringLiteral("2");
    for (std::size_t i = 0; i < selected.size() && i < records_.size(); ++i) {
        if (!selected[i]) continue;
        CardTextData block;
        std::memset(&block, 0, sizeof block);
        TAddAddresses addresses{};
        QImage picture;
        QString error;
        if (!LoadCardFromDb(db_, block, addresses, picture, records_.Text(i, cfIdCardNo).trimmed(), kind, &error)) {
            MsgError(error);
            continue;
        }
        if (!PrintCardDirect(block, addresses, picture, &error)) {
            MsgError(error);  // the rest would fail the same way
            return;
        }
    }
}

void TReadingsPage::AutoPrint(const QString& idCardNo)
{
    CardTextData block;
    std::memset(&block, 0, sizeof block);
    TAddAddresses addresses{};
    QImage picture;
    QString error;
    if (!LoadCardFromDb(db_, block, addresses, picture, idCardNo.trimmed(), QStringLiteral("1"), &error) ||
        !PrintCardDirect(block, addresses, picture, &error))
        throw std::runtime_error(error.toStdString());
}

TReadingsPage* InstallReadingsPage(TFrm_Main* main)
{
    auto* page = new TReadingsPage(main->Context(), main->Context().Database());
    page->Hooks.CheckPassword = [main](const QString& flag) {
        CSysTem* s = main->SysTem();
        if (!s) return true;
        const QString& value = flag == u"PrintFlag" ? s->PrintFlag : flag == u"DeleteFlag" ? s->DeleteFlag : s->QueryFlag;
        return s->CheckPassword(value, main);
    };
    page->Hooks.CardDisplayId = [main] { return main->cedt_IdCardNo ? main->cedt_IdCardNo->text() : QString(); };
    page->Hooks.DisconnectReader = [main] { main->DisconnectReader(); };
    main->SetReadingsPage(page);
    main->SetReadingsQuery([page] {
        page->UpdatePopupItems();
        page->QueryCards();
    });
    main->SetBlacklistQuery([page] {
        page->UpdatePopupItems();
        page->QueryBlackCards();
    });
    main->SetPrint([page] { page->PrintAction(); });
    main->SetBatchPrint([page] { page->BatchPrint(); });
    main->SetAutoPrint([page](const QString& id) { page->AutoPrint(id); });
    return page;
}

}  // namespace halvrest
