#pragma once
// Creates the station's tables in an open database from the shipped card-app/schema.sql, as the
// installation step does. Shared by the station's tests and benchmarks.
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

// Returns an empty text when every statement ran, else what went wrong first. file: the schema under
// card-app/ (schema-postgresql.sql for a PostgreSQL connection).
inline QString RunStationSchema(QSqlDatabase& db, const QString& sourceDir,
                                const QString& file = QStringLiteral("schema.sql"))
{
    QFile schema(sourceDir + QStringLiteral("/card-app/") + file);
    if (!schema.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read ") + schema.fileName();
    QString text;
    for (const QString& line : QString::fromUtf8(schema.readAll()).split(QLatin1Char('\n')))
        if (!line.trimmed().startsWith(QStringLiteral("--")))
            text += line + QLatin1Char('\n');
    for (const QString& statement : text.split(QLatin1Char(';'))) {
        if (statement.trimmed().isEmpty())
            continue;
        QSqlQuery q(db);
        if (!q.exec(statement))
            return q.lastError().text();
    }
    return {};
}
