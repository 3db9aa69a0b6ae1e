/*
 * Plays a bootloader on one transport. Bytes from the pseudo-terminal master (woken by a socket
 * notifier) or from UDP datagrams pass through feed, which records them and tracks line pacing.
 * Then take moves a per-byte state machine from the reset wait through prompting, the info answer,
 * erase and pages to done. Replies leave through send. Delayed acknowledgements run on single-shot
 * timers that capture the session counter, so after restart raises FSession any stale timer does
 * nothing. Protocol faults are only collected in FErrors and logged.
 */
#include "BootloaderSimulator.h"

#include <QNetworkDatagram>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

TBootloaderSimulator::TBootloaderSimulator(QObject* parent)
    : QObject(parent)
{
    // Started once; feed and the page pacing in take measure elapsed time against this clock.
    FClock.start();
    FPromptTimer = new QTimer(this);
    connect(FPromptTimer, &QTimer::timeout, this, &TBootloaderSimulator::prompt);
}

TBootloaderSimulator::~TBootloaderSimulator()
{
    delete FNotifier;
    if (FMaster >= 0)
        ::close(FMaster);
    if (FSlave >= 0)
        ::close(FSlave);
}

bool TBootloaderSimulator::startSerial()
{
    // One transport per simulator: a second start of either kind returns false.
    if (FMaster >= 0 || FUdp)
        return false;
    // Non-blocking, so the read loop in readSerial stops at EAGAIN instead of hanging.
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (FMaster < 0)
        return false;
    if (::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0) {
        ::close(FMaster);
        FMaster = -1;
        return false;
    }
    FSerialPath = QString::fromLocal8Bit(::ptsname(FMaster));
    // Raw mode on the slave end turns off echo and line editing, so bytes pass the line unchanged.
    FSlave = ::open(::ptsname(FMaster), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (FSlave >= 0) {
        struct termios raw;
        ::tcgetattr(FSlave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(FSlave, TCSANOW, &raw);
    }
    FNotifier = new QSocketNotifier(FMaster, QSocketNotifier::Read);
    connect(FNotifier, &QSocketNotifier::activated, this, &TBootloaderSimulator::readSerial);
    startSession();
    return true;
}

bool TBootloaderSimulator::startUdp(const QHostAddress& address, quint16 port)
{
    if (FMaster >= 0 || FUdp)
        return false;
    FUdp = new QUdpSocket(this);
    // On a bind failure the socket is dropped, so a later startSerial or startUdp can still
    // succeed.
    if (!FUdp->bind(address, port)) {
        delete FUdp;
        FUdp = nullptr;
        return false;
    }
    connect(FUdp, &QUdpSocket::readyRead, this, &TBootloaderSimulator::readUdp);
    startSession();
    return true;
}

quint16 TBootloaderSimulator::port() const
{
    return FUdp ? FUdp->localPort() : 0;
}

qint64 TBootloaderSimulator::flashSize() const
{
    if (FOptions.FlashSize >= 0)
        return FOptions.FlashSize;
    // With the default answer "&128,7000,ATmega32,16MHz,1.2*", the text after '&' splits into
    // "128", "7000", …; field 1 read as hexadecimal gives 0x7000 = 28672 bytes. Without '&',
    // indexOf gives -1 and the whole answer is split.
    const qsizetype at = FOptions.Answer.indexOf('&');
    const QList<QByteArray> fields = FOptions.Answer.mid(at + 1).split(',');
    bool ok = false;
    const qint64 v = fields.size() > 1 ? fields.at(1).trimmed().toLongLong(&ok, 16) : -1;
    return ok ? v : -1;
}

void TBootloaderSimulator::restart()
{
    // Bumping the session makes every pending erase or acknowledgement timer of the old session a
    // no-op; FReceived is left alone.
    ++FSession;
    FBefore.clear();
    FInfo.clear();
    FTail.clear();
    FFrame.clear();
    FInFrame = false;
    FErased = false;
    FEnded = false;
    FContact = false;
    FPages = 0;
    FImage.clear();
    FErrors.clear();
    FPrompts = 0;
    FAcks = 0;
    startSession();
}

void TBootloaderSimulator::startSession()
{
    FState = FOptions.WaitForReset ? TState::Reset : TState::Prompting;
    if (FState == TState::Prompting)
        FPromptTimer->start(FOptions.PromptIntervalMs);
    else
        FPromptTimer->stop();
}

void TBootloaderSimulator::readSerial()
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(FMaster, buf, sizeof buf);
        if (n > 0) {
            feed(QByteArray(buf, n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: all read; EIO cannot happen while our own slave end is open
    }
}

void TBootloaderSimulator::readUdp()
{
    while (FUdp->hasPendingDatagrams()) {
        const QNetworkDatagram d = FUdp->receiveDatagram();
        FPeer = d.senderAddress();
        FPeerPort = quint16(d.senderPort());
        feed(d.data());
    }
}

void TBootloaderSimulator::feed(const QByteArray& bytes)
{
    FReceived.append(bytes);
    FContact = true;
    // FLineFreeMs is when the line has finished carrying everything so far, at 10 bits per byte. A
    // later chunk queues behind an earlier one. At 9600 baud a 129-byte frame adds
    // 129·10·1000/9600 ≈ 134.4 ms.
    if (FOptions.LineBaud > 0)
        FLineFreeMs = std::max(FLineFreeMs, double(FClock.nsecsElapsed()) / 1e6)
                      + bytes.size() * 10.0 * 1000.0 / FOptions.LineBaud;
    for (char c : bytes)
        take(c);
}

void TBootloaderSimulator::take(char c)
{
    switch (FState) {
    case TState::Reset:
        FBefore.append(c);
        // The command may arrive split over several reads; searching the whole accumulated FBefore
        // still finds it.
        if (FBefore.contains(FOptions.ResetCommand)) {
            FState = TState::Prompting;
            FPromptTimer->start(FOptions.PromptIntervalMs);
            emit log(QStringLiteral("reset command"));
        }
        return;
    case TState::Prompting:
        // With Noise set, even 'u' only lands in FBefore, so the simulator never answers.
        if (c == 'u' && !FOptions.Noise)
            FState = TState::AwaitInfo;
        else
            FBefore.append(c);
        return;
    case TState::AwaitInfo:
        FInfo.append(c);
        // Only the first byte after 'u' is checked. On a mismatch the state returns to prompting
        // and the prompt timer is still running.
        if (c != FOptions.InfoRequest) {
            fail(QStringLiteral("info request 0x%1 instead of '%2'").arg(quint8(c), 2, 16, QLatin1Char('0'))
                     .arg(QLatin1Char(FOptions.InfoRequest)));
            FState = TState::Prompting;
            return;
        }
        FPromptTimer->stop();
        FState = TState::AwaitErase;
        send(FOptions.Answer);
        emit log(QStringLiteral("answered %1").arg(QString::fromLatin1(FOptions.Answer)));
        emit answered();
        return;
    case TState::AwaitErase:
        if (c == 'w') {
            FState = TState::Erasing;
            emit eraseStarted();
            emit log(QStringLiteral("erasing"));
            // Captured so an erase that completes after a restart leaves the new session
            // untouched.
            const int session = FSession;
            auto erased = [this, session] {
                if (session != FSession)
                    return;
                FErased = true;
                FState = TState::Pages;
                const bool drop = FOptions.DropAckAfterPage == -1;
                if (!drop)
                    ack();
                else if (FOptions.DroppedAckLateMs >= 0)
                    QTimer::singleShot(FOptions.DroppedAckLateMs, this, [this, session] {
                        if (session == FSession)
                            ack();
                    });
            };
            // With no delay, erased runs inside this take call, so the "@" goes out before the
            // next byte is handled.
            if (FOptions.EraseDelayMs > 0)
                QTimer::singleShot(FOptions.EraseDelayMs, this, erased);
            else
                erased();
            return;
        }
        // Any other byte while awaiting the erase is handled like the tail after the end, so a
        // reset command there also starts a new session.
        [[fallthrough]];
    case TState::Done:
        FTail.append(c);
        if (FTail.contains(FOptions.ResetCommand)) {
            // Copied because restart clears FTail.
            const QByteArray tail = FTail;
            restart();
            FBefore = tail.mid(tail.indexOf(FOptions.ResetCommand));
            FContact = true;
            // The reset command has already arrived, so even with WaitForReset the new session
            // prompts at once.
            if (FState == TState::Reset) {
                FState = TState::Prompting;
                FPromptTimer->start(FOptions.PromptIntervalMs);
            }
            emit log(QStringLiteral("reset command: new session"));
        }
        return;
    case TState::Erasing:
        fail(QStringLiteral("byte 0x%1 while erasing").arg(quint8(c), 2, 16, QLatin1Char('0')));
        return;
    case TState::Pages:
        if (FInFrame) {
            FFrame.append(c);
            if (FFrame.size() == FOptions.PageSize) {
                FInFrame = false;
                const int page = FPages++;
                FImage.append(FFrame);
                FFrame.clear();
                const qint64 flash = flashSize();
                // An overflow is recorded, but the page is still stored, signalled and
                // acknowledged.
                if (flash >= 0 && FImage.size() > flash)
                    fail(QStringLiteral("page %1 ends past the flash (%2 bytes)").arg(page).arg(flash));
                emit pageReceived(page);
                // Example at 9600 baud with WriteDelayMs 5 and the line free 100 ms from now: 5 +
                // 100 + 1.04 ≈ 106 ms, rounded to the nearest millisecond below.
                double delay = FOptions.WriteDelayMs;
                if (FOptions.LineBaud > 0)
                    delay += std::max(0.0, FLineFreeMs - double(FClock.nsecsElapsed()) / 1e6)
                             + 10.0 * 1000.0 / FOptions.LineBaud; // the "@" itself
                scheduleAck(page, qint64(delay + 0.5));
            }
            return;
        }
        if (c == '\x01') {
            FInFrame = true;
        } else if (c == '\0') {
            FEnded = true;
            FState = TState::Done;
            emit log(QStringLiteral("end byte after %1 page(s)").arg(FPages));
            emit uploadEnded();
        } else {
            fail(QStringLiteral("frame starts with 0x%1").arg(quint8(c), 2, 16, QLatin1Char('0')));
        }
        return;
    }
}

void TBootloaderSimulator::scheduleAck(int page, qint64 delayMs)
{
    // Pages count from 0: with SilentAfterPages 3, pages 0 to 2 get their "@", page 3 and later do
    // not.
    if (FOptions.SilentAfterPages >= 0 && page >= FOptions.SilentAfterPages)
        return;
    // A dropped page acknowledgement is skipped or sent DroppedAckLateMs after its normal time.
    if (page == FOptions.DropAckAfterPage) {
        if (FOptions.DroppedAckLateMs < 0)
            return;
        delayMs += FOptions.DroppedAckLateMs;
    }
    if (delayMs <= 0) {
        ack();
        return;
    }
    const int session = FSession;
    // A precise timer keeps the paced delays close to the computed milliseconds.
    QTimer::singleShot(int(delayMs), Qt::PreciseTimer, this, [this, session] {
        if (session == FSession)
            ack();
    });
}

void TBootloaderSimulator::ack()
{
    // Counted even when Silent suppresses the byte in send.
    ++FAcks;
    send("@");
    emit acknowledged(FAcks);
}

void TBootloaderSimulator::prompt()
{
    if (FOptions.Silent)
        return;
    if (FUdp && FPeerPort == 0)
        return; // nobody to talk to yet
    // Nobody listened so far: what was said before is gone, as on a real line.
    if (FSlave >= 0 && !FContact)
        ::tcflush(FSlave, TCIFLUSH);
    ++FPrompts;
    send(FOptions.Noise ? QByteArray(1, FOptions.NoiseByte) : QByteArray("?"));
}

void TBootloaderSimulator::send(const QByteArray& bytes)
{
    // Silent suppresses answers and acknowledgements as well as prompts.
    if (FOptions.Silent)
        return;
    if (FMaster >= 0) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            // Loops over partial writes; EINTR retries without advancing.
            const ssize_t n = ::write(FMaster, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break; // the line is full: the rest is lost, as on a real line
        }
    } else if (FUdp && FPeerPort != 0) {
        // Over UDP nothing can go out until some datagram has named a peer.
        FUdp->writeDatagram(bytes, FPeer, FPeerPort);
    }
}

void TBootloaderSimulator::fail(const QString& what)
{
    // Recording does not change the state; each caller chooses whether to reset or go on.
    FErrors.append(what);
    emit log(QStringLiteral("ERROR: ") + what);
}
