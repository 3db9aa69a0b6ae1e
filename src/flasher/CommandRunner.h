#pragma once
// Runs the flasher hidden and hands its output, merged from stdout and stderr, to a handler in
// chunks of at most 2400 bytes, in order, as soon as the flasher writes them. Runs on the
// caller's worker thread and blocks it until the flasher has ended.
#include "FlasherCommand.h"

#include <QString>
#include <atomic>
#include <functional>

struct TRunResult {
    bool StopRequested = false;  // the handler asked to stop
    bool FailedToStart = false;  // the flasher could not be started (not installed, not executable)
    QString StartError;          // why it could not be started
    int ExitCode = -1;           // not used to judge success: the output tells
};

class TCommandRunner
{
public:
    using ChunkHandler = std::function<bool(const QString& chunk)>;  // true: stop the flasher now
    static constexpr qint64 ChunkSize = 2400;

    // Stop requests read by the run loop (the STOP button's and the program's shutting down).
    std::atomic<bool>* StopConsole = nullptr;
    std::atomic<bool>* AppClosing = nullptr;
    // Told the process id of the flasher once it has started.
    std::function<void(qint64 pid)> OnStarted;

    // command is the interpreter part of the text ("cmd /c" or "cmd /c "), kept for the log text
    // only; the flasher itself is started directly.
    TRunResult CaptureConsoleOutput1(const TFlasherCommand& cmd, const ChunkHandler& handler);

    // The full text as the program writes it: command + " " + the flasher command's text.
    static QString CommandLineText(const QString& command, const TFlasherCommand& cmd)
    {
        return command + QStringLiteral(" ") + cmd.Text;
    }

    // Ends a running flasher and everything it started (its process group). Safe from any thread.
    static void Terminate(qint64 pid);
};
