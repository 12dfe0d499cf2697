// The login dialog: master key and/or user name and password, by login mode (bit 0: key,
// bit 1: user name and password). InstallQtLoginPrompt makes it the process's login prompt.
#pragma once

#include <QDialog>
#include <string>

#include "engine/access/vrkDataBase.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace sarnov {

class TVrkPasswordDialog : public QDialog {
  Q_OBJECT
public:
  TVrkPasswordDialog(const std::string& DatabaseName, int Mode, const std::string& MasterKey,
                     const std::string& UserName, const std::string& Password, QWidget* Parent = nullptr);

  std::string MasterKey() const;
  std::string UserName() const;
  std::string Password() const;

  QPushButton* OKButton;
  QPushButton* CancelButton;
  QLineEdit* ebMasterKey;
  QLineEdit* ebUsername;
  QLineEdit* ebPassword;
  QLabel* lblMasterKey;
  QLabel* lblUsername;
  QLabel* lblPassword;
};

// Shows the dialog modally; OK gives back the three texts, Cancel leaves them unchanged.
bool ShowLoginDialog(const std::string& DatabaseName, int Mode, std::string& MasterKey, std::string& UserName,
                     std::string& Password);

// The Qt prompt behind TVrkLoginPrompt (errors in a message box with an OK button).
class TQtLoginPrompt : public TVrkLoginPrompt {
public:
  bool ShowLoginDialog(const std::string& DataBaseName, int Mode, std::string& UserName, std::string& Password,
                       std::string& MasterKey) override;
  void ShowError(const std::string& Message) override;
};

// Installs one TQtLoginPrompt as the process's prompt.
void InstallQtLoginPrompt();

}  // namespace sarnov
