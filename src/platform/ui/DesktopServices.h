#pragma once
// Opening web pages and files with the user's programs, and showing a file in the file manager.
// Tests install a hook that records the request instead of starting anything.
#include <QString>
#include <QUrl>
#include <functional>

namespace DesktopServices {

enum class Action { OpenUrl, OpenFile, ShowInFileManager };

void OpenUrl(const QUrl& url);
void OpenFile(const QString& path);
// Asks the file manager (org.freedesktop.FileManager1.ShowItems) to show the folder with the file
// selected; without one, opens the folder.
void ShowInFileManager(const QString& path);

using Hook = std::function<void(Action action, const QString& target)>;
void SetHook(Hook hook);

}
