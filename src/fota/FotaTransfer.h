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
//       catalogue images. It is asked once when an operation starts (START, Prepare, IMPORT, and
//       a transfer's start: UPLOAD, the module's "FUPDATEME", or a "+SET:" outside a transfer);
//       that copy serves the whole operation, so editing a field meanwhile changes nothing of it.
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
//   Outputs (signals; the window decides how each state looks)
//     ConsoleText(text, rgb, crlf)   -> DisplayColoredText (some texts end in "\r\n" themselves)
//     ConsoleClear()                 -> Memo1->Clear()
//     ConsoleAppendLine(text)        -> Memo1->AppendLine(text)
//     ConsoleScrollToEnd()           -> Memo1->ScrollToEnd()
//     ShowMessage(text, kind)        -> a box raised by a network event (never blocks, never stacks)
//     ServerStateChanged(state)      -> btnSrvStart caption and colour, address boxes, LED, panel 0
//     UploadEnabledChanged(b)        -> btnUpload enabled
//     PrepareEnabledChanged(b)       -> btnPrepareFota enabled
//     StopEnabledChanged(b)          -> Button3 ("stop") enabled: only while a transfer runs
//     ServerButtonEnabledChanged(b)  -> btnSrvStart enabled: not while a transfer runs
//     TransferRunningChanged(b)      -> the link controls (TLinkController::SetTransferRunning)
//     BarPositionChanged(n)          -> bar position
//     BarMaximumChanged(n)           -> bar maximum
//     FileToUploadChanged(name)      -> status panel 1
//     LocalRxPortChanged(port)       -> edLocalRxPort (the server climbed to the next port; always 1..65535)
//     BinFolderChanged(folder)       -> edBinFolder
//     TransferFinished()             -> the image is used up ("All data sent.")
//
// A transfer runs from its start (UPLOAD, "FUPDATEME", or an image the module asked for on its
// own) until the image is used up, the watchdog fires, the module reports an error or its
// restart, the image cannot be had, or "stop" is pressed. While it runs, nothing on the page may
// pull the server, the link or the module away: UPLOAD, "Prepare FOTA" and START/STOP are off,
// "stop" is on. When a module restarts after it received a whole image, the console says
// "update OK" with the image's name and size.
//
// The endpoint's OnGetPacketUDP and OnUDPStatus are connected by the constructor.
#include <QByteArray>
#include <QEvent>
#include <QObject>
#include <QString>
#include <functional>

#include "DvMessageKind.h"

// 24-bit RGB, the same type as the GUI's QRgb (a core library does not see the GUI headers).
using QRgb = unsigned int;

class QTimer;
class TDvUDPS;

// What the page's widgets and the program-wide state hold, copied when an operation starts.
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

// The UDP server as the page shows it.
enum class TFotaServerState {
    Stopped,  // not running (after STOP, after the server ended, or before any start)
    Starting, // START pressed, the outcome not known yet
    Running,
    Failed    // the start failed; the indicator keeps what it showed before
};
Q_DECLARE_METATYPE(TFotaServerState)

// The page's state as the transfer last reported it.
struct TFotaPageState {
    TFotaServerState Server = TFotaServerState::Stopped;
    bool UploadEnabled = false;
    bool PrepareEnabled = false;
    bool StopEnabled = false;
    bool ServerButtonEnabled = true;
    bool TransferRunning = false;
    int BarPosition = 0;
    int BarMaximum = 0;
    QString FileToUpload; // as shown in status panel 1; empty until a module names a file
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
    static QEvent::Type WM_FOTA_START(); // prepare the image and announce its length
    static QEvent::Type WM_FOTA_NEXT();  // send the next packet, or finish

    static constexpr int kPacketData = 1024;
    static constexpr int kPacketSize = 1029;
    static constexpr int kSectorSize = 4096;

    explicit TFotaTransfer(TDvUDPS* udp, QObject* parent = nullptr);
    ~TFotaTransfer() override;

    // ---- inputs ----
    void SetInputProvider(std::function<TFotaInputs()> provider) { FProvider = std::move(provider); }
    // Fixed inputs: every operation starts with this copy.
    void SetInputs(const TFotaInputs& in)
    {
        FProvider = [in] { return in; };
    }
    // What the transfer in progress (or the last one) works with.
    const TFotaInputs& TransferInputs() const { return FRun; }

    bool FotaModuleReady() const { return FFotaModuleReady; }
    void SetFotaModuleReady(bool ready);
    bool FotaServerRunning() const { return FFotaServerRunning; }
    bool FotaHalted() const { return FFotaHalted; }
    bool TransferRunning() const { return FState.TransferRunning; }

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
    // Takes a folder chosen for the developer import: false (and nothing changes) when it is
    // not an existing folder.
    bool SearchBinFolderChosen(const QString& folder);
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
    // A name the module may ask for: one that stays inside the firmware folder (no separator, not
    // "." or "..", no drive prefix, no control character).
    static bool IsPlainFileName(const QString& name);
    // A UDP port the server may use and the page may keep: a decimal number from 1 to 65535.
    static bool IsValidPort(const QString& text);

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
    void ServerStateChanged(TFotaServerState State);
    void UploadEnabledChanged(bool Enabled);
    void PrepareEnabledChanged(bool Enabled);
    void StopEnabledChanged(bool Enabled);
    void ServerButtonEnabledChanged(bool Enabled);
    void TransferRunningChanged(bool Running);
    void BarPositionChanged(int Position);
    void BarMaximumChanged(int Maximum);
    void FileToUploadChanged(const QString& Name);
    void LocalRxPortChanged(const QString& Port);
    void BinFolderChanged(const QString& Folder);
    void TransferFinished();
    // A transfer has ended: true when every packet went out, false when the module stopped
    // answering; a sentence saying how (for a desktop notification).
    void TransferEnded(bool ok, const QString& outcome);

protected:
    void customEvent(QEvent* e) override;

private:
    void WMFotaStart(const QString& file);
    void WMFotaNext();
    void StartServer(const QString& localIP, const QString& port);
    // The page's inputs as they are now (asked for once per operation).
    TFotaInputs TakeInputs() const;
    // A transfer's own copy of the inputs, taken when it starts.
    void BeginTransfer();
    const TFotaInputs& RunInputs();
    void SendToModule(const QByteArray& data);
    void Say(const QString& text, QRgb color, bool crlf) { emit ConsoleText(text, color, crlf); }
    void ReEnableButtons();
    void SetTransferRunning(bool on);
    void SetUploadEnabled(bool on);
    void SetPrepareEnabled(bool on);
    void SetServerState(TFotaServerState state);
    void SetBar(int position);
    void SetBarMaximum(int maximum);
    void SetFileToUpload(const QString& name);
    void PostStep(QEvent::Type type);
    void HandleStarted(const QString& rest);
    void ImportOne(const QString& folder, const QString& fwDir, const QString& part, const QString& target);

    TDvUDPS* DvUDPS1;
    std::function<TFotaInputs()> FProvider;
    QString FAssistPort = QStringLiteral("48899");
    QTimer* FtmrTimeout = nullptr;
    QTimer* FTimer2 = nullptr;

    // The server's address and port of the last start (the port climb goes on from there).
    QString FServerIP;
    QString FServerPort;

    bool FFotaServerRunning = false;
    bool FFotaModuleReady = false;
    bool FFotaHalted = false;
    // The transfer's inputs; FRunHeld while a transfer is under way.
    TFotaInputs FRun;
    bool FRunHeld = false;
    QString Ffile_to_upload;
    QByteArray FasMS;
    bool FImageLoaded = false;
    // The image of this transfer as the console names it, and its size in bytes.
    QString FImageName;
    qint64 FImageSize = 0;
    // Every packet of the image went out and was acknowledged, and no "stop" came between: the
    // module's restart report then means the update took.
    bool FWholeImageSent = false;
    bool FStopped = false;
    int Ffota_bin_sector_count = 0;
    quint32 Ffota_packet_offset = 0;
    quint32 Ffota_packet_number = 0;

    TFotaPageState FState;
};
