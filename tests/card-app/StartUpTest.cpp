// Start-up pieces: one instance, the data module and the base windows.
#include "card-app/DataModule.h"
#include "card-app/FormBase.h"
#include "card-app/Global.h"
#include "card-app/StartUp.h"
#include "card-app/StationContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlError>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace halvrest;

namespace {

// Collects message boxes instead of showing them.
class BoxSink {
public:
    BoxSink()
    {
        old_ = SetMessageSink([this](const MessageRequest& r) {
            boxes.push_back(r);
            return QMessageBox::Ok;
        });
    }
    ~BoxSink() { SetMessageSink(old_); }
    std::vector<MessageRequest> boxes;

private:
    MessageSink old_;
};

QString TestKey()
{
    return QStringLiteral("halvrest-test-%1").arg(QCoreApplication::applicationPid());
}

}  // namespace

TEST(SingleInstance, SecondStartHandsOverToTheFirst)
{
    SingleInstance first(TestKey());
    ASSERT_TRUE(first.Listen());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);

    SingleInstance second(TestKey());
    EXPECT_TRUE(second.HandOverToRunning());
    ASSERT_TRUE(raised.wait(5000));
    EXPECT_EQ(raised.count(), 1);
    // The second one does not take over the socket while the first runs.
    EXPECT_FALSE(second.Listen());
}

TEST(SingleInstance, NobodyRunningAndALeftOverSocket)
{
    SingleInstance lone(TestKey() + QStringLiteral("-lone"));
    EXPECT_FALSE(lone.HandOverToRunning(200));

    // A socket file that nobody listens on (an instance that ended without cleaning up).
    const QByteArray path = lone.SocketPath().toLocal8Bit();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.constData(), path.size());
    ::unlink(path.constData());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(lone.SocketPath()));

    EXPECT_FALSE(lone.HandOverToRunning(200));
    EXPECT_TRUE(lone.Listen());
}

TEST(SingleInstance, TheProgramStartedTwiceRaisesTheRunningOneAndEnds)
{
    const QString program = qEnvironmentVariable("HALVREST_BINARY_DIR") + QStringLiteral("/bin/Halvrest");
    if (!QFileInfo(program).isExecutable()) GTEST_SKIP() << "Halvrest is not built";
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    SingleInstance first;  // the station's own key
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    ASSERT_TRUE(first.Listen());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HALVREST_HOME"), runtime.path());
    second.setProcessEnvironment(env);
    second.start(program, {});
    ASSERT_TRUE(second.waitForStarted(5000));
    // The event loop has to run for the first instance to take the request; the second ends by itself.
    ASSERT_TRUE(raised.wait(10000));
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
}

namespace halvrest::test {
bool MakeStationDatabase(const QString& path);  // SysTemTest.cpp
}

TEST(DataModule, MissingFileIsReportedAndNeverCreated)
{
    QTemporaryDir dir;
    BoxSink sink;
    DbSettings settings;
    settings.Database = dir.filePath(QStringLiteral("database/KwoPelNusTaz.db"));
    settings.Password = QStringLiteral("s3cret-pw");
    {
        StationContext context(settings);
        ASSERT_NE(context.DataModule(), nullptr);
        TDM_Main& dm = *context.DataModule();
        EXPECT_FALSE(dm.Connected());
        EXPECT_FALSE(context.Database().isOpen());
        EXPECT_EQ(context.ConnectionError(), dm.LastError());
        ASSERT_EQ(sink.boxes.size(), 1u);
        EXPECT_EQ(sink.boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(sink.boxes[0].caption, QStringLiteral("汀澜舟二代证验证系统"));
        EXPECT_TRUE(sink.boxes[0].text.contains(QStringLiteral("KwoPelNusTaz.db")));
        EXPECT_FALSE(sink.boxes[0].text.contains(settings.Password));
        // The shared queries exist and fail cleanly.
        EXPECT_FALSE(dm.ADOQuery1.exec(QStringLiteral("select * from AuthSet")));
        EXPECT_FALSE(dm.OpenConnection(QStringLiteral("own")).isOpen());
    }
    EXPECT_FALSE(QFileInfo::exists(settings.Database));
}

TEST(DataModule, OpensTheInstalledDatabaseWithItsSeedRows)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("KwoPelNusTaz.db"));
    ASSERT_TRUE(test::MakeStationDatabase(path));
    BoxSink sink;
    DbSettings settings;
    settings.Database = path;
    TDM_Main dm(settings);
    ASSERT_TRUE(dm.Connected()) << dm.LastError().toStdString();
    EXPECT_TRUE(sink.boxes.empty());

    ASSERT_TRUE(dm.ADOQuery1.exec(QStringLiteral("select count(*) from AuthSet")));
    ASSERT_TRUE(dm.ADOQuery1.next());
    EXPECT_EQ(dm.ADOQuery1.value(0).toInt(), 1);
    ASSERT_TRUE(dm.InputQuery.exec(QStringLiteral("select name, tab, sec_tab from ManInput order by name")));
    int rows = 0;
    while (dm.InputQuery.next()) {
        ++rows;
        EXPECT_EQ(dm.InputQuery.value(1).toInt(), 111 + rows);  // F1..F8
        EXPECT_EQ(dm.InputQuery.value(2).toInt(), 2);           // Ctrl
    }
    EXPECT_EQ(rows, 8);

    // Blacklist numbers are unique; readings keep their text time.
    QSqlQuery q(dm.con1());
    q.prepare(QStringLiteral("insert into BlackIdCardInfo (IdCardNo, Name, BlackFlag) values (?, ?, ?)"));
    q.addBindValue(QStringLiteral("110101198001010013"));
    q.addBindValue(QStringLiteral("张三"));
    q.addBindValue(QStringLiteral("是"));
    EXPECT_TRUE(q.exec());
    EXPECT_FALSE(q.exec());
    QSqlDatabase own = dm.OpenConnection(QStringLiteral("own"));
    ASSERT_TRUE(own.isOpen());
    QSqlQuery r(own);
    ASSERT_TRUE(r.exec(QStringLiteral("insert into IdCardInfo (IdCardNo, ReadTime) values ('1', '2024-01-05 08:09:10')")));
    ASSERT_TRUE(r.exec(QStringLiteral("select ReadTime from idcardinfo where ReadTime = '2024-01-05 08:09:10'")));
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.value(0).toString(), QStringLiteral("2024-01-05 08:09:10"));
    ASSERT_TRUE(r.exec(QStringLiteral("select count(*) from CardPolicy where IsIndividual=false")));
}

TEST(DataModule, SettingsComeFromTheInstallation)
{
    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("Config.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[ReadCardConfig]\nPort=1001\n[Database]\nDriver=QPSQL\nHost=db.local\nPort=5433\nUser=station\n");
    ini.close();
    const DbSettings s = DbSettings::Load(ini.fileName());
    EXPECT_EQ(s.Driver, QStringLiteral("QPSQL"));
    EXPECT_EQ(s.Host, QStringLiteral("db.local"));
    EXPECT_EQ(s.Port, 5433);
    EXPECT_EQ(s.User, QStringLiteral("station"));
    EXPECT_EQ(s.Password, QStringLiteral("KwoPelNusTaz"));
    EXPECT_EQ(s.Database, QStringLiteral("database/KwoPelNusTaz.db"));
    const DbSettings d = DbSettings::Load(dir.filePath(QStringLiteral("missing.ini")));
    EXPECT_EQ(d.Driver, QStringLiteral("QSQLITE"));
    qputenv("HALVREST_HOME", dir.path().toLocal8Bit());
    EXPECT_EQ(d.ResolvedDatabase(), dir.filePath(QStringLiteral("database/KwoPelNusTaz.db")));
    qunsetenv("HALVREST_HOME");
}

TEST(FormBase, EnterMovesToTheNextControlInDialogs)
{
    TFrm_DialogBase dialog;
    auto* layout = new QVBoxLayout(dialog.ClientArea());
    auto* first = new QLineEdit(dialog.ClientArea());
    auto* second = new QLineEdit(dialog.ClientArea());
    auto* kept = new QLineEdit(dialog.ClientArea());
    kept->setProperty("keepEnter", true);
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(kept);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy keptReturn(kept, &QLineEdit::returnPressed);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    first->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), first);

    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), second);
    QTest::keyClick(second, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(QApplication::focusWidget(), kept);
    QTest::keyClick(kept, Qt::Key_Return);
    EXPECT_EQ(keptReturn.count(), 1);
    EXPECT_EQ(accepted.count(), 0);  // Enter never closes the dialog
    EXPECT_EQ(dialog.btnOK->text(), QStringLiteral("确定(&O)"));
    EXPECT_EQ(dialog.btnCancel->text(), QStringLiteral("取消(&C)"));
    dialog.btnOK->click();
    EXPECT_EQ(accepted.count(), 1);
}
