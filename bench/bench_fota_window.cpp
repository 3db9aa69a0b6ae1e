// Over-the-air update through the real main window, against the floor, in one run:
//   (a) the floor: a bare ping-pong of 1024 datagrams of 1029 bytes on 127.0.0.1;
//   (b) a 1 MiB image (1024 packets) sent by TForm1 (shown, with its console and gauge) to the
//       module simulator, which acknowledges every packet at once. Each transfer is started by
//       the module's "FUPDATEME" and timed until the program has found nothing more to send.
// Prints every round, the medians and the ratio b/a.
//   bench_fota_window [rounds]      (QT_QPA_PLATFORM chooses the display; offscreen by default)
// The window's settings and working folder live in a private folder removed at the end.
#include "AppForms.h"
#include "DvAppSettings.h"
#include "DvMessageBox.h"
#include "FotaTransfer.h"
#include "LocalHttpServer.h"
#include "ModuleSimulator.h"
#include "PingPong.h"
#include "StatusBarPanel.h"
#include "Unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kPackets = 1024; // a 1 MiB image

// Runs the event loop until done() holds or timeoutMs passes.
template <class F>
bool waitFor(F done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

// A private HOME and XDG folders, so the window never reads or writes the user's own.
void useFolders(const QString& top)
{
    for (const char* d : {"home/Documents", "config", "data", "cache", "runtime"})
        QDir().mkpath(top + QLatin1Char('/') + QLatin1String(d));
    QFile::setPermissions(top + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", (top + QStringLiteral("/home")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (top + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (top + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (top + QStringLiteral("/cache")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", (top + QStringLiteral("/runtime")).toLocal8Bit());
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc >= 2 ? qMax(1, atoi(argv[1])) : 15;
    QTemporaryDir top;
    if (!top.isValid())
        return 1;
    useFolders(top.path());
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VelmoWiFiTools"));

    quint16 port = 0;
    {
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        port = probe.localPort();
    }
    {
        TDvAppSettings s;
        s.SaveRegINI(QStringLiteral("UpdateServer"), TLocalHttpServer::unreachableUrl().toString(QUrl::RemovePath));
        s.SaveRegINI(QStringLiteral("SrvLocalPort"), QString::number(port));
    }
    QStringList boxes;
    TDvMessageBox::SetResponder([&boxes](const TDvShownMessage& m) {
        boxes << m.text;
        return QMessageBox::Ok;
    });

    CreateApplicationForms();
    TForm1* f = Form1;
    f->show();
    if (!QTest::qWaitForWindowExposed(f)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }

    QByteArray image(kPackets * 1024, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 31 + (i >> 10));
    for (const char* name : {"user1.bin", "user2.bin"}) {
        QFile file(f->FwDir + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) {
            std::fprintf(stderr, "cannot write %s\n", name);
            return 1;
        }
    }

    TModuleSimulator module;
    if (!module.start()) {
        std::fprintf(stderr, "the module simulator did not start\n");
        return 1;
    }
    f->ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
    f->edIP->setText(QStringLiteral("127.0.0.1"));
    f->edPort->setText(QString::number(module.dataPort()));
    f->btnSrvStart->click();
    if (!waitFor([f] { return f->Fota->FotaServerRunning(); }, 5000)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    module.setProgramAddress(QHostAddress::LocalHost, quint16(f->edLocalRxPort->text().toUInt()));

    bool finished = false;
    QObject::connect(f->Fota, &TFotaTransfer::TransferFinished, [&finished] { finished = true; });

    TBarePingPong pingPong;
    QList<double> floorMs;
    QList<double> windowMs;
    // Round 0 warms caches and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        const double bare = pingPong.run(kPackets);

        finished = false;
        QElapsedTimer t;
        t.start();
        module.sendToProgram("FUPDATEME");
        if (!waitFor([&finished] { return finished; }, 30000)) {
            std::fprintf(stderr, "round %d: the transfer did not finish\n", round);
            return 1;
        }
        const double window = t.nsecsElapsed() / 1e6;
        if (!module.imageComplete() || !module.errors().isEmpty() || module.receivedImage() != image) {
            std::fprintf(stderr, "round %d: the module did not receive the image intact\n", round);
            return 1;
        }
        // Let the module's restart report arrive and the window settle before the next round.
        waitFor([] { return false; }, 100);
        if (bare < 0) {
            std::fprintf(stderr, "round %d: the ping-pong lost a datagram\n", round);
            return 1;
        }
        if (round == 0)
            continue;
        floorMs << bare;
        windowMs << window;
        std::printf("round %2d: floor %7.2f ms   window %7.2f ms   ratio %5.2f\n", round, bare, window, window / bare);
    }
    if (!boxes.isEmpty())
        std::fprintf(stderr, "boxes shown: %s\n", qPrintable(boxes.join(QStringLiteral(" | "))));

    const double a = median(floorMs);
    const double b = median(windowMs);
    std::printf("\nplatform: %s, %d rounds of %d packets\n", qPrintable(QGuiApplication::platformName()), rounds, kPackets);
    std::printf("(a) bare ping-pong, median:        %7.2f ms (best %.2f)\n", a, *std::min_element(floorMs.begin(), floorMs.end()));
    std::printf("(b) window 1 MiB transfer, median: %7.2f ms (best %.2f)\n", b, *std::min_element(windowMs.begin(), windowMs.end()));
    std::printf("ratio b/a: %.2f (aim: at most 3)\n", b / a);
    DestroyApplicationForms();
    return 0;
}
