// The table structure editor: shows, creates or restructures one table. Its fields are rows of
// the engine's in-memory table "FieldEditor" (database "MEMORY") edited in a grid; its indexes
// are kept by FieldID so that renaming a field keeps them; saving builds the restructure
// definitions and creates or restructures the table.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QDialog>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkRestructure.h"
#include "platform/data/DataLink.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTreeWidget;

namespace plat::data {
class TFieldDefs;
class TIndexDefs;
}  // namespace plat::data
namespace plat::ui {
class DatasetTableModel;
class Prompts;
}  // namespace plat::ui

namespace brenwick {

class TMainEditorForm;

class TTableEditorForm : public QDialog {
  Q_OBJECT

public:
  // One row of the field table.
  struct TFieldRow {
    int FieldID = 0;
    int FieldNo = 0;
    QString Name;
    QString DataType;
    int Size = 0;
    bool Required = false;
    QString SourceFieldName;
  };

  explicit TTableEditorForm(TMainEditorForm& Main, QWidget* Parent = nullptr);
  ~TTableEditorForm() override;

  void SetSourceTable(sarnov::TVrkTable* Table);
  void LoadDefinitions(uint32_t NextAutoIncValue, int32_t BlobBlockSize, plat::data::TIndexDefs* IndexDefs,
                       plat::data::TFieldDefs* FieldDefs);
  void SetMode(int Mode);
  int Mode() const { return mode_; }

  // --- Commands (errors are thrown; the controls' slots show them) ----------------------------
  void DeleteField();
  void MoveField(bool Up);
  void AddIndex() { EditIndex(-1); }
  // Runs the index dialog for working index Index (-1: a new one).
  void EditIndex(int Index);
  void DeleteIndex();
  void BorrowStructure();
  void Save();

  // --- State for the windows and the tests ----------------------------------------------------
  sarnov::TVrkTable& FieldTable() { return fields_; }
  plat::ui::DatasetTableModel& Model() { return *model_; }
  sarnov::TRestructureIndexDefs& WorkingIndexes() { return working_; }
  sarnov::TRestructureFieldDefs& OutputFieldDefs() { return outFields_; }
  sarnov::TRestructureIndexDefs& OutputIndexDefs() { return outIndexes_; }
  // The rows in "fieldorder" order (posts a pending row first).
  std::vector<TFieldRow> Rows();
  // Refills the index tree and selects its first node; shows the selected node's details.
  void FillIndexTree();
  void ShowIndexDetails();
  // Builds the output lists from the rows and the working indexes, with their change status.
  void BuildOutputLists();
  // Anything of the design changed since it was loaded (rows, indexes, settings, a row being typed).
  bool DesignChanged() const;
  // Escape, the window's close button and Cancel: a changed design is thrown away only after a Yes.
  void reject() override;

  QTabWidget* PageControl1;
  QTableView* DBGrid1;
  QPushButton *btnDeleteField, *btnUp, *btnDown;
  QTreeWidget* tvIndexes;
  QTableWidget* lvIndexFields;
  QCheckBox *cbIxUnique, *cbIxPrimary, *cbIxCaseIns, *cbIxDescending;
  QPushButton *btnAddIndex, *btnDeleteIndex;
  QLineEdit *ebAutoInc, *ebBlobSize;
  QCheckBox *cbResetAutoInc, *cbResetBlobSize;
  QComboBox *cbSortOrder, *cbEncryption;
  QPushButton *btnBorrow, *btnSave, *btnCancel;

private:
  void CreateFieldTable();
  // Loads definitions; Own: they are the source table's (fields keep their source names).
  void LoadDefs(plat::data::TIndexDefs* IndexDefs, plat::data::TFieldDefs* FieldDefs, bool Own);
  void EmptyFieldTable();
  void BeforePostRow();
  void BeforeDeleteRow();
  void AfterDeleteRow();
  QString IndexCaption(const sarnov::TRestructureIndexDef& Def) const;
  sarnov::TRestructureIndexDef* SelectedIndex() const;
  // "1;2" of FieldIDs -> names (and back); unknown IDs raise "FieldID not found: ".
  std::string IDsToNames(const std::string& IDs, const std::map<int, TFieldRow>& ByID) const;
  static bool CanBeKey(plat::data::TFieldType Type);
  void CreateTable();
  void RestructureTable();
  void SetEditColour(QWidget* W, bool Enabled);

  TMainEditorForm& main_;
  plat::ui::Prompts& prompts_;
  int mode_ = 0;
  sarnov::TVrkTable* source_ = nullptr;
  plat::data::TFieldDefs* sourceFieldDefs_ = nullptr;
  plat::data::TIndexDefs* sourceIndexDefs_ = nullptr;
  bool sortOrderChanged_ = false;
  bool loading_ = false;
  bool deleting_ = false;
  bool changed_ = false;  // rows, indexes or the encryption choice changed

  sarnov::TVrkDataBase memory_;
  sarnov::TVrkTable fields_;
  plat::data::TDataSource source1_;
  plat::ui::DatasetTableModel* model_ = nullptr;
  sarnov::TRestructureIndexDefs working_;
  sarnov::TRestructureFieldDefs outFields_;
  sarnov::TRestructureIndexDefs outIndexes_;
  // The source table's definitions as the change status compares them.
  sarnov::TFieldDefInfos priorFields_;
  sarnov::TIndexDefInfos priorIndexes_;
};

}  // namespace brenwick
