#include "editor/ImportForm.h"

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
  plat::ui::TWaitCursor wait;
  // A run starts from a clean status, so a failure never leaves an earlier run's "Import Complete" showing.
  lblStatus->setText("Import");
  lblPercentDone->clear();
  ProgressBar1->setValue(0);
  lblStatus->setVisible(true);
  ProgressBar1->setVisible(true);
  for (int i = 0; i < clbFiles->count(); ++i) {
    if (clbFiles->item(i)->checkState() != Qt::Checked) continue;
    sarnov::TVrkTable dest;
    dest.SetDataBase(&destination_);
    dest.SetOnUpdateProgress([this](int PercentDone, bool& Cancel) { Progress(PercentDone, Cancel); });
    ImportOne(dest, i);
    clbFiles->item(i)->setCheckState(Qt::Unchecked);
  }
  lblStatus->setText(SImportComplete);
  ProgressBar1->setVisible(false);
}

void TImportForm::ImportOne(sarnov::TVrkTable& Dest, int Item) {
  const QString name = fileList_.at(Item);
  const QString newName = TableNameFor(name);

  std::unique_ptr<plat::data::TDataSet> source = OpenSource(name);
  TScopeGuard closeSource([&] { source->Close(); });
  source->IndexDefs().Clear();
  source->IndexDefs().Update();

  lblStatus->setText(SCreatingTable + newName);
  CheckStorableTypes(source->FieldDefs());
  Dest.SetTableName(newName.toStdString());
  Dest.FieldDefs().Assign(source->FieldDefs());
  Dest.IndexDefs().Clear();
  for (int k = 0; k < source->IndexDefs().Count(); ++k) Dest.IndexDefs().AddDef(source->IndexDefs().Items(k));
  Dest.CreateTable();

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
  Dest.SetTableLock(true);
  TScopeGuard unlock([&] { Dest.SetTableLock(false); });
  Dest.ImportData(*source);
  unlock.Release();
  bulkOff.Release();
  closeDest.Release();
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
