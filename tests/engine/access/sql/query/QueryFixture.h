// A database for query tests: "MEMORY" or a new file in a temporary folder, SQL run through
// TVrkQuery, rows read back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "engine/core/base/vrkError.h"
#include "platform/file/FaultFile.h"

namespace sarnov::querytest {

// The engine error code F raised (0 when none); Text receives the custom message.
inline uint32_t ErrorOf(const std::function<void()>& F, std::string* Text = nullptr) {
  try {
    F();
  } catch (const EVrkDatabaseError& e) {
    if (Text) *Text = e.CustomMsg();
    return e.ErrorCode();
  }
  return 0;
}

class QueryTest : public ::testing::Test {
protected:
  QueryTest() {
    char pattern[] = "/tmp/querytestXXXXXX";
    dir_ = mkdtemp(pattern);
  }
  ~QueryTest() override {
    for (auto* q : queries_) delete q;
    queries_.clear();
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void UseMemory() {
    db = std::make_unique<TVrkDataBase>();
    db->SetDataBaseName("MEMORY");
    db->Connect();
  }
  // A new file database, connected (exclusive unless asked otherwise).
  void UseFile(bool Exclusive = true) {
    db = std::make_unique<TVrkDataBase>();
    db->SetDataBaseName(dir_ + "/q.vrk");
    db->CreateDatabase();
    db->SetExclusive(Exclusive);
    db->Connect();
  }
  // Other connected to this test's file as a second connection; both give up a lock wait after
  // two short retries.
  void ConnectOther(TVrkDataBase& Other) {
    db->SetLockRetryMaximum(2);
    db->SetLockRetryInterval(1);
    Other.SetDataBaseName(dir_ + "/q.vrk");
    Other.SetLockRetryMaximum(2);
    Other.SetLockRetryInterval(1);
    Other.Connect();
  }
  TVrkQuery& NewQuery() {
    auto* q = new TVrkQuery();
    q->SetDataBase(db.get());
    queries_.push_back(q);
    return *q;
  }
  void Exec(const std::string& Sql) {
    TVrkQuery& q = NewQuery();
    q.SetSQLText(Sql);
    q.ExecSQL();
  }
  // The rows of a SELECT: values joined by "|" (NULL for null), rows by ",".
  std::string Rows(const std::string& Sql, int32_t MaxRecords = 0) {
    TVrkQuery& q = NewQuery();
    q.SetSQLText(Sql);
    q.SetMaxRecords(MaxRecords);
    q.Open();
    return RowsOf(q);
  }
  static std::string RowsOf(TVrkQuery& Q) {
    std::string out;
    for (Q.First(); !Q.Eof(); Q.Next()) {
      if (!out.empty()) out += ",";
      std::string row;
      for (int i = 0, n = 0; i < Q.FieldCount(); ++i) {
        const plat::data::TField& f = Q.Fields()[i];
        if (!f.Visible()) continue;
        if (n++) row += "|";
        row += f.IsNull() ? "NULL" : f.AsString();
      }
      out += row;
    }
    return out;
  }
  static std::string Columns(TVrkQuery& Q) {
    std::string out;
    for (int i = 0; i < Q.FieldCount(); ++i)
      if (Q.Fields()[i].Visible()) out += (out.empty() ? "" : ",") + Q.Fields()[i].FieldName();
    return out;
  }

  plat::file::TSyncOffScope syncOff_;
  std::string dir_;
  std::unique_ptr<TVrkDataBase> db;
  std::vector<TVrkQuery*> queries_;
};

}  // namespace sarnov::querytest
