#include "editor/ImportClashForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace brenwick {

TImportClashForm::TImportClashForm(const QString& Table, const QString& Proposed, bool CanAppend, QWidget* Parent)
    : QDialog(Parent) {
  setObjectName("ImportClashForm");
  setWindowTitle("Table exists");
  lblQuestion = new QLabel("The database already holds a table named " + Table + ". What shall the import do?", this);
  lblQuestion->setWordWrap(true);
  rbSkip = new QRadioButton("&Skip this table", this);
  rbNewName = new QRadioButton("Import under a &new name:", this);
  ebNewName = new QLineEdit(Proposed, this);
  ebNewName->setMaxLength(40);
  rbAppend = new QRadioButton("&Add the rows to the existing table", this);
  rbAppend->setEnabled(CanAppend);
  lblAppend = new QLabel(CanAppend ? QString() : "(its fields differ from those of the table imported)", this);
  lblAppend->setVisible(!CanAppend);
  cbForAll = new QCheckBox("Do the same for every other table that &exists", this);
  btnOk = new QPushButton("OK", this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Stop the import", this);
  rbSkip->setChecked(true);
  ebNewName->setEnabled(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(lblQuestion);
  layout->addWidget(rbSkip);
  auto* rename = new QHBoxLayout;
  rename->addWidget(rbNewName);
  rename->addWidget(ebNewName, 1);
  layout->addLayout(rename);
  layout->addWidget(rbAppend);
  layout->addWidget(lblAppend);
  layout->addWidget(cbForAll);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  connect(rbNewName, &QRadioButton::toggled, ebNewName, &QLineEdit::setEnabled);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TImportClashForm::TChoice TImportClashForm::Choice() const {
  if (rbNewName->isChecked()) return TChoice::NewName;
  if (rbAppend->isChecked() && rbAppend->isEnabled()) return TChoice::Append;
  return TChoice::Skip;
}

QString TImportClashForm::NewName() const { return ebNewName->text().trimmed(); }

bool TImportClashForm::ForAll() const { return cbForAll->isChecked(); }

}  // namespace brenwick
