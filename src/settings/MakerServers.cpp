#include "MakerServers.h"

namespace MakerServers {

static QString configured(const TDvAppSettings& settings, const char* key, const char* def)
{
    // An emptied entry would only produce broken addresses; the built-in server serves then.
    const QString value = settings.ReadRegINI(QLatin1String(key), def).trimmed();
    return value.isEmpty() ? QString::fromLatin1(def) : value;
}

QString DownloadServer(const TDvAppSettings& settings)
{
    return configured(settings, "DownloadServer", "https://download.velmo.example");
}

QString UpdateServer(const TDvAppSettings& settings)
{
    return configured(settings, "UpdateServer", "https://update.velmo.example");
}

QString HomePage(const TDvAppSettings& settings)
{
    return configured(settings, "HomePage", "https://www.velmo.example");
}

QUrl JoinServerPath(const QString& server, const QString& path)
{
    QString base = server;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QString tail = path;
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    return QUrl(base + QLatin1Char('/') + tail, QUrl::TolerantMode);
}

QUrl DownloadUrl(const TDvAppSettings& settings, const QString& path)
{
    return JoinServerPath(DownloadServer(settings), path);
}

QUrl UpdateUrl(const TDvAppSettings& settings, const QString& path)
{
    return JoinServerPath(UpdateServer(settings), path);
}

}
