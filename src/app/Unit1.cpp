/*
 * Builds and runs the main window. The constructor lays out the header, four tab pages, console,
 * developer panel, status bar and timers, creates the page logic objects, then calls FormCreate,
 * which sets up the folders, reads the service marker and the settings, and defers the web version
 * check until the first frame. Settings go both ways through one table, SettingControls:
 * ReadSettings pushes each stored value into its control at start, and FormClose gathers the
 * controls' values into a single save. The web check's result arrives as a custom event, is used
 * only once, and drives the status bar's update banner. Clicks and hover effects on picture
 * labels, and the first expose of the native window, reach the window through eventFilter.
 */
#include "Unit1.h"
#include "Unit1Build.h"

#include "AppPaths.h"
#include "AppSettingKeys.h"
#include "AppVersion.h"
#include "DesktopNotifier.h"
#include "DesktopServices.h"
#include "DownloadProgressDialog.h"
#include "Downloader.h"
#include "DvAppSettings.h"
#include "DvFormSR.h"
#include "DvGauge.h"
#include "DvMessageBox.h"
#include "DvComPort.h"
#include "DvUDPS.h"
#include "FirmwareCatalogue.h"
#include "FlashOperations.h"
#include "FotaTransfer.h"
#include "LogConsole.h"
#include "MakerServers.h"
#include "PortComboBox.h"
#include "StatusBarPanel.h"
#include "UpdateDialog.h"
#include "WebVersionCheck.h"
#include "frmFirmwareSelectU.h"
#include "mxBuiltInItems.h"
#include "mxStorage.h"
#include "mxStorageError.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWindow>

// Set in the constructor and cleared in the destructor, but only while it still points to that
// window.
TForm1* Form1 = nullptr;

using namespace Unit1Build;

namespace {

// Path on the update server; the start-up check and the update dialog both turn it into a URL with
// MakerServers::UpdateUrl.
const char* const kUpdateInfoPath = "/download/velmo_updates/VelmoWiFiEspTools/VelmoWiFiEspTools.INF";
// How long deferred start-up work waits for the window's first frame at most.
const int kFirstFrameWaitMs = 1000;

}

// ---------------------------------------------------------------------------------------------
// creation

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent)
{
    // Set before anything else, so the global already refers to this window for the rest of
    // construction.
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    // No maximize button; with the maximum width set below, the window can only grow in height.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    // The font is fixed before FScale is taken from it, and FScale must be set before the build*
    // calls, which size their controls with it.
    QFont base;
    base.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    base.setPointSize(8);
    setFont(base);
    FScale = TLayoutScale(font());
    const TLayoutScale& s = FScale;
    // Minimum and maximum width are the same scaled value, so only the height can change, starting
    // from kFormMinHeight.
    setMinimumSize(s(kFormWidth), s(kFormMinHeight));
    setMaximumWidth(s(kFormWidth));
    resize(s(kFormWidth), s(kFormMinHeight));

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Each build* call creates the panel that the next line adds to the column (Panel2 here,
    // Panel3 and Panel4 below), so each call must come before its addWidget.
    buildHeader(central);
    column->addWidget(Panel2);

    auto* pageHolder = new QWidget(central);
    auto* pageLayout = new QVBoxLayout(pageHolder);
    pageLayout->setContentsMargins(5, 5, 5, 5);
    PageControl = named(new QTabWidget(pageHolder), "PageControl");
    // Only the tab bar gets this style sheet, so each tab is a fixed scaled size of 80 by 25
    // design pixels.
    PageControl->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { width: %1; height: %2; }").arg(s.Px(80), s.Px(25)));
    pageLayout->addWidget(PageControl);
    // The extra 10 is the page holder's 5-pixel top and bottom margins, which are not scaled.
    pageHolder->setFixedHeight(s(kPageControlHeight) + 10);
    column->addWidget(pageHolder);
    // The build order fixes the tab indexes the code relies on: 1 is the RS232 page (popup menu,
    // download links), pages below 2 show the firmware panel, and 3 is the Service page, which
    // starts hidden.
    buildFotaPage();
    buildRs232Page();
    buildInfoPage();
    buildServicePage();

    buildConsole(central);
    // Stretch 1 makes the console take all the height the window gains.
    column->addWidget(Panel3, 1);
    buildDeveloperPanel(central);
    column->addWidget(Panel4);
    buildStatusBar();
    // The firmware panel is not added to the column; PlaceFirmwarePanel positions it over the tab
    // row and raises it.
    buildFirmwarePanel(central);
    buildTimers();

    // The settings store must exist before FormCreate reads settings and before FormClose saves
    // them.
    DvFormSR1 = new TDvFormSR(this);
    DvFormSR1->setObjectName(QStringLiteral("DvFormSR1"));
    createFotaPage();
    createLinkPage();
    mxStorage1 = named(new TmxStorage(this), "mxStorage1");
    // The storage holds the carried files (help file, manual) that ExtractAndOpen writes out on
    // demand.
    LoadBuiltInItems(*mxStorage1);
    createRs232Page();
    createCatalogue();
    createDevices();
    createServiceTools();
    // Connects to Flash, Fota and Catalogue, so it must follow the create calls that make those
    // objects.
    connectLongWorkNotices();
    WebCopy2 = makeDriverDownloader("WebCopy2");
    WebCopy3 = makeDriverDownloader("WebCopy3");
    WebCopy4 = makeDriverDownloader("WebCopy4");
    connect(btnCH340Drv, &QPushButton::clicked, this, [this] { btnCH340DrvClick(); });
    connect(btnFT232Drv, &QPushButton::clicked, this, [this] { btnFT232DrvClick(); });
    connect(btnCP210xDrv, &QPushButton::clicked, this, [this] { btnCP210xDrvClick(); });
    // These labels act as buttons: their presses, releases and hover events go to this window's
    // eventFilter.
    for (QObject* o : {static_cast<QObject*>(imgVelmoLOGO), static_cast<QObject*>(lbVelmoWeb),
                       static_cast<QObject*>(imgPythonInstall), static_cast<QObject*>(lbPythonInstall),
                       static_cast<QObject*>(imgWinHELP), static_cast<QObject*>(imgPDF),
                       static_cast<QObject*>(Image3), static_cast<QObject*>(Image4)})
        o->installEventFilter(this);

    // FormCreate runs once every control and component exists, because it loads saved values into
    // them.
    FormCreate();

    // Connected after FormCreate, so ReadSettings restoring the saved page does not run
    // PageControlChange while the window is still being built.
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { PageControlChange(); });
}

TStatusBarPanel* TForm1::StatusPanel(int index) const
{
    // Any index other than 0 gives panel 1.
    return index == 0 ? FPanel0 : FPanel1;
}

// The start-up sequence, in its order.
void TForm1::FormCreate()
{
    // 2. caption
    FVersionText = AppVersion::VersionText();
    // FVersionText is kept for the status bar text that UpdateBanner writes.
    setWindowTitle(QStringLiteral("VELMO WiFi ESP Tools - ") + FVersionText);
    // 4, 5. folders
    TempDir = AppPaths::TempDir();
    WorkDir = AppPaths::DefaultWorkDir();
    AppPaths::PrepareWorkDir(WorkDir);
    FwDir = AppPaths::FwDirOf(WorkDir);
    // 6. the private flasher runtime comes first in PATH (this process and its children only)
    AppPaths::PutRuntimeFirstInPath(WorkDir);
    // 7, 8. service marker; the Service tab stays hidden whatever it says
    ReadServiceMarker();
    // Hidden after the marker is read: the marker only controls the service buttons, never this
    // tab.
    PageControl->setTabVisible(3, false);
    // 9. web version check, once the window has been drawn
    startAfterFirstFrame();
    // 10. local addresses of the FOTA page
    FillLocalAddressList();
    // 11. settings
    ReadSettings();
    // A settings file that could not be read was kept aside by the store: say where it is.
    for (const QString& kept : DvFormSR1->Settings().Registry().TakeSetAsideFiles())
        DisplayColoredText(QStringLiteral("The settings file could not be read; it was kept as \"%1\" and the default settings are used.")
                               .arg(QDir::toNativeSeparators(kept)),
                           ConsoleColor::LightRed, true);
    // 12.
    lbPythonInstall->setText(amp("Download && Install\r\nPython && Esptool").replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // 13.
    PlaceFirmwarePanel();

    // Only the host part of the home page URL is shown as the label's text.
    lbVelmoWeb->setText(QUrl(MakerServers::HomePage(TDvAppSettings())).host());
}

void TForm1::ReadServiceMarker()
{
    // The marker counts only when the file opens and its first line is exactly the expected
    // phrase; a missing or empty file leaves bsecuref false and the buttons as they are.
    QFile f(AppPaths::ProgramDir() + QStringLiteral("secure.txt"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&f);
    QString first;
    if (!in.readLineInto(&first))
        return;
    if (first == QStringLiteral("enable protection")) {
        bsecuref = true;
        SetServiceButtonsVisible(true);
    }
}

void TForm1::StartWebVersionCheck()
{
    const QUrl url = MakerServers::UpdateUrl(TDvAppSettings(), QString::fromLatin1(kUpdateInfoPath));
    // The result comes back to this window later as a TWebCheckDoneEvent, which customEvent hands
    // to WMWebCheckDone.
    TWebVersionCheck::Start(url, AppVersion::Full(), this);
}

void TForm1::startAfterFirstFrame()
{
    // main() shows the window before the event loop runs: look then whether a frame is coming.
    QTimer::singleShot(0, this, &TForm1::waitForFirstFrame);
}

void TForm1::waitForFirstFrame()
{
    QWindow* window = windowHandle();
    // An exposed window has been drawn: Qt paints it while it handles the expose.
    if (!isVisible() || isMinimized() || !window || window->isExposed()) {
        runAfterFirstFrame();
        return;
    }
    // A repeated call while the watch is already set installs no second filter and no second
    // timeout.
    if (FFirstFrameWatched)
        return;
    FFirstFrameWatched = true;
    window->installEventFilter(this); // eventFilter: the first expose
    // A window manager that keeps the window off the screen must not hold the work back for long.
    QTimer::singleShot(kFirstFrameWaitMs, this, &TForm1::runAfterFirstFrame);
}

void TForm1::runAfterFirstFrame()
{
    // The flag keeps StartWebVersionCheck to one call, although both the expose and the timeout
    // lead here.
    if (FAfterFirstFrameDone)
        return;
    FAfterFirstFrameDone = true;
    // The filter is removed only if waitForFirstFrame installed it.
    if (FFirstFrameWatched && windowHandle())
        windowHandle()->removeEventFilter(this);
    StartWebVersionCheck();
}

// Each setting the window keeps and the control that shows it. "user_bin_folder" is only read
// here: it is stored when a folder is chosen on the FOTA page.
struct TForm1::TSettingControl {
    // The key supplies the stored name, the value's type and its Default, which FormClose uses
    // when a control's kind is not handled.
    const TDvSettingKey* Key;
    QWidget* Control;
    // False keeps the entry out of FormClose's save: the value is read at start but stored
    // elsewhere.
    bool SavedAtClose = true;
};

QList<TForm1::TSettingControl> TForm1::SettingControls() const
{
    namespace K = AppSettingKeys;
    // Each control's value type must match its key's type, since showValue takes the value out
    // with std::get.
    return {
        {&K::SrvLocalPort, edLocalRxPort},
        {&K::RemoteIP, edIP},
        {&K::mod_name, lbModuleName},
        {&K::RemotePort, edPort},
        {&K::autostart, cbxAutostart},
        {&K::cbxAddCustomSuffix, cbxAddCustomSuffix},
        {&K::cbxAddDateTime, cbxAddDateTime},
        {&K::user_bin_folder, edBinFolder, false},
        {&K::ComPort, cbUploadPort},
        {&K::baudrate, cbBaud},
        {&K::cbxBackupBeforeWrite, cbxBackupBeforeWrite},
        {&K::act_page_idx, PageControl},
    };
}

namespace {

// What a control shows, in the type of its setting (def for a kind of control not known here).
TDvSettingValue controlValue(const QWidget* control, const TDvSettingValue& def)
{
    if (auto* c = qobject_cast<const QCheckBox*>(control))
        return c->isChecked();
    if (auto* c = qobject_cast<const QComboBox*>(control))
        return c->currentText();
    if (auto* c = qobject_cast<const QLineEdit*>(control))
        return c->text();
    if (auto* c = qobject_cast<const QLabel*>(control))
        return c->text();
    if (auto* c = qobject_cast<const QTabWidget*>(control))
        return c->currentIndex();
    // An unhandled control kind returns the key's default, so the close-time save writes the
    // default for it.
    return def;
}

void showValue(QWidget* control, const TDvSettingValue& value)
{
    // std::get throws std::bad_variant_access when the stored value's type is not the one this
    // control expects.
    if (auto* c = qobject_cast<QCheckBox*>(control))
        c->setChecked(std::get<bool>(value));
    else if (auto* c = qobject_cast<QComboBox*>(control))
        c->setEditText(std::get<QString>(value));
    else if (auto* c = qobject_cast<QLineEdit*>(control))
        c->setText(std::get<QString>(value));
    else if (auto* c = qobject_cast<QLabel*>(control))
        c->setText(std::get<QString>(value));
    else if (auto* c = qobject_cast<QTabWidget*>(control)) {
        // A page that is not there or is hidden (the Service tab at start) gives page 0.
        int page = std::get<int>(value);
        // For example, a saved page 3 while the Service tab is hidden, or a saved 7 with four
        // tabs, both open page 0.
        if (page < 0 || page >= c->count() || !c->isTabVisible(page))
            page = 0;
        c->setCurrentIndex(page);
    }
}

} // namespace

void TForm1::ReadSettings()
{
    const TDvAppSettings& settings = DvFormSR1->Settings();
    for (const TSettingControl& s : SettingControls())
        showValue(s.Control, settings.Read(*s.Key));
}

void TForm1::PlaceFirmwarePanel()
{
    // The panel is only visible on the first two tabs; PageControlChange keeps this in step
    // afterwards.
    pnlUseVelmoFirmware->setVisible(PageControl->currentIndex() < 2);
    // Right-aligned inside the scaled form width with a 22-pixel scaled gap, and placed 5 pixels
    // below the header panel.
    pnlUseVelmoFirmware->move(FScale(kFormWidth) - pnlUseVelmoFirmware->width() - FScale(22), Panel2->height() + 5);
    // The panel is outside any layout and overlaps the tab widget, so it has to be raised to stay
    // on top.
    pnlUseVelmoFirmware->raise();
}

// ---------------------------------------------------------------------------------------------
// console

void TForm1::DisplayColoredText(const QString& Text, QRgb Color, bool CRLF)
{
    Memo1->DisplayColoredText(Text, Color, CRLF);
}

void TForm1::AdvPopupMenu1Popup()
{
    // Menu items are enabled when the menu opens: backup and restore only on the RS232 tab, Copy
    // only with a selection, Save only when the console holds text.
    const bool rs232 = PageControl->currentIndex() == 1;
    CREATEFirmwareBACKUP1->setEnabled(rs232);
    RESTOREFirmwareBACKUP1->setEnabled(rs232);
    Copy1->setEnabled(Memo1->textCursor().hasSelection());
    SaveLog1->setEnabled(!Memo1->document()->isEmpty());
}

void TForm1::Clearterminal1Click()
{
    Memo1->Clear();
}

void TForm1::Copy1Click()
{
    Memo1->copy();
}

void TForm1::SaveLog1Click()
{
    // The timestamp uses hyphens for the time, since Windows file names cannot contain colons.
    const QString suggested = WorkDir + QStringLiteral("VelmoWiFiTools log ")
                              + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh-mm-ss"))
                              + QStringLiteral(".txt");
    const QString path = TDvMessageBox::SaveFileName(this, suggested, QStringLiteral("Text files (*.txt)"));
    // An empty path means the save dialog was cancelled.
    if (path.isEmpty())
        return;
    // SaveToFile returns the error text, and an empty string on success.
    const QString error = Memo1->SaveToFile(path);
    if (!error.isEmpty())
        ShowMessage(QStringLiteral("The log could not be saved to \"") + path + QStringLiteral("\": ") + error,
                    TDvMessageKind::Error);
}

void TForm1::NotifyLongWorkEnded(const QString& title, const QString& outcome)
{
    // Nothing is sent while the window is active, because the user can already see the result.
    if (isActiveWindow())
        return;
    Notifier->Notify(title, outcome);
}

// Long work that can end while the user looks elsewhere: WRITE, backup and restore, the FOTA
// transfer and the catalogue's firmware fetch.
void TForm1::connectLongWorkNotices()
{
    Notifier = new TDesktopNotifier(this);
    Notifier->setObjectName(QStringLiteral("Notifier"));
    // Flash gives title and outcome directly; the FOTA transfer and the catalogue only report
    // success with a flag, so those lambdas choose the title.
    connect(Flash, &TFlashOperations::LongWorkEnded, this, &TForm1::NotifyLongWorkEnded);
    connect(Fota, &TFotaTransfer::TransferEnded, this, [this](bool ok, const QString& outcome) {
        NotifyLongWorkEnded(ok ? QStringLiteral("FOTA update sent") : QStringLiteral("FOTA update failed"), outcome);
    });
    connect(Catalogue, &TFirmwareCatalogue::JobEnded, this, [this](bool prepared, const QString& version) {
        if (prepared)
            NotifyLongWorkEnded(QStringLiteral("Firmware ready"),
                                QStringLiteral("Firmware version %1 is ready to use.").arg(version));
        else
            NotifyLongWorkEnded(QStringLiteral("Firmware not prepared"),
                                QStringLiteral("Firmware version %1 could not be prepared; the console says why.").arg(version));
    });
}

// Every request to show the driver buttons goes through Timer3, so an error report is written
// before the buttons appear; hiding them is immediate and cancels a pending show.
void TForm1::RequestDriverButtons(bool shown)
{
    // A show only starts Timer3; the buttons appear on its timeout.
    if (shown) {
        Timer3->start();
        return;
    }
    // Stopping the timer first prevents an earlier, still pending show from bringing the buttons
    // back.
    Timer3->stop();
    SetDriverButtonsVisible(false);
}

void TForm1::Timer3Timer()
{
    // Stopped first so each request shows the buttons once, whether or not the timer repeats.
    Timer3->stop();
    SetDriverButtonsVisible(true);
}

void TForm1::SetBusyCursor(bool busy)
{
    // Each busy call pushes one override cursor and each not-busy call pops one, so the calls must
    // pair or the wait cursor stays.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TForm1::SetDriverButtonsVisible(bool visible)
{
    for (QPushButton* b : {btnCH340Drv, btnFT232Drv, btnCP210xDrv})
        b->setVisible(visible);
}

void TForm1::SetPythonLinkVisible(bool visible)
{
    imgPythonInstall->setVisible(visible);
    lbPythonInstall->setVisible(visible);
}

void TForm1::Downloaddrivers1Click()
{
    // The driver buttons and the Python link take turns on the RS232 tab, which is brought to the
    // front.
    SetDriverButtonsVisible(true);
    SetPythonLinkVisible(false);
    PageControl->setCurrentIndex(1);
}

void TForm1::DownloadPython1Click()
{
    SetDriverButtonsVisible(false);
    SetPythonLinkVisible(true);
    PageControl->setCurrentIndex(1);
}

void TForm1::Hidedownloads1Click()
{
    SetDriverButtonsVisible(false);
    SetPythonLinkVisible(false);
}

// ---------------------------------------------------------------------------------------------
// downloads, help and links

TDownloader* TForm1::makeDriverDownloader(const char* name)
{
    auto* d = named(new TDownloader(this), name);
    // The progress window is attached to the downloader and closes when the download ends.
    TDownloadProgressDialog::Attach(d, this);
    // The file manager shows the driver once it is here; a failed download is said in the console
    // (the progress window closes when the download ends).
    connect(d, &TDownloader::Done, this, [](const QString& path) { DesktopServices::ShowInFileManager(path); });
    connect(d, &TDownloader::NotFound, this, [this](const QString& url) {
        DisplayColoredText(QStringLiteral("ERROR! Not found on the download server: ") + url, ConsoleColor::LightRed, true);
    });
    // The downloader is captured so the message can name the file that failed.
    connect(d, &TDownloader::Error, this, [this, d](int code, const QString& text) {
        DisplayColoredText(QStringLiteral("ERROR! Download of \"%1\" failed (%2): %3").arg(d->TargetFileName()).arg(code).arg(text),
                           ConsoleColor::LightRed, true);
    });
    connect(d, &TDownloader::ConnectionError, this, [this](const QString& text) {
        DisplayColoredText(QStringLiteral("ERROR! Cannot reach the download server: ") + text, ConsoleColor::LightRed, true);
    });
    return d;
}

void TForm1::startDriverDownload(TDownloader* webCopy, const QString& path, const QString& fileName)
{
    // A click while this driver's download still runs is ignored; each driver has its own
    // downloader, so different drivers can download at the same time.
    if (webCopy->IsRunning())
        return;
    // The URL is built from current settings on every click; the file goes to WorkDir under
    // fileName.
    webCopy->SetUrl(MakerServers::DownloadUrl(TDvAppSettings(), path));
    webCopy->SetTargetFolder(WorkDir);
    webCopy->SetTargetFileName(fileName);
    webCopy->Start();
}

void TForm1::btnCH340DrvClick()
{
    startDriverDownload(WebCopy2, QStringLiteral("/download/CH341SER.zip"), QStringLiteral("CH341SER.zip"));
}

void TForm1::btnFT232DrvClick()
{
    startDriverDownload(WebCopy3, QStringLiteral("/download/FT232R_DRV_Setup.zip"), QStringLiteral("FT232R_DRV_Setup.zip"));
}

void TForm1::btnCP210xDrvClick()
{
    startDriverDownload(WebCopy4, QStringLiteral("/download/CP210x_Universal_Windows_Driver.zip"),
                        QStringLiteral("CP210x_Universal_Windows_Driver.zip"));
}

QString TForm1::ExtractAndOpen(const QString& itemName)
{
    TmxStoredItem* item = mxStorage1->ItemByName(itemName);
    // A name that is not in the storage is reported and gives an empty path.
    if (!item) {
        ShowMessage(QStringLiteral("The file \"") + itemName + QStringLiteral("\" is not part of this build."),
                    TDvMessageKind::Error);
        return QString();
    }
    const QString path = WorkDir + itemName;
    // SaveToFile reports failure by throwing TmxStorageError; its message is shown and nothing is
    // opened.
    try {
        item->SaveToFile(path);
    } catch (const TmxStorageError& e) {
        ShowMessage(e.Message(), TDvMessageKind::Error);
        return QString();
    }
    DesktopServices::OpenFile(path);
    return path;
}

void TForm1::imgWinHELPClick()
{
    // No help viewer can be found and raised here: the help file is written and opened each time.
    ExtractAndOpen(QString::fromUtf8(BuiltInItem::HelpFile));
}

void TForm1::imgPDFClick()
{
    ExtractAndOpen(QString::fromUtf8(BuiltInItem::Manual));
}

void TForm1::imgVelmoLOGOClick()
{
    DesktopServices::OpenUrl(QUrl(MakerServers::HomePage(TDvAppSettings())));
}

// Pictures give way under the pointer; the web label lights up while the pointer is on it.
bool TForm1::pointerFeedback(QObject* watched, QEvent* e)
{
    auto* w = qobject_cast<QWidget*>(watched);
    // Only the logo and the Python picture move: one pixel down and right on press, and back on
    // release.
    const bool pressable = watched == imgVelmoLOGO || watched == imgPythonInstall;
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        if (pressable)
            w->move(w->pos() + QPoint(1, 1));
        break;
    case QEvent::MouseButtonRelease: {
        if (pressable)
            w->move(w->pos() - QPoint(1, 1));
        const auto* me = static_cast<QMouseEvent*>(e);
        // A click counts only for the left button released inside the widget, so dragging off
        // before release cancels it.
        if (me->button() != Qt::LeftButton || !w->rect().contains(me->position().toPoint()))
            break;
        // The logo and the web label both open the home page.
        if (watched == imgVelmoLOGO || watched == lbVelmoWeb)
            imgVelmoLOGOClick();
        else if (watched == imgWinHELP)
            imgWinHELPClick();
        else if (watched == imgPDF)
            imgPDFClick();
        else if (watched == imgPythonInstall)
            imgPythonInstallClick();
        else if (watched == lbPythonInstall)
            lbPythonInstallClick();
        break;
    }
    case QEvent::Enter:
        if (watched == lbVelmoWeb) {
            QFont f = lbVelmoWeb->font();
            f.setBold(true);
            f.setUnderline(true);
            lbVelmoWeb->setFont(f);
            // The label shifts 5 pixels left on Enter and the same 5 back on Leave, so the two
            // events must stay paired.
            lbVelmoWeb->move(lbVelmoWeb->pos() - QPoint(5, 0));
            lbVelmoWeb->setStyleSheet(QStringLiteral("color: #00FFFF;"));
        } else if (watched == lbPythonInstall) {
            QFont f = lbPythonInstall->font();
            f.setUnderline(true);
            lbPythonInstall->setFont(f);
        }
        break;
    case QEvent::Leave:
        if (watched == lbVelmoWeb) {
            QFont f = lbVelmoWeb->font();
            f.setBold(false);
            f.setUnderline(false);
            lbVelmoWeb->setFont(f);
            lbVelmoWeb->move(lbVelmoWeb->pos() + QPoint(5, 0));
            lbVelmoWeb->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
        } else if (watched == lbPythonInstall) {
            QFont f = lbPythonInstall->font();
            f.setUnderline(false);
            lbPythonInstall->setFont(f);
        }
        break;
    default:
        break;
    }
    // Always false, so the watched labels still get every event themselves.
    return false;
}

int TForm1::ShowMessage(const QString& text, TDvMessageKind kind)
{
    return TDvMessageBox::Show(this, text, kind);
}

// ---------------------------------------------------------------------------------------------
// pages, raw output toggle, status bar

void TForm1::PageControlChange()
{
    const int page = PageControl->currentIndex();
    // The FOTA logic is told about every page change, before the panels below change.
    Fota->PageChanging(page);
    if (page == 3)
        edFWdesc->setText(DvFormSR1->Settings().ReadText(AppSettingKeys::last_fw_desc));
    pnlUseVelmoFirmware->setVisible(page < 2);
    // Leaving for the Info or Service tab hides the firmware selection window and clears the
    // console.
    if (page > 1) {
        if (frmFirmwareSelect)
            frmFirmwareSelect->hide();
        Memo1->Clear();
    }
    Memo1->show();
}

void TForm1::Label10DblClick()
{
    // ConsoleEcho is atomic because flasher workers read it; turning it off also clears the
    // console.
    ConsoleEcho = !ConsoleEcho;
    if (ConsoleEcho) {
        DisplayColoredText(QStringLiteral("Python console enabled"), ConsoleColor::Cyan, true);
    } else {
        Memo1->Clear();
        DisplayColoredText(QStringLiteral("Python console disabled"), ConsoleColor::Cyan, true);
    }
    Memo1->ScrollToEnd();
}

void TForm1::StatusBar1Click(int panel)
{
    // Only panel 1, the version or update banner, opens the update dialog.
    if (panel != 1)
        return;
    // Made on the first click and reused afterwards.
    if (!FUpdateDialog) {
        FUpdateDialog = new TUpdateDialog(MakerServers::UpdateUrl(TDvAppSettings(), QString::fromLatin1(kUpdateInfoPath)), this);
        FUpdateDialog->setObjectName(QStringLiteral("WebUpdateWizard1"));
    }
    FUpdateDialog->Open(UpdateAvailable, UpdateVersionText, UpdateDownloadPage);
}

void TForm1::WMWebCheckDone(const TWebCheckResult& result)
{
    // Only the first result of a run is used; any later one is ignored.
    if (FWebCheckHandled)
        return;
    FWebCheckHandled = true;
    UpdateAvailable = result.UpdateAvailable;
    UpdateVersionText = result.UpdateVersionText;
    UpdateDownloadPage = result.DownloadPage;
    UpdateBanner();
}

void TForm1::UpdateBanner()
{
    if (UpdateAvailable) {
        // TStatusBarPanel scales size="14" to the window font, turns "&&" into one ampersand, and
        // the blink tag starts its blink timer.
        FPanel1->SetHtmlText(QStringLiteral("<FONT size=\"14\" face=\"Consolas\" color=\"#ff0044\"><B><blink>Click && get update: ver.")
                             + UpdateVersionText + QStringLiteral("</blink></B></font>"));
        FPanel1->SetButtonLook(true, true);
        return;
    }
    QString text = QStringLiteral("It's current ver. of VELMO WIFI ESP TOOLS ") + FVersionText;
    // With no update offered, an empty version text is taken to mean the check did not succeed.
    if (UpdateVersionText.isEmpty())
        text += QStringLiteral(" (web check error)");
    FPanel1->SetText(text);
}

// ---------------------------------------------------------------------------------------------
// events

void TForm1::customEvent(QEvent* e)
{
    if (e->type() == TWebCheckDoneEvent::EventType()) {
        WMWebCheckDone(static_cast<TWebCheckDoneEvent*>(e)->Result);
        return;
    }
    QMainWindow::customEvent(e);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e)
{
    // Only an expose that leaves the window exposed counts; the work is posted rather than run
    // here, so this expose's drawing finishes first.
    if (watched == windowHandle() && e->type() == QEvent::Expose && windowHandle()->isExposed()) {
        // This expose draws the first frame; the deferred work follows it.
        QTimer::singleShot(0, this, &TForm1::runAfterFirstFrame);
        return false;
    }
    if (watched == Label10 && e->type() == QEvent::MouseButtonDblClick) {
        Label10DblClick();
        // Returning true consumes the double click after toggling the echo.
        return true;
    }
    if ((watched == Image3 || watched == Image4) && e->type() == QEvent::MouseButtonPress) {
        if (watched == Image3)
            Image3MouseDown(static_cast<QMouseEvent*>(e));
        else
            Image4MouseDown(static_cast<QMouseEvent*>(e));
        // Presses on the two header pictures are consumed once their handlers have run.
        return true;
    }
    if (watched == imgVelmoLOGO || watched == lbVelmoWeb || watched == imgPythonInstall || watched == lbPythonInstall
        || watched == imgWinHELP || watched == imgPDF)
        return pointerFeedback(watched, e);
    return QMainWindow::eventFilter(watched, e);
}

void TForm1::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    // Runs once, on the first show, after ReadSettings has set the autostart tick and the saved
    // page.
    if (!FFirstShowDone) {
        FFirstShowDone = true;
        Fota->FormFirstShow(cbxAutostart->isChecked(), PageControl->currentIndex());
    }
}

void TForm1::closeEvent(QCloseEvent* e)
{
    FormClose();
    e->accept();
}

void TForm1::FormClose()
{
    // The flag makes a second close do nothing, so settings are saved and components shut down
    // only once.
    if (FClosed)
        return;
    FClosed = true;
    // One write of the settings file for all of them.
    QList<TDvSetting> values;
    for (const TSettingControl& s : SettingControls()) {
        if (s.SavedAtClose)
            values.append({s.Key, controlValue(s.Control, s.Key->Default)});
    }
    DvFormSR1->Settings().Save(values);
    // AppClosing is set after the save and before the components shut down, so workers polling it
    // see the close while they are being stopped.
    AppClosing = true;
    Flash->Shutdown();
    DvUDPS1->OwnerCloseHandler();
    bool canClose = true;
    DvComPort1->OwnerCloseQuery(canClose);
    // Closing is raised last, after the settings have been saved and the components told to close.
    emit Closing();
}

TForm1::~TForm1()
{
    // The settings component gets its destroy hook while the window still exists; Form1 is cleared
    // only if it still refers to this window.
    DvFormSR1->DoFormDestroy();
    if (Form1 == this)
        Form1 = nullptr;
}
