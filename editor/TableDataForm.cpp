#include "editor/TableDataForm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <vector>

#include "editor/BlobForm.h"
#include "editor/EditorSlot.h"
#include "editor/EditorTexts.h"
#include "editor/MainEditorForm.h"
#include "editor/RangeKeyForms.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "platform/ui/DatasetTableModel.h"
#include "platform/ui/DbNavigator.h"
#include "platform/ui/ErrorGuard.h"
#include "platform/ui/Prompts.h"

namespace brenwick {

using plat::data::TDataSetState;
using plat::data::TFilterOption;


namespace {
QString Q(const std::string& S) { return QString::fromStdString(S); }
}  // namespace

TTableDataForm::TTableDataForm(TMainEditorForm& Main, QWidget* Parent)
    : QWidget(Parent), main_(Main), table_(std::make_unique<sarnov::TVrkTable>()) {
  plat::ui::Prompts& p = main_.Prompts();
  PageControl1 = new QTabWidget;
  PageControl1->setStyleSheet("QTabBar::tab { height: 16px; }");
  auto* nav = new QWidget;
  auto* navLayout = new QHBoxLayout(nav);
  navLayout->setContentsMargins(2, 2, 2, 2);
  DBNavigator1 = new plat::ui::DbNavigator(p);
  BitBtn1 = new QPushButton("Search");
  navLayout->addWidget(DBNavigator1);
  navLayout->addWidget(BitBtn1);
  navLayout->addStretch(1);
  PageControl1->addTab(nav, "Navigation");

  auto* range = new QWidget;
  auto* rangeLayout = new QFormLayout(range);
  cbIndexNames = new QComboBox;
  stIndexFieldNames = new QLabel;
  stIndexFieldNames->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  btnRange = new QPushButton("Range Settings");
  cbRangeOn = new QCheckBox("Range Active");
  rangeLayout->addRow("Index Name", cbIndexNames);
  rangeLayout->addRow("Index Field Names", stIndexFieldNames);
  auto* rangeRow = new QHBoxLayout;
  rangeRow->addWidget(btnRange);
  rangeRow->addWidget(cbRangeOn);
  rangeRow->addStretch(1);
  rangeLayout->addRow(rangeRow);
  PageControl1->addTab(range, "Sort Order/Range");

  auto* filter = new QWidget;
  auto* filterLayout = new QFormLayout(filter);
  ebFilter = new QLineEdit;
  cbFiltered = new QCheckBox("Filter Active");
  cbCaseInsens = new QCheckBox("Case Insensitive Filter");
  cbNoPartial = new QCheckBox("No Partial Comparison");
  filterLayout->addRow("Filter text:", ebFilter);
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(cbFiltered);
  boxes->addWidget(cbCaseInsens);
  boxes->addWidget(cbNoPartial);
  boxes->addStretch(1);
  filterLayout->addRow(boxes);
  PageControl1->addTab(filter, "Filter");
  PageControl1->setCurrentIndex(0);
  PageControl1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

  DBGrid1 = new QTableView;
  DBGrid1->verticalHeader()->setDefaultSectionSize(20);
  model_ = new plat::ui::DatasetTableModel(p, this);

  auto* status = new QHBoxLayout;
  status->setContentsMargins(0, 0, 0, 0);
  const int widths[2] = {120, 50};
  for (int i = 0; i < 2; ++i) {
    StatusPanels[i] = new QLabel;
    StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // At least the panel's width, more when its text needs it ("Record 100000 of 100000").
    StatusPanels[i]->setMinimumWidth(widths[i]);
    status->addWidget(StatusPanels[i]);
  }
  stMessage = new QLabel;
  status->addWidget(stMessage, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(PageControl1);
  layout->addWidget(DBGrid1, 1);
  layout->addLayout(status);
  resize(560, 380);

  dataSource_.OnDataChange = [this](plat::data::TDataSource&, plat::data::TField*) { UpdateRecordStatus(); };
  connect(model_, &plat::ui::DatasetTableModel::Notice, stMessage, &QLabel::setText);
  connect(BitBtn1, &QPushButton::clicked, this, Slot(p, this, [this] { Search(); }));
  connect(cbIndexNames, &QComboBox::textActivated, this,
          Slot<const QString&>(p, this, [this](const QString& Name) { ChangeIndex(Name); }));
  connect(btnRange, &QPushButton::clicked, this, Slot(p, this, [this] { RangeSettings(); }));
  connect(cbRangeOn, &QCheckBox::clicked, this, Slot<bool>(p, this, [this](bool On) { RangeActiveClicked(On); }));
  connect(cbFiltered, &QCheckBox::clicked, this, Slot<bool>(p, this, [this](bool On) { FilterActiveClicked(On); }));
  connect(ebFilter, &QLineEdit::editingFinished, this, Slot(p, this, [this] { FilterTextDone(); }));
  connect(cbCaseInsens, &QCheckBox::clicked, this, Slot(p, this, [this] { FilterOptionClicked(); }));
  connect(cbNoPartial, &QCheckBox::clicked, this, Slot(p, this, [this] { FilterOptionClicked(); }));
  connect(DBGrid1, &QTableView::doubleClicked, this,
          Slot<const QModelIndex&>(p, this, [this](const QModelIndex& Index) { GridDoubleClick(Index.column()); }));
}

TTableDataForm::~TTableDataForm() {
  // The links let go of the table before it closes.
  model_->SetDataSource(nullptr);
  DBNavigator1->SetDataSource(nullptr);
  dataSource_.OnDataChange = nullptr;
  dataSource_.SetDataSet(nullptr);
  try {
    if (table_->Active()) table_->Close();
  } catch (...) {
  }
}

void TTableDataForm::Setup(const QString& TableName, sarnov::TVrkDataBase* Database) {
  table_->SetDataBase(Database);
  table_->SetTableName(TableName.toStdString());
  dataSource_.SetDataSet(table_.get());
  table_->Open();
  model_->SetDataSource(&dataSource_);
  model_->AttachView(DBGrid1);
  DBNavigator1->SetDataSource(&dataSource_);
  setWindowTitle(TableName);

  std::vector<std::string> names;
  table_->GetIndexNames(names);
  cbIndexNames->clear();
  for (const std::string& n : names) cbIndexNames->addItem(Q(n));
  cbIndexNames->setCurrentIndex(cbIndexNames->findText(Q(table_->GetIndexName())));
  cbRangeOn->setChecked(table_->RangeActive);
  ShowIndexFieldNames();
  PageControl1->setTabVisible(1, !names.empty());
  ebFilter->setText(Q(table_->Filter()));
  cbCaseInsens->setChecked(table_->FilterOptions().Has(TFilterOption::foCaseInsensitive));
  cbNoPartial->setChecked(table_->FilterOptions().Has(TFilterOption::foNoPartialCompare));
  cbFiltered->setChecked(table_->Filtered());
  PageControl1->setCurrentIndex(0);
  UpdateRecordStatus();
}

void TTableDataForm::UpdateRecordStatus() {
  if (!table_->Active()) return;
  StatusPanels[0]->setText(QString(texts::SRecordOf).arg(table_->RecNo()).arg(table_->RecordCount()));
}

void TTableDataForm::ShowIndexFieldNames() {
  stIndexFieldNames->setText(table_->Active() ? Q(table_->GetIndexFieldNames()) : QString());
}

void TTableDataForm::EmptyTable() { table_->EmptyTable(); }

void TTableDataForm::ChangeIndex(const QString& Name) {
  table_->SetIndexName(Name.toStdString());
  ShowIndexFieldNames();
}

void TTableDataForm::RangeSettings() {
  TRangeForm form(main_.Prompts(), this);
  form.Setup(table_.get());
  main_.Prompts().Exec(form);
  cbRangeOn->setChecked(table_->RangeActive);
}

void TTableDataForm::RangeActiveClicked(bool Checked) {
  if (Checked)
    table_->ApplyRange();
  else
    table_->CancelRange();
}

void TTableDataForm::FilterActiveClicked(bool Checked) { table_->SetFiltered(Checked); }

void TTableDataForm::FilterTextDone() {
  if (ebFilter->text().toStdString() != table_->Filter()) table_->SetFilterText(ebFilter->text().toStdString());
}

void TTableDataForm::FilterOptionClicked() {
  plat::data::TFilterOptions options = table_->FilterOptions();
  if (cbCaseInsens->isChecked())
    options.Include(TFilterOption::foCaseInsensitive);
  else
    options.Exclude(TFilterOption::foCaseInsensitive);
  if (cbNoPartial->isChecked())
    options.Include(TFilterOption::foNoPartialCompare);
  else
    options.Exclude(TFilterOption::foNoPartialCompare);
  table_->SetFilterOptions(options);
}

void TTableDataForm::Search() {
  TKeyForm form(main_.Prompts(), this);
  form.Setup(table_.get());
  main_.Prompts().Exec(form);
}

void TTableDataForm::GridDoubleClick(int Column) {
  plat::data::TField* field = model_->ColumnField(Column);
  if (!field || !field->IsBlob()) return;
  TBlobForm viewer(main_.Prompts(), this);
  viewer.Folders = &main_.Folders();
  viewer.Setup(&dataSource_, field);
  main_.Prompts().Exec(viewer);
}

void TTableDataForm::closeEvent(QCloseEvent* Event) {
  const TDataSetState state = table_->State();
  if (table_->Active() && (state == TDataSetState::dsEdit || state == TDataSetState::dsInsert) &&
      table_->Modified()) {
    if (main_.Prompts().Confirm(texts::SSaveChangesQuestion, plat::ui::TMsgKind::Confirmation, this)) {
      // A failing post keeps the window open with its change.
      if (!plat::ui::Guard(main_.Prompts(), this, [this] { table_->Post(); })) {
        Event->ignore();
        return;
      }
    } else {
      plat::ui::Guard(main_.Prompts(), this, [this] { table_->Cancel(); });
    }
  }
  Event->accept();
}

}  // namespace brenwick
