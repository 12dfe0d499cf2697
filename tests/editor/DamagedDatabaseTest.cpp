// A database file cut short in the editor: the open says so, moving to the last row of the
// grid shows the engine's error instead of stopping quietly, and a rebuild tells what was
// lost and which files it kept.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QAction>
#include <QTableView>
#include <QKeyEvent>

#include "EditorFixture.h"
#include "editor/EditorTexts.h"
#include "editor/OpenDataBaseForm.h"
#include "platform/ui/ErrorGuard.h"
#include "editor/TableDataForm.h"
#include "engine/access/vrkTable.h"

namespace brenwick::test {
namespace {

using plat::data::TFieldType;
using plat::data::TIndexOption;

class DamagedDatabaseTest : public EditorTest {
protected:
  // A table "Orders" of at least 300 rows whose last page holds records, so cutting the last
  // page of the file loses rows at the end of the primary index.
  QString MakeOrders() {
    const QString file = File("orders.vrk");
    sarnov::TVrkDataBase db;
    db.SetDataBaseName(file.toStdString());
    db.CreateDatabase();
    db.SetExclusive(true);
    db.Connect();
    sarnov::TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("Orders");
    t.FieldDefs().Add("OrderNo", TFieldType::ftInteger);
    t.FieldDefs().Add("Quantity", TFieldType::ftInteger);
    t.IndexDefs().Add("byOrder", "OrderNo", {TIndexOption::ixPrimary});
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= 300 || !LastPageHoldsRecords(file); ++i) {
      t.Append();
      t.FieldByName("OrderNo").SetAsInteger(i);
      t.FieldByName("Quantity").SetAsInteger(i % 9);
      t.Post();
    }
    t.Close();
    db.Disconnect();
    return file;
  }
  // The page map's entry of the file's last page has the usage of records (9).
  static bool LastPageHoldsRecords(const QString& File) {
    QFile f(File);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray b = f.readAll();
    const qsizetype page = b.size() / 4096 - 1;
    const qsizetype at = 5 * 4096 + 20 + 2 * page;
    if (page >= 2038 || at + 2 > b.size()) return false;
    const int entry = static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
    return (entry & 15) == 9;
  }
  static void CutLastPage(const QString& File) {
    QFile f(File);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(f.size() - 4096));
  }
};

TEST_F(DamagedDatabaseTest, OpenWarnsAndTheLastRowRaisesTheEngineError) {
  const QString file = MakeOrders();
  Open(file);
  EXPECT_EQ(prompts.Messages(), QStringList{});  // a sound file opens without a word
  main->CloseDatabase();
  CutLastPage(file);
  Open(file);
  ASSERT_TRUE(main->IsConnected());
  ASSERT_EQ(prompts.Messages().size(), 1);
  EXPECT_TRUE(prompts.Messages()[0].startsWith(texts::SOpenDamaged)) << prompts.Messages()[0].toStdString();
  EXPECT_TRUE(prompts.Messages()[0].contains("cut short"));
  TTableDataForm* form = main->ShowTableData("Orders");
  ASSERT_NE(form, nullptr);
  const int count = form->Table().RecordCount();
  prompts.Clear();
  form->DBGrid1->setFocus();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
  QApplication::sendEvent(form->DBGrid1, &press);
  QApplication::processEvents();
  // Either the last row is reached or the user is told why not: never a quiet stop.
  const QString status = form->StatusPanels[0]->text();
  if (status != QString(texts::SRecordOf).arg(count).arg(count)) {
    ASSERT_FALSE(prompts.Errors().isEmpty()) << status.toStdString();
    EXPECT_TRUE(prompts.Errors()[0].contains("9217")) << prompts.Errors()[0].toStdString();
  }
  EXPECT_FALSE(prompts.Errors().isEmpty());
}

TEST_F(DamagedDatabaseTest, RebuildSaysWhatWasLostAndWhatItKept) {
  const QString file = MakeOrders();
  CutLastPage(file);
  prompts.AnswerOpen(file);
  main->actRebuild->trigger();
  EXPECT_EQ(prompts.Errors(), QStringList{});
  ASSERT_EQ(prompts.Messages().size(), 1);
  const QString text = prompts.Messages()[0];
  EXPECT_TRUE(text.startsWith(texts::SRebuilt)) << text.toStdString();
  EXPECT_TRUE(text.contains(texts::SRebuildLost1)) << text.toStdString();
  EXPECT_TRUE(text.contains("Table Orders: ")) << text.toStdString();
  const QString backup = QFileInfo(file).absolutePath() + "/orders.vrx";
  EXPECT_TRUE(text.contains("Kept " + backup)) << text.toStdString();
  // The rebuilt file opens without a warning.
  prompts.Clear();
  Open(file);
  EXPECT_EQ(prompts.Messages(), QStringList{});
}

// Each page of a small database overwritten in turn: the editor either opens the file with its
// tables listed, or leaves it closed with the reason in the status bar and no window behind;
// never "Connected" with an empty list and the table buttons on.
TEST_F(EditorTest, DamagedFileOpensWholeOrStaysClosedWithTheReason) {
  const QString good = MakeDatabase("good.vrk");
  QFile in(good);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray bytes = in.readAll();
  in.close();
  const int pages = static_cast<int>(bytes.size() / 4096);
  int closed = 0;
  for (int page = 1; page < pages; ++page) {
    SCOPED_TRACE(page);
    main->CloseDatabase();
    const QString file = File("damaged.vrk");
    QFile::remove(file);
    QFile::remove(File("damaged.lck"));
    QByteArray damaged = bytes;
    for (int i = 0; i < 4096; ++i) damaged[page * 4096 + i] = static_cast<char>((i * 37 + page) & 0xFF);
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(damaged);
    out.close();
    prompts.Clear();
    const bool opened = plat::ui::Guard(prompts, nullptr, [&] { Open(file); });
    if (main->IsConnected()) {
      EXPECT_TRUE(opened);
      TOpenDataBaseForm* form = main->FindOpenDatabaseForm();
      ASSERT_NE(form, nullptr);
      std::vector<std::string> names;
      Db().GetTableNames(names, false);
      EXPECT_EQ(form->ListView1->count(), static_cast<int>(names.size()));
      EXPECT_EQ(main->StatusPanels[1]->text(), texts::SConnected);
      continue;
    }
    ++closed;
    EXPECT_FALSE(opened);
    ASSERT_EQ(prompts.Errors().size(), 1);
    EXPECT_EQ(main->StatusPanels[1]->text(), texts::SClosedBecause + prompts.Errors()[0]);
    EXPECT_EQ(main->FindOpenDatabaseForm(), nullptr);
    EXPECT_EQ(main->MdiArea()->subWindowList().size(), 0);
    EXPECT_FALSE(main->actImport->isEnabled());
  }
  EXPECT_GT(closed, 0) << "some damage keeps the file from opening";
  main->CloseDatabase();
  EXPECT_EQ(main->StatusPanels[1]->text(), texts::SNotConnected);
}

}  // namespace
}  // namespace brenwick::test
