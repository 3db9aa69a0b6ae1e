// "Check ESP" end to end in the real window, with the esptool.py stand-in as the flasher.
#include "AppForms.h"
#include "DvAppSettings.h"
#include "DvGauge.h"
#include "DvMessageBox.h"
#include "EspStandin.h"
#include "LocalHttpServer.h"
#include "LogConsole.h"
#include "PortComboBox.h"
#include "TerminalPeer.h"
#include "TestEnv.h"
#include "Unit1.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QTextBlock>
#include <csignal>

namespace {

QStringList consoleLines(const TForm1* f)
{
    return f->Memo1->toPlainText().split(QLatin1Char('\n'));
}

// The colour of the first character of the console line that starts with text.
QRgb colourOfLine(const TForm1* f, const QString& text)
{
    for (QTextBlock b = f->Memo1->document()->begin(); b.isValid(); b = b.next())
        if (b.text().startsWith(text) && b.begin() != b.end())
            return b.begin().fragment().charFormat().foreground().color().rgb() & 0xFFFFFF;
    return 0x123456;
}

bool driverButtonsShown(const TForm1* f)
{
    return !f->btnCH340Drv->isHidden() && !f->btnFT232Drv->isHidden() && !f->btnCP210xDrv->isHidden();
}

bool pythonLinkShown(const TForm1* f)
{
    return !f->imgPythonInstall->isHidden() && !f->lbPythonInstall->isHidden();
}

}

class TstCheckEsp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("VelmoWiFiTools"));
        TestEnv::preferTestPrograms();
        FPath = qgetenv("PATH");
        qputenv(EspStandin::kStateDirVar, FState.path().toLocal8Bit());
        qputenv(EspStandin::kLogVar, FState.filePath(QStringLiteral("runs.log")).toLocal8Bit());
        TDvAppSettings().SaveRegINI(QStringLiteral("UpdateServer"),
                                    TLocalHttpServer::unreachableUrl().toString(QUrl::RemovePath));
        TDvMessageBox::SetResponder([](const TDvShownMessage&) { return QMessageBox::Ok; });
    }

    void init()
    {
        qputenv("PATH", FPath);
        qunsetenv(EspStandin::kDelayVar);
        QFile::remove(FState.filePath(QStringLiteral("runs.log")));
        CreateApplicationForms();
        Form1->PageControl->setCurrentIndex(1);
    }

    void cleanup() { DestroyApplicationForms(); }

    void healthyModule()
    {
        const QString port = QStringLiteral("/dev/ttyUSB7");
        qputenv(EspStandin::kDelayVar, "20");
        TForm1* f = Form1;
        f->cbUploadPort->setEditText(port);
        f->DisplayColoredText(QStringLiteral("old line"), ConsoleColor::White, true);
        QTest::mouseClick(f->AdvGlowButton5, Qt::LeftButton);
        QTRY_VERIFY(!f->btnWiFiStart->isEnabled());
        QVERIFY(!f->pbar->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(f->Memo1->toPlainText().contains(QStringLiteral("Check completed successfully ")), 20000);
        QVERIFY(f->btnWiFiStart->isEnabled());
        QVERIFY(f->pbar->isHidden());
        QCOMPARE(f->lbChip->text(), QStringLiteral("ESP8266EX"));
        QCOMPARE(f->lbFeatures->text(), QStringLiteral("WiFi"));
        QCOMPARE(f->lbFeatures->toolTip(), QStringLiteral(" WiFi "));
        QCOMPARE(f->lbCrystal->text(), QStringLiteral("26 MHz"));
        QCOMPARE(f->lbFlashSize->text(), QStringLiteral("4MB"));
        QCOMPARE(f->lbMacAddr->text(), EspStandin::macText(port).toUpper());
        QCOMPARE(f->GroupBox5->title(), QStringLiteral(" ESP Info on serial port: /dev/ttyUSB7 "));
        // the console was cleared; the check's own lines only, in their colours
        QCOMPARE(consoleLines(f),
                 (QStringList{"Checking the microcontroller on port /dev/ttyUSB7, wait... ", "Check completed successfully ", ""}));
        QCOMPARE(colourOfLine(f, QStringLiteral("Checking")), ConsoleColor::Cyan);
        QCOMPARE(colourOfLine(f, QStringLiteral("Check completed")), ConsoleColor::Green);
        QCOMPARE(f->LastFlasherError, QString());
        QCOMPARE(loggedRuns(), (QList<QStringList>{{"--port", port, "-b", "460800", "flash_id"}}));
    }

    void rawOutputIsEchoedInGrey()
    {
        TForm1* f = Form1;
        f->ConsoleEcho = true;
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB8"));
        QTest::mouseClick(f->AdvGlowButton5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(f->Memo1->toPlainText().contains(QStringLiteral("Check completed successfully ")), 20000);
        QVERIFY(f->Memo1->toPlainText().contains(QStringLiteral("Chip is ESP8266EX")));
        QCOMPARE(colourOfLine(f, QStringLiteral("Chip is")), ConsoleColor::Grey);
    }

    void emptyPortLeavesThePortToTheFlasher()
    {
        Form1->cbUploadPort->setEditText(QString());
        QTest::mouseClick(Form1->AdvGlowButton5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Form1->Memo1->toPlainText().contains(QStringLiteral("Check completed")), 20000);
        QCOMPARE(loggedRuns(), (QList<QStringList>{{"flash_id"}}));
        QCOMPARE(Form1->GroupBox5->title(), QStringLiteral(" ESP Info on serial port: ") + EspStandin::defaultPort() + QStringLiteral(" "));
    }

    void missingFlasher()
    {
        QTemporaryDir empty;
        qputenv("PATH", empty.path().toLocal8Bit());
        TForm1* f = Form1;
        f->Downloaddrivers1->trigger();
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB0"));
        QTest::mouseClick(f->AdvGlowButton5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(pythonLinkShown(f), 20000);
        QVERIFY(!driverButtonsShown(f));
        QTRY_VERIFY(f->btnWiFiStart->isEnabled());
        const QString text = f->Memo1->toPlainText();
        QVERIFY(text.contains(QStringLiteral("\n\nERROR! Python or esptool.py not installed!\n\n")));
        QVERIFY(text.contains(QStringLiteral("Click blue/yellow python logo and install \"ALL in ONE\"\n"
                                             "You need about 160 MB free disk space for python & esptool\n")));
        QCOMPARE(colourOfLine(f, QStringLiteral("ERROR! Python")), ConsoleColor::LightRed);
        QVERIFY(!text.contains(QStringLiteral("Check completed")));
    }

    void missingPort()
    {
        TForm1* f = Form1;
        f->DownloadPython1->trigger();
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB-missing"));
        QTest::mouseClick(f->AdvGlowButton5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(driverButtonsShown(f), 20000);
        QVERIFY(!pythonLinkShown(f));
        const QString text = f->Memo1->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("\nERROR! Could not open /dev/ttyUSB-missing, the port is busy or doesn't exist.")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("You may not have the CH340, FT232, CP210x or another USB/RS232\n"
                                             "adapter driver installed. Click the right button in the upper\n"
                                             "right corner to download and install\nthe correct drivers for your chip.\n")));
        QCOMPARE(colourOfLine(f, QStringLiteral("ERROR! ")), ConsoleColor::LightRed);
        QCOMPARE(colourOfLine(f, QStringLiteral("You may not")), ConsoleColor::Pink);
        QVERIFY(!text.contains(QStringLiteral("Check completed")));
    }

    void serialException()
    {
        TForm1* f = Form1;
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB-serialfail"));
        QSignalSpy timer3(f->Timer3, &QTimer::timeout);
        QTest::mouseClick(f->AdvGlowButton5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(driverButtonsShown(f), 20000);
        QCOMPARE(timer3.count(), 1);
        QVERIFY(!f->Timer3->isActive());
        const QString text = f->Memo1->toPlainText();
        QVERIFY(text.contains(QStringLiteral("Potetial problem with ch340x driver, please reinstall or reset driver and start again.\n")));
        QCOMPARE(colourOfLine(f, QStringLiteral("Potetial")), ConsoleColor::Pink);
        QCOMPARE(f->LastFlasherError, QStringLiteral("serial exception error"));
    }

    void hostilePortTextRunsNothing()
    {
        const QString witness = FState.filePath(QStringLiteral("pwned"));
        const QString port = QStringLiteral("x\"; touch %1; echo '$(touch %1)' `touch %1`").arg(witness);
        Form1->cbUploadPort->setEditText(port);
        QTest::mouseClick(Form1->AdvGlowButton5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Form1->btnWiFiStart->isEnabled() && !loggedRuns().isEmpty(), 20000);
        QTRY_VERIFY(Form1->Memo1->toPlainText().contains(QStringLiteral("Check completed")));
        QCOMPARE(loggedRuns(), (QList<QStringList>{{"--port", port, "-b", "460800", "flash_id"}}));
        QVERIFY(!QFile::exists(witness));
    }

    void stopEndsOnlyOurFlasher()
    {
        // A slow module: STOP ends the flasher (and what it started), the check reports it.
        qputenv(EspStandin::kDelayVar, "300");
        TForm1* f = Form1;
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB-nochip"));
        QTest::mouseClick(f->AdvGlowButton5, Qt::LeftButton);
        QTRY_VERIFY(f->Fconsole_working);
        const qint64 pid = f->FProcessCMDid;
        QVERIFY(pid > 0);
        QTest::mouseClick(f->AdvGlowButton4, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(f->btnWiFiStart->isEnabled(), 10000);
        QVERIFY(!f->Fconsole_working);
        QVERIFY(::kill(pid_t(pid), 0) != 0);
        QVERIFY(f->Memo1->toPlainText().contains(QStringLiteral("ERROR! esptool.py was stopped before it finished.")));
        // STOP with nothing running does nothing
        QTest::mouseClick(f->AdvGlowButton4, Qt::LeftButton);
    }

    void endOfRunHidesServiceButtons_data()
    {
        QTest::addColumn<bool>("secure");
        QTest::addColumn<int>("eraTag");
        QTest::addColumn<bool>("stayVisible");
        QTest::newRow("after a check") << false << 0 << false;
        QTest::newRow("marker file") << true << 0 << true;
        QTest::newRow("after an erase") << false << 1 << true;
    }
    void endOfRunHidesServiceButtons()
    {
        QFETCH(bool, secure);
        QFETCH(int, eraTag);
        QFETCH(bool, stayVisible);
        TForm1* f = Form1;
        f->btnACT->show();
        f->btnERA->show();
        f->bsecuref = secure;
        f->btnERA->setProperty("Tag", eraTag);
        f->DvGauge1->setValue(40);
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB1"));
        QTest::mouseClick(f->AdvGlowButton5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(f->Memo1->toPlainText().contains(QStringLiteral("Check completed")), 20000);
        QCOMPARE(f->DvGauge1->value(), 0);
        QCOMPARE(!f->btnACT->isHidden(), stayVisible);
        QCOMPARE(!f->btnERA->isHidden(), stayVisible);
    }

    void terminalIsToldAroundTheRun()
    {
        TTerminalPeer terminal;
        QVERIFY(terminal.isListening());
        Form1->cbUploadPort->setEditText(QStringLiteral("/dev/ttyUSB2"));
        QTest::mouseClick(Form1->AdvGlowButton5, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Form1->Memo1->toPlainText().contains(QStringLiteral("Check completed")), 20000);
        QTRY_COMPARE(terminal.notices(), (QStringList{"100 200", "100 201"}));
    }

    void resetWithAMissingPortSaysSo()
    {
        TTerminalPeer terminal;
        QVERIFY(terminal.isListening());
        Form1->cbUploadPort->setEditText(QStringLiteral("/dev/ttyNoSuchAdapter"));
        QTest::mouseClick(Form1->btnReset, Qt::LeftButton);
        QVERIFY(!Form1->btnReset->isEnabled());
        QTRY_VERIFY(Form1->Memo1->toPlainText().contains(QStringLiteral("ESP reset: cannot open port /dev/ttyNoSuchAdapter")));
        QTRY_COMPARE(terminal.notices(), (QStringList{"100 200", "100 201"}));
        QVERIFY(Form1->btnReset->isEnabled());
        QCOMPARE(colourOfLine(Form1, QStringLiteral("ESP reset:")), ConsoleColor::LightRed);
    }

    void portBoxDropDown()
    {
        TForm1* f = Form1;
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyTYPED"));
        emit f->cbUploadPort->DropDown();
        // a typed path with no position stays as typed; the list holds what the machine has
        QCOMPARE(f->cbUploadPort->currentText(), QStringLiteral("/dev/ttyTYPED"));
        for (int i = 0; i < f->cbUploadPort->count(); ++i)
            QVERIFY(f->cbUploadPort->itemText(i).startsWith(QStringLiteral("/dev/")));
    }

private:
    QList<QStringList> loggedRuns() const
    {
        return EspStandin::loggedRuns(FState.filePath(QStringLiteral("runs.log")));
    }

    QTemporaryDir FState;
    QByteArray FPath;
};

QTEST_MAIN(TstCheckEsp)
#include "tst_checkesp.moc"
