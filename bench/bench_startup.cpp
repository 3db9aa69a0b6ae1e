// Time from the program's start to its main window shown, and memory once shown, against a bare Qt
// main window with four tab pages and a text console (bench_startup_bare) measured in the same run:
//   bench_startup [runs]        (default 15)
// Each run starts both as fresh processes, one after the other, in alternating order, so load
// from elsewhere on the machine falls on both alike. It prints every run, both medians and the
// ratios. `bench_startup --one` is one start of the program (what the parent runs).
#include "AppForms.h"
#include "StartupProbe.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

struct TStart {
    bool Ok = false;
    double WallMs = 0;   // process start to the window shown, as the parent sees it
    double InsideMs = 0; // the part of it inside main()
    double RssMiB = 0;
    double PeakMiB = 0;
};

TStart startOnce(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    TStart s;
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    // The child prints its line as soon as its window is shown: the time until then covers
    // loading the program and its libraries too.
    while (p.state() != QProcess::NotRunning && !p.canReadLine())
        p.waitForReadyRead(60000);
    const double wall = t.nsecsElapsed() / 1e6;
    p.waitForFinished(60000);
    const QList<QByteArray> out = p.readAllStandardOutput().trimmed().split(' ');
    if (out.size() != 3)
        return s;
    s.Ok = true;
    s.WallMs = wall;
    s.InsideMs = out[0].toDouble();
    s.RssMiB = out[1].toLongLong() / 1024.0;
    s.PeakMiB = out[2].toLongLong() / 1024.0;
    return s;
}

double median(QList<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct TSeries {
    QList<double> Wall, Inside, Rss, Peak;
    void add(const TStart& s)
    {
        Wall << s.WallMs;
        Inside << s.InsideMs;
        Rss << s.RssMiB;
        Peak << s.PeakMiB;
    }
};

int runParent(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc >= 2 ? qMax(1, QByteArray(argv[1]).toInt()) : 15;
    const QString self = QCoreApplication::applicationFilePath();
    const QString bare = QStringLiteral(BARE_WINDOW);

    // Both children get the same private home, so the program never touches the user's settings.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // One start of each first, not counted: the disk cache is then warm for both.
    startOnce(self, {QStringLiteral("--one")}, env);
    startOnce(bare, {}, env);

    TSeries program, reference;
    for (int i = 0; i < runs; ++i) {
        TStart p, b;
        if (i % 2 == 0) {
            p = startOnce(self, {QStringLiteral("--one")}, env);
            b = startOnce(bare, {}, env);
        } else {
            b = startOnce(bare, {}, env);
            p = startOnce(self, {QStringLiteral("--one")}, env);
        }
        if (!p.Ok || !b.Ok) {
            std::printf("run %d: a child did not report (program %s, bare window %s)\n", i + 1, p.Ok ? "ok" : "failed",
                        b.Ok ? "ok" : "failed");
            continue;
        }
        program.add(p);
        reference.add(b);
        std::printf("run %2d: program %6.1f ms (%5.1f in main) %5.1f MiB (peak %5.1f) | bare window %6.1f ms (%5.1f in main) "
                    "%5.1f MiB (peak %5.1f)\n",
                    i + 1, p.WallMs, p.InsideMs, p.RssMiB, p.PeakMiB, b.WallMs, b.InsideMs, b.RssMiB, b.PeakMiB);
    }
    if (program.Wall.isEmpty())
        return 1;

    const auto row = [](const char* name, const TSeries& s) {
        std::printf("%-12s %8.1f ms %8.1f ms %8.1f MiB %8.1f MiB\n", name, median(s.Wall), median(s.Inside), median(s.Rss),
                    median(s.Peak));
    };
    std::printf("\nmedians of %lld runs  to shown     in main     resident         peak\n", static_cast<long long>(program.Wall.size()));
    row("program", program);
    row("bare window", reference);
    std::printf("%-12s %9.2fx %10.2fx %11.2fx %11.2fx\n", "ratio", median(program.Wall) / median(reference.Wall),
                median(program.Inside) / median(reference.Inside), median(program.Rss) / median(reference.Rss),
                median(program.Peak) / median(reference.Peak));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || QByteArray(argv[1]) != "--one")
        return runParent(argc, argv);

    QElapsedTimer t;
    t.start();
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VelmoWiFiTools"));
    CreateApplicationForms();
    Form1->show();
    StartupProbe::TFirstFrame probe(Form1, t);
    const int rc = app.exec();
    DestroyApplicationForms();
    return rc;
}
