#include "card-app/DataModule.h"
#include "card-app/Global.h"
#include "card-app/SqlDialect.h"
#include "card-app/StartUp.h"

#include "platform/text/Encoding.h"
#include "platform/text/IniFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QUrl>

namespace halvrest {

namespace {

const char* const kDbSection = "Database";

QString ErrorCaption()
{
    // The platform's own error box carries the application's title (the program name is "Halvrest").
    return ApplicationTitle();
}

}  // namespace

DbSettings DbSettings::Load(const QString& iniPath)
{
    DbSettings s;
    plat::text::IniFile ini(iniPath.toStdString());
    if (!ini.Load()) return s;
    auto text = [&](const char* key, QString& target) {
        if (auto v = ini.Value(kDbSection, key)) target = QString::fromStdString(plat::text::GbkToUtf8(*v));
    };
    text("Driver", s.Driver);
    text("Database", s.Database);
    text("Host", s.Host);
    text("User", s.User);
    text("Password", s.Password);
    if (auto v = ini.Value(kDbSection, "Port")) {
        if (auto port = plat::text::IniFile::ParseInteger(*v)) s.Port = *port;
    }
    return s;
}

QString DbSettings::ResolvedDatabase() const
{
    if (Database.isEmpty() || QDir::isAbsolutePath(Database)) return Database;
    return QDir::cleanPath(ProgramFile(Database));
}

TDM_Main::TDM_Main(const DbSettings& settings, QObject* parent) : QObject(parent), settings_(settings)
{
    static int instances = 0;
    prefix_ = QStringLiteral("halvrest%1").arg(++instances);
    DataModuleCreate();
}

TDM_Main::~TDM_Main()
{
    ADOQuery1 = QSqlQuery();
    ADOQuery2 = QSqlQuery();
    ADOQueryTemp = QSqlQuery();
    ADOQueryTmp = QSqlQuery();
    InputQuery = QSqlQuery();
    const QString own = prefix_ + QLatin1Char('.');
    for (const QString& name : QSqlDatabase::connectionNames()) {
        if (!name.startsWith(own)) continue;
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

QString TDM_Main::QualifiedName(const QString& name) const
{
    return prefix_ + QLatin1Char('.') + name;
}

bool TDM_Main::OpenDatabase(QSqlDatabase& db) const
{
    if (!db.isValid()) return false;
    if (settings_.Driver == QLatin1String("QSQLITE")) {
        // Open an existing file only: "mode=rw" keeps SQLite from creating a missing one.
        const QString path = settings_.ResolvedDatabase();
        if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
        db.setDatabaseName(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?mode=rw"));
        db.setConnectOptions(ConnectOptions(settings_.Driver));
    } else {
        db.setConnectOptions(ConnectOptions(settings_.Driver));
        db.setDatabaseName(settings_.Database);
        db.setHostName(settings_.Host);
        if (settings_.Port > 0) db.setPort(settings_.Port);
        db.setUserName(settings_.User);
        db.setPassword(settings_.Password);
    }
    return db.open();
}

bool TDM_Main::DataModuleCreate()
{
    return Open(true);
}

bool TDM_Main::Open(bool showFailure)
{
    const QString name = QualifiedName(QStringLiteral("con1"));
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(settings_.Driver, name);
    db.close();
    lastError_.clear();
    bool ok = OpenDatabase(db);
    if (!ok) {
        if (!db.isValid() || !QSqlDatabase::isDriverAvailable(settings_.Driver)) {
            lastError_ = QStringLiteral("Provider cannot be found. It may not be properly installed. (%1)").arg(settings_.Driver);
        } else if (settings_.Driver == QLatin1String("QSQLITE") && !QFileInfo(settings_.ResolvedDatabase()).isFile()) {
            lastError_ = QStringLiteral("Could not find file '%1'.").arg(QDir::toNativeSeparators(settings_.ResolvedDatabase()));
        } else if (IsServerDriver(settings_.Driver)) {
            lastError_ = DatabaseUnreachableText();
        } else {
            lastError_ = db.lastError().text();
        }
        if (showFailure) ShowMessageBox({nullptr, ErrorCaption(), lastError_, QMessageBox::Critical, QMessageBox::Ok});
    }
    ADOQuery1 = QSqlQuery(db);
    ADOQuery2 = QSqlQuery(db);
    ADOQueryTemp = QSqlQuery(db);
    ADOQueryTmp = QSqlQuery(db);
    // InputQuery keeps a connection of its own with the same settings.
    if (ok) {
        QSqlDatabase input = QSqlDatabase::database(QualifiedName(QStringLiteral("InputQuery")), false);
        if (input.isValid()) input.close();
        InputQuery = QSqlQuery(OpenConnection(QStringLiteral("InputQuery")));
    } else {
        const QString inputName = QualifiedName(QStringLiteral("InputQuery"));
        InputQuery = QSqlQuery(QSqlDatabase::contains(inputName) ? QSqlDatabase::database(inputName, false)
                                                                 : QSqlDatabase::addDatabase(settings_.Driver, inputName));
    }
    return ok;
}

bool TDM_Main::EnsureConnected()
{
    if (!IsServerDriver(settings_.Driver)) return Connected();
    if (!ConnectionLost(con1())) return true;
    return Open(false);
}

QSqlDatabase TDM_Main::con1() const
{
    return QSqlDatabase::database(QualifiedName(QStringLiteral("con1")), false);
}

bool TDM_Main::Connected() const
{
    return con1().isOpen();
}

QSqlDatabase TDM_Main::OpenConnection(const QString& name) const
{
    const QString qualified = QualifiedName(name);
    QSqlDatabase db = QSqlDatabase::contains(qualified) ? QSqlDatabase::database(qualified, false)
                                                        : QSqlDatabase::addDatabase(settings_.Driver, qualified);
    if (!db.isOpen()) OpenDatabase(db);
    return db;
}

QString DatabaseErrorText(const QSqlDatabase& db, const QString& errorText, const QString& connectionError)
{
    // A server that went away is said as such, whatever the driver's own words.
    if (ConnectionLost(db)) return DatabaseUnreachableText();
    if (!errorText.trimmed().isEmpty()) return errorText;
    if (!db.isOpen()) {
        if (!connectionError.isEmpty()) return connectionError;
        if (!db.lastError().text().trimmed().isEmpty()) return db.lastError().text();
        return QStringLiteral("数据库未连接!");
    }
    return QStringLiteral("数据库操作失败!");
}

}  // namespace halvrest
