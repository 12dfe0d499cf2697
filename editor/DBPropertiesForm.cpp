#include "editor/DBPropertiesForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "editor/EditorTexts.h"
#include "platform/ui/Prompts.h"

namespace brenwick {

namespace {

// Read-only or disabled inputs take the menu colour, enabled ones the window colour.
void Colour(QWidget* W, bool Enabled) {
  QPalette p = W->palette();
  p.setColor(QPalette::Base, QApplication::palette().color(Enabled ? QPalette::Base : QPalette::Window));
  W->setPalette(p);
}

}  // namespace

TDBPropertiesForm::TDBPropertiesForm(plat::ui::Prompts& Prompts, QWidget* Parent)
    : QDialog(Parent), prompts_(Prompts) {
  setWindowTitle(texts::SPropertiesCaption);
  PageControl1 = new QTabWidget;
  auto* summary = new QWidget;
  auto* form = new QFormLayout(summary);
  ebDBName = new QLineEdit;
  ebOwner = new QLineEdit;
  ebVersion = new QLineEdit;
  ebVersion->setReadOnly(true);
  Colour(ebVersion, false);
  ebDateCreated = new QLineEdit;
  ebDateCreated->setReadOnly(true);
  Colour(ebDateCreated, false);
  cbDefaultSort = new QComboBox;
  form->addRow("Database Name: ", ebDBName);
  form->addRow("Owner:", ebOwner);
  form->addRow("Database Version", ebVersion);
  form->addRow("Date Created:", ebDateCreated);
  form->addRow("Default Sort Order: ", cbDefaultSort);
  PageControl1->addTab(summary, "Summary");

  auto* security = new QWidget;
  auto* box = new QGroupBox("Security Options");
  auto* boxLayout = new QVBoxLayout(box);
  cbEncryption = new QCheckBox("Use Data Encryption");
  cbPasswordAccess = new QCheckBox("Implement User and Group management");
  ebMasterKey1 = new QLineEdit;
  ebMasterKey2 = new QLineEdit;
  ebMasterKey1->setEchoMode(QLineEdit::Password);
  ebMasterKey2->setEchoMode(QLineEdit::Password);
  boxLayout->addWidget(cbEncryption);
  boxLayout->addWidget(new QLabel("Master Database Key/Password"));
  auto* keys = new QFormLayout;
  keys->addRow("Key value", ebMasterKey1);
  keys->addRow("Check value", ebMasterKey2);
  boxLayout->addLayout(keys);
  boxLayout->addWidget(cbPasswordAccess);
  (new QVBoxLayout(security))->addWidget(box);
  PageControl1->addTab(security, "Security");

  btnCreate = new QPushButton("Create");
  btnCreate->setDefault(true);
  BitBtn2 = new QPushButton("Cancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnCreate);
  buttons->addWidget(BitBtn2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1);
  layout->addLayout(buttons);

  connect(btnCreate, &QPushButton::clicked, this, [this] {
    createPressed_ = true;
    done(QDialog::Accepted);
  });
  connect(BitBtn2, &QPushButton::clicked, this, [this] {
    createPressed_ = false;
    done(QDialog::Rejected);
  });
  connect(cbEncryption, &QCheckBox::clicked, this, [this] { ApplyEncryptionRule(); });
}

void TDBPropertiesForm::ApplyEncryptionRule() {
  const bool on = cbEncryption->isChecked();
  cbPasswordAccess->setEnabled(on);
  ebMasterKey1->setEnabled(on);
  Colour(ebMasterKey1, on);
  if (!on) ebMasterKey1->clear();
  ebMasterKey2->setEnabled(ebMasterKey1->isEnabled());
  Colour(ebMasterKey2, on);
  ebMasterKey2->setText(ebMasterKey1->text());
}

void TDBPropertiesForm::SetReadOnlyMode(bool ReadOnly) {
  ApplyEncryptionRule();
  for (QWidget* w : std::initializer_list<QWidget*>{ebDBName, ebOwner, ebVersion, ebDateCreated, cbDefaultSort,
                                                    cbEncryption, cbPasswordAccess, ebMasterKey1, ebMasterKey2}) {
    if (ReadOnly) {
      w->setEnabled(false);
      Colour(w, false);
    } else if (w == ebVersion || w == ebDateCreated) {
      w->setEnabled(true);
    } else if (w != cbPasswordAccess && w != ebMasterKey1 && w != ebMasterKey2) {
      w->setEnabled(true);
      Colour(w, true);
    }
  }
  btnCreate->setText(ReadOnly ? "Done" : "Create");
}

void TDBPropertiesForm::done(int Result) {
  const bool created = createPressed_;
  createPressed_ = false;
  if (created && Result == QDialog::Accepted && ebMasterKey1->isEnabled() &&
      ebMasterKey1->text() != ebMasterKey2->text()) {
    prompts_.Message(texts::SKeysDoNotMatch, this);
    return;
  }
  QDialog::done(Result);
}

}  // namespace brenwick
