// mcu-info and mcu-upload: a microcontroller's bootloader, over a serial line or through a
// module's data port, driven by the link component (TDvBootload) as its check and upload run.
#include "CliCommands.h"

#include "AppSettingKeys.h"
#include "ConsoleColors.h"
#include "DvUDPS.h"
#include "FotaTransfer.h"
#include "LinkController.h"
#include "ProgramImage.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

using namespace ConsoleColor;

namespace {

// mcu-info and mcu-upload share these options through addWayOptions. --port and --module choose
// the way to the bootloader. As Setup reads them, --baud applies only to the serial way, and
// --local-ip and --assist-port only to the module way.
const QCommandLineOption kPort(QStringLiteral("port"), QStringLiteral("Serial port of the microcontroller."), QStringLiteral("P"));
const QCommandLineOption kBaud(QStringLiteral("baud"), QStringLiteral("Baud rate (default: the window's setting)."), QStringLiteral("B"));
const QCommandLineOption kModule(QStringLiteral("module"),
                                 QStringLiteral("A module whose data port leads to the microcontroller (default port: the "
                                                "RemotePort setting)."),
                                 QStringLiteral("IP[:PORT]"));
const QCommandLineOption kLocalIp(QStringLiteral("local-ip"), QStringLiteral("This machine's address to use (default: all, 0.0.0.0)."),
                                  QStringLiteral("IP"));
const QCommandLineOption kAssistPort(QStringLiteral("assist-port"), QStringLiteral("The module's assist port (default 48899)."),
                                     QStringLiteral("N"));
const QCommandLineOption kResetCmd(QStringLiteral("reset-cmd"), QStringLiteral("The soft-reset command (default \"AT+RST?\")."),
                                   QStringLiteral("TEXT"));
const QCommandLineOption kNoSoftReset(QStringLiteral("no-soft-reset"), QStringLiteral("Send no soft-reset command."));

// Field names of the bootloader's self-description as they appear under "bootloader" in the
// command result.
QJsonObject infoJson(const TBLSINFO& i)
{
    return {{QStringLiteral("microcontroller"), i.Microcontroller},
            {QStringLiteral("f_cpu"), i.F_CPU},
            {QStringLiteral("page_size"), i.PageSize},
            {QStringLiteral("bootloader_address"), i.BLSAddress},
            {QStringLiteral("bootloader_version"), i.BLSVer}};
}

// The exit status of a bootloader run that failed, from the component's last status code.
TCliExit failureOf(int code)
{
    switch (code) {
    case DvBootloadCode::NoResponse:
    case DvBootloadCode::UartException:
    case DvBootloadCode::UdpException:
    case DvBootloadCode::DiscoveryException:
    case DvBootloadCode::Disconnected:
        return TCliExit::NoAnswer;
    case DvBootloadCode::BadPageSize:
    case DvBootloadCode::BadTarget:
    case DvBootloadCode::ImageRefused:
        return TCliExit::Refused;
    // Any code not listed here counts as a plain failure.
    default:
        return TCliExit::Failed;
    }
}

// One bootloader run: the way to the bootloader, then the check or the upload.
class TCliMcu
{
public:
    // Udp is declared before Link, so it is built first and Link receives a pointer to a live
    // object; reordering those members would break that. The handlers below turn the component's
    // signals into output lines and into the fields End reads later.
    explicit TCliMcu(TCliSession& s)
        : S(s)
        , Link(&Udp)
    {
        Dv = Link.DvBootload1();
        QObject::connect(&Link, &TLinkController::ConsoleText, &Link,
                         [this](const QString& text, QRgb colour, bool) { S.Out.Line(text, colour); });
        // Ok and Connecting are routine. Any other status is kept as the run's last failure, with
        // a later one replacing an earlier one, so LastCode stays 0 only while no such status has
        // arrived.
        QObject::connect(Dv, &TDvBootload::OnStatus, Dv, [this](TDvBootload*, const QString& text, int code) {
            if (code == DvBootloadCode::Ok || code == DvBootloadCode::Connecting)
                return;
            LastCode = code;
            LastText = text;
            S.Out.Line(text, LightRed);
        });
        QObject::connect(Dv, &TDvBootload::OnNote, Dv, [this](TDvBootload*, const QString& text) { S.Out.Line(text, Orange); });
        // Decided at once, on the spot: the component refuses a target whose handler is late.
        QObject::connect(Dv, &TDvBootload::OnInfoBLS, Dv,
                         [this](TDvBootload*, const TBLSINFO& info, TMBaction, bool& stop) {
                             Info = info;
                             HaveInfo = true;
                             stop = false;
                         },
                         Qt::DirectConnection);
        // The size is kept so the percent-only progress signal can be shown in bytes: 40% of 2000
        // bytes is drawn as 800 of 2000.
        QObject::connect(Dv, &TDvBootload::OnUploadStart, Dv, [this](TDvBootload*, int size) {
            UploadSize = size;
            S.Out.Line(QStringLiteral("Uploading %1 bytes...").arg(size), Cyan);
        });
        QObject::connect(Dv, &TDvBootload::OnUploadProgress, Dv, [this](TDvBootload*, const QString&, int percent) {
            if (UploadSize > 0)
                S.Out.Progress(qint64(UploadSize) * percent / 100, UploadSize, QStringLiteral("upload"));
        });
        QObject::connect(Dv, &TDvBootload::OnEraseFlashStart, Dv,
                         [this](TDvBootload*) { S.Out.Line(QStringLiteral("Erasing the microcontroller's flash..."), Yellow); });
        QObject::connect(Dv, &TDvBootload::OnUploadOK, Dv, [this](TDvBootload*) { UploadOk = true; });
        // The end of an action only ends the wait in Run. Whether it succeeded is judged
        // afterwards from UploadOk, HaveInfo and LastCode.
        QObject::connect(Dv, &TDvBootload::OnActionEnd, Dv, [this](TDvBootload*, TMBaction, int) { S.Finish(TCliExit::Ok); });
    }

    // Reads the way to the bootloader from the options; a usage problem ends the command.
    std::optional<TCliExit> Setup(const QCommandLineParser& p)
    {
        // Exactly one of --port and --module must be given; both set or both missing compare
        // equal.
        if (p.isSet(kPort) == p.isSet(kModule))
            return S.UsageError(QStringLiteral("give either --port or --module"));
        if (p.isSet(kResetCmd))
            Dv->SoftRSTCommand = p.value(kResetCmd);
        // The soft reset is sent unless --no-soft-reset is given; --reset-cmd only replaces the
        // text that is sent.
        Dv->UseSoftRST = !p.isSet(kNoSoftReset);
        if (p.isSet(kPort)) {
            Dv->UseVELMO_WIFI = false;
            Dv->ComPort = p.value(kPort);
            // Without --baud, the baud rate comes from the saved application setting.
            Dv->Baudrate = p.isSet(kBaud) ? p.value(kBaud) : S.Setting(AppSettingKeys::baudrate);
            Fields.insert(QStringLiteral("port"), Dv->ComPort);
            return std::nullopt;
        }
        QString ip, port;
        // The RemotePort setting is passed along as the port to use when --module names none.
        if (!CliSplitModule(p.value(kModule), S.Setting(AppSettingKeys::RemotePort), ip, port))
            return S.UsageError(QStringLiteral("--module needs an IPv4 address and a port from 1 to 65535"));
        if (p.isSet(kAssistPort)) {
            if (!TFotaTransfer::IsValidPort(p.value(kAssistPort)))
                return S.UsageError(QStringLiteral("--assist-port needs a port from 1 to 65535"));
            Dv->SetAssistPort(p.value(kAssistPort));
        }
        TLinkInputs in;
        in.LocalIP = p.isSet(kLocalIp) ? p.value(kLocalIp) : QStringLiteral("0.0.0.0");
        in.ModuleIP = ip;
        in.ModulePort = port;
        Link.SetInputs(in);
        Dv->UseVELMO_WIFI = true;
        Dv->LocalIP = in.LocalIP;
        Fields.insert(QStringLiteral("module"), ip);
        Fields.insert(QStringLiteral("module_port"), port);
        return std::nullopt;
    }

    // Through a module the link comes first: the module must answer.
    bool Connect()
    {
        if (!Dv->UseVELMO_WIFI)
            return true;
        bool up = false;
        // The handler captures the local flag by reference, so it must be disconnected before
        // Connect returns. The first LinkChanged, up or down, ends the wait.
        auto wait = QObject::connect(&Link, &TLinkController::LinkChanged, &Link, [this, &up](bool linkUp, bool) {
            up = linkUp;
            S.Finish(TCliExit::Ok);
        });
        Link.btnWiFiStartClick();
        // Waits until a handler calls Finish. The callback given here finishes the wait as
        // interrupted.
        S.Exec([this] { S.Finish(TCliExit::Interrupted); });
        QObject::disconnect(wait);
        // An interrupted wait is reported by End, so the no-answer line is printed only when
        // connecting really failed.
        if (!up && !S.Interrupted())
            S.Out.Line(QStringLiteral("The module did not answer."), LightRed);
        return up;
    }

    void Run(void (TDvBootload::*action)())
    {
        (Dv->*action)();
        // If no worker is running after the call, the component refused the action and its status
        // handler has already printed why, so there is nothing to wait for.
        if (!Dv->WorkerRunning())
            return; // refused before it started (said through the status)
        // The callback given to the wait asks the component to stop the upload.
        S.Exec([this] { Dv->StopUpload(); });
        S.Out.EndProgress();
    }

    TCliExit End(bool ok, const QString& whenStopped)
    {
        // Interruption overrides every other outcome. A failure with no status code is put down to
        // the module link when that link is no longer active, and is otherwise a plain failure.
        // Example: a check through a module whose link is down, with no status code, gives
        // NoAnswer.
        TCliExit code = ok ? TCliExit::Ok : failureOf(LastCode);
        if (S.Interrupted()) {
            code = TCliExit::Interrupted;
            S.Out.Line(whenStopped, Orange);
        } else if (!ok && LastCode == 0) {
            code = Dv->UseVELMO_WIFI && !Dv->WiFiActive() ? TCliExit::NoAnswer : TCliExit::Failed;
        }
        // The last status text is reported as the error only when the run failed. Bootloader
        // details are added whenever they arrived, even on failure.
        if (!LastText.isEmpty() && !ok)
            Fields.insert(QStringLiteral("error"), LastText);
        if (HaveInfo)
            Fields.insert(QStringLiteral("bootloader"), infoJson(Info));
        S.Out.Result(code, Fields);
        return code;
    }

    TCliSession& S;
    TDvUDPS Udp;
    TLinkController Link;
    TDvBootload* Dv = nullptr;
    // Result fields gathered across Setup, the command and End, and printed once by End.
    QJsonObject Fields;
    TBLSINFO Info;
    bool HaveInfo = false;
    // Set only by the upload-OK signal, so a check leaves it false.
    bool UploadOk = false;
    int UploadSize = 0;
    int LastCode = 0;
    QString LastText;
};

void addWayOptions(QCommandLineParser& p)
{
    p.addOptions({kPort, kBaud, kModule, kLocalIp, kAssistPort, kResetCmd, kNoSoftReset});
}

const QString kInfoStopped = QStringLiteral("The check was stopped; the microcontroller may stay in its bootloader until it is reset.");

}

TCliExit CliMcuInfo(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    addWayOptions(p);
    if (auto done = s.Parse(p, cmd, args))
        return *done;
    if (!p.positionalArguments().isEmpty())
        return s.UsageError(QStringLiteral("mcu-info takes no arguments"));
    TCliMcu m(s);
    if (auto bad = m.Setup(p))
        return *bad;
    // The check runs only once the way is up. A failed connection still goes through End, so a
    // result is still printed.
    if (m.Connect())
        m.Run(&TDvBootload::CheckBLS);
    // Success needs the bootloader's description and no failure status. The readable summary is
    // skipped in JSON mode, where the same values go in the result's bootloader field.
    if (m.HaveInfo && !s.Out.Json())
        s.Out.Line(QStringLiteral("Bootloader: %1, %2, page %3 bytes, at 0x%4, version %5")
                       .arg(m.Info.Microcontroller, m.Info.F_CPU)
                       .arg(m.Info.PageSize)
                       .arg(m.Info.BLSAddress, m.Info.BLSVer),
                   Green);
    return m.End(m.HaveInfo && m.LastCode == 0, kInfoStopped);
}

TCliExit CliMcuUpload(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    addWayOptions(p);
    if (auto done = s.Parse(p, cmd, args, QStringLiteral("The program image: Intel HEX or raw binary.")))
        return *done;
    if (p.positionalArguments().size() != 1)
        return s.UsageError(QStringLiteral("mcu-upload takes one program file"));
    // The path is made absolute before the check, so both the error and the result's file field
    // show the full path.
    const QString file = QFileInfo(p.positionalArguments().first()).absoluteFilePath();
    if (!QFileInfo(file).isFile())
        return s.UsageError(QStringLiteral("no such file: \"%1\"").arg(file));
    TCliMcu m(s);
    if (auto bad = m.Setup(p))
        return *bad;

    // Up to the first 256 bytes go to the format check. If the file cannot be opened, the head
    // stays empty.
    QByteArray head;
    if (QFile f(file); f.open(QIODevice::ReadOnly))
        head = f.read(256);
    const bool hex = ProgramImage::IsHexFile(file, head);
    const TImageLoad load = hex ? m.Dv->ReadHexFromFile(file) : m.Dv->ReadBinFromFile(file);
    m.Fields.insert(QStringLiteral("file"), file);
    m.Fields.insert(QStringLiteral("format"), hex ? QStringLiteral("hex") : QStringLiteral("bin"));
    // An image that cannot be loaded is refused with its own result before any connection to the
    // bootloader is tried.
    if (!load) {
        s.Out.Line(QStringLiteral("ERROR! ") + load.Message, LightRed);
        m.Fields.insert(QStringLiteral("error"), load.Message);
        s.Out.Result(TCliExit::Refused, m.Fields);
        return TCliExit::Refused;
    }
    // image_size is read from the component after loading, not from the file.
    m.Fields.insert(QStringLiteral("image_size"), m.Dv->WsadLength);
    if (m.Connect())
        m.Run(hex ? &TDvBootload::UploadHEX : &TDvBootload::UploadBIN);
    // Success needs the upload-OK signal and no failure status. bytes_sent is the size announced
    // at upload start, or 0 when the upload failed.
    const bool ok = m.UploadOk && m.LastCode == 0;
    m.Fields.insert(QStringLiteral("bytes_sent"), ok ? m.UploadSize : 0);
    if (ok)
        s.Out.Line(QStringLiteral("Upload OK"), Green);
    return m.End(ok, QStringLiteral("The upload was stopped before its last page: the microcontroller holds an incomplete "
                                     "program and stays in its bootloader; upload again."));
}
