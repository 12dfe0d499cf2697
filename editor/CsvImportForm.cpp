#include "editor/CsvImportForm.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "editor/TableImport.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkError.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/VectorDataSet.h"
#include "platform/ui/ErrorGuard.h"
#include "platform/ui/ProcessMessages.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/WaitCursor.h"

namespace brenwick {

namespace {

using plat::data::TFieldType;
using plat::data::Variant;

constexpr const char* SCaption = "Import CSV File";
constexpr const char* SCsvFilter = "CSV files (*.csv;*.txt)|*.csv;*.txt|All files (*.*)|*.*";
constexpr int kMaxStringSize = 255;

bool ParseInt(std::string_view V, int64_t& Out) {
  if (!V.empty() && V.front() == '+') V.remove_prefix(1);
  const auto r = std::from_chars(V.data(), V.data() + V.size(), Out);
  return r.ec == std::errc() && r.ptr == V.data() + V.size() && !V.empty();
}

bool ParseFloat(std::string_view V, double& Out) {
  if (!V.empty() && V.front() == '+') V.remove_prefix(1);
  if (V.empty() || !(std::isdigit(static_cast<unsigned char>(V.front())) || V.front() == '-' || V.front() == '.'))
    return false;
  const auto r = std::from_chars(V.data(), V.data() + V.size(), Out);
  return r.ec == std::errc() && r.ptr == V.data() + V.size() && std::isfinite(Out);
}

bool ParseBool(const std::string& V, bool& Out) {
  const QString s = QString::fromStdString(V).toLower();
  if (s == "true" || s == "yes") return Out = true, true;
  if (s == "false" || s == "no") return Out = false, true;
  return false;
}

double DaysOf(const QDate& D) { return static_cast<double>(QDate(1899, 12, 30).daysTo(D)); }

bool ParseTime(const QString& S, QTime& Out) {
  for (const char* f : {"HH:mm:ss.zzz", "HH:mm:ss", "HH:mm"}) {
    Out = QTime::fromString(S, f);
    if (Out.isValid()) return true;
  }
  return false;
}

bool ParseDate(const std::string& V, double& Days) {
  const QDate d = QDate::fromString(QString::fromStdString(V), "yyyy-MM-dd");
  if (!d.isValid()) return false;
  Days = DaysOf(d);
  return true;
}

bool ParseDateTime(const std::string& V, double& Days) {
  const QString s = QString::fromStdString(V);
  if (s.size() < 16 || (s[10] != ' ' && s[10] != 'T')) return false;
  const QDate d = QDate::fromString(s.left(10), "yyyy-MM-dd");
  QTime t;
  if (!d.isValid() || !ParseTime(s.mid(11), t)) return false;
  Days = DaysOf(d) + t.msecsSinceStartOfDay() / 86400000.0;
  return true;
}

bool ParseTimeOfDay(const std::string& V, double& Days) {
  QTime t;
  if (!ParseTime(QString::fromStdString(V), t)) return false;
  Days = t.msecsSinceStartOfDay() / 86400000.0;
  return true;
}

int TypeIndex(TFieldType T) {
  const auto& types = CsvTypes();
  for (size_t i = 0; i < types.size(); ++i)
    if (types[i].Type == T) return static_cast<int>(i);
  return 0;
}

}  // namespace

const std::vector<TCsvType>& CsvTypes() {
  static const std::vector<TCsvType> types{
      {"String", TFieldType::ftString},     {"Memo", TFieldType::ftMemo},       {"SmallInt", TFieldType::ftSmallint},
      {"Integer", TFieldType::ftInteger},   {"Float", TFieldType::ftFloat},     {"Currency", TFieldType::ftCurrency},
      {"Boolean", TFieldType::ftBoolean},   {"Date", TFieldType::ftDate},       {"Time", TFieldType::ftTime},
      {"DateTime", TFieldType::ftDateTime}};
  return types;
}

TFieldType GuessCsvType(const std::vector<const std::string*>& Values, int& Size) {
  Size = 1;
  bool any = false, integer = true, number = true, boolean = true, date = true, dateTime = true, time = true;
  for (const std::string* v : Values) {
    Size = std::max(Size, static_cast<int>(v->size()));
    if (v->empty()) continue;
    any = true;
    int64_t i = 0;
    double d = 0;
    bool b = false;
    if (integer && !(ParseInt(*v, i) && i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max()))
      integer = false;
    if (number && !ParseFloat(*v, d)) number = false;
    if (boolean && !ParseBool(*v, b)) boolean = false;
    if (date && !ParseDate(*v, d)) date = false;
    if (dateTime && !ParseDateTime(*v, d)) dateTime = false;
    if (time && !ParseTimeOfDay(*v, d)) time = false;
  }
  if (!any) return TFieldType::ftString;
  if (integer) return TFieldType::ftInteger;
  if (number) return TFieldType::ftFloat;
  if (boolean) return TFieldType::ftBoolean;
  if (date) return TFieldType::ftDate;
  if (dateTime) return TFieldType::ftDateTime;
  if (time) return TFieldType::ftTime;
  return Size > kMaxStringSize ? TFieldType::ftMemo : TFieldType::ftString;
}

bool ConvertCsvValue(const std::string& Value, TFieldType Type, int Size, Variant& Out, std::string& Why) {
  if (Value.empty()) {
    Out = Variant::Null();
    return true;
  }
  int64_t i = 0;
  double d = 0;
  bool b = false;
  switch (Type) {
    case TFieldType::ftSmallint:
      if (ParseInt(Value, i) && i >= -32768 && i <= 32767) return Out = Variant::FromSmallInt(static_cast<int16_t>(i)), true;
      Why = "is not a whole number from -32768 to 32767";
      return false;
    case TFieldType::ftInteger:
      if (ParseInt(Value, i) && i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max())
        return Out = Variant(static_cast<int32_t>(i)), true;
      Why = "is not a whole number from -2147483648 to 2147483647";
      return false;
    case TFieldType::ftFloat:
      if (ParseFloat(Value, d)) return Out = Variant(d), true;
      Why = "is not a number";
      return false;
    case TFieldType::ftCurrency:
      if (ParseFloat(Value, d) && std::fabs(d) < 9e14) return Out = Variant::FromCurrencyDouble(d), true;
      Why = "is not an amount";
      return false;
    case TFieldType::ftBoolean:
      if (ParseBool(Value, b)) return Out = Variant(b), true;
      Why = "is not true or false";
      return false;
    case TFieldType::ftDate:
      if (ParseDate(Value, d)) return Out = Variant::FromDateTime(d), true;
      Why = "is not a date (YYYY-MM-DD)";
      return false;
    case TFieldType::ftTime:
      if (ParseTimeOfDay(Value, d)) return Out = Variant::FromDateTime(d), true;
      Why = "is not a time (HH:MM:SS)";
      return false;
    case TFieldType::ftDateTime:
      if (ParseDateTime(Value, d)) return Out = Variant::FromDateTime(d), true;
      Why = "is not a date and time (YYYY-MM-DD HH:MM:SS)";
      return false;
    case TFieldType::ftString:
      if (static_cast<int>(Value.size()) <= Size) return Out = Variant(Value), true;
      Why = "is longer than the field's " + std::to_string(Size) + " bytes";
      return false;
    default:
      Out = Variant(Value);
      return true;
  }
}

TCsvImportForm::TCsvImportForm(sarnov::TVrkDataBase& Database, plat::ui::Prompts& Prompts, QWidget* Parent)
    : QDialog(Parent), database_(Database), prompts_(Prompts) {
  setObjectName("CsvImportForm");
  setWindowTitle(SCaption);
  resize(720, 460);
  stFileName = new QLabel(this);
  stFileName->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  btnBrowse = new QPushButton("&Browse", this);
  cbSeparator = new QComboBox(this);
  cbSeparator->addItems({"Guess", "Comma ,", "Semicolon ;", "Tab"});
  cbHeader = new QCheckBox("&First line holds the field names", this);
  cbHeader->setChecked(true);
  grdPreview = new QTableWidget(this);
  ebTable = new QLineEdit(this);
  ebTable->setMaxLength(sarnov::kMaxNameLength);
  lblStatus = new QLabel(this);
  lblStatus->setWordWrap(true);
  btnImport = new QPushButton("&Import", this);
  btnClose = new QPushButton("&Close", this);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("File:", this), 0, 0);
  grid->addWidget(stFileName, 0, 1);
  grid->addWidget(btnBrowse, 0, 2);
  grid->addWidget(new QLabel("Separator:", this), 1, 0);
  auto* options = new QHBoxLayout;
  options->addWidget(cbSeparator);
  options->addWidget(cbHeader);
  options->addStretch();
  grid->addLayout(options, 1, 1, 1, 2);
  grid->addWidget(new QLabel("Table:", this), 2, 0);
  grid->addWidget(ebTable, 2, 1, 1, 2);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lblStatus, 1);
  buttons->addWidget(btnImport);
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(grdPreview, 1);
  layout->addLayout(buttons);

  connect(btnBrowse, &QPushButton::clicked, this, plat::ui::Guarded(prompts_, this, [this](auto&&...) { Browse(); }));
  connect(cbSeparator, &QComboBox::currentIndexChanged, this,
          plat::ui::Guarded(prompts_, this, [this](auto&&...) { Refresh(); }));
  connect(cbHeader, &QCheckBox::toggled, this, plat::ui::Guarded(prompts_, this, [this](auto&&...) { Refresh(); }));
  connect(btnImport, &QPushButton::clicked, this, plat::ui::Guarded(prompts_, this, [this](auto&&...) { Import(); }));
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  btnImport->setEnabled(false);
}

QLineEdit* TCsvImportForm::NameEditor(int Column) const {
  return qobject_cast<QLineEdit*>(grdPreview->cellWidget(0, Column));
}

QComboBox* TCsvImportForm::TypeEditor(int Column) const {
  return qobject_cast<QComboBox*>(grdPreview->cellWidget(1, Column));
}

void TCsvImportForm::Browse() {
  plat::ui::TFileRequest request;
  request.Filter = SCsvFilter;
  request.Directory = Directory;
  const std::optional<QString> file = prompts_.OpenFile(request, this);
  if (!file) return;
  LoadFile(*file);
}

void TCsvImportForm::LoadFile(const QString& File) {
  QFile in(File);
  if (!in.open(QIODevice::ReadOnly))
    plat::data::DatabaseError("Cannot read " + File.toStdString() + ": " + in.errorString().toStdString());
  const QByteArray bytes = in.readAll();
  text_.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
  stFileName->setText(QFileInfo(File).absoluteFilePath());
  Directory = QFileInfo(File).absolutePath();
  ebTable->setText(QFileInfo(File).completeBaseName().left(sarnov::kMaxNameLength));
  Refresh();
}

void TCsvImportForm::Refresh() {
  static const char kSeparators[] = {0, ',', ';', '\t'};
  const int pick = std::max(0, cbSeparator->currentIndex());
  csv_ = ReadCsv(text_, kSeparators[pick]);
  grdPreview->clear();
  const std::vector<TCsvRecord>& records = csv_.Records;
  const size_t first = cbHeader->isChecked() && !records.empty() ? 1 : 0;
  const int columns = records.empty() ? 0 : static_cast<int>(records.front().Fields.size());
  const int shown = static_cast<int>(std::min<size_t>(kPreviewRows, records.size() - std::min(first, records.size())));
  grdPreview->setColumnCount(columns);
  grdPreview->setRowCount(2 + shown);
  QStringList rowLabels{"Name", "Type"};
  for (int r = 0; r < shown; ++r) rowLabels << QString::number(records[first + static_cast<size_t>(r)].Line);
  grdPreview->setVerticalHeaderLabels(rowLabels);
  sizes_.assign(static_cast<size_t>(columns), 1);
  for (int c = 0; c < columns; ++c) {
    std::vector<const std::string*> values;
    for (size_t r = first; r < records.size(); ++r) values.push_back(&records[r].Fields[static_cast<size_t>(c)]);
    int size = 1;
    const TFieldType type = GuessCsvType(values, size);
    sizes_[static_cast<size_t>(c)] = size;
    const QString name = first ? QString::fromStdString(records[0].Fields[static_cast<size_t>(c)]).trimmed()
                               : "Field" + QString::number(c + 1);
    auto* nameEdit = new QLineEdit(name.left(sarnov::kMaxNameLength));
    nameEdit->setMaxLength(sarnov::kMaxNameLength);
    grdPreview->setCellWidget(0, c, nameEdit);
    auto* typeBox = new QComboBox;
    for (const TCsvType& t : CsvTypes()) typeBox->addItem(t.Name);
    typeBox->setCurrentIndex(TypeIndex(type));
    grdPreview->setCellWidget(1, c, typeBox);
    grdPreview->setHorizontalHeaderItem(c, new QTableWidgetItem(QString::number(c + 1)));
    for (int r = 0; r < shown; ++r) {
      auto* item = new QTableWidgetItem(
          QString::fromStdString(records[first + static_cast<size_t>(r)].Fields[static_cast<size_t>(c)]));
      item->setFlags(item->flags() & ~Qt::ItemIsEditable);
      grdPreview->setItem(2 + r, c, item);
    }
  }
  grdPreview->resizeColumnsToContents();
  const size_t count = records.size() - std::min(first, records.size());
  if (!csv_.Error.empty())
    lblStatus->setText("Cannot be imported: " + QString::fromStdString(csv_.Error));
  else
    lblStatus->setText(QString::number(count) + " records");
  btnImport->setEnabled(csv_.Error.empty() && columns > 0);
}

void TCsvImportForm::Import() {
  imported_ = 0;
  if (!csv_.Error.empty()) plat::data::DatabaseError("The file cannot be imported: " + csv_.Error);
  const std::vector<TCsvRecord>& records = csv_.Records;
  if (records.empty()) plat::data::DatabaseError("The file holds no records");
  const std::string table = ebTable->text().trimmed().toStdString();
  if (table.empty()) plat::data::DatabaseError("Enter the name of the table");
  const int columns = grdPreview->columnCount();

  plat::data::TVectorDataSet source;
  std::vector<TFieldType> types;
  for (int c = 0; c < columns; ++c) {
    const std::string name = NameEditor(c)->text().trimmed().toStdString();
    if (name.empty()) plat::data::DatabaseError("Field " + std::to_string(c + 1) + " has no name");
    if (source.FieldDefs().IndexOf(name) >= 0)
      plat::data::DatabaseError("Two fields are named " + name + ": give each its own name");
    const TFieldType type = CsvTypes()[static_cast<size_t>(std::max(0, TypeEditor(c)->currentIndex()))].Type;
    const int size = std::clamp(sizes_[static_cast<size_t>(c)], 1, kMaxStringSize);
    source.FieldDefs().Add(name, type, type == TFieldType::ftString ? size : 0);
    types.push_back(type);
  }
  // Every value converted before anything is written.
  const size_t first = cbHeader->isChecked() ? 1 : 0;
  for (size_t r = first; r < records.size(); ++r) {
    plat::data::TVectorDataSet::TRowValues row(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      std::string why;
      const std::string& value = records[r].Fields[static_cast<size_t>(c)];
      const int size = source.FieldDefs().Items(c).Size;
      if (!ConvertCsvValue(value, types[static_cast<size_t>(c)], size, row[static_cast<size_t>(c)], why))
        plat::data::DatabaseError("Line " + std::to_string(records[r].Line) + ", field " +
                                  source.FieldDefs().Items(c).Name + ": \"" + value.substr(0, 40) + "\" " + why +
                                  ". Nothing was imported.");
    }
    source.AddRow(std::move(row));
  }
  bool append = false;
  if (TableExists(database_, table)) {
    std::string reason;
    if (!SourceFieldsFit(database_, table, source, &reason))
      plat::data::DatabaseError("A table named " + table + " exists and its fields differ from the file's (" + reason +
                                "). Choose another name.");
    if (!prompts_.Confirm(QString::fromStdString("A table named " + table + " exists with the same fields. Add the " +
                                                 std::to_string(source.RowCount()) + " records to it?"),
                          plat::ui::TMsgKind::Confirmation, this))
      return;
    append = true;
  }
  plat::ui::TWaitCursor wait;
  // No second click while the rows go in.
  btnImport->setEnabled(false);
  btnClose->setEnabled(false);
  struct TIdle {
    TCsvImportForm* F;
    ~TIdle() {
      F->btnImport->setEnabled(true);
      F->btnClose->setEnabled(true);
    }
  } idle{this};
  source.Open();
  sarnov::TVrkTable dest;
  dest.SetDataBase(&database_);
  dest.SetTableName(table);
  if (!append) {
    dest.FieldDefs().Assign(source.FieldDefs());
    dest.IndexDefs().Clear();
  }
  dest.SetOnUpdateProgress([this](int Percent, bool&) {
    lblStatus->setText("Importing: " + QString::number(Percent) + "%");
    plat::ui::ProcessMessages();
  });
  imported_ = ImportTableAtomically(database_, dest, source, append);
  const std::string line = std::to_string(imported_) + " records of " + stFileName->text().toStdString() +
                           (append ? " added to table " : " imported into table ") + table;
  sarnov::DBLogger().Log(table + ".CsvImport", line);
  lblStatus->setText(QString::fromStdString(line));
  wait.Restore();
  prompts_.Message(QString::fromStdString(line), this);
}

}  // namespace brenwick
