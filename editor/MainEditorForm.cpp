#include "editor/MainEditorForm.h"
#include "editor/Finally.h"

#include <cstdlib>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "editor/CsvExport.h"
#include "editor/CsvImportForm.h"
#include "editor/DBPropertiesForm.h"
#include "editor/EditorSlot.h"
#include "editor/EditorTexts.h"
#include "editor/QueryForm.h"
#include "editor/EditorWindows.h"
#include "editor/OpenDataBaseForm.h"
#include "editor/TableDataForm.h"
#include "editor/TableEditorForm.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkCommon.h"
#include "platform/data/DataSetTypes.h"
#include "platform/data/DatabaseError.h"
#include "platform/ui/ErrorGuard.h"
#include "platform/ui/ProcessMessages.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/WaitCursor.h"

namespace brenwick {


using sarnov::TVrkDataBase;
using sarnov::TVrkTable;

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }
std::string S(const QString& Q) { return Q.toStdString(); }

}  // namespace

QString ShortDateText(double Days) {
  const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(Days));
  return QLocale().toString(date, QLocale::ShortFormat);
}

TMainEditorForm::TMainEditorForm(plat::ui::Prompts& Prompts, QWidget* Parent)
    : QMainWindow(Parent), prompts_(Prompts), database_(std::make_unique<TVrkDataBase>()) {
  setWindowTitle(texts::SMainCaption);
  HelpFile = QCoreApplication::applicationDirPath() + "/brenwick.html";
  OpenUrl = [](const QUrl& Url) { return QDesktopServices::openUrl(Url); };
  defaultAdminPassword_ = database_->SecurityManager().InitialAdminPassword;
  mdi_ = new QMdiArea;
  mdi_->setBackground(QColor(Qt::gray));
  BuildMenus();
  BuildPanels();
  resize(900, 640);
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  connect(mdi_, &QMdiArea::subWindowActivated, this, [this] { UpdateTableMenu(); });
  UpdateTableMenu();
  UpdateDatabaseControls();
}

TMainEditorForm::~TMainEditorForm() {
  // Children hold tables of the database: they go first.
  closingChildren_ = true;
  for (QMdiSubWindow* sub : mdi_->subWindowList()) delete sub;
}

void TMainEditorForm::BuildMenus() {
  auto add = [this](QMenu* Menu, const char* Text, void (TMainEditorForm::*Command)()) {
    QAction* a = Menu->addAction(QString::fromUtf8(Text));
    if (Command) connect(a, &QAction::triggered, this, Slot(prompts_, this, [this, Command] { (this->*Command)(); }));
    return a;
  };
  mnuFile = menuBar()->addMenu("&File");
  actNew = add(mnuFile, "&New database", &TMainEditorForm::NewDatabase);
  actNew->setShortcut(QKeySequence("Ctrl+N"));
  actOpenShared = add(mnuFile, "&Open shared", &TMainEditorForm::OpenShared);
  actOpenShared->setShortcut(QKeySequence("Ctrl+O"));
  actOpenExclusive = add(mnuFile, "Open &exclusive", &TMainEditorForm::OpenExclusive);
  actOpenReadOnly = add(mnuFile, "Open &read only", &TMainEditorForm::OpenReadOnly);
  actClose = add(mnuFile, "&Close", &TMainEditorForm::CloseDatabase);
  mnuFile->addSeparator();
  mnuRecent = mnuFile->addMenu("Recent &databases");
  connect(mnuFile, &QMenu::aboutToShow, this, [this] { UpdateRecentMenu(); });
  mnuFile->addSeparator();
  actExit = mnuFile->addAction("&Exit");
  connect(actExit, &QAction::triggered, this, &QWidget::close);

  mnuDatabase = menuBar()->addMenu("&Database");
  actLock = add(mnuDatabase, "&Lock Database", &TMainEditorForm::LockDatabase);
  actUnlock = add(mnuDatabase, "&Unlock Database", &TMainEditorForm::UnlockDatabase);
  actImport = add(mnuDatabase, "&Import tables", &TMainEditorForm::ImportTables);
  actImportCsv = add(mnuDatabase, "Import &CSV file", &TMainEditorForm::ImportCsv);
  actProperties = add(mnuDatabase, "Database &Properties", &TMainEditorForm::ShowProperties);
  mnuDatabase->addSeparator();
  actStartTransaction = add(mnuDatabase, "&Start Transaction", &TMainEditorForm::StartTransaction);
  actCommit = add(mnuDatabase, "C&ommit", &TMainEditorForm::CommitTransaction);
  actRollback = add(mnuDatabase, "Roll&back", &TMainEditorForm::RollbackTransaction);
  actInTransaction = mnuDatabase->addAction("InTransaction");
  actInTransaction->setCheckable(true);
  // The check mark only shows the state; a click does not change it.
  connect(actInTransaction, &QAction::triggered, this,
          [this] { actInTransaction->setChecked(IsConnected() && database_->InTransaction()); });
  mnuDatabase->addSeparator();
  actViewLog = add(mnuDatabase, "&View Log", &TMainEditorForm::ViewLog);
  actRebuild = add(mnuDatabase, "&Rebuild database", &TMainEditorForm::RebuildDatabase);
  actCopy = add(mnuDatabase, "&Copy database", &TMainEditorForm::CopyDatabase);
  mnuDatabase->addSeparator();
  mnuSecurity = mnuDatabase->addMenu("Database Security");
  actSecurity = mnuSecurity->menuAction();
  actGroups = add(mnuSecurity, "Manage Groups and Users", &TMainEditorForm::ManageGroups);
  actChangePassword = add(mnuSecurity, "Change Logon Password", &TMainEditorForm::ChangePassword);
  actPrivileges = add(mnuSecurity, "View Current Privileges", &TMainEditorForm::CurrentPrivileges);
  connect(mnuDatabase, &QMenu::aboutToShow, this,
          [this] { actInTransaction->setChecked(IsConnected() && database_->InTransaction()); });

  // The data window's menu, shown while a data window is active (before Help).
  mnuTable = menuBar()->addMenu("&Table");
  actEmptyTable = mnuTable->addAction("&Empty table");
  connect(actEmptyTable, &QAction::triggered, this, Slot(prompts_, this, [this] {
            QMdiSubWindow* sub = mdi_->activeSubWindow();
            if (auto* form = sub ? qobject_cast<TTableDataForm*>(sub->widget()) : nullptr) form->EmptyTable();
          }));

  actExportCsv = mnuTable->addAction("Export to &CSV file");
  connect(actExportCsv, &QAction::triggered, this, Slot(prompts_, this, [this] {
            QMdiSubWindow* sub = mdi_->activeSubWindow();
            if (auto* form = sub ? qobject_cast<TTableDataForm*>(sub->widget()) : nullptr)
              ExportTableCsv(QString::fromStdString(form->Table().TableName()));
          }));

  // The open windows: close the active one (Ctrl+F4), arrange them, go to one.
  mnuWindow = menuBar()->addMenu("&Window");
  actCloseWindow = mnuWindow->addAction("&Close window");
  actCloseWindow->setShortcut(QKeySequence("Ctrl+F4"));
  actCloseWindow->setShortcutContext(Qt::WindowShortcut);
  connect(actCloseWindow, &QAction::triggered, this, [this] { mdi_->closeActiveSubWindow(); });
  QAction* cascade = mnuWindow->addAction("C&ascade");
  connect(cascade, &QAction::triggered, mdi_, &QMdiArea::cascadeSubWindows);
  QAction* tile = mnuWindow->addAction("&Tile");
  connect(tile, &QAction::triggered, mdi_, &QMdiArea::tileSubWindows);
  connect(mnuWindow, &QMenu::aboutToShow, this, [this] { UpdateWindowMenu(); });
  UpdateWindowMenu();

  mnuHelp = menuBar()->addMenu("&Help");
  actHelp = add(mnuHelp, "&Vrk help", &TMainEditorForm::ShowHelp);
  mnuHelp->addSeparator();
  actAbout = add(mnuHelp, "&About", &TMainEditorForm::About);

  QToolBar* tools = addToolBar("Tools");
  tools->setMovable(false);
  tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto button = [&](const char* Hint, QAction* Command) {
    QAction* a = tools->addAction(QString::fromUtf8(Hint));
    a->setToolTip(QString::fromUtf8(Hint));
    connect(a, &QAction::triggered, Command, &QAction::trigger);
    return a;
  };
  btnOpenExclusive = button("Open exclusive", actOpenExclusive);
  btnDisconnect = button("Disconnect", actClose);
  btnOpenShared = button("Open shared", actOpenShared);
  btnNewDatabase = button("New database", actNew);
}

void TMainEditorForm::BuildPanels() {
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(mdi_, 1);
  pnlProgress = new QFrame;
  pnlProgress->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* row = new QHBoxLayout(pnlProgress);
  row->setContentsMargins(4, 2, 4, 2);
  lblProgressCaption = new QLabel;
  lblProgressCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lblPercent = new QLabel("0% ");
  lblPercent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  pbProgress = new QProgressBar;
  pbProgress->setRange(0, 100);
  pbProgress->setTextVisible(false);
  pbProgress->setFixedWidth(200);
  row->addWidget(lblProgressCaption, 1);
  row->addWidget(lblPercent);
  row->addWidget(pbProgress);
  pnlProgress->hide();
  layout->addWidget(pnlProgress);
  setCentralWidget(central);

  const int widths[5] = {140, 120, 120, 160, 50};
  for (int i = 0; i < 5; ++i) {
    StatusPanels[i] = new QLabel;
    StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusPanels[i]->setFixedWidth(widths[i]);
    statusBar()->addWidget(StatusPanels[i]);
  }
}

// --- Services -------------------------------------------------------------------------------------

bool TMainEditorForm::IsConnected() const { return database_ && database_->Connected(); }

QMdiSubWindow* TMainEditorForm::AddChild(QWidget* Child) {
  QMdiSubWindow* sub = mdi_->addSubWindow(Child);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  // Ctrl+F4 is the Window menu's (it also reaches a window whose own menu is not focused).
  if (QMenu* system = sub->systemMenu())
    for (QAction* a : system->actions())
      if (a->shortcut() == QKeySequence("Ctrl+F4")) a->setShortcut({});
  sub->show();
  return sub;
}

TOpenDataBaseForm* TMainEditorForm::FindOpenDatabaseForm() const {
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (auto* form = qobject_cast<TOpenDataBaseForm*>(sub->widget()); form && !sub->isHidden()) return form;
  return nullptr;
}

TTableDataForm* TMainEditorForm::FindTableDataForm(const QString& TableName) const {
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (auto* form = qobject_cast<TTableDataForm*>(sub->widget());
        form && !sub->isHidden() && form->windowTitle() == TableName)
      return form;
  return nullptr;
}

bool TMainEditorForm::CloseChildWindows(QWidget* Closing) {
  closingChildren_ = true;
  TFinally clear([this] { closingChildren_ = false; });
  bool all = true;
  for (QMdiSubWindow* sub : mdi_->subWindowList()) {
    if (sub->isHidden() || sub->widget() == Closing) continue;
    if (!sub->close()) all = false;
  }
  UpdateTableMenu();
  return all;
}

void TMainEditorForm::CheckActiveTransaction() {
  if (!IsConnected() || !database_->InTransaction()) return;
  if (prompts_.Confirm(texts::SActiveTransaction, plat::ui::TMsgKind::Confirmation, this))
    CommitTransaction();
  else
    RollbackTransaction();
}

bool TMainEditorForm::Disconnect(QWidget* Closing) {
  CheckActiveTransaction();
  if (!CloseChildWindows(Closing)) return false;
  database_->Disconnect();
  UpdateDatabaseControls();
  return true;
}

void TMainEditorForm::OpenDatabase(const QString& FileName, bool Exclusive, bool ReadOnly) {
  CheckActiveTransaction();
  if (!CloseChildWindows()) plat::data::Abort();
  // The status bar follows the connection also when a step below fails.
  TFinally update([this] { UpdateDatabaseControls(); });
  database_->Disconnect();
  database_->SetExclusive(Exclusive);
  database_->SetReadOnly(ReadOnly);
  const QFileInfo info(FileName);
  database_->SetDirectory(S(info.absolutePath()));
  database_->SetDataBaseName(S(info.fileName()));
  ApplySecuritySettings();
  closedReason_.clear();
  try {
    database_->Connect();
    // A damaged file is said at once, not found out at some record later.
    if (!database_->OpenWarning().empty()) prompts_.Message(texts::SOpenDamaged + Q(database_->OpenWarning()), this);
    ShowOpenDatabaseForm();
    folders_.AddRecent(info.absoluteFilePath());
    UpdateRecentMenu();
  } catch (const std::exception& e) {
    // Open with its tables listed, or closed with the reason in the status bar: never half open.
    closedReason_ = QString::fromUtf8(e.what());
    CloseChildWindows();
    try {
      database_->Disconnect();
    } catch (...) {
    }
    throw;
  }
}

void TMainEditorForm::ShowOpenDatabaseForm() {
  auto* form = new TOpenDataBaseForm(*this);
  QMdiSubWindow* sub = AddChild(form);
  try {
    form->Setup(database_.get());
  } catch (...) {
    sub->close();
    throw;
  }
}

TTableDataForm* TMainEditorForm::ShowTableData(const QString& TableName) {
  if (TTableDataForm* form = FindTableDataForm(TableName)) {
    mdi_->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(form->parentWidget()));
    return form;
  }
  // A table that cannot be opened leaves no window behind.
  auto form = std::make_unique<TTableDataForm>(*this);
  form->Setup(TableName, database_.get());
  TTableDataForm* shown = form.release();
  AddChild(shown);
  UpdateTableMenu();
  return shown;
}

QWidget* TMainEditorForm::ShowQueryWindow(const QString& Name, const QStringList* Lines) {
  return CreateQueryWindow(*this, Name, Lines);
}

void TMainEditorForm::EditTableStructure(TVrkTable* Table, int Mode) {
  TTableEditorForm editor(*this, this);
  uint32_t nextAutoInc = 1;
  int32_t blobSize = 512;
  std::unique_ptr<TVrkTable> owned;
  TVrkTable* table = Table;
  if (Mode == 1) {
    owned = std::make_unique<TVrkTable>();
    table = owned.get();
    table->SetDataBase(database_.get());
  } else if (table) {
    table->SetDataBase(database_.get());
    if (Mode == 2) {
      table->SetOnUpdateProgress([this](int Percent, bool& Cancel) { UpdateProgress(Percent, Cancel); });
      lblProgressCaption->setText(texts::SRestructuring + Q(table->TableName()));
      pbProgress->setValue(0);
      lblPercent->clear();
      if (FindTableDataForm(Q(table->TableName())) || !database_->Exclusive())
        plat::data::DatabaseError(texts::SCannotRestructure);
    }
    table->Open();
    nextAutoInc = table->GetNextAutoIncValue();
    blobSize = table->DefaultBlobSize();
    if (Mode == 2) table->Close();
  }
  TFinally after([&] {
    if (table) table->SetOnUpdateProgress(nullptr);
    if (TOpenDataBaseForm* form = FindOpenDatabaseForm()) form->RefreshTableList();
  });
  editor.SetSourceTable(table);
  editor.LoadDefinitions(nextAutoInc, blobSize, &table->IndexDefs(), &table->FieldDefs());
  editor.SetMode(Mode);
  prompts_.Exec(editor);
}

void TMainEditorForm::DeleteDatabaseTable(const QString& TableName) {
  if (!FindTableDataForm(TableName) && database_->Exclusive()) {
    database_->DeleteTable(S(TableName), false);
    prompts_.Message(texts::STableDeleted1 + TableName + texts::STableDeleted2, this);
  } else {
    plat::data::DatabaseError(texts::SCannotDelete);
  }
}

bool TMainEditorForm::PickTableFromDatabase(TVrkDataBase*& Database, std::unique_ptr<TVrkDataBase>& Owned,
                                            QString& TableName) {
  auto picker = std::make_unique<TVrkDataBase>();
  TOpenDataBaseDialog dialog(*this, this);
  dialog.Form()->SetupPicker(database_.get(), picker.get());
  Database = nullptr;
  Owned.reset();
  TableName.clear();
  if (prompts_.Exec(dialog) == QDialog::Accepted) {
    TableName = dialog.Form()->SelectedTable();
    if (!TableName.isEmpty()) {
      Database = dialog.Form()->ShownDatabase();
      if (Database == picker.get()) Owned = std::move(picker);
    }
  }
  if (picker && picker->Connected()) picker->Disconnect();
  return true;
}

void TMainEditorForm::UpdateProgress(int PercentDone, bool& Cancel) {
  (void)Cancel;
  lblPercent->setText(QString::number(PercentDone) + "%");
  pbProgress->setValue(PercentDone);
  pbProgress->repaint();
  plat::ui::ProcessMessages();
}

void TMainEditorForm::ShowProgressPanel(const QString& Caption) {
  if (!Caption.isNull()) {
    lblProgressCaption->setText(Caption);
    lblPercent->clear();
    pbProgress->setValue(0);
  }
  pnlProgress->show();
  statusBar()->hide();
}

void TMainEditorForm::HideProgressPanel() {
  pnlProgress->hide();
  statusBar()->show();
}

void TMainEditorForm::UpdateWindowMenu() {
  // The fixed commands first, then one entry per open window.
  const QList<QAction*> actions = mnuWindow->actions();
  for (qsizetype i = 3; i < actions.size(); ++i) {
    mnuWindow->removeAction(actions[i]);
    delete actions[i];
  }
  const QList<QMdiSubWindow*> windows = mdi_->subWindowList();
  if (windows.isEmpty()) return;
  mnuWindow->addSeparator();
  for (qsizetype i = 0; i < windows.size(); ++i) {
    QMdiSubWindow* sub = windows[i];
    QAction* a = mnuWindow->addAction((i < 9 ? "&" + QString::number(i + 1) + " " : QString()) + sub->windowTitle());
    a->setCheckable(true);
    a->setChecked(sub == mdi_->activeSubWindow());
    connect(a, &QAction::triggered, this, [this, sub] {
      if (mdi_->subWindowList().contains(sub)) mdi_->setActiveSubWindow(sub);
    });
  }
}

void TMainEditorForm::UpdateTableMenu() {
  QMdiSubWindow* sub = mdi_->activeSubWindow();
  const bool dataWindow = sub && !sub->isHidden() && qobject_cast<TTableDataForm*>(sub->widget());
  mnuTable->menuAction()->setVisible(dataWindow);
}

void TMainEditorForm::UpdateDatabaseControls() noexcept {
  const bool connected = IsConnected();
  const bool writable = connected && !database_->ReadOnly();
  const bool security = connected && database_->UseSecurity();
  folders_.SetDatabaseFolder(connected ? Q(database_->Directory()) : QString());
  actLock->setEnabled(writable);
  actUnlock->setEnabled(writable);
  actImport->setEnabled(writable);
  actImportCsv->setEnabled(writable && IsConnected());
  actProperties->setEnabled(connected);
  actStartTransaction->setEnabled(writable);
  actCommit->setEnabled(writable);
  actRollback->setEnabled(writable);
  actInTransaction->setEnabled(writable);
  actSecurity->setEnabled(security);
  bool editGroups = false;
  if (security) {
    // Also runs while a failed command unwinds: a failing question counts as no.
    try {
      sarnov::TSecurityManager& sm = database_->SecurityManager();
      editGroups = sm.IsAdministrator() || sm.HasSystemPrivilege(sarnov::spEditGroups);
    } catch (...) {
      editGroups = false;
    }
  }
  actGroups->setEnabled(security && editGroups);
  actChangePassword->setEnabled(security);
  actPrivileges->setEnabled(security);
  for (int i = 0; i < 5; ++i) StatusPanels[i]->setText(StatusText(i));
}

QString TMainEditorForm::StatusText(int Panel) const {
  const bool connected = IsConnected();
  switch (Panel) {
    case 0:
      return Q(database_->DataBaseName());
    case 1:
      if (connected) return texts::SConnected;
      return closedReason_.isEmpty() ? QString(texts::SNotConnected) : texts::SClosedBecause + closedReason_;
    case 2:
      return !connected ? QString() : database_->Exclusive() ? texts::SExclusive : texts::SShared;
    case 3:
      return !connected ? QString() : database_->ReadOnly() ? texts::SReadOnly : texts::SReadWrite;
    case 4:
      return connected && database_->UseSecurity() && database_->SecurityManager().LoggedOn()
                 ? Q(database_->SecurityManager().CurrentUser())
                 : QString();
  }
  return {};
}

// --- Commands -------------------------------------------------------------------------------------

void TMainEditorForm::OpenWithDialog(bool Exclusive, bool ReadOnly) {
  const std::optional<QString> file =
      prompts_.OpenFile({QString(), texts::SVrkFilter, folders_.Start(), QString()}, this);
  if (!file) return;
  folders_.Used(*file);
  OpenDatabase(*file, Exclusive, ReadOnly);
}

void TMainEditorForm::UpdateRecentMenu() {
  mnuRecent->clear();
  const QStringList files = folders_.Recent();
  for (int i = 0; i < files.size(); ++i) {
    const QString file = files[i];
    QAction* a = mnuRecent->addAction("&" + QString::number(i + 1) + " " + file);
    connect(a, &QAction::triggered, this, Slot(prompts_, this, [this, file] {
              if (!QFileInfo::exists(file)) {
                folders_.RemoveRecent(file);
                UpdateRecentMenu();
                plat::data::DatabaseError("The database " + S(file) + " no longer exists");
              }
              OpenDatabase(file, false, false);
            }));
  }
  mnuRecent->setEnabled(!files.isEmpty());
}

void TMainEditorForm::CloseDatabase() {
  closedReason_.clear();
  CheckActiveTransaction();
  if (!CloseChildWindows()) plat::data::Abort();
  database_->Disconnect();
  UpdateDatabaseControls();
}

void TMainEditorForm::NewDatabase() {
  TDBPropertiesForm form(prompts_, this);
  TFinally update([this] { UpdateDatabaseControls(); });
  form.ebDBName->clear();
  form.ebOwner->setText(Q(sarnov::GetWindowsUserName()));
  form.ebVersion->setText(texts::SNewVersion);
  form.ebDateCreated->setText(QLocale().toString(QDate::currentDate(), QLocale::ShortFormat));
  form.cbDefaultSort->clear();
  form.cbDefaultSort->addItems({texts::SAnsiSort, texts::SAsciiSort});
  form.cbDefaultSort->setCurrentIndex(0);
  form.SetReadOnlyMode(false);
  if (prompts_.Exec(form) != QDialog::Accepted) return;

  const QFileInfo entered(form.ebDBName->text());
  const QString base = entered.suffix().isEmpty() ? entered.fileName() : entered.completeBaseName();
  const std::optional<QString> file =
      prompts_.SaveFile({QString(), texts::SVrkFilter, folders_.Start(), base + ".vrk"}, this);
  if (!file) return;
  folders_.Used(*file);
  if (QFileInfo::exists(*file) &&
      !prompts_.ConfirmLoss(texts::SDatabaseExists1 + *file + texts::SDatabaseExists2, plat::ui::TMsgKind::Confirmation,
                        this))
    return;

  CheckActiveTransaction();
  if (!CloseChildWindows()) plat::data::Abort();
  database_->Disconnect();
  database_->SetDataBaseName(S(QFileInfo(*file).absoluteFilePath()));
  database_->SetOwnerName(S(form.ebOwner->text()));
  database_->SetDefaultSortOrder(static_cast<sarnov::TSortOrder>(std::max(0, form.cbDefaultSort->currentIndex())));
  database_->SetUseEncryption(form.cbEncryption->isChecked());
  database_->SetUseSecurity(form.cbPasswordAccess->isChecked());
  if (form.ebMasterKey1->text() != form.ebMasterKey2->text()) plat::data::DatabaseError(texts::SKeysDoNotMatch);
  if (database_->UseEncryption()) database_->SetMasterKey(S(form.ebMasterKey1->text()));
  database_->CreateDatabase();
  // The logon that follows is the first one: say whom it is for.
  if (database_->UseSecurity()) prompts_.Message(texts::SFirstUser, this);
  ApplySecuritySettings();
  database_->Connect();
  ShowOpenDatabaseForm();
}

void TMainEditorForm::ApplySecuritySettings() {
  const char* value = std::getenv(texts::SAdminPasswordVariable);
  database_->SecurityManager().InitialAdminPassword = value && *value ? std::string(value) : defaultAdminPassword_;
}

void TMainEditorForm::LockDatabase() { database_->SetHeaderLock(true); }
void TMainEditorForm::UnlockDatabase() { database_->SetHeaderLock(false); }

void TMainEditorForm::ImportTables() {
  // The import closes every window: SQL typed into a query window would go without a word.
  bool typedSql = false;
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (auto* query = qobject_cast<TQueryForm*>(sub->widget()); query && !query->pmSQL->toPlainText().trimmed().isEmpty())
      typedSql = true;
  if (typedSql && !prompts_.ConfirmLoss(texts::SImportClosesQueries, plat::ui::TMsgKind::Warning, this)) return;
  if (!CloseChildWindows()) plat::data::Abort();
  if (!database_->Connected()) {
    ApplySecuritySettings();
    database_->Connect();
  }
  UpdateDatabaseControls();
  if (RunImportWindow(*this)) ShowOpenDatabaseForm();
}

void TMainEditorForm::ImportCsv() {
  if (!IsConnected()) return;
  TCsvImportForm form(*database_, prompts_, this);
  form.Directory = folders_.Start();
  prompts_.Exec(form);
  if (TOpenDataBaseForm* list = FindOpenDatabaseForm()) list->RefreshTableList();
}

void TMainEditorForm::ExportTableCsv(const QString& TableName) {
  plat::ui::TFileRequest request;
  request.Filter = "CSV files (*.csv)|*.csv|All files (*.*)|*.*";
  request.Directory = folders_.Start();
  request.FileName = TableName + ".csv";
  const std::optional<QString> file = prompts_.SaveFile(request, this);
  if (!file) return;
  folders_.Used(*file);
  if (QFileInfo::exists(*file) &&
      !prompts_.ConfirmLoss(texts::SFileExists1 + *file + texts::SFileExists2, plat::ui::TMsgKind::Confirmation, this))
    return;
  // A table of its own: the data window's place, range and filter stay as they are.
  sarnov::TVrkTable table;
  table.SetDataBase(database_.get());
  table.SetTableName(S(TableName));
  table.SetReadOnly(true);
  table.Open();
  const int records = ExportCsv(table, *file);
  table.Close();
  prompts_.Message(QString::number(records) + " records written to " + *file, this);
}

void TMainEditorForm::ShowProperties() {
  if (!IsConnected()) return;
  TDBPropertiesForm form(prompts_, this);
  form.ebDBName->setText(Q(database_->DataBaseName()));
  form.ebOwner->setText(Q(database_->OwnerName()));
  form.ebVersion->setText(Q(database_->Version()));
  form.ebDateCreated->setText(ShortDateText(database_->DateCreated()));
  form.cbDefaultSort->clear();
  form.cbDefaultSort->addItems({texts::SAnsiSort, texts::SAsciiSort});
  form.cbDefaultSort->setCurrentIndex(static_cast<int>(database_->DefaultSortOrder()));
  form.cbEncryption->setChecked(database_->UseEncryption());
  form.cbPasswordAccess->setChecked(database_->UseSecurity());
  // The key itself never enters a widget: a placeholder shows that there is one.
  const QString placeholder = database_->MasterKey().empty() ? QString() : QString(8, QChar('*'));
  form.ebMasterKey1->setText(placeholder);
  form.ebMasterKey2->setText(placeholder);
  form.SetReadOnlyMode(true);
  form.ebMasterKey1->setText(placeholder);
  form.ebMasterKey2->setText(placeholder);
  prompts_.Exec(form);
}

void TMainEditorForm::StartTransaction() { database_->StartTransaction(); }

void TMainEditorForm::CommitTransaction() {
  database_->Commit();
  prompts_.Message(texts::STransactionCommitted, this);
}

void TMainEditorForm::RollbackTransaction() {
  database_->Rollback();
  prompts_.Message(texts::STransactionCanceled, this);
}

void TMainEditorForm::ViewLog() { RunLogViewer(*this); }

void TMainEditorForm::RebuildDatabase() {
  if (database_->Connected()) {
    prompts_.Message(texts::SRebuildConnected, this);
    return;
  }
  const std::optional<QString> file = prompts_.OpenFile({QString(), texts::SVrkFilter, QString(), QString()}, this);
  if (!file) return;
  database_->SetDataBaseName(S(QFileInfo(*file).absoluteFilePath()));
  database_->OnUpdateProgress = [this](int Percent, bool& Cancel) { UpdateProgress(Percent, Cancel); };
  ShowProgressPanel(texts::SRebuilding);
  // What the rebuild lost, and the files it left or removed.
  auto details = [this] {
    const sarnov::TVrkDataBase::TRebuildReport& r = database_->LastRebuildReport();
    QStringList lines;
    if (r.Replaced && r.Lost > 0) lines << texts::SRebuildLost1 + QString::number(r.Lost);
    for (const auto& t : r.Tables)
      lines << (t.Lost < 0 ? QString(texts::SRebuildTableUnreadable).arg(Q(t.Name))
                           : QString(texts::SRebuildTable).arg(Q(t.Name)).arg(t.Copied).arg(t.Lost).arg(t.Errors));
    for (const auto& f : r.Files) lines << Q(f);
    return lines.join('\n');
  };
  try {
    // A failed rebuild gives back the status bar and the cursor as a finished one does.
    plat::ui::TWaitCursor wait;
    TFinally restore([this] { HideProgressPanel(); });
    database_->RebuildDatabase();
  } catch (...) {
    const QString text = plat::ui::ExceptionText(std::current_exception());
    if (text.isEmpty()) throw;  // an abort says nothing
    const QString more = details();
    prompts_.Error(text + (more.isEmpty() ? QString() : "\n\n" + more), this);
    return;
  }
  const QString more = details();
  prompts_.Message(texts::SRebuilt + (more.isEmpty() ? QString() : "\n\n" + more), this);
}

void TMainEditorForm::CopyDatabase() {
  const std::optional<QString> entered = prompts_.Input(texts::SCopyTitle, texts::SCopyPrompt, QString(), this);
  if (!entered) return;
  QString name = *entered;
  if (!name.contains('/')) name = Q(database_->Directory()) + name;
  if (QFileInfo::exists(name)) {
    if (!prompts_.ConfirmLoss(texts::SFileExists1 + name + texts::SFileExists2, plat::ui::TMsgKind::Confirmation, this))
      return;
    database_->CopyDatabase(S(name), true);
  } else {
    database_->CopyDatabase(S(name), false);
  }
  prompts_.Message(texts::SCopied, this);
}

void TMainEditorForm::ManageGroups() { RunGroupManager(*this); }
void TMainEditorForm::ChangePassword() { RunChangePassword(*this); }
void TMainEditorForm::CurrentPrivileges() { RunCurrentPrivileges(*this); }

void TMainEditorForm::ShowHelp() {
  const QString page = QDir::toNativeSeparators(QFileInfo(HelpFile).absoluteFilePath());
  if (!QFileInfo::exists(HelpFile)) {
    prompts_.Error(texts::SHelpMissing + page, this);
    return;
  }
  QUrl url = QUrl::fromLocalFile(HelpFile);
  url.setFragment("10");
  // Without a desktop browser the page can still be opened by hand: say where it is.
  if (!OpenUrl || !OpenUrl(url)) prompts_.Message(texts::SHelpNoBrowser + page, this);
}

void TMainEditorForm::About() {
  TVrkDataBase temporary;
  prompts_.Message(texts::SAbout1 + Q(temporary.Version()) + "\n" + texts::SAbout2 + "\n", this);
}

void TMainEditorForm::closeEvent(QCloseEvent* Event) {
  if (!CloseChildWindows()) {
    Event->ignore();
    return;
  }
  Event->accept();
}

}  // namespace brenwick
