// The " FOTA" page in the real window: server start and stop, autostart, the page rule, and a
// whole update of a simulated module over UDP on 127.0.0.1.
#include "AppForms.h"
#include "DvAppSettings.h"
#include "DvGauge.h"
#include "DvMessageBox.h"
#include "FotaTransfer.h"
#include "LocalHttpServer.h"
#include "LogConsole.h"
#include "ModuleSimulator.h"
#include "StatusBarPanel.h"
#include "TestFiles.h"
#include "Unit1.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QUdpSocket>

namespace {

quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

bool portFree(quint16 port)
{
    QUdpSocket s;
    return s.bind(QHostAddress::LocalHost, port);
}

}

class TstFotaPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("VelmoWiFiTools"));
        TDvAppSettings().SaveRegINI(QStringLiteral("UpdateServer"),
                                    TLocalHttpServer::unreachableUrl().toString(QUrl::RemovePath));
        TDvMessageBox::SetResponder([this](const TDvShownMessage& m) {
            FBoxes << m;
            return QMessageBox::Ok;
        });
    }

    void init()
    {
        FBoxes.clear();
        FPort = freeUdpPort();
        TDvAppSettings().SaveRegINI(QStringLiteral("SrvLocalPort"), QString::number(FPort));
    }

    void cleanup() { DestroyApplicationForms(); }

    void addressList()
    {
        CreateApplicationForms();
        QComboBox* box = Form1->ComboBox1;
        QVERIFY(box->count() >= 2);
        QCOMPARE(box->itemText(0), QStringLiteral("0.0.0.0"));
        QCOMPARE(box->itemText(1), QStringLiteral("127.0.0.1"));
        QVERIFY(!box->currentText().isEmpty());
    }

    void autostart_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("started");
        QTest::newRow("page 0") << 0 << true;
        QTest::newRow("page 1") << 1 << false;
    }
    void autostart()
    {
        QFETCH(int, page);
        QFETCH(bool, started);
        TDvAppSettings s;
        s.SaveRegINI(QStringLiteral("autostart"), true);
        s.SaveRegINI(QStringLiteral("act_page_idx"), page);
        CreateApplicationForms();
        Form1->ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        if (started)
            QTRY_COMPARE(Form1->StatusPanel(0)->Text(), QStringLiteral("STARTED"));
        else
            QTest::qWait(100);
        QCOMPARE(Form1->Fota->FotaServerRunning(), started);
        QCOMPARE(portFree(FPort), !started);
        s.SaveRegINI(QStringLiteral("autostart"), false);
        s.SaveRegINI(QStringLiteral("act_page_idx"), 0);
    }

    void startStopAndThePageRule()
    {
        CreateApplicationForms();
        TForm1* f = Form1;
        f->ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
        f->btnSrvStart->click();
        QTRY_COMPARE(f->StatusPanel(0)->Text(), QStringLiteral("STARTED"));
        QCOMPARE(f->btnSrvStart->text(), QStringLiteral("STOP"));
        QVERIFY(!f->ComboBox1->isEnabled() && !f->edLocalRxPort->isEnabled());
        QVERIFY(!f->Image1->isHidden() && f->Image0->isHidden());
        QVERIFY(f->pnlLED->styleSheet().contains(QStringLiteral("#00ff00")));
        QVERIFY(!portFree(FPort));

        // switching to the RS232 page stops the server
        f->PageControl->setCurrentIndex(1);
        QTRY_COMPARE(f->StatusPanel(0)->Text(), QStringLiteral("stopped"));
        QCOMPARE(f->btnSrvStart->text(), QStringLiteral("START"));
        QVERIFY(f->ComboBox1->isEnabled() && f->edLocalRxPort->isEnabled());
        QVERIFY(f->Image1->isHidden() && !f->Image0->isHidden());
        QVERIFY(portFree(FPort));

        // closing the window stops a running server as well
        f->PageControl->setCurrentIndex(0);
        f->btnSrvStart->click();
        QTRY_VERIFY(!portFree(FPort));
        f->close();
        QVERIFY(portFree(FPort));
    }

    void portInUseClimbsToTheNextPort()
    {
        QUdpSocket squatter;
        QVERIFY(squatter.bind(QHostAddress::LocalHost, FPort));
        CreateApplicationForms();
        Form1->ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
        Form1->btnSrvStart->click();
        QTRY_COMPARE(Form1->StatusPanel(0)->Text(), QStringLiteral("STARTED"));
        QVERIFY(Form1->edLocalRxPort->text().toUInt() > FPort);
        QVERIFY(FBoxes.isEmpty());
    }

    void wholeUpdateOfASimulatedModule()
    {
        CreateApplicationForms();
        TForm1* f = Form1;
        const QByteArray image = TestFiles::randomBytes(5000, 11);
        QVERIFY(TestFiles::writeFile(f->FwDir + QStringLiteral("user1.bin"), image));
        QVERIFY(TestFiles::writeFile(f->FwDir + QStringLiteral("user2.bin"), TestFiles::randomBytes(3000, 12)));

        TModuleSimulator module;
        QVERIFY(module.start());
        f->ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
        f->edIP->setText(QStringLiteral("127.0.0.1"));
        f->edPort->setText(QString::number(module.dataPort()));
        module.setProgramAddress(QHostAddress::LocalHost, FPort);
        f->btnSrvStart->click();
        QTRY_COMPARE(f->StatusPanel(0)->Text(), QStringLiteral("STARTED"));
        f->Fota->SetFotaModuleReady(true);
        QVERIFY(f->btnUpload->isEnabled());

        f->btnUpload->click();
        QTRY_VERIFY_WITH_TIMEOUT(module.imageComplete(), 10000);
        QCOMPARE(module.announcedSectors(), 2);
        QCOMPARE(module.receivedImage().left(image.size()), image);
        QCOMPARE(module.receivedImage().mid(image.size()), QByteArray(8192 - image.size(), '\0'));
        QVERIFY2(module.errors().isEmpty(), qPrintable(module.errors().join(QLatin1Char('\n'))));
        QTRY_VERIFY_WITH_TIMEOUT(f->Memo1->toPlainText().contains(QStringLiteral("ESP8266 started as: user")), 10000);
        QVERIFY(f->Memo1->toPlainText().contains(QStringLiteral("All data sent.")));
        QCOMPARE(f->bar->value(), f->bar->maximum());
    }

    void binFolderIsChosenThroughTheDialog()
    {
        CreateApplicationForms();
        QStringList asked;
        const QString folder = QDir::tempPath();
        TDvMessageBox::SetFolderResponder([&](const QString& caption, const QString&) {
            asked << caption;
            return folder;
        });
        Form1->btnSearchBinFolder->click();
        TDvMessageBox::SetFolderResponder({});
        QCOMPARE(asked, QStringList{"Search folder"});
        QCOMPARE(Form1->edBinFolder->text(), folder);
        QCOMPARE(TDvAppSettings().ReadRegINI(QStringLiteral("user_bin_folder"), ""), folder);
    }

private:
    QList<TDvShownMessage> FBoxes;
    quint16 FPort = 0;
};

QTEST_MAIN(TstFotaPage)
#include "tst_fotapage.moc"
