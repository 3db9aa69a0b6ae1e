// The framers under a flood that never sends its terminator: time per byte at 1, 2, 4 and 8 MiB
// (a framer that scans its buffer once stays flat; one that rescans from the start doubles).
//   - UDP endpoint, terminated mode ("<END>"): 8 KiB datagrams to a real server on 127.0.0.1, then the
//     terminator; the clock stops when the last byte has been delivered.
//   - UDP endpoint, client exchange: the same flood as the reply to a client send.
//   - serial line mode: 4 KiB chunks into the receive assembler, then the line end.
//   - flasher output: a fatal error followed by endless output, in 4 KiB chunks.
//   - the runtime installer's tool output: pip lines ending in LF only, the whole output in one read
//     (the clock covers the lines handed to the console).
#include "DvComProtocol.h"
#include "DvUDPS.h"
#include "FlasherOutputParser.h"
#include "RuntimeInstaller.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {

constexpr qsizetype kMiB = 1024 * 1024;
constexpr qsizetype kDatagram = 8 * 1024;

void SetPerByte(benchmark::State& state, qsizetype bytes)
{
    state.SetBytesProcessed(state.iterations() * bytes);
    // seconds per byte (printed with its prefix, e.g. "2.5ns")
    state.counters["per_byte"] = benchmark::Counter(double(state.iterations()) * double(bytes),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Sends the flood datagram by datagram, letting the receiver read each before the next (so no
// datagram is lost in the socket buffer), then the terminator; waits for every byte.
bool Flood(QUdpSocket& from, const QHostAddress& to, quint16 port, qsizetype bytes, const QByteArray& term,
           const qsizetype& delivered)
{
    const QByteArray d(kDatagram, 'f');
    for (qsizetype sent = 0; sent < bytes; sent += kDatagram) {
        from.writeDatagram(d, to, port);
        QCoreApplication::processEvents();
    }
    from.writeDatagram(term, to, port);
    QElapsedTimer t;
    t.start();
    while (delivered < bytes && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return delivered == bytes;
}

void BM_UdpTerminatedFlood(benchmark::State& state)
{
    const qsizetype bytes = state.range(0) * kMiB;
    TDvUDPS udp;
    udp.SetUDPLineEndRx(QStringLiteral("<END>"));
    udp.SetUDPActive(true);
    qsizetype delivered = 0;
    QObject::connect(&udp, &TDvUDPS::OnGetPacketUDP,
                     [&delivered](TDvUDPS* s, const QString&, const QString&, const QString&, const QString&, QString&) {
                         delivered += s->LastPacketData().size();
                     });
    QUdpSocket peer;
    peer.bind(QHostAddress::LocalHost, 0);
    for (auto _ : state) {
        delivered = 0;
        if (!Flood(peer, QHostAddress::LocalHost, udp.BoundPort(), bytes, "<END>", delivered)) {
            state.SkipWithError("datagrams were lost");
            break;
        }
    }
    SetPerByte(state, bytes);
}
BENCHMARK(BM_UdpTerminatedFlood)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UdpClientFlood(benchmark::State& state)
{
    const qsizetype bytes = state.range(0) * kMiB;
    TDvUDPS udp;
    udp.SetUDPLineEndRx(QStringLiteral("<END>"));
    qsizetype delivered = 0;
    QObject::connect(&udp, &TDvUDPS::OnGetPacketUDP,
                     [&delivered](TDvUDPS* s, const QString&, const QString&, const QString&, const QString&, QString&) {
                         delivered += s->LastPacketData().size();
                     });
    QUdpSocket responder;
    responder.bind(QHostAddress::LocalHost, 0);
    for (auto _ : state) {
        delivered = 0;
        udp.UDPClientSendTo(QStringLiteral("127.0.0.1"), QString::number(responder.localPort()), "?");
        while (!responder.hasPendingDatagrams())
            responder.waitForReadyRead(1000);
        const QNetworkDatagram req = responder.receiveDatagram();
        if (!Flood(responder, req.senderAddress(), quint16(req.senderPort()), bytes, "<END>", delivered)) {
            state.SkipWithError("datagrams were lost");
            break;
        }
    }
    SetPerByte(state, bytes);
}
BENCHMARK(BM_UdpClientFlood)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SerialLineFlood(benchmark::State& state)
{
    const qsizetype bytes = state.range(0) * kMiB;
    const QByteArray chunk(4096, 's');
    for (auto _ : state) {
        TDvComRxAssembler rx;
        TDvComRxOptions o;
        o.Terminator = "\r\n";
        rx.SetOptions(o);
        qsizetype delivered = 0;
        for (qsizetype fed = 0; fed < bytes; fed += chunk.size())
            for (const QByteArray& t : rx.Feed(chunk))
                delivered += t.size();
        for (const QByteArray& t : rx.Feed("\r\n"))
            delivered += t.size();
        benchmark::DoNotOptimize(delivered);
    }
    SetPerByte(state, bytes);
}
BENCHMARK(BM_SerialLineFlood)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond);

void BM_FlasherFatalFlood(benchmark::State& state)
{
    const qsizetype chars = state.range(0) * kMiB;
    const QString chunk(4096, u'e');
    for (auto _ : state) {
        TFlasherOutputParser p;
        p.feed(u"A fatal error occurred: Failed to connect to ESP8266: Timed out\n", false);
        qsizetype handedOver = 0;
        for (qsizetype fed = 0; fed < chars; fed += chunk.size())
            handedOver += p.feed(chunk, false).LastFlasherError ? 1 : 0;
        p.finish();
        benchmark::DoNotOptimize(handedOver);
    }
    SetPerByte(state, chars);
}
BENCHMARK(BM_FlasherFatalFlood)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond);

void BM_ToolOutputOneRead(benchmark::State& state)
{
    const qsizetype bytes = state.range(0) * kMiB;
    const QByteArray line = "  Downloading esptool-4.7.0-py3-none-any.whl (424 kB)\n";
    QByteArray output;
    while (output.size() + line.size() <= bytes)
        output += line;
    output += QByteArray(bytes - output.size(), 'x');
    for (auto _ : state) {
        TToolOutputLines lines;
        qsizetype shown = lines.Feed(output).size();
        shown += lines.Finish().size();
        benchmark::DoNotOptimize(shown);
    }
    SetPerByte(state, bytes);
}
BENCHMARK(BM_ToolOutputOneRead)->RangeMultiplier(2)->Range(1, 8)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
