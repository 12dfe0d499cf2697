// Reading a large .xlsx for the blacklist import: 200,000 rows of ID number and name in shared
// strings plus a wide unused column, and a workbook whose sheet would inflate past the part bound.
// Reports the peak resident memory during each read (peak_MiB) against the memory before it
// (peak_MiB_before); the test files are made in a child process so they do not count. The import
// keeps only two columns and the strings they use; a refused workbook is refused before inflating.
#include "card-app/Workbook.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace
