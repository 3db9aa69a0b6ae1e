// The FOTA transfer with the real endpoint and the module simulator on 127.0.0.1: whole updates,
// retries, the module's own requests, silence, stop, module errors, refused names, the message
// rules, the server controls and the developer import.
#include "TestFiles.h"
#include "ShownText.h"
#include "DvAppSettings.h"
#include "DvUDPS.h"
#include "FotaTransfer.h"
#include "ModuleSimulator.h"

#include <QDir>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

using namespace TestFiles;

namespace {

// Console colours as 0xRRGGBB. piece() prints them as six upper-case hex digits, so kOrange shows
// as "FF8040" and kGreen as "00FF00".
constexpr QRgb kLightRed = 0xFF8080;
constexpr QRgb kCyan = 0x00FFFF;
constexpr QRgb kGreen = 0x00FF00;
constexpr QRgb kGrey = 0x808080;
constexpr QRgb kWhite = 0xFFFFFF;
constexpr QRgb kYellow = 0xFFFF00;
constexpr QRgb kOrange = 0xFF8040;
constexpr QRgb kRed = 0xFF0000;

// Pads with zero bytes up to the next multiple of 4096, the sector size of the transfer. 5000
// bytes become 8192, 4096 stays 4096, and an empty array stays empty. It is used to compare
// against what the module received.
QByteArray padded(const QByteArray& b)
{
    QByteArray p = b;
    while (p.size() % 4096)
        p.append('\0');
    return p;
}

// One console write: "text@RRGGBB" (a trailing "|" when the line ends there).
QString piece(const QString& text, QRgb color, bool crlf = true)
{
    // For example, piece("OK", kGreen) gives "OK@00FF00|" and piece("x", kWhite, false) gives
    // "x@FFFFFF". A whole-line write and a write continued on the same line therefore never
    // compare equal.
    return text + QStringLiteral("@%1").arg(color, 6, 16, QLatin1Char('0')).toUpper() + (crlf ? "|" : "");
}

// The endpoint, the transfer and the simulator, wired as the window wires them, with the page's
// inputs in a plain struct and every output recorded.
class TRig
{
public:
    // Holds FwDir and the scratch files; QTemporaryDir removes it when the rig is destroyed.
    QTemporaryDir dir;
    TDvUDPS udp;
    // Built on udp, so it must be declared after it: members are constructed in declaration order.
    TFotaTransfer fota{&udp};
    TModuleSimulator sim;
    // The provider below returns a copy of this struct each time the transfer asks. Editing it
    // plays the part of the user editing the page.
    TFotaInputs in;
    QStringList console; // piece() of every write since the last clear
    // Lines from ConsoleAppendLine, kept apart from the coloured console pieces.
    QStringList appended;
    // Every message box with its kind, in order; an empty list means no box was shown.
    QList<QPair<QString, TDvMessageKind>> boxes;
    // The active flag and error code of every OnUDPStatus, in order.
    QList<QPair<bool, int>> statuses;
    // Every port the transfer wrote back to the page while searching for a free one.
    QStringList portChanges;
    // Counts ConsoleClear signals; console itself is emptied at each one.
    int clears = 0;

    TRig()
    {
        // The simulator starts first so its data and assist ports are known before they are copied
        // into the inputs.
        sim.start();
        in.LocalIP = QStringLiteral("127.0.0.1");
        // Port 0 lets the system choose a free port when the server binds.
        in.LocalRxPort = QStringLiteral("0");
        in.ModuleIP = QStringLiteral("127.0.0.1");
        in.ModulePort = QString::number(sim.dataPort());
        // The trailing slash matters: image paths are built by plain concatenation such as FwDir +
        // "user1.bin".
        in.FwDir = dir.path() + QStringLiteral("/FW/");
        QDir().mkpath(in.FwDir);
        // The transfer reads the page only through this provider, so each call sees in as it is at
        // that moment.
        fota.SetInputProvider([this] { return in; });
        fota.SetAssistPort(QString::number(sim.assistPort()));
        QObject::connect(&fota, &TFotaTransfer::ConsoleText, [this](const QString& t, QRgb c, bool crlf) {
            console.append(piece(t, c, crlf));
        });
        QObject::connect(&fota, &TFotaTransfer::ConsoleClear, [this] {
            console.clear();
            ++clears;
        });
        QObject::connect(&fota, &TFotaTransfer::ConsoleAppendLine, [this](const QString& t) { appended.append(t); });
        QObject::connect(&fota, &TFotaTransfer::ShowMessage,
                         [this](const QString& t, TDvMessageKind k) { boxes.append({t, k}); });
        QObject::connect(&fota, &TFotaTransfer::LocalRxPortChanged, [this](const QString& p) {
            portChanges.append(p);
            // Writing the chosen port back into in keeps a later START on the port the transfer
            // last moved to.
            in.LocalRxPort = p; // as edLocalRxPort would
        });
        QObject::connect(&udp, &TDvUDPS::OnUDPStatus,
                         [this](TDvUDPS*, bool a, int e, const QString&) { statuses.append({a, e}); });
    }

    // Developer images in FwDir.
    void writeDeveloperImages(const QByteArray& user1, const QByteArray& user2)
    {
        writeFile(in.FwDir + "user1.bin", user1);
        writeFile(in.FwDir + "user2.bin", user2);
    }

    // Starts the server from the page inputs, then marks the module ready, which UPLOAD and
    // Prepare also need. It returns true only when the server is running on a real, non-zero bound
    // port.
    bool startServer()
    {
        fota.btnSrvStartClick();
        fota.SetFotaModuleReady(true);
        return fota.FotaServerRunning() && udp.BoundPort() != 0;
    }

    // Exact match against whole pieces, including colour and line end; a substring does not count.
    bool has(const QString& p) const { return console.contains(p); }
    int indexOf(const QString& p) const { return int(console.indexOf(p)); }
    // Simulator datagrams as Latin-1 strings, so they compare directly with string lists.
    QStringList simMessages() const
    {
        QStringList l;
        for (const QByteArray& m : sim.messages())
            l.append(QString::fromLatin1(m));
        return l;
    }
};

// A raw socket playing the module by hand, for the exact packet semantics.
class THandModule
{
public:
    QUdpSocket sock;
    // Bound to localhost on a system-chosen port. Tests put that port into ModulePort so the
    // transfer talks to this socket instead of the simulator.
    THandModule() { sock.bind(QHostAddress::LocalHost, 0); }
    QString port() const { return QString::number(sock.localPort()); }
    void say(const QByteArray& text, quint16 serverPort) { sock.writeDatagram(text, QHostAddress::LocalHost, serverPort); }
    // Polls every 2 ms for up to timeoutMs and returns one datagram. On timeout it returns the
    // marker "<nothing>", so a missing packet shows up as a failed comparison rather than a hang.
    QByteArray next(int timeoutMs = 3000)
    {
        QElapsedTimer t;
        t.start();
        while (!sock.hasPendingDatagrams() && t.elapsed() < timeoutMs)
            QTest::qWait(2);
        return sock.hasPendingDatagrams() ? sock.receiveDatagram().data() : QByteArray("<nothing>");
    }
    // Waits the whole time, then reports whether nothing arrived. It is used to prove that no
    // extra packet was sent.
    bool quiet(int ms)
    {
        QTest::qWait(ms);
        return !sock.hasPendingDatagrams();
    }
};

// Reads the little-endian 32-bit packet number in bytes 1024..1027, right after the data. Bytes 00
// 01 00 00 give 256. p must be at least 1028 bytes long.
quint32 packetNumber(const QByteArray& p)
{
    return quint32(uchar(p.at(1024))) | quint32(uchar(p.at(1025))) << 8 | quint32(uchar(p.at(1026))) << 16
           | quint32(uchar(p.at(1027))) << 24;
}

} // namespace

class TstFotaTransfer : public QObject
{
    Q_OBJECT
private slots:
    void buildFotaPacket_data();
    void buildFotaPacket();
    void loadFotaImagePadsToSectors_data();
    void loadFotaImagePadsToSectors();
    void classifyFotaMessage_data();
    void classifyFotaMessage();

    void fullTransfer_data();
    void fullTransfer();
    void catalogueImageTransfer();
    void catalogueImageMissingHalts();
    void prepareThenModuleAsksForUpdate();
    void startWithoutDeveloperImages_data();
    void startWithoutDeveloperImages();
    void requestedImageMissing();
    void setWithPathIsRefused_data();
    void setWithPathIsRefused();
    void isPlainFileName_data();
    void isPlainFileName();
    void escapeNetworkText_data();
    void escapeNetworkText();
    void oddButPlainNameIsServed();
    void editsDuringATransferChangeNothing();
    void silentModuleTripsWatchdog();
    void stopThenAcknowledgementEnds();
    void moduleErrorEndsTransfer();
    void retryAndAcknowledgeSemantics();
    void controlsWhileATransferRuns_data();
    void controlsWhileATransferRuns();
    void messageRules_data();
    void messageRules();

    void serverControlsAndHooks();
    void portInUseClimbsToNextFreePort();
    void portClimbStopsAt65535_data();
    void portClimbStopsAt65535();
    void isValidPort_data();
    void isValidPort();
    void otherBindErrorShowsBox();
    void import_data();
    void import();
    void searchBinFolderChosen();
};

// ---- pure parts ----

void TstFotaTransfer::buildFotaPacket_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<quint32>("offset");
    QTest::addColumn<quint32>("number");
    QTest::addColumn<QByteArray>("expectedTail"); // bytes 1024..1028

    // The checksum is the XOR of the 1028 bytes before it. With zero data only the number's low
    // byte 05 is left, so the tail is 05 00 00 00 05.
    QTest::newRow("zero data, number 5") << QByteArray(4096, '\0') << 0u << 5u << QByteArray::fromHex("0500000005");
    // 1024 bytes of 0xFF XOR to zero because the count is even. That leaves 04^03^02^01 = 04 as
    // the checksum.
    QTest::newRow("0xFF data cancels out") << QByteArray(4096, '\xff') << 1024u << 0x01020304u
                                           << QByteArray::fromHex("0403020104");
    QByteArray one(4096, '\0');
    // Only byte 17 of the slice taken at offset 2048 is 0x5A. The checksum is therefore that byte
    // XOR the number's top byte 0x80.
    one[2048 + 17] = char(0x5A);
    QTest::newRow("one byte set at the offset") << one << 2048u << 0x80000000u
                                                << QByteArray::fromHex("00000080").append(char(0x80 ^ 0x5A));
    // Offset 7168 is the last whole 1024-byte slice of 8192 bytes. The 0x01 bytes cancel, and
    // number 7 gives checksum 07.
    QTest::newRow("last packet of the image") << QByteArray(8192, '\x01') << 7168u << 7u << QByteArray::fromHex("0700000007");
}

void TstFotaTransfer::buildFotaPacket()
{
    QFETCH(QByteArray, image);
    QFETCH(quint32, offset);
    QFETCH(quint32, number);
    QFETCH(QByteArray, expectedTail);
    // Layout checked below: 1024 image bytes from offset, then the number little-endian, then one
    // XOR byte, 1029 bytes in all.
    const QByteArray p = TFotaTransfer::BuildFotaPacket(image, offset, number);
    QCOMPARE(p.size(), 1029);
    QCOMPARE(p.left(1024), image.mid(offset, 1024));
    QCOMPARE(p.mid(1024), expectedTail);
    QCOMPARE(TModuleSimulator::xorOf(p, 1028), quint8(p.at(1028)));
    // nothing to take at or past the end
    QVERIFY(TFotaTransfer::BuildFotaPacket(image, quint32(image.size()), number).isEmpty());
    QVERIFY(TFotaTransfer::BuildFotaPacket(image, quint32(image.size() - 512), number).isEmpty());
}

void TstFotaTransfer::loadFotaImagePadsToSectors_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("sectors");
    // Sectors are the size rounded up to 4096: 5000 gives 2, 4096 gives 1, 1 gives 1 and 0 gives
    // 0.
    QTest::newRow("5000 bytes") << 5000 << 2;
    QTest::newRow("one whole sector") << 4096 << 1;
    QTest::newRow("one byte") << 1 << 1;
    QTest::newRow("empty file") << 0 << 0;
}

void TstFotaTransfer::loadFotaImagePadsToSectors()
{
    QFETCH(int, size);
    QFETCH(int, sectors);
    TRig r;
    const QByteArray data = randomBytes(size, 7);
    const QString path = r.dir.filePath("img.bin");
    QVERIFY(writeFile(path, data));
    QVERIFY(r.fota.LoadFotaImage(path));
    QCOMPARE(r.fota.fota_bin_sector_count(), sectors);
    // The loaded image is kept already padded to whole sectors.
    QCOMPARE(r.fota.asMS(), padded(data));
    QVERIFY(!r.fota.LoadFotaImage(r.dir.filePath("absent.bin")));
}

void TstFotaTransfer::classifyFotaMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("rule");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("rest");

    // Rules are numbered as ClassifyFotaMessage returns them. 8 is anything unrecognised,
    // including near misses with a trailing blank or a missing "]:".
    QTest::newRow("FUPDATEME") << "FUPDATEME" << 1 << qint64(0) << "";
    QTest::newRow("FUPDATEME with a blank is nothing") << "FUPDATEME " << 8 << qint64(0) << "";
    // Number is the field before the comma; Rest is everything after the colon. In the trimmed
    // row, " \t4 " still parses to 4 while Rest keeps the blanks.
    QTest::newRow("retry with comma") << "@retry_packet:3,7" << 2 << qint64(3) << "3,7";
    QTest::newRow("retry without comma") << "@retry_packet:5" << 2 << qint64(5) << "5";
    QTest::newRow("retry fields trimmed") << "@retry_packet: \t4 ,x" << 2 << qint64(4) << " \t4 ,x";
    QTest::newRow("sct") << "@sct=12" << 3 << qint64(12) << "12";
    // Letters give Number 0 rather than a refusal, and the transfer still acts on the message.
    QTest::newRow("sct with letters is 0") << "@sct=abc" << 3 << qint64(0) << "abc";
    // A leading prefix is tolerated for "@sct=" and "+FOTA UDP READY:", while FUPDATEME must be
    // the whole message.
    QTest::newRow("dummy prefix") << "dummy@sct=5" << 3 << qint64(5) << "5";
    QTest::newRow("set") << "+SET:user2.bin" << 4 << qint64(0) << "user2.bin";
    // +SET: is checked before ERROR, so an error text after +SET: is taken as a file name.
    QTest::newRow("set comes before error") << "+SET:ERROR [1]:" << 4 << qint64(0) << "ERROR [1]:";
    QTest::newRow("ready") << "+FOTA UDP READY:" << 5 << qint64(0) << "";
    QTest::newRow("ready with dummy") << "dummy+FOTA UDP READY:" << 5 << qint64(0) << "";
    QTest::newRow("ready with a blank is ignored") << "+FOTA UDP READY: " << 8 << qint64(0) << "";
    // For STARTED, Rest is trimmed, so " 2 " becomes "2".
    QTest::newRow("started digit") << "DV FOTA UDP STARTED: 2 " << 6 << qint64(0) << "2";
    QTest::newRow("started label") << "DV FOTA UDP STARTED:\"VELMO 1.0\",user1" << 6 << qint64(0)
                                   << "\"VELMO 1.0\",user1";
    QTest::newRow("module error") << "ERROR [7]: write failed" << 7 << qint64(0) << "";
    QTest::newRow("error without ]:") << "ERROR [7] write failed" << 8 << qint64(0) << "";
    QTest::newRow("anything else") << "hello" << 8 << qint64(0) << "";
}

void TstFotaTransfer::classifyFotaMessage()
{
    QFETCH(QString, message);
    QFETCH(int, rule);
    QFETCH(qint64, number);
    QFETCH(QString, rest);
    const TFotaModuleMessage m = TFotaTransfer::ClassifyFotaMessage(message);
    QCOMPARE(int(m.Rule), rule);
    QCOMPARE(m.Number, number);
    // Rest carries meaning only for rules 2 to 6, so it is not compared for the others.
    if (rule >= 2 && rule <= 6)
        QCOMPARE(m.Rest, rest);
}

// ---- whole transfers ----

void TstFotaTransfer::fullTransfer_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("requested");
    QTest::addColumn<int>("drop");
    QTest::addColumn<int>("sectors");
    QTest::addColumn<QString>("startedPiece");

    // drop is the one packet number the simulator loses, -1 for none. 5000-byte images give 8
    // packets, so 0 and 7 are the first and last.
    QTest::newRow("5000 bytes") << 5000 << QByteArray("user1.bin") << -1 << 2 << piece("user1.bin", kCyan);
    QTest::newRow("1 MiB") << 1024 * 1024 << QByteArray("user2.bin") << -1 << 256 << piece("user2.bin", kCyan);
    QTest::newRow("packet 3 dropped") << 5000 << QByteArray("user1.bin") << 3 << 2 << piece("user1.bin", kCyan);
    QTest::newRow("first packet dropped") << 5000 << QByteArray("user2.bin") << 0 << 2 << piece("user2.bin", kCyan);
    QTest::newRow("last packet dropped") << 5000 << QByteArray("user1.bin") << 7 << 2 << piece("user1.bin", kCyan);
}

void TstFotaTransfer::fullTransfer()
{
    QFETCH(int, size);
    QFETCH(QByteArray, requested);
    QFETCH(int, drop);
    QFETCH(int, sectors);
    QFETCH(QString, startedPiece);

    TRig r;
    const QByteArray user1 = randomBytes(size, 1);
    const QByteArray user2 = randomBytes(size, 2);
    r.writeDeveloperImages(user1, user2);
    // The file name the simulator asks for in its +SET reply.
    r.sim.options().RequestedFile = requested;
    r.sim.options().DropPacket = drop;
    QVERIFY(r.startServer());
    QVERIFY(r.fota.PageState().UploadEnabled);

    // The click disables UPLOAD and starts the watchdog before any reply from the module arrives.
    r.fota.btnUploadClick();
    QVERIFY(!r.fota.PageState().UploadEnabled);
    QVERIFY(r.fota.tmrTimeout()->isActive());
    // The STARTED report naming the requested file is the last step of a run, so it marks the end.
    // The 1 MiB row needs the long timeout.
    QTRY_VERIFY_WITH_TIMEOUT(r.has(startedPiece), 30000);

    const QByteArray& sent = requested == "user1.bin" ? user1 : user2;
    QVERIFY2(r.sim.errors().isEmpty(), qPrintable(r.sim.errors().join('\n')));
    QVERIFY(r.sim.imageComplete());
    QCOMPARE(r.sim.announcedSectors(), sectors);
    QVERIFY(r.sim.messages().contains("BinLen=" + QByteArray::number(sectors)));
    // Each 4096-byte sector travels as four 1024-byte packets, and a dropped packet is asked for
    // once more. So 2 sectors with a drop give 9 packets, and 1 MiB gives 1024.
    QCOMPARE(r.sim.packetsReceived(), sectors * 4 + (drop >= 0 ? 1 : 0));
    QCOMPARE(r.sim.receivedImage(), padded(sent));

    const QString file = QString::fromLatin1(requested);
    // The whole console in order: init, READY, the chosen file and its size, an optional retry
    // line, then end of data, the restart wait, STARTED and update OK.
    QStringList expected = {
        piece("FOTA UDP INIT NOW!", kGreen),
        piece("+FOTA UDP READY:", kYellow),
        piece("Firmware Over-The-Air (FOTA) developer file to upload: ", kWhite, false),
        piece(file, kGreen),
        piece(QStringLiteral("[File size: %1 / sector count: %2]").arg(size).arg(sectors), kGrey),
    };
    if (drop >= 0)
        expected << piece("+RETRY PACKET: ", kWhite, false) << piece(QString::number(drop) + ",1", kRed);
    expected << piece("All data sent.", kYellow) << piece("Waiting for info after restart...", kOrange)
             << piece("ESP8266 started as: ", kWhite, false) << startedPiece
             << piece(QStringLiteral("update OK: %1, %2 bytes").arg(file).arg(size), kGreen);
    // QTRY because update OK is written only after the STARTED report, which follows the last
    // packet asynchronously.
    QTRY_COMPARE(r.console, expected);

    QCOMPARE(r.fota.PageState().FileToUpload, file);
    QCOMPARE(r.fota.PageState().BarMaximum, sectors);
    QCOMPARE(r.fota.PageState().BarPosition, sectors);
    QVERIFY(r.fota.PageState().UploadEnabled);
    QVERIFY(r.fota.PageState().PrepareEnabled);
    // After update OK the watchdog is stopped and both buttons are enabled again.
    QVERIFY(!r.fota.tmrTimeout()->isActive());
    QVERIFY(r.boxes.isEmpty());
}

void TstFotaTransfer::catalogueImageTransfer()
{
    TRig r;
    // With UseVelmoFirmware the images come from the prepared bytes, not FwDir. The console names
    // them user<n>_(ver:<version>)_.sbin.
    r.in.UseVelmoFirmware = true;
    r.in.PreparedUser1Image = randomBytes(7000, 11);
    r.in.PreparedUser2Image = randomBytes(9000, 12);
    r.in.SelectedFirmwareVersion = QStringLiteral("1.23");
    // Scratch paths where the chosen prepared image is written for the length of the transfer.
    r.in.PreparedImagePath = r.dir.filePath("~CS45PE0L73B3X59O54E63.PJD");
    r.in.PreparedImagePath2 = r.dir.filePath("~YK03JO5S58P5B69Z64E09.EIK");
    r.sim.options().RequestedFile = "user2.bin";
    // A label and partition in the STARTED report are shown as "[ label ] " followed by
    // "Partition.user2.bin".
    r.sim.options().StartedReport = "DV FOTA UDP STARTED: \"VELMO ESP 1.23\",user2";
    QVERIFY(r.startServer());

    // no developer images are needed
    r.fota.btnUploadClick();
    QTRY_VERIFY_WITH_TIMEOUT(r.has(piece("Partition.user2.bin", kCyan)), 20000);
    QVERIFY(r.sim.errors().isEmpty());
    // The simulator asked for user2, so the second prepared image is the one sent.
    QCOMPARE(r.sim.receivedImage(), padded(r.in.PreparedUser2Image));
    QVERIFY(r.has(piece("Velmo Firmware Over-The-Air (FOTA) file to upload: ", kWhite, false)));
    QVERIFY(r.has(piece("user2_(ver:1.23)_.sbin", kGreen)));
    QVERIFY(r.has(piece("[ VELMO ESP 1.23 ] ", kCyan, false)));
    QVERIFY(r.has(piece("update OK: user2_(ver:1.23)_.sbin, 9000 bytes", kGreen)));
    QCOMPARE(r.fota.PageState().FileToUpload, QStringLiteral("user2_(ver:1.23)_.sbin"));
    // the scratch file was written for the transfer and removed at its end
    QVERIFY(!QFileInfo::exists(r.in.PreparedImagePath2));
    QVERIFY(r.boxes.isEmpty());
}

void TstFotaTransfer::catalogueImageMissingHalts()
{
    TRig r;
    r.in.UseVelmoFirmware = true;
    r.in.PreparedUser1Image = randomBytes(5000, 3); // user2 is missing
    r.in.PreparedImagePath = r.dir.filePath("scratch1");
    r.in.PreparedImagePath2 = r.dir.filePath("scratch2");
    QVERIFY(r.startServer());
    r.fota.btnUploadClick();
    QTRY_COMPARE(r.boxes.size(), 1);
    // The missing image is named by its pattern, not by a path, and the transfer is halted rather
    // than ended. The watchdog keeps running.
    QCOMPARE(r.boxes[0].first,
             QStringLiteral("ERROR! - missing FOTA BIN file to upload: user*.sbin - Policy Error! HALT!"));
    QCOMPARE(r.boxes[0].second, TDvMessageKind::Error);
    QVERIFY(r.fota.FotaHalted());
    // no "file to upload" lines, and nothing announced
    QCOMPARE(r.console, QStringList({piece("FOTA UDP INIT NOW!", kGreen), piece("+FOTA UDP READY:", kYellow)}));
    QVERIFY(!r.simMessages().contains(QStringLiteral("BinLen=2")));
    QVERIFY(!QFileInfo::exists(r.in.PreparedImagePath));

    // while halted a retry request only stops the watchdog
    QVERIFY(r.fota.tmrTimeout()->isActive());
    r.sim.sendToProgram("@retry_packet:0,1");
    QTRY_VERIFY(!r.fota.tmrTimeout()->isActive());
    QTest::qWait(50);
    QCOMPARE(r.console.size(), 2);
    // The retry sends no packet and adds no console line.
    QCOMPARE(r.sim.packetsReceived(), 0);

    // Start clears the halt
    r.in.PreparedUser2Image = randomBytes(100, 4);
    r.fota.btnUploadClick();
    QVERIFY(!r.fota.FotaHalted());
}

void TstFotaTransfer::prepareThenModuleAsksForUpdate()
{
    TRig r;
    r.writeDeveloperImages(randomBytes(5000, 5), randomBytes(6000, 6));
    QVERIFY(r.startServer());
    // Prepare clears the console and sends AT+PREPAREFOTA to the assist port. The module's
    // FUPDATEME then starts the transfer without an UPLOAD click.
    r.fota.btnPrepareFotaClick();
    QCOMPARE(r.clears, 1);
    QCOMPARE(r.console, QStringList{piece("Waiting for info after FOTA PREPARE restart...", kOrange)});
    // the module restarts and sends "FUPDATEME": the transfer starts without a click
    QTRY_VERIFY_WITH_TIMEOUT(r.has(piece("user1.bin", kCyan)), 20000);
    QCOMPARE(r.sim.assistMessages(), QList<QByteArray>{"AT+PREPAREFOTA"});
    QVERIFY(r.has(piece("FOTA UDP INIT NOW!", kGreen)));
    QVERIFY(r.sim.imageComplete());
    QVERIFY(r.sim.errors().isEmpty());
    // In this run the simulator asks for user1.bin, which is compared against the file read back
    // from FwDir.
    QCOMPARE(r.sim.receivedImage(), padded(readFile(r.in.FwDir + "user1.bin")));
}

void TstFotaTransfer::startWithoutDeveloperImages_data()
{
    QTest::addColumn<bool>("haveUser1");
    QTest::addColumn<bool>("haveUser2");
    QTest::addColumn<QStringList>("lines");
    // Each missing developer image gets its own light-red piece. It carries its own CR LF and is
    // written without a console line end.
    QTest::newRow("both missing") << false << false
                                  << QStringList{piece("File \"user1.bin\" not exist - error\r\n", kLightRed, false),
                                                 piece("File \"user2.bin\" not exist - error\r\n", kLightRed, false)};
    QTest::newRow("user2 missing") << true << false
                                   << QStringList{piece("File \"user2.bin\" not exist - error\r\n", kLightRed, false)};
}

void TstFotaTransfer::startWithoutDeveloperImages()
{
    QFETCH(bool, haveUser1);
    QFETCH(bool, haveUser2);
    QFETCH(QStringList, lines);
    TRig r;
    if (haveUser1)
        writeFile(r.in.FwDir + "user1.bin", "1");
    if (haveUser2)
        writeFile(r.in.FwDir + "user2.bin", "2");
    QVERIFY(r.startServer());
    // Start checks FwDir before sending anything: UPLOAD stays enabled, the watchdog never starts
    // and the simulator gets no message.
    r.fota.btnUploadClick();
    QCOMPARE(r.console, lines);
    QVERIFY(r.fota.PageState().UploadEnabled);
    QVERIFY(!r.fota.tmrTimeout()->isActive());
    // Gives any stray datagram time to arrive before checking that none was sent.
    QTest::qWait(100);
    QVERIFY(r.sim.messages().isEmpty());
}

void TstFotaTransfer::requestedImageMissing()
{
    TRig r;
    r.writeDeveloperImages("1", "2");
    // A plain name, but absent from FwDir, so the failure comes after the module's +SET rather
    // than at Start.
    r.sim.options().RequestedFile = "user3.bin";
    QVERIFY(r.startServer());
    r.fota.btnUploadClick();
    QTRY_COMPARE(r.boxes.size(), 1);
    // The box shows the full path the transfer looked for, after two CR LF pairs.
    QCOMPARE(r.boxes[0].first, "ERROR! - missing FOTA BIN file to upload: \r\n\r\n" + r.in.FwDir + "user3.bin");
    QCOMPARE(r.boxes[0].second, TDvMessageKind::Error);
    QTest::qWait(50);
    // FotaInitUDP and @GetBinNr went out; BinLen and packets did not.
    QCOMPARE(r.simMessages(), QStringList({"FotaInitUDP", "@GetBinNr"}));
    // the watchdog is left to end it
    QVERIFY(r.fota.tmrTimeout()->isActive());
}

void TstFotaTransfer::setWithPathIsRefused_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown"); // as the refusal line shows it
    // Each row is a name the module may send in +SET that is not a plain file name. shown is how
    // the refusal line prints it.
    QTest::newRow("parent folder") << QByteArray("../secret.bin") << "../secret.bin";
    QTest::newRow("absolute path") << QByteArray("/etc/hostname") << "/etc/hostname";
    QTest::newRow("sub folder") << QByteArray("sub/user1.bin") << "sub/user1.bin";
    QTest::newRow("backslash") << QByteArray("..\\secret.bin") << "..\\secret.bin";
    QTest::newRow("dot dot") << QByteArray("..") << "..";
    QTest::newRow("dot") << QByteArray(".") << ".";
    QTest::newRow("drive prefix") << QByteArray("C:user1.bin") << "C:user1.bin";
    QTest::newRow("empty") << QByteArray("") << "";
    // a line break in the name cannot forge a console line of its own
    QTest::newRow("line break") << QByteArray("x.bin\r\nAll data sent.") << "x.bin\\r\\nAll data sent.";
    // Control characters are shown escaped: tab as \t, others as \x with two upper-case hex
    // digits.
    QTest::newRow("other control characters") << QByteArray("a\tb\x01\x7f" "c") << "a\\tb\\x01\\x7Fc";
}

void TstFotaTransfer::setWithPathIsRefused()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    TRig r;
    r.writeDeveloperImages("1", "2");
    // secret.bin lies one level above FwDir and sub/user1.bin below it, so accepting a path in
    // these rows would find a real file rather than a missing one.
    QVERIFY(writeFile(r.dir.filePath("secret.bin"), "the user's private file"));
    QDir(r.in.FwDir).mkdir("sub");
    QVERIFY(writeFile(r.in.FwDir + "sub/user1.bin", "x"));
    r.sim.options().RequestedFile = name;
    QVERIFY(r.startServer());
    r.fota.btnUploadClick();
    const QString refusal =
        piece(QStringLiteral("Refused file name from module: \"%1\" - only a plain file name is allowed").arg(shown), kLightRed);
    QTRY_VERIFY(r.has(refusal));
    QTest::qWait(100);
    // Nothing follows the refusal: no BinLen, no packet and no box.
    QCOMPARE(r.simMessages(), QStringList({"FotaInitUDP", "@GetBinNr"}));
    QCOMPARE(r.sim.packetsReceived(), 0);
    QVERIFY(r.boxes.isEmpty());
    // A refused name is never taken over as the file to upload.
    QVERIFY(r.fota.file_to_upload().isEmpty());
    // No console piece may carry a raw CR or LF, whatever the module sent.
    for (const QString& line : r.console)
        QVERIFY2(!line.contains('\n') && !line.contains('\r'), qPrintable(line));
}

void TstFotaTransfer::isPlainFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    // Dots and colons inside a name, blanks and non-ASCII letters all pass. Empty, "." and "..",
    // either slash, a drive prefix and control characters fail.
    QTest::newRow("user1.bin") << "user1.bin" << true;
    QTest::newRow("dots before the extension") << "....bin" << true;
    QTest::newRow("two dots and more") << "..bin" << true;
    QTest::newRow("dots inside") << "fw..v2.bin" << true;
    // A colon in the middle passes, while a letter and colon at the start (C:user1.bin below) is
    // refused as a drive prefix.
    QTest::newRow("colon inside") << "user:1.bin" << true;
    QTest::newRow("blank and non-ASCII") << "mój plik.bin" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow(".") << "." << false;
    QTest::newRow("..") << ".." << false;
    QTest::newRow("slash") << "a/b.bin" << false;
    QTest::newRow("leading slash") << "/user1.bin" << false;
    QTest::newRow("backslash") << "a\\b.bin" << false;
    QTest::newRow("drive prefix") << "C:user1.bin" << false;
    QTest::newRow("drive root") << "d:\\user1.bin" << false;
    QTest::newRow("line feed") << "user1.bin\n" << false;
    QTest::newRow("NUL") << QString("user1.bin") + QChar(0) << false;
    QTest::newRow("DEL") << "user\x7f.bin" << false;
}

void TstFotaTransfer::isPlainFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(TFotaTransfer::IsPlainFileName(name), plain);
}

void TstFotaTransfer::escapeNetworkText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "user1.bin" << "user1.bin";
    QTest::newRow("CR LF") << "a\r\nb" << "a\\r\\nb";
    QTest::newRow("tab") << "a\tb" << "a\\tb";
    // The control characters are replaced by \xHH in upper case. "[2J" after ESC stays as plain
    // text.
    QTest::newRow("NUL, ESC and DEL") << QString("a") + QChar(0) + "\x1b[2J\x7f" << "a\\x00\\x1B[2J\\x7F";
    QTest::newRow("C1 control") << QString("a") + QChar(0x85) << "a\\x85";
    QTest::newRow("line separator") << QString("a") + QChar(0x2028) + "b" << "a\\u2028b";
    // An existing backslash is not doubled, so the two characters \n stay as written.
    QTest::newRow("backslash kept") << "a\\nb" << "a\\nb";
    QTest::newRow("Polish letters kept") << "BŁĄD" << "BŁĄD";
}

void TstFotaTransfer::escapeNetworkText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(EscapeControlCharacters(text), shown);
}

void TstFotaTransfer::oddButPlainNameIsServed()
{
    TRig r;
    r.writeDeveloperImages("1", "2");
    const QByteArray image = randomBytes(5000, 21);
    // A name of dots plus .bin is still plain and is served from FwDir like any other file.
    QVERIFY(writeFile(r.in.FwDir + "....bin", image));
    r.sim.options().RequestedFile = "....bin";
    QVERIFY(r.startServer());
    r.fota.btnUploadClick();
    QTRY_VERIFY_WITH_TIMEOUT(r.sim.imageComplete(), 10000);
    QCOMPARE(r.sim.receivedImage(), padded(image));
    QVERIFY(r.has(piece("....bin", kGreen)));
    QVERIFY(r.boxes.isEmpty());
}

void TstFotaTransfer::editsDuringATransferChangeNothing()
{
    TRig r;
    THandModule m;
    THandModule other;
    // The hand socket plays the module, so each step of the transfer is driven and observed by
    // this test.
    r.in.ModulePort = m.port();
    const QByteArray image = randomBytes(5000, 22);
    r.writeDeveloperImages(image, "2");
    QVERIFY(r.startServer());
    const quint16 server = r.udp.BoundPort();

    r.fota.btnUploadClick();
    QCOMPARE(m.next(), QByteArray("FotaInitUDP"));

    // The user edits every field while the transfer runs.
    const TFotaInputs started = r.in;
    QTemporaryDir elsewhere;
    r.in.ModulePort = other.port();
    r.in.FwDir = elsewhere.path() + "/";
    writeFile(r.in.FwDir + "user1.bin", "another image");
    writeFile(r.in.FwDir + "user2.bin", "another image");
    r.in.UseVelmoFirmware = true; // with no prepared images this would halt the transfer
    r.in.PreparedImagePath = r.dir.filePath("scratch");

    m.say("+FOTA UDP READY:", server);
    QCOMPARE(m.next(), QByteArray("@GetBinNr"));
    m.say("+SET:user1.bin", server);
    // BinLen=2 for 5000 bytes: two sectors of 4096.
    QCOMPARE(m.next(), QByteArray("BinLen=2"));
    QByteArray got;
    // Eight 1029-byte packets, each acknowledged with @sct= before the next one is sent.
    for (int i = 0; i < 8; ++i) {
        const QByteArray p = m.next();
        QCOMPARE(p.size(), 1029);
        got += p.left(1024);
        m.say("@sct=1", server);
    }
    QCOMPARE(got, padded(image));
    QTRY_VERIFY(r.has(piece("All data sent.", kYellow)));
    // Nothing reaches the port typed in during the run: the transfer kept the module port it
    // started with.
    QVERIFY(other.quiet(50));
    QVERIFY(!r.fota.FotaHalted());
    QVERIFY(r.boxes.isEmpty());
    QCOMPARE(r.fota.TransferInputs().FwDir, started.FwDir);
    QCOMPARE(r.fota.TransferInputs().ModulePort, started.ModulePort);

    // The next transfer takes the page as it is now.
    r.fota.btnUploadClick();
    QCOMPARE(other.next(), QByteArray("FotaInitUDP"));
    // A new UPLOAD takes a fresh copy of the inputs, so the new folder and port are used.
    QCOMPARE(r.fota.TransferInputs().FwDir, r.in.FwDir);
}

void TstFotaTransfer::silentModuleTripsWatchdog()
{
    TRig r;
    r.writeDeveloperImages(randomBytes(5000, 8), "2");
    r.sim.options().SilentAfterPackets = 3;
    // A 300 ms watchdog keeps the test short; the simulator stops answering after three packets.
    r.fota.SetWatchdogInterval(300);
    QVERIFY(r.startServer());
    r.fota.btnUploadClick();
    QVERIFY(!r.fota.PageState().UploadEnabled);
    QTRY_COMPARE_WITH_TIMEOUT(r.boxes.size(), 1, 5000);
    QCOMPARE(r.boxes[0].first, QStringLiteral("FOTA Upload TimeOut !   "));
    QCOMPARE(r.boxes[0].second, TDvMessageKind::Warning);
    // The caption for Warning is expected exactly as written, leading blank included.
    QCOMPARE(DvMessageCaption(r.boxes[0].second), QStringLiteral(" OSTRZEŻENIE"));
    QCOMPARE(r.sim.packetsReceived(), 3);
    QVERIFY(r.fota.PageState().UploadEnabled);
    QVERIFY(r.fota.PageState().PrepareEnabled);
    QVERIFY(!r.fota.tmrTimeout()->isActive());
    QVERIFY(!r.has(piece("All data sent.", kYellow)));

    // the image and counters stay: a late acknowledgement still sends the next packet
    r.sim.sendToProgram("@sct=0");
    QTRY_COMPARE(r.sim.packetsReceived(), 4);
    QVERIFY(r.sim.errors().isEmpty());
}

void TstFotaTransfer::stopThenAcknowledgementEnds()
{
    TRig r;
    r.in.UseVelmoFirmware = true;
    r.in.PreparedUser1Image = randomBytes(20000, 9);
    r.in.PreparedUser2Image = randomBytes(20000, 10);
    r.in.PreparedImagePath = r.dir.filePath("~CS45PE0L73B3X59O54E63.PJD");
    r.in.PreparedImagePath2 = r.dir.filePath("~YK03JO5S58P5B69Z64E09.EIK");
    // The module goes silent after two packets, so the stop lands in the middle of the transfer.
    r.sim.options().SilentAfterPackets = 2;
    QVERIFY(r.startServer());
    r.fota.btnUploadClick();
    QTRY_COMPARE(r.sim.packetsReceived(), 2);
    // The scratch file exists while the prepared image is being sent.
    QVERIFY(QFileInfo::exists(r.in.PreparedImagePath));

    // Button3 is the stop: it appends "Upload stopped!", stops the watchdog and re-enables UPLOAD.
    r.fota.Button3Click();
    QCOMPARE(r.appended, QStringList{"Upload stopped!"});
    QVERIFY(!r.fota.tmrTimeout()->isActive());
    QVERIFY(r.fota.PageState().UploadEnabled);

    // After a stop the next acknowledgement finds nothing left. It ends the run as if all data
    // were sent, removing the scratch file without sending a third packet.
    r.sim.sendToProgram("@sct=0");
    QTRY_VERIFY(r.has(piece("Waiting for info after restart...", kOrange)));
    QVERIFY(r.has(piece("All data sent.", kYellow)));
    QVERIFY(!QFileInfo::exists(r.in.PreparedImagePath));
    QCOMPARE(r.sim.packetsReceived(), 2);
    QVERIFY(!r.fota.tmrTimeout()->isActive());
}

void TstFotaTransfer::moduleErrorEndsTransfer()
{
    TRig r;
    r.writeDeveloperImages(randomBytes(9000, 13), "2");
    // The simulator answers with ErrorText instead of an acknowledgement after its second packet.
    r.sim.options().ErrorAfterPackets = 2;
    r.sim.options().ErrorText = "ERROR [3]: flash write failed";
    QVERIFY(r.startServer());
    r.fota.SetFotaModuleReady(true);
    r.fota.btnUploadClick();
    QTRY_VERIFY(r.has(piece("ERROR [3]: flash write failed", kLightRed)));
    QVERIFY(!r.fota.tmrTimeout()->isActive());
    QVERIFY(r.fota.PageState().UploadEnabled);
    QTest::qWait(50);
    // No packet follows the error line, and a module error shows no box.
    QCOMPARE(r.sim.packetsReceived(), 2);
    QVERIFY(r.boxes.isEmpty());
}

namespace {
// The page's controls as the transfer reports them: upload, prepare, stop, server button.
QString controls(const TFotaTransfer& f)
{
    // Four on/off words in a fixed order, so a whole control state compares as one string.
    const TFotaPageState& s = f.PageState();
    return QStringLiteral("upload %1, prepare %2, stop %3, server %4")
        .arg(s.UploadEnabled ? "on" : "off", s.PrepareEnabled ? "on" : "off", s.StopEnabled ? "on" : "off",
             s.ServerButtonEnabled ? "on" : "off");
}
// Idle allows upload, prepare and the server button; running allows only stop.
const QString kIdle = QStringLiteral("upload on, prepare on, stop off, server on");
const QString kRunning = QStringLiteral("upload off, prepare off, stop on, server off");
} // namespace

void TstFotaTransfer::controlsWhileATransferRuns_data()
{
    // How the transfer ends; whether the module's restart report after it means "update OK".
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("updateOK");
    // updateOK is true only for the row in which the whole image reached the module.
    QTest::newRow("whole image sent") << "complete" << true;
    QTest::newRow("watchdog") << "watchdog" << false;
    QTest::newRow("module error") << "error" << false;
    QTest::newRow("stop while sending") << "stop" << false;
    QTest::newRow("stop before the module answers") << "stop early" << false;
    QTest::newRow("image the module asks for is missing") << "missing" << false;
}

void TstFotaTransfer::controlsWhileATransferRuns()
{
    QFETCH(QString, end);
    QFETCH(bool, updateOK);
    TRig r;
    THandModule hand;
    r.writeDeveloperImages(randomBytes(9000, 21), randomBytes(9000, 22));
    QSignalSpy running(&r.fota, &TFotaTransfer::TransferRunningChanged);
    auto& o = r.sim.options();
    if (end == "watchdog") {
        o.SilentAfterPackets = 3;
        r.fota.SetWatchdogInterval(300);
    } else if (end == "error") {
        o.ErrorAfterPackets = 2;
    } else if (end == "stop") {
        o.SilentAfterPackets = 2;
    } else if (end == "stop early") {
        // This socket never replies, so the transfer stays waiting after FotaInitUDP.
        r.in.ModulePort = hand.port(); // a module that never answers "FotaInitUDP"
    } else if (end == "missing") {
        o.RequestedFile = "user3.bin";
    }
    QVERIFY(r.startServer());
    QCOMPARE(controls(r.fota), kIdle);
    QVERIFY(!r.fota.TransferRunning());

    r.fota.btnUploadClick();
    QCOMPARE(controls(r.fota), kRunning);
    // TransferRunningChanged fires once, with true, on the click.
    QCOMPARE(running.size(), 1);
    QCOMPARE(running.at(0).at(0).toBool(), true);
    // pressing UPLOAD or "Prepare FOTA" is refused by the page; "stop" is the way out

    if (end == "complete") {
        QTRY_VERIFY_WITH_TIMEOUT(r.has(piece("All data sent.", kYellow)), 20000);
    } else if (end == "watchdog") {
        QTRY_COMPARE_WITH_TIMEOUT(r.boxes.size(), 1, 10000);
    } else if (end == "error") {
        QTRY_VERIFY_WITH_TIMEOUT(r.has(piece("ERROR [3]: flash write failed", kLightRed)), 10000);
    } else if (end == "stop") {
        QTRY_COMPARE_WITH_TIMEOUT(r.sim.packetsReceived(), 2, 10000);
        QCOMPARE(controls(r.fota), kRunning); // still sending
        r.fota.Button3Click();
        QCOMPARE(r.appended, QStringList{"Upload stopped!"});
        r.sim.sendToProgram("@sct=0"); // the next acknowledgement finds nothing to send
        QTRY_VERIFY(r.has(piece("All data sent.", kYellow)));
    } else if (end == "stop early") {
        QCOMPARE(hand.next(), QByteArray("FotaInitUDP"));
        r.fota.Button3Click();
        QCOMPARE(r.appended, QStringList{"Upload stopped!"});
        // Stopping before the module's first answer also stops the watchdog.
        QVERIFY(!r.fota.tmrTimeout()->isActive());
    } else if (end == "missing") {
        QTRY_COMPARE_WITH_TIMEOUT(r.boxes.size(), 1, 10000);
    }
    // Every way of ending returns the controls to idle and emits a final false.
    QCOMPARE(controls(r.fota), kIdle);
    QVERIFY(!r.fota.TransferRunning());
    QCOMPARE(running.last().at(0).toBool(), false);

    // The module reports its restart: "update OK" only after it received the whole image.
    const auto restarted = [&] {
        if (end == "stop early")
            hand.say("DV FOTA UDP STARTED:1", r.udp.BoundPort());
        else
            r.sim.sendToProgram("DV FOTA UDP STARTED:1");
    };
    // In the complete row the simulator sends its STARTED report on its own after the image.
    if (end != "complete")
        restarted();
    // The "1" of "DV FOTA UDP STARTED:1" is shown as user1.bin in cyan.
    QTRY_VERIFY_WITH_TIMEOUT(r.has(piece("user1.bin", kCyan)), 10000);
    QTest::qWait(20);
    // update OK appears only after a transfer that sent the whole image. The stop row prints "All
    // data sent." too, yet gets none.
    QCOMPARE(r.has(piece("update OK: user1.bin, 9000 bytes", kGreen)), updateOK);
    int oks = 0;
    for (const QString& line : std::as_const(r.console))
        oks += line.startsWith(QStringLiteral("update OK")) ? 1 : 0;
    QCOMPARE(oks, updateOK ? 1 : 0);
    // a second restart report claims nothing
    restarted();
    QTRY_COMPARE(r.console.count(piece("user1.bin", kCyan)), 2);
    QTest::qWait(20);
    // update OK is written at most once per transfer, however many restart reports follow.
    QCOMPARE(r.console.count(piece("update OK: user1.bin, 9000 bytes", kGreen)), updateOK ? 1 : 0);
    QCOMPARE(controls(r.fota), kIdle);
}

void TstFotaTransfer::retryAndAcknowledgeSemantics()
{
    TRig r;
    THandModule m;
    r.in.ModulePort = m.port();
    // 8192 bytes: 2 sectors, 8 packets numbered 0 to 7.
    const QByteArray image = randomBytes(8192, 14); // 8 packets
    r.writeDeveloperImages(image, "2");
    QVERIFY(r.startServer());
    const quint16 server = r.udp.BoundPort();

    r.fota.btnUploadClick();
    QCOMPARE(m.next(), QByteArray("FotaInitUDP"));
    m.say("+SET:user1.bin", server);
    QCOMPARE(m.next(), QByteArray("BinLen=2"));
    QByteArray p = m.next(); // the first packet follows at once
    QCOMPARE(p.left(1024), image.left(1024));
    QCOMPARE(packetNumber(p), 0u);
    QVERIFY(m.quiet(50)); // one packet per acknowledgement

    // Each @sct= acknowledgement sends exactly one next packet, numbered one past the last normal
    // packet.
    m.say("@sct=0", server);
    p = m.next();
    QCOMPARE(packetNumber(p), 1u);
    m.say("@sct=0", server);
    p = m.next();
    QCOMPARE(packetNumber(p), 2u);
    QCOMPARE(p.left(1024), image.mid(2048, 1024));

    // "3,7": offset 3 * 1024, and the packet carries the number of the packet sent last
    m.say("@retry_packet:3,7", server);
    p = m.next();
    QCOMPARE(p.left(1024), image.mid(3072, 1024));
    QCOMPARE(packetNumber(p), 2u);
    // After the retry, the offset moves on from the retried slice (3072 + 1024 = 4096), while the
    // packet number is still 2.
    QCOMPARE(r.fota.fota_packet_offset(), 4096u);
    QVERIFY(r.has(piece("3,7", kRed)));

    // letters in "@sct=" put the gauge to 0 and still send the next packet
    m.say("@sct=abc", server);
    p = m.next();
    QCOMPARE(p.left(1024), image.mid(4096, 1024));
    QCOMPARE(packetNumber(p), 3u);
    // The Number of "@sct=abc" is 0, and it goes straight onto the gauge.
    QCOMPARE(r.fota.PageState().BarPosition, 0);

    // "5" without a comma: offset 5120
    m.say("@retry_packet:5", server);
    p = m.next();
    QCOMPARE(p.left(1024), image.mid(5120, 1024));
    // Retry 5 resends offset 5120 and leaves the next offset at 6144, while the number stays 3.
    QCOMPARE(packetNumber(p), 3u);

    // a packet outside the image is refused, nothing is sent
    m.say("@retry_packet:99,1", server);
    // 99 × 1024 lies past the 8192-byte image, so the request is refused with a console line and
    // nothing goes out.
    QTRY_VERIFY(r.has(piece("Packet 99 is outside the image - retry request ignored", kLightRed)));
    QVERIFY(m.quiet(50));

    m.say("@sct=1", server);
    QCOMPARE(packetNumber(m.next()), 4u); // offset 6144
    m.say("@sct=1", server);
    p = m.next();
    QCOMPARE(p.left(1024), image.mid(7168, 1024));
    // the last packet can be asked for again after it was sent
    m.say("@retry_packet:7,1", server);
    p = m.next();
    QCOMPARE(p.left(1024), image.mid(7168, 1024));
    // Acknowledging the resent last packet ends the transfer with "All data sent." and no further
    // packet.
    m.say("@sct=2", server);
    QTRY_VERIFY(r.has(piece("All data sent.", kYellow)));
    QVERIFY(m.quiet(50));
}

void TstFotaTransfer::messageRules_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("sent");

    // Each row holds one module message, the console pieces it causes and the datagrams the
    // transfer answers with.
    QTest::newRow("dummy then ready") << QByteArray("dummy+FOTA UDP READY:")
                                      << QStringList{piece("+FOTA UDP READY:", kYellow)} << QStringList{"@GetBinNr"};
    QTest::newRow("ready and a blank is ignored") << QByteArray("+FOTA UDP READY: ") << QStringList{} << QStringList{};
    QTest::newRow("started 2") << QByteArray("DV FOTA UDP STARTED:2")
                               << QStringList{piece("ESP8266 started as: ", kWhite, false), piece("user2.bin", kCyan)}
                               << QStringList{};
    QTest::newRow("started with label and partition")
        << QByteArray("DV FOTA UDP STARTED: \"VELMO ESP 2.1\",user2 ")
        << QStringList{piece("ESP8266 started as: ", kWhite, false), piece("[ VELMO ESP 2.1 ] ", kCyan, false),
                       piece("Partition.user2.bin", kCyan)}
        << QStringList{};
    QTest::newRow("module error") << QByteArray("ERROR [12]: no space")
                                  << QStringList{piece("ERROR [12]: no space", kLightRed)} << QStringList{};
    QTest::newRow("error without ]: is ignored") << QByteArray("ERROR [12] no space") << QStringList{} << QStringList{};
    // FUPDATEME starts a transfer on its own, so FotaInitUDP goes out and the init line is
    // written.
    QTest::newRow("FUPDATEME starts") << QByteArray("FUPDATEME") << QStringList{piece("FOTA UDP INIT NOW!", kGreen)}
                                      << QStringList{"FotaInitUDP"};
    QTest::newRow("FUPDATEME must be exact") << QByteArray("xFUPDATEME") << QStringList{} << QStringList{};
}

void TstFotaTransfer::messageRules()
{
    QFETCH(QByteArray, message);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, sent);
    TRig r;
    THandModule m;
    r.in.ModulePort = m.port();
    r.writeDeveloperImages("1", "2");
    QVERIFY(r.startServer());
    QSignalSpy scrolls(&r.fota, &TFotaTransfer::ConsoleScrollToEnd);

    m.say(message, r.udp.BoundPort());
    // a message known to answer marks the end of what the first one caused
    m.say("+FOTA UDP READY:", r.udp.BoundPort());
    QStringList got;
    // Collects replies until @GetBinNr arrives after the expected ones. This matters in the
    // FUPDATEME row, where FotaInitUDP comes first.
    for (;;) {
        const QByteArray d = m.next();
        QVERIFY(d != "<nothing>");
        if (d == "@GetBinNr" && got.size() == sent.size()) {
            got.append(QString::fromLatin1(d));
            break;
        }
        got.append(QString::fromLatin1(d));
    }
    QCOMPARE(got, sent + QStringList{"@GetBinNr"});
    QCOMPARE(r.console, lines + QStringList{piece("+FOTA UDP READY:", kYellow)});
    // The console scrolls to its end once per received message, even when the message adds no
    // line.
    QCOMPARE(scrolls.size(), 2);
}

// ---- server controls ----

void TstFotaTransfer::serverControlsAndHooks()
{
    TRig r;
    QList<TFotaServerState> states;
    // Records every server state change, so both its order and its count can be checked.
    QObject::connect(&r.fota, &TFotaTransfer::ServerStateChanged, [&](TFotaServerState st) { states << st; });

    // autostart only when page 0 is shown first
    r.fota.FormFirstShow(true, 1);
    QVERIFY(!r.udp.UDPActive());
    r.fota.FormFirstShow(false, 0);
    QVERIFY(!r.udp.UDPActive());
    QVERIFY(states.isEmpty());
    r.fota.FormFirstShow(true, 0);
    QVERIFY(r.udp.UDPActive());

    // Start reports Starting then Running. Without the module marked ready, UPLOAD and Prepare
    // stay disabled.
    QCOMPARE(states, QList<TFotaServerState>({TFotaServerState::Starting, TFotaServerState::Running}));
    QCOMPARE(r.fota.PageState().Server, TFotaServerState::Running);
    QVERIFY(r.fota.FotaServerRunning());
    // the buttons need the module as well
    QVERIFY(!r.fota.PageState().UploadEnabled && !r.fota.PageState().PrepareEnabled);
    r.fota.SetFotaModuleReady(true);
    QVERIFY(r.fota.PageState().UploadEnabled && r.fota.PageState().PrepareEnabled);

    // page 0 changes nothing, page 1 stops the server, back to page 0 does not restart it
    states.clear();
    r.fota.PageChanging(0);
    QVERIFY(r.udp.UDPActive());
    r.fota.PageChanging(1);
    QVERIFY(!r.udp.UDPActive());
    r.fota.PageChanging(0);
    QVERIFY(!r.udp.UDPActive());
    QCOMPARE(states, QList<TFotaServerState>({TFotaServerState::Stopped}));
    QVERIFY(!r.fota.FotaServerRunning());
    QVERIFY(!r.fota.PageState().UploadEnabled && !r.fota.PageState().PrepareEnabled);

    // START uses the address and port of the page
    r.in.LocalIP = QStringLiteral("127.0.0.1");
    // Binding and then closing a probe finds a port that is free at that moment for START to use.
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 freePort = probe.localPort();
    probe.close();
    r.in.LocalRxPort = QString::number(freePort);
    r.fota.btnSrvStartClick();
    QCOMPARE(r.udp.BoundPort(), freePort);
    QCOMPARE(r.udp.UDPLocalIP(), QStringLiteral("127.0.0.1"));
    // A second START click while the server runs stops it.
    r.fota.btnSrvStartClick();
    QVERIFY(!r.udp.UDPActive());
    QCOMPARE(r.fota.PageState().Server, TFotaServerState::Stopped);
}

void TstFotaTransfer::portInUseClimbsToNextFreePort()
{
    TRig r;
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
    const quint16 taken = holder.localPort();
    QUdpSocket holder2; // the next one too, when we can get it
    // This bind may fail if another process already holds the port; either way that port is busy
    // for the rig.
    holder2.bind(QHostAddress::LocalHost, quint16(taken + 1));
    r.in.LocalRxPort = QString::number(taken);

    r.fota.btnSrvStartClick();
    // Both failures are reported at once with code 10048, and Timer2 is left running to try
    // further ports.
    QCOMPARE(r.statuses.size(), 2);
    QCOMPARE(r.statuses[0], qMakePair(false, 10048));
    QCOMPARE(r.statuses[1], qMakePair(false, 10048));
    QVERIFY(r.fota.Timer2()->isActive());
    QCOMPARE(r.fota.PageState().Server, TFotaServerState::Failed);

    QTRY_VERIFY_WITH_TIMEOUT(r.fota.FotaServerRunning(), 5000);
    // The climb goes up one port at a time, reporting each through LocalRxPortChanged, and settles
    // on the first free port at or above taken + 2.
    QVERIFY(r.udp.BoundPort() >= taken + 2);
    QCOMPARE(r.portChanges.first(), QString::number(taken + 1));
    QCOMPARE(r.portChanges.last(), QString::number(r.udp.BoundPort()));
    QCOMPARE(r.fota.PageState().Server, TFotaServerState::Running);
    QVERIFY(r.boxes.isEmpty());
}

void TstFotaTransfer::portClimbStopsAt65535_data()
{
    QTest::addColumn<quint16>("first");
    QTest::newRow("from 65534") << quint16(65534);
    QTest::newRow("at 65535") << quint16(65535);
}

void TstFotaTransfer::portClimbStopsAt65535()
{
    QFETCH(quint16, first);
    TRig r;
    // A 1 ms retry interval lets the climb reach 65535 quickly.
    r.fota.SetPortRetryInterval(1);
    // Every port from the first one up is taken (by us, or by whoever holds it already).
    std::vector<std::unique_ptr<QUdpSocket>> holders;
    for (quint32 p = first; p <= 65535; ++p) {
        holders.push_back(std::make_unique<QUdpSocket>());
        // A failed bind here means another socket already holds the port, which keeps it just as
        // busy.
        holders.back()->bind(QHostAddress::LocalHost, quint16(p), QAbstractSocket::DontShareAddress);
    }
    r.in.LocalRxPort = QString::number(first);
    // A user's edit after the start does not move the climb.
    r.fota.btnSrvStartClick();
    // Changed after the start: the climb must keep counting from its own port, not from this
    // value.
    r.in.LocalRxPort = QStringLiteral("100");

    const QString last = piece(QStringLiteral("No free UDP port up to 65535 - server not started"), kLightRed);
    QTRY_VERIFY(r.has(last));
    QTest::qWait(50);
    // The "no free port" line is written once, and the retry timer stops instead of going past
    // 65535.
    QCOMPARE(r.console.count(last), 1);
    QVERIFY(!r.fota.FotaServerRunning());
    QVERIFY(!r.fota.Timer2()->isActive());
    QCOMPARE(r.fota.PageState().Server, TFotaServerState::Failed);
    // Every port reported on the way must be valid, from 1 to 65535.
    for (const QString& p : r.portChanges)
        QVERIFY2(TFotaTransfer::IsValidPort(p), qPrintable(p));
    // When the climb starts at 65535, no change may be reported at all.
    QCOMPARE(r.portChanges.isEmpty() ? QString::number(first) : r.portChanges.last(), QStringLiteral("65535"));
    QVERIFY(r.boxes.isEmpty());
}

void TstFotaTransfer::isValidPort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("1") << "1" << true;
    QTest::newRow("2200") << "2200" << true;
    QTest::newRow("65535") << "65535" << true;
    QTest::newRow("65536") << "65536" << false;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("negative") << "-1" << false;
    // A leading blank is refused, not trimmed.
    QTest::newRow("blank") << " 80" << false;
    QTest::newRow("letters") << "22a" << false;
    QTest::newRow("huge") << "4294969496" << false; // 2^32 + 2200
}

void TstFotaTransfer::isValidPort()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(TFotaTransfer::IsValidPort(text), valid);
}

void TstFotaTransfer::otherBindErrorShowsBox()
{
    TRig r;
    r.in.LocalIP = QStringLiteral("203.0.113.9"); // not an address of this machine
    r.fota.btnSrvStartClick();
    // A bind error other than a port in use shows an error box for each attempt. Two are expected,
    // and no retry timer runs.
    QCOMPARE(r.boxes.size(), 2);
    for (const auto& b : r.boxes) {
        QVERIFY(b.first.startsWith(QStringLiteral("UDP Server ERROR: ")));
        // 18 is the length of "UDP Server ERROR: ", so each box must carry some error text after
        // the prefix.
        QVERIFY(b.first.size() > 18);
        QCOMPARE(b.second, TDvMessageKind::Error);
    }
    QVERIFY(!r.fota.FotaServerRunning());
    QVERIFY(!r.fota.Timer2()->isActive());
    QCOMPARE(r.fota.PageState().Server, TFotaServerState::Failed);
}

// ---- developer import ----

void TstFotaTransfer::import_data()
{
    QTest::addColumn<QStringList>("files"); // a trailing "/" makes a folder
    QTest::addColumn<QString>("user1From");  // empty: not found
    QTest::addColumn<QString>("user2From");

    // An extension of .bin matches in any letter case; the user part is matched as written, so
    // USER2 below is not found.
    QTest::newRow("both found") << QStringList{"user1.4096.new.6.bin", "user2.4096.new.6.BIN"}
                                << "user1.4096.new.6.bin" << "user2.4096.new.6.BIN";
    // A longer name that contains the user part still matches, while .bin.bak and other extensions
    // are skipped.
    QTest::newRow("longer names, other extensions skipped")
        << QStringList{"eagle.flash.bin", "my_user1.4096.new.6.2048.Bin", "user2.4096.new.6.bin.bak",
                       "user2.4096.new.6.bin"}
        << "my_user1.4096.new.6.2048.Bin" << "user2.4096.new.6.bin";
    // With several matches, the first in name order wins.
    QTest::newRow("first in name order") << QStringList{"b_user1.4096.new.6.bin", "a_user1.4096.new.6.bin",
                                                         "user2.4096.new.6.bin"}
                                         << "a_user1.4096.new.6.bin" << "user2.4096.new.6.bin";
    QTest::newRow("user2 missing") << QStringList{"user1.4096.new.6.bin", "USER2.4096.new.6.bin",
                                                   "user2.4096.new.6.txt"}
                                   << "user1.4096.new.6.bin" << "";
    // A folder with a matching name is skipped, so user1 is reported as not found.
    QTest::newRow("folders skipped") << QStringList{"user1.4096.new.6.bin/", "user2.4096.new.6.bin"} << ""
                                     << "user2.4096.new.6.bin";
}

void TstFotaTransfer::import()
{
    QFETCH(QStringList, files);
    QFETCH(QString, user1From);
    QFETCH(QString, user2From);
    TRig r;
    const QString folder = r.dir.filePath("sdk/bin");
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < files.size(); ++i) {
        if (files[i].endsWith('/'))
            QVERIFY(QDir(folder).mkdir(files[i].chopped(1)));
        else
            QVERIFY(writeFile(folder + "/" + files[i], "image " + files[i].toLatin1()));
    }
    r.in.BinFolder = folder;
    // earlier images in FwDir: replaced when found, kept when not
    r.writeDeveloperImages("old 1", "old 2");

    // Import clears the console, prints a banner, then writes one line per image, user1 first.
    r.fota.btnImportClick();
    QCOMPARE(r.clears, 1);
    QStringList expected = {piece("::::::", kGrey, false), piece(" IMPORT BIN FILES ", kYellow, false),
                            piece("::::::", kGrey), piece("------------------------------", kGrey)};
    const QList<QPair<QString, QString>> parts = {{user1From, "user1"}, {user2From, "user2"}};
    for (const auto& [from, user] : parts) {
        const QString target = r.in.FwDir + user + ".bin";
        if (from.isEmpty()) {
            // A missing image is reported by its expected name and leaves the old file in FwDir
            // untouched.
            expected << piece(QStringLiteral("File: \"%1.4096.new.6.bin\" not exists - can't import - error\r\n").arg(user),
                              kLightRed, false);
            QCOMPARE(readFile(target), "old " + user.right(1).toLatin1());
        } else {
            expected << piece(QStringLiteral("File: \"%1\" copied as \"%2.bin\" succesfull\r\n").arg(from, user), kGreen,
                              false);
            // A found image replaces the file in FwDir with the source's bytes.
            QCOMPARE(readFile(target), "image " + from.toLatin1());
        }
    }
    QCOMPARE(r.console, expected);
}

void TstFotaTransfer::searchBinFolderChosen()
{
    TRig r;
    QSignalSpy changed(&r.fota, &TFotaTransfer::BinFolderChanged);
    // A folder that does not exist is refused: no signal is emitted and no setting is written.
    QVERIFY(!r.fota.SearchBinFolderChosen(r.dir.filePath("absent")));
    QVERIFY(changed.isEmpty());
    // The "unset" default proves the user_bin_folder key was never written.
    QCOMPARE(TDvAppSettings().ReadRegINI(QStringLiteral("user_bin_folder"), "unset"), QStringLiteral("unset"));

    // An existing folder is stored under user_bin_folder and announced once through
    // BinFolderChanged.
    QVERIFY(r.fota.SearchBinFolderChosen(r.dir.path()));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].toString(), r.dir.path());
    QCOMPARE(TDvAppSettings().ReadRegINI(QStringLiteral("user_bin_folder"), "unset"), r.dir.path());
}

QTEST_GUILESS_MAIN(TstFotaTransfer)
#include "tst_fotatransfer.moc"
