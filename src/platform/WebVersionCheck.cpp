/*
 * Fetches the update-information file and judges it. ParseUpdateInformation checks an INI-like
 * text and takes the version and the page from the program's own section. TWebVersionCheck::Start
 * makes an object that deletes itself; its begin() sends one GET with a size guard and a
 * single-shot timer. The reply's finished signal, which may follow an abort by the timer, by the
 * size guard or by the receiver's destruction, leads to onFinished, which turns the status and
 * body into a TWebCheckResult. finish() runs once, guarded by FDone, and posts TWebCheckDoneEvent
 * only while the receiver exists.
 */
#include "WebVersionCheck.h"
#include "AppVersion.h"
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

namespace {

// Matched against section headers without regard to case; every other section in the file is
// skipped.
const QString SectionName = QStringLiteral("VelmoWiFiEspTools");

bool isVersionText(const QString& text)
{
    // One to four dotted numbers, each short enough never to overflow a comparison.
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    return re.match(text).hasMatch();
}

bool isWebPage(const QString& text)
{
    // StrictMode marks a malformed address as invalid instead of correcting it; a scheme other
    // than http or https, or an empty host, is refused as well.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QString unquoted(const QString& value)
{
    // Strips one pair of surrounding double quotes and the spaces just inside them: "\" 1.0 \""
    // gives "1.0". A lone quote has size 1 and stays as it is.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2).trimmed();
    return value;
}

}

std::optional<TUpdateInformation> ParseUpdateInformation(const QByteArray& data, QString* error)
{
    // Every failure goes through this lambda, so the result stays empty and the reason reaches
    // *error only when a pointer was given.
    auto fail = [error](const QString& why) -> std::optional<TUpdateInformation> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    // Checked before any copy or decoding; with the limit of 64 * 1024 the message reads "larger
    // than 64 KiB".
    if (data.size() > MaxUpdateInformationBytes)
        return fail(QStringLiteral("larger than %1 KiB").arg(MaxUpdateInformationBytes / 1024));
    QByteArray bytes = data;
    // A leading UTF-8 byte order mark is dropped, so the first line parses like any other.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    // A zero byte is valid UTF-8, so binary content is caught by this check and not by the
    // decoder.
    if (bytes.contains('\0'))
        return fail(QStringLiteral("not a text file"));
    // Decodes the whole buffer in one call; any invalid sequence sets hasError.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return fail(QStringLiteral("not UTF-8 text"));

    TUpdateInformation info;
    bool inSection = false, sawSection = false, sawVersion = false, sawPage = false;
    // Splits on LF only; a CRLF line keeps its CR until it is trimmed below.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed(); // also drops the CR of CRLF
        // Numbers count from 1 and include blank and comment lines, so they match the line numbers
        // an editor shows.
        const QString where = QStringLiteral("line %1: ").arg(i + 1);
        // Lines that start with ';' or '#' are comments.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // A header without its closing ']' fails the whole file, even outside our section.
            if (!line.endsWith(QLatin1Char(']')))
                return fail(where + QStringLiteral("broken section header"));
            const QString name = line.mid(1, line.size() - 2).trimmed();
            // Every header switches inSection, so a later section of another program ends ours; a
            // second header for our section is refused, not merged.
            inSection = name.compare(SectionName, Qt::CaseInsensitive) == 0;
            if (inSection) {
                if (sawSection)
                    return fail(where + QStringLiteral("section [%1] given twice").arg(SectionName));
                sawSection = true;
            }
            continue;
        }
        // The first '=' splits the key from the value, so the value may itself contain '=', as a
        // URL with a query does.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // This check and the empty-key check come before the section test, so such a line fails
        // anywhere in the file.
        if (eq < 0)
            return fail(where + QStringLiteral("expected key=value"));
        const QString key = line.left(eq).trimmed().toLower();
        const QString value = unquoted(line.mid(eq + 1).trimmed());
        if (key.isEmpty())
            return fail(where + QStringLiteral("key missing before '='"));
        if (!inSection)
            continue; // other programs' sections and keys before any section are not ours
        if (key == QLatin1String("version")) {
            if (sawVersion)
                return fail(where + QStringLiteral("version given twice"));
            if (!isVersionText(value))
                return fail(where + QStringLiteral("\"%1\" is not a version number").arg(value));
            sawVersion = true;
            info.Version = value;
        } else if (key == QLatin1String("page")) {
            if (sawPage)
                return fail(where + QStringLiteral("page given twice"));
            // An empty page is accepted and leaves DownloadPage empty; a page that is given must
            // pass isWebPage.
            if (!value.isEmpty() && !isWebPage(value))
                return fail(where + QStringLiteral("page \"%1\" is not an http(s) address").arg(value));
            sawPage = true;
            info.DownloadPage = value;
        }
        // Other keys are left for later versions of the file.
    }
    // A missing section is reported before a missing version.
    if (!sawSection)
        return fail(QStringLiteral("no [%1] section").arg(SectionName));
    if (!sawVersion)
        return fail(QStringLiteral("no version in [%1]").arg(SectionName));
    return info;
}

QEvent::Type TWebCheckDoneEvent::EventType()
{
    // A function-local static is initialized on the first call only, so every event of this kind
    // shares one registered type number.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TWebCheckDoneEvent::TWebCheckDoneEvent(TWebCheckResult r)
    : QEvent(EventType()), Result(std::move(r))
{
}

TWebVersionCheck* TWebVersionCheck::Start(const QUrl& infoUrl, const QString& ownVersion,
                                          QObject* receiver, int timeoutMs)
{
    // With no receiver nobody could get the result, so no object is made. Otherwise the caller
    // does not own the returned object; it deletes itself in finish().
    if (!receiver)
        return nullptr;
    auto* check = new TWebVersionCheck(infoUrl, ownVersion, receiver, timeoutMs);
    check->begin();
    return check;
}

TWebVersionCheck::TWebVersionCheck(const QUrl& infoUrl, const QString& ownVersion, QObject* receiver,
                                   int timeoutMs)
    : FUrl(infoUrl), FOwnVersion(ownVersion), FReceiver(receiver), FTimeoutMs(timeoutMs)
{
}

void TWebVersionCheck::begin()
{
    // Stop early when the window goes away; QPointer still guards the post if the signal comes late.
    connect(FReceiver.data(), &QObject::destroyed, this, &TWebVersionCheck::onReceiverDestroyed);

    // An unusable address still ends through finish(), so the receiver gets its one event, here an
    // error, just as it would for a network failure.
    if (!FUrl.isValid() || FUrl.isRelative()) {
        TWebCheckResult r;
        r.ErrorText = QStringLiteral("The update server address \"%1\" is not valid").arg(FUrl.toString());
        finish(r);
        return;
    }

    // The manager and the timer are children of this object and are deleted with it at
    // deleteLater.
    FManager = new QNetworkAccessManager(this);
    QNetworkRequest request(FUrl);
    // Follows redirects, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("VelmoWiFiTools/%1").arg(FOwnVersion));
    FReply = FManager->get(request);
    connect(FReply, &QNetworkReply::finished, this, &TWebVersionCheck::onFinished);
    // A file far beyond what the format needs is not read to its end.
    connect(FReply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // Aborts when either the running count or the announced total passes the limit. The
        // empty-reason test keeps the first reason, such as a time-out, and isRunning avoids
        // aborting a reply that has already finished.
        if ((received > MaxUpdateInformationBytes || total > MaxUpdateInformationBytes)
            && FAbortReason.isEmpty() && FReply->isRunning()) {
            FAbortReason = QStringLiteral("The update information is larger than %1 KiB")
                               .arg(MaxUpdateInformationBytes / 1024);
            FReply->abort();
        }
    });

    FTimer = new QTimer(this);
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, &TWebVersionCheck::onTimeout);
    // A negative time-out is clamped to 0, which fires on the next pass of the event loop.
    FTimer->start(qMax(0, FTimeoutMs));
}

void TWebVersionCheck::onTimeout()
{
    // Ignored once the check has ended.
    if (FDone || !FReply)
        return;
    FAbortReason = QStringLiteral("The update server did not answer within %1 s")
                       .arg(QString::number(FTimeoutMs / 1000.0, 'g', 3));
    FReply->abort();
}

void TWebVersionCheck::onReceiverDestroyed()
{
    if (FDone)
        return;
    // Cleared before anything ends the check, so finish() posts nothing.
    FReceiver.clear();
    if (FReply && FReply->isRunning())
        FReply->abort(); // finished() follows at once and ends the check without a post
    else
        finish({});
}

void TWebVersionCheck::onFinished()
{
    TWebCheckResult r;
    const QVariant status = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply that got no response has no status attribute; code then stays 0, which the branches
    // below treat as an unreachable server.
    const int code = status.isValid() ? status.toInt() : 0;
    const QString reason = FReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();

    // The order of the branches matters. Our own abort reason comes before the error the abort
    // caused; then an HTTP status of 300 or above; then a network error with no status; then any
    // other error; only then is the body parsed.
    if (!FAbortReason.isEmpty()) {
        r.ErrorText = FAbortReason;
    } else if (code >= 300) {
        // For example, a 404 with reason "Not Found" gives "The update server answered HTTP 404
        // (Not Found) for" followed by the URL.
        r.ErrorText = QStringLiteral("The update server answered HTTP %1%2 for %3")
                          .arg(code)
                          .arg(reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason))
                          .arg(FReply->url().toDisplayString());
    } else if (FReply->error() != QNetworkReply::NoError && code == 0) {
        r.ErrorText = QStringLiteral("Cannot reach the update server: %1").arg(FReply->errorString());
    } else if (FReply->error() != QNetworkReply::NoError) {
        r.ErrorText = QStringLiteral("The update information could not be read: %1").arg(FReply->errorString());
    } else {
        const QByteArray data = FReply->readAll();
        // A connection that ends early is not always reported as an error; a cut-off file could
        // still parse ("1.0.0.12" cut to "1.0.0.1"), so its length is checked against the header.
        const QVariant length = FReply->header(QNetworkRequest::ContentLengthHeader);
        const QByteArray encoding = FReply->rawHeader("Content-Encoding").trimmed().toLower();
        // Content-Length can be compared to the bytes read only for a body with no content
        // encoding; with compression the header counts the encoded bytes.
        const bool plain = encoding.isEmpty() || encoding == "identity";
        const bool cutOff = plain && length.isValid() && length.toLongLong() != data.size();
        QString why;
        // A cut-off body is not parsed at all, so why stays empty on that path.
        const auto info = cutOff ? std::nullopt : ParseUpdateInformation(data, &why);
        if (cutOff) {
            r.ErrorText = QStringLiteral("The update information arrived incomplete (%1 of %2 bytes)")
                              .arg(data.size())
                              .arg(length.toLongLong());
        } else if (!info) {
            r.ErrorText = QStringLiteral("The update information is malformed: %1").arg(why);
        } else {
            r.UpdateVersionText = info->Version;
            r.DownloadPage = info->DownloadPage;
            // Only a positive result from AppVersion::Compare sets UpdateAvailable; an equal or
            // older version still fills UpdateVersionText.
            r.UpdateAvailable = AppVersion::Compare(info->Version, FOwnVersion) > 0;
        }
    }
    finish(r);
}

void TWebVersionCheck::finish(const TWebCheckResult& result)
{
    // FDone lets finish() run only once, even when finished(), the timer and the receiver's
    // destruction all try to end the check.
    if (FDone)
        return;
    FDone = true;
    if (FTimer)
        FTimer->stop();
    // FReceiver is a QPointer, so nothing is posted to a receiver destroyed in the meantime; Qt's
    // event queue takes ownership of the posted event.
    if (FReceiver)
        QCoreApplication::postEvent(FReceiver.data(), new TWebCheckDoneEvent(result));
    // deleteLater and not delete, because finish() is usually reached from a slot of this object
    // while the reply is still emitting.
    deleteLater();
}
