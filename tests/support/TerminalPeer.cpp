/*
 * Listens on a fixed local socket name after removing any stale server of that name. For each
 * client it reads whole lines, stores each trimmed line as a notice and answers "ok".
 */
#include "TerminalPeer.h"

#include <QLocalSocket>

TTerminalPeer::TTerminalPeer(QObject* parent)
    : QObject(parent)
{
    const QString name = QStringLiteral("KXR ESP Terminal");
    QLocalServer::removeServer(name);
    FServer.listen(name);
    connect(&FServer, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = FServer.nextPendingConnection()) {
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                // Only complete lines are taken, so a partial line waits for the next readyRead.
                while (s->canReadLine()) {
                    FNotices << QString::fromLatin1(s->readLine().trimmed());
                    s->write("ok\n");
                }
            });
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}
