// The flash operations' command lines and backup file names, and the command lines run for real
// against the esptool.py stand-in (what lands in its flash).
#include "CommandRunner.h"
#include "EspStandin.h"
#include "FlashCommands.h"
#include "TestEnv.h"
#include "TestFiles.h"
#include "mxStorage.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TestFiles;

namespace {

// Byte i is seed + 7*i, wrapping within char, so seed 1 gives 1, 8, 15, 22, ... Each image gets a
// different seed, so a file written to the wrong address fails its comparison.
QByteArray pattern(int size, char seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed + i * 7);
    return b;
}

// When output is given, every chunk the command prints is appended to it. The callback returns
// false for each chunk, and the run's TRunResult is returned, whose ExitCode the callers check.
TRunResult runFlasher(const TFlasherCommand& c, QString* output = nullptr)
{
    TCommandRunner r;
    return r.CaptureConsoleOutput1(c, [output](const QString& chunk) {
        if (output)
            *output += chunk;
        return false;
    });
}

}

// Checks the command text and arguments built by WriteFlashCommand, EraseFlashCommand and
// ReadFlashCommand, and the backup file name helpers. It then runs the commands through EspStandin
// and inspects what ends up in its flash. FDir is shared by every slot.
class TstFlashCommands : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots. The environment is set here, before any command runs, so
    // EspStandin keeps its flash state under FDir/flash and uses a delay of "0".
    void initTestCase()
    {
        TestEnv::preferTestPrograms();
        qputenv(EspStandin::kStateDirVar, FDir.filePath(QStringLiteral("flash")).toLocal8Bit());
        qputenv(EspStandin::kDelayVar, "0");
    }

    // Text quotes each file path and separates the address/file pairs with doubled blanks.
    // Arguments holds the same tokens unquoted and without the program name. Full writes the blank
    // file at three addresses; OnlyUser1 writes only the application at 0x01000 with the same
    // flash options; Restore writes the backup at 0x0 with no -fs, -fm, -ff or -z options.
    void texts_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("args");
        const TFlashSetFiles f{"T/boot_v1.7.bin", "F/user1.bin", "T/esp_init_data_default_v08.bin", "T/blank.bin"};
        QTest::newRow("developer build")
            << int(TWriteMode::Full)
            << "esptool.py --port COM3 --chip esp8266 -b 460800 write_flash -fs 4MB-c1 -fm dio -ff 40m -z "
               " 0x0 \"T/boot_v1.7.bin\"  0x01000 \"F/user1.bin\"  0x3FC000 \"T/esp_init_data_default_v08.bin\" "
               " 0x3FE000 \"T/blank.bin\"  0x3FB000 \"T/blank.bin\"  0x101000 \"T/blank.bin\" "
            << QStringList{"--port", "COM3", "--chip", "esp8266", "-b", "460800", "write_flash", "-fs", "4MB-c1", "-fm", "dio",
                           "-ff", "40m", "-z", "0x0", "T/boot_v1.7.bin", "0x01000", "F/user1.bin", "0x3FC000",
                           "T/esp_init_data_default_v08.bin", "0x3FE000", "T/blank.bin", "0x3FB000", "T/blank.bin",
                           "0x101000", "T/blank.bin"};
        QTest::newRow("only user1")
            << int(TWriteMode::OnlyUser1)
            << "esptool.py --port COM3 --chip esp8266 -b 460800 write_flash -fs 4MB-c1 -fm dio -ff 40m -z  0x01000 \"F/user1.bin\" "
            << QStringList{"--port", "COM3", "--chip", "esp8266", "-b", "460800", "write_flash", "-fs", "4MB-c1", "-fm", "dio",
                           "-ff", "40m", "-z", "0x01000", "F/user1.bin"};
        QTest::newRow("restore") << int(TWriteMode::Restore)
                                 << "esptool.py --port COM3 --chip esp8266 -b 460800 write_flash  0x0 \"B/Backup_MAC1.bin\" "
                                 << QStringList{"--port", "COM3", "--chip", "esp8266", "-b", "460800", "write_flash", "0x0",
                                                "B/Backup_MAC1.bin"};
    }
    void texts()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        QFETCH(QStringList, args);
        const TFlashSetFiles f{"T/boot_v1.7.bin", "F/user1.bin", "T/esp_init_data_default_v08.bin", "T/blank.bin"};
        // Every mode gets the same file set and backup name, but only the Restore row's text
        // contains the backup name.
        const TFlasherCommand c = WriteFlashCommand("COM3", "460800", TWriteMode(mode), f, "B/Backup_MAC1.bin");
        QCOMPARE(c.Text, text);
        QCOMPARE(c.Arguments, args);
        QCOMPARE(c.Program, QStringLiteral("esptool.py"));
    }

    void eraseAndReadTexts()
    {
        const TFlasherCommand e = EraseFlashCommand("COM3");
        QCOMPARE(e.Text, QStringLiteral("esptool.py --port COM3 --chip esp8266 erase_flash"));
        QCOMPARE(e.Arguments, (QStringList{"--port", "COM3", "--chip", "esp8266", "erase_flash"}));
        // The path holds blanks, so Text quotes it while Arguments keeps it as one unquoted entry.
        const TFlasherCommand r = ReadFlashCommand("COM3", "460800", "W/VELMO FIRMWARE BACKUPS/Backup_MACX.bin");
        QCOMPARE(r.Text, QStringLiteral("esptool.py --port COM3 -b 460800 read_flash 0x00000 0x400000  "
                                        "\"W/VELMO FIRMWARE BACKUPS/Backup_MACX.bin\""));
        QCOMPARE(r.Arguments, (QStringList{"--port", "COM3", "-b", "460800", "read_flash", "0x00000", "0x400000",
                                           "W/VELMO FIRMWARE BACKUPS/Backup_MACX.bin"}));
        // an empty baud text stays an (empty) argument, so the flasher complains about it
        const TFlasherCommand w = WriteFlashCommand("COM3", "", TWriteMode::OnlyUser1, {"", "u", "", ""});
        QVERIFY(w.Text.contains(QStringLiteral(" -b  write_flash")));
        // Index 5 is the baud slot: --port, COM3, --chip, esp8266, -b, then the empty baud.
        QCOMPARE(w.Arguments.at(5), QString());
    }

    // The name is Backup_, then yyyyMMdd_HHmm_ when withDate is set, then MAC plus the address,
    // then _suffix, then .bin. A suffix of blanks only is left out, while any other suffix is kept
    // exactly as typed, blanks included.
    void backupNames_data()
    {
        QTest::addColumn<bool>("withDate");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << false << "" << "Backup_MAC5CCF7F0A1B2C.bin";
        QTest::newRow("both") << true << "shelf" << "Backup_20231115_1422_MAC5CCF7F0A1B2C_shelf.bin";
        QTest::newRow("blank suffix") << false << "   " << "Backup_MAC5CCF7F0A1B2C.bin";
        QTest::newRow("suffix kept as typed") << false << "  x " << "Backup_MAC5CCF7F0A1B2C_  x .bin";
        QTest::newRow("evening hour") << true << "" << "Backup_20231115_1422_MAC5CCF7F0A1B2C.bin";
    }
    void backupNames()
    {
        QFETCH(bool, withDate);
        QFETCH(QString, suffix);
        QFETCH(QString, name);
        // The time 14:22:59 appears as 1422: the seconds are dropped, not rounded, and the hour is
        // in 24-hour form.
        const QDateTime when(QDate(2023, 11, 15), QTime(14, 22, 59));
        QCOMPARE(BackupFileName(QStringLiteral("5CCF7F0A1B2C"), when, withDate, suffix), name);
    }

    // Quotes, semicolons and $(...) are accepted; of these rows, only the two containing a slash
    // are rejected.
    void suffixes_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("word") << "shelf" << true;
        QTest::newRow("quotes and blanks") << " a \"b\" 'c'; $(x) " << true;
        QTest::newRow("folder") << "../../etc/x" << false;
        QTest::newRow("slash") << "a/b" << false;
    }
    void suffixes()
    {
        QFETCH(QString, suffix);
        QFETCH(bool, allowed);
        QCOMPARE(BackupSuffixAllowed(suffix), allowed);
    }

    // The hex digits after "_MAC" are grouped in pairs joined by colons, with their case kept.
    // They end at "_" or ".", so "5CCF7" gives "5C:CF", the last unpaired digit being dropped. A
    // "_MAC" in the folder part does not count.
    void macFromName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("mac");
        QTest::newRow("plain") << "/x/Backup_MAC5CCF7F0A1B2C.bin" << "5C:CF:7F:0A:1B:2C";
        QTest::newRow("date and suffix with _") << "/x/Backup_20231115_1422_MAC5CCF7F0A1B2C_my_shelf.bin"
                                                << "5C:CF:7F:0A:1B:2C";
        QTest::newRow("no _MAC") << "/x/flash.bin" << "";
        QTest::newRow("small letters") << "/x/Backup_MAC5ccf7f0a1b2c.bin" << "5c:cf:7f:0a:1b:2c";
        QTest::newRow("odd length") << "/x/Backup_MAC5CCF7.bin" << "5C:CF";
        QTest::newRow("folder holds _MAC") << "/x_MACFF/Backup.bin" << "";
    }
    void macFromName()
    {
        QFETCH(QString, file);
        QFETCH(QString, mac);
        QCOMPARE(MacFromBackupFileName(file), mac);
    }

    void storedInputFiles()
    {
        TmxStorage storage;
        QTemporaryDir out;
        const QString temp = out.path() + QLatin1Char('/');
        // a build without the vendor's files names the first one it lacks
        storage.StoredItems().Add()->SetName(QStringLiteral("blank.bin"));
        // The storage holds only blank.bin, so the boot loader is the first file reported missing.
        QCOMPARE(WriteFlasherInputFiles(storage, temp),
                 QStringLiteral("The file \"boot_v1.7.bin\" is not part of this build of the program."));
    }

    void writeEraseReadAgainstTheStandIn()
    {
        const QString port = QStringLiteral("/dev/ttyUSB3");
        const QString d = FDir.path() + QLatin1Char('/');
        // Images of 3000, 200000 and 128 bytes, plus a 4096-byte blank of 0xFF, all placed in FDir
        // next to EspStandin's state.
        const TFlashSetFiles files{d + "boot.bin", d + "user1.bin", d + "init.bin", d + "blank.bin"};
        QVERIFY(writeFile(files.BootLoader, pattern(3000, 1)));
        QVERIFY(writeFile(files.Application, pattern(200000, 2)));
        QVERIFY(writeFile(files.InitData, pattern(128, 3)));
        QVERIFY(writeFile(files.Blank, QByteArray(4096, char(0xFF))));
        QString out;
        TRunResult r = runFlasher(WriteFlashCommand(port, "460800", TWriteMode::Full, files), &out);
        QVERIFY2(r.ExitCode == 0, qPrintable(out));
        const QByteArray flash = EspStandin::flashContents(port);
        QCOMPARE(flash.size(), EspStandin::kFlashSize);
        // the boot loader's header bytes 2-3 are the flash options the flasher puts in
        QCOMPARE(flash.mid(4, 3000 - 4), pattern(3000, 1).mid(4));
        QCOMPARE(flash.mid(0x1000, 200000), pattern(200000, 2));
        QCOMPARE(flash.mid(0x3FC000, 128), pattern(128, 3));
        // The same blank file is written at all three addresses.
        for (int at : {0x3FE000, 0x3FB000, 0x101000})
            QCOMPARE(flash.mid(at, 4096), QByteArray(4096, char(0xFF)));

        // read the whole flash back into a file with a blank and quotes in its name
        const QString backup = d + QStringLiteral("VELMO FIRMWARE BACKUPS \"1\".bin");
        // Reading back into a name that holds blanks and quotes checks that the path reaches the
        // flasher as one argument. The file must then equal the whole flash, header bytes
        // included.
        r = runFlasher(ReadFlashCommand(port, "460800", backup), &out);
        QCOMPARE(r.ExitCode, 0);
        QFile b(backup);
        QVERIFY(b.open(QIODevice::ReadOnly));
        QCOMPARE(b.readAll(), flash);

        // erase, then restore the backup at 0x0
        r = runFlasher(EraseFlashCommand(port));
        QCOMPARE(r.ExitCode, 0);
        QCOMPARE(EspStandin::flashContents(port), QByteArray(EspStandin::kFlashSize, char(0xFF)));
        // Restore needs no file set, only the backup. Because the backup already holds the header
        // bytes the earlier full write produced, the flash matches its pre-erase state exactly.
        r = runFlasher(WriteFlashCommand(port, "460800", TWriteMode::Restore, {}, backup), &out);
        QCOMPARE(r.ExitCode, 0);
        QCOMPARE(EspStandin::flashContents(port), flash);
    }

private:
    // A temporary directory that lives as long as the test object. It holds the images, the backup
    // and EspStandin's "flash" state directory.
    QTemporaryDir FDir;
};

// Creates the application object and runs the private slots in declaration order. The .moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstFlashCommands)
#include "tst_flashcommands.moc"
