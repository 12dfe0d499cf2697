#include "card-app/SysTem.h"

#include "card-app/DataModule.h"
#include "card-app/Global.h"
#include "card-app/PasswordInput.h"
#include "platform/text/IniFile.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace halvrest {

namespace {

const QString kHashPrefix = QStringLiteral("pbkdf2-sha256");
constexpr int kIterations = 100000;
constexpr int kMaxIterations = 10000000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

CSysTem::PasswordPrompt& PromptSlot()
{
    static CSysTem::PasswordPrompt prompt;
    return prompt;
}

ProgramLauncher& LauncherSlot()
{
    static ProgramLauncher launcher;
    return launcher;
}

// Character i of a flag text; a missing character counts as "0".
QString FlagAt(const QString& text, int i)
{
    return i < text.size() ? QString(text.at(i)) : QStringLiteral("0");
}

bool Pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations, QByteArray& out)
{
    out.resize(kHashBytes);
    return PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                             reinterpret_cast<const unsigned char*>(salt.constData()), salt.size(), iterations,
                             EVP_sha256(), kHashBytes, reinterpret_cast<unsigned char*>(out.data())) == 1;
}

struct ParsedHash {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

bool ParseHash(const QString& stored, ParsedHash& parsed)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != kHashPrefix)
        return false;
    bool ok = false;
    parsed.iterations = parts[1].toInt(&ok);
    if (!ok || parsed.iterations < 1 || parsed.iterations > kMaxIterations)
        return false;
    auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    auto hash = QByteArray::fromBase64Encoding(parts[3].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !hash || salt.decoded.isEmpty() || hash.decoded.size() != kHashBytes)
        return false;
    parsed.salt = salt.decoded;
    parsed.hash = hash.decoded;
    return true;
}

QString Text(const QSqlRecord& rec, const char* name)
{
    const int i = rec.indexOf(QLatin1String(name));
    return i < 0 ? QString() : rec.value(i).toString();
}

}  // namespace

QString HashPassword(const QString& password)
{
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1)
        return QString();
    QByteArray hash;
    if (!Pbkdf2(password.toUtf8(), salt, kIterations, hash))
        return QString();
    return kHashPrefix + QLatin1Char('$') + QString::number(kIterations) + QLatin1Char('$') +
           QString::fromLatin1(salt.toBase64()) + QLatin1Char('$') + QString::fromLatin1(hash.toBase64());
}

bool IsPasswordHash(const QString& stored)
{
    ParsedHash parsed;
    return ParseHash(stored, parsed);
}

bool VerifyPassword(const QString& entered, const QString& stored)
{
    ParsedHash parsed;
    if (ParseHash(stored, parsed)) {
        QByteArray hash;
        if (!Pbkdf2(entered.toUtf8(), parsed.salt, parsed.iterations, hash))
            return false;
        return CRYPTO_memcmp(hash.constData(), parsed.hash.constData(), kHashBytes) == 0;
    }
    // An older row still holds the digits themselves.
    const QByteArray a = entered.toUtf8();
    const QByteArray b = stored.toUtf8();
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

CSysTem::CSysTem(const TDM_Main* dataModule)
{
    if (dataModule) {
        ownConnection_ = QStringLiteral("SysTem");
        db_ = dataModule->OpenConnection(ownConnection_);
    }
    Load();
}

CSysTem::CSysTem(QSqlDatabase db) : db_(db) { Load(); }

CSysTem::~CSysTem() = default;

void CSysTem::Load()
{
    // Without a row every flag counts as "0".
    SetFromRow(QString(), QString(), QString(), QString(), QString());
    if (!db_.isOpen()) {
        lastError_ = db_.lastError().text();
        return;
    }
    QSqlQuery q(db_);
    if (!q.exec(QStringLiteral("select * from AuthSet"))) {
        lastError_ = q.lastError().text();
        return;
    }
    if (q.next()) {
        const QSqlRecord rec = q.record();
        SetFromRow(Text(rec, "AuthOption"), Text(rec, "PassWd"), Text(rec, "SysObj"), Text(rec, "DeptCode"),
                   Text(rec, "DeptName"));
    }
}

void CSysTem::SetFromRow(const QString& authOption, const QString& passWd, const QString& sysObj,
                         const QString& deptCode, const QString& deptName)
{
    AuthOption = authOption;
    QueryFlag = FlagAt(authOption, 0);
    PrintFlag = FlagAt(authOption, 1);
    DeleteFlag = FlagAt(authOption, 2);
    InputFlag = FlagAt(authOption, 3);
    const QString one = QStringLiteral("1");
    AnyFlag = (QueryFlag == one || PrintFlag == one || DeleteFlag == one || InputFlag == one) ? one
                                                                                             : QStringLiteral("0");
    PassWd = passWd;
    DeptCode = deptCode;
    DeptName = deptName;
    SysObj = sysObj;
    InputOn = FlagAt(sysObj, 0);
    AutoPrint = FlagAt(sysObj, 1);
    PhotoById = FlagAt(sysObj, 2);
    ContinuousRead = FlagAt(sysObj, 3);
    InputMode = FlagAt(sysObj, 4);
}

void CSysTem::ComposeTexts()
{
    AuthOption = QueryFlag + PrintFlag + DeleteFlag + InputFlag;
    const QString one = QStringLiteral("1");
    AnyFlag = (QueryFlag == one || PrintFlag == one || DeleteFlag == one || InputFlag == one) ? one
                                                                                             : QStringLiteral("0");
    SysObj = InputOn + AutoPrint + PhotoById + ContinuousRead + InputMode;
}

CSysTem::PasswordPrompt CSysTem::SetPasswordPrompt(PasswordPrompt prompt)
{
    PasswordPrompt old = std::move(PromptSlot());
    PromptSlot() = std::move(prompt);
    return old;
}

bool CSysTem::CheckPassword(const QString& flag, QWidget* owner)
{
    if (flag != QLatin1String("1"))
        return true;
    std::optional<QString> entered;
    if (PromptSlot()) {
        entered = PromptSlot()(owner);
    } else {
        Tfrm_Input prompt(owner);
        if (prompt.exec() == QDialog::Accepted)
            entered = prompt.edt_PassWord->text();
    }
    if (!entered)
        return false;
    if (PasswordMatches(*entered))
        return true;
    MsgError(QStringLiteral("密码错误！您将不能设置授权或使用某些功能！"), owner);
    return false;
}

bool CSysTem::PasswordMatches(const QString& entered) const { return VerifyPassword(entered, PassWd); }

bool CSysTem::SaveSettings()
{
    ComposeTexts();
    if (!db_.isOpen()) {
        lastError_ = db_.lastError().text();
        return false;
    }
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("update AuthSet set AuthOption = ?, SysObj = ?, DeptCode = ?, DeptName = ?"));
    q.addBindValue(AuthOption);
    q.addBindValue(SysObj);
    q.addBindValue(DeptCode);
    q.addBindValue(DeptName);
    if (!q.exec()) {
        lastError_ = q.lastError().text();
        return false;
    }
    if (q.numRowsAffected() > 0)
        return true;
    // No settings row yet: make the one row.
    q.prepare(QStringLiteral(
        "insert into AuthSet (AuthOption, PassWd, SysObj, DeptCode, DeptName) values (?, ?, ?, ?, ?)"));
    q.addBindValue(AuthOption);
    q.addBindValue(PassWd);
    q.addBindValue(SysObj);
    q.addBindValue(DeptCode);
    q.addBindValue(DeptName);
    if (!q.exec()) {
        lastError_ = q.lastError().text();
        return false;
    }
    return true;
}

bool CSysTem::ChangePassword(const QString& newPassword)
{
    const QString stored = HashPassword(newPassword);
    if (stored.isEmpty() || !db_.isOpen()) {
        lastError_ = db_.lastError().text();
        return false;
    }
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("update AuthSet set PassWd = ?"));
    q.addBindValue(stored);
    if (!q.exec()) {
        lastError_ = q.lastError().text();
        return false;
    }
    if (q.numRowsAffected() == 0) {
        ComposeTexts();
        q.prepare(QStringLiteral(
            "insert into AuthSet (AuthOption, PassWd, SysObj, DeptCode, DeptName) values (?, ?, ?, ?, ?)"));
        q.addBindValue(AuthOption);
        q.addBindValue(stored);
        q.addBindValue(SysObj);
        q.addBindValue(DeptCode);
        q.addBindValue(DeptName);
        if (!q.exec()) {
            lastError_ = q.lastError().text();
            return false;
        }
    }
    PassWd = stored;
    return true;
}

QString KeyboardCommand()
{
    plat::text::IniFile ini(ProgramFile(QStringLiteral("Config.ini")).toStdString());
    ini.Load();
    const std::string cmd = ini.ReadString("ReadCardConfig", "Keyboard", "onboard");
    const QString text = QString::fromStdString(cmd).trimmed();
    return text.isEmpty() ? QStringLiteral("onboard") : text;
}

ProgramLauncher SetProgramLauncher(ProgramLauncher launcher)
{
    ProgramLauncher old = std::move(LauncherSlot());
    LauncherSlot() = std::move(launcher);
    return old;
}

bool ShowOnScreenKeyboard(QWidget* owner)
{
    QStringList args = QProcess::splitCommand(KeyboardCommand());
    QString program;
    if (!args.isEmpty()) {
        const QString name = args.takeFirst();
        if (name.contains(QLatin1Char('/'))) {
            const QFileInfo info(name);
            if (info.isFile() && info.isExecutable())
                program = info.absoluteFilePath();
        } else {
            program = QStandardPaths::findExecutable(name);
        }
    }
    bool started = false;
    if (!program.isEmpty())
        started = LauncherSlot() ? LauncherSlot()(program, args) : QProcess::startDetached(program, args);
    if (!started) {
        // Its own caption with a warning icon: none of the usual boxes.
        ShowMessageBox({owner, QStringLiteral("提示"), QStringLiteral("对不起，系统文件不存在！"), QMessageBox::Warning});
    }
    return started;
}

}  // namespace halvrest
