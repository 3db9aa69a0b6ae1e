#pragma once
// The start-up check for a newer program version: one GET of the update-information file on the
// maker's update server (format in docs/update-information.md), a version comparison, and one
// posted event (the main window's WM_WEB_CHECK_DONE) with the result.
#include <QByteArray>
#include <QEvent>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

struct TWebCheckResult {
    bool UpdateAvailable = false;
    QString UpdateVersionText; // the version the server offers; empty when the check failed
    QString DownloadPage;      // page to open for the new version; may be empty
    QString ErrorText;         // what failed; empty when the check worked
};
Q_DECLARE_METATYPE(TWebCheckResult)

// Contents of the update-information file.
struct TUpdateInformation {
    QString Version;      // dotted numbers, "1.0.0.2"
    QString DownloadPage; // absolute http(s) URL or empty
};

// Largest update-information file accepted; anything bigger is not ours.
constexpr qint64 MaxUpdateInformationBytes = 64 * 1024;

// Parses the update-information file. Returns nothing when the text is not a valid file; then
// *error (when given) says why, with the line number where it helps.
std::optional<TUpdateInformation> ParseUpdateInformation(const QByteArray& data, QString* error = nullptr);

// Posted to the receiver when the check ends: the main window's WM_WEB_CHECK_DONE.
class TWebCheckDoneEvent : public QEvent
{
public:
    // Registered once per process.
    static QEvent::Type EventType();
    explicit TWebCheckDoneEvent(TWebCheckResult r);
    TWebCheckResult Result;
};

class TWebVersionCheck : public QObject
{
    Q_OBJECT
public:
    // Starts the check and returns at once; the object frees itself after posting its event.
    // Exactly one TWebCheckDoneEvent reaches the receiver, unless the receiver is destroyed first
    // (then the check stops and nothing is posted). ownVersion is "a.b.c.d".
    static TWebVersionCheck* Start(const QUrl& infoUrl, const QString& ownVersion, QObject* receiver,
                                   int timeoutMs = 15000);

private:
    TWebVersionCheck(const QUrl& infoUrl, const QString& ownVersion, QObject* receiver, int timeoutMs);
    void begin();
    void onFinished();
    void onTimeout();
    void onReceiverDestroyed();
    void finish(const TWebCheckResult& result);

    QUrl FUrl;
    QString FOwnVersion;
    QPointer<QObject> FReceiver;
    int FTimeoutMs;
    QNetworkAccessManager* FManager = nullptr;
    QNetworkReply* FReply = nullptr;
    QTimer* FTimer = nullptr;
    QString FAbortReason; // why we aborted the reply ourselves (time-out, too large)
    bool FDone = false;
};
