/*
 * Tests the dialog that Attach ties to a downloader. The dialog stays hidden until Start, fills
 * its labels and bar from the downloader's signals, hides on Done or on cancel, and is reused for
 * the next start. SetClock gives it the test's own time, so rate and times can be checked with
 * exact numbers. Deleting the downloader takes the dialog with it.
 */
#include "DownloadProgressDialog.h"
#include "Downloader.h"
#include "LocalHttpServer.h"
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class tst_DownloadProgressDialog : public QObject
{
    Q_OBJECT

private slots:
    void showsWhileDownloading();
    void cancelButtonCancels();
    void showsRateAndTimes();
    void goesWithItsDownloader();
};

void tst_DownloadProgressDialog::showsWhileDownloading()
{
    TLocalHttpServer server;
    TLocalHttpRoute route;
    route.Body = QByteArray(256 * 1024, 'z');
    route.ChunkBytes = 32 * 1024;
    route.ChunkIntervalMs = 30;
    server.setRoute(QStringLiteral("/download/FT232R_DRV_Setup.zip"), route);
    QTemporaryDir dir;
    QWidget window;
    const QUrl url = server.url(QStringLiteral("/download/FT232R_DRV_Setup.zip"));
    TDownloader d(url, dir.path(), QStringLiteral("FT232R_DRV_Setup.zip"));
    // Attach parents the dialog to the given window but does not show it.
    TDownloadProgressDialog* dialog = TDownloadProgressDialog::Attach(&d, &window);
    QVERIFY(dialog);
    QCOMPARE(dialog->parentWidget(), &window);
    QVERIFY(!dialog->isVisible());

    QSignalSpy done(&d, &TDownloader::Done);
    QVERIFY(d.Start());
    // Start has already shown the dialog when it returns.
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Downloading"));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lbFile"))->text(), QStringLiteral("FT232R_DRV_Setup.zip"));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lbSource"))->text(), url.toDisplayString());
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lbTarget"))->text(), dir.path());
    auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("pbDownload"));
    QVERIFY(bar);
    // Progress only arrives from the event loop, hence the retry.
    QTRY_VERIFY(bar->value() > 0); // the size is known from Content-Length
    // 262144 bytes is 256.0 KB.
    QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("lbSize"))->text().endsWith(QStringLiteral("of 256.0 KB")));

    QVERIFY(done.wait(10000));
    QVERIFY(!dialog->isVisible());
    QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("FT232R_DRV_Setup.zip"))).size(), 256 * 1024);

    // The same dialog serves the next start.
    QVERIFY(d.Start());
    QVERIFY(dialog->isVisible());
    QVERIFY(done.wait(10000));
    QVERIFY(!dialog->isVisible());
}

void tst_DownloadProgressDialog::cancelButtonCancels()
{
    TLocalHttpServer server;
    TLocalHttpRoute route;
    route.Body = QByteArray(8 * 1024 * 1024, 'q');
    // 8 KiB every 50 ms would take about 51 s for 8 MiB, so the click lands mid-way.
    route.ChunkBytes = 8 * 1024;
    route.ChunkIntervalMs = 50;
    server.setRoute(QStringLiteral("/big.zip"), route);
    QTemporaryDir dir;
    QWidget window;
    TDownloader d(server.url(QStringLiteral("/big.zip")), dir.path(), QStringLiteral("big.zip"));
    TDownloadProgressDialog* dialog = TDownloadProgressDialog::Attach(&d, &window);

    QSignalSpy progress(&d, &TDownloader::Progress);
    QSignalSpy cancelled(&d, &TDownloader::Cancelled);
    QSignalSpy done(&d, &TDownloader::Done);
    QVERIFY(d.Start());
    QTRY_VERIFY(progress.size() > 0 && progress.last().at(0).toLongLong() > 0);
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"));
    QVERIFY(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);

    // The click cancels at once, with no wait.
    QCOMPARE(cancelled.size(), 1);
    QVERIFY(!d.IsRunning());
    QVERIFY(!dialog->isVisible());
    // Done never fires after a cancel.
    QCOMPARE(done.size(), 0);
    // No partial file is left behind.
    QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void tst_DownloadProgressDialog::showsRateAndTimes()
{
    // The clock is the test's: 1 MiB of 4 MiB after two seconds is 512 KB/s and six seconds left.
    TLocalHttpServer server;
    TLocalHttpRoute route;
    route.Body = "x";
    // One byte held back for 5 s keeps the download running while the test emits progress itself.
    route.DelayMs = 5000; // keeps the download running while the test feeds progress itself
    server.setRoute(QStringLiteral("/f"), route);
    QTemporaryDir dir;
    QWidget window;
    TDownloader d(server.url(QStringLiteral("/f")), dir.path(), QStringLiteral("f"));
    TDownloadProgressDialog* dialog = TDownloadProgressDialog::Attach(&d, &window);
    qint64 now = 100000;
    // The clock reads now, so the start time taken at Start is 100000.
    dialog->SetClock([&now] { return now; });

    QVERIFY(d.Start());
    // Before any progress, time left is unknown.
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lbTimeLeft"))->text(), QStringLiteral("--:--"));
    now += 2000;
    emit d.Progress(1024 * 1024, 4 * 1024 * 1024);
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lbRate"))->text(), QStringLiteral("512.0 KB/s"));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lbTimeLeft"))->text(), QStringLiteral("0:06"));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lbElapsed"))->text(), QStringLiteral("0:02"));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lbSize"))->text(), QStringLiteral("1.0 MB of 4.0 MB"));
    // A quarter of the way shows as 250 on the bar.
    QCOMPARE(dialog->findChild<QProgressBar*>(QStringLiteral("pbDownload"))->value(), 250);

    // A stalled transfer: elapsed time goes on, the rate falls.
    now += 62000;
    // Refresh recomputes the labels from the clock without a new Progress signal.
    dialog->Refresh();
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lbElapsed"))->text(), QStringLiteral("1:04"));
    QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("lbRate"))->text(), QStringLiteral("16.0 KB/s"));
    d.Cancel();
    QVERIFY(!dialog->isVisible());
}

void tst_DownloadProgressDialog::goesWithItsDownloader()
{
    QWidget window;
    // Never started, so no connection to this address is made.
    auto* d = new TDownloader(QUrl(QStringLiteral("http://127.0.0.1:1/x")), QDir::tempPath(), QStringLiteral("x"));
    QPointer<TDownloadProgressDialog> dialog = TDownloadProgressDialog::Attach(d, &window);
    delete d;
    // The dialog may go on a later pass of the event loop, hence the retry.
    QTRY_VERIFY(dialog.isNull());
}

QTEST_MAIN(tst_DownloadProgressDialog)
#include "tst_downloadprogressdialog.moc"
