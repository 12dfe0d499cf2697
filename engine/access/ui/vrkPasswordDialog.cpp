#include "engine/access/ui/vrkPasswordDialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <filesystem>

#include "engine/core/base/vrkConst.h"

namespace sarnov {

namespace {
constexpr int kMaxKeyChars = 56;  // the page cipher's key limit
constexpr int kMaxNameChars = 40;

QString Text(uint16_t Id) {
  std::string_view t = ResText(Id);
  return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
}
}  // namespace

TVrkPasswordDialog::TVrkPasswordDialog(const std::string& DatabaseName, int Mode, const std::string& MasterKey,
                                       const std::string& UserName, const std::string& Password, QWidget* Parent)
    : QDialog(Parent) {
  setWindowTitle(Text(65189) + " - " + QString::fromStdString(std::filesystem::path(DatabaseName).filename().string()));
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
  OKButton = new QPushButton(tr("&OK"), this);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  CancelButton = new QPushButton(tr("Cancel"), this);
  CancelButton->setObjectName("CancelButton");
  ebMasterKey = new QLineEdit(QString::fromStdString(MasterKey), this);
  ebMasterKey->setObjectName("ebMasterKey");
  ebMasterKey->setMaxLength(kMaxKeyChars);
  ebMasterKey->setEchoMode(QLineEdit::Password);
  ebUsername = new QLineEdit(QString::fromStdString(UserName), this);
  ebUsername->setObjectName("ebUsername");
  ebUsername->setMaxLength(kMaxNameChars);
  ebPassword = new QLineEdit(QString::fromStdString(Password), this);
  ebPassword->setObjectName("ebPassword");
  ebPassword->setMaxLength(kMaxNameChars);
  ebPassword->setEchoMode(QLineEdit::Password);
  lblMasterKey = new QLabel(Text(65186), this);
  lblUsername = new QLabel(Text(65188), this);
  lblPassword = new QLabel(Text(65187), this);
  lblMasterKey->setBuddy(ebMasterKey);
  lblUsername->setBuddy(ebUsername);
  lblPassword->setBuddy(ebPassword);

  auto* grid = new QGridLayout;
  grid->addWidget(lblMasterKey, 0, 0);
  grid->addWidget(ebMasterKey, 0, 1);
  grid->addWidget(lblUsername, 1, 0);
  grid->addWidget(ebUsername, 1, 1);
  grid->addWidget(lblPassword, 2, 0);
  grid->addWidget(ebPassword, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(grid);
  outer->addLayout(buttons);
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  setTabOrder(OKButton, CancelButton);
  setTabOrder(CancelButton, ebMasterKey);
  setTabOrder(ebMasterKey, ebUsername);
  setTabOrder(ebUsername, ebPassword);

  const bool keyOn = (Mode & 1) != 0, userOn = (Mode & 2) != 0;
  ebMasterKey->setEnabled(keyOn);
  ebUsername->setEnabled(userOn);
  ebPassword->setEnabled(userOn);
  for (QLineEdit* e : {ebMasterKey, ebUsername, ebPassword}) {
    if (e->isEnabled()) continue;
    QPalette p = e->palette();
    p.setColor(QPalette::Base, palette().color(QPalette::Window));
    e->setPalette(p);
  }
  QWidget* first = keyOn ? static_cast<QWidget*>(ebMasterKey) : ebPassword;
  first->setFocus();
  setFocusProxy(first);

  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

std::string TVrkPasswordDialog::MasterKey() const { return ebMasterKey->text().toStdString(); }
std::string TVrkPasswordDialog::UserName() const { return ebUsername->text().toStdString(); }
std::string TVrkPasswordDialog::Password() const { return ebPassword->text().toStdString(); }

bool ShowLoginDialog(const std::string& DatabaseName, int Mode, std::string& MasterKey, std::string& UserName,
                     std::string& Password) {
  TVrkPasswordDialog dialog(DatabaseName, Mode, MasterKey, UserName, Password, QApplication::activeWindow());
  if (dialog.exec() != QDialog::Accepted) return false;
  MasterKey = dialog.MasterKey();
  UserName = dialog.UserName();
  Password = dialog.Password();
  return true;
}

bool TQtLoginPrompt::ShowLoginDialog(const std::string& DataBaseName, int Mode, std::string& UserName,
                                     std::string& Password, std::string& MasterKey) {
  return sarnov::ShowLoginDialog(DataBaseName, Mode, MasterKey, UserName, Password);
}

void TQtLoginPrompt::ShowError(const std::string& Message) {
  QMessageBox::critical(QApplication::activeWindow(), QString(), QString::fromStdString(Message), QMessageBox::Ok);
}

void InstallQtLoginPrompt() {
  static TQtLoginPrompt prompt;
  SetProcessLoginPrompt(&prompt);
}

}  // namespace sarnov
