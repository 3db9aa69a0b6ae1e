#pragma once
// The maker's servers are configuration: keys in the typed store, with built-in defaults.
// Tests point them at a local HTTP server.
#include "DvAppSettings.h"
#include <QUrl>

namespace MakerServers {

QString DownloadServer(const TDvAppSettings& settings); // "DownloadServer", default https://download.velmo.example
QString UpdateServer(const TDvAppSettings& settings);   // "UpdateServer",   default https://update.velmo.example
QString HomePage(const TDvAppSettings& settings);       // "HomePage",       default https://www.velmo.example

// Server + path with exactly one slash between them ("/download/CH341SER.zip").
QUrl DownloadUrl(const TDvAppSettings& settings, const QString& path);
QUrl UpdateUrl(const TDvAppSettings& settings, const QString& path);

// The joining rule on its own.
QUrl JoinServerPath(const QString& server, const QString& path);

}
