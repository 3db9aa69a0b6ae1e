#pragma once
// The record kept beside a flash backup ("<backup name>.json"): which module the image came from,
// what the check said about it, and the image's size and SHA-256, so that a restore can tell a
// backup that is whole and unchanged from a file cut short, swapped or edited since.
//
// A record is written only after the read completed, atomically; the image's own file name stays
// as it always was, so backups made before records existed still restore as before.
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

enum class TBackupRecordState { Missing, Valid, Broken };
struct TBackupRecordRead;

struct TBackupRecord {
    QString MacAddr;        // "5C:CF:7F:0A:1B:2C", as lbMacAddr showed it
    QString Chip;           // "ESP8266EX"
    QString Features;       // "WiFi"
    QString Crystal;        // "26 MHz"
    QString FlashSize;      // as the check read it: "4MB"
    qint64 FileSize = -1;   // the image's size in bytes
    QString Sha256;         // the image's SHA-256, 64 small hex digits
    QString Created;        // ISO 8601 with the UTC offset: "2026-12-13T09:24:00+01:00"
    QString ProgramVersion; // "a.b.c.d"
    QString FlasherVersion; // "v4.12.0"; empty when the flasher did not say
    QString Port;           // "/dev/ttyUSB0"

    // The record's file for an image: the image's name with ".json" in place of its extension
    // ("Backup_MAC5CCF7F0A1B2C.bin" → "Backup_MAC5CCF7F0A1B2C.json") in the same folder.
    static QString PathFor(const QString& imagePath);

    // Writes the record atomically (the file is whole or not there). Returns an empty text, or
    // what went wrong.
    QString Write(const QString& recordPath) const;

    using TReadState = TBackupRecordState;
    using TReadResult = TBackupRecordRead;
    // Reads the record beside an image. A record that is there but cannot be used (cut off, not
    // a record, no size or checksum, oversized) is Broken, never silently ignored.
    static TReadResult ReadFor(const QString& imagePath);

    // A moment as the record keeps it: local time with its offset from UTC, always written out
    // ("+00:00", never "Z"), so the reader sees the clock the backup was made by.
    static QString Timestamp(const QDateTime& when);
    // The date the record gives, invalid when it gives none.
    QDateTime CreatedAt() const;
    // What the restore dialog shows for a record: MAC, chip, date and size on one line each.
    QString Summary() const;
};

// What ReadFor found beside an image.
struct TBackupRecordRead {
    TBackupRecordState State = TBackupRecordState::Missing;
    TBackupRecord Record; // valid only with Valid
    QString Error;        // with Broken: why the record cannot be used
};

// The SHA-256 of a file (64 small hex digits), read in blocks; empty when it cannot be read,
// with the reason in *error.
QString BackupFileSha256(const QString& path, QString* error = nullptr);

// A flash size as the flasher prints it ("4MB", "512KB", "16MB") in bytes; nullopt for anything
// else ("Unknown", "---").
std::optional<qint64> FlashSizeBytes(const QString& flashSizeText);

// One backup image in a folder, with its record when there is one.
struct TBackupListEntry {
    QString Path;
    TBackupRecord::TReadResult Record;
    QDateTime When; // the record's date, else the file's modification time
};
// The "*.bin" images in a folder (letter case ignored), newest first.
QList<TBackupListEntry> ListBackups(const QString& folder);
