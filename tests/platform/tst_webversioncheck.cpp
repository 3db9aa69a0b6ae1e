/*
 * Tests the update-information parser and TWebVersionCheck. The check fetches the information file
 * over HTTP, compares the version in it with the program's own, and reports through a
 * TWebCheckDoneEvent posted to a receiver object. TLocalHttpServer serves the file with a chosen
 * status, body, delay or early close, and TReceiver collects the events. The tests then confirm
 * the result fields and the single GET request. They also check that exactly one event arrives and
 * that the check object deletes itself, which a QPointer observes. The last test deletes the
 * receiver while the request is in flight and counts done events across the whole application.
 */
#include "LocalHttpServer.h"
#include "WebVersionCheck.h"
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace {

// The path the file is served on; check() also confirms the request went to it.
const QString InfoPath = QStringLiteral("/download/velmo_updates/VelmoWiFiEspTools/VelmoWiFiEspTools.INF");

// Stands in for the main window: collects the WM_WEB_CHECK_DONE events it gets.
class TReceiver : public QObject
{
    Q_OBJECT
public:
    // Every result received, in arrival order; the tests expect exactly one.
    QList<TWebCheckResult> Results;

    bool event(QEvent* e) override
    {
        // Done events are consumed here, and all other events go on to QObject's own handling.
        if (e->type() == TWebCheckDoneEvent::EventType()) {
            Results.append(static_cast<TWebCheckDoneEvent*>(e)->Result);
            emit got();
            return true;
        }
        return QObject::event(e);
    }

    bool waitForResult(int timeoutMs = 10000)
    {
        // An already delivered result returns at once, because got would not be emitted again and
        // the loop could only end on the timeout.
        if (!Results.isEmpty())
            return true;
        QEventLoop loop;
        // Either the timer or the got signal ends the nested loop, which keeps delivering posted
        // events while it waits.
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        connect(this, &TReceiver::got, &loop, &QEventLoop::quit);
        loop.exec();
        return !Results.isEmpty();
    }

signals:
    void got();
};

// Counts every done event delivered anywhere in the application.
class TDoneEventCounter : public QObject
{
public:
    int Count = 0;
    // Installed on the application, the filter sees every event before its target does; returning
    // false lets each one through.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == TWebCheckDoneEvent::EventType())
            ++Count;
        return false;
    }
};

QByteArray infoFile(const QByteArray& version)
{
    // Builds valid information with CRLF line endings and the download page that check() expects
    // in successful results.
    return "[VelmoWiFiEspTools]\r\nversion=" + version + "\r\npage=https://example.com/get\r\n";
}

}

class tst_WebVersionCheck : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void check_data();
    void check();
    void failure_data();
    void failure();
    void receiverDestroyedBeforeAnswer();
};

void tst_WebVersionCheck::parse_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("error");

    QTest::newRow("plain") << QByteArray("[VelmoWiFiEspTools]\nversion=1.0.0.2\npage=https://example.com/x\n")
                           << true << "1.0.0.2" << "https://example.com/x" << "";
    // A leading UTF-8 byte order mark, comment lines starting with ';' or '#', blank lines, and
    // spaces around names, brackets and values are all skipped.
    QTest::newRow("BOM, CRLF, comments, blanks, spaces")
        << QByteArray("\xEF\xBB\xBF; update info\r\n\r\n# another comment\r\n  [ VelmoWiFiEspTools ]  \r\n"
                      "  version =  2.1  \r\n\r\n")
        << true << "2.1" << "" << "";
    QTest::newRow("case-insensitive names, quoted values")
        << QByteArray("[velmowifiesptools]\nVERSION=\"1.0.10\"\nPage=\"http://example.com/a?b=c\"")
        << true << "1.0.10" << "http://example.com/a?b=c" << "";
    // Only keys inside the named section count, so the version=9.9 before it and the version=7
    // after it are ignored.
    QTest::newRow("other sections and unknown keys ignored")
        << QByteArray("stray=1\n[Other]\nversion=9.9\n[VelmoWiFiEspTools]\nversion=1.2\nnotes=whatever\n[Tail]\nversion=7\n")
        << true << "1.2" << "" << "";
    QTest::newRow("empty page allowed") << QByteArray("[VelmoWiFiEspTools]\nversion=1\npage=\n")
                                        << true << "1" << "" << "";

    // Each failing row gives only part of the reason, matched with contains(), so line prefixes
    // and surrounding wording may vary.
    QTest::newRow("empty file") << QByteArray() << false << "" << "" << "no [VelmoWiFiEspTools] section";
    QTest::newRow("HTML error page") << QByteArray("<html><body>Not here</body></html>\n")
                                     << false << "" << "" << "line 1: expected key=value";
    QTest::newRow("section missing") << QByteArray("[Other]\nversion=1.0\n")
                                     << false << "" << "" << "no [VelmoWiFiEspTools] section";
    QTest::newRow("version missing") << QByteArray("[VelmoWiFiEspTools]\npage=https://example.com\n")
                                     << false << "" << "" << "no version";
    QTest::newRow("version with letters") << QByteArray("[VelmoWiFiEspTools]\nversion=1.0.0.2b\n")
                                          << false << "" << "" << "line 2: \"1.0.0.2b\" is not a version";
    QTest::newRow("version prefixed") << QByteArray("[VelmoWiFiEspTools]\nversion=v1.2\n")
                                      << false << "" << "" << "not a version";
    QTest::newRow("version empty part") << QByteArray("[VelmoWiFiEspTools]\nversion=1..2\n")
                                        << false << "" << "" << "not a version";
    QTest::newRow("version five parts") << QByteArray("[VelmoWiFiEspTools]\nversion=1.2.3.4.5\n")
                                        << false << "" << "" << "not a version";
    QTest::newRow("version empty") << QByteArray("[VelmoWiFiEspTools]\nversion=\n")
                                   << false << "" << "" << "not a version";
    QTest::newRow("version twice") << QByteArray("[VelmoWiFiEspTools]\nversion=1.0\nversion=2.0\n")
                                   << false << "" << "" << "line 3: version given twice";
    // A repeated section header is an error even though it brings no second version.
    QTest::newRow("section twice") << QByteArray("[VelmoWiFiEspTools]\nversion=1.0\n[VelmoWiFiEspTools]\n")
                                   << false << "" << "" << "given twice";
    // Only http and https download pages are accepted; a file URL and a relative path are refused
    // alike.
    QTest::newRow("page not web") << QByteArray("[VelmoWiFiEspTools]\nversion=1\npage=file:///etc/passwd\n")
                                  << false << "" << "" << "not an http(s) address";
    QTest::newRow("page relative") << QByteArray("[VelmoWiFiEspTools]\nversion=1\npage=/download/x\n")
                                   << false << "" << "" << "not an http(s) address";
    QTest::newRow("broken header") << QByteArray("[VelmoWiFiEspTools\nversion=1\n")
                                   << false << "" << "" << "line 1: broken section header";
    QTest::newRow("key missing") << QByteArray("[VelmoWiFiEspTools]\n=1.0\n")
                                 << false << "" << "" << "line 2: key missing";
    // A single trailing NUL byte is enough to reject the whole file.
    QTest::newRow("NUL byte") << QByteArray("[VelmoWiFiEspTools]\nversion=1.0\n").append('\0')
                              << false << "" << "" << "not a text file";
    QTest::newRow("not UTF-8") << QByteArray("[VelmoWiFiEspTools]\nversion=1.0\n;\xFF\xFE\n")
                               << false << "" << "" << "not UTF-8";
    QByteArray big = infoFile("1.0.0.2");
    // The filler alone is MaxUpdateInformationBytes long, so with the information in front the
    // file is over the limit.
    big.append(QByteArray(MaxUpdateInformationBytes, ';'));
    QTest::newRow("too large") << big << false << "" << "" << "larger than 64 KiB";
}

void tst_WebVersionCheck::parse()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, ok);
    QFETCH(QString, version);
    QFETCH(QString, page);
    QFETCH(QString, error);

    QString why;
    // why is expected to hold a reason when parsing fails; the optional is empty in that case.
    const auto info = ParseUpdateInformation(data, &why);
    QCOMPARE(info.has_value(), ok);
    if (ok) {
        QCOMPARE(info->Version, version);
        QCOMPARE(info->DownloadPage, page);
    } else {
        QVERIFY2(why.contains(error), qPrintable(why));
    }
}

void tst_WebVersionCheck::check_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("ownVersion");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QString>("error"); // part of ErrorText; empty for a working check

    QTest::newRow("newer") << 200 << infoFile("1.0.0.2") << "1.0.0.1" << true << "1.0.0.2" << "";
    // Versions are compared part by part as numbers: 10 is greater than 9, although "10" sorts
    // before "9" as text.
    QTest::newRow("newer by number, not by text") << 200 << infoFile("1.0.0.10") << "1.0.0.9"
                                                  << true << "1.0.0.10" << "";
    QTest::newRow("same") << 200 << infoFile("1.0.0.1") << "1.0.0.1" << false << "1.0.0.1" << "";
    QTest::newRow("same, fewer parts") << 200 << infoFile("1.0") << "1.0.0.0" << false << "1.0" << "";
    QTest::newRow("older") << 200 << infoFile("0.9.9.9") << "1.0.0.1" << false << "0.9.9.9" << "";
    // The body would report 9.9 as newer, but the error status makes the check fail and no version
    // is reported.
    QTest::newRow("404") << 404 << QByteArray("[VelmoWiFiEspTools]\nversion=9.9\n") << "1.0.0.1"
                         << false << "" << "HTTP 404";
    QTest::newRow("500") << 500 << QByteArray("oops") << "1.0.0.1" << false << "" << "HTTP 500";
    // A version that is not numeric becomes an error rather than "no update".
    QTest::newRow("malformed") << 200 << QByteArray("[VelmoWiFiEspTools]\nversion=latest\n") << "1.0.0.1"
                               << false << "" << "malformed";
}

void tst_WebVersionCheck::check()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, ownVersion);
    QFETCH(bool, available);
    QFETCH(QString, versionText);
    QFETCH(QString, error);

    TLocalHttpServer server;
    QVERIFY(server.isListening());
    server.setRoute(InfoPath, status, body);
    TReceiver receiver;

    // Start returns the check object; the QPointer turns null once the check has deleted itself.
    QPointer<TWebVersionCheck> check = TWebVersionCheck::Start(server.url(InfoPath), ownVersion, &receiver);
    QVERIFY(check);
    // The wait runs a nested event loop, through which the posted result is delivered.
    QVERIFY(receiver.waitForResult());
    const TWebCheckResult r = receiver.Results.first();
    QCOMPARE(r.UpdateAvailable, available);
    QCOMPARE(r.UpdateVersionText, versionText);
    if (error.isEmpty()) {
        // Successful checks carry the download page from the file, while failed ones leave it
        // empty.
        QVERIFY2(r.ErrorText.isEmpty(), qPrintable(r.ErrorText));
        QCOMPARE(r.DownloadPage, QStringLiteral("https://example.com/get"));
    } else {
        QVERIFY2(r.ErrorText.contains(error), qPrintable(r.ErrorText));
        QVERIFY(r.DownloadPage.isEmpty());
    }

    // The check makes exactly one GET request, to the given path.
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(server.requests().first().Method, QByteArray("GET"));
    QCOMPARE(server.requests().first().Path, InfoPath);
    // The check frees itself, and only one event ever arrives.
    QTRY_VERIFY(check.isNull());
    QCOMPARE(receiver.Results.size(), 1);
}

// Checks that fail: never "update available", no version text, and a reason.
void tst_WebVersionCheck::failure_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<qint64>("dropAfterBytes");
    QTest::addColumn<int>("timeoutMs"); // 0: the check's own
    QTest::addColumn<QString>("ownVersion");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("error"); // part of ErrorText; empty: any text

    // An unreachable address fails before any answer arrives.
    QTest::newRow("unreachable server") << false << QByteArray() << 0 << qint64(-1) << 0 << "1.0.0.1" << 1
                                        << "Cannot reach";
    // The answer would say "update available" if the check waited for it.
    QTest::newRow("slow server times out") << true << infoFile("9.0.0.0") << 4000 << qint64(-1) << 200 << "1.0.0.1" << 1
                                           << "did not answer within 0.2 s";
    // The answer carries 8 MiB of filler, and the check stops with the same size error the parser
    // gives.
    QTest::newRow("oversized answer") << true << infoFile("9.0.0.0").append(QByteArray(8 * 1024 * 1024, ';')) << 0
                                      << qint64(-1) << 0 << "1.0.0.1" << 1 << "larger than 64 KiB";
    // Cut off inside the version: what arrived would still parse as an older version. How the
    // early close shows up differs from run to run, so it runs a few times.
    const QByteArray cut = "[VelmoWiFiEspTools]\nversion=1.0.0.12\n";
    QTest::newRow("answer cut off") << true << cut << 0 << qint64(cut.indexOf("2\n")) << 0 << "1.0.0.11" << 5 << "";
}

void tst_WebVersionCheck::failure()
{
    QFETCH(bool, reachable);
    QFETCH(QByteArray, body);
    QFETCH(int, delayMs);
    QFETCH(qint64, dropAfterBytes);
    QFETCH(int, timeoutMs);
    QFETCH(QString, ownVersion);
    QFETCH(int, runs);
    QFETCH(QString, error);

    TLocalHttpServer server;
    TLocalHttpRoute route;
    route.Body = body;
    route.DelayMs = delayMs;
    route.DropAfterBytes = dropAfterBytes;
    server.setRoute(InfoPath, route);
    // The unreachable row uses the same path on an address that refuses connections.
    const QUrl url = reachable ? server.url(InfoPath) : TLocalHttpServer::unreachableUrl(InfoPath);

    // Each run gets a fresh receiver and check against the same server.
    for (int run = 0; run < runs; ++run) {
        TReceiver receiver;
        QPointer<TWebVersionCheck> check = timeoutMs > 0 ? TWebVersionCheck::Start(url, ownVersion, &receiver, timeoutMs)
                                                         : TWebVersionCheck::Start(url, ownVersion, &receiver);
        // A custom limit is 200 ms, so 3 s is plenty and still well under the slow row's 4000 ms
        // delay. A result there therefore shows the limit ended the check. The check's own limit
        // gets 10 s.
        QVERIFY(receiver.waitForResult(timeoutMs > 0 ? 3000 : 10000));
        const TWebCheckResult r = receiver.Results.first();
        QVERIFY(!r.UpdateAvailable);
        QVERIFY2(r.UpdateVersionText.isEmpty(), qPrintable(r.UpdateVersionText));
        // This is needed on its own because contains("") would also pass for an empty text.
        QVERIFY(!r.ErrorText.isEmpty());
        QVERIFY2(r.ErrorText.contains(error), qPrintable(r.ErrorText));
        // The check frees itself, and only one event ever arrives.
        QTRY_VERIFY(check.isNull());
        QCOMPARE(receiver.Results.size(), 1);
    }
    // An aborted request closes its connection; the server forgets it.
    QTRY_COMPARE(server.openConnections(), 0);
}

void tst_WebVersionCheck::receiverDestroyedBeforeAnswer()
{
    TLocalHttpServer server;
    TLocalHttpRoute route;
    route.Body = infoFile("9.0.0.0");
    // The 300 ms delay keeps the request open long enough to delete the receiver first.
    route.DelayMs = 300;
    server.setRoute(InfoPath, route);
    TDoneEventCounter counter;
    // Filtering at application level catches a done event wherever it is posted, not only one
    // aimed at the deleted receiver.
    qApp->installEventFilter(&counter);

    auto* receiver = new TReceiver;
    QPointer<TWebVersionCheck> check =
        TWebVersionCheck::Start(server.url(InfoPath), QStringLiteral("1.0.0.1"), receiver);
    // Waiting until the server has recorded the request ensures the check is in flight when the
    // receiver goes.
    QVERIFY(server.waitForRequests(1));
    delete receiver;

    // The check deletes itself even though nobody is left to tell.
    QTRY_VERIFY(check.isNull());
    // Give a late answer the chance to arrive: nothing may be posted for it.
    QTest::qWait(500);
    qApp->removeEventFilter(&counter);
    // Zero means no done event was posted anywhere, neither to the deleted receiver nor to any
    // other object.
    QCOMPARE(counter.Count, 0);
}

QTEST_GUILESS_MAIN(tst_WebVersionCheck)
#include "tst_webversioncheck.moc"
