// DatasetTableModel: a dataset as a Qt table model. It is a data link of its data source:
// columns are the visible fields, rows the dataset's RecordCount, cells the fields' text.
//
// Rows come in pages of the link's BufferCount through the dataset's buffer ring: a page
// still in the ring is copied as it is; otherwise the fetch positions the dataset by RecNo
// with controls disabled, copies the ring's texts and returns to the current record by its
// bookmark. A few pages are kept (least recently used goes first), so memory stays bounded
// whatever the table's size. While the dataset is in edit or insert state no fetch moves
// the cursor: rows not kept show empty until the edit ends.
//
// The current record is the view's current row both ways; setData is Edit plus the
// assignment; moving to another row posts; Escape cancels; Insert shows the new row at the
// cursor; a post, delete, refresh, index, range or filter change (any dataset change in
// browse state) resets the model, keeps the view's column and fetches the rows in sight
// again at once (an insert that follows cannot fetch them). No exception leaves a model
// method: errors are shown through Prompts, queued, once.
//
// The attached view's cell editor starts the edit as it opens: a refusal (a record locked
// elsewhere) is shown before anything is typed and no editor opens. A text editor holds no
// more than a String field's size; what a paste or a key would add beyond it is cut and
// Notice says so. Float cells show plain decimals ("1000000000", not "1e+09").
#pragma once

#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>

#include "platform/data/DataLink.h"
#include "platform/data/DataSetTypes.h"

class QLineEdit;
class QTableView;

namespace plat::data {
class TDataSet;
class TField;
}  // namespace plat::data

namespace plat::ui {

class Prompts;

class DatasetTableModel : public QAbstractTableModel, public plat::data::TDataLink {
  Q_OBJECT

public:
  static constexpr int kDefaultPageSize = 64;
  static constexpr int kDefaultMaxPages = 4;

  explicit DatasetTableModel(Prompts& Prompts, QObject* Parent = nullptr);
  ~DatasetTableModel() override;

  void SetDataSource(plat::data::TDataSource* Value) override;
  // Rows per page (the link's BufferCount) and pages kept (at least 2).
  int PageSize() const { return BufferCount(); }
  void SetPageSize(int Value);
  int MaxPages() const { return maxPages_; }
  void SetMaxPages(int Value);

  // Boolean columns as check boxes (no text; checking is Edit plus the assignment).
  bool BooleanCheckBoxes = false;

  // The field shown in Column (nullptr outside the columns).
  plat::data::TField* ColumnField(int Column) const;
  // Row of the current record (-1: none).
  int CurrentRow() const { return currentRow_; }
  // Moves the dataset to Row; a pending edit is posted first. False (and the error shown)
  // when the post or the move failed.
  bool SetCurrentRow(int Row);
  // The inserted row while inserting (-1 otherwise).
  int InsertRow() const { return insertRow_; }
  // Escape: cancels an edit or insert. Insert: a new record at the cursor.
  void CancelEdit();
  void InsertRecord();
  // Ctrl+Delete: asks "Delete record?" and deletes the current record on Yes.
  void DeleteRecord();
  // The cell editor of Index opens: moves there and starts the edit. False (the error shown)
  // when the record cannot be edited now.
  bool BeginCellEdit(const QModelIndex& Index);
  // A cell editor opened / closed: an edit left unchanged when the last one closes is given
  // up (queued), so the record is not held.
  void CellEditorOpened() { ++openEditors_; }
  void CellEditClosed();
  // Keeps Editor's text within Column's field size.
  void LimitEditor(QLineEdit* Editor, int Column);

  // The view follows the current record and moves it: sets itself as View's model, keeps
  // the view's current row and the dataset's record together, and handles Escape, Insert
  // and Ctrl+Delete on the view.
  void AttachView(QTableView* View);

  // Statistics: pages fetched by moving the dataset, pages copied from the ring, pages kept.
  int64_t FetchCount() const { return fetchCount_; }
  int64_t RingCopyCount() const { return ringCopyCount_; }
  int CachedPages() const { return static_cast<int>(pages_.size()); }

  // QAbstractTableModel
  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;

signals:
  // The current record's row changed (-1: none), from the dataset's side.
  void CurrentRowChanged(int Row);
  // A word for the status bar, e.g. that a pasted text was cut to the field's size.
  void Notice(const QString& Text);

protected:
  // TDataLink
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int Distance) override;
  void EditingChanged() override;
  void LayoutChanged() override;
  void RecordChanged(plat::data::TField* Field) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  struct TPage {
    int first = 0;  // first data row
    int count = 0;
    bool failed = false;
    std::vector<QString> texts;                     // count x columns
    std::vector<plat::data::TBookmark> bookmarks;  // per row
    std::vector<bool> have;                         // per row: copied
    int missing = 0;
  };

  bool Browsing() const;
  bool EditState() const;
  // Data row (0-based record position) of a model row; -1 for the inserted row.
  int DataRow(int Row) const;
  int DataRowCount() const { return dataRows_; }
  QString CellText(plat::data::TField* Field) const;  // the active record's text
  QString LiveText(int Column) const;
  // The cell's text (live for the edited row, else from the kept pages).
  QString Text(const QModelIndex& Index) const;
  bool IsCheckColumn(plat::data::TField* Field) const;
  // The page holding DataRow, fetched when needed; nullptr when none can be had now.
  TPage* PageOf(int DataRow);
  void Fetch(TPage& Page);
  // Copies the ring's rows of Page; ActiveRow is the data row of the active record.
  void CopyRing(TPage& Page, int ActiveRow);
  void Touch(int PageIndex);
  void Evict();
  void ResetModel();
  // Fetches the pages of the rows the view shows (and of the current row) while browsing.
  void FetchVisibleRows();
  void Recount();
  // Reads the dataset's current row; emits CurrentRowChanged when Emit.
  void UpdateCurrentRow(bool Emit);
  int RecNoRow();
  void QueueError(std::exception_ptr E);
  void ShowQueuedErrors();
  void SyncView();
  void OnViewCurrentChanged(const QModelIndex& Current, const QModelIndex& Previous);

  Prompts& prompts_;
  std::vector<plat::data::TField*> columns_;
  int dataRows_ = 0;
  int currentRow_ = -1;
  int insertRow_ = -1;  // model row of the inserted record while inserting
  int viewColumn_ = 0;  // the view's current column, kept across resets
  int openEditors_ = 0;
  bool canModify_ = false;
  int maxPages_ = kDefaultMaxPages;
  mutable std::unordered_map<int, TPage> pages_;
  std::list<int> lru_;  // page indexes, most recent first
  bool busy_ = false;   // fetching or moving: our own dataset events are ignored
  bool syncing_ = false;
  bool inViewChange_ = false;
  bool destroying_ = false;
  int64_t fetchCount_ = 0;
  int64_t ringCopyCount_ = 0;
  QStringList pendingErrors_;
  bool errorQueued_ = false;
  QPointer<QTableView> view_;
};

}  // namespace plat::ui
