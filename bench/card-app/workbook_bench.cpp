// Reading a large .xlsx for the blacklist import: 200,000 rows of ID number and name in shared
// strings plus a wide unused column, and a workbook whose sheet would inflate past the part bound.
// Then the two hostile files through the whole import into a station database: an .xlsx whose zip
// headers claim a 60 MiB sheet (just under the bound) that inflates to 100 MiB of rows, and a
// 5.6 KB .xls whose DIMENSION claims 65,536 x 256 cells (target: peak under 150 MB for each).
// Reports the peak resident memory during each read (peak_MiB) against the memory before it
// (peak_MiB_before); the test files are made in a child process so they do not count. The import
// keeps only two columns and the strings they use, and never holds a whole inflated part.
#include "card-app/Blacklist.h"
#include "card-app/Workbook.h"
#include "support/StationSchema.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <zip.h>

namespace {

using namespace halvrest;

// Peak resident memory of this process since the last ResetPeak (VmHWM), in MiB.
double PeakMiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// Starts a new peak from the current resident memory (Linux: "5" into clear_refs).
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool WriteZip(const QString& path, const std::vector<std::pair<const char*, QByteArray>>& parts)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto& [name, bytes] : parts) {
        zip_source_t* src = zip_source_buffer(z, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0);
        if (zip_file_add(z, name, src, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

// Runs make in a child process, so that building a large test file leaves no mark on this
// process's peak memory; true when it succeeded.
bool InChild(const std::function<bool()>& make)
{
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) ::_exit(make() ? 0 : 1);
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const QByteArray kWorkbookXml = "<workbook><sheets><sheet name=\"a\" r:id=\"rId1\" xmlns:r=\"r\"/></sheets></workbook>";

void BM_ImportLargeWorkbook(benchmark::State& state)
{
    constexpr int kRows = 200000;
    QTemporaryDir dir;
    const QString path = dir.filePath("large.xlsx");
    const bool made = InChild([&] {
    QByteArray sheet = "<worksheet><sheetData>";
    QByteArray sst = "<sst>";
    for (int r = 0; r < kRows; ++r) {
        const QByteArray n = QByteArray::number(r + 1);
        sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" + QByteArray::number(3 * r) + "</v></c><c r=\"B" + n +
                 "\" t=\"s\"><v>" + QByteArray::number(3 * r + 1) + "</v></c><c r=\"C" + n + "\" t=\"s\"><v>" +
                 QByteArray::number(3 * r + 2) + "</v></c></row>";
        sst += "<si><t>1101011980" + QByteArray::number(10000000 + r) + "</t></si><si><t>姓名" + n +
               "</t></si><si><t>" + QByteArray(200, 'x') + "</t></si>";
    }
    sheet += "</sheetData></worksheet>";
    sst += "</sst>";
    return WriteZip(path, {{"xl/workbook.xml", kWorkbookXml}, {"xl/worksheets/sheet1.xml", sheet}, {"xl/sharedStrings.xml", sst}});
    });
    if (!made) {
        state.SkipWithError("cannot write the workbook");
        return;
    }
    ResetPeak();
    const double before = PeakMiB();
    for (auto _ : state) {
        TWorkbookSheet out;
        QString error;
        if (!ReadWorkbook(path, out, &error, 2)) state.SkipWithError(qPrintable(error));
        benchmark::DoNotOptimize(out.rows.data());
    }
    state.counters["peak_MiB_before"] = before;
    state.counters["peak_MiB"] = PeakMiB();
}
BENCHMARK(BM_ImportLargeWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RefuseInflatingWorkbook(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bomb.xlsx");
    // 256 MiB of blanks after the sheet's data: a few MB on disk.
    {
        QByteArray big(512 << 20, ' ');
        big.prepend("<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData>");
        big.append("</worksheet>");
        if (!WriteZip(path, {{"xl/workbook.xml", kWorkbookXml}, {"xl/worksheets/sheet1.xml", big}})) {
            state.SkipWithError("cannot write the workbook");
            return;
        }
    }
    ResetPeak();
    const double before = PeakMiB();
    for (auto _ : state) {
        TWorkbookSheet out;
        if (ReadWorkbook(path, out, nullptr, 2)) state.SkipWithError("an inflating workbook was read");
    }
    state.counters["peak_MiB_before"] = before;
    state.counters["peak_MiB"] = PeakMiB();
}
BENCHMARK(BM_RefuseInflatingWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

void EnsureCoreApplication()
{
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "bench_card_app";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// Imports path into a fresh station database, reporting the peak memory, the time, the rows
// added and whether the import took the file.
void ImportAndReport(benchmark::State& state, const QString& path)
{
    EnsureCoreApplication();
    QTemporaryDir dir;
    const QString connection = QStringLiteral("workbook-bench");
    double before = 0;
    double peak = 0;
    int imported = 0;
    int blank = 0;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(dir.filePath("station.db"));
        if (!db.open() || !RunStationSchema(db, QStringLiteral(HALVREST_SOURCE_DIR)).isEmpty()) {
            state.SkipWithError("cannot make the station database");
            return;
        }
        ResetPeak();
        before = PeakMiB();
        for (auto _ : state) {
            QSqlQuery(db).exec(QStringLiteral("delete from BlackIdCardInfo"));
            const TImportResult r = ImportBlacklistWorkbook(db, path);
            ok = r.ok;
            if (!r.ok) std::fprintf(stderr, "refused: %s\n", qPrintable(r.error));
            imported = r.imported;
            blank = r.skippedBlank;
        }
        peak = PeakMiB();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    state.counters["peak_MiB_before"] = before;
    state.counters["peak_MiB"] = peak;
    state.counters["imported"] = imported;
    state.counters["blank_rows"] = blank;
    state.counters["accepted"] = ok ? 1 : 0;
}

// Makes the zip headers (local and central) of one part claim another inflated size.
bool ClaimPartSize(const QString& path, const QByteArray& name, quint32 size)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return false;
    QByteArray bytes = f.readAll();
    int patched = 0;
    auto put32 = [&](qsizetype at) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        ++patched;
    };
    auto u16 = [&](qsizetype o) { return static_cast<quint8>(bytes[o]) | (static_cast<quint8>(bytes[o + 1]) << 8); };
    for (qsizetype at = 0; (at = bytes.indexOf("PK", at)) >= 0 && at + 46 < bytes.size(); at += 2) {
        if (bytes[at + 2] == 3 && bytes[at + 3] == 4 && bytes.mid(at + 30, u16(at + 26)) == name) put32(at + 22);
        if (bytes[at + 2] == 1 && bytes[at + 3] == 2 && bytes.mid(at + 46, u16(at + 28)) == name) put32(at + 24);
    }
    f.seek(0);
    return patched == 2 && f.write(bytes) == bytes.size();
}

void BM_ImportXlsxWithLyingZipHeaders(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("lying.xlsx");
    const bool made = InChild([&] {
        QByteArray sheet = "<worksheet><sheetData>";
        for (int r = 1; sheet.size() < (100 << 20); ++r) {
            const QByteArray n = QByteArray::number(r);
            sheet += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>1101011980" +
                     QByteArray::number(10000000 + r) + "</t></is></c><c r=\"B" + n +
                     "\" t=\"inlineStr\"><is><t>姓名" + n + "</t></is></c></row>";
        }
        sheet += "</sheetData></worksheet>";
        return WriteZip(path, {{"xl/workbook.xml", kWorkbookXml}, {"xl/worksheets/sheet1.xml", sheet}}) &&
               ClaimPartSize(path, "xl/worksheets/sheet1.xml", 60u << 20);
    });
    if (!made) {
        state.SkipWithError("cannot write the workbook");
        return;
    }
    ImportAndReport(state, path);
}
BENCHMARK(BM_ImportXlsxWithLyingZipHeaders)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ImportXlsClaimingAHugeSheet(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("claims.xls");
    // xlwt writes the workbook; its DIMENSION record then claims 65,536 rows of 256 columns.
    const QString script = QStringLiteral(
        "import sys, struct\n"
        "import xlwt\n"
        "wb = xlwt.Workbook(encoding='utf-8')\nws = wb.add_sheet('S1')\n"
        "for r, row in enumerate([['身份证号', '姓名'], ['110101198001050011', '张三'], ['110101198001050022', '李四']]):\n"
        "    for c, v in enumerate(row): ws.write(r, c, v)\n"
        "wb.save(sys.argv[1])\n"
        "data = bytearray(open(sys.argv[1], 'rb').read())\n"
        "at = data.find(b'\\x00\\x02\\x0e\\x00')\n"
        "data[at + 8:at + 12] = struct.pack('<I', 65536)\n"
        "data[at + 14:at + 16] = struct.pack('<H', 256)\n"
        "open(sys.argv[1], 'wb').write(data)\n");
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        state.SkipWithError("python3-xlwt is needed to write the .xls");
        return;
    }
    state.counters["file_KB"] = static_cast<double>(QFileInfo(path).size()) / 1024.0;
    ImportAndReport(state, path);
}
BENCHMARK(BM_ImportXlsClaimingAHugeSheet)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
