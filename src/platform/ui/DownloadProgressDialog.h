#pragma once
// The progress window of a download ("Downloading"): file, size, source, target, a bar, rate, time
// left and elapsed time, and Cancel. It shows itself when its downloader starts and hides when the
// download ends, whatever the ending.
#include <QDialog>
#include <QPointer>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TDownloader;

class TDownloadProgressDialog : public QDialog
{
    Q_OBJECT
public:
    // Creates the dialog for the downloader (owned by parent, gone with the downloader).
    static TDownloadProgressDialog* Attach(TDownloader* downloader, QWidget* parent);

    TDownloadProgressDialog(TDownloader* downloader, QWidget* parent = nullptr);

    // Milliseconds from any fixed point; tests drive it instead of waiting.
    using Clock = std::function<qint64()>;
    void SetClock(Clock clock);
    // Brings rate, time left and elapsed time up to date (the dialog does it twice a second).
    void Refresh();

    // Esc, the window's close button and Cancel all cancel a running download.
    void reject() override;

private:
    void onStarted();
    void onProgress(qint64 received, qint64 total);
    void onFinished();

    QPointer<TDownloader> FDownloader;
    Clock FClock;
    qint64 FStartMs = 0;
    qint64 FReceived = 0;
    qint64 FTotal = -1;
    QLabel* lbFile = nullptr;
    QLabel* lbSize = nullptr;
    QLabel* lbSource = nullptr;
    QLabel* lbTarget = nullptr;
    QProgressBar* pbDownload = nullptr;
    QLabel* lbRate = nullptr;
    QLabel* lbTimeLeft = nullptr;
    QLabel* lbElapsed = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer* FRefreshTimer = nullptr;
};
