// The main window for real: built under the offscreen platform, read through its widgets.
#include "AppForms.h"
#include "AppVersion.h"
#include "DesktopServices.h"
#include "UpdateDialog.h"
#include "DvAppSettings.h"
#include "DvFormSR.h"
#include "DvMessageBox.h"
#include "DvRegistry.h"
#include "FileWriteCounter.h"
#include "LocalHttpServer.h"
#include "LogConsole.h"
#include "PortComboBox.h"
#include "StatusBarPanel.h"
#include "Unit1.h"
#include "WebVersionCheck.h"
#include "WindowFixture.h"
#include "frmFirmwareSelectU.h"
#include "frmWiFiListU.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <csignal>

namespace {

using Run = TWindowFixture::ConsoleRun;

// Plain text of the console, without colours. The colour runs come from
// TWindowFixture::consoleRuns.
QString consoleText(const TLogConsole* memo)
{
    return memo->toPlainText();
}

// Marker file beside the executable. Its content decides at start whether btnACT and btnERA are
// shown, as the serviceMarker rows show.
QString secureFile()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/secure.txt");
}

// Deleting the settings file makes the next window start from built-in defaults.
void clearStore()
{
    QFile::remove(TDvRegistry::DefaultFileName());
}

} // namespace

// Tests build their own window through FWin. init wipes the settings store and the marker file and
// points the web checks at unreachable servers. cleanup destroys the window and fails on any
// leftover message box, so tests that expect a box must take it themselves.
class TstMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The store and the marker are removed before any window is built, because both are read
        // while the window is being constructed.
        clearStore();
        QFile::remove(secureFile());
        // No test reaches the maker's servers.
        TWindowFixture::useUnreachableServers();
        // Drops boxes and requests left over from the previous test's teardown.
        FWin.takeMessages();
        FWin.clearRequests();
    }

    void cleanup()
    {
        FWin.destroy();
        // The marker is removed again so a serviceMarker row cannot unlock the next test's window.
        QFile::remove(secureFile());
        // Nothing in this window's start, pages or console raises a message box.
        QCOMPARE(FWin.takeMessages(), QStringList());
    }

    void firstRunShowsEveryDefault()
    {
        TForm1* f = FWin.create(false);
        QCOMPARE(f->windowTitle(), QStringLiteral("VELMO WiFi ESP Tools - " EXPECTED_VERSION_TEXT));
        QCOMPARE(f->PageControl->currentIndex(), 0);
        QCOMPARE(f->edLocalRxPort->text(), QStringLiteral("2200"));
        QCOMPARE(f->edIP->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(f->edPort->text(), QStringLiteral("4444"));
        QCOMPARE(f->lbModuleName->text(), QStringLiteral("???"));
        QCOMPARE(f->cbBaud->currentText(), QStringLiteral("115200"));
        QCOMPARE(f->cbUploadPort->currentText(), QString());
        QVERIFY(f->cbxAddCustomSuffix->isChecked());
        QVERIFY(!f->cbxAddDateTime->isChecked());
        QVERIFY(!f->cbxBackupBeforeWrite->isChecked());
        QVERIFY(!f->cbxAutostart->isChecked());
        QCOMPARE(f->edBinFolder->text(), QString());
        QCOMPARE(f->StatusPanel(0)->Text(), QStringLiteral("stopped"));
        QCOMPARE(f->StatusPanel(1)->Text(), QStringLiteral("wait for update check ..."));
        // Tab 3 is the service page; it stays hidden until it is unlocked.
        QVERIFY(!f->PageControl->isTabVisible(3));
        QVERIFY(f->btnACT->isHidden() && f->btnERA->isHidden());
        QVERIFY(!f->btnUpload->isEnabled() && !f->btnPrepareFota->isEnabled());
        QCOMPARE(f->lbPythonInstall->text(), QStringLiteral("Download & Install\nPython & Esptool"));
        // None of the named timers may be running right after start.
        for (const char* t : {"Timer2", "Timer3", "tmrTimeout", "unzipPythonTimer"})
            QVERIFY2(!f->findChild<QTimer*>(QString::fromLatin1(t))->isActive(), t);
        // the dialogs exist, hidden, with their own settings stores
        QVERIFY(frmWiFiList && frmWiFiList->isHidden());
        // Both dialogs exist from the start, stay hidden, and each has its own DvFormSR1 store for
        // its placement.
        QVERIFY(frmFirmwareSelect && frmFirmwareSelect->isHidden());
        QCOMPARE(frmWiFiList->windowTitle(), QStringLiteral("WIFI List"));
        QCOMPARE(frmFirmwareSelect->windowTitle(),
                 QStringLiteral("Velmo WiFi Firmware select  (Double-click on the selected item)"));
        QVERIFY(frmWiFiList->findChild<TDvFormSR*>(QStringLiteral("DvFormSR1")));
        QVERIFY(frmFirmwareSelect->findChild<TDvFormSR*>(QStringLiteral("DvFormSR1")));
        // the window: fixed width, minimum height, no maximize box
        QCOMPARE(f->minimumWidth(), 632);
        // The window's width is fixed at 632 px (the minimum and maximum are equal), its height is
        // at least 586 px, and it has no maximize button.
        QCOMPARE(f->maximumWidth(), 632);
        QCOMPARE(f->minimumHeight(), 586);
        QVERIFY(!(f->windowFlags() & Qt::WindowMaximizeButtonHint));
        // nothing is stored before the window closes
        QVERIFY(!TDvAppSettings().ReadRegINI(QStringLiteral("SrvLocalPort"), "").size());
    }

    void foldersAndSearchPath()
    {
        // PATH is read before the window exists, because building the window changes the process
        // environment.
        const QByteArray pathBefore = qgetenv("PATH");
        FWin.create(false);
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QCOMPARE(Form1->WorkDir, docs + QStringLiteral("/VelmoWiFiTools/"));
        QCOMPARE(Form1->FwDir, Form1->WorkDir + QStringLiteral("FW/"));
        QVERIFY(QFileInfo(Form1->FwDir).isDir());
        QVERIFY(Form1->TempDir.endsWith(QLatin1Char('/')));
        // The window prepends WorkDir/python311 and WorkDir/python311/bin to PATH. For example, an
        // old PATH of /usr/bin becomes <WorkDir>python311:<WorkDir>python311/bin:/usr/bin.
        const QString expected = Form1->WorkDir + QStringLiteral("python311:") + Form1->WorkDir
                                 + QStringLiteral("python311/bin:") + QString::fromLocal8Bit(pathBefore);
        QCOMPARE(QString::fromLocal8Bit(qgetenv("PATH")), expected);
        // Restores PATH so later tests do not see it grow with each window.
        qputenv("PATH", pathBefore);
    }

    void storedSettingsAreRestored()
    {
        TDvAppSettings s;
        s.SaveRegINI(QStringLiteral("SrvLocalPort"), "2210");
        s.SaveRegINI(QStringLiteral("RemoteIP"), "10.1.2.3");
        s.SaveRegINI(QStringLiteral("mod_name"), "Kitchen");
        s.SaveRegINI(QStringLiteral("RemotePort"), "4455");
        // Flags are saved as booleans and the page as an integer. The window must read these back
        // into the matching controls whatever type they were stored with.
        s.SaveRegINI(QStringLiteral("autostart"), true);
        s.SaveRegINI(QStringLiteral("cbxAddCustomSuffix"), false);
        s.SaveRegINI(QStringLiteral("cbxAddDateTime"), true);
        s.SaveRegINI(QStringLiteral("cbxBackupBeforeWrite"), true);
        s.SaveRegINI(QStringLiteral("user_bin_folder"), "/home/x/bin");
        s.SaveRegINI(QStringLiteral("ComPort"), "/dev/ttyUSB3");
        s.SaveRegINI(QStringLiteral("baudrate"), "921600");
        s.SaveRegINI(QStringLiteral("act_page_idx"), 1);
        TForm1* f = FWin.create(false);
        QCOMPARE(f->edLocalRxPort->text(), QStringLiteral("2210"));
        QCOMPARE(f->edIP->text(), QStringLiteral("10.1.2.3"));
        QCOMPARE(f->lbModuleName->text(), QStringLiteral("Kitchen"));
        QCOMPARE(f->edPort->text(), QStringLiteral("4455"));
        QVERIFY(f->cbxAutostart->isChecked());
        QVERIFY(!f->cbxAddCustomSuffix->isChecked());
        QVERIFY(f->cbxAddDateTime->isChecked());
        QVERIFY(f->cbxBackupBeforeWrite->isChecked());
        QCOMPARE(f->edBinFolder->text(), QStringLiteral("/home/x/bin"));
        QCOMPARE(f->cbUploadPort->currentText(), QStringLiteral("/dev/ttyUSB3"));
        QCOMPARE(f->cbBaud->currentText(), QStringLiteral("921600"));
        QCOMPARE(f->PageControl->currentIndex(), 1);
    }

    void storedPage_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("firmwarePanel");
        // Only the pages 0 to 2 are honoured. The hidden service page 3, the out-of-range 9 and
        // the non-numeric "two" all fall back to page 0, and page 2 is the only one that hides the
        // firmware panel.
        QTest::newRow("fota") << "0" << 0 << true;
        QTest::newRow("rs232") << "1" << 1 << true;
        QTest::newRow("info hides the firmware panel") << "2" << 2 << false;
        QTest::newRow("hidden service page opens page 0") << "3" << 0 << true;
        QTest::newRow("no such page") << "9" << 0 << true;
        QTest::newRow("malformed") << "two" << 0 << true;
    }
    void storedPage()
    {
        QFETCH(QString, stored);
        QFETCH(int, page);
        QFETCH(bool, firmwarePanel);
        TDvAppSettings().SaveRegINI(QStringLiteral("act_page_idx"), stored);
        FWin.create(false);
        QCOMPARE(Form1->PageControl->currentIndex(), page);
        QCOMPARE(!Form1->pnlUseVelmoFirmware->isHidden(), firmwarePanel);
    }

    void serviceMarker_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("unlocked");
        // Unlocking needs exactly "enable protection" as the first line: either LF, CRLF or no
        // line end is accepted, but letter case, a trailing blank, a second line or an empty file
        // are not.
        QTest::newRow("phrase on line 1") << QByteArray("enable protection\n") << true;
        QTest::newRow("phrase alone, no line end") << QByteArray("enable protection") << true;
        QTest::newRow("CRLF line end") << QByteArray("enable protection\r\nmore\r\n") << true;
        QTest::newRow("phrase on line 2") << QByteArray("hello\nenable protection\n") << false;
        QTest::newRow("other letter case") << QByteArray("Enable Protection\n") << false;
        QTest::newRow("trailing blank") << QByteArray("enable protection \n") << false;
        QTest::newRow("empty file") << QByteArray() << false;
    }
    void serviceMarker()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, unlocked);
        QFile f(secureFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        FWin.create(false);
        QCOMPARE(!Form1->btnACT->isHidden(), unlocked);
        QCOMPARE(!Form1->btnERA->isHidden(), unlocked);
        QCOMPARE(Form1->bsecuref, unlocked);
        // Even when unlocked, the service tab stays hidden at start.
        QVERIFY(!Form1->PageControl->isTabVisible(3));
    }

    void consoleColouredPieces()
    {
        TForm1* f = FWin.create(false);
        // Without a line end, each write continues the current line as its own colour run, so
        // these three calls make one line of three runs. Only the last call closes the line.
        f->DisplayColoredText(QStringLiteral("Click "), ConsoleColor::Silver, false);
        f->DisplayColoredText(QStringLiteral("blue"), ConsoleColor::SteelBlue, false);
        f->DisplayColoredText(QStringLiteral("/"), ConsoleColor::Silver, true);
        const QList<Run> expected = {{QStringLiteral("Click "), ConsoleColor::Silver},
                                     {QStringLiteral("blue"), ConsoleColor::SteelBlue},
                                     {QStringLiteral("/\n"), ConsoleColor::Silver}};
        QCOMPARE(TWindowFixture::consoleRuns(f), expected);

        // an empty text with a line end adds an empty line
        f->DisplayColoredText(QString(), ConsoleColor::Green, true);
        // An empty text with a line end adds "\n" alone, giving "Click blue/\n\n".
        QCOMPARE(consoleText(f->Memo1), QStringLiteral("Click blue/\n\n"));

        // a line-list append right after a coloured write is white, on a line of its own
        f->DisplayColoredText(QStringLiteral("ERROR! x"), ConsoleColor::LightRed, false);
        // AppendLine first closes the pending red line, which is why that run ends in "\n", and
        // then writes "plain" in white on its own line.
        f->Memo1->AppendLine(QStringLiteral("plain"));
        const QList<Run> runs = TWindowFixture::consoleRuns(f);
        QCOMPARE(runs.last(), (Run{QStringLiteral("plain\n"), ConsoleColor::White}));
        QCOMPARE(runs.at(runs.size() - 2), (Run{QStringLiteral("ERROR! x\n"), ConsoleColor::LightRed}));
        // typed-in text without a colour is white as well
        QCOMPARE(f->Memo1->currentCharFormat().foreground().color().rgb() & 0xFFFFFF, ConsoleColor::White);

        // carriage returns break lines like line feeds
        f->Memo1->Clear();
        // CRLF counts as one break and a lone CR as another, and the final flag adds a third:
        // "a\nb\nc\n".
        f->DisplayColoredText(QStringLiteral("a\r\nb\rc"), ConsoleColor::Grey, true);
        QCOMPARE(consoleText(f->Memo1), QStringLiteral("a\nb\nc\n"));
    }

    void consoleClearThenWrite()
    {
        TForm1* f = FWin.create();
        f->DisplayColoredText(QStringLiteral("old"), ConsoleColor::Yellow, true);
        // After Clear terminal, the next write produces a single run with no empty line or colour
        // left over from "old".
        TRIGGER_VISIBLE(f->Clearterminal1);
        QCOMPARE(consoleText(f->Memo1), QString());
        f->DisplayColoredText(QStringLiteral("new"), ConsoleColor::Green, true);
        QCOMPARE(TWindowFixture::consoleRuns(f), (QList<Run>{{QStringLiteral("new\n"), ConsoleColor::Green}}));
    }

    void consoleFollowsTheLastLine()
    {
        FWin.create();
        // 500 lines are enough to need a scroll bar. QTRY is used because the maximum and the
        // value are only updated after layout.
        for (int i = 0; i < 500; ++i)
            Form1->DisplayColoredText(QStringLiteral("line %1").arg(i), ConsoleColor::Cyan, true);
        // scrolling follows with the next frame
        const QScrollBar* sb = Form1->Memo1->verticalScrollBar();
        QTRY_VERIFY(sb->maximum() > 0);
        QTRY_COMPARE(sb->value(), sb->maximum());
    }

    void pageChanges_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("consoleCleared");
        QTest::addColumn<bool>("firmwarePanel");
        // Leaving the first page for page 2 or 3 clears the console and hides the firmware-select
        // dialog. Page 1 keeps both.
        QTest::newRow("rs232") << 1 << false << true;
        QTest::newRow("info") << 2 << true << false;
        QTest::newRow("service") << 3 << true << false;
    }
    void pageChanges()
    {
        QFETCH(int, page);
        QFETCH(bool, consoleCleared);
        QFETCH(bool, firmwarePanel);
        TDvAppSettings().SaveRegINI(QStringLiteral("last_fw_desc"), "Beta 7");
        TForm1* f = FWin.create(false);
        // The tab must be visible before setCurrentIndex can open page 3.
        f->PageControl->setTabVisible(3, true); // as the service gesture does
        frmFirmwareSelect->show();
        f->DisplayColoredText(QStringLiteral("keep me?"), ConsoleColor::White, true);
        f->PageControl->setCurrentIndex(page);
        QCOMPARE(consoleText(f->Memo1).isEmpty(), consoleCleared);
        QCOMPARE(frmFirmwareSelect->isHidden(), consoleCleared);
        QCOMPARE(!f->pnlUseVelmoFirmware->isHidden(), firmwarePanel);
        QVERIFY(!f->Memo1->isHidden());
        // On the service page, the description field shows the stored last_fw_desc.
        if (page == 3)
            QCOMPARE(f->edFWdesc->text(), QStringLiteral("Beta 7"));
    }

    void serviceDescriptionDefault()
    {
        FWin.create(false);
        Form1->PageControl->setTabVisible(3, true);
        Form1->PageControl->setCurrentIndex(3);
        // With no stored description, the service page shows "Latest OK".
        QCOMPARE(Form1->edFWdesc->text(), QStringLiteral("Latest OK"));
    }

    void contextMenu_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("backupEnabled");
        // The backup and restore items are enabled only on page 1. Clearing and downloads stay
        // enabled on every page.
        QTest::newRow("page 0") << 0 << false;
        QTest::newRow("page 1") << 1 << true;
        QTest::newRow("page 2") << 2 << false;
    }
    void contextMenu()
    {
        QFETCH(int, page);
        QFETCH(bool, backupEnabled);
        TForm1* f = FWin.create();
        f->PageControl->setCurrentIndex(page);
        f->AdvPopupMenu1->popup(f->mapToGlobal(QPoint(10, 300)));
        // QTRY is used because the popup becomes visible asynchronously.
        QTRY_VERIFY(f->AdvPopupMenu1->isVisible());
        QCOMPARE(f->CREATEFirmwareBACKUP1->isEnabled(), backupEnabled);
        QCOMPARE(f->RESTOREFirmwareBACKUP1->isEnabled(), backupEnabled);
        QVERIFY(f->Clearterminal1->isEnabled() && f->Downloaddrivers1->isEnabled());
        f->AdvPopupMenu1->hide();
        // Separators are recorded as "-". "&&" is how an ampersand is written in an action's text,
        // which is why it appears in the expected captions.
        const QStringList captions = [&] {
            QStringList c;
            for (QAction* a : f->AdvPopupMenu1->actions())
                c << (a->isSeparator() ? QStringLiteral("-") : a->text());
            return c;
        }();
        QCOMPARE(captions, (QStringList{"Clear terminal", "-", "Show download USB/RS232 drivers",
                                        "Show download Python && Esptool", "Hide downloads", "-",
                                        "CREATE Firmware BACKUP (Read FLASH)", "RESTORE Firmware BACKUP (Write FLASH)",
                                        "-", "Copy", "Save log…"}));
    }

    // "Copy" copies what is selected, and is there only when something is.
    void consoleCopy()
    {
        TForm1* f = FWin.create();
        f->Memo1->Clear();
        f->DisplayColoredText(QStringLiteral("first line"), ConsoleColor::Cyan, true);
        f->DisplayColoredText(QStringLiteral("second line"), ConsoleColor::Green, true);
        f->AdvPopupMenu1->popup(f->mapToGlobal(QPoint(10, 300)));
        QTRY_VERIFY(f->AdvPopupMenu1->isVisible());
        // With nothing selected, Copy is disabled.
        QVERIFY(!f->Copy1->isEnabled());
        f->AdvPopupMenu1->hide();

        QTextCursor c(f->Memo1->document());
        // "first " is 6 characters long, so the anchor sits before "line". The end, 6 characters
        // into block 1, falls after "second", which gives "line\nsecond".
        c.setPosition(6);
        c.setPosition(f->Memo1->document()->findBlockByNumber(1).position() + 6, QTextCursor::KeepAnchor);
        f->Memo1->setTextCursor(c);
        // The clipboard is preset so the compare proves that Copy wrote the new text.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        TRIGGER_VISIBLE(f->Copy1);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line\nsecond"));
    }

    // "Save log…" writes the whole console as text where the user chose; a file that cannot be
    // written is said, and a file that was there stays as it was.
    void consoleSaveLog_data()
    {
        // Rows: the file name to answer with, and whether a file must end up holding the log. An
        // empty answer means cancelled; the missing folder must fail.
        QTest::addColumn<QString>("answer"); // relative to a temporary folder; empty: cancelled
        QTest::addColumn<bool>("saved");
        QTest::newRow("new file") << "log.txt" << true;
        QTest::newRow("existing file, replaced") << "existing.txt" << true;
        QTest::newRow("cancelled") << "" << false;
        QTest::newRow("missing folder") << "no/such/folder/log.txt" << false;
    }
    void consoleSaveLog()
    {
        QFETCH(QString, answer);
        QFETCH(bool, saved);
        // The temporary directory is removed with the test. existing.txt is created in every row
        // so the untouched check at 897 has a file to read.
        QTemporaryDir dir;
        const QString existing = dir.filePath(QStringLiteral("existing.txt"));
        QFile old(existing);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older log\n");
        old.close();

        TForm1* f = FWin.create();
        f->Memo1->Clear();
        f->DisplayColoredText(QStringLiteral("Click "), ConsoleColor::Silver, false);
        f->DisplayColoredText(QStringLiteral("blue"), ConsoleColor::SteelBlue, false);
        f->DisplayColoredText(QStringLiteral("/"), ConsoleColor::Silver, true);
        // The last write has non-ASCII letters, an inner CRLF and no line end at its end.
        f->DisplayColoredText(QStringLiteral("Zażółć gęślą jaźń\r\nlast"), ConsoleColor::Cyan, false);
        const QString path = answer.isEmpty() ? QString() : dir.filePath(answer);
        // Sets the path that the save dialog will return.
        FWin.setFileAnswer(path);
        TRIGGER_VISIBLE(f->SaveLog1);
        // Exactly one dialog is recorded. It proposes a default name in WorkDir and a text-file
        // filter.
        const QStringList dialogs = FWin.takeDialogs();
        QCOMPARE(dialogs.size(), 1);
        QVERIFY2(dialogs.first().startsWith(QStringLiteral("file: ") + f->WorkDir + QStringLiteral("VelmoWiFiTools log "))
                     && dialogs.first().endsWith(QStringLiteral(".txt|Text files (*.txt)")),
                 qPrintable(dialogs.first()));

        // Expected file bytes: the console text in UTF-8, with the CRLF written as one line end
        // and a line end added after "last". The console's plain text is the same minus that final
        // line end, which is checked against it at the end.
        const QByteArray text = "Click blue/\nZa\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85 ja\xc5\xba\xc5\x84\nlast\n";
        QFile written(path);
        if (saved) {
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(written.readAll(), text);
            QCOMPARE(FWin.takeMessages(), QStringList());
        } else {
            // Cancelling leaves no path to check, and the missing folder must not have been
            // created.
            QVERIFY(answer.isEmpty() || !written.exists());
            const QStringList boxes = FWin.takeMessages();
            // A failed write raises one box naming the path; a cancel raises none.
            QCOMPARE(boxes.size(), answer.isEmpty() ? 0 : 1);
            if (!answer.isEmpty())
                QVERIFY2(boxes.first().contains(QStringLiteral("The log could not be saved to \"") + path + u'"'),
                         qPrintable(boxes.first()));
        }
        // Except in the row that replaces existing.txt, the older file must keep its content.
        if (answer != QLatin1String("existing.txt")) {
            QVERIFY(old.open(QIODevice::ReadOnly));
            QCOMPARE(old.readAll(), QByteArray("an older log\n"));
        }
        // saving takes nothing away from the console
        QCOMPARE(TWindowFixture::consoleText(f) + u'\n', QString::fromUtf8(text));
    }

    void downloadItems()
    {
        TForm1* f = FWin.create();
        auto drivers = [f] {
            // drivers requires all three driver buttons shown, while anyDriver is true if any one
            // of them is.
            return !f->btnCH340Drv->isHidden() && !f->btnFT232Drv->isHidden() && !f->btnCP210xDrv->isHidden();
        };
        auto anyDriver = [f] {
            return !f->btnCH340Drv->isHidden() || !f->btnFT232Drv->isHidden() || !f->btnCP210xDrv->isHidden();
        };
        auto python = [f] { return !f->imgPythonInstall->isHidden() && !f->lbPythonInstall->isHidden(); };
        TRIGGER_VISIBLE(f->Downloaddrivers1);
        // The driver action shows the driver buttons without the Python items and switches to page
        // 1.
        QVERIFY(drivers() && f->imgPythonInstall->isHidden() && f->lbPythonInstall->isHidden());
        QCOMPARE(f->PageControl->currentIndex(), 1);
        QVERIFY(f->btnCH340Drv->isVisible());
        // Going back to page 0 makes the next action's switch to page 1 observable.
        f->PageControl->setCurrentIndex(0);
        TRIGGER_VISIBLE(f->DownloadPython1);
        // The Python action shows its items and hides every driver button; Hidedownloads then
        // hides everything.
        QVERIFY(python() && !anyDriver());
        QCOMPARE(f->PageControl->currentIndex(), 1);
        QVERIFY(f->lbPythonInstall->isVisible());
        TRIGGER_VISIBLE(f->Hidedownloads1);
        QVERIFY(!anyDriver() && f->imgPythonInstall->isHidden() && f->lbPythonInstall->isHidden());
    }

    void rawOutputToggle()
    {
        TForm1* f = FWin.create();
        f->PageControl->setCurrentIndex(1);
        f->DisplayColoredText(QStringLiteral("before"), ConsoleColor::White, true);
        DOUBLE_CLICK_VISIBLE(f->Label10);
        // The first double-click turns ConsoleEcho on and appends a cyan notice after the existing
        // text.
        QVERIFY(f->ConsoleEcho);
        QCOMPARE(consoleText(f->Memo1), QStringLiteral("before\nPython console enabled\n"));
        QCOMPARE(TWindowFixture::consoleRuns(f).last(), (Run{QStringLiteral("Python console enabled\n"), ConsoleColor::Cyan}));
        DOUBLE_CLICK_VISIBLE(f->Label10);
        QVERIFY(!f->ConsoleEcho);
        // After the second double-click the runs hold only the "disabled" notice, so the console
        // is cleared before that notice is written.
        QCOMPARE(TWindowFixture::consoleRuns(f), (QList<Run>{{QStringLiteral("Python console disabled\n"), ConsoleColor::Cyan}}));
    }

    void versionCheck_data()
    {
        QTest::addColumn<QString>("offered");  // empty: the server is unreachable
        QTest::addColumn<QString>("panelText");
        QTest::addColumn<bool>("button");
        const QString current = QStringLiteral("It's current ver. of VELMO WIFI ESP TOOLS ") + AppVersion::VersionText();
        // Only a newer offered version turns panel 1 into a button with the update offer. The same
        // or an older version shows the current-version text, and an unreachable server adds "
        // (web check error)".
        QTest::newRow("newer") << QStringLiteral("99.0.0.1")
                               << QStringLiteral("<FONT size=\"14\" face=\"Consolas\" color=\"#ff0044\"><B><blink>"
                                                 "Click && get update: ver.99.0.0.1</blink></B></font>")
                               << true;
        QTest::newRow("same") << AppVersion::Full() << current << false;
        QTest::newRow("older") << QStringLiteral("0.9.0.0") << current << false;
        QTest::newRow("unreachable") << QString() << current + QStringLiteral(" (web check error)") << false;
    }
    void versionCheck()
    {
        QFETCH(QString, offered);
        QFETCH(QString, panelText);
        QFETCH(bool, button);
        // When a row offers no version, no UpdateServer is saved, so the unreachable servers set
        // in init are used.
        TLocalHttpServer server;
        const QString path = QStringLiteral("/download/velmo_updates/VelmoWiFiEspTools/VelmoWiFiEspTools.INF");
        if (!offered.isEmpty()) {
            // The body is in INF form, with version and page keys under one section.
            server.setRoute(path, 200, "[VelmoWiFiEspTools]\nversion=" + offered.toLatin1() + "\npage=https://example.invalid/new\n");
            TDvAppSettings().SaveRegINI(QStringLiteral("UpdateServer"), server.url(QString()).toString());
        }
        FWin.create(false);
        TStatusBarPanel* panel = Form1->StatusPanel(1);
        // The check completes in the background, so the test allows up to 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(panel->Text(), panelText, 10000);
        QCOMPARE(panel->IsButton(), button);
        if (!offered.isEmpty())
            QCOMPARE(server.requests().first().Path, path);

        // a second completion message changes nothing
        TWebCheckResult other;
        // A second completion event with the opposite result is posted; processEvents delivers it.
        // The unchanged text and UpdateAvailable show that only the first result counts.
        other.UpdateAvailable = !button;
        other.UpdateVersionText = QStringLiteral("5.5.5.5");
        QCoreApplication::postEvent(Form1, new TWebCheckDoneEvent(other));
        QCoreApplication::processEvents();
        QCOMPARE(panel->Text(), panelText);
        QCOMPARE(Form1->UpdateAvailable, button);
    }

    void updateDialog()
    {
        TLocalHttpServer server;
        const QString path = QStringLiteral("/download/velmo_updates/VelmoWiFiEspTools/VelmoWiFiEspTools.INF");
        server.setRoute(path, 200, "[VelmoWiFiEspTools]\nversion=99.1.0.7\npage=https://example.invalid/get\n");
        TDvAppSettings().SaveRegINI(QStringLiteral("UpdateServer"), server.url(QString()).toString());
        TForm1* f = FWin.create();
        QTRY_VERIFY(f->StatusPanel(1)->IsButton());
        CLICK_VISIBLE(f->StatusPanel(1));
        auto* dialog = f->findChild<TUpdateDialog*>(QStringLiteral("WebUpdateWizard1"));
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("VELMO WIFI ESP TOOLS"));
        QVERIFY(dialog->StateText().contains(QStringLiteral("99.1.0.7")));
        // The dialog's download button opens the page URL taken from the INF file.
        CLICK_VISIBLE(dialog->findChild<QPushButton*>(QStringLiteral("btnOpenDownloadPage")));
        QCOMPARE(FWin.requests().size(), 1);
        QCOMPARE(FWin.requests().first().action, DesktopServices::Action::OpenUrl);
        QCOMPARE(FWin.requests().first().target, QStringLiteral("https://example.invalid/get"));
        // clicks on panel 0 do nothing: no wizard, nothing opened
        dialog->hide();
        // Panel 0 is not a button: clicking it opens no second dialog and makes no request.
        FWin.clearRequests();
        CLICK_VISIBLE(f->StatusPanel(0));
        QVERIFY(dialog->isHidden());
        QCOMPARE(f->findChildren<TUpdateDialog*>().size(), 1);
        QVERIFY(FWin.requests().isEmpty());
    }

    void updateDialogChecksAgainWhenNothingIsKnown()
    {
        TForm1* f = FWin.create();
        // Starts with no known result. Since init makes the servers unreachable, the dialog's own
        // check fails and its download button stays disabled.
        QTRY_VERIFY(f->StatusPanel(1)->Text().endsWith(QStringLiteral(" (web check error)")));
        CLICK_VISIBLE(f->StatusPanel(1));
        auto* dialog = f->findChild<TUpdateDialog*>(QStringLiteral("WebUpdateWizard1"));
        QVERIFY(dialog && dialog->isVisible());
        QTRY_VERIFY(dialog->StateText().startsWith(QStringLiteral("The update server could not be asked")));
        QVERIFY(!dialog->findChild<QPushButton*>(QStringLiteral("btnOpenDownloadPage"))->isEnabled());
    }

    void closeSavesSettingsWithTheirTypes()
    {
        TForm1* f = FWin.create(false);
        // Sets non-default values so verifySavedSettings can tell stored values from defaults.
        fillControls(f);
        QSignalSpy closing(f, &TForm1::Closing);
        QVERIFY(f->close());
        // A close emits Closing exactly once and sets AppClosing.
        QCOMPARE(closing.count(), 1);
        QVERIFY(f->AppClosing);
        verifySavedSettings();
    }

    void sigtermClosesLikeTheUser()
    {
        // The SIGTERM is raised in this process, and the handler must end in the same closing path
        // as a user close.
        InstallTerminationHandler(this);
        TForm1* f = FWin.create(false);
        fillControls(f);
        QSignalSpy closing(f, &TForm1::Closing);
        ::raise(SIGTERM);
        // QTRY lets the close come through the event loop after raise has returned.
        QTRY_COMPARE(closing.count(), 1);
        QVERIFY(f->AppClosing);
        QVERIFY(!f->isVisible());
        verifySavedSettings();
    }

private:
    static void fillControls(TForm1* f)
    {
        // Every control that is saved on close gets a value unlike its default, and the page is
        // set to 2.
        f->show();
        f->edLocalRxPort->setText(QStringLiteral("2301"));
        f->edIP->setText(QStringLiteral("192.0.2.7"));
        f->edPort->setText(QStringLiteral("4999"));
        f->cbxAutostart->setChecked(true);
        f->cbxAddCustomSuffix->setChecked(false);
        f->cbxAddDateTime->setChecked(true);
        f->cbxBackupBeforeWrite->setChecked(true);
        f->cbUploadPort->setEditText(QStringLiteral("/dev/ttyACM0"));
        f->cbBaud->setEditText(QStringLiteral("460800"));
        f->PageControl->setCurrentIndex(2);
    }

    // What both ways of closing must have stored, with the types they are stored with.
    void verifySavedSettings()
    {
        TDvRegistry& reg = TDvRegistry::Default();
        const QString key = TDvAppSettings().MainAppRegKey();
        // str gives "<not a text>" and dword gives -1 when a value is missing or stored with
        // another type, so a type mismatch fails with a visible value.
        auto str = [&](const char* name) {
            const auto v = reg.ReadValue(key, QString::fromLatin1(name));
            return v && v->type == TDvRegistry::ValueType::String ? v->text : QStringLiteral("<not a text>");
        };
        auto dword = [&](const char* name) {
            const auto v = reg.ReadValue(key, QString::fromLatin1(name));
            return v && v->type == TDvRegistry::ValueType::DWord ? v->dword : -1;
        };
        QCOMPARE(str("SrvLocalPort"), QStringLiteral("2301"));
        QCOMPARE(str("RemoteIP"), QStringLiteral("192.0.2.7"));
        QCOMPARE(str("mod_name"), QStringLiteral("???"));
        QCOMPARE(str("RemotePort"), QStringLiteral("4999"));
        QCOMPARE(dword("autostart"), 1);
        QCOMPARE(dword("cbxAddCustomSuffix"), 0);
        QCOMPARE(dword("cbxAddDateTime"), 1);
        QCOMPARE(dword("cbxBackupBeforeWrite"), 1);
        QCOMPARE(str("ComPort"), QStringLiteral("/dev/ttyACM0"));
        QCOMPARE(str("baudrate"), QStringLiteral("460800"));
        QCOMPARE(str("act_page_idx"), QStringLiteral("2")); // integers are kept as decimal text
        // the window placement is stored by the settings store when the window goes away
        FWin.destroy();
        // The Form1 subkey with the window placement exists only after the window has been
        // destroyed.
        QVERIFY(reg.ReadValue(key + QStringLiteral("\\Form1"), QStringLiteral("Width")).has_value());
    }

    TWindowFixture FWin;

private slots:
    // Closing stores every setting with one write of the settings file.
    void closeWritesTheSettingsFileOnce()
    {
        TForm1* f = FWin.create(false);
        fillControls(f);
        // Counts writes to the settings file while the window closes.
        TFileWriteCounter writes(TDvRegistry::DefaultFileName());
        QVERIFY(writes.isValid());
        QVERIFY(f->close());
        // All settings must be stored with one single write of the settings file.
        QCOMPARE(writes.count(), 1);
        verifySavedSettings();
    }

    // A settings file that can't be read is kept beside the new one and the console says where.
    void unreadableSettingsFileIsKeptAndReported()
    {
        const QString file = TDvRegistry::DefaultFileName();
        // Truncated JSON that the store cannot parse.
        const QByteArray broken = QByteArrayLiteral("{\"keys\": {\"Software\\\\VelmoWiFiTools\": {\"RemoteIP\": {\"ty");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(broken), broken.size());
        out.close();
        // The store meets the file before the window does (no test reaches the maker's servers).
        TWindowFixture::useUnreachableServers();

        FWin.create(false);
        // The unreadable file is kept as "<name>.broken-*" next to the settings file, and exactly
        // one such copy must exist.
        const QStringList kept = QDir(QFileInfo(file).absolutePath())
                                     .entryList({QFileInfo(file).fileName() + QStringLiteral(".broken-*")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        const QString keptPath = QFileInfo(file).absolutePath() + QLatin1Char('/') + kept[0];
        QFile keptFile(keptPath);
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        // The kept copy is byte-for-byte the file that could not be read.
        QCOMPARE(keptFile.readAll(), broken);
        const QString line = QStringLiteral("The settings file could not be read; it was kept as \"") + keptPath
                             + QStringLiteral("\" and the default settings are used.");
        QTextBlock b = Form1->Memo1->document()->begin();
        // Scans the console's lines for the exact notice, which names the kept path.
        while (b.isValid() && b.text() != line)
            b = b.next();
        QVERIFY2(b.isValid(), qPrintable(consoleText(Form1->Memo1)));
        // The notice is written in LightRed. The mask drops the alpha so rgb() compares with the
        // colour constant.
        QCOMPARE(b.begin().fragment().charFormat().foreground().color().rgb() & 0xFFFFFF, ConsoleColor::LightRed);
        // The defaults are in use: the remote IP shows its built-in 127.0.0.1.
        QCOMPARE(Form1->edIP->text(), QStringLiteral("127.0.0.1"));
    }
};

QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
