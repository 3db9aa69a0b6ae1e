/*
 * Asks one Wi-Fi module over UDP what it is, then reports the answer to a mailbox or into a shared
 * slot list. TExchange wraps a connected socket with a per-reply deadline and skips repeated
 * replies. Exchange drives the password-then-AT sequence on it and builds the result string.
 * TCheckWiFi::run calls Exchange on its own thread, then posts and stores through shared_ptr
 * objects that outlive their creators. gRunning counts the checks that are started but not yet
 * ended.
 */
#include "CheckWiFiThreadU.h"

#include "DvBootloadGlobalsU.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <optional>

namespace {
// Shared by all checks: raised in StartFreeing before start, lowered as the last step of run.
std::atomic<int> gRunning{0};

// Without any white space (tab, line feed, vertical tab, form feed, carriage return, space, ...).
QString cleaned(const QString& s)
{
    // Example: a reply of "+ok" followed by CR LF becomes "+ok".
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (!c.isSpace())
            out.append(c);
    return out;
}

class TExchange
{
public:
    TExchange(const QString& ip, const QString& port, int waitMs) : FWait(waitMs)
    {
        const QHostAddress addr(ip);
        bool ok = false;
        const uint p = port.toUInt(&ok);
        // Anything but an IPv4 address and a port from 1 to 65535 leaves FReady false, so Exchange
        // returns "error" without sending.
        if (addr.isNull() || addr.protocol() != QAbstractSocket::IPv4Protocol || !ok || p == 0 || p > 65535)
            return;
        // Connected: the kernel passes only the module's own datagrams to us.
        FSock.connectToHost(addr, quint16(p));
        FReady = FSock.waitForConnected(FWait);
    }
    bool ready() const { return FReady; }

    bool send(const QByteArray& text)
    {
        // Whatever is still queued (a reply sent twice) is not an answer to this command.
        while (FSock.hasPendingDatagrams())
            FSock.receiveDatagram(kMaxDatagram);
        return FSock.write(text) == text.size();
    }
    // One datagram within the wait; nullopt when none came. A module that answers twice is
    // heard once: a reply repeating the last tracked one is skipped.
    std::optional<QString> reply(bool track = true)
    {
        QDeadlineTimer deadline(FWait);
        for (;;) {
            while (!FSock.hasPendingDatagrams()) {
                // Waits in steps of at least 1 ms against one deadline for the whole reply;
                // skipped repeats use up the same deadline.
                if (deadline.hasExpired() || !FSock.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                    return std::nullopt;
            }
            const QString d = QString::fromLatin1(FSock.receiveDatagram(kMaxDatagram).data());
            if (!track)
                return d;
            // A reply equal to the last tracked one counts as a repeat, and the wait goes on for a
            // new one.
            if (d == FLast)
                continue;
            FLast = d;
            return d;
        }
    }

private:
    QUdpSocket FSock;
    QString FLast;
    int FWait;
    bool FReady = false;
};
} // namespace

// ---------------------------------------------------------------------------------------------

void TDvBootloadMailbox::Post(int msg, int value, const QString& text, int tag)
{
    // The lock keeps Close from clearing FReceiver during a post; after Close, every post is
    // dropped.
    QMutexLocker lock(&FLock);
    if (FReceiver)
        QCoreApplication::postEvent(FReceiver, new TDvBootloadMessage(msg, value, text, tag));
}

void TDvBootloadMailbox::Close()
{
    QMutexLocker lock(&FLock);
    FReceiver = nullptr;
}

TWiFiSlots::TWiFiSlots(int count)
{
    for (int i = 0; i < count; ++i)
        FSlots.append(QString());
}

bool TWiFiSlots::Store(int idx, const QString& result)
{
    QMutexLocker lock(&FLock);
    // A slot takes one non-empty result only; a second store or an empty result is refused and not
    // counted.
    if (FClosed || idx < 0 || idx >= FSlots.size() || !FSlots[idx].isEmpty() || result.isEmpty())
        return false;
    FSlots[idx] = result;
    ++FFilled;
    // Wakes WaitAllFilled so it can recount.
    FChanged.wakeAll();
    return true;
}

bool TWiFiSlots::WaitAllFilled(int timeoutMs)
{
    // The deadline is set once before locking, so every wake-up shares one timeout.
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker lock(&FLock);
    while (!FClosed && (FSlots.isEmpty() || FFilled < FSlots.size())) {
        // wait returns false on timeout, and the result then reflects whatever was filled.
        if (!FChanged.wait(&FLock, deadline))
            break;
    }
    return !FSlots.isEmpty() && FFilled == FSlots.size();
}

QStringList TWiFiSlots::Close()
{
    QMutexLocker lock(&FLock);
    // Wakes waiters so they return at once; the returned copy has empty strings for modules that
    // gave no result.
    FClosed = true;
    FChanged.wakeAll();
    return FSlots;
}

// ---------------------------------------------------------------------------------------------

TCheckWiFi::TCheckWiFi(std::shared_ptr<TWiFiSlots> resultSlots, int idx)
    : Fidx(idx), FSlots(std::move(resultSlots))
{
}

TCheckWiFi::TCheckWiFi(std::shared_ptr<TDvBootloadMailbox> mailbox)
    : FMailbox(std::move(mailbox))
{
}

TCheckWiFi::~TCheckWiFi() = default;

void TCheckWiFi::StartFreeing()
{
    // The thread object is freed by the GUI thread's loop once the run has ended, whichever
    // thread created it.
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
    // The thread object deletes itself once finished is handled in the application thread.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    // Counted before start, so Running includes this check from the start.
    ++gRunning;
    start();
}

int TCheckWiFi::Running()
{
    return gRunning.load();
}

QString TCheckWiFi::Exchange(const QString& ip, const QString& port, const QString& password,
                             const std::function<void(bool)>& onKind, int waitMs)
{
    const QString error = QStringLiteral("error");
    TExchange x(ip, port, waitMs);
    if (!x.ready())
        return error;

    if (!x.send(password.toLatin1()))
        return error;
    const auto hello = x.reply();
    if (!hello)
        return error;
    const QString marker = QStringLiteral(":ext#info:");
    const int at = hello->indexOf(marker);
    if (at >= 0) {
        if (onKind)
            onKind(true);
        // ESP path: the text after the marker, trimmed, plus kEspMarker and a comma; no AT
        // commands are sent.
        return hello->mid(at + marker.size()).trimmed() + QLatin1String(kEspMarker) + QLatin1Char(',');
    }
    // A generic module answers with its address, MAC and model: the address must be this one,
    // exactly (10.0.0.10 is not 10.0.0.1).
    if (ip.isEmpty() || cleaned(hello->section(QLatin1Char(','), 0, 0)) != ip)
        return error;
    if (onKind)
        onKind(false);

    x.send("+ok");
    // Read untracked, so this answer never becomes FLast; a "+ok" here would otherwise make the
    // "+ok" expected for "AT+" look like a repeat.
    x.reply(false); // any answer or none

    auto ask = [&](const char* cmd) -> std::optional<QString> {
        if (!x.send(QByteArray(cmd)))
            return std::nullopt;
        const auto r = x.reply();
        if (!r)
            return std::nullopt;
        return cleaned(*r);
    };
    const auto at0 = ask("AT+\r");
    if (!at0 || *at0 != QStringLiteral("+ok"))
        return error;
    const auto cid = ask("AT+CID\r");
    if (!cid || *cid != QStringLiteral("+ok=VELMO"))
        return error;
    const auto netp = ask("AT+NETP=?\r");
    if (!netp || !netp->startsWith(QStringLiteral("+ok=")))
        return error;
    // Example: "+ok=TCP,Server,8899" gives p = TCP, Server, 8899 and the result
    // "8899,TCP,Server,".
    const QStringList p = netp->mid(netp->indexOf(QLatin1Char('=')) + 1).split(QLatin1Char(','));
    if (p.size() < 3)
        return error; // protocol, mode and port are all needed
    QString result = p[2] + QLatin1Char(',') + p[0] + QLatin1Char(',') + p[1] + QLatin1Char(',');
    const auto uart = ask("AT+UART\r");
    if (!uart || !uart->startsWith(QStringLiteral("+ok=")))
        return error;
    // Example: "+ok=115200,8,1,None" gives baud "115200", so the full result reads
    // "8899,TCP,Server,115200,:V1L2M3:,".
    const QString baud = uart->mid(uart->indexOf(QLatin1Char('=')) + 1).section(QLatin1Char(','), 0, 0);
    return result + baud + QLatin1Char(',') + QLatin1String(kGenericMarker) + QLatin1Char(',');
}

void TCheckWiFi::run()
{
    using namespace DvBootloadMsg;
    if (FMailbox)
        FMailbox->Post(WiFiCheck, 3, QString(), FTag);
    FinfoString = Exchange(RemoteIP, RemotePort, FWifiPassword, [this](bool esp) {
        if (FMailbox)
            FMailbox->Post(IsESP, esp ? 1 : 0, QString(), FTag);
    });
    if (FMailbox)
        FMailbox->Post(WiFiCheck, FinfoString == QStringLiteral("error") ? 0 : 1, QString(), FTag);
    if (FSlots)
        FSlots->Store(Fidx, FinfoString);
    // Lowered last, so Running drops only after the result has been posted or stored.
    --gRunning;
}
