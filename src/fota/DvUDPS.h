#pragma once
// TDvUDPS: the program's UDP endpoint.
//
// - A server: one socket bound to UDPLocalIP:UDPRxPort. Every received datagram is handed to the
//   application as OnGetPacketUDP on the owner's (GUI) thread, as soon as it arrives, in order of
//   arrival. Datagrams queued with UDPServerSendTo leave from the same socket (a module sees all of
//   our commands coming from the server port) at once, in the order they were queued.
// - A one-shot client: UDPClientSendTo sends one datagram from a fresh socket on an ephemeral port
//   and reports every reply through OnGetPacketUDP until the line has been quiet for one second.
//   It runs asynchronously; the caller never waits.
// - The machine's IPv4 addresses, host name and MAC address (pcIPs, pcIP, pcName, pcMAC).
//
// Everything is event-driven on the thread that owns the component; nothing polls.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "DvMessageKind.h"
#include "DvStreamSplitter.h"

class QUdpSocket;
class QTimer;

// One received datagram on its way to the application.
struct TUdpPacket {
    QByteArray Data;     // payload after code-page conversion (8-bit, Windows-1250)
    QString DataHEX;     // hex dump, empty unless GetDataAsHex
    QString PeerIP;      // dotted IPv4 of the sender
    QString PeerPort;    // decimal port of the sender
    QString UdpResponse; // not used on the delivery path
};

// One queued outgoing datagram.
struct TmyData {
    QByteArray Mstr; // payload
    QString Mip;     // destination address
    QString mPort;   // destination port
};

// One network adapter as the address listing sees it.
struct TDvAdapterInfo {
    QString Name;      // interface name, as /proc/net/route names it
    QString IPv4;      // first IPv4 address, "0.0.0.0" when it has none
    QByteArray Mac;    // hardware address (6 bytes), empty when it has none
};

class TDvUDPS : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool UDPActive READ UDPActive WRITE SetUDPActive)
    Q_PROPERTY(QString UDPLocalIP READ UDPLocalIP WRITE SetUDPLocalIP)
    Q_PROPERTY(QString UDPRxPort READ UDPRxPort WRITE SetUDPRxPort)
    Q_PROPERTY(QString UDPTxPort READ UDPTxPort WRITE SetUDPTxPort)
    Q_PROPERTY(bool UDPBroadcast READ UDPBroadcast WRITE SetUDPBroadcast)
    Q_PROPERTY(QString UDPLineEndRx READ UDPLineEndRx WRITE SetUDPLineEndRx)
    Q_PROPERTY(QString UDPLineEndTx READ UDPLineEndTx WRITE SetUDPLineEndTx)
    Q_PROPERTY(int UDPRxTimeout READ UDPRxTimeout WRITE SetUDPRxTimeout)
    Q_PROPERTY(bool UTF8 READ UTF8 WRITE SetUTF8)
    Q_PROPERTY(bool GetDataAsHex READ GetDataAsHex WRITE SetGetDataAsHex)
    Q_PROPERTY(QString pcIP READ pcIP)
    Q_PROPERTY(QStringList pcIPs READ pcIPs)
    Q_PROPERTY(QString pcName READ pcName WRITE SetpcName)
    Q_PROPERTY(QString pcMAC READ pcMAC WRITE SetpcMAC)

public:
    // Error code reported when the local address and port are already taken.
    static constexpr int kAddressInUse = 10048;
    // The longest text the terminated receive mode (server and client reply) hands over at once.
    // No module sends anything near it; a peer that sends more without a terminator gets it
    // delivered in pieces of this size, in order, nothing lost, so memory stays bounded and the
    // next message after a flood is framed as usual.
    static constexpr qsizetype kMaxTerminatedText = 64 * 1024;

    explicit TDvUDPS(QObject* owner = nullptr);
    ~TDvUDPS() override;

    // ---- server ----
    bool UDPActive() const { return FActive; }
    // True starts the server (the outcome comes as OnUDPStatus), false stops it.
    void SetUDPActive(bool value);
    QString UDPLocalIP() const { return FUDPLocalIP; }
    void SetUDPLocalIP(const QString& v) { FUDPLocalIP = v; }
    QString UDPRxPort() const { return FUDPRxPort; }
    void SetUDPRxPort(const QString& v) { FUDPRxPort = v; }
    QString UDPTxPort() const { return FUDPTxPort; }
    void SetUDPTxPort(const QString& v) { FUDPTxPort = v; }
    bool UDPBroadcast() const { return FUDPBroadcast; }
    void SetUDPBroadcast(bool v) { FUDPBroadcast = v; }
    QString UDPLineEndRx() const { return FUDPLineEndRx; }
    void SetUDPLineEndRx(const QString& v);
    QString UDPLineEndTx() const { return FUDPLineEndTx; }
    void SetUDPLineEndTx(const QString& v) { FUDPLineEndTx = v; }
    // In the terminated receive mode: how long an unfinished piece may take to get its terminator
    // and still join the pieces read before it (below 1 counts as 1 ms). A piece that takes longer
    // is kept and starts the next delivery; nothing is thrown away.
    int UDPRxTimeout() const { return FUDPRxTimeout; }
    void SetUDPRxTimeout(int ms) { FUDPRxTimeout = ms; }
    bool UTF8() const { return FUTF8; }
    void SetUTF8(bool v) { FUTF8 = v; }
    bool GetDataAsHex() const { return FGetDataAsHex; }
    void SetGetDataAsHex(bool v) { FGetDataAsHex = v; }

    // The port the server socket is bound to (useful with UDPRxPort "0"); 0 when stopped.
    quint16 BoundPort() const;

    // Queues one datagram for the server socket; it leaves at once. With UTF8 the payload is
    // converted from Windows-1250 to UTF-8 first. Does nothing while no server runs.
    // May be called from any thread.
    void UDPServerSendTo(const QString& ip, const QString& port, const QByteArray& data);

    // Sends data once from a fresh socket on an ephemeral port and delivers every reply through
    // OnGetPacketUDP until one second passes without one; returns at once.
    void UDPClientSendTo(const QString& sIP, const QString& sPort, const QByteArray& AData);
    // Client exchanges still running.
    int ClientExchangesRunning() const { return FClientCount; }

    // The payload of the datagram being delivered (or delivered last), as 8-bit bytes.
    QByteArray LastPacketData() const { return FLastPacket.Data; }

    // ---- code pages (the program's 8-bit code page is Windows-1250) ----
    static QByteArray ConvertWin1250toUTF8(const QByteArray& value);
    // Characters Windows-1250 cannot hold become '?'.
    static QByteArray ConvertUTF8toWin1250(const QByteArray& value);
    static QString AnsiToString(const QByteArray& value);
    static QByteArray StringToAnsi(const QString& value);

    // ---- framing helpers ----
    // The terminator of a receive mode: "CRLF", "CR", "LF" (any case) give the bytes, anything
    // else gives nothing (that mode is not a line mode).
    static QByteArray ServerLineEnd(const QString& word);
    // The terminator everywhere else: only "CRLF" and "CR" (any case) stand for bytes; any other
    // text, "LF" included, is used literally; empty means none.
    static QByteArray TerminatorWord(const QString& word);
    // "HEX(<n>) <upper-case hex>\r\n"
    static QString HexDump(const QByteArray& bytes);

    // ---- the local machine ----
    // IPv4 addresses of all adapters (reading refreshes the list). Failures are list entries.
    QStringList pcIPs();
    // First IPv4 address of an adapter with a gateway.
    QString pcIP() const { return FpcIP; }
    void RefreshPcIP();
    QString pcName() const { return FpcName; }
    void SetpcName(const QString&); // ignores the value and reads the host name again
    QString pcMAC() const { return FpcMAC; }
    void SetpcMAC(const QString&); // ignores the value; first MAC of an adapter with a gateway

    // Where the routing table is read from (the gateways); tests point it at a file of their own.
    void SetRouteFile(const QString& path) { FRouteFile = path; }
    QString RouteFile() const { return FRouteFile; }

    enum TAdapterListKind { alIPs, alGatewayIPs, alGatewayMACs };
    // The listing rules over given adapters and routing table text (/proc/net/route format).
    // routeError != 0 means the table could not be read (errno).
    static QStringList ListAdapters(const QList<TDvAdapterInfo>& adapters, const QByteArray& routeTable,
                                    int routeError, TAdapterListKind kind);
    // The adapters of this machine (loopback left out).
    static QList<TDvAdapterInfo> SystemAdapters();

    // ---- the owner ----
    // The owner window calls this when it closes (after its own close steps): stops the server.
    void OwnerCloseHandler();

signals:
    // One received datagram. PacketUDP holds one character per byte, decoded in the program's
    // 8-bit code page; Response is the pending reply (only the terminated receive mode sends it).
    void OnGetPacketUDP(TDvUDPS* Sender, const QString& PacketUDP, const QString& PacketUDPHex,
                        const QString& PeerIP, const QString& PeerPort, QString& Response);
    // Server started (Active, 0), stopped (not Active, last bind result) or failed to start
    // (not Active, error code and text) — a failed start reports twice.
    void OnUDPStatus(TDvUDPS* Sender, bool Active, int Error, const QString& ErrorDesc);
    // A client exchange ended (its socket is closed).
    void OnClientExchangeEnd(TDvUDPS* Sender, quint16 LocalPort);
    // An error the user should see in a box.
    void OnMessage(const QString& Text, TDvMessageKind Kind);

protected:
    virtual void DoUDPStatus();
    virtual void DoGetPacketUDP();

private:
    class TClientExchange;
    friend class TClientExchange;

    bool StartServer();
    void StopServer();
    void ServerReadyRead();
    void HandleServerDatagram(const QByteArray& raw, const QHostAddress& from, quint16 fromPort);
    void FlushSendQueue();
    void SendQueuedItem(const TmyData& item);
    void TerminatedJoinTimeout();
    void DeliverTerminated(const QByteArray& text);
    void ClearTerminatedStream();
    void Deliver(const QByteArray& raw, const QHostAddress& from, quint16 fromPort);
    void ClientEnded(TClientExchange* ex, quint16 localPort);
    void ReadLocalInfo();

    // properties
    bool FActive = false;
    QString FUDPLocalIP = QStringLiteral("127.0.0.1");
    QString FUDPRxPort = QStringLiteral("0");
    QString FUDPTxPort = QStringLiteral("0");
    bool FUDPBroadcast = false;
    QString FUDPLineEndRx;
    QString FUDPLineEndTx;
    int FUDPRxTimeout = 100;
    bool FUTF8 = false;
    bool FGetDataAsHex = false;
    QString FpcIP;
    QStringList FpcIPs;
    QString FpcName;
    QString FpcMAC;
    QString FRouteFile = QStringLiteral("/proc/net/route");

    // server
    QUdpSocket* FServer = nullptr;
    int FServerBroadcast = -1; // broadcast permission last set on the server socket (-1 unknown)
    int FLastBindError = 0;
    QString FLastBindErrorDesc;
    QString FResponse;          // pending reply
    TUdpPacket FLastPacket;     // datagram being delivered
    bool FDelivering = false;   // a handler runs: datagrams wait in their sockets meanwhile
    QList<QPointer<QObject>> FWaitingReads; // sockets that got data while a handler ran

    // send queue (appended from any thread, sent on the owner's thread)
    QMutex csCriticalSection;
    QList<TmyData> FUDPSendList;
    bool FFlushPosted = false;

    // terminated receive mode: the byte stream, the pieces read so far, the pending tail
    TDvStreamSplitter FStream;
    quint32 FStreamGeneration = 0; // changes whenever the stream is thrown away
    QByteArray FJoined;
    bool FHaveJoined = false;
    QElapsedTimer FTailAge;
    QHostAddress FLastSender;
    quint16 FLastSenderPort = 0;
    QTimer* FJoinTimer = nullptr;

    int FClientCount = 0;
};
