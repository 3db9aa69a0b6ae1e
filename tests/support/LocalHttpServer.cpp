/*
 * Serves canned HTTP answers on loopback, one request per connection. Each accepted socket gets a
 * heap Connection, which onReadyRead fills until the headers and Content-Length body bytes are in.
 * The request is then recorded, signalled and matched to its route by path. startAnswer sends the
 * head, possibly after a delay, and sendMoreBody streams the body either on a chunk timer or as
 * the socket drains. finishConnection unbinds the socket's signals, frees the Connection and
 * closes or aborts the socket.
 */
#include "LocalHttpServer.h"
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// Once this many header bytes arrive without a blank line, the connection is aborted and no
// request is recorded.
constexpr qsizetype MaxHeaderBytes = 64 * 1024;
// Keep the socket's own write buffer small, so a large body is handed over slice by slice instead
// of being copied into the socket in one piece.
constexpr qint64 WriteSlice = 256 * 1024;
// The unchunked path tops the socket queue up only while less than this is pending.
constexpr qint64 WriteHighWater = 1024 * 1024;

// Used only for the status line; any code not listed still goes out, with the phrase "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}

QByteArray TLocalHttpRequest::Header(const QByteArray& name) const
{
    // A linear scan that returns the first match, so a later header of the same name is not seen.
    for (const auto& h : Headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// Per-socket state, held in FConnections until finishConnection or the destructor deletes it. Its
// timers are children of Socket.
struct TLocalHttpServer::Connection {
    QTcpSocket* Socket = nullptr;
    QByteArray In;
    bool HeadersDone = false;
    bool Answering = false;
    qint64 ContentLength = 0;
    TLocalHttpRequest Request;
    TLocalHttpRoute Route;
    bool HeadOnly = false;
    // Sent counts body bytes written, and Limit is where sending stops: the body size, 0 for HEAD,
    // capped by DropAfterBytes.
    qint64 Sent = 0;
    qint64 Limit = 0;
    QTimer* DelayTimer = nullptr;
    QTimer* ChunkTimer = nullptr;
    // Set by finishConnection and checked first in startAnswer, sendMoreBody and finishConnection.
    bool Finished = false;
    QList<QMetaObject::Connection> Links; // the socket's signals bound to this connection
};

TLocalHttpServer::TLocalHttpServer(QObject* parent)
    : QObject(parent), FServer(new QTcpServer(this))
{
    connect(FServer, &QTcpServer::newConnection, this, &TLocalHttpServer::onNewConnection);
    // Port 0 lets the system pick a free port; a failed listen shows only through isListening().
    FServer->listen(QHostAddress::LocalHost, 0);
}

TLocalHttpServer::~TLocalHttpServer()
{
    // Each link is unbound before abort(), so the disconnected signal cannot re-enter
    // finishConnection for a Connection being deleted here.
    FServer->close();
    for (Connection* c : std::as_const(FConnections)) {
        for (const auto& link : std::as_const(c->Links))
            QObject::disconnect(link);
        if (c->DelayTimer)
            c->DelayTimer->stop();
        if (c->ChunkTimer)
            c->ChunkTimer->stop();
        c->Socket->abort();
        delete c->Socket;
        delete c;
    }
    FConnections.clear();
}

bool TLocalHttpServer::isListening() const { return FServer->isListening(); }

quint16 TLocalHttpServer::port() const { return FServer->serverPort(); }

QUrl TLocalHttpServer::url(const QString& path) const
{
    QString p = path;
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(p));
}

void TLocalHttpServer::setRoute(const QString& path, const TLocalHttpRoute& route)
{
    // Replaces any route set for the same path. Keys are exact strings, so "/a" and "/a/" are
    // different routes.
    FRoutes.insert(path, route);
}

void TLocalHttpServer::setRoute(const QString& path, int status, const QByteArray& body,
                                const QByteArray& contentType)
{
    TLocalHttpRoute r;
    r.Status = status;
    r.Body = body;
    r.ContentType = contentType;
    setRoute(path, r);
}

void TLocalHttpServer::setRedirect(const QString& path, const QString& target, int status)
{
    TLocalHttpRoute r;
    r.Status = status;
    r.ContentType = "text/plain";
    const QUrl t(target);
    // A relative target such as "/file" becomes an absolute URL on this server; an absolute target
    // is kept as given.
    const QString location = t.isRelative() ? url(target).toString() : target;
    r.ExtraHeaders.append({"Location", location.toUtf8()});
    setRoute(path, r);
}

void TLocalHttpServer::removeRoute(const QString& path) { FRoutes.remove(path); }

bool TLocalHttpServer::waitForRequests(int count, int timeoutMs)
{
    // Counts every request since construction, not just those since this call.
    if (requestCount() >= count)
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The total is re-checked on each arrival, so the loop ends on the count-th request or when
    // the single-shot timer fires. The result is read afterwards either way.
    connect(this, &TLocalHttpServer::requestReceived, &loop, [&] {
        if (requestCount() >= count)
            loop.quit();
    });
    timer.start(timeoutMs);
    loop.exec();
    return requestCount() >= count;
}

int TLocalHttpServer::openConnections() const { return int(FConnections.size()); }

QUrl TLocalHttpServer::unreachableUrl(const QString& path)
{
    // A free loopback port is bound and released again, so nothing listens there right after.
    quint16 port = 0;
    {
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, 0))
            port = probe.serverPort();
        probe.close();
    }
    QString p = path;
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    // Port 1 is the fallback: nobody listens there on a test machine.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port ? port : 1).arg(p));
}

void TLocalHttpServer::onNewConnection()
{
    // Loops until no socket is pending, since one newConnection signal can stand for several
    // connections.
    while (QTcpSocket* socket = FServer->nextPendingConnection()) {
        auto* c = new Connection;
        c->Socket = socket;
        socket->setParent(this);
        FConnections.append(c);
        c->Links.append(connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadyRead(c); }));
        c->Links.append(connect(socket, &QTcpSocket::bytesWritten, this, [this, c] {
            // Only the unchunked body is refilled here; a chunked body is paced by its timer
            // alone.
            if (c->Answering && !c->ChunkTimer)
                sendMoreBody(c);
        }));
        // The client went away (cancelled download, aborted check): forget the connection.
        c->Links.append(connect(socket, &QTcpSocket::disconnected, this,
                                [this, c] { finishConnection(c, false); }));
        // Data that arrived before readyRead was connected would otherwise wait for the next
        // signal.
        if (socket->bytesAvailable() > 0)
            onReadyRead(c);
    }
}

void TLocalHttpServer::onReadyRead(Connection* c)
{
    // The socket is always drained, even while answering, so any further request bytes are read
    // and dropped.
    c->In.append(c->Socket->readAll());
    if (c->Answering)
        return; // one request per connection; anything further is ignored

    if (!c->HeadersDone) {
        const qsizetype end = c->In.indexOf("\r\n\r\n");
        if (end < 0) {
            if (c->In.size() > MaxHeaderBytes)
                finishConnection(c, false);
            return;
        }
        const QByteArray head = c->In.left(end);
        // Removes the head and its blank line, keeping any body bytes that already arrived.
        c->In.remove(0, end + 4);
        const QList<QByteArray> lines = head.split('\n');
        // "GET /f?x=1 HTTP/1.1" gives Method "GET", Target "/f?x=1" and Path "/f". Missing parts
        // become empty.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        c->Request.Method = requestLine.value(0);
        c->Request.Target = QString::fromUtf8(requestLine.value(1));
        const qsizetype q = c->Request.Target.indexOf(QLatin1Char('?'));
        c->Request.Path = q < 0 ? c->Request.Target : c->Request.Target.left(q);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            c->Request.Headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // A missing or non-numeric Content-Length parses as 0, so the request is complete once its
        // head is in.
        c->ContentLength = c->Request.Header("Content-Length").toLongLong();
        if (c->ContentLength < 0)
            c->ContentLength = 0;
        c->HeadersDone = true;
    }

    if (c->In.size() < c->ContentLength)
        return;
    c->Request.Body = c->In.left(c->ContentLength);
    c->In.clear();
    c->Answering = true;
    // The request is recorded and signalled before its route is looked up, so unrouted (404)
    // requests count for waitForRequests too.
    FRequests.append(c->Request);
    emit requestReceived(c->Request);

    // The route is copied here, so a later setRoute or removeRoute does not change an answer
    // already under way.
    c->Route = FRoutes.value(c->Request.Path);
    if (!FRoutes.contains(c->Request.Path)) {
        c->Route.Status = 404;
        c->Route.ContentType = "text/plain";
        c->Route.Body = "Not Found";
    }
    if (c->Route.DelayMs > 0) {
        // The timer is a child of the socket and uses it as the lambda's context, so it cannot
        // fire once the socket is gone.
        c->DelayTimer = new QTimer(c->Socket);
        c->DelayTimer->setSingleShot(true);
        connect(c->DelayTimer, &QTimer::timeout, c->Socket, [this, c] { startAnswer(c); });
        c->DelayTimer->start(c->Route.DelayMs);
    } else {
        startAnswer(c);
    }
}

void TLocalHttpServer::startAnswer(Connection* c)
{
    if (c->Finished)
        return;
    const TLocalHttpRoute& r = c->Route;
    // Content-Length always states the full body size, even when DropAfterBytes cuts the body
    // short, which lets the client see a truncated body.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.Status) + ' ' + reasonPhrase(r.Status) + "\r\n";
    head += "Content-Type: " + r.ContentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(r.Body.size()) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& h : r.ExtraHeaders)
        head += h.first + ": " + h.second + "\r\n";
    head += "\r\n";
    c->Socket->write(head);

    c->HeadOnly = c->Request.Method == "HEAD";
    // Body 1000 with DropAfterBytes 300 gives Limit 300; HEAD gives 0 whatever the route says.
    c->Limit = c->HeadOnly ? 0 : r.Body.size();
    if (r.DropAfterBytes >= 0)
        c->Limit = qMin(c->Limit, r.DropAfterBytes);

    // With Limit 0 no timer is made, and the sendMoreBody call below finishes the connection at
    // once.
    if (!c->HeadOnly && r.ChunkBytes > 0 && c->Limit > 0) {
        c->ChunkTimer = new QTimer(c->Socket);
        connect(c->ChunkTimer, &QTimer::timeout, c->Socket, [this, c] { sendMoreBody(c); });
        c->ChunkTimer->start(qMax(0, r.ChunkIntervalMs));
    }
    sendMoreBody(c);
}

void TLocalHttpServer::sendMoreBody(Connection* c)
{
    if (c->Finished)
        return;
    const QByteArray& body = c->Route.Body;
    if (c->ChunkTimer) {
        // With ChunkBytes 100 and Limit 250, successive calls send 100, 100 and then 50, and the
        // third call finishes.
        const qint64 n = qMin(c->Route.ChunkBytes, c->Limit - c->Sent);
        if (n > 0) {
            c->Socket->write(body.constData() + c->Sent, n);
            c->Sent += n;
        }
    } else {
        // Writes slices until the body is out or the high-water mark is queued; bytesWritten calls
        // back in to continue.
        while (c->Sent < c->Limit && c->Socket->bytesToWrite() < WriteHighWater) {
            const qint64 n = qMin(WriteSlice, c->Limit - c->Sent);
            c->Socket->write(body.constData() + c->Sent, n);
            c->Sent += n;
        }
    }
    if (c->Sent >= c->Limit)
        finishConnection(c, true);
}

void TLocalHttpServer::finishConnection(Connection* c, bool graceful)
{
    if (c->Finished)
        return;
    c->Finished = true;
    if (c->DelayTimer)
        c->DelayTimer->stop();
    if (c->ChunkTimer)
        c->ChunkTimer->stop();
    // Removed before deletion, so neither the destructor nor openConnections() sees it again.
    FConnections.removeOne(c);

    // Drop the signals bound to the connection; the socket lives on only to flush what is queued.
    for (const auto& link : std::as_const(c->Links))
        QObject::disconnect(link);
    QTcpSocket* socket = c->Socket;
    delete c;
    // graceful is true only when called from sendMoreBody; a client hang-up or an oversized head
    // aborts instead.
    if (graceful && socket->state() == QAbstractSocket::ConnectedState) {
        // disconnectFromHost() sends what is still queued, then closes: with a dropped body the
        // client sees the connection end before Content-Length bytes have arrived.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        // If the socket is already unconnected after the call, deleteLater is requested directly
        // rather than waiting on a signal.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
    } else {
        socket->abort();
        socket->deleteLater();
    }
}
