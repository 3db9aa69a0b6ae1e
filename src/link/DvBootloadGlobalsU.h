#pragma once
// Types and message numbers shared by the link component, its workers and the module checks.
#include <QEvent>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// The largest UDP datagram over IPv4 (65535 - 20 - 8): a module's answer is read whole, whatever
// its length.
constexpr qint64 kMaxDatagram = 65507;

// What a worker run does.
enum class TMBaction { _none, _check_bls, _upload, _wifi_list };
Q_DECLARE_METATYPE(TMBaction)

// One module found on the local network.
struct TWIFIitem {
    QString IP;
    QString Port;
    QString UDP_TCP;
    QString cln_srv;
    QString Baudrate;
    QString Name;
    bool isESP = false;
    bool operator==(const TWIFIitem&) const = default;
};
Q_DECLARE_METATYPE(TWIFIitem)
using TWIFIList = QList<TWIFIitem>;

// The bootloader's self-description (filled by the upload worker).
struct TBLSINFO {
    int PageSize = 0;
    QString Microcontroller;
    QString F_CPU;
    QString BLSAddress;
    QString BLSVer;
};

// How a bootloader frames its self-description: the info request (first character of hinfo),
// the marker before the fields, the terminator; an owner's own header may also name the page
// size (hpage), the bootloader address (hadr) and a text the answer must hold (hhidden).
struct TBlsHeader {
    QString hinfo = QStringLiteral("i");
    QString hstart = QStringLiteral("&");
    QString hstop = QStringLiteral("*");
    QString hpage;
    QString hadr;
    QString hhidden;
    bool bOwnHeader = false;

    // "info,start,stop,page,address,hidden", each trimmed, missing fields empty; an empty text
    // gives the defaults.
    static TBlsHeader Parse(const QString& hd)
    {
        TBlsHeader h;
        if (hd.isEmpty())
            return h;
        const QStringList f = hd.split(QLatin1Char(','));
        auto field = [&](int i) { return i < f.size() ? f[i].trimmed() : QString(); };
        h.hinfo = field(0);
        h.hstart = field(1);
        h.hstop = field(2);
        h.hpage = field(3);
        h.hadr = field(4);
        h.hhidden = field(5);
        h.bOwnHeader = true;
        return h;
    }
};

// Reading a bootloader's answer, field by field.
namespace BlsAnswer {
// Everything after the first marker; the whole text when it holds none.
inline QString AfterMarker(const QString& text, const QString& marker)
{
    const qsizetype at = marker.isEmpty() ? -1 : text.indexOf(marker);
    return at < 0 ? text : text.mid(at + marker.size());
}
// The part before the next comma, trimmed; rest keeps what follows, trimmed. No comma: all of it.
inline QString NextField(QString& rest)
{
    const qsizetype at = rest.indexOf(QLatin1Char(','));
    QString field = (at < 0 ? rest : rest.left(at)).trimmed();
    rest = at < 0 ? QString() : rest.mid(at + 1).trimmed();
    return field;
}
} // namespace BlsAnswer

// The messages a worker posts to the link component: WM_USER (1024) plus the offset.
namespace DvBootloadMsg {
constexpr int WM_USER = 1024;
constexpr int UploadProgress = WM_USER + 101; // 1125 text: elapsed time, value: percent
constexpr int InfoBLS = WM_USER + 102;        // 1126 text: bootloader answer, value: action
constexpr int Status = WM_USER + 103;         // 1127 text: status, value: code
constexpr int UploadOK = WM_USER + 104;       // 1128
constexpr int UploadStart = WM_USER + 105;    // 1129 value: image size
constexpr int CloseOwner = WM_USER + 106;     // 1130 close the owner after a refused close
constexpr int WiFiList = WM_USER + 107;       // 1131 text: one module per line, value: count
constexpr int WiFiCheck = WM_USER + 108;      // 1132 value: 0 failed, 1 connected, 3 connecting
constexpr int ActionStatus = WM_USER + 109;   // 1133 value: status
constexpr int Action = WM_USER + 110;         // 1134 value: action
constexpr int IsESP = WM_USER + 111;          // 1135 value: 1 maker's ESP firmware
constexpr int EraseStart = WM_USER + 112;     // 1136
constexpr int EraseEnd = WM_USER + 113;       // 1137
constexpr int Note = WM_USER + 114;           // 1138 text: a console note from a worker
}

// One posted message; the text is the event's own copy, gone with the event.
class TDvBootloadMessage : public QEvent
{
public:
    TDvBootloadMessage(int msg, int value, const QString& text = QString(), int tag = 0)
        : QEvent(EventType()), Msg(msg), Value(value), Text(text), Tag(tag)
    {
    }
    static QEvent::Type EventType()
    {
        static const QEvent::Type t = QEvent::Type(QEvent::registerEventType());
        return t;
    }
    const int Msg;
    const int Value;
    const QString Text;
    const int Tag; // which connection check sent it (0: not a check)
};

// Status codes the component reports.
namespace DvBootloadCode {
constexpr int Ok = 0;
constexpr int NoResponse = -100;     // no prompt from the bootloader
constexpr int BadPageSize = -101;
constexpr int BadTarget = -112;      // the answer's target was refused
constexpr int ImageRefused = -113;   // empty, malformed or too large for the target: nothing sent
constexpr int Stopped = -114;        // the upload was stopped before its last page
constexpr int UartException = -200;
constexpr int UdpException = -202;
constexpr int Problem = -200;
constexpr int DiscoveryException = -201;
constexpr int Disconnected = -215;
constexpr int ThreadActive = -250;
constexpr int Connecting = 999;
}

// The password a module's assist port expects when none is given.
inline QString DefaultWifiPassword()
{
    return QStringLiteral("QN-D42PROBEWAVEZT");
}
