/*
 * Runs one worker thread at a time for module discovery, bootloader checks and uploads, plus
 * connection-check threads, and turns their posted TDvBootloadMessage events into signals on this
 * object's thread. Workers and checks all receive FMailbox, and customEvent drops a tagged message
 * whose tag is not the current FCheckTag, so a disconnect or a newer check silences older checks.
 * StartWorker clears DvBootCanClose and queues WorkerEnded on the thread's finished signal.
 * WorkerEnded deletes the worker and reports OnActionEnd; if a close was refused meanwhile, it
 * posts CloseOwner.
 */
#include "DvBootLoad.h"

#include "CheckWiFiThreadU.h"
#include "UartUploadThreadU.h"

#include <QCoreApplication>
#include <QMetaMethod>


// The mailbox is the channel that workers and checks receive instead of this object; each
// constructor below is given FMailbox.
TDvBootload::TDvBootload(QObject* parent)
    : QObject(parent), FMailbox(std::make_shared<TDvBootloadMailbox>(this))
{
    // Registering these types lets them travel through queued signal connections.
    qRegisterMetaType<TWIFIList>("TWIFIList");
    qRegisterMetaType<TMBaction>("TMBaction");
}

TDvBootload::~TDvBootload()
{
    SetMasterForm(nullptr);
    // Checks still running post nowhere from now on.
    FMailbox->Close();
    // The running worker is aborted and joined before deletion, because a QThread must not be
    // destroyed while it still runs.
    if (FUploadThread) {
        FUploadThread->Abort();
        FUploadThread->wait();
        delete FUploadThread;
        FUploadThread = nullptr;
    }
}

// FMasterForm is a QPointer, so it reads null if the previous form was destroyed, and
// removeEventFilter is then skipped.
void TDvBootload::SetMasterForm(QObject* form)
{
    if (FMasterForm)
        FMasterForm->removeEventFilter(this);
    FMasterForm = form;
    if (form)
        form->installEventFilter(this);
}

// Returning true with the event ignored stops the close. FWaitOnClose makes WorkerEnded post
// CloseOwner later, so the form closes once the worker is gone.
bool TDvBootload::eventFilter(QObject* watched, QEvent* e)
{
    // The form's own close handling runs only when the close is allowed here.
    if (watched == FMasterForm && e->type() == QEvent::Close && !DvBootCanClose) {
        FWaitOnClose = true;
        emit OnWaitThreadEnd(this);
        e->ignore();
        return true;
    }
    return QObject::eventFilter(watched, e);
}

void TDvBootload::SetRemoteIP(const QString& value)
{
    if (FWiFiActive && value != FRemoteIP) {
        FChangeIpProblem = true;
        return;
    }
    FRemoteIP = value;
    FChangeIpProblem = false;
}

// Same rule as SetRemoteIP, with its own flag for the port.
void TDvBootload::SetRemotePort(const QString& value)
{
    if (FWiFiActive && value != FRemotePort) {
        FChangePortProblem = true;
        return;
    }
    FRemotePort = value;
    FChangePortProblem = false;
}

// Passing true does not set FWiFiActive; customEvent sets it later from the check's WiFiCheck
// value. A second true while a check is pending starts another check with a higher tag, because
// FWiFiActive is still false.
void TDvBootload::SetWiFiActive(bool value)
{
    if (value == FWiFiActive)
        return;
    if (value) {
        if (WifiPassword.trimmed().isEmpty())
            WifiPassword = DefaultWifiPassword();
        // The check talks to the assist port, not FRemotePort. Its tag is the incremented
        // FCheckTag, so only this latest check's messages are honoured.
        auto* check = new TCheckWiFi(FMailbox);
        check->RemoteIP = FRemoteIP;
        check->RemotePort = FAssistPort;
        check->FWifiPassword = WifiPassword;
        check->FTag = ++FCheckTag;
        check->StartFreeing();
        return; // the link is up only once the check says so
    }
    // The flag drops at once, and bumping the tag makes customEvent discard any WiFiCheck still to
    // come.
    FWiFiActive = false;
    ++FCheckTag; // a check still running no longer speaks for the link
    WiFiConnectChanged(false);
}

void TDvBootload::WiFiConnectChanged(bool connected)
{
    // With nothing connected to OnWiFiConnect, the status line is skipped as well.
    if (!isSignalConnected(QMetaMethod::fromSignal(&TDvBootload::OnWiFiConnect)))
        return;
    emit OnWiFiConnect(this, connected);
    if (connected)
        Status(QStringLiteral("WiFi Connected Success"), DvBootloadCode::Ok);
    else
        Status(QStringLiteral("WiFi Disconnected"), DvBootloadCode::Disconnected);
}

// Discovery always uses the UDP path and needs only the local address, assist port and identify
// limit. Unlike StartBootloaderRun, it needs no remote address and no link.
void TDvBootload::GetWiFiModulesList()
{
    if (FUploadThread) {
        Status(QStringLiteral("Thread is Active, try again"), DvBootloadCode::ThreadActive);
        return;
    }
    FAction = TMBaction::_wifi_list;
    auto* worker = new TUploadThread(FMailbox);
    worker->GetWiFiList = true;
    worker->UseVELMO_WIFI = true;
    worker->LocalIP = LocalIP;
    worker->AssistPort = FAssistPort;
    worker->IdentifyLimitMs = FIdentifyLimitMs;
    StartWorker(worker);
}

// DvBootCanClose is cleared before start, so a close request is refused from the outset. The
// queued finished connection runs WorkerEnded on this object's thread, behind any messages the
// worker posted earlier.
void TDvBootload::StartWorker(TUploadThread* worker)
{
    DvBootCanClose = false;
    worker->OnRunEnded = [this] { DvBootCanClose = true; };
    connect(worker, &QThread::finished, this, &TDvBootload::WorkerEnded, Qt::QueuedConnection);
    FUploadThread = worker;
    worker->start();
}

void TDvBootload::CheckBLS()
{
    StartBootloaderRun(TMBaction::_check_bls, {}, {});
}

void TDvBootload::UploadBIN()
{
    StartBootloaderRun(TMBaction::_upload, WsadBIN, {});
}

void TDvBootload::UploadHEX()
{
    StartBootloaderRun(TMBaction::_upload, {}, WsadHEX);
}

// Guards run in order: a busy worker, WiFi mode without a link, then a refused IP or port change.
// Each reports through OnStatus and starts nothing. The worker then gets either the remote address
// or the serial settings.
void TDvBootload::StartBootloaderRun(TMBaction action, const QByteArray& bin, const QByteArray& hex)
{
    if (FUploadThread) {
        Status(QStringLiteral("Thread is Active, try again"), DvBootloadCode::ThreadActive);
        return;
    }
    if (UseVELMO_WIFI && !FWiFiActive) {
        Status(QStringLiteral("WiFi not connected"), DvBootloadCode::Problem);
        return;
    }
    if (FChangeIpProblem || FChangePortProblem) {
        Status(QStringLiteral("Can't change IP address or port while WiFi is connected!"), DvBootloadCode::Problem);
        return;
    }
    FAction = action;
    auto* worker = new TUploadThread(FMailbox);
    // A check and an upload share the worker and differ only in this flag; for a check, both
    // images are empty.
    worker->CheckBLS = action == TMBaction::_check_bls;
    worker->UseSoftReset = UseSoftRST;
    worker->ResetDTR = HwRstDTR;
    worker->ResetRTS = HwRstRTS;
    worker->SoftResetCmd = SoftRSTCommand;
    worker->UseCRinRSTcommand = UseCRafterSoftRST;
    worker->WsadBin = bin;
    worker->WsadHex = hex;
    worker->UseVELMO_WIFI = UseVELMO_WIFI;
    worker->LocalIP = LocalIP;
    worker->AssistPort = FAssistPort;
    if (UseVELMO_WIFI) {
        worker->RemoteIP = FRemoteIP;
        worker->RemotePort = FRemotePort;
    } else {
        worker->ComPort = ComPort;
        worker->BaudRate = Baudrate;
        worker->UseBluetooth = UseBluetooth;
    }
    worker->Header = TBlsHeader::Parse(FOwnerHeader);
    worker->DecisionWaits = FDecisionWaits;
    StartWorker(worker);
}

// Only raises the worker's flag; the worker ends by itself and WorkerEnded tidies up. It does
// nothing when idle.
void TDvBootload::StopUpload()
{
    if (FUploadThread)
        FUploadThread->Stop = true;
}

void TDvBootload::SetOwnerHeader(const QString& hd)
{
    FOwnerHeader = hd;
    FHeader = TBlsHeader::Parse(hd);
}

// Reads the fields after the marker in this order: page size, address, microcontroller, clock,
// version. Example: "x&256, 0x7000, m328p, 16000000, 1.2" with marker "&" gives PageSize 256. A
// page field of "abc" gives 128, and missing fields come back empty.
TBLSINFO TDvBootload::ParseInfoBLS(const QString& answer, const QString& hstart)
{
    QString rest = BlsAnswer::AfterMarker(answer, hstart);
    auto next = [&rest] { return BlsAnswer::NextField(rest); };
    TBLSINFO info;
    bool ok = false;
    info.PageSize = next().toInt(&ok, 10);
    if (!ok)
        info.PageSize = 128;
    info.BLSAddress = next();
    info.Microcontroller = next();
    info.F_CPU = next();
    info.BLSVer = next();
    return info;
}

void TDvBootload::WorkerEnded()
{
    if (!FUploadThread)
        return;
    // Every message the worker posted is already handled: the messages and this queued call
    // wait in the same queue, in the order they were sent.
    FUploadThread->wait();
    // wait above ensures the thread has stopped before its object is destroyed.
    delete FUploadThread;
    FUploadThread = nullptr;
    DvBootCanClose = true;
    // Reports FAction and the last status the worker posted; Action and ActionStatus messages may
    // have changed both during the run.
    emit OnActionEnd(this, FAction, FActionStatus);
    emit OwnerEnable();
    // A close refused during the run is retried through a posted message, so OwnerClose is emitted
    // only after the current handlers return.
    if (FWaitOnClose)
        QCoreApplication::postEvent(this, new TDvBootloadMessage(DvBootloadMsg::CloseOwner, 0));
}

TWIFIList TDvBootload::ParseWiFiList(const QString& text, int count)
{
    // count is clamped to 0..kMaxModules and sets the list size. Example: count 3 with two good
    // lines leaves the third item default. A line with fewer than seven fields stops the filling
    // at that line.
    TWIFIList list(qBound(0, count, TUploadThread::kMaxModules));
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < list.size() && i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QStringList f = line.split(QLatin1Char(','));
        if (f.size() < 7)
            break;
        TWIFIitem& it = list[i];
        it.IP = f[0];
        it.Port = f[1];
        it.UDP_TCP = f[2];
        it.cln_srv = f[3];
        it.Baudrate = f[4];
        it.Name = f[6];
        // Field 5 marks ESP firmware when it equals the check's marker; field 6 holds the name.
        it.isESP = f[5] == QLatin1String(TCheckWiFi::kEspMarker);
    }
    return list;
}

void TDvBootload::customEvent(QEvent* e)
{
    if (e->type() != TDvBootloadMessage::EventType()) {
        QObject::customEvent(e);
        return;
    }
    const auto* m = static_cast<const TDvBootloadMessage*>(e);
    // Tag 0 messages come from the upload worker and are always handled.
    if (m->Tag != 0 && m->Tag != FCheckTag)
        return; // from a connection check that was overtaken by a newer one or a disconnect
    switch (m->Msg) {
    case DvBootloadMsg::UploadProgress:
        emit OnUploadProgress(this, m->Text, qMin(m->Value, 100));
        break;
    case DvBootloadMsg::Status:
        emit OnStatus(this, m->Text, m->Value);
        break;
    case DvBootloadMsg::UploadOK:
        emit OnUploadOK(this);
        break;
    case DvBootloadMsg::UploadStart:
        emit OnUploadStart(this, m->Value);
        break;
    case DvBootloadMsg::CloseOwner:
        // Acts only while a refused close is pending, so a duplicate CloseOwner emits OwnerClose
        // once.
        if (FWaitOnClose) {
            FWaitOnClose = false;
            emit OwnerClose();
        }
        break;
    case DvBootloadMsg::WiFiList:
        FWiFiList = ParseWiFiList(m->Text, m->Value);
        emit OnGetWiFiList(this, FWiFiList, int(FWiFiList.size()));
        break;
    case DvBootloadMsg::WiFiCheck:
        // Only value 1 means connected. Value 0 reports a problem and then a disconnect; 3 reports
        // connecting and leaves the link signal alone; any other value counts as down.
        FWiFiActive = m->Value == 1;
        if (m->Value == 0)
            Status(QStringLiteral("WIFI Connection problem"), DvBootloadCode::Problem);
        if (m->Value == 3) {
            Status(QStringLiteral("connecting"), DvBootloadCode::Connecting);
            break;
        }
        WiFiConnectChanged(m->Value == 1);
        break;
    case DvBootloadMsg::ActionStatus:
        FActionStatus = m->Value;
        break;
    case DvBootloadMsg::Action:
        // Out-of-range numbers are ignored, so FAction stays a valid enum value.
        if (m->Value >= int(TMBaction::_none) && m->Value <= int(TMBaction::_wifi_list))
            FAction = TMBaction(m->Value);
        break;
    case DvBootloadMsg::IsESP:
        FIsESP8266 = m->Value == 1;
        break;
    case DvBootloadMsg::EraseStart:
        emit OnEraseFlashStart(this);
        break;
    case DvBootloadMsg::EraseEnd:
        emit OnEraseFlashEnd(this);
        break;
    case DvBootloadMsg::Note:
        emit OnNote(this, m->Text);
        break;
    case DvBootloadMsg::InfoBLS: {
        // The answer is read with FHeader's marker, so an owner header changes where the fields
        // start. The handler must run directly: it writes FStopBadTarget through the reference,
        // which is then passed to the worker. Any value other than _check_bls is reported as an
        // upload.
        const TBLSINFO info = ParseInfoBLS(m->Text, FHeader.hstart);
        FStopBadTarget = false;
        const TMBaction action = m->Value == int(TMBaction::_check_bls) ? TMBaction::_check_bls : TMBaction::_upload;
        emit OnInfoBLS(this, info, action, FStopBadTarget);
        if (FUploadThread)
            FUploadThread->StopBadTarget = FStopBadTarget ? 1 : 0;
        break;
    }
    default:
        break;
    }
}
