// The structure editor: row rules, field moves and deletes, indexes kept by FieldID, the index
// dialog's checks, borrowed structures, and saving by create or restructure.
#include <gtest/gtest.h>

#include <type_traits>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QFrame>
#include <QStatusBar>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include "EditorFixture.h"
#include "editor/EditorTexts.h"
#include "editor/IndexDefForm.h"
#include "editor/OpenDataBaseForm.h"
#include "editor/TableEditorForm.h"
#include "engine/access/vrkTable.h"
#include "platform/data/DatabaseError.h"
#include "platform/ui/DatasetTableModel.h"
#include "platform/ui/ErrorGuard.h"

namespace brenwick::test {
namespace {

using plat::ui::TAnswer;

class StructureTest : public EditorTest {
public:
  // An editor for a new table of the open database.
  void NewEditor() {
    table = std::make_unique<sarnov::TVrkTable>();
    table->SetDataBase(&Db());
    editor = std::make_unique<TTableEditorForm>(*main);
    editor->SetSourceTable(table.get());
    editor->LoadDefinitions(1, 512, &table->IndexDefs(), &table->FieldDefs());
    editor->SetMode(1);
  }
  // An editor restructuring Name of the open database.
  void RestructureEditor(const char* Name) {
    table = std::make_unique<sarnov::TVrkTable>();
    table->SetDataBase(&Db());
    table->SetTableName(Name);
    table->Open();
    table->IndexDefs().Update();
    table->Close();
    editor = std::make_unique<TTableEditorForm>(*main);
    editor->SetSourceTable(table.get());
    editor->LoadDefinitions(1, 512, &table->IndexDefs(), &table->FieldDefs());
    editor->SetMode(2);
  }
  // Appends a row; the error text of the row rules (empty when it was posted).
  std::string AddRow(const std::string& Name, const std::string& Type, int Size = 0) {
    sarnov::TVrkTable& f = editor->FieldTable();
    try {
      f.Append();
      f.FieldByName("Field Name").SetAsString(Name);
      f.FieldByName("Data Type").SetAsString(Type);
      f.FieldByName("Size").SetAsInteger(Size);
      f.Post();
      return {};
    } catch (const std::exception& e) {
      f.Cancel();
      return e.what();
    }
  }
  QStringList Names() {
    QStringList n;
    for (const auto& r : editor->Rows()) n << r.Name;
    return n;
  }
  void Select(const QString& Name) {
    ASSERT_TRUE(editor->FieldTable().Locate("Field Name", plat::data::Variant(Name.toStdString()), {}));
  }
  // Runs the index dialog for working index Index (-1: new) filled by Fill; the dialog's result.
  void IndexDialog(int Index, std::function<void(TIndexDefForm&)> Fill) {
    prompts.AnswerDialog([Fill](QDialog& D) {
      auto& f = dynamic_cast<TIndexDefForm&>(D);
      Fill(f);
      f.btnOK->click();
      return f.result();
    });
    editor->EditIndex(Index);
  }

  std::unique_ptr<sarnov::TVrkTable> table;
  std::unique_ptr<TTableEditorForm> editor;
};

TEST_F(StructureTest, RowRules) {
  Open(MakeDatabase("db.vrk"));
  NewEditor();
  const std::string size255 = std::string(texts::SInvalidFieldSize) + "255)";
  const std::string size127 = std::string(texts::SInvalidFieldSize) + "127)";
  const std::string name40 = std::string(texts::SFieldNameTooLong) + "40)";
  struct Case {
    std::string name, type;
    int size;
    std::string error;
  } cases[] = {
      {"S255", "String", 255, ""},          {"S256", "String", 256, size255},
      {"S0", "String", 0, size255},         {"W127", "WideString", 127, ""},
      {"W128", "WideString", 128, size127}, {std::string(40, 'n'), "Integer", 0, ""},
      {std::string(41, 'n'), "Integer", 0, name40}, {"", "Integer", 0, ""},
      {"X", "Nonsense", 0, texts::SUnknownFieldType}, {"lower", "string", 10, ""},
      {"I", "Integer", 99, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AddRow(c.name, c.type, c.size), c.error) << c.name << " " << c.type;
  const auto rows = editor->Rows();
  ASSERT_EQ(rows.size(), 6u);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].FieldNo, static_cast<int>(i));
  EXPECT_EQ(rows.back().Size, 0);  // not a string: size 0
}

TEST_F(StructureTest, MovesDeletesAndIndexesByFieldID) {
  Open(MakeDatabase("db.vrk"));
  NewEditor();
  for (const char* n : {"A", "B", "C", "D"}) ASSERT_EQ(AddRow(n, "Integer"), "");
  Select("C");
  editor->MoveField(true);
  EXPECT_EQ(Names(), (QStringList{"A", "C", "B", "D"}));
  Select("A");
  editor->MoveField(true);  // already first
  editor->MoveField(false);
  EXPECT_EQ(Names(), (QStringList{"C", "A", "B", "D"}));
  Select("D");
  editor->MoveField(false);  // already last
  EXPECT_EQ(Names(), (QStringList{"C", "A", "B", "D"}));

  // ix on A;B (case-insensitive), solo on B.
  IndexDialog(-1, [](TIndexDefForm& F) {
    F.ebIndexName->setText("ix");
    for (int i = 0; i < F.lbAvailable->count(); ++i)
      F.lbAvailable->item(i)->setSelected(F.lbAvailable->item(i)->text() == "A");
    F.btnAdd->click();
    for (int i = 0; i < F.lbAvailable->count(); ++i)
      F.lbAvailable->item(i)->setSelected(F.lbAvailable->item(i)->text() == "B");
    F.btnAdd->click();
    F.cbCaseInsensitive->setChecked(true);
  });
  IndexDialog(-1, [](TIndexDefForm& F) {
    F.ebIndexName->setText("solo");
    for (int i = 0; i < F.lbAvailable->count(); ++i)
      F.lbAvailable->item(i)->setSelected(F.lbAvailable->item(i)->text() == "B");
    F.btnAdd->click();
  });
  ASSERT_EQ(editor->WorkingIndexes().Count(), 2);
  // Renaming A keeps it in the index.
  Select("A");
  editor->FieldTable().Edit();
  editor->FieldTable().FieldByName("Field Name").SetAsString("Alpha");
  editor->FieldTable().Post();
  editor->FillIndexTree();
  ASSERT_EQ(editor->lvIndexFields->rowCount(), 2);
  EXPECT_EQ(editor->lvIndexFields->item(0, 0)->text(), "Alpha");
  EXPECT_EQ(editor->lvIndexFields->item(0, 1)->text(), "Yes");
  // Deleting B leaves ix with Alpha and drops solo; the order stays and FieldNo has no gap.
  Select("B");
  editor->DeleteField();
  EXPECT_EQ(Names(), (QStringList{"C", "Alpha", "D"}));
  ASSERT_EQ(editor->WorkingIndexes().Count(), 1);
  EXPECT_EQ(editor->WorkingIndexes().GetItem(0)->Name(), "ix");
  ASSERT_EQ(AddRow("E", "Integer"), "");
  EXPECT_EQ(Names(), (QStringList{"C", "Alpha", "D", "E"}));
  const auto rows = editor->Rows();
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].FieldNo, static_cast<int>(i));
  Select("Alpha");
  editor->DeleteField();
  EXPECT_EQ(editor->WorkingIndexes().Count(), 0);
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
}

TEST_F(StructureTest, IndexDialogChecksAndUntickedBoxes) {
  Open(MakeDatabase("db.vrk"));
  NewEditor();
  for (const char* n : {"A", "B", "M"}) ASSERT_EQ(AddRow(n, n[0] == 'M' ? "Memo" : "Integer"), "");
  IndexDialog(-1, [](TIndexDefForm& F) {
    F.ebIndexName->setText("Main");
    EXPECT_EQ(F.lbAvailable->count(), 2);  // the memo cannot be a key
    // Two fields moved together arrive reversed.
    F.lbAvailable->item(0)->setSelected(true);
    F.lbAvailable->item(1)->setSelected(true);
    F.btnAdd->click();
    EXPECT_EQ(F.lbIndexed->item(0)->text(), "B");
    EXPECT_FALSE(F.btnAdd->isEnabled());
    F.cbPrimary->setChecked(true);
    F.cbCaseInsensitive->setChecked(true);
    F.cbDescending->setChecked(true);
  });
  ASSERT_EQ(editor->WorkingIndexes().Count(), 1);
  struct Case {
    const char* name;
    bool field, primary;
    QString error;
  } cases[] = {
      {"MAIN", true, false, QString(texts::SIndexExists1) + "MAIN" + texts::SIndexExists2},
      {"other", false, false, texts::SNoIndexFields},
      {"other", true, true, QString(texts::SOtherPrimary1) + "Main" + texts::SOtherPrimary2},
  };
  for (const Case& c : cases) {
    prompts.Clear();
    IndexDialog(-1, [&](TIndexDefForm& F) {
      F.ebIndexName->setText(c.name);
      if (c.field) F.btnAddAll->click();
      F.cbPrimary->setChecked(c.primary);
    });
    EXPECT_EQ(prompts.Errors(), QStringList{c.error});
    EXPECT_EQ(editor->WorkingIndexes().Count(), 1);
  }
  // Unticking the boxes empties the case-insensitive and descending lists.
  IndexDialog(0, [](TIndexDefForm& F) {
    EXPECT_TRUE(F.cbCaseInsensitive->isChecked());
    F.cbCaseInsensitive->setChecked(false);
    F.cbDescending->setChecked(false);
  });
  const auto* ix = editor->WorkingIndexes().GetItem(0);
  EXPECT_EQ(ix->CaseInsFields(), "");
  EXPECT_EQ(ix->DescFields(), "");
  EXPECT_EQ(ix->Options(), sarnov::ixPrimary);
}

TEST_F(StructureTest, BorrowedFieldsAreNew) {
  const QString other = MakeDatabase("other.vrk");
  Open(MakeDatabase("db.vrk"));
  NewEditor();
  // The picker browses to the other file and picks its first table ("Parts").
  prompts.Clear();
  prompts.AnswerDialog([&](QDialog& D) {
    auto* form = D.findChild<TOpenDataBaseForm*>();
    prompts.AnswerOpen(other);
    form->btnBrowse->click();
    form->btnOpen->click();
    return D.result();
  });
  editor->BorrowStructure();
  EXPECT_EQ(prompts.Errors(), QStringList{});
  const auto rows = editor->Rows();
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& r : rows) EXPECT_EQ(r.SourceFieldName, "") << r.Name.toStdString();
  EXPECT_EQ(editor->WorkingIndexes().Count(), 2);
}

TEST_F(StructureTest, RestructureQuestionByChange) {
  auto edit = [](const char* Field, const char* Column, auto Value) {
    return [=](StructureTest& T) {
      T.Select(Field);
      T.editor->FieldTable().Edit();
      if constexpr (std::is_integral_v<decltype(Value)>)
        T.editor->FieldTable().FieldByName(Column).SetAsInteger(Value);
      else
        T.editor->FieldTable().FieldByName(Column).SetAsString(Value);
      T.editor->FieldTable().Post();
    };
  };
  struct Case {
    const char* what;
    std::function<void(StructureTest&)> change;
    QString question;
  } cases[] = {
      {"widened string", edit("Name", "Size", 30), texts::SChangeOfData},
      {"narrowed string", edit("Name", "Size", 10), texts::SLossOfData},
      {"narrowed type", edit("ID", "Data Type", "SmallInt"), texts::SLossOfData},
  };
  Open(MakeDatabase("db.vrk"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestructureEditor("Parts");
    c.change(*this);
    prompts.Clear();
    prompts.AnswerQuestion(TAnswer::No);  // declined: nothing changes, the editor stays open
    plat::ui::Guard(prompts, nullptr, [&] { editor->Save(); });
    EXPECT_EQ(prompts.Errors(), QStringList{});
    EXPECT_EQ(prompts.Questions(), QStringList{c.question});
    EXPECT_EQ(prompts.DefaultNoQuestions(), prompts.Questions());
    EXPECT_EQ(prompts.Messages(), QStringList{});
    EXPECT_EQ(editor->result(), QDialog::Rejected);
  }
}

TEST_F(StructureTest, RenameOnlyAsksNothingAndTheStatusBarReturns) {
  Open(MakeDatabase("db.vrk"));
  RestructureEditor("Parts");
  Select("Name");
  editor->FieldTable().Edit();
  editor->FieldTable().FieldByName("Field Name").SetAsString("Title");
  editor->FieldTable().Post();
  plat::ui::Guard(prompts, nullptr, [&] { editor->Save(); });
  EXPECT_EQ(prompts.Questions(), QStringList{});
  // Done or refused by the engine, the progress panel gives way to the status bar again.
  EXPECT_TRUE(main->pnlProgress->isHidden());
  EXPECT_FALSE(main->statusBar()->isHidden());
  if (prompts.Errors().isEmpty()) {
    EXPECT_EQ(prompts.Messages(), QStringList{texts::STableRestructured});
    sarnov::TVrkTable t;
    t.SetDataBase(&Db());
    t.SetTableName("Parts");
    t.Open();
    EXPECT_EQ(t.RecordCount(), 5);
    EXPECT_NE(t.FindField("Title"), nullptr);
  } else {
    EXPECT_EQ(editor->result(), QDialog::Rejected);  // the editor stays open after an error
  }
}

// Escape and the window's close button ask before a changed design is thrown away.
TEST_F(StructureTest, EscapeAsksBeforeTheDesignIsThrownAway) {
  Open(MakeDatabase("db.vrk"));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Nothing changed: Escape closes at once.
  RestructureEditor("Parts");
  editor->show();
  QApplication::sendEvent(editor.get(), &escape);
  EXPECT_FALSE(editor->isVisible());
  EXPECT_EQ(prompts.Questions(), QStringList{});

  NewEditor();
  editor->show();
  ASSERT_EQ(AddRow("Code", "Integer"), "");
  prompts.AnswerQuestion(TAnswer::No);
  QApplication::sendEvent(editor.get(), &escape);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(prompts.Questions(), QStringList{texts::SDiscardStructure});
  EXPECT_EQ(prompts.DefaultNoQuestions(), prompts.Questions());
  prompts.AnswerQuestion(TAnswer::No);
  EXPECT_FALSE(editor->close());
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(Names(), QStringList{"Code"});
  prompts.AnswerQuestion(TAnswer::Yes);
  QApplication::sendEvent(editor.get(), &escape);
  EXPECT_FALSE(editor->isVisible());
  EXPECT_EQ(editor->result(), QDialog::Rejected);
  EXPECT_EQ(prompts.Questions().size(), 3);

  // A row still being typed and a changed setting count as changes too.
  prompts.Clear();
  RestructureEditor("Parts");
  editor->show();
  Select("Name");
  editor->FieldTable().Edit();
  editor->FieldTable().FieldByName("Field Name").SetAsString("Title");
  prompts.AnswerQuestion(TAnswer::No);
  QApplication::sendEvent(editor.get(), &escape);
  EXPECT_TRUE(editor->isVisible());
  editor->FieldTable().Cancel();
  editor->cbResetBlobSize->click();
  prompts.AnswerQuestion(TAnswer::No);
  QApplication::sendEvent(editor.get(), &escape);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(prompts.Questions().size(), 2);
  // The view mode changes nothing: no question.
  prompts.Clear();
  RestructureEditor("Parts");
  editor->SetMode(0);
  editor->show();
  QApplication::sendEvent(editor.get(), &escape);
  EXPECT_FALSE(editor->isVisible());
  EXPECT_EQ(prompts.Questions(), QStringList{});
}

// Insert pressed while a field row is being typed posts it and starts a new row; the other
// rows stay on screen meanwhile.
TEST_F(StructureTest, RowsStayVisibleWhileAFieldIsInserted) {
  Open(MakeDatabase("db.vrk"));
  RestructureEditor("Parts");
  editor->show();
  QApplication::processEvents();
  plat::ui::DatasetTableModel& model = editor->Model();
  ASSERT_EQ(model.rowCount(), 4);
  editor->DBGrid1->setCurrentIndex(model.index(1, 0));
  ASSERT_TRUE(model.setData(model.index(1, 0), QString("Title")));
  QKeyEvent insert(QEvent::KeyPress, Qt::Key_Insert, Qt::NoModifier);
  QApplication::sendEvent(editor->DBGrid1, &insert);
  ASSERT_EQ(editor->FieldTable().State(), plat::data::TDataSetState::dsInsert);
  ASSERT_EQ(model.rowCount(), 5);
  QStringList shown;
  for (int r = 0; r < model.rowCount(); ++r) shown << model.data(model.index(r, 0)).toString();
  EXPECT_EQ(shown, (QStringList{"ID", "", "Title", "Notes", "Photo"}));
  EXPECT_EQ(prompts.Errors(), QStringList{});
}

}  // namespace
}  // namespace brenwick::test
