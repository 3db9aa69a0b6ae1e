#pragma once
// USB devices as udev describes them, for umockdev testbeds, and a testbed that plugs them in and
// pulls them out with the events the kernel sends, in its order. Include before any Qt header
// (Qt's "signals" macro breaks GLib's headers); link PkgConfig::UMOCKDEV.
#include <umockdev.h>

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace MockUsbDevices {

inline QString usbSysPath(const QString& busPort)
{
    return QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/") + busPort;
}

// A USB-serial adapter: the USB device, its interface and the tty. An empty serial, manufacturer
// or product leaves that out, as adapters without those strings do.
struct Adapter {
    QString BusPort;       // "1-2"
    QString Vid, Pid;      // lower-case hex, as udev has them
    QString Serial;
    QString Manufacturer;
    QString Product;
    QString Driver;        // ftdi_sio, ch341, cp210x
    QString Tty;           // ttyUSB0
    int Minor = 0;

    QString usbPath() const { return usbSysPath(BusPort); }
    QString ttyPath() const { return usbPath() + QStringLiteral("/%1:1.0/%2/tty/%2").arg(BusPort, Tty); }
    QString port() const { return QStringLiteral("/dev/") + Tty; }
    QStringList removeOrder() const { return {ttyPath(), usbPath()}; }

    // Without the interface and usb-serial levels (the tty finds its USB device all the same) a
    // plug sends two events instead of four: a umockdev listener queues only a few at a time.
    QByteArray description(bool withInterface = true) const
    {
        const QString idSerial = QStringList{QString(Manufacturer).replace(' ', '_'), QString(Product).replace(' ', '_'), Serial}
                                     .filter(QRegularExpression(QStringLiteral("."))).join('_');
        QString d;
        d += QStringLiteral("P: /devices/pci0000:00/0000:00:14.0/usb1/%1\nN: bus/usb/001/%2\nE: DEVNAME=/dev/bus/usb/001/%2\n"
                            "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\nE: ID_VENDOR_ID=%3\nE: ID_MODEL_ID=%4\n")
                 .arg(BusPort, QString::number(10 + Minor).rightJustified(3, '0'), Vid, Pid);
        if (!Serial.isEmpty())
            d += QStringLiteral("E: ID_SERIAL_SHORT=%1\n").arg(Serial);
        d += QStringLiteral("A: idVendor=%1\nA: idProduct=%2\n").arg(Vid, Pid);
        if (!Manufacturer.isEmpty())
            d += QStringLiteral("A: manufacturer=%1\n").arg(Manufacturer);
        if (!Product.isEmpty())
            d += QStringLiteral("A: product=%1\n").arg(Product);
        if (!Serial.isEmpty())
            d += QStringLiteral("A: serial=%1\n").arg(Serial);
        d += QStringLiteral("A: busnum=1\nA: devnum=%1\n\n").arg(10 + Minor);
        if (withInterface) {
            d += QStringLiteral("P: /devices/pci0000:00/0000:00:14.0/usb1/%1/%1:1.0\nE: DEVTYPE=usb_interface\nE: DRIVER=%2\n"
                                "E: SUBSYSTEM=usb\nA: bInterfaceNumber=00\n\n")
                     .arg(BusPort, Driver);
            d += QStringLiteral("P: /devices/pci0000:00/0000:00:14.0/usb1/%1/%1:1.0/%2\nE: DRIVER=%3\nE: SUBSYSTEM=usb-serial\n\n")
                     .arg(BusPort, Tty, Driver);
        }
        d += QStringLiteral("P: /devices/pci0000:00/0000:00:14.0/usb1/%1/%1:1.0/%2/tty/%2\nN: %2\nE: DEVNAME=/dev/%2\n"
                            "E: SUBSYSTEM=tty\nE: MAJOR=188\nE: MINOR=%3\nE: ID_BUS=usb\nE: ID_VENDOR=%4\nE: ID_VENDOR_ID=%5\n"
                            "E: ID_MODEL=%6\nE: ID_MODEL_ID=%7\nE: ID_SERIAL=%8\n")
                 .arg(BusPort, Tty, QString::number(Minor), Manufacturer.isEmpty() ? Vid : QString(Manufacturer).replace(' ', '_'), Vid,
                      Product.isEmpty() ? Pid : QString(Product).replace(' ', '_'), Pid, idSerial);
        if (!Serial.isEmpty())
            d += QStringLiteral("E: ID_SERIAL_SHORT=%1\n").arg(Serial);
        d += QStringLiteral("E: ID_USB_DRIVER=%1\nE: ID_USB_INTERFACE_NUM=00\nA: dev=188:%2\n").arg(Driver, QString::number(Minor));
        return d.toUtf8();
    }
};

inline Adapter ft232r(const QString& busPort = QStringLiteral("1-2"), const QString& tty = QStringLiteral("ttyUSB0"),
                      const QString& serial = QStringLiteral("A50285BI"))
{
    return {busPort, "0403", "6001", serial, "FTDI", "FT232R USB UART", "ftdi_sio", tty, int(tty.mid(6).toInt())};
}

// A CH340 carries no serial number and no maker's name.
inline Adapter ch340(const QString& busPort = QStringLiteral("1-3"), const QString& tty = QStringLiteral("ttyUSB1"))
{
    return {busPort, "1a86", "7523", QString(), QString(), "USB2.0-Serial", "ch341", tty, int(tty.mid(6).toInt())};
}

inline Adapter cp210x(const QString& busPort = QStringLiteral("1-4"), const QString& tty = QStringLiteral("ttyUSB2"))
{
    return {busPort, "10c4", "ea60", "0001", "Silicon Labs", "CP2102 USB to UART Bridge Controller", "cp210x", tty,
            int(tty.mid(6).toInt())};
}

// A USBasp programmer (no tty: the programmer is driven through libusb).
struct UsbAsp {
    QString BusPort;
    QString Serial;  // empty: the clone carries none
    QString usbPath() const { return usbSysPath(BusPort); }
    QByteArray description() const
    {
        QString d = QStringLiteral("P: /devices/pci0000:00/0000:00:14.0/usb1/%1\nN: bus/usb/001/040\nE: DEVNAME=/dev/bus/usb/001/040\n"
                                   "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\nE: ID_VENDOR_ID=16c0\nE: ID_MODEL_ID=05dc\n")
                        .arg(BusPort);
        if (!Serial.isEmpty())
            d += QStringLiteral("E: ID_SERIAL_SHORT=%1\nA: serial=%1\n").arg(Serial);
        d += QStringLiteral("A: idVendor=16c0\nA: idProduct=05dc\nA: manufacturer=www.fischl.de\nA: product=USBasp\n"
                            "A: busnum=1\nA: devnum=40\n");
        return d.toUtf8();
    }
};

// A USB stick with one FAT partition, sdb1.
struct UsbDisk {
    QString BusPort = QStringLiteral("1-5");
    QString Serial = QStringLiteral("4C530001230118115372");
    QString usbPath() const { return usbSysPath(BusPort); }
    QString diskPath() const { return usbPath() + QStringLiteral("/%1:1.0/host6/target6:0:0/6:0:0:0/block/sdb").arg(BusPort); }
    QString partPath() const { return diskPath() + QStringLiteral("/sdb1"); }
    QStringList removeOrder() const { return {partPath(), diskPath(), usbPath()}; }
    QByteArray description() const
    {
        const QString base = QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1/") + BusPort;
        const QString disk = QStringLiteral("%1/%2:1.0/host6/target6:0:0/6:0:0:0/block/sdb").arg(base, BusPort);
        const QString ids = QStringLiteral("E: ID_BUS=usb\nE: ID_VENDOR=SanDisk\nE: ID_VENDOR_ENC=SanDisk\\x20\nE: ID_MODEL=Cruzer_Blade\n"
                                           "E: ID_MODEL_ENC=Cruzer\\x20Blade\\x20\\x20\\x20\\x20\nE: ID_SERIAL_SHORT=%1\n")
                                .arg(Serial);
        QString d;
        d += QStringLiteral("P: %1\nN: bus/usb/001/050\nE: DEVNAME=/dev/bus/usb/001/050\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                            "E: SUBSYSTEM=usb\nE: ID_VENDOR_ID=0781\nE: ID_MODEL_ID=5567\nE: ID_SERIAL_SHORT=%2\nA: idVendor=0781\n"
                            "A: idProduct=5567\nA: manufacturer=SanDisk\nA: product=Cruzer Blade\nA: serial=%2\nA: busnum=1\nA: devnum=50\n\n")
                 .arg(base, Serial);
        d += QStringLiteral("P: %1/%2:1.0\nE: DEVTYPE=usb_interface\nE: DRIVER=usb-storage\nE: SUBSYSTEM=usb\n\n").arg(base, BusPort);
        d += QStringLiteral("P: %1\nN: sdb\nE: DEVNAME=/dev/sdb\nE: DEVTYPE=disk\nE: SUBSYSTEM=block\nE: MAJOR=8\nE: MINOR=16\n%2"
                            "E: ID_PART_TABLE_TYPE=dos\nA: removable=1\nA: size=15633408\nA: dev=8:16\n\n")
                 .arg(disk, ids);
        d += QStringLiteral("P: %1/sdb1\nN: sdb1\nE: DEVNAME=/dev/sdb1\nE: DEVTYPE=partition\nE: SUBSYSTEM=block\nE: MAJOR=8\n"
                            "E: MINOR=17\n%2E: ID_FS_USAGE=filesystem\nE: ID_FS_TYPE=vfat\nE: ID_FS_LABEL=VELMO_FW\n"
                            "E: ID_FS_UUID=1A2B-3C4D\nA: partition=1\nA: size=15631360\nA: dev=8:17\n")
                 .arg(disk, ids);
        return d.toUtf8();
    }
};

// A umockdev testbed (the test program must run under umockdev-wrapper).
class Testbed
{
public:
    Testbed() : FTb(umockdev_testbed_new()) {}
    ~Testbed() { g_object_unref(FTb); }
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    static bool underWrapper() { return qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("libumockdev-preload")); }

    // Adds the devices; umockdev announces each with an "add" event, in the description's order
    // (parent first, as the kernel does). Devices added before a listener exists are simply there.
    bool add(const QByteArray& description)
    {
        const QString file = FDir.filePath(QStringLiteral("dev%1.umockdev").arg(++FFiles));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(description) != description.size())
            return false;
        f.close();
        GError* err = nullptr;
        const bool ok = umockdev_testbed_add_from_file(FTb, file.toLocal8Bit().constData(), &err);
        if (err)
            g_error_free(err);
        return ok;
    }
    void uevent(const QStringList& sysPaths, const char* action)
    {
        for (const QString& p : sysPaths)
            umockdev_testbed_uevent(FTb, p.toLocal8Bit().constData(), action);
    }
    // Plugging in: the devices appear with their "add" events.
    bool plug(const QByteArray& description) { return add(description); }
    // Pulling out: the "remove" events, then the devices disappear (the first path of removeOrder
    // that is a USB device takes everything below it along).
    void unplug(const QStringList& removeOrder)
    {
        uevent(removeOrder, "remove");
        umockdev_testbed_remove_device(FTb, removeOrder.last().toLocal8Bit().constData());
    }
    // Only the port goes (its driver was taken away); the USB device stays.
    void dropPort(const QString& ttyPath)
    {
        uevent({ttyPath}, "remove");
        umockdev_testbed_remove_device(FTb, ttyPath.toLocal8Bit().constData());
    }
    UMockdevTestbed* get() const { return FTb; }

private:
    UMockdevTestbed* FTb;
    QTemporaryDir FDir;
    int FFiles = 0;
};

} // namespace MockUsbDevices
