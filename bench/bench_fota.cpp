// Over-the-air update speed on 127.0.0.1, in packets per second:
//   (a) the floor: two bare sockets bouncing a 1029-byte datagram back and forth;
//   (b) a whole 1 MiB image (1024 packets) through TDvUDPS and TFotaTransfer to the module
//       simulator, which acknowledges every packet at once.
// Prints both rates and the ratio b/a at the end.
#include "DvUDPS.h"
#include "FotaTransfer.h"
#include "ModuleSimulator.h"
#include "PingPong.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <map>
#include <string>

namespace {

// 1024 packets of 1024 bytes of image each make 1 MiB.
constexpr int kPackets = 1024; // a 1 MiB image

void BM_BarePingPong(benchmark::State& state)
{
    TBarePingPong pingPong;
    for (auto _ : state) {
        if (pingPong.run(kPackets) < 0) {
            state.SkipWithError("an answer did not come");
            return;
        }
    }
    // An iteration-invariant rate multiplies 1024 by the iterations and divides by the time: 1024
    // packets in a 50 ms iteration give 20480 packets/s.
    state.counters["packets/s"] = benchmark::Counter(kPackets, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FotaTransfer1MiB(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString fw = dir.path() + QStringLiteral("/FW/");
    QDir().mkpath(fw);
    // The pattern i*31 is shifted by one for each 1024-byte block (i >> 10), so the image compared
    // at the end is the same on every run.
    QByteArray image(kPackets * 1024, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 31 + (i >> 10));
    for (const char* name : {"user1.bin", "user2.bin"}) {
        QFile f(fw + QLatin1String(name));
        f.open(QIODevice::WriteOnly);
        f.write(image);
    }

    TModuleSimulator sim;
    sim.start();
    TDvUDPS udp;
    TFotaTransfer fota(&udp);
    TFotaInputs in;
    in.LocalIP = QStringLiteral("127.0.0.1");
    in.LocalRxPort = QStringLiteral("0");
    in.ModuleIP = QStringLiteral("127.0.0.1");
    in.ModulePort = QString::number(sim.dataPort());
    in.FwDir = fw;
    fota.SetInputs(in);
    // The server is started and the module marked ready before any upload. If the server is not
    // running, the case ends with an error.
    fota.btnSrvStartClick();
    fota.SetFotaModuleReady(true);
    if (!fota.FotaServerRunning()) {
        state.SkipWithError("the server did not start");
        return;
    }

    // The quit connection is made once. Each iteration starts an upload and runs this loop until
    // TransferFinished stops it.
    QEventLoop loop;
    QObject::connect(&fota, &TFotaTransfer::TransferFinished, &loop, &QEventLoop::quit);
    for (auto _ : state) {
        fota.btnUploadClick();
        loop.exec();
    }
    // Checked once, after all iterations, against what the simulator holds from the last transfer.
    if (!sim.imageComplete() || !sim.errors().isEmpty() || sim.receivedImage() != image)
        state.SkipWithError("the simulator did not receive the image intact");
    state.counters["packets/s"] = benchmark::Counter(kPackets, benchmark::Counter::kIsIterationInvariantRate);
}

// Real time is used because the work happens while the thread waits on sockets and the event loop,
// not on the CPU.
BENCHMARK(BM_BarePingPong)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_FotaTransfer1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Keeps the packet rate of every run for the closing line.
class TRateReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            const auto it = r.counters.find("packets/s");
            // Runs with an error are left out, so the closing line only uses rates from good runs.
            if (it != r.counters.end() && !r.error_occurred)
                rates[r.benchmark_name()] = it->second.value;
        }
        // The base reporter still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TRateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The keys carry the suffixes that the registration options add to the name, so they must
    // match these exact strings.
    const auto a = reporter.rates.find("BM_BarePingPong/min_time:1.000/real_time");
    const auto b = reporter.rates.find("BM_FotaTransfer1MiB/min_time:1.000/real_time");
    // Requiring a > 0 keeps the ratios from dividing by zero.
    if (a != reporter.rates.end() && b != reporter.rates.end() && a->second > 0) {
        std::printf("\n(a) bare ping-pong:      %10.0f packets/s\n", a->second);
        std::printf("(b) FOTA 1 MiB transfer: %10.0f packets/s\n", b->second);
        // With a = 40000 and b = 10000 packets/s, this prints a ratio of 0.25 and "4.00x faster".
        std::printf("ratio b/a: %.2f  (a is %.2fx faster than b)\n", b->second / a->second, a->second / b->second);
    }
    return 0;
}
