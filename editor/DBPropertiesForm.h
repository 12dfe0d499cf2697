// The database properties dialog: the form of the New database command (create mode) and of the
// Database Properties command (read-only mode). The caller fills and reads the controls.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace plat::ui {
class Prompts;
}

namespace brenwick {

class TDBPropertiesForm : public QDialog {
  Q_OBJECT

public:
  explicit TDBPropertiesForm(plat::ui::Prompts& Prompts, QWidget* Parent = nullptr);

  // Runs the encryption rule once, then enables (create) or disables (read-only) every input.
  void SetReadOnlyMode(bool ReadOnly);
  // The encryption rule: the user-management box and the key edits follow "Use Data Encryption".
  void ApplyEncryptionRule();

  QTabWidget* PageControl1;
  QLineEdit *ebDBName, *ebOwner, *ebVersion, *ebDateCreated;
  QComboBox* cbDefaultSort;
  QCheckBox *cbEncryption, *cbPasswordAccess;
  QLineEdit *ebMasterKey1, *ebMasterKey2;
  QPushButton *btnCreate, *BitBtn2;

  // Closing with Create pressed and differing keys shows a message and stays open.
  void done(int Result) override;

private:
  plat::ui::Prompts& prompts_;
  bool createPressed_ = false;
};

}  // namespace brenwick
