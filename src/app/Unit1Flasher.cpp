// The main window's " RS232" page: the flash operations (TFlashOperations decides and runs them;
// the window asks the user's questions and shows what it reports) and the reset.
#include "Unit1.h"

#include "DvGauge.h"
#include "DvFormSR.h"
#include "DvComPort.h"
#include "DvMessageBox.h"
#include "FirmwareCatalogue.h"
#include "FlashOperations.h"
#include "LogConsole.h"
#include "PortComboBox.h"
#include "ProgressLabel.h"
#include "RestoreDialog.h"
#include "StatusBarPanel.h"
#include "TerminalNotice.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>

// The page's components and handlers; the flash operations decide, the window shows.
void TForm1::createRs232Page()
{
    // DvComPort1 serves only the reset pulse on this page; every write, read, erase and check goes
    // through Flash, which is given mxStorage1 and the window as parent.
    DvComPort1 = new TDvComPort(this);
    DvComPort1->setObjectName(QStringLiteral("DvComPort1"));
    Flash = new TFlashOperations(mxStorage1, this);
    Flash->setObjectName(QStringLiteral("FlashOperations"));
    // Flash keeps pointers to these two window fields, not copies, so it sees later changes to
    // echo and closing without being told.
    Flash->SetFlags(&ConsoleEcho, &AppClosing);
    // The provider reads the widgets each time Flash calls it, so an operation works with the
    // port, baud and options as they stand at that moment, not as they were during construction.
    Flash->SetInputProvider([this] {
        TFlashInputs in;
        in.Port = cbUploadPort->currentText();
        in.Baud = cbBaud->currentText();
        in.OnlyUser1 = cbxOnlyUser1->isChecked();
        in.BackupBeforeWrite = cbxBackupBeforeWrite->isChecked();
        in.UseVelmoFirmware = cbxUseVelmoFirmware->isChecked();
        const auto prepared = Catalogue->Prepared(); // image and version of one preparation
        in.PreparedUser1Image = prepared->User1;
        in.SelectedFirmwareVersion = prepared->Version;
        // The prepared image path is derived from TempDir on every call, so a changed TempDir is
        // picked up by the next operation.
        in.PreparedImagePath = TFirmwareCatalogue::PreparedImagePath(TempDir);
        in.FwDir = FwDir;
        in.TempDir = TempDir;
        in.WorkDir = WorkDir;
        in.AddDateTime = cbxAddDateTime->isChecked();
        in.AddCustomSuffix = cbxAddCustomSuffix->isChecked();
        in.ServiceMarker = bsecuref;
        return in;
    });
    // The flash operations put their questions to the user through these callbacks; the window
    // answers each one with its own dialog and hands the result back.
    TFlashQuestions questions;
    // A cancelled query returns nullopt, so Flash can tell a cancel apart from an accepted but
    // empty suffix.
    questions.CustomSuffix = [this]() -> std::optional<QString> {
        QString answer;
        if (!TDvMessageBox::InputQuery(this, QStringLiteral("Add your custom suffix"), QStringLiteral("suffix:"), answer))
            return std::nullopt;
        return answer;
    };
    questions.RestoreFile = [this](const QString& defaultFolder) {
        // The chooser opens in the folder last saved under restore_dir, or in defaultFolder when
        // none is stored; the RestoreFolderChosen handler below writes the choice back.
        const QString folder = DvFormSR1->ReadRegINI(QStringLiteral("restore_dir"), defaultFolder);
        return TfrmRestoreBackup::Choose(this, folder, QStringLiteral("Binary Files (*.bin *.BIN)"));
    };
    questions.ProceedWithOtherMac = [this] {
        return TDvMessageBox::Ask(this, QStringLiteral("This backup file is intended for a different ESP module with "
                                                       "different MAC address. Are you sure you want to proceed?  "));
    };
    questions.ProceedWithChangedFile = [this](const QString& text) { return TDvMessageBox::AskDefaultNo(this, text); };
    Flash->SetQuestions(questions);
    connectFlashOperations();

    // Buttons and menu actions call Flash's slots directly; only the reset and the port drop-down
    // go through the window's own handlers.
    connect(AdvGlowButton5, &QPushButton::clicked, Flash, &TFlashOperations::CheckEsp);
    connect(AdvGlowButton4, &QPushButton::clicked, Flash, &TFlashOperations::Stop);
    connect(btnStartUpload, &QPushButton::clicked, Flash, &TFlashOperations::Write);
    connect(btnERA, &QPushButton::clicked, Flash, &TFlashOperations::Erase);
    connect(btnACT, &QPushButton::clicked, Flash, &TFlashOperations::Activate);
    connect(CREATEFirmwareBACKUP1, &QAction::triggered, Flash, &TFlashOperations::CreateBackup);
    connect(RESTOREFirmwareBACKUP1, &QAction::triggered, Flash, &TFlashOperations::RestoreBackup);
    connect(cbUploadPort, &TPortComboBox::DropDown, this, [this] { cbUploadPortDropDown(); });
    connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
    connect(DvComPort1, &TDvComPort::OnResetPulseDone, this,
            [this](TDvComPort*, bool ok, const QString& desc) { DvComPort1ResetPulseDone(ok, desc); });
}

// What the operations report, mapped to the page's widgets.
void TForm1::connectFlashOperations()
{
    TFlashOperations* f = Flash;
    connect(f, &TFlashOperations::ConsoleText, this, &TForm1::DisplayColoredText);
    connect(f, &TFlashOperations::ConsoleClear, Memo1, &TLogConsole::Clear);
    connect(f, &TFlashOperations::ConsoleShow, Memo1, &QWidget::show);
    connect(f, &TFlashOperations::ConsoleScrollToEnd, Memo1, &TLogConsole::ScrollToEnd);
    connect(f, &TFlashOperations::ShowMessage, this, &TForm1::ShowMessage);
    // An empty EspInfoCaption leaves the group box title as it was, while the other labels always
    // take the new values, empty ones included.
    connect(f, &TFlashOperations::IdentityChanged, this, [this](const TFlashIdentity& id) {
        lbChip->setText(id.Chip);
        lbFeatures->setText(id.Features);
        lbFeatures->setToolTip(id.FeaturesHint);
        lbCrystal->setText(id.Crystal);
        lbFlashSize->setText(id.FlashSize);
        lbMacAddr->setText(id.MacAddr);
        if (!id.EspInfoCaption.isEmpty())
            GroupBox5->setTitle(id.EspInfoCaption);
    });
    // GaugeChanged has two receivers: the gauge takes every value, while the label beside it only
    // takes positive ones.
    connect(f, &TFlashOperations::GaugeChanged, DvGauge1, &QProgressBar::setValue);
    // The text beside the gauge lives for one flasher run, counted in the gauge's percent.
    connect(f, &TFlashOperations::GaugeChanged, lbFlashProgress, [this](int position) {
        // Zero is not passed on; the label was started with a count of 100 when the busy cursor
        // came on, so the positions it advances through match the gauge's percent.
        if (position > 0)
            lbFlashProgress->Advance(position);
    });
    // The switch lists every look it handles; any other value leaves the gauge's text and colours
    // as they were.
    connect(f, &TFlashOperations::GaugeLookChanged, this, [this](TFlashGaugeLook look) {
        switch (look) {
        case TFlashGaugeLook::Write:
            DvGauge1->setTextVisible(true);
            DvGauge1->SetColors("#80FF00", "#FFFFFF");
            break;
        case TFlashGaugeLook::Activate:
            DvGauge1->setTextVisible(false);
            DvGauge1->SetColors("#FF0000", "#000000");
            break;
        case TFlashGaugeLook::Read:
            DvGauge1->setTextVisible(true);
            DvGauge1->SetColors("#00FFFF", "#FFFFFF");
            break;
        }
    });
    connect(f, &TFlashOperations::StatusChanged, this, [this](TFlashStatus status) {
        // Every status sets the tooltip, so a status without a hint clears the hint left by an
        // earlier one, for example a stop message.
        auto show = [this](const QString& text, const char* colour, const QString& hint = QString()) {
            lbStatusOK->setText(text);
            lbStatusOK->setToolTip(hint);
            lbStatusOK->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(QLatin1String(colour)));
            lbStatusOK->show();
        };
        switch (status) {
        // Hidden only hides the label; its text, tooltip and colour stay until the next status
        // replaces them.
        case TFlashStatus::Hidden: lbStatusOK->hide(); break;
        case TFlashStatus::Writing: show(QStringLiteral("writing flash..."), "#008000"); break;
        case TFlashStatus::WriteOk: show(QStringLiteral("WRITE OK"), "#008000"); break;
        case TFlashStatus::Reading: show(QStringLiteral("reading flash..."), "#0000FF"); break;
        case TFlashStatus::ReadOk: show(QStringLiteral("READ OK"), "#0000FF"); break;
        case TFlashStatus::WriteStopped:
            show(QStringLiteral("WRITE STOPPED"), "#C04000",
                 QStringLiteral(" Stopped by the user: the module's flash may be incomplete. "));
            break;
        case TFlashStatus::ReadStopped:
            show(QStringLiteral("READ STOPPED"), "#C04000", QStringLiteral(" Stopped by the user: no backup was made. "));
            break;
        case TFlashStatus::WriteNotVerified:
            show(QStringLiteral("NOT VERIFIED"), "#C04000",
                 QStringLiteral(" Written, but the flasher did not verify every region. "));
            break;
        }
    });
    connect(f, &TFlashOperations::BusyBarChanged, this, [this](bool shown) {
        // The busy bar is enabled and shown together, and disabled and hidden together, so a
        // hidden bar is never left enabled.
        pbar->setEnabled(shown);
        pbar->setVisible(shown);
    });
    connect(f, &TFlashOperations::BusyBarLookChanged, this, [this](TFlashBusyBarLook look) {
        switch (look) {
        case TFlashBusyBarLook::Check:
            // Each setStyleSheet replaces the whole sheet, so the Check look carries no border
            // rule and the bar falls back to its default frame after Erase or Idle.
            pbar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: #0080FF; }"));
            break;
        case TFlashBusyBarLook::Erase:
            pbar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #FF0000; } QProgressBar::chunk { background: #FF0000; }"));
            break;
        case TFlashBusyBarLook::Idle:
            pbar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #0080FF; } QProgressBar::chunk { background: #0080FF; }"));
            break;
        }
    });
    // BusyCursorChanged also bounds the progress label's run: it starts at 100 when an operation
    // begins and finishes when it ends.
    connect(f, &TFlashOperations::BusyCursorChanged, this, &TForm1::SetBusyCursor);
    connect(f, &TFlashOperations::BusyCursorChanged, lbFlashProgress, [this](bool running) {
        if (running)
            lbFlashProgress->Start(100);
        else
            lbFlashProgress->Finish();
    });
    // catalogueBusy also sets this button's enabled state, so whichever of the two runs last
    // decides it.
    connect(f, &TFlashOperations::WriteEnabledChanged, btnStartUpload, &QWidget::setEnabled);
    connect(f, &TFlashOperations::WiFiStartEnabledChanged, this, [this](bool enabled) {
        // The flag is kept on the window and the FOTA page controls are reapplied at once, so the
        // page follows the flasher's permission straight away.
        FFlashAllowsWiFiStart = enabled;
        ApplyFotaPageControls();
    });
    connect(f, &TFlashOperations::DriverButtonsChanged, this, &TForm1::RequestDriverButtons);
    connect(f, &TFlashOperations::PythonLinkChanged, this, &TForm1::SetPythonLinkVisible);
    connect(f, &TFlashOperations::ServiceButtonsHidden, this, [this] { SetServiceButtonsVisible(false); });
    // The FOTA transfer writes the same status panel with a "File to upload: " prefix; the panel
    // shows whichever report came last.
    connect(f, &TFlashOperations::FileToUploadChanged, this, [this](const QString& text) { StatusPanel(1)->SetText(text); });
    connect(f, &TFlashOperations::RestoreFolderChosen, this,
            [this](const QString& folder) { DvFormSR1->SaveRegINI(QStringLiteral("restore_dir"), folder); });
}

// ACT and ERA, and the flash operations' record of them (which the window's decisions read).
void TForm1::SetServiceButtonsVisible(bool visible)
{
    btnACT->setVisible(visible);
    btnERA->setVisible(visible);
    // Flash's record is what cbxUseVelmoFirmwareClick reads through ServiceButtonsShown, so it
    // must change together with the buttons.
    Flash->SetServiceButtonsShown(visible);
}

// ---------------------------------------------------------------------------------------------
// reset

// The terminal notice can wait for its peer: it runs beside the window, then "then" runs here.
static void noticeTerminal(QObject* context, int code, std::function<void()> then = {})
{
    // The notice runs on its own thread, so waiting for the peer never blocks the window's event
    // loop.
    QThread* t = QThread::create([code] { TerminalNotice::TerminalWindowNotice(code); });
    // The thread's finished signal crosses threads, so this slot and "then" run in context's
    // thread; the thread object is deleted there afterwards.
    QObject::connect(t, &QThread::finished, context, [t, then] {
        t->deleteLater();
        if (then)
            then();
    });
    t->start();
}

void TForm1::btnResetClick()
{
    // A second click while a pulse is still running is ignored, in addition to the button being
    // disabled.
    if (DvComPort1->ResetPulseRunning())
        return;
    // The button stays disabled from the Before notice until the pulse is done or could not be
    // started.
    btnReset->setEnabled(false);
    // The pulse only begins after the Before notice has finished; the After notice follows the
    // pulse.
    noticeTerminal(this, TerminalNotice::Before, [this] {
        // DTR and RTS asserted, DTR released after 5 ms, RTS 10 ms later; the window goes on.
        if (!DvComPort1->ResetPulse(cbUploadPort->currentText())) {
            // When ResetPulse reports false, the window re-enables the button and sends the After
            // notice here itself, since these otherwise happen in DvComPort1ResetPulseDone.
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
    // The button comes back and the After notice is sent whether or not the pulse succeeded.
    btnReset->setEnabled(true);
    noticeTerminal(this, TerminalNotice::After);
}
