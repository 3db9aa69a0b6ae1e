// The serial port list: kinds, order, and the machine's real enumeration (mocked USB adapters
// under umockdev).
#include "MockSerialTestbed.h" // before Qt: it brings GLib's headers

#include "PortList.h"

#include <QTest>

class TstPortList : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a device path with the text PortKindText must give for it. A path whose
    // prefix fits none of the known families falls back to its bare name after /dev/, as the
    // ttyAMA0 row shows.
    void kinds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kind");
        QTest::newRow("on-board") << "/dev/ttyS0" << "Serial com port";
        QTest::newRow("usb adapter") << "/dev/ttyUSB3" << "Virtual com port";
        QTest::newRow("cdc acm") << "/dev/ttyACM0" << "Virtual com port";
        QTest::newRow("bluetooth") << "/dev/rfcomm1" << "Bluetooth com port";
        QTest::newRow("other") << "/dev/ttyAMA0" << "ttyAMA0";
    }
    void kinds()
    {
        QFETCH(QString, path);
        QFETCH(QString, kind);
        QCOMPARE(PortKindText(path), kind);
    }

    // Seven inputs yield six entries: the lone blank is dropped, while COM3, a name outside /dev,
    // is kept. /dev/ttyusb10 and /dev/ttyUSB10 are equal when case is ignored, and the expected
    // list fixes the lower-case one first.
    void orderAndNames()
    {
        const QStringList paths{"/dev/ttyUSB2", "/dev/ttyS0", "/dev/ttyusb10", "/dev/ttyACM0", "/dev/ttyUSB10", " ", "COM3"};
        QStringList plain;
        for (const TPortListEntry& e : PortListEntries(paths, false))
            plain << e.Text;
        // case-insensitive text order, so 10 comes before 2; blanks are no port
        QCOMPARE(plain, (QStringList{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyusb10", "/dev/ttyUSB10", "/dev/ttyUSB2", "COM3"}));

        // With names on, Text is the path followed by its kind, and Number is the name's trailing
        // digits: ttyUSB12 gives 12 and COM3 gives 3. /dev/ttyUSB12 comes first because '/' sorts
        // before 'C'.
        const QList<TPortListEntry> named = PortListEntries({"COM3", "/dev/ttyUSB12"}, true);
        QCOMPARE(named.at(0).Text, QStringLiteral("/dev/ttyUSB12 Virtual com port"));
        QCOMPARE(named.at(0).Number, 12);
        QCOMPARE(named.at(1).Text, QStringLiteral("COM3   COM3"));
        QCOMPARE(named.at(1).Number, 3);
    }

    void mockedAdapterIsListed()
    {
        // Plug returns an empty text when it succeeds, or else the reason, which QVERIFY2 prints.
        // The enumeration must then list only the one mocked adapter.
        if (!TMockSerialTestbed::Available())
            QSKIP("needs umockdev-wrapper (the test command runs it so)");
        TMockSerialTestbed adapter;
        const QString refused = adapter.Plug();
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        const QStringList ports = GetAvailableComPorts(false);
        QCOMPARE(ports, QStringList{"/dev/ttyUSB0"});
        QCOMPARE(GetAvailableComPorts(true), QStringList{"/dev/ttyUSB0 Virtual com port"});
    }
};

QTEST_MAIN(TstPortList)
#include "tst_portlist.moc"
