#include "DvUDPS.h"
#include "CodePage.h"

#include <QFile>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>

#include <array>
#include <cerrno>
#include <exception>
#include <utility>
#include <sys/socket.h>

namespace {

// A server pass joins terminated pieces that arrive within this time of each other.
constexpr int kJoinWindowMs = 10;
// A client exchange ends after this long without a reply.
constexpr int kClientQuietMs = 1000;
// A client reply piece waits this long for its terminator.
constexpr int kClientPieceTimeoutMs = 5000;

bool parsePort(const QString& text, quint16* port)
{
    bool ok = false;
    const uint v = text.trimmed().toUInt(&ok);
    if (!ok || v > 65535)
        return false;
    *port = quint16(v);
    return true;
}

bool parseAddress(const QString& text, QHostAddress* addr)
{
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        *addr = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    if (!addr->setAddress(t))
        return false;
    // The endpoint speaks IPv4 only.
    return addr->protocol() == QAbstractSocket::IPv4Protocol;
}

void setBroadcast(QUdpSocket* s, bool allow)
{
    const int fd = int(s->socketDescriptor());
    if (fd < 0)
        return;
    const int v = allow ? 1 : 0;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &v, sizeof v);
}

// The socket error of a failed bind as a code of the socket layer and its text.
void bindError(QUdpSocket* s, int* code, QString* desc)
{
    switch (s->error()) {
    case QAbstractSocket::AddressInUseError:
        *code = TDvUDPS::kAddressInUse;
        *desc = QStringLiteral("Address already in use");
        return;
    case QAbstractSocket::SocketAddressNotAvailableError:
        *code = 10049;
        break;
    case QAbstractSocket::SocketAccessError:
        *code = 10013;
        break;
    case QAbstractSocket::SocketResourceError:
        *code = 10055;
        break;
    default:
        *code = 10022;
        break;
    }
    *desc = s->errorString();
}

QString hostText(const QHostAddress& a)
{
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : a.toString();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// One client exchange: its own socket, its reply framing and its quiet timer.

class TDvUDPS::TClientExchange : public QObject
{
public:
    TClientExchange(TDvUDPS* owner, QUdpSocket* sock, const QByteArray& terminator)
        : QObject(owner), FOwner(owner), FSock(sock), FTerm(terminator)
    {
        FSock->setParent(this);
        // CR and CR LF replies are lines: CR, LF or CR LF end them.
        FTail.Reset(FTerm, FTerm == "\r" || FTerm == "\r\n");
        FQuiet.setSingleShot(true);
        FQuiet.setTimerType(Qt::PreciseTimer);
        FJoin.setSingleShot(true);
        FJoin.setTimerType(Qt::PreciseTimer);
        connect(FSock, &QUdpSocket::readyRead, this, &TClientExchange::Read);
        connect(&FQuiet, &QTimer::timeout, this, &TClientExchange::QuietEnded);
        connect(&FJoin, &QTimer::timeout, this, &TClientExchange::Flush);
        FQuiet.start(kClientQuietMs);
    }

    void Read()
    {
        if (FEnded)
            return;
        if (FOwner->FDelivering) {
            // A handler is running; read once it has returned, so replies keep their order.
            FOwner->FWaitingReads.append(QPointer<QObject>(this));
            return;
        }
        while (!FEnded && FSock->hasPendingDatagrams()) {
            const QNetworkDatagram dg = FSock->receiveDatagram();
            if (!dg.isValid())
                break;
            FPeer = dg.senderAddress();
            FPeerPort = quint16(dg.senderPort());
            FQuiet.start(kClientQuietMs);
            if (FTerm.isEmpty()) {
                // one datagram, one reply
                if (!dg.data().isEmpty())
                    FOwner->Deliver(dg.data(), FPeer, FPeerPort);
                continue;
            }
            Split(dg.data());
            if (FHavePieces)
                FJoin.start(kJoinWindowMs);
        }
    }

private:
    void Split(const QByteArray& data)
    {
        FTail.Append(data);
        QByteArray piece;
        while (FTail.NextPiece(&piece))
            AddPiece(piece, true);
        // A reply that never ends is handed over as it stands once it reaches the longest text;
        // its rest joins the next piece without a terminator between them.
        while (FTail.TailSize() >= kMaxTerminatedText) {
            const QByteArray cut = FTail.TakeTail(kMaxTerminatedText);
            if (cut.isEmpty())
                break;
            AddPiece(cut, false);
        }
        if (FTail.TailSize() > 0)
            FTailAge.start();
    }

    void AddPiece(const QByteArray& piece, bool whole)
    {
        // Further pieces are appended, each preceded by the terminator.
        if (FHavePieces && !FPieceOpen)
            FJoined += FTerm;
        FJoined += piece;
        FHavePieces = true;
        FPieceOpen = !whole;
        // A flood of pieces is handed over in texts of the longest size, in order.
        while (FJoined.size() >= kMaxTerminatedText) {
            const QByteArray text = FJoined.left(kMaxTerminatedText);
            FJoined.remove(0, kMaxTerminatedText);
            FHavePieces = !FJoined.isEmpty() || FPieceOpen;
            FOwner->Deliver(text, FPeer, FPeerPort);
        }
    }

    void Flush()
    {
        if (!FHavePieces)
            return;
        if (FOwner->FDelivering) {
            FJoin.start(kJoinWindowMs);
            return;
        }
        const QByteArray reply = std::exchange(FJoined, QByteArray());
        FHavePieces = false;
        FPieceOpen = false;
        if (!reply.isEmpty())
            FOwner->Deliver(reply, FPeer, FPeerPort);
    }

    void QuietEnded()
    {
        // A piece still waiting for its terminator gets its full time.
        if (FTail.TailSize() > 0 && FTailAge.elapsed() < kClientPieceTimeoutMs) {
            FQuiet.start(int(kClientPieceTimeoutMs - FTailAge.elapsed()));
            return;
        }
        if (FHavePieces && FOwner->FDelivering) {
            FQuiet.start(kJoinWindowMs);
            return;
        }
        Flush();
        FEnded = true;
        const quint16 port = FSock->localPort();
        FSock->close();
        FOwner->ClientEnded(this, port);
    }

    TDvUDPS* FOwner;
    QUdpSocket* FSock;
    QByteArray FTerm;
    TDvStreamSplitter FTail;
    QElapsedTimer FTailAge;
    QByteArray FJoined;
    bool FHavePieces = false;
    bool FPieceOpen = false; // the last piece in FJoined was cut before its terminator
    QHostAddress FPeer;
    quint16 FPeerPort = 0;
    QTimer FQuiet;
    QTimer FJoin;
    bool FEnded = false;
};

// ---------------------------------------------------------------------------------------------

TDvUDPS::TDvUDPS(QObject* owner)
    : QObject(owner)
{
    FJoinTimer = new QTimer(this);
    FJoinTimer->setSingleShot(true);
    FJoinTimer->setTimerType(Qt::PreciseTimer);
    connect(FJoinTimer, &QTimer::timeout, this, &TDvUDPS::TerminatedJoinTimeout);
    ReadLocalInfo();
}

TDvUDPS::~TDvUDPS()
{
    // The owner's close hook stops a running server; what is left here is just closed.
    FActive = false;
}

void TDvUDPS::SetUDPLineEndRx(const QString& v)
{
    if (v == FUDPLineEndRx)
        return;
    FUDPLineEndRx = v;
    // A new framing starts from a clean stream.
    ClearTerminatedStream();
}

void TDvUDPS::ClearTerminatedStream()
{
    FStream.Clear();
    FJoined.clear();
    FHaveJoined = false;
    ++FStreamGeneration;
}

quint16 TDvUDPS::BoundPort() const
{
    return FServer ? FServer->localPort() : 0;
}

// ---- server start and stop ----

void TDvUDPS::SetUDPActive(bool value)
{
    if (value) {
        if (FServer || FActive)
            return;
        StartServer();
    } else {
        if (!FServer && !FActive)
            return;
        StopServer();
    }
}

bool TDvUDPS::StartServer()
{
    FActive = true;
    auto* s = new QUdpSocket(this);
    QHostAddress addr;
    quint16 port = 0;
    bool ok = true;
    if (!parseAddress(FUDPLocalIP, &addr)) {
        FLastBindError = 11001;
        FLastBindErrorDesc = QStringLiteral("Host not found");
        ok = false;
    } else if (!parsePort(FUDPRxPort, &port)) {
        FLastBindError = 10022;
        FLastBindErrorDesc = QStringLiteral("Invalid argument");
        ok = false;
    } else if (!s->bind(addr, port, QAbstractSocket::DontShareAddress)) {
        bindError(s, &FLastBindError, &FLastBindErrorDesc);
        ok = false;
    }
    if (!ok) {
        delete s;
        FActive = false;
        // The bind report, then the report of the ended server: a failed start reports twice.
        DoUDPStatus();
        DoUDPStatus();
        return false;
    }
    s->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(64));
    FLastBindError = 0;
    FLastBindErrorDesc.clear();
    FServer = s;
    FServerBroadcast = -1;
    ClearTerminatedStream();
    connect(s, &QUdpSocket::readyRead, this, &TDvUDPS::ServerReadyRead);
    FActive = true;
    DoUDPStatus();
    return true;
}

void TDvUDPS::StopServer()
{
    if (QUdpSocket* s = FServer) {
        FServer = nullptr;
        s->disconnect(this);
        s->close();
        // Stopping may be asked for from inside one of our own deliveries.
        s->deleteLater();
    }
    {
        QMutexLocker lock(&csCriticalSection);
        FUDPSendList.clear();
    }
    FJoinTimer->stop();
    ClearTerminatedStream();
    FActive = false;
    DoUDPStatus();
}

void TDvUDPS::OwnerCloseHandler()
{
    if (FActive || FServer)
        SetUDPActive(false);
}

void TDvUDPS::DoUDPStatus()
{
    emit OnUDPStatus(this, FActive, FLastBindError, FLastBindErrorDesc);
}

void TDvUDPS::DoGetPacketUDP()
{
    try {
        emit OnGetPacketUDP(this, AnsiToString(FLastPacket.Data), FLastPacket.DataHEX, FLastPacket.PeerIP,
                            FLastPacket.PeerPort, FResponse);
    } catch (const std::exception& e) {
        emit OnMessage(QStringLiteral("procedure TDvUDPS.WndProc(var msg: TMessage); ---> ERROR: ")
                           + QString::fromLocal8Bit(e.what()),
                       TDvMessageKind::Error);
    }
}

// ---- receiving ----

void TDvUDPS::ServerReadyRead()
{
    if (FDelivering) {
        // Datagrams wait in the socket until the running handler returns (order is kept).
        FWaitingReads.append(QPointer<QObject>(this));
        return;
    }
    QUdpSocket* s = FServer;
    try {
        while (s && s == FServer && s->hasPendingDatagrams()) {
            const QNetworkDatagram dg = s->receiveDatagram();
            if (!dg.isValid())
                break;
            HandleServerDatagram(dg.data(), dg.senderAddress(), quint16(dg.senderPort()));
        }
    } catch (const std::exception& e) {
        // The server ends the normal way: socket closed, queue freed, status reported.
        emit OnMessage(QStringLiteral("!!! UDP Server END Thread !!! ERROR ") + QString::fromLocal8Bit(e.what()),
                       TDvMessageKind::Error);
        if (s == FServer)
            StopServer();
    }
}

void TDvUDPS::HandleServerDatagram(const QByteArray& raw, const QHostAddress& from, quint16 fromPort)
{
    const QString mode = FUDPLineEndRx.toUpper();
    if (mode.isEmpty()) {
        // packet mode: one datagram, one event, empty ones included
        Deliver(raw, from, fromPort);
        return;
    }
    const QByteArray lineEnd = ServerLineEnd(mode);
    if (!lineEnd.isEmpty()) {
        // line mode
        if (!raw.isEmpty())
            Deliver(raw + lineEnd, from, fromPort);
        return;
    }
    // terminated mode: the datagrams form one stream; pieces up to the terminator are joined
    // (without it) and delivered once nothing more has come for a moment.
    const QByteArray term = StringToAnsi(FUDPLineEndRx);
    if (FStream.Terminator() != term)
        FStream.Reset(term);
    if (FStream.TailSize() == 0)
        FTailAge.start();
    FStream.Append(raw);
    FLastSender = from;
    FLastSenderPort = fromPort;
    // A handler may stop the server or change the framing; what was read then no longer counts.
    const quint32 generation = FStreamGeneration;
    QByteArray piece;
    bool got = false;
    while (FStream.NextPiece(&piece)) {
        FJoined += piece;
        FHaveJoined = true;
        got = true;
        // Pieces arriving back to back join into one text; a flood of them is handed over in
        // pieces of the longest text rather than held until the line goes quiet.
        while (FJoined.size() >= kMaxTerminatedText) {
            const QByteArray text = FJoined.left(kMaxTerminatedText);
            FJoined.remove(0, kMaxTerminatedText);
            FHaveJoined = !FJoined.isEmpty();
            DeliverTerminated(text);
            if (generation != FStreamGeneration)
                return;
        }
    }
    // A text that never ends is delivered as it stands once it reaches the longest text; the
    // rest of it (up to its terminator) follows as the next delivery.
    while (FStream.TailSize() >= kMaxTerminatedText) {
        const QByteArray cut = FStream.TakeTail(kMaxTerminatedText - FJoined.size());
        if (cut.isEmpty())
            break; // a terminator as long as the text itself: nothing can be cut
        const QByteArray text = FJoined + cut;
        FJoined.clear();
        FHaveJoined = false;
        DeliverTerminated(text);
        if (generation != FStreamGeneration)
            return;
        FTailAge.start();
    }
    if (got && FStream.TailSize() > 0)
        FTailAge.start();
    if (FHaveJoined)
        FJoinTimer->start(kJoinWindowMs);
}

void TDvUDPS::TerminatedJoinTimeout()
{
    if (!FHaveJoined)
        return;
    // A piece still waiting for its terminator may finish this reading (within UDPRxTimeout).
    const qint64 limit = qMax(1, FUDPRxTimeout);
    if (FDelivering || (FStream.TailSize() > 0 && FTailAge.elapsed() < limit)) {
        FJoinTimer->start(FDelivering ? kJoinWindowMs : int(qMax<qint64>(1, limit - FTailAge.elapsed())));
        return;
    }
    const QByteArray text = std::exchange(FJoined, QByteArray());
    FHaveJoined = false;
    DeliverTerminated(text);
}

// One text of the terminated mode, then the reply the handler left.
void TDvUDPS::DeliverTerminated(const QByteArray& text)
{
    if (!text.isEmpty())
        Deliver(text, FLastSender, FLastSenderPort);
    if (!FResponse.isEmpty() && FServer) {
        QByteArray reply = StringToAnsi(FResponse);
        if (FUTF8)
            reply = ConvertWin1250toUTF8(reply);
        reply += TerminatorWord(FUDPLineEndRx);
        if (FServerBroadcast != int(FUDPBroadcast)) {
            setBroadcast(FServer, FUDPBroadcast);
            FServerBroadcast = int(FUDPBroadcast);
        }
        FServer->writeDatagram(reply, FLastSender, FLastSenderPort);
        FResponse.clear();
    }
}

void TDvUDPS::Deliver(const QByteArray& raw, const QHostAddress& from, quint16 fromPort)
{
    FLastPacket = TUdpPacket();
    if (FGetDataAsHex)
        FLastPacket.DataHEX = HexDump(raw);
    FLastPacket.Data = FUTF8 ? ConvertUTF8toWin1250(raw) : raw;
    FLastPacket.PeerIP = hostText(from);
    FLastPacket.PeerPort = QString::number(fromPort);
    FDelivering = true;
    DoGetPacketUDP();
    FDelivering = false;
    // Sources that had data while the handler ran read it now, in turn.
    if (!FWaitingReads.isEmpty()) {
        const QList<QPointer<QObject>> waiting = std::exchange(FWaitingReads, {});
        QSet<QObject*> seen;
        for (const QPointer<QObject>& p : waiting) {
            if (!p || seen.contains(p.data()))
                continue;
            seen.insert(p.data());
            if (p.data() == this)
                QMetaObject::invokeMethod(this, &TDvUDPS::ServerReadyRead, Qt::QueuedConnection);
            else if (auto* ex = static_cast<TClientExchange*>(p.data()))
                QMetaObject::invokeMethod(ex, [ex] { ex->Read(); }, Qt::QueuedConnection);
        }
    }
}

// ---- sending ----

void TDvUDPS::UDPServerSendTo(const QString& ip, const QString& port, const QByteArray& data)
{
    if (!FServer && QThread::currentThread() == thread())
        return;
    try {
        TmyData item{FUTF8 ? ConvertWin1250toUTF8(data) : data, ip, port};
        bool post = false;
        {
            QMutexLocker lock(&csCriticalSection);
            FUDPSendList.append(std::move(item));
            if (QThread::currentThread() != thread() && !FFlushPosted) {
                FFlushPosted = true;
                post = true;
            }
        }
        if (post)
            QMetaObject::invokeMethod(this, &TDvUDPS::FlushSendQueue, Qt::QueuedConnection);
        else if (QThread::currentThread() == thread())
            FlushSendQueue();
    } catch (const std::exception& e) {
        emit OnMessage(QStringLiteral("UDPServerSendTo - error: ") + QString::fromLocal8Bit(e.what()),
                       TDvMessageKind::Error);
    }
}

void TDvUDPS::FlushSendQueue()
{
    for (;;) {
        TmyData item;
        {
            QMutexLocker lock(&csCriticalSection);
            FFlushPosted = false;
            if (FUDPSendList.isEmpty())
                return;
            if (!FServer) {
                FUDPSendList.clear();
                return;
            }
            // The item leaves the queue whether or not it can be sent.
            item = FUDPSendList.takeFirst();
        }
        SendQueuedItem(item);
    }
}

void TDvUDPS::SendQueuedItem(const TmyData& item)
{
    QHostAddress addr;
    quint16 port = 0;
    if (!FServer || !parseAddress(item.Mip, &addr) || !parsePort(item.mPort, &port) || port == 0)
        return; // a destination that is not accepted is dropped without a message
    if (FServerBroadcast != int(FUDPBroadcast)) {
        setBroadcast(FServer, FUDPBroadcast);
        FServerBroadcast = int(FUDPBroadcast);
    }
    FServer->writeDatagram(item.Mstr + TerminatorWord(FUDPLineEndTx), addr, port);
}

// ---- client exchange ----

void TDvUDPS::UDPClientSendTo(const QString& sIP, const QString& sPort, const QByteArray& AData)
{
    const QByteArray payload = FUTF8 ? ConvertWin1250toUTF8(AData) : AData;
    QHostAddress addr;
    quint16 port = 0;
    if (payload.isEmpty() || !parseAddress(sIP, &addr) || !parsePort(sPort, &port) || port == 0)
        return;
    auto* s = new QUdpSocket;
    if (!s->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        delete s;
        return;
    }
    s->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(64));
    setBroadcast(s, sIP.contains(QLatin1String("255")));
    new TClientExchange(this, s, TerminatorWord(FUDPLineEndRx));
    ++FClientCount;
    s->writeDatagram(payload + TerminatorWord(FUDPLineEndTx), addr, port);
}

void TDvUDPS::ClientEnded(TClientExchange* ex, quint16 localPort)
{
    --FClientCount;
    ex->deleteLater();
    emit OnClientExchangeEnd(this, localPort);
}

// ---- code pages and framing ----

QString TDvUDPS::AnsiToString(const QByteArray& value)
{
    return CodePage::AnsiToString(value);
}

QByteArray TDvUDPS::StringToAnsi(const QString& value)
{
    return CodePage::StringToAnsi(value);
}

QByteArray TDvUDPS::ConvertWin1250toUTF8(const QByteArray& value)
{
    return CodePage::Win1250ToUtf8(value);
}

QByteArray TDvUDPS::ConvertUTF8toWin1250(const QByteArray& value)
{
    return CodePage::Utf8ToWin1250(value);
}

QByteArray TDvUDPS::ServerLineEnd(const QString& word)
{
    const QString w = word.toUpper();
    if (w == QLatin1String("CRLF"))
        return QByteArrayLiteral("\r\n");
    if (w == QLatin1String("CR"))
        return QByteArrayLiteral("\r");
    if (w == QLatin1String("LF"))
        return QByteArrayLiteral("\n");
    return {};
}

QByteArray TDvUDPS::TerminatorWord(const QString& word)
{
    const QString w = word.toUpper();
    if (w == QLatin1String("CRLF"))
        return QByteArrayLiteral("\r\n");
    if (w == QLatin1String("CR"))
        return QByteArrayLiteral("\r");
    return StringToAnsi(word);
}

QString TDvUDPS::HexDump(const QByteArray& bytes)
{
    return QStringLiteral("HEX(") + QString::number(bytes.size()) + QStringLiteral(") ")
           + QString::fromLatin1(bytes.toHex().toUpper()) + QStringLiteral("\r\n");
}

// ---- the local machine ----

QList<TDvAdapterInfo> TDvUDPS::SystemAdapters()
{
    QList<TDvAdapterInfo> out;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& nif : all) {
        if (nif.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        TDvAdapterInfo a;
        a.Name = nif.name();
        a.IPv4 = QStringLiteral("0.0.0.0");
        for (const QNetworkAddressEntry& e : nif.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                a.IPv4 = e.ip().toString();
                break;
            }
        }
        a.Mac = QByteArray::fromHex(nif.hardwareAddress().toLatin1());
        out.append(a);
    }
    return out;
}

QStringList TDvUDPS::ListAdapters(const QList<TDvAdapterInfo>& adapters, const QByteArray& routeTable,
                                  int routeError, TAdapterListKind kind)
{
    if (adapters.isEmpty())
        return {QStringLiteral("No network adapter on the local computer.")};
    QSet<QString> withGateway;
    if (kind != alIPs) {
        if (routeError != 0)
            return {QStringLiteral("GetAdaptersInfo failed with error #") + QString::number(routeError)};
        const QList<QByteArray> lines = routeTable.split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines.at(i).simplified().split(' ');
            if (f.size() < 3)
                continue;
            bool ok = false;
            const uint gw = f.at(2).toUInt(&ok, 16);
            if (ok && gw != 0)
                withGateway.insert(QString::fromLatin1(f.at(0)));
        }
    }
    QStringList out;
    for (const TDvAdapterInfo& a : adapters) {
        if (a.IPv4.isEmpty() || a.IPv4 == QLatin1String("0.0.0.0"))
            continue;
        if (kind != alIPs && !withGateway.contains(a.Name))
            continue;
        if (kind == alGatewayMACs)
            out.append(QString::fromLatin1(a.Mac.toHex('-').toUpper()));
        else
            out.append(a.IPv4);
    }
    return out;
}

namespace {
QByteArray readRouteTable(const QString& path, int* err)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *err = f.error() == QFileDevice::OpenError && !f.exists() ? ENOENT : EACCES;
        return {};
    }
    *err = 0;
    return f.readAll();
}
} // namespace

QStringList TDvUDPS::pcIPs()
{
    int err = 0;
    FpcIPs = ListAdapters(SystemAdapters(), readRouteTable(FRouteFile, &err), err, alIPs);
    return FpcIPs;
}

void TDvUDPS::RefreshPcIP()
{
    int err = 0;
    const QByteArray route = readRouteTable(FRouteFile, &err);
    const QStringList l = ListAdapters(SystemAdapters(), route, err, alGatewayIPs);
    if (!l.isEmpty())
        FpcIP = l.first();
}

void TDvUDPS::SetpcName(const QString&)
{
    FpcName = QHostInfo::localHostName();
}

void TDvUDPS::SetpcMAC(const QString&)
{
    int err = 0;
    const QByteArray route = readRouteTable(FRouteFile, &err);
    const QStringList l = ListAdapters(SystemAdapters(), route, err, alGatewayMACs);
    FpcMAC = l.isEmpty() ? QString() : QString(l.first()).remove(QLatin1Char('-'));
}

void TDvUDPS::ReadLocalInfo()
{
    pcIPs();
    RefreshPcIP();
    FpcName = QHostInfo::localHostName();
    // The first adapter with a hardware address, whether or not it has a gateway.
    FpcMAC = QStringLiteral("000000000000");
    for (const TDvAdapterInfo& a : SystemAdapters()) {
        if (a.Mac.size() == 6 && a.Mac != QByteArray(6, '\0')) {
            FpcMAC = QString::fromLatin1(a.Mac.toHex().toUpper());
            break;
        }
    }
}
