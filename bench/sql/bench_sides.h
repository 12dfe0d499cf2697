// Both sides of a SQL benchmark behind one interface, so both run the same statements: SQLite
// through its C API (DELETE journal, synchronous=FULL) and ours through prepared TVrkQuery
// objects (syncing, opened shared for measured work), each on a file of its own; and row
// checksums that do not depend on row order.
#pragma once

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#ifdef SARNOV_BENCH_HAVE_QUERY
#include "engine/access/sql/vrkQuery.h"
#include "engine/access/vrkDataBase.h"
#include "engine/core/storage/vrkFile.h"
#include "platform/data/Field.h"
#endif

namespace sqlbench {

// ---- checksums: a row hash from typed column values, summed over rows ------------------------

inline uint64_t Mix(uint64_t H, uint64_t V) {
  H ^= V + 0x9e3779b97f4a7c15ull + (H << 6) + (H >> 2);
  return H * 0xff51afd7ed558ccdull;
}
inline uint64_t HashNumber(uint64_t H, double V) { return Mix(H, static_cast<uint64_t>(std::llround(V * 4))); }
inline uint64_t HashText(uint64_t H, const char* S, size_t N) {
  uint64_t F = 1469598103934665603ull;
  for (size_t I = 0; I < N; ++I) F = (F ^ static_cast<uint8_t>(S[I])) * 1099511628211ull;
  return Mix(H, F ^ N);
}

// ---- one interface over both sides, so both run the same statements -----------------------

// Column kinds of a result: 'n' number (read as a double), 't' text.
class TStmt {
public:
  virtual ~TStmt() = default;
  virtual void Bind(const char* Name, int64_t V) = 0;
  virtual void Bind(const char* Name, double V) = 0;
  virtual void Bind(const char* Name, const std::string& V) = 0;
  // Runs a SELECT, reads every column of every row by Kinds; the sum of the row hashes.
  virtual uint64_t Query(const char* Kinds) = 0;
  // Runs a statement that changes rows; the rows affected.
  virtual int64_t Exec() = 0;
};

class TSide {
public:
  virtual ~TSide() = default;
  virtual void Exec(const std::string& Sql) = 0;
  virtual std::unique_ptr<TStmt> Prepare(const std::string& Sql) = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Close() = 0;
  // Ours changes definitions only with the database opened exclusively; measured work runs
  // with it shared, as in normal use. SQLite needs neither.
  virtual void SetExclusive(bool) {}
};

// ---- SQLite ---------------------------------------------------------------------------------

class TLiteStmt : public TStmt {
public:
  TLiteStmt(sqlite3* Db, const std::string& Sql) : db_(Db) {
    if (sqlite3_prepare_v2(db_, Sql.c_str(), -1, &s_, nullptr) != SQLITE_OK)
      throw std::runtime_error(Sql + ": " + sqlite3_errmsg(db_));
  }
  ~TLiteStmt() override { sqlite3_finalize(s_); }
  void Bind(const char* Name, int64_t V) override { Check(sqlite3_bind_int64(s_, Index(Name), V)); }
  void Bind(const char* Name, double V) override { Check(sqlite3_bind_double(s_, Index(Name), V)); }
  void Bind(const char* Name, const std::string& V) override {
    Check(sqlite3_bind_text(s_, Index(Name), V.data(), static_cast<int>(V.size()), SQLITE_TRANSIENT));
  }
  uint64_t Query(const char* Kinds) override {
    const int Cols = static_cast<int>(std::strlen(Kinds));
    if (sqlite3_column_count(s_) != Cols) throw std::runtime_error("sqlite: column count");
    uint64_t Sum = 0;
    int Rc;
    while ((Rc = sqlite3_step(s_)) == SQLITE_ROW) {
      uint64_t H = 0;
      for (int C = 0; C < Cols; ++C) {
        if (sqlite3_column_type(s_, C) == SQLITE_NULL) {
          H = Mix(H, 0x5bd1e995);
        } else if (Kinds[C] == 'n') {
          H = HashNumber(H, sqlite3_column_double(s_, C));
        } else {
          const auto* T = reinterpret_cast<const char*>(sqlite3_column_text(s_, C));
          H = HashText(H, T, static_cast<size_t>(sqlite3_column_bytes(s_, C)));
        }
      }
      Sum += H;
    }
    if (Rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
    sqlite3_reset(s_);
    return Sum;
  }
  int64_t Exec() override {
    const int Rc = sqlite3_step(s_);
    if (Rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
    sqlite3_reset(s_);
    return sqlite3_changes(db_);
  }

private:
  int Index(const char* Name) {
    const int I = sqlite3_bind_parameter_index(s_, (std::string(":") + Name).c_str());
    if (I == 0) throw std::runtime_error(std::string("sqlite: no parameter ") + Name);
    return I;
  }
  void Check(int Rc) {
    if (Rc != SQLITE_OK) throw std::runtime_error(std::string("sqlite bind: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

class TLiteSide : public TSide {
public:
  // Create: a new file (an old one removed first); else the file as it stands.
  TLiteSide(const std::string& Path, int CacheKiB, bool Create = true) {
    if (Create)
      for (const char* Suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(Path + Suffix);
    if (sqlite3_open(Path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open " + Path);
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=FULL");
    Exec("PRAGMA cache_size=-" + std::to_string(CacheKiB));
  }
  ~TLiteSide() override { Close(); }
  void Exec(const std::string& Sql) override {
    char* Err = nullptr;
    if (sqlite3_exec(db_, Sql.c_str(), nullptr, nullptr, &Err) != SQLITE_OK) {
      const std::string M = Err ? Err : "?";
      sqlite3_free(Err);
      throw std::runtime_error(Sql + ": " + M);
    }
  }
  std::unique_ptr<TStmt> Prepare(const std::string& Sql) override { return std::make_unique<TLiteStmt>(db_, Sql); }
  void Begin() override { Exec("BEGIN"); }
  void Commit() override { Exec("COMMIT"); }
  void Close() override {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

private:
  sqlite3* db_ = nullptr;
};

// ---- ours ------------------------------------------------------------------------------------

#ifdef SARNOV_BENCH_HAVE_QUERY
class TOurStmt : public TStmt {
public:
  TOurStmt(sarnov::TVrkDataBase& Db, const std::string& Sql) {
    q_.SetDataBase(&Db);
    q_.SetSQLText(Sql);
    q_.Prepare();
  }
  void Bind(const char* Name, int64_t V) override { q_.ParamByName(Name).SetAsInteger(static_cast<int32_t>(V)); }
  void Bind(const char* Name, double V) override { q_.ParamByName(Name).SetAsFloat(V); }
  void Bind(const char* Name, const std::string& V) override { q_.ParamByName(Name).SetAsString(V); }
  uint64_t Query(const char* Kinds) override {
    const int Cols = static_cast<int>(std::strlen(Kinds));
    q_.Close();
    q_.Open();
    if (q_.FieldCount() != Cols) throw std::runtime_error("ours: column count");
    uint64_t Sum = 0;
    for (q_.First(); !q_.Eof(); q_.Next()) {
      uint64_t H = 0;
      for (int C = 0; C < Cols; ++C) {
        const plat::data::TField& F = q_.Fields()[C];
        if (F.IsNull()) {
          H = Mix(H, 0x5bd1e995);
        } else if (Kinds[C] == 'n') {
          H = HashNumber(H, F.AsFloat());
        } else {
          const std::string T = F.AsString();
          H = HashText(H, T.data(), T.size());
        }
      }
      Sum += H;
    }
    q_.Close();
    return Sum;
  }
  int64_t Exec() override {
    q_.ExecSQL();
    return q_.RowsAffected();
  }

private:
  sarnov::TVrkQuery q_;
};

class TOurSide : public TSide {
public:
  // Create: a new database (opened exclusively, to make tables); else the file as it stands,
  // opened shared.
  TOurSide(const std::string& Path, int CacheKiB, bool Create = true) {
    sarnov::EngineSettings().TransactionCacheLimit = static_cast<uint64_t>(CacheKiB) * 1024;
    db_.SetDataBaseName(Path);
    if (Create) {
      std::filesystem::remove_all(Path);
      db_.CreateDatabase();
    }
    SetExclusive(Create);
  }
  void SetExclusive(bool Value) override {
    if (db_.Connected()) db_.Disconnect();
    db_.SetExclusive(Value);
    db_.Connect();
  }
  ~TOurSide() override { Close(); }
  void Exec(const std::string& Sql) override { TOurStmt(db_, Sql).Exec(); }
  std::unique_ptr<TStmt> Prepare(const std::string& Sql) override { return std::make_unique<TOurStmt>(db_, Sql); }
  void Begin() override { db_.StartTransaction(); }
  void Commit() override { db_.Commit(); }
  void Close() override {
    if (db_.Connected()) db_.Disconnect();
  }

private:
  sarnov::TVrkDataBase db_;
};
#endif

}  // namespace sqlbench
