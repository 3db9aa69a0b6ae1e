/*
 * Tests the downloader against a local HTTP server and checks its pure helpers for rate, time left
 * and size and duration text. Each download test builds a TDownloader from a URL, a target folder
 * and a file name, records every signal in a TOutcome, starts it and waits for Finished. It then
 * compares the recorded end with what the target folder holds. The failure cases also check that
 * an older file of the same name keeps its content and that no other entry is left in the folder.
 */
#include "Downloader.h"
#include "LocalHttpServer.h"
#include <QDir>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Everything one download reported, in order.
struct TOutcome {
    // Each end signal appends its word, so comparing the whole list proves that exactly one end
    // was reported, not only that the expected one was among them.
    QStringList Ends; // "done", "error", "connection", "notfound", "cancelled"
    // Set only by Done; it is the full path the downloader reports for the saved file.
    QString DonePath;
    int ErrorCode = 0;
    QString Text;
    // Every (received, total) pair in the order emitted; tests mostly check the last one.
    QList<QPair<qint64, qint64>> Progress;
    // Counted apart from Ends, so a test can check that Finished fires exactly once whichever way
    // the download ended.
    int Finished = 0;

    // Must be called before Start so that signals emitted inside Start, such as an early error,
    // are recorded. The lambdas have no context object, so they stay connected for the
    // downloader's whole life.
    void watch(TDownloader& d)
    {
        QObject::connect(&d, &TDownloader::Done, [this](const QString& p) { Ends << "done"; DonePath = p; });
        QObject::connect(&d, &TDownloader::Error, [this](int c, const QString& t) {
            Ends << "error";
            ErrorCode = c;
            Text = t;
        });
        QObject::connect(&d, &TDownloader::ConnectionError, [this](const QString& t) { Ends << "connection"; Text = t; });
        QObject::connect(&d, &TDownloader::NotFound, [this](const QString& u) { Ends << "notfound"; Text = u; });
        QObject::connect(&d, &TDownloader::Cancelled, [this] { Ends << "cancelled"; });
        QObject::connect(&d, &TDownloader::Progress, [this](qint64 r, qint64 t) { Progress.append({r, t}); });
        QObject::connect(&d, &TDownloader::Finished, [this] { ++Finished; });
    }
};

// The generator is seeded with a fixed value, so the same n gives the same bytes on every call and
// every run.
QByteArray randomBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(1234);
    // Only whole 32-bit words are filled here. For 30 MiB + 3 that is 7864320 words, 31457280
    // bytes; the loop below sets the last 3 bytes from their index.
    gen.fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
    for (qsizetype i = n / 4 * 4; i < n; ++i)
        b[i] = char(i);
    return b;
}

// Returns an empty array when the file can't be opened, so a missing file and an empty one look
// alike here; tests use entries() to tell them apart.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when every byte was written.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QStringList entries(const QString& folder)
{
    // Hidden entries are listed too, so a leftover hidden part file would show. Sorting by name
    // keeps comparisons with fixed lists stable.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The spy is made after Start, so a Finished emitted inside Start would be missed; the IsRunning
// check returns true at once in that case instead of waiting out the timeout.
bool waitFinished(TDownloader& d, int timeoutMs = 20000)
{
    QSignalSpy spy(&d, &TDownloader::Finished);
    return !d.IsRunning() || spy.wait(timeoutMs);
}

}

class tst_Downloader : public QObject
{
    Q_OBJECT

private slots:
    void transferStats_data();
    void transferStats();
    void formatting();

    void downloadsFile_data();
    void downloadsFile();
    void reuseReplacesOlderFile();
    void followsRedirect();
    void notFound();
    void httpError();
    void unreachableServer();
    void droppedMidBodyKeepsOlderFile();
    void cancelMidWay();
    void idleTimeout();
    void refusesBadFileName_data();
    void refusesBadFileName();
    void reportsUnwritableTarget();
};

// Each row is traced through ComputeTransferStats: rate is received bytes over elapsed seconds,
// time left is remaining bytes over that rate, and -1 means not known.
void tst_Downloader::transferStats_data()
{
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<double>("rate");
    QTest::addColumn<qint64>("secondsLeft");

    // No bytes yet gives no rate, so time left is unknown.
    QTest::newRow("nothing yet") << 0LL << 1000LL << 500LL << 0.0 << -1LL;
    // Zero elapsed time gives no rate rather than a division by zero.
    QTest::newRow("no time yet") << 100LL << 1000LL << 0LL << 0.0 << -1LL;
    // 1048576 bytes in 2 s is 524288 B/s; the 3145728 bytes left take 6 s.
    QTest::newRow("quarter in 2 s") << 1048576LL << 4194304LL << 2000LL << 524288.0 << 6LL;
    // 1001 bytes left at 1000 B/s is 1.001 s, which must show as 2, not 1.
    QTest::newRow("rounds time left up") << 1000LL << 2001LL << 1000LL << 1000.0 << 2LL;
    // With no total, a rate is still given but time left stays unknown.
    QTest::newRow("unknown total") << 5000LL << -1LL << 1000LL << 5000.0 << -1LL;
    QTest::newRow("complete") << 4096LL << 4096LL << 1000LL << 4096.0 << 0LL;
    // Receiving past the announced total gives 0 seconds left, never a negative value.
    QTest::newRow("more than announced") << 5000LL << 4096LL << 1000LL << 5000.0 << 0LL;
    // 3 GiB in 3072 s is 1048576 B/s; the 1 GiB left takes 1024 s. These sizes are past the 32-bit
    // range.
    QTest::newRow("large file, slow link") << 3LL * 1024 * 1024 * 1024 << 4LL * 1024 * 1024 * 1024
                                           << 3LL * 1024 * 1000 << 1048576.0 << 1024LL;
}

void tst_Downloader::transferStats()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(qint64, elapsedMs);
    QFETCH(double, rate);
    QFETCH(qint64, secondsLeft);
    const TTransferStats s = ComputeTransferStats(received, total, elapsedMs);
    QCOMPARE(s.BytesPerSecond, rate);
    QCOMPARE(s.SecondsLeft, secondsLeft);
}

// Sizes step by 1024. 1536 is 1.5 KB; sizes below GB show one decimal, GB shows two. A negative
// size gives empty text.
void tst_Downloader::formatting()
{
    QCOMPARE(FormatByteSize(0), QStringLiteral("0 B"));
    QCOMPARE(FormatByteSize(1023), QStringLiteral("1023 B"));
    QCOMPARE(FormatByteSize(1536), QStringLiteral("1.5 KB"));
    QCOMPARE(FormatByteSize(5 * 1024 * 1024 + 512 * 1024), QStringLiteral("5.5 MB"));
    QCOMPARE(FormatByteSize(3LL * 1024 * 1024 * 1024), QStringLiteral("3.00 GB"));
    QCOMPARE(FormatByteSize(-1), QString());
    // Durations under an hour show as m:ss; 725 s is 12:05 and 3723 s is 1:02:03. A negative
    // duration shows as --:--.
    QCOMPARE(FormatDuration(7), QStringLiteral("0:07"));
    QCOMPARE(FormatDuration(725), QStringLiteral("12:05"));
    QCOMPARE(FormatDuration(3723), QStringLiteral("1:02:03"));
    QCOMPARE(FormatDuration(-1), QStringLiteral("--:--"));
}

void tst_Downloader::downloadsFile_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("small") << QByteArray("driver archive");
    QTest::newRow("empty") << QByteArray();
    // Large enough to arrive in many reads, and the +3 keeps the size off a multiple of 4.
    QTest::newRow("30 MiB") << randomBytes(30 * 1024 * 1024 + 3);
}

void tst_Downloader::downloadsFile()
{
    QFETCH(QByteArray, body);
    TLocalHttpServer server;
    server.setRoute(QStringLiteral("/download/CH341SER.zip"), 200, body, "application/zip");
    QTemporaryDir dir;

    TDownloader d(server.url(QStringLiteral("/download/CH341SER.zip")), dir.path(), QStringLiteral("CH341SER.zip"));
    TOutcome out;
    out.watch(d);
    QSignalSpy started(&d, &TDownloader::Started);
    QVERIFY(d.Start());
    // Started has already fired when Start returns.
    QCOMPARE(started.size(), 1);
    QVERIFY(d.IsRunning());
    QVERIFY(waitFinished(d));

    QCOMPARE(out.Ends, QStringList{"done"});
    QCOMPARE(out.Finished, 1);
    const QString path = dir.filePath(QStringLiteral("CH341SER.zip"));
    QCOMPARE(out.DonePath, path);
    QVERIFY(readFile(path) == body);
    // Only the final name is left in the folder; no part file remains.
    QCOMPARE(entries(dir.path()), QStringList{"CH341SER.zip"});
    // An empty body may produce no progress at all, so progress is only checked when there are
    // bytes.
    if (!body.isEmpty()) {
        QVERIFY(!out.Progress.isEmpty());
        QCOMPARE(out.Progress.last().first, qint64(body.size()));
        QCOMPARE(out.Progress.last().second, qint64(body.size()));
    }
}

void tst_Downloader::reuseReplacesOlderFile()
{
    // The driver buttons start the same downloader on every click.
    TLocalHttpServer server;
    server.setRoute(QStringLiteral("/f.bin"), 200, "first version, longer than the second");
    QTemporaryDir dir;
    TDownloader d(server.url(QStringLiteral("/f.bin")), dir.path(), QStringLiteral("f.bin"));
    TOutcome out;
    out.watch(d);
    QVERIFY(d.Start());
    QVERIFY(waitFinished(d));
    // The second body is shorter, so any bytes kept from the first version would show as trailing
    // data in the compare below.
    server.setRoute(QStringLiteral("/f.bin"), 200, "second");
    QVERIFY(d.Start());
    QVERIFY(waitFinished(d));
    QCOMPARE(out.Ends, (QStringList{"done", "done"}));
    // An exact compare: the file is replaced, not overwritten in place.
    QCOMPARE(readFile(dir.filePath(QStringLiteral("f.bin"))), QByteArray("second"));
    QCOMPARE(entries(dir.path()), QStringList{"f.bin"});
}

void tst_Downloader::followsRedirect()
{
    TLocalHttpServer server;
    server.setRedirect(QStringLiteral("/download/old.zip"), QStringLiteral("/files/new.zip"), 301);
    server.setRoute(QStringLiteral("/files/new.zip"), 200, "the real archive");
    QTemporaryDir dir;
    TDownloader d(server.url(QStringLiteral("/download/old.zip")), dir.path(), QStringLiteral("a.zip"));
    TOutcome out;
    out.watch(d);
    QVERIFY(d.Start());
    QVERIFY(waitFinished(d));
    QCOMPARE(out.Ends, QStringList{"done"});
    QCOMPARE(readFile(dir.filePath(QStringLiteral("a.zip"))), QByteArray("the real archive"));
    // One request for the old path and one for the redirect target; the file is still saved under
    // the name given, not under new.zip.
    QCOMPARE(server.requestCount(), 2);
    QCOMPARE(server.requests().at(1).Path, QStringLiteral("/files/new.zip"));
}

void tst_Downloader::notFound()
{
    TLocalHttpServer server;
    QTemporaryDir dir;
    // No route is set for this path.
    const QUrl url = server.url(QStringLiteral("/download/missing.zip"));
    TDownloader d(url, dir.path(), QStringLiteral("missing.zip"));
    TOutcome out;
    out.watch(d);
    QVERIFY(d.Start());
    QVERIFY(waitFinished(d));
    QCOMPARE(out.Ends, QStringList{"notfound"});
    // The reported text is the display form of the requested URL.
    QCOMPARE(out.Text, url.toDisplayString());
    QCOMPARE(out.Finished, 1);
    QVERIFY(out.Progress.isEmpty() || out.Progress.last().first == 0);
    QVERIFY(entries(dir.path()).isEmpty());
}

void tst_Downloader::httpError()
{
    TLocalHttpServer server;
    server.setRoute(QStringLiteral("/x.zip"), 503, "busy, try later");
    QTemporaryDir dir;
    // An older copy is put in place first, so the test can show that a failed download leaves it
    // untouched.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("x.zip")), "older copy"));
    TDownloader d(server.url(QStringLiteral("/x.zip")), dir.path(), QStringLiteral("x.zip"));
    TOutcome out;
    out.watch(d);
    QVERIFY(d.Start());
    QVERIFY(waitFinished(d));
    QCOMPARE(out.Ends, QStringList{"error"});
    // The HTTP status is passed on as the error code.
    QCOMPARE(out.ErrorCode, 503);
    QVERIFY2(out.Text.contains(QStringLiteral("503")), qPrintable(out.Text));
    // The error page never lands in the file.
    QCOMPARE(readFile(dir.filePath(QStringLiteral("x.zip"))), QByteArray("older copy"));
    QCOMPARE(entries(dir.path()), QStringList{"x.zip"});
}

void tst_Downloader::unreachableServer()
{
    QTemporaryDir dir;
    TDownloader d(TLocalHttpServer::unreachableUrl(QStringLiteral("/x.zip")), dir.path(), QStringLiteral("x.zip"));
    TOutcome out;
    out.watch(d);
    QVERIFY(d.Start());
    QVERIFY(waitFinished(d));
    // A server that can't be reached is reported through ConnectionError, not Error.
    QCOMPARE(out.Ends, QStringList{"connection"});
    QVERIFY(!out.Text.isEmpty());
    QVERIFY(entries(dir.path()).isEmpty());
}

void tst_Downloader::droppedMidBodyKeepsOlderFile()
{
    TLocalHttpServer server;
    TLocalHttpRoute route;
    route.Body = randomBytes(2 * 1024 * 1024);
    // The server closes the connection after 700 KiB of the 2 MiB body.
    route.DropAfterBytes = 700 * 1024;
    server.setRoute(QStringLiteral("/python311.zip"), route);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("python311.zip"));
    QVERIFY(writeFile(path, "complete older download"));

    // How the early close reaches the network layer differs from run to run: now and then it
    // looks like a complete answer and only the length shows the truth. Each way must fail.
    for (int i = 0; i < 60; ++i) {
        TDownloader d(server.url(QStringLiteral("/python311.zip")), dir.path(), QStringLiteral("python311.zip"));
        TOutcome out;
        out.watch(d);
        QVERIFY(d.Start());
        QVERIFY(waitFinished(d));
        QCOMPARE(out.Ends, QStringList{"error"});
        // However the close shows up, it is reported as a closed connection.
        QCOMPARE(out.ErrorCode, int(QNetworkReply::RemoteHostClosedError));
        QCOMPARE(readFile(path), QByteArray("complete older download"));
        QCOMPARE(entries(dir.path()), QStringList{"python311.zip"});
    }
}

void tst_Downloader::cancelMidWay()
{
    TLocalHttpServer server;
    TLocalHttpRoute route;
    route.Body = randomBytes(4 * 1024 * 1024);
    // 16 KiB every 20 ms makes the 4 MiB body take 256 chunks, about 5 s, so a cancel at 64 KiB
    // lands well before the end.
    route.ChunkBytes = 16 * 1024;
    route.ChunkIntervalMs = 20;
    server.setRoute(QStringLiteral("/big.zip"), route);
    QTemporaryDir dir;

    TDownloader d(server.url(QStringLiteral("/big.zip")), dir.path(), QStringLiteral("big.zip"));
    TOutcome out;
    out.watch(d);
    // Cancel is called from inside a Progress emission, so the downloader must accept being
    // cancelled from its own signal handler.
    QObject::connect(&d, &TDownloader::Progress, &d, [&d](qint64 received, qint64) {
        if (received >= 64 * 1024)
            d.Cancel();
    });
    QVERIFY(d.Start());
    QVERIFY(waitFinished(d));
    QCOMPARE(out.Ends, QStringList{"cancelled"});
    QCOMPARE(out.Finished, 1);
    QVERIFY(!d.IsRunning());
    // The last progress reported falls short of the full size.
    QVERIFY(out.Progress.last().first < route.Body.size());
    QVERIFY(entries(dir.path()).isEmpty());
    // The connection is given up, not left to trickle on.
    QTRY_COMPARE(server.openConnections(), 0);
    // Cancel without a running download does nothing.
    d.Cancel();
    // Finished stays at one.
    QCOMPARE(out.Finished, 1);
}

void tst_Downloader::idleTimeout()
{
    TLocalHttpServer server;
    TLocalHttpRoute silent;
    silent.Body = "late";
    // No answer at all for 5 s.
    silent.DelayMs = 5000;
    server.setRoute(QStringLiteral("/silent"), silent);
    TLocalHttpRoute stalls;
    stalls.Body = randomBytes(1024 * 1024);
    stalls.ChunkBytes = 64 * 1024;
    stalls.ChunkIntervalMs = 5000; // first chunk at once, then nothing for a long time
    server.setRoute(QStringLiteral("/stalls"), stalls);
    QTemporaryDir dir;

    TDownloader silentDl(server.url(QStringLiteral("/silent")), dir.path(), QStringLiteral("a"));
    // 300 ms is far below the 5 s pauses, and the 4000 ms waits below are shorter than those
    // pauses, so both waits can only succeed if the idle timeout fires.
    silentDl.SetTimeoutMs(300);
    TOutcome silentOut;
    silentOut.watch(silentDl);
    TDownloader stallsDl(server.url(QStringLiteral("/stalls")), dir.path(), QStringLiteral("b"));
    stallsDl.SetTimeoutMs(300);
    TOutcome stallsOut;
    stallsOut.watch(stallsDl);

    // Both downloads run at the same time.
    QVERIFY(silentDl.Start());
    QVERIFY(stallsDl.Start());
    QVERIFY(waitFinished(silentDl, 4000));
    QVERIFY(waitFinished(stallsDl, 4000));
    // Silence before any answer counts as a connection failure.
    QCOMPARE(silentOut.Ends, QStringList{"connection"});
    // A stall after data has started counts as an error with TimeoutError.
    QCOMPARE(stallsOut.Ends, QStringList{"error"});
    QCOMPARE(stallsOut.ErrorCode, int(QNetworkReply::TimeoutError));
    QVERIFY(entries(dir.path()).isEmpty());
}

void tst_Downloader::refusesBadFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent folder") << "../escaped.zip";
    QTest::newRow("sub folder") << "sub/file.zip";
    QTest::newRow("absolute") << "/tmp/file.zip";
    QTest::newRow("backslash") << "..\\escaped.zip";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("dot") << ".";
    QTest::newRow("empty") << "";
}

void tst_Downloader::refusesBadFileName()
{
    QFETCH(QString, name);
    TLocalHttpServer server;
    server.setRoute(QStringLiteral("/f"), 200, "payload");
    QTemporaryDir parent;
    // The target is a subfolder, so a name that escapes into the parent would show up in the last
    // check.
    const QString folder = parent.filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(folder));

    TDownloader d(server.url(QStringLiteral("/f")), folder, name);
    TOutcome out;
    out.watch(d);
    // Start refuses at once, yet still emits Error and Finished.
    QVERIFY(!d.Start());
    QVERIFY(!d.IsRunning());
    QCOMPARE(out.Ends, QStringList{"error"});
    QCOMPARE(out.ErrorCode, int(TDownloader::BadTargetError));
    QCOMPARE(out.Finished, 1);
    // Short wait so that a request sent late would still be counted.
    QTest::qWait(50);
    QCOMPARE(server.requestCount(), 0);
    QVERIFY(entries(folder).isEmpty());
    QCOMPARE(entries(parent.path()), QStringList{"target"});
}

void tst_Downloader::reportsUnwritableTarget()
{
    TLocalHttpServer server;
    server.setRoute(QStringLiteral("/f"), 200, randomBytes(256 * 1024));
    QTemporaryDir dir;

    // The target folder is a plain file: refused before anything is fetched.
    const QString notAFolder = dir.filePath(QStringLiteral("plain-file"));
    QVERIFY(writeFile(notAFolder, "x"));
    TDownloader early(server.url(QStringLiteral("/f")), notAFolder, QStringLiteral("f.bin"));
    TOutcome earlyOut;
    earlyOut.watch(early);
    QVERIFY(!early.Start());
    QCOMPARE(earlyOut.Ends, QStringList{"error"});
    // A target folder that is a file gives FileWriteError, not BadTargetError, and the file keeps
    // its content.
    QCOMPARE(earlyOut.ErrorCode, int(TDownloader::FileWriteError));
    QCOMPARE(readFile(notAFolder), QByteArray("x"));

    // A folder holds the target's name: found out when the data arrives.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken")));
    // An existing folder's name passes the name checks, so the failure only comes when the data is
    // written.
    TDownloader late(server.url(QStringLiteral("/f")), dir.path(), QStringLiteral("taken"));
    TOutcome lateOut;
    lateOut.watch(late);
    QVERIFY(late.Start());
    QVERIFY(waitFinished(late));
    QCOMPARE(lateOut.Ends, QStringList{"error"});
    QCOMPARE(lateOut.ErrorCode, int(TDownloader::FileWriteError));
    // The message names the target.
    QVERIFY2(lateOut.Text.contains(QStringLiteral("taken")), qPrintable(lateOut.Text));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("taken"))).isDir());
    // Nothing was added beside the two entries the test made.
    QCOMPARE(entries(dir.path()), (QStringList{"plain-file", "taken"}));
}

QTEST_GUILESS_MAIN(tst_Downloader)
#include "tst_downloader.moc"
