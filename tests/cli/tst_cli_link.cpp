// velmo as a process on the private LAN of module-lan.sh: the module search, the over-the-air
// update against module-sim, and the bootloader check and upload over a pseudo-terminal and
// through a module's data port (module-sim --uart-port) to the bootloader simulator.
#include "BootloaderSimulator.h"
#include "LanModules.h"
#include "TestFiles.h"
#include "VelmoRun.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace TestFiles;

namespace {

// Intel HEX text of an image at address 0: 16 data bytes a record, then the end record.
QByteArray intelHex(const QByteArray& image)
{
    // Each record holds one slice of at most 16 bytes: its length, two address bytes, record type
    // 0 (data), the data and then a checksum byte. It is written as uppercase hex after a colon
    // and ends in CRLF. A 1000-byte image gives 63 records, and the last one carries 8 bytes (1000
    // - 992).
    QByteArray text;
    for (int at = 0; at < image.size(); at += 16) {
        const QByteArray data = image.mid(at, 16);
        QByteArray record;
        record.append(char(data.size())).append(char(at >> 8)).append(char(at & 0xFF)).append(char(0)).append(data);
        // The checksum is the two's complement of the byte sum, so all bytes of the record, the
        // checksum included, add up to 0 modulo 256. For example, a sum of 0x3A gives 0xC6.
        quint8 sum = 0;
        for (const char c : record)
            sum += quint8(c);
        record.append(char(quint8(-sum)));
        text += ':' + record.toHex().toUpper() + "\r\n";
    }
    // The fixed end-of-file record closes the text after the last data record. An empty image gets
    // this record alone.
    return text + ":00000001FF\r\n";
}

}

// Each test runs velmo to its end through TVelmo and checks its exit status and the JSON result on
// stdout. The network tests skip themselves through needLan(); the serial bootloader tests run
// anywhere.
class TstCliLink : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before all tests. It puts user1.bin and user2.bin, 20000 bytes each, into a
    // firmware folder inside the temporary state folder for the fota tests.
    void initTestCase()
    {
        QVERIFY(FState.isValid());
        FFw = FState.filePath(QStringLiteral("fw"));
        QVERIFY(QDir().mkpath(FFw));
        QVERIFY(writeFile(FFw + QStringLiteral("/user1.bin"), randomBytes(20000, 1)));
        QVERIFY(writeFile(FFw + QStringLiteral("/user2.bin"), randomBytes(20000, 2)));
    }

    // Runs after every test function, whether it passed or failed, so no module or module-sim
    // process outlives its test. module-sim gets terminate() and up to 3 s to end before the
    // pointer is released.
    void cleanup()
    {
        FModules.stopAll();
        if (FModuleSim) {
            FModuleSim->terminate();
            FModuleSim->waitForFinished(3000);
            FModuleSim.reset();
        }
    }

    // ---- discover ----

    void discover_data()
    {
        QTest::addColumn<QStringList>("kinds"); // the module on host i+1
        QTest::addColumn<int>("exit");
        QTest::newRow("two modules") << QStringList{"esp", "generic"} << 0;
        // With no module present, the search still ends with a result holding an empty module
        // list, but its exit status is 3.
        QTest::newRow("nobody there") << QStringList{} << 3;
    }
    void discover()
    {
        needLan();
        QFETCH(QStringList, kinds);
        QFETCH(int, exit);
        // Host numbers start at 1, which matches the TLanModules::address(i + 1) lookup below.
        for (int i = 0; i < kinds.size(); ++i)
            QVERIFY(FModules.start(i + 1, kinds[i]));
        const TVelmoRun r = FVelmo.Run({"discover", "--json"});
        QVERIFY2(r.Exit == exit, qPrintable(r.Describe()));
        QVERIFY(r.AllJson);
        // Result() takes the last "result" event. If there is none it gives an empty object, and
        // so an empty array, which only the "nobody there" row accepts.
        const QJsonArray modules = r.Result().value("modules").toArray();
        QCOMPARE(modules.size(), kinds.size());
        // Keyed by address, so the check does not depend on the order in which velmo lists the
        // modules.
        QMap<QString, QJsonObject> byAddress;
        for (const QJsonValue& m : modules)
            byAddress.insert(m.toObject().value("address").toString(), m.toObject());
        for (int i = 0; i < kinds.size(); ++i) {
            const QJsonObject m = byAddress.value(TLanModules::address(i + 1));
            QCOMPARE(m.value("kind").toString(), kinds[i]);
            // The expected name is the kind in capitals followed by the host number, for example
            // "ESP-1" and "GENERIC-2" for the two-module row.
            QCOMPARE(m.value("name").toString(), QStringLiteral("%1-%2").arg(kinds[i].toUpper()).arg(i + 1));
            QVERIFY(!m.value("port").toString().isEmpty());
        }
    }

    // ---- fota ----

    void fota_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("misbehave");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exit");
        // Exit statuses these rows expect: 0 for a whole update, 4 when the module kind takes no
        // update, 3 when the module gives no answer within --timeout, and 1 when it reports an
        // error.
        QTest::newRow("whole image") << "esp" << "none" << QStringList{} << 0;
        QTest::newRow("generic module takes no update") << "generic" << "none" << QStringList{} << 4;
        QTest::newRow("module does not answer") << "esp" << "silent" << QStringList{} << 3;
        QTest::newRow("module falls silent") << "esp" << "none" << QStringList{"--silent-after", "2"} << 3;
        QTest::newRow("module reports an error") << "esp" << "none" << QStringList{"--error-after", "2"} << 1;
    }
    void fota()
    {
        needLan();
        QFETCH(QString, kind);
        QFETCH(QString, misbehave);
        QFETCH(QStringList, extra);
        QFETCH(int, exit);
        QVERIFY(FModules.start(1, kind, misbehave, extra));
        // --timeout 2 keeps the rows where the module stops answering short. The fixed
        // --server-port differs from the 2212 that interruptFota uses.
        const TVelmoRun r = FVelmo.Run({"fota", "--json", "--module", TLanModules::address(1), "--firmware", FFw,
                                        "--server-port", "2211", "--timeout", "2"});
        // On failure the module's own output is printed after velmo's.
        QVERIFY2(r.Exit == exit, qPrintable(r.Describe() + "\n--- module\n" + FModules.output(0)));
        QVERIFY(r.AllJson);
        const QJsonObject res = r.Result();
        QCOMPARE(res.value("module").toString(), TLanModules::address(1));
        // Failing rows only check that the result names the module; sizes and progress are checked
        // for the whole update alone.
        if (exit != 0)
            return;
        // The image is counted in whole 4096-byte sectors: (20000 + 4095) / 4096 = 5, so
        // image_size and bytes_sent are both 20480.
        const qint64 sectors = (20000 + 4095) / 4096;
        QCOMPARE(res.value("file").toString(), QStringLiteral("user1.bin"));
        QCOMPARE(res.value("image_size").toInteger(), sectors * 4096);
        QCOMPARE(res.value("bytes_sent").toInteger(), sectors * 4096);
        // The last progress event in stdout order must reach 100 percent.
        QCOMPARE(r.Progress().last().value("percent").toInt(), 100);
        // Polled rather than checked once, because the module may print its summary after velmo
        // has already exited.
        QTRY_VERIFY(FModules.output(0).contains(QStringLiteral("image complete: %1 sectors, 0 check(s) failed").arg(sectors).toUtf8()));
    }

    // Ctrl+C while the module waits for the rest of the image: the transfer ends at once, long
    // before the watchdog would, and says what the module is left with.
    void interruptFota()
    {
        needLan();
        QVERIFY(FModules.start(1, QStringLiteral("esp"), QStringLiteral("none"), {"--silent-after", "6"}));
        // The watchdog (600 s) is far beyond the run's time limit: only the stop can end it in time.
        const TVelmoRun r = FVelmo.Run({"fota", "--json", "--module", TLanModules::address(1), "--firmware", FFw,
                                        "--server-port", "2212", "--timeout", "600"},
                                       [](const QByteArray& out) { return out.contains("\"event\":\"progress\""); });
        // 130 is the shell convention for an end by SIGINT (128 + 2). Run sends the signal once
        // the first progress event has appeared on stdout.
        QVERIFY2(r.Exit == 130, qPrintable(r.Describe()));
        QVERIFY(r.AllJson);
        QVERIFY2(r.Lines().join('\n').contains(QStringLiteral("image is incomplete")), qPrintable(r.Describe()));
        const QJsonObject res = r.Result();
        // The result still gives the full size of user1.bin counted in sectors, 5 × 4096, while
        // bytes_sent stays below it.
        QCOMPARE(res.value("image_size").toInteger(), qint64(5 * 4096));
        QVERIFY(res.value("bytes_sent").toInteger() < res.value("image_size").toInteger());
    }

    // ---- the bootloader over a serial line ----

    void mcuSerial_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("raw image") << "bin" << "program.bin";
        QTest::newRow("HEX by its name") << "hex" << "program.hex";
        // HEX text is saved under a .img name, so velmo must tell the format from the content.
        // Format "hex" also makes the test write intelHex(image) instead of the raw bytes.
        QTest::newRow("HEX by its content") << "hex" << "program.img";
    }
    void mcuSerial()
    {
        QFETCH(QString, format);
        QFETCH(QString, fileName);
        TBootloaderSimulator sim;
        // Each velmo run below reaches the simulator through its serial path, passed with --port.
        QVERIFY(sim.startSerial());
        TVelmoRun r = FVelmo.Run({"mcu-info", "--json", "--port", sim.serialPath()});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        const QJsonObject info = r.Result().value("bootloader").toObject();
        QCOMPARE(info.value("microcontroller").toString(), QStringLiteral("ATmega32"));
        QCOMPARE(info.value("page_size").toInt(), 128);
        QCOMPARE(info.value("bootloader_address").toString(), QStringLiteral("7000"));

        sim.restart();
        const QByteArray image = randomBytes(1000, 9);
        QVERIFY(writeFile(FState.filePath(fileName), format == QStringLiteral("hex") ? intelHex(image) : image));
        r = FVelmo.Run({"mcu-upload", FState.filePath(fileName), "--json", "--port", sim.serialPath()});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe() + "\n" + sim.errors().join('\n')));
        QCOMPARE(r.Result().value("format").toString(), format);
        // bytes_sent may be larger than the 1000 image bytes (whole 128-byte pages would make
        // 1024). For that reason only the first image.size() received bytes are compared below.
        QVERIFY(r.Result().value("bytes_sent").toInt() >= image.size());
        // Holds only if velmo finished the upload with its closing step; interruptUpload checks
        // the opposite.
        QVERIFY(sim.ended());
        QCOMPARE(sim.receivedImage().left(image.size()), image);
        QCOMPARE(sim.errors(), QStringList());
    }

    void mcuFailures_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("exit");
        // Exit 3 when the bootloader never answers. Exit 4 when velmo refuses the input before
        // sending a page, as the two other rows expect.
        QTest::newRow("bootloader silent") << true << QByteArray() << randomBytes(300, 1) << 3;
        QTest::newRow("image larger than the room below the bootloader")
            << false << QByteArray("&128,0100,ATtiny,8MHz,1.0*") << randomBytes(1000, 2) << 4;
        // Because this file starts with ':', the path chosen below names it bad.hex, so velmo
        // reads it as HEX.
        QTest::newRow("damaged HEX file") << false << QByteArray() << QByteArray(":10000000FFFF\r\n:00000001FF\r\n") << 4;
    }
    void mcuFailures()
    {
        QFETCH(bool, silent);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, file);
        QFETCH(int, exit);
        TBootloaderSimulator sim;
        // Silent and Answer are set before startSerial() so the simulator starts with them. An
        // empty answer in the row keeps the simulator's default.
        sim.options().Silent = silent;
        if (!answer.isEmpty())
            sim.options().Answer = answer;
        QVERIFY(sim.startSerial());
        const QString path = FState.filePath(file.startsWith(':') ? "bad.hex" : "fail.bin");
        QVERIFY(writeFile(path, file));
        const TVelmoRun r = FVelmo.Run({"mcu-upload", path, "--json", "--port", sim.serialPath()});
        QVERIFY2(r.Exit == exit, qPrintable(r.Describe()));
        QVERIFY(!r.Result().value("ok").toBool());
        QVERIFY(!r.Result().value("error").toString().isEmpty());
        // In every row velmo gives up before the first page, so the simulator has received none.
        QCOMPARE(sim.pagesReceived(), 0);
    }

    // Ctrl+C during an upload: it ends without the end byte and says what is left.
    void interruptUpload()
    {
        TBootloaderSimulator sim;
        // 128 * 200 bytes make 200 pages at the 128-byte page size that mcuSerial sees. With
        // WriteDelayMs at 40, the upload is still running when the first progress event leads to
        // SIGINT.
        sim.options().WriteDelayMs = 40;
        QVERIFY(sim.startSerial());
        QVERIFY(writeFile(FState.filePath("long.bin"), randomBytes(128 * 200, 3)));
        const TVelmoRun r = FVelmo.Run({"mcu-upload", FState.filePath("long.bin"), "--json", "--port", sim.serialPath()},
                                       [](const QByteArray& out) { return out.contains("\"event\":\"progress\""); });
        QVERIFY2(r.Exit == 130, qPrintable(r.Describe()));
        QVERIFY(r.AllJson);
        QVERIFY2(r.Lines().join('\n').contains(QStringLiteral("incomplete program")), qPrintable(r.Describe()));
        // The simulator saw no end of the upload and got fewer than all 200 pages.
        QVERIFY(!sim.ended());
        QVERIFY(sim.pagesReceived() < 200);
    }

    // ---- the bootloader through a module ----

    void mcuThroughModule()
    {
        needLan();
        TBootloaderSimulator sim;
        // Here the simulator listens on UDP, and module-sim carries its data port to sim.port().
        QVERIFY(sim.startUdp());
        // The module here, on this namespace's own loopback, carrying its data port to the simulator.
        FModuleSim = std::make_unique<QProcess>();
        // Merged channels put module-sim's stderr and stdout into one stream, for the wait below
        // and for the failure message.
        FModuleSim->setProcessChannelMode(QProcess::MergedChannels);
        FModuleSim->start(QStringLiteral(MODULE_SIM), {"--address", "127.0.0.1", "--port", "4444", "--uart-port",
                                                      QString::number(sim.port())});
        QVERIFY(FModuleSim->waitForStarted(5000));
        QByteArray said;
        // Collects module-sim's output until it reports "data port carried" or exits, for at most
        // 10 s. said keeps everything read for the message on the next check.
        QTRY_VERIFY_WITH_TIMEOUT((said += FModuleSim->readAll()).contains("data port carried")
                                     || FModuleSim->state() != QProcess::Running,
                                 10000);
        // If module-sim exited instead, the test fails and shows what it printed.
        QVERIFY2(FModuleSim->state() == QProcess::Running, said.constData());

        TVelmoRun r = FVelmo.Run({"mcu-info", "--json", "--module", "127.0.0.1:4444"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        QCOMPARE(r.Result().value("bootloader").toObject().value("microcontroller").toString(), QStringLiteral("ATmega32"));

        sim.restart();
        const QByteArray image = randomBytes(700, 4);
        QVERIFY(writeFile(FState.filePath("net.bin"), image));
        r = FVelmo.Run({"mcu-upload", FState.filePath("net.bin"), "--json", "--module", "127.0.0.1:4444"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe() + "\n" + sim.errors().join('\n')));
        // Counts the matching leading bytes so that a failure names the first differing offset.
        // Received bytes beyond the 700 image bytes are not compared.
        const QByteArray got = sim.receivedImage();
        qsizetype differs = 0;
        while (differs < image.size() && differs < got.size() && got[differs] == image[differs])
            ++differs;
        QVERIFY2(differs == image.size(),
                 qPrintable(QStringLiteral("%1 bytes received, the first difference at %2; pages %3; errors: %4\n--- module\n%5")
                                .arg(got.size()).arg(differs).arg(sim.pagesReceived()).arg(sim.errors().join("; "),
                                     QString::fromUtf8(FModuleSim->readAll()))));

        // No module at that address: it did not answer.
        r = FVelmo.Run({"mcu-info", "--json", "--module", "127.0.0.2:4444"});
        QVERIFY2(r.Exit == 3, qPrintable(r.Describe()));
    }

private:
    void needLan()
    {
        // An empty string means the LAN can be used; any other text is the reason, and it becomes
        // the skip message.
        const QString why = TLanModules::unavailable();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    // Removed with all its contents when the test object is destroyed.
    QTemporaryDir FState;
    // VELMO expands to a string literal holding the path of the program under test. The
    // constructor copies the system environment at this point.
    TVelmo FVelmo{QStringLiteral(VELMO)};
    QString FFw;
    TLanModules FModules;
    // Only mcuThroughModule sets it; cleanup() ends the process and releases it.
    std::unique_ptr<QProcess> FModuleSim;
};

// Generates main() with a QCoreApplication and no GUI, and runs the private slots in their order.
QTEST_GUILESS_MAIN(TstCliLink)
#include "tst_cli_link.moc"
