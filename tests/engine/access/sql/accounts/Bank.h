// The database of the multi-process account tests: a table "accounts" (id, bal) of Accounts rows,
// each holding Balance.
#pragma once

#include <string>

#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "platform/data/Params.h"

inline void CreateBank(const std::string& Path, int Accounts, int Balance) {
  sarnov::TVrkDataBase Db;
  Db.SetDataBaseName(Path);
  Db.CreateDatabase();
  Db.Connect();
  sarnov::TVrkQuery Q;
  Q.SetDataBase(&Db);
  Q.SetSQLText("CREATE TABLE accounts (id INTEGER NOT NULL, bal INTEGER, PRIMARY KEY (id))");
  Q.ExecSQL();
  Q.SetSQLText("INSERT INTO accounts (id, bal) VALUES (:id, :bal)");
  for (int I = 1; I <= Accounts; ++I) {
    Q.ParamByName("id").SetAsInteger(I);
    Q.ParamByName("bal").SetAsInteger(Balance);
    Q.ExecSQL();
  }
}
