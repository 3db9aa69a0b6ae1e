// "Check ESP" end to end in the real window, with the esptool.py stand-in as the flasher.
#include "MockSerialTestbed.h" // before Qt: it brings GLib's headers

#include "DvGauge.h"
#include "EspStandin.h"
#include "FlashOperations.h"
#include "LogConsole.h"
#include "PortComboBox.h"
#include "TerminalPeer.h"
#include "TestEnv.h"
#include "Unit1.h"
#include "WindowFixture.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

// The service marker beside the program unlocks ACT and ERA; it is read when the window is made.
TForm1* createWithServiceMarker(TWindowFixture& win)
{
    // Fails soft: when the marker cannot be written the caller gets nullptr, and
    // endOfRunKeepsServiceButtonsWithTheMarker stops at QVERIFY(f) instead of testing a locked
    // window.
    QFile marker(QCoreApplication::applicationDirPath() + QStringLiteral("/secure.txt"));
    if (!marker.open(QIODevice::WriteOnly))
        return nullptr;
    marker.write("enable protection\n");
    marker.close();
    // The marker must exist at this moment, because the window reads it only while it is being
    // made.
    TForm1* f = win.create();
    // Removed at once, so that windows made later by init() and other tests start without the
    // service buttons.
    marker.remove();
    // Index 1 is the tab that holds Check ESP, the port box and the info labels that the tests
    // read.
    f->PageControl->setCurrentIndex(1);
    return f;
}

// Uses isHidden, not isVisible: isHidden reports each button's own shown or hidden state whether
// or not its tab or parent is on screen, so the check does not depend on which page is current.
bool driverButtonsShown(const TForm1* f)
{
    return !f->btnCH340Drv->isHidden() && !f->btnFT232Drv->isHidden() && !f->btnCP210xDrv->isHidden();
}

// The Python hint counts as shown only when both the logo image and its label are shown; one
// without the other reads as hidden.
bool pythonLinkShown(const TForm1* f)
{
    return !f->imgPythonInstall->isHidden() && !f->lbPythonInstall->isHidden();
}

}

class TstCheckEsp : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first window. The EspStandin variables stay set for the whole run,
    // while PATH is saved here so that init() can put it back.
    void initTestCase()
    {
        TestEnv::preferTestPrograms();
        // missingFlasher empties PATH, so a copy taken before any test changes it is what each
        // init() restores.
        FPath = qgetenv("PATH");
        qputenv(EspStandin::kStateDirVar, FState.path().toLocal8Bit());
        qputenv(EspStandin::kLogVar, FState.filePath(QStringLiteral("runs.log")).toLocal8Bit());
    }

    // Order matters: PATH and the delay must be reset before the window starts any run, and the
    // old log must go so loggedRuns() counts only this test's calls.
    void init()
    {
        qputenv("PATH", FPath);
        qunsetenv(EspStandin::kDelayVar);
        // Without this, a test such as hostilePortTextRunsNothing, which waits for a non-empty
        // log, could be satisfied by an earlier test's runs.
        QFile::remove(FState.filePath(QStringLiteral("runs.log")));
        // Throws away boxes left from earlier, so cleanup's empty comparison only covers this
        // test.
        FWin.takeMessages();
        FWin.create()->PageControl->setCurrentIndex(1);
    }

    // Destroying the window first means that any box raised while it shuts down is also counted by
    // the comparison that follows.
    void cleanup()
    {
        FWin.destroy();
        // A check, its errors and its stop are told in the console, never in a box.
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    void healthyModule()
    {
        const QString port = QStringLiteral("/dev/ttyUSB7");
        // A 20 ms delay in EspStandin keeps the run alive long enough to see the busy state (WiFi
        // button disabled, progress bar shown) before it ends.
        qputenv(EspStandin::kDelayVar, "20");
        TForm1* f = Form1;
        f->cbUploadPort->setEditText(port);
        // A line written before the click proves that the check clears the console: "old line"
        // must be missing from consoleLines below.
        f->DisplayColoredText(QStringLiteral("old line"), ConsoleColor::White, true);
        CLICK_VISIBLE(f->AdvGlowButton5);
        // QTRY is needed because the run starts asynchronously; the disabled WiFi button is the
        // window's busy marker.
        QTRY_VERIFY(!f->btnWiFiStart->isEnabled());
        QVERIFY(!f->pbar->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(TWindowFixture::consoleText(f).contains(QStringLiteral("Check completed successfully ")), 20000);
        QVERIFY(f->btnWiFiStart->isEnabled());
        QVERIFY(f->pbar->isHidden());
        QCOMPARE(f->lbChip->text(), QStringLiteral("ESP8266EX"));
        QCOMPARE(f->lbFeatures->text(), QStringLiteral("WiFi"));
        // The tooltip keeps the padding spaces around the feature list, while the label text is
        // trimmed.
        QCOMPARE(f->lbFeatures->toolTip(), QStringLiteral(" WiFi "));
        QCOMPARE(f->lbCrystal->text(), QStringLiteral("26 MHz"));
        QCOMPARE(f->lbFlashSize->text(), QStringLiteral("4MB"));
        // The MAC comes from EspStandin's output for this port, shown in upper case.
        QCOMPARE(f->lbMacAddr->text(), EspStandin::macText(port).toUpper());
        QCOMPARE(f->GroupBox5->title(), QStringLiteral(" ESP Info on serial port: /dev/ttyUSB7 "));
        // the console was cleared; the check's own lines only, in their colours
        QCOMPARE(TWindowFixture::consoleLines(f),
                 (QStringList{"Checking the microcontroller on port /dev/ttyUSB7, wait... ", "Check completed successfully ", ""}));
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Checking")), ConsoleColor::Cyan);
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Check completed")), ConsoleColor::Green);
        QCOMPARE(f->Flash->LastFlasherError(), QString());
        // Exactly one flasher call, at 460800 baud, with the typed port passed as its own argument
        // after --port.
        QCOMPARE(loggedRuns(), (QList<QStringList>{{"--port", port, "-b", "460800", "flash_id"}}));
    }

    void rawOutputIsEchoedInGrey()
    {
        TForm1* f = Form1;
        // With ConsoleEcho on, the flasher's raw output also goes into the console, in grey, among
        // the window's own coloured lines.
        f->ConsoleEcho = true;
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB8"));
        CLICK_VISIBLE(f->AdvGlowButton5);
        QTRY_VERIFY_WITH_TIMEOUT(TWindowFixture::consoleText(f).contains(QStringLiteral("Check completed successfully ")), 20000);
        QVERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("Chip is ESP8266EX")));
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Chip is")), ConsoleColor::Grey);
    }

    void emptyPortLeavesThePortToTheFlasher()
    {
        Form1->cbUploadPort->setEditText(QString());
        CLICK_VISIBLE(Form1->AdvGlowButton5);
        QTRY_VERIFY_WITH_TIMEOUT(TWindowFixture::consoleText(Form1).contains(QStringLiteral("Check completed")), 20000);
        // With an empty port box, neither --port nor -b is passed: the call is flash_id alone, and
        // the flasher picks the port itself.
        QCOMPARE(loggedRuns(), (QList<QStringList>{{"flash_id"}}));
        // The group title then names EspStandin::defaultPort(), the port the run reports, not the
        // empty text of the box.
        QCOMPARE(Form1->GroupBox5->title(), QStringLiteral(" ESP Info on serial port: ") + EspStandin::defaultPort() + QStringLiteral(" "));
    }

    void missingFlasher()
    {
        QTemporaryDir empty;
        // An empty temporary folder as PATH means that no flasher program can be found. init()
        // restores PATH for the next test.
        qputenv("PATH", empty.path().toLocal8Bit());
        TForm1* f = Form1;
        // driver buttons on show before: a missing flasher is no driver fault and hides them
        TRIGGER_VISIBLE(f->Downloaddrivers1);
        QVERIFY(driverButtonsShown(f));
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB0"));
        CLICK_VISIBLE(f->AdvGlowButton5);
        // The Python hint appearing is the sign that the failed launch has been handled; the
        // driver buttons must be gone by then.
        QTRY_VERIFY_WITH_TIMEOUT(pythonLinkShown(f), 20000);
        QVERIFY(!driverButtonsShown(f));
        QTRY_VERIFY(f->btnWiFiStart->isEnabled());
        const QString text = TWindowFixture::consoleText(f);
        // The blank lines on both sides are part of the expected text, so changing the spacing of
        // this message fails the test.
        QVERIFY(text.contains(QStringLiteral("\n\nERROR! Python or esptool.py not installed!\n\n")));
        QVERIFY(text.contains(QStringLiteral("Click blue/yellow python logo and install \"ALL in ONE\"\n"
                                             "You need about 160 MB free disk space for python & esptool\n")));
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("ERROR! Python")), ConsoleColor::LightRed);
        QVERIFY(!text.contains(QStringLiteral("Check completed")));
    }

    void missingPort()
    {
        TForm1* f = Form1;
        // the Python link on show before: a missing port is no Python fault and hides it
        TRIGGER_VISIBLE(f->DownloadPython1);
        QVERIFY(pythonLinkShown(f));
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB-missing"));
        CLICK_VISIBLE(f->AdvGlowButton5);
        // The reverse of missingFlasher: an unopenable port shows the driver buttons and hides the
        // Python hint that the menu action had shown.
        QTRY_VERIFY_WITH_TIMEOUT(driverButtonsShown(f), 20000);
        QVERIFY(!pythonLinkShown(f));
        const QString text = TWindowFixture::consoleText(f);
        QVERIFY2(text.contains(QStringLiteral("\nERROR! Could not open /dev/ttyUSB-missing, the port is busy or doesn't exist.")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("You may not have the CH340, FT232, CP210x or another USB/RS232\n"
                                             "adapter driver installed. Click the right button in the upper\n"
                                             "right corner to download and install\nthe correct drivers for your chip.\n")));
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("ERROR! ")), ConsoleColor::LightRed);
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("You may not")), ConsoleColor::Pink);
        QVERIFY(!text.contains(QStringLiteral("Check completed")));
    }

    void serialException()
    {
        TForm1* f = Form1;
        // This port name makes EspStandin report a serial exception. The window shows the driver
        // advice and keeps the error text in LastFlasherError.
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB-serialfail"));
        TRIGGER_VISIBLE(f->DownloadPython1);
        QVERIFY(pythonLinkShown(f));
        CLICK_VISIBLE(f->AdvGlowButton5);
        QTRY_VERIFY_WITH_TIMEOUT(driverButtonsShown(f), 20000);
        QVERIFY(!pythonLinkShown(f));
        const QString text = TWindowFixture::consoleText(f);
        QVERIFY(text.contains(QStringLiteral("Potetial problem with ch340x driver, please reinstall or reset driver and start again.\n")));
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Potetial")), ConsoleColor::Pink);
        QCOMPARE(f->Flash->LastFlasherError(), QStringLiteral("serial exception error"));
    }

    void hostilePortTextRunsNothing()
    {
        const QString witness = FState.filePath(QStringLiteral("pwned"));
        // The port text holds a closing quote, a ';' command, $() and backticks, and each of them
        // would create the witness file if a shell interpreted the text.
        const QString port = QStringLiteral("x\"; touch %1; echo '$(touch %1)' `touch %1`").arg(witness);
        Form1->cbUploadPort->setEditText(port);
        CLICK_VISIBLE(Form1->AdvGlowButton5);
        // The WiFi button is already enabled before the click, so it alone could pass at once;
        // also requiring a logged run makes the wait cover the real run.
        QTRY_VERIFY_WITH_TIMEOUT(Form1->btnWiFiStart->isEnabled() && !loggedRuns().isEmpty(), 20000);
        QTRY_VERIFY(TWindowFixture::consoleText(Form1).contains(QStringLiteral("Check completed")));
        // The whole text arrives at the flasher as one argument after --port, unsplit and
        // unexpanded.
        QCOMPARE(loggedRuns(), (QList<QStringList>{{"--port", port, "-b", "460800", "flash_id"}}));
        QVERIFY(!QFile::exists(witness));
    }

    void stopEndsOnlyOurFlasher()
    {
        // A slow module: STOP ends the flasher (and what it started); a stop is no driver fault.
        qputenv(EspStandin::kDelayVar, "300");
        TForm1* f = Form1;
        // With a 300 ms delay this port's check is still running when STOP is clicked.
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB-nochip"));
        CLICK_VISIBLE(f->AdvGlowButton5);
        // ProcessId becomes positive only once the flasher has started, so STOP is not clicked
        // before there is a process to end.
        QTRY_VERIFY(f->Flash->ProcessId() > 0);
        const qint64 pid = f->Flash->ProcessId();
        CLICK_VISIBLE(f->AdvGlowButton4);
        QTRY_VERIFY_WITH_TIMEOUT(f->btnWiFiStart->isEnabled(), 10000);
        QVERIFY(!f->Flash->Running());
        // kill with signal 0 sends nothing and only checks that the process exists; a non-zero
        // result means the flasher is gone.
        QVERIFY(::kill(pid_t(pid), 0) != 0);
        const QString text = TWindowFixture::consoleText(f);
        QCOMPARE(TWindowFixture::consoleLines(f).mid(1), (QStringList{"Operation stopped by the user.", ""}));
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Operation stopped")), ConsoleColor::Yellow);
        QVERIFY(!text.contains(QStringLiteral("You may not have")));
        // A short wait lets any late process-finished handling run before checking that it showed
        // no hints.
        QTest::qWait(50);
        QVERIFY(!driverButtonsShown(f));
        QVERIFY(!pythonLinkShown(f));
        // STOP with nothing running changes nothing
        CLICK_VISIBLE(f->AdvGlowButton4);
        QTest::qWait(50);
        QCOMPARE(TWindowFixture::consoleText(f), text);
    }

    void secondOperationIsRefusedWhileOneRuns()
    {
        qputenv(EspStandin::kDelayVar, "100");
        TForm1* f = Form1;
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB3"));
        CLICK_VISIBLE(f->AdvGlowButton5);
        QTRY_VERIFY(f->Flash->ProcessId() > 0);
        const qint64 pid = f->Flash->ProcessId();
        // Both the second check and a write are refused while the first check runs. Each refusal
        // adds one orange line, and the running process is not replaced.
        CLICK_VISIBLE(f->AdvGlowButton5);
        CLICK_VISIBLE(f->btnStartUpload);
        QCOMPARE(f->Flash->ProcessId(), pid);
        // The count of 2 is one line per refused click, with no duplicates.
        QCOMPARE(TWindowFixture::consoleText(f).count(QStringLiteral("A flasher operation is still running: wait until it ends, or press STOP.")), 2);
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("A flasher operation is still running")), ConsoleColor::Orange);
        // the running check goes on undisturbed and is the only run
        QTRY_VERIFY_WITH_TIMEOUT(TWindowFixture::consoleText(f).contains(QStringLiteral("Check completed successfully ")), 20000);
        QCOMPARE(f->lbChip->text(), QStringLiteral("ESP8266EX"));
        QCOMPARE(loggedRuns().size(), 1);
    }

    void endOfRunKeepsServiceButtonsWithTheMarker()
    {
        // (Without the marker the buttons go after a check: tst_flashoperations drives that.)
        TForm1* f = createWithServiceMarker(FWin);
        QVERIFY(f);
        QVERIFY(f->bsecuref);
        // A non-zero gauge before the run shows that the end of the check resets it to 0.
        f->DvGauge1->setValue(40);
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB1"));
        CLICK_VISIBLE(f->AdvGlowButton5);
        QTRY_VERIFY_WITH_TIMEOUT(TWindowFixture::consoleText(f).contains(QStringLiteral("Check completed")), 20000);
        QCOMPARE(f->DvGauge1->value(), 0);
        QVERIFY(f->btnACT->isVisible() && f->btnERA->isVisible());
    }

    void terminalIsToldAroundTheRun()
    {
        TTerminalPeer terminal;
        QVERIFY(terminal.isListening());
        Form1->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB2"));
        CLICK_VISIBLE(Form1->AdvGlowButton5);
        QTRY_VERIFY_WITH_TIMEOUT(TWindowFixture::consoleText(Form1).contains(QStringLiteral("Check completed")), 20000);
        // Exactly two notices reach the terminal peer, in this order; QTRY waits for the second,
        // which may arrive after the console line.
        QTRY_COMPARE(terminal.notices(), (QStringList{"100 200", "100 201"}));
    }

    void resetWithAMissingPortSaysSo()
    {
        TTerminalPeer terminal;
        QVERIFY(terminal.isListening());
        Form1->cbUploadPort->setEditText(QStringLiteral("/dev/ttyNoSuchAdapter"));
        CLICK_VISIBLE(Form1->btnReset);
        // The button is disabled right after the click, before the event loop runs, so a second
        // reset cannot start while this one is pending.
        QVERIFY(!Form1->btnReset->isEnabled());
        QTRY_VERIFY(TWindowFixture::consoleText(Form1).contains(QStringLiteral("ESP reset: cannot open port /dev/ttyNoSuchAdapter")));
        // The terminal gets the same pair of notices as around a check, even though the port could
        // not be opened.
        QTRY_COMPARE(terminal.notices(), (QStringList{"100 200", "100 201"}));
        QVERIFY(Form1->btnReset->isEnabled());
        QCOMPARE(TWindowFixture::colourOfLine(Form1, QStringLiteral("ESP reset:")), ConsoleColor::LightRed);
    }

    void portBoxDropDown()
    {
        // umockdev-wrapper supplies the emulated adapter; without it the test is skipped, not
        // failed.
        if (!TMockSerialTestbed::Available())
            QSKIP("needs umockdev-wrapper (the test command runs it so)");
        TMockSerialTestbed adapter;
        // Plug returns an empty string on success and otherwise the reason why it failed, which is
        // printed on failure.
        const QString refused = adapter.Plug();
        QVERIFY2(refused.isEmpty(), qPrintable(refused));

        TForm1* f = Form1;
        // a typed path with no position stays as typed; the list holds the machine's adapter
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyTYPED"));
        DROP_DOWN_VISIBLE(f->cbUploadPort);
        QCOMPARE(f->cbUploadPort->currentText(), QStringLiteral("/dev/ttyTYPED"));
        QCOMPARE(f->cbUploadPort->count(), 1);
        QCOMPARE(f->cbUploadPort->itemText(0), QStringLiteral("/dev/ttyUSB0"));
        // a chosen entry is kept by its position
        f->cbUploadPort->setCurrentIndex(0);
        DROP_DOWN_VISIBLE(f->cbUploadPort);
        QCOMPARE(f->cbUploadPort->currentText(), QStringLiteral("/dev/ttyUSB0"));
        // the adapter goes: the remembered position is past the end, nothing is chosen
        adapter.Unplug();
        DROP_DOWN_VISIBLE(f->cbUploadPort);
        // After unplugging, the list is empty and the current index is -1, not a stale entry.
        QCOMPARE(f->cbUploadPort->count(), 0);
        QCOMPARE(f->cbUploadPort->currentIndex(), -1);
    }

private:
    // Reads runs.log into one argument list per flasher call, in call order; the list is empty
    // when init() deleted the log and nothing ran since.
    QList<QStringList> loggedRuns() const
    {
        return EspStandin::loggedRuns(FState.filePath(QStringLiteral("runs.log")));
    }

    // Owns the window under test; init() creates it and cleanup() destroys it, and its recorded
    // boxes are checked after every test.
    TWindowFixture FWin;
    // Holds EspStandin's state and runs.log; the folder goes away with the test object at the end
    // of the run.
    QTemporaryDir FState;
    // PATH as it was before any test, restored by every init().
    QByteArray FPath;
};

QTEST_MAIN(TstCheckEsp)
#include "tst_checkesp.moc"
