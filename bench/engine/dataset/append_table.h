// The append workload shared by bench_dataset and bench_ops: table T(ID, Name, Amount) with a
// primary index on ID and a secondary one on Name, rows appended in key order with names in a
// scattered order.
#pragma once

#include <cstdint>
#include <string>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "platform/data/Field.h"

namespace benchappend {

inline std::string NameFor(int64_t I) { return "name" + std::to_string((I * 7919) % 1000003); }

// Creates the database at Path with table T, then opens both shared, as in normal use.
inline void CreateAndOpen(sarnov::TVrkDataBase& Db, sarnov::TVrkTable& T, const std::string& Path) {
  using plat::data::TFieldType;
  using plat::data::TIndexOption;
  Db.SetDataBaseName(Path);
  Db.CreateDatabase();
  Db.SetExclusive(true);
  Db.Connect();
  T.SetDataBase(&Db);
  T.SetTableName("T");
  T.FieldDefs().Add("ID", TFieldType::ftInteger);
  T.FieldDefs().Add("Name", TFieldType::ftString, 20);
  T.FieldDefs().Add("Amount", TFieldType::ftFloat);
  T.IndexDefs().Add("byID", "ID", {TIndexOption::ixPrimary});
  T.IndexDefs().Add("byName", "Name");
  T.CreateTable();
  Db.Disconnect();
  Db.SetExclusive(false);
  Db.Connect();
  T.Open();
}

// Appends rows 0 .. Count-1, row i with ID i * Step (the caller brackets them in a
// transaction).
inline void AppendRows(sarnov::TVrkTable& T, int64_t Count, int64_t Step = 1) {
  plat::data::TField& id = T.FieldByName("ID");
  plat::data::TField& name = T.FieldByName("Name");
  plat::data::TField& amount = T.FieldByName("Amount");
  for (int64_t i = 0; i < Count; ++i) {
    T.Append();
    id.SetAsInteger(static_cast<int32_t>(i * Step));
    name.SetAsString(NameFor(i));
    amount.SetAsFloat(static_cast<double>(i) * 0.5);
    T.Post();
  }
}

}  // namespace benchappend
