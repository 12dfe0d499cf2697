#pragma once
// What differs between the database drivers the station runs on, in one place. Every statement of the
// station is the same text on SQLite and PostgreSQL with bound values; only what is listed here is
// chosen by the connection's driver.
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

namespace halvrest {

enum class SqlKind { Sqlite, Postgres, Other };

SqlKind KindOf(const QString& driverName);
SqlKind KindOf(const QSqlDatabase& db);

// Whether the database lives on a server, so that the connection can go away while the station runs.
bool IsServerDriver(const QString& driverName);

// Connection options the driver is opened with (SQLite: URI names and busy wait; PostgreSQL: bounded
// waits to connect and for a server that stops answering, so it never holds the window long).
QString ConnectOptions(const QString& driverName);

// The database library's version text ("3.40.1", "PostgreSQL 15.18 ..."); empty when not answered.
QString DatabaseVersion(const QSqlDatabase& db);

// Whether the error is a unique index refusing a second row with the same key.
bool IsUniqueViolation(const QSqlError& error);

// Whether a server connection no longer answers (a trivial statement fails). Always false for files.
bool ConnectionLost(const QSqlDatabase& db);

// What the station says when its server cannot be reached (never the driver's own text).
QString DatabaseUnreachableText();

}  // namespace halvrest
