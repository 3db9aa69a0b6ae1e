// The link controls of the " FOTA" page and the module list, driven as a user would. The module
// search runs on the private LAN of module-lan.sh, each module in its own namespace.
#include "CheckWiFiThreadU.h"
#include "DvAppSettings.h"
#include "DvBootLoad.h"
#include "FotaTransfer.h"
#include "LanModules.h"
#include "StatusBarPanel.h"
#include "TestFiles.h"
#include "Unit1.h"
#include "WindowFixture.h"
#include "frmWiFiListU.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

class TstLinkPage : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void localIpNeeded();
    void searchConnectAndUpdate();
    void transferHoldsTheLink();
    void walkThroughWithTheSimulatorsDefaults();
    void closeWaitsForTheSearch();

private:
    bool lan();
    // Double-clicks the list item with this address, as a user would; false when it is not there.
    bool pick(const QString& ip);
    // Which of the page's controls that could take the module away are disabled.
    static QStringList heldOff(const TForm1* f);
    const QStringList kAllHeldOff{"btnUpload", "btnPrepareFota", "AdvGlowButton3", "btnWiFiStart", "btnSrvStart"};
    TWindowFixture FWin;
    TLanModules FModules;
};

void TstLinkPage::cleanup()
{
    FWin.destroy();
    FModules.stopAll();
    QTRY_COMPARE_WITH_TIMEOUT(TCheckWiFi::Running(), 0, 10000);
}

bool TstLinkPage::lan()
{
    const QString why = TLanModules::unavailable();
    if (why.isEmpty())
        return true;
    QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
    return false;
}

bool TstLinkPage::pick(const QString& ip)
{
    QTreeWidget* list = frmWiFiList->ListView1;
    if (!frmWiFiList->isVisible() || !list->isVisible())
        return false;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = list->topLevelItem(i);
        if (it->text(1) != ip)
            continue;
        const QPoint at = list->visualItemRect(it).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        return true;
    }
    return false;
}

QStringList TstLinkPage::heldOff(const TForm1* f)
{
    QStringList l;
    for (const QWidget* w : {static_cast<QWidget*>(f->btnUpload), static_cast<QWidget*>(f->btnPrepareFota),
                             static_cast<QWidget*>(f->AdvGlowButton3), static_cast<QWidget*>(f->btnWiFiStart),
                             static_cast<QWidget*>(f->btnSrvStart)})
        if (!w->isEnabled())
            l << w->objectName();
    return l;
}

void TstLinkPage::localIpNeeded()
{
    TForm1* f = FWin.create();
    f->ComboBox1->setEditText(QStringLiteral("   "));
    CLICK_VISIBLE(f->btnWiFiStart);
    QCOMPARE(FWin.takeMessages(), QStringList{" BŁĄD !: Local IP nedded ! "});
    QCOMPARE(f->btnWiFiStart->text(), QStringLiteral("START"));
}

void TstLinkPage::searchConnectAndUpdate()
{
    if (!lan())
        return;
    QVERIFY(FModules.start(1, "esp"));
    QVERIFY(FModules.start(2, "generic"));
    TForm1* f = FWin.create();
    QVERIFY(TestFiles::writeFile(f->FwDir + QStringLiteral("user1.bin"), TestFiles::randomBytes(5000, 7)));
    QVERIFY(TestFiles::writeFile(f->FwDir + QStringLiteral("user2.bin"), TestFiles::randomBytes(3000, 8)));
    f->ComboBox1->setEditText(QStringLiteral("0.0.0.0"));

    CLICK_VISIBLE(f->AdvGlowButton3);
    QVERIFY(frmWiFiList->isVisible());
    QVERIFY(frmWiFiList->pbar->isVisible());
    QCOMPARE(f->StatusPanel(0)->Text(), QStringLiteral("WiFi search..."));
    QVERIFY(!f->AdvGlowButton3->isEnabled()); // one search at a time
    QTRY_COMPARE_WITH_TIMEOUT(f->StatusPanel(0)->Text(), QStringLiteral("WiFi found: 2"), 10000);
    QTRY_VERIFY(f->AdvGlowButton3->isEnabled());
    QVERIFY(!f->pbar1->isVisible());
    QTreeWidget* list = frmWiFiList->ListView1;
    QVERIFY(list->isVisible());
    QCOMPARE(list->topLevelItemCount(), 2);
    QCOMPARE(list->topLevelItem(0)->text(1), QStringLiteral("10.77.0.11"));
    QCOMPARE(list->topLevelItem(0)->text(3), QStringLiteral("ESP-1"));
    QCOMPARE(list->topLevelItem(1)->text(3), QStringLiteral("GENERIC-2"));
    QCOMPARE(TfrmWiFiList::ItemState(list->topLevelItem(0)), 0);
    QVERIFY(!f->btnUpload->isEnabled());

    // the ESP module: connected, but no UPLOAD while the server is stopped
    QVERIFY(pick(QStringLiteral("10.77.0.11")));
    QTRY_COMPARE_WITH_TIMEOUT(f->StatusPanel(0)->Text(), QStringLiteral("WiFi Connected"), 10000);
    QCOMPARE(f->edIP->text(), QStringLiteral("10.77.0.11"));
    QCOMPARE(f->edPort->text(), QStringLiteral("3333"));
    QCOMPARE(f->lbModuleName->text(), QStringLiteral("ESP-1"));
    QCOMPARE(f->DvBootload1->RemotePort(), QStringLiteral("8899"));
    QCOMPARE(TfrmWiFiList::ItemState(list->topLevelItem(0)), 1);
    QCOMPARE(TfrmWiFiList::ItemState(list->topLevelItem(1)), 0);
    QCOMPARE(f->btnWiFiStart->text(), QStringLiteral("STOP"));
    QVERIFY(f->EspICO->isVisible() && !f->VelmoBadFOTA_ICON->isVisible());
    QVERIFY(!f->edIP->isEnabled() && !f->edPort->isEnabled());
    QVERIFY(!f->btnUpload->isEnabled() && !f->btnPrepareFota->isEnabled());
    TDvAppSettings settings;
    QCOMPARE(settings.ReadRegINI(QStringLiteral("wifi_ip_port"), ""), QStringLiteral("10.77.0.11:8899"));
    QCOMPARE(settings.ReadRegINI(QStringLiteral("wifi_name"), ""), QStringLiteral("ESP-1"));
    QTRY_VERIFY(FModules.output(0).contains("<- (assist) AT+PROGBARTITLE=FOTA,UDP,UPDATE"));

    // the server runs: UPLOAD and Prepare FOTA can be used; the update goes end to end
    CLICK_VISIBLE(f->btnSrvStart);
    QTRY_COMPARE(f->StatusPanel(0)->Text(), QStringLiteral("STARTED"));
    QVERIFY(f->btnUpload->isEnabled() && f->btnPrepareFota->isEnabled());
    QVERIFY(!f->Button3->isEnabled()); // nothing to stop
    CLICK_VISIBLE(f->btnUpload);
    // nothing may pull the link, the server or the module away while the image goes out
    QCOMPARE(heldOff(f), kAllHeldOff);
    QVERIFY(f->Button3->isEnabled());
    (void)QTest::qWaitFor([&] { return FModules.output(0).contains("image complete"); }, 15000);
    QVERIFY2(FModules.output(0).contains("image complete: 2 sectors, 0 check(s) failed"),
             qPrintable(FModules.output(0) + "\n---\n" + TWindowFixture::consoleText(f)));
    QTRY_VERIFY_WITH_TIMEOUT(FModules.output(0).contains("restarted"), 5000);
    QTRY_VERIFY(TWindowFixture::consoleText(f).contains("update OK: user1.bin, 5000 bytes"));
    QCOMPARE(heldOff(f), QStringList());
    QVERIFY(!f->Button3->isEnabled());

    // the generic module: connected, no UPLOAD
    QVERIFY(pick(QStringLiteral("10.77.0.12")));
    QTRY_COMPARE_WITH_TIMEOUT(f->lbModuleName->text(), QStringLiteral("GENERIC-2"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(f->StatusPanel(0)->Text(), QStringLiteral("WiFi Connected"), 10000);
    QVERIFY(f->VelmoBadFOTA_ICON->isVisible() && !f->EspICO->isVisible());
    QVERIFY(!f->btnUpload->isEnabled() && !f->btnPrepareFota->isEnabled());
    QCOMPARE(TfrmWiFiList::ItemState(list->topLevelItem(0)), 0);
    QCOMPARE(TfrmWiFiList::ItemState(list->topLevelItem(1)), 1);

    // STOP takes the link down
    CLICK_VISIBLE(f->btnWiFiStart);
    QCOMPARE(f->btnWiFiStart->text(), QStringLiteral("START"));
    QCOMPARE(f->StatusPanel(0)->Text(), QStringLiteral("WiFi Disconnected"));
    QVERIFY(f->edIP->isEnabled());
    QCOMPARE(TfrmWiFiList::ItemState(list->topLevelItem(1)), 0);

    // Esc closes the list
    QTest::keyClick(frmWiFiList, Qt::Key_Escape);
    QVERIFY(!frmWiFiList->isVisible());
    QVERIFY(FWin.takeMessages().isEmpty());
}

void TstLinkPage::transferHoldsTheLink()
{
    if (!lan())
        return;
    // A module that falls silent after two packets: the transfer runs until "stop".
    QVERIFY(FModules.start(1, "esp", "none", {"--silent-after", "2"}));
    TForm1* f = FWin.create();
    f->findChild<TFotaTransfer*>(QStringLiteral("FotaTransfer"))->SetWatchdogInterval(600000); // no race with "stop"
    QVERIFY(TestFiles::writeFile(f->FwDir + QStringLiteral("user1.bin"), TestFiles::randomBytes(20000, 5)));
    QVERIFY(TestFiles::writeFile(f->FwDir + QStringLiteral("user2.bin"), TestFiles::randomBytes(20000, 6)));
    f->ComboBox1->setEditText(QStringLiteral("0.0.0.0"));
    CLICK_VISIBLE(f->AdvGlowButton3);
    QTRY_COMPARE_WITH_TIMEOUT(f->StatusPanel(0)->Text(), QStringLiteral("WiFi found: 1"), 10000);
    QVERIFY(pick(QStringLiteral("10.77.0.11")));
    QTRY_COMPARE_WITH_TIMEOUT(f->StatusPanel(0)->Text(), QStringLiteral("WiFi Connected"), 10000);
    CLICK_VISIBLE(f->btnSrvStart);
    QTRY_COMPARE(f->StatusPanel(0)->Text(), QStringLiteral("STARTED"));
    CLICK_VISIBLE(f->btnUpload);
    QTRY_VERIFY_WITH_TIMEOUT(FModules.output(0).contains("packet 0"), 10000);
    QVERIFY(f->Button3->isEnabled());
    QCOMPARE(heldOff(f), kAllHeldOff);

    // a double click on the list would take the link down: refused, the link stays
    QVERIFY(pick(QStringLiteral("10.77.0.11")));
    QVERIFY(TWindowFixture::consoleText(f).contains("A module cannot be chosen while an update runs"));
    QCOMPARE(f->btnWiFiStart->text(), QStringLiteral("STOP"));
    QVERIFY(f->DvBootload1->WiFiActive());

    CLICK_VISIBLE(f->Button3);
    QVERIFY(TWindowFixture::consoleText(f).contains("Upload stopped!"));
    QVERIFY(!f->Button3->isEnabled());
    QCOMPARE(heldOff(f), QStringList());
    QVERIFY(!TWindowFixture::consoleText(f).contains("update OK"));
    QVERIFY(FWin.takeMessages().isEmpty());
}

void TstLinkPage::walkThroughWithTheSimulatorsDefaults()
{
    if (!lan())
        return;
    // The README's walk-through, word for word: the simulator on this machine with the README's
    // arguments (its FOTA port is its default), found by the search and typed in by hand.
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(MODULE_SIM), {"--address", "0.0.0.0", "--kind", "esp"});
    QVERIFY(sim.waitForStarted(5000));
    QByteArray out;
    QVERIFY(QTest::qWaitFor([&] {
        out += sim.readAll();
        return out.contains("assist port");
    }, 10000));
    QVERIFY2(out.contains("data port 3333"), out.constData());
    struct TStop {
        QProcess& p;
        ~TStop()
        {
            p.terminate();
            if (!p.waitForFinished(3000))
                p.kill();
            p.waitForFinished(3000);
        }
    } stop{sim};

    TForm1* f = FWin.create();
    QVERIFY(TestFiles::writeFile(f->FwDir + QStringLiteral("user1.bin"), TestFiles::randomBytes(6000, 9)));
    QVERIFY(TestFiles::writeFile(f->FwDir + QStringLiteral("user2.bin"), TestFiles::randomBytes(6000, 10)));
    const auto updated = [&](int times) {
        return TWindowFixture::consoleText(f).count(QStringLiteral("update OK: user1.bin, 6000 bytes")) == times;
    };

    // by the module list
    CLICK_VISIBLE(f->AdvGlowButton3);
    QTRY_COMPARE_WITH_TIMEOUT(f->StatusPanel(0)->Text(), QStringLiteral("WiFi found: 1"), 10000);
    // the module answers from the machine's own address (this namespace's adapter)
    QVERIFY(pick(QStringLiteral("10.77.0.1")));
    QTRY_COMPARE_WITH_TIMEOUT(f->StatusPanel(0)->Text(), QStringLiteral("WiFi Connected"), 10000);
    QCOMPARE(f->edPort->text(), QStringLiteral("3333"));
    QVERIFY(f->EspICO->isVisible());
    CLICK_VISIBLE(f->btnSrvStart);
    QTRY_COMPARE(f->StatusPanel(0)->Text(), QStringLiteral("STARTED"));
    CLICK_VISIBLE(f->btnUpload);
    QTRY_VERIFY2_WITH_TIMEOUT(updated(1), qPrintable(TWindowFixture::consoleText(f)), 15000);
    QVERIFY(TWindowFixture::consoleText(f).contains("ESP8266 started as: user1.bin"));

    // by typed address
    CLICK_VISIBLE(f->btnWiFiStart);
    QCOMPARE(f->btnWiFiStart->text(), QStringLiteral("START"));
    f->edIP->setText(QStringLiteral("127.0.0.1"));
    f->edPort->setText(QStringLiteral("3333"));
    CLICK_VISIBLE(f->btnWiFiStart);
    QTRY_COMPARE_WITH_TIMEOUT(f->btnWiFiStart->text(), QStringLiteral("STOP"), 10000);
    QVERIFY(f->EspICO->isVisible());
    QTRY_VERIFY(f->btnUpload->isEnabled());
    CLICK_VISIBLE(f->btnUpload);
    QTRY_VERIFY2_WITH_TIMEOUT(updated(1), qPrintable(TWindowFixture::consoleText(f)), 15000); // the console starts anew
    QVERIFY(TWindowFixture::consoleText(f).contains("ESP8266 started as: user1.bin"));
    QVERIFY(FWin.takeMessages().isEmpty());
}

void TstLinkPage::closeWaitsForTheSearch()
{
    if (!lan())
        return;
    TForm1* f = FWin.create();
    QSignalSpy closing(f, &TForm1::Closing);
    CLICK_VISIBLE(f->AdvGlowButton3); // nobody answers: the search runs for about 3.7 s
    f->close();
    QVERIFY(f->isVisible());
    QCOMPARE(closing.size(), 0);
    QCOMPARE(FWin.takeMessages(), QStringList{" INFORMACJA: Wait for DvBootloader Thread end"});
    QVERIFY(!f->centralWidget()->isEnabled());
    // the search ends, and the window closes as the user asked
    QTRY_COMPARE_WITH_TIMEOUT(closing.size(), 1, 10000);
    QVERIFY(!f->isVisible());
}

QTEST_MAIN(TstLinkPage)
#include "tst_linkpage.moc"
