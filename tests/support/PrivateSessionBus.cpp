/*
 * Runs a private dbus-daemon for a test and plays the desktop notification service on it. Start
 * finds the daemon, launches it on a socket in a temporary folder and reads the bus address it
 * prints. Connect opens named connections to that address, and the destructor stops the process.
 * TNotificationRecorder exports its slots on such a connection, takes the service name and records
 * each Notify call.
 */
#include "PrivateSessionBus.h"

#include <QDBusConnectionInterface>
#include <QStandardPaths>

TPrivateSessionBus::TPrivateSessionBus() = default;

TPrivateSessionBus::~TPrivateSessionBus()
{
    // Asks the daemon to end and kills it if it has not ended within ten seconds, then waits again
    // so the process does not outlive the object.
    if (FDaemon.state() != QProcess::NotRunning) {
        FDaemon.terminate();
        if (!FDaemon.waitForFinished(10000))
            FDaemon.kill();
        FDaemon.waitForFinished(10000);
    }
}

bool TPrivateSessionBus::Start()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        FError = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    // The temporary folder holds the bus socket, so without it the daemon has no address to listen
    // on.
    if (!FDir.isValid()) {
        FError = QStringLiteral("no temporary folder");
        return false;
    }
    FDaemon.setProgram(daemon);
    FDaemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                          QStringLiteral("--print-address=1"),
                          QStringLiteral("--address=unix:path=") + FDir.filePath(QStringLiteral("bus"))});
    FDaemon.setProcessChannelMode(QProcess::SeparateChannels);
    FDaemon.start();
    if (!FDaemon.waitForStarted(30000)) {
        FError = FDaemon.errorString();
        return false;
    }
    // The daemon prints its address once it listens; a loaded machine may take its time.
    QByteArray out;
    // Reads until a whole line has arrived. A minute without output, or the daemon exiting, ends
    // the loop with whatever has come.
    while (!out.contains('\n') && FDaemon.state() == QProcess::Running) {
        if (!FDaemon.waitForReadyRead(60000))
            break;
        out += FDaemon.readAllStandardOutput();
    }
    // With no newline, indexOf gives -1 and left takes all the output, so a partial line is still
    // used.
    FAddress = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    if (FAddress.isEmpty()) {
        FError = QStringLiteral("dbus-daemon printed no address: ") + QString::fromLocal8Bit(FDaemon.readAllStandardError());
        return false;
    }
    return true;
}

QDBusConnection TPrivateSessionBus::Connect(const QString& connectionName) const
{
    return QDBusConnection::connectToBus(FAddress, connectionName);
}

bool TNotificationRecorder::Register(QDBusConnection bus)
{
    // The object is exported before the name is taken, and the chain stops at the first step that
    // fails.
    return bus.isConnected() && bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                                   QDBusConnection::ExportAllSlots)
           && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

uint TNotificationRecorder::Notify(const QString& appName, uint, const QString&, const QString& summary,
                                   const QString& body, const QStringList&, const QVariantMap&, int)
{
    // Only app name, summary and body are kept. Ids count up from 1, and the id to replace is
    // ignored.
    Calls.append({appName, summary, body});
    return FNextId++;
}

QStringList TNotificationRecorder::GetCapabilities()
{
    return {QStringLiteral("body")};
}

void TNotificationRecorder::CloseNotification(uint)
{
}
