// Prompts: filter conversion, the scripted answers, the slot guard and the wait cursor.
#include <gtest/gtest.h>

#include <stdexcept>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/data/DataSetTypes.h"
#include "platform/data/DatabaseError.h"
#include "platform/ui/ErrorGuard.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/UiTexts.h"
#include "platform/ui/WaitCursor.h"

namespace plat::ui {
namespace {

TEST(ConvertFilter, TableOfFilters) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"VRK files (*.vrk)|*.vrk", "VRK files (*.vrk *.VRK)"},
      {"Text files (*.txt)|*.txt|Rich text files(*.rtf)|*.rtf|all files (*.*)|*.*",
       "Text files (*.txt *.TXT);;Rich text files (*.rtf *.RTF);;all files (*)"},
      {"SQL Queries (*.txt)|*.txt|SQL Queries (*.sql)|*.sql|All Files (*.*)|*.*",
       "SQL Queries (*.txt *.TXT);;SQL Queries (*.sql *.SQL);;All Files (*)"},
      {"Images (*.bmp;*.jpg)|*.bmp;*.jpg", "Images (*.bmp *.BMP *.jpg *.JPG)"},
      {"Paradox|*.DB", "Paradox (*.DB)"},
      {"No pattern (*.cvi)", "No pattern (*.cvi *.CVI)"},
      {"Anything", "Anything (*)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertFilter(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(ScriptedPrompts, AnswersInOrderAndRecordsEveryPrompt) {
  ScriptedPrompts p;
  p.AnswerQuestion(TAnswer::Yes);
  p.AnswerInput(QString("orders"));
  p.AnswerOpen(QString("/tmp/a.vrk"));
  p.AnswerSave(QString());  // cancelled
  p.AnswerQuestion(TAnswer::Cancel);

  p.Message("Transaction committed");
  EXPECT_TRUE(p.Confirm("Delete record?"));
  EXPECT_EQ(p.Input("Rename table", "Enter a new name", ""), QString("orders"));
  EXPECT_EQ(p.OpenFile({"", "VRK files (*.vrk)|*.vrk", "", ""}), QString("/tmp/a.vrk"));
  EXPECT_FALSE(p.SaveFile({"", "VRK files (*.vrk)|*.vrk", "", "db.vrk"}));
  EXPECT_EQ(p.Question("Save?", TButtons::YesNoCancel), TAnswer::Cancel);
  p.Error("boom");

  EXPECT_EQ(p.Messages(), QStringList{"Transaction committed"});
  EXPECT_EQ(p.Errors(), QStringList{"boom"});
  EXPECT_EQ(p.Questions(), (QStringList{"Delete record?", "Save?"}));
  ASSERT_EQ(p.Calls().size(), 7u);
  EXPECT_EQ(p.Calls()[2].Title, QString("Rename table"));
  EXPECT_EQ(p.Calls()[4].Value, QString("db.vrk"));
  EXPECT_EQ(p.Calls()[4].Filter, QString("VRK files (*.vrk)|*.vrk"));
  EXPECT_TRUE(p.Unanswered().isEmpty());
  EXPECT_EQ(p.PendingAnswers(), 0);
}

TEST(ScriptedPrompts, MissingOrMismatchedAnswerCancelsAndIsRecorded) {
  ScriptedPrompts p;
  p.AnswerInput(QString("x"));
  // A question meets an input answer: No, recorded; the answer stays for the input box.
  EXPECT_EQ(p.Question("Proceed?", TButtons::YesNo), TAnswer::No);
  EXPECT_EQ(p.Question("Save?", TButtons::YesNoCancel), TAnswer::Cancel);
  EXPECT_EQ(p.Input("T", "P", ""), QString("x"));
  EXPECT_FALSE(p.Input("T", "again", ""));
  QDialog d;
  EXPECT_EQ(p.Exec(d), QDialog::Rejected);
  EXPECT_EQ(p.Unanswered(), (QStringList{"Proceed?", "Save?", "again", ""}));
  // Yes/No question answered Cancel reads as No.
  p.AnswerQuestion(TAnswer::Cancel);
  EXPECT_EQ(p.Question("Q"), TAnswer::No);
}

TEST(ScriptedPrompts, DialogScriptFillsTheFormWithoutBlocking) {
  ScriptedPrompts p;
  QDialog dialog;
  dialog.setWindowTitle("Database Properties");
  auto* edit = new QLineEdit(&dialog);
  auto* ok = new QPushButton("OK", &dialog);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  p.AnswerDialog([edit, ok](QDialog& d) {
    edit->setText("demo");
    ok->click();
    return d.result();
  });
  EXPECT_EQ(p.Exec(dialog), QDialog::Accepted);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(edit->text(), QString("demo"));
  ASSERT_EQ(p.Calls().size(), 1u);
  EXPECT_EQ(p.Calls()[0].Text, QString("Database Properties"));
  EXPECT_EQ(p.Calls()[0].Title, QString("QDialog"));
}

// The real boxes, answered by a timer that presses a button of the open modal box.
TEST(QtPrompts, QuestionButtonsMapToAnswers) {
  QtPrompts p;
  auto press = [](QMessageBox::StandardButton Button) {
    QTimer::singleShot(0, [Button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box && box->button(Button)) box->button(Button)->click();
    });
  };
  press(QMessageBox::No);
  EXPECT_EQ(p.Question("Proceed?"), TAnswer::No);
  press(QMessageBox::Yes);
  EXPECT_EQ(p.Question("Proceed?", TButtons::YesNoCancel, TMsgKind::Warning), TAnswer::Yes);
  press(QMessageBox::Cancel);
  EXPECT_EQ(p.Question("Save changes to field Notes?", TButtons::YesNoCancel), TAnswer::Cancel);
  QDialog dialog;
  QTimer::singleShot(0, &dialog, &QDialog::accept);
  EXPECT_EQ(p.Exec(dialog), QDialog::Accepted);
}

// Enter presses the default button and Escape answers No (or Cancel): a question whose Yes
// throws data away is answered No by either key.
TEST(QtPrompts, EnterAndEscapeOnQuestions) {
  QtPrompts p;
  auto key = [](int Key) {
    QTimer::singleShot(0, [Key] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      QKeyEvent press(QEvent::KeyPress, Key, Qt::NoModifier);
      QApplication::sendEvent(box, &press);
    });
  };
  struct Case {
    TButtons Buttons;
    TDefaultButton Default;
    int Key;
    TAnswer Expected;
  };
  const Case cases[] = {
      {TButtons::YesNo, TDefaultButton::No, Qt::Key_Return, TAnswer::No},
      {TButtons::YesNo, TDefaultButton::No, Qt::Key_Escape, TAnswer::No},
      {TButtons::YesNo, TDefaultButton::Yes, Qt::Key_Return, TAnswer::Yes},
      {TButtons::YesNo, TDefaultButton::Yes, Qt::Key_Escape, TAnswer::No},
      {TButtons::YesNoCancel, TDefaultButton::No, Qt::Key_Enter, TAnswer::No},
      {TButtons::YesNoCancel, TDefaultButton::Yes, Qt::Key_Escape, TAnswer::Cancel},
  };
  for (const Case& c : cases) {
    key(c.Key);
    EXPECT_EQ(p.Question("Overwrite?", c.Buttons, TMsgKind::Confirmation, nullptr, c.Default), c.Expected)
        << c.Key << " default " << static_cast<int>(c.Default);
  }
  key(Qt::Key_Return);
  EXPECT_FALSE(p.ConfirmLoss("Delete record?"));
  key(Qt::Key_Return);
  EXPECT_TRUE(p.Confirm("Save changes?"));
}

TEST(ErrorGuard, SlotShowsTheExceptionText) {
  ScriptedPrompts p;
  QPushButton button;
  int thrown = 0;
  QObject::connect(&button, &QPushButton::clicked, &button, Guarded(p, &button, [&](bool) {
                     ++thrown;
                     throw plat::data::EDatabaseError("Table is busy");
                   }));
  button.click();
  button.click();
  EXPECT_EQ(thrown, 2);
  EXPECT_EQ(p.Errors(), (QStringList{"Table is busy", "Table is busy"}));
}

TEST(ErrorGuard, TextsByKindOfException) {
  ScriptedPrompts p;
  EXPECT_FALSE(Guard(p, nullptr, [] { throw std::runtime_error("Zürich failed"); }));
  EXPECT_FALSE(Guard(p, nullptr, [] { plat::data::Abort(); }));  // silent
  EXPECT_FALSE(Guard(p, nullptr, [] { throw 42; }));
  EXPECT_TRUE(Guard(p, nullptr, [] {}));
  EXPECT_EQ(p.Errors(), (QStringList{QString::fromUtf8("Zürich failed"), QString(texts::SUnknownError)}));
}

TEST(ErrorGuard, LastResortDispatchQueuesTheError) {
  ScriptedPrompts p;
  EXPECT_FALSE(GuardedDispatch(p, []() -> bool { throw std::runtime_error("lost in an event"); }));
  EXPECT_TRUE(p.Errors().isEmpty());  // never shown inside the event that failed
  QCoreApplication::processEvents();
  EXPECT_EQ(p.Errors(), QStringList{"lost in an event"});
  EXPECT_TRUE(GuardedDispatch(p, [] { return true; }));
}

TEST(WaitCursor, RestoredAtScopeEndAlsoByException) {
  ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  try {
    TWaitCursor wait;
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    throw std::runtime_error("rebuild failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  {
    TWaitCursor wait;
    wait.Restore();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace plat::ui
