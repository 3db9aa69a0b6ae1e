// The link controls of the " FOTA" page: "Search WiFi", START/STOP, the module list dialog. The
// link controller decides; the window and the dialog show what it reports.
#include "Unit1.h"

#include "DvBootLoad.h"
#include "DvMessageBox.h"
#include "DvUDPS.h"
#include "FotaTransfer.h"
#include "LinkController.h"
#include "StatusBarPanel.h"
#include "frmWiFiListU.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

void TForm1::createLinkPage()
{
    // Must run after Fota exists, because Fota is dereferenced by the connects below and by
    // ApplyFotaPageControls. DvBootload1 is taken from the new controller, so it must follow its
    // construction.
    Link = new TLinkController(DvUDPS1, this);
    Link->setObjectName(QStringLiteral("LinkController"));
    DvBootload1 = Link->DvBootload1();
    // The provider reads the widgets at the moment the controller asks, so edits made after setup
    // reach the controller without any extra signal.
    Link->SetInputProvider([this] {
        TLinkInputs in;
        in.LocalIP = ComboBox1->currentText();
        in.ModuleIP = edIP->text();
        in.ModulePort = edPort->text();
        return in;
    });

    connect(AdvGlowButton3, &QPushButton::clicked, this, [this] {
        // LinkDialog runs before the controller's click handler, so a freshly created dialog
        // already has ModuleChosen wired when the search starts.
        LinkDialog();
        Link->AdvGlowButton3Click();
    });
    connect(btnWiFiStart, &QPushButton::clicked, Link, &TLinkController::btnWiFiStartClick);

    connect(Link, &TLinkController::ConsoleText, this, &TForm1::DisplayColoredText);
    connect(Link, &TLinkController::ShowMessage, this, &TForm1::ShowMessage);
    connect(Link, &TLinkController::StatusText, this, [this](const QString& t) { StatusPanel(0)->SetText(t); });
    connect(Link, &TLinkController::BusyChanged, this, [this](bool on) {
        if (on) {
            setCursor(Qt::WaitCursor);
            pbar1->show();
            return;
        }
        // Turning busy off also resets panel 0's button look.
        unsetCursor();
        pbar1->hide();
        StatusPanel(0)->SetButtonLook(false, false);
    });
    connect(Link, &TLinkController::CursorDefault, this, [this] { unsetCursor(); });
    connect(Link, &TLinkController::ConnectButtonChanged, this, [this](TLinkButtonLook look) {
        // The table is indexed by int(look), so its four entries must stay in the same order as
        // TLinkButtonLook's values. A null colour clears the style sheet and restores the default
        // button.
        static const struct {
            const char* caption;
            const char* colour;
        } looks[] = {{"START", nullptr}, {"wait...", "#FFFF00"}, {"STOP", "#D8FFB0"}, {"START", "#FF8080"}};
        const auto& l = looks[int(look)];
        btnWiFiStart->setText(QString::fromLatin1(l.caption));
        btnWiFiStart->setStyleSheet(l.colour ? QStringLiteral("QPushButton { background: %1; }").arg(QLatin1String(l.colour))
                                             : QString());
    });
    connect(Link, &TLinkController::LinkChanged, this, [this](bool up, bool esp) {
        GroupBox1->setTitle(up ? QStringLiteral(" Connected ") : QStringLiteral(" Disconnected "));
        // The local address stays fixed while a module or the server uses it.
        ComboBox1->setEnabled(!up && !Fota->FotaServerRunning());
        EspICO->setVisible(up && esp);
        VelmoBadFOTA_ICON->setVisible(up && !esp);
        // The casts give the three different widget types one common element type for the
        // initializer list.
        for (QWidget* w : {static_cast<QWidget*>(Label5), static_cast<QWidget*>(edIP), static_cast<QWidget*>(edPort)})
            w->setEnabled(!up);
    });
    connect(Link, &TLinkController::FotaModuleReadyChanged, Fota, &TFotaTransfer::SetFotaModuleReady);
    // While a transfer runs nothing may take its module or link away.
    connect(Fota, &TFotaTransfer::TransferRunningChanged, Link, &TLinkController::SetTransferRunning);
    connect(Link, &TLinkController::ControlsChanged, this, &TForm1::ApplyFotaPageControls);
    // Runs once now so the buttons match the current state before any ControlsChanged arrives.
    ApplyFotaPageControls();
    connect(Link, &TLinkController::ModuleAddressChosen, this, [this](const QString& ip, const QString& hint) {
        edIP->setText(ip);
        edIP->setToolTip(hint);
        // Choosing a module always resets the port to TLinkController::kFotaPort, whatever port
        // was typed before.
        edPort->setText(QString::fromLatin1(TLinkController::kFotaPort));
    });
    connect(Link, &TLinkController::ModuleNameChanged, lbModuleName, &QLabel::setText);

    // The module list dialog, when there is one.
    connect(Link, &TLinkController::SearchStarted, this, [this] {
        // Every dialog signal goes through LinkDialog, so a newly created dialog is wired first.
        // When there is no dialog, nothing happens.
        if (TfrmWiFiList* d = LinkDialog())
            d->PrepareSearch();
    });
    connect(Link, &TLinkController::SearchFailed, this, [this] {
        if (TfrmWiFiList* d = LinkDialog())
            d->ShowSearchError();
    });
    connect(Link, &TLinkController::ListFilled, this,
            [this](const TWIFIList& list, int count, bool up, const QString& remoteIP) {
                if (TfrmWiFiList* d = LinkDialog())
                    d->FillList(list, count, up, remoteIP);
            });
    connect(Link, &TLinkController::NotFound, this, [this] {
        if (TfrmWiFiList* d = LinkDialog())
            d->ShowNotFound();
    });
    connect(Link, &TLinkController::MarkConnected, this, [this](const QString& remoteIP) {
        if (TfrmWiFiList* d = LinkDialog()) {
            d->ZaznaczIP(remoteIP);
            d->ListView1->show();
        }
    });
    connect(Link, &TLinkController::DeselectAll, this, [this] {
        if (TfrmWiFiList* d = LinkDialog())
            d->DeselectAllIp();
    });
    connect(Link, &TLinkController::SaveChoice, this, [this](const QString& ipPort, const QString& name) {
        if (TfrmWiFiList* d = LinkDialog())
            d->SaveChoice(ipPort, name);
    });

    // A close while the link's worker runs waits for it, then goes on by itself.
    DvBootload1->SetMasterForm(this);
    connect(DvBootload1, &TDvBootload::OnWaitThreadEnd, this, [this] {
        centralWidget()->setEnabled(false);
        // 230/255 is about 0.9, so the window dims slightly while the worker finishes.
        setWindowOpacity(230.0 / 255.0);
        ShowNetworkMessage(QStringLiteral("Wait for DvBootloader Thread end"), TDvMessageKind::Information);
    });
    connect(DvBootload1, &TDvBootload::OwnerEnable, this, [this] { centralWidget()->setEnabled(true); });
    connect(DvBootload1, &TDvBootload::OwnerClose, this, [this] {
        setWindowOpacity(1.0);
        close();
    });
}

void TForm1::ApplyFotaPageControls()
{
    const TFotaPageState& fota = Fota->PageState();
    // Before createLinkPage sets Link, a default TLinkControls is used instead of the controller's
    // state.
    const TLinkControls link = Link ? Link->Controls() : TLinkControls();
    // While FCatalogueBusy is set, UPLOAD, the server button and the connect button stay disabled,
    // whatever the FOTA and link states say. Connect additionally needs FFlashAllowsWiFiStart.
    btnUpload->setEnabled(fota.UploadEnabled && !FCatalogueBusy);
    btnPrepareFota->setEnabled(fota.PrepareEnabled);
    Button3->setEnabled(fota.StopEnabled);
    btnSrvStart->setEnabled(fota.ServerButtonEnabled && !FCatalogueBusy);
    AdvGlowButton3->setEnabled(link.Search);
    btnWiFiStart->setEnabled(link.Connect && FFlashAllowsWiFiStart && !FCatalogueBusy);
}

TfrmWiFiList* TForm1::LinkDialog()
{
    // FLinkDialog remembers the last dialog that was wired, so calling this repeatedly adds
    // ModuleChosen only once per new dialog object.
    if (frmWiFiList && frmWiFiList != FLinkDialog) {
        FLinkDialog = frmWiFiList;
        connect(frmWiFiList, &TfrmWiFiList::ModuleChosen, Link, &TLinkController::ListView1DblClick);
    }
    return frmWiFiList;
}
