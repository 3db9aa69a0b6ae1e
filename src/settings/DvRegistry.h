#pragma once
// The per-user settings store: a small typed key/value tree kept in one JSON file.
//
// File format (UTF-8 JSON, one object):
//
//   {
//     "format": "VelmoWiFiTools settings",
//     "version": 1,
//     "keys": {
//       "Software\\VelmoWiFiTools": {
//         "RemoteIP":  { "type": "string", "data": "127.0.0.1" },
//         "autostart": { "type": "dword",  "data": 1 }
//       },
//       "Software\\VelmoWiFiTools\\Form1": {
//         "maximized": { "type": "string", "data": "0" },
//         "Width":     { "type": "string", "data": "620" }
//       }
//     }
//   }
//
// - "keys" maps a key path to its values. Paths are written without the leading backslash and
//   with single backslashes between the parts (JSON escapes each one as "\\"). A key may exist
//   with no values.
// - Each value keeps its type: "string" holds text in "data"; "dword" holds a 32-bit integer in
//   "data" (a JSON number from -2147483648 to 4294967295; values above 2147483647 read back as
//   the same 32 bits, i.e. negative).
// - Key paths and value names are matched without regard to letter case; the spelling of the
//   first write is kept in the file. A leading backslash and empty parts ("a\\\\b") don't matter.
// - "format" and "version" are informative; a reader only needs "keys". A value whose entry is
//   not an object with a known "type" and a "data" of that type is ignored (reads as missing).
//
// Robustness:
// - A missing file reads as an empty store. A file that cannot be read (cut off, damaged, edited by
//   hand into broken JSON, not readable) is first moved aside as "<file>.broken-<yyyyMMdd-hhmmss>"
//   (never over an earlier one; "-2", "-3", ... follow) so the user's values survive in it, and
//   the store goes on empty. TakeSetAsideFiles() tells the program which files were kept, so it
//   can say so. A write never replaces a file it could not keep that way.
// - Every write goes through QSaveFile (a temporary file renamed over the old one), so the file
//   on disk is always a complete version, old or new, never a half-written one.
// - Writers serialise on an exclusive lock of the companion file "<file>.lock" (kept beside the
//   store; it stays empty). Under the lock a writer re-reads the file, changes it and writes it
//   back, so two programs or two objects on one file never lose each other's values.
// - Reads use an in-memory copy and only re-read the file when its identity, size or time stamp
//   changed (or when it changed too recently for the time stamp to tell).
// - All members are safe to call from several threads.

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

class TDvRegistry
{
public:
    enum class ValueType { String, DWord };
    struct Value {
        ValueType type = ValueType::String;
        QString text;      // ValueType::String
        qint32 dword = 0;  // ValueType::DWord
    };

    // The store at DefaultFileName(), shared in the process.
    static TDvRegistry& Default();
    // The application's config folder + "/settings.json"; the folder is created on the first write.
    static QString DefaultFileName();

    explicit TDvRegistry(const QString& fileName);
    TDvRegistry(const TDvRegistry&) = delete;
    TDvRegistry& operator=(const TDvRegistry&) = delete;

    QString FileName() const;

    // A key exists when it, or a key below it, was created by a write.
    bool KeyExists(const QString& keyPath) const;
    std::optional<Value> ReadValue(const QString& keyPath, const QString& name) const;
    // Names of the values under a key (as first written); empty when the key does not exist.
    QStringList ValueNames(const QString& keyPath) const;

    // Writes create the key when missing. False when the file could not be written (the file on
    // disk is then left as it was).
    bool WriteString(const QString& keyPath, const QString& name, const QString& text);
    bool WriteDWord(const QString& keyPath, const QString& name, qint32 value);
    // Several values under one key in one write (all or none): one lock, one re-read, one
    // replacement of the file.
    bool WriteValues(const QString& keyPath, const QList<std::pair<QString, Value>>& values);
    bool WriteStrings(const QString& keyPath, const QList<std::pair<QString, QString>>& values);
    // False when there was no such value or the file could not be written.
    bool DeleteValue(const QString& keyPath, const QString& name);

    // The unreadable files this object has moved aside since the last call, oldest first.
    QStringList TakeSetAsideFiles();

private:
    struct Entry {
        QString name;
        Value value;
    };
    struct Key {
        QString path;
        QMap<QString, Entry> values; // by case-folded name
    };
    using Keys = QMap<QString, Key>; // by case-folded normalised path

    struct Stamp {
        bool exists = false;
        qint64 size = -1;
        qint64 mtimeNs = 0;
        quint64 inode = 0;
        quint64 device = 0;
        bool operator==(const Stamp&) const = default;
    };

    enum class Change { None, Changed, Refused };

    static Stamp stampOf(const QString& fileName);
    // Nothing when the bytes are not a store.
    static std::optional<Keys> parse(const QByteArray& bytes);
    static QByteArray serialize(const Keys& keys);
    // Nothing when the file exists but cannot be read as a store; a missing file is empty.
    static std::optional<Keys> readFile(const QString& fileName);
    static Key& touchKey(Keys& keys, const QString& keyPath);

    // Brings the in-memory copy up to date with the file; m_mutex must be held.
    void refreshLocked() const;
    void rememberLocked(const Keys& keys, const Stamp& stamp) const;
    // Moves the unreadable file aside; m_mutex and the writer lock must be held.
    bool setAsideLocked() const;
    // Locks the file, re-reads it, applies change, writes it back when something changed.
    template <typename F>
    bool modify(F change);

    const QString m_fileName;
    mutable QMutex m_mutex;
    mutable Keys m_cache;
    mutable Stamp m_stamp;
    mutable bool m_loaded = false;
    mutable bool m_racy = false;
    mutable QStringList m_setAside;
};
