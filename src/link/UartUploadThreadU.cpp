/*
 * Runs one bootloader job on its own thread and reports every outcome as messages posted to a
 * shared mailbox. run picks one of three jobs: module discovery over UDP broadcast, an upload or
 * check over a module's UDP data port, or the same over a serial port. The last two share Converse
 * and Transfer through TBlsLine, which TSerialLine and TUdpLine implement byte by byte. Converse
 * waits for the '?' prompt, asks for the bootloader's info, decodes page size and address, weighs
 * the padded image and hands over to Transfer, which sends one page per '@'. Abort may come from
 * another thread; it sets the interruption flag, wakes Delay and closes the discovery slots, each
 * under its own lock.
 */
#include "UartUploadThreadU.h"

#include "CheckWiFiThreadU.h"
#include "DvBootloadGlobalsU.h"
#include "ProgramImage.h"

#include <QCollator>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSerialPort>
#include <QUdpSocket>
#include <algorithm>
#include <exception>

using namespace DvBootloadMsg;

TUploadThread::TUploadThread(std::shared_ptr<TDvBootloadMailbox> mailbox)
    : FMailbox(std::move(mailbox))
{
}

TUploadThread::~TUploadThread() = default;

void TUploadThread::Post(int msg, int value, const QString& text)
{
    FMailbox->Post(msg, value, text);
}

void TUploadThread::Abort()
{
    // The interruption flag is set first, so a Delay woken by the wakeAll below sees it and does
    // not wait again.
    requestInterruption();
    {
        QMutexLocker lock(&FDelayLock);
        FDelayWake.wakeAll();
    }
    QMutexLocker lock(&FSlotsLock);
    // Closing the shared slots ends a discovery's wait for its module checks at once.
    if (FSlots)
        FSlots->Close();
}

QString TUploadThread::ListEntry(const QByteArray& answer, const QString& senderIP)
{
    // An answer holding control characters other than CR, LF and tab, or DEL, is refused outright.
    for (char c : answer) {
        const uchar u = uchar(c);
        if ((u < 0x20 && c != '\r' && c != '\n' && c != '\t') || u == 0x7F)
            return QString();
    }
    const QStringList f = QString::fromLatin1(answer).split(QLatin1Char(','));
    if (f.size() < 3)
        return QString();
    // The checks that follow talk to this address: only the module's own address is taken.
    if (f[0].trimmed() != senderIP || f[0] != senderIP)
        return QString();
    return f[0] + QLatin1Char(',') + f[2];
}

QString TUploadThread::ListRow(const QString& entry, const QString& checkResult)
{
    const int comma = entry.indexOf(QLatin1Char(','));
    QString row = entry.left(comma + 1) + checkResult + entry.mid(comma + 1);
    while (row.endsWith(QLatin1Char('\r')) || row.endsWith(QLatin1Char('\n')))
        row.chop(1);
    // Any control character left inside the row becomes a space, so each module stays on one line
    // of the newline-joined list.
    for (QChar& c : row)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    return row;
}

void TUploadThread::run()
{
    setPriority(QThread::TimeCriticalPriority);
    // Discovery runs only over WiFi; without WiFi the serial path runs whatever GetWiFiList says.
    if (GetWiFiList && UseVELMO_WIFI)
        DiscoveryRun();
    else if (UseVELMO_WIFI)
        NetworkRun();
    else
        SerialRun();
    // OnRunEnded is called after every path, since each run method catches its own std::exception.
    if (OnRunEnded)
        OnRunEnded();
}

bool TUploadThread::PrepareSocket(QUdpSocket& sock)
{
    // A blank LocalIP binds to every IPv4 interface; port 0 lets the system pick a free local
    // port.
    const QString local = LocalIP.trimmed().isEmpty() ? QStringLiteral("0.0.0.0") : LocalIP.trimmed();
    const QHostAddress localAddr(local);
    if (localAddr.isNull() || !sock.bind(localAddr, 0)) {
        const QString text = localAddr.isNull() ? QStringLiteral("Invalid local address \"%1\"").arg(local)
                                                : sock.errorString();
        // An unreadable local address is reported with UnsupportedSocketOperationError as its
        // code, a failed bind with the socket's own error.
        Post(Status, localAddr.isNull() ? int(QAbstractSocket::UnsupportedSocketOperationError) : int(sock.error()),
             QStringLiteral("WiFi error # ") + text);
        Post(ActionStatus, -1);
        return false;
    }
    sock.setSocketOption(QAbstractSocket::MulticastTtlOption, 64);
    return true;
}

void TUploadThread::DiscoveryRun()
{
    QUdpSocket sock;
    try {
        if (!PrepareSocket(sock))
            return;

        // A blank password falls back to DefaultWifiPassword(); the password itself is the
        // broadcast datagram.
        const QString password = WifiPassword.trimmed().isEmpty() ? DefaultWifiPassword() : WifiPassword;
        const quint16 assistPort = quint16(AssistPort.toUInt());
        if (sock.writeDatagram(password.toLatin1(), QHostAddress(BroadcastIP), assistPort) < 0) {
            Post(Status, int(sock.error()), QStringLiteral("WiFi error # ") + sock.errorString());
            Post(ActionStatus, -1);
            return;
        }

        // Collect the answers.
        QStringList modules;
        QStringList addresses;
        int misses = 0;
        int answers = 0;
        bool skipNoted = false;
        // Only the first reason for skipping an answer is posted in each run.
        auto skipped = [&](const QString& why) {
            if (skipNoted)
                return;
            skipNoted = true;
            Post(Note, 0, why);
        };
        while (!isInterruptionRequested()) {
            // The search ends after QuietWaits waits in a row of QuietWaitMs each with nothing
            // arriving.
            if (!sock.hasPendingDatagrams() && !sock.waitForReadyRead(QuietWaitMs)) {
                if (++misses >= QuietWaits)
                    break;
                continue;
            }
            misses = 0;
            // Every datagram counts toward kMaxAnswers, including empty and refused ones.
            if (++answers > kMaxAnswers) {
                skipped(QStringLiteral("Module search: more than %1 answers - the rest are ignored").arg(kMaxAnswers));
                break;
            }
            const QNetworkDatagram dg = sock.receiveDatagram(kMaxDatagram);
            if (dg.data().isEmpty())
                continue;
            // The sender is turned into dotted IPv4 form, so it can be compared with the first
            // field of the answer.
            const QString sender = QHostAddress(dg.senderAddress().toIPv4Address()).toString();
            const QString entry = ListEntry(dg.data(), sender);
            if (entry.isEmpty()) {
                skipped(QStringLiteral("Module search: an answer from %1 is not a module's answer - skipped").arg(sender));
                continue;
            }
            if (modules.size() >= kMaxModules) {
                skipped(QStringLiteral("Module search: more than %1 modules - the rest are not listed").arg(kMaxModules));
                continue;
            }
            modules.append(entry);
            addresses.append(entry.section(QLatin1Char(','), 0, 0));
        }
        if (isInterruptionRequested())
            return;

        // Identify every module at once.
        auto resultSlots = std::make_shared<TWiFiSlots>(int(addresses.size()));
        {
            QMutexLocker lock(&FSlotsLock);
            FSlots = resultSlots;
        }
        for (int i = 0; i < addresses.size(); ++i) {
            // One check per address; check i fills slot i.
            auto* check = new TCheckWiFi(resultSlots, i);
            check->RemoteIP = addresses[i];
            check->RemotePort = AssistPort;
            check->FWifiPassword = password;
            check->StartFreeing();
        }
        // Waits at most IdentifyLimitMs for all checks; Close returns the results in slot order.
        const bool all = resultSlots->WaitAllFilled(IdentifyLimitMs);
        // From here on a late result is dropped by the resultSlots themselves.
        const QStringList results = resultSlots->Close();
        if (isInterruptionRequested())
            return;
        if (!all) {
            Post(Status, DvBootloadCode::Problem, QStringLiteral("Get WiFi modules list - Timeout"));
            return;
        }

        // Merge: address, the check's fields, name; drop the ones that failed; sort.
        QStringList list;
        for (int k = 0; k < modules.size(); ++k) {
            // A check that answered "error" removes its module from the list.
            if (results[k] == QStringLiteral("error"))
                continue;
            list.append(ListRow(modules[k], results[k]));
        }
        // Rows are sorted by their whole text, ignoring case; address comes first, so this orders
        // by address text.
        std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
        // The list goes out as one newline-joined text, with the row count as the value.
        Post(WiFiList, int(list.size()), list.join(QLatin1Char('\n')));
        Post(ActionStatus, int(list.size()));
    } catch (const std::exception& e) {
        Post(Status, DvBootloadCode::DiscoveryException,
             QStringLiteral("GetWiFiModulesList Thread exception error: ") + QString::fromLocal8Bit(e.what()));
    }
}

// ---------------------------------------------------------------------------------------------
// The bootloader's line: a serial port or a module's data port, read byte by byte.

class TBlsLine
{
public:
    virtual ~TBlsLine() = default;
    // The next byte, or -1 when none came within ms (or the line failed: see Failed()).
    virtual int ReadByte(int ms) = 0;
    // Whether something arrives within ms (nothing is consumed).
    virtual bool WaitData(int ms) = 0;
    virtual bool Send(const QByteArray& bytes) = 0;
    virtual bool Failed() const = 0;
    virtual QString ErrorText() const = 0;
    virtual int ErrorCode() const = 0;
    // The modem lines, where the line has them.
    virtual void SetDTR(bool) {}
    virtual void SetRTS(bool) {}

    // One read: whatever arrives within ms, thrown away (a talkative line is not drained forever).
    void Discard(int ms)
    {
        // Nothing arriving within ms leaves the line untouched.
        if (!WaitData(ms))
            return;
        // At most 65536 bytes are thrown away per call, each read without waiting.
        for (int n = 0; n < 65536 && ReadByte(0) >= 0; ++n) {
        }
    }
    // Bytes up to (not including) stop, within ms in all; empty on a time-out, a failed line or
    // an answer longer than maxLen.
    QByteArray ReadUntil(const QString& stop, int ms, int maxLen)
    {
        // With an empty stop text, only a time-out or an over-long answer ends the read, and both
        // return empty.
        const QByteArray term = stop.toLatin1();
        QByteArray got;
        QDeadlineTimer deadline(ms);
        for (;;) {
            // The same deadline covers every byte, so ms bounds the whole answer, not each byte.
            const int b = ReadByte(int(qMax<qint64>(0, deadline.remainingTime())));
            if (b < 0)
                return {};
            got.append(char(b));
            // The terminator is cut off: "64,7000\r\n" with stop "\r\n" gives "64,7000".
            if (!term.isEmpty() && got.endsWith(term))
                return got.left(got.size() - term.size());
            // maxLen bytes are still allowed; the answer is refused at its next byte.
            if (got.size() > maxLen)
                return {};
        }
    }
};

namespace {

class TSerialLine : public TBlsLine
{
public:
    explicit TSerialLine(const QString& name) : FName(name) { FPort.setPortName(name); }

    bool Open(int baud)
    {
        // 8 data bits, no parity, one stop bit, no flow control.
        FPort.setBaudRate(baud);
        FPort.setDataBits(QSerialPort::Data8);
        FPort.setParity(QSerialPort::NoParity);
        FPort.setStopBits(QSerialPort::OneStop);
        FPort.setFlowControl(QSerialPort::NoFlowControl);
        if (FPort.open(QIODevice::ReadWrite))
            return true;
        // The error is kept and cleared on the port, so the next Open attempt starts without it.
        FLastError = FPort.errorString();
        FLastCode = int(FPort.error());
        FPort.clearError();
        return false;
    }

    int ReadByte(int ms) override
    {
        if (!FPort.isOpen())
            return -1;
        if (FPort.bytesAvailable() <= 0 && !FPort.waitForReadyRead(ms)) {
            // A plain time-out is cleared, so Failed() reports only real faults of the line.
            Forgive(QSerialPort::TimeoutError);
            return -1;
        }
        char c = 0;
        if (FPort.read(&c, 1) != 1)
            return -1;
        return uchar(c);
    }

    bool WaitData(int ms) override
    {
        if (FPort.bytesAvailable() > 0)
            return true;
        const bool got = FPort.isOpen() && FPort.waitForReadyRead(ms);
        if (!got)
            Forgive(QSerialPort::TimeoutError);
        return got;
    }

    bool Send(const QByteArray& bytes) override
    {
        if (!FPort.isOpen() || FPort.write(bytes) != bytes.size())
            return false;
        // Waits until every byte is out, at most one second per waitForBytesWritten round.
        while (FPort.bytesToWrite() > 0)
            if (!FPort.waitForBytesWritten(1000))
                return false;
        return FPort.error() == QSerialPort::NoError;
    }

    // A line without modem lines (a pseudo-terminal, some adapters) refuses DTR and RTS; that is
    // no fault of the upload, so the refusal is forgotten and only counted.
    void SetDTR(bool on) override { Modem(FPort.setDataTerminalReady(on)); }
    void SetRTS(bool on) override { Modem(FPort.setRequestToSend(on)); }
    bool ModemLinesRefused() const { return FModemRefused; }

    // A closed port counts as failed, as does any error the port still holds.
    bool Failed() const override { return FPort.error() != QSerialPort::NoError || !FPort.isOpen(); }
    QString ErrorText() const override
    {
        if (Lost())
            return QStringLiteral("port lost (the adapter was unplugged or the line was closed)");
        return FPort.error() != QSerialPort::NoError ? FPort.errorString() : FLastError;
    }
    int ErrorCode() const override { return FPort.error() != QSerialPort::NoError ? int(FPort.error()) : FLastCode; }

private:
    // The line went away under an open port: the system's own words for it ("Input/output error",
    // "Inappropriate ioctl for device", ...) say nothing to a user.
    bool Lost() const
    {
        if (FPort.error() == QSerialPort::ResourceError)
            return true;
        // A bare name like "ttyUSB0" is looked up under /dev/; a gone node with an error on an
        // open port means the adapter went away.
        const QString node = FName.startsWith(QLatin1Char('/')) ? FName : QStringLiteral("/dev/") + FName;
        return FPort.error() != QSerialPort::NoError && FPort.isOpen() && !QFileInfo::exists(node);
    }
    void Forgive(QSerialPort::SerialPortError e)
    {
        // Only the given error is cleared; any other stays for Failed() to see.
        if (FPort.error() == e)
            FPort.clearError();
    }
    void Modem(bool ok)
    {
        if (ok)
            return;
        FModemRefused = true;
        FPort.clearError();
    }

    QSerialPort FPort;
    QString FName;
    // The text and code ErrorText and ErrorCode give before any port error is held.
    QString FLastError = QStringLiteral("port not open");
    int FLastCode = int(QSerialPort::NotOpenError);
    bool FModemRefused = false;
};

class TUdpLine : public TBlsLine
{
public:
    // The socket belongs to the caller and must outlive the line.
    TUdpLine(QUdpSocket& sock, const QHostAddress& peer, quint16 peerPort)
        : FSock(sock), FPeer(peer), FPeerPort(peerPort)
    {
    }

    int ReadByte(int ms) override
    {
        if (!Fill(ms))
            return -1;
        // One datagram is held at a time and handed out byte by byte.
        return uchar(FBuf.at(FPos++));
    }
    bool WaitData(int ms) override { return Fill(ms); }

    bool Send(const QByteArray& bytes) override { return SendTo(bytes, FPeer, FPeerPort); }
    bool SendTo(const QByteArray& bytes, const QHostAddress& to, quint16 port)
    {
        if (FSock.writeDatagram(bytes, to, port) == bytes.size())
            return true;
        FError = FSock.errorString();
        FCode = int(FSock.error());
        return false;
    }

    // Only a failed send sets the error; read time-outs never mark the line failed.
    bool Failed() const override { return !FError.isEmpty(); }
    QString ErrorText() const override { return FError; }
    int ErrorCode() const override { return FCode; }

private:
    // Only the module's data port speaks for the bootloader; anything else is dropped.
    bool Fill(int ms)
    {
        // Bytes still held are served before the socket is read again.
        if (FPos < FBuf.size())
            return true;
        QDeadlineTimer deadline(ms);
        for (;;) {
            if (!FSock.hasPendingDatagrams()
                && !FSock.waitForReadyRead(int(qMax<qint64>(0, deadline.remainingTime()))))
                return false;
            while (FSock.hasPendingDatagrams()) {
                const QNetworkDatagram dg = FSock.receiveDatagram(kMaxDatagram);
                const QHostAddress from(dg.senderAddress().toIPv4Address());
                // Only a non-empty datagram from the peer's address and port replaces the buffer;
                // it is read only after the old one is used up.
                if (from == FPeer && dg.senderPort() == FPeerPort && !dg.data().isEmpty()) {
                    FBuf = dg.data();
                    FPos = 0;
                    return true;
                }
                if (deadline.hasExpired()) // a flood from elsewhere does not hold the wait open
                    return false;
            }
            if (deadline.hasExpired())
                return false;
        }
    }

    QUdpSocket& FSock;
    QHostAddress FPeer;
    quint16 FPeerPort;
    QByteArray FBuf;
    qsizetype FPos = 0;
    QString FError;
    int FCode = 0;
};

int PageSizeOf(const QString& text, int otherwise)
{
    bool ok = false;
    // Read as decimal after trimming; anything else gives otherwise.
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : otherwise;
}

} // namespace

using BlsAnswer::AfterMarker;
using BlsAnswer::NextField;

QString TUploadThread::DecodeAnswer(const QString& raw, const TBlsHeader& h, TBLSINFO& info)
{
    QString text = raw.trimmed();
    if (text.isEmpty())
        return {};
    // With its own header and a non-empty hidden marker, an answer that lacks the marker is
    // dropped, so the page size below comes out -1.
    if (h.bOwnHeader && !h.hhidden.isEmpty() && !text.contains(h.hhidden))
        text.clear();
    const QString answer = text;
    QString rest = text;
    // Parentheses are removed, then fields are taken after the start marker in order: page size,
    // address, microcontroller, CPU clock, version.
    rest.remove(QLatin1Char('(')).remove(QLatin1Char(')'));
    rest = AfterMarker(rest, h.hstart);
    int page = PageSizeOf(NextField(rest), -1);
    QString address = NextField(rest);
    const QString mcu = NextField(rest);
    const QString cpu = NextField(rest);
    const QString ver = NextField(rest);
    // The own header overrides the page size and address the bootloader sent.
    if (h.bOwnHeader) {
        page = PageSizeOf(h.hpage, -1);
        address = h.hadr;
    }
    // PageSize is written even when it cannot be read, so callers test info.PageSize. The other
    // fields keep their earlier values on that path.
    info.PageSize = page;
    if (page < 0)
        return {};
    info.BLSAddress = address;
    info.Microcontroller = mcu;
    info.F_CPU = cpu;
    info.BLSVer = ver;
    return answer;
}

QByteArray TUploadThread::SoftResetText(const QString& cmd, bool withCR)
{
    // With a CR the command is trimmed first; without one it is sent exactly as typed.
    return withCR ? cmd.trimmed().toLatin1() + '\r' : cmd.toLatin1();
}

QString TUploadThread::ElapsedText(qint64 ms)
{
    // 125043 ms gives "02 m 05 s 043 ms": 125043 / 60000 = 2, 125043 / 1000 % 60 = 5, 125043 %
    // 1000 = 43.
    const qint64 m = ms / 60000;
    const qint64 sec = ms / 1000 % 60;
    return QStringLiteral("%1 m %2 s %3 ms")
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(sec, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QByteArray TUploadThread::PadToPages(const QByteArray& image, int pageSize)
{
    if (pageSize <= 0)
        return image;
    const qsizetype rem = image.size() % pageSize;
    // Size 300 with page 128 leaves 44 over, so 84 bytes of 0xFF are added, giving 384.
    return rem == 0 ? image : image + QByteArray(pageSize - rem, char(0xFF));
}

void TUploadThread::Delay(int ms)
{
    // The flag is tested under the lock Abort takes before its wakeAll, so the wake cannot fall
    // between the test and the wait.
    QMutexLocker lock(&FDelayLock);
    if (!isInterruptionRequested())
        FDelayWake.wait(&FDelayLock, ms);
}

void TUploadThread::Fail(const QString& text, int code)
{
    Post(Status, code, text);
    Post(ActionStatus, -1);
}

bool TUploadThread::BuildUploadImage(QByteArray* image)
{
    QString error;
    if (!ProgramImage::BuildImage(WsadBin, WsadHex, image, &error)) {
        Fail(QStringLiteral("The program image is not valid: ") + error, DvBootloadCode::ImageRefused);
        return false;
    }
    // No room is known yet, so only an empty image is refused here; the fit below the bootloader
    // is weighed in Converse.
    const QString refusal = ProgramImage::UploadRefusal(image->size(), -1);
    if (!refusal.isEmpty()) {
        Fail(refusal, DvBootloadCode::ImageRefused);
        return false;
    }
    return true;
}

bool TUploadThread::WaitForPrompt(TBlsLine& line, int idleLimit, int budget)
{
    int idle = 0;
    for (;;) {
        if (StopRequested())
            return false;
        // Each round reads for up to 100 ms and uses one unit of budget.
        const int b = line.ReadByte(100);
        if (b == '?')
            return true;
        // A byte other than '?' and 0 resets the idle count; once a read times out, the idle limit
        // becomes 35 rounds. A 0 byte does neither.
        if (b > 0)
            idle = 0;
        else if (b < 0)
            idleLimit = 35;
        if (line.Failed())
            return false;
        if (++idle > idleLimit || budget < 0)
            return false;
        --budget;
    }
}

bool TUploadThread::Decide()
{
    int v = -1;
    // Each round sleeps about 1 ms and then reads StopBadTarget, which another thread sets; any
    // value other than -1 ends the wait.
    const int waits = qMax(1, DecisionWaits);
    for (int i = 1; i <= waits; ++i) {
        Delay(1);
        if (i < waits) {
            v = StopBadTarget.load();
            if (v != -1)
                break;
        } else {
            // When no answer comes within the rounds, the last one takes it as 1, so the upload is
            // refused.
            StopBadTarget = 1;
            v = 1;
        }
    }
    if (v != 1)
        return true;
    // Only a refusal puts the flag back to -1 for the next upload.
    StopBadTarget = -1;
    Fail(QStringLiteral("\"Stop Bad Target - ") + FBLSInfo.Microcontroller + QLatin1Char('"'),
         DvBootloadCode::BadTarget);
    return false;
}

bool TUploadThread::Converse(TBlsLine& line, const QString& who, bool serial, const QByteArray& image)
{
    if (!WaitForPrompt(line, serial ? 10 : 100, serial ? 100 : 200)) {
        if (StopRequested()) {
            Fail(QStringLiteral("Upload stopped"), DvBootloadCode::Stopped);
            return false;
        }
        Post(Status, DvBootloadCode::NoResponse, who + QStringLiteral(" - no response from BLS"));
        Post(Action, int(TMBaction::_check_bls));
        Post(ActionStatus, -1);
        return false;
    }

    // "u" and the info request; the answer runs up to the terminator.
    if (serial)
        Delay(50);
    line.Send("u");
    if (serial)
        Delay(50);
    // Only the first character of the info request is sent.
    line.Send(Header.hinfo.left(1).toLatin1());
    QByteArray raw;
    // Nothing is read on a line that already failed or stays quiet for 2 s; raw then stays empty,
    // and the page size comes out -1.
    if (!line.Failed() && line.WaitData(2000))
        raw = line.ReadUntil(Header.hstop, serial ? 5000 : 1000, kMaxAnswer);
    const QString answer = DecodeAnswer(QString::fromLatin1(raw), Header, FBLSInfo);
    if (FBLSInfo.PageSize <= 0) {
        Fail(QStringLiteral("ERROR - Bad PageSize from BLS [") + answer + QLatin1Char(']'),
             DvBootloadCode::BadPageSize);
        return false;
    }
    // The info answer is posted for both a check and an upload; a check ends here with success.
    Post(InfoBLS, int(CheckBLS ? TMBaction::_check_bls : TMBaction::_upload), answer);
    if (CheckBLS) {
        Post(ActionStatus, 0);
        return true;
    }
    if (!Decide())
        return false;

    // Nothing is erased for an image that does not fit below the bootloader; the filled size is
    // weighed before anything is allocated (the page size is the bootloader's word).
    const qint64 page = FBLSInfo.PageSize;
    // Rounded up to whole pages: 300 bytes with page 128 give 384.
    const qint64 paddedSize = (image.size() + page - 1) / page * page;
    // A bootloader address that is not a number gives room -1, and then only the MaxImageSize
    // check below applies.
    QString refusal = ProgramImage::UploadRefusal(paddedSize, ProgramImage::ApplicationSpace(FBLSInfo.BLSAddress));
    if (refusal.isEmpty())
        refusal = ProgramImage::UploadRefusal(paddedSize, ProgramImage::MaxImageSize);
    if (!refusal.isEmpty()) {
        Fail(refusal, DvBootloadCode::ImageRefused);
        return false;
    }
    return Transfer(line, PadToPages(image, FBLSInfo.PageSize), serial);
}

bool TUploadThread::Transfer(TBlsLine& line, const QByteArray& image, bool serial)
{
    const int page = FBLSInfo.PageSize;
    auto lineFailed = [&] {
        if (serial)
            Fail(QStringLiteral("Port ") + ComPort + QStringLiteral(" error # ") + line.ErrorText(), line.ErrorCode());
        else
            Fail(line.ErrorText(), line.ErrorCode());
        return false;
    };
    auto stopped = [&] {
        Fail(QStringLiteral("Upload stopped"), DvBootloadCode::Stopped);
        return false;
    };

    // The image is already padded, so each step below sends exactly one page.
    Post(UploadStart, int(image.size()));
    // Clears whatever is left of the info answer before the write command.
    line.Discard(1000);
    if (!line.Send("w"))
        return lineFailed();
    Post(EraseStart, 0);
    if (serial) {
        Delay(400);
        // On a serial line DTR is raised 400 ms after the write command.
        line.SetDTR(true);
    }
    FClock.start();
    int misses = 0;
    bool erased = false;
    qsizetype sent = 0;
    while (sent < image.size()) {
        if (StopRequested())
            return stopped();
        for (;;) {
            // Each '@' means the bootloader is ready for the next page; the first one also means
            // erasing is done.
            const int b = line.ReadByte(kAckWaitMs);
            if (b == '@')
                break;
            if (StopRequested())
                return stopped();
            if (line.Failed())
                return lineFailed();
            FClock.start();
            // Misses are never reset, so kAckBudget bounds the waits of the whole transfer, not of
            // one page.
            if (++misses > kAckBudget) {
                Fail(QStringLiteral("Timeout"), DvBootloadCode::Problem);
                return false;
            }
        }
        if (StopRequested())
            return stopped();
        if (!erased) {
            erased = true;
            Post(EraseEnd, 0);
        }
        // Each page goes out as a 0x01 byte followed by page bytes.
        if (!line.Send('\x01' + image.mid(sent, page)))
            return lineFailed();
        sent += page;
        // The percent is integer: 3 pages of 128 bytes give 33, 66 and 100.
        Post(UploadProgress, int(sent * 100 / image.size()), ElapsedText(FClock.elapsed()));
    }
    // A single 0 byte ends the transfer.
    if (!line.Send(QByteArray(1, '\0')))
        return lineFailed();
    return true;
}

void TUploadThread::SerialRun()
{
    TSerialLine line(ComPort);
    try {
        // Lowers the priority run set, for the serial path only.
        setPriority(QThread::HighPriority);
        QByteArray image;
        // A check sends nothing, so it runs with an empty image.
        if (!CheckBLS && !BuildUploadImage(&image))
            return;
        Delay(50);
        bool ok = false;
        // A baud rate that is not a number falls back to 9600.
        const int baud = BaudRate.trimmed().toInt(&ok);
        bool open = false;
        // Up to three open attempts, 500 ms apart, and none once Abort was called.
        for (int attempt = 0; attempt < 3 && !open && !isInterruptionRequested(); ++attempt) {
            if (attempt > 0)
                Delay(500);
            open = line.Open(ok ? baud : 9600);
        }
        if (!open) {
            Fail(QStringLiteral("Port ") + ComPort + QStringLiteral(" error # ") + line.ErrorText(), line.ErrorCode());
            return;
        }
        if (StopRequested() || line.Failed()) {
            Post(ActionStatus, -1);
            return;
        }
        if (UseSoftReset) {
            // Bluetooth links get 2.5 s before the soft reset command.
            if (UseBluetooth)
                Delay(2500);
            line.Send(SoftResetText(SoftResetCmd, UseCRinRSTcommand));
        }
        if (!Converse(line, ComPort, true, image) || CheckBLS)
            return;
        Delay(250);
        // The end byte is out: pulse the reset lines where the adapter has them.
        line.SetDTR(false);
        Delay(25);
        line.SetDTR(true);
        line.SetRTS(false);
        Delay(25);
        line.SetRTS(true);
        if (line.ModemLinesRefused())
            Post(Note, 0, QStringLiteral("Port ") + ComPort + QStringLiteral(" has no DTR/RTS lines - they were left alone"));
        Post(UploadOK, 0);
        Post(ActionStatus, 0);
    } catch (const std::exception& e) {
        Post(Status, DvBootloadCode::UartException,
             QStringLiteral("UART_Bootloader Thread exception error: ") + QString::fromLocal8Bit(e.what()));
    }
}

void TUploadThread::NetworkRun()
{
    QUdpSocket sock;
    try {
        if (!PrepareSocket(sock))
            return;
        QByteArray image;
        if (!CheckBLS && !BuildUploadImage(&image))
            return;
        if (StopRequested())
            return;

        bool portOk = false;
        const uint port = RemotePort.trimmed().toUInt(&portOk);
        // A port must be a number from 1 to 65535.
        if (RemotePort.trimmed().isEmpty() || !portOk || port == 0 || port > 65535) {
            Fail(QStringLiteral("Missing or bad Port"), DvBootloadCode::Problem);
            return;
        }
        const QHostAddress peer(RemoteIP.trimmed());
        if (RemoteIP.trimmed().isEmpty() || peer.isNull()) {
            Fail(QStringLiteral("Missing or bad IP address"), DvBootloadCode::Problem);
            return;
        }
        // Used as the name of the target in messages.
        const QString who = RemoteIP + QLatin1Char(':') + RemotePort;
        TUdpLine line(sock, peer, quint16(port));

        // The module restarts its UART side; the data port learns where we are.
        line.SendTo("AT+RST?\r", peer, quint16(AssistPort.toUInt()));
        line.Send("\r");
        if (UseSoftReset) {
            line.Send("\r");
            Delay(100);
            line.Send(SoftResetText(SoftResetCmd, UseCRinRSTcommand));
        } else {
            line.Send("\r");
            Delay(100);
        }
        // Only the sends above can have marked the line failed.
        if (line.Failed()) {
            Fail(line.ErrorText(), line.ErrorCode());
            return;
        }
        // Converse posts its own failure; only a completed upload reaches the success messages.
        if (!Converse(line, who, false, image) || CheckBLS)
            return;
        Post(UploadOK, 0);
        Post(ActionStatus, 0);
    } catch (const std::exception& e) {
        Post(Status, DvBootloadCode::UdpException,
             QStringLiteral("UDP Thread exception error: ") + QString::fromLocal8Bit(e.what()));
    }
}
