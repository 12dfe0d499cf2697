// The question an import asks when a table of the chosen name exists already: skip the table,
// import it under another name, or add its rows to the existing table (only when the fields
// match), optionally for every later table that exists too.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace brenwick {

class TImportClashForm : public QDialog {
  Q_OBJECT

public:
  enum class TChoice { Skip, NewName, Append };

  // Table: the name that exists; Proposed: a free name; CanAppend: the fields match.
  TImportClashForm(const QString& Table, const QString& Proposed, bool CanAppend, QWidget* Parent = nullptr);

  TChoice Choice() const;
  QString NewName() const;
  bool ForAll() const;

  QLabel* lblQuestion = nullptr;
  QRadioButton* rbSkip = nullptr;
  QRadioButton* rbNewName = nullptr;
  QLineEdit* ebNewName = nullptr;
  QRadioButton* rbAppend = nullptr;
  QLabel* lblAppend = nullptr;  // why adding is not offered
  QCheckBox* cbForAll = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;  // stops the import
};

}  // namespace brenwick
