#pragma once
// A PostgreSQL server of the tests' own: initdb in a temporary folder, listening only on a Unix socket
// inside that folder, stopped and removed when the object goes. The server refuses to run as root: when
// the tests run as root, initdb, pg_ctl and the server run as the unprivileged "postgres" user of the
// Debian package (runuser), and the folders the server writes are given to that user.
// Connections use a password (scram-sha-256), as a station's do.
#include "card-app/DataModule.h"
#include "support/StationSchema.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvrest::test {

class PgServer {
public:
    // The newest /usr/lib/postgresql/<version>/bin holding initdb, pg_ctl and postgres; empty when none.
    static QString BinDir()
    {
        QDir root(QStringLiteral("/usr/lib/postgresql"));
        QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(versions.begin(), versions.end(),
                  [](const QString& a, const QString& b) { return a.toDouble() > b.toDouble(); });
        for (const QString& v : versions) {
            const QString bin = root.filePath(v + QStringLiteral("/bin"));
            if (QFile::exists(bin + "/initdb") && QFile::exists(bin + "/pg_ctl") && QFile::exists(bin + "/postgres"))
                return bin;
        }
        return {};
    }

    // fsync off for tests (a crash of the test machine loses nothing the tests keep); on for figures.
    explicit PgServer(bool durable = false) : durable_(durable) {}
    ~PgServer()
    {
        if (running_) Stop();
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // initdb and start; false with Error() on failure.
    bool Start()
    {
        bin_ = BinDir();
        if (bin_.isEmpty()) return Fail(QStringLiteral("no PostgreSQL server binaries under /usr/lib/postgresql/*/bin"));
        if (!dir_.isValid()) return Fail(QStringLiteral("no temporary folder"));
        password_ = QUuid::createUuid().toString(QUuid::Id128);
        // The server's user must be able to walk into the folder (QTemporaryDir makes it 0700).
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0711);
        const QString data = Data(), pwfile = dir_.filePath(QStringLiteral("pw"));
        QDir().mkpath(data);
        QDir().mkpath(SocketDir());
        QFile pw(pwfile);
        if (!pw.open(QIODevice::WriteOnly)) return Fail(QStringLiteral("cannot write the password file"));
        pw.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        pw.write(password_.toUtf8() + '\n');
        pw.close();
        for (const QString& path : {data, SocketDir(), pwfile}) {
            if (!GiveToServerUser(path)) return Fail(QStringLiteral("cannot give %1 to the postgres user").arg(path));
        }
        ::chmod(QFile::encodeName(data).constData(), 0700);
        ::chmod(QFile::encodeName(SocketDir()).constData(), 0700);
        QString out;
        if (!Run(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-U"), User(), QStringLiteral("--pwfile=") + pwfile,
                  QStringLiteral("-A"), QStringLiteral("scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--no-sync")},
                 &out))
            return Fail(QStringLiteral("initdb failed: ") + out);
        QFile::remove(pwfile);
        return StartServer();
    }

    // pg_ctl start/stop of the initialised server (the away test stops and starts it under a station).
    bool StartServer()
    {
        QString opts = QStringLiteral("-k %1 -c listen_addresses= -c max_connections=60").arg(SocketDir());
        if (!durable_) opts += QStringLiteral(" -c fsync=off -c synchronous_commit=off -c full_page_writes=off");
        QString out;
        if (!Run(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), Data(), QStringLiteral("-l"), Data() + QStringLiteral("/server.log"),
                  QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"), opts,
                  QStringLiteral("start")},
                 &out))
            return Fail(QStringLiteral("pg_ctl start failed: ") + out + ServerLog());
        running_ = true;
        return true;
    }
    bool Stop()
    {
        QString out;
        const bool ok = Run(QStringLiteral("pg_ctl"),
                            {QStringLiteral("-D"), Data(), QStringLiteral("-m"), QStringLiteral("fast"),
                             QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("stop")},
                            &out);
        if (ok) running_ = false;
        return ok;
    }

    // A new, empty database with the station's tables (schema-postgresql.sql).
    bool CreateStationDatabase(const QString& name, const QString& sourceDir, QString* error)
    {
        {
            QSqlDatabase admin = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pg-admin"));
            Configure(admin, QStringLiteral("postgres"));
            bool ok = admin.open();
            if (ok) {
                QSqlQuery q(admin);
                ok = q.exec(QStringLiteral("create database \"%1\"").arg(name));
                if (!ok && error) *error = q.lastError().text();
            } else if (error) {
                *error = admin.lastError().text();
            }
            admin.close();
            admin = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("pg-admin"));
            if (!ok) return false;
        }
        bool ok = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("pg-schema"));
            Configure(db, name);
            ok = db.open();
            const QString why = ok ? RunStationSchema(db, sourceDir, QStringLiteral("schema-postgresql.sql"))
                                   : db.lastError().text();
            ok = why.isEmpty();
            if (!ok && error) *error = why;
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("pg-schema"));
        return ok;
    }

    // A station's connection settings for a database of this server.
    DbSettings Settings(const QString& database) const
    {
        DbSettings s;
        s.Driver = QStringLiteral("QPSQL");
        s.Database = database;
        s.Host = SocketDir();
        s.User = User();
        s.Password = password_;
        return s;
    }
    void Configure(QSqlDatabase& db, const QString& database) const
    {
        db.setDatabaseName(database);
        db.setHostName(SocketDir());
        db.setUserName(User());
        db.setPassword(password_);
    }

    QString SocketDir() const { return dir_.filePath(QStringLiteral("sock")); }
    static QString User() { return QStringLiteral("station"); }
    QString Password() const { return password_; }
    QString Error() const { return error_; }
    QString Folder() const { return dir_.path(); }

private:
    QString Data() const { return dir_.filePath(QStringLiteral("data")); }
    QString ServerLog() const
    {
        QFile log(Data() + QStringLiteral("/server.log"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(2000)) : QString();
    }
    bool Fail(const QString& why)
    {
        error_ = why;
        return false;
    }
    static bool AsRoot() { return ::geteuid() == 0; }
    static bool GiveToServerUser(const QString& path)
    {
        if (!AsRoot()) return true;
        const passwd* pw = ::getpwnam("postgres");
        return pw && ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0;
    }
    // Runs a server program, as the postgres user when this process is root; its output into *out.
    bool Run(const QString& tool, const QStringList& args, QString* out) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(dir_.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        const QString program = bin_ + QLatin1Char('/') + tool;
        if (AsRoot())
            p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program} + args);
        else
            p.start(program, args);
        const bool finished = p.waitForFinished(120000);
        if (out) *out = QString::fromLocal8Bit(p.readAll());
        return finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    bool durable_;
    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/halvrest-pg-XXXXXX")};
    QString bin_;
    QString password_;
    QString error_;
    bool running_ = false;
};

}  // namespace halvrest::test
