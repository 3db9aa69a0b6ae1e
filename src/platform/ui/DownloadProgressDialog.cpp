/*
 * Runs a progress window bound to one TDownloader. Started resets the counters, fills in file,
 * source and target, starts a half-second refresh timer and shows the dialog. Progress stores the
 * received and total bytes and moves the bar, and Finished stops the timer and hides the dialog.
 * Refresh works out rate, time left and elapsed time from the stored counts and the clock through
 * ComputeTransferStats. The dialog is deleted when its downloader is destroyed.
 */
#include "DownloadProgressDialog.h"
#include "Downloader.h"
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QLabel* valueLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Text in the value labels can be selected with the mouse, so a path or an address can be
    // copied.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

qint64 monotonicMs()
{
    // One timer is shared by every dialog and started on the first call; all values count
    // milliseconds from that moment.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

}

TDownloadProgressDialog* TDownloadProgressDialog::Attach(TDownloader* downloader, QWidget* parent)
{
    // Nothing is shown yet; the dialog appears on the downloader's next Started.
    return new TDownloadProgressDialog(downloader, parent);
}

TDownloadProgressDialog::TDownloadProgressDialog(TDownloader* downloader, QWidget* parent)
    : QDialog(parent), FDownloader(downloader), FClock(monotonicMs)
{
    setObjectName(QStringLiteral("DownloadProgressDialog"));
    setWindowTitle(QStringLiteral("Downloading"));
    setModal(false);
    setMinimumWidth(460);

    lbFile = valueLabel(QStringLiteral("lbFile"), this);
    lbSize = valueLabel(QStringLiteral("lbSize"), this);
    lbSource = valueLabel(QStringLiteral("lbSource"), this);
    lbSource->setWordWrap(true);
    lbTarget = valueLabel(QStringLiteral("lbTarget"), this);
    lbTarget->setWordWrap(true);
    lbRate = valueLabel(QStringLiteral("lbRate"), this);
    lbTimeLeft = valueLabel(QStringLiteral("lbTimeLeft"), this);
    lbElapsed = valueLabel(QStringLiteral("lbElapsed"), this);
    pbDownload = new QProgressBar(this);
    pbDownload->setObjectName(QStringLiteral("pbDownload"));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("File:"), lbFile);
    form->addRow(QStringLiteral("Size:"), lbSize);
    form->addRow(QStringLiteral("From:"), lbSource);
    form->addRow(QStringLiteral("To:"), lbTarget);
    form->addRow(pbDownload);
    form->addRow(QStringLiteral("Transfer rate:"), lbRate);
    form->addRow(QStringLiteral("Time left:"), lbTimeLeft);
    form->addRow(QStringLiteral("Time elapsed:"), lbElapsed);

    auto* buttons = new QDialogButtonBox(this);
    btnCancel = buttons->addButton(QDialogButtonBox::Cancel);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    connect(btnCancel, &QPushButton::clicked, this, &TDownloadProgressDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setInterval(500);
    connect(FRefreshTimer, &QTimer::timeout, this, &TDownloadProgressDialog::Refresh);

    // With a null downloader the dialog never shows by itself, and reject() just closes it.
    if (downloader) {
        connect(downloader, &TDownloader::Started, this, &TDownloadProgressDialog::onStarted);
        connect(downloader, &TDownloader::Progress, this, &TDownloadProgressDialog::onProgress);
        connect(downloader, &TDownloader::Finished, this, &TDownloadProgressDialog::onFinished);
        // The dialog goes away together with its downloader, so it never outlives the object it
        // reports on.
        connect(downloader, &QObject::destroyed, this, &QObject::deleteLater);
    }
}

void TDownloadProgressDialog::SetClock(Clock clock)
{
    // An empty clock restores the default instead of storing a std::function that would throw when
    // called.
    FClock = clock ? std::move(clock) : Clock(monotonicMs);
}

void TDownloadProgressDialog::onStarted()
{
    FStartMs = FClock();
    FReceived = 0;
    // -1 until Progress reports a total, so the size reads as unknown in the meantime.
    FTotal = -1;
    lbFile->setText(FDownloader->TargetFileName());
    lbSource->setText(FDownloader->Url().toDisplayString());
    lbTarget->setText(FDownloader->TargetFolder());
    pbDownload->setRange(0, 0); // busy until the size is known
    pbDownload->setValue(0);
    // Refresh runs before show, so the labels are filled when the dialog appears.
    Refresh();
    FRefreshTimer->start();
    show();
    raise();
}

void TDownloadProgressDialog::onProgress(qint64 received, qint64 total)
{
    FReceived = received;
    FTotal = total;
    // With an unknown total (0 or less) the bar stays busy, and only the counts are stored.
    if (total > 0) {
        // Per mille, so files beyond 2 GiB fit the bar's int range.
        pbDownload->setRange(0, 1000);
        // For example, 1572864 bytes of 3145728 gives 500; qBound holds the bar at 1000 if
        // received ever passes total.
        pbDownload->setValue(int(qBound(qint64(0), received * 1000 / total, qint64(1000))));
    }
    Refresh();
}

void TDownloadProgressDialog::Refresh()
{
    // Clamped at 0, so a clock reading earlier than the start never shows negative time.
    const qint64 elapsedMs = qMax<qint64>(0, FClock() - FStartMs);
    const TTransferStats stats = ComputeTransferStats(FReceived, FTotal, elapsedMs);
    lbSize->setText(FTotal > 0 ? QStringLiteral("%1 of %2").arg(FormatByteSize(FReceived), FormatByteSize(FTotal))
                               : QStringLiteral("%1 of unknown size").arg(FormatByteSize(FReceived)));
    // A rate of 0 or less reads "-" instead of a zero rate.
    lbRate->setText(stats.BytesPerSecond > 0
                        ? QStringLiteral("%1/s").arg(FormatByteSize(qint64(stats.BytesPerSecond)))
                        : QStringLiteral("-"));
    lbTimeLeft->setText(FormatDuration(stats.SecondsLeft));
    // Elapsed seconds are truncated: 1999 ms passes as 1 second.
    lbElapsed->setText(FormatDuration(elapsedMs / 1000));
}

void TDownloadProgressDialog::onFinished()
{
    // The timer stops first, so no Refresh runs on the hidden dialog.
    FRefreshTimer->stop();
    QDialog::done(QDialog::Accepted); // hides; the dialog serves the downloader's next start too
}

void TDownloadProgressDialog::reject()
{
    // With no downloader, or with none running, Cancel just closes the dialog like any QDialog
    // reject.
    if (FDownloader && FDownloader->IsRunning())
        FDownloader->Cancel(); // Finished follows and hides the dialog
    else
        QDialog::reject();
}
