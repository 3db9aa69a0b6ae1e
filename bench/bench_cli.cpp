// velmo's start-up as a script sees it: the whole process, from start to exit, for
// `velmo --version` and `velmo ports --json` (median of 20 runs each, after one warm-up run).
// Usage: bench_cli [path to velmo]
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

// Milliseconds of each run; an empty list when a run failed.
QList<double> timeRuns(const QString& program, const QStringList& args, int runs)
{
    QList<double> ms;
    for (int i = 0; i <= runs; ++i) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer t;
        t.start();
        p.start(program, args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return {};
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        p.readAll();
        if (i > 0) // the first run only warms the caches
            ms << elapsed;
    }
    return ms;
}

}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString velmo = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VELMO);
    // A private HOME, so no user's settings or folders are touched.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    QDir().mkpath(home.path() + "/runtime");
    QFile::setPermissions(home.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", (home.path() + "/runtime").toLocal8Bit());
    std::printf("%-22s %8s %8s %8s  (ms, %d runs)\n", "command", "median", "min", "max", 20);
    int rc = 0;
    for (const QStringList& args : {QStringList{"--version"}, QStringList{"ports", "--json"}}) {
        QList<double> ms = timeRuns(velmo, args, 20);
        if (ms.isEmpty()) {
            std::printf("%-22s failed\n", qPrintable(args.join(' ')));
            rc = 1;
            continue;
        }
        std::sort(ms.begin(), ms.end());
        const double median = (ms[ms.size() / 2] + ms[(ms.size() - 1) / 2]) / 2;
        std::printf("%-22s %8.1f %8.1f %8.1f\n", qPrintable("velmo " + args.join(' ')), median, ms.first(), ms.last());
    }
    return rc;
}
