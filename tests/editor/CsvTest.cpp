// CSV in and out: the reader over RFC 4180 texts and malformed ones (the line named), the
// import window's preview with guessed and chosen types, a bad value that imports nothing, a
// table -> CSV -> table round trip that gives the same rows, and the fuzz corpus replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>

#include "EditorFixture.h"
#include "editor/CsvExport.h"
#include "editor/CsvImportForm.h"
#include "editor/CsvReader.h"
#include "editor/QueryForm.h"
#include "engine/access/vrkTable.h"
#include "fuzz/csv/FuzzCsv.h"

namespace brenwick::test {
namespace {

using plat::data::TFieldType;
using Fields = std::vector<std::string>;

std::vector<Fields> RecordsOf(const TCsvResult& R) {
  std::vector<Fields> out;
  for (const TCsvRecord& r : R.Records) out.push_back(r.Fields);
  return out;
}

TEST(CsvReader, Rfc4180Texts) {
  struct Case {
    const char* what;
    std::string text;
    char sep;
    char expectedSep;
    std::vector<Fields> records;
  };
  const Case cases[] = {
      {"quotes, separators and a line break in a field", "a,b\r\n\"x, y\",\"say \"\"hi\"\"\r\nbye\"\r\n", 0, ',',
       {{"a", "b"}, {"x, y", "say \"hi\"\r\nbye"}}},
      {"BOM and semicolons guessed", "\xEF\xBB\xBFname;qty\n\"a;b\";3\n", 0, ';', {{"name", "qty"}, {"a;b", "3"}}},
      {"tab guessed, no final line break, a blank line skipped", "a\tb\n\n1\t2", 0, '\t', {{"a", "b"}, {"1", "2"}}},
      {"a separator given beats the guess", "a;b,c\n1;2,3\n", ',', ',', {{"a;b", "c"}, {"1;2", "3"}}},
      {"empty and quoted empty fields", "a,b,c\n,\"\",\n", 0, ',', {{"a", "b", "c"}, {"", "", ""}}},
      {"lone CR ends lines", "a,b\r1,2\r", 0, ',', {{"a", "b"}, {"1", "2"}}},
      {"UTF-8 beyond ASCII", "\xE4\xB8\xAD,\xF0\x9F\x98\x80\n", 0, ',', {{"\xE4\xB8\xAD", "\xF0\x9F\x98\x80"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TCsvResult r = ReadCsv(c.text, c.sep);
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Separator, c.expectedSep);
    EXPECT_EQ(RecordsOf(r), c.records);
  }
  const TCsvResult lines = ReadCsv("a,b\n\"1\n2\",3\n4,5\n");
  ASSERT_EQ(lines.Records.size(), 3u);
  EXPECT_EQ(lines.Records[2].Line, 4) << "a record's line counts the breaks inside quotes before it";
}

TEST(CsvReader, MalformedTextsNameTheirLine) {
  struct Case {
    std::string text;
    std::string error;
    size_t before;  // records read before the error
  };
  const Case cases[] = {
      {"a,b\n1,2\n3,\"open\n4,5\n", "Line 3: a quoted field is not closed", 2},
      {"a,b\n1,x\"y\n", "Line 2: a quote inside field 2 that does not start with one", 1},
      {"a,b\n\"1\"x,2\n", "Line 2: text after the closing quote of field 1", 1},
      {"a,b\n1,2\n1,2,3\n", "Line 3: 3 fields where the first line has 2", 2},
      {"a,b\n\xFF\xFE,1\n", "Line 2: the text is not UTF-8", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TCsvResult r = ReadCsv(c.text);
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(r.Records.size(), c.before);
  }
}

TEST(CsvReader, WrittenLinesReadBack) {
  const Fields nasty{"plain", "with, comma; semi", "quote \"q\"", "line\r\nbreak", " padded ", "", "\xC3\xA9t\xC3\xA9"};
  for (char sep : {',', ';', '\t'}) {
    const TCsvResult r = ReadCsv(CsvLine(nasty, sep) + CsvLine(nasty, sep), sep);
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(RecordsOf(r), (std::vector<Fields>{nasty, nasty}));
  }
}

TEST(CsvReader, FuzzCorpusReplays) {
  const std::filesystem::path corpus = std::filesystem::path(HALVREST_TEST_SOURCE_DIR) / "tests/editor/corpus/fuzz_csv";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(corpus))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 8u);
  for (const auto& f : files) {
    SCOPED_TRACE(f.filename().string());
    std::ifstream in(f, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(0, FuzzCsv(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
}

TEST(CsvValues, GuessedTypesAndConversionsInTheFieldsTerms) {
  auto guess = [](std::vector<std::string> Values) {
    std::vector<const std::string*> p;
    for (const std::string& v : Values) p.push_back(&v);
    int size = 0;
    return GuessCsvType(p, size);
  };
  EXPECT_EQ(guess({"1", "-20", ""}), TFieldType::ftInteger);
  EXPECT_EQ(guess({"1", "2.5"}), TFieldType::ftFloat);
  EXPECT_EQ(guess({"3000000000"}), TFieldType::ftFloat);
  EXPECT_EQ(guess({"true", "No"}), TFieldType::ftBoolean);
  EXPECT_EQ(guess({"2024-02-29"}), TFieldType::ftDate);
  EXPECT_EQ(guess({"2024-02-29 13:05:09"}), TFieldType::ftDateTime);
  EXPECT_EQ(guess({"13:05"}), TFieldType::ftTime);
  EXPECT_EQ(guess({"1", "x"}), TFieldType::ftString);
  EXPECT_EQ(guess({std::string(300, 'm')}), TFieldType::ftMemo);
  struct Case {
    std::string value;
    TFieldType type;
    std::string why;
  };
  const Case bad[] = {{"12a", TFieldType::ftInteger, "is not a whole number from -2147483648 to 2147483647"},
                      {"40000", TFieldType::ftSmallint, "is not a whole number from -32768 to 32767"},
                      {"1,5", TFieldType::ftFloat, "is not a number"},
                      {"maybe", TFieldType::ftBoolean, "is not true or false"},
                      {"2023-02-29", TFieldType::ftDate, "is not a date (YYYY-MM-DD)"},
                      {"25:00", TFieldType::ftTime, "is not a time (HH:MM:SS)"},
                      {"toolong", TFieldType::ftString, "is longer than the field's 3 bytes"}};
  for (const Case& c : bad) {
    plat::data::Variant v;
    std::string why;
    EXPECT_FALSE(ConvertCsvValue(c.value, c.type, 3, v, why)) << c.value;
    EXPECT_EQ(why, c.why);
  }
}

class CsvWindowTest : public EditorTest {
protected:
  QString Write(const QString& Name, const QByteArray& Bytes) {
    const QString file = File(Name);
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Bytes);
    return file;
  }
  std::vector<std::string> Rows(const std::string& Table) {
    sarnov::TVrkTable t;
    t.SetDataBase(&Db());
    t.SetTableName(Table);
    t.Open();
    std::vector<std::string> out;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (int i = 0; i < t.FieldCount(); ++i)
        row += (i ? "|" : "") + (t.Fields()[i].IsNull() ? std::string("<null>") : t.Fields()[i].AsString());
      out.push_back(row);
    }
    return out;
  }
  bool HasTable(const std::string& Name) {
    std::vector<std::string> names;
    Db().GetTableNames(names, false);
    return std::find(names.begin(), names.end(), Name) != names.end();
  }
};

// The preview shows names from the header, guessed types and the first records; the types
// chosen there are the table's.
TEST_F(CsvWindowTest, PreviewThenImportIntoANewTable) {
  Open(MakeDatabase("db.vrk"));
  const QString file = Write("stock.csv", "\xEF\xBB\xBFItem;Qty;Price;Since;Note\r\n"
                                          "\"Bolt; M6\";120;0.25;2024-01-05;\"two\r\nlines\"\r\n"
                                          "Nut;80;0.1;2023-12-31;\r\n"
                                          "Washer;7;1;2022-06-30;\"say \"\"hi\"\"\"\r\n");
  TCsvImportForm form(Db(), prompts);
  prompts.AnswerOpen(file);
  form.btnBrowse->click();
  ASSERT_EQ(prompts.Errors(), QStringList{});
  EXPECT_EQ(form.ebTable->text(), "stock");
  ASSERT_EQ(form.grdPreview->columnCount(), 5);
  ASSERT_EQ(form.grdPreview->rowCount(), 2 + 3);
  QStringList names, types;
  for (int c = 0; c < 5; ++c) {
    names << form.NameEditor(c)->text();
    types << form.TypeEditor(c)->currentText();
  }
  EXPECT_EQ(names, (QStringList{"Item", "Qty", "Price", "Since", "Note"}));
  EXPECT_EQ(types, (QStringList{"String", "Integer", "Float", "Date", "String"}));
  EXPECT_EQ(form.grdPreview->item(2, 0)->text(), "Bolt; M6");
  EXPECT_EQ(form.lblStatus->text(), "3 records");
  if (const char* shot = std::getenv("BRENWICK_CSV_SCREENSHOT")) {
    form.show();
    form.grab().save(QString::fromLocal8Bit(shot));
  }
  form.TypeEditor(4)->setCurrentText("Memo");
  form.TypeEditor(1)->setCurrentText("SmallInt");
  form.btnImport->click();
  ASSERT_EQ(prompts.Errors(), QStringList{});
  EXPECT_EQ(form.Imported(), 3);
  sarnov::TVrkTable t;
  t.SetDataBase(&Db());
  t.SetTableName("stock");
  t.FieldDefs().Update();
  EXPECT_EQ(t.FieldDefs().Items(1).DataType, TFieldType::ftSmallint);
  EXPECT_EQ(t.FieldDefs().Items(4).DataType, TFieldType::ftMemo);
  const std::vector<std::string> rows = Rows("stock");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(0, 13), "Bolt; M6|120|");
  EXPECT_NE(rows[0].find("two\r\nlines"), std::string::npos);
  EXPECT_NE(rows[2].find("say \"hi\""), std::string::npos);
  EXPECT_EQ(rows[1].substr(rows[1].size() - 7), "|<null>");
}

// A malformed line and a value that does not fit its field: the message names the line and
// nothing is imported.
TEST_F(CsvWindowTest, BadInputImportsNothingAndNamesTheLine) {
  Open(MakeDatabase("db.vrk"));
  TCsvImportForm form(Db(), prompts);
  form.LoadFile(Write("broken.csv", "a,b\n1,2\n3,\"open\n4,5\n"));
  EXPECT_FALSE(form.btnImport->isEnabled());
  EXPECT_EQ(form.lblStatus->text(), "Cannot be imported: Line 3: a quoted field is not closed");
  EXPECT_THROW(form.Import(), std::exception);  // refused even when called directly
  EXPECT_FALSE(HasTable("broken"));

  form.LoadFile(Write("values.csv", "ID,Qty\n1,5\n2,6\n3,7\n"));
  form.TypeEditor(1)->setCurrentText("Integer");
  form.LoadFile(Write("values.csv", "ID,Qty\n1,5\n2,6\n3,seven\n"));
  form.TypeEditor(1)->setCurrentText("Integer");
  prompts.Clear();
  form.btnImport->click();
  ASSERT_EQ(prompts.Errors().size(), 1);
  EXPECT_EQ(prompts.Errors()[0],
            "Line 4, field Qty: \"seven\" is not a whole number from -2147483648 to 2147483647. Nothing was imported.");
  EXPECT_FALSE(HasTable("values"));
}

// A table with awkward values goes out to CSV and back in: the same rows.
TEST_F(CsvWindowTest, RoundTripTableToCsvToTable) {
  Open(MakeDatabase("db.vrk"));
  {
    sarnov::TVrkTable t;
    t.SetDataBase(&Db());
    t.SetTableName("Mixed");
    t.FieldDefs().Add("Name", TFieldType::ftString, 30);
    t.FieldDefs().Add("Qty", TFieldType::ftInteger);
    t.FieldDefs().Add("Ratio", TFieldType::ftFloat);
    t.FieldDefs().Add("Paid", TFieldType::ftBoolean);
    t.FieldDefs().Add("Day", TFieldType::ftDate);
    t.FieldDefs().Add("At", TFieldType::ftDateTime);
    t.FieldDefs().Add("Text", TFieldType::ftMemo);
    t.CreateTable();
    t.Open();
    struct R {
      const char* name;
      int qty;
      double ratio;
      bool paid;
      double day, at;
      const char* text;
    } rows[] = {{"comma, inside", -5, 0.1, true, 45000, 45000.5, "line\r\nbreak"},
                {"quote \"q\"", 2147483647, 1e-300, false, 1, 2.25, "\xC3\xA9t\xC3\xA9"},
                {" padded ", 0, -3.5, true, 73000, 45123.999988425923, ""}};
    for (const R& r : rows) {
      t.Append();
      t.FieldByName("Name").SetAsString(r.name);
      t.FieldByName("Qty").SetAsInteger(r.qty);
      t.FieldByName("Ratio").SetAsFloat(r.ratio);
      t.FieldByName("Paid").SetAsBoolean(r.paid);
      t.FieldByName("Day").SetAsDateTime(r.day);
      t.FieldByName("At").SetAsDateTime(r.at);
      if (*r.text) t.FieldByName("Text").SetAsString(r.text);
      t.Post();
    }
    t.Append();  // a row of nulls
    t.Post();
    const QString csv = File("mixed.csv");
    EXPECT_EQ(ExportCsv(t, csv), 4);
    t.Close();
    TCsvImportForm form(Db(), prompts);
    form.LoadFile(csv);
    form.ebTable->setText("Copy");
    const char* types[] = {"String", "Integer", "Float", "Boolean", "Date", "DateTime", "Memo"};
    for (int c = 0; c < 7; ++c) form.TypeEditor(c)->setCurrentText(types[c]);
    form.btnImport->click();
    ASSERT_EQ(prompts.Errors(), QStringList{});
  }
  EXPECT_EQ(Rows("Copy"), Rows("Mixed"));
  EXPECT_EQ(Rows("Copy").size(), 4u);
}

// Export from the table window's menu and from the SQL window: a header of the field names
// (pictures left out), then the rows; an existing file is replaced only after a question.
TEST_F(CsvWindowTest, ExportFromTheTableWindowAndTheQueryWindow) {
  Open(MakeDatabase("db.vrk", 3));
  main->ShowTableData("Parts");
  const QString tableFile = File("parts.csv");
  prompts.AnswerSave(tableFile);
  main->actExportCsv->trigger();
  ASSERT_EQ(prompts.Errors(), QStringList{});
  EXPECT_EQ(prompts.Calls().back().Text, "3 records written to " + tableFile);
  QFile table(tableFile);
  ASSERT_TRUE(table.open(QIODevice::ReadOnly));
  EXPECT_EQ(table.readAll(), QByteArray("ID,Name,Notes\r\n10,N01,first note\r\n20,N02,\r\n30,N03,\r\n"));
  table.close();

  auto* query = qobject_cast<TQueryForm*>(main->ShowQueryWindow(QString(), nullptr));
  ASSERT_NE(query, nullptr);
  EXPECT_FALSE(query->btnExportCsv->isEnabled());
  query->pmSQL->setPlainText("select Name from Parts where ID > 10");
  query->btnOpenQuery->click();
  ASSERT_TRUE(query->btnExportCsv->isEnabled());
  prompts.Clear();
  prompts.AnswerSave(tableFile);
  prompts.AnswerQuestion(plat::ui::TAnswer::No);  // the file exists: kept
  query->btnExportCsv->click();
  EXPECT_EQ(prompts.DefaultNoQuestions().size(), 1);
  EXPECT_EQ(QFileInfo(tableFile).size(), 52);  // the table's export, as it was
  prompts.AnswerSave(tableFile);
  prompts.AnswerQuestion(plat::ui::TAnswer::Yes);
  query->btnExportCsv->click();
  ASSERT_EQ(prompts.Errors(), QStringList{});
  ASSERT_TRUE(table.open(QIODevice::ReadOnly));
  EXPECT_EQ(table.readAll(), QByteArray("Name\r\nN02\r\nN03\r\n"));
}

}  // namespace
}  // namespace brenwick::test
