// Module search of ten instantly answering modules on the private LAN of module-lan.sh, from the
// call (the "Search WiFi" click) to the full list. Run:
//   tests/link/module-lan.sh build/bench/bench_discovery [runs]
#include "CheckWiFiThreadU.h"
#include "DvBootLoad.h"
#include "LanModules.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // A non-empty reason means the private LAN cannot be used, so the bench prints it and exits
    // with 0 rather than failing.
    const QString why = TLanModules::unavailable();
    if (!why.isEmpty()) {
        std::printf("skipped: %s\n", qPrintable(why));
        return 0;
    }
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10;
    // At most ten modules, fewer when there are fewer hosts. Odd host numbers run as "esp" and
    // even ones as "generic".
    const int modules = qMin(10, TLanModules::hosts());
    TLanModules lan;
    for (int h = 1; h <= modules; ++h)
        if (!lan.start(h, h % 2 ? QStringLiteral("esp") : QStringLiteral("generic"))) {
            std::printf("module %d did not start\n", h);
            return 1;
        }

    TDvBootload link;
    QList<qint64> times;
    int listed = -1;
    QElapsedTimer t;
    // Each finished search appends its elapsed time and keeps the count of modules it listed.
    QObject::connect(&link, &TDvBootload::OnGetWiFiList, [&](TDvBootload*, const TWIFIList&, int cnt) {
        times << t.elapsed();
        listed = cnt;
    });
    for (int i = 0; i < runs; ++i) {
        const qsizetype before = times.size();
        t.start();
        link.GetWiFiModulesList();
        // The run ends only when a new time has arrived and the worker has stopped, so the next
        // search never overlaps the last one. 10 s without a list fails.
        while (times.size() == before || link.WorkerRunning()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (t.elapsed() > 10000) {
                std::printf("run %d: no list after 10 s\n", i);
                return 1;
            }
        }
        // Every run must list exactly as many modules as were started.
        if (listed != modules) {
            std::printf("run %d: %d modules listed instead of %d\n", i, listed, modules);
            return 1;
        }
    }
    // After sorting, times[size/2] is the median (the upper middle for an even count).
    std::sort(times.begin(), times.end());
    std::printf("module search, %d modules, %d runs: min %lld ms, median %lld ms, max %lld ms "
                "(fixed waits alone would take 3700 ms)\n",
                modules, runs, times.first(), times[times.size() / 2], times.last());
    return 0;
}
