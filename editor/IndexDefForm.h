// The index definition dialog of the structure editor: the index name, the key fields moved
// between "Available Fields" and "Indexed Fields:", and the index options. OK checks the name
// against the other indexes, that there is a key field, and that only one index is primary.
#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace plat::ui {
class Prompts;
}

namespace brenwick {

class TIndexDefForm : public QDialog {
  Q_OBJECT

public:
  explicit TIndexDefForm(plat::ui::Prompts& Prompts, QWidget* Parent = nullptr);

  // The other indexes of the list: their names and the primary one's name (empty: none).
  QStringList OtherIndexNames;
  QString OtherPrimaryName;
  bool OtherPrimary = false;

  // Adds a field (its FieldID kept with the entry) to one of the lists.
  void AddAvailable(const QString& Name, int FieldID);
  void AddIndexed(const QString& Name, int FieldID);
  // The indexed fields' IDs in key order.
  QList<int> IndexedIDs() const;

  void MoveSelected(bool ToIndexed);
  void MoveAll(bool ToIndexed);
  void UpdateButtons();

  QLineEdit* ebIndexName;
  QListWidget* lbAvailable;
  QListWidget* lbIndexed;
  QPushButton *btnAdd, *btnRemove, *btnAddAll, *btnRemoveAll;
  QCheckBox *cbUnique, *cbCaseInsensitive, *cbPrimary, *cbDescending;
  QPushButton *btnOK, *btnCancel;

  void done(int Result) override;

private:
  void Move(QListWidget* From, QListWidget* To, bool All);
  plat::ui::Prompts& prompts_;
};

}  // namespace brenwick
