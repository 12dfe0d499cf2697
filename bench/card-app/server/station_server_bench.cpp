// The station on a PostgreSQL server beside SQLite, at 100,000 and 1,000,000 readings (a blacklist a
// tenth of that): one reading stored (the station's insert with its photo), the blacklist check, a
// whole reading tick (show, check, store), listing the whole table, the sorts of three columns and the
// export of 100,000 rows. The server is the benchmark's own (initdb in a temporary folder, Unix socket,
// fsync on), stopped at the end. Prints each figure against its target, MET or MISSED.
//   bench_station_server [--sizes=100000,1000000] [--repeat=200]
#include "card-app/server/PgServer.h"
#include "../InstantReader.h"

#include "card-app/Blacklist.h"
#include "card-app/Clock.h"
#include "card-app/DataModule.h"
#include "card-app/Global.h"
#include "card-app/MainWindow.h"
#include "card-app/Readings.h"
#include "card-app/ReadingsData.h"
#include "card-app/StationContext.h"
#include "support/StationSchema.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace halvrest;

namespace {

using Ms = std::chrono::duration<double, std::milli>;

double Time(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return Ms(std::chrono::steady_clock::now() - t0).count();
}

struct Figure {
    const char* what;
    double target;  // ms
};
// Targets (ms): a stored reading and a look-up well inside the tick; the tick under 20 ms; the list,
// sorts and export as for the station on SQLite.
const Figure kStore{"store one reading (median)", 10};
const Figure kLookup{"blacklist check (median)", 5};
const Figure kTick{"reading tick (median)", 20};
const Figure kTick95{"reading tick (95th percentile)", 20};
const Figure kList{"list all readings", 3000};
const Figure kSort{"sort listed rows", 2000};
const Figure kExport{"export 100,000 rows", 10000};

int missed = 0;
void Report(const char* driver, long long size, const Figure& f, double ms, const QString& note = {})
{
    const bool met = ms < f.target;
    if (!met) ++missed;
    std::printf("%-8s %9lld  %-32s %10.2f ms  target < %7.0f ms  %s%s\n", driver, size, f.what, ms, f.target,
                met ? "MET" : "MISSED", note.isEmpty() ? "" : qPrintable(QStringLiteral("  (") + note + ')'));
    std::fflush(stdout);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double P95(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() * 95 / 100];
}

QString IdNumber(long long n)
{
    return QStringLiteral("1101051949%1").arg(n, 8, 10, QLatin1Char('0'));
}

// Answers every message box at once.
struct QuietSink {
    MessageSink previous = SetMessageSink([](const MessageRequest&) { return QMessageBox::Ok; });
    ~QuietSink() { SetMessageSink(previous); }
};

class NoWaitClock : public Clock {
public:
    void Wait(int) override {}
};

// Fills readings and readings/10 blacklist rows with one statement each, on the server itself.
bool Fill(QSqlDatabase db, long long readings)
{
    const bool pg = db.driverName() == u"QPSQL";
    // x runs 0..readings-1; the number of reading x is IdNumber(x), every tenth is blacklisted.
    const QString series = pg ? QStringLiteral("generate_series(0, %1 - 1) as s(x)").arg(readings)
                              : QStringLiteral("c");
    const QString with = pg ? QString()
                            : QStringLiteral("with recursive c(x) as (select 0 union all select x + 1 from c where x < %1 - 1) ")
                                  .arg(readings);
    const QString pad8 = pg ? QStringLiteral("lpad(x::text, 8, '0')") : QStringLiteral("printf('%08d', x)");
    const QString pad2 = pg ? QStringLiteral("lpad((%1)::text, 2, '0')") : QStringLiteral("printf('%02d', %1)");
    const QString sql =
        with +
        QStringLiteral("insert into IdCardInfo (IdCardNo, Name, Sex, Nation, Born, Address, GrantDept, UsefulLifeBegin, "
                       "UsefulLifeEnd, ReadTime, AddAddress1, AddAddress2, DeptCode, DeptName, BlackFlag) "
                       "select '1101051949' || %1, "
                       "substr('张王李赵刘陈杨黄周吴', (x %% 10) + 1, 1) || substr('伟芳娜敏静丽强磊军洋', ((x / 10) %% 10) + 1, 1), "
                       "case x %% 2 when 0 then '男' else '女' end, case x %% 7 when 0 then '朝鲜' else '汉' end, "
                       "'1949-12-31', '北京市东城区东华门街道南池子大街' || (x %% 500) || '号院', '北京市公安局东城分局', "
                       "'20200101', '20300101', '2024-' || %2 || '-' || %3 || ' 09:30:00', '', '', '0101', '前台', "
                       "case when x %% 10 = 0 then '是' else '否' end from %4")
            .arg(pad8, pad2.arg(QStringLiteral("(x % 12) + 1")), pad2.arg(QStringLiteral("(x % 28) + 1")), series)
            .replace(QStringLiteral("%%"), QStringLiteral("%"));
    QSqlQuery q(db);
    if (!q.exec(sql)) {
        std::fprintf(stderr, "fill: %s\n", qPrintable(q.lastError().text()));
        return false;
    }
    const QString black =
        with + QStringLiteral("insert into BlackIdCardInfo (IdCardNo, Name) select '1101051949' || %1, '黑名单' from %2 "
                              "where x %% 10 = 0")
                   .arg(pad8, series)
                   .replace(QStringLiteral("%%"), QStringLiteral("%"));
    if (!q.exec(black)) {
        std::fprintf(stderr, "fill blacklist: %s\n", qPrintable(q.lastError().text()));
        return false;
    }
    if (pg) q.exec(QStringLiteral("analyze"));
    return true;
}

void RunFigures(const char* driver, const DbSettings& settings, long long readings, int repeat, const QString& home)
{
    QuietSink quiet;
    NoWaitClock clock;
    auto context = std::make_unique<StationContext>(settings);
    if (!context->DataModule()->Connected()) {
        std::printf("%-8s %9lld  cannot connect: %s\n", driver, readings, qPrintable(context->ConnectionError()));
        ++missed;
        return;
    }
    context->SetClock(&clock);
    QSqlDatabase db = context->Database();
    if (!Fill(db, readings)) {
        ++missed;
        return;
    }

    // A photo as the reader gives it (102 x 126, stored as BMP, ~38 KB).
    const QString photoPath = home + QStringLiteral("/photo.bmp");
    QImage image(102, 126, QImage::Format_RGB32);
    image.fill(QColor(200, 180, 160));
    image.save(photoPath, "BMP");
    QByteArray photo;
    {
        QBuffer b(&photo);
        b.open(QIODevice::WriteOnly);
        image.save(&b, "BMP");
    }

    // The station's insert of one reading, as the tick runs it.
    {
        std::vector<double> t;
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "insert into IdCardInfo (IdCardNo, Name, Sex, Nation, Born, Address, GrantDept, UsefulLifeBegin, "
            "UsefulLifeEnd, ReadTime, AddAddress1, AddAddress2, DeptCode, DeptName, BlackFlag, photo) "
            "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int i = 0; i < repeat; ++i) {
            const QVariantList values{IdNumber(readings + i), "张三", "男", "汉", "1949-12-31", "北京市朝阳区建国路1号",
                                      "北京市公安局朝阳分局", "20100101", "20300101", "2026-12-14 09:30:00", "", "",
                                      "0105", "朝阳", "否", photo};
            for (int v = 0; v < values.size(); ++v) q.bindValue(v, values[v]);
            t.push_back(Time([&] {
                if (!q.exec()) std::fprintf(stderr, "store: %s\n", qPrintable(q.lastError().text()));
            }));
        }
        Report(driver, readings, kStore, Median(t));
    }
    // The blacklist check, spread over stored numbers (one in ten is on the list).
    {
        std::vector<double> t;
        QSqlQuery q(db);
        q.prepare(QStringLiteral("select IdCardNo from BlackIdCardInfo where IdCardNo = ?"));
        int found = 0;
        for (int i = 0; i < repeat; ++i) {
            q.bindValue(0, IdNumber((i * 7919LL) % readings));
            t.push_back(Time([&] {
                q.exec();
                found += q.next() ? 1 : 0;
                q.finish();
            }));
        }
        Report(driver, readings, kLookup, Median(t), QStringLiteral("%1 of %2 on the list").arg(found).arg(repeat));
    }
    // A whole successful tick through the main window, on a reader that answers at once.
    {
        long long next = 0;
        const ReaderApi api =
            bench::InstantReader(bench::BenchCard(photoPath), [&] { return IdNumber((next++ * 7919) % readings); });
        context->Reader = api;
        TFrm_Main win(*context);
        std::vector<double> t;
        for (int i = 0; i < repeat; ++i) t.push_back(Time([&] { win.Timer_ReadCardTimer(); }));
        const bool ok = win.StatusText1() == QStringLiteral("连接USB1001读卡器成功");
        Report(driver, readings, kTick, Median(t), ok ? QString() : QStringLiteral("a tick failed: ") + win.StatusText1());
        Report(driver, readings, kTick95, P95(t));
    }
    // The list, its sorts and the export.
    {
        TReadingsPage page(*context, db);
        bool listed = false;
        const double list = Time([&] { listed = page.ListPeople(QString::fromLatin1(kReadingsBase), {}); });
        // Where the list's time goes: the rows fetched through the driver alone, no value touched.
        long long fetched = 0;
        const double fetch = Time([&] {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (q.exec(QString::fromLatin1(kReadingsBase)))
                while (q.next()) ++fetched;
        });
        Report(driver, readings, kList, list,
               QStringLiteral("%1 rows; fetching them through the driver alone: %2 ms")
                   .arg(page.Model->ItemCount())
                   .arg(fetch, 0, 'f', 0));
        if (!listed) ++missed;
        for (int column : {cfName, cfAddress, cfReadTime}) {
            const double ms = Time([&] { page.ListView1ColumnClick(column); });
            Report(driver, readings, kSort, ms, QStringLiteral("column %1").arg(CardColumnCaptions()[column]));
        }
        std::vector<bool> selected(page.Records().size(), false);
        const std::size_t step = std::max<std::size_t>(1, selected.size() / 100000);
        long long chosen = 0;
        for (std::size_t i = 0; i < selected.size() && chosen < 100000; i += step, ++chosen) selected[i] = true;
        QTemporaryDir out;
        bool exported = false;
        const double ms = Time([&] {
            exported = ExportCardRecords(out.filePath(QStringLiteral("export.xlsx")), page.Records(), selected, {});
        });
        Report(driver, readings, kExport, ms, exported ? QStringLiteral("%1 rows").arg(chosen) : QStringLiteral("failed"));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<long long> sizes{100000, 1000000};
    int repeat = 200;
    for (const QString& a : app.arguments().mid(1)) {
        if (a.startsWith(QStringLiteral("--sizes="))) {
            sizes.clear();
            for (const QString& s : a.mid(8).split(QLatin1Char(','))) sizes.push_back(s.toLongLong());
        } else if (a.startsWith(QStringLiteral("--repeat="))) {
            repeat = std::max(1, a.mid(9).toInt());
        }
    }
    QTemporaryDir home;
    qputenv("HALVREST_HOME", home.path().toLocal8Bit());
    {
        QFile ini(home.path() + QStringLiteral("/Config.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write("[ReadCardConfig]\nPortType=USB\nPort=1001\n");
    }
    test::PgServer server(/*durable=*/true);
    const bool pg = server.Start();
    if (!pg) std::printf("PostgreSQL figures skipped: %s\n", qPrintable(server.Error()));
    std::printf("%-8s %9s  %-32s %13s  %-18s\n", "driver", "readings", "figure", "measured", "target");
    for (long long size : sizes) {
        {
            QTemporaryDir dir;
            const QString file = dir.filePath(QStringLiteral("station.db"));
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("make"));
                db.setDatabaseName(file);
                if (!db.open() || !RunStationSchema(db, QStringLiteral(HALVREST_SOURCE_DIR)).isEmpty()) return 1;
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("make"));
            DbSettings s;
            s.Database = file;
            RunFigures("SQLite", s, size, repeat, home.path());
        }
        if (pg) {
            const QString name = QStringLiteral("bench_%1").arg(size);
            QString error;
            if (!server.CreateStationDatabase(name, QStringLiteral(HALVREST_SOURCE_DIR), &error)) {
                std::printf("cannot create %s: %s\n", qPrintable(name), qPrintable(error));
                return 1;
            }
            RunFigures("Postgres", server.Settings(name), size, repeat, home.path());
        }
    }
    std::printf("%s\n", missed ? "Some figures MISSED their targets." : "Every figure MET its target.");
    return 0;
}
