#include "platform/ui/Prompts.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include "platform/ui/UiTexts.h"

namespace plat::ui {

namespace {

QWidget* OwnerOf(QWidget* Parent) { return Parent ? Parent : QApplication::activeWindow(); }

QString Caption() {
  const QString name = QGuiApplication::applicationDisplayName();
  return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

QMessageBox::Icon IconOf(TMsgKind Kind) {
  switch (Kind) {
    case TMsgKind::Information: return QMessageBox::Information;
    case TMsgKind::Warning: return QMessageBox::Warning;
    case TMsgKind::Error: return QMessageBox::Critical;
    case TMsgKind::Confirmation: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

// Splits "a;b" pattern lists; blanks around patterns are dropped.
QStringList SplitPatterns(const QString& Patterns) {
  QStringList out;
  for (const QString& p : Patterns.split(QRegularExpression("[;\\s]+"), Qt::SkipEmptyParts)) out << p.trimmed();
  return out;
}

QString QtPatterns(const QStringList& Patterns) {
  QStringList out;
  auto add = [&out](const QString& p) {
    if (!out.contains(p)) out << p;
  };
  for (const QString& p : Patterns) {
    if (p == "*.*" || p == "*") {
      add("*");
      continue;
    }
    add(p);
    add(p.toUpper());
  }
  return out.join(' ');
}

}  // namespace

QString ConvertFilter(const QString& Filter) {
  if (Filter.isEmpty()) return {};
  const QStringList parts = Filter.split('|');
  static const QRegularExpression trailing("\\s*\\(([^()]*)\\)\\s*$");
  QStringList filters;
  for (qsizetype i = 0; i < parts.size(); i += 2) {
    QString desc = parts[i].trimmed();
    QString inParens;
    if (const QRegularExpressionMatch m = trailing.match(desc); m.hasMatch()) {
      inParens = m.captured(1);
      desc.truncate(m.capturedStart());
    }
    QStringList patterns = i + 1 < parts.size() ? SplitPatterns(parts[i + 1]) : QStringList{};
    if (patterns.isEmpty()) patterns = SplitPatterns(inParens);
    if (patterns.isEmpty()) patterns << "*";
    if (desc.isEmpty()) desc = patterns.join(' ');
    filters << desc + " (" + QtPatterns(patterns) + ")";
  }
  return filters.join(";;");
}

// ---- QtPrompts -----------------------------------------------------------------------------

void QtPrompts::Message(const QString& Text, QWidget* Parent) {
  QMessageBox box(QMessageBox::NoIcon, Caption(), Text, QMessageBox::Ok, OwnerOf(Parent));
  box.exec();
}

void QtPrompts::Error(const QString& Text, QWidget* Parent) {
  QMessageBox box(QMessageBox::Critical, Caption(), Text, QMessageBox::Ok, OwnerOf(Parent));
  box.exec();
}

TAnswer QtPrompts::Question(const QString& Text, TButtons Buttons, TMsgKind Kind, QWidget* Parent,
                            TDefaultButton Default) {
  QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
  if (Buttons == TButtons::YesNoCancel) buttons |= QMessageBox::Cancel;
  QMessageBox box(IconOf(Kind), Caption(), Text, buttons, OwnerOf(Parent));
  box.setDefaultButton(Default == TDefaultButton::No ? QMessageBox::No : QMessageBox::Yes);
  box.setEscapeButton(Buttons == TButtons::YesNoCancel ? QMessageBox::Cancel : QMessageBox::No);
  switch (box.exec()) {
    case QMessageBox::Yes: return TAnswer::Yes;
    case QMessageBox::No: return TAnswer::No;
    default: return Buttons == TButtons::YesNoCancel ? TAnswer::Cancel : TAnswer::No;
  }
}

std::optional<QString> QtPrompts::Input(const QString& Title, const QString& Prompt, const QString& Value,
                                        QWidget* Parent) {
  bool ok = false;
  const QString text = QInputDialog::getText(OwnerOf(Parent), Title, Prompt, QLineEdit::Normal, Value, &ok);
  if (!ok) return std::nullopt;
  return text;
}

QStringList QtPrompts::OpenFiles(const TFileRequest& Request, bool Multi, QWidget* Parent) {
  const QString title = Request.Title.isEmpty() ? QString(texts::SOpenCaption) : Request.Title;
  QString start = Request.Directory;
  if (!Request.FileName.isEmpty()) start = start.isEmpty() ? Request.FileName : start + '/' + Request.FileName;
  const QString filter = ConvertFilter(Request.Filter);
  if (Multi) return QFileDialog::getOpenFileNames(OwnerOf(Parent), title, start, filter);
  const QString file = QFileDialog::getOpenFileName(OwnerOf(Parent), title, start, filter);
  return file.isEmpty() ? QStringList{} : QStringList{file};
}

std::optional<QString> QtPrompts::SaveFile(const TFileRequest& Request, QWidget* Parent) {
  const QString title = Request.Title.isEmpty() ? QString(texts::SSaveCaption) : Request.Title;
  QString start = Request.Directory;
  if (!Request.FileName.isEmpty()) start = start.isEmpty() ? Request.FileName : start + '/' + Request.FileName;
  const QString file = QFileDialog::getSaveFileName(OwnerOf(Parent), title, start, ConvertFilter(Request.Filter),
                                                    nullptr, QFileDialog::DontConfirmOverwrite);
  if (file.isEmpty()) return std::nullopt;
  return file;
}

int QtPrompts::Exec(QDialog& Dialog) { return Dialog.exec(); }

// ---- ScriptedPrompts -----------------------------------------------------------------------

void ScriptedPrompts::AnswerQuestion(TAnswer Answer) { answers_.push_back({TPromptKind::Question, Answer, {}, {}, {}}); }

void ScriptedPrompts::AnswerInput(std::optional<QString> Text) {
  answers_.push_back({TPromptKind::Input, TAnswer::Cancel, std::move(Text), {}, {}});
}

void ScriptedPrompts::AnswerOpen(QStringList Files) {
  answers_.push_back({TPromptKind::OpenFile, TAnswer::Cancel, {}, std::move(Files), {}});
}

void ScriptedPrompts::AnswerSave(const QString& File) {
  answers_.push_back({TPromptKind::SaveFile, TAnswer::Cancel, {}, File.isEmpty() ? QStringList{} : QStringList{File}, {}});
}

void ScriptedPrompts::AnswerDialog(TDialogScript Script) {
  answers_.push_back({TPromptKind::Dialog, TAnswer::Cancel, {}, {}, std::move(Script)});
}

void ScriptedPrompts::AnswerDialog(int Result) {
  AnswerDialog([Result](QDialog&) { return Result; });
}

QStringList ScriptedPrompts::Texts(TPromptKind Kind) const {
  QStringList out;
  for (const TPromptCall& c : calls_)
    if (c.Kind == Kind) out << c.Text;
  return out;
}

QStringList ScriptedPrompts::DefaultNoQuestions() const {
  QStringList out;
  for (const TPromptCall& c : calls_)
    if (c.Kind == TPromptKind::Question && c.Default == TDefaultButton::No) out << c.Text;
  return out;
}

void ScriptedPrompts::Clear() {
  calls_.clear();
  answers_.clear();
  unanswered_.clear();
}

std::optional<ScriptedPrompts::TScripted> ScriptedPrompts::Take(TPromptKind Kind, const TPromptCall& Call) {
  calls_.push_back(Call);
  if (answers_.empty() || answers_.front().Kind != Kind) {
    unanswered_ << Call.Text;
    return std::nullopt;
  }
  TScripted next = std::move(answers_.front());
  answers_.pop_front();
  return next;
}

void ScriptedPrompts::Message(const QString& Text, QWidget*) {
  calls_.push_back({TPromptKind::Message, Text, {}, {}, {}, TButtons::YesNo, TMsgKind::Information, false, TDefaultButton::Yes, {}});
}

void ScriptedPrompts::Error(const QString& Text, QWidget*) {
  calls_.push_back({TPromptKind::Error, Text, {}, {}, {}, TButtons::YesNo, TMsgKind::Error, false, TDefaultButton::Yes, {}});
}

TAnswer ScriptedPrompts::Question(const QString& Text, TButtons Buttons, TMsgKind Kind, QWidget*,
                                  TDefaultButton Default) {
  const auto next =
      Take(TPromptKind::Question, {TPromptKind::Question, Text, {}, {}, {}, Buttons, Kind, false, Default, {}});
  const TAnswer cancelled = Buttons == TButtons::YesNoCancel ? TAnswer::Cancel : TAnswer::No;
  if (!next) return cancelled;
  if (next->Answer == TAnswer::Cancel && Buttons == TButtons::YesNo) return TAnswer::No;
  return next->Answer;
}

std::optional<QString> ScriptedPrompts::Input(const QString& Title, const QString& Prompt, const QString& Value,
                                              QWidget*) {
  const auto next = Take(TPromptKind::Input, {TPromptKind::Input, Prompt, Title, Value, {}, TButtons::YesNo,
                                              TMsgKind::Information, false, TDefaultButton::Yes, {}});
  if (!next) return std::nullopt;
  return next->Text;
}

QStringList ScriptedPrompts::OpenFiles(const TFileRequest& Request, bool Multi, QWidget*) {
  const auto next = Take(TPromptKind::OpenFile, {TPromptKind::OpenFile, Request.Title, Request.Title,
                                                 Request.FileName, Request.Filter, TButtons::YesNo,
                                                 TMsgKind::Information, Multi, TDefaultButton::Yes, Request.Directory});
  if (!next) return {};
  if (!Multi && next->Files.size() > 1) return {next->Files.first()};
  return next->Files;
}

std::optional<QString> ScriptedPrompts::SaveFile(const TFileRequest& Request, QWidget*) {
  const auto next = Take(TPromptKind::SaveFile, {TPromptKind::SaveFile, Request.Title, Request.Title,
                                                 Request.FileName, Request.Filter, TButtons::YesNo,
                                                 TMsgKind::Information, false, TDefaultButton::Yes, Request.Directory});
  if (!next || next->Files.isEmpty()) return std::nullopt;
  return next->Files.first();
}

int ScriptedPrompts::Exec(QDialog& Dialog) {
  const auto next = Take(TPromptKind::Dialog, {TPromptKind::Dialog, Dialog.windowTitle(),
                                               QString::fromLatin1(Dialog.metaObject()->className()), {}, {},
                                               TButtons::YesNo, TMsgKind::Information, false, TDefaultButton::Yes, {}});
  if (!next || !next->Script) {
    Dialog.setResult(QDialog::Rejected);
    return QDialog::Rejected;
  }
  const int result = next->Script(Dialog);
  Dialog.setResult(result);
  return result;
}

}  // namespace plat::ui
