// The range and key dialogs of the table data window: a grid of the current index's key fields
// with their range start and end values, or with the key value to search.
#pragma once

#include <functional>

#include <QDialog>

class QPushButton;
class QRadioButton;
class QTableWidget;

namespace plat::ui {
class Prompts;
}
namespace sarnov {
class TVrkTable;
}

namespace brenwick {

// Row 0 holds the captions, column 0 the key field names (both read-only); rows 1.. the values.
class TKeyGridForm : public QDialog {
  Q_OBJECT

public:
  TKeyGridForm(plat::ui::Prompts& Prompts, int Columns, QWidget* Parent);
  // Empties the value cells (and the names when WithNames) of rows 1 to RowCount - 1.
  void ClearGrid(bool WithNames);
  QTableWidget* sgRange;
  QPushButton* BitBtn1;  // Apply
  QPushButton* BitBtn2;  // Close

protected:
  // The key fields' names and the values the table's key buffer holds (read by Read).
  void FillGrid(const QStringList& Captions, const std::function<void(int Column)>& Read, int Columns);
  // The last row (from the bottom) whose cell in Column is not empty; 0 when none.
  int LastFilledRow(int Column) const;
  QString Cell(int Row, int Column) const;
  void SetCell(int Row, int Column, const QString& Text, bool Editable);
  // Assigns the key fields 1..LastFilledRow(Column) from Column.
  void AssignKeyFields(int Column);
  // Runs Work; a failure leaves the key buffer (back to browsing) before it passes on.
  void KeyWork(const std::function<void()>& Work);

  plat::ui::Prompts& prompts_;
  sarnov::TVrkTable* table_ = nullptr;
};

class TRangeForm : public TKeyGridForm {
  Q_OBJECT

public:
  explicit TRangeForm(plat::ui::Prompts& Prompts, QWidget* Parent = nullptr);
  void Setup(sarnov::TVrkTable* Table);
  void Apply();
  void ClearRange();
  QPushButton* BitBtn3;  // Clear range
};

class TKeyForm : public TKeyGridForm {
  Q_OBJECT

public:
  explicit TKeyForm(plat::ui::Prompts& Prompts, QWidget* Parent = nullptr);
  void Setup(sarnov::TVrkTable* Table);
  void Apply();
  QRadioButton* rbFindExact;
  QRadioButton* rbFindNearest;
};

}  // namespace brenwick
