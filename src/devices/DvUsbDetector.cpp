/*
 * Watches udev for serial ports, USB devices and filesystem volumes that arrive or leave, and
 * lists the ports and removable volumes present now on request. A netlink monitor wakes
 * readEvents, which sends each add or remove to a handler by subsystem; the handlers emit at once
 * and, while FLastArrivalAName holds a name, post a deferred request that customEvent turns into
 * GetNewComInfo or GetNewVolInfo. FUsbArrivals and FPortArrivals remember what arrived, so that a
 * removal can be named and a short-lived CH340 port can be told apart from an unplug.
 * GetAvailableComPortsEx, GetAvailableVolumens and CheckUSBasp enumerate on demand and need no
 * events.
 */
#include "DvUsbDetector.h"
#include "PortList.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStorageInfo>
#include <QTimer>

#include <libudev.h>
#include <cctype>
#include <optional>

namespace {

// The component's own deferred request: "DoNewComInfo:<port>" or "DoNewVolInfo:<name>". Posting it
// lets the detail work run after the device event has been answered.
class TDetectorInfoMessage : public QEvent
{
public:
    explicit TDetectorInfoMessage(QString text) : QEvent(type()), Text(std::move(text)) {}
    static QEvent::Type type()
    {
        // Registered once per process on first use, so every message and the check in customEvent
        // use the same number.
        static const int t = QEvent::registerEventType();
        return static_cast<QEvent::Type>(t);
    }
    QString Text;
};

// How long a removed CH340 port waits to see whether its USB device goes too (a plain unplug).
constexpr int kTakenAwaySettleMs = 1000;

QString text(const char* s)
{
    // udev gives a null pointer for an absent property or attribute; it becomes a null QString, so
    // callers only test isEmpty.
    return s ? QString::fromUtf8(s) : QString();
}

QString prop(udev_device* dev, const char* name)
{
    return dev ? text(udev_device_get_property_value(dev, name)) : QString();
}

QString attr(udev_device* dev, const char* name)
{
    return dev ? text(udev_device_get_sysattr_value(dev, name)).trimmed() : QString();
}

} // namespace

// Turns udev's \xNN escapes back into bytes and reads the result as UTF-8, e.g. "USB\x20Stick"
// gives "USB Stick". A malformed "\xZ1" or a lone backslash is copied unchanged.
QString DecodeUdevEnc(const QString& enc)
{
    const QByteArray in = enc.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Only a backslash, "x" and exactly two hex digits are an escape; anything else stands.
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            // isxdigit is 0-9, a-f and A-F in every locale.
            if (std::isxdigit(uchar(in[i + 2])) && std::isxdigit(uchar(in[i + 3]))) {
                // fromHex of two checked digits gives exactly one byte; i += 3 plus the loop's ++i
                // skips all four characters of the escape.
                out.append(QByteArray::fromHex(in.mid(i + 2, 2)));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    // Conversion happens only after every byte is collected, so a multi-byte character spread over
    // several escapes joins up again.
    return QString::fromUtf8(out).trimmed();
}

namespace {

// A udev text property that also comes encoded (ID_VENDOR, ID_MODEL): the encoded one keeps the blanks.
QString readable(udev_device* dev, const char* name)
{
    // Without the _ENC form, udev's underscores are read as blanks, e.g. "USB_Serial" becomes "USB
    // Serial".
    const QString enc = prop(dev, (QByteArray(name) + "_ENC").constData());
    if (!enc.isEmpty())
        return DecodeUdevEnc(enc);
    return prop(dev, name).replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
}

bool isVirtual(udev_device* dev)
{
    return text(udev_device_get_syspath(dev)).contains(QLatin1String("/devices/virtual/"));
}

udev_device* usbDeviceOf(udev_device* dev)
{
    // Null when the device has no usb_device ancestor; callers use that to tell USB adapters from
    // other ports.
    return udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
}

// A USB device's name: its serial number, else its position on the bus (e.g. 1-2).
QString usbName(udev_device* usb)
{
    // Each step falls back only on an empty result: the udev database serial, then the sysfs
    // serial attribute, then the sysname.
    QString name = prop(usb, "ID_SERIAL_SHORT");
    if (name.isEmpty())
        name = attr(usb, "serial");
    if (name.isEmpty())
        name = text(udev_device_get_sysname(usb));
    return name;
}

QString idText(const char* prefix, const QString& hex)
{
    // Uppercases the hex so "1a86" gives "VID_1A86", which is the form isCh340 and isFt232R
    // compare against; a missing id stays empty and gets no bare prefix.
    return hex.isEmpty() ? QString() : QLatin1String(prefix) + hex.toUpper();
}

QString vidOf(udev_device* dev)
{
    // The udev database property comes first; the sysfs attribute is used only when the property
    // is absent.
    QString v = prop(dev, "ID_VENDOR_ID");
    if (v.isEmpty())
        v = attr(dev, "idVendor");
    return idText("VID_", v);
}

QString pidOf(udev_device* dev)
{
    QString p = prop(dev, "ID_MODEL_ID");
    if (p.isEmpty())
        p = attr(dev, "idProduct");
    return idText("PID_", p);
}

bool isFt232R(const TDvComInfo& c)
{
    return c.VID == QLatin1String("VID_0403") && c.PID == QLatin1String("PID_6001");
}

bool isCh340(const QString& vid, const QString& pid)
{
    return vid == QLatin1String("VID_1A86") && pid == QLatin1String("PID_7523");
}

QString portOf(udev_device* dev)
{
    const QString node = text(udev_device_get_devnode(dev));
    // Uses the node udev reports, else builds "/dev/" plus the sysname.
    return node.isEmpty() ? QStringLiteral("/dev/") + text(udev_device_get_sysname(dev)) : node;
}

// What udev knows about the port's adapter.
TDvComInfo comInfoOf(udev_device* tty, const QString& port)
{
    // Ports named rfcomm are Bluetooth and get no USB details; a port with no USB ancestor gets
    // only PortKindText. Otherwise product and manufacturer come from the USB device's attributes
    // and fall back to the tty's readable properties. Chip is set only for the FT232R id pair.
    TDvComInfo c;
    c.sPort = port;
    c.iPort = PortNumber(port);
    const QString name = QFileInfo(port).fileName();
    if (name.startsWith(QLatin1String("rfcomm"))) {
        c.PortType = QStringLiteral("Bluetooth");
        return c;
    }
    udev_device* usb = usbDeviceOf(tty);
    if (!usb) {
        c.PortType = PortKindText(port);
        return c;
    }
    c.VID = vidOf(usb);
    c.PID = pidOf(usb);
    c.Serial = usbName(usb);
    c.PortType = attr(usb, "product");
    if (c.PortType.isEmpty())
        c.PortType = readable(tty, "ID_MODEL");
    c.Manufacturer = attr(usb, "manufacturer");
    if (c.Manufacturer.isEmpty())
        c.Manufacturer = readable(tty, "ID_VENDOR");
    if (isFt232R(c))
        c.Chip = QStringLiteral("FT232R");
    return c;
}

// Is this block device a disk a user plugs in (on USB, or marked removable)?
bool isRemovableDisk(udev_device* disk)
{
    return prop(disk, "ID_BUS") == QLatin1String("usb") || attr(disk, "removable") == QLatin1String("1");
}

udev_device* diskOf(udev_device* block)
{
    // A partition is not itself a disk, so the vendor, model, serial and removable checks are read
    // from its parent disk.
    if (text(udev_device_get_devtype(block)) == QLatin1String("disk"))
        return block;
    return udev_device_get_parent_with_subsystem_devtype(block, "block", "disk");
}

struct TEnumeration {
    // Wraps udev_enumerate: it scans once at construction and unrefs on destruction. forEach makes
    // a device for each entry, skips entries whose device can no longer be made, and unrefs each
    // one after the callback, so a callback must not keep the pointer.
    udev_enumerate* e;
    explicit TEnumeration(udev* u, const char* subsystem) : e(udev_enumerate_new(u))
    {
        udev_enumerate_add_match_subsystem(e, subsystem);
        udev_enumerate_scan_devices(e);
    }
    ~TEnumeration() { udev_enumerate_unref(e); }
    template <class F>
    void forEach(udev* u, F f)
    {
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
        {
            udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
            if (!dev)
                continue;
            f(dev);
            udev_device_unref(dev);
        }
    }
};

} // namespace

TDvUsbDetector::TDvUsbDetector(QObject* parent)
    : QObject(parent)
{
    FElapsed.start();
    // The clock gives milliseconds since construction; portEvent stamps arrivals with it and
    // measures how long a port lived.
    FClock = [this] { return FElapsed.elapsed(); };
    FUdev = udev_new();
    // Each setup step that fails returns early and leaves no notifier, so the detector then sees
    // no events.
    if (!FUdev)
        return;
    FMonitor = udev_monitor_new_from_netlink(FUdev, "udev");
    if (!FMonitor)
        return;
    // Only tty, usb_device and block events reach readEvents; USB interface events are filtered
    // out here.
    udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "tty", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "usb", "usb_device");
    udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "block", nullptr);
    if (udev_monitor_enable_receiving(FMonitor) < 0)
        return;
    const int fd = udev_monitor_get_fd(FMonitor);
    if (fd < 0)
        return;
    // The notifier's parent is this object; it still needs an explicit delete in the destructor so
    // that it is gone before the monitor is unref'd.
    FNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TDvUsbDetector::readEvents);
}

TDvUsbDetector::~TDvUsbDetector()
{
    // The notifier goes first so no activation can read from a monitor that has already been
    // released.
    delete FNotifier;
    if (FMonitor)
        udev_monitor_unref(FMonitor);
    if (FUdev)
        udev_unref(FUdev);
}

QString TDvUsbDetector::MakerUsbAspSerial()
{
    return QStringLiteral("www.velmo.example");
}

QString TDvUsbDetector::UsbDeviceName(const QString& vid, const QString& pid, const QString& deviceName)
{
    // Only the 16C0:05DC pair is renamed, by its serial: the maker's serial gives "KXR-USBASP" and
    // any other serial gives "USBasp clone". Other devices keep deviceName.
    if (vid == QLatin1String("VID_16C0") && pid == QLatin1String("PID_05DC"))
        return deviceName == MakerUsbAspSerial() ? QStringLiteral("KXR-USBASP") : QStringLiteral("USBasp clone");
    return deviceName;
}

// ---------------------------------------------------------------------------------------------
// events

void TDvUsbDetector::readEvents()
{
    // The socket does not block: take every event that is waiting, each handled as it comes.
    while (udev_device* dev = udev_monitor_receive_device(FMonitor)) {
        deviceEvent(dev);
        udev_device_unref(dev);
    }
}

void TDvUsbDetector::deviceEvent(udev_device* dev)
{
    // inout is 1 for add and 0 for remove; every other action returns before any handler runs.
    const QString action = text(udev_device_get_action(dev));
    int inout;
    if (action == QLatin1String("add"))
        inout = 1;
    else if (action == QLatin1String("remove"))
        inout = 0;
    else
        return; // change, bind, move...: nothing came or went
    const QString subsystem = text(udev_device_get_subsystem(dev));
    if (subsystem == QLatin1String("tty"))
        portEvent(dev, inout);
    else if (subsystem == QLatin1String("block"))
        volumeEvent(dev, inout);
    else if (subsystem == QLatin1String("usb"))
        usbEvent(dev, inout);
}

// Sets the public ComPort and drops the port from Ft232RList on both add and remove, so an added
// port's FT232R entry is learned again from fresh details. An add records the port's USB syspath,
// ids and time, replacing any older record for the same port; a remove takes that record out into
// gone.
void TDvUsbDetector::portEvent(udev_device* dev, int inout)
{
    // Virtual terminals and pseudo-terminals are no serial ports.
    if (isVirtual(dev))
        return;
    ComPort = portOf(dev);
    dropFromFt232RList(ComPort);
    const qint64 now = FClock();
    if (inout == 1) {
        udev_device* usb = usbDeviceOf(dev);
        // Without a USB ancestor the ids come from the tty's own properties and UsbSysPath stays
        // empty, so such a port never counts as taken away.
        TPortArrival a{ComPort, usb ? text(udev_device_get_syspath(usb)) : QString(),
                       usb ? vidOf(usb) : idText("VID_", prop(dev, "ID_VENDOR_ID")),
                       usb ? pidOf(usb) : idText("PID_", prop(dev, "ID_MODEL_ID")), now};
        FPortArrivals.removeIf([&](const TPortArrival& p) { return p.Port == ComPort; });
        FPortArrivals.append(a);
    }
    std::optional<TPortArrival> gone;
    if (inout == 0) {
        for (qsizetype i = 0; i < FPortArrivals.size(); ++i)
            if (FPortArrivals[i].Port == ComPort) {
                gone = FPortArrivals.takeAt(i);
                break;
            }
    }
    emit OnComDetect(this, ComPort, inout);
    // Details are posted only while some USB arrival is remembered; GetNewComInfo then keeps them
    // only if the port's serial matches one of those names.
    if (inout == 1 && !FLastArrivalAName.isEmpty())
        postInfo(QStringLiteral("DoNewComInfo:") + ComPort);

    // A CH340 port that vanishes at once while its adapter stays plugged in was claimed by
    // another program; a plain unplug removes the USB device right after the port.
    if (gone && !gone->UsbSysPath.isEmpty() && isCh340(gone->Vid, gone->Pid) && now - gone->At < kShortLivedPortMs) {
        FPendingTakenAway.append(*gone);
        const TPortArrival a = *gone;
        // If the USB device is removed within the settle time, usbEvent drops this record from
        // FPendingTakenAway and the timer finds nothing. Otherwise the device's syspath still
        // resolving confirms that it stayed plugged in, and OnPortTakenAway fires once.
        QTimer::singleShot(kTakenAwaySettleMs, this, [this, a] {
            const qsizetype i = FPendingTakenAway.indexOf(a);
            if (i < 0)
                return; // its USB device went too: unplugged
            FPendingTakenAway.removeAt(i);
            // Gives null when the syspath no longer exists; the temporary device is only a
            // presence test and is released at once.
            if (udev_device* usb = udev_device_new_from_syspath(FUdev, a.UsbSysPath.toUtf8().constData())) {
                udev_device_unref(usb);
                emit OnPortTakenAway(this, a.Port, a.Vid, a.Pid);
            }
        });
    }
}

void TDvUsbDetector::volumeEvent(udev_device* dev, int inout)
{
    // Only block devices carrying a filesystem count as volumes, so whole disks and partition
    // tables are ignored.
    if (isVirtual(dev) || prop(dev, "ID_FS_USAGE") != QLatin1String("filesystem"))
        return;
    emit OnVolumeDetect(this, text(udev_device_get_sysname(dev)), inout);
    // Asks for the details of the first remembered USB arrival, whichever disk this was;
    // GetNewVolInfo matches that name against disk serials.
    if (!FLastArrivalAName.isEmpty())
        postInfo(QStringLiteral("DoNewVolInfo:") + FLastArrivalAName.first());
}

void TDvUsbDetector::usbEvent(udev_device* dev, int inout)
{
    // A removal event may carry no ids, so the arrival record for the same syspath supplies the
    // name and ids it had on arrival.
    const QString sysPath = text(udev_device_get_syspath(dev));
    QString vid = vidOf(dev);
    QString pid = pidOf(dev);
    QString name;
    // A removal names the device the arrival named, even when the removal carries no ids.
    qsizetype known = -1;
    for (qsizetype i = 0; i < FUsbArrivals.size(); ++i)
        if (FUsbArrivals[i].SysPath == sysPath)
            known = i;
    if (inout == 0 && known >= 0) {
        name = FUsbArrivals[known].Name;
        vid = FUsbArrivals[known].Vid;
        pid = FUsbArrivals[known].Pid;
    } else {
        if (vid.isEmpty() && pid.isEmpty()) {
            emit OnMessage(QStringLiteral("Debug error #1"));
            vid = text(udev_device_get_devpath(dev));
        }
        name = UsbDeviceName(vid, pid, usbName(dev));
    }
    if (inout == 1) {
        if (known >= 0)
            FUsbArrivals.removeAt(known);
        // An arrival replaces any older record with the same syspath. FLastArrivalAName may hold a
        // name twice, and removeOne takes out one copy per removal.
        FUsbArrivals.append({sysPath, name, vid, pid});
        FLastArrivalAName.append(name);
    } else {
        if (known >= 0)
            FUsbArrivals.removeAt(known);
        FLastArrivalAName.removeOne(name);
        // Removing the USB device also cancels pending taken-away checks for ports on it; this is
        // how the timer in portEvent recognises a plain unplug.
        FPendingTakenAway.removeIf([&](const TPortArrival& p) { return p.UsbSysPath == sysPath; });
    }
    emit OnUsbDetect(this, name, vid, pid, inout);
}

void TDvUsbDetector::postInfo(const QString& text)
{
    // postEvent takes ownership and deletes the event after delivery; the request runs on a later
    // turn of the event loop, after the current device event is handled.
    QCoreApplication::postEvent(this, new TDetectorInfoMessage(text));
}

void TDvUsbDetector::customEvent(QEvent* e)
{
    if (e->type() != TDetectorInfoMessage::type()) {
        QObject::customEvent(e);
        return;
    }
    const QString& t = static_cast<TDetectorInfoMessage*>(e)->Text;
    // Splits at the first colon, e.g. "DoNewComInfo:/dev/ttyUSB0" gives "DoNewComInfo" and
    // "/dev/ttyUSB0". With no colon, left(-1) is the whole text and arg is empty.
    const qsizetype colon = t.indexOf(QLatin1Char(':'));
    const QString what = t.left(colon);
    const QString arg = colon < 0 ? QString() : t.mid(colon + 1);
    if (what == QLatin1String("DoNewVolInfo"))
        GetNewVolInfo(arg);
    else if (what == QLatin1String("DoNewComInfo"))
        GetNewComInfo(arg);
}

void TDvUsbDetector::dropFromFt232RList(const QString& port)
{
    // Only the first match is removed, by moving the last entry into its slot, so the order of the
    // list changes. Ft232Rcount always follows the size.
    for (qsizetype i = 0; i < Ft232RList.size(); ++i)
        if (Ft232RList[i].sPort == port) {
            // the last entry takes its place
            Ft232RList[i] = Ft232RList.last();
            Ft232RList.removeLast();
            Ft232Rcount = int(Ft232RList.size());
            return;
        }
}

void TDvUsbDetector::rememberFt232R(const TDvComInfo& info)
{
    // Keeps one entry per serial and only for ports whose Chip is FT232R; a second adapter with
    // the same serial is not added.
    if (info.Chip != QLatin1String("FT232R"))
        return;
    for (const TFT232RLIST& f : std::as_const(Ft232RList))
        if (f.Serial == info.Serial)
            return;
    Ft232RList.append(info);
    Ft232Rcount = int(Ft232RList.size());
}

// ---------------------------------------------------------------------------------------------
// detail

void TDvUsbDetector::GetNewComInfo(const QString& Port)
{
    const QByteArray sysName = QFileInfo(Port).fileName().toUtf8();
    // Null when the port vanished before this deferred request ran.
    udev_device* tty = udev_device_new_from_subsystem_sysname(FUdev, "tty", sysName.constData());
    if (!tty)
        return; // gone again already
    const TDvComInfo info = comInfoOf(tty, Port);
    udev_device_unref(tty);
    // The detail belongs to the arrived USB device that carries this port, and to no other.
    for (const QString& entry : std::as_const(FLastArrivalAName)) {
        // Both this serial and the remembered names come from usbName, so a device without a
        // serial still matches through its bus position; an empty serial never matches.
        if (info.Serial.isEmpty() || info.Serial != entry)
            continue;
        rememberFt232R(info);
        emit OnNewComInfo(this, {info}, 1);
        return;
    }
}

// Reads the mount table once, then takes every filesystem block device whose disk passes
// diskFilter. Size starts as the sysfs sector count times 512, e.g. 2048 sectors give 1048576
// bytes; for a mounted volume, the mount's total and free bytes replace it.
QList<TDvVolInfo> TDvUsbDetector::volumesOf(const std::function<bool(udev_device*)>& diskFilter)
{
    QList<TDvVolInfo> vols;
    const QList<QStorageInfo> mounted = QStorageInfo::mountedVolumes();
    TEnumeration blocks(FUdev, "block");
    blocks.forEach(FUdev, [&](udev_device* dev) {
        if (isVirtual(dev) || prop(dev, "ID_FS_USAGE") != QLatin1String("filesystem"))
            return;
        udev_device* disk = diskOf(dev);
        if (!disk || !diskFilter(disk))
            return;
        TDvVolInfo v;
        v.DeviceID = portOf(dev);
        v.FileSystem = prop(dev, "ID_FS_TYPE");
        v.VolName = prop(dev, "ID_FS_LABEL_ENC").isEmpty() ? prop(dev, "ID_FS_LABEL") : DecodeUdevEnc(prop(dev, "ID_FS_LABEL_ENC"));
        v.VolSerial = prop(dev, "ID_FS_UUID");
        v.FulName = QStringList{readable(disk, "ID_VENDOR"), readable(disk, "ID_MODEL")}.join(QLatin1Char(' ')).trimmed();
        v.PNPDeviceID = prop(disk, "ID_SERIAL_SHORT");
        bool ok = false;
        const qint64 sectors = attr(dev, "size").toLongLong(&ok);
        if (ok)
            v.Size = sectors * 512;
        const QString canonical = QFileInfo(v.DeviceID).canonicalFilePath();
        for (const QStorageInfo& m : mounted) {
            const QString dev = QString::fromLocal8Bit(m.device());
            // Matching by canonical path also finds mounts that name the device through a symlink.
            if (dev == v.DeviceID || (!canonical.isEmpty() && QFileInfo(dev).canonicalFilePath() == canonical)) {
                v.FreeSpace = m.bytesFree();
                v.Size = m.bytesTotal();
                break;
            }
        }
        vols.append(v);
    });
    return vols;
}

void TDvUsbDetector::GetNewVolInfo(const QString& Name)
{
    // An empty name would be contained in every serial, so it is refused here.
    if (Name.isEmpty())
        return;
    bool anyDisk = false;
    auto ofThisDevice = [&](udev_device* disk) {
        // Matches a removable disk whose serial contains Name, ignoring case; anyDisk records
        // whether any disk matched.
        const bool match = isRemovableDisk(disk) && prop(disk, "ID_SERIAL_SHORT").contains(Name, Qt::CaseInsensitive);
        anyDisk = anyDisk || match;
        return match;
    };
    // FDvVolInfo is replaced even when no disk matched, but the signal goes out only when one did.
    FDvVolInfo = volumesOf(ofThisDevice);
    if (!anyDisk)
        return;
    emit OnNewVolInfo(this, FDvVolInfo, int(FDvVolInfo.size()));
}

int TDvUsbDetector::GetAvailableVolumens()
{
    FdiskCounter = 0;
    // Lists every removable disk's filesystems, mounted or not; FdiskCounter ends as their count.
    DvAllVolInfo = volumesOf(isRemovableDisk);
    FdiskCounter = int(DvAllVolInfo.size());
    return FdiskCounter;
}

int TDvUsbDetector::GetAvailableComPortsEx()
{
    FdiskCounter = 0;
    DvComInfo.clear();
    // Ports that udev cannot resolve are still listed, with their number and kind only. DvComInfo
    // is rebuilt from scratch, while Ft232RList only grows here.
    for (const TPortListEntry& e : PortListEntries(PresentSerialPorts(), false)) {
        const QByteArray sysName = QFileInfo(e.Text).fileName().toUtf8();
        udev_device* tty = udev_device_new_from_subsystem_sysname(FUdev, "tty", sysName.constData());
        TDvComInfo info;
        if (tty) {
            info = comInfoOf(tty, e.Text);
            udev_device_unref(tty);
        } else {
            info.sPort = e.Text;
            info.iPort = e.Number;
            info.PortType = PortKindText(e.Text);
        }
        rememberFt232R(info);
        DvComInfo.append(info);
    }
    return int(DvComInfo.size());
}

void TDvUsbDetector::CheckUSBasp()
{
    FdiskCounter = 0;
    bool found = false;
    bool makers = false;
    TEnumeration usbs(FUdev, "usb");
    // Looks at every usb_device present. A single signal goes out when at least one USBasp is
    // found, named "KXR-USBASP" if any of them is the maker's. No signal when none is found.
    usbs.forEach(FUdev, [&](udev_device* dev) {
        if (text(udev_device_get_devtype(dev)) != QLatin1String("usb_device"))
            return;
        const QString name = UsbDeviceName(vidOf(dev), pidOf(dev), usbName(dev));
        if (name == QLatin1String("KXR-USBASP"))
            makers = found = true;
        else if (name == QLatin1String("USBasp clone"))
            found = true;
    });
    if (found)
        emit OnUsbDetect(this, makers ? QStringLiteral("KXR-USBASP") : QStringLiteral("USBasp clone"),
                         QStringLiteral("VID_16C0"), QStringLiteral("PID_05DC"), 1);
}
