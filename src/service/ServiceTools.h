#pragma once
// The Service page's release tools: the ".sbin" pair made from the two plain images of the
// firmware folder, packed into the release archive and registered on the download server by a
// POST; the password that opens the page; and the developer's test buttons.
//
// The password is only ever compared here, in memory: it is not kept, logged, stored, sent or
// written to the console.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "DvMessageKind.h"

// 24-bit RGB, the same type as the GUI's QRgb (a core library does not see the GUI headers).
using QRgb = unsigned int;

class QNetworkAccessManager;
class QNetworkReply;
struct TZipResult;

// What a release is registered with.
struct TReleaseRecord {
    QString sDateTime; // user1.bin's last change, local time, "yyyy-MM-dd hh:mm"
    QString version;   // user1.bin's version
    QString sDesc;     // the description typed on the page
    QString sIoT;      // "yes" for a version starting with "2", else "no"
};

struct TServiceInputs {
    QString FwDir;          // ends with "/"
    QString Description;    // edFWdesc
    QString DownloadServer; // scheme and host (and port) of the download server
};

class TServiceTools : public QObject
{
    Q_OBJECT
public:
    explicit TServiceTools(QObject* parent = nullptr);
    ~TServiceTools() override;

    // ---- the parts ----
    static bool IsServicePassword(const QString& typed);
    // Letters, digits and ! $ ' ( ) * - . @ _ stay; a blank becomes "+"; everything else becomes
    // its UTF-8 bytes as "%XX" (upper-case hex).
    static QString EncodeQueryValue(const QString& value);
    static QString IoTOf(const QString& version);
    static TReleaseRecord MakeReleaseRecord(const QString& user1Path, const QString& version, const QString& description);
    // server + "/download/velmo_wifi_firmware/update_fw_list.php?sDateTime=...&version=...&sDesc=...&sIoT=..."
    static QUrl PublishUrl(const QString& server, const TReleaseRecord& record);
    // The two header lines of the registration request (name, ":", value).
    static QStringList RequestHeaders();
    // Deletes the files of folder (not of its subfolders) matching mask. Empty when every one
    // went, else which could not be deleted.
    static QString DeleteFilesByMask(const QString& folder, const QString& mask);

    // ---- the buttons ----
    // "bin to sbin": encodes user1.bin and user2.bin, packs the pair, then PublishFirmwareEntry.
    // Returns false when the chain stopped before packing (a box says why).
    bool PrepareSbinSet(const TServiceInputs& inputs);
    // "encr decr test": user1.bin -> user1.sbin -> user3.bin in fwDir.
    void EncrDecrTest(const QString& fwDir);
    // "zip pliki sbin": the developer folder's user?.sbin into its users_bin.zip.
    void ZipSbinFiles(const QString& devFolder);
    // "Get user ver": the version of the developer folder's user1.bin, in a box.
    void GetUserVersion(const QString& devFolder);

    // The record of the last preparation.
    TReleaseRecord Record() const { return FRecord; }

    // One POST with the header lines and an empty body; the answer's text (whatever its status)
    // comes with PostAnswered, a failure on the way as a box and an empty answer.
    void PostHttpRequest(const QUrl& url, const QStringList& headers);

signals:
    void ConsoleText(const QString& text, QRgb color, bool crlf);
    // A box for the user: shown at once (the button's own work) ...
    void MessageBox(const QString& text, TDvMessageKind kind);
    // ... or raised after network or worker events (never stacked by the window).
    void NoticeBox(const QString& text, TDvMessageKind kind);
    void ZipProgress(int position, int maximum);
    void BusyChanged(bool busy); // the hourglass while the request runs
    void PostAnswered(const QString& text);
    void ChainFinished(bool published);

private:
    void PublishFirmwareEntry(const TReleaseRecord& record, const QString& fwDir, const QString& server,
                              const TZipResult& zip);
    void line(const QString& text, QRgb color);

    QNetworkAccessManager* FNet = nullptr;
    TReleaseRecord FRecord;
};
