#pragma once
// The data module: the station's one shared database connection and the queries the windows share.
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace halvrest {

// Connection settings of the installation: Config.ini, section "Database" (keys Driver, Database,
// Host, Port, User, Password). Defaults: QSQLITE on database/KwoPelNusTaz.db beside the program,
// password "KwoPelNusTaz" (passed only to drivers that use one; never logged or shown).
struct DbSettings {
    QString Driver = QStringLiteral("QSQLITE");
    QString Database = QStringLiteral("database/KwoPelNusTaz.db");  // relative: to ProgramFolder()
    QString Host;
    int Port = -1;
    QString User;
    QString Password = QStringLiteral("KwoPelNusTaz");

    // Reads the settings from an INI file (missing file or keys: defaults).
    static DbSettings Load(const QString& iniPath);
    // Database as a path for file drivers (relative names resolved against ProgramFolder()).
    QString ResolvedDatabase() const;
};

class TDM_Main : public QObject {
    Q_OBJECT
public:
    // Runs DataModuleCreate with the settings.
    explicit TDM_Main(const DbSettings& settings, QObject* parent = nullptr);
    ~TDM_Main() override;

    // Closes con1, opens it with the settings, gives the queries their connections. A failure is
    // shown in an error box (through the message sink) and returns false; the station goes on.
    bool DataModuleCreate();

    // On a server: when con1 no longer answers, opens it again (and the queries with it) without a
    // message box; false when the server still cannot be reached (LastError says so). On SQLite:
    // Connected().
    bool EnsureConnected();

    QSqlDatabase con1() const;
    bool Connected() const;
    const DbSettings& Settings() const { return settings_; }
    QString LastError() const { return lastError_; }

    // Opens a connection of its own with the same settings under a name unique to this module
    // (an existing one of that name is reused). Check isOpen() on the result.
    QSqlDatabase OpenConnection(const QString& name) const;

    QSqlQuery ADOQuery1;     // readings, lists, one person
    QSqlQuery ADOQuery2;     // policy documents
    QSqlQuery ADOQueryTemp;  // blacklist look-up, deletes and copies, the settings row
    QSqlQuery ADOQueryTmp;   // policy documents
    QSqlQuery InputQuery;    // on its own connection: input tables and the import of readings

private:
    bool Open(bool showFailure);
    bool OpenDatabase(QSqlDatabase& db) const;
    QString QualifiedName(const QString& name) const;

    DbSettings settings_;
    QString prefix_;
    QString lastError_;
};

// Text of a failed database call, never empty: the error's own text, else why the connection is
// not open (connectionError, the data module's own reason, when given).
QString DatabaseErrorText(const QSqlDatabase& db, const QString& errorText, const QString& connectionError = QString());

}  // namespace halvrest
