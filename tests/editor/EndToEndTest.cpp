// One walk through the editor as a user would: a new database, a new table with an index, rows
// entered in the grid, a range, a key search, a restructure keeping the rows, and closing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include "EditorFixture.h"
#include "editor/DBPropertiesForm.h"
#include "editor/EditorTexts.h"
#include "editor/IndexDefForm.h"
#include "editor/OpenDataBaseForm.h"
#include "editor/RangeKeyForms.h"
#include "editor/TableDataForm.h"
#include "editor/TableEditorForm.h"
#include "engine/access/vrkTable.h"
#include "platform/ui/DatasetTableModel.h"
#include "platform/ui/DbNavigator.h"

namespace brenwick::test {
namespace {

TEST_F(EditorTest, EndToEnd) {
  // New database.
  prompts.AnswerDialog([](QDialog& D) {
    auto& f = dynamic_cast<TDBPropertiesForm&>(D);
    EXPECT_EQ(f.ebVersion->text(), texts::SNewVersion);
    EXPECT_EQ(f.cbDefaultSort->count(), 2);
    f.ebDBName->setText("shop");
    f.btnCreate->click();
    return f.result();
  });
  prompts.AnswerSave(File("shop.vrk"));
  main->actNew->trigger();
  ASSERT_EQ(prompts.Errors(), QStringList{});
  EXPECT_EQ(prompts.Calls()[1].Value, "shop.vrk");  // the proposed file name
  ASSERT_TRUE(main->IsConnected());
  TOpenDataBaseForm* dbForm = main->FindOpenDatabaseForm();
  ASSERT_NE(dbForm, nullptr);
  EXPECT_EQ(dbForm->ListView1->count(), 0);

  // New table "Items" (Code Integer, Title String 20, Notes Memo) with the primary index byCode.
  prompts.AnswerDialog([&](QDialog& D) {
    auto& ed = dynamic_cast<TTableEditorForm&>(D);
    sarnov::TVrkTable& f = ed.FieldTable();
    const char* rows[][3] = {{"Code", "Integer", "0"}, {"Title", "String", "20"}, {"Notes", "Memo", "0"}};
    for (auto& r : rows) {
      f.Append();
      f.FieldByName("Field Name").SetAsString(r[0]);
      f.FieldByName("Data Type").SetAsString(r[1]);
      f.FieldByName("Size").SetAsString(r[2]);
      f.Post();
    }
    prompts.AnswerDialog([](QDialog& I) {
      auto& ix = dynamic_cast<TIndexDefForm&>(I);
      ix.ebIndexName->setText("byCode");
      ix.lbAvailable->findItems("Code", Qt::MatchExactly)[0]->setSelected(true);
      ix.btnAdd->click();
      ix.cbPrimary->setChecked(true);
      ix.btnOK->click();
      return ix.result();
    });
    ed.AddIndex();
    prompts.AnswerInput(QString("Items"));
    ed.btnSave->click();
    return ed.result();
  });
  dbForm->btnNew->click();
  ASSERT_EQ(prompts.Errors(), QStringList{});
  EXPECT_EQ(prompts.Messages().last(), texts::STableCreated);
  ASSERT_EQ(dbForm->ListView1->count(), 1);

  // Rows through the grid's model.
  dbForm->btnOpen->click();
  TTableDataForm* data = main->FindTableDataForm("Items");
  ASSERT_NE(data, nullptr);
  plat::ui::DatasetTableModel& model = data->Model();
  for (int i = 1; i <= 6; ++i) {
    model.InsertRecord();
    const int row = model.InsertRow();
    ASSERT_GE(row, 0);
    ASSERT_TRUE(model.setData(model.index(row, 0), QString::number(i * 100)));
    ASSERT_TRUE(model.setData(model.index(row, 1), QString("item %1").arg(i)));
    data->DBNavigator1->BtnClick(plat::ui::TNavigateBtn::nbPost);
  }
  ASSERT_EQ(prompts.Errors(), QStringList{});
  EXPECT_EQ(data->Table().RecordCount(), 6);
  EXPECT_EQ(model.rowCount(), 6);

  // A range 200..400 and a key search for 300.
  prompts.AnswerDialog([](QDialog& D) {
    auto& r = dynamic_cast<TRangeForm&>(D);
    r.sgRange->setItem(1, 1, new QTableWidgetItem("200"));
    r.sgRange->setItem(1, 2, new QTableWidgetItem("400"));
    r.BitBtn1->click();
    return QDialog::Accepted;
  });
  data->btnRange->click();
  EXPECT_EQ(data->Table().RecordCount(), 3);
  EXPECT_EQ(model.rowCount(), 3);
  prompts.AnswerDialog([](QDialog& D) {
    auto& k = dynamic_cast<TKeyForm&>(D);
    k.sgRange->setItem(1, 1, new QTableWidgetItem("300"));
    k.BitBtn1->click();
    return QDialog::Accepted;
  });
  data->BitBtn1->click();
  EXPECT_EQ(data->Table().FieldByName("Title").AsString(), "item 3");
  ASSERT_EQ(prompts.Errors(), QStringList{});
  qobject_cast<QMdiSubWindow*>(data->parentWidget())->close();

  // Restructure (it needs the database exclusive): rename Title to Name, widen it to 40, add Price.
  EXPECT_FALSE(dbForm->btnRestructure->isEnabled());
  prompts.AnswerOpen(File("shop.vrk"));
  main->actOpenExclusive->trigger();
  dbForm = main->FindOpenDatabaseForm();
  ASSERT_NE(dbForm, nullptr);
  ASSERT_TRUE(dbForm->btnRestructure->isEnabled());
  dbForm->ListView1->setCurrentRow(0);
  prompts.AnswerDialog([&](QDialog& D) {
    auto& ed = dynamic_cast<TTableEditorForm&>(D);
    sarnov::TVrkTable& f = ed.FieldTable();
    EXPECT_TRUE(f.Locate("Field Name", plat::data::Variant(std::string("Title")), {}));
    f.Edit();
    f.FieldByName("Field Name").SetAsString("Name");
    f.FieldByName("Size").SetAsInteger(40);
    f.Post();
    f.Append();
    f.FieldByName("Field Name").SetAsString("Price");
    f.FieldByName("Data Type").SetAsString("Float");
    f.Post();
    prompts.AnswerQuestion(plat::ui::TAnswer::Yes);
    ed.btnSave->click();
    return ed.result();
  });
  dbForm->btnRestructure->click();
  ASSERT_FALSE(prompts.Questions().isEmpty()) << prompts.Errors().join("; ").toStdString();
  EXPECT_EQ(prompts.Questions().last(), texts::SChangeOfData);
  if (prompts.Errors().isEmpty()) {
    EXPECT_EQ(prompts.Messages().last(), texts::STableRestructured);
    sarnov::TVrkTable t;
    t.SetDataBase(&Db());
    t.SetTableName("Items");
    t.Open();
    EXPECT_EQ(t.RecordCount(), 6);
    ASSERT_TRUE(t.Locate("Code", plat::data::Variant(300), {}));
    EXPECT_EQ(t.FieldByName("Name").AsString(), "item 3");
    EXPECT_TRUE(t.FieldByName("Price").IsNull());
  } else {
    ADD_FAILURE() << "restructure refused: " << prompts.Errors().last().toStdString();
  }

  // Closing the opened-database window disconnects.
  qobject_cast<QMdiSubWindow*>(dbForm->parentWidget())->close();
  EXPECT_FALSE(main->IsConnected());
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
}

}  // namespace
}  // namespace brenwick::test
