/*
 * Downloads one URL into a target file with QNetworkAccessManager, streaming the body into a
 * QSaveFile that is committed only after a complete 2xx answer. Start checks the target and sends
 * the request; readyRead writes chunks out, and an idle timer aborts a silent transfer. onFinished
 * sorts the outcome into Done, NotFound, ConnectionError or Error. Every end goes through endWith,
 * which discards the reply and file before the report and emits Finished afterwards, unless a
 * handler has started again. The free functions compute and format transfer figures for a progress
 * display.
 */
#include "Downloader.h"
#include "AppVersion.h"
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <cmath>

TTransferStats ComputeTransferStats(qint64 received, qint64 total, qint64 elapsedMs)
{
    TTransferStats s;
    // A finished transfer reports zero seconds left even when no rate can be computed below.
    if (total > 0 && received >= total) {
        s.SecondsLeft = 0;
    }
    if (received <= 0 || elapsedMs <= 0)
        return s;
    // For example, 2,000,000 bytes in 4000 ms gives 500,000 B/s. With a total of 3,000,000, the
    // remaining 1,000,000 bytes give ceil(2.0) = 2 s.
    s.BytesPerSecond = double(received) * 1000.0 / double(elapsedMs);
    if (total > 0) {
        const qint64 remaining = qMax<qint64>(0, total - received);
        s.SecondsLeft = qint64(std::ceil(double(remaining) / s.BytesPerSecond));
    }
    return s;
}

QString FormatByteSize(qint64 bytes)
{
    if (bytes < 0)
        return {};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    const double kb = bytes / 1024.0;
    if (kb < 1024.0)
        return QStringLiteral("%1 KB").arg(QString::number(kb, 'f', 1));
    const double mb = kb / 1024.0;
    if (mb < 1024.0)
        return QStringLiteral("%1 MB").arg(QString::number(mb, 'f', 1));
    return QStringLiteral("%1 GB").arg(QString::number(mb / 1024.0, 'f', 2));
}

QString FormatDuration(qint64 seconds)
{
    if (seconds < 0)
        return QStringLiteral("--:--");
    // For example, 3723 s gives h=1, m=2, s=3, printed "1:02:03". Minutes are zero-padded only
    // when hours are shown.
    const qint64 h = seconds / 3600, m = (seconds / 60) % 60, s = seconds % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

namespace {

// Failures before any answer: the server was not reached or did not talk to us.
bool isConnectionFailure(QNetworkReply::NetworkError e)
{
    // Only these errors mean the server was never properly reached. Others, such as an abort
    // mid-body, go to the generic Error branch of onFinished, and only when the HTTP code is 0.
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return true;
    default:
        return false;
    }
}

// The same limit sets the reply's read buffer size and the size of each chunk read in
// writeAvailable.
constexpr qint64 ReadBufferBytes = 1024 * 1024;

}

TDownloader::TDownloader(QObject* parent) : QObject(parent) {}

TDownloader::TDownloader(const QUrl& url, const QString& targetFolder, const QString& targetFileName,
                         QObject* parent)
    : QObject(parent), FUrl(url), FTargetFolder(targetFolder), FTargetFileName(targetFileName)
{
}

TDownloader::~TDownloader()
{
    // Disconnecting first keeps the abort's finished signal from reaching an object that is being
    // destroyed.
    if (FReply) {
        QObject::disconnect(FReply, nullptr, this, nullptr);
        FReply->abort();
    }
    // FFile's destructor throws away an uncommitted temporary file.
}

QString TDownloader::TargetPath() const
{
    return QDir(FTargetFolder).filePath(FTargetFileName);
}

bool TDownloader::IsPlainFileName(const QString& fileName)
{
    // Backslash and NUL are rejected as well, so the name can neither reach outside the folder nor
    // be cut short.
    return !fileName.isEmpty() && fileName != QLatin1String(".") && fileName != QLatin1String("..")
        && !fileName.contains(QLatin1Char('/')) && !fileName.contains(QLatin1Char('\\'))
        && !fileName.contains(QChar(0));
}

bool TDownloader::Start()
{
    // A second Start while a reply exists is refused without emitting anything.
    if (FReply)
        return false;
    // Per-download state is reset here, so a reused downloader does not carry over a previous
    // time-out, error or file.
    FTimedOut = false;
    FAccepted = false;
    FLocalError.clear();
    FFile.reset();
    FWritten = 0;

    if (!IsPlainFileName(FTargetFileName) || FTargetFolder.isEmpty()) {
        const QString text = FTargetFolder.isEmpty()
            ? QStringLiteral("No target folder given for %1").arg(FUrl.toDisplayString())
            : QStringLiteral("Refused target file name \"%1\": it must be a plain file name")
                  .arg(FTargetFileName);
        // An Error handler may delete this object; the QPointer then keeps Finished from being
        // emitted on a dead object.
        QPointer<TDownloader> self(this);
        emit Error(BadTargetError, text);
        if (self)
            emit Finished();
        return false;
    }
    if (!QDir().mkpath(FTargetFolder)) {
        QPointer<TDownloader> self(this);
        emit Error(FileWriteError, QStringLiteral("Cannot create folder %1").arg(FTargetFolder));
        if (self)
            emit Finished();
        return false;
    }

    if (!FManager)
        FManager = new QNetworkAccessManager(this);
    QNetworkRequest request(FUrl);
    // Redirects are followed, except from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("VelmoWiFiTools/%1").arg(AppVersion::Full()));
    FReply = FManager->get(request);
    // Back-pressure: the reply holds at most this much before we write it out.
    FReply->setReadBufferSize(ReadBufferBytes);
    connect(FReply, &QNetworkReply::readyRead, this, &TDownloader::onReadyRead);
    connect(FReply, &QNetworkReply::finished, this, &TDownloader::onFinished);
    connect(FReply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        // Each progress report restarts the running idle timer, so the time-out measures silence,
        // not the total duration.
        if (FIdleTimer && FIdleTimer->isActive())
            FIdleTimer->start();
        // Only the file's own bytes count, not an error page's.
        const int code = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (code >= 200 && code < 300)
            emit Progress(received, total);
    });

    // The timer is created on the first timed download and reused afterwards. With FTimeoutMs 0 it
    // is not started at all.
    if (FTimeoutMs > 0) {
        if (!FIdleTimer) {
            FIdleTimer = new QTimer(this);
            FIdleTimer->setSingleShot(true);
            connect(FIdleTimer, &QTimer::timeout, this, &TDownloader::onIdleTimeout);
        }
        FIdleTimer->start(FTimeoutMs);
    }
    emit Started();
    return true;
}

void TDownloader::Cancel()
{
    if (!FReply)
        return;
    QObject::disconnect(FReply, nullptr, this, nullptr);
    FReply->abort();
    // Because the reply is disconnected before the abort, onFinished never runs for it, and
    // endWith reports Cancelled instead.
    endWith([this] { emit Cancelled(); });
}

void TDownloader::onIdleTimeout()
{
    if (!FReply)
        return;
    FTimedOut = true;
    // Unlike Cancel, this leaves the reply connected, so onFinished runs and sees FTimedOut.
    FReply->abort(); // finished() follows and reports the time-out
}

void TDownloader::onReadyRead()
{
    if (FIdleTimer && FIdleTimer->isActive())
        FIdleTimer->start();
    writeAvailable();
}

bool TDownloader::writeAvailable()
{
    // Once a local error is recorded, no further data is written.
    if (!FReply || !FLocalError.isEmpty())
        return false;
    const int code = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The status is read again on each call, and FAccepted records whether the body belongs in the
    // file.
    FAccepted = code >= 200 && code < 300;
    if (!FAccepted) {
        // The body of a non-2xx answer is drained so the limited read buffer does not stall the
        // reply.
        FReply->readAll(); // an error page or a redirect's body: not the file
        return true;
    }
    if (!FFile) {
        // The target is opened on the first accepted data, so an error answer never creates a
        // temporary file.
        FFile = std::make_unique<QSaveFile>(TargetPath());
        if (!FFile->open(QIODevice::WriteOnly)) {
            failLocal(QStringLiteral("Cannot write %1: %2").arg(TargetPath(), FFile->errorString()));
            return false;
        }
    }
    while (FReply->bytesAvailable() > 0) {
        // Reads up to one buffer at a time until the reply is empty. A short write records a local
        // error and aborts the reply.
        const QByteArray chunk = FReply->read(ReadBufferBytes);
        if (chunk.isEmpty())
            break;
        if (FFile->write(chunk) != chunk.size()) {
            failLocal(QStringLiteral("Cannot write %1: %2").arg(TargetPath(), FFile->errorString()));
            return false;
        }
        FWritten += chunk.size();
    }
    return true;
}

QString TDownloader::truncationText() const
{
    // The network layer does not always notice a connection that ends before Content-Length
    // bytes; a short file must never be taken for a complete one. With a compressed transfer
    // the header counts the compressed bytes, so nothing can be compared.
    const QByteArray encoding = FReply->rawHeader("Content-Encoding").trimmed().toLower();
    const QVariant length = FReply->header(QNetworkRequest::ContentLengthHeader);
    // Without a Content-Length, or with an encoding other than identity, nothing is compared and
    // the text stays empty.
    if (!length.isValid() || !(encoding.isEmpty() || encoding == "identity"))
        return {};
    const qint64 expected = length.toLongLong();
    // For example, a Content-Length of 5000 with 4096 bytes written gives "Connection closed after
    // 4096 of 5000 bytes from …".
    if (expected == FWritten)
        return {};
    return QStringLiteral("Connection closed after %1 of %2 bytes from %3")
        .arg(FWritten)
        .arg(expected)
        .arg(FReply->url().toDisplayString());
}

void TDownloader::failLocal(const QString& text)
{
    FLocalError = text;
    // The abort happens only while the reply runs. When this is called from onFinished, the reply
    // has already ended, and onFinished itself goes on to see FLocalError.
    if (FReply && FReply->isRunning())
        FReply->abort(); // finished() follows and reports FLocalError
}

void TDownloader::onFinished()
{
    if (!FReply)
        return;
    if (FIdleTimer)
        FIdleTimer->stop();

    const QNetworkReply::NetworkError error = FReply->error();
    const int code = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = FReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QString url = FReply->url().toDisplayString();

    // The success path needs four things: no local error, no time-out, no network error, and a 2xx
    // status.
    if (FLocalError.isEmpty() && !FTimedOut && error == QNetworkReply::NoError && code >= 200 && code < 300) {
        // This writes out any remaining bytes. If writing succeeded but no file exists yet, the
        // body was empty.
        if (writeAvailable() && !FFile) {
            // An empty body: the file is still made, empty.
            FFile = std::make_unique<QSaveFile>(TargetPath());
            if (!FFile->open(QIODevice::WriteOnly))
                FLocalError = QStringLiteral("Cannot write %1: %2").arg(TargetPath(), FFile->errorString());
        }
        // A truncated body is reported as RemoteHostClosedError, and the temporary file is dropped
        // in endWith rather than committed.
        const QString truncated = FLocalError.isEmpty() ? truncationText() : QString();
        if (!truncated.isEmpty()) {
            endWith([this, truncated] { emit Error(QNetworkReply::RemoteHostClosedError, truncated); });
            return;
        }
        if (FLocalError.isEmpty()) {
            // Commit moves the finished temporary file onto the target name. A failed commit
            // becomes a FileWriteError.
            if (FFile->commit()) {
                FFile.reset();
                const QString path = TargetPath();
                endWith([this, path] { emit Done(path); });
                return;
            }
            FLocalError = QStringLiteral("Cannot complete %1: %2").arg(TargetPath(), FFile->errorString());
        }
    }

    // The branches are checked in a fixed order: local write errors, then the time-out, then the
    // HTTP status, then connection failures, and anything else last.
    if (!FLocalError.isEmpty()) {
        const QString text = FLocalError;
        endWith([this, text] { emit Error(FileWriteError, text); });
    } else if (FTimedOut) {
        const QString text = QStringLiteral("No data from %1 for %2 s")
                                 .arg(url, QString::number(FTimeoutMs / 1000.0, 'g', 3));
        // A time-out with status 0 means no answer header ever arrived, so it counts as a
        // connection failure.
        if (code == 0)
            endWith([this, text] { emit ConnectionError(text); });
        else
            endWith([this, text] { emit Error(QNetworkReply::TimeoutError, text); });
    } else if (code == 404) {
        endWith([this, url] { emit NotFound(url); });
    } else if (code >= 400) {
        const QString text = QStringLiteral("HTTP %1%2: %3")
                                 .arg(code)
                                 .arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + reason, url);
        endWith([this, code, text] { emit Error(code, text); });
    } else if (code == 0 && isConnectionFailure(error)) {
        const QString text = FReply->errorString();
        endWith([this, text] { emit ConnectionError(text); });
    } else {
        // Broken off mid-body, too many redirects, an answer that is not a file, ...
        const int errorCode = error != QNetworkReply::NoError ? int(error) : code;
        const QString text = error != QNetworkReply::NoError
            ? FReply->errorString()
            : QStringLiteral("Unexpected answer HTTP %1 from %2").arg(code).arg(url);
        endWith([this, errorCode, text] { emit Error(errorCode, text); });
    }
}

void TDownloader::discardReply()
{
    if (FIdleTimer)
        FIdleTimer->stop();
    if (FFile) {
        // cancelWriting followed by reset removes the temporary file without touching the target.
        FFile->cancelWriting();
        FFile.reset(); // removes the temporary file; the target keeps its old content
    }
    if (FReply) {
        QObject::disconnect(FReply, nullptr, this, nullptr);
        // deleteLater is needed because this can run inside the reply's own finished signal.
        FReply->deleteLater();
        FReply = nullptr;
    }
}

void TDownloader::endWith(std::function<void()> report)
{
    discardReply();
    // A handler may delete this object, or start the next download: then this end is not the
    // end of the downloader's work and Finished waits for the new one.
    QPointer<TDownloader> self(this);
    report();
    // An FReply that is still null means no handler started a new download. Otherwise, Finished is
    // left to that new download's end.
    if (self && !FReply)
        emit Finished();
}
