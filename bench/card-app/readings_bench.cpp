// The stored-readings list against 1,000,000 readings: listing the whole table and a name condition
// (time and peak memory), sorting the listed rows by a column, and exporting 100,000 selected rows
// with the busy window showing progress. Targets: whole table < 3 s and < 400 MB, sort < 2 s,
// export < 10 s.
#include "card-app/Blacklist.h"
#include "card-app/BusyWindow.h"
#include "card-app/Global.h"
#include "card-app/Readings.h"
#include "card-app/ReadingsData.h"
#include "card-app/StationContext.h"
#include "support/StationSchema.h"

#include <QApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace halvrest;

constexpr long long kReadings = 1000000;
constexpr long long kExportRows = 100000;

void EnsureQtApplication()
{
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_card_app";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// Resident set now and its peak since the last reset, in MB (Linux /proc).
double StatusMb(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
    return 0;
}
void ResetPeak()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
}

// One database of a million readings, made once with SQL alone.
struct ReadingsDb {
    QTemporaryDir dir;
    QSqlDatabase db;
    bool ok = false;

    ReadingsDb()
    {
        EnsureQtApplication();
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("readings_bench"));
        db.setDatabaseName(dir.filePath(QStringLiteral("bench.db")));
        if (!db.open()) return;
        if (!RunStationSchema(db, QStringLiteral(HALVREST_SOURCE_DIR)).isEmpty()) return;
        QSqlQuery q(db);
        const QString fill = QStringLiteral(
            "with recursive c(x) as (select 1 union all select x + 1 from c where x < %1) "
            "insert into IdCardInfo (IdCardNo, Name, Sex, Nation, Born, Address, GrantDept, UsefulLifeBegin, "
            "UsefulLifeEnd, ReadTime, AddAddress1, AddAddress2, DeptCode, DeptName, BlackFlag) "
            "select printf('1101051949%08d', (x * 7919) % 100000000), "
            "substr('张王李赵刘陈杨黄周吴', (x % 10) + 1, 1) || substr('伟芳娜敏静丽强磊军洋', ((x / 10) % 10) + 1, 1) || "
            "substr('一二三四五六七八九十', ((x / 100) % 10) + 1, 1), "
            "case x % 2 when 0 then '男' else '女' end, "
            "case x % 7 when 0 then '乌孜别克' when 1 then '朝鲜' else '汉' end, "
            "printf('19%02d-%02d-%02d', x % 100, (x % 12) + 1, (x % 28) + 1), "
            "'北京市东城区东华门街道南池子大街' || (x % 500) || '号院' || (x % 30) || '楼', "
            "'北京市公安局东城分局', '20200101', '20300101', "
            "printf('2024-%02d-%02d %02d:%02d:%02d', (x % 12) + 1, (x % 28) + 1, x % 24, x % 60, (x / 60) % 60), "
            "'', '', '0101', '前台', case when x % 100 = 0 then '是' else '否' end from c").arg(kReadings);
        ok = q.exec(fill);
        if (!ok) std::fprintf(stderr, "bench fill failed: %s\n", q.lastError().text().toUtf8().constData());
    }
};

ReadingsDb& Db()
{
    static ReadingsDb db;
    return db;
}

// Answers every message box at once.
struct QuietMessages {
    MessageSink previous;
    QuietMessages()
    {
        previous = SetMessageSink([](const MessageRequest&) { return QMessageBox::Ok; });
    }
    ~QuietMessages() { SetMessageSink(previous); }
};

void ListAndMeasure(benchmark::State& state, const TPeopleConditions& conditions)
{
    ReadingsDb& db = Db();
    if (!db.ok) {
        state.SkipWithError("no database");
        return;
    }
    QuietMessages quiet;
    double peak = 0, before = 0;
    long long rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        StationContext context;
        auto page = std::make_unique<TReadingsPage>(context, db.db);
        before = StatusMb("VmRSS:");
        ResetPeak();
        state.ResumeTiming();
        page->ListPeople(QString::fromLatin1(kReadingsBase), conditions);
        state.PauseTiming();
        peak = std::max(peak, StatusMb("VmHWM:") - before);
        rows = page->Model->ItemCount();
        page.reset();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["peak_MB"] = peak;
}

void BM_ListWholeTable(benchmark::State& state) { ListAndMeasure(state, {}); }
BENCHMARK(BM_ListWholeTable)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ListNameCondition(benchmark::State& state)
{
    TPeopleConditions c;
    c.Name = QStringLiteral("张伟");
    ListAndMeasure(state, c);
}
BENCHMARK(BM_ListNameCondition)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortByColumn(benchmark::State& state)
{
    ReadingsDb& db = Db();
    if (!db.ok) {
        state.SkipWithError("no database");
        return;
    }
    QuietMessages quiet;
    StationContext context;
    TReadingsPage page(context, db.db);
    page.ListPeople(QString::fromLatin1(kReadingsBase), {});
    const int column = static_cast<int>(state.range(0));
    for (auto _ : state) page.ListView1ColumnClick(column);  // each click reverses the direction
    state.counters["rows"] = static_cast<double>(page.Model->ItemCount());
}
BENCHMARK(BM_SortByColumn)->Arg(cfName)->Arg(cfAddress)->Arg(cfReadTime)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_Export100kRows(benchmark::State& state)
{
    ReadingsDb& db = Db();
    if (!db.ok) {
        state.SkipWithError("no database");
        return;
    }
    QuietMessages quiet;
    StationContext context;
    TReadingsPage page(context, db.db);
    page.ListPeople(QString::fromLatin1(kReadingsBase), {});
    std::vector<bool> selected(page.Records().size(), false);
    for (long long i = 0; i < kExportRows && i < static_cast<long long>(selected.size()); ++i)
        selected[static_cast<std::size_t>(i * 10)] = true;  // every tenth row
    QTemporaryDir dir;
    long long progressCalls = 0;
    for (auto _ : state) {
        ShowBusy(QStringLiteral("正在导出数据,请稍候......"));
        bool ok = ExportCardRecords(dir.filePath(QStringLiteral("export.xlsx")), page.Records(), selected,
                                    [&](long long done, long long total) {
                                        ++progressCalls;
                                        SetBusyProgress(done, total);
                                    });
        HideBusy();
        if (!ok) state.SkipWithError("export failed");
    }
    state.counters["rows"] = static_cast<double>(kExportRows);
    state.counters["progress_updates"] = static_cast<double>(progressCalls) / static_cast<double>(state.iterations());
    state.counters["file_MB"] = static_cast<double>(QFile(dir.filePath(QStringLiteral("export.xlsx"))).size()) / 1048576.0;
}
BENCHMARK(BM_Export100kRows)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
