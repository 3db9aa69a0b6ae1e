// Driver downloads, the help file and manual, the home page links and their pointer feedback,
// in the real main window against a local HTTP server.
#include "AppForms.h"
#include "DesktopServices.h"
#include "Downloader.h"
#include "DvAppSettings.h"
#include "DvMessageBox.h"
#include "LocalHttpServer.h"
#include "LogConsole.h"
#include "Unit1.h"
#include "WindowFixture.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using Request = TWindowFixture::Request;

// Each test gets a freshly built main window from init, and cleanup fails the test if a message
// box was shown and not taken by the test itself. FServer is declared before FWin, so it is
// constructed first and destroyed last, and it stays up for the whole run. That keeps the
// DownloadServer setting written once in initTestCase pointing at a live server.
class TstLinks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The fixture's home page stands; downloads come from this test's server.
        TDvAppSettings().SaveRegINI(QStringLiteral("DownloadServer"), FServer.url(QString()).toString());
    }

    void init()
    {
        FWin.create();
        // Requests the window may make while it is being built are dropped, so the size checks
        // below count only what the test's own clicks caused.
        FWin.clearRequests();
    }

    void cleanup()
    {
        // The window is destroyed before the messages are taken, so boxes raised while it goes
        // away are caught too.
        FWin.destroy();
        // Boxes that a test expects it takes itself; no other one may have been shown.
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    void driverDownload_data()
    {
        // One row per driver button: the button's objectName and the archive that button fetches
        // from the server.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("file");
        QTest::newRow("CH34x") << "btnCH340Drv" << "CH341SER.zip";
        QTest::newRow("FT232R") << "btnFT232Drv" << "FT232R_DRV_Setup.zip";
        QTest::newRow("CP210x") << "btnCP210xDrv" << "CP210x_Universal_Windows_Driver.zip";
    }
    void driverDownload()
    {
        QFETCH(QString, button);
        QFETCH(QString, file);
        // The body is padded with 70000 bytes, so the byte-for-byte compare at 369 checks a
        // download much larger than a short reply.
        const QByteArray body = QByteArray("PK\x03\x04 driver ") + file.toLatin1() + QByteArray(70000, 'd');
        FServer.setRoute(QStringLiteral("/download/") + file, 200, body, "application/zip");
        // The driver buttons are only shown after this menu action, and the click below needs them
        // visible.
        TRIGGER_VISIBLE(Form1->Downloaddrivers1);
        CLICK_VISIBLE(Form1->findChild<QPushButton*>(button));
        // The download runs asynchronously; its end is marked by the one desktop request it makes.
        QTRY_COMPARE(FWin.requests().size(), 1);
        const QString path = Form1->WorkDir + file;
        // Success is reported by revealing the saved archive, WorkDir + file, in the file manager.
        QCOMPARE(FWin.requests().first().action, DesktopServices::Action::ShowInFileManager);
        QCOMPARE(FWin.requests().first().target, path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), body);
    }

    void driverMissingOnServerOpensNothing()
    {
        // With no route for the archive, the server has no file to give, and the window must
        // neither open nor keep anything.
        FServer.removeRoute(QStringLiteral("/download/CH341SER.zip"));
        // Removes any copy left by driverDownload, so the exists check at 381 proves that no
        // partial file was written.
        QFile::remove(Form1->WorkDir + QStringLiteral("CH341SER.zip"));
        TRIGGER_VISIBLE(Form1->Downloaddrivers1);
        CLICK_VISIBLE(Form1->btnCH340Drv);
        // Waits until the server has been asked and the copier has finished, so the checks below
        // see the end state.
        QTRY_VERIFY(FServer.requestCount() > 0 && !Form1->WebCopy2->IsRunning());
        // A short extra wait gives a late desktop request time to arrive before the empty check.
        QTest::qWait(50);
        QVERIFY(FWin.requests().isEmpty());
        QVERIFY(!QFile::exists(Form1->WorkDir + QStringLiteral("CH341SER.zip")));
        QVERIFY(Form1->Memo1->toPlainText().contains(QStringLiteral("ERROR! Not found on the download server: ")
                                                     + FServer.url(QStringLiteral("/download/CH341SER.zip")).toString()));
    }

    void helpFilesAreWrittenAndOpened_data()
    {
        // Rows give the clickable picture's objectName, the file it writes to WorkDir, and the
        // leading bytes that file must start with.
        QTest::addColumn<QString>("picture");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("chm") << "imgWinHELP" << "VELMO WIFI ESP-FW.chm" << QByteArray("ITSF");
        QTest::newRow("pdf") << "imgPDF" << "VELMO WIFI ESP-FW.pdf" << QByteArray("%PDF");
    }
    void helpFilesAreWrittenAndOpened()
    {
        QFETCH(QString, picture);
        QFETCH(QString, file);
        QFETCH(QByteArray, magic);
        const QString path = Form1->WorkDir + file;
        // an older copy is replaced
        QFile old(path);
        // A small stale file is written first. The later checks for the expected leading bytes and
        // a size over 1000 prove that it was overwritten.
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("stale");
        old.close();
        auto* pic = Form1->findChild<QLabel*>(picture);
        // Switches to page 2 so the pictures are visible for the click.
        Form1->PageControl->setCurrentIndex(2);
        // Two clicks: each one must rewrite the file and add exactly one OpenFile request for the
        // same path, so the second click is not skipped just because the file already exists.
        for (int click = 1; click <= 2; ++click) {
            CLICK_VISIBLE(pic);
            QCOMPARE(FWin.requests().size(), click);
            QCOMPARE(FWin.requests().last().action, DesktopServices::Action::OpenFile);
            QCOMPARE(FWin.requests().last().target, path);
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        QVERIFY(content.startsWith(magic));
        QVERIFY(content.size() > 1000);
    }

    void unwritableHelpFileIsReported()
    {
        // A folder stands where the file should go: the store's error is shown, nothing opened.
        QFile::remove(Form1->WorkDir + QStringLiteral("VELMO WIFI ESP-FW.pdf"));
        // mkpath makes a directory with the PDF's name, plus a child inside it, so writing the
        // file at that path has to fail.
        QVERIFY(QDir().mkpath(Form1->WorkDir + QStringLiteral("VELMO WIFI ESP-FW.pdf/x")));
        Form1->PageControl->setCurrentIndex(2);
        CLICK_VISIBLE(Form1->imgPDF);
        // Exactly one box, carrying the error caption and naming the file that could not be
        // written.
        QCOMPARE(FWin.messages().size(), 1);
        QCOMPARE(FWin.messages().first().caption, QStringLiteral(" BŁĄD !"));
        QVERIFY(FWin.messages().first().text.contains(QStringLiteral("VELMO WIFI ESP-FW.pdf")));
        // Taking the box here keeps cleanup's empty-message check from failing.
        FWin.takeMessages();
        QVERIFY(FWin.requests().isEmpty());
        // Removes the directory so later tests and later runs can write the PDF again.
        QDir(Form1->WorkDir + QStringLiteral("VELMO WIFI ESP-FW.pdf")).removeRecursively();
    }

    void homePageLinks()
    {
        // The logo and the web label both open the same home page, while the label's text shows
        // only the host name.
        CLICK_VISIBLE(Form1->imgVelmoLOGO);
        CLICK_VISIBLE(Form1->lbVelmoWeb);
        QCOMPARE(FWin.requests().size(), 2);
        for (const Request& r : FWin.requests()) {
            QCOMPARE(r.action, DesktopServices::Action::OpenUrl);
            QCOMPARE(r.target, QStringLiteral("https://home.example.invalid/"));
        }
        QCOMPARE(Form1->lbVelmoWeb->text(), QStringLiteral("home.example.invalid"));
    }

    void pointerFeedback()
    {
        QLabel* logo = Form1->imgVelmoLOGO;
        const QPoint at = logo->pos();
        // Pressing the logo nudges it by (1,1) and releasing moves it back. The position compares
        // prove that both steps happen.
        QTest::mousePress(logo, Qt::LeftButton);
        QCOMPARE(logo->pos(), at + QPoint(1, 1));
        QTest::mouseRelease(logo, Qt::LeftButton);
        QCOMPARE(logo->pos(), at);

        QLabel* web = Form1->lbVelmoWeb;
        const QPoint webAt = web->pos();
        // The enter and leave events are built by hand and sent synchronously, so no real pointer
        // is needed. The same two event objects are reused for the Python label.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(web, &enter);
        QVERIFY(web->font().bold() && web->font().underline());
        // Hovering makes the web label bold and underlined, shifts it 5 px left and changes its
        // style colour. Leaving undoes each of these.
        QCOMPARE(web->pos(), webAt - QPoint(5, 0));
        QVERIFY(web->styleSheet().contains(QStringLiteral("#00FFFF")));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(web, &leave);
        QVERIFY(!web->font().bold() && !web->font().underline());
        QCOMPARE(web->pos(), webAt);
        QVERIFY(web->styleSheet().contains(QStringLiteral("#FFFFFF")));

        // The Python label is hidden until this action shows it; hover feedback on it is only the
        // underline.
        TRIGGER_VISIBLE(Form1->DownloadPython1);
        QVERIFY(Form1->lbPythonInstall->isVisible());
        QCoreApplication::sendEvent(Form1->lbPythonInstall, &enter);
        QVERIFY(Form1->lbPythonInstall->font().underline());
        QCoreApplication::sendEvent(Form1->lbPythonInstall, &leave);
        QVERIFY(!Form1->lbPythonInstall->font().underline());
    }

private:
    TLocalHttpServer FServer;
    TWindowFixture FWin;
};

QTEST_MAIN(TstLinks)
#include "tst_links.moc"
