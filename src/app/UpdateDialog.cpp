/*
 * A dialog that tells whether a newer program version exists and can open its download page. Open
 * either shows a result already known or starts a web check and leaves the buttons off. The
 * check's answer comes back as a TWebCheckDoneEvent in customEvent. showResult then sets the state
 * label, keeps the download page for openDownloadPage and turns the buttons back on. FChecking
 * keeps a second check from starting while one is still open.
 */
#include "UpdateDialog.h"
#include "AppVersion.h"
#include "WebVersionCheck.h"

#include "DesktopServices.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Every widget is parented to the dialog, so Qt deletes them with it. The object names let the
// state label and the two action buttons be found by name.
TUpdateDialog::TUpdateDialog(const QUrl& infoUrl, QWidget* parent)
    : QDialog(parent)
    , FInfoUrl(infoUrl)
{
    setWindowTitle(QStringLiteral("VELMO WIFI ESP TOOLS"));
    setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    // The installed version is read once here and never refreshed while the dialog lives.
    auto* current = new QLabel(QStringLiteral("Installed: ") + AppVersion::VersionText(), this);
    FState = new QLabel(this);
    FState->setObjectName(QStringLiteral("lbUpdateState"));
    FState->setWordWrap(true);
    layout->addWidget(current);
    layout->addWidget(FState);
    auto* buttons = new QHBoxLayout;
    FDownload = new QPushButton(QStringLiteral("Open download page"), this);
    FDownload->setObjectName(QStringLiteral("btnOpenDownloadPage"));
    FCheck = new QPushButton(QStringLiteral("Check again"), this);
    FCheck->setObjectName(QStringLiteral("btnCheckAgain"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    buttons->addWidget(FDownload);
    buttons->addWidget(FCheck);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(FDownload, &QPushButton::clicked, this, &TUpdateDialog::openDownloadPage);
    // Passing "no update known" means every click asks the server again, unless a check is still
    // running.
    connect(FCheck, &QPushButton::clicked, this, [this] { Open(false, QString(), QString()); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

// The window is shown and brought to the front before anything is decided, so calling Open on a
// dialog that is already open only raises it.
void TUpdateDialog::Open(bool updateAvailable, const QString& versionText, const QString& downloadPage)
{
    show();
    raise();
    activateWindow();
    // A newer version found earlier is shown at once, without asking the server.
    if (updateAvailable) {
        showResult(true, versionText, downloadPage, QString());
        return;
    }
    // A check is already running: its answer will fill the label, so the call only raises the
    // window.
    if (FChecking)
        return;
    FChecking = true;
    // Both buttons stay off until showResult, which always turns Check again back on.
    FDownload->setEnabled(false);
    FCheck->setEnabled(false);
    FState->setText(QStringLiteral("Checking for a newer version ..."));
    TWebVersionCheck::Start(FInfoUrl, AppVersion::Full(), this);
}

void TUpdateDialog::customEvent(QEvent* e)
{
    // Any other custom event goes to QDialog, so only the version check's event is handled here.
    if (e->type() != TWebCheckDoneEvent::EventType()) {
        QDialog::customEvent(e);
        return;
    }
    // The flag is cleared before the result is shown, so Check again can start a new check right
    // away.
    FChecking = false;
    const TWebCheckResult& r = static_cast<TWebCheckDoneEvent*>(e)->Result;
    showResult(r.UpdateAvailable, r.UpdateVersionText, r.DownloadPage, r.ErrorText);
}

// There are three outcomes. A newer version enables Download only when its page is known. An
// error, or an empty version text, reports the server as unreachable. Anything else means the
// program is current.
void TUpdateDialog::showResult(bool updateAvailable, const QString& versionText, const QString& downloadPage,
                               const QString& error)
{
    // The page is stored in every case, but only the newer-version branch can enable the button
    // that uses it.
    FPage = downloadPage;
    FCheck->setEnabled(true);
    if (updateAvailable) {
        FState->setText(QStringLiteral("A newer version is available: ver.") + versionText);
        FDownload->setEnabled(!FPage.isEmpty());
    } else if (!error.isEmpty() || versionText.isEmpty()) {
        FState->setText(QStringLiteral("The update server could not be asked: ") + error);
        FDownload->setEnabled(false);
    } else {
        FState->setText(QStringLiteral("This is the current version."));
        FDownload->setEnabled(false);
    }
}

void TUpdateDialog::openDownloadPage()
{
    // With no page stored, the click does nothing.
    if (!FPage.isEmpty())
        DesktopServices::OpenUrl(QUrl(FPage));
}

// Returns the label's current text, which holds the latest check state or result.
QString TUpdateDialog::StateText() const
{
    return FState->text();
}
