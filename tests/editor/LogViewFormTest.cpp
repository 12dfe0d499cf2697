// The log viewer: one empty line, then the engine log's lines as the database component gives
// them; the View Log command shows them for the main window's database.
#include <gtest/gtest.h>

#include <QPlainTextEdit>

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
  EXPECT_EQ(form.windowTitle(), "LogViewerForm");
  EXPECT_EQ(form.Lines(), QStringList{""});
  form.AppendEngineLog(db);
  EXPECT_EQ(form.Lines(), (QStringList{"", "first line", "second; with : marks"}));
  EXPECT_EQ(form.pmLog->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_TRUE(form.pmLog->isReadOnly());
  sarnov::DBLogger().ClearLines();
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
