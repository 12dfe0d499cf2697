#include "editor/ImportForm.h"

#include <algorithm>
#include <stdexcept>

#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "corvel/cvlCorvel.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/base/vrkRestructure.h"
#include "platform/data/FieldTypes.h"
#include "platform/paradox/ParadoxDataSet.h"
#include "platform/ui/ErrorGuard.h"
#include "platform/ui/ProcessMessages.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/WaitCursor.h"

namespace brenwick {

namespace {

constexpr const char* SImportCaption = "Copy Tables and Import Data";
constexpr const char* SImportFilter =
    "Sarnov databases (*.vrk)|*.vrk|BDE tables (*.db)|*.db|Corvel files (*.cvi)|*.cvi|All files (*.*)|*.*";
constexpr const char* SUnknownSource = "Unknown Data import data source";
constexpr const char* SCreatingTable = "Creating table ";
constexpr const char* SImportingData = "Importing data for table ";
constexpr const char* SImportComplete = "Import Complete";
constexpr const char* SRenumberWarning =
    "The import numbers auto-increment fields anew in the order the records are read, so a "
    "source value can arrive as another number:\n%1\nValues that other tables hold of these fields may then "
    "point at other records.\n\nImport anyway?";

// Runs Undo when the scope ends, unless dismissed; an error of Undo is swallowed, the first
// error of the run is the one reported.
template <class F>
class TScopeGuard {
public:
  explicit TScopeGuard(F Undo) : undo_(std::move(Undo)) {}
  ~TScopeGuard() {
    if (!active_) return;
    try {
      undo_();
    } catch (...) {
    }
  }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;
  // Runs Undo now (its error is raised) and disarms the guard.
  void Release() {
    active_ = false;
    undo_();
  }

private:
  F undo_;
  bool active_ = true;
};

// Field types a Sarnov table stores; the others (BCD, Bytes, OLE, ...) are refused with the
// engine's "Invalid field type" before a table is made.
void CheckStorableTypes(const plat::data::TFieldDefs& Defs) {
  for (int i = 0; i < Defs.Count(); ++i) {
    const int t = static_cast<int>(Defs.Items(i).DataType);
    if ((t >= 1 && t <= 7) || (t >= 9 && t <= 11) || (t >= 14 && t <= 18)) continue;
    sarnov::RaiseDatabaseError(10000, "TVrkTable.CreateTable", plat::data::FieldTypeName(Defs.Items(i).DataType));
  }
}

// The new table's name: the file name of Name up to its first '.'.
QString TableNameFor(const QString& Name) {
  const QString file = QFileInfo(Name).fileName();
  const qsizetype dot = file.indexOf('.');
  return dot >= 0 ? file.left(dot) : file;
}

}  // namespace

TImportForm::TImportForm(sarnov::TVrkDataBase& Destination, plat::ui::Prompts& Prompts, QWidget* Parent)
    : QDialog(Parent), destination_(Destination), prompts_(Prompts), udbSourceDB_(std::make_unique<sarnov::TVrkDataBase>()) {
  setObjectName("ImportForm");
  setWindowTitle(SImportCaption);
  resize(520, 380);

  udbSourceDB_->SetExclusive(false);
  udbSourceDB_->SetReadOnly(true);
  udbSourceDB_->SetDefaultSortOrder(sarnov::TSortOrder::soANSI);
  udbSourceDB_->SetLockRetryMaximum(10);
  udbSourceDB_->SetLockRetryInterval(200);

  auto* panel1 = new QFrame(this);
  stDirName = new QLabel(panel1);
  stDirName->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  stDirName->setTextInteractionFlags(Qt::TextSelectableByMouse);
  btnBrowse = new QPushButton("&Browse", panel1);
  auto* dirLayout = new QHBoxLayout(panel1);
  dirLayout->addWidget(new QLabel("Directory:", panel1));
  dirLayout->addWidget(stDirName, 1);
  dirLayout->addWidget(btnBrowse);

  clbFiles = new QListWidget(this);
  clbFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  pmSelect = new QMenu(clbFiles);
  QAction* selectAll = pmSelect->addAction("Select All");
  QAction* unselectAll = pmSelect->addAction("Unselect All");

  auto* pnlImport = new QFrame(this);
  lblStatus = new QLabel("Import", pnlImport);
  lblStatus->setVisible(false);
  lblPercentDone = new QLabel(pnlImport);
  ProgressBar1 = new QProgressBar(pnlImport);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);  // the percentage is lblPercentDone's
  auto* importLayout = new QHBoxLayout(pnlImport);
  importLayout->addWidget(lblStatus, 1);
  importLayout->addWidget(lblPercentDone);
  importLayout->addWidget(ProgressBar1, 1);

  BitBtn2 = new QPushButton(SImportCaption, this);
  BitBtn3 = new QPushButton("&Close", this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BitBtn2);
  buttons->addWidget(BitBtn3);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(panel1);
  layout->addWidget(clbFiles, 1);
  layout->addWidget(pnlImport);
  layout->addLayout(buttons);

  CorvelOpener = [](const std::string& Path) -> std::unique_ptr<plat::data::TDataSet> {
    auto table = std::make_unique<corvel::TCorvel>();
    table->SetTableName(Path);
    table->SetReadOnly(true);
    table->Open();
    return table;
  };

  connect(clbFiles, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { pmSelect->popup(clbFiles->viewport()->mapToGlobal(At)); });
  connect(selectAll, &QAction::triggered, this, [this] { SelectAll(true); });
  connect(unselectAll, &QAction::triggered, this, [this] { SelectAll(false); });
  connect(btnBrowse, &QPushButton::clicked, this, plat::ui::Guarded(prompts_, this, [this](auto&&...) { Browse(); }));
  connect(BitBtn2, &QPushButton::clicked, this,
          plat::ui::Guarded(prompts_, this, [this](auto&&...) { ImportTables(); }));
  connect(BitBtn3, &QPushButton::clicked, this, [this] {
    if (!busy_) accept();
  });
}

TImportForm::~TImportForm() {
  try {
    udbSourceDB_->Disconnect();
  } catch (...) {
  }
}

void TImportForm::SetDirectoryText(const QString& Text) { stDirName->setText(Text); }

QList<bool> TImportForm::CheckedItems() const {
  QList<bool> out;
  for (int i = 0; i < clbFiles->count(); ++i) out << (clbFiles->item(i)->checkState() == Qt::Checked);
  return out;
}

void TImportForm::SelectAll(bool Checked) {
  for (int i = 0; i < clbFiles->count(); ++i) clbFiles->item(i)->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
}

void TImportForm::Browse() {
  if (busy_) return;
  plat::ui::TFileRequest request;
  request.Filter = SImportFilter;
  request.Directory = stDirName->text();
  const QStringList files = prompts_.OpenFiles(request, true, this);
  if (files.isEmpty()) return;
  const QFileInfo chosen(files.first());
  const QString ext = chosen.suffix().toUpper();
  if (ext == "VRK") sourceKind_ = kSourceSarnov;
  else if (ext == "CVI") sourceKind_ = kSourceCorvel;
  else if (ext == "DB") sourceKind_ = kSourceParadox;
  stDirName->setText(chosen.absolutePath());
  udbSourceDB_->Disconnect();
  clbFiles->clear();
  fileList_.clear();
  if (sourceKind_ == kSourceSarnov) {
    udbSourceDB_->SetDataBaseName(chosen.absoluteFilePath().toStdString());
    udbSourceDB_->Connect();
    std::vector<std::string> names;
    udbSourceDB_->GetTableNames(names, false);
    for (const std::string& name : names) fileList_ << QString::fromStdString(name);
  } else {
    for (const QString& file : files) fileList_ << QFileInfo(file).absoluteFilePath();
  }
  for (const QString& name : fileList_) {
    auto* item = new QListWidgetItem(name, clbFiles);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Checked);
  }
}

std::unique_ptr<plat::data::TDataSet> TImportForm::OpenSource(const QString& Name) {
  switch (sourceKind_) {
    case kSourceParadox: {
      auto table = std::make_unique<plat::paradox::TParadoxDataSet>(Name.toStdString());
      table->Open();
      return table;
    }
    case kSourceCorvel:
      return CorvelOpener(Name.toStdString());
    case kSourceSarnov: {
      auto table = std::make_unique<sarnov::TVrkTable>();
      table->SetDataBase(udbSourceDB_.get());
      table->SetTableName(Name.toStdString());
      table->SetReadOnly(true);
      table->Open();
      return table;
    }
    default:
      throw std::runtime_error(SUnknownSource);
  }
}

void TImportForm::SetBusy(bool Value) {
  busy_ = Value;
  btnBrowse->setEnabled(!Value);
  BitBtn2->setEnabled(!Value);
  BitBtn3->setEnabled(!Value);
}

void TImportForm::ImportTables() {
  if (busy_ || clbFiles->count() == 0) return;
  SetBusy(true);
  TScopeGuard idle([this] { SetBusy(false); });
  std::vector<TAutoIncUse> autoIncs;
  if (!ConfirmRenumbering(autoIncs)) return;
  plat::ui::TWaitCursor wait;
  // A run starts from a clean status, so a failure never leaves an earlier run's "Import Complete" showing.
  lblStatus->setText("Import");
  lblPercentDone->clear();
  ProgressBar1->setValue(0);
  lblStatus->setVisible(true);
  ProgressBar1->setVisible(true);
  for (int i = 0; i < clbFiles->count(); ++i) {
    if (clbFiles->item(i)->checkState() != Qt::Checked) continue;
    const QString table = TableNameFor(fileList_.at(i));
    const TAutoIncUse* autoInc = nullptr;
    for (const TAutoIncUse& use : autoIncs)
      if (use.Table == table) autoInc = &use;
    sarnov::TVrkTable dest;
    dest.SetDataBase(&destination_);
    dest.SetOnUpdateProgress([this](int PercentDone, bool& Cancel) { Progress(PercentDone, Cancel); });
    ImportOne(dest, i, autoInc);
    clbFiles->item(i)->setCheckState(Qt::Unchecked);
  }
  lblStatus->setText(SImportComplete);
  ProgressBar1->setVisible(false);
}

bool TImportForm::ConfirmRenumbering(std::vector<TAutoIncUse>& Uses) {
  struct TSourceFields {
    QString Table;
    std::vector<std::pair<std::string, plat::data::TFieldType>> Fields;
  };
  std::vector<TSourceFields> sources;
  for (int i = 0; i < clbFiles->count(); ++i) {
    if (clbFiles->item(i)->checkState() != Qt::Checked) continue;
    TSourceFields src{TableNameFor(fileList_.at(i)), {}};
    try {
      std::unique_ptr<plat::data::TDataSet> source = OpenSource(fileList_.at(i));
      TScopeGuard close([&] { source->Close(); });
      for (int k = 0; k < source->FieldDefs().Count(); ++k)
        src.Fields.emplace_back(source->FieldDefs().Items(k).Name, source->FieldDefs().Items(k).DataType);
    } catch (const std::exception&) {
      continue;  // the import itself reports a source that does not open
    }
    sources.push_back(std::move(src));
  }
  using plat::data::TFieldType;
  auto holdsNumbers = [](TFieldType T) {
    return T == TFieldType::ftInteger || T == TFieldType::ftSmallint || T == TFieldType::ftWord ||
           T == TFieldType::ftLargeint || T == TFieldType::ftFloat || T == TFieldType::ftCurrency ||
           T == TFieldType::ftBCD;
  };
  QStringList lines;
  for (const TSourceFields& src : sources)
    for (const auto& [field, type] : src.Fields) {
      if (type != TFieldType::ftAutoInc) continue;
      TAutoIncUse use{src.Table, field, {}};
      for (const TSourceFields& other : sources) {
        if (&other == &src) continue;
        for (const auto& [name, otherType] : other.Fields) {
          const QString otherName = QString::fromStdString(name);
          if (holdsNumbers(otherType) && otherName.compare(QString::fromStdString(field), Qt::CaseInsensitive) == 0)
            use.ReferredBy << other.Table + "." + otherName;
        }
      }
      if (!use.ReferredBy.isEmpty())
        lines << "   " + src.Table + "." + QString::fromStdString(field) + ", referred to by " +
                     use.ReferredBy.join(", ");
      Uses.push_back(std::move(use));
    }
  if (lines.isEmpty()) return true;
  return prompts_.Confirm(QString(SRenumberWarning).arg(lines.join("\n")), plat::ui::TMsgKind::Warning, this);
}

void TImportForm::ImportOne(sarnov::TVrkTable& Dest, int Item, const TAutoIncUse* AutoInc) {
  const QString name = fileList_.at(Item);
  const QString newName = TableNameFor(name);
  const std::string table = newName.toStdString();

  std::unique_ptr<plat::data::TDataSet> source = OpenSource(name);
  TScopeGuard closeSource([&] { source->Close(); });
  source->IndexDefs().Clear();
  source->IndexDefs().Update();

  lblStatus->setText(SCreatingTable + newName);
  CheckStorableTypes(source->FieldDefs());
  Dest.SetTableName(table);
  Dest.FieldDefs().Assign(source->FieldDefs());
  Dest.IndexDefs().Clear();
  for (int k = 0; k < source->IndexDefs().Count(); ++k) Dest.IndexDefs().AddDef(source->IndexDefs().Items(k));
  Dest.CreateTable();

  // The rows go in transactions of BatchRows records when the database lets the import run its
  // own: not under the user's database lock, which a commit would release, and not inside the
  // user's transaction (where the engine refuses to create the table in any case).
  const bool own = !destination_.InTransaction() && !destination_.HeaderLocked();
  const int batch = std::max(1, BatchRows);
  int committed = 0;  // records of this table in committed transactions
  bool complete = false;
  // Runs last on a failure, after the table is closed.
  TScopeGuard removePartial([&] {
    if (own && !complete) RemovePartialTable(table, committed);
  });

  ProgressBar1->setValue(0);
  Dest.Open();
  TScopeGuard closeDest([&] { Dest.Close(); });
  sarnov::TRestructureFieldDefs& defs = Dest.GetRestructureFieldDefs();
  for (int32_t k = 0; k < defs.Count() && k < source->FieldCount(); ++k)
    defs.GetItem(k)->SetSourceName(source->Fields()[k].FieldName());

  lblStatus->setText(SImportingData + newName);
  const bool bulk = sourceKind_ == kSourceSarnov;
  if (bulk) udbSourceDB_->SetBulkReadMode(true);
  TScopeGuard bulkOff([&] {
    if (bulk) udbSourceDB_->SetBulkReadMode(false);
  });
  if (own) destination_.StartTransaction();
  TScopeGuard rollback([&] {
    if (own && destination_.InTransaction()) destination_.Rollback();
  });
  Dest.SetTableLock(true);
  TScopeGuard unlock([&] { Dest.SetTableLock(false); });

  plat::data::TField* sourceAutoInc = AutoInc ? source->FindField(AutoInc->Field) : nullptr;
  plat::data::TField* destAutoInc = AutoInc ? Dest.FindField(AutoInc->Field) : nullptr;
  int renumbered = 0, posted = 0;
  Dest.OnImportRecord = [&](int RecordNo, bool Posted) {
    if (Posted) {
      ++posted;
      if (sourceAutoInc && destAutoInc &&
          (sourceAutoInc->IsNull() || sourceAutoInc->AsInteger() != destAutoInc->AsInteger()))
        ++renumbered;
    }
    if (!own || (RecordNo + 1) % batch != 0) return;
    // Unlocking inside the transaction writes the table header into it; the commit then
    // releases every lock, and the next transaction takes the table again.
    Dest.SetTableLock(false);
    destination_.Commit();
    committed = RecordNo + 1;
    destination_.StartTransaction();
    Dest.SetTableLock(true);
  };
  Dest.ImportData(*source);
  unlock.Release();
  if (own) destination_.Commit();
  complete = true;
  if (AutoInc && destAutoInc) {
    std::string line = sarnov::Format(
        "Auto-increment field [%s] numbered anew: %d of %d records hold another value than in the source",
        {AutoInc->Field, renumbered, posted});
    if (!AutoInc->ReferredBy.isEmpty()) line += "; referred to by " + AutoInc->ReferredBy.join(", ").toStdString();
    sarnov::DBLogger().Log(table + ".DataImport", line);
  }
  bulkOff.Release();
  closeDest.Release();
}

void TImportForm::RemovePartialTable(const std::string& Name, int Committed) {
  const std::string logSource = Name + ".DataImport";
  sarnov::TDBLogger& log = sarnov::DBLogger();
  try {
    if (destination_.Exclusive()) {
      destination_.DeleteTable(Name, false);
      log.Log(logSource, sarnov::Format("Import failed: table [%s] removed, with the %d records committed before "
                                        "the failure",
                                        {Name, Committed}));
    } else {
      sarnov::TVrkTable t;
      t.SetDataBase(&destination_);
      t.SetTableName(Name);
      t.Open();
      t.EmptyTable();
      t.Close();
      log.Log(logSource, sarnov::Format("Import failed: table [%s] emptied of the %d records committed before the "
                                        "failure (a shared database cannot remove it)",
                                        {Name, Committed}));
    }
  } catch (const std::exception& e) {
    log.Log(logSource, sarnov::Format("Import failed: table [%s] keeps the %d records committed before the "
                                      "failure. Error: %s",
                                      {Name, Committed, std::string(e.what())}));
  }
}

void TImportForm::Progress(int PercentDone, bool& Cancel) {
  lblPercentDone->setText(QString::number(PercentDone) + "%");
  lblPercentDone->repaint();
  plat::ui::ProcessMessages();
  ProgressBar1->setValue(PercentDone);
  Cancel = false;
  if (AfterProgress) AfterProgress(PercentDone);
}

void TImportForm::closeEvent(QCloseEvent* Event) {
  if (busy_) {
    Event->ignore();
    return;
  }
  QDialog::closeEvent(Event);
}

void TImportForm::reject() {
  if (!busy_) QDialog::reject();
}

}  // namespace brenwick
