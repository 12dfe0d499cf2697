#include "editor/QueryForm.h"

#include <QFileInfo>
#include <QShortcut>

#include "editor/CsvExport.h"
#include "editor/FolderMemory.h"

#include <algorithm>
#include <chrono>

#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QVBoxLayout>

#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "platform/data/DataLink.h"
#include "platform/ui/DatasetTableModel.h"
#include "platform/ui/ErrorGuard.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/WaitCursor.h"

namespace brenwick {

namespace {

constexpr const char* SQueryCaption = "Sarnov Query";
constexpr const char* SQueryCompleted = "Query completed";
constexpr const char* STextFilter = "SQL files (*.sql)|*.sql|Text files (*.txt)|*.txt|All files (*.*)|*.*";
// The statement kind of a SELECT.
constexpr int kSelectStatement = 2;

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::pair<int, int> SqlErrorPosition(const QString& Text) {
  static const QRegularExpression position(QStringLiteral(" Line (\\d+), Character (\\d+)"));
  const QRegularExpressionMatch match = position.match(Text);
  if (!match.hasMatch()) return {0, 0};
  return {match.captured(1).toInt(), match.captured(2).toInt()};
}

TQueryForm::TQueryForm(sarnov::TVrkDataBase& Database, plat::ui::Prompts& Prompts, const QStringList& Lines,
                       QWidget* Parent)
    : QWidget(Parent),
      prompts_(Prompts),
      query_(std::make_unique<sarnov::TVrkQuery>()),
      source_(std::make_unique<plat::data::TDataSource>()),
      clock_(SteadyMilliseconds) {
  setObjectName("QueryForm");
  setWindowTitle(SQueryCaption);
  resize(544, 375);

  PageControl = new QTabWidget(this);
  auto* sqlPage = new QWidget;
  auto* dataPage = new QWidget;
  PageControl->addTab(sqlPage, "SQL");
  PageControl->addTab(dataPage, "Data");

  btnNew = new QPushButton(sqlPage);
  btnNew->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
  btnNew->setToolTip("New");
  btnLoad = new QPushButton(sqlPage);
  btnLoad->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  btnLoad->setToolTip("Open exclusive");
  btnSave = new QPushButton(sqlPage);
  btnSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  // The save button has no action: shown disabled so nobody takes the text as saved.
  btnSave->setEnabled(false);
  cbRequestLive = new QCheckBox("Request Live Result", sqlPage);
  auto* maxLabel = new QLabel("Max Records in result set:", sqlPage);
  ebMaxRecords = new QLineEdit("0", sqlPage);
  ebMaxRecords->setMaximumWidth(60);
  maxLabel->setBuddy(ebMaxRecords);
  btnPrepare = new QPushButton(sqlPage);
  btnPrepare->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  btnPrepare->setToolTip("Prepare");
  btnOpenQuery = new QPushButton(sqlPage);
  btnOpenQuery->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  btnOpenQuery->setToolTip("Open Query");
  btnExportCsv = new QPushButton("Export CSV", sqlPage);
  btnExportCsv->setToolTip("Write the result's rows to a CSV file");
  btnExportCsv->setEnabled(false);
  pmSQL = new QPlainTextEdit(sqlPage);
  pmSQL->setObjectName("pmSQL");
  pmSQL->setLineWrapMode(QPlainTextEdit::NoWrap);

  auto* top = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{btnNew, btnLoad, btnSave, cbRequestLive, maxLabel, ebMaxRecords})
    top->addWidget(w);
  top->addStretch();
  top->addWidget(btnPrepare);
  top->addWidget(btnOpenQuery);
  top->addWidget(btnExportCsv);
  auto* sqlLayout = new QVBoxLayout(sqlPage);
  sqlLayout->addLayout(top);
  sqlLayout->addWidget(pmSQL, 1);

  grdData = new QTableView(dataPage);
  auto* dataLayout = new QVBoxLayout(dataPage);
  dataLayout->addWidget(grdData);
  source_->SetDataSet(query_.get());
  model_ = new plat::ui::DatasetTableModel(prompts_, this);
  model_->SetDataSource(source_.get());
  model_->AttachView(grdData);
  connect(model_, &plat::ui::DatasetTableModel::Notice, this, [this](const QString& Text) {
    StatusBar->showMessage(Text, 10000);
  });

  StatusBar = new QStatusBar(this);
  StatusBar->setSizeGripEnabled(false);
  const int widths[5] = {100, 100, 100, 100, 50};
  for (int i = 0; i < 5; ++i) {
    StatusPanels[static_cast<size_t>(i)] = new QLabel(StatusBar);
    StatusPanels[static_cast<size_t>(i)]->setMinimumWidth(widths[i]);
    StatusBar->addWidget(StatusPanels[static_cast<size_t>(i)], i == 4 ? 1 : 0);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(PageControl, 1);
  layout->addWidget(StatusBar);

  connect(btnNew, &QPushButton::clicked, this, [this] { pmSQL->clear(); });
  connect(btnLoad, &QPushButton::clicked, this, plat::ui::Guarded(prompts_, this, [this](auto&&...) { LoadFile(); }));
  connect(btnPrepare, &QPushButton::clicked, this, [this] { GuardedRun(true); });
  connect(btnOpenQuery, &QPushButton::clicked, this, [this] { GuardedRun(false); });
  // Ctrl+Return and F5 run the statement from the keyboard.
  for (const char* keys : {"Ctrl+Return", "Ctrl+Enter", "F5"}) {
    auto* run = new QShortcut(QKeySequence(keys), this);
    run->setContext(Qt::WidgetWithChildrenShortcut);
    connect(run, &QShortcut::activated, this, [this] { GuardedRun(false); });
  }
  connect(btnExportCsv, &QPushButton::clicked, this,
          plat::ui::Guarded(prompts_, this, [this](auto&&...) { ExportResult(); }));

  Setup(Database, Lines);
}

TQueryForm::~TQueryForm() {
  // The grid lets go of the query before the query goes.
  model_->SetDataSource(nullptr);
  source_->SetDataSet(nullptr);
  try {
    query_->Close();
    query_->SetDataBase(nullptr);
  } catch (...) {
  }
}

void TQueryForm::SetClock(TClock Clock) { clock_ = Clock ? std::move(Clock) : TClock(SteadyMilliseconds); }

void TQueryForm::Setup(sarnov::TVrkDataBase& Database, const QStringList& Lines) {
  query_->Close();
  query_->SetDataBase(&Database);
  pmSQL->clear();
  if (!Lines.isEmpty()) pmSQL->setPlainText(Lines.join('\n'));
  UpdateStatusBar();
}

void TQueryForm::Run(bool PrepareOnly) {
  plat::ui::TWaitCursor wait;
  if (query_->Active()) query_->Close();
  std::vector<std::string> lines;
  for (const QString& line : pmSQL->toPlainText().split('\n')) lines.push_back(line.toStdString());
  query_->SetSQL(lines);
  bool number = false;
  const int maxRecords = ebMaxRecords->text().trimmed().toInt(&number);
  query_->SetMaxRecords(number ? maxRecords : 0);
  query_->SetRequestLive(cbRequestLive->isChecked());

  int64_t start = clock_();
  query_->Prepare();
  const int64_t prepareTime = clock_() - start;
  int64_t executeTime = 0;
  if (!PrepareOnly) {
    start = clock_();
    if (query_->StatementType() == kSelectStatement) {
      query_->Open();
      executeTime = clock_() - start;
      PageControl->setCurrentIndex(1);
    } else {
      query_->ExecSQL();
      executeTime = clock_() - start;
      wait.Restore();
      prompts_.Message(SQueryCompleted, this);
    }
  }
  prepareTime_ = prepareTime;
  executeTime_ = executeTime;
  UpdateStatusBar();
  btnExportCsv->setEnabled(query_->Active());
}

void TQueryForm::ExportResult() {
  if (!query_->Active()) return;
  plat::ui::TFileRequest request;
  request.Filter = "CSV files (*.csv)|*.csv|All files (*.*)|*.*";
  request.FileName = "query.csv";
  if (Folders) request.Directory = Folders->Start();
  const std::optional<QString> file = prompts_.SaveFile(request, this);
  if (!file) return;
  if (Folders) Folders->Used(*file);
  if (QFileInfo::exists(*file) &&
      !prompts_.ConfirmLoss("The file " + *file + " exists. Overwrite existing file?", plat::ui::TMsgKind::Confirmation,
                            this))
    return;
  const int records = ExportCsv(*query_, *file);
  prompts_.Message(QString::number(records) + " records written to " + *file, this);
}

void TQueryForm::GuardedRun(bool PrepareOnly) {
  try {
    Run(PrepareOnly);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    const auto [line, column] = SqlErrorPosition(plat::ui::ExceptionText(error));
    plat::ui::ShowException(prompts_, error, this);
    if (line > 0) {
      // The statement's first error position: the SQL page with the cursor there.
      PageControl->setCurrentIndex(0);
      const QTextBlock block = pmSQL->document()->findBlockByNumber(line - 1);
      if (block.isValid()) {
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, std::clamp(column - 1, 0, block.length() - 1));
        pmSQL->setTextCursor(cursor);
        pmSQL->setFocus();
      }
    }
  }
}

void TQueryForm::UpdateStatusBar() {
  QStringList texts(5);
  if (query_->Prepared()) {
    texts[0] = "Prepared";
    texts[1] = "Prepare " + QString::number(prepareTime_) + "ms";
    texts[2] = "Execute " + QString::number(executeTime_) + "ms";
    if (query_->StatementType() != kSelectStatement) {
      texts[3] = "Executable";
      texts[4] = QString::number(query_->RowsAffected()) + " recs affected";
    } else {
      const bool live = query_->Active() && query_->IsLive();
      texts[3] = live ? "Select (live)" : "Select";
      texts[4] = query_->Active() ? QString::number(query_->RecordCount()) + " records" : QString();
    }
  }
  for (int i = 0; i < 5; ++i) StatusPanels[static_cast<size_t>(i)]->setText(texts[i]);
}

QStringList TQueryForm::StatusTexts() const {
  QStringList out;
  for (const QLabel* panel : StatusPanels) out << panel->text();
  return out;
}

void TQueryForm::LoadFile() {
  plat::ui::TFileRequest request;
  request.Filter = STextFilter;
  if (Folders) request.Directory = Folders->Start();
  const std::optional<QString> file = prompts_.OpenFile(request, this);
  if (!file) return;
  if (Folders) Folders->Used(*file);
  QFile in(*file);
  if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error("Cannot open file " + file->toStdString());
  pmSQL->setPlainText(QString::fromUtf8(in.readAll()));
}

void TQueryForm::closeEvent(QCloseEvent* Event) {
  plat::ui::Guard(prompts_, this, [this] {
    query_->Close();
    query_->SetDataBase(nullptr);
  });
  QWidget::closeEvent(Event);
}

}  // namespace brenwick
