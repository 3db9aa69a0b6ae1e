/*
 * Runs a firmware-over-the-air transfer to a module through a UDP endpoint. It starts and stops
 * the server, and when the address is in use it climbs to the next port. It sorts the module's
 * text messages into rules and acts on them. For a transfer it loads an image padded to 4096-byte
 * sectors and sends it in 1029-byte packets, each holding 1024 data bytes, a 4-byte number and an
 * XOR byte. A module message reaches DvUDPS1GetPacketUDP, which posts WM_FOTA_START or
 * WM_FOTA_NEXT; customEvent later runs WMFotaStart (load the image, announce "BinLen=") or
 * WMFotaNext (send one packet or finish). FRun, FasMS and the offset and number counters are
 * shared across these steps, and a repeating watchdog is restarted on each acknowledgement.
 */
#include "FotaTransfer.h"
#include "ShownText.h"
#include "ConsoleColors.h"

#include "DvAppSettings.h"
#include "Downloader.h"
#include "DvUDPS.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimer>

namespace {

// Default watchdog period; each acknowledgement restarts it, so it fires only after this long with
// no answer.
constexpr int kWatchdogMs = 15000;
// Default delay before the server retries on the next port after "Address already in use".
constexpr int kPortRetryMs = 100;

// Strips only spaces and tabs, not CR or LF: "\t a \r" gives "a \r".
QString trimBlanks(const QString& s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (b < e && blank(s.at(b)))
        ++b;
    while (e > b && blank(s.at(e - 1)))
        --e;
    return s.mid(b, e - b);
}

// A decimal number, or 0 for anything that is not one.
qint64 decimalOrZero(const QString& text)
{
    // " 42 " gives 42, "12a", "+" or "" give 0, and "-7" gives -7.
    const QString t = trimBlanks(text);
    if (t.isEmpty())
        return 0;
    qsizetype i = (t.at(0) == QLatin1Char('-') || t.at(0) == QLatin1Char('+')) ? 1 : 0;
    if (i == t.size())
        return 0;
    for (qsizetype j = i; j < t.size(); ++j) {
        if (t.at(j) < QLatin1Char('0') || t.at(j) > QLatin1Char('9'))
            return 0;
    }
    bool ok = false;
    // toInt fails outside the int range, so "99999999999" also gives 0.
    const int v = t.toInt(&ok);
    return ok ? v : 0;
}

// QSaveFile writes to a temporary file and replaces path only on commit, so a short or failed
// write leaves any earlier file as it was; an empty path returns false.
bool writeWhole(const QString& path, const QByteArray& data)
{
    if (path.isEmpty())
        return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

} // namespace

QEvent::Type TFotaTransfer::WM_FOTA_START()
{
    // The function-local static registers the type on the first call only, so every later call
    // returns that same value, distinct from WM_FOTA_NEXT.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type TFotaTransfer::WM_FOTA_NEXT()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

namespace {
// WM_FOTA_START with the image name the module asked for.
class TFotaStartEvent : public QEvent
{
public:
    // WM_FOTA_START is posted only as this class, which the cast in customEvent relies on.
    explicit TFotaStartEvent(const QString& file)
        : QEvent(TFotaTransfer::WM_FOTA_START())
        , File(file)
    {
    }
    const QString File;
};
}

TFotaTransfer::TFotaTransfer(TDvUDPS* udp, QObject* parent)
    : QObject(parent)
    , DvUDPS1(udp)
{
    FtmrTimeout = new QTimer(this);
    FtmrTimeout->setObjectName(QStringLiteral("tmrTimeout"));
    FtmrTimeout->setInterval(kWatchdogMs);
    // Repeating, but tmrTimeoutTimer stops it at once, so each start gives at most one timeout.
    FtmrTimeout->setSingleShot(false);
    connect(FtmrTimeout, &QTimer::timeout, this, &TFotaTransfer::tmrTimeoutTimer);

    FTimer2 = new QTimer(this);
    FTimer2->setObjectName(QStringLiteral("Timer2"));
    FTimer2->setInterval(kPortRetryMs);
    connect(FTimer2, &QTimer::timeout, this, &TFotaTransfer::Timer2Timer);

    // Server status and incoming packets reach this object only through these two connections.
    connect(udp, &TDvUDPS::OnUDPStatus, this, &TFotaTransfer::DvUDPS1UDPStatus);
    connect(udp, &TDvUDPS::OnGetPacketUDP, this, &TFotaTransfer::DvUDPS1GetPacketUDP);
}

TFotaTransfer::~TFotaTransfer() = default;

void TFotaTransfer::SetWatchdogInterval(int ms)
{
    FtmrTimeout->setInterval(ms);
}

void TFotaTransfer::SetPortRetryInterval(int ms)
{
    FTimer2->setInterval(ms);
}

// ---- widget state ----

void TFotaTransfer::SetUploadEnabled(bool on)
{
    FState.UploadEnabled = on;
    emit UploadEnabledChanged(on);
}

void TFotaTransfer::SetPrepareEnabled(bool on)
{
    FState.PrepareEnabled = on;
    emit PrepareEnabledChanged(on);
}

void TFotaTransfer::ReEnableButtons()
{
    // Starting a transfer or asking the module to prepare one makes sense only while none runs.
    const bool on = FFotaServerRunning && FFotaModuleReady && !FState.TransferRunning;
    SetUploadEnabled(on);
    SetPrepareEnabled(on);
}

void TFotaTransfer::SetTransferRunning(bool on)
{
    // TransferRunningChanged is emitted only on a real change, while the stop and server button
    // signals below go out on every call.
    if (FState.TransferRunning != on) {
        FState.TransferRunning = on;
        emit TransferRunningChanged(on);
    }
    // Stopping makes sense only while something runs; stopping the server only while nothing does.
    FState.StopEnabled = on;
    emit StopEnabledChanged(on);
    FState.ServerButtonEnabled = !on;
    emit ServerButtonEnabledChanged(!on);
    ReEnableButtons();
}

void TFotaTransfer::SetFotaModuleReady(bool ready)
{
    FFotaModuleReady = ready;
    ReEnableButtons();
}

void TFotaTransfer::SetServerState(TFotaServerState state)
{
    FState.Server = state;
    emit ServerStateChanged(state);
}

void TFotaTransfer::SetBar(int position)
{
    FState.BarPosition = position;
    emit BarPositionChanged(position);
}

void TFotaTransfer::SetBarMaximum(int maximum)
{
    FState.BarMaximum = maximum;
    emit BarMaximumChanged(maximum);
}

void TFotaTransfer::SetFileToUpload(const QString& name)
{
    FState.FileToUpload = name;
    emit FileToUploadChanged(name);
}

// ---- server controls ----

void TFotaTransfer::btnSrvStartClick()
{
    // The button toggles: while the server is active this press stops it, and the status handler
    // reports Stopped.
    if (DvUDPS1->UDPActive()) {
        DvUDPS1->SetUDPActive(false); // the stop is reported at once (status, Stopped)
        return;
    }
    // Fresh inputs are read for each start, so address edits made while the server is stopped take
    // effect here.
    const TFotaInputs in = TakeInputs();
    StartServer(in.LocalIP, in.LocalRxPort);
}

void TFotaTransfer::StartServer(const QString& localIP, const QString& port)
{
    // Kept so that Timer2Timer climbs from the port of this attempt, not from the edit box.
    FServerIP = localIP;
    FServerPort = port;
    SetServerState(TFotaServerState::Starting);
    DvUDPS1->SetUDPLocalIP(localIP);
    DvUDPS1->SetUDPRxPort(port);
    DvUDPS1->SetUDPActive(true);
}

void TFotaTransfer::DvUDPS1UDPStatus(TDvUDPS*, bool Active, int Error, const QString& ErrorDesc)
{
    // Any error marks the server not running and Failed. "Address already in use" starts the port
    // climb and raises no message box.
    if (Error != 0) {
        FFotaServerRunning = false;
        SetServerState(TFotaServerState::Failed);
        if (ErrorDesc == QLatin1String("Address already in use"))
            FTimer2->start();
        else
            emit ShowMessage(QStringLiteral("UDP Server ERROR: ") + ErrorDesc, TDvMessageKind::Error);
        return;
    }
    FFotaServerRunning = Active;
    SetServerState(Active ? TFotaServerState::Running : TFotaServerState::Stopped);
    ReEnableButtons();
}

void TFotaTransfer::Timer2Timer()
{
    FTimer2->stop();
    // The climb goes on from the port the server last tried, whatever the box holds meanwhile.
    const qint64 tried = qMax<qint64>(0, decimalOrZero(FServerPort));
    // At 65535 no higher port exists, so the climb ends with a console line and the server stays
    // down.
    if (tried >= 65535) {
        Say(QStringLiteral("No free UDP port up to 65535 - server not started"), ConsoleColor::LightRed, true);
        return;
    }
    const QString next = QString::number(tried + 1);
    emit LocalRxPortChanged(next);
    StartServer(FServerIP, next);
}

void TFotaTransfer::FormFirstShow(bool autostart, int activePage)
{
    // Autostart applies only while the first page is shown at first show.
    if (autostart && activePage == 0)
        btnSrvStartClick();
}

void TFotaTransfer::PageChanging(int newPage)
{
    // Switching to page 1 while the server runs stops it, because btnSrvStartClick toggles.
    if (newPage == 1 && FFotaServerRunning)
        btnSrvStartClick();
}

// ---- talking to the module ----

TFotaInputs TFotaTransfer::TakeInputs() const
{
    // Without a provider every operation uses TFotaInputs' default values.
    return FProvider ? FProvider() : TFotaInputs();
}

void TFotaTransfer::BeginTransfer()
{
    // FRunHeld marks FRun as belonging to the current transfer until that transfer ends.
    FRun = TakeInputs();
    FRunHeld = true;
}

const TFotaInputs& TFotaTransfer::RunInputs()
{
    // A module may ask for an image without an UPLOAD first: that starts the transfer.
    if (!FRunHeld)
        BeginTransfer();
    return FRun;
}

void TFotaTransfer::SendToModule(const QByteArray& data)
{
    DvUDPS1->UDPServerSendTo(FRun.ModuleIP, FRun.ModulePort, data);
}

void TFotaTransfer::PostStep(QEvent::Type type)
{
    // Queued rather than called directly: the step runs from the event loop after the current
    // packet handler has returned.
    QCoreApplication::postEvent(this, new QEvent(type));
}

void TFotaTransfer::btnPrepareFotaClick()
{
    emit ConsoleClear();
    Say(QStringLiteral("Waiting for info after FOTA PREPARE restart..."), ConsoleColor::Orange, true);
    // Prepare uses a fresh input copy and the assist port, not FRun or the module port.
    const TFotaInputs in = TakeInputs();
    DvUDPS1->UDPServerSendTo(in.ModuleIP, FAssistPort, QByteArrayLiteral("AT+PREPAREFOTA"));
}

void TFotaTransfer::btnUploadClick()
{
    // UPLOAD clears an earlier halt, so a transfer refused by a policy error can be retried.
    FFotaHalted = false;
    emit ConsoleClear();
    BeginTransfer();
    const TFotaInputs& in = FRun;
    if (!in.UseVelmoFirmware) {
        bool missing = false;
        // Developer mode needs both images in FwDir; each missing one is reported before the start
        // is abandoned.
        for (const char* name : {"user1.bin", "user2.bin"}) {
            if (!QFileInfo(in.FwDir + QLatin1String(name)).isFile()) {
                Say(QStringLiteral("File \"%1\" not exist - error\r\n").arg(QLatin1String(name)), ConsoleColor::LightRed, false);
                missing = true;
            }
        }
        if (missing) {
            // Dropping the held inputs makes the next start take a fresh copy.
            FRunHeld = false;
            return;
        }
    }
    // The module has until the watchdog fires to answer "FotaInitUDP"; counters restart at packet
    // 0, offset 0.
    FtmrTimeout->start();
    Ffota_packet_number = 0;
    Ffota_packet_offset = 0;
    // A new transfer never sends what is left of an earlier image.
    FasMS.clear();
    FImageLoaded = false;
    FWholeImageSent = false;
    FStopped = false;
    SetTransferRunning(true);
    Say(QStringLiteral("FOTA UDP INIT NOW!"), ConsoleColor::Green, true);
    SendToModule(QByteArrayLiteral("FotaInitUDP"));
}

TFotaModuleMessage TFotaTransfer::ClassifyFotaMessage(const QString& packet)
{
    // When the text contains "dummy" anywhere, its first five characters are dropped before the
    // rules are tried. The rules are tried in TFotaRule order and the first match wins.
    TFotaModuleMessage m;
    m.Text = packet;
    if (m.Text.contains(QLatin1String("dummy")))
        m.Text.remove(0, 5);
    const QString& t = m.Text;
    static const QString kRetry = QStringLiteral("@retry_packet:");
    static const QString kSct = QStringLiteral("@sct=");
    static const QString kSet = QStringLiteral("+SET:");
    if (t == QLatin1String("FUPDATEME")) {
        m.Rule = TFotaRule::FUpdateMe;
    } else if (t.startsWith(kRetry)) {
        m.Rule = TFotaRule::RetryPacket;
        m.Rest = t.mid(kRetry.size());
        // Only the part before the first comma is the number: "@retry_packet:12,x" gives Rest
        // "12,x" and Number 12.
        m.Number = decimalOrZero(m.Rest.section(QLatin1Char(','), 0, 0));
    } else if (t.startsWith(kSct)) {
        m.Rule = TFotaRule::Sct;
        m.Rest = t.mid(kSct.size());
        // "@sct=abc" still counts as Sct, with Number 0.
        m.Number = decimalOrZero(m.Rest);
    } else if (t.startsWith(kSet)) {
        m.Rule = TFotaRule::Set;
        m.Rest = t.mid(kSet.size());
    } else if (t == QLatin1String("+FOTA UDP READY:")) {
        m.Rule = TFotaRule::Ready;
    } else if (t.contains(QLatin1String("DV FOTA UDP STARTED:"))) {
        m.Rule = TFotaRule::Started;
        // Everything after the first ':' is kept, trimmed: "DV FOTA UDP STARTED: 1" gives Rest
        // "1".
        m.Rest = trimBlanks(t.section(QLatin1Char(':'), 1));
    } else if (t.contains(QLatin1String("ERROR [")) && t.contains(QLatin1String("]:"))) {
        m.Rule = TFotaRule::ModuleError;
    }
    return m;
}

bool TFotaTransfer::IsPlainFileName(const QString& name)
{
    // The downloads' rule (no separator, not "." or "..") and, as the name comes from the
    // network, no drive prefix and no control character either.
    if (!TDownloader::IsPlainFileName(name))
        return false;
    // "C:name" is relative to a drive's current folder, not to ours.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return false;
    // Any control character, such as CR or NUL, refuses the whole name.
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool TFotaTransfer::IsValidPort(const QString& text)
{
    // At most five decimal digits, so leading zeros pass ("00080" is port 80), while "0" and
    // "65536" fail the range test.
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    const int v = text.toInt();
    return v >= 1 && v <= 65535;
}

void TFotaTransfer::DvUDPS1GetPacketUDP(TDvUDPS*, const QString& PacketUDP, const QString&, const QString&,
                                        const QString&, QString&)
{
    // The scroll at the end runs for every rule except a retry that arrives while halted, which
    // returns early.
    const TFotaModuleMessage m = ClassifyFotaMessage(PacketUDP);
    switch (m.Rule) {
    case TFotaRule::FUpdateMe:
        btnUploadClick();
        break;
    case TFotaRule::RetryPacket: {
        // A retry while halted stops the watchdog and leaves it stopped, so a halted transfer gets
        // no timeout.
        FtmrTimeout->stop();
        if (FFotaHalted)
            return;
        FtmrTimeout->start();
        Say(QStringLiteral("+RETRY PACKET: "), ConsoleColor::White, false);
        Say(EscapeControlCharacters(m.Rest), ConsoleColor::Red, true);
        // The module counts packets from 0: k = 3 gives offset 3072.
        const qint64 offset = m.Number * kPacketData;
        // The range check needs a loaded image; with an empty one, the next packet simply comes
        // out empty and the transfer finishes.
        if (!FasMS.isEmpty() && (m.Number < 0 || offset >= FasMS.size())) {
            // Nothing of the image lies there: a packet from it would be malformed.
            Say(QStringLiteral("Packet %1 is outside the image - retry request ignored").arg(m.Number), ConsoleColor::LightRed,
                true);
            break;
        }
        Ffota_packet_offset = quint32(offset);
        Ffota_packet_number = Ffota_packet_number - 1;
        // The resend goes out from the posted step, like any other packet.
        PostStep(WM_FOTA_NEXT());
        break;
    }
    case TFotaRule::Sct:
        FtmrTimeout->stop();
        FtmrTimeout->start();
        // The bar follows the module's own count, which matches the sector count set as the bar
        // maximum.
        SetBar(int(m.Number));
        // Each acknowledgement posts exactly one next step, so one packet is outstanding at a
        // time.
        PostStep(WM_FOTA_NEXT());
        break;
    case TFotaRule::Set: {
        if (!IsPlainFileName(m.Rest)) {
            // The name is joined to FwDir: anything but a plain name could reach other files.
            Say(QStringLiteral("Refused file name from module: \"%1\" - only a plain file name is allowed")
                    .arg(EscapeControlCharacters(m.Rest)),
                ConsoleColor::LightRed, true);
            break;
        }
        Ffile_to_upload = m.Rest;
        // A "+SET:" outside a transfer starts one here, with a fresh copy of the inputs.
        const TFotaInputs& in = RunInputs();
        if (in.UseVelmoFirmware) {
            // Without both prepared images nothing is announced here, and WMFotaStart then halts
            // with a policy error.
            if (!in.PreparedUser1Image.isEmpty() && !in.PreparedUser2Image.isEmpty()) {
                // "user1.bin" becomes "user1_(ver:V)_.sbin" for version V.
                const QString name = QFileInfo(Ffile_to_upload).completeBaseName();
                const QString shown = name + QStringLiteral("_(ver:") + in.SelectedFirmwareVersion
                                      + QStringLiteral(")_.sbin");
                Say(QStringLiteral("Velmo Firmware Over-The-Air (FOTA) file to upload: "), ConsoleColor::White, false);
                Say(shown, ConsoleColor::Green, true);
                SetFileToUpload(shown);
                FImageName = shown;
            }
        } else {
            Say(QStringLiteral("Firmware Over-The-Air (FOTA) developer file to upload: "), ConsoleColor::White, false);
            Say(Ffile_to_upload, ConsoleColor::Green, true);
            SetFileToUpload(Ffile_to_upload);
            FImageName = Ffile_to_upload;
        }
        // The step takes the name along: requests that follow quickly each keep their own.
        QCoreApplication::postEvent(this, new TFotaStartEvent(Ffile_to_upload));
        break;
    }
    case TFotaRule::Ready:
        Say(m.Text, ConsoleColor::Yellow, true);
        // Called for its side effect: it takes the inputs if no transfer holds them, so
        // "@GetBinNr" goes to that copy's module address.
        RunInputs();
        SendToModule(QByteArrayLiteral("@GetBinNr"));
        break;
    case TFotaRule::Started:
        HandleStarted(EscapeControlCharacters(m.Rest));
        // "update OK" is reported only when the last acknowledged packet ended an image that was
        // not stopped.
        if (FWholeImageSent) {
            // The module restarted after it had every packet of the image.
            Say(QStringLiteral("update OK: %1, %2 bytes").arg(EscapeControlCharacters(FImageName)).arg(FImageSize),
                ConsoleColor::Green, true);
            FWholeImageSent = false;
        }
        FRunHeld = false; // the module runs its new image: the transfer is over
        SetTransferRunning(false);
        break;
    case TFotaRule::ModuleError:
        Say(EscapeControlCharacters(m.Text), ConsoleColor::LightRed, true);
        // The error ends the transfer but leaves the loaded image in FasMS.
        FtmrTimeout->stop();
        FRunHeld = false;
        FWholeImageSent = false;
        SetTransferRunning(false);
        break;
    case TFotaRule::Ignored:
        break;
    }
    emit ConsoleScrollToEnd();
}

void TFotaTransfer::HandleStarted(const QString& rest)
{
    // A one-character rest is a slot number: "2" prints "user2.bin".
    Say(QStringLiteral("ESP8266 started as: "), ConsoleColor::White, false);
    if (rest.size() == 1) {
        Say(QStringLiteral("user") + rest + QStringLiteral(".bin"), ConsoleColor::Cyan, true);
        return;
    }
    // "label",partition
    QString s = rest;
    const qsizetype q = s.indexOf(QLatin1Char('"'));
    if (q >= 0)
        s.remove(0, q + 1);
    QString label = s;
    QString partition;
    const qsizetype end = s.indexOf(QLatin1String("\","));
    if (end >= 0) {
        label = s.left(end);
        partition = trimBlanks(s.mid(end + 2));
    }
    Say(QStringLiteral("[ ") + label + QStringLiteral(" ] "), ConsoleColor::Cyan, false);
    Say(QStringLiteral("Partition.") + partition + QStringLiteral(".bin"), ConsoleColor::Cyan, true);
}

// ---- the posted steps ----

void TFotaTransfer::customEvent(QEvent* e)
{
    // Other event types go to QObject unchanged.
    if (e->type() == WM_FOTA_START())
        WMFotaStart(static_cast<TFotaStartEvent*>(e)->File);
    else if (e->type() == WM_FOTA_NEXT())
        WMFotaNext();
    else
        QObject::customEvent(e);
}

void TFotaTransfer::WMFotaStart(const QString& file)
{
    // The name comes from the event, so an earlier "+SET:" still queued keeps its own file.
    Ffile_to_upload = file;
    const TFotaInputs& in = FRun;
    // Developer mode, and any other name in catalogue mode, reads straight from FwDir.
    QString path = in.FwDir + Ffile_to_upload;
    if (in.UseVelmoFirmware) {
        // The policy halt sets FFotaHalted, which makes later retry requests do nothing until
        // UPLOAD clears it.
        if (in.PreparedUser1Image.isEmpty() || in.PreparedUser2Image.isEmpty()) {
            FFotaHalted = true;
            SetTransferRunning(false);
            emit ShowMessage(QStringLiteral("ERROR! - missing FOTA BIN file to upload: user*.sbin - Policy Error! HALT!"),
                             TDvMessageKind::Error);
            return;
        }
        // In catalogue mode only the names user1.bin and user2.bin are written out to their
        // scratch paths; the write's result is not used, and the file check below decides.
        if (Ffile_to_upload == QLatin1String("user1.bin")) {
            writeWhole(in.PreparedImagePath, in.PreparedUser1Image);
            path = in.PreparedImagePath;
        } else if (Ffile_to_upload == QLatin1String("user2.bin")) {
            writeWhole(in.PreparedImagePath2, in.PreparedUser2Image);
            path = in.PreparedImagePath2;
        }
    }
    // Checked in both modes: a catalogue transfer may be asked for a name it has no image for.
    if (!QFileInfo(path).isFile() || !LoadFotaImage(path)) {
        SetTransferRunning(false);
        emit ShowMessage(QStringLiteral("ERROR! - missing FOTA BIN file to upload: \r\n\r\n") + path,
                         TDvMessageKind::Error);
        return;
    }
    // The reported size is the file's own size, before padding: 10000 bytes pads to 12288, 3
    // sectors, 12 packets, so "BinLen=3" is sent.
    const qint64 size = QFileInfo(path).size();
    // A fresh image: whatever happened to an earlier one does not count for this one.
    FImageSize = size;
    FWholeImageSent = false;
    FStopped = false;
    SetTransferRunning(true);
    SetBar(0);
    SetBarMaximum(Ffota_bin_sector_count);
    SendToModule(QByteArrayLiteral("BinLen=") + QByteArray::number(Ffota_bin_sector_count));
    Say(QStringLiteral("[File size: %1 / sector count: %2]").arg(size).arg(Ffota_bin_sector_count), ConsoleColor::Grey, true);
    PostStep(WM_FOTA_NEXT());
}

void TFotaTransfer::WMFotaNext()
{
    // An empty packet means the offset has reached the image's end, or that a stop or a module
    // error cleared the image.
    const QByteArray packet = BuildFotaPacket();
    if (!packet.isEmpty()) {
        SendToModule(packet);
        if (!FState.TransferRunning)
            SetTransferRunning(true); // a late acknowledgement after the watchdog goes on sending
        return;
    }
    // The last packet was acknowledged; after a stop the image was dropped instead.
    FWholeImageSent = FImageLoaded && !FStopped;
    FImageLoaded = false;
    emit TransferFinished();
    SetTransferRunning(false);
    Say(QStringLiteral("All data sent."), ConsoleColor::Yellow, true);
    Say(QStringLiteral("Waiting for info after restart..."), ConsoleColor::Orange, true);
    // The catalogue images' scratch copies are deleted once the transfer ends.
    for (const QString& scratch : {FRun.PreparedImagePath, FRun.PreparedImagePath2}) {
        if (!scratch.isEmpty() && QFileInfo::exists(scratch))
            QFile::remove(scratch);
    }
    FtmrTimeout->stop();
    FRunHeld = false;
    if (FWholeImageSent)
        emit TransferEnded(true, QStringLiteral("All data sent; the module restarts with the new firmware."));
    else
        emit TransferEnded(false, QStringLiteral("The transfer was stopped; the module keeps its firmware."));
}

bool TFotaTransfer::LoadFotaImage(const QString& path)
{
    // On failure the image stays empty with zero sectors; an empty file loads as zero sectors and
    // gives no packet.
    FasMS.clear();
    FImageLoaded = false;
    Ffota_bin_sector_count = 0;
    QFile asFS(path);
    if (!asFS.open(QIODevice::ReadOnly))
        return false;
    FasMS = asFS.readAll();
    asFS.close();
    // Padding to whole sectors means every multiple of 1024 below the size starts a full packet.
    const qsizetype rest = FasMS.size() % kSectorSize;
    if (rest != 0)
        FasMS.append(QByteArray(kSectorSize - rest, '\0'));
    Ffota_bin_sector_count = int(FasMS.size() / kSectorSize);
    FImageLoaded = true;
    return true;
}

QByteArray TFotaTransfer::BuildFotaPacket(const QByteArray& image, quint32 offset, quint32 number)
{
    // Empty when fewer than 1024 bytes remain at offset, or when offset is past the end.
    if (qint64(offset) + kPacketData > image.size())
        return {};
    QByteArray p(kPacketSize, Qt::Uninitialized);
    memcpy(p.data(), image.constData() + offset, kPacketData);
    // Number 258 is stored as bytes 02 01 00 00.
    p[1024] = char(number & 0xFF);
    p[1025] = char((number >> 8) & 0xFF);
    p[1026] = char((number >> 16) & 0xFF);
    p[1027] = char((number >> 24) & 0xFF);
    // XOR of the 1028 bytes, eight at a time
    quint64 acc = 0;
    for (int i = 0; i < 1024; i += 8) {
        quint64 w;
        memcpy(&w, p.constData() + i, 8);
        acc ^= w;
    }
    quint32 tail;
    memcpy(&tail, p.constData() + 1024, 4);
    acc ^= tail;
    // The folds collapse the 64-bit XOR into one byte equal to the XOR of all 1028 bytes, the same
    // on any byte order.
    acc ^= acc >> 32;
    acc ^= acc >> 16;
    acc ^= acc >> 8;
    p[1028] = char(acc & 0xFF);
    return p;
}

QByteArray TFotaTransfer::BuildFotaPacket()
{
    // The image is used up once the next packet would start at its end. (A retry request moves
    // the offset back, so even the last packet can be sent again.)
    if (qint64(Ffota_packet_offset) >= FasMS.size())
        return {};
    const QByteArray p = BuildFotaPacket(FasMS, Ffota_packet_offset, Ffota_packet_number);
    if (p.isEmpty())
        return {};
    // Counters advance only when a packet was built.
    Ffota_packet_offset += kPacketData;
    ++Ffota_packet_number;
    return p;
}

// ---- watchdog and stop ----

void TFotaTransfer::tmrTimeoutTimer()
{
    // The image and counters are kept, so a late acknowledgement still sends the next packet and
    // turns the transfer back on.
    FtmrTimeout->stop();
    SetTransferRunning(false);
    emit ShowMessage(QStringLiteral("FOTA Upload TimeOut !   "), TDvMessageKind::Warning);
    emit TransferEnded(false, QStringLiteral("The module stopped answering: FOTA Upload TimeOut."));
}

void TFotaTransfer::Button3Click()
{
    // Only a running transfer can be stopped; otherwise nothing changes.
    if (!FState.TransferRunning)
        return; // nothing runs
    FStopped = true;
    if (FImageLoaded)
        FasMS.clear(); // the next acknowledgement finds nothing to send and ends the transfer
    else
        FRunHeld = false; // the module has not asked for an image yet: a later request starts afresh
    FtmrTimeout->stop();
    SetTransferRunning(false);
    emit ConsoleAppendLine(QStringLiteral("Upload stopped!"));
}

// ---- developer import ----

bool TFotaTransfer::SearchBinFolderChosen(const QString& folder)
{
    // An empty or non-folder path changes nothing and saves nothing.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    emit BinFolderChanged(folder);
    TDvAppSettings().SaveRegINI(QStringLiteral("user_bin_folder"), folder);
    return true;
}

QString TFotaTransfer::FindImportFile(const QString& folder, const QString& part)
{
    if (folder.isEmpty())
        return {};
    // Hidden files count; name order makes the first match in that order win.
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : files) {
        // "user1.4096.new.6.BIN" matches, because the suffix is compared case-insensitively, but
        // the part match respects letter case.
        if (fi.suffix().compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0 && fi.fileName().contains(part))
            return fi.filePath();
    }
    return {};
}

void TFotaTransfer::ImportOne(const QString& folder, const QString& fwDir, const QString& part,
                              const QString& target)
{
    // The part is searched anywhere in the name, so the error message's "<part>.bin" names the
    // pattern, not a real file.
    const QString found = FindImportFile(folder, part);
    if (found.isEmpty()) {
        Say(QStringLiteral("File: \"%1.bin\" not exists - can't import - error\r\n").arg(part), ConsoleColor::LightRed, false);
        return;
    }
    QFile src(found);
    if (!src.open(QIODevice::ReadOnly))
        return;
    const QByteArray data = src.readAll();
    // A read error or failed write returns without a console line, leaving any earlier target
    // untouched.
    if (src.error() != QFileDevice::NoError || !writeWhole(fwDir + target, data))
        return; // a copy that fails writes nothing
    Say(QStringLiteral("File: \"%1\" copied as \"%2\" succesfull\r\n").arg(QFileInfo(found).fileName(), target),
        ConsoleColor::Green, false);
}

void TFotaTransfer::btnImportClick()
{
    emit ConsoleClear();
    Say(QStringLiteral("::::::"), ConsoleColor::Grey, false);
    Say(QStringLiteral(" IMPORT BIN FILES "), ConsoleColor::Yellow, false);
    Say(QStringLiteral("::::::"), ConsoleColor::Grey, true);
    Say(QStringLiteral("------------------------------"), ConsoleColor::Grey, true);
    const TFotaInputs in = TakeInputs();
    // The two SDK images are copied into FwDir under the names that developer-mode UPLOAD checks
    // for.
    ImportOne(in.BinFolder, in.FwDir, QStringLiteral("user1.4096.new.6"), QStringLiteral("user1.bin"));
    ImportOne(in.BinFolder, in.FwDir, QStringLiteral("user2.4096.new.6"), QStringLiteral("user2.bin"));
}
