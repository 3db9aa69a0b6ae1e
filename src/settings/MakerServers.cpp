/*
 * Reads the maker's server addresses from the typed settings, falling back to each key's built-in
 * default when the stored text is blank, and builds URLs from them.
 */
#include "MakerServers.h"

namespace MakerServers {

static QString configured(const TDvAppSettings& settings, const TDvSettingKey& key)
{
    // An emptied entry would only produce broken addresses; the built-in server serves then.
    const QString value = settings.ReadText(key).trimmed();
    // Spaces around a stored address are dropped; std::get assumes the key's default is text.
    return value.isEmpty() ? std::get<QString>(key.Default) : value;
}

QString DownloadServer(const TDvAppSettings& settings)
{
    return configured(settings, AppSettingKeys::DownloadServer);
}

QString UpdateServer(const TDvAppSettings& settings)
{
    return configured(settings, AppSettingKeys::UpdateServer);
}

QString HomePage(const TDvAppSettings& settings)
{
    return configured(settings, AppSettingKeys::HomePage);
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
