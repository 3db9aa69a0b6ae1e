// The main window's side of the flasher runtime installer (the Python link of the " RS232" page)
// and of the Service page with its hidden gestures: the installer and the release tools decide and
// report, the window shows.
#include "Unit1.h"

#include "DownloadProgressDialog.h"
#include "DvFormSR.h"
#include "DvGauge.h"
#include "DvMessageBox.h"
#include "FlashOperations.h"
#include "MakerServers.h"
#include "RuntimeInstaller.h"
#include "ServiceTools.h"
#include "AppSettingKeys.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

// Creates the runtime installer and the service tools as children of the window, so Qt deletes
// them with it. Their signals are routed to the console, message boxes, gauges and cursor, and the
// four Service page buttons are wired to their handlers.
void TForm1::createServiceTools()
{
    Runtime = new TRuntimeInstaller(this);
    Runtime->setObjectName(QStringLiteral("RuntimeInstaller"));
    // The window keeps its own pointer to the installer's unzip timer.
    unzipPythonTimer = Runtime->unzipPythonTimer();
    // The download progress dialog follows the installer's downloader.
    TDownloadProgressDialog::Attach(Runtime->WebCopy1(), this);
    connect(Runtime, &TRuntimeInstaller::ConsoleText, this, &TForm1::DisplayColoredText);
    connect(Runtime, &TRuntimeInstaller::ErrorBox, this,
            [this](const QString& text) { ShowNetworkMessage(text, TDvMessageKind::Error); });
    connect(Runtime, &TRuntimeInstaller::GaugeProgress, this, [this](int position, int maximum) {
        // A maximum of 0 gives the gauge back its flash-progress range.
        DvGauge1->setMaximum(maximum > 0 ? maximum : 100);
        // For example, (40, 200) shows 40 of 200, while (40, 0) restores the 0..100 range with the
        // value at 0.
        DvGauge1->setValue(maximum > 0 ? position : 0);
    });

    Service = new TServiceTools(this);
    Service->setObjectName(QStringLiteral("ServiceTools"));
    connect(Service, &TServiceTools::ConsoleText, this, &TForm1::DisplayColoredText);
    connect(Service, &TServiceTools::MessageBox, this, [this](const QString& text, TDvMessageKind kind) { ShowMessage(text, kind); });
    connect(Service, &TServiceTools::NoticeBox, this, &TForm1::ShowNetworkMessage);
    // qMax keeps the bar's maximum at 1 or more. A QProgressBar with a 0..0 range would show a
    // busy animation instead of a value.
    connect(Service, &TServiceTools::ZipProgress, this, [this](int position, int maximum) {
        mbar->setMaximum(qMax(1, maximum));
        mbar->setValue(position);
    });
    connect(Service, &TServiceTools::BusyChanged, this, &TForm1::SetBusyCursor);
    // Each handler reads the folders and settings at click time, not at wiring time.
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

// ---- the Python link ----

static TRuntimeInstallInputs runtimeInputs(const QString& workDir, const TDvAppSettings& settings)
{
    // The inputs are built again on every click, so the current work folder and settings are used.
    // The archive URL is the configured download server joined with the installer's archive path.
    TRuntimeInstallInputs in;
    in.WorkDir = workDir;
    in.ArchiveUrl = MakerServers::DownloadUrl(settings, TRuntimeInstaller::ArchivePath());
    in.PackageIndex = settings.ReadText(AppSettingKeys::PackageIndex);
    return in;
}

void TForm1::imgPythonInstallClick()
{
    // The picture and the label start the same installation and differ only in the second argument
    // passed to Start.
    Runtime->Start(runtimeInputs(WorkDir, DvFormSR1->Settings()), false);
}

void TForm1::lbPythonInstallClick()
{
    Runtime->Start(runtimeInputs(WorkDir, DvFormSR1->Settings()), true);
}

// ---- the password and the gestures ----

bool TForm1::AskServicePassword()
{
    // A cancelled dialog gives false whatever was typed. Only a confirmed, matching password gives
    // true.
    QString typed;
    const bool given = TDvMessageBox::PasswordQuery(this, QStringLiteral("Service only"), QStringLiteral("Please Enter a Password"), typed);
    const bool ok = given && TServiceTools::IsServicePassword(typed);
    typed.fill(QLatin1Char(' ')); // not left readable in memory longer than the comparison
    return ok;
}

// Ctrl and Alt must both be held while the right button is down. Other modifiers, such as Shift,
// do not stop the gesture, since only these two bits are tested.
static bool isServiceGesture(const QMouseEvent* e)
{
    const Qt::KeyboardModifiers m = e->modifiers();
    return (m & Qt::ControlModifier) && (m & Qt::AltModifier) && (e->buttons() & Qt::RightButton);
}

// Works only on page 1. When the service buttons are hidden and the password is accepted, they are
// shown. In every other case, meaning already shown or a refused or cancelled password, they are
// hidden, so a second gesture hides them without asking.
void TForm1::Image3MouseDown(QMouseEvent* e)
{
    if (!isServiceGesture(e) || PageControl->currentIndex() != 1)
        return;
    if (!Flash->ServiceButtonsShown() && AskServicePassword()) {
        SetServiceButtonsVisible(true);
        // Unticking runs the box's click behaviour (its toggled signal), now in service mode.
        cbxUseVelmoFirmware->setChecked(false);
        pnlUseVelmoFirmware->setStyleSheet(QStringLiteral("QWidget#pnlUseVelmoFirmware { background: #FFFFFF; }"));
        return;
    }
    SetServiceButtonsVisible(false);
}

// Tab 3 becomes visible only when the service buttons are hidden and the password is accepted.
// When they are shown, the gesture hides the tab without asking.
void TForm1::Image4MouseDown(QMouseEvent* e)
{
    if (!isServiceGesture(e))
        return;
    PageControl->setTabVisible(3, !Flash->ServiceButtonsShown() && AskServicePassword());
}

// ---- the Service page ----

QString TForm1::DevBuildFolder() const
{
    // An empty setting falls back to the firmware folder.
    const QString folder = DvFormSR1->Settings().ReadText(AppSettingKeys::DevBuildFolder);
    return folder.isEmpty() ? FwDir : folder;
}

// The description is saved after PrepareSbinSet returns, whatever that call reported, so the last
// typed text is kept.
void TForm1::Button5Click()
{
    TServiceInputs in;
    in.FwDir = FwDir;
    in.Description = edFWdesc->text();
    in.DownloadServer = MakerServers::DownloadServer(DvFormSR1->Settings());
    Service->PrepareSbinSet(in);
    DvFormSR1->Settings().Save({{&AppSettingKeys::last_fw_desc, edFWdesc->text()}});
}

void TForm1::Button6Click()
{
    Service->EncrDecrTest(FwDir);
}

void TForm1::Button7Click()
{
    // Zipping and the version query use the development build folder, while the encryption test
    // above uses the firmware folder.
    Service->ZipSbinFiles(DevBuildFolder());
}

void TForm1::Button2Click()
{
    Service->GetUserVersion(DevBuildFolder());
}
