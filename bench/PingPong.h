#pragma once
// The floor of an over-the-air transfer on 127.0.0.1: two bare sockets bouncing a 1029-byte
// datagram back and forth, each answer sent the moment the previous one arrives.
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

class TBarePingPong
{
public:
    TBarePingPong()
    {
        FA.bind(QHostAddress::LocalHost, 0);
        FB.bind(QHostAddress::LocalHost, 0);
    }

    // Bounces `packets` datagrams there and back; returns the time taken in milliseconds, or -1
    // when an answer did not come.
    double run(int packets)
    {
        const QByteArray packet(1029, 'p');
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < packets; ++i) {
            FA.writeDatagram(packet, QHostAddress::LocalHost, FB.localPort());
            if (!FB.waitForReadyRead(1000))
                return -1;
            const QNetworkDatagram in = FB.receiveDatagram();
            FB.writeDatagram(in.data(), QHostAddress::LocalHost, FA.localPort());
            if (!FA.waitForReadyRead(1000))
                return -1;
            if (FA.receiveDatagram().data().size() != packet.size())
                return -1;
        }
        return t.nsecsElapsed() / 1e6;
    }

private:
    QUdpSocket FA;
    QUdpSocket FB;
};
