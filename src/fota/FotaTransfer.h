#pragma once
// TFotaTransfer: the " FOTA" page's logic — the UDP server controls, the text-and-packet protocol
// spoken with a module, the transfer of an image in 1029-byte packets with its watchdog, retries and
// stop button, and the developer import of SDK images. The main window owns one, next to the
// endpoint it drives (TDvUDPS), and keeps its own handlers thin.
//
// What the window connects (fota = the TFotaTransfer, udp = DvUDPS1):
//
//   Inputs
//     fota->SetInputProvider([this] { ... }) returning TFotaInputs read from ComboBox1,
//       edLocalRxPort, edIP, edPort, edBinFolder, cbxUseVelmoFirmware, FwDir and the prepared
//       catalogue images; it is read whenever a value is needed, so it is always current.
//     fota->SetFotaModuleReady(bool) from the link's connect handler (re-evaluates both buttons).
//
//   Clicks and hooks (each a plain call)
//     btnSrvStart       -> fota->btnSrvStartClick()
//     btnPrepareFota    -> fota->btnPrepareFotaClick()
//     btnUpload         -> fota->btnUploadClick()
//     Button3 ("stop")  -> fota->Button3Click()
//     btnImport         -> fota->btnImportClick()
//     btnSearchBinFolder-> the window shows the folder dialog ("Search folder"), then
//                          fota->SearchBinFolderChosen(folder)   (saves "user_bin_folder" itself)
//     first show        -> fota->FormFirstShow(cbxAutostart->isChecked(), PageControl->currentIndex())
//     page change       -> fota->PageChanging(newIndex)   before the window's own page steps
//     window close      -> udp->OwnerCloseHandler()       after the window's own close steps
//     creation step 10  -> ComboBox1 items: "0.0.0.0", "127.0.0.1", then udp->pcIPs();
//                          ComboBox1 text: udp->pcIP()
//
//   Outputs (signals -> widgets)
//     ConsoleText(text, rgb, crlf)   -> DisplayColoredText (some texts end in "\r\n" themselves)
//     ConsoleClear()                 -> Memo1->Clear()
//     ConsoleAppendLine(text)        -> Memo1->AppendLine(text)
//     ConsoleScrollToEnd()           -> Memo1->ScrollToEnd()
//     ShowMessage(text, kind)        -> the window's message box helper
//     SrvStartCaptionChanged(text)   -> btnSrvStart caption ("START"/"STOP")
//     SrvStartMirrorColorChanged(rgb)-> btnSrvStart mirror colour
//     ServerAddressEnabledChanged(b) -> ComboBox1 and edLocalRxPort enabled
//     ServerLedChanged(rgb, active)  -> pnlLED colour; Image1 shown when active, Image0 otherwise
//     StatusPanelTextChanged(i, text)-> StatusBar1 panel i (0: "STARTED"/"stopped", 1: the file)
//     UploadEnabledChanged(b)        -> btnUpload enabled
//     PrepareEnabledChanged(b)       -> btnPrepareFota enabled
//     BarPositionChanged(n)          -> bar position
//     BarMaximumChanged(n)           -> bar maximum
//     LocalRxPortChanged(text)       -> edLocalRxPort text (the server climbed to the next port)
//     BinFolderChanged(text)         -> edBinFolder text
//     TransferFinished()             -> restore the default cursor
//
// The endpoint's OnGetPacketUDP and OnUDPStatus are connected by the constructor.
#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "DvMessageKind.h"

// 24-bit RGB, the same type as the GUI's QRgb (a core library does not see the GUI headers).
using QRgb = unsigned int;

class QTimer;
class TDvUDPS;

// What the page's widgets and the program-wide state hold, read when needed.
struct TFotaInputs {
    QString LocalIP = QStringLiteral("0.0.0.0");       // ComboBox1 text
    QString LocalRxPort = QStringLiteral("2200");      // edLocalRxPort
    QString ModuleIP = QStringLiteral("127.0.0.1");    // edIP
    QString ModulePort = QStringLiteral("4444");       // edPort
    QString FwDir;                                     // ends with "/"
    QString BinFolder;                                 // edBinFolder
    bool UseVelmoFirmware = false;                     // cbxUseVelmoFirmware
    QByteArray PreparedUser1Image;
    QByteArray PreparedUser2Image;
    QString SelectedFirmwareVersion;
    QString PreparedImagePath;
    QString PreparedImagePath2;
};

// The page's widget state as the transfer last set it.
struct TFotaPageState {
    QString SrvStartCaption = QStringLiteral("START");
    QRgb SrvStartMirrorColor = 0xFF8080;
    bool ServerAddressEnabled = true;
    QRgb LedColor = 0x008000;
    bool LedActive = false; // Image1 shown (true) or Image0
    QString Panel0;
    QString Panel1;
    bool UploadEnabled = false;
    bool PrepareEnabled = false;
    int BarPosition = 0;
    int BarMaximum = 0;
};

// The module's messages, in the order the rules are tried.
enum class TFotaRule {
    FUpdateMe = 1,   // exactly "FUPDATEME"
    RetryPacket = 2, // "@retry_packet:" k "," ...
    Sct = 3,         // "@sct=" n
    Set = 4,         // "+SET:" file name
    Ready = 5,       // exactly "+FOTA UDP READY:"
    Started = 6,     // contains "DV FOTA UDP STARTED:"
    ModuleError = 7, // contains "ERROR [" and "]:"
    Ignored = 8
};

struct TFotaModuleMessage {
    TFotaRule Rule = TFotaRule::Ignored;
    QString Text;     // the message after the "dummy" rule
    QString Rest;     // what follows the prefix (rules 2, 3, 4) or the first ":" (rule 6, trimmed)
    qint64 Number = 0; // k (rule 2) or n (rule 3); 0 when not a number
};

class TFotaTransfer : public QObject
{
    Q_OBJECT
public:
    // The two posted steps of a transfer.
    static const QEvent::Type WM_FOTA_START; // prepare the image and announce its length
    static const QEvent::Type WM_FOTA_NEXT;  // send the next packet, or finish

    static constexpr int kPacketData = 1024;
    static constexpr int kPacketSize = 1029;
    static constexpr int kSectorSize = 4096;

    explicit TFotaTransfer(TDvUDPS* udp, QObject* parent = nullptr);
    ~TFotaTransfer() override;

    // ---- inputs ----
    void SetInputProvider(std::function<TFotaInputs()> provider) { FProvider = std::move(provider); }
    // Fixed inputs (used when no provider is set).
    void SetInputs(const TFotaInputs& in) { FInputs = in; }
    TFotaInputs Inputs() const { return FProvider ? FProvider() : FInputs; }

    bool FotaModuleReady() const { return FFotaModuleReady; }
    void SetFotaModuleReady(bool ready);
    bool FotaServerRunning() const { return FFotaServerRunning; }
    bool FotaHalted() const { return FFotaHalted; }

    // The module's assist port ("AT+PREPAREFOTA" goes there).
    QString AssistPort() const { return FAssistPort; }
    void SetAssistPort(const QString& port) { FAssistPort = port; }
    // The watchdog's interval (15000 ms) and the port-climb delay (100 ms).
    void SetWatchdogInterval(int ms);
    void SetPortRetryInterval(int ms);
    QTimer* tmrTimeout() const { return FtmrTimeout; }
    QTimer* Timer2() const { return FTimer2; }

    // ---- handlers of the page ----
    void btnSrvStartClick();
    void Timer2Timer();
    void DvUDPS1UDPStatus(TDvUDPS* Sender, bool Active, int Error, const QString& ErrorDesc);
    void btnPrepareFotaClick();
    void btnUploadClick();
    void DvUDPS1GetPacketUDP(TDvUDPS* Sender, const QString& PacketUDP, const QString& PacketUDPHex,
                             const QString& PeerIP, const QString& PeerPort, QString& Response);
    void tmrTimeoutTimer();
    void Button3Click();
    void SearchBinFolderChosen(const QString& folder);
    void btnImportClick();
    // Main-window hooks.
    void FormFirstShow(bool autostart, int activePage);
    void PageChanging(int newPage);

    // ---- routines ----
    // Reads a file into the image and pads it with zero bytes to whole 4096-byte sectors.
    bool LoadFotaImage(const QString& path);
    // The next packet of the loaded image, or empty when it is used up; advances the counters.
    QByteArray BuildFotaPacket();
    // 1024 image bytes from offset, the packet number (least significant byte first) and the
    // XOR of the 1028 bytes before it; empty when the image holds no full packet at offset.
    static QByteArray BuildFotaPacket(const QByteArray& image, quint32 offset, quint32 number);
    // The first file in folder (name order) with the extension ".bin" in any letter case whose
    // name contains part (letter case counts); empty when there is none.
    static QString FindImportFile(const QString& folder, const QString& part);
    static TFotaModuleMessage ClassifyFotaMessage(const QString& packet);
    // A name the module may ask for: a plain file name, nothing that leads out of the folder.
    static bool IsPlainFileName(const QString& name);

    // ---- transfer state ----
    QString file_to_upload() const { return Ffile_to_upload; }
    const QByteArray& asMS() const { return FasMS; }
    int fota_bin_sector_count() const { return Ffota_bin_sector_count; }
    quint32 fota_packet_offset() const { return Ffota_packet_offset; }
    quint32 fota_packet_number() const { return Ffota_packet_number; }
    const TFotaPageState& PageState() const { return FState; }

signals:
    void ConsoleText(const QString& Text, QRgb Color, bool CRLF);
    void ConsoleClear();
    void ConsoleAppendLine(const QString& Text);
    void ConsoleScrollToEnd();
    void ShowMessage(const QString& Text, TDvMessageKind Kind);
    void SrvStartCaptionChanged(const QString& Caption);
    void SrvStartMirrorColorChanged(QRgb Color);
    void ServerAddressEnabledChanged(bool Enabled);
    void ServerLedChanged(QRgb Color, bool Active);
    void StatusPanelTextChanged(int Panel, const QString& Text);
    void UploadEnabledChanged(bool Enabled);
    void PrepareEnabledChanged(bool Enabled);
    void BarPositionChanged(int Position);
    void BarMaximumChanged(int Maximum);
    void LocalRxPortChanged(const QString& Port);
    void BinFolderChanged(const QString& Folder);
    void TransferFinished();

protected:
    void customEvent(QEvent* e) override;

private:
    void WMFotaStart();
    void WMFotaNext();
    void ServerStartStop(const std::optional<QString>& portOverride);
    void SendToModule(const QByteArray& data);
    void Say(const QString& text, QRgb color, bool crlf) { emit ConsoleText(text, color, crlf); }
    void ReEnableButtons();
    void SetUploadEnabled(bool on);
    void SetPrepareEnabled(bool on);
    void SetCaption(const QString& caption);
    void SetBar(int position);
    void SetBarMaximum(int maximum);
    void SetPanel(int panel, const QString& text);
    void PostStep(QEvent::Type type);
    void HandleStarted(const QString& rest);
    void ImportOne(const QString& folder, const QString& fwDir, const QString& part, const QString& target);

    TDvUDPS* DvUDPS1;
    std::function<TFotaInputs()> FProvider;
    TFotaInputs FInputs;
    QString FAssistPort = QStringLiteral("48899");
    QTimer* FtmrTimeout = nullptr;
    QTimer* FTimer2 = nullptr;

    bool FFotaServerRunning = false;
    bool FFotaModuleReady = false;
    bool FFotaHalted = false;
    QString Ffile_to_upload;
    QByteArray FasMS;
    bool FImageLoaded = false;
    int Ffota_bin_sector_count = 0;
    quint32 Ffota_packet_offset = 0;
    quint32 Ffota_packet_number = 0;

    TFotaPageState FState;
};
