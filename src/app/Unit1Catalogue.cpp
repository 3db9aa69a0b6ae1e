// The main window's side of the firmware catalogue: the check box "Use Velmo WiFi Firmware", the
// version label and the buttons a preparation holds back. TFirmwareCatalogue decides; the dialog
// TfrmFirmwareSelect shows its list.
#include "Unit1.h"

#include "AppSettingKeys.h"
#include "DvAppSettings.h"
#include "FirmwareCatalogue.h"
#include "FlashOperations.h"
#include "FotaTransfer.h"
#include "MakerServers.h"
#include "frmFirmwareSelectU.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

void TForm1::createCatalogue()
{
    Catalogue = new TFirmwareCatalogue(this);
    Catalogue->setObjectName(QStringLiteral("FirmwareCatalogue"));
    Catalogue->SetAppClosing(&AppClosing);
    Catalogue->SetInputProvider([this] {
        TCatalogueInputs in;
        in.WorkDir = WorkDir;
        in.FwDir = FwDir;
        in.TempDir = TempDir;
        in.Server = MakerServers::DownloadServer(TDvAppSettings());
        return in;
    });
    connect(Catalogue, &TFirmwareCatalogue::ConsoleText, this, &TForm1::DisplayColoredText);
    connect(Catalogue, &TFirmwareCatalogue::ShowMessage, this, &TForm1::ShowMessage);
    connect(Catalogue, &TFirmwareCatalogue::VersionLabelChanged, this, [this](const QString& text, bool shown) {
        if (shown)
            lbVelmoFW->setText(text);
        lbVelmoFW->setVisible(shown);
    });
    connect(Catalogue, &TFirmwareCatalogue::BusyChanged, this, &TForm1::catalogueBusy);
    // A programmatic change runs the handler too: closing the dialog unticks the box through it.
    connect(cbxUseVelmoFirmware, &QCheckBox::toggled, this, [this] { cbxUseVelmoFirmwareClick(); });
}

void TForm1::AttachFirmwareSelect(TfrmFirmwareSelect* dialog)
{
    dialog->Attach(Catalogue);
    connect(dialog, &TfrmFirmwareSelect::Hidden, this, [this] { cbxUseVelmoFirmware->setChecked(false); });
}

void TForm1::cbxUseVelmoFirmwareClick()
{
    const bool ticked = cbxUseVelmoFirmware->isChecked();
    auto paint = [this](const char* colour) {
        pnlUseVelmoFirmware->setStyleSheet(QStringLiteral("QWidget#pnlUseVelmoFirmware { background: %1; }").arg(QLatin1String(colour)));
    };
    if (Flash->ServiceButtonsShown()) {
        // Service mode packs firmware; it never uses the catalogue's.
        if (frmFirmwareSelect)
            frmFirmwareSelect->hide();
        paint("#FFFFFF");
        const QSignalBlocker quiet(cbxUseVelmoFirmware);
        cbxUseVelmoFirmware->setChecked(false);
        Catalogue->SetUse(false);
        return;
    }
    edBinFolder->setEnabled(!ticked);
    btnSearchBinFolder->setEnabled(!ticked);
    btnImport->setEnabled(!ticked);
    if (ticked) {
        paint("#C4FF88");
        if (frmFirmwareSelect)
            frmFirmwareSelect->show();
        Catalogue->SetUse(true);
    } else {
        paint("#FFFFFF");
        if (frmFirmwareSelect)
            frmFirmwareSelect->hide();
        lbVelmoFW->hide();
        Catalogue->SetUse(false);
    }
}

// While a version is prepared nothing may write or send firmware.
void TForm1::catalogueBusy(bool busy)
{
    FCatalogueBusy = busy;
    SetBusyCursor(busy);
    btnStartUpload->setEnabled(!busy && !Flash->Running());
    ApplyFotaPageControls();
}
