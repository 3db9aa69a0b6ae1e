// The " FOTA" page: the UDP endpoint and the transfer that drives it. The transfer decides; the
// page shows what it reports.
#include "Unit1.h"
#include "ShownText.h"
#include "Unit1Build.h"

#include "DvGauge.h"
#include "DvMessageBox.h"
#include "DvUDPS.h"
#include "FirmwareCatalogue.h"
#include "FotaTransfer.h"
#include "LogConsole.h"
#include "ProgressLabel.h"
#include "StatusBarPanel.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QValidator>

using namespace Unit1Build;

namespace {

// Accepts only what TFotaTransfer::IsValidPort accepts, so typing can never leave a port number.
class TPortValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        return TFotaTransfer::IsValidPort(input) ? Acceptable : Invalid;
    }
};

}

// The " FOTA" page: the UDP endpoint and the transfer that drives it; the page shows what the
// transfer reports.
void TForm1::createFotaPage()
{
    DvUDPS1 = named(new TDvUDPS(this), "DvUDPS1");
    Fota = named(new TFotaTransfer(DvUDPS1, this), "FotaTransfer");
    NoticeBox = named(new TDvNoticeBox(this), "NoticeBox");
    Timer2 = Fota->Timer2();
    tmrTimeout = Fota->tmrTimeout();
    Fota->SetInputProvider([this] {
        TFotaInputs in;
        in.LocalIP = ComboBox1->currentText();
        in.LocalRxPort = edLocalRxPort->text();
        in.ModuleIP = edIP->text();
        in.ModulePort = edPort->text();
        in.FwDir = FwDir;
        in.BinFolder = edBinFolder->text();
        in.UseVelmoFirmware = cbxUseVelmoFirmware->isChecked();
        const auto prepared = Catalogue->Prepared(); // images and version of one preparation
        in.PreparedUser1Image = prepared->User1;
        in.PreparedUser2Image = prepared->User2;
        in.SelectedFirmwareVersion = prepared->Version;
        in.PreparedImagePath = TFirmwareCatalogue::PreparedImagePath(TempDir);
        in.PreparedImagePath2 = TFirmwareCatalogue::PreparedImagePath2(TempDir);
        return in;
    });
    connect(btnSrvStart, &QPushButton::clicked, Fota, &TFotaTransfer::btnSrvStartClick);
    connect(btnPrepareFota, &QPushButton::clicked, Fota, &TFotaTransfer::btnPrepareFotaClick);
    connect(btnUpload, &QPushButton::clicked, Fota, &TFotaTransfer::btnUploadClick);
    connect(Button3, &QPushButton::clicked, Fota, &TFotaTransfer::Button3Click);
    connect(btnImport, &QPushButton::clicked, Fota, &TFotaTransfer::btnImportClick);
    connect(btnSearchBinFolder, &QPushButton::clicked, this, [this] { btnSearchBinFolderClick(); });

    // The port box only ever holds a port the server can use, so no other value is kept or saved:
    // typing that would leave 1..65535 is refused, and a value set from elsewhere that is not a
    // port gives way to the last good one.
    edLocalRxPort->setValidator(new TPortValidator(edLocalRxPort));
    connect(edLocalRxPort, &QLineEdit::textChanged, this,
            [this, lastGood = edLocalRxPort->text()](const QString& text) mutable {
                if (TFotaTransfer::IsValidPort(text)) {
                    lastGood = text;
                    return;
                }
                DisplayColoredText(QStringLiteral("Server port \"%1\" is not a UDP port (1-65535) - %2 kept")
                                       .arg(EscapeControlCharacters(text), lastGood),
                                   ConsoleColor::LightRed, true);
                edLocalRxPort->setText(lastGood);
            });

    connect(Fota, &TFotaTransfer::ConsoleText, this, &TForm1::DisplayColoredText);
    connect(Fota, &TFotaTransfer::ConsoleClear, Memo1, &TLogConsole::Clear);
    connect(Fota, &TFotaTransfer::ConsoleAppendLine, Memo1, &TLogConsole::AppendLine);
    connect(Fota, &TFotaTransfer::ConsoleScrollToEnd, Memo1, &TLogConsole::ScrollToEnd);
    connect(Fota, &TFotaTransfer::ShowMessage, this, &TForm1::ShowNetworkMessage);
    connect(DvUDPS1, &TDvUDPS::OnMessage, this, &TForm1::ShowNetworkMessage);
    connect(Fota, &TFotaTransfer::ServerStateChanged, this, [this](TFotaServerState state) {
        const bool running = state == TFotaServerState::Running;
        btnSrvStart->setText(running || state == TFotaServerState::Starting ? QStringLiteral("STOP")
                                                                             : QStringLiteral("START"));
        ComboBox1->setEnabled(!running);
        edLocalRxPort->setEnabled(!running);
        if (state != TFotaServerState::Running && state != TFotaServerState::Stopped)
            return; // the indicator keeps showing the last state the server reported
        const QColor mirror = QColor::fromRgb(running ? 0xD8FFB0 : 0xFF8080);
        btnSrvStart->setStyleSheet(QStringLiteral("QPushButton { background: %1; }").arg(mirror.name()));
        const QColor led = QColor::fromRgb(running ? 0x00FF00 : 0x008000);
        SetLedColour(led);
        Image1->setVisible(running);
        Image0->setVisible(!running);
        StatusPanel(0)->SetText(running ? QStringLiteral("STARTED") : QStringLiteral("stopped"));
    });
    connect(Fota, &TFotaTransfer::FileToUploadChanged, this, [this](const QString& name) {
        StatusPanel(1)->SetText(QStringLiteral("File to upload: ") + name);
    });
    for (auto changed : {&TFotaTransfer::UploadEnabledChanged, &TFotaTransfer::PrepareEnabledChanged,
                         &TFotaTransfer::StopEnabledChanged, &TFotaTransfer::ServerButtonEnabledChanged})
        connect(Fota, changed, this, &TForm1::ApplyFotaPageControls);
    connect(Fota, &TFotaTransfer::BarPositionChanged, bar, &TDvGauge::setValue);
    connect(Fota, &TFotaTransfer::BarMaximumChanged, bar, &TDvGauge::setMaximum);
    // The text beside the gauge: a transfer announces its sector count first, then moves the bar
    // per packet; it ends with the last packet, a stop or the watchdog.
    connect(Fota, &TFotaTransfer::BarMaximumChanged, lbFotaProgress, [this](int maximum) { lbFotaProgress->Start(maximum); });
    connect(Fota, &TFotaTransfer::BarPositionChanged, lbFotaProgress, &TProgressLabel::Advance);
    connect(Fota, &TFotaTransfer::TransferFinished, lbFotaProgress, &TProgressLabel::Finish);
    connect(Button3, &QPushButton::clicked, lbFotaProgress, &TProgressLabel::Finish);
    connect(tmrTimeout, &QTimer::timeout, lbFotaProgress, &TProgressLabel::Finish);
    connect(Fota, &TFotaTransfer::LocalRxPortChanged, edLocalRxPort, &QLineEdit::setText);
    connect(Fota, &TFotaTransfer::BinFolderChanged, edBinFolder, &QLineEdit::setText);
}

void TForm1::ShowNetworkMessage(const QString& text, TDvMessageKind kind)
{
    if (NoticeBox->Show(text, kind))
        return;
    // One box is open already: this one goes to the console, on one line.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    DisplayColoredText(QString(text).replace(lineBreaks, QStringLiteral(" ")), ConsoleColor::LightRed, true);
}

void TForm1::btnSearchBinFolderClick()
{
    const QString folder = TDvMessageBox::SelectFolder(this, QStringLiteral("Search folder"), QDir::homePath());
    if (!folder.isEmpty())
        Fota->SearchBinFolderChosen(folder);
}

void TForm1::FillLocalAddressList()
{
    ComboBox1->clear();
    ComboBox1->addItems({QStringLiteral("0.0.0.0"), QStringLiteral("127.0.0.1")});
    ComboBox1->addItems(DvUDPS1->pcIPs());
    // Without an adapter that has a gateway there is no own address: listen on all of them.
    const QString own = DvUDPS1->pcIP();
    ComboBox1->setEditText(own.isEmpty() ? QStringLiteral("0.0.0.0") : own);
}
