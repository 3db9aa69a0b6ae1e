// The device detector on mocked USB devices (umockdev): hot-plug events in the kernel's order,
// the deferred detail of ports and volumes, USBasp programmers, and the ports a driver loses.
#include "MockUsbDevices.h"  // first: umockdev before Qt

#include "DvUsbDetector.h"

#include <QSignalSpy>
#include <QTest>

using namespace MockUsbDevices;

// These declarations let addColumn and QFETCH carry these types in data rows.
Q_DECLARE_METATYPE(TDvComInfo)
Q_DECLARE_METATYPE(MockUsbDevices::Adapter)

namespace {

// The events as one readable list: "usb+ A50285BI VID_0403 PID_6001", "com+ /dev/ttyUSB0", "vol- sdb1".
class TEventLog : public QObject
{
public:
    // Each of the six detector signals appends one line to Events, with a nonzero io shown as '+'.
    // The log is the context of each connection, so destroying it ends them.
    explicit TEventLog(TDvUsbDetector* d)
    {
        connect(d, &TDvUsbDetector::OnUsbDetect, this, [this](TDvUsbDetector*, const QString& n, const QString& v, const QString& p, int io) {
            Events << QStringLiteral("usb%1 %2 %3 %4").arg(io ? '+' : '-').arg(n, v, p);
        });
        connect(d, &TDvUsbDetector::OnComDetect, this, [this](TDvUsbDetector*, const QString& port, int io) {
            Events << QStringLiteral("com%1 %2").arg(io ? '+' : '-').arg(port);
        });
        connect(d, &TDvUsbDetector::OnVolumeDetect, this, [this](TDvUsbDetector*, const QString& vol, int io) {
            Events << QStringLiteral("vol%1 %2").arg(io ? '+' : '-').arg(vol);
        });
        connect(d, &TDvUsbDetector::OnNewComInfo, this, [this](TDvUsbDetector*, const QList<TDvComInfo>& info, int count) {
            ComInfo << info;
            Events << QStringLiteral("cominfo %1").arg(count);
        });
        connect(d, &TDvUsbDetector::OnNewVolInfo, this, [this](TDvUsbDetector*, const QList<TDvVolInfo>& info, int count) {
            VolInfo << info;
            Events << QStringLiteral("volinfo %1").arg(count);
        });
        connect(d, &TDvUsbDetector::OnPortTakenAway, this, [this](TDvUsbDetector*, const QString& port, const QString& v, const QString& p) {
            Events << QStringLiteral("taken %1 %2 %3").arg(port, v, p);
        });
    }
    // Returns the events so far and leaves the list empty, so the next comparison sees only later
    // events.
    QStringList take() { return std::exchange(Events, {}); }
    QStringList Events;
    // These keep every record from every info signal, appended in order; take() does not clear
    // them.
    QList<TDvComInfo> ComInfo;
    QList<TDvVolInfo> VolInfo;
};

// The chip defaults to empty, as in the CH340 and CP210x rows where no chip is expected.
TDvComInfo comInfo(const QString& port, int number, const QString& type, const QString& vid, const QString& pid,
                   const QString& serial, const QString& maker, const QString& chip = QString())
{
    return {port, number, type, vid, pid, serial, maker, chip};
}

} // namespace

namespace QTest {
// QCOMPARE prints both sides of a failing TDvComInfo comparison with this. QTest frees the
// returned buffer, hence qstrdup.
template <>
char* toString(const TDvComInfo& c)
{
    return qstrdup(QStringLiteral("{%1 %2 \"%3\" %4 %5 %6 \"%7\" %8}")
                       .arg(c.sPort).arg(c.iPort).arg(c.PortType, c.VID, c.PID, c.Serial, c.Manufacturer, c.Chip)
                       .toUtf8().constData());
}
}

class TstUsbDetector : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // init runs before every test function, so each one, the escape-decoding test included, is
        // skipped outside the wrapper.
        if (!Testbed::underWrapper())
            QSKIP("needs umockdev-wrapper (the test command runs it so)");
    }

    // udev's encoded texts: only a backslash, "x" and two hex digits are a byte.
    void decodesUdevEscapes_data()
    {
        QTest::addColumn<QString>("enc");
        QTest::addColumn<QString>("text");
        QTest::newRow("blank") << "USB\\x20Serial" << "USB Serial";
        QTest::newRow("upper and lower hex") << "a\\x2Fb\\x2fc" << "a/b/c";
        QTest::newRow("at the very end") << "Port\\x41" << "PortA";
        QTest::newRow("utf-8 bytes") << "Gr\\xc3\\xbcn" << QStringLiteral("Gr\u00fcn");
        QTest::newRow("digit and hex letter") << "a\\x3b" << "a;";
        // This row and the next seven are malformed escapes, and each must come back unchanged.
        QTest::newRow("one digit then a blank") << "a\\x3 b" << "a\\x3 b";
        QTest::newRow("one digit then a letter") << "a\\x3g" << "a\\x3g";
        QTest::newRow("one digit at the end") << "a\\x3" << "a\\x3";
        QTest::newRow("blank inside") << "a\\x 4b" << "a\\x 4b";
        QTest::newRow("minus sign") << "a\\x-1b" << "a\\x-1b";
        QTest::newRow("plus sign") << "a\\x+1b" << "a\\x+1b";
        QTest::newRow("hex prefix inside") << "a\\x0x1" << "a\\x0x1";
        QTest::newRow("no x") << "a\\41" << "a\\41";
        // In C++ this is \\x41: the first backslash stays as written, and the second starts the
        // escape, giving \A.
        QTest::newRow("backslash before an escape") << "\\\\x41" << "\\A";
        // The blanks are trimmed after decoding: " name " becomes "name".
        QTest::newRow("blanks at the ends") << "\\x20 name \\x20" << "name";
    }
    void decodesUdevEscapes()
    {
        QFETCH(QString, enc);
        QFETCH(QString, text);
        QCOMPARE(DecodeUdevEnc(enc), text);
    }

    void adapterPlugAndUnplug_data()
    {
        QTest::addColumn<Adapter>("adapter");
        QTest::addColumn<QString>("name");
        QTest::addColumn<TDvComInfo>("detail");
        QTest::addColumn<int>("ft232r");

        // The last column is the expected FT232R count, 1 only for the FTDI adapter, which is also
        // the only row with a chip.
        QTest::newRow("FT232R") << ft232r() << "A50285BI"
                                << comInfo("/dev/ttyUSB0", 0, "FT232R USB UART", "VID_0403", "PID_6001", "A50285BI", "FTDI", "FT232R")
                                << 1;
        // no serial number: the device is named by its place on the bus; no maker's name either
        QTest::newRow("CH340") << ch340() << "1-3"
                               << comInfo("/dev/ttyUSB1", 1, "USB2.0-Serial", "VID_1A86", "PID_7523", "1-3", "1a86") << 0;
        QTest::newRow("CP210x") << cp210x() << "0001"
                                << comInfo("/dev/ttyUSB2", 2, "CP2102 USB to UART Bridge Controller", "VID_10C4", "PID_EA60", "0001",
                                           "Silicon Labs")
                                << 0;
    }
    // After a plug, three events arrive in order: usb+, com+, then the cominfo detail. Unplugging
    // in the adapter's removal order then yields com- before usb-, clears LastArrivals and empties
    // the FT232R list.
    void adapterPlugAndUnplug()
    {
        QFETCH(Adapter, adapter);
        QFETCH(QString, name);
        QFETCH(TDvComInfo, detail);
        QFETCH(int, ft232r);

        Testbed tb;
        TDvUsbDetector d;
        QVERIFY(d.IsListening());
        TEventLog log(&d);
        QVERIFY(tb.plug(adapter.description()));
        const QString ids = QStringLiteral("%1 %2").arg(detail.VID, detail.PID);
        // the port's detail follows once the events are answered
        QTRY_COMPARE(log.Events.size(), 3);
        QCOMPARE(log.Events, (QStringList{"usb+ " + name + " " + ids, "com+ " + adapter.port(), "cominfo 1"}));
        QCOMPARE(log.ComInfo, QList<TDvComInfo>{detail});
        QCOMPARE(d.ComPort, adapter.port());
        QCOMPARE(d.LastArrivals(), QStringList{name});
        QCOMPARE(d.Ft232Rcount, ft232r);
        QCOMPARE(d.Ft232RList.size(), ft232r);
        // Empties the log so that the unplug comparison below sees only the removal events.
        log.take();

        tb.unplug(adapter.removeOrder());
        QTRY_COMPARE(log.Events, (QStringList{"com- " + adapter.port(), "usb- " + name + " " + ids}));
        QVERIFY(d.LastArrivals().isEmpty());
        // the port's notice drops it from the FT232R list
        QCOMPARE(d.Ft232Rcount, 0);
        QVERIFY(d.Ft232RList.isEmpty());
    }

    void usbAsp_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("name");
        // Only the maker's serial gives KXR-USBASP. Any other serial, or none at all, gives
        // "USBasp clone".
        QTest::newRow("the maker's") << TDvUsbDetector::MakerUsbAspSerial() << "KXR-USBASP";
        QTest::newRow("another serial") << "0815" << "USBasp clone";
        QTest::newRow("no serial") << "" << "USBasp clone";
    }
    void usbAsp()
    {
        QFETCH(QString, serial);
        QFETCH(QString, name);
        Testbed tb;
        TDvUsbDetector d;
        TEventLog log(&d);
        const UsbAsp asp{QStringLiteral("1-6"), serial};
        QVERIFY(tb.plug(asp.description()));
        QTRY_COMPARE(log.Events, QStringList{"usb+ " + name + " VID_16C0 PID_05DC"});
        log.take();
        QCOMPARE(d.LastArrivals(), QStringList{name});

        // asked for, it is reported again
        d.CheckUSBasp();
        QCOMPARE(log.take(), QStringList{"usb+ " + name + " VID_16C0 PID_05DC"});

        tb.unplug({asp.usbPath()});
        QTRY_COMPARE(log.Events, QStringList{"usb- " + name + " VID_16C0 PID_05DC"});
        log.take();
        QVERIFY(d.LastArrivals().isEmpty());
        // Once the programmer is gone, CheckUSBasp reports nothing.
        d.CheckUSBasp();
        QVERIFY(log.Events.isEmpty());
    }

    void usbAspRuleIsExact_data()
    {
        QTest::addColumn<QString>("vid");
        QTest::addColumn<QString>("pid");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("name");
        QTest::newRow("maker's") << "VID_16C0" << "PID_05DC" << TDvUsbDetector::MakerUsbAspSerial() << "KXR-USBASP";
        // The serial is compared case-sensitively, so the maker's serial in capitals gives only a
        // clone.
        QTest::newRow("maker's in capitals") << "VID_16C0" << "PID_05DC" << TDvUsbDetector::MakerUsbAspSerial().toUpper()
                                             << "USBasp clone";
        // The VID and PID are compared case-sensitively too: lower-case ids are not a USBasp, and
        // the device text comes back as the name.
        QTest::newRow("lower-case ids") << "VID_16c0" << "PID_05dc" << "x" << "x";
        QTest::newRow("another device") << "VID_0403" << "PID_6001" << "A50285BI" << "A50285BI";
    }
    void usbAspRuleIsExact()
    {
        QFETCH(QString, vid);
        QFETCH(QString, pid);
        QFETCH(QString, device);
        QFETCH(QString, name);
        QCOMPARE(TDvUsbDetector::UsbDeviceName(vid, pid, device), name);
    }

    void usbDiskVolume()
    {
        Testbed tb;
        TDvUsbDetector d;
        TEventLog log(&d);
        const UsbDisk disk;
        QVERIFY(tb.plug(disk.description()));
        // The volume is named by its kernel name sdb1, and its detail follows as volinfo.
        QTRY_COMPARE(log.Events, (QStringList{"usb+ " + disk.Serial + " VID_0781 PID_5567", "vol+ sdb1", "volinfo 1"}));
        QCOMPARE(log.VolInfo.size(), 1);
        const TDvVolInfo v = log.VolInfo.first();
        QCOMPARE(v.DeviceID, QStringLiteral("/dev/sdb1"));
        QCOMPARE(v.FileSystem, QStringLiteral("vfat"));
        QCOMPARE(v.VolName, QStringLiteral("VELMO_FW"));
        QCOMPARE(v.VolSerial, QStringLiteral("1A2B-3C4D"));
        QCOMPARE(v.FulName, QStringLiteral("SanDisk Cruzer Blade"));
        QCOMPARE(v.PNPDeviceID, disk.Serial);
        // The size is sectors times 512 bytes: 15631360 × 512 = 8003256320.
        QCOMPARE(v.Size, qint64(15631360) * 512);
        QCOMPARE(v.FreeSpace, qint64(-1)); // not mounted
        // no port came: no port detail was asked for
        QVERIFY(log.ComInfo.isEmpty());

        // GetAvailableVolumens returns the count and also fills DvAllVolInfo, which is read next.
        QCOMPARE(d.GetAvailableVolumens(), 1);
        QCOMPARE(d.DvAllVolInfo.first().DeviceID, QStringLiteral("/dev/sdb1"));

        log.take();
        tb.unplug(disk.removeOrder());
        QTRY_COMPARE(log.Events, (QStringList{"vol- sdb1", "usb- " + disk.Serial + " VID_0781 PID_5567"}));
        QTest::qWait(50); // the volume request posted on removal finds no disk: nothing more
        QCOMPARE(log.Events.size(), 2);
        QCOMPARE(d.GetAvailableVolumens(), 0);
    }

    // A USB disk that stays plugged in arrived first: the adapter's detail still names the
    // adapter's own device, not the disk.
    void portDetailBelongsToItsOwnDevice()
    {
        Testbed tb;
        TDvUsbDetector d;
        TEventLog log(&d);
        const UsbDisk disk;
        QVERIFY(tb.plug(disk.description()));
        QTRY_VERIFY(log.Events.contains("volinfo 1"));
        const Adapter ch = ch340();
        QVERIFY(tb.plug(ch.description()));
        QTRY_COMPARE(log.ComInfo.size(), 1);
        QCOMPARE(log.ComInfo.first().Serial, QStringLiteral("1-3"));
        QCOMPARE(log.ComInfo.first().VID, QStringLiteral("VID_1A86"));
        // LastArrivals keeps both devices in the order they arrived, the disk first.
        QCOMPARE(d.LastArrivals(), (QStringList{disk.Serial, "1-3"}));
    }

    void portsPresentWithTheirDetail()
    {
        // The adapters are added before the detector exists, so they are found by enumeration, not
        // by hot-plug events.
        Testbed tb;
        const Adapter a = ft232r(QStringLiteral("1-2"), QStringLiteral("ttyUSB3"));
        const Adapter b = ch340(QStringLiteral("1-3"), QStringLiteral("ttyUSB1"));
        const Adapter c = ft232r(QStringLiteral("1-4"), QStringLiteral("ttyUSB2"), QStringLiteral("B7001"));
        for (const Adapter& x : {a, b, c})
            QVERIFY(tb.add(x.description()));
        TDvUsbDetector d;
        QCOMPARE(d.GetAvailableComPortsEx(), 3);
        QStringList ports;
        for (const TDvComInfo& i : d.DvComInfo)
            ports << i.sPort + " " + i.Serial + " " + i.Chip;
        // The records come sorted by port path, not in the order they were added: a, on ttyUSB3,
        // is listed last. The CH340 has no chip, hence the trailing blank.
        QCOMPARE(ports, (QStringList{"/dev/ttyUSB1 1-3 ", "/dev/ttyUSB2 B7001 FT232R", "/dev/ttyUSB3 A50285BI FT232R"}));
        // The two FT232R adapters have different serials, so there are two entries.
        QCOMPARE(d.Ft232Rcount, 2);
        // asked again: the same records, not twice as many; one FT232R entry per serial number
        QCOMPARE(d.GetAvailableComPortsEx(), 3);
        QCOMPARE(d.Ft232Rcount, 2);
    }

    // A CH340 whose port goes at once while the adapter stays: another program took it over.
    void ch340PortTakenAway_data()
    {
        QTest::addColumn<Adapter>("adapter");
        QTest::addColumn<bool>("wholeUnplug");
        QTest::addColumn<qint64>("lifeMs");
        QTest::addColumn<bool>("reported");
        QTest::newRow("CH340 port taken at once") << ch340() << false << qint64(300) << true;
        QTest::newRow("CH340 unplugged at once") << ch340() << true << qint64(300) << false;
        // One millisecond past the short-lived limit no longer counts as a takeover.
        QTest::newRow("CH340 port gone after a while") << ch340() << false << TDvUsbDetector::kShortLivedPortMs + 1 << false;
        // The same quick loss on an FT232R is not reported: the report belongs to the CH340 only.
        QTest::newRow("FT232R port taken at once") << ft232r() << false << qint64(300) << false;
    }
    void ch340PortTakenAway()
    {
        QFETCH(Adapter, adapter);
        QFETCH(bool, wholeUnplug);
        QFETCH(qint64, lifeMs);
        QFETCH(bool, reported);
        Testbed tb;
        TDvUsbDetector d;
        // With the injected clock starting at 1000 and moving only by lifeMs, the detector
        // measures the port's life as exactly lifeMs, whatever real time passes.
        qint64 now = 1000;
        d.SetClock([&now] { return now; });
        TEventLog log(&d);
        QVERIFY(tb.plug(adapter.description()));
        QTRY_VERIFY(log.Events.contains("com+ " + adapter.port()));
        now += lifeMs;
        if (wholeUnplug)
            tb.unplug(adapter.removeOrder());
        else
            tb.dropPort(adapter.ttyPath());
        QTRY_VERIFY(log.Events.contains("com- " + adapter.port()));
        const QString taken = QStringLiteral("taken %1 VID_1A86 PID_7523").arg(adapter.port());
        if (reported)
            QTRY_VERIFY(log.Events.contains(taken));
        else {
            // The negative cases wait 1.5 s of real time so that a late report would still be
            // caught. No event may start with "taken".
            QTest::qWait(1500);
            QVERIFY(std::none_of(log.Events.cbegin(), log.Events.cend(), [](const QString& e) { return e.startsWith("taken"); }));
        }
    }
};

// This main runs without a GUI, but the QTRY macros still need the event loop that the application
// object provides.
QTEST_GUILESS_MAIN(TstUsbDetector)
#include "tst_usbdetector.moc"
