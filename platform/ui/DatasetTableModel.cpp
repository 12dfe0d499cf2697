#include "platform/ui/DatasetTableModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include "platform/data/DataSet.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Variant.h"
#include "platform/data/Field.h"
#include "platform/data/FieldTypes.h"
#include "platform/ui/ErrorGuard.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/UiTexts.h"

namespace plat::ui {

using plat::data::TBookmark;
using plat::data::TDataSet;
using plat::data::TDataSetState;
using plat::data::TField;
using plat::data::TFieldType;

namespace {

bool IsNumeric(TFieldType Type) {
  switch (Type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
    case TFieldType::ftFMTBcd: return true;
    default: return false;
  }
}

// A float in plain decimals when that is how a person writes it (1e-5 <= |v| < 1e15); the
// shortest text that reads back as the same double either way. Empty: use the field's text.
QString PlainFloatText(double Value) {
  const double magnitude = std::fabs(Value);
  if (!std::isfinite(Value) || Value == 0 || magnitude >= 1e15 || magnitude < 1e-5) return {};
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed);
  if (r.ec != std::errc()) return {};
  return QString::fromLatin1(buf, static_cast<qsizetype>(r.ptr - buf));
}

// The view's cell editors: the model starts the edit as an editor opens and limits its text.
class TCellDelegate : public QStyledItemDelegate {
public:
  TCellDelegate(DatasetTableModel& Model, QObject* Parent) : QStyledItemDelegate(Parent), model_(Model) {}

  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    if (Index.model() != &model_ || !model_.BeginCellEdit(Index)) return nullptr;
    QWidget* editor = QStyledItemDelegate::createEditor(Parent, Option, Index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) model_.LimitEditor(line, Index.column());
    model_.CellEditorOpened();
    if (!editor) model_.CellEditClosed();
    return editor;
  }
  void destroyEditor(QWidget* Editor, const QModelIndex& Index) const override {
    QStyledItemDelegate::destroyEditor(Editor, Index);
    model_.CellEditClosed();
  }

private:
  DatasetTableModel& model_;
};

// Sets a flag for the length of a scope.
class TFlagScope {
public:
  explicit TFlagScope(bool& Flag) : flag_(Flag), old_(Flag) { flag_ = true; }
  ~TFlagScope() { flag_ = old_; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& flag_;
  bool old_;
};

}  // namespace

DatasetTableModel::DatasetTableModel(Prompts& Prompts, QObject* Parent) : QAbstractTableModel(Parent), prompts_(Prompts) {
  SetBufferCount(kDefaultPageSize);
}

DatasetTableModel::~DatasetTableModel() {
  destroying_ = true;
  TDataLink::SetDataSource(nullptr);
}

void DatasetTableModel::SetDataSource(plat::data::TDataSource* Value) {
  const bool wasActive = Active();
  try {
    TDataLink::SetDataSource(Value);
  } catch (...) {
    QueueError(std::current_exception());
  }
  if (wasActive == Active()) ResetModel();  // otherwise ActiveChanged did it
}

void DatasetTableModel::SetPageSize(int Value) {
  try {
    SetBufferCount(std::max(1, Value));
  } catch (...) {
    QueueError(std::current_exception());
  }
  ResetModel();
}

void DatasetTableModel::SetMaxPages(int Value) {
  maxPages_ = std::max(2, Value);
  Evict();
}

TField* DatasetTableModel::ColumnField(int Column) const {
  if (Column < 0 || Column >= static_cast<int>(columns_.size())) return nullptr;
  return columns_[static_cast<size_t>(Column)];
}

bool DatasetTableModel::Browsing() const {
  TDataSet* ds = DataSet();
  return Active() && ds && ds->State() == TDataSetState::dsBrowse;
}

bool DatasetTableModel::EditState() const {
  TDataSet* ds = DataSet();
  return Active() && ds && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
}

int DatasetTableModel::DataRow(int Row) const {
  if (insertRow_ < 0 || Row < insertRow_) return Row;
  return Row == insertRow_ ? -1 : Row - 1;
}

// ---- Reading -------------------------------------------------------------------------------

QString DatasetTableModel::CellText(TField* Field) const {
  if (Field->IsBlob()) {
    // The type's name; upper case when a value is there. The blob itself is not read.
    const QString name = QString::fromLatin1(plat::data::FieldTypeName(Field->DataType()).data(),
                                             static_cast<qsizetype>(plat::data::FieldTypeName(Field->DataType()).size()));
    return '(' + (Field->IsNull() ? name : name.toUpper()) + ')';
  }
  if (Field->DataType() == TFieldType::ftFloat && !Field->IsNull())
    if (QString plain = PlainFloatText(Field->AsFloat()); !plain.isEmpty()) return plain;
  return QString::fromStdString(Field->DisplayText());
}

QString DatasetTableModel::LiveText(int Column) const {
  TField* field = ColumnField(Column);
  if (!field) return {};
  try {
    return CellText(field);
  } catch (...) {
    const_cast<DatasetTableModel*>(this)->QueueError(std::current_exception());
    return {};
  }
}

int DatasetTableModel::RecNoRow() {
  TDataSet* ds = DataSet();
  if (!ds || !Active() || ds->IsEmpty()) return -1;
  const int recNo = ds->RecNo();
  return recNo > 0 ? recNo - 1 : -1;
}

void DatasetTableModel::Touch(int PageIndex) {
  if (!lru_.empty() && lru_.front() == PageIndex) return;
  lru_.remove(PageIndex);
  lru_.push_front(PageIndex);
}

void DatasetTableModel::Evict() {
  while (static_cast<int>(pages_.size()) > maxPages_ && !lru_.empty()) {
    pages_.erase(lru_.back());
    lru_.pop_back();
  }
}

DatasetTableModel::TPage* DatasetTableModel::PageOf(int Row) {
  if (Row < 0 || Row >= dataRows_) return nullptr;
  const int size = std::max(1, PageSize());
  const int index = Row / size;
  if (auto it = pages_.find(index); it != pages_.end()) {
    Touch(index);
    return &it->second;
  }
  // Fetching moves the cursor: never while editing, inside our own move, or while other
  // code works with the cursor behind disabled controls.
  if (!Browsing() || busy_ || DataSet()->ControlsDisabled()) return nullptr;
  TPage page;
  page.first = index * size;
  page.count = std::min(size, dataRows_ - page.first);
  page.texts.resize(static_cast<size_t>(page.count) * columns_.size());
  page.bookmarks.resize(static_cast<size_t>(page.count));
  page.have.assign(static_cast<size_t>(page.count), false);
  page.missing = page.count;
  Fetch(page);
  TPage& kept = pages_[index] = std::move(page);
  Touch(index);
  Evict();
  return &kept;
}

void DatasetTableModel::CopyRing(TPage& Page, int ActiveRow) {
  TDataSet* ds = DataSet();
  const int active = ds->ActiveRecord();
  const int filled = ds->FilledCount();
  const int base = ActiveRow - active;  // data row of ring buffer 0
  const size_t cols = columns_.size();
  try {
    for (int i = 0; i < filled; ++i) {
      const int at = base + i - Page.first;
      if (at < 0 || at >= Page.count || Page.have[static_cast<size_t>(at)]) continue;
      ds->SetActiveRecordIndex(i);
      for (size_t c = 0; c < cols; ++c) {
        QString text;
        try {
          text = CellText(columns_[c]);
        } catch (...) {
          QueueError(std::current_exception());
        }
        Page.texts[static_cast<size_t>(at) * cols + c] = std::move(text);
      }
      Page.bookmarks[static_cast<size_t>(at)] = ds->GetBookmark();
      Page.have[static_cast<size_t>(at)] = true;
      --Page.missing;
    }
  } catch (...) {
    ds->SetActiveRecordIndex(active);
    throw;
  }
  ds->SetActiveRecordIndex(active);
}

void DatasetTableModel::Fetch(TPage& Page) {
  TDataSet* ds = DataSet();
  TFlagScope busy(busy_);
  // Record numbers place the ring's rows only on a sequenced dataset; otherwise rows are
  // counted from the first record.
  const bool sequenced = ds->IsSequenced();
  try {
    // The page may already be in the ring: copy it without moving.
    if (const int active = sequenced ? RecNoRow() : -1; active >= 0) CopyRing(Page, active);
  } catch (...) {
    Page.failed = true;
    QueueError(std::current_exception());
    return;
  }
  if (Page.missing == 0) {
    ++ringCopyCount_;
    return;
  }
  ++fetchCount_;
  TBookmark saved;
  ds->DisableControls();
  try {
    saved = ds->GetBookmark();
    for (int attempt = 0; attempt < 4 && Page.missing > 0; ++attempt) {
      int firstMissing = 0;
      int lastMissing = 0;
      for (int i = Page.count - 1; i >= 0; --i)
        if (!Page.have[static_cast<size_t>(i)]) {
          if (lastMissing == 0) lastMissing = i;
          firstMissing = i;
        }
      lastMissing = std::max(lastMissing, firstMissing);
      // A jump by record number centres the ring on its record: aim at the middle of what
      // is missing first, then at the first missing row. Moving forward leaves the ring
      // ending on its record: aim at the last missing row.
      int target = Page.first + firstMissing;
      if (attempt == 0) target = std::min(target + (ds->BufferCount() - 1) / 2, Page.first + lastMissing);
      int at = target;
      if (sequenced) {
        ds->SetRecNo(target + 1);
        if (const int recNo = RecNoRow(); recNo >= 0) at = recNo;
      } else {
        ds->First();
        at = ds->MoveBy(Page.first + lastMissing);
      }
      const int before = Page.missing;
      CopyRing(Page, at);
      if (Page.missing == before && attempt > 0) break;
    }
    if (!saved.empty()) ds->GotoBookmark(saved);
  } catch (...) {
    Page.failed = true;
    QueueError(std::current_exception());
    try {
      if (!saved.empty() && ds->BookmarkValid(saved)) ds->GotoBookmark(saved);
    } catch (...) {
      QueueError(std::current_exception());
    }
  }
  try {
    ds->EnableControls();
  } catch (...) {
    QueueError(std::current_exception());
  }
}

// ---- Model ---------------------------------------------------------------------------------

int DatasetTableModel::rowCount(const QModelIndex& Parent) const {
  if (Parent.isValid()) return 0;
  return dataRows_ + (insertRow_ >= 0 ? 1 : 0);
}

int DatasetTableModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DatasetTableModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= rowCount() || Index.column() >= columnCount()) return {};
  TField* field = columns_[static_cast<size_t>(Index.column())];
  if (Role == Qt::TextAlignmentRole)
    return QVariant::fromValue(IsNumeric(field->DataType()) ? Qt::AlignRight | Qt::AlignVCenter
                                                            : Qt::AlignLeft | Qt::AlignVCenter);
  if (IsCheckColumn(field)) {
    if (Role != Qt::CheckStateRole) return {};
    return Text(Index) == QLatin1String("True") ? Qt::Checked : Qt::Unchecked;
  }
  if (Role != Qt::DisplayRole && Role != Qt::EditRole) return {};
  return Text(Index);
}

bool DatasetTableModel::IsCheckColumn(TField* Field) const {
  return BooleanCheckBoxes && Field && Field->DataType() == TFieldType::ftBoolean;
}

QString DatasetTableModel::Text(const QModelIndex& Index) const {
  auto* self = const_cast<DatasetTableModel*>(this);
  try {
    // The record being edited or inserted shows its buffer as it is now.
    if (EditState() && Index.row() == currentRow_) return LiveText(Index.column());
    const int row = DataRow(Index.row());
    const TPage* page = self->PageOf(row);
    if (!page || page->failed) return QString();
    const size_t at = static_cast<size_t>(row - page->first);
    if (!page->have[at]) return QString();
    return page->texts[at * columns_.size() + static_cast<size_t>(Index.column())];
  } catch (...) {
    self->QueueError(std::current_exception());
    return QString();
  }
}

QVariant DatasetTableModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Role != Qt::DisplayRole) return {};
  if (Orientation == Qt::Horizontal) {
    TField* field = ColumnField(Section);
    return field ? QString::fromStdString(field->DisplayName()) : QVariant();
  }
  if (Section != currentRow_) return QString();
  if (Section == insertRow_) return QStringLiteral("*");
  return EditState() ? QStringLiteral("I") : QStringLiteral("\u25B6");
}

Qt::ItemFlags DatasetTableModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  TField* field = ColumnField(Index.column());
  if (field && canModify_ && !ReadOnly && !field->ReadOnly() && !field->IsBlob() && !field->IsCalculated())
    result |= IsCheckColumn(field) ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
  else if (IsCheckColumn(field))
    result |= Qt::ItemIsUserCheckable;  // shown, but setData refuses
  return result;
}

namespace {

// What a text typed into a field of Type must be.
std::string MustBe(plat::data::TFieldType Type) {
  using plat::data::TFieldType;
  switch (Type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftLargeint:
    case TFieldType::ftAutoInc: return "must be a whole number";
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd: return "must be a number";
    case TFieldType::ftBoolean: return "must be True or False";
    case TFieldType::ftDate: return "must be a date";
    case TFieldType::ftTime: return "must be a time";
    case TFieldType::ftDateTime:
    case TFieldType::ftTimeStamp: return "must be a date and time";
    default: return "does not take this value";
  }
}

// Whether Text reads as a value of Type at all.
bool Readable(const std::string& Text, plat::data::TFieldType Type) {
  using plat::data::TFieldType;
  const plat::data::Variant v(Text);
  try {
    switch (Type) {
      case TFieldType::ftSmallint:
      case TFieldType::ftInteger:
      case TFieldType::ftWord:
      case TFieldType::ftLargeint:
      case TFieldType::ftAutoInc: (void)v.AsInt64(); break;
      case TFieldType::ftFloat:
      case TFieldType::ftCurrency:
      case TFieldType::ftBCD:
      case TFieldType::ftFMTBcd: (void)v.AsFloat(); break;
      case TFieldType::ftBoolean: (void)v.AsBoolean(); break;
      case TFieldType::ftDate:
      case TFieldType::ftTime:
      case TFieldType::ftDateTime:
      case TFieldType::ftTimeStamp: (void)v.AsDateTime(); break;
      default: break;
    }
  } catch (const plat::data::EVariantError&) {
    return false;
  }
  return true;
}

}  // namespace

bool DatasetTableModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  if (!Index.isValid()) return false;
  TField* field = ColumnField(Index.column());
  const bool check = IsCheckColumn(field);
  if (Role != (check ? Qt::CheckStateRole : Qt::EditRole)) return false;
  if (!field || !canModify_ || ReadOnly || field->ReadOnly() || field->IsBlob() || field->IsCalculated()) return false;
  try {
    if (Index.row() != currentRow_ && !SetCurrentRow(Index.row())) return false;
    const QString text = check ? QString(Value.toInt() == Qt::Checked ? "True" : "False") : Value.toString();
    // An editor closed without a change leaves the record as it is.
    if (!(EditState() && DataSet()->Modified()) && text == Text(index(currentRow_, Index.column()))) return true;
    if (!Edit()) return false;
    // A text the field's type cannot read is said in the field's terms, not in those of the
    // value's conversion; range and other errors come from the field itself.
    if (!text.isEmpty() && !Readable(text.toStdString(), field->DataType()))
      throw plat::data::EDatabaseError(field->DisplayName() + " " + MustBe(field->DataType()));
    field->SetAsString(text.toStdString());
    return true;
  } catch (...) {
    QueueError(std::current_exception());
    if (currentRow_ >= 0 && currentRow_ < rowCount() && columnCount() > 0)
      emit dataChanged(index(currentRow_, 0), index(currentRow_, columnCount() - 1));
    return false;
  }
}

// ---- Moving --------------------------------------------------------------------------------

bool DatasetTableModel::SetCurrentRow(int Row) {
  TDataSet* ds = DataSet();
  if (!ds || !Active() || Row < 0 || Row >= rowCount()) return false;
  if (Row == currentRow_) return true;
  try {
    int target = DataRow(Row);
    TBookmark bookmark;
    if (target >= 0) {
      const int size = std::max(1, PageSize());
      if (auto it = pages_.find(target / size); it != pages_.end()) {
        const size_t at = static_cast<size_t>(target - it->second.first);
        if (at < it->second.have.size() && it->second.have[at]) bookmark = it->second.bookmarks[at];
      }
    }
    if (EditState()) {
      // Leaving the row posts (or cancels an unchanged record); the rows may move. A posted
      // insert takes a row, so a row below it keeps its model number.
      if (ds->Modified() && insertRow_ >= 0 && Row > insertRow_) target = Row;
      ds->CheckBrowseMode();
    }
    {
      TFlagScope busy(busy_);
      if (!bookmark.empty() && ds->BookmarkValid(bookmark)) {
        ds->GotoBookmark(bookmark);
      } else if (target >= 0 && target < dataRows_) {
        if (ds->IsSequenced()) {
          ds->SetRecNo(target + 1);
        } else {
          ds->First();
          ds->MoveBy(target);
        }
      }
    }
    UpdateCurrentRow(true);
    return currentRow_ == Row;
  } catch (...) {
    QueueError(std::current_exception());
    UpdateCurrentRow(true);
    return false;
  }
}

void DatasetTableModel::UpdateCurrentRow(bool Emit) {
  int row = -1;
  if (insertRow_ >= 0) {
    row = insertRow_;
  } else if (Active() && dataRows_ > 0) {
    try {
      row = std::min(RecNoRow(), dataRows_ - 1);
    } catch (...) {
      QueueError(std::current_exception());
    }
  }
  const int old = currentRow_;
  currentRow_ = row;
  if (old != row) {
    if (old >= 0 && old < rowCount()) emit headerDataChanged(Qt::Vertical, old, old);
    if (row >= 0) emit headerDataChanged(Qt::Vertical, row, row);
  }
  if (Emit) {
    emit CurrentRowChanged(row);
    SyncView();
  }
}

void DatasetTableModel::CancelEdit() {
  TDataSet* ds = DataSet();
  if (!ds || !Active()) return;
  Guard(prompts_, view_.data(), [ds] { ds->Cancel(); });
}

void DatasetTableModel::InsertRecord() {
  TDataSet* ds = DataSet();
  if (!ds || !Active() || ReadOnly) return;
  Guard(prompts_, view_.data(), [ds] { ds->Insert(); });
}

void DatasetTableModel::DeleteRecord() {
  TDataSet* ds = DataSet();
  if (!ds || !Active() || ReadOnly) return;
  Guard(prompts_, view_.data(), [this, ds] {
    if (ds->IsEmpty() || !ds->CanModify()) return;
    if (prompts_.ConfirmLoss(QString::fromUtf8(texts::SDeleteRecordQuestion), TMsgKind::Confirmation, view_.data()))
      ds->Delete();
  });
}

// ---- Cell editors ----------------------------------------------------------------------------

bool DatasetTableModel::BeginCellEdit(const QModelIndex& Index) {
  if (!Index.isValid() || !(flags(Index) & Qt::ItemIsEditable)) return false;
  // A move that fails has shown its own error (queued).
  if (Index.row() != currentRow_ && !SetCurrentRow(Index.row())) return false;
  bool editing = false;
  Guard(prompts_, view_.data(), [&] { editing = EditState() || Edit(); });
  return editing && EditState();
}

void DatasetTableModel::CellEditClosed() {
  openEditors_ = std::max(0, openEditors_ - 1);
  QTimer::singleShot(0, this, [this] {
    TDataSet* ds = DataSet();
    if (openEditors_ > 0 || !ds || !Active() || ds->State() != TDataSetState::dsEdit || ds->Modified()) return;
    Guard(prompts_, view_.data(), [ds] { ds->Cancel(); });
  });
}

void DatasetTableModel::LimitEditor(QLineEdit* Editor, int Column) {
  TField* field = ColumnField(Column);
  if (!field || field->Size() <= 0) return;
  const TFieldType type = field->DataType();
  // String sizes count UTF-8 bytes, wide string sizes UTF-16 units.
  const bool bytes = type == TFieldType::ftString || type == TFieldType::ftFixedChar;
  if (!bytes && type != TFieldType::ftWideString) return;
  const int size = field->Size();
  const QString name = QString::fromStdString(field->DisplayName());
  auto length = [bytes](const QString& Text) { return bytes ? Text.toUtf8().size() : Text.size(); };
  connect(Editor, &QLineEdit::textEdited, Editor, [this, Editor, size, name, bytes, length](const QString& Typed) {
    if (length(Typed) <= size) return;
    // What was just put in ends at the cursor: it loses its end, the text around it stays.
    QString text = Typed;
    int cursor = Editor->cursorPosition();
    while (length(text) > size && cursor > 0) {
      const int n = cursor >= 2 && text[cursor - 1].isLowSurrogate() && text[cursor - 2].isHighSurrogate() ? 2 : 1;
      text.remove(cursor - n, n);
      cursor -= n;
    }
    while (length(text) > size) text.chop(text.size() >= 2 && text.back().isLowSurrogate() ? 2 : 1);
    Editor->setText(text);
    Editor->setCursorPosition(std::min(cursor, static_cast<int>(text.size())));
    emit Notice(QString::fromUtf8(texts::SCellTextCut)
                    .arg(name)
                    .arg(size)
                    .arg(QString::fromUtf8(bytes ? texts::SBytes : texts::SCharacters)));
  });
}

// ---- Dataset events ------------------------------------------------------------------------

void DatasetTableModel::Recount() {
  dataRows_ = 0;
  canModify_ = false;
  TDataSet* ds = DataSet();
  if (!ds || !Active()) return;
  try {
    dataRows_ = std::max(0, ds->RecordCount());
    canModify_ = ds->CanModify();
  } catch (...) {
    QueueError(std::current_exception());
  }
}

void DatasetTableModel::ResetModel() {
  if (destroying_) return;
  beginResetModel();
  pages_.clear();
  lru_.clear();
  columns_.clear();
  TDataSet* ds = DataSet();
  if (ds && Active())
    for (int i = 0; i < ds->Fields().Count(); ++i)
      if (ds->Fields()[i].Visible()) columns_.push_back(&ds->Fields()[i]);
  Recount();
  if (!(ds && Active() && ds->State() == TDataSetState::dsInsert))
    insertRow_ = -1;
  else
    insertRow_ = std::clamp(insertRow_, 0, dataRows_);
  currentRow_ = -1;
  endResetModel();
  UpdateCurrentRow(true);
  FetchVisibleRows();
}

void DatasetTableModel::FetchVisibleRows() {
  if (!view_ || !Browsing() || busy_ || dataRows_ == 0 || DataSet()->ControlsDisabled()) return;
  const int size = std::max(1, PageSize());
  int first = view_->rowAt(0);
  int last = view_->rowAt(std::max(0, view_->viewport()->height() - 1));
  if (first < 0) first = 0;
  if (last < 0) last = std::min(dataRows_, first + size) - 1;
  last = std::min(last, dataRows_ - 1);
  for (int page = first / size; page <= last / size; ++page) PageOf(page * size);
  if (currentRow_ >= 0) PageOf(DataRow(currentRow_));
}

void DatasetTableModel::ActiveChanged() { ResetModel(); }

void DatasetTableModel::LayoutChanged() {
  if (!busy_) ResetModel();
}

void DatasetTableModel::DataSetChanged() {
  if (busy_ || destroying_) return;
  if (EditState()) {
    // Entering an edit or insert: the kept pages stay valid, the current row is live.
    if (rowCount() > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    UpdateCurrentRow(true);
    return;
  }
  ResetModel();
}

void DatasetTableModel::DataSetScrolled(int) {
  if (busy_ || destroying_) return;
  UpdateCurrentRow(true);
}

void DatasetTableModel::EditingChanged() {
  if (busy_ || destroying_) return;
  TDataSet* ds = DataSet();
  if (!ds) return;
  if (ds->State() == TDataSetState::dsInsert && insertRow_ < 0 && Active()) {
    // The new record shows at the cursor (at the end when appending past the last row).
    int at = currentRow_ < 0 ? 0 : currentRow_;
    if (ds->Eof() && ds->ActiveRecord() == ds->FilledCount() - 1 && ds->FilledCount() > 1) at = dataRows_;
    at = std::clamp(at, 0, dataRows_);
    beginInsertRows(QModelIndex(), at, at);
    insertRow_ = at;
    endInsertRows();
    UpdateCurrentRow(true);
    return;
  }
  if (!Editing() && insertRow_ >= 0) {
    ResetModel();  // the inserted row goes (cancel) or takes its place (post)
    return;
  }
  if (currentRow_ >= 0 && currentRow_ < rowCount()) {
    if (columnCount() > 0) emit dataChanged(index(currentRow_, 0), index(currentRow_, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, currentRow_, currentRow_);
  }
}

void DatasetTableModel::RecordChanged(TField*) {
  if (busy_ || destroying_ || currentRow_ < 0 || currentRow_ >= rowCount() || columnCount() == 0) return;
  emit dataChanged(index(currentRow_, 0), index(currentRow_, columnCount() - 1));
}

// ---- Errors --------------------------------------------------------------------------------

void DatasetTableModel::QueueError(std::exception_ptr E) {
  const QString text = ExceptionText(E);
  if (text.isEmpty()) return;
  if (!pendingErrors_.contains(text)) pendingErrors_ << text;
  if (errorQueued_) return;
  errorQueued_ = true;
  QMetaObject::invokeMethod(this, &DatasetTableModel::ShowQueuedErrors, Qt::QueuedConnection);
}

void DatasetTableModel::ShowQueuedErrors() {
  errorQueued_ = false;
  const QStringList errors = std::exchange(pendingErrors_, {});
  for (const QString& text : errors) {
    try {
      prompts_.Error(text, view_.data());
    } catch (...) {
    }
  }
}

// ---- View ----------------------------------------------------------------------------------

void DatasetTableModel::AttachView(QTableView* View) {
  if (view_) {
    view_->removeEventFilter(this);
    if (view_->selectionModel()) disconnect(view_->selectionModel(), nullptr, this, nullptr);
  }
  view_ = View;
  if (!View) return;
  View->setModel(this);
  View->installEventFilter(this);
  // A record is one line of cells.
  View->setWordWrap(false);
  View->setItemDelegate(new TCellDelegate(*this, View));
  connect(View->selectionModel(), &QItemSelectionModel::currentChanged, this, &DatasetTableModel::OnViewCurrentChanged);
  SyncView();
}

void DatasetTableModel::SyncView() {
  if (!view_ || syncing_ || !view_->selectionModel()) return;
  if (inViewChange_) {
    // Called from the view's own change: set its current index once that has finished.
    QTimer::singleShot(0, this, [this] { SyncView(); });
    return;
  }
  TFlagScope syncing(syncing_);
  QItemSelectionModel* selection = view_->selectionModel();
  if (currentRow_ < 0 || columnCount() == 0) {
    selection->clearCurrentIndex();
    return;
  }
  // After a reset the view has no current index: the column it had stays.
  const QModelIndex current = selection->currentIndex();
  const int column = std::clamp(current.isValid() ? current.column() : viewColumn_, 0, columnCount() - 1);
  const QModelIndex target = index(currentRow_, column);
  if (selection->currentIndex() != target)
    selection->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
}

void DatasetTableModel::OnViewCurrentChanged(const QModelIndex& Current, const QModelIndex&) {
  if (Current.isValid()) viewColumn_ = Current.column();
  if (syncing_ || !Current.isValid() || Current.row() == currentRow_) return;
  TFlagScope inChange(inViewChange_);
  if (!SetCurrentRow(Current.row())) SyncView();
}

bool DatasetTableModel::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress && Watched == view_) {
    const auto* key = static_cast<QKeyEvent*>(Event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier && EditState()) {
      CancelEdit();
      return true;
    }
    if (key->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
      InsertRecord();
      return true;
    }
    if (key->key() == Qt::Key_Delete && mods == Qt::ControlModifier) {
      DeleteRecord();
      return true;
    }
  }
  return QAbstractTableModel::eventFilter(Watched, Event);
}

}  // namespace plat::ui
