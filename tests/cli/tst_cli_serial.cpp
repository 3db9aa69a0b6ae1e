// velmo as a process: usage and exit statuses, the flash commands against the esptool.py stand-in,
// the catalogue and the runtime installer against the local HTTP server, the .sbin coders.
#include "AppVersion.h"
#include "CliCommands.h"
#include "DvRegistry.h"
#include "EspStandin.h"
#include "FirmwareArchive.h"
#include "LocalHttpServer.h"
#include "RuntimeArchive.h"
#include "RuntimeInstaller.h"
#include "SbinCoder.h"
#include "TestEnv.h"
#include "TestFiles.h"
#include "VelmoRun.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace TestFiles;

namespace {

// Reads a file from VENDOR_DIR. The write and activate tests compare flash contents with these
// files.
QByteArray vendorFile(const char* name)
{
    return readFile(QStringLiteral(VENDOR_DIR "/") + QLatin1String(name));
}

// The settings file velmo reads, under XDG_CONFIG_HOME. Tests write it through TDvRegistry and
// compare its raw bytes before and after runs.
QString settingsFile()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/VelmoWiFiTools/settings.json");
}

// The key every TDvRegistry::WriteString call here stores its values under.
const QString kKey = QStringLiteral("Software\\VelmoWiFiTools");

}

class TstCliSerial : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(FState.isValid());
        // FVelmo copied the system environment when it was built, before this call. PATH is
        // therefore copied into its environment again, to carry any change made here.
        TestEnv::preferTestPrograms();
        FVelmo.Env().insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        FVelmo.Env().insert(QString::fromLatin1(EspStandin::kStateDirVar), FState.filePath(QStringLiteral("flash")));
        FVelmo.Env().insert(QString::fromLatin1(EspStandin::kDelayVar), QStringLiteral("0"));
        qputenv(EspStandin::kStateDirVar, FState.filePath(QStringLiteral("flash")).toLocal8Bit());
        FFw = FState.filePath(QStringLiteral("fw"));
        QVERIFY(QDir().mkpath(FFw));
        // FUser1 keeps the 70000 bytes written, for later comparison with flash from offset
        // 0x1000.
        QVERIFY(writeFile(FFw + QStringLiteral("/user1.bin"), FUser1 = randomBytes(70000, 5)));
    }

    void init()
    {
        // Runs before every test, so no settings carry over from the test before.
        QFile::remove(settingsFile());
        // Puts back the delay on the shared FVelmo, because interruptWrite leaves it at 40.
        FVelmo.Env().insert(QString::fromLatin1(EspStandin::kDelayVar), QStringLiteral("0"));
    }

    // ---- the program ----

    void usage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("said");
        // Every row expects exit status 2, nothing on stdout and the given text on stderr.
        QTest::newRow("no command") << QStringList{} << 2 << "no command given";
        QTest::newRow("unknown command") << QStringList{"flash-everything"} << 2 << "unknown command";
        QTest::newRow("unknown option") << QStringList{"check", "--port", "/dev/ttyUSB1", "--bogus"} << 2 << "bogus";
        QTest::newRow("no port anywhere") << QStringList{"check"} << 2 << "no serial port";
        QTest::newRow("two firmware sources") << QStringList{"write", "--port", "/dev/ttyUSB1", "--firmware", "/x", "--catalogue", "1.7"}
                                              << 2 << "exclude each other";
        QTest::newRow("restore without file") << QStringList{"restore", "--port", "/dev/ttyUSB1"} << 2 << "one backup file";
        QTest::newRow("restore of a missing file") << QStringList{"restore", "--port", "/dev/ttyUSB1", "/nowhere/b.bin"} << 2
                                                   << "no such backup file";
        QTest::newRow("sbin without direction") << QStringList{"sbin", "a", "b"} << 2 << "decode or encode";
        QTest::newRow("fota without module") << QStringList{"fota"} << 2 << "--module";
        // 70000 is above the largest port number, 65535, so the option is rejected as a usage
        // error.
        QTest::newRow("fota with a bad module port") << QStringList{"fota", "--module", "10.0.0.1:70000"} << 2 << "--module";
        QTest::newRow("mcu-info with two ways") << QStringList{"mcu-info", "--port", "/dev/x", "--module", "10.0.0.1"} << 2
                                                << "either --port or --module";
        QTest::newRow("catalogue without what") << QStringList{"catalogue"} << 2 << "list";
    }
    void usage()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exit);
        QFETCH(QString, said);
        const TVelmoRun r = FVelmo.Run(args);
        QVERIFY2(r.Exit == exit, qPrintable(r.Describe()));
        QVERIFY2(QString::fromUtf8(r.Err).contains(said), qPrintable(r.Describe()));
        QVERIFY2(r.Out.isEmpty(), qPrintable(r.Describe()));
        // The same mistake with --json: still the status, and stdout holds JSON only.
        const TVelmoRun j = FVelmo.Run(QStringList{"--json"} + args);
        QCOMPARE(j.Exit, exit);
        // At least one event must be printed; its text is not checked.
        QVERIFY2(j.AllJson && !j.Events.isEmpty(), qPrintable(j.Describe()));
    }

    void versionAndHelp()
    {
        TVelmoRun r = FVelmo.Run({"--version"});
        QCOMPARE(r.Exit, 0);
        // The plain version line, with surrounding whitespace trimmed, is "velmo " followed by
        // AppVersion::Full().
        QCOMPARE(QString::fromUtf8(r.Out).trimmed(), QStringLiteral("velmo ") + AppVersion::Full());
        r = FVelmo.Run({"--version", "--json"});
        QCOMPARE(r.Result().value("version").toString(), AppVersion::Full());
        r = FVelmo.Run({"--help"});
        QCOMPARE(r.Exit, 0);
        // Every command has its help, reached both ways.
        for (const TCliCommand& c : CliCommandTable()) {
            // The general help lists each command name indented by two spaces.
            QVERIFY2(r.Out.contains("  " + c.Name.toUtf8()), qPrintable(c.Name));
            for (const QStringList& args : {QStringList{c.Name, "--help"}, QStringList{"--help", c.Name}}) {
                const TVelmoRun h = FVelmo.Run(args);
                QCOMPARE(h.Exit, 0);
                // Both orders, "name --help" and "--help name", must print that command's usage
                // starting with "Usage: velmo <name> ".
                QVERIFY2(h.Out.startsWith("Usage: velmo " + c.Name.toUtf8() + ' '), h.Out.constData());
            }
            // With --json even the help comes as JSON.
            const TVelmoRun j = FVelmo.Run({c.Name, "--help", "--json"});
            // Exactly one JSON event, and its result carries the help text.
            QVERIFY2(j.AllJson && j.Events.size() == 1, j.Out.constData());
            QVERIFY(j.Result().value("help").toString().startsWith("Usage: velmo " + c.Name + ' '));
        }
    }

    // ---- check ----

    void check_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("exit");
        // Only /dev/ttyUSB3 reaches a chip; every other row expects exit 3 for the failure its
        // port name stands for.
        QTest::newRow("a module answers") << "/dev/ttyUSB3" << 0;
        QTest::newRow("no such port") << "/dev/ttyUSBmissing" << 3;
        QTest::newRow("port held by another program") << "/dev/ttyUSBbusy" << 3;
        QTest::newRow("port not ours to open") << "/dev/ttyUSBdenied" << 3;
        QTest::newRow("nothing answers") << "/dev/ttyUSBnochip" << 3;
    }
    void check()
    {
        QFETCH(QString, port);
        QFETCH(int, exit);
        const TVelmoRun r = FVelmo.Run({"check", "--json", "--port", port});
        QVERIFY2(r.Exit == exit, qPrintable(r.Describe()));
        QVERIFY(r.AllJson);
        const QJsonObject res = r.Result();
        // The result repeats the exit status and the port, and ok is true only for status 0.
        QCOMPARE(res.value("ok").toBool(), exit == 0);
        QCOMPARE(res.value("exit").toInt(), exit);
        QCOMPARE(res.value("port").toString(), port);
        const QJsonObject id = res.value("identity").toObject();
        if (exit == 0) {
            QCOMPARE(id.value("mac").toString(), EspStandin::macText(port).toUpper());
            QCOMPARE(id.value("chip").toString(), QStringLiteral("ESP8266EX"));
            QCOMPARE(id.value("flash_size").toString(), QStringLiteral("4MB"));
        } else {
            // mac must be present as JSON null. A missing key would read as undefined, and
            // isNull() is false for undefined.
            QVERIFY(id.value("mac").isNull());
            QVERIFY(!res.value("error").toString().isEmpty());
        }
    }

    // The window's settings give the port and the download server; options win over them.
    void settingsAreReadNeverWritten()
    {
        TDvRegistry store(settingsFile());
        // Only ComPort is stored, so the run without --port must take /dev/ttyUSB7 from it.
        QVERIFY(store.WriteString(kKey, QStringLiteral("ComPort"), QStringLiteral("/dev/ttyUSB7")));
        const QByteArray before = readFile(settingsFile());
        TVelmoRun r = FVelmo.Run({"check", "--json"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        QCOMPARE(r.Result().value("port").toString(), QStringLiteral("/dev/ttyUSB7"));
        // --port wins over the stored port; the MAC shows which port was used.
        r = FVelmo.Run({"check", "--json", "--port", "/dev/ttyUSB8"});
        QCOMPARE(r.Result().value("identity").toObject().value("mac").toString(), EspStandin::macText("/dev/ttyUSB8").toUpper());
        // Neither run changed a byte of the settings file.
        QCOMPARE(readFile(settingsFile()), before);

        // A damaged file is left exactly as it is (the window keeps its own copy aside when it starts).
        QVERIFY(writeFile(settingsFile(), "{\"format\": \"VelmoWiFiTools settings\", \"keys\": {"));
        r = FVelmo.Run({"check", "--json", "--port", "/dev/ttyUSB8"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        QCOMPARE(readFile(settingsFile()), QByteArray("{\"format\": \"VelmoWiFiTools settings\", \"keys\": {"));
        // No "*.broken-*" copy appears next to the damaged settings file either.
        QCOMPARE(QDir(QFileInfo(settingsFile()).path()).entryList({"*.broken-*"}, QDir::Files), QStringList());
    }

    // ---- write, erase, activate ----

    void write_data()
    {
        QTest::addColumn<bool>("onlyUser1");
        QTest::newRow("full set") << false;
        QTest::newRow("user1 only") << true;
    }
    void write()
    {
        QFETCH(bool, onlyUser1);
        const QString port = QStringLiteral("/dev/ttyUSB4");
        // The port starts from factory contents so that the user1-only row can check the first
        // 0x1000 bytes stayed as they were.
        QVERIFY(EspStandin::setFlashContents(port, EspStandin::factoryFlash(port)));
        QStringList args{"write", "--json", "--port", port, "--firmware", FFw};
        if (onlyUser1)
            args << "--only-user1";
        const TVelmoRun r = FVelmo.Run(args);
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        QVERIFY(r.AllJson);
        const QJsonObject res = r.Result();
        QVERIFY(res.value("written").toBool());
        QCOMPARE(res.value("mode").toString(), onlyUser1 ? QStringLiteral("user1") : QStringLiteral("full"));
        QCOMPARE(res.value("identity").toObject().value("mac").toString(), EspStandin::macText(port).toUpper());
        // Lines() compares whole lines, so the trailing space is part of the match.
        QVERIFY(r.Lines().contains(QStringLiteral("FLASH uploaded successfully ")));
        const QList<QJsonObject> progress = r.Progress();
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().value("percent").toInt(), 100);

        const QByteArray flash = EspStandin::flashContents(port);
        // user1.bin lands at offset 0x1000 in both modes.
        QCOMPARE(flash.mid(0x1000, FUser1.size()), FUser1);
        const QByteArray init = vendorFile("esp_init_data_default_v08.bin");
        if (onlyUser1) {
            QCOMPARE(flash.left(0x1000), EspStandin::factoryFlash(port).left(0x1000));
        } else {
            const QByteArray boot = vendorFile("boot_v1.7.bin");
            // The boot loader is compared from offset 4 on, as in plainBuild.
            QCOMPARE(flash.mid(4, boot.size() - 4), boot.mid(4));
            // The full set also places the init data at 0x3FC000 and leaves the 4096 bytes at
            // 0x3FE000 all 0xFF.
            QCOMPARE(flash.mid(0x3FC000, init.size()), init);
            QCOMPARE(flash.mid(0x3FE000, 4096), QByteArray(4096, char(0xFF)));
        }
    }

    void writeFails_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("withFirmware");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("said");
        // Status 1 when user1.bin is missing or the chip stalls; status 3 when the port cannot be
        // opened.
        QTest::newRow("no user1.bin") << "/dev/ttyUSB5" << false << 1 << "ERROR: Firmware file \"user1.bin\" not exist!";
        QTest::newRow("port missing") << "/dev/ttyUSB5missing" << true << 3 << "Could not open";
        QTest::newRow("chip stops answering") << "/dev/ttyUSB5stall" << true << 1 << "ERROR!";
    }
    void writeFails()
    {
        QFETCH(QString, port);
        QFETCH(bool, withFirmware);
        QFETCH(int, exit);
        QFETCH(QString, said);
        // Only the first row uses /dev/ttyUSB5 itself. Its flash must come out unchanged because
        // velmo stops before writing.
        const QByteArray before = EspStandin::flashContents(QStringLiteral("/dev/ttyUSB5"));
        // The "empty" folder is never created, so it holds no user1.bin.
        QStringList args{"write", "--json", "--port", port, "--firmware", withFirmware ? FFw : FState.filePath("empty")};
        const TVelmoRun r = FVelmo.Run(args);
        QVERIFY2(r.Exit == exit, qPrintable(r.Describe()));
        QVERIFY(r.AllJson);
        QVERIFY(!r.Result().value("ok").toBool());
        QVERIFY(!r.Result().value("written").toBool());
        QVERIFY2(r.Lines().join('\n').contains(said), qPrintable(r.Describe()));
        if (port == QStringLiteral("/dev/ttyUSB5"))
            QCOMPARE(EspStandin::flashContents(port), before);
    }

    // The program as built, with no folder of the maker's files: WRITE flashes the boot loader and
    // RF init data it carries; ACT says which file this build lacks and writes nothing.
    void plainBuild()
    {
        TVelmo plain(QStringLiteral(VELMO_PLAIN), FVelmo.Env());
        const QString port = QStringLiteral("/dev/ttyUSB13");
        TVelmoRun r = plain.Run({"write", "--json", "--port", port, "--firmware", FFw});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        QVERIFY(r.Result().value("written").toBool());
        // Gives an empty array when the file cannot be opened; the check on sizes below then
        // fails.
        auto sdkFile = [](const char* name) {
            QFile f(QStringLiteral(SDK_DIR "/") + QLatin1String(name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray boot = sdkFile("boot_v1.7.bin");
        const QByteArray init = sdkFile("esp_init_data_default_v08.bin");
        QVERIFY(boot.size() > 4 && !init.isEmpty());
        const QByteArray flash = EspStandin::flashContents(port);
        // Bytes 2 and 3 of the boot loader carry the flash settings the flasher writes into it.
        QCOMPARE(flash.mid(4, boot.size() - 4), boot.mid(4));
        QCOMPARE(flash.mid(0x3FC000, init.size()), init);

        const QByteArray before = EspStandin::flashContents(port);
        // Same port as the write above, so the flash snapshot taken just before must survive the
        // refused ACT.
        r = plain.Run({"activate", "--json", "--port", port});
        QVERIFY2(r.Exit == 1, qPrintable(r.Describe()));
        QVERIFY(!r.Result().value("written").toBool());
        QVERIFY2(r.Lines().join('\n').contains(QStringLiteral("is not part of this build of the program")), qPrintable(r.Describe()));
        QCOMPARE(EspStandin::flashContents(port), before);
    }

    void eraseAndActivate()
    {
        const QString port = QStringLiteral("/dev/ttyUSB6");
        TVelmoRun r = FVelmo.Run({"erase", "--json", "--port", port});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        QVERIFY2(r.Err.isEmpty(), r.Err.constData()); // nothing but the JSON lines, and nothing on stderr
        // Matched as a whole line, trailing space included.
        QVERIFY(r.Lines().contains(QStringLiteral("ERASE Chip ESP8266ex - succesfull ")));
        // After the erase, all kFlashSize bytes are 0xFF.
        QCOMPARE(EspStandin::flashContents(port), QByteArray(EspStandin::kFlashSize, char(0xFF)));

        r = FVelmo.Run({"activate", "--json", "--port", port});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        QVERIFY(r.Result().value("written").toBool());
        // The image activate writes is read from the vendor folder and must sit at offset 0x1000.
        const QByteArray image = vendorFile("~DF38BH9B04E0G83F09794.TMP");
        QCOMPARE(EspStandin::flashContents(port).mid(0x1000, image.size()), image);

        // A port with no chip fails with status 3 and still prints the failed line.
        r = FVelmo.Run({"erase", "--json", "--port", "/dev/ttyUSBnochip6"});
        QCOMPARE(r.Exit, 3);
        QVERIFY(r.Lines().contains(QStringLiteral("ERASE Chip ESP8266ex - failed ")));
    }

    // ---- backup and restore ----

    void backupAndRestore()
    {
        const QString port = QStringLiteral("/dev/ttyUSB9");
        // Random contents fill the whole flash, so the backup must read everything back byte for
        // byte.
        const QByteArray original = randomBytes(int(EspStandin::kFlashSize), 77);
        QVERIFY(EspStandin::setFlashContents(port, original));
        const QString out = FState.filePath(QStringLiteral("backups"));
        TVelmoRun r = FVelmo.Run({"backup", "--json", "--port", port, "--out", out, "--suffix", "bench 2"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        const QJsonObject res = r.Result();
        // The MAC in capitals with its colons removed, as the file name carries it.
        const QString mac = EspStandin::macText(port).toUpper().remove(':');
        const QString file = res.value("file").toString();
        // The name is Backup_MAC<mac>_<suffix>.bin inside --out, with the space in "bench 2" kept.
        QCOMPARE(file, out + QStringLiteral("/Backup_MAC") + mac + QStringLiteral("_bench 2.bin"));
        QCOMPARE(res.value("size").toInteger(), EspStandin::kFlashSize);
        QCOMPARE(readFile(file), original);
        QVERIFY(!r.Progress().isEmpty());
        // The last progress event reports the whole flash size as its total.
        QCOMPARE(r.Progress().last().value("total").toInteger(), EspStandin::kFlashSize);

        // With the date: "_yyyymmdd_hhnn" before the MAC part.
        r = FVelmo.Run({"backup", "--json", "--port", port, "--out", out, "--date"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        // \d{8}_\d{4} matches the date and time part, right before _MAC.
        QVERIFY(QRegularExpression(QStringLiteral("/Backup_\\d{8}_\\d{4}_MAC%1\\.bin$").arg(mac)).match(r.Result().value("file").toString()).hasMatch());

        // A suffix that would lead into another folder is refused; nothing is read.
        r = FVelmo.Run({"backup", "--json", "--port", port, "--out", out, "--suffix", "../x"});
        // Refused with status 4 before anything is read from the chip.
        QCOMPARE(r.Exit, 4);

        // Back onto the same module after it changed.
        QVERIFY(EspStandin::setFlashContents(port, EspStandin::factoryFlash(port)));
        // The flash was changed first, so only a real restore can bring back the original bytes.
        r = FVelmo.Run({"restore", "--json", "--port", port, file});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        QVERIFY(r.Result().value("written").toBool());
        QCOMPARE(EspStandin::flashContents(port), original);

        // Onto another module: refused unless --yes.
        const QString other = QStringLiteral("/dev/ttyUSB10");
        const QByteArray otherBefore = EspStandin::flashContents(other);
        r = FVelmo.Run({"restore", "--json", "--port", other, file});
        // Without --yes: status 4, written false, and the other module's flash untouched.
        QVERIFY2(r.Exit == 4, qPrintable(r.Describe()));
        QVERIFY(!r.Result().value("written").toBool());
        QCOMPARE(EspStandin::flashContents(other), otherBefore);
        r = FVelmo.Run({"restore", "--json", "--port", other, file, "--yes"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        QCOMPARE(EspStandin::flashContents(other), original);
    }

    // A file that is not what its backup was: --yes does not write it, --force does (and says so).
    void restoreRefusesADamagedFile_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<int>("exit");
        QTest::newRow("changed byte") << "changed" << QStringList{} << 4;
        QTest::newRow("changed byte, --yes") << "changed" << QStringList{"--yes"} << 4;
        QTest::newRow("changed byte, --force") << "changed" << QStringList{"--force"} << 0;
        QTest::newRow("cut short") << "short" << QStringList{"--yes"} << 4;
        QTest::newRow("cut short, --force") << "short" << QStringList{"--force"} << 0;
    }
    void restoreRefusesADamagedFile()
    {
        QFETCH(QString, damage);
        QFETCH(QStringList, flags);
        QFETCH(int, exit);
        const QString port = QStringLiteral("/dev/ttyUSB12");
        // A different fill from backupAndRestore, on a port of its own.
        const QByteArray original = randomBytes(int(EspStandin::kFlashSize), 78);
        QVERIFY(EspStandin::setFlashContents(port, original));
        QTemporaryDir out;
        QVERIFY(out.isValid());
        // --no-date keeps the backup name free of date and time.
        TVelmoRun r = FVelmo.Run({"backup", "--json", "--port", port, "--out", out.path(), "--no-date"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        const QString file = r.Result().value("file").toString();
        QByteArray bytes = readFile(file);
        if (damage == QLatin1String("changed"))
            bytes[0x10000] = char(bytes[0x10000] ^ 0x5A);
        else
            bytes.chop(4096);
        {
            // Rewritten in place so the name still matches this module's MAC, leaving only the
            // damage to catch.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(bytes), bytes.size());
        }
        // Factory contents are the baseline that a refused restore must leave untouched.
        const QByteArray before = EspStandin::factoryFlash(port);
        QVERIFY(EspStandin::setFlashContents(port, before));
        r = FVelmo.Run(QStringList{"restore", "--json", "--port", port, file} + flags);
        QVERIFY2(r.Exit == exit, qPrintable(r.Describe()));
        if (exit == 0) {
            QVERIFY(r.Result().value("written").toBool());
            QVERIFY2(r.Lines().join('\n').contains(QStringLiteral("forced")), qPrintable(r.Describe()));
            // Compared over the file's length, which for the short file is 4096 bytes less than
            // the flash.
            QCOMPARE(EspStandin::flashContents(port).left(bytes.size()), bytes);
        } else {
            QVERIFY(!r.Result().value("written").toBool());
            // A refusal must mention --force as the way through.
            QVERIFY2(r.Lines().join('\n').contains(QStringLiteral("--force")), qPrintable(r.Describe()));
            QCOMPARE(EspStandin::flashContents(port), before);
        }
    }

    // ---- Ctrl+C ----

    void interruptWrite()
    {
        const QString port = QStringLiteral("/dev/ttyUSB11");
        FVelmo.Env().insert(QString::fromLatin1(EspStandin::kDelayVar), QStringLiteral("40"));
        const TVelmoRun r = FVelmo.Run({"write", "--json", "--port", port, "--firmware", FFw},
                                       [](const QByteArray& out) { return out.contains("\"event\":\"progress\""); });
        QVERIFY2(r.Exit == 130, qPrintable(r.Describe()));
        QVERIFY(r.AllJson);
        QVERIFY(!r.Result().value("ok").toBool());
        QVERIFY2(r.Lines().join('\n').contains(QStringLiteral("stopped part-way")), qPrintable(r.Describe()));
        // The flasher it started has gone too (its own process group only).
        const QByteArray marker = QByteArray(EspStandin::kStateDirVar) + '=' + FState.filePath("flash").toLocal8Bit();
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessWithEnvironmentAlive(marker), 10000);
    }

    // ---- output for a person ----

    // On a terminal: colours unless NO_COLOR, and the bar on stderr; through a pipe neither.
    void terminalOutput_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("noColor");
        QTest::newRow("pipe") << false << false;
        QTest::newRow("terminal") << true << false;
        QTest::newRow("terminal, NO_COLOR") << true << true;
    }
    void terminalOutput()
    {
        QFETCH(bool, terminal);
        QFETCH(bool, noColor);
        const QString port = QStringLiteral("/dev/ttyUSB12");
        // A copy, so the NO_COLOR and delay changes stay out of FVelmo.
        TVelmo velmo = FVelmo;
        if (noColor)
            velmo.Env().insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
        else
            velmo.Env().remove(QStringLiteral("NO_COLOR"));
        const QString big = FState.filePath(QStringLiteral("bigfw"));
        QVERIFY(QDir().mkpath(big));
        // 1 MiB (1 << 20) of firmware keeps the write running through many progress lines.
        QVERIFY(writeFile(big + QStringLiteral("/user1.bin"), randomBytes(1 << 20, 6)));
        const QStringList args{"write", "--port", port, "--firmware", big};
        // The flasher prints its progress lines slowly enough for a bar without a limit to be
        // redrawn far more often than ten times a second.
        velmo.Env().insert(QString::fromLatin1(EspStandin::kDelayVar), QStringLiteral("8"));
        QElapsedTimer clock;
        clock.start();
        TVelmoRun r;
        // script -c takes one command line, so each argument is put in single quotes.
        if (terminal) {
            // script(1) gives the program a real terminal on stdout and stderr.
            QStringList quoted;
            for (const QString& a : QStringList{QStringLiteral(VELMO_VENDORED)} + args)
                quoted << QStringLiteral("'%1'").arg(a);
            // For script, -q drops its own messages, -e returns the child's exit status, -c runs
            // the command, and /dev/null discards the typescript.
            r = TVelmo(QStringLiteral("script"), velmo.Env()).Run({"-qec", quoted.join(' '), "/dev/null"});
        } else {
            r = velmo.Run(args);
        }
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        // stdout and stderr are checked together, because through script both arrive on the same
        // terminal.
        const QByteArray all = r.Out + r.Err;
        QVERIFY(all.contains("FLASH uploaded successfully"));
        // "\033[38;2;" starts a 24-bit foreground colour sequence, expected only on a terminal
        // without NO_COLOR.
        QCOMPARE(all.contains("\033[38;2;"), terminal && !noColor);
        // Each redraw of the bar starts with a carriage return, and there is none through a pipe.
        QCOMPARE(all.contains("\r[") || all.contains("\rwrite ["), terminal);
        if (terminal) {
            QVERIFY2(all.contains("100%"), all.constData());
            // At most ten redraws a second (the last one, at 100 %, always comes).
            const qsizetype redraws = all.count("\rwrite [");
            // The bound allows one redraw per 100 ms plus two. For example, 1500 ms allows at most
            // 17.
            QVERIFY2(redraws >= 1 && redraws <= clock.elapsed() / 100 + 2,
                     qPrintable(QStringLiteral("%1 redraws in %2 ms").arg(redraws).arg(clock.elapsed())));
        }
    }

    // ---- catalogue ----

    void catalogue()
    {
        TLocalHttpServer server;
        QVERIFY(server.isListening());
        // Two catalogue lines with fields split by '|'; the second line's last field is empty.
        server.setRoute(QStringLiteral("/download/velmo_wifi_firmware/velmo_firmware_list.txt"), 200,
                        "2024-01-02 10:00 | 1.7 | Latest OK | IoT\n2023-05-06 09:00 | 1.6 | Older | \n");
        server.setRoute(QStringLiteral("/download/velmo_wifi_firmware/user_1_7.zip"), 200, FirmwareArchive::make("1.7"),
                        "application/zip");
        TDvRegistry store(settingsFile());
        // The stored download server is the local one, without a trailing slash.
        QVERIFY(store.WriteString(kKey, QStringLiteral("DownloadServer"), server.url(QString()).toString(QUrl::StripTrailingSlash)));

        TVelmoRun r = FVelmo.Run({"catalogue", "list", "--json"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        const QJsonArray versions = r.Result().value("versions").toArray();
        QCOMPARE(versions.size(), 2);
        // Versions come in file order, with 1.7 first.
        QCOMPARE(versions[0].toObject().value("version").toString(), QStringLiteral("1.7"));
        QCOMPARE(versions[1].toObject().value("description").toString(), QStringLiteral("Older"));

        const QString out = FState.filePath(QStringLiteral("fetched"));
        r = FVelmo.Run({"catalogue", "fetch", "1.7", "--out", out, "--json"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        QCOMPARE(readFile(out + "/user1.bin"), FirmwareArchive::image(1, "1.7"));
        QCOMPARE(readFile(out + "/user2.bin"), FirmwareArchive::image(2, "1.7"));
        QCOMPARE(r.Result().value("user1_size").toInteger(), FirmwareArchive::image(1, "1.7").size());

        // The version goes to the module through WRITE (the server named by the option this time:
        // the setting points nowhere).
        QVERIFY(store.WriteString(kKey, QStringLiteral("DownloadServer"),
                                  TLocalHttpServer::unreachableUrl().toString(QUrl::StripTrailingSlash)));
        const QString port = QStringLiteral("/dev/ttyUSB13");
        r = FVelmo.Run({"write", "--json", "--port", port, "--catalogue", "1.7", "--only-user1", "--server",
                        server.url(QString()).toString(QUrl::StripTrailingSlash)});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        QCOMPARE(r.Result().value("version").toString(), QStringLiteral("1.7"));
        const QByteArray user1 = FirmwareArchive::image(1, "1.7");
        QCOMPARE(EspStandin::flashContents(port).mid(0x1000, user1.size()), user1);

        // A version the catalogue does not have, an archive the server lost, a server that is gone.
        QVERIFY(store.WriteString(kKey, QStringLiteral("DownloadServer"), server.url(QString()).toString(QUrl::StripTrailingSlash)));
        r = FVelmo.Run({"catalogue", "fetch", "9.9", "--out", out, "--json"});
        QCOMPARE(r.Exit, 1);
        // Exit status 1, with the exact error line.
        QVERIFY2(r.Lines().contains(QStringLiteral("ERROR! Version \"9.9\" is not in the firmware catalogue.")), qPrintable(r.Describe()));
        // Without the archive route, fetch fails and writes no user1.bin into the new "nothing"
        // folder.
        server.removeRoute(QStringLiteral("/download/velmo_wifi_firmware/user_1_7.zip"));
        r = FVelmo.Run({"catalogue", "fetch", "1.7", "--out", FState.filePath("nothing"), "--json"});
        QCOMPARE(r.Exit, 1);
        QVERIFY(!QFileInfo::exists(FState.filePath("nothing/user1.bin")));
        r = FVelmo.Run({"catalogue", "list", "--json", "--server",
                        TLocalHttpServer::unreachableUrl().toString(QUrl::StripTrailingSlash)});
        QCOMPARE(r.Exit, 1);
        QVERIFY(!r.Result().value("ok").toBool());
    }

    // ---- install-runtime ----

    void installRuntime()
    {
        TLocalHttpServer server;
        QVERIFY(server.isListening());
        const QString base = server.url(QString()).toString(QUrl::StripTrailingSlash);
        // An answer with status 500 makes install-runtime end with status 1.
        server.setRoute(TRuntimeInstaller::ArchivePath(), 500, "broken");
        TVelmoRun r = FVelmo.Run({"install-runtime", "--json", "--server", base});
        QVERIFY2(r.Exit == 1, qPrintable(r.Describe()));

        server.setRoute(TRuntimeInstaller::ArchivePath(), 200, RuntimeArchive::make(RuntimeArchive::runtimeEntries()),
                        "application/zip");
        r = FVelmo.Run({"install-runtime", "--json", "--server", base});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        const QString runtime = r.Result().value("runtime").toString();
        // The result names the runtime folder, which must hold bin/esptool.py.
        QVERIFY2(QFileInfo(runtime + "/bin/esptool.py").isFile(), qPrintable(runtime));
        // The script's first line must point at the python3 inside that same runtime folder.
        QVERIFY(readFile(runtime + "/bin/esptool.py").startsWith("#!" + runtime.toUtf8() + "/bin/python3"));
    }

    // ---- sbin ----

    void sbin()
    {
        const QByteArray plain = FirmwareArchive::image(1, "2.0");
        QVERIFY(writeFile(FState.filePath("plain.bin"), plain));
        TVelmoRun r = FVelmo.Run({"sbin", "encode", FState.filePath("plain.bin"), FState.filePath("x.sbin"), "--json"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        // The file velmo wrote must equal Sbin::Encode applied to the same bytes in this process.
        QCOMPARE(readFile(FState.filePath("x.sbin")), Sbin::Encode(plain));
        // The reported version is the one the image was made for, "2.0".
        QCOMPARE(r.Result().value("version").toString(), QStringLiteral("2.0"));
        r = FVelmo.Run({"sbin", "decode", FState.filePath("x.sbin"), FState.filePath("back.bin"), "--json"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        QCOMPARE(readFile(FState.filePath("back.bin")), plain);
        QCOMPARE(r.Result().value("size").toInteger(), plain.size());
        // Into a folder that is not there: the coder's error, status 1.
        r = FVelmo.Run({"sbin", "decode", FState.filePath("x.sbin"), FState.filePath("no/such/dir/y.bin"), "--json"});
        QCOMPARE(r.Exit, 1);
        QVERIFY(!r.Result().value("error").toString().isEmpty());
        // Never over its own input.
        r = FVelmo.Run({"sbin", "decode", FState.filePath("x.sbin"), FState.filePath("x.sbin")});
        // Output path equal to the input is a usage error, status 2, and the input keeps its
        // bytes.
        QCOMPARE(r.Exit, 2);
        QCOMPARE(readFile(FState.filePath("x.sbin")), Sbin::Encode(plain));
    }

    void ports()
    {
        const TVelmoRun r = FVelmo.Run({"ports", "--json"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        QVERIFY(r.AllJson);
        // The result is the only event.
        QCOMPARE(r.Events.size(), 1);
        const QJsonArray ports = r.Result().value("ports").toArray();
        // Whatever this machine has: each entry a device path with its kind.
        for (const QJsonValue& p : ports) {
            QVERIFY(p.toObject().value("port").toString().startsWith("/dev/"));
            QVERIFY(!p.toObject().value("type").toString().isEmpty());
        }
    }

private:
    QTemporaryDir FState;
    // VELMO_VENDORED is also the program that terminalOutput runs through script.
    TVelmo FVelmo{QStringLiteral(VELMO_VENDORED)};
    QString FFw;
    QByteArray FUser1;
};

// Generates main() with a QCoreApplication and no GUI, and runs the private slots in their order.
QTEST_GUILESS_MAIN(TstCliSerial)
#include "tst_cli_serial.moc"
