// One successful reading tick without the reader's own time: showing the card, the blacklist
// look-up and storing the reading, against databases of 10,000 to 1,000,000 readings (with a
// blacklist a tenth of that size). Reports the median tick; the growth is the ratio between sizes.
#include "card-app/Clock.h"
#include "card-app/DataModule.h"
#include "card-app/Global.h"
#include "card-app/MainWindow.h"
#include "card-app/StationContext.h"
#include "InstantReader.h"
#include "support/StationSchema.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace halvrest;

void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_card_app";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// No waiting: a blacklisted card's flashes cost nothing here.
class NoWaitClock : public Clock {
public:
    void Wait(int) override {}
};

QString IdNumber(long long n)
{
    return QStringLiteral("1101051949%1").arg(n, 8, 10, QLatin1Char('0'));
}

bool RunSchema(QSqlDatabase& db)
{
    return RunStationSchema(db, QStringLiteral(HALVREST_SOURCE_DIR)).isEmpty();
}

// A database with `readings` rows and readings/10 blacklist rows, kept between runs.
QString PreparedDatabase(long long readings)
{
    const QString folder = QDir::tempPath() + QStringLiteral("/halvrest-bench");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/readings-%1.db").arg(readings);
    const QString ready = path + QStringLiteral(".ready");
    if (QFile::exists(ready) && QFile::exists(path))
        return path;
    QFile::remove(path);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-make"));
        db.setDatabaseName(path);
        if (!db.open() || !RunSchema(db))
            return {};
        QSqlQuery q(db);
        q.exec(QStringLiteral("begin"));
        q.prepare(QStringLiteral(
            "insert into IdCardInfo (IdCardNo, Name, Sex, Nation, Born, Address, GrantDept, UsefulLifeBegin, "
            "UsefulLifeEnd, ReadTime, AddAddress1, AddAddress2, DeptCode, DeptName, BlackFlag) "
            "values (?, ?, '男', '汉', '1949-12-31', '北京市朝阳区建国路1号', '北京市公安局朝阳分局', '20100101', "
            "'20300101', ?, '', '', '0105', '朝阳', '否')"));
        for (long long i = 0; i < readings; ++i) {
            q.bindValue(0, IdNumber(i));
            q.bindValue(1, QStringLiteral("张三%1").arg(i % 1000));
            q.bindValue(2, QStringLiteral("2026-%1-%2 09:30:00")
                               .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                               .arg(1 + i % 28, 2, 10, QLatin1Char('0')));
            if (!q.exec())
                return {};
        }
        q.prepare(QStringLiteral("insert into BlackIdCardInfo (IdCardNo, Name) values (?, '黑名单')"));
        for (long long i = 0; i < readings / 10; ++i) {
            // Every tenth reading's number is on the blacklist.
            q.bindValue(0, IdNumber(i * 10));
            if (!q.exec())
                return {};
        }
        q.exec(QStringLiteral("commit"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench-make"));
    QFile marker(ready);
    marker.open(QIODevice::WriteOnly);
    return path;
}

void BM_SuccessfulTick(benchmark::State& state)
{
    EnsureApplication();
    const long long readings = state.range(0);
    const QString dbPath = PreparedDatabase(readings);
    if (dbPath.isEmpty()) {
        state.SkipWithError("cannot make the database");
        return;
    }
    QTemporaryDir home;
    qputenv("HALVREST_HOME", home.path().toLocal8Bit());
    {
        QFile ini(home.path() + QStringLiteral("/Config.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write("[ReadCardConfig]\nPortType=USB\nPort=1001\n");
    }
    const QString photo = home.path() + QStringLiteral("/photo.bmp");
    QImage image(102, 126, QImage::Format_RGB32);
    image.fill(QColor(200, 180, 160));
    image.save(photo, "BMP");

    NoWaitClock clock;
    DbSettings settings;
    settings.Database = dbPath;
    auto context = std::make_unique<StationContext>(settings);
    context->SetClock(&clock);

    // A reader that answers at once with a card whose number changes on every read, spread over the
    // stored numbers (one in ten is blacklisted).
    long long next = 0;
    const ReaderApi api = bench::InstantReader(bench::BenchCard(photo), [&] { return IdNumber((next++ * 7919) % readings); });

    {
        context->Reader = api;
        TFrm_Main win(*context);
        std::vector<double> ticks;
        for (auto _ : state) {
            const auto t0 = std::chrono::steady_clock::now();
            win.Timer_ReadCardTimer();
            const auto t1 = std::chrono::steady_clock::now();
            ticks.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        if (win.StatusText1() != QStringLiteral("连接USB1001读卡器成功"))
            state.SkipWithError("a tick failed");
        std::sort(ticks.begin(), ticks.end());
        if (!ticks.empty()) {
            state.counters["median_ms"] = ticks[ticks.size() / 2];
            state.counters["p95_ms"] = ticks[ticks.size() * 95 / 100];
        }
        state.counters["readings"] = static_cast<double>(readings);
    }
    context.reset();
    qunsetenv("HALVREST_HOME");
}

BENCHMARK(BM_SuccessfulTick)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace
