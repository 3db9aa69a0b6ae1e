// TDvUDPS against real sockets on 127.0.0.1: framing, terminators, code pages, the send queue,
// status events and the one-shot client exchange.
#include "DvUDPS.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QThread>
#include <QUdpSocket>
#include <QtTest>

namespace {

// One record per OnGetPacketUDP emission. Data is read from LastPacketData() while the signal is
// being emitted, so it holds the bytes of the packet being delivered at that moment.
struct TEvent {
    QString Packet;
    QByteArray Data; // the 8-bit payload as the component handed it over
    QString Hex;
    QString PeerIP;
    QString PeerPort;
};

// One record per OnUDPStatus emission: the active flag, the error code and its description.
struct TStatus {
    bool Active;
    int Error;
    QString Desc;
};

// A server on 127.0.0.1 (any free port) and a peer socket that talks to it.
class TRig
{
public:
    // The component under test. Its socket is bound by start(), not by the constructor, so
    // BoundPort() is only meaningful after start().
    TDvUDPS udp;
    // Stands in for the remote end. It is bound in the constructor to a free loopback port, and
    // that port is what the component reports as PeerPort.
    QUdpSocket peer;
    QList<TEvent> events;
    QList<TStatus> statuses;
    // When empty, the handler leaves the response argument untouched. Otherwise the handler copies
    // it into the response the component may send back.
    QString responseToSet; // what handlers leave in Response

    // Rx port "0" lets the system pick a free port, so test rows never collide. The lambdas have
    // no context object, so they run directly in the emitting thread and append before the
    // emission returns.
    TRig()
    {
        udp.SetUDPLocalIP(QStringLiteral("127.0.0.1"));
        udp.SetUDPRxPort(QStringLiteral("0"));
        peer.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&udp, &TDvUDPS::OnGetPacketUDP,
                         [this](TDvUDPS* s, const QString& p, const QString& h, const QString& ip, const QString& port,
                                QString& response) {
                             events.append({p, s->LastPacketData(), h, ip, port});
                             // Only a non-empty reply text is written. Tests that never set
                             // responseToSet therefore see whatever default the component passes
                             // in.
                             if (!responseToSet.isEmpty())
                                 response = responseToSet;
                         });
        QObject::connect(&udp, &TDvUDPS::OnUDPStatus, [this](TDvUDPS*, bool a, int e, const QString& d) {
            statuses.append({a, e, d});
        });
    }

    // Asking for port 0 means a successful bind must show up as a nonzero BoundPort(). Requiring
    // both conditions catches a component that reports active without a real socket.
    bool start()
    {
        udp.SetUDPActive(true);
        return udp.UDPActive() && udp.BoundPort() != 0;
    }

    // Targets BoundPort(), so this is useful only after start(). Before that the port is not yet
    // chosen.
    void sendToServer(const QByteArray& d) { peer.writeDatagram(d, QHostAddress::LocalHost, udp.BoundPort()); }

    // Formatted as a decimal string, the same form the component uses for PeerPort, so the two can
    // be compared directly.
    QString peerPort() const { return QString::number(peer.localPort()); }

    // The next datagram the peer receives (empty and invalid after timeoutMs).
    QNetworkDatagram peerReceive(int timeoutMs = 3000)
    {
        // Polls with qWait rather than a blocking socket wait, so the event loop keeps running and
        // the component can flush its send queue meanwhile. On timeout it returns a
        // default-constructed datagram, which is invalid and has empty data.
        if (!peer.hasPendingDatagrams()) {
            QElapsedTimer t;
            t.start();
            while (!peer.hasPendingDatagrams() && t.elapsed() < timeoutMs)
                QTest::qWait(5);
        }
        return peer.hasPendingDatagrams() ? peer.receiveDatagram() : QNetworkDatagram();
    }
};

} // namespace

// Registers TDvAdapterInfo with the meta-type system so lists of it can be used as a QTest data
// column in listAdapters_data.
Q_DECLARE_METATYPE(TDvAdapterInfo)

class TstDvUDPS : public QObject
{
    Q_OBJECT
private slots:
    void packetModeDeliversEachDatagramInOrder();
    void handlerWithNestedLoopIsNotReentered();
    void lineMode_data();
    void lineMode();
    void sendTerminator_data();
    void sendTerminator();
    void terminatedModeJoinsPiecesAndReplies_data();
    void terminatedModeJoinsPiecesAndReplies();
    void terminatedFlood_data();
    void terminatedFlood();
    void responseIsNotSentInPacketMode();
    void hexDump_data();
    void hexDump();
    void utf8Mode();
    void conversions_data();
    void conversions();
    void sendWhileStoppedSendsNothing();
    void sendQueueKeepsOrderFromAnyThread();
    void statusEvents();
    void portInUseReportsTwice();
    void clientExchange();
    void clientFraming_data();
    void clientFraming();
    void clientFlood_data();
    void clientFlood();
    void listAdapters_data();
    void listAdapters();
};

// Packet mode turns each datagram into exactly one event, with no terminator handling. The empty
// datagram and the one holding a NUL and high bytes must come through unchanged. The 100 numbered
// datagrams that follow check order under load: 4 + 100 = 104 events in total.
void TstDvUDPS::packetModeDeliversEachDatagramInOrder()
{
    TRig r;
    QVERIFY(r.start());
    const QList<QByteArray> sent = {"AB", "", QByteArray("\x00\x80\xFFz", 4), "CD"};
    for (const QByteArray& d : sent)
        r.sendToServer(d);
    for (int i = 0; i < 100; ++i)
        r.sendToServer("n:" + QByteArray::number(i));
    // QTRY_COMPARE keeps the event loop spinning until the count matches or its default timeout
    // expires. This is what lets the component read its socket.
    QTRY_COMPARE(r.events.size(), sent.size() + 100);
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(r.events[i].Data, sent[i]);
        QCOMPARE(r.events[i].PeerIP, QStringLiteral("127.0.0.1"));
        QCOMPARE(r.events[i].PeerPort, r.peerPort());
        // GetDataAsHex was never enabled, so no dump is built.
        QVERIFY(r.events[i].Hex.isEmpty());
    }
    // one character per byte, in the 8-bit code page
    QCOMPARE(r.events[2].Packet, QString(QChar(0)) + QString::fromUtf8("€˙z"));
    for (int i = 0; i < 100; ++i)
        QCOMPARE(r.events[sent.size() + i].Data, "n:" + QByteArray::number(i));
}

void TstDvUDPS::handlerWithNestedLoopIsNotReentered()
{
    // A handler that shows a modal box runs a nested event loop. Datagrams arriving meanwhile, on
    // the server or on a client exchange, wait until it returns, and keep their order.
    TRig r;
    QVERIFY(r.start());
    QUdpSocket responder;
    QVERIFY(responder.bind(QHostAddress::LocalHost, 0));
    // depth counts how many handler calls are active at once. deepest records the maximum, and it
    // must stay 1 if no delivery happens inside the nested loop.
    int depth = 0;
    int deepest = 0;
    QStringList order;
    QObject::connect(&r.udp, &TDvUDPS::OnGetPacketUDP,
                     [&](TDvUDPS* s, const QString&, const QString&, const QString&, const QString&, QString&) {
                         ++depth;
                         deepest = qMax(deepest, depth);
                         const QByteArray d = s->LastPacketData();
                         order.append(QString::fromLatin1(d));
                         // Only the first datagram triggers the nested loop. It queues "2" and "3"
                         // on the server and starts a client exchange whose reply "c" arrives
                         // while the 300 ms loop runs.
                         if (d == "1") {
                             r.sendToServer("2");
                             r.sendToServer("3");
                             r.udp.UDPClientSendTo(QStringLiteral("127.0.0.1"),
                                                   QString::number(responder.localPort()), "?");
                             QEventLoop box;
                             QTimer::singleShot(300, &box, &QEventLoop::quit);
                             // Connected inside the handler, so the responder only answers the "?"
                             // sent by this exchange. It sends "c" back to the client socket's own
                             // port.
                             QObject::connect(&responder, &QUdpSocket::readyRead, [&] {
                                 const QNetworkDatagram q = responder.receiveDatagram();
                                 responder.writeDatagram("c", q.senderAddress(), quint16(q.senderPort()));
                             });
                             box.exec();
                             // Nothing was delivered while the nested loop ran, even though three
                             // datagrams could have arrived by then.
                             QCOMPARE(order, QStringList{"1"});
                         }
                         --depth;
                     });
    r.sendToServer("1");
    QTRY_COMPARE(order.size(), 4);
    QCOMPARE(deepest, 1);
    // After the handler returns, the held datagrams come in arrival order: the server's "2" and
    // "3" were sent before the responder could reply, so "c" comes last.
    QCOMPARE(order.mid(0, 3), QStringList({"1", "2", "3"}));
    QCOMPARE(order[3], QStringLiteral("c"));
}

void TstDvUDPS::lineMode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("expected");
    // Terminator names are matched without regard to case. Expected is "AB" followed by the
    // terminator bytes the component appends.
    QTest::newRow("cr lower case") << "cr" << QByteArray("AB\r");
    QTest::newRow("CRLF") << "CRLF" << QByteArray("AB\r\n");
    QTest::newRow("Lf") << "Lf" << QByteArray("AB\n");
}

void TstDvUDPS::lineMode()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, expected);
    TRig r;
    r.udp.SetUDPLineEndRx(mode);
    QVERIFY(r.start());
    // In line mode, unlike packet mode, empty datagrams produce no event.
    r.sendToServer("");   // skipped
    r.sendToServer("AB");
    r.sendToServer("");   // skipped
    r.sendToServer("C");
    QTRY_COMPARE(r.events.size(), 2);
    QCOMPARE(r.events[0].Data, expected);
    // expected.mid(2) drops the leading "AB" and keeps only the terminator. For example, the
    // "CRLF" row expects "C\r\n".
    QCOMPARE(r.events[1].Data, QByteArray("C") + expected.mid(2));
    // Waits a little and counts again, so the skipped empty datagrams are not merely late.
    QTest::qWait(50);
    QCOMPARE(r.events.size(), 2);
}

void TstDvUDPS::sendTerminator_data()
{
    QTest::addColumn<QString>("terminator");
    QTest::addColumn<QByteArray>("expected");
    // For sending, only the CR and CRLF names are translated. "LF" goes out as the two letters,
    // other text is appended as it stands, and an empty terminator appends nothing.
    QTest::newRow("LF is two letters") << "LF" << QByteArray("xyzLF");
    QTest::newRow("CRLF") << "CRLF" << QByteArray("xyz\r\n");
    QTest::newRow("cr lower case") << "cr" << QByteArray("xyz\r");
    QTest::newRow("none") << "" << QByteArray("xyz");
    QTest::newRow("other text") << "END" << QByteArray("xyzEND");
}

void TstDvUDPS::sendTerminator()
{
    QFETCH(QString, terminator);
    QFETCH(QByteArray, expected);
    TRig r;
    r.udp.SetUDPLineEndTx(terminator);
    QVERIFY(r.start());
    r.udp.UDPServerSendTo(QStringLiteral("127.0.0.1"), r.peerPort(), "xyz");
    const QNetworkDatagram dg = r.peerReceive();
    QCOMPARE(dg.data(), expected);
    // it leaves from the server socket
    QCOMPARE(dg.senderPort(), int(r.udp.BoundPort()));
}

void TstDvUDPS::terminatedModeJoinsPiecesAndReplies_data()
{
    QTest::addColumn<int>("rxTimeout");
    QTest::newRow("timeout 100") << 100;
    // Zero is accepted. The later wait uses qMax(rxTimeout, 1) to match the 1 ms it counts as.
    QTest::newRow("timeout 0 counts as 1 ms") << 0;
}

void TstDvUDPS::terminatedModeJoinsPiecesAndReplies()
{
    QFETCH(int, rxTimeout);
    TRig r;
    r.udp.SetUDPLineEndRx(QStringLiteral(";"));
    r.udp.SetUDPRxTimeout(rxTimeout);
    QVERIFY(r.start());
    r.responseToSet = QStringLiteral("OK");

    // two pieces in one datagram join without the terminator; "C" waits for its own
    r.sendToServer("A;B;C");
    QTRY_COMPARE(r.events.size(), 1);
    QCOMPARE(r.events[0].Data, QByteArray("AB"));
    QCOMPARE(r.events[0].PeerPort, r.peerPort());
    // the reply goes back to the sender with the terminator word, from the server port
    const QNetworkDatagram reply = r.peerReceive();
    QCOMPARE(reply.data(), QByteArray("OK;"));
    // The reply goes to the sender's address and port. The tx terminator is empty here, yet ";" is
    // appended, so the reply reuses the receive terminator.
    QCOMPARE(reply.senderPort(), int(r.udp.BoundPort()));

    // the kept piece is completed by the next datagram
    r.responseToSet.clear();
    // The wait is 30 ms longer than the receive timeout, and the kept "C" must still be joined
    // with the next datagram into "CD".
    QTest::qWait(qMax(rxTimeout, 1) + 30);
    r.sendToServer("D;");
    QTRY_COMPARE(r.events.size(), 2);
    QCOMPARE(r.events[1].Data, QByteArray("CD"));
    // the reply was sent and cleared: nothing further goes out
    QVERIFY(!r.peerReceive(100).isValid());
}

namespace {
// Concatenates every delivered payload, so the flood tests can check that no byte was lost,
// duplicated or reordered across the texts.
QByteArray joined(const QList<TEvent>& events)
{
    QByteArray all;
    for (const TEvent& e : events)
        all += e.Data;
    return all;
}

// Size of the largest single text, checked against kMaxTerminatedText.
qsizetype longest(const QList<TEvent>& events)
{
    qsizetype n = 0;
    for (const TEvent& e : events)
        n = qMax(n, e.Data.size());
    return n;
}
} // namespace

void TstDvUDPS::terminatedFlood_data()
{
    QTest::addColumn<QByteArray>("datagram"); // %1 stands for a letter that changes per datagram
    QTest::addColumn<QByteArray>("last");     // ends the flood
    QTest::addColumn<int>("chopped");         // bytes at the flood's end that are no text
    // Each datagram ends with the start of the terminator; only the last one gets its rest.
    QTest::newRow("text without terminator") << QByteArray(8189, '%') + "<EN" << QByteArray("D>") << 3;
    // 8187 + 5 = 8192 bytes, each ending in a complete terminator. The flood is a run of separate
    // texts, and all 96 "<END>" are removed from the expectation.
    QTest::newRow("pieces back to back") << QByteArray(8187, '%') + "<END>" << QByteArray() << 5;
}

// A peer that floods the terminated mode gets its bytes back in texts no longer than the longest
// text, while it floods (nothing piles up), in order, nothing lost; the next message is framed as
// usual.
void TstDvUDPS::terminatedFlood()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, last);
    QFETCH(int, chopped);
    const qsizetype cap = TDvUDPS::kMaxTerminatedText;
    TRig r;
    r.udp.SetUDPLineEndRx(QStringLiteral("<END>"));
    QVERIFY(r.start());
    r.responseToSet = QStringLiteral("OK");

    QByteArray flood;
    // 96 datagrams of 8192 bytes make 786432 bytes. The filler letter cycles a..z per datagram, so
    // a lost or reordered datagram changes the joined bytes.
    for (int i = 0; i < 96; ++i) { // 12 times the longest text
        QByteArray d = datagram;
        d.replace('%', char('a' + i % 26));
        flood += d;
        r.sendToServer(d);
        QTest::qWait(1); // the peer's datagrams are not lost in the socket buffer
    }
    // Proves delivery while flooding. Before the last datagram is sent, all but at most one cap's
    // worth of bytes must already have been handed over.
    QTRY_VERIFY(joined(r.events).size() >= flood.size() - cap);
    if (!last.isEmpty())
        r.sendToServer(last);
    QByteArray expected = flood;
    expected.chop(chopped);
    // chop() first strips the final terminator, then replace() removes the others. In the first
    // row this condition is false and nothing else changes.
    if (datagram.endsWith("<END>"))
        expected.replace("<END>", "");
    QTRY_COMPARE(joined(r.events).size(), expected.size());
    QCOMPARE(joined(r.events), expected);
    QVERIFY(longest(r.events) <= cap);
    // 786432 bytes with at most cap bytes per text gives a lower bound on the number of texts. The
    // test expects at least 12.
    QVERIFY(r.events.size() >= 12);
    // every text was answered
    int replies = 0;
    // Counts "OK<END>" replies until 200 ms pass with none. The invalid datagram returned on
    // timeout has empty data, which ends the loop.
    while (r.peerReceive(200).data() == "OK<END>")
        ++replies;
    QCOMPARE(replies, r.events.size());

    const qsizetype before = r.events.size();
    // After the flood, framing starts fresh. The terminator itself is split across two datagrams,
    // and the three pieces still form one event "HELLO".
    r.sendToServer("HEL");
    r.sendToServer("LO<E");
    r.sendToServer("ND>");
    QTRY_COMPARE(r.events.size(), before + 1);
    QCOMPARE(r.events.last().Data, QByteArray("HELLO"));
    QCOMPARE(r.peerReceive().data(), QByteArray("OK<END>"));
}

// Packet mode never sends the handler's response. The first datagram the peer receives is the
// marker sent afterwards, not "REPLY".
void TstDvUDPS::responseIsNotSentInPacketMode()
{
    TRig r;
    QVERIFY(r.start());
    r.responseToSet = QStringLiteral("REPLY");
    r.sendToServer("hello");
    QTRY_COMPARE(r.events.size(), 1);
    r.udp.UDPServerSendTo(QStringLiteral("127.0.0.1"), r.peerPort(), "marker");
    QCOMPARE(r.peerReceive().data(), QByteArray("marker"));
}

void TstDvUDPS::hexDump_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("hex");
    // Format is "HEX(n) ", then uppercase hex digits with no separators, then CRLF. In line mode n
    // counts the appended terminator, as in the CR row's 3 bytes.
    QTest::newRow("packet mode") << "" << QByteArray("AB") << "HEX(2) 4142\r\n";
    QTest::newRow("line mode has the terminator") << "CR" << QByteArray("AB") << "HEX(3) 41420D\r\n";
    QTest::newRow("empty") << "" << QByteArray() << "HEX(0) \r\n";
    QTest::newRow("high bytes upper case") << "" << QByteArray("\xab\x0f") << "HEX(2) AB0F\r\n";
}

void TstDvUDPS::hexDump()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, payload);
    QFETCH(QString, hex);
    TRig r;
    r.udp.SetGetDataAsHex(true);
    r.udp.SetUDPLineEndRx(mode);
    QVERIFY(r.start());
    r.sendToServer(payload);
    QTRY_COMPARE(r.events.size(), 1);
    QCOMPARE(r.events[0].Hex, hex);
}

// With UTF8 on, Packet is the text decoded from the received UTF-8, while Data holds the same text
// converted to the 8-bit code page. Outgoing 8-bit data is converted to UTF-8 on the wire.
void TstDvUDPS::utf8Mode()
{
    TRig r;
    r.udp.SetUTF8(true);
    r.udp.SetGetDataAsHex(true);
    QVERIFY(r.start());
    const QString text = QString::fromUtf8("Zażółć €");
    r.sendToServer(text.toUtf8());
    QTRY_COMPARE(r.events.size(), 1);
    QCOMPARE(r.events[0].Packet, text);
    QCOMPARE(r.events[0].Data, QByteArray("Za\xbf\xf3\xb3\xe6 \x80"));
    // the dump shows the bytes as they came (UTF-8)
    QCOMPARE(r.events[0].Hex, TDvUDPS::HexDump(text.toUtf8()));

    r.udp.UDPServerSendTo(QStringLiteral("127.0.0.1"), r.peerPort(), QByteArray("\xa3\xf3\x64\x9f")); // Łódź
    QCOMPARE(r.peerReceive().data(), QString::fromUtf8("Łódź").toUtf8());
}

void TstDvUDPS::conversions_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QByteArray>("win1250");
    // Each row is one text in both encodings and is checked in both directions.
    QTest::newRow("ascii") << QByteArray("abc") << QByteArray("abc");
    QTest::newRow("polish") << QString::fromUtf8("zażółć ŁÓDŹ").toUtf8() << QByteArray("za\xbf\xf3\xb3\xe6 \xa3\xd3\x44\x8f");
    QTest::newRow("euro and quotes") << QString::fromUtf8("€„”").toUtf8() << QByteArray("\x80\x84\x94");
}

void TstDvUDPS::conversions()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QByteArray, win1250);
    QCOMPARE(TDvUDPS::ConvertUTF8toWin1250(utf8), win1250);
    QCOMPARE(TDvUDPS::ConvertWin1250toUTF8(win1250), utf8);

    // characters the code page cannot hold, and broken UTF-8, become '?'
    QCOMPARE(TDvUDPS::ConvertUTF8toWin1250(QString::fromUtf8("a漢b😀c").toUtf8()), QByteArray("a?b?c"));
    QCOMPARE(TDvUDPS::ConvertUTF8toWin1250(QByteArray("a\xff" "b")), QByteArray("a?b"));
    // every byte survives a round trip
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    QCOMPARE(TDvUDPS::ConvertUTF8toWin1250(TDvUDPS::ConvertWin1250toUTF8(all)), all);
}

void TstDvUDPS::sendWhileStoppedSendsNothing()
{
    TRig r;
    // The server is not started yet, so the send produces nothing, even after the 100 ms wait.
    r.udp.UDPServerSendTo(QStringLiteral("127.0.0.1"), r.peerPort(), "before");
    QVERIFY(!r.peerReceive(100).isValid());
    QVERIFY(r.start());
    r.udp.UDPServerSendTo(QStringLiteral("127.0.0.1"), r.peerPort(), "after");
    QCOMPARE(r.peerReceive().data(), QByteArray("after"));
    // a destination that is not accepted is dropped, the next one still goes
    r.udp.UDPServerSendTo(QStringLiteral("no.such.address"), r.peerPort(), "x");
    r.udp.UDPServerSendTo(QStringLiteral("127.0.0.1"), QStringLiteral("port"), "y");
    r.udp.UDPServerSendTo(QStringLiteral("127.0.0.1"), r.peerPort(), "z");
    QCOMPARE(r.peerReceive().data(), QByteArray("z"));
}

void TstDvUDPS::sendQueueKeepsOrderFromAnyThread()
{
    TRig r;
    QVERIFY(r.start());
    const QString port = r.peerPort();
    // 200 sends are queued back to back. peerReceive spins the event loop, so the owner thread
    // drains the queue, and the datagrams must arrive in send order.
    for (int i = 0; i < 200; ++i)
        r.udp.UDPServerSendTo(QStringLiteral("127.0.0.1"), port, "g" + QByteArray::number(i));
    for (int i = 0; i < 200; ++i)
        QCOMPARE(r.peerReceive().data(), "g" + QByteArray::number(i));

    // from a worker: queued under the lock, sent by the owner's thread in the same order
    QThread* worker = QThread::create([&r, port] {
        for (int i = 0; i < 100; ++i)
            r.udp.UDPServerSendTo(QStringLiteral("127.0.0.1"), port, "w" + QByteArray::number(i));
    });
    worker->start();
    for (int i = 0; i < 100; ++i) {
        const QNetworkDatagram dg = r.peerReceive();
        QCOMPARE(dg.data(), "w" + QByteArray::number(i));
        QCOMPARE(dg.senderPort(), int(r.udp.BoundPort()));
    }
    QVERIFY(worker->wait(5000));
    delete worker;
}

void TstDvUDPS::statusEvents()
{
    TRig r;
    QVERIFY(r.start());
    // A successful start reports exactly once: active, error 0, empty description.
    QCOMPARE(r.statuses.size(), 1);
    QCOMPARE(r.statuses[0].Active, true);
    QCOMPARE(r.statuses[0].Error, 0);
    QVERIFY(r.statuses[0].Desc.isEmpty());
    // starting again while running changes nothing
    r.udp.SetUDPActive(true);
    QCOMPARE(r.statuses.size(), 1);

    // the owner closing stops the server: one event, error 0
    r.udp.OwnerCloseHandler();
    QVERIFY(!r.udp.UDPActive());
    QCOMPARE(r.statuses.size(), 2);
    QCOMPARE(r.statuses[1].Active, false);
    QCOMPARE(r.statuses[1].Error, 0);
    r.sendToServer("late");
    QTest::qWait(50);
    QVERIFY(r.events.isEmpty());

    // another bind error (an address this machine does not have) also reports twice
    r.statuses.clear();
    r.udp.SetUDPLocalIP(QStringLiteral("203.0.113.9"));
    // A bind failure other than a port in use also emits two identical inactive events with a
    // nonzero code and a description.
    r.udp.SetUDPActive(true);
    QVERIFY(!r.udp.UDPActive());
    QCOMPARE(r.statuses.size(), 2);
    for (const TStatus& s : r.statuses) {
        QCOMPARE(s.Active, false);
        QVERIFY(s.Error != 0 && s.Error != TDvUDPS::kAddressInUse);
        QVERIFY(!s.Desc.isEmpty());
    }
}

void TstDvUDPS::portInUseReportsTwice()
{
    // The holder keeps the port busy for the whole test, so the component's bind on that port
    // fails.
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
    TRig r;
    r.udp.SetUDPRxPort(QString::number(holder.localPort()));
    r.udp.SetUDPActive(true);
    QVERIFY(!r.udp.UDPActive());
    QCOMPARE(r.statuses.size(), 2);
    for (const TStatus& s : r.statuses) {
        QCOMPARE(s.Active, false);
        // A port already in use is reported with this fixed code and text in both events, whatever
        // the platform.
        QCOMPARE(s.Error, 10048);
        QCOMPARE(s.Desc, QStringLiteral("Address already in use"));
    }
}

void TstDvUDPS::clientExchange()
{
    // Client exchanges run on their own socket with a nonzero ephemeral port, separate from the
    // server socket. Their replies arrive through the same OnGetPacketUDP signal.
    TRig r; // the server stays stopped: client replies are delivered all the same
    QUdpSocket responder;
    QVERIFY(responder.bind(QHostAddress::LocalHost, 0));
    QSignalSpy ended(&r.udp, &TDvUDPS::OnClientExchangeEnd);

    r.udp.SetUDPLineEndTx(QStringLiteral("CRLF"));
    r.udp.UDPClientSendTo(QStringLiteral("127.0.0.1"), QString::number(responder.localPort()), "ping");
    QCOMPARE(r.udp.ClientExchangesRunning(), 1);
    QTRY_VERIFY(responder.hasPendingDatagrams());
    const QNetworkDatagram req = responder.receiveDatagram();
    QCOMPARE(req.data(), QByteArray("ping\r\n"));
    QVERIFY(req.senderPort() != 0);

    responder.writeDatagram("r1", req.senderAddress(), quint16(req.senderPort()));
    QTRY_COMPARE(r.events.size(), 1);
    // less than the quiet second later: still listening
    QTest::qWait(600);
    QVERIFY(ended.isEmpty());
    responder.writeDatagram("r2", req.senderAddress(), quint16(req.senderPort()));
    QTRY_COMPARE(r.events.size(), 2);
    QCOMPARE(r.events[0].Data, QByteArray("r1"));
    QCOMPARE(r.events[1].Data, QByteArray("r2"));
    QCOMPARE(r.events[1].PeerIP, QStringLiteral("127.0.0.1"));
    QCOMPARE(r.events[1].PeerPort, QString::number(responder.localPort()));

    // The exchange must end on its own after the replies stop. Argument 1 of the signal is the
    // client socket's port, the one the request came from.
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
    QCOMPARE(ended[0][1].value<quint16>(), quint16(req.senderPort()));
    QCOMPARE(r.udp.ClientExchangesRunning(), 0);
    // After the end, the client port no longer listens, so r3 produces no event.
    responder.writeDatagram("r3", req.senderAddress(), quint16(req.senderPort()));
    QTest::qWait(100);
    QCOMPARE(r.events.size(), 2);
}

void TstDvUDPS::clientFraming_data()
{
    QTest::addColumn<QString>("rx");
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QList<QByteArray>>("expected");
    // Client framing differs from the server's terminated mode. Lines received during one exchange
    // are joined with the terminator between them and without the trailing one. With "cr", any
    // line end counts and the lines are joined with CR.
    QTest::newRow("datagrams") << "" << QList<QByteArray>{"x", "y"} << QList<QByteArray>{"x", "y"};
    QTest::newRow("CRLF lines joined") << "CRLF" << QList<QByteArray>{"a\r\nb\r\n"} << QList<QByteArray>{"a\r\nb"};
    QTest::newRow("cr: any line end") << "cr" << QList<QByteArray>{"a\nb\r"} << QList<QByteArray>{"a\rb"};
    // A terminator split across datagrams still counts as one line end.
    QTest::newRow("line split over datagrams") << "CRLF" << QList<QByteArray>{"a\r", "\nb\r\n"}
                                               << QList<QByteArray>{"a\r\nb"};
    QTest::newRow("other terminator") << ";" << QList<QByteArray>{"a;b;"} << QList<QByteArray>{"a;b"};
}

void TstDvUDPS::clientFraming()
{
    QFETCH(QString, rx);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QList<QByteArray>, expected);
    TRig r;
    r.udp.SetUDPLineEndRx(rx);
    QUdpSocket responder;
    QVERIFY(responder.bind(QHostAddress::LocalHost, 0));
    QSignalSpy ended(&r.udp, &TDvUDPS::OnClientExchangeEnd);
    r.udp.UDPClientSendTo(QStringLiteral("127.0.0.1"), QString::number(responder.localPort()), "?");
    QTRY_VERIFY(responder.hasPendingDatagrams());
    const QNetworkDatagram req = responder.receiveDatagram();
    for (const QByteArray& d : replies)
        responder.writeDatagram(d, req.senderAddress(), quint16(req.senderPort()));
    // Texts are collected only after the exchange ended, so all framing is complete by then.
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
    QList<QByteArray> got;
    for (const TEvent& e : r.events)
        got.append(e.Data);
    QCOMPARE(got, expected);
}

void TstDvUDPS::clientFlood_data()
{
    QTest::addColumn<QString>("rx");
    QTest::addColumn<QByteArray>("terminator");
    QTest::newRow("other terminator") << ";" << QByteArray(";");
    QTest::newRow("CRLF lines") << "CRLF" << QByteArray("\r\n");
}

// A reply that floods the client without its terminator is handed over while it arrives, in texts
// no longer than the longest text, nothing lost; a normal reply after it still comes through.
void TstDvUDPS::clientFlood()
{
    QFETCH(QString, rx);
    QFETCH(QByteArray, terminator);
    const qsizetype cap = TDvUDPS::kMaxTerminatedText;
    TRig r;
    r.udp.SetUDPLineEndRx(rx);
    QUdpSocket responder;
    QVERIFY(responder.bind(QHostAddress::LocalHost, 0));
    QSignalSpy ended(&r.udp, &TDvUDPS::OnClientExchangeEnd);
    r.udp.UDPClientSendTo(QStringLiteral("127.0.0.1"), QString::number(responder.localPort()), "?");
    QTRY_VERIFY(responder.hasPendingDatagrams());
    const QNetworkDatagram req = responder.receiveDatagram();
    auto reply = [&](const QByteArray& d) { responder.writeDatagram(d, req.senderAddress(), quint16(req.senderPort())); };

    QByteArray flood;
    // 96 replies of 8000 bytes make 768000 bytes with no terminator anywhere. The client must hand
    // them over while they arrive, as in the server flood test.
    for (int i = 0; i < 96; ++i) {
        const QByteArray d(8000, char('a' + i % 26));
        flood += d;
        reply(d);
        QTest::qWait(1);
    }
    QTRY_VERIFY(joined(r.events).size() >= flood.size() - cap);
    // The lone terminator ends the flood. The joined bytes then equal the flood exactly, so the
    // terminator adds no text.
    reply(terminator);
    QTRY_COMPARE(joined(r.events).size(), flood.size());
    QCOMPARE(joined(r.events), flood);
    QVERIFY(longest(r.events) <= cap);

    const qsizetype before = r.events.size();
    // After the flood, a short terminated reply is framed on its own as "OK". The exchange still
    // ends within 5 s.
    reply("OK" + terminator);
    QTRY_COMPARE(r.events.size(), before + 1);
    QCOMPARE(r.events.last().Data, QByteArray("OK"));
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
}

void TstDvUDPS::listAdapters_data()
{
    using L = QList<TDvAdapterInfo>;
    QTest::addColumn<L>("adapters");
    QTest::addColumn<QByteArray>("route");
    QTest::addColumn<int>("routeError");
    QTest::addColumn<QStringList>("ips");
    QTest::addColumn<QStringList>("gatewayIps");
    QTest::addColumn<QStringList>("gatewayMacs");

    const QByteArray header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const L three = {
        {QStringLiteral("wlan0"), QStringLiteral("10.0.0.5"), QByteArray::fromHex("0a1b2c3d4e5f")},
        {QStringLiteral("down0"), QStringLiteral("0.0.0.0"), QByteArray::fromHex("001122334455")},
        {QStringLiteral("eth0"), QStringLiteral("192.168.1.20"), QByteArray::fromHex("a0b1c2d3e4f5")},
    };
    const QByteArray ethGateway = header
                                  + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                    "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                                    "wlan0\t0000000A\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n";
    QTest::newRow("gateway on the second adapter")
        << three << ethGateway << 0 << QStringList{"10.0.0.5", "192.168.1.20"} << QStringList{"192.168.1.20"}
        << QStringList{"A0-B1-C2-D3-E4-F5"};
    // A table with only the header has no gateway, so both gateway lists are empty while the IP
    // list is unchanged.
    QTest::newRow("no gateway anywhere") << three << header << 0 << QStringList{"10.0.0.5", "192.168.1.20"}
                                         << QStringList{} << QStringList{};
    // With no adapters, each of the three modes returns this single message instead of an empty
    // list.
    QTest::newRow("no adapters") << L{} << header << 0 << QStringList{"No network adapter on the local computer."}
                                 << QStringList{"No network adapter on the local computer."}
                                 << QStringList{"No network adapter on the local computer."};
    // A nonzero routing error with an empty table leaves the IP list as usual. The two gateway
    // modes return one message that carries the error number.
    QTest::newRow("routing table unreadable")
        << three << QByteArray() << 13 << QStringList{"10.0.0.5", "192.168.1.20"}
        << QStringList{"GetAdaptersInfo failed with error #13"} << QStringList{"GetAdaptersInfo failed with error #13"};
}

void TstDvUDPS::listAdapters()
{
    QFETCH(QList<TDvAdapterInfo>, adapters);
    QFETCH(QByteArray, route);
    QFETCH(int, routeError);
    QFETCH(QStringList, ips);
    QFETCH(QStringList, gatewayIps);
    QFETCH(QStringList, gatewayMacs);
    // The same inputs are queried in all three modes, so each row checks every output.
    QCOMPARE(TDvUDPS::ListAdapters(adapters, route, routeError, TDvUDPS::alIPs), ips);
    QCOMPARE(TDvUDPS::ListAdapters(adapters, route, routeError, TDvUDPS::alGatewayIPs), gatewayIps);
    QCOMPARE(TDvUDPS::ListAdapters(adapters, route, routeError, TDvUDPS::alGatewayMACs), gatewayMacs);
}

// Runs under QCoreApplication, enough for sockets, timers and nested event loops. The .moc include
// is required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TstDvUDPS)
#include "tst_dvudps.moc"
