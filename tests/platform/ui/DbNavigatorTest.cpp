// DbNavigator: the ten buttons enabled by the dataset's state, Delete's question, errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QAction>

#include "platform/data/DataLink.h"
#include "platform/data/VectorDataSet.h"
#include "platform/ui/DbNavigator.h"
#include "platform/ui/Prompts.h"

namespace plat::ui {
namespace {

using namespace plat::data;

// The enabled buttons as a string in button order: "FPNLIDEOCR", '-' for disabled ones.
std::string Enabled(const DbNavigator& Nav) {
  const char names[] = "FPNLIDEOCR";
  std::string out;
  for (int i = 0; i < kNavigateBtnCount; ++i)
    out += Nav.Button(static_cast<TNavigateBtn>(i))->isEnabled() ? names[i] : '-';
  return out;
}

class NavigatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    ds.FieldDefs().Add("ID", TFieldType::ftInteger);
    ds.FieldDefs().Add("Name", TFieldType::ftString, 10, true);
    for (int i = 1; i <= 5; ++i) ds.AddRow({Variant(i), Variant("n" + std::to_string(i))});
    source.SetDataSet(&ds);
    nav.SetDataSource(&source);
  }

  TVectorDataSet ds;
  TDataSource source;
  ScriptedPrompts prompts;
  DbNavigator nav{prompts};
};

TEST_F(NavigatorTest, ButtonsEnabledByState) {
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* enabled;
  };
  const Case cases[] = {
      {"closed", [] {}, "----------"},
      {"opened on the first record", [&] { ds.Open(); }, "--NLIDE--R"},
      {"middle", [&] { ds.Next(); }, "FPNLIDE--R"},
      {"last", [&] { ds.Last(); }, "FP--IDE--R"},
      {"editing", [&] { ds.Edit(); }, "FP--ID-OCR"},
      {"inserting", [&] { ds.Insert(); }, "FPNLID-OCR"},
      {"cancelled", [&] { ds.Cancel(); }, "FPNLIDE--R"},
      {"read-only", [&] {
         ds.Close();
         ds.ReadOnly = true;
         ds.Open();
       }, "--NL-----R"},
      {"empty", [&] {
         ds.Close();
         ds.ReadOnly = false;
         ds.SetOnFilterRecord([](TDataSet&, bool& accept) { accept = false; });
         ds.SetFiltered(true);
         ds.Open();
       }, "----I-E--R"},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(Enabled(nav), c.enabled) << c.what;
  }
}

TEST_F(NavigatorTest, ButtonsActOnTheDatasetAndDeleteAsks) {
  ds.Open();
  nav.BtnClick(TNavigateBtn::nbLast);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 5);
  nav.BtnClick(TNavigateBtn::nbPrior);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 4);
  prompts.AnswerQuestion(TAnswer::No);
  nav.BtnClick(TNavigateBtn::nbDelete);
  EXPECT_EQ(ds.RowCount(), 5);
  prompts.AnswerQuestion(TAnswer::Yes);
  nav.BtnClick(TNavigateBtn::nbDelete);
  EXPECT_EQ(ds.RowCount(), 4);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 5);
  EXPECT_EQ(prompts.Questions(), (QStringList{"Delete record?", "Delete record?"}));
  EXPECT_EQ(prompts.DefaultNoQuestions(), prompts.Questions());
  nav.ConfirmDelete = false;
  nav.BtnClick(TNavigateBtn::nbDelete);
  EXPECT_EQ(ds.RowCount(), 3);

  nav.BtnClick(TNavigateBtn::nbEdit);
  ds.FieldByName("Name").SetAsString("x");
  nav.BtnClick(TNavigateBtn::nbCancel);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "n3");  // 5 went last
  // An error is shown through the prompts and stops there.
  nav.BtnClick(TNavigateBtn::nbInsert);
  nav.BtnClick(TNavigateBtn::nbPost);
  EXPECT_EQ(prompts.Errors(), QStringList{"Field 'Name' must have a value"});
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  nav.BtnClick(TNavigateBtn::nbCancel);
  EXPECT_EQ(Enabled(nav), "FPNLIDE--R");
}

}  // namespace
}  // namespace plat::ui
