/*
 * Builds the program's folder paths from the Qt standard locations and creates the folders that
 * must exist. Work-folder paths are made by appending to a work folder that already ends with "/",
 * so the result of WorkDirFor or DefaultWorkDir is what FwDirOf, RuntimeDirOf, PrepareWorkDir and
 * the PATH helpers expect. TempDir tries a private folder in the runtime location, then in the
 * cache location, before it makes a fresh uniquely named folder. The PATH helpers change only this
 * process's environment.
 */
#include "AppPaths.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace AppPaths {

// Takes the text by value, so the caller's string is untouched. "a" becomes "a/", "a/" stays as it
// is, and an empty text becomes "/".
static QString withSlash(QString dir)
{
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString WorkDirFor(const QString& documentsDir)
{
    // An empty Documents location falls back to the home folder, so withSlash never turns an empty
    // text into the root "/".
    const QString parent = documentsDir.isEmpty() ? QDir::homePath() : documentsDir;
    return withSlash(parent) + QStringLiteral("VelmoWiFiTools/");
}

QString DefaultWorkDir()
{
    return WorkDirFor(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

void PrepareWorkDir(const QString& workDir)
{
    // Failures are not reported here: the operations that use the folders report their own.
    QDir().mkpath(workDir + QStringLiteral("FW"));
}

QString FwDirOf(const QString& workDir)
{
    return workDir + QStringLiteral("FW/");
}

QString PrivateDirIn(const QString& base)
{
    // The parent chain is created first. An empty base returns empty instead of becoming "/"
    // through withSlash.
    if (base.isEmpty() || !QDir().mkpath(base))
        return QString();
    const QString dir = withSlash(base) + QStringLiteral("VelmoWiFiTools");
#ifdef Q_OS_UNIX
    const QByteArray path = QFile::encodeName(dir);
    // EEXIST is accepted because whatever already exists is checked below. Any other mkdir failure
    // gives an empty result.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    // Whatever is there now must be our own real folder; a link is never followed.
    struct stat st;
    // lstat does not follow a link, so a link, a non-folder or a folder owned by another user is
    // rejected.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return QString();
    // Only the permission and special bits are compared, and chmod runs only when they differ from
    // 0700.
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return QString();
#else
    if (!QDir().mkpath(dir))
        return QString();
#endif
    return withSlash(dir);
}

QString TempDir()
{
    for (const auto location : {QStandardPaths::RuntimeLocation, QStandardPaths::GenericCacheLocation}) {
        const QString dir = PrivateDirIn(QStandardPaths::writableLocation(location));
        if (!dir.isEmpty())
            return dir;
    }
    // A fresh folder with a unique name, made 0700 by the system; it stays for this run's files.
    QTemporaryDir fresh(QDir::tempPath() + QStringLiteral("/VelmoWiFiTools-XXXXXX"));
    if (!fresh.isValid())
        return QString();
    // Auto-removal is turned off, so the folder outlives the QTemporaryDir object that made it.
    fresh.setAutoRemove(false);
    return withSlash(fresh.path());
}

QString RuntimeDirOf(const QString& workDir)
{
    return workDir + QStringLiteral("python311");
}

QString PathWithRuntimeFirst(const QString& workDir, const QString& currentPath)
{
    const QString runtime = RuntimeDirOf(workDir);
    // For workDir "/w/" this gives "/w/python311:/w/python311/bin", then ":" and the old PATH. An
    // empty current PATH adds no trailing colon.
    QString path = runtime + QLatin1Char(':') + runtime + QStringLiteral("/bin");
    if (!currentPath.isEmpty())
        path += QLatin1Char(':') + currentPath;
    return path;
}

void PutRuntimeFirstInPath(const QString& workDir)
{
    const QString current = QString::fromLocal8Bit(qgetenv("PATH"));
    qputenv("PATH", PathWithRuntimeFirst(workDir, current).toLocal8Bit());
}

QString ProgramDir()
{
    return withSlash(QCoreApplication::applicationDirPath());
}

}
