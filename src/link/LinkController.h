#pragma once
// TLinkController: the link controls of the " FOTA" page — "Search WiFi", the START/STOP connect
// button, the module list's double click and the four events of the link component. It owns the
// link component (DvBootload1) and decides everything; the window and the module list dialog only
// show what it reports.
//
// What the window connects (link = the TLinkController):
//
//   Inputs
//     link->SetInputProvider([this] { ... }) returning TLinkInputs read from ComboBox1, edIP and
//       edPort, asked when a search starts, when the connect button is pressed (and again after
//       its 250 ms pause) and when a module is connected.
//
//   Clicks
//     AdvGlowButton3 ("Search WiFi") -> link->AdvGlowButton3Click()
//     btnWiFiStart (START/STOP)      -> link->btnWiFiStartClick()
//     the list's double click        -> link->ListView1DblClick(item)
//     a FOTA transfer starts or ends -> link->SetTransferRunning(running)
//
//   Outputs (signals)
//     ConsoleText(text, rgb, crlf)  -> DisplayColoredText
//     ShowMessage(text, kind)       -> a message box (the user's own click raised it)
//     StatusText(text)              -> status panel 0
//     BusyChanged(on)               -> on: hourglass, pbar1 shown and running;
//                                      off: default cursor, pbar1 hidden, panel 0 light again
//     CursorDefault()               -> default cursor
//     ConnectButtonChanged(look)    -> btnWiFiStart caption and colour
//     ControlsChanged(controls)     -> AdvGlowButton3 and btnWiFiStart enabled: neither may pull the
//                                      module away while a transfer runs, nor start twice
//     LinkChanged(up, isESP)        -> GroupBox1 caption, ComboBox1, the two icons, Label5/edIP/edPort
//     FotaModuleReadyChanged(ready) -> TFotaTransfer::SetFotaModuleReady
//     ModuleAddressChosen(ip, hint) -> edIP text and hint; edPort "3333"
//     ModuleNameChanged(name)       -> lbModuleName
//     the dialog: SearchStarted, SearchFailed, ListFilled, NotFound, MarkConnected, DeselectAll,
//                 SaveChoice (the dialog stores "wifi_ip_port" and "wifi_name")
#include <QObject>
#include <QString>
#include <functional>

#include "DvBootLoad.h"
#include "DvMessageKind.h"

using QRgb = unsigned int;

class TDvUDPS;

// What the page's widgets hold.
struct TLinkInputs {
    QString LocalIP = QStringLiteral("0.0.0.0");  // ComboBox1 text
    QString ModuleIP = QStringLiteral("127.0.0.1"); // edIP
    QString ModulePort = QStringLiteral("4444");  // edPort
};

// Which link controls make sense now.
struct TLinkControls {
    bool Search = true;  // "Search WiFi": not during a search or a transfer
    bool Connect = true; // START/STOP: not during its own pause or a transfer
    bool operator==(const TLinkControls&) const = default;
};
Q_DECLARE_METATYPE(TLinkControls)

// How the connect button looks.
enum class TLinkButtonLook {
    Start,        // "START", as created
    Wait,         // "wait...", #FFFF00
    Stop,         // "STOP", #D8FFB0: the link is up
    Disconnected  // "START", #FF8080: the link went down or never came up
};
Q_DECLARE_METATYPE(TLinkButtonLook)

class TLinkController : public QObject
{
    Q_OBJECT
public:
    // The port over-the-air updates use once a module is picked from the list.
    static constexpr const char* kFotaPort = "3333";

    TLinkController(TDvUDPS* udp, QObject* parent = nullptr);
    ~TLinkController() override;

    TDvBootload* DvBootload1() const { return FLink; }

    void SetInputProvider(std::function<TLinkInputs()> provider) { FProvider = std::move(provider); }
    void SetInputs(const TLinkInputs& in)
    {
        FProvider = [in] { return in; };
    }
    // The connect button's pause before the check starts (250 ms).
    void SetConnectPause(int ms) { FConnectPauseMs = ms; }

    // ---- handlers ----
    void AdvGlowButton3Click();
    void btnWiFiStartClick();
    void ListView1DblClick(const TWIFIitem& item);
    void DvBootload1Status(const QString& Description, int Error);
    void DvBootload1WiFiConnect(bool Success);
    void DvBootload1GetWiFiList(const TWIFIList& WiFiList, int cnt);
    void DvBootload1ActionEnd(TMBaction action, int status);

    bool ConnectPending() const { return FConnectPending; }

    // A FOTA transfer runs: the module and the link stay as they are until it ends.
    void SetTransferRunning(bool running);
    TLinkControls Controls() const { return FControls; }

signals:
    void ConsoleText(const QString& Text, QRgb Color, bool CRLF);
    void ShowMessage(const QString& Text, TDvMessageKind Kind);
    void StatusText(const QString& Text);
    void BusyChanged(bool On);
    void CursorDefault();
    void ConnectButtonChanged(TLinkButtonLook Look);
    void ControlsChanged(const TLinkControls& Controls);
    void LinkChanged(bool Up, bool IsESP);
    void FotaModuleReadyChanged(bool Ready);
    void ModuleAddressChosen(const QString& IP, const QString& Hint);
    void ModuleNameChanged(const QString& Name);
    // the module list dialog
    void SearchStarted();
    void SearchFailed();
    void ListFilled(const TWIFIList& List, int Count, bool LinkUp, const QString& RemoteIP);
    void NotFound();
    void MarkConnected(const QString& RemoteIP);
    void DeselectAll();
    void SaveChoice(const QString& IpPort, const QString& Name);

private:
    TLinkInputs TakeInputs() const;
    void ConnectAfterPause();
    void UpdateControls();

    TDvUDPS* DvUDPS1;
    TDvBootload* FLink;
    std::function<TLinkInputs()> FProvider;
    bool FConnectPending = false;
    bool FSearching = false;
    bool FTransferRunning = false;
    TLinkControls FControls;
    int FConnectPauseMs = 250;
};
