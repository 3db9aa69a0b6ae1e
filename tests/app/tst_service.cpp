// The window's side of the flasher runtime installer (the Python link) and of the Service page:
// the link installs the runtime from the local server and Check ESP then runs the runtime's
// esptool.py; the hidden gestures with the password prompt; "bin to sbin" through the page.
#include "DvAppSettings.h"
#include "DvGauge.h"
#include "EspStandin.h"
#include "FlashOperations.h"
#include "LocalHttpServer.h"
#include "PortComboBox.h"
#include "RuntimeArchive.h"
#include "RuntimeInstaller.h"
#include "TestEnv.h"
#include "TestFiles.h"
#include "Unit1.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Presses and then releases the mouse button at (10,10) on the widget with the modifiers held. The
// defaults are Ctrl+Alt with the right button, which is the combination the tests use to open the
// service features. A failing QVERIFY in a void helper returns only from the helper, so the
// callers wrap each call in TEST_STEP.
void serviceGesture(QWidget* image, Qt::KeyboardModifiers modifiers = Qt::ControlModifier | Qt::AltModifier,
                    Qt::MouseButton button = Qt::RightButton)
{
    // A press on a hidden widget reaches no handler, so a test expecting no effect could pass for
    // the wrong reason.
    QVERIFY(image->isVisible());
    QTest::mousePress(image, button, modifiers, QPoint(10, 10));
    QTest::mouseRelease(image, button, modifiers, QPoint(10, 10));
}

// Builds a fake firmware image: 30000+seed random bytes seeded by seed, then the marker
// "#VFVER!<version>!", then 500 bytes from seed 9. Seed 1 with "2.10" gives 30001+7+4+1+500 =
// 30513 bytes. Different seeds make user1 and user2 differ in both length and content.
QByteArray image(const QByteArray& version, int seed)
{
    return TestFiles::randomBytes(30000 + seed, quint32(seed)) + "#VFVER!" + version + "!" + TestFiles::randomBytes(500, 9);
}

} // namespace

// Drives the real main window through TWindowFixture against a local HTTP server that is recreated
// for each test.
class TstService : public QObject
{
    Q_OBJECT

    TWindowFixture FWin;
    // Created in init and deleted in cleanup, so routes and requestCount() start fresh in each
    // test (the install tests expect exactly 1).
    TLocalHttpServer* FServer = nullptr;
    // Lives for the whole test case because the environment set in initTestCase points into it.
    QTemporaryDir FState;

    // The file named by VELMO_RUNTIME_LOG; the Check ESP test compares its contents with the path
    // of the runtime's esptool.py.
    QString runtimeLog() const { return FState.filePath(QStringLiteral("runtime.log")); }

private slots:
    void initTestCase()
    {
        TestEnv::preferTestPrograms();
        qputenv(EspStandin::kStateDirVar, FState.filePath(QStringLiteral("flash")).toLocal8Bit());
        qputenv(EspStandin::kDelayVar, "0");
        qputenv("VELMO_RUNTIME_LOG", runtimeLog().toLocal8Bit());
    }

    // Points the DownloadServer setting at this test's server, then drops messages, dialogs and a
    // scripted text answer left by an earlier test.
    void init()
    {
        FServer = new TLocalHttpServer(this);
        QVERIFY(FServer->isListening());
        // RemovePath drops the "/", so the setting holds only the scheme, host and port.
        TDvAppSettings().SaveRegINI(QStringLiteral("DownloadServer"), FServer->url(QStringLiteral("/")).toString(QUrl::RemovePath));
        FWin.takeMessages();
        FWin.takeDialogs();
        FWin.setTextAnswer(std::nullopt);
    }

    void cleanup()
    {
        // WorkDir is read before destroy(), because the window and its fields may be gone
        // afterwards.
        const QString work = Form1 ? Form1->WorkDir : QString();
        FWin.destroy();
        if (!work.isEmpty())
            QDir(work + QStringLiteral("python311")).removeRecursively();
        delete FServer;
        FServer = nullptr;
        TWindowFixture::useUnreachableServers();
        // Any message the window raised that the test did not take makes the test fail here.
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    void pythonLinkInstallsTheRuntimeThatCheckEspUses()
    {
        // The archive's entries include the esptool.py from the test PATH folder, so the installed
        // runtime carries an esptool.py that can be run.
        FServer->setRoute(QStringLiteral("/download/esp/python311.zip"), 200,
                          RuntimeArchive::make(RuntimeArchive::runtimeEntries(TestEnv::testPathDir() + QStringLiteral("/esptool.py"))),
                          "application/zip");
        TForm1* f = FWin.create();
        TRIGGER_VISIBLE(f->DownloadPython1);
        CLICK_VISIBLE(f->lbPythonInstall);
        // Download and unpack get up to 30 s; the colour checks below run only after the final
        // line has appeared.
        QTRY_VERIFY_WITH_TIMEOUT(TWindowFixture::consoleText(f).contains(QStringLiteral("Python311 READY to work!")), 30000);
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Downloading \"python311\", wait... ")), ConsoleColor::Cyan);
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Python311 READY to work!")), ConsoleColor::Green);
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("Python311 installed in: ") + f->WorkDir + QStringLiteral("python311")),
                 ConsoleColor::Grey);
        // The downloaded zip is deleted after unpacking, and the gauge is left at 0 of 100.
        QVERIFY(!QFileInfo::exists(f->WorkDir + QStringLiteral("python311.zip")));
        QCOMPARE(f->DvGauge1->maximum(), 100);
        QCOMPARE(f->DvGauge1->value(), 0);
        // A single request shows that the link fetched the archive once, with no retry or second
        // fetch.
        QCOMPARE(FServer->requestCount(), 1);

        // Check ESP now finds the runtime's esptool.py before the one elsewhere in PATH.
        QFile::remove(runtimeLog());
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB3"));
        CLICK_VISIBLE(f->AdvGlowButton5);
        // On a timeout, the whole console is printed as the failure message.
        QTRY_VERIFY2_WITH_TIMEOUT(TWindowFixture::consoleText(f).contains(QStringLiteral("Check completed successfully ")),
                                  qPrintable(TWindowFixture::consoleText(f)), 30000);
        // Waiting for the flash operation to stop keeps it from running into cleanup.
        QTRY_VERIFY(!f->Flash->Running());
        // The log holds the path of the esptool.py that actually ran. A match with the runtime's
        // bin folder shows that it was chosen over the PATH copy.
        QCOMPARE(QString::fromUtf8(TestFiles::readFile(runtimeLog())).trimmed(),
                 f->WorkDir + QStringLiteral("python311/bin/esptool.py"));
        QVERIFY(!f->lbChip->text().isEmpty());
    }

    // The two clicks fall inside the 700 ms server delay, so the second one arrives while the
    // first download is still running.
    void pictureLinkAndBusyInstaller()
    {
        // The server takes its time: a second click while the first install runs changes nothing.
        TLocalHttpRoute slow;
        slow.Body = RuntimeArchive::make(RuntimeArchive::runtimeEntries());
        slow.DelayMs = 700;
        FServer->setRoute(QStringLiteral("/download/esp/python311.zip"), slow);
        TForm1* f = FWin.create();
        TRIGGER_VISIBLE(f->DownloadPython1);
        CLICK_VISIBLE(f->imgPythonInstall);
        CLICK_VISIBLE(f->imgPythonInstall);
        QTRY_VERIFY_WITH_TIMEOUT(TWindowFixture::consoleText(f).contains(QStringLiteral("Python311 READY to work!")), 30000);
        // Here the line names "python311.zip", while the text link's line names "python311", so
        // each entry point is checked by its own text.
        QCOMPARE(TWindowFixture::consoleText(f).count(QStringLiteral("Downloading \"python311.zip\", wait... ")), 1);
        QCOMPARE(FServer->requestCount(), 1);
        // The unpack timer is found by its object name and must be stopped once the install has
        // finished.
        QVERIFY(f->findChild<QTimer*>(QStringLiteral("unzipPythonTimer")));
        QVERIFY(!f->unzipPythonTimer->isActive());
    }

    void image4GestureOpensTheServicePage_data()
    {
        // A null optional stands for the cancelled prompt, and the "capitals" row expects the
        // check to be case-sensitive.
        QTest::addColumn<std::optional<QString>>("typed");
        QTest::addColumn<bool>("shown");
        QTest::newRow("password") << std::optional<QString>(QStringLiteral("vomar")) << true;
        QTest::newRow("capitals") << std::optional<QString>(QStringLiteral("VOMAR")) << false;
        QTest::newRow("cancelled") << std::optional<QString>() << false;
    }

    void image4GestureOpensTheServicePage()
    {
        QFETCH(std::optional<QString>, typed);
        QFETCH(bool, shown);
        TForm1* f = FWin.create();
        FWin.setTextAnswer(typed);
        // Without Ctrl and Alt, or with the left button: nothing.
        TEST_STEP(serviceGesture(f->Image4, Qt::ControlModifier));
        TEST_STEP(serviceGesture(f->Image4, Qt::ControlModifier | Qt::AltModifier, Qt::LeftButton));
        QCOMPARE(FWin.takeDialogs(), QStringList());
        TEST_STEP(serviceGesture(f->Image4));
        // The fixture records each prompt as "text: caption|label".
        QCOMPARE(FWin.takeDialogs(), QStringList{QStringLiteral("text: Service only|Please Enter a Password")});
        // Tab index 3 is the Service page; it must be shown only for the exact answer.
        QCOMPARE(f->PageControl->isTabVisible(3), shown);
        // The password is never written anywhere the user or others can read it.
        QVERIFY(!TWindowFixture::consoleText(f).contains(QStringLiteral("vomar"), Qt::CaseInsensitive));
        // The settings file is lowercased first, so the password is absent in any letter case.
        QVERIFY(!TestFiles::readFile(QDir::homePath() + QStringLiteral("/.config/VelmoWiFiTools/settings.json"))
                     .toLower()
                     .contains("vomar"));
        // The rest applies only once the tab has been shown.
        if (!shown)
            return;
        // Again with the password: still shown; a wrong one hides the tab.
        FWin.setTextAnswer(QStringLiteral("wrong"));
        // With the tab shown the gesture prompts again, and the wrong answer hides the tab.
        TEST_STEP(serviceGesture(f->Image4));
        QVERIFY(!f->PageControl->isTabVisible(3));
    }

    void image3GestureShowsTheServiceButtons()
    {
        TForm1* f = FWin.create();
        FWin.setTextAnswer(QStringLiteral("vomar"));
        // Only on the " RS232" page.
        f->PageControl->setCurrentIndex(0);
        TEST_STEP(serviceGesture(f->Image3));
        QCOMPARE(FWin.takeDialogs(), QStringList());
        QVERIFY(f->btnACT->isHidden());

        f->PageControl->setCurrentIndex(1);
        TEST_STEP(serviceGesture(f->Image3));
        // On page 1 it raises exactly one prompt.
        QCOMPARE(FWin.takeDialogs().size(), 1);
        QVERIFY(f->btnACT->isVisible());
        QVERIFY(f->btnERA->isVisible());
        // Revealing the buttons also leaves the firmware checkbox unticked and its panel with a
        // white background.
        QVERIFY(!f->cbxUseVelmoFirmware->isChecked());
        QVERIFY(f->pnlUseVelmoFirmware->styleSheet().contains(QStringLiteral("#FFFFFF")));
        // With the buttons shown no prompt is raised: the gestures hide them (and the Service tab).
        TEST_STEP(serviceGesture(f->Image4));
        QCOMPARE(FWin.takeDialogs(), QStringList());
        QVERIFY(!f->PageControl->isTabVisible(3));
        TEST_STEP(serviceGesture(f->Image3));
        QCOMPARE(FWin.takeDialogs(), QStringList());
        QVERIFY(f->btnACT->isHidden());
        QVERIFY(f->btnERA->isHidden());
    }

    void binToSbinFromThePage()
    {
        // The upload script's reply body is what the window is expected to echo to the console.
        FServer->setRoute(QStringLiteral("/download/velmo_wifi_firmware/update_fw_list.php"), 200, "added 2.10");
        TForm1* f = FWin.create();
        // Both images carry the marker for 2.10; the version in the request and the archive name
        // come from it.
        QVERIFY(TestFiles::writeFile(f->FwDir + QStringLiteral("user1.bin"), image("2.10", 1)));
        QVERIFY(TestFiles::writeFile(f->FwDir + QStringLiteral("user2.bin"), image("2.10", 2)));
        FWin.setTextAnswer(QStringLiteral("vomar"));
        TEST_STEP(serviceGesture(f->Image4));
        f->PageControl->setCurrentIndex(3);
        QCOMPARE(f->edFWdesc->text(), QStringLiteral("Latest OK"));
        f->edFWdesc->setText(QStringLiteral("Próba & test"));
        CLICK_VISIBLE(f->Button5);
        // Waits up to 20 s for the one request the button makes.
        QVERIFY(FServer->waitForRequests(1, 20000));
        QTRY_VERIFY(TWindowFixture::consoleText(f).contains(QStringLiteral("added 2.10")));
        QCOMPARE(TWindowFixture::colourOfLine(f, QStringLiteral("added 2.10")), ConsoleColor::Yellow);
        const TLocalHttpRequest req = FServer->requests().first();
        QCOMPARE(req.Method, QByteArray("POST"));
        // The description is sent UTF-8 percent-encoded, with space as '+' and '&' as %26, so the
        // ampersand cannot split the query into two fields.
        QVERIFY2(req.Target.contains(QStringLiteral("&version=2.10&sDesc=Pr%C3%B3ba+%26+test&sIoT=yes")), qPrintable(req.Target));
        // The dots in 2.10 become underscores in the archive name: user_2_10.zip.
        QVERIFY(QFileInfo::exists(f->FwDir + QStringLiteral("user_2_10.zip")));
        QCOMPARE(f->mbar->value(), f->mbar->maximum());
        QCOMPARE(TDvAppSettings().ReadRegINI(QStringLiteral("last_fw_desc"), QString()), QStringLiteral("Próba & test"));
        // The busy cursor must be restored once the job is done.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        // Restores the setting and deletes the files, so later tests and runs see the earlier
        // state.
        TDvAppSettings().SaveRegINI(QStringLiteral("last_fw_desc"), QStringLiteral("Latest OK"));
        QFile::remove(f->FwDir + QStringLiteral("user_2_10.zip"));
        QFile::remove(f->FwDir + QStringLiteral("user1.bin"));
        QFile::remove(f->FwDir + QStringLiteral("user2.bin"));
    }

    // Last: it takes the fixture's answer away to see the real prompt.
    void thePromptIsMasked()
    {
        TForm1* f = FWin.create();
        // An empty responder removes the fixture's scripted answer, so AskServicePassword opens a
        // real QInputDialog that needs real input.
        TDvMessageBox::SetTextResponder({});
        QString caption, cancel;
        QLineEdit::EchoMode mode = QLineEdit::Normal;
        // The timer fires inside the dialog's modal loop, so the lambda's reference captures of
        // the locals stay valid. If no modal dialog is active by then, it returns and the empty
        // caption fails the checks below.
        QTimer::singleShot(200, this, [&] {
            auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            if (!d)
                return;
            caption = d->windowTitle();
            mode = d->textEchoMode();
            if (auto* box = d->findChild<QDialogButtonBox*>())
                cancel = box->button(QDialogButtonBox::Cancel)->text();
            auto* edit = d->findChild<QLineEdit*>();
            QTest::keyClicks(edit, QStringLiteral("vomar"));
            // A failing QCOMPARE here returns only from the lambda, but the failure is still
            // recorded for the test.
            QCOMPARE(edit->displayText(), QStringLiteral("*****"));
            d->accept();
        });
        // The blocking call returns only after the lambda accepts the dialog with the typed
        // password.
        QVERIFY(f->AskServicePassword());
        QCOMPARE(caption, QStringLiteral("Service only"));
        QCOMPARE(mode, QLineEdit::Password);
        QCOMPARE(cancel, QStringLiteral("Cancel"));
    }
};

QTEST_MAIN(TstService)
#include "tst_service.moc"
