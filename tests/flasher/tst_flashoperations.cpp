// The flash operations without a window, against the esptool.py stand-in: what they decide and
// what they report.
#include "AppVersion.h"
#include "BackupRecord.h"
#include "EspStandin.h"
#include "FlashOperations.h"
#include "FlasherRun.h"
#include "TestEnv.h"
#include "TestFiles.h"
#include "TestStep.h"
#include "mxStorage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>

using namespace TestFiles;

// Drives TFlashOperations with no window against the EspStandin program, which keeps a flash image
// per port and a log of its runs inside the temporary state folder. Each test builds one
// TFlashOperations on the shared FStorage and calls watch() to give it FIn as its inputs and to
// collect every signal into FSeen. It then starts an operation and waits with QTRY until the
// RunFinished count reaches the expected value. Backup and restore tests first pass through
// freshMac(), because those requests are refused until a check has named the module. Registering
// TFlashStatus as a metatype lets it serve as a QTest data column and be compared in lists.
Q_DECLARE_METATYPE(TFlashStatus)

namespace {

// Everything one TFlashOperations reported, filled by the lambdas in watch(). Console and Colors
// always grow together, so index i of one belongs to index i of the other;
// writeSaysWhatWasVerified relies on this to find the colour of a given line.
struct TSeen {
    QStringList Console;
    QList<QRgb> Colors;   // of each console line
    QStringList Ended;    // LongWorkEnded: "title|outcome"
    // Counts ServiceButtonsHidden signals, so 1 means the buttons were hidden once during the run.
    int ServiceButtonsHidden = 0;
    QList<TFlashStatus> Statuses;
    QList<bool> DriverButtons;
    // The text of every ShowMessage, whatever its kind; tests read "no box" as an empty list.
    QStringList Boxes;
    // Counts RunFinished; tests wait for 1, or for 2 when a check comes first and is not reset by
    // freshMac().
    int Finished = 0;
    // Only the kind of each RestoreRefused is kept; its text is ignored.
    QList<TRestoreRefusal> Refusals;
};

// QByteArray::toHex yields lowercase hex, so backup records are compared against the hash in that
// form.
QString sha256Of(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

}

// FState and FStorage live for the whole run and are filled once; FIn and FSeen are reset for each
// test.
class TstFlashOperations : public QObject
{
    Q_OBJECT

private slots:
    // Points EspStandin's state folder and run log into FState through environment variables,
    // before any operation can start a process.
    void initTestCase()
    {
        TestEnv::preferTestPrograms();
        qputenv(EspStandin::kStateDirVar, FState.filePath(QStringLiteral("flash")).toLocal8Bit());
        qputenv(EspStandin::kLogVar, FState.filePath(QStringLiteral("runs.log")).toLocal8Bit());
        const QString d = FState.path() + QLatin1Char('/');
        // randomBytes returns the same bytes for the same arguments, which later comparisons rely
        // on. The sizes reappear in the write's region lines: 3856 bytes at 0x00000000 and 128
        // bytes at 0x003fc000.
        QVERIFY(writeFile(d + "boot_v1.7.bin", randomBytes(3856, 1)));
        QVERIFY(writeFile(d + "esp_init_data_default_v08.bin", randomBytes(128, 2)));
        // 4096 bytes of 0xFF, the same size as three of the six regions that a write reports.
        QVERIFY(writeFile(d + "blank.bin", QByteArray(4096, char(0xFF))));
        QVERIFY(writeFile(d + "~DF38BH9B04E0G83F09794.TMP", randomBytes(20000, 3)));
        // Each of the four files becomes a stored item under its own file name, so operations can
        // find it in FStorage by that name.
        for (const char* name : {"boot_v1.7.bin", "esp_init_data_default_v08.bin", "blank.bin", "~DF38BH9B04E0G83F09794.TMP"}) {
            TmxStoredItem* item = FStorage.StoredItems().Add();
            item->SetName(QString::fromLatin1(name));
            item->LoadFromFile(d + QString::fromLatin1(name));
        }
        // These are the folders that init() uses as FIn.FwDir and FIn.TempDir.
        QDir().mkpath(d + "work/FW");
        QDir().mkpath(d + "tmp");
    }

    // Runs before every test function and before every data row.
    void init()
    {
        // With a delay of zero the flasher runs end at once; tests that need to catch a running
        // process raise the delay themselves.
        qputenv(EspStandin::kDelayVar, "0");
        // Clears the run log so that loggedRuns() counts only the runs of the current test.
        QFile::remove(FState.filePath(QStringLiteral("runs.log")));
        FIn = TFlashInputs();
        FIn.Port = QStringLiteral("/dev/ttyUSB20");
        FIn.Baud = QStringLiteral("460800");
        FIn.WorkDir = FState.path() + QStringLiteral("/work/");
        FIn.FwDir = FIn.WorkDir + QStringLiteral("FW/");
        FIn.TempDir = FState.path() + QStringLiteral("/tmp/");
        // Rewritten each time because stopEndsTheClaimOfWork enlarges it and backupNeedsAKnownMac
        // deletes it. Its 5000 bytes are the region written at 0x00001000.
        QVERIFY(writeFile(FIn.FwDir + QStringLiteral("user1.bin"), randomBytes(5000, 4)));
        // Every test starts with no backup folder. removeRecursively also returns true when the
        // folder does not exist yet.
        QVERIFY(QDir(backupFolder()).removeRecursively());
    }

    // Unlocked by the gesture (no marker): the buttons go after a check or an activation, and
    // stay after an erase.
    void serviceButtonsAfterEachRun_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("marker");
        QTest::addColumn<int>("hidden");
        // A check hides the buttons once unless the service marker is set; an erase leaves them
        // shown.
        QTest::newRow("check") << "check" << false << 1;
        QTest::newRow("check, marker") << "check" << true << 0;
        QTest::newRow("erase") << "erase" << false << 0;
        QTest::newRow("activate") << "activate" << false << 1;
    }
    // The buttons start out shown. Afterwards the hidden count and ServiceButtonsShown() must
    // agree: hidden == 0 means they are still shown.
    void serviceButtonsAfterEachRun()
    {
        QFETCH(QString, operation);
        QFETCH(bool, marker);
        QFETCH(int, hidden);
        FIn.ServiceMarker = marker;
        TFlashOperations ops(&FStorage);
        ops.SetServiceButtonsShown(true);
        TSeen& seen = watch(ops);
        // Records every gauge value, so last() is the value left when the run ended.
        QSignalSpy gauge(&ops, &TFlashOperations::GaugeChanged);
        if (operation == QLatin1String("check"))
            ops.CheckEsp();
        else if (operation == QLatin1String("erase"))
            ops.Erase();
        else
            ops.Activate();
        // The operation runs asynchronously; QTRY keeps the event loop turning until RunFinished
        // arrives, or fails after 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 20000);
        QCOMPARE(seen.ServiceButtonsHidden, hidden);
        QCOMPARE(ops.ServiceButtonsShown(), hidden == 0);
        // the gauge starts over at the end, so no "WRITE OK" follows an activation
        QCOMPARE(gauge.last().at(0).toInt(), 0);
        QVERIFY(!seen.Statuses.contains(TFlashStatus::WriteOk));
        // None of these runs may raise a message box, whatever the marker.
        QVERIFY(seen.Boxes.isEmpty());
    }

    void writeSucceedsFromTheRunsResult()
    {
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        // Write() only starts the run, and Running() is already true when it returns.
        ops.Write();
        QVERIFY(ops.Running());
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 20000);
        // Exactly two statuses are expected, with nothing between Writing and WriteOk.
        QCOMPARE(seen.Statuses, (QList<TFlashStatus>{TFlashStatus::Writing, TFlashStatus::WriteOk}));
        QCOMPARE(seen.Console.last(), QStringLiteral("FLASH uploaded successfully "));
        QCOMPARE(ops.LastFlasherError(), QString());
        // A write also fills in the module's identity; the MAC comes in the upper case of
        // EspStandin's text for this port.
        QCOMPARE(ops.Identity().MacAddr, EspStandin::macText(FIn.Port).toUpper());
    }

    void oneRunAtATime()
    {
        // A 100 ms delay keeps the check running while the six other requests arrive.
        qputenv(EspStandin::kDelayVar, "100");
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        ops.CheckEsp();
        // CheckEsp() returns before the process has started, so the test waits for a process id.
        QTRY_VERIFY(ops.ProcessId() > 0);
        const qint64 pid = ops.ProcessId();
        // Calls every request through a member pointer, CheckEsp included; a second check is
        // refused like the rest.
        for (auto request : {&TFlashOperations::Write, &TFlashOperations::Erase, &TFlashOperations::Activate,
                             &TFlashOperations::CreateBackup, &TFlashOperations::RestoreBackup, &TFlashOperations::CheckEsp})
            (ops.*request)();
        // Each refused request writes the same line once: six requests give six lines, and none of
        // them starts a process.
        QCOMPARE(seen.Console.count(QStringLiteral("A flasher operation is still running: wait until it ends, or press STOP.")), 6);
        QCOMPARE(ops.ProcessId(), pid);
        QVERIFY(seen.Boxes.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 20000);
        QCOMPARE(seen.Console.last(), QStringLiteral("Check completed successfully "));
        // Only the first check reached EspStandin.
        QCOMPARE(EspStandin::loggedRuns(FState.filePath(QStringLiteral("runs.log"))).size(), 1);
    }

    void stopIsSaidPlainly()
    {
        // A 300 ms delay leaves time to call Stop() while the check is still running.
        qputenv(EspStandin::kDelayVar, "300");
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        ops.CheckEsp();
        QTRY_VERIFY(ops.ProcessId() > 0);
        ops.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 10000);
        QCOMPARE(seen.Console.last(), QStringLiteral("Operation stopped by the user."));
        QCOMPARE(ops.LastFlasherError(), QStringLiteral("Operation stopped by the user."));
        // DriverButtonsChanged never carried true, so a stop does not offer the driver buttons.
        QVERIFY(!seen.DriverButtons.contains(true));
        QVERIFY(seen.Boxes.isEmpty());
    }

    // One console line per region with what the flasher said about it; only a write verified in
    // every region is "WRITE OK", a hash mismatch is a failure.
    void writeSaysWhatWasVerified_data()
    {
        // The flasher's major version, passed to EspStandin through kVersionVar.
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("lastRegion");   // the console line of the last region, 0x3FE000
        QTest::addColumn<QList<TFlashStatus>>("statuses");
        QTest::addColumn<QString>("end");          // the operation's last console line starts so
        QTest::addColumn<QString>("ended");        // the desktop's title
        const QList<TFlashStatus> ok = {TFlashStatus::Writing, TFlashStatus::WriteOk};
        const QList<TFlashStatus> notVerified = {TFlashStatus::Writing, TFlashStatus::WriteNotVerified};
        const QList<TFlashStatus> failed = {TFlashStatus::Writing};
        // Every case runs once with flasher 4 and once with flasher 5; the tag gives rows names
        // such as "verified 4.x".
        for (const char* v : {"4", "5"}) {
            const QByteArray tag = QByteArray(" ") + v + ".x";
            QTest::newRow("verified" + tag) << QByteArray(v) << "/dev/ttyUSB21" << "Written at 0x003fe000, 4096 bytes: verified" << ok
                                            << "FLASH uploaded successfully " << "WRITE OK";
            // The other five regions are verified, so the closing line reports 5 of 6 while the
            // status becomes WriteNotVerified.
            QTest::newRow("last region unchecked" + tag)
                << QByteArray(v) << "/dev/ttyNOVERIFY1" << "Written at 0x003fe000, 4096 bytes: not verified" << notVerified
                << "Written, but not verified: the flasher checked 5 of 6 regions." << "WRITE not verified";
            // A mismatch brings no status after Writing, and the closing line starts with the
            // error prefix.
            QTest::newRow("hash mismatch" + tag)
                << QByteArray(v) << "/dev/ttyHASHFAIL1" << "Written at 0x003fe000, 4096 bytes: hash mismatch, the flash does not hold the file"
                << failed << "ERROR! " << "WRITE failed";
        }
    }
    // Each row pairs a port with the result its last region is expected to have.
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
        // Unset right after the run so that later tests use EspStandin's default version.
        qunsetenv(EspStandin::kVersionVar);

        // the five regions before the last one, in the order the flasher wrote them (by address)
        QStringList regions;
        // Only the per-region lines are kept; they must be exactly six, and the first five never
        // vary between rows.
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
        // indexOf gives the first matching line; since Colors runs in parallel with Console, the
        // same index yields that line's colour.
        const QRgb lastColour = seen.Colors.at(seen.Console.indexOf(lastRegion));
        // Green for verified, Orange for not verified, LightRed for anything else, such as a hash
        // mismatch.
        QCOMPARE(lastColour, lastRegion.endsWith(QStringLiteral(": verified")) ? ConsoleColor::Green
                             : lastRegion.endsWith(QStringLiteral(": not verified")) ? ConsoleColor::Orange
                                                                                     : ConsoleColor::LightRed);
        QCOMPARE(seen.Statuses, statuses);
        // what the operation says at its end, and that nothing claims success otherwise
        const qsizetype at = seen.Console.indexOf(lastRegion);
        const QStringList after = seen.Console.mid(at + 1);
        // On failure the message shows every line after the region, joined with '|'.
        QVERIFY2(!after.isEmpty() && after.first().startsWith(end), qPrintable(after.join(u'|')));
        QCOMPARE(seen.Console.contains(QStringLiteral("FLASH uploaded successfully ")), ended == QLatin1String("WRITE OK"));
        // A write that is not verified still leaves LastFlasherError empty; only a failed write
        // sets it.
        QCOMPARE(ops.LastFlasherError().isEmpty(), ended != QLatin1String("WRITE failed"));
        QCOMPARE(seen.Ended.size(), 1);
        // The title is the part before '|' in the stored "title|outcome" text.
        QCOMPARE(seen.Ended.first().section(u'|', 0, 0), ended);
    }

    // The restore's one region is checked in the same way.
    void restoreSaysWhatWasVerified_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("end");
        // A restore writes one region, so an unchecked restore reports "0 of 1 regions".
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
        // The file sits in FState, outside the backup folder. Its name carries the MAC without
        // colons, in upper case, for example "5C:CF:7F:00:00:01" gives
        // Backup_MAC5CCF7F000001_r.bin.
        const QString backup = FState.filePath(QStringLiteral("Backup_MAC") + EspStandin::macText(port).remove(u':').toUpper()
                                               + QStringLiteral("_r.bin"));
        QVERIFY(writeFile(backup, randomBytes(EspStandin::kFlashSize, 7)));
        TFlashOperations ops(&FStorage);
        TFlashQuestions questions;
        // The restore asks which file to use; this answer always returns the prepared file without
        // showing a dialog.
        questions.RestoreFile = [backup](const QString&) { return backup; };
        ops.SetQuestions(questions);
        TSeen& seen = watch(ops);
        ops.RestoreBackup(); // arms it: a check must name the module first
        // The check finishes as the first RunFinished; the restore it makes possible ends as the
        // second.
        ops.CheckEsp();
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 30000);
        // Asked again after the check, the restore now starts writing.
        ops.RestoreBackup();
        QVERIFY(ops.Running());
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 2, 60000);
        // The single region starts at 0 and covers the whole 4194304-byte image.
        const QString line = QStringLiteral("Written at 0x00000000, 4194304 bytes: ") + region;
        const qsizetype at = seen.Console.indexOf(line);
        QVERIFY2(at >= 0, qPrintable(seen.Console.join(u'|')));
        QVERIFY2(seen.Console.value(at + 1).startsWith(end), qPrintable(seen.Console.join(u'|')));
        QCOMPARE(seen.Statuses.contains(TFlashStatus::WriteOk), region == QLatin1String("verified"));
        // The check produced no LongWorkEnded; only the restore did.
        QCOMPARE(seen.Ended.size(), 1);
        QVERIFY(seen.Ended.first().startsWith(QStringLiteral("Restore ")));
    }

    // After STOP the label no longer says that the flash is being written or read.
    void stopEndsTheClaimOfWork_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<TFlashStatus>("status");
        QTest::addColumn<QString>("ended");
        // A stopped write ends with WriteStopped and the title "WRITE stopped"; a stopped backup
        // uses ReadStopped instead.
        QTest::newRow("write") << "write" << TFlashStatus::WriteStopped << "WRITE stopped";
        QTest::newRow("backup") << "backup" << TFlashStatus::ReadStopped << "Backup stopped";
    }
    void stopEndsTheClaimOfWork()
    {
        QFETCH(QString, operation);
        QFETCH(TFlashStatus, status);
        QFETCH(QString, ended);
        // A 400000-byte file makes the write last long enough for Stop() to arrive while it runs.
        QVERIFY(writeFile(FIn.FwDir + QStringLiteral("user1.bin"), randomBytes(400000, 5)));
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        // A backup must first be armed and then enabled by a check, which runs with no delay. Its
        // statuses are cleared so that only the backup's statuses count.
        if (operation == QLatin1String("backup")) {
            ops.CreateBackup(); // arms it
            ops.CheckEsp();
            QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 30000);
            seen.Statuses.clear();
        }
        // The delay is raised only now, after the check, so the check does not slow down.
        qputenv(EspStandin::kDelayVar, "200");
        // One more RunFinished than this marks the end of the stopped run.
        const int before = seen.Finished;
        if (operation == QLatin1String("backup"))
            ops.CreateBackup();
        else
            ops.Write();
        QTRY_VERIFY_WITH_TIMEOUT(ops.ProcessId() > 0, 30000);
        // Stopping only after the first status makes sure the label has already claimed work, so
        // the test can see that claim replaced.
        QTRY_VERIFY_WITH_TIMEOUT(!seen.Statuses.isEmpty(), 30000);
        ops.Stop();
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, before + 1, 30000);
        QCOMPARE(seen.Statuses.last(), status);
        QVERIFY(seen.Console.contains(QStringLiteral("Operation stopped by the user.")));
        // Only a stopped write warns that the flash may be incomplete; a stopped read leaves the
        // flash untouched.
        QCOMPARE(seen.Console.contains(QStringLiteral("The module's flash may be incomplete: write it again before you use the module.")),
                 operation == QLatin1String("write"));
        QCOMPARE(seen.Ended.size(), 1);
        QCOMPARE(seen.Ended.first().section(u'|', 0, 0), ended);
    }

    void backupNeedsAKnownMac()
    {
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        // Refused at once with a box, since no check has named the module yet.
        ops.CreateBackup();
        QCOMPARE(seen.Boxes, QStringList{"You have start Check ESP first!"});
        ops.CheckEsp();
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 20000);
        QVERIFY(ops.BackupMacFresh());
        // a write that names no MAC (nothing to flash) loses it
        QFile::remove(FIn.FwDir + QStringLiteral("user1.bin"));
        ops.Write();
        // Checked right after Write() returns, without waiting: the MAC is already reset to "---".
        QCOMPARE(ops.Identity().MacAddr, QStringLiteral("---"));
        ops.CreateBackup();
        QCOMPARE(seen.Boxes.size(), 2);
        QCOMPARE(seen.Boxes.last(), QStringLiteral("You have start Check ESP first!"));
        // The refused backup chose no file and started no run.
        QCOMPARE(ops.BackupFile(), QString());
        QVERIFY(!ops.Running());
    }

    void missingPreparedImageFlashesNothing()
    {
        // Asks for the prepared firmware image, at a path in TempDir where no file exists.
        FIn.UseVelmoFirmware = true;
        FIn.PreparedImagePath = FIn.TempDir + QStringLiteral("prepared.bin");
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        ops.Write();
        // Write() refuses before starting anything, so there is no run to wait for and no box;
        // only a console error.
        QVERIFY(!ops.Running());
        QVERIFY(seen.Boxes.isEmpty());
        QVERIFY(seen.Console.last().startsWith(QStringLiteral("ERROR! No prepared Velmo WiFi firmware image")));
        // The refusal does not create the missing image either.
        QVERIFY(!QFile::exists(FIn.PreparedImagePath));
    }

    // A completed read becomes the backup and its record; the record describes the module and the
    // image as they are.
    void backupWritesImageAndRecord_data()
    {
        QTest::addColumn<QByteArray>("flasher");
        QTest::addColumn<QString>("flasherVersion");
        // The record must store the flasher version that EspStandin reports, which differs between
        // 4.x and 5.x.
        QTest::newRow("4.x") << QByteArray("4") << "v4.12.0";
        QTest::newRow("5.x") << QByteArray("5") << "v5.3.1";
    }
    void backupWritesImageAndRecord()
    {
        QFETCH(QByteArray, flasher);
        QFETCH(QString, flasherVersion);
        qputenv(EspStandin::kVersionVar, flasher);
        const QByteArray flash = randomBytes(EspStandin::kFlashSize, 7);
        // Gives the module on this port known contents, so the backup image can be compared with
        // them byte for byte.
        QVERIFY(EspStandin::setFlashContents(FIn.Port, flash));
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        QSignalSpy created(&ops, &TFlashOperations::BackupCreated);
        // freshMac arms the backup and runs the check; this second CreateBackup starts the read.
        TEST_STEP(freshMac(ops, &TFlashOperations::CreateBackup));
        ops.CreateBackup();
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 30000);
        qunsetenv(EspStandin::kVersionVar);
        QVERIFY2(seen.Boxes.isEmpty(), qPrintable(seen.Boxes.join('\n')));

        const QString mac = EspStandin::macText(FIn.Port).toUpper();
        // Backup_MAC plus the MAC without colons, for example Backup_MAC5CCF7F000001.bin for
        // 5C:CF:7F:00:00:01.
        const QString image = backupFolder() + QStringLiteral("/Backup_MAC") + QString(mac).remove(':') + QStringLiteral(".bin");
        QCOMPARE(ops.BackupFile(), image);
        QCOMPARE(readFile(image), flash);
        const QString recordPath = backupFolder() + QStringLiteral("/Backup_MAC") + QString(mac).remove(':') + QStringLiteral(".json");
        QCOMPARE(created.size(), 1);
        // BackupCreated is sent once, with the image path and then the record path.
        QCOMPARE(created.first(), (QVariantList{image, recordPath}));
        const TBackupRecord::TReadResult read = TBackupRecord::ReadFor(image);
        QCOMPARE(read.State, TBackupRecord::TReadState::Valid);
        const TBackupRecord& r = read.Record;
        QCOMPARE(r.Sha256, sha256Of(flash));
        QCOMPARE(r.FileSize, EspStandin::kFlashSize);
        QCOMPARE(r.MacAddr, mac);
        // Chip and features are copied from what the check found.
        QCOMPARE(r.Chip, ops.Identity().Chip);
        QVERIFY(r.Chip.startsWith(QStringLiteral("ESP8266")));
        QCOMPARE(r.Features, ops.Identity().Features);
        QCOMPARE(r.Crystal, QStringLiteral("26 MHz"));
        QCOMPARE(r.FlashSize, QStringLiteral("4MB"));
        QCOMPARE(r.Port, FIn.Port);
        QCOMPARE(r.ProgramVersion, AppVersion::Full());
        QCOMPARE(r.FlasherVersion, flasherVersion);
        // ISO 8601 with the offset, and made just now
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d([+-]\\d\\d:\\d\\d)$"))
                     .match(r.Created).hasMatch(),
                 qPrintable(r.Created));
        // Created must also parse back through CreatedAt() into a time within an hour of now.
        QVERIFY(qAbs(r.CreatedAt().secsTo(QDateTime::currentDateTime())) < 3600);
        // nothing else was left in the folder
        QCOMPARE(QDir(backupFolder()).entryList(QDir::Files), QStringList({QFileInfo(image).fileName(), QFileInfo(recordPath).fileName()}));
    }

    // A read that was stopped or failed leaves no image, no record and no temporary file; an
    // earlier backup of the same name stays as it was.
    void unfinishedBackupLeavesNothing_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("stopped") << "stop";
        // The "-serialfail" suffix on the port is the case whose expectations are an error line
        // and one box.
        QTest::newRow("adapter gone") << "serialfail";
    }
    void unfinishedBackupLeavesNothing()
    {
        QFETCH(QString, how);
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        // Gets the MAC first, because the earlier backup's name is built from it.
        TEST_STEP(freshMac(ops, &TFlashOperations::CreateBackup));
        const QString mac = ops.Identity().MacAddr;
        const QString earlier = backupFolder() + QStringLiteral("/Backup_MAC") + QString(mac).remove(':') + QStringLiteral(".bin");
        const QString earlierRecord = TBackupRecord::PathFor(earlier);
        QVERIFY(QDir().mkpath(backupFolder()));
        QVERIFY(writeFile(earlier, randomBytes(EspStandin::kFlashSize, 8)));
        // A minimal record; it only has to stay byte for byte as written.
        QVERIFY(writeFile(earlierRecord, "{\"format\": \"VelmoWiFiTools backup record\"}"));
        const QStringList before = QDir(backupFolder()).entryList(QDir::Files);

        if (how == QLatin1String("stop"))
            qputenv(EspStandin::kDelayVar, "300");
        else
            FIn.Port += QStringLiteral("-serialfail");
        ops.CreateBackup();
        // The backup's path is chosen before the read starts, and it is the same path as the
        // earlier backup.
        QCOMPARE(ops.BackupFile(), earlier);
        if (how == QLatin1String("stop")) {
            QTRY_VERIFY(ops.ProcessId() > 0);
            ops.Stop();
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 30000);
        // The folder lists the same files as before the attempt, and both earlier files keep their
        // bytes.
        QCOMPARE(QDir(backupFolder()).entryList(QDir::Files), before);
        QCOMPARE(readFile(earlier), randomBytes(EspStandin::kFlashSize, 8));
        QCOMPARE(readFile(earlierRecord), QByteArray("{\"format\": \"VelmoWiFiTools backup record\"}"));
        QVERIFY(!seen.Console.contains(QStringLiteral("Backup created in folder:")));
        if (how == QLatin1String("stop")) {
            QCOMPARE(seen.Console.last(), QStringLiteral("Operation stopped by the user."));
            QVERIFY(seen.Boxes.isEmpty());
        } else {
            QVERIFY(seen.Console.contains(QStringLiteral("ERROR! The backup could not be read, no backup was made.")));
            QCOMPARE(seen.Boxes.size(), 1);
        }
    }

    // Restore checks the file before it writes anything.
    void restoreChecks_data()
    {
        // For example -1 gives 4194303 bytes, 1 gives 4194305, -4096 gives 4190208, and 0 leaves
        // the whole image.
        QTest::addColumn<int>("sizeChange");     // bytes added to (or taken from) a whole 4 MB image
        QTest::addColumn<QString>("record");     // none, same, othermac, broken
        QTest::addColumn<bool>("changeByte");    // a byte changed after the record was made
        QTest::addColumn<bool>("otherMacName");  // the file name names another module
        QTest::addColumn<bool>("yesChanged");    // the answer to "the file has changed"
        QTest::addColumn<bool>("yesMac");        // the answer to the "different MAC" question
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("asked");      // questions, in order: "changed", "mac"
        QTest::addColumn<int>("refusal");        // -1: written
        // The refusal numbers are the TRestoreRefusal values as ints, so they fit in an int
        // column; -1 means the restore went ahead.
        const int none = -1, size = int(TRestoreRefusal::Size), sum = int(TRestoreRefusal::Checksum),
                  mac = int(TRestoreRefusal::Mac);
        //                                       size  record      change other  yesC   yesM   force  asked           refusal
        QTest::newRow("whole, no record")      << 0  << "none"     << false << false << false << false << false << ""        << none;
        QTest::newRow("whole, with record")    << 0  << "same"     << false << false << false << false << false << ""        << none;
        // A wrong size is refused before any question, even when every answer would be yes.
        QTest::newRow("short file")            << -1 << "none"     << false << false << true  << true  << false << ""        << size;
        QTest::newRow("long file")             << 1  << "same"     << false << false << true  << true  << false << ""        << size;
        QTest::newRow("short file, yes to all") << -4096 << "none" << false << true  << true  << true  << false << ""        << size;
        // Force lets a short file through without asking; the flash beyond the file stays as it
        // was.
        QTest::newRow("short file, forced")    << -4096 << "none"  << false << false << false << false << true  << ""        << none;
        // The record was made before the byte changed, so the hashes differ: the user is asked,
        // and No refuses with Checksum.
        QTest::newRow("changed byte, No")      << 0  << "same"     << true  << false << false << true  << false << "changed" << sum;
        QTest::newRow("changed byte, Yes")     << 0  << "same"     << true  << false << true  << false << false << "changed" << none;
        // Force skips the changed-file question; the "forced" row with another MAC shows that it
        // does not skip the MAC question.
        QTest::newRow("changed byte, forced")  << 0  << "same"     << true  << false << false << false << true  << ""        << none;
        // Truncated JSON leads to the same changed-file question, but its text says the record
        // cannot be used.
        QTest::newRow("broken record, No")     << 0  << "broken"   << false << false << false << true  << false << "changed" << sum;
        QTest::newRow("record of another MAC") << 0  << "othermac" << false << false << true  << false << false << "mac"     << mac;
        // The record's MAC matches the module, so a file name that names another MAC raises no
        // question.
        QTest::newRow("record MAC wins over name") << 0 << "same"  << false << true  << false << false << false << ""        << none;
        // With no record, only the file name can name the MAC, and here it names another module.
        QTest::newRow("no record, other name, No") << 0 << "none"  << false << true  << false << false << false << "mac"     << mac;
        QTest::newRow("forced, other MAC, No") << 0  << "othermac" << false << false << false << false << true  << "mac"     << mac;
    }
    void restoreChecks()
    {
        QFETCH(int, sizeChange);
        QFETCH(QString, record);
        QFETCH(bool, changeByte);
        QFETCH(bool, otherMacName);
        QFETCH(bool, yesChanged);
        QFETCH(bool, yesMac);
        QFETCH(bool, force);
        QFETCH(QString, asked);
        QFETCH(int, refusal);

        // The module's flash before the restore, so that refusals can be shown to have left it
        // untouched.
        const QByteArray before = randomBytes(EspStandin::kFlashSize, 11);
        QVERIFY(EspStandin::setFlashContents(FIn.Port, before));
        const QString mac = EspStandin::macText(FIn.Port).toUpper();
        // A fixed MAC for the "other name" rows; otherwise the module's own MAC without colons.
        const QString nameMac = otherMacName ? QStringLiteral("5CCF7F000001") : QString(mac).remove(':');
        QVERIFY(QDir().mkpath(backupFolder()));
        const QString file = backupFolder() + QStringLiteral("/Backup_20240101_0101_MAC") + nameMac + QStringLiteral(".bin");
        QByteArray image = randomBytes(EspStandin::kFlashSize, 12);
        if (record != QLatin1String("none")) {
            // The record describes the image as it is before any change below, so a later byte
            // flip or a size change no longer matches it.
            TBackupRecord r;
            r.MacAddr = record == QLatin1String("othermac") ? QStringLiteral("5C:CF:7F:00:00:02") : mac;
            r.FileSize = image.size();
            r.Sha256 = sha256Of(image);
            r.Created = QStringLiteral("2024-01-01T01:01:00+01:00");
            QCOMPARE(r.Write(TBackupRecord::PathFor(file)), QString());
            // Overwrites the good record with JSON cut off in the middle.
            if (record == QLatin1String("broken"))
                QVERIFY(writeFile(TBackupRecord::PathFor(file), "{\"format\": \"VelmoWiFiTools backup rec"));
        }
        if (changeByte)
            image[0x2345] = char(image[0x2345] ^ 0x01);
        if (sizeChange > 0)
            image += randomBytes(sizeChange, 13);
        else
            image.chop(-sizeChange);
        QVERIFY(writeFile(file, image));

        FIn.ForceRestore = force;
        QStringList questions;
        QString changedText;
        TFlashQuestions q;
        // Every answer is captured by reference, so the lambdas read the row's values and append
        // to questions while RestoreBackup() runs.
        q.RestoreFile = [&](const QString&) { return file; };
        q.ProceedWithChangedFile = [&](const QString& text) {
            questions << QStringLiteral("changed");
            changedText = text;
            return yesChanged;
        };
        // Returning false here, for a No, must lead to a Mac refusal.
        q.ProceedWithOtherMac = [&] {
            questions << QStringLiteral("mac");
            return yesMac;
        };
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        ops.SetQuestions(q);
        TEST_STEP(freshMac(ops, &TFlashOperations::RestoreBackup));
        // Counted after the check in freshMac, so any later run would show up as an increase.
        const int runsBefore = EspStandin::loggedRuns(FState.filePath(QStringLiteral("runs.log"))).size();
        ops.RestoreBackup();
        // Questions are asked synchronously inside RestoreBackup(), in order, and joined with ','.
        // An empty string means that no question was asked.
        QCOMPARE(questions.join(','), asked);
        if (asked.contains(QStringLiteral("changed")))
            QVERIFY2(changedText.contains(record == QLatin1String("broken") ? QStringLiteral("cannot be used")
                                                                           : QStringLiteral("has changed since the backup was made")),
                     qPrintable(changedText));

        if (refusal >= 0) {
            QVERIFY(!ops.Running());
            // Exactly one refusal, of the row's kind.
            QCOMPARE(seen.Refusals, QList<TRestoreRefusal>{TRestoreRefusal(refusal)});
            const QString line = seen.Console.last();
            QVERIFY2(line.startsWith(QStringLiteral("RESTORE refused: ")) && line.endsWith(QStringLiteral("Nothing was written.")),
                     qPrintable(line));
            if (refusal == int(TRestoreRefusal::Size)) {
                // both sizes are named, and a box says it too
                QVERIFY2(line.contains(QString::number(image.size())) && line.contains(QString::number(EspStandin::kFlashSize)),
                         qPrintable(line));
                QCOMPARE(seen.Boxes.size(), 1);
                QCOMPARE(seen.Boxes.last(), line);
            }
            // Waits briefly so that a process wrongly started could still write to the log before
            // the count is checked.
            QTest::qWait(50);
            QCOMPARE(EspStandin::loggedRuns(FState.filePath(QStringLiteral("runs.log"))).size(), runsBefore);
            QCOMPARE(EspStandin::flashContents(FIn.Port), before);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 30000);
        QVERIFY(seen.Refusals.isEmpty());
        QCOMPARE(seen.Console.last(), QStringLiteral("FLASH uploaded successfully "));
        // The "RESTORE forced: " line appears exactly when force is set.
        QCOMPARE(std::any_of(seen.Console.cbegin(), seen.Console.cend(),
                             [](const QString& l) { return l.startsWith(QStringLiteral("RESTORE forced: ")); }),
                 force);
        const QByteArray after = EspStandin::flashContents(FIn.Port);
        QCOMPARE(after.left(image.size()).mid(16), image.mid(16)); // the flasher sets the header's flash size
        // Bytes past the end of a short image keep their earlier contents.
        QCOMPARE(after.mid(image.size()), before.mid(image.size()));
    }

    // WRITE with "back up before": the backup holds the flash as it was before the write; no
    // complete backup, no write.
    void backupBeforeWrite_data()
    {
        QTest::addColumn<QString>("portSuffix");
        QTest::addColumn<bool>("written");
        // An empty suffix makes the backup succeed; "-serialfail" makes the read fail, so the
        // write must not happen.
        QTest::newRow("backup made") << "" << true;
        QTest::newRow("backup failed") << "-serialfail" << false;
    }
    void backupBeforeWrite()
    {
        QFETCH(QString, portSuffix);
        QFETCH(bool, written);
        FIn.Port += portSuffix;
        const QByteArray before = randomBytes(EspStandin::kFlashSize, 21);
        QVERIFY(EspStandin::setFlashContents(FIn.Port, before));
        FIn.BackupBeforeWrite = true;
        TFlashOperations ops(&FStorage);
        TSeen& seen = watch(ops);
        // Records whether the write button is enabled; its last value must be true after either
        // ending.
        QSignalSpy writeEnabled(&ops, &TFlashOperations::WriteEnabledChanged);
        ops.Write();
        QTRY_COMPARE_WITH_TIMEOUT(seen.Finished, 1, 30000);
        // The read and the write together send one RunFinished; the short wait checks that no
        // second one follows.
        QTest::qWait(50);
        QCOMPARE(seen.Finished, 1);
        QVERIFY(!ops.Running());
        QCOMPARE(writeEnabled.last().at(0).toBool(), true);

        const QList<QStringList> runs = EspStandin::loggedRuns(FState.filePath(QStringLiteral("runs.log")));
        // The first logged run is always the read, whichever row it is.
        QVERIFY(!runs.isEmpty() && runs.first().contains(QStringLiteral("read_flash")));
        const QStringList images = QDir(backupFolder()).entryList({QStringLiteral("*.bin")}, QDir::Files);
        if (!written) {
            // The only run was the failed read: the flash is unchanged and no image was kept.
            QCOMPARE(runs.size(), 1);
            QCOMPARE(EspStandin::flashContents(FIn.Port), before);
            QVERIFY(images.isEmpty());
            QVERIFY(seen.Console.contains(QStringLiteral("ERROR! The backup before the write failed: nothing was written.")));
            return;
        }
        QCOMPARE(runs.size(), 2);
        QVERIFY(runs.last().contains(QStringLiteral("write_flash")));
        QCOMPARE(images.size(), 1);
        // The name holds eight digits, then four digits, then twelve upper-case hex digits of the
        // MAC.
        QVERIFY2(QRegularExpression(QStringLiteral("^Backup_\\d{8}_\\d{4}_MAC[0-9A-F]{12}\\.bin$")).match(images.first()).hasMatch(),
                 qPrintable(images.first()));
        const QString image = backupFolder() + QLatin1Char('/') + images.first();
        // The image holds the flash as it was before the write.
        QCOMPARE(readFile(image), before);
        const TBackupRecord::TReadResult record = TBackupRecord::ReadFor(image);
        QCOMPARE(record.State, TBackupRecord::TReadState::Valid);
        QCOMPARE(record.Record.Sha256, sha256Of(before));
        QCOMPARE(record.Record.MacAddr, EspStandin::macText(FIn.Port).toUpper());
        // The write then placed user1.bin's 5000 bytes at 0x1000.
        QCOMPARE(EspStandin::flashContents(FIn.Port).mid(0x1000, 5000), readFile(FIn.FwDir + QStringLiteral("user1.bin")));
        QCOMPARE(seen.Console.last(), QStringLiteral("FLASH uploaded successfully "));
    }

private:
    // Inside the work folder; init() removes it before each test.
    QString backupFolder() const { return FIn.WorkDir + QStringLiteral("VELMO FIRMWARE BACKUPS"); }

    // A backup or restore request goes ahead only after a check that follows a first request.
    void freshMac(TFlashOperations& ops, void (TFlashOperations::*request)())
    {
        (ops.*request)();
        // The first request must be refused with this box; the check that follows enables the next
        // request.
        QCOMPARE(FSeen.Boxes, QStringList{"You have start Check ESP first!"});
        ops.CheckEsp();
        QTRY_COMPARE_WITH_TIMEOUT(FSeen.Finished, 1, 20000);
        // The check must have read the size of the module's flash.
        QCOMPARE(ops.Identity().FlashSize, QStringLiteral("4MB"));
        // Clears what the arming and the check left behind, so the caller counts boxes and
        // finished runs from zero.
        FSeen.Boxes.clear();
        FSeen.Finished = 0;
    }

    // Records what ops reports, in FSeen.
    TSeen& watch(TFlashOperations& ops)
    {
        // The provider returns FIn as it is at each call, so changes to FIn made after watch()
        // reach later requests.
        ops.SetInputProvider([this] { return FIn; });
        // A fresh TSeen for each test; the returned reference points into this member.
        FSeen = TSeen();
        // The third argument of ConsoleText is ignored here.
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
        connect(&ops, &TFlashOperations::RestoreRefused, this, [this](TRestoreRefusal k, const QString&) { FSeen.Refusals << k; });
        return FSeen;
    }

    // Holds EspStandin's state, its log, the source files, and the work and temporary folders.
    QTemporaryDir FState;
    TmxStorage FStorage;
    TFlashInputs FIn;
    TSeen FSeen;
};

// Q_OBJECT in a .cpp file needs its moc output included at the end of the file.
QTEST_MAIN(TstFlashOperations)
#include "tst_flashoperations.moc"
