// The CSV import window: a CSV file (CsvReader.h) shown in a preview with a name and a type for
// each field, guessed from the values and changed by the user, goes into a new table or,
// when the table exists and its fields fit, is added to it. Every value is converted before
// anything is written: a value that does not fit its field stops the import with the line and
// field named, and the table goes in as one atomic change (TableImport.h).
#pragma once

#include <string>
#include <vector>

#include <QDialog>

#include "editor/CsvReader.h"
#include "platform/data/FieldTypes.h"
#include "platform/data/Variant.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace sarnov {
class TVrkDataBase;
}
namespace plat::ui {
class Prompts;
}

namespace brenwick {

// The field types a CSV column can take, as the preview names them.
struct TCsvType {
  const char* Name;
  plat::data::TFieldType Type;
};
const std::vector<TCsvType>& CsvTypes();
// The type that holds every non-empty value of Values (String when nothing else does, Memo
// past 255 characters); Size: the longest value in characters.
plat::data::TFieldType GuessCsvType(const std::vector<const std::string*>& Values, int& Size);
// Value converted to Type; false and Why ("is not a whole number") when it does not fit.
// Empty values are Null.
bool ConvertCsvValue(const std::string& Value, plat::data::TFieldType Type, int Size, plat::data::Variant& Out,
                     std::string& Why);

class TCsvImportForm : public QDialog {
  Q_OBJECT

public:
  static constexpr int kPreviewRows = 20;

  TCsvImportForm(sarnov::TVrkDataBase& Database, plat::ui::Prompts& Prompts, QWidget* Parent = nullptr);

  // Browse: asks for the file, starting in Directory.
  void Browse();
  // Reads File and fills the preview; the table name becomes the file's base name. Raises when
  // the file cannot be read.
  void LoadFile(const QString& File);
  // Reads the text again with the separator and header choice, guessing the types anew.
  void Refresh();
  // Converts every record and imports them; raises with the line named when a value does not
  // fit, and nothing is written then.
  void Import();

  QString Directory;
  // Records imported by the last Import.
  int Imported() const { return imported_; }

  QLabel* stFileName = nullptr;
  QPushButton* btnBrowse = nullptr;
  QComboBox* cbSeparator = nullptr;  // Guess, Comma, Semicolon, Tab
  QCheckBox* cbHeader = nullptr;     // the first line holds the field names
  QTableWidget* grdPreview = nullptr;  // row 0: names, row 1: types, then the records
  QLineEdit* ebTable = nullptr;
  QLabel* lblStatus = nullptr;
  QPushButton* btnImport = nullptr;
  QPushButton* btnClose = nullptr;

  // The preview's name and type editors of column Column.
  QLineEdit* NameEditor(int Column) const;
  QComboBox* TypeEditor(int Column) const;

private:
  sarnov::TVrkDataBase& database_;
  plat::ui::Prompts& prompts_;
  std::string text_;
  TCsvResult csv_;
  std::vector<int> sizes_;  // longest value of each column
  int imported_ = 0;
};

}  // namespace brenwick
