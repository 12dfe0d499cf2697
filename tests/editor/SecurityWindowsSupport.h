// Databases for the window tests: plain or secured files in a temporary folder, connections
// with scripted logons, small tables filled through the table component.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "ParadoxFixture.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkSecurity.h"
#include "engine/access/vrkTable.h"
#include "engine/core/base/vrkError.h"
#include "platform/file/FaultFile.h"

namespace editor_windows_test {

inline constexpr const char* kKey = "secret-key";

// Creates the database file Path; Secured: users and groups with the key kKey.
inline void CreateDatabaseFile(const std::string& Path, bool Secured) {
  sarnov::TVrkDataBase maker;
  maker.SetDataBaseName(Path);
  if (Secured) {
    maker.SetUseSecurity(true);
    maker.SetMasterKey(kKey);
  }
  maker.CreateDatabase();
}

// Connects Db to Path (shared) as User with Password (secured files).
inline void ConnectAs(sarnov::TVrkDataBase& Db, const std::string& Path, const std::string& User = {},
                      const std::string& Password = {}) {
  Db.SetDataBaseName(Path);
  Db.BeforeLogin = [User, Password](sarnov::TVrkDataBase&, std::string& U, std::string& P, std::string& K) {
    U = User;
    P = Password;
    K = kKey;
  };
  Db.Connect();
}

// The engine error code of F (0 when it does not raise one).
inline uint32_t ErrorCodeOf(const std::function<void()>& F) {
  try {
    F();
  } catch (const sarnov::EVrkDatabaseError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Creates table Name (ID Integer primary, Name String 20, Notes Memo) with Rows rows:
// ID i, Name "N<i>", Notes "memo <i>" (null for every third row).
inline void CreateFilledTable(sarnov::TVrkDataBase& Db, const std::string& Name, int Rows) {
  using plat::data::TFieldType;
  sarnov::TVrkTable t;
  t.SetDataBase(&Db);
  t.SetTableName(Name);
  t.FieldDefs().Add("ID", TFieldType::ftInteger);
  t.FieldDefs().Add("Name", TFieldType::ftString, 20);
  t.FieldDefs().Add("Notes", TFieldType::ftMemo);
  t.IndexDefs().Add("byID", "ID", {plat::data::TIndexOption::ixPrimary});
  t.IndexDefs().Add("byName", "Name");
  t.CreateTable();
  t.Open();
  for (int i = 1; i <= Rows; ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i);
    t.FieldByName("Name").SetAsString("N" + std::to_string(i));
    if (i % 3 != 0) t.FieldByName("Notes").SetAsString("memo " + std::to_string(i));
    t.Post();
  }
  t.Close();
}

// A scripted dialog of type T: Fill gets the form and returns the result.
template <class T>
std::function<int(QDialog&)> DialogScript(std::function<int(T&)> Fill) {
  return [Fill](QDialog& D) {
    T* form = dynamic_cast<T*>(&D);
    return form ? Fill(*form) : static_cast<int>(QDialog::Rejected);
  };
}

}  // namespace editor_windows_test
