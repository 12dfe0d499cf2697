// The databases of the multi-process account tests: a table "accounts" (id, bal) of Accounts rows,
// each holding Balance; or two such tables "acct_a" and "acct_b", made in that order.
#pragma once

#include <string>
#include <vector>

#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "platform/data/Params.h"

inline void CreateBank(const std::string& Path, int Accounts, int Balance,
                       const std::vector<std::string>& Tables = {"accounts"}) {
  sarnov::TVrkDataBase Db;
  Db.SetDataBaseName(Path);
  Db.CreateDatabase();
  Db.Connect();
  sarnov::TVrkQuery Q;
  Q.SetDataBase(&Db);
  for (const std::string& T : Tables) {
    Q.SetSQLText("CREATE TABLE " + T + " (id INTEGER NOT NULL, bal INTEGER, PRIMARY KEY (id))");
    Q.ExecSQL();
    Q.SetSQLText("INSERT INTO " + T + " (id, bal) VALUES (:id, :bal)");
    for (int I = 1; I <= Accounts; ++I) {
      Q.ParamByName("id").SetAsInteger(I);
      Q.ParamByName("bal").SetAsInteger(Balance);
      Q.ExecSQL();
    }
  }
}

inline void CreateTwoTableBank(const std::string& Path, int Accounts, int Balance) {
  CreateBank(Path, Accounts, Balance, {"acct_a", "acct_b"});
}
