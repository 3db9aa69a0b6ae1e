/*
 * Sends each open or show request either to an installed hook, which gets the action and its
 * target as text, or to the desktop. Showing a file asks the file manager over the session D-Bus
 * to select it, and opens the file's folder instead when that fails.
 */
#include "DesktopServices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace DesktopServices {

namespace {
Hook& hook()
{
    // A function-local static, so the hook exists on first use; while it is empty, the real
    // desktop calls run.
    static Hook h;
    return h;
}
}

void SetHook(Hook h)
{
    hook() = std::move(h);
}

void OpenUrl(const QUrl& url)
{
    if (hook()) {
        hook()(Action::OpenUrl, url.toString());
        return;
    }
    QDesktopServices::openUrl(url);
}

void OpenFile(const QString& path)
{
    if (hook()) {
        hook()(Action::OpenFile, path);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void ShowInFileManager(const QString& path)
{
    if (hook()) {
        hook()(Action::ShowInFileManager, path);
        return;
    }
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id, which is left empty here.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Asynchronous: a missing or slow file manager never holds up the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [folder](QDBusPendingCallWatcher* w) {
        // Any failed call, including the 5 s time-out or having no file manager on the bus, falls
        // back to opening the folder.
        if (w->isError())
            QDesktopServices::openUrl(folder);
        w->deleteLater();
    });
}

}
