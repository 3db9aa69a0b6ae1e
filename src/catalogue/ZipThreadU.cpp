/*
 * Packs the files of a folder tree that match a wildcard into a new deflate-compressed zip archive
 * on a worker thread. Pack gathers and sorts the matching paths, adds each under a unique entry
 * name, and leaves the real reading and writing to zip_close. Its progress callback is driven
 * through TProgressState during that close. When no file was added, Pack writes a bare end record
 * itself. run() and StartZipThread wrap Pack the same way the unzip side does.
 */
#include "ZipThreadU.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <zip.h>

namespace {

// Shared with onZipProgress through libzip's user-data pointer. It lives on Pack's stack and must
// outlive zip_close. last starts at -1, so the first value reported always differs from it.
struct TProgressState {
    const std::function<void(int, int)>* progress;
    int total;
    int last;
};

// libzip reads the files while it writes the archive (at close): the gauge follows that.
void onZipProgress(zip_t*, double fraction, void* ud)
{
    auto* s = static_cast<TProgressState*>(ud);
    // fraction runs from 0 to 1. With 40 files added and a fraction of 0.5, the call reports 20 of
    // 40. Repeated values are dropped, so each count is reported at most once.
    const int current = int(fraction * s->total);
    if (current != s->last && *s->progress) {
        s->last = current;
        (*s->progress)(current, s->total);
    }
}

} // namespace

TZipThread::TZipThread(const QString& SourceFolder, const QString& TargetZipFile, const QString& Wildcard,
                       bool RelativePath, QObject* parent)
    : QThread(parent)
    , FSourceFolder(SourceFolder)
    , FTargetZipFile(TargetZipFile)
    , FWildcard(Wildcard)
    , FRelativePath(RelativePath)
{
    qRegisterMetaType<TZipResult>();
}

void TZipThread::run()
{
    const TZipResult r = Pack(FSourceFolder, FTargetZipFile, FWildcard, FRelativePath,
                              [this](int current, int total) { emit UpdateProgress(current, total); });
    emit Completed(r);
}

TZipResult TZipThread::Pack(const QString& sourceFolder, const QString& targetZipFile, const QString& wildcard,
                            bool relativePath, const std::function<void(int, int)>& progress)
{
    TZipResult r;
    const QDir source(sourceFolder);
    if (!source.exists()) {
        r.Error = QStringLiteral("the folder \"%1\" does not exist").arg(sourceFolder);
        return r;
    }
    const QString targetPath = QFileInfo(targetZipFile).absoluteFilePath();
    QStringList files;
    // QDir::Hidden makes dot-files count as matches too.
    QDirIterator it(sourceFolder, {wildcard}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        // The target is left out, so an archive placed inside the source folder is never packed
        // into itself.
        if (QFileInfo(f).absoluteFilePath() != targetPath)
            files << f;
    }
    files.sort(); // the same archive for the same files, whatever order the folder lists them in

    int code = 0;
    // ZIP_TRUNCATE starts from an empty archive even when the target file already exists.
    zip_t* za = zip_open(QFile::encodeName(targetZipFile).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        r.Error = QStringLiteral("\"%1\": %2").arg(targetZipFile, QString::fromLocal8Bit(zip_error_strerror(&e)));
        zip_error_fini(&e);
        return r;
    }
    const int total = int(files.size());
    if (progress)
        progress(0, total);
    QSet<QString> names;
    for (const QString& f : files) {
        // With bare file names, "a/x.txt" and "b/x.txt" share the name "x.txt". After sorting, the
        // first path wins and the other is listed in Skipped.
        const QString name = relativePath ? source.relativeFilePath(f) : QFileInfo(f).fileName();
        // An archive holds each name once; a second file of the same name would hide the first.
        if (names.contains(name)) {
            r.Skipped << QStringLiteral("\"%1\" (an entry \"%2\" is already in the archive)").arg(f, name);
            continue;
        }
        zip_source_t* src = zip_source_file(za, QFile::encodeName(f).constData(), 0, -1);
        const zip_int64_t index = src ? zip_file_add(za, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // A source that zip_file_add did not take stays the caller's to free; one it did take
            // belongs to the archive.
            if (src)
                zip_source_free(src);
            r.Error = QStringLiteral("\"%1\": %2").arg(f, QString::fromLocal8Bit(zip_strerror(za)));
            break;
        }
        // Level 0 asks libzip for its default deflate level.
        zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
        names.insert(name);
        r.Added << name;
    }
    // The total is the number of entries actually added, not the number of files found, so skipped
    // duplicates do not hold the gauge below 100 %.
    TProgressState state{&progress, int(r.Added.size()), -1};
    zip_register_progress_callback_with_state(za, 0.01, onZipProgress, nullptr, &state);
    if (zip_close(za) != 0) {
        if (r.Error.isEmpty())
            r.Error = QStringLiteral("\"%1\": %2").arg(targetZipFile, QString::fromLocal8Bit(zip_strerror(za)));
        // zip_close frees the handle only when it succeeds; on failure the handle still has to be
        // freed here.
        zip_discard(za);
    }
    // libzip writes no file for an archive without entries; an empty archive is only its end
    // record, and a caller that asked for an archive gets one.
    if (r.Error.isEmpty() && r.Added.isEmpty()) {
        QSaveFile empty(targetZipFile);
        // The 22-byte end-of-central-directory record: its signature and then zeros, meaning no
        // entries and an empty directory.
        static const char endRecord[22] = {'P', 'K', 5, 6};
        if (!empty.open(QIODevice::WriteOnly) || empty.write(endRecord, sizeof endRecord) != qint64(sizeof endRecord)
            || !empty.commit())
            r.Error = QStringLiteral("\"%1\": %2").arg(targetZipFile, empty.errorString());
    }
    if (progress && r.Error.isEmpty())
        progress(int(r.Added.size()), int(r.Added.size()));
    return r;
}

void StartZipThread(const QString& SourceFolder, const QString& TargetZipFile, const QString& Wildcard, QObject* context,
                    std::function<void(int, int)> progress, std::function<void(const TZipResult&)> onComplete)
{
    // Entry names are always bare file names here; only Pack's caller can choose relative paths.
    auto* t = new TZipThread(SourceFolder, TargetZipFile, Wildcard, false);
    if (progress)
        QObject::connect(t, &TZipThread::UpdateProgress, context, std::move(progress), Qt::QueuedConnection);
    if (onComplete)
        QObject::connect(t, &TZipThread::Completed, context, std::move(onComplete), Qt::QueuedConnection);
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}
