/*
 * Fetches the firmware version list and turns a chosen version into the prepared firmware.
 * SetUse(true) starts DownloadFwList. WebCopy1 saves the list, and onListDone parses it into
 * FRows. Choose starts a TJob: WebCopy2 fetches the archive, onArchiveDone unpacks it on a thread
 * into a temporary folder, and onUnpacked starts decodeNext. decodeNext and onDecoded then run
 * twice, once per image, before FPrepared is replaced in one step and endJob closes the job. Only
 * one job exists at a time. Every step compares its session stamp with FSession, so work started
 * before an untick is finished off without preparing anything.
 */
#include "FirmwareCatalogue.h"
#include "ShownText.h"

#include "CodePage.h"
#include "ConsoleColors.h"
#include "Downloader.h"
#include "DvStreamSplitter.h"
#include "FotaTransfer.h"
#include "MakerServers.h"
#include "SbinCoder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Both paths are joined to the configured download server. The archive name is appended,
// percent-encoded, to the folder.
const char* const kListPath = "/download/velmo_wifi_firmware/velmo_firmware_list.txt";
const char* const kArchiveFolder = "/download/velmo_wifi_firmware/";

// Only the space character is removed; tabs stay. For example, "  a b  " gives "a b", and a string
// of only spaces gives "".
QString trimSpaces(QString s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b) == QLatin1Char(' '))
        ++b;
    while (e > b && s.at(e - 1) == QLatin1Char(' '))
        --e;
    return s.mid(b, e - b);
}

// The field before the first "|" and the rest after it, both without the spaces around them.
QString takeField(QString& rest)
{
    // Without a bar the whole rest is this field and rest is emptied, so any fields asked for
    // later come back empty. For "x | 1.2 |desc" the four fields are "x", "1.2", "desc" and "".
    // Text after a fourth bar is dropped.
    const qsizetype bar = rest.indexOf(QLatin1Char('|'));
    if (bar < 0) {
        const QString field = trimSpaces(rest);
        rest.clear();
        return field;
    }
    const QString field = trimSpaces(rest.left(bar));
    rest = trimSpaces(rest.mid(bar + 1));
    return field;
}

} // namespace

// The byte limit is checked before any line is split. At 4 MiB the message reads "larger than 4
// MiB", since the limit shifted right by 20 is 4.
TFirmwareList ParseFirmwareList(const QByteArray& utf8)
{
    TFirmwareList list;
    if (utf8.size() > kMaxFirmwareListBytes) {
        list.Error = QStringLiteral("it is larger than %1 MiB").arg(kMaxFirmwareListBytes >> 20);
        return list;
    }
    // Line by line: a line costs its own size, and a refused list stops at its first line too many.
    TDvStreamSplitter lines;
    lines.Reset(QByteArrayLiteral("\n"), true);
    lines.Append(utf8);
    QByteArray line;
    for (;;) {
        // false means no complete line is left. The remaining tail is then the last line. When
        // that tail is empty, the loop stops, so a final line break adds no row.
        const bool ended = lines.NextPiece(&line);
        if (!ended) {
            line = lines.TakeTail(lines.TailSize()); // the last line needs no line break
            if (line.isEmpty())
                break;
        }
        // The test runs before a row is added: 10000 lines are accepted, and a 10001st refuses the
        // whole list with no rows.
        if (list.Rows.size() == kMaxFirmwareListRows) {
            list.Rows.clear();
            list.Error = QStringLiteral("it holds more than %1 lines").arg(kMaxFirmwareListRows);
            return list;
        }
        // The program's 8-bit code page decides which characters survive.
        QString rest = CodePage::AnsiToString(CodePage::StringToAnsi(QString::fromUtf8(line)));
        TFirmwareListRow r;
        r.DateTime = takeField(rest);
        r.Ver = takeField(rest);
        r.Description = takeField(rest);
        r.IoT = takeField(rest);
        list.Rows << r;
        // The tail was the last piece, so the loop ends after adding it.
        if (!ended)
            break;
    }
    return list;
}

// The version being prepared: from the double click to "Firmware ready to use" or a failure.
struct TFirmwareCatalogue::TJob {
    // The session when the job began; a mismatch later means the box was unticked meanwhile.
    quint64 Session = 0;
    int Row = -1;
    QString Version;
    QString ZipName;
    TCatalogueInputs In;
    std::unique_ptr<QTemporaryDir> Folder; // this archive's files only
    // decodeNext and onDecoded use this index to pick the file name and the output path.
    int Image = 0;                         // 0: user1, 1: user2
    // Created on the first image and reused for the second; endJob schedules its deletion.
    TDecrFJob* Decoder = nullptr;
    // Filled one image at a time and moved into FPrepared only after both succeed.
    TPreparedFirmware Pending;
    // Kept until endJob, which shows it after the job is gone.
    QString UnzipError;
};

// FPrepared starts as an empty value, never null. All list failures end in onListFailed, but only
// NotFound prints a message. A cancelled archive download ends any job under way.
TFirmwareCatalogue::TFirmwareCatalogue(QObject* parent)
    : QObject(parent)
    , FPrepared(std::make_shared<const TPreparedFirmware>())
{
    // Registering the enum lets ListStateChanged carry it across queued connections.
    qRegisterMetaType<TCatalogueListState>();
    WebCopy1 = new TDownloader(this);
    WebCopy1->setObjectName(QStringLiteral("WebCopy1"));
    WebCopy2 = new TDownloader(this);
    WebCopy2->setObjectName(QStringLiteral("WebCopy2"));
    connect(WebCopy1, &TDownloader::Done, this, [this] { onListDone(); });
    connect(WebCopy1, &TDownloader::Error, this, [this] { onListFailed(false); });
    connect(WebCopy1, &TDownloader::ConnectionError, this, [this] { onListFailed(false); });
    connect(WebCopy1, &TDownloader::NotFound, this, [this] { onListFailed(true); });
    connect(WebCopy2, &TDownloader::Done, this, [this] { onArchiveDone(); });
    connect(WebCopy2, &TDownloader::Error, this, [this](int code) { onArchiveError(code); });
    connect(WebCopy2, &TDownloader::ConnectionError, this, [this] { onArchiveConnectionError(); });
    connect(WebCopy2, &TDownloader::NotFound, this, [this] { onArchiveNotFound(); });
    connect(WebCopy2, &TDownloader::Progress, this, &TFirmwareCatalogue::ArchiveProgress);
    connect(WebCopy2, &TDownloader::Cancelled, this, [this] {
        if (FJob)
            endJob(false);
    });
}

TFirmwareCatalogue::~TFirmwareCatalogue() = default;

QString TFirmwareCatalogue::ListPath()
{
    return QString::fromLatin1(kListPath);
}

QString TFirmwareCatalogue::ListFileName()
{
    return QStringLiteral("velmo_firmware_list.txt");
}

QUrl TFirmwareCatalogue::ArchiveUrl(const QString& server, const QString& zipName)
{
    // Percent-encoding keeps characters such as spaces or slashes in the zip name inside a single
    // path segment.
    return MakerServers::JoinServerPath(server, QString::fromLatin1(kArchiveFolder)
                                                    + QString::fromLatin1(QUrl::toPercentEncoding(zipName)));
}

QString TFirmwareCatalogue::PreparedImagePath(const QString& tempDir)
{
    return tempDir + QStringLiteral("~CS45PE0L73B3X59O54E63.PJD");
}

QString TFirmwareCatalogue::PreparedImagePath2(const QString& tempDir)
{
    return tempDir + QStringLiteral("~YK03JO5S58P5B69Z64E09.EIK");
}

TCatalogueInputs TFirmwareCatalogue::inputs() const
{
    // Without a provider, every folder and the server are empty.
    return FProvider ? FProvider() : TCatalogueInputs{};
}

void TFirmwareCatalogue::setListState(TCatalogueListState state)
{
    FListState = state;
    emit ListStateChanged(state);
}

void TFirmwareCatalogue::showPreparedLabel()
{
    const QString v = FPrepared->Version;
    // An empty version hides the label and restores the "select" caption.
    emit VersionLabelChanged(v.isEmpty() ? QString() : QStringLiteral("ver:") + v, !v.isEmpty());
    emit CaptionChanged(v.isEmpty() ? QStringLiteral("Velmo WiFi Firmware select  (Double-click on the selected item)")
                                    : QStringLiteral("Velmo WiFi Firmware selected: ") + v);
}

// ---- the check box ----

void TFirmwareCatalogue::SetUse(bool ticked)
{
    if (ticked) {
        FUse = true;
        // Every tick fetches the list again, even if a list is already shown.
        DownloadFwList();
        return;
    }
    FUse = false;
    ++FSession; // whatever is under way now ends without preparing anything
    // The list download stops. A late result is also dropped by the session test in its handler.
    WebCopy1->Cancel();
    setListState(TCatalogueListState::Off);
    emit VersionLabelChanged(QString(), false);
    // PreparedChanged is emitted only when something was actually dropped.
    if (!FPrepared->IsEmpty()) {
        FPrepared = std::make_shared<const TPreparedFirmware>();
        emit PreparedChanged();
    }
    // Only the archive download can be cancelled here. A job already unpacking or decoding runs on
    // until its next handler sees the old session and ends it.
    if (FJob && WebCopy2->IsRunning())
        WebCopy2->Cancel(); // Cancelled ends the job
}

// ---- the version list ----

void TFirmwareCatalogue::DownloadFwList()
{
    // The inputs are copied, so onListDone reads the file from the folder it was saved in even if
    // the settings change meanwhile.
    FListIn = inputs();
    FListSession = FSession;
    WebCopy1->Cancel();
    setListState(TCatalogueListState::Loading);
    WebCopy1->SetUrl(MakerServers::JoinServerPath(FListIn.Server, ListPath()));
    WebCopy1->SetTargetFolder(FListIn.WorkDir);
    WebCopy1->SetTargetFileName(ListFileName());
    WebCopy1->Start();
}

void TFirmwareCatalogue::onListFailed(bool notFound)
{
    // Results from an older session, or arriving while the box is unticked, are ignored.
    if (FListSession != FSession || !FUse)
        return;
    if (notFound)
        say(QStringLiteral("ERROR! Firmware List URL not found!"), ConsoleColor::LightRed);
    setListState(TCatalogueListState::Failed);
}

void TFirmwareCatalogue::onListDone()
{
    if (FListSession != FSession || !FUse)
        return;
    QFile f(FListIn.WorkDir + ListFileName());
    if (!f.open(QIODevice::ReadOnly)) {
        setListState(TCatalogueListState::Failed);
        return;
    }
    // One byte past the limit is enough to know the list is too long.
    TFirmwareList list = ParseFirmwareList(f.read(kMaxFirmwareListBytes + 1));
    f.close();
    // FRows is replaced even when the list is refused. A refused list has no rows, so the dialog's
    // list is emptied.
    FRows = std::move(list.Rows);
    emit RowsChanged(FRows);
    if (!list.Error.isEmpty()) {
        say(QStringLiteral("ERROR! Firmware list \"%1\" refused: %2").arg(ListFileName(), list.Error), ConsoleColor::LightRed);
        setListState(TCatalogueListState::Failed);
        return;
    }
    showRowImages();
    setListState(TCatalogueListState::Shown);
}

// ---- a version chosen ----

void TFirmwareCatalogue::Choose(int row)
{
    // A row of -1, a row past the end, or a job already under way is ignored.
    if (row < 0 || row >= FRows.size() || FJob)
        return;
    const QString version = FRows.at(row).Ver;
    // The version names a file and a URL: nothing in it may lead elsewhere.
    const QString refusal = Sbin::VersionRefusal(version);
    if (!refusal.isEmpty()) {
        say(QStringLiteral("ERROR! Firmware version \"%1\" refused: %2")
                .arg(EscapeControlCharacters(version), refusal),
            ConsoleColor::LightRed);
        return;
    }
    // FJob is set before the download starts, so FwSelectReady turns false and further double
    // clicks are ignored.
    FJob = std::make_unique<TJob>();
    TJob& job = *FJob;
    job.Session = FSession;
    job.Row = row;
    job.Version = version;
    job.ZipName = Sbin::FirmwareZipName(version);
    job.In = inputs();
    emit BusyChanged(true);
    emit CaptionChanged(QStringLiteral("Velmo WiFi Firmware selected: ") + version);
    emit VersionLabelChanged(QStringLiteral("ver:") + version, true);
    say(QStringLiteral("Downloading \"") + job.ZipName + QStringLiteral("\", wait... "), ConsoleColor::Cyan);
    // The list file is no longer needed once a version is chosen.
    QFile::remove(job.In.WorkDir + ListFileName());
    showRowImages(row);
    WebCopy2->SetUrl(ArchiveUrl(job.In.Server, job.ZipName));
    WebCopy2->SetTargetFolder(job.In.FwDir);
    WebCopy2->SetTargetFileName(job.ZipName);
    WebCopy2->Start(); // a refused target reports through Error, which ends the job
}

// The HTTP code is not used. The message appears only for the current session, but the job ends
// either way.
void TFirmwareCatalogue::onArchiveError(int)
{
    if (!FJob)
        return;
    if (FJob->Session == FSession) {
        say(QStringLiteral("ERROR! Firmware \"") + FJob->ZipName + QStringLiteral("\" not yet exist on webserver"),
            ConsoleColor::LightRed);
    }
    endJob(false);
}

void TFirmwareCatalogue::onArchiveNotFound()
{
    if (!FJob)
        return;
    if (FJob->Session == FSession)
        say(QStringLiteral("ERROR! Firmware URL not found!"), ConsoleColor::LightRed);
    endJob(false);
}

// A connection failure ends the job without a console message of its own.
void TFirmwareCatalogue::onArchiveConnectionError()
{
    if (FJob)
        endJob(false);
}

void TFirmwareCatalogue::onArchiveDone()
{
    if (!FJob)
        return;
    TJob& job = *FJob;
    const QString zip = job.In.FwDir + job.ZipName;
    // Abandoned: the downloaded archive is deleted and nothing is unpacked.
    if (job.Session != FSession) {
        QFile::remove(zip);
        endJob(false);
        return;
    }
    say(QStringLiteral("Unpacking \"") + job.ZipName + QStringLiteral("\", wait... "), ConsoleColor::Cyan);
    // A fresh folder: only what this archive holds can be decoded.
    job.Folder = std::make_unique<QTemporaryDir>(job.In.TempDir + QStringLiteral("firmware-XXXXXX"));
    if (!job.Folder->isValid()) {
        QFile::remove(zip);
        say(QStringLiteral("ERROR! Cannot make a folder to unpack \"%1\" in \"%2\": %3")
                .arg(job.ZipName, job.In.TempDir, job.Folder->errorString()),
            ConsoleColor::LightRed);
        endJob(false);
        return;
    }
    // Unpacking runs on another thread, and onUnpacked receives its result with the unpack limits
    // applied.
    StartUnzipThread(zip, job.Folder->path(), this, {}, [this](const TUnzipResult& r) { onUnpacked(r); }, FLimits);
}

void TFirmwareCatalogue::onUnpacked(const TUnzipResult& result)
{
    if (!FJob)
        return;
    TJob& job = *FJob;
    // The archive is deleted whatever the unpacking gave. An unpack error does not stop the job
    // here: missing files stop it in decodeNext, and the error is shown by endJob.
    QFile::remove(job.In.FwDir + job.ZipName);
    for (const QString& refused : result.Refused)
        say(QStringLiteral("Refused archive entry ") + refused, ConsoleColor::LightRed);
    job.UnzipError = result.Error;
    if (job.Session != FSession) {
        endJob(false);
        return;
    }
    if (job.Version.trimmed().isEmpty()) {
        say(QStringLiteral("Select the appropriate Velmo Firmware version first"), ConsoleColor::LightRed);
        endJob(false);
        return;
    }
    job.Image = 0;
    decodeNext();
}

void TFirmwareCatalogue::decodeNext()
{
    TJob& job = *FJob;
    // Image 0 uses the .sbin name made from "user1.bin", and image 1 the one made from
    // "user2.bin", each with the chosen version.
    const QString name = Sbin::SbinFileName(job.Image == 0 ? QStringLiteral("user1.bin") : QStringLiteral("user2.bin"), job.Version);
    const QString source = job.Folder->filePath(name);
    if (!QFile::exists(source)) {
        say(QStringLiteral("ERROR: Firmware file \"") + name + QStringLiteral("\" not exist!"), ConsoleColor::LightRed);
        endJob(false);
        return;
    }
    const QString output = job.Image == 0 ? PreparedImagePath(job.In.TempDir) : PreparedImagePath2(job.In.TempDir);
    if (!job.Decoder) {
        job.Decoder = new TDecrFJob(this);
        connect(job.Decoder, &TDecrFJob::ConsoleText, this, &TFirmwareCatalogue::ConsoleText);
        connect(job.Decoder, &TDecrFJob::Finished, this, [this](const TDecrFResult& r) { onDecoded(r); });
    }
    emit DecodingChanged(true);
    say(QStringLiteral("Preparing  data for \"") + name + QStringLiteral("\", please wait..."), ConsoleColor::Yellow);
    // The closing flag is handed over so that a closing program stops the decode.
    job.Decoder->Start(source, output, FAppClosing);
}

void TFirmwareCatalogue::onDecoded(const TDecrFResult& result)
{
    if (!FJob)
        return;
    TJob& job = *FJob;
    say(QStringLiteral("Decryption time: ") + result.TimeText, ConsoleColor::Plum);
    emit DecodingChanged(false);
    const QString name = Sbin::SbinFileName(job.Image == 0 ? QStringLiteral("user1.bin") : QStringLiteral("user2.bin"), job.Version);
    const QString output = job.Image == 0 ? PreparedImagePath(job.In.TempDir) : PreparedImagePath2(job.In.TempDir);
    QByteArray image;
    // Success needs all three: the decoder's report, the file opening, and a read with no error.
    bool ok = result.Ok;
    if (ok) {
        QFile f(output);
        ok = f.open(QIODevice::ReadOnly);
        if (ok)
            image = f.readAll();
        ok = ok && f.error() == QFileDevice::NoError;
    }
    // The decoded image lives on disk only for as long as it takes to read it.
    QFile::remove(output);
    if (job.Session != FSession) {
        endJob(false);
        return;
    }
    if (!ok) {
        say(QStringLiteral("ERROR: Firmware file \"") + name + QStringLiteral("\" not exist!"), ConsoleColor::LightRed);
        endJob(false);
        return;
    }
    (job.Image == 0 ? job.Pending.User1 : job.Pending.User2) = image;
    // After image 0 the same path starts image 1. Only the second success reaches the code below.
    if (job.Image == 0) {
        job.Image = 1;
        decodeNext();
        return;
    }
    // Both images are in memory: they and their version become the prepared firmware at once.
    job.Pending.Version = job.Version;
    // Anyone still holding the old shared pointer keeps the old firmware unchanged.
    FPrepared = std::make_shared<const TPreparedFirmware>(std::move(job.Pending));
    emit PreparedChanged();
    // The .sbin files of the prepared version are kept in the firmware folder.
    for (const char* plain : {"user1.bin", "user2.bin"}) {
        const QString sbin = Sbin::SbinFileName(QString::fromLatin1(plain), job.Version);
        // QFile::copy does not overwrite, so an earlier copy is removed first.
        QFile::remove(job.In.FwDir + sbin);
        QFile::copy(job.Folder->filePath(sbin), job.In.FwDir + sbin);
    }
    endJob(true);
}

void TFirmwareCatalogue::endJob(bool prepared)
{
    // FJob is emptied first, so every signal emitted below already sees no job under way.
    std::unique_ptr<TJob> job = std::move(FJob);
    if (job->Decoder)
        job->Decoder->deleteLater(); // it may be the sender of the signal being handled
    const bool abandoned = job->Session != FSession;
    // The prepared row changes only on success.
    if (prepared)
        FPreparedRow = job->Row;
    // Whatever the end, the rows and the label show the prepared firmware: a failed choice
    // leaves the earlier one (and its mark) as it was.
    if (!abandoned) {
        showRowImages();
        showPreparedLabel();
    }
    emit BusyChanged(false);
    if (prepared)
        say(QStringLiteral("Firmware ready to use"), ConsoleColor::Green);
    else if (abandoned)
        say(QStringLiteral("Firmware \"%1\" not prepared: \"Use Velmo WiFi Firmware\" was unticked").arg(job->ZipName),
            ConsoleColor::Yellow);
    // Both values are copied before the reset destroys the job and its temporary folder.
    const QString unzipError = job->UnzipError;
    const QString version = job->Version;
    job.reset();
    emit JobEnded(prepared, version);
    // The unpack error is reported last, after JobEnded.
    if (!unzipError.isEmpty())
        emit ShowMessage(UnzipErrorMessage(unzipError), TDvMessageKind::Error);
}

void TFirmwareCatalogue::showRowImages(int fetchingRow)
{
    int prepared = -1;
    const QString version = FPrepared->Version;
    if (!version.isEmpty()) {
        // The list may have been fetched again since: the row is found by its version.
        if (FPreparedRow >= 0 && FPreparedRow < FRows.size() && FRows.at(FPreparedRow).Ver == version) {
            prepared = FPreparedRow;
        } else {
            for (int i = 0; i < FRows.size() && prepared < 0; ++i) {
                if (FRows.at(i).Ver == version)
                    prepared = i;
            }
        }
    }
    emit RowImagesReset();
    // When the prepared row is the one being fetched, it shows only the fetching image.
    if (prepared >= 0 && prepared != fetchingRow)
        emit RowImageChanged(prepared, kImagePrepared);
    if (fetchingRow >= 0)
        emit RowImageChanged(fetchingRow, kImageFetching);
}
