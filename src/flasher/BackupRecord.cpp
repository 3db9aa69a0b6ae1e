/*
 * Saves and loads the JSON record kept beside a flash backup image, and lists a folder's images
 * with their records. PathFor maps an image to its record's path, and ReadFor opens, checks and
 * parses that file. ListBackups runs ReadFor on each image and orders the results by date.
 * BackupFileSha256 yields lowercase hex, the same form isSha256 demands when a record is read
 * back.
 */
#include "BackupRecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <algorithm>

namespace {

// Written into every record and compared exactly on read, so a record with any other format text
// is Broken; the version is written but not checked by ReadFor.
const QString kFormat = QStringLiteral("VelmoWiFiTools backup record");
constexpr int kVersion = 1;
// A record is a few hundred bytes; anything much bigger is not one of ours.
constexpr qint64 kMaxRecordSize = 64 * 1024;

bool isSha256(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(text).hasMatch();
}

}

QString TBackupRecord::PathFor(const QString& imagePath)
{
    const QFileInfo info(imagePath);
    // A ".json" image would be its own record.
    if (info.suffix().compare(QStringLiteral("json"), Qt::CaseInsensitive) == 0 || info.suffix().isEmpty())
        return imagePath + QStringLiteral(".json");
    const QString name = info.fileName();
    // Only the last extension is swapped: "dir/a.tar.bin" keeps "a.tar." and becomes
    // "dir/a.tar.json"; for a bare file name path() is ".", giving "./a.json".
    return info.path() + QLatin1Char('/') + name.left(name.size() - info.suffix().size()) + QStringLiteral("json");
}

QString TBackupRecord::Write(const QString& recordPath) const
{
    QJsonObject o;
    o.insert(QStringLiteral("format"), kFormat);
    o.insert(QStringLiteral("version"), kVersion);
    o.insert(QStringLiteral("mac"), MacAddr);
    o.insert(QStringLiteral("chip"), Chip);
    o.insert(QStringLiteral("features"), Features);
    o.insert(QStringLiteral("crystal"), Crystal);
    o.insert(QStringLiteral("flash_size"), FlashSize);
    o.insert(QStringLiteral("file_size"), FileSize);
    o.insert(QStringLiteral("sha256"), Sha256);
    o.insert(QStringLiteral("created"), Created);
    o.insert(QStringLiteral("program_version"), ProgramVersion);
    o.insert(QStringLiteral("flasher_version"), FlasherVersion);
    o.insert(QStringLiteral("port"), Port);
    const QByteArray bytes = QJsonDocument(o).toJson(QJsonDocument::Indented);

    QSaveFile file(recordPath);
    // On a short write or failed commit the temporary file is dropped, so a record already at
    // recordPath stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("Cannot write the backup record \"%1\": %2").arg(recordPath, file.errorString());
    return QString();
}

TBackupRecord::TReadResult TBackupRecord::ReadFor(const QString& imagePath)
{
    TReadResult result;
    const QString path = PathFor(imagePath);
    QFile file(path);
    // No record file means State Missing with an empty Error.
    if (!file.exists())
        return result;
    // From here every early return reports Broken; the lambda fills Error and returns a copy of
    // result.
    result.State = TReadState::Broken;
    auto broken = [&](const QString& why) {
        result.Error = QStringLiteral("The backup record \"%1\" cannot be used: %2").arg(QFileInfo(path).fileName(), why);
        return result;
    };
    if (!file.open(QIODevice::ReadOnly))
        return broken(file.errorString());
    if (file.size() > kMaxRecordSize)
        return broken(QStringLiteral("it is far too big to be a backup record."));
    QJsonParseError parseError;
    // At most kMaxRecordSize bytes are read, matching the size check above.
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxRecordSize), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return broken(QStringLiteral("it is not readable JSON (cut off or edited)."));
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("format")).toString() != kFormat)
        return broken(QStringLiteral("it is not a backup record of this program."));

    TBackupRecord& r = result.Record;
    r.MacAddr = o.value(QStringLiteral("mac")).toString();
    r.Chip = o.value(QStringLiteral("chip")).toString();
    r.Features = o.value(QStringLiteral("features")).toString();
    r.Crystal = o.value(QStringLiteral("crystal")).toString();
    r.FlashSize = o.value(QStringLiteral("flash_size")).toString();
    const QJsonValue size = o.value(QStringLiteral("file_size"));
    // file_size must be a JSON number holding a whole value; a string, a fraction or a missing key
    // gives -1 and so Broken below.
    r.FileSize = size.isDouble() ? size.toInteger(-1) : -1;
    r.Sha256 = o.value(QStringLiteral("sha256")).toString();
    r.Created = o.value(QStringLiteral("created")).toString();
    r.ProgramVersion = o.value(QStringLiteral("program_version")).toString();
    r.FlasherVersion = o.value(QStringLiteral("flasher_version")).toString();
    r.Port = o.value(QStringLiteral("port")).toString();
    // Only size and checksum are required; any other missing or non-text field reads as an empty
    // string.
    if (r.FileSize < 0 || !isSha256(r.Sha256))
        return broken(QStringLiteral("it holds no valid size or SHA-256."));
    result.State = TReadState::Valid;
    return result;
}

QString TBackupRecord::Timestamp(const QDateTime& when)
{
    const int offset = when.offsetFromUtc();
    // offsetFromUtc is in seconds: +3600 gives "+01:00", -16200 gives 270 minutes and "-04:30",
    // and UTC gives "+00:00".
    const int minutes = qAbs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"))
           + QStringLiteral("%1%2:%3").arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QDateTime TBackupRecord::CreatedAt() const
{
    return QDateTime::fromString(Created, Qt::ISODate);
}

QString TBackupRecord::Summary() const
{
    const QDateTime at = CreatedAt();
    // The first arg call fills %1 to %3 and the second fills %4; a date that does not parse shows
    // the raw Created text instead, which may be empty.
    return QStringLiteral("MAC: %1\nchip: %2\ndate: %3\nsize: %4 bytes")
        .arg(MacAddr.isEmpty() ? QStringLiteral("---") : MacAddr, Chip.isEmpty() ? QStringLiteral("---") : Chip,
             at.isValid() ? at.toString(QStringLiteral("yyyy-MM-dd HH:mm t")) : Created)
        .arg(FileSize);
}

QString BackupFileSha256(const QString& path, QString* error)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Fails when the file cannot be opened or read or reports an error while hashing; the message
    // goes to *error only when a pointer was given.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file) || file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return QString();
    }
    return QString::fromLatin1(hash.result().toHex());
}

std::optional<qint64> FlashSizeBytes(const QString& flashSizeText)
{
    static const QRegularExpression size(QStringLiteral("^\\s*(\\d{1,5})\\s*(KB|MB)\\s*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = size.match(flashSizeText);
    if (!m.hasMatch())
        return std::nullopt;
    const qint64 n = m.captured(1).toLongLong();
    // Up to five digits, optional blanks and a unit in any case: "4MB" gives 4194304, "512 kb"
    // gives 524288.
    return n * (m.captured(2).compare(QStringLiteral("MB"), Qt::CaseInsensitive) == 0 ? 1024 * 1024 : 1024);
}

QList<TBackupListEntry> ListBackups(const QString& folder)
{
    QList<TBackupListEntry> list;
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.bin")}, QDir::Files, QDir::NoSort);
    for (const QFileInfo& info : files) {
        TBackupListEntry e;
        e.Path = info.absoluteFilePath();
        e.Record = TBackupRecord::ReadFor(e.Path);
        // A Missing or Broken record leaves When invalid, and so does a Valid one whose date does
        // not parse; both fall back to the file's modification time.
        if (e.Record.State == TBackupRecord::TReadState::Valid)
            e.When = e.Record.Record.CreatedAt();
        if (!e.When.isValid())
            e.When = info.lastModified();
        list << e;
    }
    // Newest first; equal times are ordered by path, so the order does not depend on the order the
    // directory returned.
    std::stable_sort(list.begin(), list.end(), [](const TBackupListEntry& a, const TBackupListEntry& b) {
        if (a.When != b.When)
            return a.When > b.When;
        return a.Path < b.Path;
    });
    return list;
}
