// The " FOTA" page in the real window: server start and stop, autostart, the page rule, and a
// whole update of a simulated module over UDP on 127.0.0.1.
#include "DvAppSettings.h"
#include "DvGauge.h"
#include "FotaTransfer.h"
#include "LogConsole.h"
#include "ModuleSimulator.h"
#include "ProgressLabel.h"
#include "StatusBarPanel.h"
#include "TestFiles.h"
#include "Unit1.h"
#include "WindowFixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QUdpSocket>
#include <numeric>

namespace {

// Binding to port 0 lets the system pick a free loopback port; the socket is closed when it goes
// out of scope, so the port is released again before the window binds it.
quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

// Binding succeeds only while nothing else holds the port, so a false result shows that the
// window's server still owns it.
bool portFree(quint16 port)
{
    QUdpSocket s;
    return s.bind(QHostAddress::LocalHost, port);
}

// Resident memory of this process in KiB.
qint64 residentKiB()
{
    // Reads the VmRSS line of the Linux process status and returns -1 when the file cannot be read
    // or has no such line. For example, "VmRSS:\t  123456 kB" becomes "123456 kB" after mid and
    // trim, and the first space-separated field gives 123456.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Message boxes that exist (open or about to be deleted) over the window.
int liveBoxes(QWidget* w)
{
    // Only visible boxes count, so a box that is hidden but not yet deleted adds nothing.
    int n = 0;
    for (QMessageBox* b : w->findChildren<QMessageBox*>())
        n += b->isVisible() ? 1 : 0;
    return n;
}

// The numbers N of "missingN.bin" in the console lines that contain marker, in console order.
QList<int> missingNumbers(const QString& console, const QString& marker)
{
    // The pattern is compiled once. Only the first match in each line is taken, so a marker line
    // naming ".../missing42.bin" contributes 42.
    QList<int> l;
    static const QRegularExpression re(QStringLiteral("missing(\\d+)\\.bin"));
    for (const QString& line : console.split(QLatin1Char('\n'))) {
        if (!line.contains(marker))
            continue;
        const QRegularExpressionMatch m = re.match(line);
        if (m.hasMatch())
            l << m.captured(1).toInt();
    }
    return l;
}

}

// Qt Test runs init before each test and cleanup after it. Each test opens its window through FWin
// and finds the server on FPort, which init picks anew for every test.
class TstFotaPage : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Drains messages and dialogs queued by any earlier test and resets the fixture's box,
        // away and folder modes, so each test starts from the same state.
        FWin.takeMessages();
        FWin.takeDialogs();
        FWin.setAway(false);
        FWin.setRealBoxes(false);
        FWin.setFolderAnswer(QString());
        // The settings are written before the window is created, because the window reads its
        // port, autostart and page from them when it opens.
        FPort = freeUdpPort();
        // every window opens on the FOTA page with the server stopped, on a port of its own
        TDvAppSettings s;
        s.SaveRegINI(QStringLiteral("SrvLocalPort"), QString::number(FPort));
        s.SaveRegINI(QStringLiteral("autostart"), false);
        s.SaveRegINI(QStringLiteral("act_page_idx"), 0);
    }

    void cleanup()
    {
        // The window is destroyed before the message check, so messages raised while it closes are
        // counted too. Every test must take the messages it expects itself, or this comparison
        // fails.
        FWin.destroy();
        FWin.setAway(false);
        FWin.setRealBoxes(false);
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    void addressList()
    {
        FWin.create(false);
        QComboBox* box = Form1->ComboBox1;
        // The first two entries are the wildcard address and loopback; more entries may follow.
        QVERIFY(box->count() >= 2);
        QCOMPARE(box->itemText(0), QStringLiteral("0.0.0.0"));
        QCOMPARE(box->itemText(1), QStringLiteral("127.0.0.1"));
        QVERIFY(!box->currentText().isEmpty());
    }

    void autostart_data()
    {
        // Autostart takes effect only when the saved page is 0. With page 1 the server must stay
        // stopped even though autostart is on.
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
        // shown only once the server's address is loopback: showing runs the autostart
        TForm1* f = FWin.create(false);
        f->ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        // The stopped case has no status change to wait for, so it waits a fixed 100 ms and then
        // checks that nothing started.
        if (started)
            QTRY_COMPARE(Form1->StatusPanel(0)->Text(), QStringLiteral("STARTED"));
        else
            QTest::qWait(100);
        QCOMPARE(Form1->Fota->FotaServerRunning(), started);
        // The port is busy exactly when the server runs.
        QCOMPARE(portFree(FPort), !started);
    }

    void startStopAndThePageRule()
    {
        TForm1* f = FWin.create();
        f->ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
        // Starting flips the button to STOP, locks the address and port fields, swaps the two
        // images, and turns the LED and button colours green.
        CLICK_VISIBLE(f->btnSrvStart);
        QTRY_COMPARE(f->StatusPanel(0)->Text(), QStringLiteral("STARTED"));
        QCOMPARE(f->btnSrvStart->text(), QStringLiteral("STOP"));
        QVERIFY(!f->ComboBox1->isEnabled() && !f->edLocalRxPort->isEnabled());
        QVERIFY(!f->Image1->isHidden() && f->Image0->isHidden());
        QVERIFY(f->pnlLED->styleSheet().contains(QStringLiteral("#00ff00")));
        QVERIFY(f->btnSrvStart->styleSheet().contains(QStringLiteral("#d8ffb0")));
        QVERIFY(!portFree(FPort));

        // switching to the RS232 page stops the server
        f->PageControl->setCurrentIndex(1);
        QTRY_COMPARE(f->StatusPanel(0)->Text(), QStringLiteral("stopped"));
        QCOMPARE(f->btnSrvStart->text(), QStringLiteral("START"));
        QVERIFY(f->ComboBox1->isEnabled() && f->edLocalRxPort->isEnabled());
        QVERIFY(f->Image1->isHidden() && !f->Image0->isHidden());
        QVERIFY(f->pnlLED->styleSheet().contains(QStringLiteral("#008000")));
        QVERIFY(f->btnSrvStart->styleSheet().contains(QStringLiteral("#ff8080")));
        QVERIFY(portFree(FPort));

        // closing the window stops a running server as well
        f->PageControl->setCurrentIndex(0);
        CLICK_VISIBLE(f->btnSrvStart);
        // The start is only awaited here, but the check right after close expects the port to be
        // free at once, so closing has to release the socket before it returns.
        QTRY_VERIFY(!portFree(FPort));
        QVERIFY(f->close());
        QVERIFY(portFree(FPort));
    }

    void portInUseClimbsToTheNextPort()
    {
        QUdpSocket squatter;
        // The squatter holds FPort, so the server has to climb to a higher port, write it into the
        // port box, and raise no message.
        QVERIFY(squatter.bind(QHostAddress::LocalHost, FPort));
        TForm1* f = FWin.create();
        f->ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
        CLICK_VISIBLE(f->btnSrvStart);
        QTRY_COMPARE(f->StatusPanel(0)->Text(), QStringLiteral("STARTED"));
        QVERIFY(f->edLocalRxPort->text().toUInt() > FPort);
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    void wholeUpdateOfASimulatedModule()
    {
        // Seed 11 makes the 5000 bytes repeatable. 5000 bytes span two 4096-byte sectors, so the
        // module is told 2 sectors and receives 8192 bytes: the image followed by 3192 zero bytes.
        const QByteArray image = TestFiles::randomBytes(5000, 11);
        TModuleSimulator module;
        QVERIFY(module.start());
        module.setProgramAddress(QHostAddress::LocalHost, FPort);
        TForm1* f = runningPage(image, module.dataPort());
        QVERIFY(f);

        CLICK_VISIBLE(f->btnUpload);
        QTRY_VERIFY_WITH_TIMEOUT(module.imageComplete(), 10000);
        QCOMPARE(module.announcedSectors(), 2);
        QCOMPARE(module.receivedImage().left(image.size()), image);
        QCOMPARE(module.receivedImage().mid(image.size()), QByteArray(8192 - image.size(), '\0'));
        QVERIFY2(module.errors().isEmpty(), qPrintable(module.errors().join(QLatin1Char('\n'))));
        // The transfer only counts as done once the module reports that it booted the new image as
        // user.
        QTRY_VERIFY_WITH_TIMEOUT(TWindowFixture::consoleText(f).contains(QStringLiteral("ESP8266 started as: user")), 10000);
        QVERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("All data sent.")));
        QCOMPARE(f->bar->value(), f->bar->maximum());
    }

    // Beside the gauge, the transfer's percent (the gauge's own) while it runs; a stop takes it away.
    void progressBesideTheGauge()
    {
        // Six sectors, 24576 bytes, so the stall after three packets leaves the transfer far from
        // complete.
        const QByteArray image = TestFiles::randomBytes(6 * 4096, 41);
        TModuleSimulator module;
        module.options().SilentAfterPackets = 3; // the transfer stalls there until it is stopped
        QVERIFY(module.start());
        TForm1* f = runningPage(image, module.dataPort());
        QVERIFY(f);
        QVERIFY(!f->lbFotaProgress->isVisible());

        CLICK_VISIBLE(f->btnUpload);
        QTRY_VERIFY_WITH_TIMEOUT(module.packetsReceived() >= 3 && f->lbFotaProgress->isVisible(), 10000);
        const QString text = f->lbFotaProgress->text();
        // The label must read the percent alone or with ", m:ss left". For example, a gauge at 30
        // of 120 must show "25%" or "25%, 0:12 left"; the percent is the gauge's value with
        // integer division.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(\\d{1,3})%(, \\d+:\\d\\d left)?$")).match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        QCOMPARE(m.captured(1).toInt(), f->bar->value() * 100 / f->bar->maximum());
        QVERIFY(m.captured(1).toInt() < 100);

        // The label is checked right after the click without waiting, so a stop hides it
        // synchronously.
        CLICK_VISIBLE(f->Button3);
        QVERIFY(!f->lbFotaProgress->isVisible());
        QVERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("Upload stopped!")));
    }

    void editsDuringATransferChangeNothing()
    {
        const QByteArray image = TestFiles::randomBytes(20000, 31);
        TModuleSimulator module;
        QVERIFY(module.start());
        // Holds a second port that the edited module port points to; it must receive no datagram.
        QUdpSocket elsewhere;
        QVERIFY(elsewhere.bind(QHostAddress::LocalHost, 0));
        TForm1* f = runningPage(image, module.dataPort());
        QVERIFY(f);

        CLICK_VISIBLE(f->btnUpload);
        // the user edits the module's address and the firmware choice while it runs
        f->edPort->setText(QString::number(elsewhere.localPort()));
        f->edIP->setText(QStringLiteral("127.0.0.2"));
        QTRY_VERIFY_WITH_TIMEOUT(module.imageComplete(), 10000);
        QCOMPARE(module.receivedImage().left(image.size()), image);
        QVERIFY2(module.errors().isEmpty(), qPrintable(module.errors().join(QLatin1Char('\n'))));
        QTRY_VERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("All data sent.")));
        QVERIFY(!elsewhere.hasPendingDatagrams());
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    // Anyone on the network can raise boxes: a flood of requests for missing images and of
    // transfers left to the watchdog, with the first box left open.
    void networkBoxesNeverStack_data()
    {
        QTest::addColumn<bool>("realBox");
        // In one row the fixture sets away mode; in the other it lets real message boxes appear on
        // screen.
        QTest::newRow("box left unanswered") << false;
        QTest::newRow("real box on screen") << true;
    }
    void networkBoxesNeverStack()
    {
        QFETCH(bool, realBox);
        QUdpSocket peer; // the flooding "module"; the program's answers go to it
        QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
        TForm1* f = runningPage(TestFiles::randomBytes(5000, 41), peer.localPort());
        QVERIFY(f);
        // A short watchdog interval makes each transfer to the silent peer end in a timeout
        // quickly.
        f->Fota->SetWatchdogInterval(30);

        if (realBox)
            FWin.setRealBoxes(true);
        else
            FWin.setAway(true);
        const qint64 before = residentKiB();

        // 10 bursts of 100 give 1000 requests. Each one names missingK.bin with K = b*100+i, so
        // burst 3, item 7 asks for missing307.bin.
        constexpr int kBursts = 10;
        constexpr int kPerBurst = 100;
        int maxBoxes = 0;
        for (int b = 0; b < kBursts; ++b) {
            for (int i = 0; i < kPerBurst; ++i) {
                const QByteArray name = "missing" + QByteArray::number(b * kPerBurst + i) + ".bin";
                peer.writeDatagram("+SET:" + name, QHostAddress::LocalHost, FPort);
            }
            // The short wait lets the event loop take in the burst before the visible boxes are
            // counted.
            QTest::qWait(20);
            maxBoxes = qMax(maxBoxes, liveBoxes(f));
        }
        const QString uploadLine = QStringLiteral("developer file to upload: ");
        const QString boxLine = QStringLiteral("ERROR! - missing FOTA BIN file to upload: ");
        // 999 marker lines are expected: 1000 requests minus the first, which went to the box.
        QTRY_VERIFY_WITH_TIMEOUT(missingNumbers(TWindowFixture::consoleText(f), boxLine).size() == kBursts * kPerBurst - 1, 20000);
        const QString console = TWindowFixture::consoleText(f);
        // every request was handled, in the order it came
        QList<int> all(kBursts * kPerBurst);
        // Fills the expected order 0..999.
        std::iota(all.begin(), all.end(), 0);
        QCOMPARE(missingNumbers(console, uploadLine), all);
        // the first one is in the box, all later ones went to the console on one line each
        QCOMPARE(missingNumbers(console, boxLine), all.mid(1));
        QVERIFY(f->NoticeBox->IsOpen());

        // transfers that the watchdog ends, box still open
        for (int round = 0; round < 5; ++round) {
            // Each FUPDATEME starts a transfer to the peer, which never answers, so the watchdog
            // must end it and leave its timer inactive.
            peer.writeDatagram("FUPDATEME", QHostAddress::LocalHost, FPort);
            QTRY_VERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("FOTA Upload TimeOut !")));
            QVERIFY(!f->tmrTimeout->isActive());
            maxBoxes = qMax(maxBoxes, liveBoxes(f));
        }
        // With real boxes exactly one is ever visible; in away mode none is.
        QCOMPARE(maxBoxes, realBox ? 1 : 0);
        if (realBox)
            QCOMPARE(FWin.takeMessages(), QStringList());
        else
            QCOMPARE(FWin.takeMessages(), QStringList{QStringLiteral(" BŁĄD !: ERROR! - missing FOTA BIN file to upload: \r\n\r\n")
                                                      + f->FwDir + QStringLiteral("missing0.bin")});
        const qint64 after = residentKiB();
        // The flood may grow resident memory by less than 64 MiB (64*1024 KiB).
        QVERIFY2(after - before < 64 * 1024, qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(after)));

        // the user answers the box
        if (realBox) {
            const QList<QMessageBox*> boxes = f->findChildren<QMessageBox*>();
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0]->windowTitle(), QStringLiteral(" BŁĄD !"));
            CLICK_VISIBLE(boxes[0]->button(QMessageBox::Ok));
        } else {
            f->NoticeBox->Dismiss();
        }
        QVERIFY(!f->NoticeBox->IsOpen());
        // Box deletion may be deferred, so the count is awaited rather than checked once.
        QTRY_COMPARE(liveBoxes(f), 0);
        FWin.setRealBoxes(false);
        FWin.setAway(false);

        // and a normal transfer works
        f->Fota->SetWatchdogInterval(15000);
        TModuleSimulator module;
        QVERIFY(module.start());
        module.setProgramAddress(QHostAddress::LocalHost, FPort);
        // Redirects uploads from the flooding peer to the simulator's data port.
        f->edPort->setText(QString::number(module.dataPort()));
        CLICK_VISIBLE(f->btnUpload);
        QTRY_VERIFY_WITH_TIMEOUT(module.imageComplete(), 10000);
        QVERIFY2(module.errors().isEmpty(), qPrintable(module.errors().join(QLatin1Char('\n'))));
        QTRY_VERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("ESP8266 started as: user")));
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    // The server port box never holds, and the window never saves, anything but 1..65535.
    void serverPortStaysAPort()
    {
        // as an earlier version could have saved it after climbing past the last port
        TDvAppSettings().SaveRegINI(QStringLiteral("SrvLocalPort"), QStringLiteral("65536"));
        TForm1* f = FWin.create();
        // 65536 is rejected on load; the port box keeps 2200 and the console says why.
        QCOMPARE(f->edLocalRxPort->text(), QStringLiteral("2200"));
        QVERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("Server port \"65536\" is not a UDP port (1-65535) - 2200 kept")));

        // typing cannot leave the range either
        QVERIFY(f->edLocalRxPort->isVisible() && f->edLocalRxPort->isEnabled());
        f->edLocalRxPort->setFocus();
        f->edLocalRxPort->selectAll();
        // The fifth key would make 70000, which is above 65535, so it is refused and "7000"
        // remains.
        QTest::keyClicks(f->edLocalRxPort, QStringLiteral("70000"));
        QCOMPARE(f->edLocalRxPort->text(), QStringLiteral("7000"));
        f->edLocalRxPort->selectAll();
        // With "7000" selected, both 'x' and a lone '0' would replace it with something that is
        // not a valid port, so the text stays "7000".
        QTest::keyClicks(f->edLocalRxPort, QStringLiteral("x0"));
        QCOMPARE(f->edLocalRxPort->text(), QStringLiteral("7000"));
        QTest::keyClick(f->edLocalRxPort, Qt::Key_End);
        // Three backspaces leave "700", "70", then "7". The remaining two would empty the box and
        // are refused, so "7" stays.
        for (int i = 0; i < 5; ++i)
            QTest::keyClick(f->edLocalRxPort, Qt::Key_Backspace);
        QCOMPARE(f->edLocalRxPort->text(), QStringLiteral("7"));

        // the last port taken: the climb stops there
        QUdpSocket squatter;
        // With 65535 held exclusively there is no higher port to climb to, so the start must fail
        // and keep 65535 in the box.
        squatter.bind(QHostAddress::LocalHost, 65535, QAbstractSocket::DontShareAddress);
        f->edLocalRxPort->setText(QStringLiteral("65535"));
        f->ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
        CLICK_VISIBLE(f->btnSrvStart);
        QTRY_VERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("No free UDP port up to 65535 - server not started")));
        QCOMPARE(f->edLocalRxPort->text(), QStringLiteral("65535"));
        QCOMPARE(f->btnSrvStart->text(), QStringLiteral("START"));
        QVERIFY(!f->Fota->FotaServerRunning());
        QCOMPARE(FWin.takeMessages(), QStringList());
        QVERIFY(f->close());
        // Closing saves the port box as it stands, here 65535, so nothing out of range is written.
        QCOMPARE(TDvAppSettings().ReadRegINI(QStringLiteral("SrvLocalPort"), "unset"), QStringLiteral("65535"));
    }

    void binFolderIsChosenThroughTheDialog()
    {
        TForm1* f = FWin.create();
        const QString folder = QDir::tempPath();
        // The fixture answers the folder dialog with the temp path and records the request: its
        // title and the home path it opened at.
        FWin.setFolderAnswer(folder);
        CLICK_VISIBLE(f->btnSearchBinFolder);
        QCOMPARE(FWin.takeDialogs(), QStringList{QStringLiteral("folder: Search folder|") + QDir::homePath()});
        QCOMPARE(f->edBinFolder->text(), folder);
        // The chosen folder is also saved under user_bin_folder.
        QCOMPARE(TDvAppSettings().ReadRegINI(QStringLiteral("user_bin_folder"), ""), folder);
    }

private:
    // The window with developer images in FwDir, the server running on 127.0.0.1 and a module
    // at modulePort ready for UPLOAD; null when the server does not start.
    TForm1* runningPage(const QByteArray& user1, quint16 modulePort)
    {
        TForm1* f = FWin.create();
        // user2.bin gets fixed 3000 bytes from seed 12; if either file cannot be written, null is
        // returned before the server is touched.
        if (!TestFiles::writeFile(f->FwDir + QStringLiteral("user1.bin"), user1)
            || !TestFiles::writeFile(f->FwDir + QStringLiteral("user2.bin"), TestFiles::randomBytes(3000, 12)))
            return nullptr;
        f->ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
        f->edIP->setText(QStringLiteral("127.0.0.1"));
        f->edPort->setText(QString::number(modulePort));
        clickVisible(f->btnSrvStart);
        // A failed click is seen through currentTestFailed and turned into null, which the
        // caller's QVERIFY reports.
        if (QTest::currentTestFailed())
            return nullptr;
        // qWaitFor gives up after its default five seconds, and the server then counts as not
        // started.
        if (!QTest::qWaitFor([f] { return f->StatusPanel(0)->Text() == QLatin1String("STARTED"); }))
            return nullptr;
        // Marks the module as ready; the page counts as usable only if this enables the upload
        // button.
        f->Fota->SetFotaModuleReady(true);
        return f->btnUpload->isEnabled() ? f : nullptr;
    }

    TWindowFixture FWin;
    quint16 FPort = 0;
};

QTEST_MAIN(TstFotaPage)
#include "tst_fotapage.moc"
