/*
 * Exercises TLocalHttpServer through a real QNetworkAccessManager. Each test starts a server, sets
 * routes and sends requests, then checks what the client got back and what the server recorded.
 * The private finished() helper makes each asynchronous reply complete before the checks run, and
 * a unique_ptr frees each reply afterwards.
 */
#include "LocalHttpServer.h"
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

// The test server is used by many tests; these check the parts the platform tests do not reach.
class tst_LocalHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void recordsPostAndAnswersHead();
    void unknownPathIs404();
    void unreachableUrlRefuses();

private:
    // Blocks for up to 5 s until the reply finishes. A reply that has already finished is not
    // waited on, because its finished signal has fired and will not fire again. A reply still
    // running after the timeout is returned as it is, and the checks that follow then fail.
    QNetworkReply* finished(QNetworkReply* reply)
    {
        QSignalSpy spy(reply, &QNetworkReply::finished);
        if (!reply->isFinished())
            spy.wait(5000);
        return reply;
    }
    QNetworkAccessManager FManager;
};

void tst_LocalHttpServer::recordsPostAndAnswersHead()
{
    TLocalHttpServer server;
    QVERIFY(server.isListening());
    server.setRoute(QStringLiteral("/api/release"), 201, "stored", "text/plain");

    QNetworkRequest post(server.url(QStringLiteral("/api/release?fw=1.2")));
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    post.setRawHeader("X-Token", "abc");
    // The 20000 bytes of filler make the body much larger than its fields, so the comparison of
    // Body below shows the server stored the whole request body.
    const QByteArray form = "name=user1.sbin&size=" + QByteArray(20000, '7');
    std::unique_ptr<QNetworkReply> r1(finished(FManager.post(post, form)));
    QCOMPARE(r1->error(), QNetworkReply::NoError);
    QCOMPARE(r1->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    QCOMPARE(r1->readAll(), QByteArray("stored"));

    std::unique_ptr<QNetworkReply> r2(finished(FManager.head(QNetworkRequest(server.url(QStringLiteral("/api/release"))))));
    QCOMPARE(r2->error(), QNetworkReply::NoError);
    // HEAD gets the route's Content-Length, 6 for "stored", but no body bytes.
    QCOMPARE(r2->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 6);
    QVERIFY(r2->readAll().isEmpty());

    QVERIFY(server.waitForRequests(2));
    const QList<TLocalHttpRequest> got = server.requests();
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].Method, QByteArray("POST"));
    // Path drops the query string, while Target keeps it as the client sent it.
    QCOMPARE(got[0].Path, QStringLiteral("/api/release"));
    QCOMPARE(got[0].Target, QStringLiteral("/api/release?fw=1.2"));
    // The header is looked up without regard to case, since the request set "X-Token".
    QCOMPARE(got[0].Header("x-token"), QByteArray("abc"));
    QCOMPARE(got[0].Header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(got[0].Body, form);
    QCOMPARE(got[1].Method, QByteArray("HEAD"));
    QVERIFY(got[1].Body.isEmpty());
}

void tst_LocalHttpServer::unknownPathIs404()
{
    TLocalHttpServer server;
    server.setRoute(QStringLiteral("/a"), 200, "a");
    std::unique_ptr<QNetworkReply> r(finished(FManager.get(QNetworkRequest(server.url(QStringLiteral("/b"))))));
    QCOMPARE(r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    QCOMPARE(r->error(), QNetworkReply::ContentNotFoundError);
    // A request that matched no route is still recorded and counted.
    QCOMPARE(server.requestCount(), 1);
}

void tst_LocalHttpServer::unreachableUrlRefuses()
{
    std::unique_ptr<QNetworkReply> r(finished(FManager.get(QNetworkRequest(TLocalHttpServer::unreachableUrl()))));
    QCOMPARE(r->error(), QNetworkReply::ConnectionRefusedError);
}

QTEST_GUILESS_MAIN(tst_LocalHttpServer)
#include "tst_localhttpserver.moc"
