// The log viewer: one empty line, then the engine log's lines as they stand.
#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include "editor/LogViewForm.h"
#include "engine/core/base/vrkError.h"

namespace {

TEST(LogViewFormTest, StartsWithAnEmptyLineThenTheEngineLog) {
  sarnov::DBLogger().ClearLines();
  sarnov::DBLogger().AddLine("first line");
  sarnov::DBLogger().AddLine("second; with : marks");
  brenwick::TLogViewerForm form;
  EXPECT_EQ(form.windowTitle(), "LogViewerForm");
  EXPECT_EQ(form.Lines(), QStringList{""});
  form.AppendEngineLog();
  EXPECT_EQ(form.Lines(), (QStringList{"", "first line", "second; with : marks"}));
  EXPECT_EQ(form.pmLog->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_TRUE(form.pmLog->isReadOnly());
  sarnov::DBLogger().ClearLines();
}

}  // namespace
