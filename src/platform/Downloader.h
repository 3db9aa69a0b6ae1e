#pragma once
// Background download of one file from a URL to a folder and file name (driver archives, the
// flasher runtime, firmware catalogue files). The file appears under its name only when it is
// complete: data streams into a QSaveFile, so a failed or cancelled download leaves an older
// complete file untouched and never a partial one.
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;
class QTimer;

// Transfer rate and time left for a progress display.
struct TTransferStats {
    double BytesPerSecond = 0; // 0 while nothing can be said yet
    qint64 SecondsLeft = -1;   // -1 when unknown (no total, no rate yet)
};
// Average rate since the start; received and total in bytes (total <= 0: unknown).
TTransferStats ComputeTransferStats(qint64 received, qint64 total, qint64 elapsedMs);
// "512 B", "1.5 KB", "12.3 MB", "1.20 GB" (units of 1024); empty text for a negative size.
QString FormatByteSize(qint64 bytes);
// "0:07", "12:05", "1:02:03"; "--:--" for a negative count.
QString FormatDuration(qint64 seconds);

class TDownloader : public QObject
{
    Q_OBJECT
public:
    // Error codes for failures that happen on this side rather than on the wire.
    enum : int {
        BadTargetError = -1, // file name or folder refused
        FileWriteError = -2, // target file could not be created, written or completed
    };

    explicit TDownloader(QObject* parent = nullptr);
    TDownloader(const QUrl& url, const QString& targetFolder, const QString& targetFileName,
                QObject* parent = nullptr);
    ~TDownloader() override;

    void SetUrl(const QUrl& url) { FUrl = url; }
    QUrl Url() const { return FUrl; }
    void SetTargetFolder(const QString& folder) { FTargetFolder = folder; }
    QString TargetFolder() const { return FTargetFolder; }
    // A plain file name: no folder separator, not "." or "..".
    void SetTargetFileName(const QString& fileName) { FTargetFileName = fileName; }
    QString TargetFileName() const { return FTargetFileName; }
    QString TargetPath() const;
    // No time-out unless set: > 0 ends the download when no data arrives for that long.
    void SetTimeoutMs(int ms) { FTimeoutMs = ms; }
    int TimeoutMs() const { return FTimeoutMs; }

    bool IsRunning() const { return FReply != nullptr; }
    // Starts the download in the background. Returns false when a download is already running
    // (nothing emitted) or when the target is refused (Error and Finished emitted).
    bool Start();
    // Stops a running download: the target stays as it was, Cancelled and Finished follow.
    void Cancel();

    // True when the name can be used as a file name inside the target folder.
    static bool IsPlainFileName(const QString& fileName);

signals:
    void Started();
    void Progress(qint64 received, qint64 total); // total -1 when the server did not say
    void Done(const QString& filePath);
    // HTTP status (>= 400 other than 404), a QNetworkReply error code, or one of the codes above.
    void Error(int code, const QString& text);
    // The server could not be reached or did not answer (refused, unknown host, time-out).
    void ConnectionError(const QString& text);
    void NotFound(const QString& url);
    void Cancelled();
    // After every end (Done, Error, ConnectionError, NotFound or Cancelled), unless a handler of
    // that end has already started the next download.
    void Finished();

private:
    void onMetaDataChanged();
    void onReadyRead();
    void onFinished();
    void onIdleTimeout();
    bool writeAvailable();
    QString truncationText() const;
    void failLocal(const QString& text);
    void endWith(std::function<void()> report);
    void discardReply();

    QUrl FUrl;
    QString FTargetFolder;
    QString FTargetFileName;
    int FTimeoutMs = 0;
    QNetworkAccessManager* FManager = nullptr;
    QNetworkReply* FReply = nullptr;
    std::unique_ptr<QSaveFile> FFile;
    QTimer* FIdleTimer = nullptr;
    bool FTimedOut = false;
    bool FAccepted = false; // the answer is a 2xx whose body goes to the file
    QString FLocalError;     // set when writing failed and the reply was aborted for it
    qint64 FWritten = 0;
};
