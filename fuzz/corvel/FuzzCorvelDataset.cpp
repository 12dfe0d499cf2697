#include <cstring>

#include "CvlFixture.h"
#include "corvel/cvlCodePage.h"
#include "corvel/cvlCorvel.h"
#include "corvel/cvlDBEng.h"
#include "fuzz/corvel/FuzzCorvel.h"

namespace corvel::fuzz {

namespace {

fixture::FxTable DatasetTable() {
  fixture::FxTable t;
  t.Fields = {{"ID", 'I', 4, -1, ""},   {"NAME", 'S', 9, -1, ""}, {"AMT", 'R', 6, -1, ""}, {"WHEN", 'D', 8, -1, ""},
              {"NOTE", 'M', 4, -1, ""}, {"FLAG", 'B', 1, -1, ""}, {"CUR", 'C', 8, -1, ""}};
  t.Indexes = {{"Primary", {0}, 0}, {"ByName", {1}, 0}};
  t.HasBlobFile = true;
  fixture::LayOut(t);
  return t;
}

}  // namespace

int FuzzCorvelDataset(const uint8_t* Data, size_t Size) {
  using namespace corvel::fixture;
  if (Size < 1) return 0;
  const FxTable t = DatasetTable();
  const size_t recSize = size_t(t.RecordSize);
  const std::string base = ScratchFolder() + "/ds";
  WriteEmptyTable(base, t);
  {
    TcvlDBEng db;
    if (db.Open(base + ".cvi", fmOpenReadWrite | fmShareExclusive, 0) < 0) return 0;
    try {
      for (size_t at = 1; at + recSize <= Size && at < 1 + 16 * recSize; at += recSize) {
        std::vector<uint8_t> rec(Data + at, Data + at + recSize);
        rec[0] = rec[0] == kDeletedMark ? 1 : rec[0];
        Insert(db, rec);
      }
    } catch (const std::exception&) {
    }
    try {
      db.Close();
    } catch (const std::exception&) {
    }
  }
  SetCorvelCodePage((Data[0] & 1) ? "UTF-8" : "CP936");
  TCorvel c;
  c.SetTableName(base + ".cvi");
  c.SetReadOnly((Data[0] & 2) == 0);
  try {
    c.Open();
    for (c.First(); !c.Eof(); c.Next()) {
      for (const auto& f : c.Fields()) {
        try {
          const plat::data::Variant v = f->Value();
          if (f->FieldName() == "NAME" && v.IsText()) c.Lookup("NAME", v, "ID");
        } catch (const std::exception&) {
        }
      }
      if ((Data[0] & 2) != 0) {
        try {
          c.Edit();
          c.FieldByName("NAME").SetAsString(c.FieldByName("NAME").AsString());
          c.Post();
        } catch (const std::exception&) {
          if (c.State() != plat::data::TDataSetState::dsBrowse) c.Cancel();
        }
      }
    }
  } catch (const std::exception&) {
  }
  try {
    c.Close();
  } catch (const std::exception&) {
  }
  SetCorvelCodePage("CP936");
  return 0;
}

}  // namespace corvel::fuzz
