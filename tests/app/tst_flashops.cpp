// WRITE, ERA, ACT, backup and restore in the real window, against the esptool.py stand-in, with
// the boot loader and RF init data the build carries and a synthetic built-in firmware image.
#include "BackupRecord.h"
#include "DvAppSettings.h"
#include "DvGauge.h"
#include "DesktopNotifier.h"
#include "DvRegistry.h"
#include "EspStandin.h"
#include "FlashOperations.h"
#include "FlasherRun.h"
#include "LogConsole.h"
#include "PortComboBox.h"
#include "PrivateSessionBus.h"
#include "RestoreDialog.h"
#include "StatusBarPanel.h"
#include "TestEnv.h"
#include "TestFiles.h"
#include "Unit1.h"
#include "WindowFixture.h"
#include "mxStorage.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QTest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <csignal>

using namespace TestFiles;

namespace {

// Makes deterministic filler bytes: byte i is seed*31 + i*13, cut to 8 bits. For seed 9, byte 20
// is 279 + 260 = 539, which wraps to 27. Different seeds give different contents, so images from
// separate tests are easy to tell apart.
QByteArray pattern(int size, int seed)
{
    // Uninitialized is enough because the loop below writes every byte.
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(seed * 31 + i * 13);
    return b;
}

// The box a backup or restore request raises when no fresh check names the module.
const QString kCheckFirst = QStringLiteral(" BŁĄD !: You have start Check ESP first!");
// What the restore's file dialog offers.
const QString kBackupFilter = QStringLiteral("Binary Files (*.bin *.BIN)");

}


// Each test gets a window from createForms() with a synthetic built-in image added to its storage.
// EspStandin keeps flash contents per port under FState/flash, so a test can read back what was
// written to a module. Boxes and dialogs are answered by FWin, whose defaults are reset in init().
class TstFlashOps : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TestEnv::preferTestPrograms();
        // EspStandin keeps each port's emulated flash in this folder; it lasts for the whole run,
        // so tests that reuse a port start from what an earlier test left unless they set the
        // contents.
        qputenv(EspStandin::kStateDirVar, FState.filePath(QStringLiteral("flash")).toLocal8Bit());
        qputenv(EspStandin::kLogVar, FState.filePath(QStringLiteral("runs.log")).toLocal8Bit());
        // A delay of 0 makes runs finish as fast as possible; tests that need a run in progress
        // raise it for a while.
        qputenv(EspStandin::kDelayVar, "0");
        // The maker's built-in image: a synthetic one of our own.
        const QString d = FState.path() + QLatin1Char('/');
        // Written before any window exists, because createForms() loads this file into every
        // window's storage with addItem, and FBuiltIn keeps the bytes for comparison in
        // eraseThenActivate.
        QVERIFY(writeFile(d + "~DF38BH9B04E0G83F09794.TMP", FBuiltIn = pattern(300000, 3)));
        // The desktop's notification service: a recorder on a bus of the test's own, in place
        // before the first window asks for the session bus.
        QVERIFY2(FBus.Start(), qPrintable(FBus.Error()));
        // Must be set before the first window connects to the session bus, or the window would
        // reach the desktop's real bus instead of the recorder.
        qputenv("DBUS_SESSION_BUS_ADDRESS", FBus.Address().toUtf8());
        // The recorder owns the notification service name on the private bus, so every
        // notification the window sends ends up in FRecorder.Calls.
        QVERIFY(FRecorder.Register(FBus.Connect(QStringLiteral("notification-service"))));
    }

    void init()
    {
        // loggedRuns() must count only this test's flasher calls; several tests compare its size
        // to 1 for "the check only".
        QFile::remove(FState.filePath(QStringLiteral("runs.log")));
        qputenv(EspStandin::kDelayVar, "0"); // a test that slowed the module and failed leaves it slow
        // Drains boxes and dialogs that an earlier failure may have left, so each test's
        // comparisons start empty.
        FWin.takeMessages();
        FWin.takeDialogs();
        // No is the default answer, so any unexpected question leads to the cautious outcome.
        // restore sets Yes only for the rows that need it.
        FWin.setAnswer(QMessageBox::No);
        // nullopt answers the suffix prompt as cancelled unless a test sets a text.
        FWin.setTextAnswer(std::nullopt);
        // An empty file answer stands for a cancelled file dialog.
        FWin.setFileAnswer(QString());
        createForms();
    }

    void cleanup()
    {
        FWin.destroy();
        // restore_dir is saved by a restore; removing it keeps each test's file dialog starting in
        // the default backup folder, which restore's first dialog comparison relies on.
        TDvRegistry::Default().DeleteValue(TDvAppSettings().MainAppRegKey(), QStringLiteral("restore_dir"));
        // Boxes that a test did not take by itself count as failures here.
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    // A build with no vendor folder writes the SDK's boot loader and RF init data it carries.
    void writeDeveloperBuild()
    {
        const QString port = QStringLiteral("/dev/ttyUSB4");
        TForm1* f = Form1;
        // Both items are read back from the window's storage through storedItem; an item that is
        // missing gives an empty array.
        const QByteArray boot = storedItem(QStringLiteral("boot_v1.7.bin"));
        const QByteArray init = storedItem(QStringLiteral("esp_init_data_default_v08.bin"));
        // SOURCE.md in the SDK folder lists a SHA-256 for each file the build carries.
        const QMap<QString, QByteArray> listed = sha256FromSourceList(QStringLiteral(SDK_DIR "/SOURCE.md"));
        // Only a build without a vendor folder has to carry the SDK files exactly as listed; with
        // a vendor folder the stored items may differ, and only the later flash comparisons apply.
        if (QByteArrayLiteral(VENDOR_DIR).isEmpty()) {
            QCOMPARE(sha256Hex(boot), listed.value(QStringLiteral("boot_v1.7.bin")));
            QCOMPARE(sha256Hex(init), listed.value(QStringLiteral("esp_init_data_default_v08.bin")));
        }
        const QByteArray user1 = pattern(250000, 4);
        QVERIFY(writeFile(f->FwDir + QStringLiteral("user1.bin"), user1));
        f->cbUploadPort->setEditText(port);
        CLICK_VISIBLE(f->btnStartUpload);
        // The write button is disabled at once on click, which is the busy state until the run
        // ends.
        QVERIFY(!f->btnStartUpload->isEnabled());
        TEST_STEP(waitForConsole(QStringLiteral("FLASH uploaded successfully ")));
        QVERIFY(f->btnStartUpload->isEnabled());
        QCOMPARE(f->lbStatusOK->text(), QStringLiteral("WRITE OK"));
        QVERIFY(!f->lbStatusOK->isHidden());
        // 100 is the gauge at the end of a successful write.
        QCOMPARE(f->DvGauge1->value(), 100);
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Writing FLASH from developer \"user1.bin\", please wait... ")), ConsoleColor::Cyan);
        const QByteArray flash = EspStandin::flashContents(port);
        // the flasher puts the flash options (dio, 4MB-c1, 40m) into the boot loader's bytes 2-3
        QCOMPARE(flash.mid(0, 2), boot.mid(0, 2));
        QCOMPARE(flash.mid(2, 2), QByteArray("\x02\x60", 2));
        QCOMPARE(flash.mid(4, boot.size() - 4), boot.mid(4));
        // user1.bin goes to 0x1000 and the RF init data to 0x3FC000, the same addresses that the
        // verified lines below name.
        QCOMPARE(flash.mid(0x1000, user1.size()), user1);
        QCOMPARE(flash.mid(0x3FC000, init.size()), init);
        // what the flasher verified, region by region
        for (const QString& region : {QStringLiteral("Written at 0x00000000, %1 bytes: verified").arg(boot.size()),
                                      QStringLiteral("Written at 0x00001000, 250000 bytes: verified"),
                                      QStringLiteral("Written at 0x003fc000, %1 bytes: verified").arg(init.size())})
            QCOMPARE(TWindowFixture::colourOfLine(f, region), ConsoleColor::Green);
        // Areas that no image covers stay erased (0xFF): one page above and one below the init
        // data, and 0x101000, well past the end of user1 at 0x1000 + 250000 = 0x3E090.
        for (int at : {0x3FE000, 0x3FB000, 0x101000})
            QCOMPARE(flash.mid(at, 4096), QByteArray(4096, char(0xFF)));
        // the identity the write's output carried
        QCOMPARE(f->lbMacAddr->text(), EspStandin::macText(port).toUpper());
        // A successful write raises no box at all.
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    void writeOnlyUser1()
    {
        QVERIFY(writeFile(Form1->FwDir + QStringLiteral("user1.bin"), pattern(5000, 5)));
        Form1->cbxOnlyUser1->setChecked(true);
        Form1->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB4"));
        CLICK_VISIBLE(Form1->btnStartUpload);
        TEST_STEP(waitForConsole(QStringLiteral("FLASH uploaded successfully ")));
        const QStringList args = loggedRuns().value(0);
        // With Only user1 ticked, the arguments after -z are just one address and file pair, so
        // neither the boot loader nor the init data is passed.
        QCOMPARE(args.mid(args.indexOf(QStringLiteral("-z")) + 1), (QStringList{"0x01000", Form1->FwDir + "user1.bin"}));
        QCOMPARE(Form1->lbStatusOK->text(), QStringLiteral("WRITE OK"));
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    void writeWithoutDeveloperBuild()
    {
        QFile::remove(Form1->FwDir + QStringLiteral("user1.bin"));
        CLICK_VISIBLE(Form1->btnStartUpload);
        // The whole console is compared, so the refusal must be the only output; it happens before
        // any flasher call.
        QCOMPARE(TWindowFixture::consoleText(Form1),
                 QStringLiteral("ERROR: Firmware file \"user1.bin\" not exist!\n"
                                "(use IMPORT button or Select checkbox \"Use Velmo WiFi Firmware\")\n"));
        QCOMPARE(TWindowFixture::colourOfLine(Form1, QStringLiteral("(use IMPORT")), ConsoleColor::Silver);
        QTest::qWait(100);
        // The wait gives a wrongly started run time to appear in the log before checking that none
        // was made.
        QVERIFY(loggedRuns().isEmpty());
        QCOMPARE(FWin.takeMessages(), QStringList());
        QVERIFY(Form1->btnStartUpload->isEnabled());
    }

    void writeWithoutVendorFiles()
    {
        QVERIFY(writeFile(Form1->FwDir + QStringLiteral("user1.bin"), pattern(5000, 5)));
        TmxStoredItems& items = Form1->mxStorage1->StoredItems();
        // Removing the boot loader from storage reproduces a build that lacks it. The refusal goes
        // to the console and also to one box, unlike the console-only errors of a check.
        items.Delete(items.IndexOf(Form1->mxStorage1->ItemByName(QStringLiteral("boot_v1.7.bin"))));
        CLICK_VISIBLE(Form1->btnStartUpload);
        QVERIFY(TWindowFixture::consoleText(Form1).contains(
            QStringLiteral("ERROR! The file \"boot_v1.7.bin\" is not part of this build of the program.")));
        QCOMPARE(FWin.takeMessages(),
                 QStringList{" BŁĄD !: The file \"boot_v1.7.bin\" is not part of this build of the program."});
        QVERIFY(Form1->btnStartUpload->isEnabled());
        QTest::qWait(100);
        QVERIFY(loggedRuns().isEmpty());
    }

    void writeWithEmptyBaudFails()
    {
        QVERIFY(writeFile(Form1->FwDir + QStringLiteral("user1.bin"), pattern(5000, 5)));
        Form1->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB4"));
        // An empty baud makes the flasher call fail; the failure is handled as a port or driver
        // problem, with the advice text and the three driver buttons.
        Form1->cbBaud->setEditText(QString());
        CLICK_VISIBLE(Form1->btnStartUpload);
        QTRY_VERIFY_WITH_TIMEOUT(Form1->btnStartUpload->isEnabled(), 20000);
        const QString text = TWindowFixture::consoleText(Form1);
        QVERIFY2(text.contains(QStringLiteral("\nERROR! ")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("You may not have the CH340, FT232 or another USB/RS232\n")));
        QVERIFY(!text.contains(QStringLiteral("FLASH uploaded successfully")));
        // After this failure the status label keeps the in-progress text; only success, stop or
        // non-verification change it in these tests.
        QCOMPARE(Form1->lbStatusOK->text(), QStringLiteral("writing flash..."));
        // QTRY because the buttons may be shown after the button is enabled again.
        QTRY_VERIFY(Form1->btnCH340Drv->isVisible() && Form1->btnFT232Drv->isVisible() && Form1->btnCP210xDrv->isVisible());
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    void stopDuringALongWrite()
    {
        // At a 40 ms delay, a 600000-byte image takes long enough that STOP arrives during the
        // write.
        qputenv(EspStandin::kDelayVar, "40");
        TForm1* f = Form1;
        QVERIFY(writeFile(f->FwDir + QStringLiteral("user1.bin"), pattern(600000, 6)));
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB14"));
        CLICK_VISIBLE(f->btnStartUpload);
        // A positive gauge means that writing has actually begun, so the stop interrupts a real
        // write and not the start-up.
        QTRY_VERIFY_WITH_TIMEOUT(TWindowFixture::consoleText(f).isEmpty() == false && f->DvGauge1->value() > 0, 20000);
        // Taken before STOP, while the process still exists, so kill(pid, 0) below can prove that
        // it ended.
        const qint64 pid = f->Flash->ProcessId();
        CLICK_VISIBLE(f->AdvGlowButton4);
        TEST_STEP(waitForConsole(QStringLiteral("Operation stopped by the user.")));
        // Reset straight after the stop so the rest of the test runs fast; init() resets it too in
        // case an assertion fails first.
        qputenv(EspStandin::kDelayVar, "0");
        QVERIFY(::kill(pid_t(pid), 0) != 0);
        QVERIFY(f->btnStartUpload->isEnabled());
        const QString text = TWindowFixture::consoleText(f);
        QVERIFY(!text.contains(QStringLiteral("FLASH uploaded successfully")));
        // a stop is no driver fault: no advice, no driver buttons, no box
        QVERIFY(!text.contains(QStringLiteral("You may not have")));
        QVERIFY(!text.contains(QStringLiteral("ERROR!")));
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Operation stopped by the user.")), ConsoleColor::Yellow);
        QTest::qWait(50);
        // The short wait above lets late handling finish before checking that no driver buttons
        // appeared.
        QVERIFY(f->btnCH340Drv->isHidden() && f->btnFT232Drv->isHidden() && f->btnCP210xDrv->isHidden());
        QCOMPARE(FWin.takeMessages(), QStringList());
        // the label no longer claims work: it says the write stopped and what that may have left
        QCOMPARE(f->lbStatusOK->text(), QStringLiteral("WRITE STOPPED"));
        QVERIFY(f->lbStatusOK->isVisible());
        QVERIFY(f->lbStatusOK->toolTip().contains(QStringLiteral("flash may be incomplete")));
        QVERIFY(text.contains(QStringLiteral("The module's flash may be incomplete: write it again before you use the module.")));
    }

    void stopDuringABackup()
    {
        TForm1* f = Form1;
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB15"));
        TRIGGER_VISIBLE(f->CREATEFirmwareBACKUP1);
        // The first request, made before any check, is refused with the check-first box and starts
        // nothing.
        QCOMPARE(FWin.takeMessages(), QStringList{kCheckFirst});
        TEST_STEP(check());
        // Raised only after the check, so the check itself runs at full speed and only the backup
        // read is slow.
        qputenv(EspStandin::kDelayVar, "40");
        TRIGGER_VISIBLE(f->CREATEFirmwareBACKUP1);
        // The label shows that the read has begun; ProcessId > 0 then confirms a live process for
        // STOP to end.
        QTRY_COMPARE_WITH_TIMEOUT(f->lbStatusOK->text(), QStringLiteral("reading flash..."), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(f->Flash->ProcessId() > 0, 20000);
        CLICK_VISIBLE(f->AdvGlowButton4);
        TEST_STEP(waitForConsole(QStringLiteral("Operation stopped by the user.")));
        qputenv(EspStandin::kDelayVar, "0");
        // A stopped read gets its own label and a tooltip saying no backup exists, and no backup
        // folder line is printed.
        QCOMPARE(f->lbStatusOK->text(), QStringLiteral("READ STOPPED"));
        QVERIFY(f->lbStatusOK->toolTip().contains(QStringLiteral("no backup was made")));
        QVERIFY(!TWindowFixture::consoleText(f).contains(QStringLiteral("Backup created in folder:")));
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    // A write flashed in full but not verified in every region is no "WRITE OK".
    void writeNotVerified()
    {
        TForm1* f = Form1;
        QVERIFY(writeFile(f->FwDir + QStringLiteral("user1.bin"), pattern(5000, 5)));
        // With this port EspStandin reports region 0x3fe000 as written but not verified, as the
        // expected console line below shows.
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyNOVERIFY4"));
        CLICK_VISIBLE(f->btnStartUpload);
        TEST_STEP(waitForConsole(QStringLiteral("Written, but not verified: ")));
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Written at 0x003fe000, 4096 bytes: not verified")),
                 ConsoleColor::Orange);
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Written, but not verified: ")), ConsoleColor::Orange);
        QVERIFY(!TWindowFixture::consoleText(f).contains(QStringLiteral("FLASH uploaded successfully")));
        // A single unverified region replaces WRITE OK with NOT VERIFIED, even though every region
        // was written.
        QCOMPARE(f->lbStatusOK->text(), QStringLiteral("NOT VERIFIED"));
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    // Long work that ends while the window is not the active one is told to the desktop; while
    // the user looks at the window nothing is sent.
    void endOfLongWorkOutOfSight_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("title");
        // Two rows with the window inactive: a successful write and one on a port with no chip,
        // each expected to send one notification with that title. An empty title means that none
        // is expected.
        QTest::newRow("away, written") << false << "/dev/ttyUSB16" << "WRITE OK";
        QTest::newRow("away, failed") << false << "/dev/ttyUSB16-nochip" << "WRITE failed";
        QTest::newRow("active") << true << "/dev/ttyUSB16" << "";
    }
    void endOfLongWorkOutOfSight()
    {
        QFETCH(bool, active);
        QFETCH(QString, port);
        QFETCH(QString, title);
        TForm1* f = Form1;
        // A second top-level window that can take the focus away from the main window.
        QWidget elsewhere;
        elsewhere.resize(100, 100);
        elsewhere.show();
        // The window that gets the focus decides the row: the main window itself for "active", the
        // other one otherwise.
        QWidget* focus = active ? static_cast<QWidget*>(f) : &elsewhere;
        focus->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(focus));
        QCOMPARE(f->isActiveWindow(), active);
        // Clears notifications from earlier rows or tests so that only this run's are counted.
        FRecorder.Calls.clear();

        QVERIFY(writeFile(f->FwDir + QStringLiteral("user1.bin"), pattern(5000, 5)));
        f->cbUploadPort->setEditText(port);
        CLICK_VISIBLE(f->btnStartUpload);
        // Starting the write must not move the focus, or the active and inactive cases would mix.
        QCOMPARE(f->isActiveWindow(), active);
        // Waits for both the end of the process and the re-enabled button, since the notification
        // follows the end of the run; the 60 s allow for the slow no-chip case.
        QTRY_VERIFY_WITH_TIMEOUT(!f->Flash->Running() && f->btnStartUpload->isEnabled(), 60000);
        // a last notification through the window's own connection: everything sent before it
        // has arrived once it has
        f->Notifier->Notify(QStringLiteral("end of test"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!FRecorder.Calls.isEmpty() && FRecorder.Calls.last().Summary == QStringLiteral("end of test"), 60000);
        QStringList titles;
        for (const TRecordedNotification& n : std::as_const(FRecorder.Calls))
            titles << n.Summary;
        // Drops the "end of test" marker itself, so only what the run sent is left for comparison.
        titles.removeLast();
        QCOMPARE(titles, title.isEmpty() ? QStringList() : QStringList{title});
        // AppName is checked only when the run sent something.
        if (!title.isEmpty())
            QCOMPARE(FRecorder.Calls.first().AppName, QStringLiteral("VELMO WiFi ESP Tools"));
        FWin.takeMessages();
    }

    void closingDuringARunEndsIt()
    {
        // The flasher ends, the settings are saved, and nothing of ours is left running.
        qputenv(EspStandin::kDelayVar, "40");
        TForm1* f = Form1;
        QVERIFY(writeFile(f->FwDir + QStringLiteral("user1.bin"), pattern(600000, 6)));
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB15"));
        CLICK_VISIBLE(f->btnStartUpload);
        QTRY_VERIFY_WITH_TIMEOUT(f->DvGauge1->value() > 0, 20000);
        const qint64 pid = f->Flash->ProcessId();
        QVERIFY(pid > 0);
        QVERIFY(::kill(pid_t(pid), 0) == 0);
        // Closing is emitted when the window closes; exactly one emission shows that the close
        // went through once while a run was in progress.
        QSignalSpy closing(f, &TForm1::Closing);
        QVERIFY(f->close());
        QCOMPARE(closing.count(), 1);
        qputenv(EspStandin::kDelayVar, "0");
        // The port typed for this run is saved on close, even though the run was cut short.
        QCOMPARE(TDvAppSettings().ReadRegINI(QStringLiteral("ComPort"), ""), QStringLiteral("/dev/ttyUSB15"));
        // Active() counts flasher runs still alive; it must drop to 0, and the process must be
        // gone, for "nothing left running".
        QTRY_COMPARE_WITH_TIMEOUT(TFlasherRun::Active(), 0, 10000);
        QVERIFY(!f->Flash->Running());
        QVERIFY(::kill(pid_t(pid), 0) != 0);
        QVERIFY(!TWindowFixture::consoleText(f).contains(QStringLiteral("FLASH uploaded successfully")));
    }

    void writeWithoutPreparedImageKeepsTheProgram()
    {
        // Ticked, but no version chosen from the catalogue: say what is missing, flash nothing.
        TForm1* f = Form1;
        // Ticking the box through a click, not setChecked, runs the same handlers a user would
        // trigger.
        CLICK_VISIBLE(f->cbxUseVelmoFirmware);
        QVERIFY(f->cbxUseVelmoFirmware->isChecked());
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB9"));
        // Watches for the window closing, so the test proves that a missing image gives a console
        // error while the program stays open.
        QSignalSpy closing(f, &TForm1::Closing);
        CLICK_VISIBLE(f->btnStartUpload);
        QTest::qWait(100);
        QCOMPARE(closing.count(), 0);
        QVERIFY(f->isVisible());
        QCOMPARE(FWin.takeMessages(), QStringList());
        QVERIFY(loggedRuns().isEmpty());
        QVERIFY(f->btnStartUpload->isEnabled());
        const QString text = TWindowFixture::consoleText(f);
        QVERIFY2(text.contains(QStringLiteral("No prepared Velmo WiFi firmware image")), qPrintable(text));
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("ERROR! No prepared")), ConsoleColor::LightRed);
    }

    void eraseThenActivate()
    {
        // unlocked by the marker file: both buttons stay after ERA and after ACT
        TEST_STEP(recreateWithServiceMarker());
        TForm1* f = Form1;
        const QString port = QStringLiteral("/dev/ttyUSB6");
        f->cbUploadPort->setEditText(port);
        f->ConsoleEcho = true;
        CLICK_VISIBLE(f->btnERA);
        // Clicking ERA turns ConsoleEcho off at once, before any output arrives.
        QVERIFY(!f->ConsoleEcho);
        TEST_STEP(waitForConsole(QStringLiteral("ERASE Chip ESP8266ex - succesfull ")));
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("ERASE Chip ESP8266ex, wait... ")), ConsoleColor::LightRed);
        // A successful erase leaves every byte of the emulated flash at 0xFF, kFlashSize bytes in
        // all.
        QCOMPARE(EspStandin::flashContents(port), QByteArray(EspStandin::kFlashSize, char(0xFF)));
        // ERA calls erase_flash with --chip esp8266 and the port, and no baud argument.
        QCOMPARE(loggedRuns().value(0), (QStringList{"--port", port, "--chip", "esp8266", "erase_flash"}));
        QVERIFY(f->btnACT->isVisible() && f->btnERA->isVisible());
        QCOMPARE(FWin.takeMessages(), QStringList());

        CLICK_VISIBLE(f->btnACT);
        TEST_STEP(waitForConsole(QStringLiteral("ACTIVATE Chip ESP8266ex - succesfull ")));
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("ACTIVATE Chip ESP8266ex, wait... ")), ConsoleColor::Yellow);
        // ACT writes the built-in image that initTestCase prepared to 0x1000.
        QCOMPARE(EspStandin::flashContents(port).mid(0x1000, FBuiltIn.size()), FBuiltIn);
        QVERIFY(f->btnACT->isVisible() && f->btnERA->isVisible());
        // The temporary copy that ACT writes to TempDir for the flasher is deleted once the run
        // ends.
        QVERIFY(!QFile::exists(f->TempDir + QStringLiteral("~DF38BH9B04E0G83F09794.TMP")));
        // the end of the run reset the gauge, so "WRITE OK" is not shown
        QCOMPARE(f->DvGauge1->value(), 0);
        QVERIFY(f->lbStatusOK->isHidden() || f->lbStatusOK->text() != QStringLiteral("WRITE OK"));
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    void failedEraseIsNoSuccess()
    {
        TEST_STEP(recreateWithServiceMarker());
        Form1->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB-missing"));
        // On a missing port the erase fails; the console says "failed" and one ERROR box names the
        // port, whereas a failed check only writes to the console.
        CLICK_VISIBLE(Form1->btnERA);
        TEST_STEP(waitForConsole(QStringLiteral("ERASE Chip ESP8266ex - failed ")));
        QVERIFY(!TWindowFixture::consoleText(Form1).contains(QStringLiteral("succesfull")));
        const QStringList boxes = FWin.takeMessages();
        // Exactly one box, so one failure is not reported twice.
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QStringLiteral("ERROR: ")), qPrintable(boxes.first()));
        QVERIFY(boxes.first().contains(QStringLiteral("/dev/ttyUSB-missing")));
    }

    void activationWithoutBuiltInImage()
    {
        TEST_STEP(recreateWithServiceMarker());
        TmxStoredItems& items = Form1->mxStorage1->StoredItems();
        // Deleting the built-in image from storage makes ACT stop before any flasher call, with
        // one box and the item's name in the console.
        items.Delete(items.IndexOf(Form1->mxStorage1->ItemByName(QStringLiteral("~DF38BH9B04E0G83F09794.TMP"))));
        CLICK_VISIBLE(Form1->btnACT);
        QCOMPARE(FWin.takeMessages(), QStringList{" BŁĄD !: Activation error - file not found"});
        QTest::qWait(100);
        QVERIFY(loggedRuns().isEmpty());
        QVERIFY(TWindowFixture::consoleText(Form1).contains(QStringLiteral("~DF38BH9B04E0G83F09794.TMP")));
        QVERIFY(Form1->btnStartUpload->isEnabled());
    }

    void backupNeedsAFreshMac()
    {
        const QString port = QStringLiteral("/dev/ttyUSB10");
        TForm1* f = Form1;
        f->cbUploadPort->setEditText(port);
        // a check before the request does not count
        TEST_STEP(check());
        TRIGGER_VISIBLE(f->CREATEFirmwareBACKUP1);
        QCOMPARE(FWin.takeMessages(), QStringList{kCheckFirst});
        // BackupArmed stays set after the refusal, so the next check that completes makes the MAC
        // fresh.
        QVERIFY(f->Flash->BackupArmed());

        TEST_STEP(check());
        QVERIFY(f->Flash->BackupMacFresh());
        // The suffix keeps its leading and trailing spaces; the expected file name below contains
        // them unchanged.
        FWin.setTextAnswer(QStringLiteral("  my shelf "));
        // Without the date option the name is just Backup_MAC, the MAC in capitals without colons,
        // then _ and the suffix.
        f->cbxAddDateTime->setChecked(false);
        TRIGGER_VISIBLE(f->CREATEFirmwareBACKUP1);
        // Both flags are cleared when the request is accepted, so a further backup needs another
        // check.
        QVERIFY(!f->Flash->BackupArmed() && !f->Flash->BackupMacFresh());
        QCOMPARE(FWin.takeDialogs(), QStringList{"text: Add your custom suffix|suffix:"});
        const QString mac = EspStandin::macText(port).toUpper().remove(QLatin1Char(':'));
        // For example, a MAC of 5C:CF:7F:00:00:01 would give "Backup_MAC5CCF7F000001_  my shelf
        // .bin" under WorkDir's backup folder.
        const QString expected = f->WorkDir + QStringLiteral("VELMO FIRMWARE BACKUPS/Backup_MAC") + mac + QStringLiteral("_  my shelf .bin");
        QCOMPARE(f->Flash->BackupFile(), expected);
        TEST_STEP(waitForConsole(QStringLiteral("Backup created in folder:")));
        QCOMPARE(readFile(expected), EspStandin::flashContents(port));
        // The console names the file and, on a later line, the quoted folder.
        QVERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("CREATE BACKUP - read FLASH and save to file:\n\"Backup_MAC")));
        QVERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("\"") + f->WorkDir + QStringLiteral("VELMO FIRMWARE BACKUPS/\"")));
        QCOMPARE(f->lbStatusOK->text(), QStringLiteral("READ OK"));
        // the next request needs a new check again
        TRIGGER_VISIBLE(f->CREATEFirmwareBACKUP1);
        QCOMPARE(FWin.takeMessages(), QStringList{kCheckFirst});
    }

    void backupAfterAWriteThatLostTheMac()
    {
        // A write that ends before the flasher prints the MAC leaves the identity at "---".
        TForm1* f = Form1;
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB10"));
        TRIGGER_VISIBLE(f->CREATEFirmwareBACKUP1);
        QCOMPARE(FWin.takeMessages(), QStringList{kCheckFirst});
        TEST_STEP(check());
        QVERIFY(f->Flash->BackupMacFresh());
        // Without user1.bin the write stops before any flasher call, and the MAC label falls back
        // to "---", which also ends the fresh-MAC state from the check.
        QFile::remove(f->FwDir + QStringLiteral("user1.bin"));
        CLICK_VISIBLE(f->btnStartUpload);
        QCOMPARE(f->lbMacAddr->text(), QStringLiteral("---"));
        TRIGGER_VISIBLE(f->CREATEFirmwareBACKUP1);
        QCOMPARE(FWin.takeMessages(), QStringList{kCheckFirst});
        QTest::qWait(100);
        // The refused backup starts no run, and no file named after "---" appears.
        QCOMPARE(loggedRuns().size(), 1); // the check only
        QVERIFY(!QFileInfo::exists(f->WorkDir + QStringLiteral("VELMO FIRMWARE BACKUPS/Backup_MAC---.bin")));
        // a new check makes it go ahead, named after the module
        TEST_STEP(check());
        TRIGGER_VISIBLE(f->CREATEFirmwareBACKUP1);
        // This prefix is the start of the MAC that EspStandin reports for this port.
        QVERIFY(f->Flash->BackupFile().contains(QStringLiteral("Backup_MAC5CCF7F")));
        TEST_STEP(waitForConsole(QStringLiteral("Backup created in folder:")));
    }

    void backupSuffixWithFolderIsRefused()
    {
        Form1->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB10"));
        TRIGGER_VISIBLE(Form1->CREATEFirmwareBACKUP1);
        QCOMPARE(FWin.takeMessages(), QStringList{kCheckFirst});
        TEST_STEP(check());
        // A suffix with a path separator is refused with a box that quotes "/"; nothing is read,
        // and nothing is written outside the backup folder.
        FWin.setTextAnswer(QStringLiteral("../../outside"));
        TRIGGER_VISIBLE(Form1->CREATEFirmwareBACKUP1);
        const QStringList boxes = FWin.takeMessages();
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes.first().startsWith(QStringLiteral(" BŁĄD !: ")));
        QVERIFY(boxes.first().contains(QStringLiteral("\"/\"")));
        QTest::qWait(100);
        QVERIFY(loggedRuns().size() == 1); // the check only
        QVERIFY(!QFileInfo::exists(Form1->WorkDir + QStringLiteral("outside.bin")));
    }

    void backupWithDateAndCancelledSuffix()
    {
        const QString port = QStringLiteral("/dev/ttyUSB11");
        Form1->cbUploadPort->setEditText(port);
        Form1->cbxAddDateTime->setChecked(true);
        TRIGGER_VISIBLE(Form1->CREATEFirmwareBACKUP1);
        TEST_STEP(check());
        // A cancelled suffix prompt still makes the backup, with no suffix in the name.
        FWin.setTextAnswer(std::nullopt);
        TRIGGER_VISIBLE(Form1->CREATEFirmwareBACKUP1);
        const QString name = QFileInfo(Form1->Flash->BackupFile()).fileName();
        // With the date option the name is Backup_, an 8-digit date, _, a 4-digit time, then _MAC
        // and 12 capital hex digits, for example Backup_20240101_0101_MAC5CCF7F000001.bin.
        QVERIFY2(QRegularExpression(QStringLiteral("^Backup_\\d{8}_\\d{4}_MAC[0-9A-F]{12}\\.bin$")).match(name).hasMatch(),
                 qPrintable(name));
        TEST_STEP(waitForConsole(QStringLiteral("Backup created in folder:")));
        QCOMPARE(FWin.takeDialogs().size(), 1);
        // The only box is the first request's refusal; the accepted request raised none.
        QCOMPARE(FWin.takeMessages(), QStringList{kCheckFirst}); // the first request's only
        QVERIFY(QFileInfo::exists(Form1->Flash->BackupFile()));
    }

    void failedBackupSaysSo()
    {
        Form1->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB12"));
        TRIGGER_VISIBLE(Form1->CREATEFirmwareBACKUP1);
        QCOMPARE(FWin.takeMessages(), QStringList{kCheckFirst});
        TEST_STEP(check());
        // The check was made on the -12 port; changing the port to a missing one afterwards makes
        // the read itself fail, with a console error and one ERROR box that names the new port.
        Form1->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB12-missing"));
        TRIGGER_VISIBLE(Form1->CREATEFirmwareBACKUP1);
        TEST_STEP(waitForConsole(QStringLiteral("ERROR! The backup could not be read, no backup was made.")));
        QVERIFY(!TWindowFixture::consoleText(Form1).contains(QStringLiteral("Backup created in folder:")));
        const QStringList boxes = FWin.takeMessages();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QStringLiteral("ERROR: ")), qPrintable(boxes.first()));
        QVERIFY(boxes.first().contains(QStringLiteral("/dev/ttyUSB12-missing")));
    }

    void restore_data()
    {
        QTest::addColumn<QString>("macPart");  // empty: the module's own MAC
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("written");
        // Columns: the name's MAC part, the answer given, whether the different-module question
        // must appear, and whether the flash is written. A name with no MAC and one with a
        // lower-case MAC are both treated as not matching the module and lead to the question.
        QTest::newRow("own module") << "" << true << false << true;
        QTest::newRow("other module, yes") << "_MAC5CCF7F000001" << true << true << true;
        QTest::newRow("other module, no") << "_MAC5CCF7F000001" << false << true << false;
        QTest::newRow("no MAC in the name") << "nomac" << true << true << true;
        QTest::newRow("small letters") << "lower" << false << true << false;
    }
    void restore()
    {
        QFETCH(QString, macPart);
        QFETCH(bool, yes);
        QFETCH(bool, asked);
        QFETCH(bool, written);
        const QString port = QStringLiteral("/dev/ttyUSB13");
        TForm1* f = Form1;
        f->cbUploadPort->setEditText(port);
        // Each row starts from the port's factory contents, so a refused restore can be told apart
        // from a written one.
        QVERIFY(EspStandin::setFlashContents(port, EspStandin::factoryFlash(port)));
        const QString mac = EspStandin::macText(port).toUpper().remove(QLatin1Char(':'));
        // The default name holds the module's own MAC in capitals; each other row replaces it as
        // set in the data table.
        QString name = QStringLiteral("Backup_20240101_0101_MAC") + mac + QStringLiteral("_x.bin");
        if (macPart == QStringLiteral("nomac"))
            name = QStringLiteral("flash-copy.bin");
        else if (macPart == QStringLiteral("lower"))
            name = QStringLiteral("Backup_MAC") + mac.toLower() + QStringLiteral(".bin");
        else if (!macPart.isEmpty())
            name = QStringLiteral("Backup") + macPart + QStringLiteral(".bin");
        // The file is picked from a folder outside the default backup folder, so the saved
        // restore_dir can be compared afterwards.
        QDir().mkpath(FState.filePath(QStringLiteral("backups")));
        const QString chosen = FState.filePath(QStringLiteral("backups/") + name);
        // A full-size image made with its own seed, so its bytes differ from what the flash held
        // before.
        const QByteArray content = pattern(int(EspStandin::kFlashSize), 9);
        QVERIFY(writeFile(chosen, content));
        FWin.setFileAnswer(chosen);

        // The first restore request is refused until a check has been done, as with backups.
        TRIGGER_VISIBLE(f->RESTOREFirmwareBACKUP1);
        QCOMPARE(FWin.takeMessages(), QStringList{kCheckFirst});
        TEST_STEP(check());
        // Only the answer to the different-module question depends on the row.
        FWin.setAnswer(yes ? QMessageBox::Yes : QMessageBox::No);
        TRIGGER_VISIBLE(f->RESTOREFirmwareBACKUP1);
        QCOMPARE(FWin.takeDialogs(), QStringList{QStringLiteral("file: ") + f->WorkDir
                                                 + QStringLiteral("VELMO FIRMWARE BACKUPS|") + kBackupFilter});
        // The folder of the chosen file, with a trailing slash, is saved as restore_dir before any
        // question is asked.
        QCOMPARE(TDvAppSettings().ReadRegINI(QStringLiteral("restore_dir"), ""), FState.filePath(QStringLiteral("backups/")));
        const QStringList boxes = FWin.takeMessages();
        // A question box appears only in the rows marked asked; for the own module the restore
        // starts without one.
        QCOMPARE(!boxes.isEmpty(), asked);
        if (asked) {
            QCOMPARE(boxes, QStringList{" PYTANIE: This backup file is intended for a different ESP module with "
                                        "different MAC address. Are you sure you want to proceed?  "});
        }
        // When the answer is No, nothing runs besides the check, and restore mode is left off.
        if (!written) {
            QTest::qWait(100);
            QCOMPARE(loggedRuns().size(), 1);
            QVERIFY(!f->Flash->RestoreMode());
            return;
        }
        TEST_STEP(waitForConsole(QStringLiteral("FLASH uploaded successfully ")));
        QVERIFY(TWindowFixture::consoleText(f).startsWith(QStringLiteral("RESTORE BACKUP - write FLASH from file:\n\"") + name
                                                   + QStringLiteral("\"\nplease wait... \n")));
        QVERIFY(!f->Flash->RestoreMode());
        const QStringList args = loggedRuns().last();
        // A restore writes the chosen file as it is, at address 0x0.
        QCOMPARE(args.mid(args.indexOf(QStringLiteral("write_flash"))), (QStringList{"write_flash", "0x0", chosen}));
        // The first 16 bytes are left out: this is the header area at address 0, where
        // writeDeveloperBuild shows that the flasher changes bytes 2-3.
        QCOMPARE(EspStandin::flashContents(port).mid(16), content.mid(16));
        // the next restore opens where this one came from
        TRIGGER_VISIBLE(f->RESTOREFirmwareBACKUP1);
        QCOMPARE(FWin.takeMessages(), QStringList{kCheckFirst});
        TEST_STEP(check());
        FWin.setFileAnswer(QString());
        // A cancelled file dialog ends the request; the dialog record shows that this time it
        // opened in the saved folder.
        TRIGGER_VISIBLE(f->RESTOREFirmwareBACKUP1);
        QCOMPARE(FWin.takeDialogs(),
                 QStringList{QStringLiteral("file: ") + FState.filePath(QStringLiteral("backups/|")) + kBackupFilter});
    }

    // The check box beside "Only user1": WRITE reads a dated backup with its record first.
    void backupBeforeWriteFromThePage()
    {
        const QString port = QStringLiteral("/dev/ttyUSB14");
        TForm1* f = Form1;
        // The known pattern in the flash before the write must be exactly what the automatic
        // backup contains.
        const QByteArray before = pattern(int(EspStandin::kFlashSize), 14);
        QVERIFY(EspStandin::setFlashContents(port, before));
        QVERIFY(writeFile(f->FwDir + QStringLiteral("user1.bin"), pattern(5000, 15)));
        // Same top edge: the check box sits on the same row as Only user1.
        QCOMPARE(f->cbxBackupBeforeWrite->geometry().top(), f->cbxOnlyUser1->geometry().top());
        QVERIFY(!f->cbxBackupBeforeWrite->isChecked());
        f->cbUploadPort->setEditText(port);
        const QString folder = f->WorkDir + QStringLiteral("VELMO FIRMWARE BACKUPS/");
        // WorkDir's backup folder is shared by all tests, so earlier backups are listed first and
        // subtracted below.
        const QStringList earlier = QDir(folder).entryList({QStringLiteral("Backup_*.bin")}, QDir::Files);
        CLICK_VISIBLE(f->cbxBackupBeforeWrite);
        CLICK_VISIBLE(f->btnStartUpload);
        TEST_STEP(waitForConsole(QStringLiteral("FLASH uploaded successfully ")));
        const QString console = TWindowFixture::consoleText(f);
        QVERIFY2(console.contains(QStringLiteral("Backup created in folder:")), qPrintable(console));
        QStringList images = QDir(folder).entryList({QStringLiteral("Backup_*.bin")}, QDir::Files);
        for (const QString& name : earlier)
            images.removeOne(name); // other tests' backups
        QCOMPARE(images.size(), 1);
        QCOMPARE(readFile(folder + images.first()), before);
        // The automatic backup also gets a record, and it reads back as Valid.
        QCOMPARE(TBackupRecord::ReadFor(folder + images.first()).State, TBackupRecord::TReadState::Valid);
        // After the backup, the write still goes ahead and puts the new user1 at 0x1000.
        QCOMPARE(EspStandin::flashContents(port).mid(0x1000, 5000), pattern(5000, 15));
        QVERIFY(f->btnStartUpload->isEnabled());
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    // A file changed since its backup: the question's default answer is No, and No writes nothing.
    void changedBackupAsksWithNoAsDefault()
    {
        const QString port = QStringLiteral("/dev/ttyUSB15");
        TForm1* f = Form1;
        f->cbUploadPort->setEditText(port);
        QVERIFY(EspStandin::setFlashContents(port, EspStandin::factoryFlash(port)));
        QDir().mkpath(FState.filePath(QStringLiteral("changed")));
        const QString file = FState.filePath(QStringLiteral("changed/Backup_MAC") + EspStandin::macText(port).toUpper().remove(':')
                                             + QStringLiteral(".bin"));
        QByteArray content = pattern(int(EspStandin::kFlashSize), 16);
        // The record describes the content before the change: its size, its SHA-256 and the
        // module's MAC, in capitals with colons.
        TBackupRecord record;
        record.MacAddr = EspStandin::macText(port).toUpper();
        record.FileSize = content.size();
        record.Sha256 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
        QCOMPARE(record.Write(TBackupRecord::PathFor(file)), QString());
        // Changing one byte after the record was written makes the file's hash differ from the
        // recorded one, which is what the question detects.
        content[100] = char(content[100] + 1);
        QVERIFY(writeFile(file, content));
        FWin.setFileAnswer(file);

        TRIGGER_VISIBLE(f->RESTOREFirmwareBACKUP1);
        QCOMPARE(FWin.takeMessages(), QStringList{kCheckFirst});
        TEST_STEP(check());
        TRIGGER_VISIBLE(f->RESTOREFirmwareBACKUP1);
        // Only one box is expected: the changed-file question, and no different-module question,
        // since the name holds the module's own MAC.
        QCOMPARE(FWin.messages().size(), 1);
        const TDvShownMessage question = FWin.messages().first();
        QCOMPARE(question.kind, TDvMessageKind::Question);
        // init() set No as FWin's answer, so this default and the given answer agree, and the
        // restore is refused.
        QCOMPARE(question.defaultButton, QMessageBox::No);
        QVERIFY2(question.text.contains(QStringLiteral("has changed since the backup was made")), qPrintable(question.text));
        FWin.takeMessages();
        QTest::qWait(50);
        QVERIFY(!f->Flash->Running());
        QCOMPARE(loggedRuns().size(), 1); // the check only
        QVERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("RESTORE refused: ")));
        // The flash keeps the factory contents it was given, so nothing was written.
        QCOMPARE(EspStandin::flashContents(port), EspStandin::factoryFlash(port));
    }

    // The restore dialog lists a folder's backups newest first and shows the selected one's record.
    void restoreDialogShowsRecords()
    {
        const QString folder = FState.filePath(QStringLiteral("listed"));
        QVERIFY(QDir().mkpath(folder));
        // Writes a five-byte file with a chosen modification time and, when a creation date is
        // given, a record next to it.
        auto backup = [&](const QString& name, const QString& created, const QDateTime& modified) {
            const QString path = folder + QLatin1Char('/') + name;
            QVERIFY(writeFile(path, "image"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
            // An empty date leaves the file without a record, like plain.BIN.
            if (created.isEmpty())
                return;
            TBackupRecord r;
            r.MacAddr = QStringLiteral("5C:CF:7F:0A:1B:2C");
            r.Chip = QStringLiteral("ESP8266EX");
            r.FileSize = 5;
            r.Sha256 = QString(64, QLatin1Char('a'));
            r.Created = created;
            QCOMPARE(r.Write(TBackupRecord::PathFor(path)), QString());
        };
        const QDateTime now = QDateTime::currentDateTime();
        // the record's date counts, not the file's (a copy changes that)
        TEST_STEP(backup(QStringLiteral("Backup_old_MAC5CCF7F0A1B2C.bin"), QStringLiteral("2020-05-01T10:00:00+02:00"), now));
        TEST_STEP(backup(QStringLiteral("Backup_new_MAC5CCF7F0A1B2C.bin"), QStringLiteral("2025-05-01T10:00:00+02:00"), now.addDays(-30)));
        // A file without a record is sorted by its modification time: 2023 falls between the two
        // record dates.
        TEST_STEP(backup(QStringLiteral("plain.BIN"), QString(), QDateTime(QDate(2023, 1, 1), QTime(12, 0))));
        // A .txt file does not match the filter and must be missing from the list.
        QVERIFY(writeFile(folder + QStringLiteral("/notes.txt"), "not a backup"));

        TfrmRestoreBackup dialog(folder, kBackupFilter);
        QStringList order;
        for (int i = 0; i < dialog.lbxBackups->count(); ++i)
            order << dialog.lbxBackups->item(i)->text().section(QLatin1Char(' '), 0, 0);
        // Newest first: the 2025 record, the 2023 file time, then the 2020 record, even though
        // that file's modification time is now.
        QCOMPARE(order, (QStringList{"Backup_new_MAC5CCF7F0A1B2C.bin", "plain.BIN", "Backup_old_MAC5CCF7F0A1B2C.bin"}));
        QCOMPARE(dialog.SelectedFile(), folder + QStringLiteral("/Backup_new_MAC5CCF7F0A1B2C.bin"));
        const QString shown = dialog.lbRecord->text();
        QVERIFY2(shown.contains(QStringLiteral("5C:CF:7F:0A:1B:2C")) && shown.contains(QStringLiteral("ESP8266EX"))
                     && shown.contains(QStringLiteral("2025-05-01")) && shown.contains(QStringLiteral("5 bytes")),
                 qPrintable(shown));
        // Selecting another row updates the record text and the selected file.
        dialog.lbxBackups->setCurrentRow(1);
        QCOMPARE(dialog.lbRecord->text(), QStringLiteral("no record"));
        QCOMPARE(dialog.SelectedFile(), folder + QStringLiteral("/plain.BIN"));

        // a file from elsewhere: its folder is listed with it selected
        const QString other = FState.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(other));
        QVERIFY(writeFile(other + QStringLiteral("/copy.bin"), "x"));
        FWin.setFileAnswer(other + QStringLiteral("/copy.bin"));
        dialog.show();
        CLICK_VISIBLE(dialog.btnOtherFile);
        // The file dialog opens in the folder being listed; after choosing a file from another
        // folder, the list holds only that folder's one backup, which is selected.
        QCOMPARE(FWin.takeDialogs(), QStringList{QStringLiteral("file: ") + folder + QLatin1Char('|') + kBackupFilter});
        QCOMPARE(dialog.lbxBackups->count(), 1);
        QCOMPARE(dialog.SelectedFile(), other + QStringLiteral("/copy.bin"));
        QCOMPARE(dialog.lbRecord->text(), QStringLiteral("no record"));
    }

private:
    // Builds the window for a test and brings it to the state the tests expect, on the flashing
    // tab with a known baud and the built-in image in its storage.
    void createForms()
    {
        FWin.create();
        Form1->PageControl->setCurrentIndex(1);
        // 460800 is set explicitly so that every flasher call uses the same baud, whatever a
        // previous session saved.
        Form1->cbBaud->setEditText(QStringLiteral("460800"));
        // The image file exists from initTestCase on, so every window gets a copy of it in its
        // storage.
        addItem(QStringLiteral("~DF38BH9B04E0G83F09794.TMP"));
    }

    // The bytes of one of the window's stored items.
    QByteArray storedItem(const QString& name)
    {
        TmxStoredItem* item = Form1->mxStorage1->ItemByName(name);
        if (!item)
            return QByteArray();
        // The item is saved to a file under FState, named after the item, and read back, because
        // reading it back is how the test sees the bytes it stores.
        const QString path = FState.filePath(QStringLiteral("item-") + name);
        item->SaveToFile(path);
        return readFile(path);
    }

    // The service marker beside the program unlocks ACT and ERA; it is read when the window is made.
    void recreateWithServiceMarker()
    {
        QFile marker(QCoreApplication::applicationDirPath() + QStringLiteral("/secure.txt"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("enable protection\n");
        marker.close();
        createForms();
        // Removed right after the window is made, so later windows start with ACT and ERA hidden.
        marker.remove();
        QVERIFY(Form1->btnACT->isVisible() && Form1->btnERA->isVisible());
    }

    void addItem(const QString& name)
    {
        // Adds a new item to the storage and loads it from the file of the same name in FState.
        TmxStoredItem* item = Form1->mxStorage1->StoredItems().Add();
        item->SetName(name);
        item->LoadFromFile(FState.filePath(name));
    }

    void waitForConsole(const QString& text)
    {
        // The console text is printed if the wait fails, and 30 s cover the slowest runs here.
        QTRY_VERIFY2_WITH_TIMEOUT(TWindowFixture::consoleText(Form1).contains(text), qPrintable(TWindowFixture::consoleText(Form1)), 30000);
        // Also waits for the process to end, because the text may appear before the run is over,
        // and a following click would then be refused as a second operation.
        QTRY_VERIFY(!Form1->Flash->Running());
    }

    // Runs Check ESP and waits until it has succeeded; the backup and restore tests use it to make
    // the module's MAC fresh.
    void check()
    {
        CLICK_VISIBLE(Form1->AdvGlowButton5);
        TEST_STEP(waitForConsole(QStringLiteral("Check completed successfully ")));
        // The re-enabled WiFi button marks the end of the busy state, so the next action is not
        // refused.
        QTRY_VERIFY(Form1->btnWiFiStart->isEnabled());
    }

    // Reads runs.log into one argument list per flasher call, in call order.
    QList<QStringList> loggedRuns() const
    {
        return EspStandin::loggedRuns(FState.filePath(QStringLiteral("runs.log")));
    }

    // Owns the window and records boxes and dialogs; its answers are reset in init().
    TWindowFixture FWin;
    // Holds the emulated flash, runs.log, the built-in image and the test's backup folders; it is
    // removed when the test object goes.
    QTemporaryDir FState;
    // The bytes of the built-in image, kept for comparison after ACT.
    QByteArray FBuiltIn;
    // A session bus of the test's own, started once; the window's notifications go over it.
    TPrivateSessionBus FBus;
    // Records every notification the window sends on the private bus; endOfLongWorkOutOfSight
    // reads and clears Calls.
    TNotificationRecorder FRecorder;
};

QTEST_MAIN(TstFlashOps)
#include "tst_flashops.moc"
