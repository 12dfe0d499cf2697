#pragma once
// Page 1 of the main window: the stored-readings and blacklist list with its condition dialog,
// sorting, detail dialog, deleting, copying to the blacklist, export and printing from the list.
#include "card-app/FormBase.h"
#include "card-app/ReadingsData.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPixmap>
#include <QTableView>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QMenu;

namespace halvrest {

class Clock;
class StationContext;
class TFrm_Main;

// Captions and widths of the list's 14 columns.
const QStringList& CardColumnCaptions();
const std::array<int, kCardFieldCount>& CardColumnWidths();

// The list's rows as a table model: each cell is its field's text.
class TCardRecordModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TCardRecordModel(TCardRecordArr2* records, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;  // ListView1Data
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The list shows count rows of the array (the item count).
    void SetItemCount(int count);
    int ItemCount() const { return count_; }
    // Redraws every row.
    void Refresh();

private:
    TCardRecordArr2* records_;
    int count_ = 0;
};

// Header that marks one column with the bitmap "ArrowUp" or "ArrowDown" right of its caption.
class TSortArrowHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit TSortArrowHeader(QWidget* parent = nullptr);
    void SetMark(int column, bool up);
    int MarkedColumn() const { return marked_; }
    bool MarkUp() const { return up_; }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    int marked_ = -1;
    bool up_ = true;
};

// Report-style list: row select, read-only, grid lines, the selection kept visible.
class TSortArrowListView : public QTableView {
    Q_OBJECT
public:
    explicit TSortArrowListView(QWidget* parent = nullptr);
    TSortArrowHeader* ArrowHeader() const { return header_; }
    // Marks the clicked column with the view's own arrow direction, then inverts it.
    void MarkClickedColumn(int column);
    // Selected rows as flags by row.
    std::vector<bool> SelectedRowFlags() const;
    int SelectedCount() const;

private:
    TSortArrowHeader* header_;
    bool arrowUp_ = true;
};

// The condition fields shared by the readings dialog and the blacklist dialog's first page.
class TPeopleConditionsPanel : public QWidget {
    Q_OBJECT
public:
    // clock: what "today" is for the dates.
    explicit TPeopleConditionsPanel(Clock& clock, QWidget* parent = nullptr);
    ~TPeopleConditionsPanel() override;

    QLineEdit* edtName = nullptr;
    QComboBox* cbbSex = nullptr;
    QComboBox* cbbNation = nullptr;
    QLineEdit* edtAddress = nullptr;
    QLineEdit* edtIdCardNo = nullptr;
    QLineEdit* edtGrantDept = nullptr;
    QCheckBox* chkBorn = nullptr;
    QDateEdit* dtpBorn = nullptr;
    QCheckBox* chkBegin = nullptr;
    QDateEdit* dtpBegin = nullptr;
    QCheckBox* chkEnd = nullptr;
    QDateEdit* dtpEnd = nullptr;

    // Dates to today (validity end to tomorrow) and every tick box cleared.
    void ResetDates();
    TPeopleConditions Conditions() const;

private:
    Clock& clock_;
};

// The readings' condition dialog.
class TFrm_People : public TFrm_DialogBase {
    Q_OBJECT
public:
    explicit TFrm_People(Clock& clock, QWidget* parent = nullptr);
    TPeopleConditionsPanel* Panel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

// The detail dialog of one person ("详细信息").
class TFrm_PeopleInfo : public TFrm_base {
    Q_OBJECT
public:
    // Reads the most recent row of tableName with the ID number.
    TFrm_PeopleInfo(QSqlDatabase db, const QString& tableName, const QString& idCardNo, QWidget* parent = nullptr);
    bool Found() const { return found_; }
    QLabel* lblName = nullptr;
    QLabel* lblSex = nullptr;
    QLabel* lblNation = nullptr;
    QLabel* lblBorn = nullptr;
    QLabel* lblAddress = nullptr;
    QLabel* lblIdCardNo = nullptr;
    QLabel* lblGrantDept = nullptr;
    QLabel* lblUsefulLife = nullptr;
    QLabel* imgPhoto = nullptr;

private:
    bool found_ = false;
};

// Birth date of the Born column as "YYYY年MM月DD日"; empty when it is empty or not a date.
QString BornDisplayText(const QString& born);

// What page 1 needs from its surroundings; each has a default that works without a main window.
struct TReadingsHooks {
    // The password gate for "QueryFlag", "PrintFlag" or "DeleteFlag"; default: open.
    std::function<bool(const QString& flag)> CheckPassword;
    // ID number shown on the card display; default: none.
    std::function<QString()> CardDisplayId;
    // Stops the reading loop; default: nothing.
    std::function<void()> DisconnectReader;
    // Asks for a file name to save or open (filter in Qt form); empty when cancelled.
    std::function<QString(const QString& filter)> SaveFileName;
    std::function<QString(const QString& filter)> OpenFileName;
    // Runs a dialog modally (tests answer at once).
    std::function<int(QDialog&)> ExecDialog;
};

// Page 1: the list and everything that works on it.
class TReadingsPage : public QWidget {
    Q_OBJECT
public:
    // context: the list's state (which table, sort direction, selected row) and the clock.
    TReadingsPage(StationContext& context, QSqlDatabase db, QWidget* parent = nullptr);
    ~TReadingsPage() override;

    TReadingsHooks Hooks;
    TSortArrowListView* ListView1 = nullptr;
    TCardRecordModel* Model = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* mniDetail = nullptr;      // "详细信息"
    QAction* mniDelete = nullptr;      // "删除"
    QAction* mniDeleteAll = nullptr;   // "全部删除"
    QAction* mniSetBlack = nullptr;    // "设为黑名单"
    QAction* mniSaveExcel = nullptr;   // "保存为Excel"
    QAction* mniBatchPrint = nullptr;  // "批量打印(&H)"

    TCardRecordArr2& Records() { return records_; }
    int SortColumn() const { return sortColumn_; }
    QSqlDatabase Database() const { return db_; }

    // Runs the condition dialog and lists the rows (readings or blacklist).
    void QueryCards();
    void QueryBlackCards();
    // Lists the rows of a base statement under the conditions (busy window, load, sort, refresh).
    bool ListPeople(const QString& baseStatement, const TPeopleConditions& conditions);
    // Sorts by the clicked column, inverting the direction.
    void ListView1ColumnClick(int column);
    void ShowDetail();
    void DeleteSelected();
    void DeleteAll();
    void SetSelectedToBlacklist();
    void SaveAsExcel();
    bool ExportExcel(const QString& fileName);
    void PrintAction();
    void BatchPrint();
    // Prints the reading just stored for this ID number; throws std::runtime_error with the reason
    // when it cannot (no such row, no printer, the printer refused).
    void AutoPrint(const QString& idCardNo);
    // Shows "设为黑名单" only while readings are listed.
    void UpdatePopupItems();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    bool Gate(const QString& flag);
    int Exec(QDialog& dialog);
    // Deletes the flagged rows; returns how many were removed from the database.
    int DeleteRows(const std::vector<bool>& which);

    StationContext& context_;
    QSqlDatabase db_;
    TCardRecordArr2 records_;
    int sortColumn_ = 0;
};

// Creates page 1 on the main window and wires its actions (query, blacklist, print, batch and
// automatic printing), on the main window's context and its shared connection.
TReadingsPage* InstallReadingsPage(TFrm_Main* main);

}  // namespace halvrest
