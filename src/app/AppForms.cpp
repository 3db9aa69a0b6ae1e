#include "AppForms.h"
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
}

void DestroyApplicationForms()
{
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
