#pragma once
// A small, real HTTP/1.1 server on 127.0.0.1 for tests that download, check or post something.
//
// Each route (a path, query ignored) answers with a status, a body and a content type, optionally
// after a delay, with a throttled body (so a test can cancel mid-way) or with the connection dropped
// after part of the body. Paths without a route get 404. Every request is recorded, and a test can
// wait until a number of them has arrived. One request per connection ("Connection: close").
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

struct TLocalHttpRoute {
    int Status = 200;
    QByteArray Body;                          // implicitly shared: a large body is never copied per request
    QByteArray ContentType = "application/octet-stream";
    QList<QPair<QByteArray, QByteArray>> ExtraHeaders; // e.g. Location for redirects
    int DelayMs = 0;                          // wait this long before sending anything
    qint64 ChunkBytes = 0;                    // > 0: send the body in chunks of this size ...
    int ChunkIntervalMs = 0;                  // ... one every this many milliseconds
    qint64 DropAfterBytes = -1;               // >= 0: close the connection after this many body bytes
};

struct TLocalHttpRequest {
    QByteArray Method;
    QString Path;                             // path as requested, without the query
    QString Target;                           // path and query as requested
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;

    // First header of that name (case-insensitive), empty when absent.
    QByteArray Header(const QByteArray& name) const;
};

class TLocalHttpServer : public QObject
{
    Q_OBJECT
public:
    // Listens at once on 127.0.0.1 on a free port; isListening() tells whether that worked.
    explicit TLocalHttpServer(QObject* parent = nullptr);
    ~TLocalHttpServer() override;

    bool isListening() const;
    quint16 port() const;
    // http://127.0.0.1:<port><path>
    QUrl url(const QString& path) const;

    void setRoute(const QString& path, const TLocalHttpRoute& route);
    void setRoute(const QString& path, int status, const QByteArray& body,
                  const QByteArray& contentType = "text/plain");
    // A 3xx answer with Location: url(target) (or target itself when it is an absolute URL).
    void setRedirect(const QString& path, const QString& target, int status = 302);
    void removeRoute(const QString& path);

    QList<TLocalHttpRequest> requests() const { return FRequests; }
    int requestCount() const { return int(FRequests.size()); }
    // Runs an event loop until at least count requests have arrived or timeoutMs passed.
    bool waitForRequests(int count, int timeoutMs = 5000);
    // Connections still open (answering, delaying or throttling).
    int openConnections() const;

    // A URL on 127.0.0.1 whose port nobody listens on (bound once, then closed again).
    static QUrl unreachableUrl(const QString& path = QStringLiteral("/"));

signals:
    void requestReceived(const TLocalHttpRequest& request);

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(Connection* c);
    void startAnswer(Connection* c);
    void sendMoreBody(Connection* c);
    void finishConnection(Connection* c, bool graceful);

    QTcpServer* FServer = nullptr;
    QHash<QString, TLocalHttpRoute> FRoutes;
    QList<TLocalHttpRequest> FRequests;
    QList<Connection*> FConnections;
};
