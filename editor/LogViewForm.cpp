#include "editor/LogViewForm.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/access/vrkDataBase.h"

namespace brenwick {

TLogViewerForm::TLogViewerForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName("LogViewerForm");
  setWindowTitle("Engine Log");
  resize(600, 400);
  pmLog = new QPlainTextEdit(this);
  pmLog->setObjectName("pmLog");
  pmLog->setReadOnly(true);
  // Read only, but read from the keyboard too: a caret for Ctrl+End, paging and selecting.
  pmLog->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  pmLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  pmLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  pmLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // One empty line to start with.
  pmLog->setPlainText(QString());
  btnClose = new QPushButton("Close", this);
  btnClose->setDefault(true);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pmLog, 1);
  layout->addLayout(buttons);
  pmLog->setFocus();
}

void TLogViewerForm::AppendLines(const std::vector<std::string>& Lines) {
  // The memo's text is set whole: an append to an empty document would fill its first line.
  QStringList lines = this->Lines();
  for (const std::string& line : Lines) lines << QString::fromStdString(line);
  pmLog->setPlainText(lines.join('\n'));
}

void TLogViewerForm::AppendEngineLog(const sarnov::TVrkDataBase& Database) { AppendLines(Database.GetEngineLog()); }

QStringList TLogViewerForm::Lines() const { return pmLog->toPlainText().split('\n'); }

}  // namespace brenwick
