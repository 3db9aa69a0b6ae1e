// The flash operations without a window, against the esptool.py stand-in: what they decide and
// what they report.
#include "EspStandin.h"
#include "FlashOperations.h"
#include "FlasherRun.h"
#include "TestEnv.h"
#include "TestFiles.h"
#include "mxStorage.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TestFiles;

Q_DECLARE_METATYPE(TFlashStatus)

namespace {

struct TSeen {
    QStringList Console;
    QList<QRgb> Colors;   // of each console line
    QStringList Ended;    // LongWorkEnded: "title|outcome"
    int ServiceButtonsHidden = 0;
    QList<TFlashStatus> Statuses;
    QList<bool> DriverButtons;
    QStringList Boxes;
    int Finished = 0;
};

}

class TstFlashOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestEnv::preferTestPrograms();
        qputenv(EspStandin::kStateDirVar, FState.filePath(QStringLiteral("flash")).toLocal8Bit());
        qputenv(EspStandin::kLogVar, FState.filePath(QStringLiteral("runs.log")).toLocal8Bit());
        const QString d = FState.path() + QLatin1Char('/');
        QVERIFY(writeFile(d + "boot_v1.7.bin", randomBytes(3856, 1)));
        QVERIFY(writeFile(d + "esp_init_data_default_v08.bin", randomBytes(128, 2)));
        QVERIFY(writeFile(d + "blank.bin", QByteArray(4096, char(0xFF))));
        QVERIFY(writeFile(d + "~DF38BH9B04E0G83F09794.TMP", randomBytes(20000, 3)));
        for (const char* name : {"boot_v1.7.bin", "esp_init_data_default_v08.bin", "blank.bin", "~DF38BH9B04E0G83F09794.TMP"}) {
            TmxStoredItem* item = FStorage.StoredItems().Add();
            item->SetName(QString::fromLatin1(name));
            item->LoadFromFile(d + QString::fromLatin1(name));
        }
        QDir().mkpath(d + "work/FW");
        QDir().mkpath(d + "tmp");
    }

    void init()
    {
        qputenv(EspStandin::kDelayVar, "0");
        QFile::remove(FState.filePath(QStringLiteral("runs.log")));
        FIn = TFlashInputs();
        FIn.Port = QStringLiteral("/dev/ttyUSB20");
        FIn.Baud = QStringLiteral("460800");
        FIn.WorkDir = FState.path() + QStringLiteral("/work/");
        FIn.FwDir = FIn.WorkDir + QStringLiteral("FW/");
        FIn.TempDir = FState.path() + QStringLiteral("/tmp/");
        QVERIFY(writeFile(FIn.FwDir + QStringLiteral("user1.bin"), randomBytes(5000, 4)));
    }

    // Unlocked by the gesture (no marker): the buttons go after a check or an activation, and
    // stay after an erase.
    void serviceButtonsAfterEachRun_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("marker");
        QTest::addColumn<int>("hidden");
        QTest::newRow("check") << "check" << false << 1;
        QTest::newRow("check, marker") << "check" << true << 0;
        QTest::newRow("erase") << "erase" << false << 0;
        QTest::newRow("activate") << "activate" << false << 1;
    }
    void serviceButtonsAfterEachRun()
    {
        QFETCH(QString, operation);
        QFETCH(bool, marker);
        QFETCH(int, hidden);
        FIn.ServiceMarker = marker;
        TFlashOperations ops(&FStorage);
        ops.SetServiceButtonsShown(true);
        TSeen& seen = watch(ops);
        QSignalSpy gauge(&ops, &TFlashOperations::GaugeChanged);
        if (operation == QLatin1String("check"))
            ops.CheckEsp();
        else if (operation == QLatin1String("erase"))
            ops.Erase();
        else
            ops.Activate();
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 20000);
        QCOMPARE(seen.ServiceButtonsHidden, hidden);
        QCOMPARE(ops.ServiceButtonsShown(), hidden == 0);
        // the gauge starts over at the end, so no "WRITE OK" follows an activation
        QCOMPARE(gauge.last().at(0).toInt(), 0);
        QVERIFY(!seen.Statuses.contains(TFlashStatus::WriteOk));
        QVERIFY(seen.Boxes.isEmpty());
    }

    void writeSucceedsFromTheRunsResult()
    {
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        ops.Write();
        QVERIFY(ops.Running());
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 20000);
        QCOMPARE(seen.Statuses, (QList<TFlashStatus>{TFlashStatus::Writing, TFlashStatus::WriteOk}));
        QCOMPARE(seen.Console.last(), QStringLiteral("FLASH uploaded successfully "));
        QCOMPARE(ops.LastFlasherError(), QString());
        QCOMPARE(ops.Identity().MacAddr, EspStandin::macText(FIn.Port).toUpper());
    }

    void oneRunAtATime()
    {
        qputenv(EspStandin::kDelayVar, "100");
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        ops.CheckEsp();
        QTRY_VERIFY(ops.ProcessId() > 0);
        const qint64 pid = ops.ProcessId();
        for (auto request : {&TFlashOperations::Write, &TFlashOperations::Erase, &TFlashOperations::Activate,
                             &TFlashOperations::CreateBackup, &TFlashOperations::RestoreBackup, &TFlashOperations::CheckEsp})
            (ops.*request)();
        QCOMPARE(seen.Console.count(QStringLiteral("A flasher operation is still running: wait until it ends, or press STOP.")), 6);
        QCOMPARE(ops.ProcessId(), pid);
        QVERIFY(seen.Boxes.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 20000);
        QCOMPARE(seen.Console.last(), QStringLiteral("Check completed successfully "));
        QCOMPARE(EspStandin::loggedRuns(FState.filePath(QStringLiteral("runs.log"))).size(), 1);
    }

    void stopIsSaidPlainly()
    {
        qputenv(EspStandin::kDelayVar, "300");
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        ops.CheckEsp();
        QTRY_VERIFY(ops.ProcessId() > 0);
        ops.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 10000);
        QCOMPARE(seen.Console.last(), QStringLiteral("Operation stopped by the user."));
        QCOMPARE(ops.LastFlasherError(), QStringLiteral("Operation stopped by the user."));
        QVERIFY(!seen.DriverButtons.contains(true));
        QVERIFY(seen.Boxes.isEmpty());
    }

    // One console line per region with what the flasher said about it; only a write verified in
    // every region is "WRITE OK", a hash mismatch is a failure.
    void writeSaysWhatWasVerified_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("lastRegion");   // the console line of the last region, 0x3FE000
        QTest::addColumn<QList<TFlashStatus>>("statuses");
        QTest::addColumn<QString>("end");          // the operation's last console line starts so
        QTest::addColumn<QString>("ended");        // the desktop's title
        const QList<TFlashStatus> ok = {TFlashStatus::Writing, TFlashStatus::WriteOk};
        const QList<TFlashStatus> notVerified = {TFlashStatus::Writing, TFlashStatus::WriteNotVerified};
        const QList<TFlashStatus> failed = {TFlashStatus::Writing};
        for (const char* v : {"4", "5"}) {
            const QByteArray tag = QByteArray(" ") + v + ".x";
            QTest::newRow("verified" + tag) << QByteArray(v) << "/dev/ttyUSB21" << "Written at 0x003fe000, 4096 bytes: verified" << ok
                                            << "FLASH uploaded successfully " << "WRITE OK";
            QTest::newRow("last region unchecked" + tag)
                << QByteArray(v) << "/dev/ttyNOVERIFY1" << "Written at 0x003fe000, 4096 bytes: not verified" << notVerified
                << "Written, but not verified: the flasher checked 5 of 6 regions." << "WRITE not verified";
            QTest::newRow("hash mismatch" + tag)
                << QByteArray(v) << "/dev/ttyHASHFAIL1" << "Written at 0x003fe000, 4096 bytes: hash mismatch, the flash does not hold the file"
                << failed << "ERROR! " << "WRITE failed";
        }
    }
    void writeSaysWhatWasVerified()
    {
        QFETCH(QByteArray, version);
        QFETCH(QString, port);
        QFETCH(QString, lastRegion);
        QFETCH(QList<TFlashStatus>, statuses);
        QFETCH(QString, end);
        QFETCH(QString, ended);
        qputenv(EspStandin::kVersionVar, version);
        FIn.Port = port;
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        ops.Write();
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 30000);
        qunsetenv(EspStandin::kVersionVar);

        // the five regions before the last one, in the order the flasher wrote them (by address)
        QStringList regions;
        for (const QString& line : std::as_const(seen.Console)) {
            if (line.startsWith(QStringLiteral("Written at ")))
                regions << line;
        }
        QCOMPARE(regions.mid(0, 5), (QStringList{"Written at 0x00000000, 3856 bytes: verified",
                                                 "Written at 0x00001000, 5000 bytes: verified",
                                                 "Written at 0x00101000, 4096 bytes: verified",
                                                 "Written at 0x003fb000, 4096 bytes: verified",
                                                 "Written at 0x003fc000, 128 bytes: verified"}));
        QCOMPARE(regions.value(5), lastRegion);
        QCOMPARE(regions.size(), 6);
        const QRgb lastColour = seen.Colors.at(seen.Console.indexOf(lastRegion));
        QCOMPARE(lastColour, lastRegion.endsWith(QStringLiteral(": verified")) ? ConsoleColor::Green
                             : lastRegion.endsWith(QStringLiteral(": not verified")) ? ConsoleColor::Orange
                                                                                     : ConsoleColor::LightRed);
        QCOMPARE(seen.Statuses, statuses);
        // what the operation says at its end, and that nothing claims success otherwise
        const qsizetype at = seen.Console.indexOf(lastRegion);
        const QStringList after = seen.Console.mid(at + 1);
        QVERIFY2(!after.isEmpty() && after.first().startsWith(end), qPrintable(after.join(u'|')));
        QCOMPARE(seen.Console.contains(QStringLiteral("FLASH uploaded successfully ")), ended == QLatin1String("WRITE OK"));
        QCOMPARE(ops.LastFlasherError().isEmpty(), ended != QLatin1String("WRITE failed"));
        QCOMPARE(seen.Ended.size(), 1);
        QCOMPARE(seen.Ended.first().section(u'|', 0, 0), ended);
    }

    // The restore's one region is checked in the same way.
    void restoreSaysWhatWasVerified_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("end");
        QTest::newRow("verified") << "/dev/ttyUSB22" << "verified" << "FLASH uploaded successfully ";
        QTest::newRow("unchecked") << "/dev/ttyNOVERIFY2" << "not verified"
                                   << "Written, but not verified: the flasher checked 0 of 1 regions.";
        QTest::newRow("hash mismatch") << "/dev/ttyHASHFAIL2" << "hash mismatch, the flash does not hold the file"
                                       << "ERROR! ";
    }
    void restoreSaysWhatWasVerified()
    {
        QFETCH(QString, port);
        QFETCH(QString, region);
        QFETCH(QString, end);
        FIn.Port = port;
        const QString backup = FState.filePath(QStringLiteral("Backup_MAC") + EspStandin::macText(port).remove(u':').toUpper()
                                               + QStringLiteral("_r.bin"));
        QVERIFY(writeFile(backup, randomBytes(EspStandin::kFlashSize, 7)));
        TFlashOperations ops(&FStorage);
        TFlashQuestions questions;
        questions.RestoreFile = [backup](const QString&) { return backup; };
        ops.SetQuestions(questions);
        TSeen& seen = watch(ops);
        ops.RestoreBackup(); // arms it: a check must name the module first
        ops.CheckEsp();
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 30000);
        ops.RestoreBackup();
        QVERIFY(ops.Running());
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 2, 60000);
        const QString line = QStringLiteral("Written at 0x00000000, 4194304 bytes: ") + region;
        const qsizetype at = seen.Console.indexOf(line);
        QVERIFY2(at >= 0, qPrintable(seen.Console.join(u'|')));
        QVERIFY2(seen.Console.value(at + 1).startsWith(end), qPrintable(seen.Console.join(u'|')));
        QCOMPARE(seen.Statuses.contains(TFlashStatus::WriteOk), region == QLatin1String("verified"));
        QCOMPARE(seen.Ended.size(), 1);
        QVERIFY(seen.Ended.first().startsWith(QStringLiteral("Restore ")));
    }

    // After STOP the label no longer says that the flash is being written or read.
    void stopEndsTheClaimOfWork_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<TFlashStatus>("status");
        QTest::addColumn<QString>("ended");
        QTest::newRow("write") << "write" << TFlashStatus::WriteStopped << "WRITE stopped";
        QTest::newRow("backup") << "backup" << TFlashStatus::ReadStopped << "Backup stopped";
    }
    void stopEndsTheClaimOfWork()
    {
        QFETCH(QString, operation);
        QFETCH(TFlashStatus, status);
        QFETCH(QString, ended);
        QVERIFY(writeFile(FIn.FwDir + QStringLiteral("user1.bin"), randomBytes(400000, 5)));
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        if (operation == QLatin1String("backup")) {
            ops.CreateBackup(); // arms it
            ops.CheckEsp();
            QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 30000);
            seen.Statuses.clear();
        }
        qputenv(EspStandin::kDelayVar, "200");
        const int before = seen.Finished;
        if (operation == QLatin1String("backup"))
            ops.CreateBackup();
        else
            ops.Write();
        QTRY_VERIFY_WITH_TIMEOUT(ops.ProcessId() > 0, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!seen.Statuses.isEmpty(), 30000);
        ops.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, before + 1, 30000);
        QCOMPARE(seen.Statuses.last(), status);
        QVERIFY(seen.Console.contains(QStringLiteral("Operation stopped by the user.")));
        QCOMPARE(seen.Console.contains(QStringLiteral("The module's flash may be incomplete: write it again before you use the module.")),
                 operation == QLatin1String("write"));
        QCOMPARE(seen.Ended.size(), 1);
        QCOMPARE(seen.Ended.first().section(u'|', 0, 0), ended);
    }

    void backupNeedsAKnownMac()
    {
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        ops.CreateBackup();
        QCOMPARE(seen.Boxes, QStringList{"You have start Check ESP first!"});
        ops.CheckEsp();
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 20000);
        QVERIFY(ops.BackupMacFresh());
        // a write that names no MAC (nothing to flash) loses it
        QFile::remove(FIn.FwDir + QStringLiteral("user1.bin"));
        ops.Write();
        QCOMPARE(ops.Identity().MacAddr, QStringLiteral("---"));
        ops.CreateBackup();
        QCOMPARE(seen.Boxes.size(), 2);
        QCOMPARE(seen.Boxes.last(), QStringLiteral("You have start Check ESP first!"));
        QCOMPARE(ops.BackupFile(), QString());
        QVERIFY(!ops.Running());
    }

    void missingPreparedImageFlashesNothing()
    {
        FIn.UseVelmoFirmware = true;
        FIn.PreparedImagePath = FIn.TempDir + QStringLiteral("prepared.bin");
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        ops.Write();
        QVERIFY(!ops.Running());
        QVERIFY(seen.Boxes.isEmpty());
        QVERIFY(seen.Console.last().startsWith(QStringLiteral("ERROR! No prepared Velmo WiFi firmware image")));
        QVERIFY(!QFile::exists(FIn.PreparedImagePath));
    }

private:
    // Records what ops reports, in FSeen.
    TSeen& watch(TFlashOperations& ops)
    {
        ops.SetInputProvider([this] { return FIn; });
        FSeen = TSeen();
        connect(&ops, &TFlashOperations::ConsoleText, this, [this](const QString& t, QRgb c, bool) {
            FSeen.Console << t;
            FSeen.Colors << c;
        });
        connect(&ops, &TFlashOperations::LongWorkEnded, this,
                [this](const QString& title, const QString& outcome) { FSeen.Ended << title + u'|' + outcome; });
        connect(&ops, &TFlashOperations::ServiceButtonsHidden, this, [this] { ++FSeen.ServiceButtonsHidden; });
        connect(&ops, &TFlashOperations::StatusChanged, this, [this](TFlashStatus s) { FSeen.Statuses << s; });
        connect(&ops, &TFlashOperations::DriverButtonsChanged, this, [this](bool b) { FSeen.DriverButtons << b; });
        connect(&ops, &TFlashOperations::ShowMessage, this, [this](const QString& t, TDvMessageKind) { FSeen.Boxes << t; });
        connect(&ops, &TFlashOperations::RunFinished, this, [this] { ++FSeen.Finished; });
        return FSeen;
    }

    QTemporaryDir FState;
    TmxStorage FStorage;
    TFlashInputs FIn;
    TSeen FSeen;
};

QTEST_MAIN(TstFlashOperations)
#include "tst_flashoperations.moc"
