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

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

struct Request {
    DesktopServices::Action action;
    QString target;
};

class TstLinks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("VelmoWiFiTools"));
        DesktopServices::SetHook([this](DesktopServices::Action a, const QString& t) { FRequests.append({a, t}); });
        TDvMessageBox::SetResponder([this](const TDvShownMessage& m) {
            FBoxes.append(m);
            return QMessageBox::Ok;
        });
        TDvAppSettings s;
        s.SaveRegINI(QStringLiteral("UpdateServer"), TLocalHttpServer::unreachableUrl().toString(QUrl::RemovePath));
        s.SaveRegINI(QStringLiteral("DownloadServer"), FServer.url(QString()).toString());
        s.SaveRegINI(QStringLiteral("HomePage"), "https://home.example.invalid/");
    }

    void init()
    {
        FRequests.clear();
        FBoxes.clear();
        CreateApplicationForms();
    }

    void cleanup() { DestroyApplicationForms(); }

    void driverDownload_data()
    {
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
        const QByteArray body = QByteArray("PK\x03\x04 driver ") + file.toLatin1() + QByteArray(70000, 'd');
        FServer.setRoute(QStringLiteral("/download/") + file, 200, body, "application/zip");
        Form1->Downloaddrivers1->trigger();
        QTest::mouseClick(Form1->findChild<QPushButton*>(button), Qt::LeftButton);
        QTRY_COMPARE(FRequests.size(), 1);
        const QString path = Form1->WorkDir + file;
        QCOMPARE(FRequests.first().action, DesktopServices::Action::ShowInFileManager);
        QCOMPARE(FRequests.first().target, path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), body);
    }

    void driverMissingOnServerOpensNothing()
    {
        FServer.removeRoute(QStringLiteral("/download/CH341SER.zip"));
        QFile::remove(Form1->WorkDir + QStringLiteral("CH341SER.zip"));
        QTest::mouseClick(Form1->btnCH340Drv, Qt::LeftButton);
        QTRY_VERIFY(FServer.requestCount() > 0 && !Form1->WebCopy2->IsRunning());
        QTest::qWait(50);
        QVERIFY(FRequests.isEmpty());
        QVERIFY(!QFile::exists(Form1->WorkDir + QStringLiteral("CH341SER.zip")));
        QVERIFY(Form1->Memo1->toPlainText().contains(QStringLiteral("ERROR! Not found on the download server: ")
                                                     + FServer.url(QStringLiteral("/download/CH341SER.zip")).toString()));
    }

    void helpFilesAreWrittenAndOpened_data()
    {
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
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("stale");
        old.close();
        auto* pic = Form1->findChild<QLabel*>(picture);
        for (int click = 1; click <= 2; ++click) {
            QTest::mouseClick(pic, Qt::LeftButton);
            QCOMPARE(FRequests.size(), click);
            QCOMPARE(FRequests.last().action, DesktopServices::Action::OpenFile);
            QCOMPARE(FRequests.last().target, path);
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray content = f.readAll();
        QVERIFY(content.startsWith(magic));
        QVERIFY(content.size() > 1000);
        QVERIFY(FBoxes.isEmpty());
    }

    void unwritableHelpFileIsReported()
    {
        // A folder stands where the file should go: the store's error is shown, nothing opened.
        QFile::remove(Form1->WorkDir + QStringLiteral("VELMO WIFI ESP-FW.pdf"));
        QVERIFY(QDir().mkpath(Form1->WorkDir + QStringLiteral("VELMO WIFI ESP-FW.pdf/x")));
        QTest::mouseClick(Form1->imgPDF, Qt::LeftButton);
        QCOMPARE(FBoxes.size(), 1);
        QCOMPARE(FBoxes.first().caption, QStringLiteral(" BŁĄD !"));
        QVERIFY(!FBoxes.first().text.isEmpty());
        QVERIFY(FRequests.isEmpty());
        QDir(Form1->WorkDir + QStringLiteral("VELMO WIFI ESP-FW.pdf")).removeRecursively();
    }

    void homePageLinks()
    {
        QTest::mouseClick(Form1->imgVelmoLOGO, Qt::LeftButton);
        QTest::mouseClick(Form1->lbVelmoWeb, Qt::LeftButton);
        QCOMPARE(FRequests.size(), 2);
        for (const Request& r : FRequests) {
            QCOMPARE(r.action, DesktopServices::Action::OpenUrl);
            QCOMPARE(r.target, QStringLiteral("https://home.example.invalid/"));
        }
        QCOMPARE(Form1->lbVelmoWeb->text(), QStringLiteral("home.example.invalid"));
    }

    void pointerFeedback()
    {
        Form1->show();
        QLabel* logo = Form1->imgVelmoLOGO;
        const QPoint at = logo->pos();
        QTest::mousePress(logo, Qt::LeftButton);
        QCOMPARE(logo->pos(), at + QPoint(1, 1));
        QTest::mouseRelease(logo, Qt::LeftButton);
        QCOMPARE(logo->pos(), at);

        QLabel* web = Form1->lbVelmoWeb;
        const QPoint webAt = web->pos();
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(web, &enter);
        QVERIFY(web->font().bold() && web->font().underline());
        QCOMPARE(web->pos(), webAt - QPoint(5, 0));
        QVERIFY(web->styleSheet().contains(QStringLiteral("#00FFFF")));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(web, &leave);
        QVERIFY(!web->font().bold() && !web->font().underline());
        QCOMPARE(web->pos(), webAt);
        QVERIFY(web->styleSheet().contains(QStringLiteral("#FFFFFF")));

        QCoreApplication::sendEvent(Form1->lbPythonInstall, &enter);
        QVERIFY(Form1->lbPythonInstall->font().underline());
        QCoreApplication::sendEvent(Form1->lbPythonInstall, &leave);
        QVERIFY(!Form1->lbPythonInstall->font().underline());
    }

private:
    TLocalHttpServer FServer;
    QList<Request> FRequests;
    QList<TDvShownMessage> FBoxes;
};

QTEST_MAIN(TstLinks)
#include "tst_links.moc"
