#include "editor/ImportForm.h"

#include <optional>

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
#include "editor/ImportClashForm.h"
#include "editor/TableImport.h"
#include "engine/access/vrkDataSet.h"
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
constexpr const char* SImportCancelled = "Import cancelled";
constexpr const char* SImportFailed = "Import finished with errors";
constexpr const char* SCancelling = "Cancelling...";
constexpr const char* SAddingRows = "Adding rows to table ";
constexpr const char* SCancel = "Cancel";
constexpr const char* SClose = "&Close";
constexpr const char* SRecordsImported = "%1 records imported";
constexpr const char* SRecordsAdded = "%1 records added to the existing table";
constexpr const char* SSkipped = "skipped (a table of that name exists)";
constexpr const char* SCancelledTable = "cancelled, nothing of it imported";
constexpr const char* SFailedTable = "not imported, nothing of it kept: %1";
constexpr const char* SNotStarted = "not imported (the import was stopped)";
constexpr const char* SBadNewName = "\"%1\" cannot be used: the name is empty, too long or taken.";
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
  BitBtn3 = new QPushButton(SClose, this);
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
    if (busy_) Cancel();
    else accept();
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
  cancelRequested_ = false;
  btnBrowse->setEnabled(!Value);
  BitBtn2->setEnabled(!Value);
  BitBtn3->setText(Value ? SCancel : SClose);
  BitBtn3->setEnabled(true);
}

void TImportForm::Cancel() {
  if (!busy_) return;
  cancelRequested_ = true;
  BitBtn3->setEnabled(false);
  lblStatus->setText(SCancelling);
}

void TImportForm::ImportTables() {
  if (busy_ || clbFiles->count() == 0) return;
  SetBusy(true);
  TScopeGuard idle([this] { SetBusy(false); });
  std::vector<TAutoIncUse> autoIncs;
  if (!ConfirmRenumbering(autoIncs)) return;
  std::optional<plat::ui::TWaitCursor> wait(std::in_place);
  // A run starts from a clean status, so a failure never leaves an earlier run's "Import Complete" showing.
  lblStatus->setText("Import");
  lblPercentDone->clear();
  ProgressBar1->setValue(0);
  lblStatus->setVisible(true);
  ProgressBar1->setVisible(true);
  summary_.clear();
  TClashAnswer forAll;
  std::vector<std::string> taken;  // names given in this run
  bool failed = false, stopped = false;
  const std::string logSource = "DataImport";
  for (int i = 0; i < clbFiles->count(); ++i) {
    if (clbFiles->item(i)->checkState() != Qt::Checked) continue;
    const QString source = TableNameFor(fileList_.at(i));
    if (stopped) {
      summary_ << source + ": " + SNotStarted;
      continue;
    }
    std::string table = source.toStdString();
    wait.reset();  // a question is answered with the normal cursor
    const TTarget target = ChooseTarget(i, table, forAll, taken);
    wait.emplace();
    if (target == TTarget::Stop) {
      stopped = true;
      summary_ << source + ": " + SNotStarted;
      continue;
    }
    if (target == TTarget::Skip) {
      summary_ << source + ": " + SSkipped;
      clbFiles->item(i)->setCheckState(Qt::Unchecked);
      continue;
    }
    const QString shown = QString::fromStdString(table) == source ? source : source + " as " + QString::fromStdString(table);
    const TAutoIncUse* autoInc = nullptr;
    for (const TAutoIncUse& use : autoIncs)
      if (use.Table == source) autoInc = &use;
    try {
      const int records = ImportOne(i, table, target == TTarget::Append, autoInc);
      const QString what = target == TTarget::Append ? QString(SRecordsAdded).arg(records)
                                                     : QString(SRecordsImported).arg(records);
      summary_ << shown + ": " + what;
      sarnov::DBLogger().Log(table + "." + logSource, (shown + ": " + what).toStdString());
      clbFiles->item(i)->setCheckState(Qt::Unchecked);
      taken.push_back(table);
    } catch (const EImportCancelled&) {
      stopped = true;
      summary_ << shown + ": " + SCancelledTable;
      sarnov::DBLogger().Log(table + "." + logSource, (shown + ": " + SCancelledTable).toStdString());
    } catch (const std::exception& e) {
      failed = true;
      const QString what = QString(SFailedTable).arg(QString::fromUtf8(e.what()));
      summary_ << shown + ": " + what;
      sarnov::DBLogger().Log(table + "." + logSource, (shown + ": " + what).toStdString());
    }
  }
  ProgressBar1->setVisible(false);
  lblStatus->setText(stopped ? SImportCancelled : failed ? SImportFailed : SImportComplete);
  wait.reset();
  const QString text = QString(stopped ? SImportCancelled : failed ? SImportFailed : SImportComplete) + "\n\n" +
                       summary_.join("\n");
  if (failed)
    prompts_.Error(text, this);
  else
    prompts_.Message(text, this);
}

TImportForm::TTarget TImportForm::ChooseTarget(int Item, std::string& Table, TClashAnswer& ForAll,
                                               const std::vector<std::string>& Taken) {
  using TChoice = TImportClashForm::TChoice;
  if (!TableExists(destination_, Table)) return TTarget::New;
  bool canAppend = false;
  try {
    std::unique_ptr<plat::data::TDataSet> source = OpenSource(fileList_.at(Item));
    TScopeGuard close([&] { source->Close(); });
    canAppend = SourceFieldsFit(destination_, Table, *source);
  } catch (const std::exception&) {
    // The import itself reports a source that does not open.
  }
  const std::string proposed = FreeTableName(destination_, Table, Taken);
  if (ForAll.Given) {
    switch (static_cast<TChoice>(ForAll.Choice)) {
      case TChoice::Skip: return TTarget::Skip;
      case TChoice::NewName: Table = proposed; return TTarget::New;
      case TChoice::Append:
        if (canAppend) return TTarget::Append;
        break;  // this one cannot: asked
    }
  }
  QString error;
  for (;;) {
    TImportClashForm form(QString::fromStdString(Table), QString::fromStdString(proposed), canAppend, this);
    if (!error.isEmpty()) form.lblQuestion->setText(error + "\n" + form.lblQuestion->text());
    if (prompts_.Exec(form) != QDialog::Accepted) return TTarget::Stop;
    const TChoice choice = form.Choice();
    if (form.ForAll()) ForAll = {true, static_cast<int>(choice)};
    if (choice == TChoice::Skip) return TTarget::Skip;
    if (choice == TChoice::Append) return TTarget::Append;
    const std::string name = form.NewName().toStdString();
    bool used = TableExists(destination_, name);
    for (const std::string& t : Taken) used |= QString::fromStdString(t).compare(form.NewName(), Qt::CaseInsensitive) == 0;
    if (name.empty() || used || static_cast<int>(name.size()) > sarnov::kMaxNameLength) {
      error = QString(SBadNewName).arg(form.NewName());
      ForAll = {};
      continue;
    }
    Table = name;
    return TTarget::New;
  }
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

int TImportForm::ImportOne(int Item, const std::string& Table, bool Append, const TAutoIncUse* AutoInc) {
  const QString newName = QString::fromStdString(Table);
  std::unique_ptr<plat::data::TDataSet> source = OpenSource(fileList_.at(Item));
  TScopeGuard closeSource([&] { source->Close(); });
  source->IndexDefs().Clear();
  source->IndexDefs().Update();

  sarnov::TVrkTable dest;
  dest.SetDataBase(&destination_);
  dest.SetTableName(Table);
  if (!Append) {
    lblStatus->setText(SCreatingTable + newName);
    CheckStorableTypes(source->FieldDefs());
    dest.FieldDefs().Assign(source->FieldDefs());
    dest.IndexDefs().Clear();
    for (int k = 0; k < source->IndexDefs().Count(); ++k) dest.IndexDefs().AddDef(source->IndexDefs().Items(k));
  }
  ProgressBar1->setValue(0);
  dest.SetOnUpdateProgress([this](int PercentDone, bool&) { Progress(PercentDone); });

  const bool bulk = sourceKind_ == kSourceSarnov;
  if (bulk) udbSourceDB_->SetBulkReadMode(true);
  TScopeGuard bulkOff([&] {
    if (bulk) udbSourceDB_->SetBulkReadMode(false);
  });

  plat::data::TField* sourceAutoInc = AutoInc && !Append ? source->FindField(AutoInc->Field) : nullptr;
  int renumbered = 0;
  bool statusShown = false;
  plat::data::TField* destAutoInc = nullptr;  // found at the first record: the table is open then
  dest.OnImportRecord = [&](int RecordNo, bool Posted) {
    if (!statusShown) {
      lblStatus->setText(SImportingData + newName);
      statusShown = true;
      if (sourceAutoInc) destAutoInc = dest.FindField(AutoInc->Field);
    }
    if (Posted && destAutoInc &&
        (sourceAutoInc->IsNull() || sourceAutoInc->AsInteger() != destAutoInc->AsInteger()))
      ++renumbered;
    if (AfterRecord) AfterRecord(RecordNo);
    if (cancelRequested_) throw EImportCancelled();
  };
  lblStatus->setText((Append ? SAddingRows : SCreatingTable) + newName);
  const int posted = ImportTableAtomically(destination_, dest, *source, Append);
  if (sourceAutoInc) {
    std::string line = sarnov::Format(
        "Auto-increment field [%s] numbered anew: %d of %d records hold another value than in the source",
        {AutoInc->Field, renumbered, posted});
    if (!AutoInc->ReferredBy.isEmpty()) line += "; referred to by " + AutoInc->ReferredBy.join(", ").toStdString();
    sarnov::DBLogger().Log(Table + ".DataImport", line);
  }
  bulkOff.Release();
  return posted;
}

void TImportForm::Progress(int PercentDone) {
  lblPercentDone->setText(QString::number(PercentDone) + "%");
  lblPercentDone->repaint();
  ProgressBar1->setValue(PercentDone);
  plat::ui::ProcessMessages();  // the Cancel button is read here
  if (AfterProgress) AfterProgress(PercentDone);
  if (cancelRequested_) throw EImportCancelled();
}

void TImportForm::closeEvent(QCloseEvent* Event) {
  if (busy_) {
    Cancel();  // the run ends first; the window stays
    Event->ignore();
    return;
  }
  QDialog::closeEvent(Event);
}

void TImportForm::reject() {
  if (busy_) Cancel();
  else QDialog::reject();
}

}  // namespace brenwick
