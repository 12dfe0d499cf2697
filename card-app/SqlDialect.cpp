#include "card-app/SqlDialect.h"

#include <QSqlQuery>
#include <QVariant>

namespace halvrest {

SqlKind KindOf(const QString& driverName)
{
    if (driverName == u"QSQLITE") return SqlKind::Sqlite;
    if (driverName == u"QPSQL") return SqlKind::Postgres;
    return SqlKind::Other;
}

SqlKind KindOf(const QSqlDatabase& db)
{
    return KindOf(db.driverName());
}

bool IsServerDriver(const QString& driverName)
{
    return KindOf(driverName) != SqlKind::Sqlite;
}

QString ConnectOptions(const QString& driverName)
{
    switch (KindOf(driverName)) {
    case SqlKind::Sqlite:
        return QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000");
    case SqlKind::Postgres:
        // Over a network, a server that stops answering mid-statement is given up after 10 s.
        return QStringLiteral("connect_timeout=5;application_name=Halvrest;keepalives_idle=10;keepalives_interval=5;"
                              "keepalives_count=2;tcp_user_timeout=10000");
    case SqlKind::Other:
        break;
    }
    return {};
}

QString DatabaseVersion(const QSqlDatabase& db)
{
    QString sql;
    switch (KindOf(db)) {
    case SqlKind::Sqlite:
        sql = QStringLiteral("select sqlite_version()");
        break;
    case SqlKind::Postgres:
        sql = QStringLiteral("select version()");
        break;
    case SqlKind::Other:
        return {};
    }
    QSqlQuery q(db);
    if (q.exec(sql) && q.next()) return q.value(0).toString();
    return {};
}

bool IsUniqueViolation(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    // SQLite: SQLITE_CONSTRAINT_UNIQUE (or the plain constraint code of older libraries); PostgreSQL: 23505.
    return code == u"2067" || code == u"1555" || code == u"19" || code == u"23505";
}

bool ConnectionLost(const QSqlDatabase& db)
{
    if (!IsServerDriver(db.driverName())) return false;
    if (!db.isOpen()) return true;
    QSqlQuery q(db);
    return !q.exec(QStringLiteral("select 1"));
}

QString DatabaseUnreachableText()
{
    return QStringLiteral("无法连接数据库服务器!");
}

}  // namespace halvrest
