#include "DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>

namespace {
// The session bus connection, or a disconnected one when there is no session bus at all.
QDBusConnection sessionBusOrNone(bool& has)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    has = bus.isConnected();
    return bus;
}
}

TDesktopNotifier::TDesktopNotifier(QObject* parent)
    : QObject(parent)
    , FBus(sessionBusOrNone(FHasBus))
{
}

TDesktopNotifier::TDesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , FBus(bus)
    , FHasBus(bus.isConnected())
{
}

void TDesktopNotifier::Notify(const QString& title, const QString& body)
{
    if (!FHasBus || !FBus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), QStringLiteral("Notify"));
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    call << QStringLiteral("VELMO WiFi ESP Tools") << quint32(0) << QStringLiteral("velmowifitools") << title
         << body.toHtmlEscaped() << QStringList() << QVariantMap() << qint32(-1);
    // No service to start on demand: with none running the call fails at once.
    call.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        emit Delivered(!w->isError());
    });
}
