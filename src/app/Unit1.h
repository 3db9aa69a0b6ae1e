#pragma once
// The main window: its pages, the log console, the program-wide state every feature shares and
// the user's settings.
#include <QMainWindow>
#include <QByteArray>
#include <QPointer>
#include <QRgb>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "ConsoleColors.h"
#include "DvMessageKind.h"
#include "LayoutScale.h"

class QCheckBox;
class QColor;
class QComboBox;
class QEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QWidget;
class QFrame;
class QStatusBar;

class TDownloader;
class TDvUDPS;
class TDvNoticeBox;
class TDesktopNotifier;
class TDvComPort;
class TDvUsbDetector;
class TFotaTransfer;
class TFlashOperations;
class TPortComboBox;
class TDvFormSR;
class TmxStorage;
class TDvGauge;
class TLogConsole;
class TProgressLabel;
class TStatusBarPanel;
class TfrmWiFiList;
class TLinkController;
class TDvBootload;
class TfrmFirmwareSelect;
class TUpdateDialog;
class TFirmwareCatalogue;
class TRuntimeInstaller;
class TServiceTools;
class QMouseEvent;
struct TWebCheckResult;

class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- the log console writer ----
    void DisplayColoredText(const QString& Text, QRgb Color, bool CRLF);

    // ---- program-wide state ----
    QString WorkDir;      // ends with "/"
    QString FwDir;        // WorkDir + "FW/"
    QString TempDir;      // ends with "/"
    std::atomic<bool> ConsoleEcho{false};   // read by flasher workers too
    std::atomic<bool> AppClosing{false};    // polled by workers
    bool UpdateAvailable = false;
    QString UpdateVersionText;
    QString UpdateDownloadPage;

    // ---- fields ----
    bool bsecuref = false;

    // The version text of the caption ("ver: a.b.d").
    QString VersionText() const { return FVersionText; }
    // Status bar panels 0 and 1.
    TStatusBarPanel* StatusPanel(int index) const;

    // ---- components ----
    TDvFormSR* DvFormSR1 = nullptr;
    TDvUDPS* DvUDPS1 = nullptr;
    TDvComPort* DvComPort1 = nullptr;   // drives the reset button's DTR/RTS pulse
    TFotaTransfer* Fota = nullptr;     // the " FOTA" page's transfer logic; owns Timer2 and tmrTimeout
    TFlashOperations* Flash = nullptr; // the " RS232" page's flash operations, backup and restore
    TDvNoticeBox* NoticeBox = nullptr; // boxes raised by network events: never blocking, never stacked
    TDesktopNotifier* Notifier = nullptr; // tells the desktop when long work ends out of sight
    TmxStorage* mxStorage1 = nullptr;
    TDownloader* WebCopy2 = nullptr;  // CH34x driver
    TDownloader* WebCopy3 = nullptr;  // FT232R driver
    TDownloader* WebCopy4 = nullptr;  // CP210x driver
    QTimer* Timer2 = nullptr;
    QTimer* Timer3 = nullptr;
    QTimer* tmrTimeout = nullptr;
    QTimer* unzipPythonTimer = nullptr;

    // ---- link controls of the " FOTA" page (Unit1Link.cpp) ----
    TLinkController* Link = nullptr;    // module search and link; decides, the page shows
    TDvBootload* DvBootload1 = nullptr; // the link component, owned by Link
    void createLinkPage();
    // The module list dialog, wired to Link the first time it is seen; null when there is none.
    TfrmWiFiList* LinkDialog();
    QPointer<TfrmWiFiList> FLinkDialog;
    // The " FOTA" page's buttons that more than one part of the window may hold off: each part
    // says what it allows, the buttons show what all of them allow.
    void ApplyFotaPageControls();
    bool FFlashAllowsWiFiStart = true; // no flasher run holds the serial side
    bool FCatalogueBusy = false;       // a catalogue version is being prepared

    // ---- controls (objectName equals the member name) ----
    QWidget* Panel2 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Image3 = nullptr;
    QLabel* Image4 = nullptr;
    QLabel* imgVelmoLOGO = nullptr;
    QLabel* lbVelmoWeb = nullptr;

    QTabWidget* PageControl = nullptr;
    QWidget* tabWIFI = nullptr;
    QWidget* tabRS232 = nullptr;
    QWidget* tabInfo = nullptr;
    QWidget* tabService = nullptr;

    // " FOTA"
    QGroupBox* GroupBox2 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLineEdit* edLocalRxPort = nullptr;
    QFrame* pnlLED = nullptr;
    QLabel* Image0 = nullptr;   // server stopped
    QLabel* Image1 = nullptr;   // server running
    QPushButton* btnSrvStart = nullptr;
    QCheckBox* cbxAutostart = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* edIP = nullptr;
    QLabel* Label6 = nullptr;
    QLineEdit* edPort = nullptr;
    QLabel* lbModuleName = nullptr;
    QLabel* EspICO = nullptr;
    QLabel* VelmoBadFOTA_ICON = nullptr;
    QPushButton* btnWiFiStart = nullptr;
    QPushButton* AdvGlowButton3 = nullptr;
    QProgressBar* pbar1 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QPushButton* btnPrepareFota = nullptr;
    QPushButton* btnUpload = nullptr;
    TDvGauge* bar = nullptr;
    TProgressLabel* lbFotaProgress = nullptr; // percent and time left of a transfer
    QPushButton* Button3 = nullptr;

    // " RS232"
    QGroupBox* GroupBox6 = nullptr;
    TPortComboBox* cbUploadPort = nullptr;
    QComboBox* cbBaud = nullptr;
    QPushButton* btnStartUpload = nullptr;
    QPushButton* AdvGlowButton4 = nullptr;
    QPushButton* btnReset = nullptr;
    QCheckBox* cbxOnlyUser1 = nullptr;
    QCheckBox* cbxBackupBeforeWrite = nullptr;
    TDvGauge* DvGauge1 = nullptr;
    TProgressLabel* lbFlashProgress = nullptr; // percent and time left of a flasher run
    QLabel* lbStatusOK = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    QLabel* lbChip = nullptr;
    QLabel* lbFeatures = nullptr;
    QLabel* lbCrystal = nullptr;
    QLabel* lbFlashSize = nullptr;
    QLabel* lbMacAddr = nullptr;
    QLabel* Label10 = nullptr;
    QProgressBar* pbar = nullptr;
    QPushButton* AdvGlowButton5 = nullptr;
    QLabel* imgPythonInstall = nullptr;
    QLabel* lbPythonInstall = nullptr;
    QPushButton* btnCH340Drv = nullptr;
    QPushButton* btnFT232Drv = nullptr;
    QPushButton* btnCP210xDrv = nullptr;
    QPushButton* Button4 = nullptr;

    // " INFO"
    QGroupBox* GroupBox7 = nullptr;
    QCheckBox* cbxAddCustomSuffix = nullptr;
    QCheckBox* cbxAddDateTime = nullptr;
    QGroupBox* GroupBox8 = nullptr;
    QLabel* imgWinHELP = nullptr;
    QLabel* imgPDF = nullptr;

    // "Service"
    QLabel* Label4 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label15 = nullptr;
    QLabel* Label16 = nullptr;
    QLineEdit* edFWdesc = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    TDvGauge* mbar = nullptr;

    // firmware panel over the tab row
    QWidget* pnlUseVelmoFirmware = nullptr;
    QCheckBox* cbxUseVelmoFirmware = nullptr;
    QLabel* lbVelmoFW = nullptr;

    // console
    QWidget* Panel3 = nullptr;
    TLogConsole* Memo1 = nullptr;
    QMenu* AdvPopupMenu1 = nullptr;
    QAction* Clearterminal1 = nullptr;
    QAction* Downloaddrivers1 = nullptr;
    QAction* DownloadPython1 = nullptr;
    QAction* Hidedownloads1 = nullptr;
    QAction* CREATEFirmwareBACKUP1 = nullptr;
    QAction* RESTOREFirmwareBACKUP1 = nullptr;
    QAction* Copy1 = nullptr;      // copies the console's selection
    QAction* SaveLog1 = nullptr;   // saves the whole console as text

    // developer panel
    QWidget* Panel4 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QLineEdit* edBinFolder = nullptr;
    QPushButton* btnSearchBinFolder = nullptr;
    QPushButton* btnImport = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* btnACT = nullptr;
    QPushButton* btnERA = nullptr;

    QStatusBar* StatusBar1 = nullptr;

    // ---- handlers ----
    void PageControlChange();
    void Label10DblClick();
    void StatusBar1Click(int panel);
    void AdvPopupMenu1Popup();
    void Clearterminal1Click();
    void Downloaddrivers1Click();
    void DownloadPython1Click();
    void Hidedownloads1Click();
    void Copy1Click();
    void SaveLog1Click();
    void btnCH340DrvClick();
    void btnFT232DrvClick();
    void btnCP210xDrvClick();
    void imgWinHELPClick();
    void imgPDFClick();
    void imgVelmoLOGOClick();
    // The three driver download buttons, and the Python installer link (picture and label).
    void SetDriverButtonsVisible(bool visible);
    // What the flash operations ask for: a show waits for Timer3, a hide is done at once.
    void RequestDriverButtons(bool shown);
    void Timer3Timer();
    void SetPythonLinkVisible(bool visible);
    // The wait cursor while a page's long work runs (each "busy" is ended by one "not busy").
    void SetBusyCursor(bool busy);
    // The service buttons ACT and ERA (the service marker, the hidden gesture, a run's end).
    void SetServiceButtonsVisible(bool visible);
    void cbUploadPortDropDown();
    void btnSearchBinFolderClick();
    void btnResetClick();
    void DvComPort1ResetPulseDone(bool ok, const QString& desc);

    // Writes a carried file to WorkDir under its own name and opens it; a file that cannot be
    // written is reported and nothing is opened. Returns the path written, empty on failure.
    QString ExtractAndOpen(const QString& itemName);

    // Shows a message box with the kind's caption and icon over this window.
    int ShowMessage(const QString& text, TDvMessageKind kind);
    // A box raised by a network event: shown without blocking; while one is open, the text goes
    // to the console instead.
    void ShowNetworkMessage(const QString& text, TDvMessageKind kind);

    // The web version check's completion (the window message WM_WEB_CHECK_DONE); only the first
    // one of a run changes anything.
    void WMWebCheckDone(const TWebCheckResult& result);

    // ---- firmware catalogue (Unit1Catalogue.cpp) ----
    // The catalogue holds the prepared firmware (both images and their version, as one value)
    // that WRITE and the FOTA transfer use while "Use Velmo WiFi Firmware" is ticked.
    TFirmwareCatalogue* Catalogue = nullptr;
    void cbxUseVelmoFirmwareClick();
    // The catalogue's dialog, made after this window, shows this window's catalogue.
    void AttachFirmwareSelect(TfrmFirmwareSelect* dialog);

    // ---- device detection (Unit1Devices.cpp) ----
    TDvUsbDetector* DvUsbDetector1 = nullptr;
    void createDevices();
    // Refills cbUploadPort with the ports present now and selects the first one.
    void refillPortBox();
    // A port arrived (inout 1): the box selects it and the console lists the ports; removed (0): a notice.
    void DvUsbDetector1ComDetect(const QString& ComPort, int inout);
    // A CH340 port was taken from its driver right after it appeared: names the likely cause.
    void DvUsbDetector1PortTakenAway(const QString& ComPort);

    // ---- flasher runtime installer and Service page (Unit1Service.cpp) ----
    TRuntimeInstaller* Runtime = nullptr; // the Python link's installer; owns WebCopy1 and unzipPythonTimer
    TServiceTools* Service = nullptr;     // the Service page's release tools
    void createServiceTools();
    void imgPythonInstallClick();
    void lbPythonInstallClick();
    // Shows the masked prompt; true when the typed text is the service password (never kept).
    bool AskServicePassword();
    // The hidden gestures on the header pictures: Ctrl+Alt+right button.
    void Image3MouseDown(QMouseEvent* e);
    void Image4MouseDown(QMouseEvent* e);
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button2Click();
    // The developer build folder of the test buttons (a setting; empty: the firmware folder).
    QString DevBuildFolder() const;

signals:
    // Raised when the window closes, after the settings are saved.
    void Closing();

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void customEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildHeader(QWidget* parent);
    void buildFotaPage();
    void buildRs232Page();
    void buildInfoPage();
    void buildServicePage();
    void buildFirmwarePanel(QWidget* central);
    void buildConsole(QWidget* parent);
    void buildDeveloperPanel(QWidget* parent);
    void buildStatusBar();
    void buildTimers();
    void SetLedColour(const QColor& colour);
    void createFotaPage();
    void createRs232Page();
    void connectFlashOperations();
    void connectLongWorkNotices();
    // Long work has ended: when the window is not the active one, the desktop shows how.
    void NotifyLongWorkEnded(const QString& title, const QString& outcome);
    void createCatalogue();
    void catalogueBusy(bool busy);

    void FormCreate();
    void FormClose();
    void ReadServiceMarker();
    void FillLocalAddressList();
    void StartWebVersionCheck();
    // What the first frame does not need (the update check: network, TLS) starts once the window
    // has been drawn; at once when no frame is coming (the window is hidden or minimized).
    void startAfterFirstFrame();
    void waitForFirstFrame();
    void runAfterFirstFrame();
    void ReadSettings();
    struct TSettingControl;
    QList<TSettingControl> SettingControls() const;
    void PlaceFirmwarePanel();
    void UpdateBanner();
    TDownloader* makeDriverDownloader(const char* name);
    void startDriverDownload(TDownloader* webCopy, const QString& path, const QString& fileName);
    bool pointerFeedback(QObject* watched, QEvent* e);

    // Every position and size of the window grows with its font (set before the pages are built).
    TLayoutScale FScale = TLayoutScale::WithFactor(1.0);
    QString FVersionText;
    bool FWebCheckHandled = false;
    bool FFirstShowDone = false;
    bool FFirstFrameWatched = false;
    bool FAfterFirstFrameDone = false;
    bool FClosed = false;
    TStatusBarPanel* FPanel0 = nullptr;
    TStatusBarPanel* FPanel1 = nullptr;
    TUpdateDialog* FUpdateDialog = nullptr;
};

extern TForm1* Form1;
