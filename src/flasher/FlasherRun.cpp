/*
 * Runs the flasher on a worker thread and hands what its output tells to whoever listens to the
 * signals. Start counts the run, runs run() on a new QThread and deletes the thread and this
 * object once it finishes. run() feeds each chunk to a TFlasherOutputParser and emits Output for
 * it, then emits EndOfRun and Finished with the result. RequestStop sets the flag the runner polls
 * and ends the current process. WaitForAll spins a local event loop until no run is counted.
 */
#include "FlasherRun.h"
#include "TerminalNotice.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace {
// Atomic because Start raises the count on the caller's thread and run() lowers it on the worker.
std::atomic<int> g_running{0};
}

TFlasherRun::TFlasherRun(TFlasherRunParams params, QObject* parent)
    : QObject(parent)
    , FParams(std::move(params))
{
    // Output and Finished cross threads as queued signals, which need both types registered.
    qRegisterMetaType<TFlasherRunResult>();
    qRegisterMetaType<TFlasherOutput>();
}

TFlasherRun::~TFlasherRun() = default;

QString TFlasherRun::CommandText() const
{
    return TCommandRunner::CommandLineText(FParams.Interpreter, FParams.Command);
}

void TFlasherRun::Start()
{
    ++g_running;
    // The lambda holds this, so the object may only go away after the thread has finished, which
    // the connection below ensures.
    FThread = QThread::create([this] { run(); });
    connect(FThread, &QThread::finished, this, [this] {
        FThread->deleteLater();
        deleteLater();
    });
    FThread->start();
}

int TFlasherRun::Active()
{
    return g_running.load();
}

void TFlasherRun::WaitForAll()
{
    if (g_running.load() == 0)
        return;
    // A local loop, so that the hand-overs the runs are waiting on still get served.
    QEventLoop loop;
    // Polls the count every 10 ms.
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&loop] {
        if (g_running.load() == 0)
            loop.quit();
    });
    check.start(10);
    loop.exec();
}

void TFlasherRun::RequestStop()
{
    FStop = true;
    // The runner notices the request within its poll; ending the flasher now saves that wait.
    TCommandRunner::Terminate(FPid.load());
}

// User stop wins over a failed start, which wins over the parser's error text. A nonzero exit code
// counts only when no stop was requested. For example, exit code 2 gives "...exit code 2 without
// saying why.", and -1 gives "stopped before it finished".
QString TFlasherRun::FinalError(const TFlasherOutput& total, const TRunResult& run, bool stoppedByUser)
{
    if (stoppedByUser)
        return QString::fromUtf16(kFlasherStoppedError);
    if (run.FailedToStart)
        return QString::fromUtf16(kFlasherMissingError);
    const QString error = total.LastFlasherError.value_or(QString());
    if (!error.isEmpty())
        return error;
    if (!run.StopRequested && run.ExitCode != 0)
        return run.ExitCode > 0 ? QStringLiteral("esptool.py ended with exit code %1 without saying why.").arg(run.ExitCode)
                                : QStringLiteral("esptool.py was stopped before it finished.");
    return QString();
}

void TFlasherRun::run()
{
    if (FParams.TerminalNotice)
        TerminalNotice::TerminalWindowNotice(TerminalNotice::Before);
    emit Prepare();

    TFlasherOutputParser parser(FParams.Parser);
    TCommandRunner runner;
    runner.StopConsole = &FStop;
    runner.AppClosing = FParams.AppClosing;
    runner.OnStarted = [this](qint64 pid) { FPid = pid; };
    // The callback's return value, the parser's Stop answer, tells the runner to end the flasher.
    const TRunResult run = runner.CaptureConsoleOutput1(FParams.Command, [&](const QString& chunk) {
        // Read again for every chunk, so switching echo mid-run takes effect with the next chunk;
        // a null pointer means no echo.
        const bool echo = FParams.ConsoleEcho && FParams.ConsoleEcho->load();
        const TFlasherOutput out = parser.feed(chunk, echo);
        emit Output(out);
        return out.Stop;
    });
    // The process is gone and its id free for the system to give to another: a late STOP or
    // shutdown must not signal whatever gets it next.
    FPid = 0;
    if (run.FailedToStart) {
        emit Output(parser.flasherNotStarted());
    } else {
        const TFlasherOutput last = parser.finish();
        // The last piece is emitted only when it carries a fact or a console line.
        if (!last.sameFacts(TFlasherOutput()) || !last.Console.isEmpty())
            emit Output(last);
    }
    emit EndOfRun();

    TFlasherRunResult result;
    result.FailedToStart = run.FailedToStart;
    result.ExitCode = run.ExitCode;
    result.StopRequested = run.StopRequested;
    result.StoppedByUser = FStop.load();
    // Counts as reaching the end only when the gauge last stood at exactly 100.
    result.ReachedEnd = parser.total().GaugePosition.value_or(0) == 100;
    result.LastFlasherError = FinalError(parser.total(), run, result.StoppedByUser);
    if (FParams.TerminalNotice)
        TerminalNotice::TerminalWindowNotice(TerminalNotice::After);
    emit Finished(result);
    // Lowered last, so WaitForAll returns only after Finished has been emitted.
    --g_running;
}
