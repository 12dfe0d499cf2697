#include "EditorFixture.h"

#include <cstdlib>
#include <filesystem>

#include "engine/access/vrkTable.h"

namespace brenwick::test {

using plat::data::TFieldType;
using plat::data::TIndexOption;

EditorTest::EditorTest() {
  char tmpl[] = "/tmp/brenwick-test-XXXXXX";
  dir = ::mkdtemp(tmpl);
  // The editor's settings (recent databases, last folder) go to the test folder.
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  sarnov::SetProcessLoginPrompt(&login);
  main = std::make_unique<TMainEditorForm>(prompts);
  main->show();
}

EditorTest::~EditorTest() {
  main.reset();
  sarnov::SetProcessLoginPrompt(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

QString EditorTest::File(const QString& Name) const { return QString::fromStdString(dir) + "/" + Name; }

QString EditorTest::MakeDatabase(const QString& Name, int Rows) {
  const QString file = File(Name);
  sarnov::TVrkDataBase db;
  db.SetDataBaseName(file.toStdString());
  db.CreateDatabase();
  db.SetExclusive(true);
  db.Connect();
  {
    sarnov::TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("Parts");
    t.FieldDefs().Add("ID", TFieldType::ftInteger);
    t.FieldDefs().Add("Name", TFieldType::ftString, 20);
    t.FieldDefs().Add("Notes", TFieldType::ftMemo);
    t.FieldDefs().Add("Photo", TFieldType::ftGraphic);
    t.IndexDefs().Add("byID", "ID", {TIndexOption::ixPrimary});
    t.IndexDefs().Add("byName", "Name");
    t.CreateTable();
    t.Open();
    for (int i = 1; i <= Rows; ++i) {
      t.Append();
      t.FieldByName("ID").SetAsInteger(i * 10);
      t.FieldByName("Name").SetAsString("N" + std::string(i < 10 ? "0" : "") + std::to_string(i));
      if (i == 1) t.FieldByName("Notes").SetAsString("first note");
      t.Post();
    }
    t.Close();
  }
  {
    sarnov::TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName("Plain");
    t.FieldDefs().Add("A", TFieldType::ftInteger);
    t.CreateTable();
  }
  db.Disconnect();
  return file;
}

void EditorTest::Open(const QString& FileName, bool Exclusive, bool ReadOnly) {
  main->OpenDatabase(FileName, Exclusive, ReadOnly);
}

}  // namespace brenwick::test
