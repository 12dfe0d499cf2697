#include "editor/LoginPrompt.h"

#include <QApplication>
#include <QLineEdit>

#include "engine/access/ui/vrkPasswordDialog.h"
#include "platform/ui/Prompts.h"

namespace brenwick {

bool TLoginPrompt::ShowLoginDialog(const std::string& DataBaseName, int Mode, std::string& UserName,
                                   std::string& Password, std::string& MasterKey) {
  sarnov::TVrkPasswordDialog dialog(DataBaseName, Mode, MasterKey, UserName, Password, QApplication::activeWindow());
  // Without a key to type, the first thing missing is the user name.
  const bool keyOn = (Mode & 1) != 0, userOn = (Mode & 2) != 0;
  if (!keyOn && userOn && dialog.ebUsername->text().isEmpty()) {
    dialog.setFocusProxy(dialog.ebUsername);
    dialog.ebUsername->setFocus();
  }
  if (prompts_.Exec(dialog) != QDialog::Accepted) return false;
  MasterKey = dialog.MasterKey();
  UserName = dialog.UserName();
  Password = dialog.Password();
  return true;
}

void TLoginPrompt::ShowError(const std::string& Message) { prompts_.Error(QString::fromStdString(Message)); }

}  // namespace brenwick
