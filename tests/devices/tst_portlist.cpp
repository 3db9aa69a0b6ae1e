// The serial port list: kinds, order, and the machine's real enumeration (mocked USB adapters
// under umockdev).
#include <umockdev.h>  // before Qt: Qt's "signals" macro breaks GLib's headers

#include "PortList.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const char* const kAdapter = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-2
N: bus/usb/001/005
E: DEVNAME=/dev/bus/usb/001/005
E: DEVTYPE=usb_device
E: DRIVER=usb
E: SUBSYSTEM=usb
E: ID_VENDOR_ID=0403
E: ID_MODEL_ID=6001
E: ID_SERIAL_SHORT=A50285BI
A: idVendor=0403
A: idProduct=6001
A: manufacturer=FTDI
A: product=FT232R USB UART
A: serial=A50285BI
A: busnum=1
A: devnum=5

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0
E: DEVTYPE=usb_interface
E: DRIVER=ftdi_sio
E: SUBSYSTEM=usb
A: bInterfaceNumber=00

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0
E: DRIVER=ftdi_sio
E: SUBSYSTEM=usb-serial

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0
N: ttyUSB0
E: DEVNAME=/dev/ttyUSB0
E: SUBSYSTEM=tty
E: MAJOR=188
E: MINOR=0
E: ID_BUS=usb
E: ID_VENDOR=FTDI
E: ID_VENDOR_ID=0403
E: ID_MODEL=FT232R_USB_UART
E: ID_MODEL_ID=6001
E: ID_SERIAL=FTDI_FT232R_USB_UART_A50285BI
E: ID_SERIAL_SHORT=A50285BI
E: ID_USB_DRIVER=ftdi_sio
E: ID_USB_INTERFACE_NUM=00
A: dev=188:0
)";

bool underUmockdev()
{
    return qgetenv("LD_PRELOAD").contains("libumockdev-preload");
}

}

class TstPortList : public QObject
{
    Q_OBJECT

private slots:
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

    void orderAndNames()
    {
        const QStringList paths{"/dev/ttyUSB2", "/dev/ttyS0", "/dev/ttyusb10", "/dev/ttyACM0", "/dev/ttyUSB10", " ", "COM3"};
        QStringList plain;
        for (const TPortListEntry& e : PortListEntries(paths, false))
            plain << e.Text;
        // case-insensitive text order, so 10 comes before 2; blanks are no port
        QCOMPARE(plain, (QStringList{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyusb10", "/dev/ttyUSB10", "/dev/ttyUSB2", "COM3"}));

        const QList<TPortListEntry> named = PortListEntries({"COM3", "/dev/ttyUSB12"}, true);
        QCOMPARE(named.at(0).Text, QStringLiteral("/dev/ttyUSB12 Virtual com port"));
        QCOMPARE(named.at(0).Number, 12);
        QCOMPARE(named.at(1).Text, QStringLiteral("COM3   COM3"));
        QCOMPARE(named.at(1).Number, 3);
    }

    void mockedAdapterIsListed()
    {
        if (!underUmockdev())
            QSKIP("needs umockdev-wrapper (the test command runs it so)");
        UMockdevTestbed* tb = umockdev_testbed_new();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("adapter.umockdev"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kAdapter);
        f.close();
        GError* err = nullptr;
        QVERIFY(umockdev_testbed_add_from_file(tb, file.toLocal8Bit().constData(), &err));
        const QStringList ports = GetAvailableComPorts(false);
        QCOMPARE(ports, QStringList{"/dev/ttyUSB0"});
        QCOMPARE(GetAvailableComPorts(true), QStringList{"/dev/ttyUSB0 Virtual com port"});
        umockdev_testbed_remove_device(tb, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
        g_object_unref(tb);
    }
};

QTEST_MAIN(TstPortList)
#include "tst_portlist.moc"
