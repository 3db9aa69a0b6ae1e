// Upload of a 32 KiB image to an instantly writing bootloader simulator over a pseudo-terminal
// paced at 115200 baud: the page transfer (first page to last acknowledgement; the fixed waits
// before the erase and after the end byte are outside it) against the pure byte time of the
// frames at that rate. Run: build/bench/bench_upload [runs]
#include "BootloaderSimulator.h"
#include "DvBootLoad.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 5;
    constexpr int kBaud = 115200;
    constexpr int kPage = 128;
    constexpr int kImage = 32 * 1024;
    constexpr int kPages = kImage / kPage;
    const double pureMs = double(kPages) * (kPage + 1) * 10.0 * 1000.0 / kBaud;
    const QByteArray image = TestFiles::randomBytes(kImage, 42);

    QList<double> transfer;
    QList<qint64> whole;
    for (int i = 0; i < runs; ++i) {
        TBootloaderSimulator sim;
        sim.options().Answer = "&128,F000,ATmega644P,20MHz,1.2*";
        sim.options().LineBaud = kBaud;
        if (!sim.startSerial()) {
            std::printf("no pseudo-terminal\n");
            return 1;
        }
        QElapsedTimer clock;
        qint64 firstPageNs = -1;
        qint64 lastAckNs = -1;
        QObject::connect(&sim, &TBootloaderSimulator::acknowledged, [&](int n) {
            if (n == kPages + 1)
                lastAckNs = clock.nsecsElapsed();
        });

        TDvBootload dv;
        dv.ComPort = sim.serialPath();
        dv.Baudrate = QString::number(kBaud);
        dv.UseSoftRST = false;
        dv.WsadBIN = image;
        // The worker reports the end of the erase right before it sends the first page.
        QObject::connect(&dv, &TDvBootload::OnEraseFlashEnd, [&](TDvBootload*) { firstPageNs = clock.nsecsElapsed(); });
        int status = 1;
        bool ended = false;
        QObject::connect(&dv, &TDvBootload::OnActionEnd, [&](TDvBootload*, TMBaction, int s) {
            status = s;
            ended = true;
        });
        QObject::connect(&dv, &TDvBootload::OnStatus, [](TDvBootload*, const QString& t, int c) {
            std::printf("status: %s (%d)\n", qPrintable(t), c);
        });
        clock.start();
        dv.UploadBIN();
        while (!ended || lastAckNs < 0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            if (clock.elapsed() > 60000) {
                std::printf("run %d: not done after 60 s\n", i);
                return 1;
            }
        }
        if (status != 0 || sim.receivedImage() != image) {
            std::printf("run %d: upload failed (status %d, %lld bytes received)\n", i, status,
                        qlonglong(sim.receivedImage().size()));
            return 1;
        }
        transfer << (lastAckNs - firstPageNs) / 1e6;
        whole << clock.elapsed();
    }
    std::sort(transfer.begin(), transfer.end());
    std::sort(whole.begin(), whole.end());
    const double median = transfer[transfer.size() / 2];
    std::printf("32 KiB upload, %d pages of %d bytes over a pseudo-terminal paced at %d baud, %d runs\n", kPages,
                kPage, kBaud, runs);
    std::printf("page transfer: min %.1f ms, median %.1f ms, max %.1f ms; pure byte time of the frames %.1f ms; "
                "median/pure %.3f\n",
                transfer.first(), median, transfer.last(), pureMs, median / pureMs);
    std::printf("whole run (call to the end of the run, fixed waits included): median %lld ms\n",
                whole[whole.size() / 2]);
    return 0;
}
