#pragma once
#include <QDialog>
#include <QUrl>

class QLabel;
class QPushButton;
struct TWebCheckResult;

// The small self-update dialog behind status panel 1: shows whether a newer version exists
// (checking again by itself when it does not know yet) and opens the new version's download
// page in the browser.
class TUpdateDialog : public QDialog
{
    Q_OBJECT
public:
    TUpdateDialog(const QUrl& infoUrl, QWidget* parent);

    // Shows the dialog with what the start-up check found; without a known newer version it
    // asks the update server again.
    void Open(bool updateAvailable, const QString& versionText, const QString& downloadPage);

    QString StateText() const;

protected:
    void customEvent(QEvent* e) override;

private:
    void showResult(bool updateAvailable, const QString& versionText, const QString& downloadPage, const QString& error);
    void openDownloadPage();

    QUrl FInfoUrl;
    QString FPage;
    bool FChecking = false;
    QLabel* FState = nullptr;
    QPushButton* FDownload = nullptr;
    QPushButton* FCheck = nullptr;
};
