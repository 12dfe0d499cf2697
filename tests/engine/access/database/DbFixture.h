// A small database for whole-file tests: tables "a", "b" and "c" of Rows rows each (ID
// Integer, Name String 20, Notes Memo; indexes by ID and by Name), and readers that check every
// index of a table reads the same rows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/storage/vrkBytes.h"
#include "engine/core/storage/vrkRecord.h"

namespace sarnov::accesstest {

struct TFixtureRow {
  int32_t ID = 0;
  std::string Name, Notes;
  bool operator==(const TFixtureRow&) const = default;
};

inline const std::vector<std::string>& FixtureTables() {
  static const std::vector<std::string> names{"a", "b", "c"};
  return names;
}

inline void CreateFixtureTable(TVrkDataBase& Db, const std::string& Name) {
  TVrkTable t;
  t.SetDataBase(&Db);
  t.SetTableName(Name);
  t.FieldDefs().Add("ID", plat::data::TFieldType::ftInteger);
  t.FieldDefs().Add("Name", plat::data::TFieldType::ftString, 20);
  t.FieldDefs().Add("Notes", plat::data::TFieldType::ftMemo);
  t.IndexDefs().Add("byID", "ID", {plat::data::TIndexOption::ixPrimary});
  t.IndexDefs().Add("byName", "Name");
  t.CreateTable();
}

// Appends rows First..First+Count-1 to an open table.
inline void AppendFixtureRows(TVrkTable& T, int First, int Count) {
  for (int i = First; i < First + Count; ++i) {
    T.Append();
    T.FieldByName("ID").SetAsInteger(i);
    T.FieldByName("Name").SetAsString("n" + std::to_string(i % 37) + "-" + std::to_string(i));
    T.FieldByName("Notes").SetAsString(std::string(static_cast<size_t>(100 + i % 300), static_cast<char>('a' + i % 26)));
    T.Post();
  }
}

// The three tables of Rows rows each in the connected database Db.
inline void FillFixture(TVrkDataBase& Db, int Rows) {
  for (const auto& name : FixtureTables()) {
    CreateFixtureTable(Db, name);
    TVrkTable t;
    t.SetDataBase(&Db);
    t.SetTableName(name);
    t.Open();
    AppendFixtureRows(t, 1, Rows);
    t.Close();
  }
}

// The rows of an open table read through index IndexName, keyed by ID.
inline std::map<int32_t, TFixtureRow> ReadByIndex(TVrkTable& T, const std::string& IndexName) {
  T.SetIndexName(IndexName);
  std::map<int32_t, TFixtureRow> rows;
  T.First();
  while (!T.Eof()) {
    TFixtureRow r;
    r.ID = T.FieldByName("ID").AsInteger();
    r.Name = T.FieldByName("Name").AsString();
    r.Notes = T.FieldByName("Notes").AsString();
    rows[r.ID] = r;
    T.Next();
  }
  return rows;
}

// The rows of table Name; Consistent is false when its indexes disagree.
inline std::map<int32_t, TFixtureRow> ReadFixtureTable(TVrkDataBase& Db, const std::string& Name, bool& Consistent) {
  TVrkTable t;
  t.SetDataBase(&Db);
  t.SetTableName(Name);
  t.Open();
  std::map<int32_t, TFixtureRow> byID = ReadByIndex(t, "byID");
  Consistent = byID == ReadByIndex(t, "byName") && static_cast<int>(byID.size()) == t.RecordCount();
  t.Close();
  return byID;
}

// Where each record of a table stands: its bookmark (address and record id) and its update
// counter, by the values of KeyFields ("a;b") joined with '/'. A record edited in place keeps
// its bookmark and counts one more update; one deleted and added again gets another record id.
struct TRowState {
  plat::data::TBookmark Mark;
  uint32_t Updates = 0;
  bool operator==(const TRowState&) const = default;
};

inline std::map<std::string, TRowState> RowStates(TVrkDataBase& Db, const std::string& Table,
                                                  const std::string& KeyFields) {
  class TStateTable : public TVrkTable {
  public:
    uint32_t Updates() { return bytes::GetU32(ActiveBuffer() + kRecordUpdateCountOffset); }
  };
  TStateTable t;
  t.SetDataBase(&Db);
  t.SetTableName(Table);
  t.Open();
  std::map<std::string, TRowState> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    std::string key;
    for (plat::data::TField* f : t.GetFieldList(KeyFields)) key += (key.empty() ? "" : "/") + f->AsString();
    rows[key] = {t.GetBookmark(), t.Updates()};
  }
  return rows;
}

}  // namespace sarnov::accesstest
