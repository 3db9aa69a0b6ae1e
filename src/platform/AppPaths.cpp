#include "AppPaths.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace AppPaths {

static QString withSlash(QString dir)
{
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString WorkDirFor(const QString& documentsDir)
{
    return withSlash(documentsDir) + QStringLiteral("VelmoWiFiTools/");
}

QString DefaultWorkDir()
{
    return WorkDirFor(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

void PrepareWorkDir(const QString& workDir)
{
    // Failures are not reported here: the operations that use the folders report their own.
    QDir dir;
    if (!QFileInfo::exists(workDir))
        dir.mkdir(workDir);
    if (!QFileInfo::exists(workDir + QStringLiteral("FW")))
        dir.mkdir(workDir + QStringLiteral("FW"));
}

QString FwDirOf(const QString& workDir)
{
    return workDir + QStringLiteral("FW/");
}

QString TempDir()
{
    return withSlash(QDir::tempPath());
}

QString RuntimeDirOf(const QString& workDir)
{
    return workDir + QStringLiteral("python311");
}

QString PathWithRuntimeFirst(const QString& workDir, const QString& currentPath)
{
    const QString runtime = RuntimeDirOf(workDir);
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
