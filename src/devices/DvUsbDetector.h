#pragma once
// Serial ports, USB devices and disk volumes coming and going, read from udev as they happen, with
// the detail (ids, serial number, maker, chip, volume sizes) taken from udev's device properties.
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QSocketNotifier;
struct udev;
struct udev_device;
struct udev_monitor;

// One serial port with what is known about the adapter behind it.
struct TDvComInfo {
    QString sPort;         // the device path, e.g. /dev/ttyUSB0
    int iPort = 0;         // the number at the end of the name
    QString PortType;      // the adapter's product name, "Bluetooth", or the port's kind
    QString VID;           // e.g. "VID_0403" (empty for a port that is not on USB)
    QString PID;           // e.g. "PID_6001"
    QString Serial;        // the USB device's name (its serial number, else its bus position)
    QString Manufacturer;  // e.g. "FTDI"
    QString Chip;          // "FT232R" or empty
    friend bool operator==(const TDvComInfo&, const TDvComInfo&) = default;
};
using TFT232RLIST = TDvComInfo;

// One volume (a partition or a disk that holds a file system).
struct TDvVolInfo {
    QString DeviceID;      // the device path, e.g. /dev/sdb1
    qint64 FreeSpace = -1; // bytes; -1 when the volume is not mounted
    QString FileSystem;    // e.g. "vfat"
    qint64 Size = -1;      // bytes; -1 when unknown
    QString VolName;       // the file system's label
    QString VolSerial;     // the file system's serial (UUID)
    QString FulName;       // the disk's maker and model
    QString PNPDeviceID;   // the disk's serial number
};

// A udev *_ENC property as text: each "\xNN" (exactly two hex digits) is the byte NN; a backslash
// in any other company is kept as it stands. The result is read as UTF-8, blanks at the ends removed.
QString DecodeUdevEnc(const QString& enc);

class TDvUsbDetector : public QObject
{
    Q_OBJECT
public:
    explicit TDvUsbDetector(QObject* parent = nullptr);
    ~TDvUsbDetector() override;

    // True when udev's event stream could be opened (hot-plug events arrive).
    bool IsListening() const { return FNotifier != nullptr; }

    // ---- public state ----
    QString ComPort;                 // the port of the last port event
    QList<TDvVolInfo> DvAllVolInfo;  // result of GetAvailableVolumens
    QList<TDvComInfo> DvComInfo;     // result of GetAvailableComPortsEx
    QList<TFT232RLIST> Ft232RList;   // FT232R adapters seen, one per serial number
    int Ft232Rcount = 0;

    // Every serial port with its detail; rebuilds DvComInfo and returns its size.
    int GetAvailableComPortsEx();
    // Every volume on a removable or USB disk; rebuilds DvAllVolInfo and returns its size.
    int GetAvailableVolumens();
    // Reports a USBasp programmer that is plugged in now through OnUsbDetect (inout 1).
    void CheckUSBasp();

    // The detail of a port that has just arrived; fires OnNewComInfo when it belongs to one of
    // the USB devices that arrived before it.
    void GetNewComInfo(const QString& Port);
    // The volumes of the arrived USB disk named Name; fires OnNewVolInfo when there are any.
    void GetNewVolInfo(const QString& Name);

    // Names of USB devices that arrived and have not been removed, oldest first.
    QStringList LastArrivals() const { return FLastArrivalAName; }

    // The name a USB device gets: "KXR-USBASP" or "USBasp clone" for a USBasp programmer (the ids
    // compared exactly, letter case included), else the device's own name.
    static QString UsbDeviceName(const QString& vid, const QString& pid, const QString& deviceName);
    // The serial number the maker's own USBasp programmers carry.
    static QString MakerUsbAspSerial();

    // A CH340 port that is removed this soon after it arrived, while its USB device stays, was
    // taken from the serial driver by another program.
    static constexpr qint64 kShortLivedPortMs = 5000;
    // The milliseconds clock the short-lived port check reads (tests drive it).
    void SetClock(std::function<qint64()> clock) { FClock = std::move(clock); }

signals:
    // A serial port arrived (1) or was removed (0).
    void OnComDetect(TDvUsbDetector* Sender, const QString& ComPort, int inout);
    // A volume arrived (1) or was removed (0); Volume is the device's name, e.g. sdb1.
    void OnVolumeDetect(TDvUsbDetector* Sender, const QString& Volume, int inout);
    // A USB device arrived (1) or was removed (0); vid and pid as "VID_0403", "PID_6001".
    void OnUsbDetect(TDvUsbDetector* Sender, const QString& UsbName, const QString& vid, const QString& pid, int inout);
    void OnNewComInfo(TDvUsbDetector* Sender, const QList<TDvComInfo>& DvComInfo, int count);
    void OnNewVolInfo(TDvUsbDetector* Sender, const QList<TDvVolInfo>& DvVolInfo, int count);
    // A CH340 port vanished within seconds of its arrival although its adapter is still plugged in.
    void OnPortTakenAway(TDvUsbDetector* Sender, const QString& ComPort, const QString& vid, const QString& pid);
    // A text for a plain message box.
    void OnMessage(const QString& text);

protected:
    void customEvent(QEvent* e) override;

private:
    void readEvents();
    void deviceEvent(udev_device* dev);
    void portEvent(udev_device* dev, int inout);
    void volumeEvent(udev_device* dev, int inout);
    void usbEvent(udev_device* dev, int inout);
    void postInfo(const QString& text);
    void dropFromFt232RList(const QString& port);
    void rememberFt232R(const TDvComInfo& info);
    QList<TDvVolInfo> volumesOf(const std::function<bool(udev_device* disk)>& diskFilter);

    udev* FUdev = nullptr;
    udev_monitor* FMonitor = nullptr;
    QSocketNotifier* FNotifier = nullptr;
    QStringList FLastArrivalAName;
    QList<TDvVolInfo> FDvVolInfo;
    int FdiskCounter = 0;

    // What an arrived USB device was called, by its sysfs path (a removal may carry no ids).
    struct TUsbArrival {
        QString SysPath, Name, Vid, Pid;
    };
    QList<TUsbArrival> FUsbArrivals;
    // Ports that arrived, for the short-lived port check.
    struct TPortArrival {
        QString Port, UsbSysPath, Vid, Pid;
        qint64 At = 0;
        friend bool operator==(const TPortArrival&, const TPortArrival&) = default;
    };
    QList<TPortArrival> FPortArrivals;
    QList<TPortArrival> FPendingTakenAway; // short-lived CH340 ports waiting to see their USB device stay
    QElapsedTimer FElapsed;
    std::function<qint64()> FClock;
};
