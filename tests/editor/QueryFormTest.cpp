// The SQL window: runs and their status panels as a table, the grid of a live result, errors
// shown with the memo's cursor at their position, loading a statement file.
#include <gtest/gtest.h>

#include <fstream>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>

#include "SecurityWindowsSupport.h"
#include "editor/QueryForm.h"
#include "engine/access/sql/vrkQuery.h"
#include "platform/ui/Prompts.h"

using namespace brenwick;
using namespace editor_windows_test;
using plat::ui::ScriptedPrompts;

namespace {

TEST(SqlErrorPositionTest, FindsTheFirstLineAndCharacter) {
  struct Case {
    const char* text;
    int line, column;
  } cases[] = {
      {"SQL Error Expected FROM Line 2, Character 7. Token 'x'", 2, 7},
      {"a Line 1, Character 12. Token 'b' Line 3, Character 1. Token 'c'", 1, 12},
      {"Table not found - t. ", 0, 0},
      {"Character 5. Token 'y'", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(SqlErrorPosition(c.text), std::make_pair(c.line, c.column)) << c.text;
}

class QueryFormTest : public ::testing::Test {
protected:
  QueryFormTest() {
    CreateDatabaseFile(dir.File("q.vrk"), false);
    ConnectAs(db, dir.File("q.vrk"));
    CreateFilledTable(db, "parts", 5);
  }
  std::unique_ptr<TQueryForm> MakeForm(const QStringList& Lines = {}) {
    auto form = std::make_unique<TQueryForm>(db, prompts, Lines);
    int64_t now = 1000;
    form->SetClock([now]() mutable { return now += 7; });
    return form;
  }
  plat::file::TSyncOffScope syncOff;
  paradox_test::TempDir dir;
  sarnov::TVrkDataBase db;
  ScriptedPrompts prompts;
};

TEST_F(QueryFormTest, RunsAndTheirStatusPanels) {
  auto form = MakeForm();
  EXPECT_EQ(form->windowTitle(), "Sarnov Query");
  EXPECT_EQ(form->StatusTexts(), QStringList(5));
  EXPECT_FALSE(form->btnSave->isEnabled());
  EXPECT_EQ(form->btnLoad->toolTip(), "Open exclusive");
  EXPECT_EQ(form->ebMaxRecords->text(), "0");
  EXPECT_FALSE(form->grdData->wordWrap());  // a long text stays on one line
  struct Run {
    const char* what;
    const char* sql;
    bool prepareOnly;
    bool live;
    const char* maxRecords;
    QStringList status;
    int page;
    QStringList messages;
  } runs[] = {
      {"select prepared only", "SELECT ID, Name FROM parts", true, false, "0",
       {"Prepared", "Prepare 7ms", "Execute 0ms", "Select", ""}, 0, {}},
      {"select run", "SELECT ID, Name FROM parts", false, false, "0",
       {"Prepared", "Prepare 7ms", "Execute 7ms", "Select", "5 records"}, 1, {}},
      {"no limit for a text that is no number", "SELECT ID, Name FROM parts", false, false, "x",
       {"Prepared", "Prepare 7ms", "Execute 7ms", "Select", "5 records"}, 1, {}},
      {"two records at most", "SELECT ID, Name FROM parts", false, false, "2",
       {"Prepared", "Prepare 7ms", "Execute 7ms", "Select", "2 records"}, 1, {}},
      {"live select", "SELECT ID, Name FROM parts", false, true, "0",
       {"Prepared", "Prepare 7ms", "Execute 7ms", "Select (live)", "5 records"}, 1, {}},
      {"update", "UPDATE parts\nSET Name = 'x'\nWHERE ID < 3", false, false, "0",
       {"Prepared", "Prepare 7ms", "Execute 7ms", "Executable", "2 recs affected"}, 0, {"Query completed"}},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.what);
    prompts.Clear();
    form->PageControl->setCurrentIndex(0);
    form->pmSQL->setPlainText(r.sql);
    form->cbRequestLive->setChecked(r.live);
    form->ebMaxRecords->setText(r.maxRecords);
    (r.prepareOnly ? form->btnPrepare : form->btnOpenQuery)->click();
    EXPECT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join("|").toStdString();
    EXPECT_EQ(form->StatusTexts(), r.status);
    EXPECT_EQ(form->PageControl->currentIndex(), r.page);
    EXPECT_EQ(prompts.Messages(), r.messages);
  }
}

TEST_F(QueryFormTest, LiveResultGridEditsTheSourceRow) {
  auto form = MakeForm({"SELECT ID, Name", "FROM parts"});
  EXPECT_EQ(form->pmSQL->toPlainText(), "SELECT ID, Name\nFROM parts");
  form->cbRequestLive->setChecked(true);
  form->btnOpenQuery->click();
  ASSERT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join("|").toStdString();
  QAbstractItemModel* model = form->grdData->model();
  ASSERT_EQ(model->rowCount(), 5);
  const QModelIndex name = model->index(0, 1);
  ASSERT_TRUE(model->flags(name) & Qt::ItemIsEditable);
  ASSERT_TRUE(model->setData(name, "changed", Qt::EditRole));
  form->grdData->setCurrentIndex(model->index(1, 1));  // a row change posts
  ASSERT_TRUE(prompts.Errors().isEmpty()) << prompts.Errors().join("|").toStdString();
  sarnov::TVrkTable parts;
  parts.SetDataBase(&db);
  parts.SetTableName("parts");
  parts.Open();
  parts.First();
  EXPECT_EQ(parts.FieldByName("Name").AsString(), "changed");

  // A result that is not live cannot be edited in the grid.
  form->cbRequestLive->setChecked(false);
  form->btnOpenQuery->click();
  EXPECT_FALSE(form->grdData->model()->flags(form->grdData->model()->index(0, 1)) & Qt::ItemIsEditable);
}

TEST_F(QueryFormTest, ErrorsKeepTheStatusAndPointAtTheirPlace) {
  auto form = MakeForm();
  form->pmSQL->setPlainText("SELECT ID, Name FROM parts");
  form->btnOpenQuery->click();
  const QStringList before = form->StatusTexts();

  form->pmSQL->setPlainText("SELECT ID\nFROM parts WHERE ID = = 1");
  form->btnOpenQuery->click();
  ASSERT_EQ(prompts.Errors().size(), 1);
  const QString error = prompts.Errors()[0];
  EXPECT_TRUE(error.contains("SQL Error")) << error.toStdString();
  const auto [line, column] = SqlErrorPosition(error);
  EXPECT_EQ(line, 2) << error.toStdString();
  EXPECT_GT(column, 0);
  EXPECT_EQ(form->StatusTexts(), before);
  EXPECT_EQ(form->PageControl->currentIndex(), 0);
  const QTextCursor cursor = form->pmSQL->textCursor();
  EXPECT_EQ(cursor.blockNumber(), 1);
  EXPECT_EQ(cursor.positionInBlock(), column - 1);

  // A schema statement inside the user's transaction.
  prompts.Clear();
  db.StartTransaction();
  form->pmSQL->setPlainText("CREATE TABLE extra (A INTEGER)");
  form->btnOpenQuery->click();
  db.Rollback();
  ASSERT_EQ(prompts.Errors().size(), 1);
  EXPECT_TRUE(prompts.Errors()[0].contains("Cannot perform this operation while a transaction is active"))
      << prompts.Errors()[0].toStdString();
  EXPECT_EQ(form->StatusTexts(), before);
}

TEST_F(QueryFormTest, NewClearsAndLoadReadsUtf8) {
  const std::string file = dir.File("query.sql");
  std::ofstream(file) << "SELECT Name FROM parts -- Größe\n";
  auto form = MakeForm({"SELECT 1"});
  form->btnNew->click();
  EXPECT_TRUE(form->pmSQL->toPlainText().isEmpty());
  prompts.AnswerOpen(QString::fromStdString(file));
  form->btnLoad->click();
  EXPECT_EQ(form->pmSQL->toPlainText(), QString::fromUtf8("SELECT Name FROM parts -- Größe\n"));
  prompts.AnswerOpen(QString());  // cancelled: the text stays
  form->btnLoad->click();
  EXPECT_FALSE(form->pmSQL->toPlainText().isEmpty());
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
}

}  // namespace
