// "Use Velmo WiFi Firmware" as a user meets it: tick the box, double-click a version in the
// catalogue dialog, WRITE the prepared firmware to the flasher stand-in's virtual chip.
#include "DvAppSettings.h"
#include "EspStandin.h"
#include "FirmwareArchive.h"
#include "FirmwareCatalogue.h"
#include "LocalHttpServer.h"
#include "LogConsole.h"
#include "PortComboBox.h"
#include "TestEnv.h"
#include "TestFiles.h"
#include "Unit1.h"
#include "WindowFixture.h"
#include "frmFirmwareSelectU.h"
#include "mxStorage.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace TestFiles;

namespace {
const QString kArchives = QStringLiteral("/download/velmo_wifi_firmware/");
}

class TstCatalogue : public QObject
{
    Q_OBJECT
    TWindowFixture FWin;
    QTemporaryDir FState;
    std::unique_ptr<TLocalHttpServer> FServer;

    TForm1* createWindow()
    {
        TDvAppSettings().SaveRegINI(QStringLiteral("DownloadServer"), FServer->url("/").toString(QUrl::RemovePath));
        TForm1* f = FWin.create();
        // The maker's built-in image: a synthetic one of our own (the build carries the rest).
        TmxStoredItem* item = f->mxStorage1->StoredItems().Add();
        item->SetName(QStringLiteral("~DF38BH9B04E0G83F09794.TMP"));
        item->LoadFromFile(FState.filePath(QStringLiteral("~DF38BH9B04E0G83F09794.TMP")));
        f->PageControl->setCurrentIndex(1);
        return f;
    }

    // Double-clicks the row of a version where the user sees it.
    static bool doubleClickVersion(const QString& version)
    {
        QTreeWidget* list = frmFirmwareSelect->ListView1;
        if (!list->isVisible())
            return false;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list->topLevelItem(i);
            if (item->text(2) != version)
                continue;
            const QPoint at = list->visualItemRect(item).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            return true;
        }
        return false;
    }

    static bool consoleHas(const TForm1* f, const QString& line)
    {
        return TWindowFixture::consoleLines(f).contains(line);
    }

private slots:
    void initTestCase()
    {
        TestEnv::preferTestPrograms();
        qputenv(EspStandin::kStateDirVar, FState.filePath(QStringLiteral("flash")).toLocal8Bit());
        qputenv(EspStandin::kDelayVar, "0");
        QVERIFY(writeFile(FState.filePath("~DF38BH9B04E0G83F09794.TMP"), randomBytes(3000, 3)));
    }

    void init()
    {
        FServer = std::make_unique<TLocalHttpServer>();
        FServer->setRoute(TFirmwareCatalogue::ListPath(), 200,
                          "2023-11-02 10:15 | 1.7 | Fixes | yes\r\n2023-12-01 | 1.8\r\n\r\n");
        FServer->setRoute(kArchives + "user_1_7.zip", 200, FirmwareArchive::make("1.7"));
    }

    void cleanup()
    {
        FWin.destroy();
        FServer.reset();
        QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/secure.txt"));
    }

    void chooseAVersionThenWriteIt()
    {
        TForm1* f = createWindow();
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QVERIFY(frmFirmwareSelect->isVisible());
        QVERIFY(!f->btnImport->isEnabled());
        QTRY_VERIFY(frmFirmwareSelect->ListView1->isVisible());
        QTreeWidget* list = frmFirmwareSelect->ListView1;
        QCOMPARE(list->topLevelItemCount(), 3);
        QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("2023-11-02 10:15"));
        QCOMPARE(list->topLevelItem(0)->text(4), QStringLiteral("yes"));
        QCOMPARE(list->topLevelItem(1)->text(3), QString());

        QVERIFY(doubleClickVersion(QStringLiteral("1.7")));
        QCOMPARE(frmFirmwareSelect->windowTitle(), QStringLiteral("Velmo WiFi Firmware selected: 1.7"));
        QVERIFY(!f->btnStartUpload->isEnabled());
        QCOMPARE(frmFirmwareSelect->RowStateImage(0), TFirmwareCatalogue::kImageFetching);
        // A second double click while this one is fetched changes nothing.
        QVERIFY(doubleClickVersion(QStringLiteral("1.8")));
        QTRY_VERIFY_WITH_TIMEOUT(consoleHas(f, QStringLiteral("Firmware ready to use")), 10000);
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Firmware ready to use")), ConsoleColor::Green);
        QCOMPARE(FServer->requests().last().Path, kArchives + "user_1_7.zip");
        QVERIFY(!consoleHas(f, QStringLiteral("Downloading \"user_1_8.zip\", wait... ")));
        QCOMPARE(frmFirmwareSelect->RowStateImage(0), TFirmwareCatalogue::kImagePrepared);
        QVERIFY(f->lbVelmoFW->isVisible());
        QCOMPARE(f->lbVelmoFW->text(), QStringLiteral("ver:1.7"));
        QVERIFY(f->btnStartUpload->isEnabled());
        QVERIFY(!QApplication::overrideCursor());

        const QString port = QStringLiteral("/dev/ttyUSB7");
        f->cbUploadPort->setEditText(port);
        CLICK_VISIBLE(f->btnStartUpload);
        QVERIFY(consoleHas(f, QStringLiteral("Writing FLASH from \"user1_(ver:1.7)_.sbin\", please wait... ")));
        QTRY_VERIFY_WITH_TIMEOUT(consoleHas(f, QStringLiteral("FLASH uploaded successfully ")), 20000);
        const QByteArray user1 = FirmwareArchive::image(1, QStringLiteral("1.7"));
        QCOMPARE(EspStandin::flashContents(port).mid(0x1000, user1.size()), user1);
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    void untickingDuringTheDownload()
    {
        TLocalHttpRoute slow;
        slow.Body = FirmwareArchive::make("1.7");
        slow.DelayMs = 500;
        FServer->setRoute(kArchives + "user_1_7.zip", slow);
        TForm1* f = createWindow();
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QTRY_VERIFY(frmFirmwareSelect->ListView1->isVisible());
        QVERIFY(doubleClickVersion(QStringLiteral("1.7")));
        QVERIFY(FServer->waitForRequests(2));
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QVERIFY(!f->cbxUseVelmoFirmware->isChecked());
        QVERIFY(!frmFirmwareSelect->isVisible());
        QTRY_VERIFY(f->btnStartUpload->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QTest::qWait(700);
        QVERIFY(!consoleHas(f, QStringLiteral("Firmware ready to use")));
        QVERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("not prepared")));
        QVERIFY(f->Catalogue->Prepared()->IsEmpty());
        QVERIFY(!f->lbVelmoFW->isVisible());
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    void closingTheDialogDropsThePreparedFirmware()
    {
        TForm1* f = createWindow();
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QTRY_VERIFY(frmFirmwareSelect->ListView1->isVisible());
        QVERIFY(doubleClickVersion(QStringLiteral("1.7")));
        QTRY_VERIFY_WITH_TIMEOUT(consoleHas(f, QStringLiteral("Firmware ready to use")), 10000);
        frmFirmwareSelect->close();
        QVERIFY(!f->cbxUseVelmoFirmware->isChecked());
        QVERIFY(f->Catalogue->Prepared()->IsEmpty());
        QVERIFY(!f->lbVelmoFW->isVisible());
        QVERIFY(f->btnImport->isEnabled());
    }

    void serviceModeUnticksAtOnce()
    {
        QFile marker(QCoreApplication::applicationDirPath() + QStringLiteral("/secure.txt"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("enable protection\n");
        marker.close();
        TForm1* f = createWindow();
        QVERIFY(f->btnACT->isVisible());
        const int before = FServer->requestCount();
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QVERIFY(!f->cbxUseVelmoFirmware->isChecked());
        QVERIFY(!frmFirmwareSelect->isVisible());
        QTest::qWait(200);
        QCOMPARE(FServer->requestCount(), before);
    }

    void serviceGestureUnticksTheBox()
    {
        // Unlocking the service buttons with the box ticked unticks it and drops the catalogue;
        // locking them again gives the box back its normal behaviour.
        TForm1* f = createWindow();
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QVERIFY(frmFirmwareSelect->isVisible());
        QVERIFY(f->Catalogue->Use());
        FWin.setTextAnswer(QStringLiteral("vomar"));
        const auto gesture = [f] {
            QVERIFY(f->Image3->isVisible());
            QTest::mousePress(f->Image3, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, QPoint(10, 10));
            QTest::mouseRelease(f->Image3, Qt::RightButton, Qt::ControlModifier | Qt::AltModifier, QPoint(10, 10));
        };
        TEST_STEP(gesture());
        QVERIFY(f->btnACT->isVisible());
        QVERIFY(!f->cbxUseVelmoFirmware->isChecked());
        QVERIFY(!frmFirmwareSelect->isVisible());
        QVERIFY(!f->Catalogue->Use());
        QVERIFY(f->pnlUseVelmoFirmware->styleSheet().contains(QStringLiteral("#FFFFFF")));
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QVERIFY(!f->cbxUseVelmoFirmware->isChecked());

        TEST_STEP(gesture());
        QVERIFY(f->btnACT->isHidden());
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QVERIFY(f->cbxUseVelmoFirmware->isChecked());
        QVERIFY(frmFirmwareSelect->isVisible());
        QVERIFY(f->Catalogue->Use());
    }
};

QTEST_MAIN(TstCatalogue)
#include "tst_catalogue.moc"
