/*
 * Implements the JSON-file settings store. Reads go through a mutex-guarded in-memory copy that
 * refreshLocked() reloads only when the file's stamp changes or the last load was racy. Every
 * write runs through modify(), which takes the mutex and then the cross-process writer lock,
 * re-reads the file, applies a change callback and replaces the file through QSaveFile. An
 * unreadable file is renamed aside by setAsideLocked() before anything can overwrite it, and its
 * new name is queued in m_setAside. parse() and serialize() convert between the file's JSON and
 * the Keys map, which is indexed by case-folded normalised paths and names while Key and Entry
 * keep the first spelling.
 */
#include "DvRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <chrono>
#include <limits>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#else
#include <QLockFile>
#endif

namespace {

// Written into "format" on every save; parse() never checks it.
const QLatin1String kFormat("VelmoWiFiTools settings");
// The only two type tags valueFromJson() accepts; a value with any other tag reads as missing.
const QLatin1String kTypeString("string");
const QLatin1String kTypeDWord("dword");

// A file changed less than this long ago may change again without its time stamp moving, so a
// copy read that recently is checked against the file again on the next read.
constexpr qint64 kRacyWindowNs = 2'000'000'000;

// Drops empty parts, so "\Software\\App\" and "Software\App" both become "Software\App". A path
// made only of backslashes becomes empty, which KeyExists() treats as the root.
QString normalPath(const QString& keyPath)
{
    return keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\'));
}

// Case folding, not plain lower-casing, is the match key for paths and names, so lookups ignore
// letter case.
QString folded(const QString& text)
{
    return text.toCaseFolded();
}

// Wall-clock nanoseconds since the epoch, the same scale as Stamp::mtimeNs, so rememberLocked()
// can tell how recently the file changed.
qint64 nowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// Exclusive lock between writers, held on "<store>.lock". The store itself can't carry the lock:
// each write replaces it with a new file.
class WriterLock
{
public:
    // On Unix the lock file is opened (created when missing) and flock()ed, and the wait is
    // retried when a signal interrupts it. If opening fails, locked() stays false and the caller
    // gives up.
    explicit WriterLock(const QString& storeFile)
#ifdef Q_OS_UNIX
        : m_file(storeFile + QStringLiteral(".lock"))
    {
        if (!m_file.open(QIODevice::ReadWrite))
            return;
        // Held only for one read-modify-write, so waiting in the kernel is short; the lock goes
        // away with the process if it dies.
        int rc;
        do {
            rc = ::flock(m_file.handle(), LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        m_locked = rc == 0;
    }
    ~WriterLock()
    {
        if (m_locked)
            ::flock(m_file.handle(), LOCK_UN);
    }
#else
        : m_file(storeFile + QStringLiteral(".lock"))
    {
        // Elsewhere QLockFile waits at most ten seconds; on timeout locked() is false, so the
        // write fails instead of blocking.
        m_locked = m_file.tryLock(10000);
    }
    ~WriterLock()
    {
        if (m_locked)
            m_file.unlock();
    }
#endif
    bool locked() const { return m_locked; }

private:
#ifdef Q_OS_UNIX
    QFile m_file;
#else
    QLockFile m_file;
#endif
    bool m_locked = false;
};

// Turns one value object into a Value. Any mismatch between "type" and "data" gives nothing, so
// parse() drops just that value.
std::optional<TDvRegistry::Value> valueFromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject obj = json.toObject();
    const QString type = obj.value(QLatin1String("type")).toString();
    const QJsonValue data = obj.value(QLatin1String("data"));
    TDvRegistry::Value value;
    if (type == kTypeString && data.isString()) {
        value.type = TDvRegistry::ValueType::String;
        value.text = data.toString();
        return value;
    }
    if (type == kTypeDWord && data.isDouble()) {
        const double d = data.toDouble();
        // A dword accepts any whole number from the qint32 minimum to the quint32 maximum, and
        // fractions such as 1.5 fail the round trip through qint64. 4294967295 passes, becomes
        // 0xFFFFFFFF as a quint32 and is kept as the qint32 -1.
        if (d < double(std::numeric_limits<qint32>::min()) || d > double(std::numeric_limits<quint32>::max())
            || d != double(qint64(d)))
            return std::nullopt;
        value.type = TDvRegistry::ValueType::DWord;
        value.dword = qint32(quint32(qint64(d)));
        return value;
    }
    return std::nullopt;
}

QJsonObject valueToJson(const TDvRegistry::Value& value)
{
    QJsonObject obj;
    // Anything that is not a DWord is written as a string, which matches Value's default type.
    if (value.type == TDvRegistry::ValueType::DWord) {
        obj.insert(QLatin1String("type"), kTypeDWord);
        obj.insert(QLatin1String("data"), value.dword);
    } else {
        obj.insert(QLatin1String("type"), kTypeString);
        obj.insert(QLatin1String("data"), value.text);
    }
    return obj;
}

// Compares only the member the type uses, so leftover text beside a DWord doesn't count as a
// change.
bool sameValue(const TDvRegistry::Value& a, const TDvRegistry::Value& b)
{
    if (a.type != b.type)
        return false;
    return a.type == TDvRegistry::ValueType::DWord ? a.dword == b.dword : a.text == b.text;
}

} // namespace

// A function-local static, built on first use (thread-safe since C++11) and shared by every caller
// for the life of the process.
TDvRegistry& TDvRegistry::Default()
{
    static TDvRegistry store(DefaultFileName());
    return store;
}

QString TDvRegistry::DefaultFileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/settings.json");
}

TDvRegistry::TDvRegistry(const QString& fileName)
    : m_fileName(fileName)
{
}

QString TDvRegistry::FileName() const
{
    return m_fileName;
}

// All fields keep their defaults (exists false) when the file can't be stat'ed. On Unix, inode and
// device are included, so a file replaced by rename is noticed even with the same size and time;
// elsewhere only the size and a millisecond time stamp are compared.
TDvRegistry::Stamp TDvRegistry::stampOf(const QString& fileName)
{
    Stamp stamp;
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = st.st_size;
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.inode = st.st_ino;
    stamp.device = st.st_dev;
#else
    const QFileInfo info(fileName);
    if (!info.exists())
        return stamp;
    stamp.exists = true;
    stamp.size = info.size();
    stamp.mtimeNs = info.lastModified().toMSecsSinceEpoch() * 1'000'000;
#endif
    return stamp;
}

// Bytes that are not a JSON object, or whose "keys" is present but not an object, are not a store,
// while a missing "keys" gives an empty store. Key entries that are not objects are skipped, and
// paths that fold to the same id are merged by touchKey().
std::optional<TDvRegistry::Keys> TDvRegistry::parse(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue jsonKeysValue = doc.object().value(QLatin1String("keys"));
    if (!jsonKeysValue.isUndefined() && !jsonKeysValue.isObject())
        return std::nullopt;
    Keys keys;
    const QJsonObject jsonKeys = jsonKeysValue.toObject();
    for (auto k = jsonKeys.constBegin(); k != jsonKeys.constEnd(); ++k) {
        if (!k.value().isObject())
            continue;
        Key& key = touchKey(keys, k.key());
        const QJsonObject values = k.value().toObject();
        for (auto v = values.constBegin(); v != values.constEnd(); ++v) {
            // Insert replaces, so of two names in one key that differ only in letter case, only
            // one survives.
            if (const auto value = valueFromJson(v.value()))
                key.values.insert(folded(v.key()), Entry{v.key(), *value});
        }
    }
    return keys;
}

// Each key is written under its kept spelling, and Keys holds one entry per folded path, so no two
// JSON keys collide. A key with no values is written as an empty object and so keeps existing.
QByteArray TDvRegistry::serialize(const Keys& keys)
{
    QJsonObject jsonKeys;
    for (const Key& key : keys) {
        QJsonObject values;
        for (const Entry& entry : key.values)
            values.insert(entry.name, valueToJson(entry.value));
        jsonKeys.insert(key.path, values);
    }
    QJsonObject root;
    root.insert(QLatin1String("format"), kFormat);
    root.insert(QLatin1String("version"), 1);
    root.insert(QLatin1String("keys"), jsonKeys);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// A file that can't be opened counts as missing (an empty store) or unreadable (nothing),
// depending on whether it exists. An opened file is only as good as parse() says.
std::optional<TDvRegistry::Keys> TDvRegistry::readFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return file.exists() ? std::nullopt : std::optional<Keys>(Keys{});
    return parse(file.readAll());
}

// Finds the key for a path or creates it with the normalised spelling. An existing key keeps the
// spelling it was first created with.
TDvRegistry::Key& TDvRegistry::touchKey(Keys& keys, const QString& keyPath)
{
    const QString path = normalPath(keyPath);
    const QString id = folded(path);
    auto it = keys.find(id);
    if (it == keys.end())
        it = keys.insert(id, Key{path, {}});
    return it.value();
}

// Stores the copy and its stamp. m_racy marks a load of a file changed less than two seconds
// before now, which makes the next refreshLocked() read again even when the stamp matches. For
// example, an mtime 0.5 s ago is racy and one 3 s ago is not.
void TDvRegistry::rememberLocked(const Keys& keys, const Stamp& stamp) const
{
    m_cache = keys;
    m_stamp = stamp;
    m_loaded = true;
    m_racy = stamp.exists && nowNs() - stamp.mtimeNs < kRacyWindowNs;
}

bool TDvRegistry::setAsideLocked() const
{
    const QString base = m_fileName + QStringLiteral(".broken-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // rename() never replaces an existing file, so an earlier kept file stays as it is.
    for (int n = 1; n < 1000; ++n) {
        const QString kept = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
        if (QFileInfo::exists(kept) || QFileInfo(kept).isSymLink())
            continue;
        // If the rename fails while the name is still free, the store itself can't be moved, so
        // further names are pointless. If the name appeared meanwhile, another process took it and
        // the next one is tried.
        if (QFile::rename(m_fileName, kept)) {
            m_setAside << kept;
            return true;
        }
        if (!QFileInfo::exists(kept))
            return false;
    }
    return false;
}

void TDvRegistry::refreshLocked() const
{
    // The stamp is taken before reading: if the file is replaced meanwhile, the next read sees a
    // different stamp and reads again.
    Stamp stamp = stampOf(m_fileName);
    // The cached copy is used when it was loaded, wasn't racy and the file's stamp is unchanged.
    if (m_loaded && !m_racy && stamp == m_stamp)
        return;
    // A missing file is an empty store, with no file access beyond the stat.
    std::optional<Keys> keys = stamp.exists ? readFile(m_fileName) : Keys{};
    if (!keys) {
        // Keep the user's values before any write can go over them. Under the writers' lock the
        // file is looked at again: another program may just have replaced it with a good one.
        WriterLock lock(m_fileName);
        // Without the lock, the broken file stays in place and an empty copy is remembered under
        // its stamp. Later reads keep that copy until the file changes, and modify() still won't
        // overwrite the file before setting it aside.
        if (lock.locked()) {
            stamp = stampOf(m_fileName);
            keys = stamp.exists ? readFile(m_fileName) : Keys{};
            // After a successful set-aside the stamp is taken again, now of a missing file, so the
            // empty copy matches the disk.
            if (!keys && setAsideLocked())
                stamp = stampOf(m_fileName);
        }
    }
    rememberLocked(keys.value_or(Keys{}), stamp);
}

// Runs change on a fresh read of the file, under m_mutex and the writer lock. change returns None
// (nothing to write, success), Refused (nothing written, failure) or Changed; only Changed writes.
// The mutex is always taken before the file lock, so threads of one process queue on the mutex
// first.
template <typename F>
bool TDvRegistry::modify(F change)
{
    QMutexLocker locker(&m_mutex);
    const QFileInfo info(m_fileName);
    // Creating the store's folder also creates the folder the lock file needs.
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    WriterLock lock(m_fileName);
    if (!lock.locked())
        return false;

    Stamp before = stampOf(m_fileName);
    // Re-reading under the lock instead of trusting m_cache picks up values another process wrote
    // since the last refresh.
    std::optional<Keys> read = before.exists ? readFile(m_fileName) : Keys{};
    if (!read) {
        // Never write over a file we could not keep.
        if (!setAsideLocked())
            return false;
        before = stampOf(m_fileName);
        read = Keys{};
    }
    Keys keys = std::move(*read);
    const Change result = change(keys);
    if (result != Change::Changed) {
        // When nothing is written, the fresh read becomes the cache, under the stamp taken before
        // reading.
        rememberLocked(keys, before);
        return result == Change::None;
    }

    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = serialize(keys);
    if (file.write(bytes) != bytes.size()) {
        // cancelWriting() followed by commit() discards the temporary file, so the old store stays
        // in place.
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit())
        return false;
    // The stamp is taken after the commit, so the next read recognises this file; because it was
    // just written, it is usually racy and gets read once more.
    rememberLocked(keys, stampOf(m_fileName));
    return true;
}

// A path that normalises to empty is the root and always exists.
bool TDvRegistry::KeyExists(const QString& keyPath) const
{
    const QString id = folded(normalPath(keyPath));
    if (id.isEmpty())
        return true;
    QMutexLocker locker(&m_mutex);
    refreshLocked();
    if (m_cache.contains(id))
        return true;
    // A key below the asked one implies it, as in a registry.
    const QString prefix = id + QLatin1Char('\\');
    // Keys are sorted by folded path, so the first key at or after "software\" is a descendant
    // exactly when it starts with that prefix. For example, asking for "Software" finds
    // "software\app".
    auto it = m_cache.lowerBound(prefix);
    return it != m_cache.end() && it.key().startsWith(prefix);
}

std::optional<TDvRegistry::Value> TDvRegistry::ReadValue(const QString& keyPath, const QString& name) const
{
    QMutexLocker locker(&m_mutex);
    refreshLocked();
    // Path and name are folded the same way as on write, so "SOFTWARE\App" and "software\app" find
    // the same value.
    const auto key = m_cache.constFind(folded(normalPath(keyPath)));
    if (key == m_cache.constEnd())
        return std::nullopt;
    const auto entry = key->values.constFind(folded(name));
    if (entry == key->values.constEnd())
        return std::nullopt;
    return entry->value;
}

QStringList TDvRegistry::ValueNames(const QString& keyPath) const
{
    QMutexLocker locker(&m_mutex);
    refreshLocked();
    QStringList names;
    const auto key = m_cache.constFind(folded(normalPath(keyPath)));
    if (key != m_cache.constEnd()) {
        // Names come in folded order, each spelled as first written.
        for (const Entry& entry : key->values)
            names << entry.name;
    }
    return names;
}

bool TDvRegistry::WriteValues(const QString& keyPath, const QList<std::pair<QString, Value>>& values)
{
    return modify([&](Keys& keys) {
        // This is checked before touchKey() creates the key, so a call with no values on a new key
        // still writes the empty key.
        const bool isNew = !keys.contains(folded(normalPath(keyPath)));
        Key& key = touchKey(keys, keyPath);
        bool changed = isNew;
        for (const auto& [name, value] : values) {
            auto it = key.values.find(folded(name));
            // Equal values are skipped; if nothing differs, the file isn't rewritten and the call
            // still returns true.
            if (it != key.values.end() && sameValue(it->value, value))
                continue;
            if (it == key.values.end())
                key.values.insert(folded(name), Entry{name, value});
            else
                it->value = value;
            changed = true;
        }
        return changed ? Change::Changed : Change::None;
    });
}

bool TDvRegistry::WriteStrings(const QString& keyPath, const QList<std::pair<QString, QString>>& values)
{
    QList<std::pair<QString, Value>> typed;
    typed.reserve(values.size());
    for (const auto& [name, text] : values)
        typed.append({name, Value{ValueType::String, text, 0}});
    return WriteValues(keyPath, typed);
}

bool TDvRegistry::WriteString(const QString& keyPath, const QString& name, const QString& text)
{
    return WriteValues(keyPath, {{name, Value{ValueType::String, text, 0}}});
}

bool TDvRegistry::WriteDWord(const QString& keyPath, const QString& name, qint32 dword)
{
    return WriteValues(keyPath, {{name, Value{ValueType::DWord, QString(), dword}}});
}

bool TDvRegistry::DeleteValue(const QString& keyPath, const QString& name)
{
    // Nothing to delete: leave the disk alone (no folder or lock file appears for it).
    if (!ReadValue(keyPath, name))
        return false;
    return modify([&](Keys& keys) {
        auto key = keys.find(folded(normalPath(keyPath)));
        // Refused makes modify() return false without writing, for a value that another writer
        // deleted after the check above.
        if (key == keys.end() || key->values.remove(folded(name)) == 0)
            return Change::Refused;
        return Change::Changed;
    });
}

QStringList TDvRegistry::TakeSetAsideFiles()
{
    QMutexLocker locker(&m_mutex);
    // Hands over the list and leaves it empty, so each kept file is reported once.
    return std::exchange(m_setAside, {});
}
