// discover and fota: the module search and the over-the-air update, through the window's link
// controller (TLinkController) and FOTA transfer (TFotaTransfer) on one UDP endpoint.
#include "CliCommands.h"

#include "ConsoleColors.h"
#include "DvUDPS.h"
#include "FirmwareCatalogue.h"
#include "FotaTransfer.h"
#include "LinkController.h"

#include <QDir>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>

using namespace ConsoleColor;

namespace {

const QCommandLineOption kLocalIp(QStringLiteral("local-ip"), QStringLiteral("This machine's address to use (default: all, 0.0.0.0)."),
                                  QStringLiteral("IP"));
// Checked to lie in 1 to 65535 before use, in both discover and fota.
const QCommandLineOption kAssistPort(QStringLiteral("assist-port"), QStringLiteral("The modules' assist port (default 48899)."),
                                     QStringLiteral("N"));

QString localIpOf(const QCommandLineParser& p)
{
    return p.isSet(kLocalIp) ? p.value(kLocalIp) : QStringLiteral("0.0.0.0");
}

// The link controller and its endpoint, reporting to the output.
struct TCliLink {
    // Link is given the address of Udp. Because Udp is declared first, it is constructed before
    // Link and destroyed after it.
    explicit TCliLink(TCliSession& s)
        : S(s)
        , Link(&Udp)
    {
        QObject::connect(&Link, &TLinkController::ConsoleText, &Link,
                         [this](const QString& text, QRgb colour, bool) { S.Out.Line(text, colour); });
        QObject::connect(&Link, &TLinkController::ShowMessage, &Link,
                         [this](const QString& text, TDvMessageKind) { S.Out.Line(text, LightRed); });
        // Messages from the UDP endpoint itself are printed in light red.
        QObject::connect(&Udp, &TDvUDPS::OnMessage, &Udp, [this](const QString& text) { S.Out.Line(text, LightRed); });
    }
    TCliSession& S;
    TDvUDPS Udp;
    TLinkController Link;
};

}

// "IP" or "IP:PORT" with a default port; false when it is neither.
bool CliSplitModule(const QString& text, const QString& defaultPort, QString& ip, QString& port)
{
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    ip = colon < 0 ? text : text.left(colon);
    port = colon < 0 ? defaultPort : text.mid(colon + 1);
    return QHostAddress(ip).protocol() == QAbstractSocket::IPv4Protocol && TFotaTransfer::IsValidPort(port);
}

// discover: searches for modules and lists each one's address, port, name, kind, baud rate,
// protocol and role.
TCliExit CliDiscover(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    p.addOptions({kLocalIp, kAssistPort});
    if (auto done = s.Parse(p, cmd, args))
        return *done;
    if (!p.positionalArguments().isEmpty())
        return s.UsageError(QStringLiteral("discover takes no arguments"));
    // The assist port is checked before any link or socket is created.
    if (p.isSet(kAssistPort) && !TFotaTransfer::IsValidPort(p.value(kAssistPort)))
        return s.UsageError(QStringLiteral("--assist-port needs a port from 1 to 65535"));

    TCliLink l(s);
    if (p.isSet(kAssistPort))
        l.Link.DvBootload1()->SetAssistPort(p.value(kAssistPort));
    TLinkInputs in;
    in.LocalIP = localIpOf(p);
    l.Link.SetInputs(in);
    TWIFIList found;
    bool noAnswer = false;
    bool failed = false;
    // The search's own failures (the controller reports only that nobody answered).
    QObject::connect(l.Link.DvBootload1(), &TDvBootload::OnStatus, &l.Link,
                     [&s, &failed](TDvBootload*, const QString& text, int code) {
                         if (code == DvBootloadCode::DiscoveryException || code == DvBootloadCode::UdpException) {
                             failed = true;
                             s.Out.Line(text, LightRed);
                         }
                     });
    QObject::connect(&l.Link, &TLinkController::ListFilled, &l.Link,
                     [&found](const TWIFIList& list, int count, bool, const QString&) { found = list.mid(0, count); });
    // A failed search and a search that found nobody both mean that no module answered.
    QObject::connect(&l.Link, &TLinkController::SearchFailed, &l.Link, [&noAnswer] { noAnswer = true; });
    QObject::connect(&l.Link, &TLinkController::NotFound, &l.Link, [&noAnswer] { noAnswer = true; });
    // The search's end, BusyChanged(false), ends the wait.
    QObject::connect(&l.Link, &TLinkController::BusyChanged, &l.Link, [&s](bool on) {
        if (!on)
            s.Finish(TCliExit::Ok);
    });
    // Starts the search. The wait below ends when the search stops being busy or when the user
    // stops it.
    l.Link.AdvGlowButton3Click();
    // The search ends by itself within seconds; a stop ends the wait, the worker goes with the link.
    s.Exec([&s] { s.Finish(TCliExit::Interrupted); });

    QJsonArray modules;
    for (const TWIFIitem& m : found) {
        modules.append(QJsonObject{{QStringLiteral("address"), m.IP},
                                   {QStringLiteral("port"), m.Port},
                                   {QStringLiteral("name"), m.Name},
                                   {QStringLiteral("kind"), m.isESP ? QStringLiteral("esp") : QStringLiteral("generic")},
                                   {QStringLiteral("baud"), m.Baudrate},
                                   {QStringLiteral("protocol"), m.UDP_TCP},
                                   {QStringLiteral("role"), m.cln_srv}});
        if (!s.Out.Json())
            s.Out.Line(QStringLiteral("%1:%2  %3  %4  %5 baud").arg(m.IP, m.Port, m.Name,
                                                                     m.isESP ? QStringLiteral("ESP") : QStringLiteral("generic"),
                                                                     m.Baudrate),
                       White);
    }
    // Interrupted comes first, and any module found means Ok even if an exception was also
    // reported. A failure, or a search that never said nobody answered, is Failed. Only a clean
    // "nobody" is NoAnswer; for example, NotFound with no exception status gives NoAnswer.
    TCliExit code = TCliExit::Ok;
    if (s.Interrupted())
        code = TCliExit::Interrupted;
    else if (!found.isEmpty())
        code = TCliExit::Ok;
    else if (failed || !noAnswer)
        code = TCliExit::Failed;
    else {
        s.Out.Line(QStringLiteral("No module answered."), Orange);
        code = TCliExit::NoAnswer;
    }
    // The modules array is in the result even when it is empty.
    s.Out.Result(code, {{QStringLiteral("modules"), modules}});
    return code;
}

// fota: links to one module and sends it the firmware over UDP. Every argument is checked before
// any socket is opened.
TCliExit CliFota(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    const QCommandLineOption module(QStringLiteral("module"), QStringLiteral("The module's address and FOTA port (default port 3333)."),
                                    QStringLiteral("IP[:PORT]"));
    const QCommandLineOption serverPort(QStringLiteral("server-port"),
                                        QStringLiteral("This program's UDP server port (default: the SrvLocalPort setting)."),
                                        QStringLiteral("N"));
    const QCommandLineOption firmware(QStringLiteral("firmware"),
                                      QStringLiteral("Folder holding user1.bin and user2.bin (default: the working folder's FW)."),
                                      QStringLiteral("DIR"));
    const QCommandLineOption catalogue(QStringLiteral("catalogue"), QStringLiteral("Send this version from the firmware catalogue."),
                                       QStringLiteral("VERSION"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds without an answer that end the transfer (default 15)."),
                                     QStringLiteral("S"));
    p.addOptions({module, kLocalIp, serverPort, firmware, catalogue, CliServerOption(), timeout, kAssistPort});
    if (auto done = s.Parse(p, cmd, args))
        return *done;
    if (!p.positionalArguments().isEmpty())
        return s.UsageError(QStringLiteral("fota takes no arguments"));
    QString ip, port;
    if (!p.isSet(module))
        return s.UsageError(QStringLiteral("fota needs --module IP[:PORT]"));
    // Without a port in --module, TLinkController::kFotaPort is used.
    if (!CliSplitModule(p.value(module), QString::fromLatin1(TLinkController::kFotaPort), ip, port))
        return s.UsageError(QStringLiteral("--module needs an IPv4 address and a port from 1 to 65535"));
    if (p.isSet(firmware) && p.isSet(catalogue))
        return s.UsageError(QStringLiteral("--firmware and --catalogue exclude each other"));
    const QString serverPortText = p.isSet(serverPort) ? p.value(serverPort) : s.Setting(AppSettingKeys::SrvLocalPort);
    if (!TFotaTransfer::IsValidPort(serverPortText))
        return s.UsageError(QStringLiteral("--server-port needs a port from 1 to 65535"));
    if (p.isSet(kAssistPort) && !TFotaTransfer::IsValidPort(p.value(kAssistPort)))
        return s.UsageError(QStringLiteral("--assist-port needs a port from 1 to 65535"));
    bool timeoutOk = true;
    // "abc" fails the number parse; 0 and 3601 are out of range. All three are usage errors.
    const int timeoutSeconds = p.isSet(timeout) ? p.value(timeout).toInt(&timeoutOk) : 15;
    if (!timeoutOk || timeoutSeconds < 1 || timeoutSeconds > 3600)
        return s.UsageError(QStringLiteral("--timeout needs a number of seconds from 1 to 3600"));

    TFotaInputs in;
    in.LocalIP = localIpOf(p);
    in.LocalRxPort = serverPortText;
    in.ModuleIP = ip;
    in.ModulePort = port;
    // A relative --firmware is resolved against the current directory and given a trailing slash,
    // as the default FwDir is.
    in.FwDir = p.isSet(firmware) ? QDir(p.value(firmware)).absolutePath() + QLatin1Char('/') : s.FwDir;
    in.PreparedImagePath = s.ScratchPath(QStringLiteral("user1.bin"));
    in.PreparedImagePath2 = s.ScratchPath(QStringLiteral("user2.bin"));
    QJsonObject fields{{QStringLiteral("module"), ip}, {QStringLiteral("port"), port}};
    // The catalogue version is prepared before the link is opened. Both images are handed to the
    // transfer in memory, and the result records the version.
    if (p.isSet(catalogue)) {
        TPreparedFirmware prepared;
        if (const TCliExit code = CliPrepareCatalogueVersion(s, p.value(CliServerOption()), p.value(catalogue), prepared); code != TCliExit::Ok) {
            s.Out.Result(code, fields);
            return code;
        }
        in.UseVelmoFirmware = true;
        in.PreparedUser1Image = prepared.User1;
        in.PreparedUser2Image = prepared.User2;
        in.SelectedFirmwareVersion = prepared.Version;
        fields.insert(QStringLiteral("version"), prepared.Version);
    }

    TCliLink l(s);
    // The transfer and the link controller share l.Udp, the same endpoint.
    TFotaTransfer fota(&l.Udp);
    fota.SetInputs(in);
    // The watchdog takes milliseconds: the default of 15 seconds becomes 15000.
    fota.SetWatchdogInterval(timeoutSeconds * 1000);
    if (p.isSet(kAssistPort)) {
        l.Link.DvBootload1()->SetAssistPort(p.value(kAssistPort));
        fota.SetAssistPort(p.value(kAssistPort));
    }
    TLinkInputs linkIn;
    linkIn.LocalIP = in.LocalIP;
    linkIn.ModuleIP = ip;
    linkIn.ModulePort = port;
    l.Link.SetInputs(linkIn);
    // The link's verdict on whether the module accepts FOTA is forwarded into the transfer, which
    // is what FotaModuleReady() reads later.
    QObject::connect(&l.Link, &TLinkController::FotaModuleReadyChanged, &fota, &TFotaTransfer::SetFotaModuleReady);
    QObject::connect(&fota, &TFotaTransfer::ConsoleText, &fota, [&s](const QString& text, QRgb colour, bool) { s.Out.Line(text, colour); });
    QObject::connect(&fota, &TFotaTransfer::ConsoleAppendLine, &fota, [&s](const QString& text) { s.Out.Line(text, White); });
    bool timedOut = false;
    // A Warning-kind message marks a watchdog timeout, so the final code becomes NoAnswer instead
    // of Failed. Every message is printed, whatever its kind.
    QObject::connect(&fota, &TFotaTransfer::ShowMessage, &fota, [&s, &timedOut](const QString& text, TDvMessageKind kind) {
        if (kind == TDvMessageKind::Warning)
            timedOut = true; // the watchdog's
        s.Out.Line(text.trimmed(), LightRed);
    });

    // 1. The link: the module must answer as one of the maker's modules.
    bool linkUp = false;
    // The first link change ends the wait, whether the link is up or down; linkUp keeps which it
    // was. The connection is removed right after, so later changes do not call Finish.
    auto linkWait = QObject::connect(&l.Link, &TLinkController::LinkChanged, &l.Link, [&s, &linkUp](bool up, bool) {
        linkUp = up;
        s.Finish(TCliExit::Ok);
    });
    s.Out.Line(QStringLiteral("Connecting to %1...").arg(ip), Cyan);
    l.Link.btnWiFiStartClick();
    s.Exec([&s] { s.Finish(TCliExit::Interrupted); });
    QObject::disconnect(linkWait);
    // Every exit from here on emits the result with the fields gathered so far.
    auto end = [&](TCliExit code) {
        s.Out.Result(code, fields);
        return code;
    };
    if (s.Interrupted())
        return end(TCliExit::Interrupted);
    if (!linkUp) {
        s.Out.Line(QStringLiteral("The module did not answer."), LightRed);
        return end(TCliExit::NoAnswer);
    }
    fields.insert(QStringLiteral("kind"), l.Link.DvBootload1()->IsESP8266() ? QStringLiteral("esp") : QStringLiteral("generic"));
    // A module that answered but is not ready for FOTA is Refused, not Failed.
    if (!fota.FotaModuleReady()) {
        s.Out.Line(QStringLiteral("This module takes no over-the-air update."), LightRed);
        return end(TCliExit::Refused);
    }

    // 2. The server.
    auto serverWait = QObject::connect(&fota, &TFotaTransfer::ServerStateChanged, &fota, [&s](TFotaServerState st) {
        if (st == TFotaServerState::Running || st == TFotaServerState::Failed)
            s.Finish(TCliExit::Ok);
    });
    fota.btnSrvStartClick();
    if (!fota.FotaServerRunning() && fota.PageState().Server != TFotaServerState::Failed)
        s.Exec([&s] { s.Finish(TCliExit::Interrupted); });
    QObject::disconnect(serverWait);
    if (s.Interrupted())
        return end(TCliExit::Interrupted);
    if (!fota.FotaServerRunning()) {
        s.Out.Line(QStringLiteral("The UDP server could not be started."), LightRed);
        return end(TCliExit::Failed);
    }

    // 3. The transfer: it ends when the module has had the whole image, or when the upload
    //    may be started again (the module reported an error, or stopped answering).
    int sectors = 0;
    // The bar's maximum is a number of sectors. Each position n shows n times kSectorSize bytes,
    // and nothing is drawn until the maximum is known.
    QObject::connect(&fota, &TFotaTransfer::BarMaximumChanged, &fota, [&sectors](int n) { sectors = n; });
    QObject::connect(&fota, &TFotaTransfer::BarPositionChanged, &fota, [&s, &sectors](int n) {
        if (sectors > 0)
            s.Out.Progress(qint64(n) * TFotaTransfer::kSectorSize, qint64(sectors) * TFotaTransfer::kSectorSize, QStringLiteral("fota"));
    });
    bool finished = false;
    // finished is the only sign of a complete transfer. The wait itself ends whenever upload is
    // enabled again, which happens after success as well as after an error or silence.
    QObject::connect(&fota, &TFotaTransfer::TransferFinished, &fota, [&finished] { finished = true; });
    QObject::connect(&fota, &TFotaTransfer::UploadEnabledChanged, &fota, [&s](bool enabled) {
        if (enabled)
            s.Finish(TCliExit::Ok);
    });
    fota.btnUploadClick();
    // If upload is still enabled right after the click, nothing was started, so there is nothing
    // to wait for.
    if (fota.PageState().UploadEnabled) {
        // Nothing was sent (a firmware file is missing; said).
        return end(TCliExit::Failed);
    }
    // A stop calls Button3Click on the transfer and ends the wait as Interrupted.
    s.Exec([&s, &fota] {
        fota.Button3Click();
        s.Finish(TCliExit::Interrupted);
    });
    // The endpoint is deactivated as soon as the wait ends, before the result is reported.
    l.Udp.SetUDPActive(false);
    s.Out.EndProgress();
    fields.insert(QStringLiteral("file"), fota.file_to_upload());
    fields.insert(QStringLiteral("bytes_sent"), qint64(fota.fota_packet_offset()));
    // The image size is the bar's maximum in sectors times kSectorSize; it is 0 if no maximum
    // arrived.
    fields.insert(QStringLiteral("image_size"), qint64(sectors) * TFotaTransfer::kSectorSize);
    if (s.Interrupted()) {
        s.Out.Line(QStringLiteral("The update was stopped part-way: the new image is incomplete and is not started; "
                                  "the module keeps its current firmware (restart it if it does not answer)."),
                   Orange);
        return end(TCliExit::Interrupted);
    }
    // A finished transfer is Ok. Otherwise a watchdog warning means NoAnswer and anything else
    // means Failed.
    if (finished)
        return end(TCliExit::Ok);
    return end(timedOut ? TCliExit::NoAnswer : TCliExit::Failed);
}
