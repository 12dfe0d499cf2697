#include "editor/RangeKeyForms.h"
#include "editor/EditorSlot.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "engine/access/vrkTable.h"
#include "platform/ui/ErrorGuard.h"
#include "platform/ui/Prompts.h"

namespace brenwick {



TKeyGridForm::TKeyGridForm(plat::ui::Prompts& Prompts, int Columns, QWidget* Parent)
    : QDialog(Parent), prompts_(Prompts) {
  sgRange = new QTableWidget(1, Columns);
  sgRange->horizontalHeader()->hide();
  sgRange->verticalHeader()->hide();
  sgRange->verticalHeader()->setDefaultSectionSize(16);
  sgRange->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  BitBtn1 = new QPushButton("Apply");
  BitBtn2 = new QPushButton("Close");
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::accept);
}

QString TKeyGridForm::Cell(int Row, int Column) const {
  const QTableWidgetItem* item = sgRange->item(Row, Column);
  return item ? item->text() : QString();
}

void TKeyGridForm::SetCell(int Row, int Column, const QString& Text, bool Editable) {
  auto* item = new QTableWidgetItem(Text);
  if (!Editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  sgRange->setItem(Row, Column, item);
}

void TKeyGridForm::ClearGrid(bool WithNames) {
  for (int r = 1; r < sgRange->rowCount(); ++r)
    for (int c = WithNames ? 0 : 1; c < sgRange->columnCount(); ++c) SetCell(r, c, QString(), c != 0);
}

void TKeyGridForm::FillGrid(const QStringList& Captions, const std::function<void(int)>& Read, int Columns) {
  const int count = table_->GetIndexFieldCount();
  sgRange->setRowCount(count + 1);
  for (int c = 0; c < Columns; ++c) SetCell(0, c, Captions.value(c), false);
  ClearGrid(true);
  for (int i = 0; i < count; ++i) SetCell(i + 1, 0, QString::fromStdString(table_->GetIndexField(i)->FieldName()), false);
  for (int c = 1; c < Columns; ++c) Read(c);
}

int TKeyGridForm::LastFilledRow(int Column) const {
  for (int r = sgRange->rowCount() - 1; r >= 1; --r)
    if (!Cell(r, Column).isEmpty()) return r;
  return 0;
}

void TKeyGridForm::AssignKeyFields(int Column) {
  const int last = LastFilledRow(Column);
  for (int r = 1; r <= last; ++r) table_->GetIndexField(r - 1)->SetAsString(Cell(r, Column).toStdString());
}

void TKeyGridForm::KeyWork(const std::function<void()>& Work) {
  try {
    Work();
  } catch (...) {
    if (table_->State() == plat::data::TDataSetState::dsSetKey) table_->EndKeyEdit();
    throw;
  }
}

TRangeForm::TRangeForm(plat::ui::Prompts& Prompts, QWidget* Parent) : TKeyGridForm(Prompts, 3, Parent) {
  setWindowTitle("Set Table Range");
  resize(379, 295);
  for (int c = 0; c < 3; ++c) sgRange->setColumnWidth(c, 106);
  BitBtn3 = new QPushButton("Clear range");
  auto* frame = new QGroupBox("Range Settings");
  (new QVBoxLayout(frame))->addWidget(sgRange);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn3);
  buttons->addStretch(1);
  buttons->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(frame, 1);
  layout->addLayout(buttons);
  connect(BitBtn1, &QPushButton::clicked, this, Slot(prompts_, this, [this] { Apply(); }));
  connect(BitBtn3, &QPushButton::clicked, this, Slot(prompts_, this, [this] { ClearRange(); }));
}

void TRangeForm::Setup(sarnov::TVrkTable* Table) {
  table_ = Table;
  FillGrid({"Fields", "Range Start", "Range End"},
           [this](int Column) {
             if (Column == 1)
               table_->EditRangeStart();
             else
               table_->EditRangeEnd();
             for (int r = 1; r < sgRange->rowCount(); ++r)
               SetCell(r, Column, QString::fromStdString(table_->GetIndexField(r - 1)->AsString()), true);
           },
           3);
  // The range is off while the dialog is open.
  table_->CancelRange();
}

void TRangeForm::Apply() {
  KeyWork([this] {
    table_->SetRangeStart();
    AssignKeyFields(1);
    table_->SetRangeEnd();
    AssignKeyFields(2);
    table_->ApplyRange();
  });
}

void TRangeForm::ClearRange() {
  ClearGrid(false);
  table_->SetRangeStart();
  table_->SetRangeEnd();
  table_->CancelRange();
}

TKeyForm::TKeyForm(plat::ui::Prompts& Prompts, QWidget* Parent) : TKeyGridForm(Prompts, 2, Parent) {
  setWindowTitle("Set Table Key");
  resize(325, 329);
  for (int c = 0; c < 2; ++c) sgRange->setColumnWidth(c, 120);
  auto* frame = new QGroupBox("Search Settings");
  (new QVBoxLayout(frame))->addWidget(sgRange);
  auto* group = new QGroupBox("Search type: ");
  auto* groupLayout = new QHBoxLayout(group);
  rbFindExact = new QRadioButton("Find Exact");
  rbFindNearest = new QRadioButton("Find Nearest");
  rbFindExact->setChecked(true);
  groupLayout->addWidget(rbFindExact);
  groupLayout->addWidget(rbFindNearest);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(BitBtn1);
  buttons->addStretch(1);
  buttons->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(frame, 1);
  layout->addWidget(group);
  layout->addLayout(buttons);
  connect(BitBtn1, &QPushButton::clicked, this, Slot(prompts_, this, [this] { Apply(); }));
}

void TKeyForm::Setup(sarnov::TVrkTable* Table) {
  table_ = Table;
  FillGrid({"Fields", "Key Value"},
           [this](int) {
             table_->EditKey();
             for (int r = 1; r < sgRange->rowCount(); ++r)
               SetCell(r, 1, QString::fromStdString(table_->GetIndexField(r - 1)->AsString()), true);
             table_->EndKeyEdit();
           },
           2);
}

void TKeyForm::Apply() {
  KeyWork([this] {
    table_->SetKey();
    AssignKeyFields(1);
    table_->InternalGotoKey(rbFindExact->isChecked());
  });
}

}  // namespace brenwick
