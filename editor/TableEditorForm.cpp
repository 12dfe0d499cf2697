#include "editor/TableEditorForm.h"
#include "editor/Finally.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QApplication>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editor/EditorSlot.h"
#include "editor/EditorTexts.h"
#include "editor/IndexDefForm.h"
#include "editor/MainEditorForm.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/FieldTypes.h"
#include "platform/data/IndexDefs.h"
#include "platform/ui/DatasetTableModel.h"
#include "platform/ui/ErrorGuard.h"
#include "platform/ui/ProcessMessages.h"
#include "platform/ui/Prompts.h"

namespace brenwick {

using plat::data::TFieldType;

using sarnov::TRestructureIndexDef;

namespace {

constexpr int kMaxStringSize = 255;
constexpr int kMaxWideStringSize = 127;
constexpr int kMaxFieldNameLength = 40;
// Wide enough that the row rule, not the column, refuses a long name.
constexpr int kNameColumnSize = 64;

const char* const kTypeNames[] = {"AutoInc", "Blob",    "Boolean", "Currency", "Date",
                                  "DateTime", "Float",  "FmtMemo", "Graphic",  "Integer",
                                  "Memo",    "SmallInt", "String", "Time",     "Word"};

QString Q(const std::string& S) { return QString::fromStdString(S); }


// The type code of a type name (case-insensitive); 0 for a name not found.
TFieldType TypeOf(const QString& Name) {
  TFieldType t = TFieldType::ftUnknown;
  if (!plat::data::FieldTypeFromName(Name.toStdString(), t)) return TFieldType::ftUnknown;
  return t;
}

std::vector<std::string> SplitIDs(const std::string& List) { return plat::data::SplitFieldNames(List); }

std::string Join(const std::vector<std::string>& Items) {
  std::string out;
  for (const std::string& s : Items) out += (out.empty() ? "" : ";") + s;
  return out;
}

uint8_t OptionBits(plat::data::TIndexOptions Options) { return static_cast<uint8_t>(Options.Bits() & 15u); }

plat::data::TIndexOptions OptionsOf(uint8_t Bits) {
  using plat::data::TIndexOption;
  plat::data::TIndexOptions o;
  if (Bits & sarnov::ixPrimary) o.Include(TIndexOption::ixPrimary);
  if (Bits & sarnov::ixUnique) o.Include(TIndexOption::ixUnique);
  if (Bits & sarnov::ixDescending) o.Include(TIndexOption::ixDescending);
  if (Bits & sarnov::ixCaseInsensitive) o.Include(TIndexOption::ixCaseInsensitive);
  return o;
}

// The Data Type column: a drop-down of the type names.
class TTypeDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
    auto* combo = new QComboBox(Parent);
    for (const char* n : kTypeNames) combo->addItem(n);
    combo->setEditable(true);
    return combo;
  }
  void setEditorData(QWidget* Editor, const QModelIndex& Index) const override {
    static_cast<QComboBox*>(Editor)->setCurrentText(Index.data(Qt::EditRole).toString());
  }
  void setModelData(QWidget* Editor, QAbstractItemModel* Model, const QModelIndex& Index) const override {
    Model->setData(Index, static_cast<QComboBox*>(Editor)->currentText(), Qt::EditRole);
  }
};

}  // namespace

TTableEditorForm::TTableEditorForm(TMainEditorForm& Main, QWidget* Parent)
    : QDialog(Parent), main_(Main), prompts_(Main.Prompts()) {
  setWindowTitle("Table Structure");
  PageControl1 = new QTabWidget;

  // Fields page.
  auto* fieldsPage = new QWidget;
  auto* fieldsLayout = new QHBoxLayout(fieldsPage);
  auto* moves = new QVBoxLayout;
  btnUp = new QPushButton("Up");
  btnDown = new QPushButton("Down");
  btnDeleteField = new QPushButton("Delete");
  moves->addWidget(btnUp);
  moves->addWidget(btnDown);
  moves->addWidget(btnDeleteField);
  moves->addStretch(1);
  fieldsLayout->addLayout(moves);
  DBGrid1 = new QTableView;
  DBGrid1->setMinimumSize(430, 225);
  DBGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  fieldsLayout->addWidget(DBGrid1, 1);
  PageControl1->addTab(fieldsPage, "Fields");

  // Indexes page.
  auto* indexPage = new QWidget;
  auto* indexLayout = new QGridLayout(indexPage);
  tvIndexes = new QTreeWidget;
  tvIndexes->setHeaderHidden(true);
  lvIndexFields = new QTableWidget(0, 3);
  lvIndexFields->setHorizontalHeaderLabels({"Field Name", "Case-Sens.", "Desc."});
  lvIndexFields->setEditTriggers(QAbstractItemView::NoEditTriggers);
  cbIxUnique = new QCheckBox("Unique");
  cbIxPrimary = new QCheckBox("Primary");
  cbIxCaseIns = new QCheckBox("Case Insensitive");
  cbIxDescending = new QCheckBox("Descending");
  for (QCheckBox* b : {cbIxUnique, cbIxPrimary, cbIxCaseIns, cbIxDescending}) b->setEnabled(false);
  btnAddIndex = new QPushButton("Add Index");
  btnDeleteIndex = new QPushButton("Delete Index");
  indexLayout->addWidget(tvIndexes, 0, 0, 3, 1);
  indexLayout->addWidget(lvIndexFields, 0, 1);
  auto* boxes = new QHBoxLayout;
  for (QCheckBox* b : {cbIxUnique, cbIxPrimary, cbIxCaseIns, cbIxDescending}) boxes->addWidget(b);
  indexLayout->addLayout(boxes, 1, 1);
  auto* indexButtons = new QHBoxLayout;
  indexButtons->addWidget(btnAddIndex);
  indexButtons->addWidget(btnDeleteIndex);
  indexButtons->addStretch(1);
  indexLayout->addLayout(indexButtons, 2, 1);
  PageControl1->addTab(indexPage, "Indexes");

  // Settings panel.
  auto* settings = new QGroupBox;
  auto* settingsLayout = new QGridLayout(settings);
  ebAutoInc = new QLineEdit;
  cbResetAutoInc = new QCheckBox("Reset Auto-Inc Values");
  ebBlobSize = new QLineEdit;
  cbResetBlobSize = new QCheckBox("Reset Blob BlockSize");
  cbSortOrder = new QComboBox;
  cbSortOrder->addItems({texts::SAnsiSort, texts::SAsciiSort});
  cbEncryption = new QComboBox;
  cbEncryption->addItems({"None", "Weak", "Strong"});
  settingsLayout->addWidget(new QLabel("Auto-Inc Value"), 0, 0);
  settingsLayout->addWidget(ebAutoInc, 0, 1);
  settingsLayout->addWidget(cbResetAutoInc, 0, 2);
  settingsLayout->addWidget(new QLabel("Blob Block Size"), 1, 0);
  settingsLayout->addWidget(ebBlobSize, 1, 1);
  settingsLayout->addWidget(cbResetBlobSize, 1, 2);
  settingsLayout->addWidget(new QLabel("Sort Order"), 2, 0);
  settingsLayout->addWidget(cbSortOrder, 2, 1);
  settingsLayout->addWidget(new QLabel("Encryption"), 3, 0);
  settingsLayout->addWidget(cbEncryption, 3, 1);

  btnBorrow = new QPushButton("Borrow Structure");
  btnSave = new QPushButton("Save");
  btnCancel = new QPushButton("Cancel");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnBorrow);
  buttons->addStretch(1);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1, 1);
  layout->addWidget(settings);
  layout->addLayout(buttons);

  CreateFieldTable();

  connect(btnDeleteField, &QPushButton::clicked, this, Slot(prompts_, this, [this] { DeleteField(); }));
  connect(btnUp, &QPushButton::clicked, this, Slot(prompts_, this, [this] { MoveField(true); }));
  connect(btnDown, &QPushButton::clicked, this, Slot(prompts_, this, [this] { MoveField(false); }));
  connect(btnAddIndex, &QPushButton::clicked, this, Slot(prompts_, this, [this] { AddIndex(); }));
  connect(btnDeleteIndex, &QPushButton::clicked, this, Slot(prompts_, this, [this] { DeleteIndex(); }));
  connect(btnBorrow, &QPushButton::clicked, this, Slot(prompts_, this, [this] { BorrowStructure(); }));
  connect(btnSave, &QPushButton::clicked, this, Slot(prompts_, this, [this] { Save(); }));
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(tvIndexes, &QTreeWidget::currentItemChanged, this, Slot(prompts_, this, [this] {
            ShowIndexDetails();
          }));
  connect(tvIndexes, &QTreeWidget::itemDoubleClicked, this, Slot<QTreeWidgetItem*>(prompts_, this, [this](QTreeWidgetItem* Item) {
            if (mode_ != 0 && Item) EditIndex(Item->data(0, Qt::UserRole).toInt());
          }));
  connect(PageControl1, &QTabWidget::currentChanged, this, Slot<int>(prompts_, this, [this](int Page) {
            if (Page == 1) FillIndexTree();
          }));
  connect(cbResetAutoInc, &QCheckBox::toggled, this, [this](bool On) {
    ebAutoInc->setEnabled(On);
    SetEditColour(ebAutoInc, On);
  });
  connect(cbResetBlobSize, &QCheckBox::toggled, this, [this](bool On) {
    ebBlobSize->setEnabled(On);
    SetEditColour(ebBlobSize, On);
  });
  connect(cbSortOrder, &QComboBox::activated, this, [this](int) { sortOrderChanged_ = true; });
  connect(cbEncryption, &QComboBox::activated, this, [this](int) { changed_ = true; });
}

TTableEditorForm::~TTableEditorForm() {
  model_->SetDataSource(nullptr);
  source1_.SetDataSet(nullptr);
  try {
    fields_.BeforePost = nullptr;
    fields_.BeforeDelete = nullptr;
    fields_.AfterDelete = nullptr;
    fields_.AfterPost = nullptr;
    if (fields_.Active()) {
      if (fields_.State() != plat::data::TDataSetState::dsBrowse) fields_.Cancel();
      fields_.Close();
    }
    memory_.Disconnect();
  } catch (...) {
  }
}

void TTableEditorForm::CreateFieldTable() {
  using plat::data::TIndexOption;
  memory_.SetDataBaseName("MEMORY");
  memory_.Connect();
  fields_.SetDataBase(&memory_);
  fields_.SetMemory(true);
  fields_.SetTableName("FieldEditor");
  fields_.FieldDefs().Add("FieldID", TFieldType::ftAutoInc);
  fields_.FieldDefs().Add("FieldNo", TFieldType::ftInteger);
  fields_.FieldDefs().Add("Field Name", TFieldType::ftString, kNameColumnSize);
  fields_.FieldDefs().Add("Data Type", TFieldType::ftString, 15);
  fields_.FieldDefs().Add("Size", TFieldType::ftInteger);
  fields_.FieldDefs().Add("Required", TFieldType::ftBoolean);
  fields_.FieldDefs().Add("SourceFieldName", TFieldType::ftString, kNameColumnSize);
  fields_.IndexDefs().Add("primary", "FieldID", {TIndexOption::ixPrimary});
  fields_.IndexDefs().Add("fieldorder", "FieldNo");
  fields_.CreateTable();
  fields_.Open();
  fields_.SetIndexName("fieldorder");
  for (const char* hidden : {"FieldID", "FieldNo", "SourceFieldName"}) fields_.FieldByName(hidden).SetVisible(false);
  fields_.BeforePost = [this](plat::data::TDataSet&) { BeforePostRow(); };
  fields_.BeforeDelete = [this](plat::data::TDataSet&) { BeforeDeleteRow(); };
  fields_.AfterDelete = [this](plat::data::TDataSet&) { AfterDeleteRow(); };
  fields_.AfterPost = [this](plat::data::TDataSet&) {
    if (!loading_) changed_ = true;
  };
  auto viewOnly = [this](plat::data::TDataSet&) {
    if (mode_ == 0 && !loading_) plat::data::Abort();
  };
  fields_.BeforeInsert = viewOnly;
  fields_.BeforeEdit = viewOnly;
  source1_.SetDataSet(&fields_);
  model_ = new plat::ui::DatasetTableModel(prompts_, this);
  model_->BooleanCheckBoxes = true;
  model_->SetDataSource(&source1_);
  model_->AttachView(DBGrid1);
  DBGrid1->setItemDelegateForColumn(1, new TTypeDelegate(DBGrid1));
}

// --- Row rules ------------------------------------------------------------------------------------

void TTableEditorForm::BeforePostRow() {
  plat::data::TField& no = fields_.FieldByName("FieldNo");
  if (no.IsNull()) no.SetAsInteger(fields_.RecordCount());
  const TFieldType type = TypeOf(Q(fields_.FieldByName("Data Type").AsString()));
  if (type == TFieldType::ftUnknown) plat::data::DatabaseError(texts::SUnknownFieldType);
  plat::data::TField& size = fields_.FieldByName("Size");
  if (type == TFieldType::ftString || type == TFieldType::ftWideString) {
    const int limit = type == TFieldType::ftString ? kMaxStringSize : kMaxWideStringSize;
    const int value = size.IsNull() ? 0 : size.AsInteger();
    if (value < 1 || value > limit)
      plat::data::DatabaseError(texts::SInvalidFieldSize + std::to_string(limit) + ")");
  } else {
    size.SetAsInteger(0);
  }
  if (Q(fields_.FieldByName("Field Name").AsString()).size() > kMaxFieldNameLength)
    plat::data::DatabaseError(texts::SFieldNameTooLong + std::to_string(kMaxFieldNameLength) + ")");
}

void TTableEditorForm::BeforeDeleteRow() {
  if (loading_) return;
  working_.RemoveField(std::to_string(fields_.FieldByName("FieldID").AsInteger()));
}

void TTableEditorForm::AfterDeleteRow() {
  if (loading_ || deleting_) return;
  changed_ = true;
  // Close the gap the deleted row left in FieldNo; the visible order stays.
  deleting_ = true;
  TFinally done([this] { deleting_ = false; });
  fields_.DisableControls();
  TFinally enable([this] { fields_.EnableControls(); });
  const plat::data::TBookmark mark = fields_.GetBookmark();
  const std::vector<TFieldRow> rows = Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].FieldNo == static_cast<int>(i)) continue;
    if (!fields_.Locate("FieldID", plat::data::Variant(rows[i].FieldID), {})) continue;
    fields_.Edit();
    fields_.FieldByName("FieldNo").SetAsInteger(static_cast<int32_t>(i));
    fields_.Post();
  }
  if (!mark.empty() && fields_.BookmarkValid(mark)) fields_.GotoBookmark(mark);
}

std::vector<TTableEditorForm::TFieldRow> TTableEditorForm::Rows() {
  fields_.CheckBrowseMode();
  std::vector<TFieldRow> rows;
  fields_.DisableControls();
  TFinally enable([this] { fields_.EnableControls(); });
  const plat::data::TBookmark mark = fields_.GetBookmark();
  fields_.First();
  while (!fields_.Eof()) {
    TFieldRow r;
    r.FieldID = fields_.FieldByName("FieldID").AsInteger();
    r.FieldNo = fields_.FieldByName("FieldNo").AsInteger();
    r.Name = Q(fields_.FieldByName("Field Name").AsString());
    r.DataType = Q(fields_.FieldByName("Data Type").AsString());
    r.Size = fields_.FieldByName("Size").AsInteger();
    r.Required = fields_.FieldByName("Required").AsBoolean();
    r.SourceFieldName = Q(fields_.FieldByName("SourceFieldName").AsString());
    rows.push_back(r);
    fields_.Next();
  }
  if (!mark.empty() && fields_.BookmarkValid(mark)) fields_.GotoBookmark(mark);
  return rows;
}

// --- Set-up ---------------------------------------------------------------------------------------

void TTableEditorForm::SetSourceTable(sarnov::TVrkTable* Table) { source_ = Table; }

void TTableEditorForm::LoadDefinitions(uint32_t NextAutoIncValue, int32_t BlobBlockSize,
                                       plat::data::TIndexDefs* IndexDefs, plat::data::TFieldDefs* FieldDefs) {
  sourceIndexDefs_ = IndexDefs;
  sourceFieldDefs_ = FieldDefs;
  priorFields_.clear();
  priorIndexes_.clear();
  if (FieldDefs)
    for (int i = 0; i < FieldDefs->Count(); ++i) {
      const plat::data::TFieldDef& d = FieldDefs->Items(i);
      priorFields_.push_back({d.Name, d.DataType, d.Size, d.Precision, d.Required});
    }
  if (IndexDefs)
    for (int i = 0; i < IndexDefs->Count(); ++i) {
      const plat::data::TIndexDef& d = IndexDefs->Items(i);
      priorIndexes_.push_back({d.Name, d.Fields, d.CaseInsFields, d.DescFields, OptionBits(d.Options)});
    }
  outFields_.SetPriorFieldDefs(&priorFields_);
  LoadDefs(IndexDefs, FieldDefs, true);
  FillIndexTree();
  fields_.First();
  PageControl1->setCurrentIndex(0);
  if (source_) {
    ebAutoInc->setText(QString::number(NextAutoIncValue));
    ebBlobSize->setText(QString::number(BlobBlockSize));
    cbSortOrder->setCurrentIndex(static_cast<int>(source_->SortOrder()));
    const bool encryption = source_->DataBase() && source_->DataBase()->UseEncryption();
    cbEncryption->setEnabled(encryption);
    cbEncryption->setCurrentIndex(FieldDefs && FieldDefs->Count() > 0 ? static_cast<int>(source_->EncryptionLevel())
                                                                      : 0);
  }
}

void TTableEditorForm::EmptyFieldTable() {
  fields_.CheckBrowseMode();
  fields_.First();
  while (!fields_.IsEmpty()) fields_.Delete();
}

void TTableEditorForm::LoadDefs(plat::data::TIndexDefs* IndexDefs, plat::data::TFieldDefs* FieldDefs, bool Own) {
  loading_ = true;
  TFinally done([this] { loading_ = false; });
  fields_.DisableControls();
  TFinally enable([this] { fields_.EnableControls(); });
  EmptyFieldTable();
  working_.Clear();
  std::map<QString, int> ids;  // lower-case name -> FieldID
  if (FieldDefs)
    for (int i = 0; i < FieldDefs->Count(); ++i) {
      const plat::data::TFieldDef& d = FieldDefs->Items(i);
      fields_.Append();
      fields_.FieldByName("Field Name").SetAsString(d.Name);
      fields_.FieldByName("Data Type").SetAsString(std::string(plat::data::FieldTypeName(d.DataType)));
      fields_.FieldByName("Size").SetAsInteger(d.Size);
      fields_.FieldByName("Required").SetAsBoolean(d.Required);
      fields_.FieldByName("SourceFieldName").SetAsString(Own ? d.Name : std::string());
      fields_.Post();
      ids[Q(d.Name).toLower()] = fields_.FieldByName("FieldID").AsInteger();
    }
  auto toIDs = [&](const std::string& Names) {
    std::vector<std::string> out;
    for (const std::string& n : plat::data::SplitFieldNames(Names)) {
      const auto it = ids.find(Q(n).toLower());
      if (it != ids.end()) out.push_back(std::to_string(it->second));
    }
    return Join(out);
  };
  if (IndexDefs)
    for (int i = 0; i < IndexDefs->Count(); ++i) {
      const plat::data::TIndexDef& d = IndexDefs->Items(i);
      TRestructureIndexDef* w = working_.Add();
      w->SetName(d.Name);
      w->SetOptions(OptionBits(d.Options));
      w->SetFields(toIDs(d.Fields));
      w->SetCaseInsFields(toIDs(d.CaseInsFields));
      w->SetDescFields(toIDs(d.DescFields));
      w->SetSourceIndexDef(Own && i < static_cast<int>(priorIndexes_.size()) ? &priorIndexes_[static_cast<size_t>(i)]
                                                                             : nullptr);
    }
}

void TTableEditorForm::SetEditColour(QWidget* W, bool Enabled) {
  QPalette p = W->palette();
  p.setColor(QPalette::Base, QApplication::palette().color(Enabled ? QPalette::Base : QPalette::Button));
  W->setPalette(p);
}

void TTableEditorForm::SetMode(int Mode) {
  mode_ = Mode;
  const bool editable = Mode != 0;
  DBGrid1->setEditTriggers(editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                          QAbstractItemView::AnyKeyPressed
                                    : QAbstractItemView::NoEditTriggers);
  for (QPushButton* b : {btnAddIndex, btnDeleteIndex, btnUp, btnDown, btnDeleteField}) b->setEnabled(editable);
  btnBorrow->setEnabled(Mode == 1);
  btnSave->setText(Mode == 0 ? "Done" : "Save");
  for (QCheckBox* b : {cbResetAutoInc, cbResetBlobSize}) {
    b->setChecked(false);
    b->setEnabled(Mode == 2);
  }
  ebAutoInc->setEnabled(Mode == 2);
  ebBlobSize->setEnabled(editable);
  cbSortOrder->setEnabled(editable);
  const bool encryption = source_ && source_->DataBase() && source_->DataBase()->UseEncryption();
  cbEncryption->setEnabled(editable && encryption);
  for (QWidget* w : std::initializer_list<QWidget*>{ebAutoInc, ebBlobSize, cbSortOrder, cbEncryption})
    SetEditColour(w, w->isEnabled());
  ebAutoInc->setModified(false);
  ebBlobSize->setModified(false);
  sortOrderChanged_ = false;
  changed_ = false;
}

bool TTableEditorForm::DesignChanged() const {
  if (changed_ || sortOrderChanged_ || ebAutoInc->isModified() || ebBlobSize->isModified() ||
      cbResetAutoInc->isChecked() || cbResetBlobSize->isChecked())
    return true;
  return fields_.Active() && fields_.State() != plat::data::TDataSetState::dsBrowse && fields_.Modified();
}

void TTableEditorForm::reject() {
  if (mode_ != 0 && DesignChanged() &&
      !prompts_.ConfirmLoss(texts::SDiscardStructure, plat::ui::TMsgKind::Confirmation, this))
    return;
  QDialog::reject();
}

// --- Fields ---------------------------------------------------------------------------------------

void TTableEditorForm::DeleteField() {
  fields_.CheckBrowseMode();
  if (fields_.RecordCount() > 0 && !fields_.IsEmpty()) fields_.Delete();
  if (PageControl1->currentIndex() == 1) FillIndexTree();
}

void TTableEditorForm::MoveField(bool Up) {
  fields_.CheckBrowseMode();
  if (fields_.IsEmpty()) return;
  const int p = fields_.FieldByName("FieldNo").AsInteger();
  const int count = fields_.RecordCount();
  if (Up ? p == 0 : p >= count - 1) return;
  const int target = Up ? p - 1 : p + 1;
  const int current = fields_.FieldByName("FieldID").AsInteger();
  fields_.DisableControls();
  TFinally enable([this] { fields_.EnableControls(); });
  int other = -1;
  for (const TFieldRow& r : Rows())
    if (r.FieldNo == target) other = r.FieldID;
  if (other >= 0 && fields_.Locate("FieldID", plat::data::Variant(other), {})) {
    fields_.Edit();
    fields_.FieldByName("FieldNo").SetAsInteger(p);
    fields_.Post();
  }
  if (fields_.Locate("FieldID", plat::data::Variant(current), {})) {
    fields_.Edit();
    fields_.FieldByName("FieldNo").SetAsInteger(target);
    fields_.Post();
  }
  fields_.Locate("FieldID", plat::data::Variant(current), {});
}

// --- Indexes --------------------------------------------------------------------------------------

QString TTableEditorForm::IndexCaption(const TRestructureIndexDef& Def) const {
  return Def.Name().empty() ? QString(texts::SUnnamed) : Q(Def.Name());
}

TRestructureIndexDef* TTableEditorForm::SelectedIndex() const {
  QTreeWidgetItem* item = tvIndexes->currentItem();
  if (!item) return nullptr;
  const int i = item->data(0, Qt::UserRole).toInt();
  return i >= 0 && i < working_.Count() ? working_.GetItem(i) : nullptr;
}

void TTableEditorForm::FillIndexTree() {
  const QSignalBlocker block(tvIndexes);
  tvIndexes->clear();
  for (int i = 0; i < working_.Count(); ++i) {
    auto* item = new QTreeWidgetItem(tvIndexes, {IndexCaption(*working_.GetItem(i))});
    item->setData(0, Qt::UserRole, i);
  }
  if (tvIndexes->topLevelItemCount() > 0) tvIndexes->setCurrentItem(tvIndexes->topLevelItem(0));
  ShowIndexDetails();
}

std::string TTableEditorForm::IDsToNames(const std::string& IDs, const std::map<int, TFieldRow>& ByID) const {
  std::vector<std::string> names;
  for (const std::string& id : SplitIDs(IDs)) {
    const auto it = ByID.find(QString::fromStdString(id).toInt());
    if (it == ByID.end()) plat::data::DatabaseError(texts::SFieldIDNotFound + id + " : ");
    names.push_back(it->second.Name.toStdString());
  }
  return Join(names);
}

void TTableEditorForm::ShowIndexDetails() {
  lvIndexFields->setRowCount(0);
  const TRestructureIndexDef* def = SelectedIndex();
  const uint8_t options = def ? def->Options() : 0;
  cbIxUnique->setChecked(options & sarnov::ixUnique);
  cbIxPrimary->setChecked(options & sarnov::ixPrimary);
  cbIxCaseIns->setChecked(options & sarnov::ixCaseInsensitive);
  cbIxDescending->setChecked(options & sarnov::ixDescending);
  if (!def) return;
  std::map<int, TFieldRow> byID;
  for (const TFieldRow& r : Rows()) byID[r.FieldID] = r;
  const std::vector<std::string> caseIns = SplitIDs(def->CaseInsFields());
  const std::vector<std::string> desc = SplitIDs(def->DescFields());
  for (const std::string& id : SplitIDs(def->Fields())) {
    const auto it = byID.find(QString::fromStdString(id).toInt());
    if (it == byID.end()) plat::data::DatabaseError(texts::SFieldIDNotFound + id + " : ");
    const int row = lvIndexFields->rowCount();
    lvIndexFields->insertRow(row);
    const bool ci = std::find(caseIns.begin(), caseIns.end(), id) != caseIns.end();
    const bool de = std::find(desc.begin(), desc.end(), id) != desc.end();
    lvIndexFields->setItem(row, 0, new QTableWidgetItem(it->second.Name));
    lvIndexFields->setItem(row, 1, new QTableWidgetItem(ci ? "Yes" : "No"));
    lvIndexFields->setItem(row, 2, new QTableWidgetItem(de ? "Yes" : "No"));
  }
}

void TTableEditorForm::DeleteIndex() {
  QTreeWidgetItem* item = tvIndexes->currentItem();
  if (!item) return;
  const QString caption = item->text(0);
  const std::string name = caption == texts::SUnnamed ? std::string() : caption.toStdString();
  if (TRestructureIndexDef* def = working_.FindIndexDef(name)) {
    working_.Delete(working_.IndexOf(def));
    changed_ = true;
  }
  FillIndexTree();
}

bool TTableEditorForm::CanBeKey(TFieldType Type) {
  switch (Type) {
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftMemo:
    case TFieldType::ftGraphic:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftCursor:
    case TFieldType::ftADT:
    case TFieldType::ftArray:
    case TFieldType::ftReference:
    case TFieldType::ftDataSet:
    case TFieldType::ftOraBlob:
    case TFieldType::ftOraClob:
    case TFieldType::ftVariant:
    case TFieldType::ftInterface:
    case TFieldType::ftIDispatch:
      return false;
    default:
      return true;
  }
}

void TTableEditorForm::EditIndex(int Index) {
  std::vector<TFieldRow> rows = Rows();
  std::map<int, TFieldRow> byID;
  for (const TFieldRow& r : rows) byID[r.FieldID] = r;
  TRestructureIndexDef* def = Index >= 0 && Index < working_.Count() ? working_.GetItem(Index) : nullptr;
  TIndexDefForm dialog(prompts_, this);
  std::vector<int> keyIDs;
  if (def)
    for (const std::string& id : SplitIDs(def->Fields())) {
      const auto it = byID.find(QString::fromStdString(id).toInt());
      if (it == byID.end()) plat::data::DatabaseError(texts::SFieldIDNotFound + id + " : ");
      dialog.AddIndexed(it->second.Name, it->second.FieldID);
      keyIDs.push_back(it->second.FieldID);
    }
  std::sort(rows.begin(), rows.end(),
            [](const TFieldRow& A, const TFieldRow& B) { return A.Name.compare(B.Name, Qt::CaseInsensitive) < 0; });
  for (const TFieldRow& r : rows)
    if (std::find(keyIDs.begin(), keyIDs.end(), r.FieldID) == keyIDs.end() && CanBeKey(TypeOf(r.DataType)))
      dialog.AddAvailable(r.Name, r.FieldID);
  const uint8_t options = def ? def->Options() : 0;
  dialog.ebIndexName->setText(def ? Q(def->Name()) : QString());
  dialog.cbUnique->setChecked(options & sarnov::ixUnique);
  dialog.cbPrimary->setChecked(options & sarnov::ixPrimary);
  dialog.cbCaseInsensitive->setChecked(options & sarnov::ixCaseInsensitive);
  dialog.cbDescending->setChecked(options & sarnov::ixDescending);
  for (int i = 0; i < working_.Count(); ++i) {
    const TRestructureIndexDef* other = working_.GetItem(i);
    if (other == def) continue;
    dialog.OtherIndexNames << Q(other->Name());
    if (other->Options() & sarnov::ixPrimary) {
      dialog.OtherPrimary = true;
      dialog.OtherPrimaryName = Q(other->Name());
    }
  }
  if (prompts_.Exec(dialog) != QDialog::Accepted) return;
  changed_ = true;
  if (!def) def = working_.Add();
  def->SetName(dialog.ebIndexName->text().toStdString());
  std::vector<std::string> ids;
  for (int id : dialog.IndexedIDs()) ids.push_back(std::to_string(id));
  const std::string list = Join(ids);
  def->SetFields(list);
  uint8_t bits = 0;
  if (dialog.cbPrimary->isChecked()) bits |= sarnov::ixPrimary;
  if (dialog.cbUnique->isChecked()) bits |= sarnov::ixUnique;
  if (dialog.cbDescending->isChecked()) bits |= sarnov::ixDescending;
  if (dialog.cbCaseInsensitive->isChecked()) bits |= sarnov::ixCaseInsensitive;
  def->SetOptions(bits);
  // An unticked box empties its list: the engine would still treat those fields so.
  def->SetCaseInsFields(dialog.cbCaseInsensitive->isChecked() ? list : std::string());
  def->SetDescFields(dialog.cbDescending->isChecked() ? list : std::string());
  const int position = working_.IndexOf(def);
  FillIndexTree();
  if (position >= 0 && position < tvIndexes->topLevelItemCount())
    tvIndexes->setCurrentItem(tvIndexes->topLevelItem(position));
  ShowIndexDetails();
}

// --- Borrow, build, save --------------------------------------------------------------------------

void TTableEditorForm::BorrowStructure() {
  sarnov::TVrkDataBase* db = nullptr;
  std::unique_ptr<sarnov::TVrkDataBase> owned;
  QString name;
  main_.PickTableFromDatabase(db, owned, name);
  // A database of another file, handed over by the picker, is closed and freed afterwards.
  TFinally release([&] {
    if (owned) owned->Disconnect();
  });
  if (!db || name.isEmpty()) return;
  const bool wasConnected = db->Connected();
  const bool wasReadOnly = db->ReadOnly();
  if (!wasConnected) {
    db->SetReadOnly(true);
    db->Connect();
  }
  TFinally restore([&] {
    if (!wasConnected) {
      db->Disconnect();
      db->SetReadOnly(wasReadOnly);
    }
  });
  sarnov::TVrkTable table;
  table.SetDataBase(db);
  table.SetTableName(name.toStdString());
  table.Open();
  table.IndexDefs().Update();
  LoadDefs(&table.IndexDefs(), &table.FieldDefs(), false);
  changed_ = true;
  FillIndexTree();
  fields_.First();
  PageControl1->setCurrentIndex(0);
  table.Close();
}

void TTableEditorForm::BuildOutputLists() {
  const std::vector<TFieldRow> rows = Rows();
  std::map<int, TFieldRow> byID;
  for (const TFieldRow& r : rows) byID[r.FieldID] = r;
  outFields_.Clear();
  outFields_.SetChangeStatus(sarnov::csUnchangedItem);
  for (const TFieldRow& r : rows) {
    sarnov::TRestructureFieldDef* d = outFields_.AddFieldDef(r.Name.toStdString(), TypeOf(r.DataType), r.Size);
    d->SetRequired(r.Required);
    d->SetSourceName(r.SourceFieldName.toStdString());
  }
  outFields_.SetPriorFieldDefs(&priorFields_);
  outFields_.DetermineChangeStatus(&priorFields_);
  outIndexes_.Clear();
  for (int i = 0; i < working_.Count(); ++i) {
    const TRestructureIndexDef* w = working_.GetItem(i);
    TRestructureIndexDef* o = outIndexes_.Add();
    o->SetName(w->Name());
    o->SetOptions(w->Options());
    o->SetSourceIndexDef(w->SourceIndexDef());
    o->SetFields(IDsToNames(w->Fields(), byID));
    o->SetCaseInsFields(IDsToNames(w->CaseInsFields(), byID));
    o->SetDescFields(IDsToNames(w->DescFields(), byID));
  }
  outIndexes_.DetermineChangeStatus(&priorIndexes_, outFields_);
}

void TTableEditorForm::Save() {
  fields_.CheckBrowseMode();
  if (mode_ == 0)
    accept();
  else if (mode_ == 1)
    CreateTable();
  else
    RestructureTable();
}

void TTableEditorForm::CreateTable() {
  const std::optional<QString> name = prompts_.Input(texts::SNewTableTitle, texts::SNewTablePrompt, QString(), this);
  if (!name) return;
  if (!source_) plat::data::DatabaseError(texts::SNoSourceTable);
  source_->SetTableName(name->toStdString());
  source_->SetMemory(false);
  BuildOutputLists();
  source_->FieldDefs().Clear();
  for (int i = 0; i < outFields_.Count(); ++i) {
    const sarnov::TRestructureFieldDef* d = outFields_.GetItem(i);
    source_->FieldDefs().Add(d->Name(), d->DataType(), d->Size(), d->Required());
  }
  source_->IndexDefs().Clear();
  for (int i = 0; i < outIndexes_.Count(); ++i) {
    const TRestructureIndexDef* d = outIndexes_.GetItem(i);
    source_->IndexDefs().AddDef({d->Name(), d->Fields(), d->CaseInsFields(), d->DescFields(), OptionsOf(d->Options())});
  }
  if (ebBlobSize->isModified()) source_->SetDefaultBlobSize(ebBlobSize->text().toInt());
  if (sortOrderChanged_) source_->SetSortOrder(static_cast<sarnov::TSortOrder>(std::max(0, cbSortOrder->currentIndex())));
  source_->SetEncryptionLevel(static_cast<sarnov::TEncryptionLevel>(std::max(0, cbEncryption->currentIndex())));
  source_->CreateTable();
  prompts_.Message(texts::STableCreated, this);
  accept();
}

void TTableEditorForm::RestructureTable() {
  if (!source_) plat::data::DatabaseError(texts::SNoSourceTable);
  BuildOutputLists();
  const sarnov::TChangeStatus fs = outFields_.ChangeStatus(), is = outIndexes_.ChangeStatus();
  auto any = [&](sarnov::TChangeStatus S) { return fs == S || is == S; };
  if (any(sarnov::csDeletedItem) || any(sarnov::csDataLossPossible)) {
    if (!prompts_.ConfirmLoss(texts::SLossOfData, plat::ui::TMsgKind::Confirmation, this)) return;
  } else if (any(sarnov::csDataRequirementsChanged)) {
    if (!prompts_.ConfirmLoss(texts::SChangeOfData, plat::ui::TMsgKind::Confirmation, this)) return;
  }
  sarnov::TVrkTable::TRestructureOptions options{};
  options.ForceRebuild = cbResetAutoInc->isChecked();
  options.Reserved = ebAutoInc->text().toUInt();
  options.ChangeBlobSize = cbResetBlobSize->isChecked();
  options.BlobSize = ebBlobSize->text().toInt();
  options.ChangeSortOrder = sortOrderChanged_;
  options.SortOrder = static_cast<sarnov::TSortOrder>(std::max(0, cbSortOrder->currentIndex()));

  // The table compares index definitions with its own list of the present ones: the edited
  // indexes' sources are pointed at the matching entries of that list.
  sarnov::TRestructureIndexDefs& tableIndexes = source_->GetRestructureIndexDefs();
  std::vector<const sarnov::TIndexDefInfo*> tableSources;
  for (int i = 0; i < tableIndexes.Count(); ++i) tableSources.push_back(tableIndexes.GetItem(i)->SourceIndexDef());
  source_->GetRestructureFieldDefs().Assign(outFields_);
  tableIndexes.Assign(outIndexes_);
  for (int i = 0; i < tableIndexes.Count(); ++i) {
    TRestructureIndexDef* d = tableIndexes.GetItem(i);
    const sarnov::TIndexDefInfo* s = d->SourceIndexDef();
    const std::ptrdiff_t at = s ? s - priorIndexes_.data() : -1;
    d->SetSourceIndexDef(at >= 0 && at < static_cast<std::ptrdiff_t>(tableSources.size())
                             ? tableSources[static_cast<size_t>(at)]
                             : nullptr);
  }

  int32_t result = 0;
  {
    main_.ShowProgressPanel();
    // A failed restructure gives back the status bar as a finished one does.
    TFinally restore([this] { main_.HideProgressPanel(); });
    plat::ui::ProcessMessages();
    result = source_->RestructureTable(options);
  }
  if (result == 0) {
    prompts_.Message(texts::STableRestructured, this);
    accept();
  } else if (result > 0) {
    prompts_.Message(QString(texts::STableRestructuredErrors) + "\n" + texts::SDetailsInLog, this);
    accept();
  } else {
    prompts_.Message(texts::SNotRestructured, this);
  }
}

}  // namespace brenwick
