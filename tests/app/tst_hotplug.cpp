// Serial adapters plugged into and pulled out of the running window (umockdev), and what a Linux
// user is told when a port cannot be used.
#include "MockUsbDevices.h"  // first: umockdev before Qt

#include "ConsoleColors.h"
#include "DvUsbDetector.h"
#include "EspStandin.h"
#include "PortComboBox.h"
#include "TestEnv.h"
#include "Unit1.h"
#include "WindowFixture.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace MockUsbDevices;
using Run = TWindowFixture::ConsoleRun;

namespace {

QStringList boxItems(const TForm1* f)
{
    QStringList items;
    for (int i = 0; i < f->cbUploadPort->count(); ++i)
        items << f->cbUploadPort->itemText(i);
    return items;
}

// The console's last n runs of one colour.
QList<Run> lastRuns(const TForm1* f, int n)
{
    const QList<Run> runs = TWindowFixture::consoleRuns(f);
    return runs.mid(std::max<qsizetype>(0, runs.size() - n));
}

// What an arrival writes: the ports in list order, the new one marked.
QList<Run> portListRuns(const QStringList& ports)
{
    return {{"Available COM Ports\n", ConsoleColor::Green},
            {"-------------------\n", ConsoleColor::White},
            {ports.join('\n') + '\n', ConsoleColor::Cyan},
            {"-------------------\n\n", ConsoleColor::White}};
}

} // namespace

class TstHotplug : public QObject
{
    Q_OBJECT
    TWindowFixture FWin;
    QTemporaryDir FState;

private slots:
    void initTestCase()
    {
        TestEnv::preferTestPrograms();
        qputenv(EspStandin::kStateDirVar, FState.path().toLocal8Bit());
    }

    void init()
    {
        if (!Testbed::underWrapper())
            QSKIP("needs umockdev-wrapper (the test command runs it so)");
    }

    void cleanup() { FWin.destroy(); }

    void adapterArrivesAndLeaves()
    {
        Testbed tb; // before the window: its detector listens to the testbed
        TForm1* f = FWin.create();
        f->PageControl->setCurrentIndex(1);
        QVERIFY(f->DvUsbDetector1->IsListening());

        const Adapter ftdi = ft232r();
        QVERIFY(tb.plug(ftdi.description()));
        QTRY_COMPARE(f->cbUploadPort->currentText(), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(boxItems(f), QStringList{"/dev/ttyUSB0"});
        QCOMPARE(lastRuns(f, 4), portListRuns({"/dev/ttyUSB0 - New!"}));

        const Adapter cp = cp210x();
        QVERIFY(tb.plug(cp.description()));
        QTRY_COMPARE(f->cbUploadPort->currentText(), QStringLiteral("/dev/ttyUSB2"));
        QCOMPARE(boxItems(f), (QStringList{"/dev/ttyUSB0", "/dev/ttyUSB2"}));
        QCOMPARE(lastRuns(f, 4), portListRuns({"/dev/ttyUSB0", "/dev/ttyUSB2 - New!"}));

        tb.unplug(ftdi.removeOrder());
        QTRY_COMPARE(lastRuns(f, 1), (QList<Run>{{"Serial Port /dev/ttyUSB0 removed from PC!\n", ConsoleColor::LightPink}}));
        // a removal only tells; the box is refilled when it is dropped down
        QCOMPARE(f->cbUploadPort->currentText(), QStringLiteral("/dev/ttyUSB2"));
        f->cbUploadPortDropDown();
        QCOMPARE(boxItems(f), QStringList{"/dev/ttyUSB2"});
        QVERIFY(FWin.takeMessages().isEmpty());
    }

    void portsListedInTextOrder()
    {
        Testbed tb;
        QVERIFY(tb.add(ft232r(QStringLiteral("1-2"), QStringLiteral("ttyUSB2")).description()));
        QVERIFY(tb.add(cp210x(QStringLiteral("1-4"), QStringLiteral("ttyUSB1")).description()));
        TForm1* f = FWin.create();
        f->PageControl->setCurrentIndex(1);
        const Adapter ch = ch340(QStringLiteral("1-3"), QStringLiteral("ttyUSB10"));
        QVERIFY(tb.plug(ch.description()));
        QTRY_COMPARE(f->cbUploadPort->currentText(), QStringLiteral("/dev/ttyUSB10"));
        // letter by letter, so 10 comes before 2
        QCOMPARE(boxItems(f), (QStringList{"/dev/ttyUSB1", "/dev/ttyUSB10", "/dev/ttyUSB2"}));
        QCOMPARE(lastRuns(f, 4), portListRuns({"/dev/ttyUSB1", "/dev/ttyUSB10 - New!", "/dev/ttyUSB2"}));
    }

    // Adapters plugged and pulled faster than the window answers: each event is told, and the
    // box ends with the ports that are there.
    void burstEndsWithTheRightList()
    {
        Testbed tb;
        TForm1* f = FWin.create();
        f->PageControl->setCurrentIndex(1);
        const Adapter a = ft232r(QStringLiteral("1-2"), QStringLiteral("ttyUSB0"));
        const Adapter b = ch340(QStringLiteral("1-3"), QStringLiteral("ttyUSB1"));
        const Adapter c = cp210x(QStringLiteral("1-4"), QStringLiteral("ttyUSB2"));
        const Adapter d = ft232r(QStringLiteral("1-5"), QStringLiteral("ttyUSB4"), QStringLiteral("D0D0D0"));
        // umockdev queues ten events per listener: each burst stays below that
        QVERIFY(tb.plug(a.description(false)));
        QVERIFY(tb.plug(b.description(false)));
        tb.unplug(a.removeOrder());
        QVERIFY(tb.plug(c.description(false)));
        QTRY_COMPARE(f->cbUploadPort->currentText(), QStringLiteral("/dev/ttyUSB2"));
        QCOMPARE(boxItems(f), (QStringList{"/dev/ttyUSB1", "/dev/ttyUSB2"}));

        tb.unplug(c.removeOrder());
        tb.unplug(b.removeOrder());
        QVERIFY(tb.plug(d.description(false)));
        QTRY_COMPARE(f->cbUploadPort->currentText(), QStringLiteral("/dev/ttyUSB4"));
        QCOMPARE(boxItems(f), QStringList{"/dev/ttyUSB4"});
        QCOMPARE(lastRuns(f, 4), portListRuns({"/dev/ttyUSB4 - New!"}));
        const QStringList lines = TWindowFixture::consoleLines(f);
        QCOMPARE(lines.count("Available COM Ports"), 4);
        QCOMPARE(lines.filter("removed from PC!"),
                 (QStringList{"Serial Port /dev/ttyUSB0 removed from PC!", "Serial Port /dev/ttyUSB2 removed from PC!",
                              "Serial Port /dev/ttyUSB1 removed from PC!"}));
        QCOMPARE(f->DvUsbDetector1->LastArrivals(), QStringList{"D0D0D0"});
    }

    void ch340TakenOverIsNamed()
    {
        Testbed tb;
        TForm1* f = FWin.create();
        const Adapter ch = ch340();
        QVERIFY(tb.plug(ch.description()));
        QTRY_COMPARE(f->cbUploadPort->currentText(), ch.port());
        tb.dropPort(ch.ttyPath());
        QTRY_VERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("display service (brltty)")));
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("The CH340 adapter on /dev/ttyUSB1 disappeared")), ConsoleColor::Pink);
        QVERIFY(FWin.takeMessages().isEmpty());
    }

    // The flasher cannot open the port: a port this user may not open gets the dialout hint and
    // no driver advice; a port that is not there keeps the driver advice, with the Linux note.
    void portRefusedByTheFlasher_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("denied");
        QTest::newRow("permission denied") << "/dev/ttyUSB-denied" << true;
        QTest::newRow("missing port") << "/dev/ttyUSB-missing" << false;
    }
    void portRefusedByTheFlasher()
    {
        QFETCH(QString, port);
        QFETCH(bool, denied);
        TForm1* f = FWin.create();
        f->PageControl->setCurrentIndex(1);
        f->cbUploadPort->setEditText(port);
        CLICK_VISIBLE(f->AdvGlowButton5);
        QTRY_VERIFY_WITH_TIMEOUT(f->btnWiFiStart->isEnabled() && TWindowFixture::consoleText(f).contains("ERROR! "), 20000);
        if (denied)
            QTest::qWait(200); // the driver buttons would be shown by a posted request
        else
            QTRY_VERIFY(f->btnCH340Drv->isVisible());
        const QString text = TWindowFixture::consoleText(f);
        QVERIFY2(text.contains("\nERROR! Could not open " + port + ", the port is busy or doesn't exist."), qPrintable(text));
        QCOMPARE(TWindowFixture::colourOfLine(f, "ERROR! "), ConsoleColor::LightRed);
        const QString dialout = "You may not open this serial port. Add your user to the dialout group\n"
                                "(sudo usermod -aG dialout $USER), then log out and log in again.\n";
        const QString linuxNote = "On Linux the CH340, FT232 and CP210x drivers come with the system already;\n"
                                  "the buttons download the Windows drivers.\n";
        QCOMPARE(text.contains(dialout), denied);
        QCOMPARE(text.contains("You may not have the CH340"), !denied);
        QCOMPARE(text.contains(linuxNote), !denied);
        QCOMPARE(f->btnCH340Drv->isVisible(), !denied);
        QCOMPARE(f->btnFT232Drv->isVisible(), !denied);
        QCOMPARE(f->btnCP210xDrv->isVisible(), !denied);
        if (denied)
            QCOMPARE(TWindowFixture::colourOfLine(f, "You may not open"), ConsoleColor::Pink);
        QVERIFY(!text.contains("Check completed"));
    }
};

QTEST_MAIN(TstHotplug)
#include "tst_hotplug.moc"
