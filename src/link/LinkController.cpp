/*
 * Turns the FOTA page's clicks and the link component's signals into signals for the window and
 * the module dialog, and owns the TDvBootload it drives. Inputs are pulled from the provider at
 * the moment of each action, so edits made in the meantime count. FSearching, FConnectPending and
 * FTransferRunning feed UpdateControls, and each handler checks FControls first. A search is ended
 * by OnActionEnd, and connection results arrive through OnWiFiConnect.
 */
#include "LinkController.h"

#include "ConsoleColors.h"
#include "DvUDPS.h"

#include <QPointer>
#include <QTimer>

// The component is a child of this controller, so Qt deletes it together with the controller.
TLinkController::TLinkController(TDvUDPS* udp, QObject* parent)
    : QObject(parent), DvUDPS1(udp), FLink(new TDvBootload(this))
{
    qRegisterMetaType<TLinkButtonLook>("TLinkButtonLook");
    qRegisterMetaType<TLinkControls>("TLinkControls");
    FLink->setObjectName(QStringLiteral("DvBootload1"));
    connect(FLink, &TDvBootload::OnStatus, this,
            [this](TDvBootload*, const QString& d, int e) { DvBootload1Status(d, e); });
    connect(FLink, &TDvBootload::OnWiFiConnect, this, [this](TDvBootload*, bool ok) { DvBootload1WiFiConnect(ok); });
    connect(FLink, &TDvBootload::OnGetWiFiList, this,
            [this](TDvBootload*, const TWIFIList& l, int cnt) { DvBootload1GetWiFiList(l, cnt); });
    connect(FLink, &TDvBootload::OnActionEnd, this,
            [this](TDvBootload*, TMBaction a, int s) { DvBootload1ActionEnd(a, s); });
    connect(FLink, &TDvBootload::OnNote, this,
            [this](TDvBootload*, const QString& t) { emit ConsoleText(t, ConsoleColor::Orange, true); });
}

TLinkController::~TLinkController() = default;

TLinkInputs TLinkController::TakeInputs() const
{
    return FProvider ? FProvider() : TLinkInputs();
}

void TLinkController::SetTransferRunning(bool running)
{
    FTransferRunning = running;
    UpdateControls();
}

// Emits only when an enabled state actually changes, so listeners never see duplicates.
void TLinkController::UpdateControls()
{
    TLinkControls c;
    c.Search = !FTransferRunning && !FSearching;
    c.Connect = !FTransferRunning && !FConnectPending;
    if (c == FControls)
        return;
    FControls = c;
    emit ControlsChanged(c);
}

void TLinkController::AdvGlowButton3Click()
{
    if (!FControls.Search)
        return; // a search or a transfer runs
    emit SearchStarted();
    DvUDPS1->RefreshPcIP();
    FLink->LocalIP = TakeInputs().LocalIP;
    emit BusyChanged(true);
    emit StatusText(QStringLiteral("WiFi search..."));
    // Busy is sampled first. If a worker already runs, the call only reports ThreadActive, and
    // FSearching must stay false because no discovery end will follow.
    const bool busy = FLink->WorkerRunning();
    FLink->GetWiFiModulesList();
    // Until the run ends (OnActionEnd) a second search would only be told to wait.
    FSearching = !busy && FLink->WorkerRunning();
    UpdateControls();
}

// A press toggles the link. With the link up, it disconnects at once. Otherwise it shows Wait,
// blocks further presses with FConnectPending, and connects after FConnectPauseMs. The timer is
// tied to this object and is dropped if the controller goes first.
void TLinkController::btnWiFiStartClick()
{
    if (!FControls.Connect)
        return; // the first press is still under way, or a transfer runs
    if (TakeInputs().LocalIP.trimmed().isEmpty()) {
        emit ShowMessage(QStringLiteral("Local IP nedded ! "), TDvMessageKind::Error);
        return;
    }
    if (FLink->WiFiActive()) {
        FLink->SetWiFiActive(false);
        emit DeselectAll();
        emit BusyChanged(false);
        return;
    }
    emit StatusText(QStringLiteral("WiFi connecting..."));
    emit ConnectButtonChanged(TLinkButtonLook::Wait);
    FConnectPending = true;
    UpdateControls();
    // The window goes on working during the pause.
    QTimer::singleShot(FConnectPauseMs, this, [this] { ConnectAfterPause(); });
}

void TLinkController::ConnectAfterPause()
{
    // Inputs are read again after the pause. IP and port are set while the link is down, so they
    // are accepted. Activation only starts a check; the result comes back through OnWiFiConnect.
    FConnectPending = false;
    UpdateControls();
    const TLinkInputs in = TakeInputs();
    FLink->SetRemoteIP(in.ModuleIP);
    FLink->SetRemotePort(in.ModulePort);
    FLink->SetWiFiActive(true);
    emit BusyChanged(true);
}

void TLinkController::ListView1DblClick(const TWIFIitem& item)
{
    if (FTransferRunning) {
        // Choosing a module takes the link down: not while the module receives its image.
        emit ConsoleText(QStringLiteral("A module cannot be chosen while an update runs - press \"stop\" first"),
                         ConsoleColor::Orange, true);
        return;
    }
    emit DeselectAll();
    FLink->SetWiFiActive(false);
    const QString ipPort = item.IP + QLatin1Char(':') + item.Port;
    emit ModuleAddressChosen(ipPort.section(QLatin1Char(':'), 0, 0), ipPort);
    emit SaveChoice(ipPort, item.Name);
    FLink->SetRemoteIP(item.IP);
    FLink->SetRemotePort(item.Port);
    emit ModuleNameChanged(item.Name);
    FLink->SetWiFiActive(true);
}

// Any non-zero code ends the busy display, and Problem also tells the dialog the search failed.
// Code 0 leaves busy unchanged; a "connecting" status only updates the status line.
void TLinkController::DvBootload1Status(const QString& Description, int Error)
{
    emit CursorDefault();
    if (Description == QStringLiteral("connecting")) {
        emit StatusText(QStringLiteral("WiFi connecting..."));
        return;
    }
    if (Error == 0)
        return;
    if (Error == DvBootloadCode::Problem) {
        emit SearchFailed();
        emit ConsoleText(QStringLiteral("ERROR! Can't find any WiFi/SSID"), ConsoleColor::LightRed, true);
    }
    emit BusyChanged(false);
}

void TLinkController::DvBootload1WiFiConnect(bool Success)
{
    // The module's IP for the UDP send comes from the current inputs, not from FLink's RemoteIP.
    // The ESP flag decides whether FOTA is marked ready.
    if (Success) {
        const bool esp = FLink->IsESP8266();
        emit ConnectButtonChanged(TLinkButtonLook::Stop);
        emit LinkChanged(true, esp);
        emit MarkConnected(FLink->RemoteIP());
        emit StatusText(QStringLiteral("WiFi Connected"));
        emit FotaModuleReadyChanged(esp);
        DvUDPS1->UDPClientSendTo(TakeInputs().ModuleIP, FLink->AssistPort(), "AT+PROGBARTITLE=FOTA,UDP,UPDATE");
    } else {
        emit ConnectButtonChanged(TLinkButtonLook::Disconnected);
        emit StatusText(QStringLiteral("WiFi Disconnected"));
        emit LinkChanged(false, false);
        emit FotaModuleReadyChanged(false);
    }
    emit BusyChanged(false);
}

void TLinkController::DvBootload1GetWiFiList(const TWIFIList& WiFiList, int cnt)
{
    emit ListFilled(WiFiList, cnt, FLink->WiFiActive(), FLink->RemoteIP());
    emit StatusText(QStringLiteral("WiFi found: ") + QString::number(cnt));
    emit BusyChanged(false);
}

void TLinkController::DvBootload1ActionEnd(TMBaction action, int status)
{
    // Only a discovery run clears FSearching, and a discovery ending with status 0 is reported as
    // nothing found.
    if (action == TMBaction::_wifi_list) {
        FSearching = false;
        UpdateControls();
    }
    if (action == TMBaction::_wifi_list && status == 0) {
        emit NotFound();
        emit StatusText(QStringLiteral("WiFi not found"));
    }
    emit BusyChanged(false);
}
