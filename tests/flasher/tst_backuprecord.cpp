// The backup record on its own: where it lives, how it keeps time, and which records it refuses.
#include "BackupRecord.h"
#include "TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

using namespace TestFiles;

// Qt Test runs each private slot as one test and feeds it the rows from the slot of the same name
// with the _data suffix. The tests cover TBackupRecord's path and timestamp helpers,
// FlashSizeBytes, reading records back, and BackupFileSha256.
class TstBackupRecord : public QObject
{
    Q_OBJECT

private slots:
    // The rows show that PathFor replaces only the text after the last dot, whatever its case, and
    // appends .json when there is no extension. An image already named .json gets a second suffix,
    // so the record never takes the image's own path.
    void recordPath_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("record");
        QTest::newRow("backup") << "/b/Backup_MAC5CCF7F0A1B2C.bin" << "/b/Backup_MAC5CCF7F0A1B2C.json";
        QTest::newRow("dots in the suffix") << "/b/Backup_MAC5CCF7F0A1B2C_v1.2.BIN" << "/b/Backup_MAC5CCF7F0A1B2C_v1.2.json";
        QTest::newRow("no extension") << "/b/flash" << "/b/flash.json";
        QTest::newRow("an image called .json") << "/b/odd.json" << "/b/odd.json.json";
    }
    void recordPath()
    {
        QFETCH(QString, image);
        QFETCH(QString, record);
        QCOMPARE(TBackupRecord::PathFor(image), record);
    }

    // The offset is always written, UTC included, and reads back as the same moment.
    void timestampKeepsTheOffset_data()
    {
        QTest::addColumn<int>("offsetSeconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTC") << 0 << "2026-12-13T08:05:09+00:00";
        QTest::newRow("east") << 3600 << "2026-12-13T08:05:09+01:00";
        // -(3 * 3600 + 1800) is -12600 seconds, which must print as -03:30 and not be rounded to
        // whole hours.
        QTest::newRow("west, half hours") << -(3 * 3600 + 1800) << "2026-12-13T08:05:09-03:30";
    }
    void timestampKeepsTheOffset()
    {
        QFETCH(int, offsetSeconds);
        QFETCH(QString, text);
        // The date is built with a fixed offset rather than local time, so the expected text does
        // not depend on the machine's time zone.
        const QDateTime when(QDate(2026, 12, 13), QTime(8, 5, 9), Qt::OffsetFromUTC, offsetSeconds);
        QCOMPARE(TBackupRecord::Timestamp(when), text);
        TBackupRecord r;
        r.Created = text;
        // QDateTime equality compares the moment, and the round trip must reproduce the offset
        // given above.
        QCOMPARE(r.CreatedAt(), when);
    }

    void flashSizes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes"); // -1: not a size
        // Sizes count in powers of two: 4MB is 0x400000, which is 4194304 bytes.
        QTest::newRow("4MB") << "4MB" << qint64(0x400000);
        QTest::newRow("16MB") << "16MB" << qint64(16 * 1024 * 1024);
        QTest::newRow("512KB") << "512KB" << qint64(512 * 1024);
        QTest::newRow("unknown") << "Unknown" << qint64(-1);
        QTest::newRow("no check yet") << "---" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
    }
    void flashSizes()
    {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        // value_or(-1) turns an empty optional into the -1 marker used in the rows, so the
        // "Unknown", "---" and empty rows all check that no size is returned.
        QCOMPARE(FlashSizeBytes(text).value_or(-1), bytes);
    }

    // A record written and read back is the same; a record that is there but unusable is Broken
    // with a reason, never taken as "no record".
    void readBack_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: the record as written
        QTest::addColumn<int>("state");
        QTest::newRow("written") << QByteArray() << int(TBackupRecordState::Valid);
        // Each broken row differs from a usable record in one way: JSON cut off mid-key, JSON
        // without the format field, no sha256, file_size given as a string despite a 64-character
        // checksum, or 100 KiB of spaces.
        QTest::newRow("cut off") << QByteArray("{\"format\": \"VelmoWiFiTools backup record\", \"sha") << int(TBackupRecordState::Broken);
        QTest::newRow("someone else's JSON") << QByteArray("{\"name\": 1}") << int(TBackupRecordState::Broken);
        QTest::newRow("no checksum") << QByteArray("{\"format\": \"VelmoWiFiTools backup record\", \"file_size\": 5}")
                                     << int(TBackupRecordState::Broken);
        QTest::newRow("size as text") << QByteArray("{\"format\": \"VelmoWiFiTools backup record\", \"file_size\": \"5\", \"sha256\": \"")
                                             + QByteArray(64, 'a') + "\"}"
                                      << int(TBackupRecordState::Broken);
        QTest::newRow("huge") << QByteArray(100 * 1024, ' ') << int(TBackupRecordState::Broken);
    }
    void readBack()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, state);
        QTemporaryDir dir;
        const QString image = dir.filePath(QStringLiteral("Backup_MAC5CCF7F0A1B2C.bin"));
        // With no file present, ReadFor reports Missing, which the rows must keep apart from
        // Broken.
        QCOMPARE(TBackupRecord::ReadFor(image).State, TBackupRecordState::Missing);
        TBackupRecord r;
        r.MacAddr = QStringLiteral("5C:CF:7F:0A:1B:2C");
        r.Chip = QStringLiteral("ESP8266EX");
        r.Features = QStringLiteral("WiFi");
        r.Crystal = QStringLiteral("26 MHz");
        r.FlashSize = QStringLiteral("4MB");
        // FileSize equals the 4MB flash size in bytes, so the record describes a full-chip image.
        r.FileSize = 0x400000;
        r.Sha256 = QString(64, QLatin1Char('0'));
        r.Created = QStringLiteral("2026-12-13T08:05:09+01:00");
        r.ProgramVersion = QStringLiteral("1.2.3.4");
        r.FlasherVersion = QStringLiteral("v4.12.0");
        r.Port = QStringLiteral("/dev/ttyUSB0");
        // Write returns an empty string on success and error text otherwise.
        QCOMPARE(r.Write(TBackupRecord::PathFor(image)), QString());
        // Broken rows overwrite the file Write produced with their own content before it is read
        // back.
        if (!content.isEmpty())
            QVERIFY(writeFile(TBackupRecord::PathFor(image), content));
        const TBackupRecordRead read = TBackupRecord::ReadFor(image);
        QCOMPARE(int(read.State), state);
        if (read.State == TBackupRecordState::Broken) {
            // The error has to name the record file, so a user can find the broken record.
            QVERIFY(read.Error.contains(QStringLiteral("Backup_MAC5CCF7F0A1B2C.json")));
            return;
        }
        const TBackupRecord& b = read.Record;
        // Comparing the text fields as two lists makes a failing check print every field at once.
        QCOMPARE(QStringList({b.MacAddr, b.Chip, b.Features, b.Crystal, b.FlashSize, b.Sha256, b.Created, b.ProgramVersion,
                              b.FlasherVersion, b.Port}),
                 QStringList({r.MacAddr, r.Chip, r.Features, r.Crystal, r.FlashSize, r.Sha256, r.Created, r.ProgramVersion,
                              r.FlasherVersion, r.Port}));
        QCOMPARE(b.FileSize, r.FileSize);
    }

    void checksumOfAFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("abc.bin"));
        QVERIFY(writeFile(path, "abc"));
        QCOMPARE(BackupFileSha256(path), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QString error;
        // A missing file yields an empty checksum and a non-empty error message through the
        // optional out parameter.
        QCOMPARE(BackupFileSha256(dir.filePath(QStringLiteral("gone.bin")), &error), QString());
        QVERIFY(!error.isEmpty());
    }
};

// QTEST_MAIN supplies main(), and the .moc include is needed because this Q_OBJECT class is
// declared in a .cpp file.
QTEST_MAIN(TstBackupRecord)
#include "tst_backuprecord.moc"
