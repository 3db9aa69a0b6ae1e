// The firmware catalogue's costs: decoding a 1 MiB .sbin (in memory and file to file), the whole
// chain a double click starts (download from a local server, unpack, decode both images), and
// reading a version list: a real one, and 4 MiB of line ends or of ordinary lines. The list's
// max_rss_MiB is the process's peak: run one list case at a time (--benchmark_filter) to read it.
#include "FirmwareCatalogue.h"
#include "LocalHttpServer.h"
#include "SbinCoder.h"
#include "TestFiles.h"
#include "ZipThreadU.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

constexpr int kImage = 1 << 20;

void BM_DecodeInMemory(benchmark::State& state)
{
    const QByteArray sbin = Sbin::Encode(TestFiles::randomBytes(kImage, 1));
    QByteArray plain(kImage, Qt::Uninitialized);
    for (auto _ : state) {
        uchar prev = 0;
        Sbin::DecodeBlock(reinterpret_cast<const uchar*>(sbin.constData()), reinterpret_cast<uchar*>(plain.data()), kImage, prev, true);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(state.iterations() * kImage);
}
BENCHMARK(BM_DecodeInMemory);

void BM_EncodeInMemory(benchmark::State& state)
{
    const QByteArray plain = TestFiles::randomBytes(kImage, 2);
    QByteArray sbin(kImage, Qt::Uninitialized);
    for (auto _ : state) {
        uchar prev = 0;
        Sbin::EncodeBlock(reinterpret_cast<const uchar*>(plain.constData()), reinterpret_cast<uchar*>(sbin.data()), kImage, prev, true);
        benchmark::DoNotOptimize(sbin.data());
    }
    state.SetBytesProcessed(state.iterations() * kImage);
}
BENCHMARK(BM_EncodeInMemory);

// DecrF as the catalogue runs it: .sbin file in, decoded file out, progress lines included.
void BM_DecrFFileToFile(benchmark::State& state)
{
    QTemporaryDir dir;
    TestFiles::writeFile(dir.filePath("user1_1_7.sbin"), Sbin::Encode(TestFiles::randomBytes(kImage, 3)));
    int lines = 0;
    for (auto _ : state) {
        const TDecrFResult r = DecrF(dir.filePath("user1_1_7.sbin"), dir.filePath("out"), {}, [&](int) { ++lines; });
        if (!r.Ok)
            state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed(state.iterations() * kImage);
}
BENCHMARK(BM_DecrFFileToFile)->Unit(benchmark::kMicrosecond);

// A double click to "Firmware ready to use": two 1 MiB images over HTTP from 127.0.0.1.
void BM_WholeChain(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString base = dir.path() + QLatin1Char('/');
    QDir().mkpath(base + "work/FW");
    QDir().mkpath(base + "tmp");
    QDir().mkpath(base + "pack");
    for (int which : {1, 2})
        TestFiles::writeFile(base + QStringLiteral("pack/user%1_1_7.sbin").arg(which),
                             Sbin::Encode(TestFiles::randomBytes(kImage, quint32(10 + which))));
    TZipThread::Pack(base + "pack", base + "user_1_7.zip", QStringLiteral("*.sbin"), false);
    TLocalHttpServer server;
    server.setRoute(TFirmwareCatalogue::ListPath(), 200, "2024-01-01 | 1.7 | bench | yes\r\n");
    server.setRoute(QStringLiteral("/download/velmo_wifi_firmware/user_1_7.zip"), 200, TestFiles::readFile(base + "user_1_7.zip"));
    TFirmwareCatalogue cat;
    cat.SetInputProvider([&] {
        return TCatalogueInputs{base + "work/", base + "work/FW/", base + "tmp/", server.url("/").toString(QUrl::RemovePath)};
    });
    cat.SetUse(true);
    if (!QTest::qWaitFor([&] { return cat.ListState() == TCatalogueListState::Shown; }, 5000)) {
        state.SkipWithError("no list");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        cat.Choose(0);
        while (!cat.FwSelectReady())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (cat.Prepared()->User2.size() != kImage)
            state.SkipWithError("not prepared");
    }
}
BENCHMARK(BM_WholeChain)->UseManualTime()->Unit(benchmark::kMillisecond);

// 0: 60 published versions; 1: 4 MiB of line ends; 2: 4 MiB of ordinary lines; 3: the longest
// list that is read (as many ordinary lines as the row limit allows).
void BM_ParseList(benchmark::State& state)
{
    const QByteArray line = "2023-11-02 10:15 | 1.7 | Fixes for the web page | yes\r\n";
    QByteArray text;
    if (state.range(0) == 0)
        text = line.repeated(60);
    else if (state.range(0) == 1)
        text = QByteArray(4 << 20, '\n');
    else if (state.range(0) == 2)
        text = line.repeated((4 << 20) / line.size());
    else
        text = line.repeated(kMaxFirmwareListRows);
    qsizetype rows = 0;
    for (auto _ : state) {
        const auto list = ParseFirmwareList(text);
        rows = list.Rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
    state.counters["rows"] = double(rows);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["max_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ParseList)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
