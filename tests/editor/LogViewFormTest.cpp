// The log viewer: one empty line, then the engine log's lines as the database component gives
// them; the View Log command shows them for the main window's database.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "EditorFixture.h"
#include "editor/LogViewForm.h"
#include "engine/core/base/vrkError.h"

namespace brenwick::test {
namespace {

TEST(LogViewFormTest, StartsWithAnEmptyLineThenTheEngineLog) {
  sarnov::DBLogger().ClearLines();
  sarnov::DBLogger().AddLine("first line");
  sarnov::DBLogger().AddLine("second; with : marks");
  sarnov::TVrkDataBase db;
  ASSERT_EQ(db.GetEngineLog(), (std::vector<std::string>{"first line", "second; with : marks"}));
  brenwick::TLogViewerForm form;
  EXPECT_EQ(form.windowTitle(), "Engine Log");
  EXPECT_EQ(form.Lines(), QStringList{""});
  form.AppendEngineLog(db);
  EXPECT_EQ(form.Lines(), (QStringList{"", "first line", "second; with : marks"}));
  EXPECT_EQ(form.pmLog->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_TRUE(form.pmLog->isReadOnly());
  sarnov::DBLogger().ClearLines();
}

// The log is read from the keyboard as soon as the viewer shows: it has the focus and a caret,
// so the usual keys reach its end and start, page through it and scroll along a long line.
TEST(LogViewFormTest, ScrollsWithTheKeyboard) {
  brenwick::TLogViewerForm form;
  std::vector<std::string> lines;
  for (int i = 0; i < 500; ++i) lines.push_back("log line " + std::to_string(i) + std::string(300, '.'));
  form.AppendLines(lines);
  form.show();
  form.activateWindow();
  QApplication::processEvents();
  QWidget* focus = QApplication::focusWidget();
  ASSERT_EQ(focus, form.pmLog);
  QScrollBar* down = form.pmLog->verticalScrollBar();
  QScrollBar* across = form.pmLog->horizontalScrollBar();
  auto press = [&](Qt::Key Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, Key, Modifiers);
    QApplication::sendEvent(focus, &event);
    QApplication::processEvents();
  };
  ASSERT_EQ(down->value(), 0);
  press(Qt::Key_End, Qt::ControlModifier);
  EXPECT_GT(down->value(), 0);
  EXPECT_EQ(down->value(), down->maximum());
  press(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(down->value(), 0);
  press(Qt::Key_PageDown);
  EXPECT_GT(down->value(), 0);
  press(Qt::Key_PageUp);
  EXPECT_EQ(down->value(), 0);
  press(Qt::Key_Down);  // from the empty first line onto a long one
  press(Qt::Key_End);
  EXPECT_GT(across->value(), 0);
  press(Qt::Key_Home);
  EXPECT_EQ(across->value(), 0);
  EXPECT_EQ(form.Lines().size(), 501);  // read only: nothing typed went in
  press(Qt::Key_A);
  EXPECT_EQ(form.Lines().size(), 501);
  EXPECT_EQ(form.Lines()[0], "");
}

TEST_F(EditorTest, ViewLogShowsTheDatabaseLog) {
  sarnov::DBLogger().ClearLines();
  sarnov::DBLogger().AddLine("a logged line");
  QStringList shown;
  prompts.AnswerDialog([&](QDialog& Dialog) {
    if (auto* form = dynamic_cast<TLogViewerForm*>(&Dialog)) shown = form->Lines();
    return int(QDialog::Accepted);
  });
  main->ViewLog();
  EXPECT_EQ(shown, (QStringList{"", "a logged line"}));
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
  sarnov::DBLogger().ClearLines();
}

}  // namespace
}  // namespace brenwick::test
