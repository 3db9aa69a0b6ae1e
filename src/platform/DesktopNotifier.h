#pragma once
// Desktop notifications through the desktop's notification service (D-Bus
// org.freedesktop.Notifications on the session bus). Nothing happens when there is no bus or no
// service: a notification is a courtesy, never a reason to wait or to fail.
#include <QDBusConnection>
#include <QObject>
#include <QString>

class TDesktopNotifier : public QObject
{
    Q_OBJECT
public:
    // Sends over the session bus.
    explicit TDesktopNotifier(QObject* parent = nullptr);
    // Sends over the given connection (a test's private bus).
    explicit TDesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    // Shows a notification with a title and a body (plain text; the service may read markup,
    // so "<" and "&" are escaped). Returns at once; the answer arrives later as Delivered.
    void Notify(const QString& title, const QString& body);

    static constexpr char kService[] = "org.freedesktop.Notifications";
    static constexpr char kPath[] = "/org/freedesktop/Notifications";
    static constexpr char kInterface[] = "org.freedesktop.Notifications";
    // How long the program waits for the service's answer before it gives up on it.
    static constexpr int kCallTimeoutMs = 5000;

signals:
    // The service answered a Notify call: true when it took the notification.
    void Delivered(bool ok);

private:
    QDBusConnection FBus;
    bool FHasBus = true;
};
