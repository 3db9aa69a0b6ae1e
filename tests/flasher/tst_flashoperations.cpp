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

namespace {

struct TSeen {
    QStringList Console;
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
        connect(&ops, &TFlashOperations::ConsoleText, this, [this](const QString& t, QRgb, bool) { FSeen.Console << t; });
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
