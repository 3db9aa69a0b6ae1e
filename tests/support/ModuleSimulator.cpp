/*
 * Plays the module's side of a UDP firmware update for tests, using two sockets. Datagrams on the
 * data socket go through readData, which either relays bytes to and from a bridged device or runs
 * the update talk. That talk is a reset, a file request, and a sector count that sizes an image
 * filled with 0xEE. After it come packets, which handlePacket checks, stores and acknowledges.
 * Datagrams on the assist socket go to assistAnswer, which builds the answer, and then to
 * assistSend, which may spoil or double it. FOptions injects faults, each failed check lands in
 * FErrors through fail, and FSilent mutes update replies and assist answers once set.
 */
#include "ModuleSimulator.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>

namespace {
// A packet holds 1024 data bytes, then a 4-byte little-endian packet number at offset 1024, then
// one XOR byte at offset 1028.
constexpr int kPacketSize = 1029;
constexpr int kPacketData = 1024;
// A sector holds four packets of data (4 * 1024 bytes), so "@sct=" counts finished sectors.
constexpr int kSector = 4096;

// Reads a little-endian 32-bit value from p[at..at+3], so bytes 05 00 00 00 give 5. The caller
// must make sure the four bytes exist.
quint32 le32(const QByteArray& p, int at)
{
    return quint32(uchar(p.at(at))) | quint32(uchar(p.at(at + 1))) << 8 | quint32(uchar(p.at(at + 2))) << 16
           | quint32(uchar(p.at(at + 3))) << 24;
}
} // namespace

TModuleSimulator::TModuleSimulator(QObject* parent)
    : QObject(parent)
{
}

TModuleSimulator::~TModuleSimulator() = default;

// Both sockets are children of the simulator. If either bind fails the result is false, and
// readyRead is connected only after both binds succeeded.
bool TModuleSimulator::start(const QHostAddress& address, quint16 dataPort, quint16 assistPort)
{
    FData = new QUdpSocket(this);
    FAssist = new QUdpSocket(this);
    if (!FData->bind(address, dataPort) || !FAssist->bind(address, assistPort))
        return false;
    connect(FData, &QUdpSocket::readyRead, this, &TModuleSimulator::readData);
    connect(FAssist, &QUdpSocket::readyRead, this, &TModuleSimulator::readAssist);
    return true;
}

quint16 TModuleSimulator::dataPort() const
{
    return FData ? FData->localPort() : 0;
}

quint16 TModuleSimulator::assistPort() const
{
    return FAssist ? FAssist->localPort() : 0;
}

void TModuleSimulator::setProgramAddress(const QHostAddress& address, quint16 port)
{
    FProgram = address;
    FProgramPort = port;
}

void TModuleSimulator::sendToProgram(const QByteArray& text)
{
    // Nothing is sent until a program port is known, either from a received datagram or from
    // setProgramAddress.
    if (FData && FProgramPort != 0)
        FData->writeDatagram(text, FProgram, FProgramPort);
}

// XORs the first count bytes, so 01 02 03 gives 00. handlePacket runs it over the 1028 bytes
// before the check byte.
quint8 TModuleSimulator::xorOf(const QByteArray& bytes, qsizetype count)
{
    quint8 x = 0;
    for (qsizetype i = 0; i < count; ++i)
        x ^= quint8(bytes.at(i));
    return x;
}

void TModuleSimulator::reply(const QByteArray& text)
{
    // Once the module is silent, no update reply leaves, including replies from pending timers.
    // Bridged traffic calls sendToProgram directly and is not muted.
    if (FSilent)
        return;
    sendToProgram(text);
}

void TModuleSimulator::fail(const QString& what)
{
    // A failure is only recorded and logged, and each caller decides whether to go on with the
    // datagram.
    FErrors.append(what);
    emit log(QStringLiteral("CHECK FAILED: ") + what);
}

void TModuleSimulator::bridgeTo(const QHostAddress& address, quint16 port)
{
    // A non-zero port switches readData into relay mode for every later datagram.
    FBridge = address;
    FBridgePort = port;
}

void TModuleSimulator::readData()
{
    while (FData->hasPendingDatagrams()) {
        const QNetworkDatagram dg = FData->receiveDatagram();
        // In relay mode the device's datagrams go to the program. Anything else is taken as the
        // program's: its sender is remembered and it is passed to the device. No update handling
        // happens.
        if (FBridgePort != 0) {
            if (dg.senderAddress().isEqual(FBridge, QHostAddress::TolerantConversion)
                && dg.senderPort() == FBridgePort) {
                sendToProgram(dg.data());
            } else {
                FProgram = dg.senderAddress();
                FProgramPort = quint16(dg.senderPort());
                FData->writeDatagram(dg.data(), FBridge, FBridgePort);
            }
            continue;
        }
        // Each datagram in update mode makes its sender the program, so replies go to whoever
        // spoke last.
        FProgram = dg.senderAddress();
        FProgramPort = quint16(dg.senderPort());
        const QByteArray d = dg.data();
        if (d == "FotaInitUDP") {
            FMessages.append(d);
            emit messageReceived(d);
            // Starts a new session. A value of -1 means no count has been announced, so unknown
            // texts are recorded rather than taken as packets. FPacketCount and FSilent carry
            // over.
            FSectors = -1;
            FImage.clear();
            FExpected = 0;
            FDropped = false;
            FComplete = false;
            reply("+FOTA UDP READY:");
        } else if (d == "@GetBinNr") {
            FMessages.append(d);
            emit messageReceived(d);
            reply("+SET:" + FOptions.RequestedFile);
        } else if (d.startsWith("BinLen=")) {
            FMessages.append(d);
            emit messageReceived(d);
            bool ok = false;
            // "BinLen=2" gives 2 sectors, which is an 8192-byte image of 0xEE, or eight packets. A
            // value that does not parse, or a negative one, is reported and becomes 0, an empty
            // image that makes every later packet fail the range check.
            FSectors = d.mid(7).toInt(&ok);
            if (!ok || FSectors < 0) {
                fail(QStringLiteral("bad announcement: ") + QString::fromLatin1(d));
                FSectors = 0;
            }
            FImage = QByteArray(qsizetype(FSectors) * kSector, char(0xEE));
            FExpected = 0;
            FComplete = false;
        } else if (FSectors >= 0) {
            handlePacket(d);
        } else {
            FMessages.append(d);
            emit messageReceived(d);
        }
    }
}

void TModuleSimulator::handlePacket(const QByteArray& p)
{
    // The counter moves before any check, so rejected and resent packets count too. The index is
    // always the next one expected, and the packet's own number is only compared against it.
    ++FPacketCount;
    const int index = FExpected;
    emit packetReceived(index);
    // Only a wrong length or a range overrun stops here. XOR and number mismatches are recorded,
    // and the data is still stored.
    if (p.size() != kPacketSize) {
        fail(QStringLiteral("packet %1: %2 bytes instead of 1029").arg(index).arg(p.size()));
        return;
    }
    if (xorOf(p, kPacketSize - 1) != quint8(p.at(kPacketSize - 1)))
        fail(QStringLiteral("packet %1: XOR does not match").arg(index));
    const quint32 number = le32(p, kPacketData);
    if (number != quint32(index))
        fail(QStringLiteral("packet %1: carries number %2").arg(index).arg(number));
    // With 2 sectors (8192 bytes), index 7 ends at 8192 and passes, while index 8 would need 9216
    // bytes and is rejected.
    if (qint64(index) * kPacketData + kPacketData > FImage.size()) {
        fail(QStringLiteral("packet %1: beyond the announced %2 sectors").arg(index).arg(FSectors));
        return;
    }
    // A silent module still counts and checks packets, but it stores and answers nothing.
    if (FSilent)
        return;
    // The first arrival of the chosen index is neither stored nor counted in FExpected, so the
    // resent copy is taken at the same index.
    if (index == FOptions.DropPacket && !FDropped) {
        // lost on the way: ask for it again
        FDropped = true;
        reply("@retry_packet:" + QByteArray::number(index) + ",1");
        return;
    }
    memcpy(FImage.data() + qsizetype(index) * kPacketData, p.constData(), kPacketData);
    ++FExpected;
    // The packet count includes resent packets. The option is cleared so the error line goes out
    // once, and this packet is stored but gets no "@sct" acknowledgement.
    if (FOptions.ErrorAfterPackets >= 0 && FPacketCount >= FOptions.ErrorAfterPackets) {
        FOptions.ErrorAfterPackets = -1;
        reply(FOptions.ErrorText);
        return;
    }
    // This option is checked after the error option, and this packet is stored before the module
    // falls silent.
    if (FOptions.SilentAfterPackets >= 0 && FPacketCount >= FOptions.SilentAfterPackets) {
        FSilent = true;
        return;
    }
    // After packet index 5, FExpected is 6, and 6 * 1024 / 4096 gives "@sct=1". In an 8192-byte
    // image the eighth packet is the last and sends "@sct=2".
    const bool last = qint64(FExpected) * kPacketData >= FImage.size();
    reply("@sct=" + QByteArray::number(qint64(FExpected) * kPacketData / kSector));
    if (last) {
        FComplete = true;
        emit imageCompleted();
        QByteArray report = FOptions.StartedReport;
        if (report.isEmpty()) {
            // The default report names partition 2 when the requested file name contains a 2 (as
            // in "user2.bin"), and partition 1 otherwise.
            const bool two = FOptions.RequestedFile.contains('2');
            report = QByteArray("DV FOTA UDP STARTED:") + (two ? "2" : "1");
        }
        // The report comes after RestartDelayMs. The guard makes the lambda do nothing if the
        // simulator is gone, and reply still honours silence.
        QPointer<TModuleSimulator> self(this);
        QTimer::singleShot(FOptions.RestartDelayMs, this, [self, report] {
            if (!self)
                return;
            self->reply(report);
            emit self->startedReported();
        });
    }
}

// kind is set only for a known name and is left untouched otherwise.
bool TModuleSimulator::parseKind(const QString& name, TOptions::Kind& kind)
{
    if (name == QLatin1String("esp"))
        kind = TOptions::Kind::Esp;
    else if (name == QLatin1String("generic"))
        kind = TOptions::Kind::Generic;
    else
        return false;
    return true;
}

bool TModuleSimulator::parseMisbehaviour(const QString& name, TOptions::Misbehaviour& m)
{
    using M = TOptions::Misbehaviour;
    static const QList<QPair<QString, M>> names = {{"none", M::None},           {"silent", M::Silent},
                                                    {"wrong-cid", M::WrongCid}, {"short-netp", M::ShortNetp},
                                                    {"twice", M::AnswerTwice},  {"garbage", M::Garbage}};
    // Uses an exact, case-sensitive match over the table, and m is left untouched when no name
    // matches.
    for (const auto& [n, v] : names)
        if (n == name) {
            m = v;
            return true;
        }
    return false;
}

QByteArray TModuleSimulator::ownAddress(const QHostAddress& sender) const
{
    // An explicit OwnAddress wins, then a specific bound address. Only a wildcard bind goes on to
    // choosing by the sender.
    if (!FOptions.OwnAddress.isEmpty())
        return FOptions.OwnAddress;
    const QHostAddress bound = FAssist->localAddress();
    if (bound != QHostAddress(QHostAddress::AnyIPv4) && bound != QHostAddress(QHostAddress::Any))
        return bound.toString().toLatin1();
    // Listening on every address, a module names the address its answer leaves from, as the
    // program will see it: a program on this machine sees its own address, a program elsewhere
    // the address of the adapter on its network.
    const QHostAddress from(sender.toIPv4Address());
    const QList<QHostAddress> mine = QNetworkInterface::allAddresses();
    if (mine.contains(from))
        return from.toString().toLatin1();
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol && from.isInSubnet(e.ip(), e.prefixLength()))
                return e.ip().toString().toLatin1();
    return bound.toString().toLatin1();
}

QByteArray TModuleSimulator::assistAnswer(const QByteArray& d, const QHostAddress& sender) const
{
    using M = TOptions::Misbehaviour;
    const TOptions& o = FOptions;
    // The password and "+ok" are compared exactly as received, but AT commands are trimmed, so
    // "AT+CID\r" matches.
    const QByteArray command = d.trimmed();
    if (d == o.Password) {
        const QByteArray own = ownAddress(sender);
        const QByteArray hello = own + ',' + o.Mac + ',' + o.Name;
        // The ESP kind treats only the password specially, and every other text gets "+OK".
        if (o.AssistKind == TOptions::Kind::Esp)
            return hello + ",:ext#info:" + o.Description;
        return hello;
    }
    if (o.AssistKind == TOptions::Kind::Generic) {
        // Padding is inserted after the first three characters, so padding 2 turns "+ok=VELMO"
        // into "+ok  =VELMO". Answers that do not start with "+ok", such as a custom NetpAnswer,
        // pass unchanged.
        const auto padded = [&o](QByteArray answer) {
            if (answer.startsWith("+ok"))
                answer.insert(3, QByteArray(o.AnswerPadding, ' '));
            return answer;
        };
        if (d == "+ok" || command == "AT+")
            return padded("+ok");
        if (command == "AT+CID")
            return padded(o.Misbehave == M::WrongCid ? "+ok=OTHER" : "+ok=VELMO");
        if (command == "AT+NETP=?")
            return padded(o.Misbehave == M::ShortNetp ? "+ok=TCP,Server" : o.NetpAnswer);
        if (command == "AT+UART")
            return padded(o.UartAnswer);
    }
    // Any other text, AT+PREPAREFOTA included, gets "+OK".
    return "+OK";
}

void TModuleSimulator::assistSend(const QByteArray& text, const QHostAddress& to, quint16 port)
{
    using M = TOptions::Misbehaviour;
    // Garbage replaces every answer with the same fixed 9-byte binary datagram. AnswerTwice sends
    // the datagram two times, replaced or not.
    const QByteArray out = FOptions.Misbehave == M::Garbage ? QByteArray("\x01\xfe\x00,\x7f\x02,\xff\x10", 9) : text;
    FAssist->writeDatagram(out, to, port);
    if (FOptions.Misbehave == M::AnswerTwice)
        FAssist->writeDatagram(out, to, port);
}

void TModuleSimulator::readAssist()
{
    while (FAssist->hasPendingDatagrams()) {
        const QNetworkDatagram dg = FAssist->receiveDatagram();
        const QByteArray d = dg.data();
        // Every datagram is recorded and signalled, even when no answer follows.
        FAssistMessages.append(d);
        emit assistReceived(d);
        // Silence skips both the answer and the FUPDATEME that would follow AT+PREPAREFOTA.
        if (FSilent || FOptions.Misbehave == TOptions::Misbehaviour::Silent)
            continue;
        const QHostAddress to = dg.senderAddress();
        const quint16 port = quint16(dg.senderPort());
        // The answer text is built on arrival, while Garbage and AnswerTwice are applied at
        // sending time. The guard drops a delayed send if the simulator is gone.
        const QByteArray answer = assistAnswer(d, to);
        if (FOptions.AssistDelayMs > 0) {
            QPointer<TModuleSimulator> self(this);
            QTimer::singleShot(FOptions.AssistDelayMs, this, [self, answer, to, port] {
                if (self)
                    self->assistSend(answer, to, port);
            });
        } else {
            assistSend(answer, to, port);
        }
        // The command is compared without trimming, so "AT+PREPAREFOTA\r" does not trigger the
        // follow-up.
        if (d == "AT+PREPAREFOTA" && FOptions.FupdateAfterPrepare) {
            // The module restarts into its update mode and asks for the update from its data port.
            QPointer<TModuleSimulator> self(this);
            QTimer::singleShot(FOptions.RestartDelayMs, this, [self, to, port] {
                if (!self)
                    return;
                // FUPDATEME goes from the data socket to the assist sender's address and port,
                // which become the program's address for later replies.
                self->setProgramAddress(to, port);
                self->reply("FUPDATEME");
            });
        }
    }
}
