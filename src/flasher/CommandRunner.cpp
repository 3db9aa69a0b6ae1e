#include "CommandRunner.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <csignal>
#include <unistd.h>

namespace {

bool stopWanted(const TCommandRunner& r)
{
    return (r.StopConsole && r.StopConsole->load()) || (r.AppClosing && r.AppClosing->load());
}

QProcessEnvironment flasherEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Output as soon as it is printed, and plain: no colours, no lines redrawn in place.
    env.insert(QStringLiteral("PYTHONUNBUFFERED"), QStringLiteral("1"));
    env.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    env.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    return env;
}

}

void TCommandRunner::Terminate(qint64 pid)
{
    if (pid <= 0)
        return;
    // The flasher leads its own process group, so its children go with it.
    if (::kill(-pid_t(pid), SIGTERM) != 0)
        ::kill(pid_t(pid), SIGTERM);
}

TRunResult TCommandRunner::CaptureConsoleOutput1(const TFlasherCommand& cmd, const ChunkHandler& handler)
{
    TRunResult result;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setProcessEnvironment(flasherEnvironment());
    p.setChildProcessModifier([] { ::setpgid(0, 0); });
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(cmd.Program, cmd.Arguments, QIODevice::ReadOnly);
    if (!p.waitForStarted(10000)) {
        result.FailedToStart = true;
        result.StartError = p.errorString();
        return result;
    }
    const qint64 pid = p.processId();
    if (OnStarted)
        OnStarted(pid);

    // One decoder for the whole run: a character split between two chunks survives.
    QStringDecoder decode(QStringDecoder::System);
    bool running = true;
    while (running) {
        if (stopWanted(*this))
            break;
        if (p.bytesAvailable() == 0) {
            // Wakes as soon as output arrives; the short limit keeps the stop flags responsive.
            if (!p.waitForReadyRead(100) && p.state() == QProcess::NotRunning)
                running = false;
        }
        while (p.bytesAvailable() > 0 && !result.StopRequested && !stopWanted(*this)) {
            const QByteArray bytes = p.read(ChunkSize);
            const QString chunk = decode(bytes);
            if (handler && !chunk.isEmpty() && handler(chunk))
                result.StopRequested = true;
        }
        if (result.StopRequested)
            break;
    }

    if (p.state() != QProcess::NotRunning) {
        Terminate(pid);
        if (!p.waitForFinished(3000)) {
            ::kill(-pid_t(pid), SIGKILL);
            p.kill();
            p.waitForFinished(3000);
        }
    }
    result.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return result;
}
