// Prompts: every message, question, input box, file dialog and modal form a program shows
// goes through one injectable interface, so tests answer them without blocking.
// QtPrompts shows the real Qt dialogs; ScriptedPrompts answers from a queue and records
// what was asked.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

namespace plat::ui {

enum class TMsgKind { Information, Warning, Error, Confirmation };
enum class TButtons { YesNo, YesNoCancel };
enum class TAnswer { Yes, No, Cancel };
// The button Enter presses. A question whose Yes throws data or work away (overwrite, delete,
// discard) takes No.
enum class TDefaultButton { Yes, No };

// A file dialog request. Filter is in the "Text (*.txt)|*.txt|All (*.*)|*.*" form.
struct TFileRequest {
  QString Title;     // empty: "Open" / "Save As"
  QString Filter;
  QString Directory;
  QString FileName;  // proposed name (save) or preselected file (open)
};

class Prompts {
public:
  virtual ~Prompts() = default;

  // A plain message with an OK button.
  virtual void Message(const QString& Text, QWidget* Parent = nullptr) = 0;
  // The error box of the default error handler (OK button).
  virtual void Error(const QString& Text, QWidget* Parent = nullptr) = 0;
  // A question with Yes/No or Yes/No/Cancel; Escape and closing the box answer No (YesNo) or
  // Cancel. Enter presses Default.
  virtual TAnswer Question(const QString& Text, TButtons Buttons = TButtons::YesNo,
                           TMsgKind Kind = TMsgKind::Confirmation, QWidget* Parent = nullptr,
                           TDefaultButton Default = TDefaultButton::Yes) = 0;
  // Yes/No question: true for Yes.
  bool Confirm(const QString& Text, TMsgKind Kind = TMsgKind::Confirmation, QWidget* Parent = nullptr) {
    return Question(Text, TButtons::YesNo, Kind, Parent) == TAnswer::Yes;
  }
  // Yes/No question whose Yes throws data or work away: No is the default button.
  bool ConfirmLoss(const QString& Text, TMsgKind Kind = TMsgKind::Confirmation, QWidget* Parent = nullptr) {
    return Question(Text, TButtons::YesNo, Kind, Parent, TDefaultButton::No) == TAnswer::Yes;
  }
  // Input box titled Title asking Prompt, starting with Value; nothing when cancelled.
  virtual std::optional<QString> Input(const QString& Title, const QString& Prompt, const QString& Value,
                                       QWidget* Parent = nullptr) = 0;
  // Open dialog: the chosen files (several only when Multi); empty when cancelled.
  virtual QStringList OpenFiles(const TFileRequest& Request, bool Multi, QWidget* Parent = nullptr) = 0;
  std::optional<QString> OpenFile(const TFileRequest& Request, QWidget* Parent = nullptr) {
    const QStringList files = OpenFiles(Request, false, Parent);
    if (files.isEmpty()) return std::nullopt;
    return files.first();
  }
  // Save dialog (no overwrite question: callers ask their own); nothing when cancelled.
  virtual std::optional<QString> SaveFile(const TFileRequest& Request, QWidget* Parent = nullptr) = 0;
  // Runs a modal form; returns its result (QDialog::Accepted / Rejected or the form's own).
  virtual int Exec(QDialog& Dialog) = 0;
};

// The real dialogs. Captions of messages are the application's display name.
class QtPrompts : public Prompts {
public:
  void Message(const QString& Text, QWidget* Parent = nullptr) override;
  void Error(const QString& Text, QWidget* Parent = nullptr) override;
  TAnswer Question(const QString& Text, TButtons Buttons = TButtons::YesNo, TMsgKind Kind = TMsgKind::Confirmation,
                   QWidget* Parent = nullptr, TDefaultButton Default = TDefaultButton::Yes) override;
  std::optional<QString> Input(const QString& Title, const QString& Prompt, const QString& Value,
                               QWidget* Parent = nullptr) override;
  QStringList OpenFiles(const TFileRequest& Request, bool Multi, QWidget* Parent = nullptr) override;
  std::optional<QString> SaveFile(const TFileRequest& Request, QWidget* Parent = nullptr) override;
  int Exec(QDialog& Dialog) override;
};

enum class TPromptKind { Message, Error, Question, Input, OpenFile, SaveFile, Dialog };

// One prompt as it was asked.
struct TPromptCall {
  TPromptKind Kind;
  QString Text;      // message, error, question, input prompt, dialog caption
  QString Title;     // input box title, file dialog title, dialog class name
  QString Value;     // input box start value, file dialog proposed name
  QString Filter;    // file dialogs: the filter as given
  TButtons Buttons = TButtons::YesNo;
  TMsgKind MsgKind = TMsgKind::Information;
  bool Multi = false;
  TDefaultButton Default = TDefaultButton::Yes;  // questions: the button Enter presses
  QString Folder;  // file dialogs: the folder they start in
};

// Answers prompts from a queue, in order. Messages and errors need no answer and take
// none. A prompt whose next answer is missing or of another kind is recorded in
// Unanswered() and gets the cancelling answer (No/Cancel, nothing, Rejected).
class ScriptedPrompts : public Prompts {
public:
  using TDialogScript = std::function<int(QDialog&)>;

  void AnswerQuestion(TAnswer Answer);
  void AnswerInput(std::optional<QString> Text);  // nothing: Cancel
  void AnswerOpen(QStringList Files);             // empty: Cancel
  void AnswerOpen(const QString& File) { AnswerOpen(File.isEmpty() ? QStringList{} : QStringList{File}); }
  void AnswerSave(const QString& File);           // empty: Cancel
  // Script: fills the form (widgets, clicks) and returns the result Exec gives.
  void AnswerDialog(TDialogScript Script);
  void AnswerDialog(int Result);

  const std::vector<TPromptCall>& Calls() const { return calls_; }
  // The texts of the prompts of one kind, in order.
  QStringList Texts(TPromptKind Kind) const;
  QStringList Messages() const { return Texts(TPromptKind::Message); }
  QStringList Errors() const { return Texts(TPromptKind::Error); }
  QStringList Questions() const { return Texts(TPromptKind::Question); }
  // The questions asked with No as their default button.
  QStringList DefaultNoQuestions() const;
  const QStringList& Unanswered() const { return unanswered_; }
  int PendingAnswers() const { return static_cast<int>(answers_.size()); }
  // Forgets calls, answers and unanswered prompts.
  void Clear();

  void Message(const QString& Text, QWidget* Parent = nullptr) override;
  void Error(const QString& Text, QWidget* Parent = nullptr) override;
  TAnswer Question(const QString& Text, TButtons Buttons = TButtons::YesNo, TMsgKind Kind = TMsgKind::Confirmation,
                   QWidget* Parent = nullptr, TDefaultButton Default = TDefaultButton::Yes) override;
  std::optional<QString> Input(const QString& Title, const QString& Prompt, const QString& Value,
                               QWidget* Parent = nullptr) override;
  QStringList OpenFiles(const TFileRequest& Request, bool Multi, QWidget* Parent = nullptr) override;
  std::optional<QString> SaveFile(const TFileRequest& Request, QWidget* Parent = nullptr) override;
  int Exec(QDialog& Dialog) override;

private:
  struct TScripted {
    TPromptKind Kind;
    TAnswer Answer = TAnswer::Cancel;
    std::optional<QString> Text;
    QStringList Files;
    TDialogScript Script;
  };
  // The next answer when it is of Kind; otherwise records Call as unanswered.
  std::optional<TScripted> Take(TPromptKind Kind, const TPromptCall& Call);

  std::vector<TPromptCall> calls_;
  std::deque<TScripted> answers_;
  QStringList unanswered_;
};

// "A (*.x)|*.x|B (*.y;*.z)|*.y;*.z" -> "A (*.x *.X);;B (*.y *.Y *.z *.Z)": each pattern
// also in upper case (file names are case-sensitive here), "*.*" as "*". A description's
// own "(...)" is replaced by the pattern list Qt reads; a description without patterns
// takes those in its parentheses, or "*".
QString ConvertFilter(const QString& Filter);

}  // namespace plat::ui
