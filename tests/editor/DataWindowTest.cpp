// The table data window over a small table: the range page, ranges, key searches, the field
// viewer, the close question and the filter boxes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>

#include "EditorFixture.h"
#include "editor/BlobForm.h"
#include "editor/EditorTexts.h"
#include "editor/RangeKeyForms.h"
#include "editor/TableDataForm.h"
#include "engine/access/vrkTable.h"
#include "platform/ui/DatasetTableModel.h"
#include "platform/ui/ErrorGuard.h"

namespace brenwick::test {
namespace {

using plat::data::TDataSetState;
using plat::data::TFilterOption;
using plat::ui::TAnswer;

class DataWindowTest : public EditorTest {
protected:
  TTableDataForm* Show(const char* Table, int Rows = 5) {
    Open(MakeDatabase("db.vrk", Rows));
    TTableDataForm* form = main->ShowTableData(Table);
    EXPECT_NE(form, nullptr);
    return form;
  }
  static std::vector<int> Ids(sarnov::TVrkTable& T) {
    std::vector<int> ids;
    T.First();
    while (!T.Eof()) {
      ids.push_back(T.FieldByName("ID").AsInteger());
      T.Next();
    }
    return ids;
  }
  static void SetCell(QTableWidget* G, int Row, int Column, const QString& Text) {
    G->setItem(Row, Column, new QTableWidgetItem(Text));
  }
};

TEST_F(DataWindowTest, SetupAndTheRangePage) {
  TTableDataForm* parts = Show("Parts");
  EXPECT_EQ(parts->windowTitle(), "Parts");
  EXPECT_TRUE(parts->PageControl1->isTabVisible(1));
  EXPECT_EQ(parts->PageControl1->currentIndex(), 0);
  EXPECT_EQ(parts->cbIndexNames->count(), 2);
  EXPECT_EQ(parts->StatusPanels[0]->text(), "Record 1 of 5");
  EXPECT_EQ(main->ShowTableData("Parts"), parts);  // brought to the front, not made again
  TTableDataForm* plain = main->ShowTableData("Plain");
  EXPECT_FALSE(plain->PageControl1->isTabVisible(1));
  EXPECT_TRUE(main->mnuTable->menuAction()->isVisible());
  // "Empty table" of the active data window's menu: every row goes, without a question.
  main->MdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(parts->parentWidget()));
  main->actEmptyTable->trigger();
  EXPECT_EQ(parts->Table().RecordCount(), 0);
  EXPECT_EQ(prompts.Questions(), QStringList{});
  // A table that cannot be opened leaves no window.
  plat::ui::Guard(prompts, nullptr, [&] { main->ShowTableData("Missing"); });
  EXPECT_EQ(prompts.Errors().size(), 1);
  EXPECT_EQ(main->FindTableDataForm("Missing"), nullptr);
}

TEST_F(DataWindowTest, Ranges) {
  TTableDataForm* form = Show("Parts", 8);
  sarnov::TVrkTable& t = form->Table();
  ASSERT_EQ(t.GetIndexName(), "byID");
  {
    // Opened and closed with Close: the range stays off.
    TRangeForm range(prompts);
    range.Setup(&t);
    EXPECT_EQ(range.sgRange->rowCount(), 2);
    EXPECT_EQ(range.sgRange->item(0, 1)->text(), "Range Start");
    EXPECT_EQ(range.sgRange->item(1, 0)->text(), "ID");
    EXPECT_FALSE(range.sgRange->item(1, 0)->flags() & Qt::ItemIsEditable);
    range.BitBtn2->click();
  }
  EXPECT_FALSE(t.RangeActive);
  struct Case {
    QString start, end;
    std::vector<int> ids;
  } cases[] = {{"30", "", {30, 40, 50, 60, 70, 80}}, {"30", "50", {30, 40, 50}}, {"", "20", {10, 20}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start.toStdString() + ".." + c.end.toStdString());
    prompts.AnswerDialog([&](QDialog& D) {
      auto& r = dynamic_cast<TRangeForm&>(D);
      SetCell(r.sgRange, 1, 1, c.start);
      SetCell(r.sgRange, 1, 2, c.end);
      r.BitBtn1->click();
      return QDialog::Accepted;
    });
    form->btnRange->click();
    EXPECT_TRUE(form->cbRangeOn->isChecked());
    EXPECT_EQ(Ids(t), c.ids);
  }
  // The range check box switches it off.
  form->cbRangeOn->click();
  EXPECT_FALSE(t.RangeActive);
  EXPECT_EQ(Ids(t).size(), 8u);
  // Clear range.
  prompts.AnswerDialog([&](QDialog& D) {
    auto& r = dynamic_cast<TRangeForm&>(D);
    r.BitBtn3->click();
    EXPECT_EQ(r.sgRange->item(1, 2)->text(), "");
    return QDialog::Accepted;
  });
  form->btnRange->click();
  EXPECT_FALSE(form->cbRangeOn->isChecked());
  EXPECT_EQ(prompts.Errors(), QStringList{});
}

TEST_F(DataWindowTest, KeySearchExactAndNearest) {
  TTableDataForm* form = Show("Parts");
  sarnov::TVrkTable& t = form->Table();
  struct Case {
    const char* key;
    bool exact;
    int at;
  } cases[] = {{"30", true, 30}, {"35", true, 30}, {"35", false, 40}, {"10", false, 10}};
  t.First();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.exact ? " exact" : " nearest"));
    prompts.AnswerDialog([&](QDialog& D) {
      auto& k = dynamic_cast<TKeyForm&>(D);
      EXPECT_EQ(k.sgRange->item(0, 1)->text(), "Key Value");
      SetCell(k.sgRange, 1, 1, c.key);
      (c.exact ? k.rbFindExact : k.rbFindNearest)->setChecked(true);
      k.BitBtn1->click();
      return QDialog::Accepted;
    });
    form->BitBtn1->click();
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), c.at);
    EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
  }
  EXPECT_EQ(prompts.Errors(), QStringList{});
}

TEST_F(DataWindowTest, FieldViewer) {
  TTableDataForm* form = Show("Parts");
  auto column = [&](const char* Name) {
    for (int c = 0; c < form->Model().columnCount(); ++c)
      if (form->Model().ColumnField(c)->FieldName() == Name) return c;
    return -1;
  };
  // An Integer column: nothing.
  form->GridDoubleClick(column("ID"));
  EXPECT_TRUE(prompts.Calls().empty());
  prompts.AnswerDialog([](QDialog& D) {
    EXPECT_EQ(D.windowTitle(), "Viewing field [Photo] as Image");
    return QDialog::Accepted;
  });
  form->GridDoubleClick(column("Photo"));
  prompts.AnswerDialog([&](QDialog& D) {
    auto& v = dynamic_cast<TBlobForm&>(D);
    EXPECT_EQ(D.windowTitle(), "Viewing field [Notes] as Plain memo");
    EXPECT_EQ(v.DBRichEdit1->toPlainText(), "first note");
    EXPECT_FALSE(v.SaveBtn->isEnabled());
    v.DBRichEdit1->setPlainText("changed note");  // the first change starts editing
    EXPECT_EQ(form->Table().State(), TDataSetState::dsEdit);
    EXPECT_TRUE(v.SaveBtn->isEnabled());
    v.SaveBtn->trigger();
    EXPECT_EQ(form->Table().State(), TDataSetState::dsBrowse);
    return QDialog::Accepted;
  });
  form->GridDoubleClick(column("Notes"));
  EXPECT_EQ(form->Table().FieldByName("Notes").AsString(), "changed note");
  // A field that is not a memo or picture is refused.
  TBlobForm viewer(prompts);
  plat::ui::Guard(prompts, nullptr, [&] { viewer.Setup(&form->DataSource1(), &form->Table().FieldByName("ID")); });
  EXPECT_EQ(prompts.Errors(), QStringList{QString("ID") + texts::SNotViewable});
}

TEST_F(DataWindowTest, CloseQuestion) {
  struct Case {
    const char* what;
    TAnswer answer;
    int id;  // the edited ID
    bool closes;
    QString name;  // Name of ID 10 afterwards
  } cases[] = {{"No discards", TAnswer::No, 10, true, "N01"},
               {"Yes posts", TAnswer::Yes, 10, true, "changed"},
               {"failing Yes keeps the window", TAnswer::Yes, 20, false, "N01"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    main->CloseDatabase();
    QFile::remove(File("db.vrk"));
    TTableDataForm* form = Show("Parts");
    sarnov::TVrkTable& t = form->Table();
    t.First();
    t.Edit();
    t.FieldByName("Name").SetAsString("changed");
    t.FieldByName("ID").SetAsInteger(c.id);  // 20 is taken: the post fails
    prompts.Clear();
    prompts.AnswerQuestion(c.answer);
    auto* sub = qobject_cast<QMdiSubWindow*>(form->parentWidget());
    EXPECT_EQ(sub->close(), c.closes);
    EXPECT_EQ(prompts.Questions(), QStringList{texts::SSaveChangesQuestion});
    EXPECT_EQ(prompts.Errors().size(), c.closes ? 0 : 1);
    if (!c.closes) {
      EXPECT_EQ(t.State(), TDataSetState::dsEdit);
      // Close (the menu command) stops before disconnecting while the window stays open.
      prompts.AnswerQuestion(TAnswer::Yes);
      main->actClose->trigger();
      EXPECT_TRUE(main->IsConnected());
      t.Cancel();
    }
    sarnov::TVrkTable check;
    check.SetDataBase(&Db());
    check.SetTableName("Parts");
    check.Open();
    ASSERT_TRUE(check.Locate("ID", plat::data::Variant(10), {}));
    EXPECT_EQ(QString::fromStdString(check.FieldByName("Name").AsString()), c.name);
  }
}

TEST_F(DataWindowTest, FilterBoxesKeepTheOtherOption) {
  TTableDataForm* form = Show("Parts");
  sarnov::TVrkTable& t = form->Table();
  form->cbCaseInsens->click();
  EXPECT_TRUE(t.FilterOptions().Has(TFilterOption::foCaseInsensitive));
  form->cbNoPartial->click();
  EXPECT_TRUE(t.FilterOptions().Has(TFilterOption::foCaseInsensitive));
  EXPECT_TRUE(t.FilterOptions().Has(TFilterOption::foNoPartialCompare));
  form->cbCaseInsens->click();
  EXPECT_FALSE(t.FilterOptions().Has(TFilterOption::foCaseInsensitive));
  EXPECT_TRUE(t.FilterOptions().Has(TFilterOption::foNoPartialCompare));
  form->ebFilter->setText("ID > 20");
  form->FilterTextDone();
  form->cbFiltered->click();
  EXPECT_TRUE(t.Filtered());
  EXPECT_EQ(Ids(t), (std::vector<int>{30, 40, 50}));
  EXPECT_EQ(prompts.Errors(), QStringList{});
}

// The record panel grows with its text: a fixed width showed "Record 100000 of 100000" as
// "Record 100000 of 1".
TEST_F(DataWindowTest, RecordPanelShowsItsWholeText) {
  TTableDataForm* form = Show("Parts");
  QFont big = form->font();
  big.setPixelSize(24);  // "Record 1 of 5" at this size is as wide as the long numbers at 9 pt
  form->StatusPanels[0]->setFont(big);
  form->Table().Last();
  form->layout()->activate();
  QLabel* panel = form->StatusPanels[0];
  EXPECT_EQ(panel->text(), "Record 5 of 5");
  EXPECT_GE(panel->width(), panel->sizeHint().width());
  EXPECT_GE(panel->width(), 120);
  EXPECT_FALSE(form->DBGrid1->wordWrap());
}

// A paste longer than the String column is cut in the cell editor, and the status bar says so.
TEST_F(DataWindowTest, CellEditorKeepsToTheColumnSize) {
  TTableDataForm* form = Show("Parts");
  QTableView* grid = form->DBGrid1;
  int name = -1;
  for (int c = 0; c < form->Model().columnCount(); ++c)
    if (form->Model().ColumnField(c)->FieldName() == "Name") name = c;
  const QModelIndex cell = form->Model().index(1, name);
  grid->setCurrentIndex(cell);
  grid->edit(cell);
  auto* editor = grid->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  QApplication::clipboard()->setText(QString(300, 'w'));
  editor->selectAll();
  editor->paste();
  EXPECT_EQ(editor->text(), QString(20, 'w'));
  EXPECT_TRUE(form->stMessage->text().contains("20")) << form->stMessage->text().toStdString();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(editor, &enter);
  QApplication::processEvents();  // the editor commits queued
  form->Table().Post();
  EXPECT_EQ(form->Table().FieldByName("Name").AsString(), std::string(20, 'w'));
  EXPECT_EQ(prompts.Errors(), QStringList{});
}

// A record another connection holds is refused as the cell editor opens, before anything is
// typed; once it is free the typed text is posted.
TEST_F(DataWindowTest, LockedRecordIsRefusedWhenEditingStarts) {
  const QString file = MakeDatabase("db.vrk");
  Open(file, false);
  Db().SetLockRetryMaximum(0);
  Db().SetLockRetryInterval(1);
  TTableDataForm* form = main->ShowTableData("Parts");
  ASSERT_NE(form, nullptr);
  sarnov::TVrkDataBase other;
  other.SetDataBaseName(file.toStdString());
  other.SetLockRetryMaximum(0);
  other.Connect();
  sarnov::TVrkTable holder;
  holder.SetDataBase(&other);
  holder.SetTableName("Parts");
  holder.Open();
  holder.First();
  holder.Next();  // ID 20
  holder.Edit();

  QTableView* grid = form->DBGrid1;
  const QModelIndex cell = form->Model().index(1, 1);
  grid->setCurrentIndex(cell);
  grid->edit(cell);
  EXPECT_EQ(grid->viewport()->findChild<QLineEdit*>(), nullptr);
  EXPECT_EQ(form->Table().State(), TDataSetState::dsBrowse);
  ASSERT_EQ(prompts.Errors().size(), 1);
  prompts.Clear();

  holder.Cancel();
  grid->edit(cell);
  auto* editor = grid->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(form->Table().State(), TDataSetState::dsEdit);
  editor->setText("typed");
  // The other connection now waits for this one.
  EXPECT_ANY_THROW(holder.Edit());
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(editor, &enter);
  QApplication::processEvents();  // the editor commits queued
  form->Table().Post();
  holder.Refresh();
  EXPECT_EQ(holder.FieldByName("Name").AsString(), "typed");
  EXPECT_EQ(prompts.Errors(), QStringList{});
  holder.Close();
  other.Disconnect();
}

// A picture field takes only a file that reads as an image; a memo takes any file.
TEST_F(DataWindowTest, PictureFieldTakesOnlyImages) {
  TTableDataForm* form = Show("Parts");
  sarnov::TVrkTable& t = form->Table();
  const QString fake = File("fake.bmp");
  const QString real = File("real.bmp");
  {
    QFile f(fake);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("BM this is a text file, not a picture\n");
  }
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(real, "BMP"));

  t.First();
  TBlobForm viewer(prompts);
  viewer.Setup(&form->DataSource1(), &t.FieldByName("Photo"));
  prompts.AnswerOpen(fake);
  plat::ui::Guard(prompts, nullptr, [&] { viewer.Open(); });
  ASSERT_EQ(prompts.Errors().size(), 1);
  EXPECT_TRUE(prompts.Errors()[0].contains("fake.bmp")) << prompts.Errors()[0].toStdString();
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
  EXPECT_TRUE(t.FieldByName("Photo").IsNull());
  EXPECT_FALSE(viewer.SaveBtn->isEnabled());

  prompts.Clear();
  prompts.AnswerOpen(real);
  viewer.Open();
  EXPECT_EQ(t.State(), TDataSetState::dsEdit);
  viewer.Save();
  EXPECT_FALSE(t.FieldByName("Photo").IsNull());

  TBlobForm memo(prompts);
  memo.Setup(&form->DataSource1(), &t.FieldByName("Notes"));
  prompts.AnswerOpen(fake);
  memo.Open();
  memo.Save();
  EXPECT_EQ(t.FieldByName("Notes").AsString(), "BM this is a text file, not a picture\n");
  EXPECT_EQ(prompts.Errors(), QStringList{});
}

}  // namespace
}  // namespace brenwick::test
