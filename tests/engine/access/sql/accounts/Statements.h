// Statements as the account workers and tests run them: one with integer parameters, and
// whether an error is the give-way of a circle of lock waits (the work may be run again).
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "engine/access/sql/vrkQuery.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkError.h"
#include "platform/data/Field.h"

// Runs Sql on Q with Params: a SELECT's first value (0 for NULL), else 0 once it ran.
inline long long RunStatement(sarnov::TVrkQuery& Q, const std::string& Sql,
                              std::initializer_list<std::pair<const char*, long long>> Params = {}) {
  Q.Close();
  Q.SetSQLText(Sql);
  for (const auto& [name, value] : Params) Q.ParamByName(name).SetAsInteger(static_cast<int>(value));
  if (Sql.rfind("SELECT", 0) != 0) {
    Q.ExecSQL();
    return 0;
  }
  Q.Open();
  const long long value = Q.Fields()[0].IsNull() ? 0 : static_cast<long long>(Q.Fields()[0].AsFloat());
  Q.Close();
  return value;
}

inline bool IsCircle(const sarnov::EVrkDatabaseError& E) {
  return E.ErrorCode() == sarnov::err::LockTimeout && E.CustomMsg() == sarnov::ResText(sarnov::rs::LockCircle);
}
