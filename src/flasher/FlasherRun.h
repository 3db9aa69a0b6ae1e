#pragma once
// One run of the flasher on a worker thread of its own: the terminal notice, the runner, the
// output parser, and every window change handed to the GUI thread and finished there before the
// next chunk is read (connect the signals with Qt::BlockingQueuedConnection). The object frees
// itself when the run has ended.
#include "CommandRunner.h"
#include "FlasherOutputParser.h"

#include <QObject>
#include <QString>
#include <atomic>

class QThread;

struct TFlasherRunResult {
    QString LastFlasherError;  // what the output (or the start) said went wrong; empty: nothing
    bool FailedToStart = false;
    int ExitCode = 0;
    bool StopRequested = false;
    bool StoppedByUser = false; // RequestStop() ended it
    bool ReachedEnd = false;    // the progress the flasher printed last was 100 %
};
Q_DECLARE_METATYPE(TFlasherRunResult)
Q_DECLARE_METATYPE(TFlasherOutput)

struct TFlasherRunParams {
    TFlasherCommand Command;
    QString Interpreter = QStringLiteral("cmd /c ");   // kept for the command text only
    TFlasherParserKind Parser = TFlasherParserKind::General;
    std::atomic<bool>* AppClosing = nullptr;
    std::atomic<bool>* ConsoleEcho = nullptr;
    bool TerminalNotice = true;
};

class TFlasherRun : public QObject
{
    Q_OBJECT
public:
    explicit TFlasherRun(TFlasherRunParams params, QObject* parent = nullptr);
    ~TFlasherRun() override;

    // Starts the worker thread.
    void Start();
    // The user's STOP: ends the flasher (and what it started); the result says so. GUI thread.
    void RequestStop();
    // The flasher's process id while it runs, else 0.
    qint64 ProcessId() const { return FPid.load(); }
    // The full command text as the program writes it ("cmd /c  esptool.py ...").
    QString CommandText() const;

    // How many runs are going on now.
    static int Active();
    // Waits until every run has ended, serving their hand-overs meanwhile (the window's last
    // step before it goes away; set the stop requests first so the runs end soon).
    static void WaitForAll();

    // Decides what the run's output means in the end: a recognised error text wins; a flasher
    // that could not be started is reported as not installed; a flasher that failed with a
    // non-zero exit code but printed no known error is reported with its exit code; a run the
    // user stopped is reported as stopped, whatever the flasher said.
    static QString FinalError(const TFlasherOutput& total, const TRunResult& run, bool stoppedByUser = false);

signals:
    // All emitted on the worker thread, in this order.
    void Prepare();                          // before the flasher starts
    void Output(const TFlasherOutput& out);  // once per chunk
    void EndOfRun();                         // the runner's end-of-run step
    void Finished(const TFlasherRunResult& result);

private:
    void run();

    TFlasherRunParams FParams;
    QThread* FThread = nullptr;
    std::atomic<bool> FStop{false};
    std::atomic<qint64> FPid{0};
};
