// The table data window: the rows of one table in a grid with a navigator, the index choice, a
// key range, a key search, a filter, emptying the table and the field viewer for blob columns.
#pragma once

#include <memory>

#include <QWidget>

#include "platform/data/DataLink.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;

namespace plat::ui {
class DatasetTableModel;
class DbNavigator;
}  // namespace plat::ui
namespace sarnov {
class TVrkDataBase;
class TVrkTable;
}  // namespace sarnov

namespace brenwick {

class TMainEditorForm;

class TTableDataForm : public QWidget {
  Q_OBJECT

public:
  explicit TTableDataForm(TMainEditorForm& Main, QWidget* Parent = nullptr);
  ~TTableDataForm() override;

  // Opens TableName of Database (an error of the open passes on).
  void Setup(const QString& TableName, sarnov::TVrkDataBase* Database);

  sarnov::TVrkTable& Table() { return *table_; }
  plat::data::TDataSource& DataSource1() { return dataSource_; }
  plat::ui::DatasetTableModel& Model() { return *model_; }

  // Commands (errors are thrown; the controls' slots show them).
  void EmptyTable();
  void ChangeIndex(const QString& Name);
  void RangeSettings();
  void RangeActiveClicked(bool Checked);
  void FilterActiveClicked(bool Checked);
  void FilterTextDone();
  void FilterOptionClicked();
  void Search();
  // Double click on the grid's Column: the field viewer for a blob column.
  void GridDoubleClick(int Column);

  QTabWidget* PageControl1;
  plat::ui::DbNavigator* DBNavigator1;
  QPushButton* BitBtn1;
  QComboBox* cbIndexNames;
  QLabel* stIndexFieldNames;
  QPushButton* btnRange;
  QCheckBox* cbRangeOn;
  QLineEdit* ebFilter;
  QCheckBox *cbFiltered, *cbCaseInsens, *cbNoPartial;
  QTableView* DBGrid1;
  QLabel* StatusPanels[2];
  QLabel* stMessage;  // notices of the grid, beside the panels

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  void UpdateRecordStatus();
  void ShowIndexFieldNames();

  TMainEditorForm& main_;
  std::unique_ptr<sarnov::TVrkTable> table_;
  plat::data::TDataSource dataSource_;
  plat::ui::DatasetTableModel* model_;
};

}  // namespace brenwick
