// DatasetTableModel over the in-memory dataset: paging through the buffer ring, the current
// row both ways, editing, resets and errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <memory>
#include <string>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTableView>

#include "platform/data/DataLink.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/VectorDataSet.h"
#include "platform/ui/DatasetTableModel.h"
#include "platform/ui/DbNavigator.h"
#include "platform/ui/Prompts.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& S, std::ostream* O) { *O << '"' << S.toStdString() << '"'; }

namespace plat::ui {
namespace {

using namespace plat::data;

// Counts the records read and the blob streams made; can fail reading one key.
class TCountingDataSet : public TVectorDataSet {
public:
  int64_t Reads = 0;
  int BlobStreams = 0;
  int FailKey = -1;
  bool Sequenced = true;
  bool IsSequenced() override { return Sequenced; }

  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode) override {
    ++BlobStreams;
    return TVectorDataSet::CreateBlobStream(Field, Mode);
  }

protected:
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode Mode, bool DoCheck) override {
    const TGetResult r = TVectorDataSet::GetRecord(Buffer, Mode, DoCheck);
    if (r == TGetResult::grOK) {
      ++Reads;
      if (FailKey >= 0 && Rec(Buffer).values[0].AsInteger() == FailKey) throw EDatabaseError("Injected read failure");
    }
    return r;
  }
};

constexpr int kRows = 10000;
constexpr int kPage = 16;
// A fetch fills the ring at most three times (ring, target, back by bookmark) plus the
// few records read around each move.
constexpr int64_t kReadsPerFetch = 3 * kPage + 8;

class ModelTest : public ::testing::Test {
protected:
  void SetUp() override {
    ds.FieldDefs().Add("ID", TFieldType::ftInteger);
    ds.FieldDefs().Add("Name", TFieldType::ftString, 20);
    ds.FieldDefs().Add("Notes", TFieldType::ftMemo);
    for (int i = 0; i < kRows; ++i)
      ds.AddRow({Variant(i + 1), Variant("Row " + std::to_string(i + 1)),
                 i % 100 == 0 ? Variant("note") : Variant::Null()});
    source.SetDataSet(&ds);
    ds.Open();
    model = std::make_unique<DatasetTableModel>(prompts);
    model->SetPageSize(kPage);
    model->SetDataSource(&source);
    QObject::connect(model.get(), &QAbstractItemModel::modelReset, [this] { ++resets; });
  }
  void TearDown() override { QApplication::processEvents(); }

  QString Cell(int Row, int Column) { return model->data(model->index(Row, Column)).toString(); }
  int Resets() {
    const int r = resets;
    resets = 0;
    return r;
  }

  TCountingDataSet ds;
  TDataSource source;
  ScriptedPrompts prompts;
  std::unique_ptr<DatasetTableModel> model;
  int resets = 0;
};

TEST_F(ModelTest, ColumnsRowsAndBlobTexts) {
  EXPECT_EQ(model->rowCount(), kRows);
  ASSERT_EQ(model->columnCount(), 3);
  EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QString("Name"));
  EXPECT_EQ(Cell(0, 1), QString("Row 1"));
  EXPECT_EQ(Cell(0, 2), QString("(MEMO)"));  // a value
  EXPECT_EQ(Cell(1, 2), QString("(Memo)"));  // null
  EXPECT_EQ(ds.BlobStreams, 0);              // the blob is never read
  EXPECT_FALSE(model->flags(model->index(0, 2)) & Qt::ItemIsEditable);
  EXPECT_TRUE(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);
  // Hidden fields are no columns.
  ds.FieldByName("ID").SetVisible(false);
  ds.DataEvent(TDataEvent::deLayoutChange);
  EXPECT_EQ(model->columnCount(), 2);
  EXPECT_EQ(Cell(5, 0), QString("Row 6"));
}

TEST_F(ModelTest, PagesComeThroughTheRingWithinTheBound) {
  // The first page is in the ring already: no move.
  EXPECT_EQ(Cell(3, 0), QString("4"));
  EXPECT_EQ(model->FetchCount(), 0);
  EXPECT_EQ(model->RingCopyCount(), 1);
  struct Case {
    int row;
    bool fetches;
  };
  const Case cases[] = {{kRows - 1, true}, {kRows - 16, false}, {5000, true}, {5007, false}, {4991, true},
                        {15, false},       {16, true},          {0, false},   {kRows / 2 + 17, true}};
  for (const Case& c : cases) {
    const int64_t fetches = model->FetchCount();
    const int64_t reads = ds.Reads;
    EXPECT_EQ(Cell(c.row, 0), QString::number(c.row + 1)) << c.row;
    EXPECT_EQ(Cell(c.row, 1), QString("Row %1").arg(c.row + 1)) << c.row;
    EXPECT_EQ(model->FetchCount() - fetches, c.fetches ? 1 : 0) << c.row;
    EXPECT_LE(ds.Reads - reads, c.fetches ? kReadsPerFetch : 0) << c.row;
    EXPECT_LE(model->CachedPages(), model->MaxPages());
  }
  // Every fetch went back to the record the user is on.
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_EQ(model->CurrentRow(), 0);
  EXPECT_TRUE(prompts.Errors().isEmpty());
}

TEST_F(ModelTest, WithoutRecordNumbersRowsAreCounted) {
  ds.Sequenced = false;
  model->SetPageSize(kPage);  // forget the pages
  for (int row : {5000, kRows - 1, 17, 0}) EXPECT_EQ(Cell(row, 0), QString::number(row + 1)) << row;
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 1);
}

TEST_F(ModelTest, ScrollingEndToEndKeepsMemoryBounded) {
  for (int row = 0; row < kRows; ++row) ASSERT_EQ(Cell(row, 0), QString::number(row + 1));
  const int pages = kRows / kPage;
  RecordProperty("fetches", static_cast<int>(model->FetchCount()));
  RecordProperty("records_read", static_cast<int>(ds.Reads));
  EXPECT_EQ(model->FetchCount() + model->RingCopyCount(), pages);
  EXPECT_LE(ds.Reads, pages * kReadsPerFetch + kPage);
  EXPECT_LE(model->CachedPages(), model->MaxPages());
  EXPECT_EQ(ds.RecNo(), 1);
}

TEST_F(ModelTest, CurrentRowFollowsTheDatasetAndTheView) {
  QTableView view;
  view.resize(400, 300);
  model->AttachView(&view);
  EXPECT_EQ(view.currentIndex().row(), 0);
  struct Move {
    const char* what;
    std::function<void()> act;
    int row;
  };
  const Move moves[] = {
      {"MoveBy", [&] { ds.MoveBy(5); }, 5},
      {"Prior", [&] { ds.Prior(); }, 4},
      {"Last", [&] { ds.Last(); }, kRows - 1},
      {"RecNo", [&] { ds.SetRecNo(2500); }, 2499},
      {"First", [&] { ds.First(); }, 0},
  };
  for (const Move& m : moves) {
    m.act();
    EXPECT_EQ(model->CurrentRow(), m.row) << m.what;
    EXPECT_EQ(view.currentIndex().row(), m.row) << m.what;
  }
  // And back: the view's current row moves the dataset.
  view.setCurrentIndex(model->index(42, 1));
  QApplication::processEvents();
  EXPECT_EQ(ds.RecNo(), 43);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 43);
  EXPECT_EQ(model->CurrentRow(), 42);
  view.setCurrentIndex(model->index(9000, 0));
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 9001);
  // A navigator moves the view as well.
  DbNavigator nav(prompts);
  nav.SetDataSource(&source);
  nav.BtnClick(TNavigateBtn::nbNext);
  EXPECT_EQ(view.currentIndex().row(), 9001);
  EXPECT_TRUE(prompts.Errors().isEmpty());
}

TEST_F(ModelTest, EditPostsOnRowChangeAndEscapeCancels) {
  QTableView view;
  model->AttachView(&view);
  // setData: Edit plus the assignment; the row shows the buffer.
  ASSERT_TRUE(model->setData(model->index(3, 1), QString("Changed")));
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  EXPECT_EQ(ds.RecNo(), 4);
  EXPECT_EQ(Cell(3, 1), QString("Changed"));
  EXPECT_EQ(ds.Row(3)[1].AsString(), "Row 4");  // not posted yet
  // A change of row posts.
  view.setCurrentIndex(model->index(7, 1));
  QApplication::processEvents();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.Row(3)[1].AsString(), "Changed");
  EXPECT_EQ(ds.RecNo(), 8);
  EXPECT_EQ(Cell(3, 1), QString("Changed"));

  // The same text again changes nothing.
  ASSERT_TRUE(model->setData(model->index(7, 1), QString("Row 8")));
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);

  // Escape cancels.
  ASSERT_TRUE(model->setData(model->index(7, 1), QString("Dropped")));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&view, &escape);
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.Row(7)[1].AsString(), "Row 8");
  EXPECT_EQ(Cell(7, 1), QString("Row 8"));

  // Insert shows the new row at the cursor; moving off it posts it there.
  QKeyEvent insert(QEvent::KeyPress, Qt::Key_Insert, Qt::NoModifier);
  QApplication::sendEvent(&view, &insert);
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  EXPECT_EQ(model->rowCount(), kRows + 1);
  EXPECT_EQ(model->InsertRow(), 7);
  EXPECT_EQ(view.currentIndex().row(), 7);
  EXPECT_EQ(Cell(8, 1), QString("Row 8"));  // the rows below moved down one
  ASSERT_TRUE(model->setData(model->index(7, 0), 0));
  ASSERT_TRUE(model->setData(model->index(7, 1), QString("New")));
  EXPECT_EQ(Cell(7, 1), QString("New"));
  view.setCurrentIndex(model->index(9, 1));
  QApplication::processEvents();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.RowCount(), kRows + 1);
  EXPECT_EQ(ds.Row(7)[1].AsString(), "New");
  EXPECT_EQ(model->rowCount(), kRows + 1);
  EXPECT_EQ(model->InsertRow(), -1);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Row 9");  // the row the user went to
  EXPECT_EQ(view.currentIndex().row(), 9);
  EXPECT_TRUE(prompts.Errors().isEmpty());
}

TEST_F(ModelTest, FailedPostKeepsTheRowAndShowsTheError) {
  QTableView view;
  model->AttachView(&view);
  ds.BeforePost = [](TDataSet&) { throw EDatabaseError("Key violation"); };
  ASSERT_TRUE(model->setData(model->index(2, 1), QString("X")));
  EXPECT_FALSE(model->SetCurrentRow(6));
  QApplication::processEvents();
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  EXPECT_EQ(model->CurrentRow(), 2);
  EXPECT_EQ(view.currentIndex().row(), 2);
  EXPECT_EQ(prompts.Errors(), QStringList{"Key violation"});
  ds.BeforePost = nullptr;
}

// A text a field cannot take is refused in the field's terms.
TEST_F(ModelTest, ValueThatDoesNotFitSaysSoInTheFieldsTerms) {
  QTableView view;
  model->AttachView(&view);
  EXPECT_FALSE(model->setData(model->index(2, 0), QString("twelve")));
  QApplication::processEvents();
  EXPECT_EQ(prompts.Errors(), QStringList{"ID must be a whole number"});
  EXPECT_EQ(ds.Row(2)[0].AsInteger(), 3);
}

TEST_F(ModelTest, EditStateNeverMovesTheCursor) {
  Cell(9000, 0);  // keep a far page
  ASSERT_TRUE(model->SetCurrentRow(100));
  ASSERT_TRUE(model->setData(model->index(100, 1), QString("Busy")));
  const int64_t fetches = model->FetchCount();
  const int64_t reads = ds.Reads;
  EXPECT_EQ(Cell(9000, 0), QString("9001"));  // kept: shown
  EXPECT_EQ(Cell(4000, 0), QString());        // not kept: empty meanwhile
  EXPECT_EQ(Cell(100, 1), QString("Busy"));
  EXPECT_EQ(model->FetchCount(), fetches);
  EXPECT_EQ(ds.Reads, reads);
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  EXPECT_EQ(ds.RecNo(), 101);
  ds.Post();
  EXPECT_EQ(Cell(4000, 0), QString("4001"));
  // Nor behind controls disabled by other code.
  ds.DisableControls();
  ds.MoveBy(3);
  EXPECT_EQ(Cell(6000, 0), QString());
  EXPECT_EQ(ds.RecNo(), 104);
  ds.EnableControls();
  EXPECT_EQ(Cell(6000, 0), QString("6001"));
  EXPECT_EQ(model->CurrentRow(), 103);
}

TEST_F(ModelTest, FailedFetchShowsItsErrorOnce) {
  ds.FailKey = 7000;
  const int row = 6999;
  EXPECT_EQ(Cell(row, 0), QString());
  for (int i = 0; i < 5; ++i) Cell(row - 3 + i, 1);  // painting again does not fetch again
  EXPECT_EQ(model->FetchCount(), 1);
  EXPECT_TRUE(prompts.Errors().isEmpty());  // queued, never inside data()
  QApplication::processEvents();
  EXPECT_EQ(prompts.Errors(), QStringList{"Injected read failure"});
  ds.FailKey = -1;
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 1);  // back on the user's record
  EXPECT_EQ(Cell(20, 0), QString("21"));
}

TEST_F(ModelTest, PaintingAFailingPageShowsNothingUntilLater) {
  QTableView view;
  view.resize(400, 300);
  model->AttachView(&view);
  ds.FailKey = 3000;
  view.scrollTo(model->index(2999, 0), QAbstractItemView::PositionAtCenter);
  view.grab();
  view.grab();
  EXPECT_TRUE(prompts.Errors().isEmpty());
  QApplication::processEvents();
  EXPECT_EQ(prompts.Errors(), QStringList{"Injected read failure"});
  EXPECT_EQ(model->CurrentRow(), 0);
  EXPECT_EQ(view.currentIndex().row(), 0);
  ds.FailKey = -1;
  // Pages on screen stay within the kept pages.
  view.scrollTo(model->index(8000, 0), QAbstractItemView::PositionAtCenter);
  view.grab();
  EXPECT_EQ(Cell(8000, 1), QString("Row 8001"));
  EXPECT_LE(model->CachedPages(), model->MaxPages());
}

TEST_F(ModelTest, ChangesResetTheModelAndScrollsDoNot) {
  struct Case {
    const char* what;
    std::function<void()> act;
    bool resets;
    int rows;
  };
  const Case cases[] = {
      {"Next", [&] { ds.Next(); }, false, kRows},
      {"MoveBy", [&] { ds.MoveBy(3); }, false, kRows},
      {"Post",
       [&] {
         ds.Edit();
         ds.FieldByName("Name").SetAsString("P");
         ds.Post();
       },
       true, kRows},
      {"Delete", [&] { ds.Delete(); }, true, kRows - 1},
      {"Refresh", [&] { ds.Refresh(); }, true, kRows - 1},
      {"Filter",
       [&] {
         ds.SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName("ID").AsInteger() % 2 == 0; });
         ds.SetFiltered(true);
       },
       true, kRows / 2},
  };
  for (const Case& c : cases) {
    Cell(0, 0);
    Resets();
    c.act();
    EXPECT_EQ(Resets() > 0, c.resets) << c.what;
    EXPECT_EQ(model->rowCount(), c.rows) << c.what;
  }
  EXPECT_EQ(Cell(0, 0), QString("2"));
  EXPECT_EQ(Cell(1, 0), QString("4"));
  EXPECT_EQ(ds.Row(4)[0].AsInteger(), 6);  // 5 was deleted
  ds.Close();
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_EQ(model->columnCount(), 0);
}

TEST_F(ModelTest, CtrlDeleteAsksFirst) {
  QTableView view;
  model->AttachView(&view);
  model->SetCurrentRow(4);
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::ControlModifier);
  prompts.AnswerQuestion(TAnswer::No);
  QApplication::sendEvent(&view, &del);
  EXPECT_EQ(ds.RowCount(), kRows);
  prompts.AnswerQuestion(TAnswer::Yes);
  QApplication::sendEvent(&view, &del);
  EXPECT_EQ(ds.RowCount(), kRows - 1);
  EXPECT_EQ(Cell(4, 0), QString("6"));
  EXPECT_EQ(prompts.Questions(), (QStringList{"Delete record?", "Delete record?"}));
  EXPECT_EQ(prompts.DefaultNoQuestions(), prompts.Questions());
}

}  // namespace
}  // namespace plat::ui

namespace plat::ui {
namespace {

// The view's cell editor: editing starts (and may be refused) when the editor opens, and the
// editor holds no more than the field's size.
TEST_F(ModelTest, CellEditorStartsTheEditAndKeepsToTheFieldSize) {
  QTableView view;
  model->AttachView(&view);
  view.show();
  QStringList notices;
  QObject::connect(model.get(), &DatasetTableModel::Notice, [&](const QString& Text) { notices << Text; });
  auto editor = [&] { return view.viewport()->findChild<QLineEdit*>(); };

  // A refusal (a record locked elsewhere) comes before anything is typed: no editor opens.
  ds.BeforeEdit = [](TDataSet&) { throw EDatabaseError("Record locked by another user"); };
  view.setCurrentIndex(model->index(4, 1));
  view.edit(model->index(4, 1));
  EXPECT_EQ(editor(), nullptr);
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(prompts.Errors(), QStringList{"Record locked by another user"});
  ds.BeforeEdit = nullptr;

  // Accepted: the record is in edit state while the editor is open.
  view.edit(model->index(4, 1));
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  struct Case {
    QString paste;
    QString kept;
  } cases[] = {{QString(30, 'x'), QString(20, 'x')},
               // Name is 20 bytes: ten two-byte letters.
               {QString(15, QChar(0xE9)), QString(10, QChar(0xE9))},
               {"short", "short"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paste.toStdString());
    notices.clear();
    QApplication::clipboard()->setText(c.paste);
    editor()->selectAll();
    editor()->paste();
    EXPECT_EQ(editor()->text(), c.kept);
    EXPECT_EQ(notices.size(), c.kept == c.paste ? 0 : 1);
  }
  // A paste in the middle loses its own tail, not the text after it.
  editor()->setText(QString(18, 'a') + "zz");
  editor()->setCursorPosition(18);
  QApplication::clipboard()->setText("123");
  editor()->paste();
  EXPECT_EQ(editor()->text(), QString(18, 'a') + "zz");
  editor()->setText("");
  editor()->insert(QString(18, 'a'));
  editor()->setCursorPosition(9);
  editor()->paste();
  EXPECT_EQ(editor()->text(), QString(9, 'a') + "12" + QString(9, 'a'));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(editor(), &enter);
  QApplication::processEvents();
  EXPECT_EQ(Cell(4, 1), QString(9, 'a') + "12" + QString(9, 'a'));
  ASSERT_TRUE(model->SetCurrentRow(0));
  EXPECT_EQ(ds.Row(4)[1].AsString(), std::string(9, 'a') + "12" + std::string(9, 'a'));

  // An editor closed without a change lets the record go again.
  view.setCurrentIndex(model->index(2, 1));
  view.edit(model->index(2, 1));
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(editor(), &escape);
  QApplication::processEvents();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(prompts.Errors(), QStringList{"Record locked by another user"});
}

TEST_F(ModelTest, APostKeepsTheCurrentColumn) {
  QTableView view;
  model->AttachView(&view);
  view.show();
  view.setCurrentIndex(model->index(3, 1));
  ASSERT_TRUE(model->setData(model->index(3, 1), QString("Changed")));
  ds.Post();
  QApplication::processEvents();
  EXPECT_EQ(view.currentIndex(), model->index(3, 1));
  // Also when the post comes from leaving the row.
  ASSERT_TRUE(model->setData(model->index(3, 1), QString("Again")));
  view.setCurrentIndex(model->index(5, 1));
  QApplication::processEvents();
  EXPECT_EQ(view.currentIndex(), model->index(5, 1));
  EXPECT_EQ(ds.Row(3)[1].AsString(), "Again");
}

// Inserting right after a post (Insert pressed while a row was being edited) still shows the
// other rows: they cannot be fetched once the insert has begun.
TEST_F(ModelTest, RowsStayVisibleThroughAnInsertAfterAPost) {
  QTableView view;
  model->AttachView(&view);
  view.show();
  QApplication::processEvents();
  view.setCurrentIndex(model->index(2, 1));
  ASSERT_TRUE(model->setData(model->index(2, 1), QString("Edited")));
  model->InsertRecord();
  ASSERT_EQ(ds.State(), TDataSetState::dsInsert);
  ASSERT_EQ(model->InsertRow(), 2);
  EXPECT_EQ(Cell(0, 1), QString("Row 1"));
  EXPECT_EQ(Cell(3, 1), QString("Edited"));
  EXPECT_EQ(Cell(4, 1), QString("Row 4"));
  EXPECT_EQ(Cell(10, 1), QString("Row 10"));
  ds.Cancel();
  EXPECT_TRUE(prompts.Errors().isEmpty());
}

TEST(ModelNumbers, FloatsShowInPlainDecimals) {
  using namespace plat::data;
  TVectorDataSet ds;
  ds.FieldDefs().Add("F", TFieldType::ftFloat);
  const double values[] = {1e9, 0.5, -2.5e-3, 123456789012345.0, 1e20, 0.0};
  for (double v : values) ds.AddRow({Variant(v)});
  TDataSource source;
  source.SetDataSet(&ds);
  ds.Open();
  ScriptedPrompts prompts;
  DatasetTableModel model(prompts);
  model.SetDataSource(&source);
  const QStringList expected = {"1000000000", "0.5", "-0.0025", "123456789012345", "1e+20", "0"};
  QStringList shown;
  for (int r = 0; r < model.rowCount(); ++r) shown << model.data(model.index(r, 0)).toString();
  EXPECT_EQ(shown, expected);
  // What the grid shows reads back as the same number.
  ASSERT_TRUE(model.setData(model.index(0, 0), QString("1000000001")));
  ASSERT_TRUE(model.SetCurrentRow(1));
  EXPECT_EQ(ds.Row(0)[0].AsFloat(), 1000000001.0);
}

TEST(ModelCheckBoxes, BooleanColumnsAsCheckBoxes) {
  using namespace plat::data;
  TVectorDataSet ds;
  ds.FieldDefs().Add("Field Name", TFieldType::ftString, 30);
  ds.FieldDefs().Add("Required", TFieldType::ftBoolean);
  ds.AddRow({Variant("ID"), Variant(true)});
  ds.AddRow({Variant("Name"), Variant(false)});
  TDataSource source;
  source.SetDataSet(&ds);
  ds.Open();
  ScriptedPrompts prompts;
  DatasetTableModel model(prompts);
  model.BooleanCheckBoxes = true;
  model.SetDataSource(&source);
  const QModelIndex first = model.index(0, 1);
  const QModelIndex second = model.index(1, 1);
  EXPECT_EQ(model.data(first, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(model.data(second, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_FALSE(model.data(first, Qt::DisplayRole).isValid());
  EXPECT_TRUE(model.flags(first) & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(model.flags(first) & Qt::ItemIsEditable);
  ASSERT_TRUE(model.setData(second, Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  EXPECT_EQ(model.data(second, Qt::CheckStateRole).toInt(), Qt::Checked);
  ASSERT_TRUE(model.SetCurrentRow(0));
  EXPECT_TRUE(ds.Row(1)[1].AsBoolean());
  EXPECT_TRUE(prompts.Errors().isEmpty());
}

}  // namespace
}  // namespace plat::ui
