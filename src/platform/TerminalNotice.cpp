/*
 * Sends one notice line to a listening terminal over a local socket, then waits for its one-line
 * reply before disconnecting.
 */
#include "TerminalNotice.h"
#include <QLocalSocket>

namespace TerminalNotice {

bool TerminalWindowNotice(int code, int waitMs)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromLatin1(ServerName), QIODevice::ReadWrite);
    // Connecting waits 200 ms at most, so a missing terminal costs little time.
    if (!socket.waitForConnected(qMin(waitMs, 200)))
        return false;
    socket.write(QByteArray("100 ") + QByteArray::number(code) + '\n');
    if (!socket.waitForBytesWritten(waitMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(waitMs))
            return false;
    }
    socket.disconnectFromServer();
    return true;
}

}
