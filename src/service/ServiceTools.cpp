/*
 * Builds and publishes the Service page's firmware release. PrepareSbinSet reads each plain
 * image's version and encodes user1.bin and user2.bin into .sbin files. It then starts a zip
 * worker whose completion callback runs PublishFirmwareEntry. That step deletes the .sbin files
 * and POSTs the release record, as an encoded query, to the download server. A one-shot connection
 * on PostAnswered prints the server's answer and emits ChainFinished. PostHttpRequest does all
 * network traffic through FNet, and each of its paths ends with one PostAnswered. The other
 * buttons reuse the same encode, decode, zip and version helpers on their own folders.
 */
#include "ServiceTools.h"

#include "ConsoleColors.h"
#include "MakerServers.h"
#include "SbinCoder.h"
#include "ZipThreadU.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// An answer growing past this size is aborted from downloadProgress, and the finish handler then
// reports it as too long.
constexpr qint64 kMaxAnswerBytes = 1 << 20; // the list script answers a line or two
// Passed to setTransferTimeout, so a request whose data stops moving for this long is aborted and
// reported by the finished handler.
constexpr int kRequestTimeoutMs = 30000;

} // namespace

TServiceTools::TServiceTools(QObject* parent)
    : QObject(parent)
    , FNet(new QNetworkAccessManager(this))
{
    // Registers the message kind so that MessageBox and NoticeBox can carry it over queued
    // connections.
    qRegisterMetaType<TDvMessageKind>();
}

TServiceTools::~TServiceTools() = default;

void TServiceTools::line(const QString& text, QRgb color)
{
    // Every console line is sent with crlf set, so each ends with a line break.
    emit ConsoleText(text, color, true);
}

bool TServiceTools::IsServicePassword(const QString& typed)
{
    // Exact, case-sensitive comparison with no trimming, so a typed value with surrounding blanks
    // fails.
    return typed == QStringLiteral("vomar");
}

QString TServiceTools::EncodeQueryValue(const QString& value)
{
    // For example, "a b/é" becomes "a+b%2F%C3%A9": the blank turns into '+', '/' is 0x2F, and é is
    // the two UTF-8 bytes C3 A9.
    static const QByteArray kept = "!$'()*-.@_";
    QString out;
    for (const char c : value.toUtf8()) {
        // The cast keeps bytes of 0x80 and above in 0..255, so they compare and format as two hex
        // digits instead of negative numbers.
        const auto u = uchar(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || kept.contains(c))
            out += QLatin1Char(c);
        else if (c == ' ')
            out += QLatin1Char('+');
        else
            out += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QString TServiceTools::IoTOf(const QString& version)
{
    // Only the first character counts: "2.1.0" gives "yes", while "12.0" and an empty version give
    // "no".
    return version.startsWith(QLatin1Char('2')) ? QStringLiteral("yes") : QStringLiteral("no");
}

TReleaseRecord TServiceTools::MakeReleaseRecord(const QString& user1Path, const QString& version, const QString& description)
{
    TReleaseRecord r;
    // Takes the file's modification time, not the current time. A missing file gives an invalid
    // date-time and so an empty string.
    r.sDateTime = QFileInfo(user1Path).lastModified().toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"));
    r.version = version;
    r.sDesc = description;
    r.sIoT = IoTOf(version);
    return r;
}

QUrl TServiceTools::PublishUrl(const QString& server, const TReleaseRecord& record)
{
    const QUrl base = MakerServers::JoinServerPath(server, QStringLiteral("/download/velmo_wifi_firmware/update_fw_list.php"));
    // Each value is encoded on its own, so an '&' or '=' in the description becomes %26 or %3D and
    // cannot split the query.
    const QString query = QStringLiteral("sDateTime=") + EncodeQueryValue(record.sDateTime) + QStringLiteral("&version=")
                        + EncodeQueryValue(record.version) + QStringLiteral("&sDesc=") + EncodeQueryValue(record.sDesc)
                        + QStringLiteral("&sIoT=") + EncodeQueryValue(record.sIoT);
    // Already encoded: taken as it stands, so the bytes on the wire are these.
    return QUrl::fromEncoded(base.toEncoded() + '?' + query.toLatin1(), QUrl::StrictMode);
}

QStringList TServiceTools::RequestHeaders()
{
    // PostHttpRequest splits each entry at its first colon. The value starts right after the
    // colon, with no blank.
    return {QStringLiteral("User-Agent:Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0"),
            QStringLiteral("Content-Type:application/x-www-form-urlencoded; Charset=UTF-8")};
}

QString TServiceTools::DeleteFilesByMask(const QString& folder, const QString& mask)
{
    const QDir dir(folder);
    QStringList failed;
    // Matches only files directly in the folder, hidden and system ones included. A failed delete
    // is recorded and the loop goes on.
    for (const QString& name : dir.entryList({mask}, QDir::Files | QDir::Hidden | QDir::System)) {
        QFile f(dir.filePath(name));
        if (!f.remove())
            failed << QStringLiteral("\"%1\" (%2)").arg(dir.filePath(name), f.errorString());
    }
    // Two failures give: Cannot delete "dir/a.sbin" (reason), "dir/b.sbin" (reason).
    return failed.isEmpty() ? QString() : QStringLiteral("Cannot delete ") + failed.join(QStringLiteral(", "));
}

bool TServiceTools::PrepareSbinSet(const TServiceInputs& in)
{
    // Adds a trailing slash so the file names below can be appended directly.
    const QString fw = in.FwDir.endsWith(QLatin1Char('/')) ? in.FwDir : in.FwDir + QLatin1Char('/');
    line(QStringLiteral("Preparing SBIN file user1, wait..."), ConsoleColor::White);
    const QString user1 = fw + QStringLiteral("user1.bin");
    const QString version = ReadFirmwareVersion(user1).Version;
    const TReleaseRecord record = MakeReleaseRecord(user1, version, in.Description);
    // FRecord is set before the version check, so Record() describes this attempt even when it
    // stops here.
    FRecord = record;
    if (version.trimmed().isEmpty()) {
        emit MessageBox(QStringLiteral("Fatal Error - get version user1.bin"), TDvMessageKind::Error);
        return false;
    }
    // The .sbin name comes from user1's own version.
    QString error = EncrF(user1, fw + Sbin::SbinFileName(QStringLiteral("user1.bin"), version));
    if (!error.isEmpty()) {
        emit MessageBox(error, TDvMessageKind::Error);
        return false;
    }
    line(QStringLiteral("Preparing SBIN file user2, wait..."), ConsoleColor::White);
    const QString user2 = fw + QStringLiteral("user2.bin");
    // user2's version is read on its own. The archive is named after it, while the record carries
    // user1's version.
    const QString version2 = ReadFirmwareVersion(user2).Version;
    if (version2.trimmed().isEmpty()) {
        emit MessageBox(QStringLiteral("Fatal Error - get version user2.bin"), TDvMessageKind::Error);
        return false;
    }
    error = EncrF(user2, fw + Sbin::SbinFileName(QStringLiteral("user2.bin"), version2));
    if (!error.isEmpty()) {
        emit MessageBox(error, TDvMessageKind::Error);
        return false;
    }
    line(QStringLiteral("SBIN files ready"), ConsoleColor::White);
    line(QStringLiteral("Preparing ZIP, wait..."), ConsoleColor::White);
    // The record travels with its own chain: pressing the button again cannot change what this
    // chain publishes.
    const QString server = in.DownloadServer;
    // Returns true once the worker is started, before packing or publishing have happened; the
    // chain's outcome arrives later as ChainFinished.
    StartZipThread(
        fw, fw + Sbin::FirmwareZipName(version2), QStringLiteral("user*.sbin"), this,
        [this](int current, int total) { emit ZipProgress(current, total); },
        [this, record, fw, server](const TZipResult& zip) { PublishFirmwareEntry(record, fw, server, zip); });
    return true;
}

void TServiceTools::PublishFirmwareEntry(const TReleaseRecord& record, const QString& fwDir, const QString& server,
                                         const TZipResult& zip)
{
    // Raised as NoticeBox because this runs from the worker's completion, not from the button.
    if (!zip.Error.isEmpty()) {
        // No archive, nothing to register.
        emit NoticeBox(zip.Error, TDvMessageKind::Error);
        emit ChainFinished(false);
        return;
    }
    // The .sbin files are removed only once the archive exists; if any cannot be deleted, nothing
    // is registered.
    const QString error = DeleteFilesByMask(fwDir, QStringLiteral("*.sbin"));
    if (!error.isEmpty()) {
        emit NoticeBox(error, TDvMessageKind::Error);
        emit ChainFinished(false);
        return;
    }
    line(QStringLiteral("ZIP - ready to use"), ConsoleColor::White);
    // The handle is shared into the lambda so it can disconnect itself on the first answer.
    // Otherwise every later PostAnswered would print again and emit ChainFinished again.
    auto c = std::make_shared<QMetaObject::Connection>();
    *c = connect(this, &TServiceTools::PostAnswered, this, [this, c](const QString& text) {
        disconnect(*c);
        line(text, ConsoleColor::Yellow);
        // Runs for any answer, including the empty one a failed request produces.
        emit ChainFinished(true);
    });
    // The connection is made before the call because an invalid address emits PostAnswered
    // synchronously inside it.
    PostHttpRequest(PublishUrl(server, record), RequestHeaders());
}

void TServiceTools::PostHttpRequest(const QUrl& url, const QStringList& headers)
{
    // Every path below emits BusyChanged(false) exactly once.
    emit BusyChanged(true);
    // Only absolute http or https addresses pass. An empty or schemeless server is rejected here
    // without touching the network.
    if (!url.isValid() || (url.scheme() != QStringLiteral("https") && url.scheme() != QStringLiteral("http"))) {
        emit BusyChanged(false);
        emit NoticeBox(QStringLiteral("PostHttpRequest ERROR: invalid address \"%1\"").arg(url.toString()), TDvMessageKind::Error);
        emit PostAnswered(QString());
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(kRequestTimeoutMs);
    for (const QString& h : headers) {
        const qsizetype colon = h.indexOf(QLatin1Char(':'));
        // Entries with no colon, or starting with one, are skipped.
        if (colon <= 0)
            continue;
        request.setRawHeader(h.left(colon).toLatin1(), h.mid(colon + 1).toUtf8());
    }
    // The body is empty; the data travels in the query string.
    QNetworkReply* reply = FNet->post(request, QByteArray());
    // Uses the reply as context, so the connection goes away with the reply.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxAnswerBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        emit BusyChanged(false);
        // A status code means the server did answer. Pages like 404 or 500 then still deliver
        // their text as the answer.
        const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        // Reported as a failure only when no status came back or the size guard aborted the
        // transfer.
        if (reply->error() != QNetworkReply::NoError && (!answered || reply->error() == QNetworkReply::OperationCanceledError)) {
            const QString why = reply->error() == QNetworkReply::OperationCanceledError
                                    ? QStringLiteral("the answer is longer than %1 bytes").arg(kMaxAnswerBytes)
                                    : reply->errorString();
            emit NoticeBox(QStringLiteral("PostHttpRequest ERROR: ") + why, TDvMessageKind::Error);
            emit PostAnswered(QString());
            return;
        }
        // Reads at most the size limit, so a reply that ends exactly at the limit is not cut.
        emit PostAnswered(QString::fromUtf8(reply->read(kMaxAnswerBytes)));
    });
}

void TServiceTools::EncrDecrTest(const QString& fwDir)
{
    const QString fw = fwDir.endsWith(QLatin1Char('/')) ? fwDir : fwDir + QLatin1Char('/');
    // Round trip: the result is written to user3.bin beside the original, so the two can be
    // compared.
    const QString error = EncrF(fw + QStringLiteral("user1.bin"), fw + QStringLiteral("user1.sbin"));
    if (!error.isEmpty()) {
        emit MessageBox(error, TDvMessageKind::Error);
        return;
    }
    const TDecrFResult r = DecrF(fw + QStringLiteral("user1.sbin"), fw + QStringLiteral("user3.bin"), {},
                                 [this](int quarter) { line(Sbin::ProgressLine(quarter), ConsoleColor::Grey); });
    if (!r.Ok)
        emit MessageBox(r.Error, TDvMessageKind::Error);
}

void TServiceTools::ZipSbinFiles(const QString& devFolder)
{
    const QString dev = devFolder.endsWith(QLatin1Char('/')) ? devFolder : devFolder + QLatin1Char('/');
    // "user?.sbin" matches exactly one character after "user", unlike the "user*.sbin" used by
    // PrepareSbinSet.
    StartZipThread(
        dev, dev + QStringLiteral("users_bin.zip"), QStringLiteral("user?.sbin"), this,
        [this](int current, int total) { emit ZipProgress(current, total); },
        [this](const TZipResult& zip) {
            // Success is silent; only an error is printed.
            if (!zip.Error.isEmpty())
                line(zip.Error, ConsoleColor::LightRed);
        });
}

void TServiceTools::GetUserVersion(const QString& devFolder)
{
    const QString dev = devFolder.endsWith(QLatin1Char('/')) ? devFolder : devFolder + QLatin1Char('/');
    // An empty version, including one from a missing file, gives the error box.
    const QString version = ReadFirmwareVersion(dev + QStringLiteral("user1.bin")).Version;
    if (!version.isEmpty())
        emit MessageBox(QStringLiteral("Version = ") + version, TDvMessageKind::Information);
    else
        emit MessageBox(QStringLiteral("Brak wersji"), TDvMessageKind::Error);
}
