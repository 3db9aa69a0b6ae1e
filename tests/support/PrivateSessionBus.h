#pragma once
// A D-Bus session bus of the test's own: a dbus-daemon started for the test, listening on a
// socket in a private temporary folder, ended with the object. Nothing reaches the user's bus.
//
// TNotificationRecorder stands in for the desktop's notification service on such a bus: it owns
// the name org.freedesktop.Notifications and records every Notify call.
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

class TPrivateSessionBus
{
public:
    TPrivateSessionBus();
    ~TPrivateSessionBus();

    // Starts the daemon; false (with the reason in Error()) when it cannot run.
    bool Start();
    QString Address() const { return FAddress; }
    QString Error() const { return FError; }
    // A connection of its own to the bus, under a name unique to this process.
    QDBusConnection Connect(const QString& connectionName) const;

private:
    QTemporaryDir FDir;
    QProcess FDaemon;
    QString FAddress;
    QString FError;
};

struct TRecordedNotification {
    QString AppName;
    QString Summary;
    QString Body;
};

class TNotificationRecorder : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Takes the service name on bus; false when that failed.
    bool Register(QDBusConnection bus);
    QList<TRecordedNotification> Calls;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);

private:
    uint FNextId = 1;
};
