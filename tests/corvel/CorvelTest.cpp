// The dataset component over fixture tables: opening, fields and their attributes, reading
// and editing, bookmarks, indexes, ranges, master-detail, filters, locate, blob streams and
// text in the table's code page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CvlFixture.h"
#include "corvel/cvlCodePage.h"
#include "corvel/cvlConst.h"
#include "corvel/cvlCorvel.h"
#include "platform/data/DataLink.h"
#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/FieldClasses.h"
#include "platform/data/VectorDataSet.h"

using namespace corvel;
using namespace corvel::fixture;
using plat::data::EDatabaseError;
using plat::data::TDataSetState;
using plat::data::TFieldType;
using plat::data::TLocateOption;
using plat::data::Variant;

namespace {

// ID I [1..1000], NAME S (8 bytes), AMT R, NOTE M, FLAG B, SEQ A, CITY S (4 bytes, default
// "BJ"). Indexes: Primary (ID), ByName, NameDesc (descending), ByCity (CITY, NAME).
FxTable PeopleTable() {
  FxTable t;
  t.Fields = {{"ID", 'I', 4, -1, "", "1", "1000", false},
              {"NAME", 'S', 9, -1, "", "", "", true},
              {"AMT", 'R', 6, -1, ""},
              {"NOTE", 'M', 4, -1, ""},
              {"FLAG", 'B', 1, -1, ""},
              {"SEQ", 'A', 4, -1, ""},
              {"CITY", 'S', 5, -1, "BJ"}};
  t.Indexes = {{"Primary", {0}, 1}, {"ByName", {1}, 0}, {"NameDesc", {1}, 2}, {"ByCity", {6, 1}, 0}};
  t.HasBlobFile = true;
  LayOut(t);
  return t;
}

struct Person {
  int Id;
  std::string Name;
  std::string City;
  std::string Note;
};

class CorvelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = TempFolder("corvel");
    Path = Dir + "/people.cvi";
    WriteEmptyTable(Dir + "/people", PeopleTable());
  }
  void TearDown() override { SetCorvelCodePage("CP936"); }

  void Fill(const std::vector<Person>& People) {
    TCorvel c;
    c.SetTableName(Path);
    c.Open();
    for (const Person& p : People) {
      c.Append();
      c.FieldByName("ID").SetAsInteger(p.Id);
      c.FieldByName("NAME").SetAsString(p.Name);
      if (!p.City.empty()) c.FieldByName("CITY").SetAsString(p.City);
      if (!p.Note.empty()) c.FieldByName("NOTE").SetValue(Variant(p.Note));
      c.Post();
    }
    c.Close();
  }

  // The values of Field over the dataset from the first record on.
  static std::string Column(TCorvel& C, const char* Field) {
    std::string out;
    C.First();
    while (!C.Eof()) {
      out += (out.empty() ? "" : ",") + C.FieldByName(Field).AsString();
      C.Next();
    }
    return out;
  }

  static std::string ErrorOf(const std::function<void()>& F) {
    try {
      F();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  std::string Dir, Path;
};

TEST_F(CorvelTest, OpenModesAndMessages) {
  struct Case {
    bool ReadOnly;
    int32_t Mode;
  };
  for (const Case& k : {Case{true, 0x20}, Case{false, 0x22}}) {
    TCorvel c;
    c.SetTableName(Path);
    c.SetReadOnly(k.ReadOnly);
    c.Open();
    EXPECT_EQ(c.OpenedMode(), k.Mode);
    EXPECT_EQ(c.CanModify(), !k.ReadOnly);
    EXPECT_THROW(c.SetReadOnly(true), EDatabaseError) << "needs the dataset closed";
  }

  TCorvel missing;
  missing.SetTableName(Dir + "/none.cvi");
  EXPECT_EQ(ErrorOf([&] { missing.Open(); }), "File not found: " + Dir + "/none.cvi");

  // Two blanks between the sentences, as the message has always had.
  std::string noCvd = TempFolder("corvel-nocvd");
  WriteEmptyTable(noCvd + "/t", PeopleTable());
  ASSERT_EQ(std::remove((noCvd + "/t.CVD").c_str()), 0);
  TCorvel broken;
  broken.SetTableName(noCvd + "/t.cvi");
  EXPECT_EQ(ErrorOf([&] { broken.Open(); }),
            noCvd + "/t.cvi cannot be opened for exclusive use.  The table may be corrupted. Suggest rebuild");
  EXPECT_FALSE(broken.Active());

  TCorvel holder, other;
  holder.SetTableName(Path);
  holder.Open();
  other.SetTableName(Path);
  other.SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { other.Open(); }), Path + " cannot be opened for exclusive use.");
  holder.Close();
  other.Open();
  EXPECT_TRUE(other.Active());
}

TEST_F(CorvelTest, FieldDefinitionsAndAttributes) {
  TCorvel c;
  c.SetTableName(Path);
  c.FieldDefs().Update();
  struct Case {
    const char* Name;
    TFieldType Type;
    int32_t Size;
  };
  const Case cases[] = {{"ID", TFieldType::ftInteger, 0}, {"NAME", TFieldType::ftString, 24},
                        {"AMT", TFieldType::ftFloat, 0},  {"NOTE", TFieldType::ftMemo, 0},
                        {"FLAG", TFieldType::ftBoolean, 0}, {"SEQ", TFieldType::ftAutoInc, 0},
                        {"CITY", TFieldType::ftString, 12}};
  ASSERT_EQ(c.FieldDefs().Count(), 7);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(cases[i].Name);
    EXPECT_EQ(c.FieldDefs()[i].Name, cases[i].Name);
    EXPECT_EQ(c.FieldDefs()[i].DataType, cases[i].Type);
    EXPECT_EQ(c.FieldDefs()[i].Size, cases[i].Size);
    EXPECT_EQ(c.FieldDefs()[i].FieldNo, i + 1);
  }
  SetCorvelCodePage("UTF-8");
  c.FieldDefs().Update();
  EXPECT_EQ(c.FieldDefs()[1].Size, 8) << "stored bytes less the terminator under UTF-8";
  SetCorvelCodePage("CP936");

  c.Open();
  EXPECT_TRUE(c.FieldByName("SEQ").ReadOnly());
  EXPECT_TRUE(c.FieldByName("NAME").Required());
  EXPECT_EQ(c.FieldByName("CITY").DefaultExpression(), "BJ");
  EXPECT_EQ(c.MinValue(&c.FieldByName("ID")).value_or(-1), 1);
  EXPECT_EQ(c.MaxValue(&c.FieldByName("ID")).value_or(-1), 1000);
  EXPECT_EQ(c.IndexDefs().Count(), 4);
  EXPECT_TRUE(c.IndexDefs()[0].Options.Has(plat::data::TIndexOption::ixPrimary));
  EXPECT_TRUE(c.IndexDefs()[2].Options.Has(plat::data::TIndexOption::ixDescending));
  EXPECT_EQ(c.IndexDefs()[3].Fields, "CITY;NAME");

  c.Append();
  EXPECT_EQ(c.FieldByName("CITY").AsString(), "BJ") << "default applied to a new record";
  EXPECT_EQ(ErrorOf([&] { c.FieldByName("ID").SetAsInteger(0); }),
            "0 is not a valid value for field 'ID'. The allowed range is 1 to 1000");
  EXPECT_NE(ErrorOf([&] { c.FieldByName("AMT").SetAsFloat(1e39); }).find("is not a valid value for field 'AMT'"),
            std::string::npos);
  EXPECT_EQ(ErrorOf([&] { c.FieldByName("SEQ").SetAsInteger(5); }), "Field 'SEQ' cannot be modified");
  c.Cancel();
  EXPECT_EQ(ErrorOf([&] { c.FieldByName("ID").SetAsInteger(5); }), plat::data::texts::SNotEditing);
}

TEST_F(CorvelTest, PersistentFieldOfAnotherTableStopsTheOpen) {
  std::string other = TempFolder("corvel-other");
  FxTable swapped = PeopleTable();
  std::swap(swapped.Fields[0].Name, swapped.Fields[2].Name);  // AMT first, ID third
  WriteEmptyTable(other + "/t", swapped);

  TCorvel c;
  c.SetTableName(Path);
  c.FieldDefs().Update();
  c.CreateFields();  // persistent fields made for the people table
  c.SetTableName(other + "/t.cvi");
  EXPECT_EQ(ErrorOf([&] { c.Open(); }),
            "The dataset field name does not match the underlying table field name"
            "Persistant field: ID - Table field AMT");
  EXPECT_FALSE(c.Active());
  c.SetTableName(Path);
  c.Open();  // the engine was closed again
  EXPECT_TRUE(c.Active());
  c.Close();

  std::string retyped = TempFolder("corvel-retyped");
  FxTable t = PeopleTable();
  t.Fields[2].Type = 'I';  // AMT now an integer: the float field would read past it
  t.Fields[2].Size = 4;
  for (auto& f : t.Fields) f.Offset = -1;
  t.RecordSize = -1;
  WriteEmptyTable(retyped + "/t", t);
  c.SetTableName(retyped + "/t.cvi");
  EXPECT_EQ(ErrorOf([&] { c.Open(); }).rfind("Type mismatch for field 'AMT', expecting: ", 0), 0u);
  EXPECT_FALSE(c.Active());
}

TEST_F(CorvelTest, ReadingEditingAndBookmarks) {
  Fill({{3, "Chen", "SH", ""}, {1, "Wang", "", ""}, {2, "Li", "", ""}});
  TCorvel c;
  c.SetTableName(Path);
  c.Open();
  EXPECT_EQ(c.FieldByName("ID").AsInteger(), 1) << "the first GetRecord reads the first record";
  EXPECT_EQ(c.RecordCount(), 3);
  EXPECT_EQ(Column(c, "ID"), "1,2,3");
  EXPECT_EQ(Column(c, "CITY"), "BJ,BJ,SH");
  c.Last();
  EXPECT_EQ(c.FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(c.RecNo(), 3);
  c.SetRecNo(2);
  EXPECT_EQ(c.FieldByName("ID").AsInteger(), 2);

  const auto b2 = c.GetBookmark();
  c.First();
  const auto b1 = c.GetBookmark();
  struct Case {
    std::vector<uint8_t> A, B;
    int Want;
  };
  for (const Case& k : {Case{b1, b1, 0}, Case{b1, b2, 0}, Case{{}, b1, -1}, Case{b1, {}, 1}, Case{{}, {}, 0}}) {
    const int r = c.CompareBookmarks(k.A, k.B);
    if (k.A == b1 && k.B == b2)
      EXPECT_EQ(r, -c.CompareBookmarks(b2, b1)) << "the two orders disagree";
    else
      EXPECT_EQ(r, k.Want);
  }
  c.GotoBookmark(b2);
  EXPECT_EQ(c.FieldByName("ID").AsInteger(), 2);

  c.Edit();
  c.FieldByName("NAME").SetAsString("Liu");
  EXPECT_EQ(c.FieldByName("NAME").OldValue().AsString(), "Li");
  c.Cancel();
  EXPECT_EQ(c.FieldByName("NAME").AsString(), "Li");
  c.Edit();
  c.FieldByName("NAME").SetAsString("Liu");
  c.Post();
  c.Delete();  // ID 2
  EXPECT_FALSE(c.BookmarkValid(b2));
  EXPECT_EQ(ErrorOf([&] { c.GotoBookmark(b2); }), SBookmarkUnavailable);
  c.Close();
  c.Open();
  EXPECT_EQ(Column(c, "ID"), "1,3");
  c.SetRecNo(1);
  c.Insert();
  EXPECT_TRUE(c.FieldByName("NAME").OldValue().IsNull()) << "nothing before an insert";
  c.Cancel();
}

TEST_F(CorvelTest, IndexesRangesAndMasterDetail) {
  Fill({{1, "Wang", "SH", ""}, {2, "An", "BJ", ""}, {3, "Zhou", "BJ", ""}, {4, "Ma", "SH", ""}});
  TCorvel c;
  c.SetTableName(Path);
  c.Open();
  c.SetIndexName("ByName");
  EXPECT_EQ(c.IndexName(), "ByName");
  EXPECT_EQ(Column(c, "NAME"), "An,Ma,Wang,Zhou");
  c.SetIndexName("NameDesc");
  EXPECT_EQ(Column(c, "NAME"), "Zhou,Wang,Ma,An");
  EXPECT_EQ(ErrorOf([&] { c.SetIndexName("Nope"); }), "Nope is not a valid index name");

  c.SetIndexName("");
  c.SetRange({"2"}, 0, 0, {"3"});
  EXPECT_EQ(Column(c, "ID"), "2,3");
  EXPECT_EQ(c.RecordCount(), 2);
  c.SetRange({"Null"}, 0, 0, {"2"});
  EXPECT_EQ(Column(c, "ID"), "1,2");
  c.CancelRange();
  EXPECT_EQ(c.RecordCount(), 4);

  plat::data::TVectorDataSet master;
  master.FieldDefs().Add("CITY", TFieldType::ftString, 4);
  master.AddRow({Variant(std::string("SH"))});
  master.AddRow({Variant(std::string("BJ"))});
  master.Open();
  plat::data::TDataSource source;
  source.SetDataSet(&master);
  c.SetIndexName("ByCity");
  c.SetMasterFields("CITY");
  c.SetMasterSource(&source);
  c.Loaded();
  EXPECT_EQ(Column(c, "NAME"), "Ma,Wang");
  master.Next();
  EXPECT_EQ(Column(c, "NAME"), "An,Zhou");
  c.Append();
  EXPECT_EQ(c.FieldByName("CITY").AsString(), "BJ") << "the master's value in the new record";
  c.FieldByName("ID").SetAsInteger(9);
  c.FieldByName("NAME").SetAsString("Bo");
  c.Post();
  EXPECT_EQ(Column(c, "NAME"), "An,Bo,Zhou");
  std::vector<plat::data::TField*> masters, details;
  c.GetDetailLinkFields(masters, details);
  ASSERT_EQ(masters.size(), 1u);
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0]->FieldName(), "CITY");
  EXPECT_TRUE(c.IsIndexField(&c.FieldByName("NAME")));
  EXPECT_FALSE(c.IsIndexField(&c.FieldByName("ID")));

  plat::data::TDataSource own;
  own.SetDataSet(&c);
  TCorvel loop;
  loop.SetMasterSource(&own);
  EXPECT_EQ(ErrorOf([&] { c.SetMasterSource(nullptr), c.SetMasterSource(&own); }),
            plat::data::texts::SCircularDataLink);
  c.SetMasterSource(nullptr);
  master.Close();
}

TEST_F(CorvelTest, FiltersAndFind) {
  Fill({{1, "Wang", "SH", ""}, {2, "An", "BJ", ""}, {3, "Zhou", "BJ", ""}, {4, "Ma", "SH", ""}});
  TCorvel c;
  c.SetTableName(Path);
  c.SetFilter("CITY = 'BJ'");
  c.Open();
  EXPECT_TRUE(c.FindFirst()) << "Filter text used without Filtered";
  EXPECT_EQ(c.FieldByName("ID").AsInteger(), 2);
  EXPECT_TRUE(c.FindNext());
  EXPECT_EQ(c.FieldByName("ID").AsInteger(), 3);
  EXPECT_FALSE(c.FindNext());
  EXPECT_FALSE(c.Filtered());
  EXPECT_EQ(c.RecordCount(), 4) << "left unfiltered";
  EXPECT_EQ(Column(c, "ID"), "1,2,3,4");

  c.SetFiltered(true);
  EXPECT_EQ(Column(c, "ID"), "2,3");
  EXPECT_EQ(c.RecordCount(), 2);
  c.SetFilter("CITY = 'SH'");
  EXPECT_EQ(Column(c, "ID"), "1,4");
  c.SetOnFilterRecord([](plat::data::TDataSet& D, bool& Accept) { Accept = D.FieldByName("ID").AsInteger() > 1; });
  EXPECT_EQ(Column(c, "ID"), "4");
  c.SetFiltered(false);
  EXPECT_EQ(Column(c, "ID"), "1,2,3,4");

  c.SetFilter("CITY = ");
  EXPECT_THROW(c.FindFirst(), EDatabaseError);
  EXPECT_FALSE(c.Filtered());
  EXPECT_EQ(Column(c, "ID"), "1,2,3,4") << "a failing search restores the unfiltered state";
  c.Close();

  TCorvel pending;  // filters switch on with the first record read
  pending.SetTableName(Path);
  pending.SetFilter("ID >= 3");
  pending.SetFiltered(true);
  pending.Open();
  EXPECT_EQ(pending.FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(Column(pending, "ID"), "3,4");
}

TEST_F(CorvelTest, LocateAndLookup) {
  Fill({{1, "Wang", "SH", ""}, {2, "Wan", "BJ", ""}, {3, "Zhou", "BJ", ""}, {4, "Ma", "SH", "n"}});
  TCorvel c;
  c.SetTableName(Path);
  c.Open();
  using Opts = plat::data::TLocateOptions;
  struct Case {
    const char* Fields;
    Variant Values;
    Opts Options;
    int Want;  // 0: not found
  };
  const Opts partial{TLocateOption::loPartialKey};
  const Opts ci{TLocateOption::loCaseInsensitive};
  const Case cases[] = {
      {"ID", Variant(3), {}, 3},
      {"NAME", Variant(std::string("Ma")), {}, 4},
      {"NAME", Variant(std::string("zhou")), ci, 3},
      {"NAME", Variant(std::string("Zh")), partial, 3},
      // NameDesc is the highest-numbered index on NAME and descending: a scan in ID order.
      {"NAME", Variant(std::string("Wa")), partial, 1},
      {"CITY;NAME", Variant(plat::data::VariantArray{Variant(std::string("SH")), Variant(std::string("W"))}), partial, 1},
      {"NAME", Variant(std::string("Qian")), {}, 0},
      {"NAME", Variant(std::string("\xF0\x9F\x98\x80")), {}, 0},  // not in the code page
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Fields);
    c.First();
    EXPECT_EQ(c.Locate(k.Fields, k.Values, k.Options), k.Want != 0);
    EXPECT_EQ(c.FieldByName("ID").AsInteger(), k.Want != 0 ? k.Want : 1);
  }
  c.SetIndexName("NameDesc");
  EXPECT_TRUE(c.Locate("NAME", Variant(std::string("Zh")), partial)) << "descending index: by scan";
  EXPECT_EQ(c.FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(ErrorOf([&] { c.Locate("NOTE", Variant(std::string("n")), {}); }), "NOTE is not a valid locate field.");

  c.First();
  EXPECT_EQ(c.Lookup("ID", Variant(4), "NAME").AsString(), "Ma");
  EXPECT_EQ(c.FieldByName("ID").AsInteger(), 3) << "Lookup does not move";
  EXPECT_TRUE(c.Lookup("ID", Variant(9), "NAME").IsNull());
}

TEST_F(CorvelTest, BlobStreams) {
  Fill({{1, "Wang", "", "first memo"}, {2, "An", "", ""}});
  TCorvel c;
  c.SetTableName(Path);
  c.Open();
  plat::data::TField& note = c.FieldByName("NOTE");
  EXPECT_EQ(note.AsString(), "first memo");
  EXPECT_EQ(ErrorOf([&] { c.CreateBlobStream(&note, plat::data::TBlobStreamMode::bmWrite); }),
            plat::data::texts::SNotEditing);

  c.Edit();
  {
    auto s = c.CreateBlobStream(&note, plat::data::TBlobStreamMode::bmWrite);
    EXPECT_EQ(s->Size(), 0) << "write mode starts empty";
    s->WriteBuffer("through the stream", 18);
    s->Seek(-6, plat::data::TSeekOrigin::soEnd);
    char tail[6];
    s->ReadBuffer(tail, 6);
    EXPECT_EQ(std::string(tail, 6), "stream");
  }
  EXPECT_TRUE(c.Modified());
  c.Post();

  // A new record while the current one has a blob: the stream starts from the new record.
  c.First();
  c.Append();
  c.FieldByName("ID").SetAsInteger(3);
  c.FieldByName("NAME").SetAsString("Zhou");
  {
    auto s = c.CreateBlobStream(&c.FieldByName("NOTE"), plat::data::TBlobStreamMode::bmReadWrite);
    EXPECT_EQ(s->Size(), 0);
    s->WriteBuffer("third", 5);
  }
  c.Post();
  c.Close();

  c.Open();
  EXPECT_EQ(Column(c, "NOTE"), "through the stream,,third");
  c.SetFilter("ID = 1");
  c.SetFiltered(true);
  c.SetOnFilterRecord([&](plat::data::TDataSet& D, bool&) {
    EXPECT_EQ(ErrorOf([&] { D.CreateBlobStream(&D.FieldByName("NOTE"), plat::data::TBlobStreamMode::bmRead); }),
              SBlobFilterMode);
  });
  c.First();
}

TEST_F(CorvelTest, TextInTheTableCodePage) {
  TCorvel c;
  c.SetTableName(Path);
  c.Open();
  c.Append();
  c.FieldByName("ID").SetAsInteger(1);
  c.FieldByName("NAME").SetAsString("中文名字长");  // 10 bytes in CP936, 8 stored
  c.FieldByName("NOTE").SetValue(Variant(std::string("备注")));
  c.Post();
  c.Append();
  c.FieldByName("ID").SetAsInteger(2);
  EXPECT_THROW(c.FieldByName("NAME").SetAsString("A\xF0\x9F\x98\x80"), ECodePageError);
  EXPECT_THROW(c.FieldByName("NOTE").SetValue(Variant(std::string("\xF0\x9F\x98\x80"))), ECodePageError);
  c.Cancel();
  EXPECT_EQ(Column(c, "NAME"), "中文名字");
  EXPECT_EQ(Column(c, "NOTE"), "备注");
  c.Close();
  const std::vector<uint8_t> blb = ReadFile(Dir + "/people.blb");
  const std::vector<uint8_t> note = {0xB1, 0xB8, 0xD7, 0xA2};
  EXPECT_NE(std::search(blb.begin(), blb.end(), note.begin(), note.end()), blb.end()) << "memo stored as CP936";

  const std::vector<uint8_t> raw = ReadFile(Dir + "/people.CVD");
  const std::vector<uint8_t> gbk = {0xD6, 0xD0, 0xCE, 0xC4, 0xC3, 0xFB, 0xD7, 0xD6};
  EXPECT_NE(std::search(raw.begin(), raw.end(), gbk.begin(), gbk.end()), raw.end()) << "stored as CP936";

  // A stray lead byte reads as U+FFFD; the filter compares the UTF-8 texts.
  {
    TcvlDBEng db;
    ASSERT_EQ(db.Open(Path, fmOpenReadWrite | fmShareExclusive, 0), 0);
    Insert(db, MakeRecord(PeopleTable(), {"5", "\x81", "", "", "", "", "BJ"}));
    db.Close();
  }
  c.Open();
  ASSERT_TRUE(c.Locate("ID", Variant(5), {}));
  EXPECT_EQ(c.FieldByName("NAME").AsString(), "\xEF\xBF\xBD");
  c.SetFilter("NAME = '中文名字'");
  c.SetFiltered(true);
  EXPECT_EQ(Column(c, "ID"), "1");
  c.SetFiltered(false);
  c.SetIndexName("ByName");
  c.SetRange({"中文名字"}, 0, 0, {"中文名字"});
  EXPECT_EQ(Column(c, "ID"), "1") << "range texts converted before they reach the engine";
}

}  // namespace
