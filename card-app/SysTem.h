#pragma once
// The station's settings (table AuthSet): which functions need the password, the password, the
// switches of the reading loop and the department stamped on every reading; and the password gate.
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace halvrest {

class TDM_Main;

class CSysTem {
public:
    // Reads AuthSet through a connection of its own from the data module (none: every flag "0").
    explicit CSysTem(const TDM_Main* dataModule);
    // Reads AuthSet through the given connection.
    explicit CSysTem(QSqlDatabase db);
    ~CSysTem();
    CSysTem(const CSysTem&) = delete;
    CSysTem& operator=(const CSysTem&) = delete;

    QString AuthOption;
    QString AnyFlag;
    QString QueryFlag;
    QString PrintFlag;
    QString DeleteFlag;
    QString InputFlag;
    QString PassWd;
    QString DeptCode;
    QString DeptName;
    QString SysObj;
    QString InputOn;
    QString InputMode;
    QString AutoPrint;
    QString PhotoById;
    QString ContinuousRead;

    // Sets every field from the five columns of the row (a missing character counts as "0").
    void SetFromRow(const QString& authOption, const QString& passWd, const QString& sysObj,
                    const QString& deptCode, const QString& deptName);
    // AuthOption and AnyFlag from the four flags, SysObj from the five switches.
    void ComposeTexts();

    // The password gate: true at once when flag is not "1"; otherwise asks for the password.
    bool CheckPassword(const QString& flag, QWidget* owner);
    // Writes the flags, DeptCode and DeptName back; false (settings kept in memory) on a database error.
    bool SaveSettings();
    // Stores a new password in the hashed form; false on a database error (PassWd then unchanged).
    bool ChangePassword(const QString& newPassword);
    // Whether entered matches PassWd (hashed form, or plain digits for an older row).
    bool PasswordMatches(const QString& entered) const;

    QSqlDatabase Database() const { return db_; }
    QString LastError() const { return lastError_; }

    // Asks for the password: the entered text, or nothing for "放弃". Default: the Tfrm_Input prompt.
    // Tests put a scripted answer here.
    using PasswordPrompt = std::function<std::optional<QString>(QWidget* owner)>;
    static PasswordPrompt SetPasswordPrompt(PasswordPrompt prompt);

private:
    void Load();

    QSqlDatabase db_;
    QString ownConnection_;
    QString lastError_;
};

// Salted one-way form "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>".
QString HashPassword(const QString& password);
bool IsPasswordHash(const QString& stored);
bool VerifyPassword(const QString& entered, const QString& stored);

// The on-screen keyboard: a configurable command (Config.ini, section "ReadCardConfig", key
// "Keyboard"; default "onboard"), looked up on PATH. When it is not found the box
// "对不起，系统文件不存在！" is shown (owned by owner) and false returned.
QString KeyboardCommand();
bool ShowOnScreenKeyboard(QWidget* owner);
// Starts a program in the background; tests put a recorder here.
using ProgramLauncher = std::function<bool(const QString& program, const QStringList& args)>;
ProgramLauncher SetProgramLauncher(ProgramLauncher launcher);

}  // namespace halvrest
