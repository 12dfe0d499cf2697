#include "editor/OpenDataBaseForm.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>
#include <QVBoxLayout>

#include <memory>
#include <vector>

#include "editor/EditorSlot.h"
#include "editor/EditorTexts.h"
#include "editor/MainEditorForm.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkDataSet.h"
#include "engine/access/vrkTable.h"
#include "platform/data/DataSetTypes.h"
#include "platform/data/DatabaseError.h"
#include "platform/ui/ErrorGuard.h"
#include "platform/ui/Prompts.h"

namespace brenwick {


using sarnov::TVrkDataBase;

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

// The canonical form of a path (the path itself when it does not exist).
QString Canonical(const QString& Path) {
  const QString c = QFileInfo(Path).canonicalFilePath();
  return c.isEmpty() ? QFileInfo(Path).absoluteFilePath() : c;
}

}  // namespace

TOpenDataBaseForm::TOpenDataBaseForm(TMainEditorForm& Main, QWidget* Parent) : QWidget(Parent), main_(Main) {
  setWindowTitle(texts::SDatabaseCaption);
  plat::ui::Prompts& p = main_.Prompts();
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Database:"));
  stDBName = new QLabel;
  stDBName->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  stDBName->setMinimumWidth(260);
  stDBName->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  top->addWidget(stDBName, 1);
  btnBrowse = new QPushButton("&Browse");
  btnBrowse->hide();
  top->addWidget(btnBrowse);

  PageControl1 = new QTabWidget;
  auto* tables = new QWidget;
  auto* tablesLayout = new QHBoxLayout(tables);
  ListView1 = new QListWidget;
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  tablesLayout->addWidget(ListView1, 1);
  auto* tableButtons = new QVBoxLayout;
  btnOpen = new QPushButton("&Open Table");
  btnNew = new QPushButton("&New Table");
  btnViewStructure = new QPushButton("&View Structure");
  btnDelete = new QPushButton("&Delete Table");
  btnRestructure = new QPushButton("&Restructure");
  btnRename = new QPushButton("R&ename table");
  btnClose = new QPushButton("&Close database");
  for (QPushButton* b : {btnOpen, btnNew, btnViewStructure, btnDelete, btnRestructure, btnRename, btnClose})
    tableButtons->addWidget(b);
  tableButtons->addStretch(1);
  tablesLayout->addLayout(tableButtons);
  PageControl1->addTab(tables, "Tables");
  auto* queries = new QWidget;
  auto* queryButtons = new QVBoxLayout(queries);
  btnOpenQuery = new QPushButton("&Open Query");
  btnNewQuery = new QPushButton("&New Query");
  queryButtons->addWidget(btnOpenQuery);
  queryButtons->addWidget(btnNewQuery);
  queryButtons->addStretch(1);
  PageControl1->addTab(queries, "Queries");
  PageControl1->setCurrentIndex(0);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(PageControl1, 1);

  auto bind = [&](QPushButton* B, void (TOpenDataBaseForm::*Command)()) {
    connect(B, &QPushButton::clicked, this, Slot(p, this, [this, Command] { (this->*Command)(); }));
  };
  bind(btnOpen, &TOpenDataBaseForm::OpenTable);
  bind(btnNew, &TOpenDataBaseForm::NewTable);
  bind(btnViewStructure, &TOpenDataBaseForm::ViewStructure);
  bind(btnDelete, &TOpenDataBaseForm::DeleteTable);
  bind(btnRestructure, &TOpenDataBaseForm::Restructure);
  bind(btnRename, &TOpenDataBaseForm::RenameTable);
  bind(btnClose, &TOpenDataBaseForm::CloseDatabase);
  bind(btnOpenQuery, &TOpenDataBaseForm::OpenQuery);
  bind(btnNewQuery, &TOpenDataBaseForm::NewQuery);
  bind(btnBrowse, &TOpenDataBaseForm::Browse);
  connect(ListView1, &QListWidget::itemDoubleClicked, this,
          Slot(p, this, [this] { OpenTable(); }));
}

void TOpenDataBaseForm::Setup(TVrkDataBase* Database) {
  ShowDatabase(Database);
  mainDb_ = Database;
  for (QPushButton* b : {btnNew, btnDelete, btnViewStructure, btnRestructure}) b->setVisible(true);
  btnBrowse->setVisible(false);
  pickerMode_ = false;
  pickerDb_ = nullptr;
}

void TOpenDataBaseForm::SetupPicker(TVrkDataBase* Database, TVrkDataBase* PickerDatabase) {
  ShowDatabase(Database);
  mainDb_ = Database;
  for (QPushButton* b : {btnNew, btnDelete, btnViewStructure, btnRestructure}) b->setVisible(false);
  btnBrowse->setVisible(true);
  pickerMode_ = true;
  pickerDb_ = PickerDatabase;
}

void TOpenDataBaseForm::ShowDatabase(TVrkDataBase* Database) {
  shown_ = Database;
  stDBName->setText(ShortenPath(stDBName->contentsRect().width(), Q(Database->DataBaseName())));
  RefreshTableList();
  const bool writable = !Database->ReadOnly();
  btnDelete->setEnabled(Database->Exclusive() && writable);
  btnRestructure->setEnabled(Database->Exclusive() && writable);
  btnRename->setEnabled(Database->Exclusive() && writable);
  btnNew->setEnabled(writable);
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
    sub->resize(500, 330);
  else if (QWidget* w = window(); w != this)
    w->resize(500, 330);
  else
    resize(500, 330);
}

void TOpenDataBaseForm::RefreshTableList() {
  std::vector<std::string> names;
  if (shown_ && shown_->Connected()) shown_->GetTableNames(names, false);
  QStringList list;
  for (const std::string& n : names) list << Q(n);
  FillTableList(list);
}

void TOpenDataBaseForm::FillTableList(const QStringList& Names) {
  ListView1->clear();
  for (const QString& n : Names) ListView1->addItem(n);
  if (ListView1->selectedItems().isEmpty() && ListView1->count() > 0) ListView1->setCurrentRow(0);
}

QString TOpenDataBaseForm::ShortenPath(int MaxWidth, const QString& Path) const {
  if (fontMetrics().horizontalAdvance(Path) < MaxWidth - 4) return Path;
  return "/.../" + QFileInfo(Path).fileName();
}

QString TOpenDataBaseForm::SelectedTable() const {
  const QList<QListWidgetItem*> items = ListView1->selectedItems();
  return items.isEmpty() ? QString() : items.first()->text();
}

void TOpenDataBaseForm::OpenTable() {
  if (pickerMode_) {
    emit PickerClosed(true);
    return;
  }
  const QString name = SelectedTable();
  if (name.isEmpty()) plat::data::Abort();
  main_.ShowTableData(name);
}

void TOpenDataBaseForm::NewTable() { main_.EditTableStructure(nullptr, 1); }

void TOpenDataBaseForm::EditStructure(int Mode) {
  const QString name = SelectedTable();
  if (name.isEmpty()) plat::data::Abort();
  sarnov::TVrkTable table;
  table.SetTableName(name.toStdString());
  main_.EditTableStructure(&table, Mode);
}

void TOpenDataBaseForm::DeleteTable() {
  const QString name = SelectedTable();
  if (name.isEmpty()) plat::data::Abort();
  struct TRefresh {
    TOpenDataBaseForm* Form;
    ~TRefresh() { Form->RefreshTableList(); }
  } refresh{this};
  if (main_.Prompts().ConfirmLoss(texts::SConfirmDeleteTable + name + texts::SAllDataLost, plat::ui::TMsgKind::Warning,
                              this))
    main_.DeleteDatabaseTable(name);
}

void TOpenDataBaseForm::RenameTable() {
  const QString name = SelectedTable();
  if (name.isEmpty()) plat::data::Abort();
  const std::optional<QString> entered =
      main_.Prompts().Input(texts::SRenameTitle, texts::SRenamePrompt + name, QString(), this);
  if (!entered) return;
  if (entered->size() > sarnov::kMaxNameLength)
    plat::data::DatabaseError(std::string(texts::STableNameTooLong1) + std::to_string(sarnov::kMaxNameLength) +
                              texts::STableNameTooLong2);
  struct TRefresh {
    TOpenDataBaseForm* Form;
    ~TRefresh() { Form->RefreshTableList(); }
  } refresh{this};
  shown_->RenameTable(name.toStdString(), entered->toStdString());
}

void TOpenDataBaseForm::CloseDatabase() {
  if (pickerMode_) {
    emit PickerClosed(false);
    return;
  }
  main_.CloseDatabase();
}

void TOpenDataBaseForm::NewQuery() { main_.ShowQueryWindow(QString(), nullptr); }

void TOpenDataBaseForm::OpenQuery() {
  const std::optional<QString> file =
      main_.Prompts().OpenFile({QString(), texts::SSqlFilter, main_.Folders().Start(), QString()}, this);
  if (!file) return;
  main_.Folders().Used(*file);
  QFile f(*file);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
    plat::data::DatabaseError("Cannot open file " + file->toStdString() + ": " + f.errorString().toStdString());
  QStringList lines;
  QTextStream in(&f);
  while (!in.atEnd()) lines << in.readLine();
  main_.ShowQueryWindow(QString(), &lines);
}

void TOpenDataBaseForm::Browse() {
  if (!pickerMode_ || !pickerDb_) return;
  const std::optional<QString> file =
      main_.Prompts().OpenFile({QString(), texts::SVrkDatabasesFilter, main_.Folders().Start(), QString()}, this);
  if (!file) return;
  main_.Folders().Used(*file);
  // The same file (by canonical path: names are case-sensitive and links may point at it)
  // shows the main database again.
  if (mainDb_ && Canonical(*file) == Canonical(Q(mainDb_->Directory() + mainDb_->DataBaseName()))) {
    ShowDatabase(mainDb_);
    return;
  }
  const std::string oldDir = pickerDb_->Directory(), oldName = pickerDb_->DataBaseName();
  const bool wasConnected = pickerDb_->Connected();
  pickerDb_->Disconnect();
  try {
    pickerDb_->SetReadOnly(true);
    const QFileInfo info(*file);
    pickerDb_->SetDirectory(info.absolutePath().toStdString());
    pickerDb_->SetDataBaseName(info.fileName().toStdString());
    pickerDb_->Connect();
  } catch (...) {
    pickerDb_->Disconnect();
    pickerDb_->SetDirectory(oldDir);
    pickerDb_->SetDataBaseName(oldName);
    if (wasConnected) pickerDb_->Connect();
    throw;
  }
  ShowDatabase(pickerDb_);
}

void TOpenDataBaseForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  ListView1->setFocus();
}

void TOpenDataBaseForm::closeEvent(QCloseEvent* Event) {
  if (!pickerMode_ && main_.IsConnected() && !main_.ClosingChildren()) {
    bool done = false;
    plat::ui::Guard(main_.Prompts(), this, [&] { done = main_.Disconnect(this); });
    // A child that would not close keeps the database, and this window, open.
    if (!done) {
      Event->ignore();
      return;
    }
  }
  Event->accept();
}

TOpenDataBaseDialog::TOpenDataBaseDialog(TMainEditorForm& Main, QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(texts::SDatabaseCaption);
  form_ = new TOpenDataBaseForm(Main, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(form_);
  connect(form_, &TOpenDataBaseForm::PickerClosed, this, [this](bool Accepted) {
    done(Accepted ? QDialog::Accepted : QDialog::Rejected);
  });
}

}  // namespace brenwick
