// The command runner and a whole flasher run against real processes (the esptool.py stand-in
// among them).
#include "CommandRunner.h"
#include "EspStandin.h"
#include "FlasherCommand.h"
#include "FlasherRun.h"
#include "TestEnv.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

// Builds a command for any program on the machine. Text is the path and the arguments joined by
// single blanks, so ("/bin/sh", {"-c", "x"}) gives "/bin/sh -c x", and an empty list leaves a
// trailing blank, "/bin/true ".
TFlasherCommand program(const QString& path, const QStringList& args)
{
    TFlasherCommand c;
    c.Program = path;
    c.Arguments = args;
    c.Text = path + QLatin1Char(' ') + args.join(QLatin1Char(' '));
    return c;
}

// Signal 0 delivers nothing and only tests whether the pid exists and may be signalled. Pids of 0
// or below are refused first because kill treats them as process groups. A child that has ended
// but not been reaped still counts as alive here, so the checks below also require the runner to
// have collected its child.
bool processAlive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

}

class TstCommandRunner : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests. Every process started by this test object, including the whole
    // flasher run, keeps its state in FState, which is removed together with the test object.
    void initTestCase()
    {
        TestEnv::preferTestPrograms();
        qputenv(EspStandin::kStateDirVar, FState.path().toLocal8Bit());
    }

    // Each row gives a port, the display text FlashIdCommand must build and its argument list. An
    // empty port drops both --port and -b 460800, which leaves three blanks between the program
    // name and flash_id. The last row expects a port full of blanks, quotes and shell syntax to
    // stay one argument element.
    void commandTexts_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("port") << "COM3" << "esptool.py --port COM3 -b 460800  flash_id"
                              << QStringList{"--port", "COM3", "-b", "460800", "flash_id"};
        QTest::newRow("no port") << "" << "esptool.py   flash_id" << QStringList{"flash_id"};
        QTest::newRow("device path") << "/dev/ttyUSB0" << "esptool.py --port /dev/ttyUSB0 -b 460800  flash_id"
                                     << QStringList{"--port", "/dev/ttyUSB0", "-b", "460800", "flash_id"};
        QTest::newRow("hostile text stays one argument")
            << "a b;$(touch x)\"'" << "esptool.py --port a b;$(touch x)\"' -b 460800  flash_id"
            << QStringList{"--port", "a b;$(touch x)\"'", "-b", "460800", "flash_id"};
    }
    // CommandLineText must put the prefix, one blank and Text in that order, e.g. "cmd /c
    // esptool.py   flash_id" for the empty port.
    void commandTexts()
    {
        QFETCH(QString, port);
        QFETCH(QString, text);
        QFETCH(QStringList, args);
        const TFlasherCommand c = FlashIdCommand(port);
        QCOMPARE(c.Program, QStringLiteral("esptool.py"));
        QCOMPARE(c.Text, text);
        QCOMPARE(c.Arguments, args);
        QCOMPARE(TCommandRunner::CommandLineText(QStringLiteral("cmd /c"), c), QStringLiteral("cmd /c ") + text);
    }

    // /bin/true prints nothing, so the callback must never run, and a clean exit shows as exit
    // code 0 with neither a stop nor a start failure.
    void noOutput()
    {
        TCommandRunner r;
        int calls = 0;
        const TRunResult res = r.CaptureConsoleOutput1(program(QStringLiteral("/bin/true"), {}), [&](const QString&) {
            ++calls;
            return false;
        });
        QCOMPARE(calls, 0);
        QVERIFY(!res.StopRequested && !res.FailedToStart);
        QCOMPARE(res.ExitCode, 0);
    }

    // The row names state how many reads the runner is expected to need. The test itself only
    // checks that no chunk exceeds ChunkSize and that nothing is lost or repeated.
    void chunksAreBoundedAndComplete_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("exactly one read") << 2400;
        QTest::newRow("several reads") << 10000;
    }
    void chunksAreBoundedAndComplete()
    {
        // printf pads the empty second argument to the given width, so "%10000s" writes 10000
        // blanks with no newline, and the joined chunks must equal exactly that.
        QFETCH(int, size);
        TCommandRunner r;
        QString all;
        QList<int> sizes;
        const TRunResult res = r.CaptureConsoleOutput1(
            program(QStringLiteral("/usr/bin/printf"), {QStringLiteral("%") + QString::number(size) + QStringLiteral("s"), QString()}), [&](const QString& c) {
                sizes << int(c.size());
                all += c;
                return false;
            });
        QCOMPARE(all, QString(size, QLatin1Char(' ')));
        for (int s : sizes)
            QVERIFY2(s <= int(TCommandRunner::ChunkSize), qPrintable(QString::number(s)));
        QCOMPARE(res.ExitCode, 0);
    }

    void characterSplitBetweenReads()
    {
        // 2399 blanks and a two-byte letter: the first read ends in the middle of the letter.
        TCommandRunner r;
        QString all;
        r.CaptureConsoleOutput1(program(QStringLiteral("/usr/bin/printf"), {QStringLiteral("%2399s\u017C\u00F3\u0142w"), QString()}),
                                [&](const QString& c) {
                                    all += c;
                                    return false;
                                });
        // The joined text must end in the four letters intact, with no replacement characters
        // where the first read was cut.
        QCOMPARE(all, QString(2399, QLatin1Char(' ')) + QStringLiteral("\u017C\u00F3\u0142w"));
    }

    // Returning true from the callback asks for a stop. After the first chunk ("first") the run
    // must end with StopRequested, exactly one call, and the shell killed long before its
    // 30-second sleep is over, so "never" is never delivered.
    void stopOnFirstChunk()
    {
        TCommandRunner r;
        qint64 pid = 0;
        r.OnStarted = [&](qint64 p) { pid = p; };
        int calls = 0;
        const TRunResult res = r.CaptureConsoleOutput1(
            program(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo first; sleep 30; echo never")}),
            [&](const QString&) {
                ++calls;
                return true;
            });
        QVERIFY(res.StopRequested);
        QCOMPARE(calls, 1);
        QVERIFY(pid > 0);
        QVERIFY(!processAlive(pid));
    }

    // Here the callback returns false and only sets the shared StopConsole flag. The runner must
    // notice the flag by itself and end a shell that would otherwise sleep for 30 seconds.
    void stopRequestFlagsEndTheRun()
    {
        std::atomic<bool> stop{false};
        TCommandRunner r;
        r.StopConsole = &stop;
        qint64 pid = 0;
        r.OnStarted = [&](qint64 p) { pid = p; };
        r.CaptureConsoleOutput1(program(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo go; sleep 30")}),
                                [&](const QString&) {
                                    stop = true;
                                    return false;
                                });
        QVERIFY(!processAlive(pid));
    }

    void terminateEndsChildrenToo()
    {
        // The flasher's own children go with it (the interpreter and what it starts).
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("child.pid"));
        TCommandRunner r;
        qint64 pid = 0;
        r.OnStarted = [&](qint64 p) { pid = p; };
        // The shell backgrounds a sleep, writes that grandchild's pid into the marker file, then
        // prints "started" and waits. The callback terminates by the shell's pid as soon as
        // "started" arrives.
        r.CaptureConsoleOutput1(program(QStringLiteral("/bin/sh"),
                                        {QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $! > '%1'; echo started; wait").arg(marker)}),
                                [&](const QString& c) {
                                    if (c.contains(QStringLiteral("started")))
                                        TCommandRunner::Terminate(pid);
                                    return false;
                                });
        QFile f(marker);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 child = f.readAll().trimmed().toLongLong();
        QVERIFY(child > 0);
        // This is polled because nothing here waits on the grandchild: it is seen as gone only
        // after the signal has reached it and it has been reaped.
        QTRY_VERIFY(!processAlive(child));
    }

    void missingProgramFailsToStart()
    {
        TCommandRunner r;
        // An empty callback is passed. A program that cannot be found must be reported through
        // FailedToStart with a non-empty StartError.
        const TRunResult res = r.CaptureConsoleOutput1(program(QStringLiteral("no-such-flasher-here"), {}), {});
        QVERIFY(res.FailedToStart);
        QVERIFY(!res.StartError.isEmpty());
    }

    // The rows fix the precedence FinalError must follow. A user stop beats a recognised error,
    // and a recognised error beats the exit code. A failed start gives the install message, and
    // exit code -1 without a start failure reads as a stopped process.
    void finalError_data()
    {
        QTest::addColumn<QString>("parsed");
        QTest::addColumn<bool>("failedToStart");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("stoppedByUser");
        QTest::addColumn<QString>("expected");
        QTest::newRow("clean") << "" << false << 0 << false << "";
        QTest::newRow("recognised error wins") << "Failed to connect" << false << 2 << false << "Failed to connect";
        QTest::newRow("not started") << "" << true << -1 << false << "ERROR! Python or esptool.py not installed!";
        QTest::newRow("silent failure") << "" << false << 3 << false << "esptool.py ended with exit code 3 without saying why.";
        QTest::newRow("killed") << "" << false << -1 << false << "esptool.py was stopped before it finished.";
        QTest::newRow("stopped by the user") << "Failed to connect" << false << -1 << true << "Operation stopped by the user.";
    }
    void finalError()
    {
        QFETCH(QString, parsed);
        QFETCH(bool, failedToStart);
        QFETCH(int, exitCode);
        QFETCH(bool, stoppedByUser);
        QFETCH(QString, expected);
        TFlasherOutput total;
        // An empty parsed text leaves LastFlasherError untouched instead of setting an empty
        // string.
        if (!parsed.isEmpty())
            total.LastFlasherError = parsed;
        TRunResult run;
        run.FailedToStart = failedToStart;
        run.ExitCode = exitCode;
        QCOMPARE(TFlasherRun::FinalError(total, run, stoppedByUser), expected);
    }

    // The run emits from another thread. With BlockingQueuedConnection each emission waits until
    // its slot has run in this thread, so the captured locals are written in signal order and are
    // complete before Finished sets the flag.
    void wholeRunWithTheStandIn()
    {
        const QString port = QStringLiteral("/dev/ttyUSB5");
        TFlasherRunParams p;
        p.Command = FlashIdCommand(port);
        p.TerminalNotice = false;
        auto* run = new TFlasherRun(p);
        TFlasherOutput seen;
        int outputs = 0;
        QStringList order;
        connect(run, &TFlasherRun::Prepare, this, [&] { order << "prepare"; }, Qt::BlockingQueuedConnection);
        connect(run, &TFlasherRun::Output, this, [&](const TFlasherOutput& o) {
            seen.mergeFrom(o);
            ++outputs;
        }, Qt::BlockingQueuedConnection);
        connect(run, &TFlasherRun::EndOfRun, this, [&] { order << "end"; }, Qt::BlockingQueuedConnection);
        TFlasherRunResult result;
        bool finished = false;
        connect(run, &TFlasherRun::Finished, this, [&](const TFlasherRunResult& r) {
            result = r;
            finished = true;
            order << "finished";
        }, Qt::BlockingQueuedConnection);
        run->Start();
        // The polling macro spins the event loop, which is what lets the queued slots above run at
        // all; it fails after 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
        QCOMPARE(order, (QStringList{"prepare", "end", "finished"}));
        QVERIFY2(outputs > 1, "the output arrives in several chunks");
        // The chip and MAC must arrive through the Output signals. The MAC is the one
        // EspStandin::macText derives from the port, upper-cased.
        QCOMPARE(seen.Chip.value_or(QString()), QStringLiteral("ESP8266EX"));
        QCOMPARE(seen.MacAddr.value_or(QString()), EspStandin::macText(port).toUpper());
        QCOMPARE(result.LastFlasherError, QString());
        QCOMPARE(result.ExitCode, 0);
        TFlasherRun::WaitForAll();
        QCOMPARE(TFlasherRun::Active(), 0);
    }

private:
    // This is a member rather than a local, so the state directory outlives every process these
    // tests start.
    QTemporaryDir FState;
};

QTEST_MAIN(TstCommandRunner)
#include "tst_commandrunner.moc"
