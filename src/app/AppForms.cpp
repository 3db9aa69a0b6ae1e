#include "AppForms.h"
#include "FlasherRun.h"
#include "Unit1.h"
#include "UnixSignalBridge.h"
#include "frmFirmwareSelectU.h"
#include "frmWiFiListU.h"

#include <QCoreApplication>

void CreateApplicationForms()
{
    new TForm1;
    frmWiFiList = new TfrmWiFiList(Form1);
    frmFirmwareSelect = new TfrmFirmwareSelect(Form1);
    Form1->AttachFirmwareSelect(frmFirmwareSelect);
}

void DestroyApplicationForms()
{
    // Flasher runs still going end now; their last hand-overs to the window are served first.
    if (Form1) {
        Form1->AppClosing = true;
        TFlasherRun::WaitForAll();
    }
    delete frmFirmwareSelect;
    delete frmWiFiList;
    delete Form1;
}

void InstallTerminationHandler(QObject* owner)
{
    auto* bridge = new TUnixSignalBridge(owner);
    QObject::connect(bridge, &TUnixSignalBridge::TerminationRequested, owner, [] {
        if (Form1)
            Form1->close();
        else
            QCoreApplication::quit();
    });
}
