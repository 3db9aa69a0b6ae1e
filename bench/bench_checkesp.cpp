// "Check ESP": the program's time from the click to "Check completed" against the time the
// flasher stand-in alone needs for the same command line. The difference is the program's own
// overhead (start of the worker, hand-overs, parsing, console).
#include "AppForms.h"
#include "FlasherCommand.h"
#include "LogConsole.h"
#include "PortComboBox.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

// Sorts a copy and takes the element at index size/2, which is the upper middle for an even count:
// {1, 2, 3, 4} gives 3. An empty list gives 0.
static double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

int main(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The private HOME and config folder, the PATH prefix and the VELMO_ESPSIM_ variables are set
    // before QApplication and before any process starts, so the bare runs and the window's runs
    // inherit the same environment.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("PATH", QByteArray(VELMO_TEST_PATH) + ':' + qgetenv("PATH"));
    qputenv("VELMO_ESPSIM_DIR", (home.path() + "/espsim").toLocal8Bit());
    qputenv("VELMO_ESPSIM_DELAY_MS", "0");
    QApplication app(argc, argv);
    // The optional first argument is at least 1, so a non-number (atoi gives 0) still gives one
    // run. The default is 15.
    const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 15;
    const QString port = QStringLiteral("/dev/ttyUSB0");
    const TFlasherCommand cmd = FlashIdCommand(port);

    QList<double> alone, program;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(cmd.Program, cmd.Arguments);
        p.waitForFinished(30000);
        p.readAll();
        alone << t.nsecsElapsed() / 1e6;
    }

    // The forms are created only after the bare runs, so their creation stays out of both sets of
    // times.
    CreateApplicationForms();
    Form1->cbUploadPort->setEditText(port);
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        // Each run is timed from the button click until the console text contains "Check
        // completed", processing events in waits of up to 5 ms.
        Form1->AdvGlowButton5->click();
        while (!Form1->Memo1->toPlainText().contains(QStringLiteral("Check completed")))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        program << t.nsecsElapsed() / 1e6;
    }
    DestroyApplicationForms();

    // The overhead is the difference of the two medians, not the median of the per-run
    // differences.
    std::printf("stand-in alone: median %.1f ms; Check ESP click to report: median %.1f ms; overhead %.1f ms (%d runs)\n",
                median(alone), median(program), median(program) - median(alone), runs);
    return 0;
}
