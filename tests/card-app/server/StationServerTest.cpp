// Several stations on one PostgreSQL server: concurrent readings from separate station processes, the
// shared blacklist and settings, the list's work on the server, and a server that goes away while a
// station runs. One server serves the whole run (PgServer.h); each test has a database of its own.
#include "PgServer.h"
#include "card-app/FakeReader.h"

#include "card-app/Blacklist.h"
#include "card-app/DataModule.h"
#include "card-app/Global.h"
#include "card-app/MainWindow.h"
#include "card-app/Policy.h"
#include "card-app/Print.h"
#include "card-app/Readings.h"
#include "card-app/ReadingsData.h"
#include "card-app/SqlDialect.h"
#include "card-app/StationContext.h"
#include "card-app/SysTem.h"
#include "card-app/Workbook.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <iostream>
#include <memory>
#include <string>

using namespace halvrest;
using halvrest::test::FakeReader;
using halvrest::test::PgServer;

namespace {

QString SourceDir()
{
    return qEnvironmentVariable("HALVREST_SOURCE_DIR");
}

// The run's one server, started at first use and stopped when the run ends.
struct SharedServer {
    std::unique_ptr<PgServer> server;
    bool tried = false;
    QString skip, error;
};
SharedServer& Shared()
{
    static SharedServer s;
    return s;
}
class ServerEnvironment : public ::testing::Environment {
public:
    void TearDown() override { Shared().server.reset(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

PgServer* Server()
{
    SharedServer& s = Shared();
    if (!s.tried) {
        s.tried = true;
        if (PgServer::BinDir().isEmpty()) {
            s.skip = QStringLiteral("PostgreSQL server binaries not found under /usr/lib/postgresql/*/bin "
                                    "(scripts/install-deps.sh installs them): server tests skipped");
        } else {
            s.server = std::make_unique<PgServer>();
            if (!s.server->Start()) {
                s.error = s.server->Error();
                s.server.reset();
            }
        }
    }
    return s.server.get();
}

// A fresh database with the station's tables for each test.
#define NEED_DATABASE(server, settings)                                                                  \
    PgServer* server = Server();                                                                         \
    if (!server && !Shared().skip.isEmpty()) GTEST_SKIP() << Shared().skip.toStdString();                \
    ASSERT_NE(server, nullptr) << Shared().error.toStdString();                                         \
    ASSERT_TRUE(QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) << "Qt's QPSQL driver is missing"; \
    DbSettings settings;                                                                                 \
    {                                                                                                    \
        const QString name = NextDatabaseName();                                                         \
        QString error;                                                                                   \
        ASSERT_TRUE(server->CreateStationDatabase(name, SourceDir(), &error)) << error.toStdString();    \
        settings = server->Settings(name);                                                               \
    }

QString NextDatabaseName()
{
    static int n = 0;
    return QStringLiteral("station_%1").arg(++n);
}

class NoWaitClock : public Clock {
public:
    QDateTime now{QDate(2026, 12, 14), QTime(9, 30, 0)};
    QDateTime Now() const override { return now; }
    void Wait(int ms) override { now = now.addMSecs(ms); }
};

// A station folder: Config.ini with the reader and, when given, the database section.
void WriteConfig(const QString& home, const DbSettings* db)
{
    QDir().mkpath(home);
    QFile ini(home + QStringLiteral("/Config.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[ReadCardConfig]\nPortType=USB\nPort=1001\nKeyboard=/nonexistent/keyboard\n");
    if (db) {
        ini.write(QStringLiteral("[Database]\nDriver=%1\nDatabase=%2\nHost=%3\nUser=%4\nPassword=%5\n")
                      .arg(db->Driver, db->Database, db->Host, db->User, db->Password)
                      .toUtf8());
    }
    ini.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString Id(int station, int card)
{
    return QStringLiteral("1101051990%1%2").arg(station, 2, 10, QLatin1Char('0')).arg(card, 6, 10, QLatin1Char('0'));
}

// The simulated reader's deck for one station: cards c000.. with distinct ID numbers.
void WriteDeck(const QString& deck, int station, int cards)
{
    QDir().mkpath(deck + QStringLiteral("/cards"));
    QDir().mkpath(deck + QStringLiteral("/photos"));
    QFile reader(deck + QStringLiteral("/reader.ini"));
    ASSERT_TRUE(reader.open(QIODevice::WriteOnly));
    reader.write("[Reader]\nPorts=1001\n");
    reader.close();
    QImage photo(102, 126, QImage::Format_RGB888);
    photo.fill(QColor(200, 180, 160));
    ASSERT_TRUE(photo.save(deck + QStringLiteral("/photos/p.bmp"), "BMP"));
    for (int c = 0; c < cards; ++c) {
        QFile card(deck + QStringLiteral("/cards/c%1.ini").arg(c, 3, 10, QLatin1Char('0')));
        ASSERT_TRUE(card.open(QIODevice::WriteOnly));
        card.write(QStringLiteral("[Card]\nName=站%1号\nSex=1\nNation=01\nBorn=19900101\nAddress=北京市东城区\n"
                                  "IdCardNo=%2\nGrantDept=北京市公安局\nUsefulLifeBegin=20200101\n"
                                  "UsefulLifeEnd=20300101\nPhoto=photos/p.bmp\n")
                       .arg(station)
                       .arg(Id(station, c))
                       .toUtf8());
    }
}

int Count(QSqlDatabase db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next()) return -1;
    return q.value(0).toInt();
}

// Two (or more) stations in this process, each with its own connection, on a scripted reader.
struct Station {
    Station(const DbSettings& settings, NoWaitClock& clock) : clock(clock)
    {
        context = std::make_unique<StationContext>(settings);
        context->SetClock(&clock);
        reader.answering = {1001};
        context->Reader = reader.Api();
        win = std::make_unique<TFrm_Main>(*context);
    }
    void Read(const std::string& id, const QString& photo)
    {
        reader.card = FakeReader::MakeBlock("张三", "1", "01", "19491231", "北京市朝阳区", id, "北京市公安局",
                                            "20100101", "20300101", photo.toStdString());
        reader.cardPresent = true;
        clock.now = clock.now.addSecs(5);
        win->Timer_ReadCardTimer();
    }
    QString Panel(int i) const { return win->dxstb_Panels[static_cast<std::size_t>(i)]->text(); }

    NoWaitClock& clock;
    FakeReader reader;
    std::unique_ptr<StationContext> context;
    std::unique_ptr<TFrm_Main> win;
};

class StationsOnServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("HALVREST_HOME", home.path().toLocal8Bit());
        WriteConfig(home.path(), nullptr);
        oldSink = SetMessageSink([this](const MessageRequest& r) {
            boxes.append(r.text);
            return QMessageBox::Ok;
        });
        QImage image(102, 126, QImage::Format_RGB32);
        image.fill(QColor(120, 140, 160));
        photo = home.path() + QStringLiteral("/p.bmp");
        ASSERT_TRUE(image.save(photo, "BMP"));
    }
    void TearDown() override
    {
        SetMessageSink(oldSink);
        qunsetenv("HALVREST_HOME");
    }
    QTemporaryDir home;
    NoWaitClock clock;
    MessageSink oldSink;
    QStringList boxes;
    QString photo;
};

}  // namespace

// Run by ThreeStationProcessesStoreEveryReadingOnce in a process of its own: a station on the simulated
// reader with the deck of $HALVREST_READER_DECK, reading every card once after the parent says "go".
TEST(StationChild, ReadsEveryCardOfTheDeck)
{
    if (qEnvironmentVariableIsEmpty("HALVREST_STATION_CHILD")) GTEST_SKIP() << "run as a station process only";
    auto context = StationContext::FromConfig();
    ASSERT_TRUE(context->DataModule()->Connected()) << context->ConnectionError().toStdString();
    NoWaitClock clock;
    context->SetClock(&clock);
    SetMessageSink([](const MessageRequest& r) {
        std::fprintf(stderr, "box: %s\n", r.text.toUtf8().constData());
        return QMessageBox::Ok;
    });
    TFrm_Main win(*context);
    const QString deck = qEnvironmentVariable("HALVREST_READER_DECK");
    const QStringList cards = QDir(deck + QStringLiteral("/cards")).entryList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    int stored = 0;
    for (const QString& card : cards) {
        QFile slot(deck + QStringLiteral("/slot"));
        ASSERT_TRUE(slot.open(QIODevice::WriteOnly));
        slot.write(card.chopped(4).toUtf8() + '\n');
        slot.close();
        clock.now = clock.now.addSecs(3);
        win.Timer_ReadCardTimer();
        EXPECT_EQ(win.dxstb_Panels[0]->text(), QStringLiteral("读卡成功")) << card.toStdString();
        EXPECT_EQ(win.dxstb_Panels[1]->text(), QStringLiteral("连接USB1001读卡器成功")) << card.toStdString();
        ++stored;
    }
    std::printf("stored %d\n", stored);
}

TEST_F(StationsOnServer, ThreeStationProcessesStoreEveryReadingOnce)
{
    NEED_DATABASE(server, settings);
    constexpr int kStations = 3, kCards = 15;
    std::vector<std::unique_ptr<QProcess>> stations;
    for (int s = 0; s < kStations; ++s) {
        const QString station = home.path() + QStringLiteral("/station%1").arg(s);
        WriteConfig(station, &settings);
        WriteDeck(station + QStringLiteral("/reader"), s, kCards);
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVREST_STATION_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("HALVREST_HOME"), station);
        env.insert(QStringLiteral("HALVREST_READER_DECK"), station + QStringLiteral("/reader"));
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=StationChild.ReadsEveryCardOfTheDeck")});
        stations.push_back(std::move(p));
    }
    // Handshake: every station is up and connected before any reads.
    for (auto& p : stations) {
        QByteArray out;
        while (!out.contains("ready\n") && p->waitForReadyRead(60000)) out += p->readAll();
        ASSERT_TRUE(out.contains("ready\n")) << out.toStdString();
    }
    for (auto& p : stations) p->write("go\n");
    for (auto& p : stations) {
        ASSERT_TRUE(p->waitForFinished(120000));
        const QByteArray out = p->readAll();
        EXPECT_EQ(p->exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("stored %1").arg(kCards).toUtf8())) << out.toStdString();
    }
    DbSettings check = settings;
    TDM_Main dm(check);
    ASSERT_TRUE(dm.Connected());
    EXPECT_EQ(Count(dm.con1(), QStringLiteral("select count(*) from IdCardInfo")), kStations * kCards);
    EXPECT_EQ(Count(dm.con1(), QStringLiteral("select count(distinct IdCardNo) from IdCardInfo")), kStations * kCards);
    for (int s = 0; s < kStations; ++s) {
        QSqlQuery q(dm.con1());
        q.prepare(QStringLiteral("select count(*) from IdCardInfo where IdCardNo = ? and Name = ?"));
        q.addBindValue(Id(s, kCards - 1));
        q.addBindValue(QStringLiteral("站%1号").arg(s));
        ASSERT_TRUE(q.exec() && q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
    }
    EXPECT_EQ(Count(dm.con1(), QStringLiteral("select count(*) from IdCardInfo where photo is null")), 0);
}

TEST_F(StationsOnServer, ACardBlacklistedAtOneStationIsRedAtTheOthersOnTheirNextRead)
{
    NEED_DATABASE(server, settings);
    Station a(settings, clock), b(settings, clock), c(settings, clock);
    const std::string id = "11010519491231002X";
    a.Read(id, photo);
    b.Read(id, photo);
    EXPECT_EQ(a.win->LightColour(), TLightColor::Green);
    EXPECT_EQ(b.win->LightColour(), TLightColor::Green);

    // Station a puts its stored reading on the blacklist.
    TReadingsPage page(*a.context, a.context->Database());
    ASSERT_TRUE(page.ListPeople(QString::fromLatin1(kReadingsBase), {}));
    ASSERT_GE(page.Model->ItemCount(), 1);
    QString failure;
    ASSERT_TRUE(CopyToBlacklist(a.context->Database(), page.Records()[0], &failure)) << failure.toStdString();
    EXPECT_TRUE(IsInBlacklist(c.context->Database(), QString::fromLatin1(id)));

    b.Read(id, photo);
    c.Read(id, photo);
    EXPECT_EQ(b.win->LightColour(), TLightColor::Red);
    EXPECT_EQ(c.win->LightColour(), TLightColor::Red);
    QSqlQuery q(c.context->Database());
    ASSERT_TRUE(q.exec(QStringLiteral("select BlackFlag from IdCardInfo order by BlackFlag")));
    QStringList flags;
    while (q.next()) flags.append(q.value(0).toString());
    EXPECT_EQ(flags, (QStringList{"否", "否", "是", "是"}));

    // The same card again at station a: it was listed there first, and is red there too.
    a.Read(id, photo);
    EXPECT_EQ(a.win->LightColour(), TLightColor::Red);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
}

TEST_F(StationsOnServer, ListSearchSortDeleteExportAndPrintDataWorkOnTheServer)
{
    NEED_DATABASE(server, settings);
    StationContext context(settings);
    ASSERT_TRUE(context.DataModule()->Connected());
    QSqlDatabase db = context.Database();
    QByteArray jpeg;
    {
        QImage image(40, 50, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "JPEG"));
    }
    struct Row {
        const char* id;
        const char* name;
        const char* sex;
        const char* nation;
        const char* time;
    };
    const Row rows[] = {{"110101198001050011", "张三", "男", "朝鲜族", "2024-01-01 10:00:00"},
                        {"110101198001050022", "张丽", "女", "汉", "2024-01-01 10:00:01"},
                        {"110101198001050033", "李四", "男", "朝鲜", "2024-01-01 10:00:02"},
                        {"110101198001050044", "王_五", "男", "汉", "2024-01-01 10:00:03"}};
    for (const Row& r : rows) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("insert into IdCardInfo (IdCardNo, Name, Sex, Nation, Born, Address, GrantDept, "
                                 "UsefulLifeBegin, UsefulLifeEnd, ReadTime, AddAddress1, AddAddress2, DeptCode, "
                                 "DeptName, BlackFlag, photo) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
        for (const QVariant& v : QVariantList{r.id, r.name, r.sex, r.nation, "1980-01-05", "北京市东城区", "北京市公安局",
                                              "20200101", "20300101", r.time, "迁入一", "", "0101", "前台", "否", jpeg})
            q.addBindValue(v);
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }
    TReadingsPage page(context, db);
    auto ids = [&] {
        QStringList out;
        for (int i = 0; i < page.Model->ItemCount(); ++i) out.append(page.Model->index(i, 0).data().toString());
        return out;
    };
    const QString base = QString::fromLatin1(kReadingsBase);
    TPeopleConditions byName;
    byName.Name = QStringLiteral("张");
    byName.Sex = QStringLiteral("男");
    ASSERT_TRUE(page.ListPeople(base, byName));
    EXPECT_EQ(ids(), QStringList{"110101198001050011"});
    TPeopleConditions underscore;
    underscore.Name = QStringLiteral("_");
    ASSERT_TRUE(page.ListPeople(base, underscore));
    EXPECT_EQ(ids(), QStringList{"110101198001050044"});  // "_" is no wildcard on the server either
    TPeopleConditions nation;
    nation.Nation = QStringLiteral("朝鲜");
    ASSERT_TRUE(page.ListPeople(base, nation));
    EXPECT_EQ(ids().size(), 2);

    // All rows, then the sorts: by the name column both ways, as the plain compare orders them.
    ASSERT_TRUE(page.ListPeople(base, {}));
    EXPECT_EQ(ids().first(), "110101198001050044");
    page.ListView1ColumnClick(cfName);
    QStringList names;
    for (int i = 0; i < page.Model->ItemCount(); ++i) names.append(page.Model->index(i, cfName).data().toString());
    page.ListView1ColumnClick(cfName);
    QStringList reversed;
    for (int i = 0; i < page.Model->ItemCount(); ++i) reversed.append(page.Model->index(i, cfName).data().toString());
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(names, reversed);
    EXPECT_EQ(names.size(), 4);

    // Export of two selected rows.
    page.ListView1->clearSelection();
    for (int r : {0, 1})
        page.ListView1->selectionModel()->select(page.Model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString book = home.path() + QStringLiteral("/two.xlsx");
    ASSERT_TRUE(page.ExportExcel(book));
    TWorkbookSheet sheet;
    ASSERT_TRUE(ReadWorkbook(book, sheet));
    ASSERT_EQ(sheet.rows.size(), 3u);
    EXPECT_EQ(sheet.Cell(1, 0).text, page.Model->index(0, 0).data().toString());
    EXPECT_EQ(sheet.Cell(1, cfUsefulLife).text, "20200101～20300101");

    // Printing data: the person with the photo as stored (bytea).
    CardTextData block;
    std::memset(&block, 0, sizeof block);
    TAddAddresses addresses{};
    QImage picture;
    QString error;
    ASSERT_TRUE(LoadCardFromDb(db, block, addresses, picture, "110101198001050022", "1", &error)) << error.toStdString();
    EXPECT_EQ(CardPrintTexts(block, addresses).value("memoName"), "张丽");
    EXPECT_EQ(QStringFromGbk(addresses[0].data()), "迁入一");
    EXPECT_EQ(picture.size(), QSize(40, 50));

    // Deleting one selected row and then all.
    boxes.clear();
    page.ListView1->clearSelection();
    page.ListView1->selectionModel()->select(page.Model->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    page.DeleteSelected();
    EXPECT_EQ(Count(db, QStringLiteral("select count(*) from IdCardInfo")), 3);
    EXPECT_EQ(boxes.last(), "删除完毕！共删除 1 条记录。");
    page.DeleteAll();
    EXPECT_EQ(Count(db, QStringLiteral("select count(*) from IdCardInfo")), 0);

    // Policy numbers: a second row with a number already taken is refused by the unique index, and
    // the refusal is recognised as such (a new document then takes the next number).
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec(QStringLiteral("insert into CardPolicy (FileIndex, FileName, IsIndividual) values (1, 'a', 0)")));
    EXPECT_FALSE(q.exec(QStringLiteral("insert into CardPolicy (FileIndex, FileName, IsIndividual) values (1, 'b', 1)")));
    EXPECT_TRUE(IsUniqueViolation(q.lastError())) << q.lastError().nativeErrorCode().toStdString();
    EXPECT_FALSE(DatabaseVersion(db).isEmpty());
}

TEST_F(StationsOnServer, SettingsAndPasswordSavedAtOneStationAreSeenAtTheNextStartOfAnother)
{
    NEED_DATABASE(server, settings);
    {
        StationContext first(settings);
        CSysTem sys(first.DataModule());
        sys.QueryFlag = QStringLiteral("1");
        sys.DeleteFlag = QStringLiteral("1");
        sys.PhotoById = QStringLiteral("1");
        sys.DeptCode = QStringLiteral("0105");
        sys.DeptName = QStringLiteral("东门");
        sys.ComposeTexts();
        ASSERT_TRUE(sys.SaveSettings()) << sys.LastError().toStdString();
        ASSERT_TRUE(sys.ChangePassword(QStringLiteral("4321"))) << sys.LastError().toStdString();
    }
    StationContext second(settings);
    CSysTem sys(second.DataModule());
    EXPECT_TRUE(sys.PasswordMatches(QStringLiteral("4321")));
    EXPECT_FALSE(sys.PasswordMatches(QStringLiteral("1234")));
    EXPECT_EQ(sys.QueryFlag, "1");
    EXPECT_EQ(sys.DeleteFlag, "1");
    EXPECT_EQ(sys.PrintFlag, "0");
    EXPECT_EQ(sys.PhotoById, "1");
    EXPECT_EQ(sys.DeptName, "东门");
    EXPECT_EQ(Count(second.Database(), QStringLiteral("select count(*) from AuthSet")), 1);
}

TEST_F(StationsOnServer, AServerAwayIsSaidClearlyAndTheStationCarriesOnWhenItIsBack)
{
    NEED_DATABASE(server, settings);
    Station st(settings, clock);
    st.Read("110101198001050011", photo);
    ASSERT_EQ(st.Panel(1), QStringLiteral("连接USB1001读卡器成功"));

    ASSERT_TRUE(server->Stop());
    struct Restart {
        PgServer* s;
        ~Restart()
        {
            s->StartServer();
        }
    } restart{server};

    st.Read("110101198001050022", photo);
    // The card is shown, no light, and the status line says the reading was not stored and why.
    EXPECT_EQ(st.win->cedt_IdCardNo->text(), QStringLiteral("110101198001050022"));
    EXPECT_TRUE(st.win->ShapeLight->isHidden());
    EXPECT_EQ(st.Panel(1), QStringLiteral("读卡记录保存失败! ") + DatabaseUnreachableText());
    EXPECT_TRUE(st.win->Timer_ReadCard->isActive());
    // A second try while away says the same (no hang on the dead connection).
    st.Read("110101198001050022", photo);
    EXPECT_EQ(st.Panel(1), QStringLiteral("读卡记录保存失败! ") + DatabaseUnreachableText());

    // The list, opened while away, says it too (not the driver's words).
    boxes.clear();
    TReadingsPage page(*st.context, st.context->Database());
    EXPECT_FALSE(page.ListPeople(QString::fromLatin1(kReadingsBase), {}));
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_EQ(boxes.last(), DatabaseUnreachableText());

    ASSERT_TRUE(server->StartServer()) << server->Error().toStdString();
    // The card read again once the server is back is stored, on a connection opened again by itself.
    st.Read("110101198001050022", photo);
    EXPECT_EQ(st.Panel(1), QStringLiteral("连接USB1001读卡器成功"));
    EXPECT_EQ(st.win->LightColour(), TLightColor::Green);
    EXPECT_EQ(Count(st.context->Database(), QStringLiteral("select count(*) from IdCardInfo")), 2);
    EXPECT_EQ(Count(st.context->Database(),
                    QStringLiteral("select count(*) from IdCardInfo where IdCardNo = '110101198001050022'")),
              1);
    boxes.clear();
    EXPECT_TRUE(page.ListPeople(QString::fromLatin1(kReadingsBase), {}));
    EXPECT_EQ(page.Model->ItemCount(), 2);
}

// Two stations saving a new policy document at the same moment: the second one's number is refused by
// the unique index and it takes the next. Station b holds number 1 in an open transaction; station a's
// insert then waits on that number, b commits, and a's insert is refused and retried.
TEST_F(StationsOnServer, TwoStationsSavingPolicyDocumentsAtOnceTakeDifferentNumbers)
{
    NEED_DATABASE(server, settings);
    StationContext a(settings);
    ASSERT_TRUE(a.DataModule()->Connected());
    SetPolicyDatabase(a.Database());
    const ModalRunner previousRunner = SetPolicyModalRunner([](QDialog* d) {
        d->show();
        return 0;
    });
    PolicyHooks hooks;
    hooks.checkQueryPassword = [](QWidget*) { return true; };

    std::promise<void> holding;
    std::future<void> held = holding.get_future();
    std::promise<QString> finished;
    std::future<QString> done = finished.get_future();
    std::thread b([&] {
        QString outcome;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("station-b"));
            server->Configure(db, settings.Database);
            QSqlDatabase watch = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("station-b-watch"));
            server->Configure(watch, settings.Database);
            QSqlQuery q(db);
            const bool ok = db.open() && watch.open() && db.transaction() &&
                            q.exec(QStringLiteral("insert into CardPolicy (FileIndex, FileName, IsIndividual) values "
                                                  "((select coalesce(max(FileIndex), 0) + 1 from CardPolicy), 'b', 0)"));
            holding.set_value();
            if (!ok) {
                outcome = QStringLiteral("station b could not hold a number: ") + q.lastError().text();
            } else {
                // Commit once station a's insert waits on b's number.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                bool waiting = false;
                while (!waiting && std::chrono::steady_clock::now() < deadline) {
                    QSqlQuery w(watch);
                    waiting = w.exec(QStringLiteral("select count(*) from pg_stat_activity where wait_event_type = 'Lock' "
                                                    "and datname = current_database()")) &&
                              w.next() && w.value(0).toInt() > 0;
                    if (!waiting) std::this_thread::yield();
                }
                if (!waiting) outcome = QStringLiteral("station a never waited on b's number");
                db.commit();
            }
            db.close();
            watch.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("station-b"));
        QSqlDatabase::removeDatabase(QStringLiteral("station-b-watch"));
        finished.set_value(outcome);
    });
    held.wait();
    PolicyMenuClick(false, hooks);
    ASSERT_NE(Frm_Query(), nullptr);
    boxes.clear();  // the list's own note on viewing
    Frm_Query()->AddClick();
    Frm_PolicyAdd()->edtName->setText(QStringLiteral("a"));
    Frm_PolicyAdd()->memo->setPlainText(QStringLiteral("内容"));
    Frm_PolicyAdd()->SaveClick();
    const QString outcome = done.get();
    b.join();
    EXPECT_TRUE(outcome.isEmpty()) << outcome.toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
    QSqlQuery q(a.Database());
    ASSERT_TRUE(q.exec(QStringLiteral("select FileName, FileIndex from CardPolicy order by FileIndex")));
    QStringList rows;
    while (q.next()) rows.append(q.value(0).toString() + q.value(1).toString());
    EXPECT_EQ(rows, (QStringList{"b1", "a2"}));

    if (Frm_PolicyAdd()) Frm_PolicyAdd()->hide();
    if (Frm_Query()) Frm_Query()->hide();
    delete Frm_PolicyAdd();
    Frm_PolicyAdd() = nullptr;
    delete Frm_Query();
    Frm_Query() = nullptr;
    SetPolicyModalRunner(previousRunner);
    SetPolicyDatabase(QSqlDatabase());
}
