// Time from the program's start to the main window shown, and resident memory once shown.
// Run it as a fresh process each time (it measures one start):  bench_startup [runs]
#include "AppForms.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <algorithm>
#include <cstdio>

static qint64 residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

int main(int argc, char** argv)
{
    if (argc >= 2 && QByteArray(argv[1]) != "--one") {
        // Parent: start `runs` fresh processes and report each and the median.
        QCoreApplication app(argc, argv);
        const int runs = qMax(1, QByteArray(argv[1]).toInt());
        QList<double> ms;
        QList<qint64> kib;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            QProcess p;
            p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--one")});
            // The child prints its line as soon as its window is shown: the time until then
            // covers loading the program and its libraries too.
            p.waitForReadyRead(60000);
            const double wall = t.nsecsElapsed() / 1e6;
            p.waitForFinished(60000);
            const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
            if (out.size() == 2) {
                ms << wall;
                kib << out[1].toLongLong();
                std::printf("run %d: shown after %.1f ms (%.1f ms of it inside main), RSS %lld KiB\n", i + 1, wall,
                            out[0].toDouble(), out[1].toLongLong());
            }
        }
        std::sort(ms.begin(), ms.end());
        std::sort(kib.begin(), kib.end());
        if (!ms.isEmpty())
            std::printf("median: %.1f ms to shown, RSS %lld KiB\n", ms[ms.size() / 2], kib[kib.size() / 2]);
        return 0;
    }

    QElapsedTimer t;
    t.start();
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VelmoWiFiTools"));
    CreateApplicationForms();
    Form1->show();
    if (!QTest::qWaitForWindowExposed(Form1))
        return 1;
    QCoreApplication::processEvents();
    const double inProcess = t.nsecsElapsed() / 1e6;
    const qint64 rss = residentKiB();
    std::printf("%.1f %lld\n", inProcess, rss);
    std::fflush(stdout);
    DestroyApplicationForms();
    return 0;
}
