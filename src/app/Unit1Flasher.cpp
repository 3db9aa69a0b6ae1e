// The main window's " RS232" page: the flasher operations (Check ESP, WRITE, ERA, ACT, STOP,
// backup and restore) and the port box. The work itself runs in TFlasherRun on a worker thread;
// these handlers prepare it, apply its hand-overs and report.
#include "Unit1.h"

#include "DvGauge.h"
#include "DvFormSR.h"
#include "DvComPort.h"
#include "DvMessageBox.h"
#include "FlashCommands.h"
#include "FlasherReport.h"
#include "FlasherRun.h"
#include "LogConsole.h"
#include "PortComboBox.h"
#include "PortList.h"
#include "StatusBarPanel.h"
#include "TerminalNotice.h"
#include "WindowMessages.h"
#include "mxBuiltInItems.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

static void setGauge(TDvGauge* g, int position, const char* bar, const char* background, bool text)
{
    g->setValue(position);
    g->setTextVisible(text);
    g->SetColors(bar, background);
}

static void showStatus(QLabel* l, const QString& text, const char* colour)
{
    l->setText(text);
    l->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(QLatin1String(colour)));
    l->show();
}

// The page's components and handlers.
void TForm1::createRs232Page()
{
    DvComPort1 = new TDvComPort(this);
    DvComPort1->setObjectName(QStringLiteral("DvComPort1"));
    connect(AdvGlowButton5, &QPushButton::clicked, this, [this] { AdvGlowButton5Click(); });
    connect(AdvGlowButton4, &QPushButton::clicked, this, [this] { AdvGlowButton4Click(); });
    connect(cbUploadPort, &TPortComboBox::DropDown, this, [this] { cbUploadPortDropDown(); });
    connect(Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });
    connect(btnStartUpload, &QPushButton::clicked, this, [this] { btnStartUploadClick(); });
    connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
    connect(DvComPort1, &TDvComPort::OnResetPulseDone, this,
            [this](TDvComPort*, bool ok, const QString& desc) { DvComPort1ResetPulseDone(ok, desc); });
    connect(btnERA, &QPushButton::clicked, this, [this] { btnERAClick(); });
    connect(btnACT, &QPushButton::clicked, this, [this] { btnACTClick(); });
    connect(CREATEFirmwareBACKUP1, &QAction::triggered, this, [this] { CREATEFirmwareBACKUP1Click(); });
    connect(RESTOREFirmwareBACKUP1, &QAction::triggered, this, [this] { RESTOREFirmwareBACKUP1Click(); });
}

// What every flasher run of the window shares: the stop requests and the raw-output switch.
static TFlasherRunParams flasherParams(TForm1& form)
{
    TFlasherRunParams params;
    params.StopConsole = &form.FbStopConsole;
    params.AppClosing = &form.AppClosing;
    params.ConsoleEcho = &form.ConsoleEcho;
    return params;
}

void TForm1::AdvGlowButton5Click()
{
    SetDriverButtonsVisible(false);
    Memo1->Clear();
    resetIdentity();
    LastFlasherError.clear();
    const QString port = cbUploadPort->currentText();
    DisplayColoredText(QStringLiteral("Checking the microcontroller on port ") + port + QStringLiteral(", wait... "),
                       ConsoleColor::Cyan, true);

    TFlasherRunParams params = flasherParams(*this);
    params.Command = FlashIdCommand(port);
    params.Interpreter = QStringLiteral("cmd /c");
    params.Parser = TFlasherParserKind::General;
    auto* run = new TFlasherRun(params);
    connect(run, &TFlasherRun::Prepare, this, [this] {
        pbar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: #0080FF; }"));
        pbar->setEnabled(true);
        pbar->show();
        btnWiFiStart->setEnabled(false);
    }, Qt::BlockingQueuedConnection);
    StartFlasherRun(run, [this](const TFlasherRunResult& result) {
        btnWiFiStart->setEnabled(true);
        LastFlasherError = result.LastFlasherError;
        ApplyFlasherReport(CheckEspReport(LastFlasherError));
    });
}

void TForm1::ApplyFlasherReport(const TFlasherReport& report)
{
    for (const TFlasherConsoleLine& line : report.Lines)
        DisplayColoredText(line.Text, line.Color, line.CRLF);
    switch (report.Kind) {
    case TFlasherErrorKind::SerialException:
        Timer3->start();
        break;
    case TFlasherErrorKind::FlasherMissing:
        SetDriverButtonsVisible(false);
        SetPythonLinkVisible(true);
        break;
    case TFlasherErrorKind::Other:
        QCoreApplication::postEvent(this, new QEvent(WindowMessages::WM_SHOW_DRIVER_BUTTONS()));
        SetPythonLinkVisible(false);
        break;
    case TFlasherErrorKind::None:
        break;
    }
}

void TForm1::StartFlasherRun(TFlasherRun* run, std::function<void(const TFlasherRunResult&)> onFinished)
{
    connect(run, &TFlasherRun::Prepare, this, [] { QApplication::setOverrideCursor(Qt::WaitCursor); },
            Qt::BlockingQueuedConnection);
    connect(run, &TFlasherRun::ProcessStarted, this, [this](qint64 pid) {
        FProcessCMDid = pid;
        Fconsole_working = true;
    }, Qt::BlockingQueuedConnection);
    connect(run, &TFlasherRun::Output, this, [this](const TFlasherOutput& out) { ApplyFlasherOutput(out); },
            Qt::BlockingQueuedConnection);
    connect(run, &TFlasherRun::EndOfRun, this, [this] { FlasherEndOfRun(); }, Qt::BlockingQueuedConnection);
    connect(run, &TFlasherRun::Finished, this, [onFinished](const TFlasherRunResult& r) { onFinished(r); },
            Qt::BlockingQueuedConnection);
    run->Start();
}

void TForm1::ApplyFlasherOutput(const TFlasherOutput& out)
{
    if (out.EspInfoCaption)
        GroupBox5->setTitle(*out.EspInfoCaption);
    if (out.Chip)
        lbChip->setText(*out.Chip);
    if (out.FlashSize)
        lbFlashSize->setText(*out.FlashSize);
    if (out.Features)
        lbFeatures->setText(*out.Features);
    if (out.FeaturesHint)
        lbFeatures->setToolTip(*out.FeaturesHint);
    if (out.Crystal)
        lbCrystal->setText(*out.Crystal);
    if (out.MacAddr)
        lbMacAddr->setText(*out.MacAddr);
    if (out.MacFresh) {
        if (BackupArmed && !BackupMacFresh)
            BackupMacFresh = true;
        if (RestoreArmed && !RestoreMacFresh)
            RestoreMacFresh = true;
    }
    if (out.GaugePosition) {
        DvGauge1->setValue(qBound(DvGauge1->minimum(), *out.GaugePosition, DvGauge1->maximum()));
        DvGauge1->repaint();
    }
    if (out.LastFlasherError)
        LastFlasherError = *out.LastFlasherError;
    for (const TFlasherConsoleLine& line : out.Console)
        DisplayColoredText(line.Text, line.Color, line.CRLF);
}

void TForm1::FlasherEndOfRun()
{
    Fconsole_working = false;
    QApplication::restoreOverrideCursor();
    pbar->hide();
    pbar->setEnabled(false);
    Memo1->ScrollToEnd();
    QFile::remove(TempDir + QStringLiteral("~DF38BH9B04E0G83F09794.TMP"));
    if (!btnACT->isHidden()) {
        setGauge(DvGauge1, 0, "#80FF00", "#FFFFFF", true);
        if (!bsecuref && btnERA->property("Tag").toInt() != 1) {
            btnACT->hide();
            btnERA->hide();
            pbar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #0080FF; } QProgressBar::chunk { background: #0080FF; }"));
        }
    }
}

void TForm1::AdvGlowButton4Click()
{
    // Ends the flasher this program started, and what it started; nothing else.
    if (Fconsole_working && FProcessCMDid > 0)
        TCommandRunner::Terminate(FProcessCMDid);
}

void TForm1::cbUploadPortDropDown()
{
    const int remembered = cbUploadPort->currentIndex();
    const QString typed = cbUploadPort->currentText();
    cbUploadPort->clear();
    cbUploadPort->addItems(GetAvailableComPorts(false));
    if (cbUploadPort->count() > 0)
        cbUploadPort->setCurrentIndex(0);
    // By position, not by name; a position past the end leaves no selection. A path typed by
    // hand (no position) stays as typed.
    if (remembered < 0)
        cbUploadPort->setEditText(typed);
    else
        cbUploadPort->setCurrentIndex(remembered < cbUploadPort->count() ? remembered : -1);
}

void TForm1::Timer3Timer()
{
    Timer3->stop();
    SetDriverButtonsVisible(true);
    SetPythonLinkVisible(false);
}

void TForm1::resetIdentity()
{
    for (QLabel* l : {lbFlashSize, lbChip, lbFeatures, lbCrystal, lbMacAddr})
        l->setText(QStringLiteral("---"));
    lbFeatures->setToolTip(QStringLiteral(" --- "));
}

// The flasher's input files go to TempDir before every write; a file this build does not carry
// is named, and nothing is flashed.
bool TForm1::writeFlasherInputFiles()
{
    const QString error = WriteFlasherInputFiles(*mxStorage1, TempDir);
    if (error.isEmpty())
        return true;
    DisplayColoredText(QStringLiteral("ERROR! ") + error, ConsoleColor::LightRed, true);
    ShowMessage(error, TDvMessageKind::Error);
    return false;
}

// ERA and ACT: success only when the run had no error; a failure is said plainly, then boxed.
void TForm1::reportOutcome(const QString& operation, const TFlasherRunResult& result)
{
    if (result.LastFlasherError.isEmpty()) {
        DisplayColoredText(operation + QStringLiteral(" - succesfull "), ConsoleColor::Green, true);
        return;
    }
    DisplayColoredText(operation + QStringLiteral(" - failed "), ConsoleColor::LightRed, true);
    ShowMessage(result.LastFlasherError, TDvMessageKind::FlasherError);
}

void TForm1::btnStartUploadClick()
{
    Memo1->show();
    Memo1->Clear();
    SetDriverButtonsVisible(false);
    resetIdentity();
    setGauge(DvGauge1, 0, "#80FF00", "#FFFFFF", true);
    LastFlasherError.clear();
    ConsoleStartUpload();
}

void TForm1::ConsoleStartUpload()
{
    QString application = FwDir + QStringLiteral("user1.bin");
    bool temporaryImage = false;
    if (!RestoreMode) {
        if (!cbxUseVelmoFirmware->isChecked() && !QFileInfo::exists(application)) {
            DisplayColoredText(QStringLiteral("ERROR: Firmware file \"user1.bin\" not exist!"), ConsoleColor::LightRed, true);
            DisplayColoredText(QStringLiteral("(use IMPORT button or Select checkbox \"Use Velmo WiFi Firmware\")"),
                               ConsoleColor::Silver, true);
            return;
        }
        if (cbxUseVelmoFirmware->isChecked()) {
            if (!PreparedUser1Image || PreparedUser1Image->isEmpty()) {
                ShowMessage(QStringLiteral("ERROR! - missing FOTA BIN file to upload: user*.sbin - Policy Error! HALT!"),
                            TDvMessageKind::Error);
                close();
                return;
            }
            QFile image(PreparedImagePath);
            if (!image.open(QIODevice::WriteOnly) || image.write(*PreparedUser1Image) != PreparedUser1Image->size()) {
                DisplayColoredText(QStringLiteral("ERROR! Cannot write \"") + PreparedImagePath + QStringLiteral("\": ")
                                       + image.errorString(),
                                   ConsoleColor::LightRed, true);
                return;
            }
            image.close();
            application = PreparedImagePath;
            temporaryImage = true;
            const QString name = QStringLiteral("user1_(ver:") + SelectedFirmwareVersion + QStringLiteral(")_.sbin");
            DisplayColoredText(QStringLiteral("Writing FLASH from \"") + name + QStringLiteral("\", please wait... "),
                               ConsoleColor::Cyan, true);
            StatusPanel(1)->SetText(QStringLiteral("File to upload: ") + name);
        } else {
            DisplayColoredText(QStringLiteral("Writing FLASH from developer \"user1.bin\", please wait... "),
                               ConsoleColor::Cyan, true);
        }
    }
    const bool restore = RestoreMode;
    if (!writeFlasherInputFiles()) {
        RestoreMode = false;
        if (temporaryImage)
            QFile::remove(application);
        return;
    }
    btnStartUpload->setEnabled(false);

    const TWriteMode mode = restore ? TWriteMode::Restore
                                    : (cbxOnlyUser1->isChecked() ? TWriteMode::OnlyUser1 : TWriteMode::Full);
    if (restore) {
        DisplayColoredText(QStringLiteral("RESTORE BACKUP - write FLASH from file:"), ConsoleColor::Silver, true);
        DisplayColoredText(QStringLiteral("\"") + QFileInfo(sFNAME_READ_BIN).fileName() + QStringLiteral("\""),
                           ConsoleColor::Cyan, true);
        DisplayColoredText(QStringLiteral("please wait... "), ConsoleColor::Silver, true);
    }
    showStatus(lbStatusOK, QStringLiteral("writing flash..."), "#008000");

    TFlasherRunParams params = flasherParams(*this);
    params.Command = WriteFlashCommand(cbUploadPort->currentText(), cbBaud->currentText(), mode,
                                       FlashSetFilesIn(TempDir, application), sFNAME_READ_BIN);
    StartFlasherRun(new TFlasherRun(params), [this, temporaryImage, application](const TFlasherRunResult& result) {
        RestoreMode = false;
        if (temporaryImage)
            QFile::remove(application);
        LastFlasherError = result.LastFlasherError;
        // A garbled progress line can move the gauge to 100: the run must also have gone well.
        if (DvGauge1->value() == 100 && LastFlasherError.isEmpty()) {
            showStatus(lbStatusOK, QStringLiteral("WRITE OK"), "#008000");
            DvGauge1->repaint();
        }
        btnStartUpload->setEnabled(true);
        ApplyFlasherReport(WriteFlashReport(LastFlasherError));
    });
}

void TForm1::btnERAClick()
{
    ConsoleEcho = false;
    Memo1->Clear();
    LastFlasherError.clear();
    btnERA->setProperty("Tag", 1);
    pbar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #FF0000; } QProgressBar::chunk { background: #FF0000; }"));
    DisplayColoredText(QStringLiteral("ERASE Chip ESP8266ex, wait... "), ConsoleColor::LightRed, true);

    TFlasherRunParams params = flasherParams(*this);
    params.Command = EraseFlashCommand(cbUploadPort->currentText());
    auto* run = new TFlasherRun(params);
    connect(run, &TFlasherRun::Prepare, this, [this] {
        pbar->setEnabled(true);
        pbar->show();
    }, Qt::BlockingQueuedConnection);
    StartFlasherRun(run, [this](const TFlasherRunResult& result) {
        LastFlasherError = result.LastFlasherError;
        reportOutcome(QStringLiteral("ERASE Chip ESP8266ex"), result);
    });
}

void TForm1::btnACTClick()
{
    ConsoleEcho = false;
    setGauge(DvGauge1, 0, "#FF0000", "#000000", false);
    LastFlasherError.clear();
    btnERA->setProperty("Tag", 0);
    DisplayColoredText(QStringLiteral("ACTIVATE Chip ESP8266ex, wait... "), ConsoleColor::Yellow, true);

    if (!writeFlasherInputFiles())
        return;
    btnStartUpload->setEnabled(false);
    lbStatusOK->hide();
    const QString image = TempDir + QString::fromUtf8(BuiltInItem::FirmwareImage);
    const QString error = WriteStoredItem(*mxStorage1, QString::fromUtf8(BuiltInItem::FirmwareImage), image);
    if (!error.isEmpty() || !QFileInfo::exists(image)) {
        DisplayColoredText(QStringLiteral("ERROR! ") + error, ConsoleColor::LightRed, true);
        ShowMessage(QStringLiteral("Activation error - file not found"), TDvMessageKind::Error);
        btnStartUpload->setEnabled(true);
        return;
    }
    TFlasherRunParams params = flasherParams(*this);
    params.Command = WriteFlashCommand(cbUploadPort->currentText(), cbBaud->currentText(), TWriteMode::Full,
                                       FlashSetFilesIn(TempDir, image));
    StartFlasherRun(new TFlasherRun(params), [this](const TFlasherRunResult& result) {
        LastFlasherError = result.LastFlasherError;
        if (DvGauge1->value() == 100 && LastFlasherError.isEmpty())
            showStatus(lbStatusOK, QStringLiteral("WRITE OK"), "#008000");
        btnStartUpload->setEnabled(true);
        reportOutcome(QStringLiteral("ACTIVATE Chip ESP8266ex"), result);
    });
}

// ---------------------------------------------------------------------------------------------
// backup and restore

// A backup or restore request arms itself; it goes ahead only once a "MAC:" line was read after
// it was armed (a check run after the first request), and then starts over.
static bool takeFreshMac(TForm1& form, bool& armed, bool& fresh)
{
    armed = true;
    if (!fresh) {
        form.ShowMessage(QStringLiteral("You have start Check ESP first!"), TDvMessageKind::Error);
        return false;
    }
    armed = false;
    fresh = false;
    return true;
}

static QString BackupFolderOf(const QString& workDir)
{
    return workDir + QStringLiteral("VELMO FIRMWARE BACKUPS");
}

void TForm1::CREATEFirmwareBACKUP1Click()
{
    if (!takeFreshMac(*this, BackupArmed, BackupMacFresh))
        return;

    const QString mac = lbMacAddr->text().remove(QLatin1Char(':'));
    const QString folder = BackupFolderOf(WorkDir);
    if (!QFileInfo::exists(folder))
        QDir().mkdir(folder);
    QString suffix;
    if (cbxAddCustomSuffix->isChecked()) {
        QString answer;
        if (TDvMessageBox::InputQuery(this, QStringLiteral("Add your custom suffix"), QStringLiteral("suffix:"), answer))
            suffix = answer;
        if (!BackupSuffixAllowed(suffix)) {
            // The suffix becomes part of the file name, never a way into another folder.
            ShowMessage(QStringLiteral("The suffix \"") + suffix + QStringLiteral("\" cannot be used: a file name may not contain \"/\"."),
                        TDvMessageKind::Error);
            BackupArmed = true;
            BackupMacFresh = true;
            return;
        }
    }
    sFNAME_READ_BIN = folder + QLatin1Char('/')
                      + BackupFileName(mac, QDateTime::currentDateTime(), cbxAddDateTime->isChecked(), suffix);
    LastFlasherError.clear();

    TFlasherRunParams params = flasherParams(*this);
    params.Command = ReadFlashCommand(cbUploadPort->currentText(), cbBaud->currentText(), sFNAME_READ_BIN);
    params.Parser = TFlasherParserKind::Read;
    auto* run = new TFlasherRun(params);
    const QString path = sFNAME_READ_BIN;
    connect(run, &TFlasherRun::Prepare, this, [this, path] {
        showStatus(lbStatusOK, QStringLiteral("reading flash..."), "#0000FF");
        setGauge(DvGauge1, DvGauge1->value(), "#00FFFF", "#FFFFFF", true);
        DisplayColoredText(QStringLiteral("CREATE BACKUP - read FLASH and save to file:"), ConsoleColor::Silver, true);
        DisplayColoredText(QStringLiteral("\"") + QFileInfo(path).fileName() + QStringLiteral("\""), ConsoleColor::Cyan, true);
        DisplayColoredText(QStringLiteral("please wait... "), ConsoleColor::Silver, true);
    }, Qt::BlockingQueuedConnection);
    StartFlasherRun(run, [this, path](const TFlasherRunResult& result) {
        LastFlasherError = result.LastFlasherError;
        if (DvGauge1->value() == 100 && LastFlasherError.isEmpty())
            showStatus(lbStatusOK, QStringLiteral("READ OK"), "#0000FF");
        if (!LastFlasherError.isEmpty()) {
            DisplayColoredText(QStringLiteral("ERROR! The backup could not be read, no backup was made."),
                               ConsoleColor::LightRed, true);
            ShowMessage(LastFlasherError, TDvMessageKind::FlasherError);
            return;
        }
        DisplayColoredText(QStringLiteral("Backup created in folder:"), ConsoleColor::Grey, true);
        DisplayColoredText(QStringLiteral("\"") + QFileInfo(path).absolutePath() + QStringLiteral("/\""),
                           ConsoleColor::Silver, true);
    });
}

void TForm1::RESTOREFirmwareBACKUP1Click()
{
    if (!takeFreshMac(*this, RestoreArmed, RestoreMacFresh))
        return;

    const QString folder = DvFormSR1->ReadRegINI(QStringLiteral("restore_dir"), BackupFolderOf(WorkDir));
    const QString file = TDvMessageBox::OpenFileName(this, folder, QStringLiteral("Binary Files (*.bin *.BIN)"));
    if (file.isEmpty())
        return;
    DvFormSR1->SaveRegINI(QStringLiteral("restore_dir"), QFileInfo(file).absolutePath() + QLatin1Char('/'));
    if (MacFromBackupFileName(file) != lbMacAddr->text()
        && !TDvMessageBox::Ask(this, QStringLiteral("This backup file is intended for a different ESP module with different "
                                                    "MAC address. Are you sure you want to proceed?  ")))
        return;

    sFNAME_READ_BIN = file;
    Memo1->show();
    Memo1->Clear();
    SetDriverButtonsVisible(false);
    resetIdentity();
    setGauge(DvGauge1, 0, "#80FF00", "#FFFFFF", true);
    LastFlasherError.clear();
    RestoreMode = true;
    ConsoleStartUpload();
}

// ---------------------------------------------------------------------------------------------
// reset

// The terminal notice can wait for its peer: it runs beside the window, then "then" runs here.
static void noticeTerminal(QObject* context, int code, std::function<void()> then = {})
{
    QThread* t = QThread::create([code] { TerminalNotice::TerminalWindowNotice(code); });
    QObject::connect(t, &QThread::finished, context, [t, then] {
        t->deleteLater();
        if (then)
            then();
    });
    t->start();
}

void TForm1::btnResetClick()
{
    if (DvComPort1->ResetPulseRunning())
        return;
    btnReset->setEnabled(false);
    noticeTerminal(this, TerminalNotice::Before, [this] {
        // DTR and RTS asserted, DTR released after 5 ms, RTS 10 ms later; the window goes on.
        if (!DvComPort1->ResetPulse(cbUploadPort->currentText())) {
            btnReset->setEnabled(true);
            noticeTerminal(this, TerminalNotice::After);
        }
    });
}

void TForm1::DvComPort1ResetPulseDone(bool ok, const QString& desc)
{
    // A port that is missing or busy is said plainly; the line changes then had no effect.
    if (!ok)
        DisplayColoredText(desc, ConsoleColor::LightRed, true);
    btnReset->setEnabled(true);
    noticeTerminal(this, TerminalNotice::After);
}
