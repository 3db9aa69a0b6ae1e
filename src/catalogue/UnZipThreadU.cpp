/*
 * Unpacks a zip archive into a target folder on a worker thread and reports progress and a result.
 * Unpack does the work on whatever thread calls it: for each entry it checks the name with
 * UnsafeEntryReason, the link test and a containment test against the cleaned target root, then
 * creates folders or streams files through a QSaveFile. Entries are handled one by one, and the
 * first error stops the loop. run() wraps Unpack and turns its callbacks into signals, and
 * StartUnzipThread connects those signals back to a caller's thread.
 */
#include "UnZipThreadU.h"
#include "ShownText.h"

#include "FotaTransfer.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <sys/stat.h>
#include <zip.h>

namespace {

// Turns a libzip error code, as zip_open fills it in, into libzip's text for it; the error struct
// is set up and freed around the lookup.
QString zipErrorText(int code)
{
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&e));
    zip_error_fini(&e);
    return text;
}

// By the zip convention, the upper 16 bits of the external attributes hold the Unix mode when the
// entry was packed on Unix. So only Unix-packed entries whose file type is a symbolic link count
// as links, and a failed lookup counts as no link.
bool isLinkEntry(zip_t* za, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0)
        return false;
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The run bits an entry was packed with (programs of an unpacked runtime must stay runnable);
// never set-id or sticky bits, never more than rwxr-xr-x, always readable and writable by us.
void keepRunBits(zip_t* za, zip_uint64_t index, const QString& path)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, index, 0, &opsys, &attributes) != 0 || opsys != ZIP_OPSYS_UNIX)
        return;
    const mode_t mode = mode_t((attributes >> 16) & 0777);
    if (mode & 0111)
        ::chmod(QFile::encodeName(path).constData(), (mode & 0755) | S_IRUSR | S_IWUSR);
}

} // namespace

QString UnzipErrorMessage(const QString& error)
{
    return QStringLiteral("Błąd podczas rozpakowywania plików z archiwum ZIP: ") + error;
}

// Tests are checked in order, and the first one that matches gives the reason. "C:x" is caught as
// absolute by its second character. Only a path part that is exactly ".." is refused, so "a/..b"
// and "..." pass.
QString UnsafeEntryReason(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("empty name");
    if (name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name.at(1) == QLatin1Char(':')))
        return QStringLiteral("absolute path");
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("backslash in the name");
    for (const QChar c : name) {
        if (c.unicode() < 0x20)
            return QStringLiteral("control character in the name");
    }
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part == QStringLiteral(".."))
            return QStringLiteral("leads out of the target folder");
    }
    return {};
}

TUnzipThread::TUnzipThread(const QString& ZipFile, const QString& TargetFolder, const TUnzipLimits& limits, QObject* parent)
    : QThread(parent)
    , FZipFile(ZipFile)
    , FTargetFolder(TargetFolder)
    , FLimits(limits)
{
    // Needed so that TUnzipResult can travel through the queued connections StartUnzipThread
    // makes.
    qRegisterMetaType<TUnzipResult>();
}

void TUnzipThread::run()
{
    const TUnzipResult r = Unpack(FZipFile, FTargetFolder, FLimits,
                                  [this](int current, int total) { emit UpdateProgress(current, total); });
    emit Completed(r);
}

TUnzipResult TUnzipThread::Unpack(const QString& zipFile, const QString& targetFolder, const TUnzipLimits& limits,
                                  const std::function<void(int, int)>& progress)
{
    TUnzipResult r;
    int code = 0;
    zip_t* za = zip_open(QFile::encodeName(zipFile).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!za) {
        r.Error = QStringLiteral("\"%1\": %2").arg(zipFile, zipErrorText(code));
        return r;
    }
    // The entry count is taken once; the progress total and TUnzipResult::Entries both use it.
    const zip_int64_t count = zip_get_num_entries(za, 0);
    r.Entries = int(count);
    if (progress)
        progress(0, r.Entries);
    const QDir target(targetFolder);
    // The trailing slash makes the prefix test match whole folder names only. With root "/t/out/",
    // a path "/t/outer/x" fails, while "/t/out" (an entry named "." or "./") passes, because a '/'
    // is appended before the test.
    const QString root = QDir::cleanPath(target.absolutePath()) + QLatin1Char('/');
    qint64 total = 0;
    // One 64 KiB read buffer serves every entry.
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    // An error set anywhere in an iteration also ends the loop through this condition, including
    // the mkpath failure for a folder entry, which does not break.
    for (zip_int64_t i = 0; i < count && r.Error.isEmpty(); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            r.Error = QStringLiteral("entry %1: %2").arg(i).arg(QString::fromLocal8Bit(zip_strerror(za)));
            break;
        }
        const QString name = QString::fromUtf8(st.name);
        QString why = UnsafeEntryReason(name);
        if (why.isEmpty() && isLinkEntry(za, zip_uint64_t(i)))
            why = QStringLiteral("link");
        // cleanPath folds "a/./b" and doubled slashes, so "x//./y" lands at root + "x/y". The
        // startsWith test below is a second guard after the ".." check.
        const QString path = QDir::cleanPath(root + name);
        if (why.isEmpty() && !(path + QLatin1Char('/')).startsWith(root))
            why = QStringLiteral("leads out of the target folder");
        if (!why.isEmpty()) {
            // The name is the archive's: its control characters are shown, never obeyed.
            r.Refused << QStringLiteral("\"%1\" (%2)").arg(EscapeControlCharacters(name), why);
        } else if (name.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(path))
                r.Error = QStringLiteral("cannot create the folder \"%1\"").arg(path);
            else
                r.Written << name;
        } else {
            // A size the header does not give becomes -1, and the next test then stops the work.
            // With the default limits, a 600 MiB entry exceeds the 512 MiB per-entry cap. A 400
            // MiB entry after 1800 MiB already written exceeds the 2048 MiB total.
            const qint64 size = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : -1;
            if (size < 0 || size > limits.MaxEntryBytes || total + size > limits.MaxTotalBytes) {
                r.Error = QStringLiteral("\"%1\" would unpack to %2 bytes, more than this archive may hold")
                              .arg(name)
                              .arg(size);
                break;
            }
            if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
                r.Error = QStringLiteral("cannot create the folder for \"%1\"").arg(path);
                break;
            }
            // The entry stream is opened before the output file, so a failed out.open must close
            // zf itself, as done below.
            zip_file_t* zf = zip_fopen_index(za, zip_uint64_t(i), 0);
            // QSaveFile writes to a temporary file. The target name appears only on commit(), and
            // cancelWriting() discards the temporary file.
            QSaveFile out(path);
            if (!zf) {
                r.Error = QStringLiteral("\"%1\": %2").arg(name, QString::fromLocal8Bit(zip_strerror(za)));
                break;
            }
            if (!out.open(QIODevice::WriteOnly)) {
                zip_fclose(zf);
                r.Error = QStringLiteral("cannot write \"%1\": %2").arg(path, out.errorString());
                break;
            }
            qint64 got = 0;
            for (;;) {
                const zip_int64_t n = zip_fread(zf, buffer.data(), zip_uint64_t(buffer.size()));
                if (n < 0) {
                    r.Error = QStringLiteral("\"%1\": %2").arg(name, QString::fromLocal8Bit(zip_file_strerror(zf)));
                    break;
                }
                if (n == 0)
                    break;
                got += n;
                // Never more than the header promised: a lying entry stops here, not at the disk's end.
                if (got > size) {
                    r.Error = QStringLiteral("\"%1\" holds more than the %2 bytes its header gives").arg(name).arg(size);
                    break;
                }
                if (out.write(buffer.constData(), n) != n) {
                    r.Error = QStringLiteral("cannot write \"%1\": %2").arg(path, out.errorString());
                    break;
                }
            }
            zip_fclose(zf);
            // This catches an entry that ends short of its header size, which the got > size test
            // inside the loop cannot see.
            if (r.Error.isEmpty() && got != size)
                r.Error = QStringLiteral("\"%1\" holds %2 bytes, its header gives %3").arg(name).arg(got).arg(size);
            if (!r.Error.isEmpty()) {
                out.cancelWriting();
                break;
            }
            if (!out.commit()) {
                r.Error = QStringLiteral("cannot write \"%1\": %2").arg(path, out.errorString());
                break;
            }
            // Run bits are applied only after commit, when the file exists under its final name.
            keepRunBits(za, zip_uint64_t(i), path);
            // Only committed files count toward MaxTotalBytes; folders and refused entries add
            // nothing.
            total += size;
            r.Written << name;
        }
        // Refused entries also advance the count, so current reaches total on a run with no
        // errors.
        if (progress && r.Error.isEmpty())
            progress(int(i + 1), r.Entries);
    }
    // The archive was opened read-only, so it is discarded rather than closed; nothing is written
    // back.
    zip_discard(za);
    return r;
}

void StartUnzipThread(const QString& ZipFile, const QString& TargetFolder, QObject* context,
                      std::function<void(int, int)> progress, std::function<void(const TUnzipResult&)> onComplete,
                      const TUnzipLimits& limits)
{
    // The thread has no parent; the finished connection below is what frees it. Completed is
    // emitted inside run(), before finished.
    auto* t = new TUnzipThread(ZipFile, TargetFolder, limits);
    if (progress)
        QObject::connect(t, &TUnzipThread::UpdateProgress, context, std::move(progress), Qt::QueuedConnection);
    if (onComplete)
        QObject::connect(t, &TUnzipThread::Completed, context, std::move(onComplete), Qt::QueuedConnection);
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}
