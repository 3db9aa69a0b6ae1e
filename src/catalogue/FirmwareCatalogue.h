#pragma once
// TFirmwareCatalogue: the maker's published firmware versions. It fetches the version list,
// fetches the archive of the version the user picks, unpacks it into a fresh private folder,
// decodes its two .sbin images and keeps them, with their version, as the prepared firmware that
// WRITE and the FOTA transfer use.
//
// The main window owns one and maps its signals to widgets: the check box "Use Velmo WiFi
// Firmware" calls SetUse, the dialog TfrmFirmwareSelect shows the list and calls Choose.
//
// The prepared firmware is one value (images and version together), replaced only when a whole
// preparation succeeded and dropped whole when the box is unticked; a failed or abandoned
// preparation leaves the earlier one as it was.
#include "DvMessageKind.h"
#include "SbinCoder.h"
#include "UnZipThreadU.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

using QRgb = unsigned int;

class TDownloader;
class TDecrFJob;
class QTemporaryDir;

// One line of the version list.
struct TFirmwareListRow {
    QString DateTime;
    QString Ver;
    QString Description;
    QString IoT;
    bool operator==(const TFirmwareListRow& o) const
    {
        return DateTime == o.DateTime && Ver == o.Ver && Description == o.Description && IoT == o.IoT;
    }
};
// The version list is a few kilobytes: a list past these limits is refused as a whole.
constexpr qint64 kMaxFirmwareListBytes = qint64(4) << 20;
constexpr qsizetype kMaxFirmwareListRows = 10000;

struct TFirmwareList {
    QList<TFirmwareListRow> Rows;
    QString Error; // why the list is refused (then there are no rows); empty when it is read
};
// The list file's bytes (UTF-8) as rows: one per line (CR, LF or CR LF), up to four fields
// split at "|" with the spaces around each removed; characters Windows-1250 cannot hold become "?".
TFirmwareList ParseFirmwareList(const QByteArray& utf8);

struct TPreparedFirmware {
    QString Version;
    QByteArray User1;
    QByteArray User2;
    bool IsEmpty() const { return Version.isEmpty() && User1.isEmpty() && User2.isEmpty(); }
};

// Folders and server, copied when a download starts.
struct TCatalogueInputs {
    QString WorkDir;  // ends with "/"; the list file goes here
    QString FwDir;    // ends with "/"; the archive goes here, the unpacked .sbin files end here
    QString TempDir;  // ends with "/"; private: unpacking and decoding happen here
    QString Server;   // the download server, e.g. "https://download.velmo.example"
};

// The dialog's list area.
enum class TCatalogueListState { Off, Loading, Failed, Shown };
Q_DECLARE_METATYPE(TCatalogueListState)

class TFirmwareCatalogue : public QObject
{
    Q_OBJECT
public:
    static constexpr int kImagePrepared = 0;
    static constexpr int kImageNormal = 1;
    static constexpr int kImageFetching = 2;

    explicit TFirmwareCatalogue(QObject* parent = nullptr);
    ~TFirmwareCatalogue() override;

    void SetInputProvider(std::function<TCatalogueInputs()> provider) { FProvider = std::move(provider); }
    // The program is closing: a decode stops.
    void SetAppClosing(const std::atomic<bool>* appClosing) { FAppClosing = appClosing; }
    // Unpack limits for a firmware archive (two images of at most a few MB).
    void SetUnzipLimits(const TUnzipLimits& limits) { FLimits = limits; }

    static QString ListPath();                           // "/download/velmo_wifi_firmware/velmo_firmware_list.txt"
    static QString ListFileName();                       // "velmo_firmware_list.txt"
    static QUrl ArchiveUrl(const QString& server, const QString& zipName);
    // "~CS45PE0L73B3X59O54E63.PJD" and "~YK03JO5S58P5B69Z64E09.EIK" in the scratch folder.
    static QString PreparedImagePath(const QString& tempDir);
    static QString PreparedImagePath2(const QString& tempDir);

    // The check box: ticked starts the list download; unticked drops the prepared firmware and
    // abandons whatever is under way.
    void SetUse(bool ticked);
    // Starts the list download.
    void DownloadFwList();
    // A double click on a row (-1: none selected). Ignored while a version is being prepared.
    void Choose(int row);

    bool Use() const { return FUse; }
    bool FwSelectReady() const { return FJob == nullptr; }
    TCatalogueListState ListState() const { return FListState; }
    const QList<TFirmwareListRow>& Rows() const { return FRows; }
    // Never null; empty when nothing is prepared.
    std::shared_ptr<const TPreparedFirmware> Prepared() const { return FPrepared; }

signals:
    void ConsoleText(const QString& text, QRgb color, bool crlf);
    void ShowMessage(const QString& text, TDvMessageKind kind);
    void ListStateChanged(TCatalogueListState state);
    void RowsChanged(const QList<TFirmwareListRow>& rows);
    void RowImagesReset();                       // every row shows the normal image
    void RowImageChanged(int row, int image);
    void CaptionChanged(const QString& caption); // the dialog's caption
    void VersionLabelChanged(const QString& text, bool shown); // lbVelmoFW
    void BusyChanged(bool busy);                 // hourglass; WRITE, UPLOAD and the two START buttons off
    void DecodingChanged(bool decoding);         // the busy picture while an image is decoded
    void ArchiveProgress(qint64 received, qint64 total); // the chosen archive on its way (total -1: not said)
    void PreparedChanged();
    // A firmware fetch (download, unpacking, decoding) has ended: prepared or not, which version.
    void JobEnded(bool prepared, const QString& version);

private:
    struct TJob;
    void onListDone();
    void onListFailed(bool notFound);
    void onArchiveDone();
    void onArchiveError(int code);
    void onArchiveNotFound();
    void onArchiveConnectionError();
    void onUnpacked(const TUnzipResult& result);
    void decodeNext();
    void onDecoded(const TDecrFResult& result);
    void failJob(const QString& text);
    void endJob(bool prepared);
    void setListState(TCatalogueListState state);
    void showPreparedLabel();
    // Every row normal but the prepared version's (prepared) and fetchingRow (being fetched).
    void showRowImages(int fetchingRow = -1);
    void say(const QString& text, QRgb color) { emit ConsoleText(text, color, true); }
    TCatalogueInputs inputs() const;

    std::function<TCatalogueInputs()> FProvider;
    const std::atomic<bool>* FAppClosing = nullptr;
    TUnzipLimits FLimits{qint64(16) << 20, qint64(64) << 20};
    bool FUse = false;
    quint64 FSession = 0;        // grows on every untick: late results of an older session are dropped
    TCatalogueListState FListState = TCatalogueListState::Off;
    QList<TFirmwareListRow> FRows;
    TDownloader* WebCopy1 = nullptr;  // the version list
    TDownloader* WebCopy2 = nullptr;  // the archive
    quint64 FListSession = 0;
    TCatalogueInputs FListIn;
    std::unique_ptr<TJob> FJob;       // the version being prepared
    std::shared_ptr<const TPreparedFirmware> FPrepared;
    int FPreparedRow = -1; // the row the prepared version was chosen from
};
