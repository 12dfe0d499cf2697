#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

// Applies 4-byte patches {file, offset low, offset high, xor} to the files of the table at
// Base, taken in name order; an offset wraps at the file's size.
void PatchFiles(const std::string& Base, const uint8_t* Patches, size_t Size) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  const std::string stem = fs::path(Base).filename().string() + ".";
  for (const auto& e : fs::directory_iterator(fs::path(Base).parent_path()))
    if (e.path().filename().string().rfind(stem, 0) == 0) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  if (files.empty()) return;
  for (size_t at = 0; at + 4 <= Size; at += 4) {
    const std::string& name = files[Patches[at] % files.size()];
    std::vector<uint8_t> bytes = fixture::ReadFile(name);
    if (bytes.empty()) continue;
    const size_t offset = (size_t(Patches[at + 1]) | size_t(Patches[at + 2]) << 8) % bytes.size();
    bytes[offset] ^= Patches[at + 3] ? Patches[at + 3] : 0xFF;
    fixture::WriteFile(name, bytes);
  }
}

}  // namespace

int FuzzCorvelDataset(const uint8_t* Data, size_t Size) {
  using namespace corvel::fixture;
  if (Size < 1) return 0;
  const FxTable t = DatasetTable();
  const size_t recSize = size_t(t.RecordSize);
  const std::string base = ScratchFolder() + "/ds";
  WriteEmptyTable(base, t);
  // Records from 1 on; a patched input counts them and patches the files after them.
  const bool patched = (Data[0] & 4) != 0;
  size_t first = 1, end = Size;
  if (patched) {
    if (Size < 2) return 0;
    first = 2;
    end = std::min(Size, first + size_t(Data[1] % 17) * recSize);
  }
  {
    TcvlDBEng db;
    if (db.Open(base + ".cvi", fmOpenReadWrite | fmShareExclusive, 0) < 0) return 0;
    try {
      for (size_t at = first; at + recSize <= end && at < first + 16 * recSize; at += recSize) {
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
  if (patched) PatchFiles(base, Data + end, Size - end);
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
