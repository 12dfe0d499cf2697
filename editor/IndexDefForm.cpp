#include "editor/IndexDefForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "editor/EditorTexts.h"
#include "platform/ui/Prompts.h"

namespace brenwick {

TIndexDefForm::TIndexDefForm(plat::ui::Prompts& Prompts, QWidget* Parent) : QDialog(Parent), prompts_(Prompts) {
  setWindowTitle("Index Definition");
  ebIndexName = new QLineEdit;
  lbAvailable = new QListWidget;
  lbIndexed = new QListWidget;
  lbAvailable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lbIndexed->setSelectionMode(QAbstractItemView::ExtendedSelection);
  btnAdd = new QPushButton(">");
  btnRemove = new QPushButton("<");
  btnAddAll = new QPushButton(">>");
  btnRemoveAll = new QPushButton("<<");
  cbUnique = new QCheckBox("Unique");
  cbCaseInsensitive = new QCheckBox("Case Insensitive");
  cbPrimary = new QCheckBox("Primary");
  cbDescending = new QCheckBox("Descending");
  btnOK = new QPushButton("OK");
  btnOK->setDefault(true);
  btnCancel = new QPushButton("Cancel");

  auto* name = new QHBoxLayout;
  name->addWidget(new QLabel("Index Name "));
  name->addWidget(ebIndexName, 1);
  auto* lists = new QGridLayout;
  lists->addWidget(new QLabel("Available Fields"), 0, 0);
  lists->addWidget(new QLabel("Indexed Fields:"), 0, 2);
  lists->addWidget(lbAvailable, 1, 0);
  auto* moves = new QVBoxLayout;
  for (QPushButton* b : {btnAdd, btnRemove, btnAddAll, btnRemoveAll}) moves->addWidget(b);
  moves->addStretch(1);
  lists->addLayout(moves, 1, 1);
  lists->addWidget(lbIndexed, 1, 2);
  auto* options = new QGroupBox("Index Options");
  auto* optionLayout = new QGridLayout(options);
  optionLayout->addWidget(cbUnique, 0, 0);
  optionLayout->addWidget(cbCaseInsensitive, 0, 1);
  optionLayout->addWidget(cbPrimary, 1, 0);
  optionLayout->addWidget(cbDescending, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(name);
  layout->addLayout(lists, 1);
  layout->addWidget(options);
  layout->addLayout(buttons);

  connect(btnAdd, &QPushButton::clicked, this, [this] { MoveSelected(true); });
  connect(btnRemove, &QPushButton::clicked, this, [this] { MoveSelected(false); });
  connect(btnAddAll, &QPushButton::clicked, this, [this] { MoveAll(true); });
  connect(btnRemoveAll, &QPushButton::clicked, this, [this] { MoveAll(false); });
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  UpdateButtons();
}

void TIndexDefForm::AddAvailable(const QString& Name, int FieldID) {
  auto* item = new QListWidgetItem(Name, lbAvailable);
  item->setData(Qt::UserRole, FieldID);
  UpdateButtons();
}

void TIndexDefForm::AddIndexed(const QString& Name, int FieldID) {
  auto* item = new QListWidgetItem(Name, lbIndexed);
  item->setData(Qt::UserRole, FieldID);
  UpdateButtons();
}

QList<int> TIndexDefForm::IndexedIDs() const {
  QList<int> ids;
  for (int i = 0; i < lbIndexed->count(); ++i) ids << lbIndexed->item(i)->data(Qt::UserRole).toInt();
  return ids;
}

void TIndexDefForm::Move(QListWidget* From, QListWidget* To, bool All) {
  int first = -1;
  // From the last to the first: entries moved together arrive in reverse order.
  for (int i = From->count() - 1; i >= 0; --i) {
    if (!All && !From->item(i)->isSelected()) continue;
    first = i;
    QListWidgetItem* item = From->takeItem(i);
    item->setSelected(false);
    To->addItem(item);
  }
  if (first >= 0 && From->count() > 0) {
    From->clearSelection();
    From->setCurrentRow(std::min(first, From->count() - 1));
  }
  UpdateButtons();
}

void TIndexDefForm::MoveSelected(bool ToIndexed) {
  if (ToIndexed)
    Move(lbAvailable, lbIndexed, false);
  else
    Move(lbIndexed, lbAvailable, false);
}

void TIndexDefForm::MoveAll(bool ToIndexed) {
  if (ToIndexed)
    Move(lbAvailable, lbIndexed, true);
  else
    Move(lbIndexed, lbAvailable, true);
}

void TIndexDefForm::UpdateButtons() {
  btnAdd->setEnabled(lbAvailable->count() > 0);
  btnAddAll->setEnabled(lbAvailable->count() > 0);
  btnRemove->setEnabled(lbIndexed->count() > 0);
  btnRemoveAll->setEnabled(lbIndexed->count() > 0);
}

void TIndexDefForm::done(int Result) {
  if (Result == QDialog::Accepted) {
    const QString name = ebIndexName->text();
    for (const QString& other : OtherIndexNames)
      if (other.compare(name, Qt::CaseInsensitive) == 0) {
        prompts_.Error(texts::SIndexExists1 + name + texts::SIndexExists2, this);
        return;
      }
    if (lbIndexed->count() == 0) {
      prompts_.Error(texts::SNoIndexFields, this);
      return;
    }
    if (cbPrimary->isChecked() && OtherPrimary) {
      prompts_.Error(texts::SOtherPrimary1 + OtherPrimaryName + texts::SOtherPrimary2, this);
      return;
    }
  }
  QDialog::done(Result);
}

}  // namespace brenwick
