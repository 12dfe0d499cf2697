#include "fuzz/vrk/FuzzVrkOpen.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkError.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Stream.h"
#include "platform/data/Variant.h"
#include "platform/file/FaultFile.h"

namespace sarnov {

namespace {

constexpr char kJournalMagic[] = "SRNVJNL1";
constexpr size_t kMagicSize = sizeof(kJournalMagic) - 1;
// Rows read from one input at most, so a large damaged count cannot outlast the time limit.
constexpr int kRowBudget = 20000;

// A folder of this process for the files of one input, removed at exit.
const std::string& Scratch() {
  struct TFolder {
    TFolder() {
      const char* base = std::getenv("TMPDIR");
      std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fuzz-vrk-XXXXXX";
      std::vector<char> buf(tmpl.begin(), tmpl.end());
      buf.push_back('\0');
      const char* made = ::mkdtemp(buf.data());
      path = made ? made : "";
    }
    ~TFolder() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
  };
  static const TFolder folder;
  return folder.path;
}

void Put(const std::string& Name, const uint8_t* Data, size_t Size) {
  std::ofstream out(Name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
}

// Reads every field of the current row, blobs included.
void ReadRow(TVrkTable& T) {
  for (int i = 0; i < T.FieldCount(); ++i) {
    plat::data::TField& f = T.Fields()[i];
    if (f.IsNull()) continue;
    (void)f.AsString();
  }
}

// Reads the open table along each of its indexes both ways; false when the row budget is spent.
bool ReadTable(TVrkTable& T, int& Budget) {
  std::vector<std::string> indexes{""};
  T.GetIndexNames(indexes);
  for (const std::string& index : indexes) {
    T.SetIndexName(index);
    const int64_t bound = 2 * static_cast<int64_t>(std::max(0, T.RecordCount())) + 64;
    for (const bool forward : {true, false}) {
      int64_t steps = 0;
      for (forward ? T.First() : T.Last(); !(forward ? T.Eof() : T.Bof()); forward ? T.Next() : T.Prior()) {
        // A walk past twice the count has come round again.
        if (++steps > bound) std::abort();
        if (--Budget <= 0) return false;
        ReadRow(T);
      }
    }
  }
  return true;
}

// Changes the first row's first plain field to the value it has (or a new one when null).
void EditOneRow(TVrkTable& T) {
  T.SetIndexName("");
  T.First();
  if (T.Eof()) return;
  for (int i = 0; i < T.FieldCount(); ++i) {
    plat::data::TField& f = T.Fields()[i];
    const auto type = f.DataType();
    if (type == plat::data::TFieldType::ftAutoInc || f.IsBlob()) continue;
    T.Edit();
    if (f.IsNull()) f.SetAsString("1");
    else f.SetAsString(f.AsString());
    T.Post();
    return;
  }
}

template <typename F>
void Outcome(F&& Body) {
  try {
    Body();
  } catch (const plat::data::EDatabaseError&) {  // the engine's errors are among these
  } catch (const plat::data::EVariantError&) {
  }
}

}  // namespace

std::vector<uint8_t> VrkOpenInput(const std::vector<uint8_t>& Database, const std::vector<uint8_t>& Journal) {
  std::vector<uint8_t> input(Database);
  input.insert(input.end(), Journal.begin(), Journal.end());
  return input;
}

int FuzzVrkOpen(const uint8_t* Data, size_t Size) {
  const std::string dir = Scratch();
  if (dir.empty()) return 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove(e.path(), ec);
  size_t split = Size;
  for (size_t at = Size >= kMagicSize ? Size - kMagicSize + 1 : 0; at-- > 0;)
    if (std::memcmp(Data + at, kJournalMagic, kMagicSize) == 0) {
      split = at;
      break;
    }
  const std::string file = dir + "/fuzz.vrk";
  Put(file, Data, split);
  if (split < Size) Put(dir + "/fuzz.jnl", Data + split, Size - split);

  plat::file::TSyncOffScope syncOff;
  TVrkDataBase db;
  db.SetDataBaseName(file);
  db.SetExclusive(true);
  db.SetLockRetryMaximum(1);
  db.SetLockRetryInterval(1);
  Outcome([&] { db.Connect(); });
  if (!db.Connected()) return 0;
  std::vector<std::string> names, system;
  Outcome([&] { db.GetTableNames(names, false); });
  Outcome([&] { db.GetSystemTableNames(system); });
  int budget = kRowBudget;
  bool edited = false;
  for (const auto* list : {&names, &system}) {
    for (const std::string& name : *list) {
      TVrkTable t;
      t.SetDataBase(&db);
      t.SetTableName(name);
      bool more = true;
      Outcome([&] {
        t.Open();
        more = ReadTable(t, budget);
        if (!edited && list == &names) {
          edited = true;
          EditOneRow(t);
        }
      });
      Outcome([&] { t.Close(); });
      if (!more) break;
    }
  }
  Outcome([&] { db.Disconnect(); });
  return 0;
}

}  // namespace sarnov
