#pragma once
// TDvBootload: the link to WiFi-to-UART modules on the local network. It finds the modules that
// answer a broadcast on the assist port and identifies each (GetWiFiModulesList), and connects to
// one chosen module by checking that it answers as one of the maker's modules (WiFiActive).
//
// Workers never touch the component: they post TDvBootloadMessage events (1125..1138) that
// customEvent turns into the signals below, on the GUI thread. One worker (TUploadThread) at a
// time; connection checks (TCheckWiFi) run beside it.
//
// The bootloader check (CheckBLS) and the upload of the program image (UploadBIN, UploadHEX;
// the image and its loaders come from TProgramImage) share the worker, the messages and the
// guards. The bootloader's answer reaches OnInfoBLS, whose handler may refuse the target; it has
// to decide within about 100 ms, or the worker refuses it by itself.
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <memory>

#include "DvBootloadGlobalsU.h"
#include "ProgramImage.h"

class TDvBootloadMailbox;
class TUploadThread;

class TDvBootload : public QObject, public TProgramImage
{
    Q_OBJECT
public:
    explicit TDvBootload(QObject* parent = nullptr);
    ~TDvBootload() override;

    // ---- properties ----
    bool UseVELMO_WIFI = false;
    QString WifiPassword;       // empty: the default password
    QString LocalIP;            // empty: 0.0.0.0
    QString ComPort;
    QString Baudrate;
    bool UseBluetooth = false;
    bool UseSoftRST = true;
    bool UseCRafterSoftRST = true;
    QString SoftRSTCommand = QStringLiteral("AT+RST?");
    bool HwRstDTR = false;
    bool HwRstRTS = false;

    QString RemoteIP() const { return FRemoteIP; }
    void SetRemoteIP(const QString& value);     // refused (and remembered) while the link is up
    QString RemotePort() const { return FRemotePort; }
    void SetRemotePort(const QString& value);
    bool ChangeIpProblem() const { return FChangeIpProblem; }
    bool ChangePortProblem() const { return FChangePortProblem; }

    bool WiFiActive() const { return FWiFiActive; }
    void SetWiFiActive(bool value);             // true starts a connection check, false disconnects
    bool IsESP8266() const { return FIsESP8266; }

    // True while no worker runs.
    std::atomic<bool> DvBootCanClose{true};
    bool WorkerRunning() const { return FUploadThread != nullptr; }
    TMBaction Action() const { return FAction; }
    int ActionStatus() const { return FActionStatus; }
    const TWIFIList& WiFiList() const { return FWiFiList; }
    bool WaitOnClose() const { return FWaitOnClose; }

    // The module's assist port (48899) and the discovery's timing; tests and benches change them.
    QString AssistPort() const { return FAssistPort; }
    void SetAssistPort(const QString& port) { FAssistPort = port; }
    void SetIdentifyLimit(int ms) { FIdentifyLimitMs = ms; }
    // How many 1 ms waits a worker gives the OnInfoBLS handler before it refuses the target (100).
    void SetDecisionWaits(int waits) { FDecisionWaits = qMax(1, waits); }

    // ---- operations ----
    void GetWiFiModulesList();

    // Bootloader check and upload (UploadBIN sends WsadBIN, UploadHEX sends WsadHEX).
    void CheckBLS();
    void UploadBIN();
    void UploadHEX();
    // Stops a running upload; it ends as a failure, without the end byte.
    void StopUpload();
    // An owner's own bootloader header: "info,start,stop,page,address,hidden".
    void SetOwnerHeader(const QString& hd);
    QString GetOwnerHeader() const { return FOwnerHeader; }
    // The bootloader's answer as the component reads it (page size 128 when it is no number).
    static TBLSINFO ParseInfoBLS(const QString& answer, const QString& hstart);

    // The owner form's close queries go through the component from now on: while a worker runs a
    // close is refused (OnWaitThreadEnd), and once the worker has ended the form is closed
    // (OwnerClose). Nothing is taken over when form is null.
    void SetMasterForm(QObject* form);

    // Builds the module list from the worker's text (message 1131): seven comma-separated fields
    // a line; a shorter line ends the filling, items not filled stay empty.
    static TWIFIList ParseWiFiList(const QString& text, int count);

signals:
    void OnStatus(TDvBootload* Sender, const QString& Description, int Error);
    void OnGetWiFiList(TDvBootload* Sender, const TWIFIList& WiFiList, int cnt);
    void OnWiFiConnect(TDvBootload* Sender, bool Success);
    void OnActionEnd(TDvBootload* Sender, TMBaction action, int status);
    void OnWaitThreadEnd(TDvBootload* Sender);
    // A worker's note for the console (a skipped answer).
    void OnNote(TDvBootload* Sender, const QString& Text);
    // Bootloader side (raised by the upload worker's messages).
    void OnUploadProgress(TDvBootload* Sender, const QString& UploadTime, int Progress);
    void OnUploadStart(TDvBootload* Sender, int UploadSize);
    void OnUploadOK(TDvBootload* Sender);
    void OnEraseFlashStart(TDvBootload* Sender);
    void OnEraseFlashEnd(TDvBootload* Sender);
    // The bootloader described itself; set StopBadTarget to refuse it. Connect directly only.
    void OnInfoBLS(TDvBootload* Sender, const TBLSINFO& InfoBLS, TMBaction mbAction, bool& StopBadTarget);
    // The owner form: enable it again (a worker ended), or close it (a refused close can go on).
    void OwnerEnable();
    void OwnerClose();

protected:
    void customEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void WiFiConnectChanged(bool connected);
    void WorkerEnded();
    void StartBootloaderRun(TMBaction action, const QByteArray& bin, const QByteArray& hex);
    void StartWorker(TUploadThread* worker);
    void Status(const QString& text, int code) { emit OnStatus(this, text, code); }

    std::shared_ptr<TDvBootloadMailbox> FMailbox;
    QPointer<QObject> FMasterForm;
    TUploadThread* FUploadThread = nullptr;
    QString FRemoteIP;
    QString FRemotePort;
    bool FChangeIpProblem = false;
    bool FChangePortProblem = false;
    bool FWiFiActive = false;
    bool FIsESP8266 = false;
    TWIFIList FWiFiList;
    TMBaction FAction = TMBaction::_none;
    int FActionStatus = 0;
    bool FWaitOnClose = false;
    QString FAssistPort = QStringLiteral("48899");
    int FIdentifyLimitMs = 3100;
    int FDecisionWaits = 100;
    int FCheckTag = 0; // the connection check whose messages count
    QString FOwnerHeader;
    TBlsHeader FHeader;
    bool FStopBadTarget = false;
};
