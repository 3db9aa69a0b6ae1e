// TDvUDPS on a private LAN (private-lan.sh): broadcasts and the local network information.
#include "DvUDPS.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

// Each slot builds its own TDvUDPS, so nothing read or assigned in one case carries into the next.
class TstDvUDPSLan : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void networkInformation();
    void routeFileDecidesTheGatewayAdapter();
    void clientBroadcastsToA255Address();
    void serverBroadcastNeedsPermission();
};

void TstDvUDPSLan::initTestCase()
{
    // Every slot below expects the exact adapters, addresses and MAC of that LAN. Without the
    // variable set to "1", the whole class is skipped instead of failing on an ordinary machine.
    if (qgetenv("VELMO_PRIVATE_LAN") != "1")
        QSKIP("needs the private LAN of private-lan.sh");
}

void TstDvUDPSLan::networkInformation()
{
    TDvUDPS udp;
    // Both adapters are listed in this order. With no route file set, pcIP is expected to be the
    // first of them and pcMAC that adapter's MAC.
    QCOMPARE(udp.pcIPs(), QStringList({"10.77.0.1", "10.88.0.1"}));
    QCOMPARE(udp.pcIP(), QStringLiteral("10.77.0.1"));
    QCOMPARE(udp.pcMAC(), QStringLiteral("021122334455"));
    QCOMPARE(udp.pcName(), QHostInfo::localHostName());
    // assigned values are ignored: the machine is read again
    udp.SetpcMAC(QStringLiteral("AABBCCDDEEFF"));
    QCOMPARE(udp.pcMAC(), QStringLiteral("021122334455"));
    udp.SetpcName(QStringLiteral("other"));
    QCOMPARE(udp.pcName(), QHostInfo::localHostName());
}

void TstDvUDPSLan::routeFileDecidesTheGatewayAdapter()
{
    QTemporaryDir dir;
    const QString route = dir.filePath("route");
    QFile f(route);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A header line and one default-route row (destination and mask all zero) naming adapter br1.
    // After RefreshPcIP reads this file, pcIP and pcMAC are expected to follow that adapter rather
    // than the first one listed.
    f.write("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
            "br1\t00000000\tFE00580A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    f.close();

    TDvUDPS udp;
    udp.SetRouteFile(route);
    // The route file is read only here, so RefreshPcIP must run after each SetRouteFile for pcIP
    // to change.
    udp.RefreshPcIP();
    QCOMPARE(udp.pcIP(), QStringLiteral("10.88.0.1"));
    // An empty MAC is assigned only to show that pcMAC is still read from the machine, now for the
    // gateway adapter.
    udp.SetpcMAC(QString());
    QCOMPARE(udp.pcMAC(), QStringLiteral("0266778899AA"));
    // all adapters are listed whatever the gateways
    QCOMPARE(udp.pcIPs(), QStringList({"10.77.0.1", "10.88.0.1"}));

    // an unreadable table is reported in the list, so the address box shows it
    udp.SetRouteFile(dir.filePath("absent"));
    // The absent file makes RefreshPcIP fail. Its error text itself becomes pcIP, which is how the
    // address box shows the failure.
    udp.RefreshPcIP();
    QCOMPARE(udp.pcIP(), QStringLiteral("GetAdaptersInfo failed with error #2"));
}

void TstDvUDPSLan::clientBroadcastsToA255Address()
{
    QUdpSocket responder;
    QVERIFY(responder.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    TDvUDPS udp;
    QList<QPair<QByteArray, QString>> replies;
    connect(&udp, &TDvUDPS::OnGetPacketUDP,
            [&](TDvUDPS* s, const QString&, const QString&, const QString& ip, const QString&, QString&) {
                replies.append({s->LastPacketData(), ip});
            });
    // No SetUDPBroadcast call comes before this: the client send reaches a .255 address without
    // it, unlike UDPServerSendTo below.
    udp.UDPClientSendTo(QStringLiteral("10.77.0.255"), QString::number(responder.localPort()), "who is there");
    QTRY_VERIFY(responder.hasPendingDatagrams());
    const QNetworkDatagram req = responder.receiveDatagram();
    QCOMPARE(req.data(), QByteArray("who is there"));
    // The answer goes back to the sender's address and port, so it arrives only if the client's
    // socket keeps listening after the send.
    responder.writeDatagram("module A", req.senderAddress(), quint16(req.senderPort()));
    QTRY_COMPARE(replies.size(), 1);
    QCOMPARE(replies[0].first, QByteArray("module A"));
    QCOMPARE(replies[0].second, QStringLiteral("10.77.0.1"));
}

void TstDvUDPSLan::serverBroadcastNeedsPermission()
{
    QUdpSocket responder;
    QVERIFY(responder.bind(QHostAddress(QHostAddress::AnyIPv4), 0));
    const QString port = QString::number(responder.localPort());
    TDvUDPS udp;
    udp.SetUDPLocalIP(QStringLiteral("0.0.0.0"));
    // Port 0 lets the system choose a free port for the server.
    udp.SetUDPRxPort(QStringLiteral("0"));
    udp.SetUDPActive(true);
    QVERIFY(udp.UDPActive());

    // Without broadcast permission this datagram must not arrive. 200 ms is the bound this test
    // uses for "nothing came".
    udp.UDPServerSendTo(QStringLiteral("10.77.0.255"), port, "not allowed");
    QTest::qWait(200);
    QVERIFY(!responder.hasPendingDatagrams());

    // With permission set, the same kind of call to the same address is delivered.
    udp.SetUDPBroadcast(true);
    udp.UDPServerSendTo(QStringLiteral("10.77.0.255"), port, "allowed");
    QTRY_VERIFY(responder.hasPendingDatagrams());
    QCOMPARE(responder.receiveDatagram().data(), QByteArray("allowed"));
}

QTEST_GUILESS_MAIN(TstDvUDPSLan)
#include "tst_dvudps_lan.moc"
