// The bootloader simulator driven by hand, byte by byte, over a pseudo-terminal (opened as the
// program opens a port) and over UDP on 127.0.0.1: the whole conversation, the recorded image,
// and each fault it can play.
#include "BootloaderSimulator.h"
#include "TestFiles.h"

#include <QNetworkDatagram>
#include <QSerialPort>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

namespace {

// The program's end of the line, serial or network; everything that arrives is collected.
class TDriver
{
public:
    // The constructor reports failure only through ok: a failing QVERIFY returns from the
    // constructor early, so ok stays false and each test checks d.ok before going on.
    TDriver(TBootloaderSimulator& sim, bool udp)
    {
        if (udp) {
            QVERIFY(sim.startUdp());
            FUdp = std::make_unique<QUdpSocket>();
            // Port 0 lets the system pick a free local port, and the simulator replies to that
            // source address once it has heard from it.
            QVERIFY(FUdp->bind(QHostAddress(QHostAddress::LocalHost), 0));
            FSimPort = sim.port();
            // Each datagram is drained in arrival order, so got reads like a serial byte stream.
            QObject::connect(FUdp.get(), &QUdpSocket::readyRead, [this] {
                while (FUdp->hasPendingDatagrams())
                    got.append(FUdp->receiveDatagram().data());
            });
            // This must come after FSimPort is set, since send addresses the simulator through it.
            send("\r"); // as the program does first: the bootloader learns where to answer
        } else {
            QVERIFY(sim.startSerial());
            FSerial = std::make_unique<QSerialPort>(sim.serialPath());
            FSerial->setBaudRate(115200);
            QVERIFY2(FSerial->open(QIODevice::ReadWrite), qPrintable(FSerial->errorString()));
            // Bytes are collected only while the event loop runs, that is during QTRY_* and qWait,
            // so got can lag behind what the simulator has sent.
            QObject::connect(FSerial.get(), &QSerialPort::readyRead, [this] { got.append(FSerial->readAll()); });
        }
        ok = true;
    }

    // Over UDP each call is one datagram. Over serial, flush pushes the bytes out without waiting
    // for the event loop.
    void send(const QByteArray& bytes)
    {
        if (FUdp)
            FUdp->writeDatagram(bytes, QHostAddress(QHostAddress::LocalHost), FSimPort);
        else {
            FSerial->write(bytes);
            FSerial->flush();
        }
    }

    // Counts every '@' received since got was last cleared, so tests clear got to count from a
    // known point.
    qsizetype acks() const { return got.count('@'); }

    bool ok = false;
    QByteArray got;

private:
    std::unique_ptr<QSerialPort> FSerial;
    std::unique_ptr<QUdpSocket> FUdp;
    quint16 FSimPort = 0;
};

// A page goes out as a 0x01 byte followed by the page bytes; a 128-byte page becomes 129 bytes.
QByteArray frame(const QByteArray& page) { return '\x01' + page; }

} // namespace

class TstBootloaderSim : public QObject
{
    Q_OBJECT

private slots:
    // This table is shared by the tests whose _data slots forward to it: one row per transport.
    void line_data();
    void wholeUpload_data() { line_data(); }
    void wholeUpload();
    void silentAndNoise_data() { line_data(); }
    void silentAndNoise();
    void droppedAcknowledgement_data();
    void droppedAcknowledgement();
    void resetCommandStartsSessions_data();
    void resetCommandStartsSessions();
    void outOfProtocolIsRecorded();
};

void TstBootloaderSim::line_data()
{
    QTest::addColumn<bool>("udp");
    QTest::newRow("pseudo-terminal") << false;
    QTest::newRow("udp") << true;
}

// Erase is acknowledged as ack 1 and page i as ack i + 2, so three pages end with 4 acks, which
// matches acksSent.
void TstBootloaderSim::wholeUpload()
{
    QFETCH(bool, udp);
    TBootloaderSimulator sim;
    TDriver d(sim, udp);
    QVERIFY(d.ok);

    QTRY_VERIFY(d.got.contains('?'));
    d.got.clear();
    // "u" and "i" go out in two separate writes (two datagrams over UDP), and the simulator must
    // still join them into one request.
    d.send("u");
    d.send("i");
    QTRY_VERIFY(d.got.contains('*'));
    QVERIFY(d.got.contains("&128,7000,ATmega32,16MHz,1.2*"));
    QCOMPARE(sim.infoRequest(), QByteArray("i"));
    d.got.clear();
    d.send("w");
    QTRY_COMPARE(d.acks(), 1);
    QVERIFY(sim.erased());

    // Three full pages of 128 bytes, the page size given in the info answer.
    const QByteArray image = TestFiles::randomBytes(3 * 128, 11);
    for (int i = 0; i < 3; ++i) {
        d.send(frame(image.mid(i * 128, 128)));
        QTRY_COMPARE(d.acks(), i + 2);
    }
    // A single zero byte where a frame would start ends the upload.
    d.send(QByteArray(1, '\0'));
    QTRY_VERIFY(sim.ended());
    QCOMPARE(sim.pagesReceived(), 3);
    QCOMPARE(sim.receivedImage(), image);
    QCOMPARE(sim.acksSent(), 4);
    QVERIFY2(sim.errors().isEmpty(), qPrintable(sim.errors().join('\n')));
    // No prompt once the request was answered.
    QVERIFY(!d.got.contains('?'));
}

// Each block owns its own simulator and driver, so the first is destroyed before the second
// starts.
void TstBootloaderSim::silentAndNoise()
{
    QFETCH(bool, udp);
    {
        TBootloaderSimulator sim;
        sim.options().Silent = true;
        TDriver d(sim, udp);
        QVERIFY(d.ok);
        d.send("ui");
        // right(2) is used because over UDP the driver's opening "\r" is received before "ui".
        QTRY_COMPARE(sim.received().right(2), QByteArray("ui")); // it hears, but never speaks
        QTest::qWait(150);
        QCOMPARE(d.got, QByteArray());
    }
    {
        TBootloaderSimulator sim;
        sim.options().Noise = true;
        TDriver d(sim, udp);
        QVERIFY(d.ok);
        // With Noise set, the simulator sends unsolicited 'x' bytes; the test waits for at least
        // three before speaking.
        QTRY_VERIFY(d.got.count('x') >= 3);
        d.send("ui");
        QTRY_VERIFY(sim.received().endsWith("ui"));
        QTest::qWait(100);
        QVERIFY(!d.got.contains('?'));
        QVERIFY(!d.got.contains('&'));
        // With noise on, "ui" is heard but not answered, and the simulator stays in Prompting.
        QCOMPARE(sim.state(), TBootloaderSimulator::TState::Prompting);
    }
}

void TstBootloaderSim::droppedAcknowledgement_data()
{
    QTest::addColumn<bool>("udp");
    QTest::addColumn<int>("dropAfter"); // -1: the erase's acknowledgement
    QTest::addColumn<int>("lateMs");    // < 0: never sent
    QTest::addColumn<int>("silentAfter");
    QTest::newRow("serial, page 1, never") << false << 1 << -1 << -1;
    QTest::newRow("serial, page 1, late") << false << 1 << 150 << -1;
    QTest::newRow("udp, erase, never") << true << -1 << -1 << -1;
    QTest::newRow("udp, erase, late") << true << -1 << 150 << -1;
    // dropAfter -2 matches no page, so only silentAfter withholds acknowledgements here: every one
    // from page 2 on.
    QTest::newRow("serial, silent after 2 pages") << false << -2 << -1 << 2;
}

void TstBootloaderSim::droppedAcknowledgement()
{
    QFETCH(bool, udp);
    QFETCH(int, dropAfter);
    QFETCH(int, lateMs);
    QFETCH(int, silentAfter);
    TBootloaderSimulator sim;
    sim.options().DropAckAfterPage = dropAfter;
    sim.options().DroppedAckLateMs = lateMs;
    sim.options().SilentAfterPages = silentAfter;
    // The page size must match the first field of the answer; each frame below carries 16 bytes.
    sim.options().Answer = "&16,100,Tiny,1MHz,0.1*";
    sim.options().PageSize = 16;
    TDriver d(sim, udp);
    QVERIFY(d.ok);
    QTRY_VERIFY(d.got.contains('?'));
    d.send("ui");
    QTRY_VERIFY(d.got.contains('*'));
    d.got.clear();

    // Keeps going as a program would: the next frame goes out on each acknowledgement.
    d.send("w");
    // The cumulative ack count expected after the current step; the erase's acknowledgement is
    // number 1.
    int expected = 1;
    // stopAt is the page whose acknowledgement never comes. For example, "silent after 2 pages"
    // gives stopAt 2, and frames 0, 1 and 2 arrive before the run stops.
    const int stopAt = dropAfter >= 0 ? dropAfter : silentAfter;
    // Page -1 is the erase and pages 0 to 3 are the four frames. Each step waits for its
    // acknowledgement, then sends the next frame.
    for (int page = -1; page < 4; ++page) {
        const bool withheld = page == dropAfter || (silentAfter >= 0 && page >= silentAfter);
        if (withheld) {
            // 50 ms is shorter than the 150 ms delay of a late acknowledgement, so in both cases
            // the count must still be one behind.
            QTest::qWait(lateMs < 0 ? 300 : 50);
            QCOMPARE(d.acks(), expected - 1);
            if (lateMs < 0)
                break;
        }
        // For a late acknowledgement, QTRY's default timeout is long enough to see it arrive.
        QTRY_COMPARE(d.acks(), expected);
        // Frames are filled with 'a' for page -1 through 'd' for page 2; no frame follows the
        // fourth.
        if (page + 1 < 4)
            d.send(frame(QByteArray(16, char('a' + page + 1))));
        ++expected;
    }
    // For "page 1, never", frames 0 and 1 are sent, so 2 pages = stopAt + 1. For "erase, never",
    // stopAt is -1 and no frame is sent.
    if (lateMs < 0)
        QCOMPARE(sim.pagesReceived(), stopAt < 0 ? 0 : stopAt + 1);
    else
        QCOMPARE(sim.pagesReceived(), 4);
    QVERIFY(sim.errors().isEmpty());
}

void TstBootloaderSim::resetCommandStartsSessions_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("with CR") << QByteArray("AT+RST?\r");
    QTest::newRow("without CR") << QByteArray("AT+RST?");
}

// With WaitForReset, the simulator says nothing until it receives the reset command.
void TstBootloaderSim::resetCommandStartsSessions()
{
    QFETCH(QByteArray, command);
    TBootloaderSimulator sim;
    sim.options().WaitForReset = true;
    TDriver d(sim, false);
    QVERIFY(d.ok);
    QTest::qWait(100);
    QCOMPARE(d.got, QByteArray()); // quiet before the reset
    d.send(command);
    QTRY_VERIFY(d.got.contains('?'));
    d.send("u");
    QTRY_COMPARE(sim.state(), TBootloaderSimulator::TState::AwaitInfo);
    // Both rows require the bytes before the request to be recorded exactly, trailing CR or not.
    QCOMPARE(sim.beforeRequest(), command); // exactly what came before the request
    d.send("i");
    QTRY_VERIFY(d.got.contains('*'));

    // A check only: the next run resets again and is answered again.
    d.got.clear();
    d.send(command);
    QTRY_VERIFY(d.got.contains('?'));
    // After the earlier session, a new reset puts the simulator back into Prompting.
    QCOMPARE(sim.state(), TBootloaderSimulator::TState::Prompting);
    d.send("ui");
    QTRY_VERIFY(d.got.contains('*'));
}

void TstBootloaderSim::outOfProtocolIsRecorded()
{
    TBootloaderSimulator sim;
    // Bootloader at 0x100: two 128-byte pages fit, the third does not.
    sim.options().Answer = "&128,100,Small,8MHz,1.0*";
    TDriver d(sim, false);
    QVERIFY(d.ok);
    // The flash size comes from the second field of the answer: "100" gives 0x100.
    QCOMPARE(sim.flashSize(), qint64(0x100));
    QTRY_VERIFY(d.got.contains('?'));
    d.send("uj"); // wrong info request: no answer, back to prompting
    QTRY_COMPARE(sim.errors().size(), 1);
    d.send("ui");
    QTRY_VERIFY(d.got.contains('*'));
    d.got.clear();
    d.send("w");
    QTRY_COMPARE(d.acks(), 1);
    // A byte that is neither a frame start nor the zero end byte is recorded as the second error.
    d.send("\x05");
    QTRY_COMPARE(sim.errors().size(), 2);
    // Pages start at 0, 0x80 and 0x100. The third starts at the flash size, so it is still counted
    // but recorded as the third error.
    for (int i = 0; i < 3; ++i) {
        d.send(frame(QByteArray(128, char(i))));
        QTRY_COMPARE(sim.pagesReceived(), i + 1);
    }
    QTRY_COMPARE(sim.errors().size(), 3);
    QVERIFY2(sim.errors().last().contains(QStringLiteral("past the flash")), qPrintable(sim.errors().last()));
}

QTEST_GUILESS_MAIN(TstBootloaderSim)
#include "tst_bootloadersim.moc"
