// The main window's part of device detection: the port box and the console follow serial
// adapters being plugged in and pulled out.
#include "Unit1.h"

#include "DvUsbDetector.h"
#include "LogConsole.h"
#include "PortComboBox.h"
#include "PortList.h"

void TForm1::createDevices()
{
    DvUsbDetector1 = new TDvUsbDetector(this);
    DvUsbDetector1->setObjectName(QStringLiteral("DvUsbDetector1"));
    connect(DvUsbDetector1, &TDvUsbDetector::OnComDetect, this,
            [this](TDvUsbDetector*, const QString& port, int inout) { DvUsbDetector1ComDetect(port, inout); });
    connect(DvUsbDetector1, &TDvUsbDetector::OnPortTakenAway, this,
            [this](TDvUsbDetector*, const QString& port, const QString&, const QString&) { DvUsbDetector1PortTakenAway(port); });
    connect(DvUsbDetector1, &TDvUsbDetector::OnMessage, this,
            [this](const QString& text) { ShowNetworkMessage(text, TDvMessageKind::Information); });
}

void TForm1::refillPortBox()
{
    cbUploadPort->clear();
    cbUploadPort->addItems(GetAvailableComPorts(false));
    if (cbUploadPort->count() > 0)
        cbUploadPort->setCurrentIndex(0);
}

void TForm1::cbUploadPortDropDown()
{
    const int remembered = cbUploadPort->currentIndex();
    const QString typed = cbUploadPort->currentText();
    refillPortBox();
    // By position, not by name; a position past the end leaves no selection. A path typed by
    // hand (no position) stays as typed.
    if (remembered < 0)
        cbUploadPort->setEditText(typed);
    else
        cbUploadPort->setCurrentIndex(remembered < cbUploadPort->count() ? remembered : -1);
}

void TForm1::DvUsbDetector1ComDetect(const QString& ComPort, int inout)
{
    if (inout == 0) {
        DisplayColoredText(QStringLiteral("Serial Port ") + ComPort + QStringLiteral(" removed from PC!"), ConsoleColor::LightPink, true);
        return;
    }
    refillPortBox();
    // No selection when the new port is not in the list (gone again already).
    cbUploadPort->setCurrentIndex(cbUploadPort->findText(ComPort, Qt::MatchFixedString | Qt::MatchCaseSensitive));

    DisplayColoredText(QStringLiteral("Available COM Ports"), ConsoleColor::Green, true);
    Memo1->AppendLine(QStringLiteral("-------------------"));
    for (const QString& port : GetAvailableComPorts(false))
        DisplayColoredText(port == ComPort ? port + QStringLiteral(" - New!") : port, ConsoleColor::Cyan, true);
    Memo1->AppendLine(QStringLiteral("-------------------\r\n"));
}

void TForm1::DvUsbDetector1PortTakenAway(const QString& ComPort)
{
    DisplayColoredText(QStringLiteral("The CH340 adapter on ") + ComPort
                           + QStringLiteral(" disappeared right after it was plugged in. On some Linux systems the braille\r\n"
                                            "display service (brltty) takes this chip over: remove the brltty package, or disable\r\n"
                                            "its udev rules, and plug the adapter in again."),
                       ConsoleColor::Pink, true);
}
