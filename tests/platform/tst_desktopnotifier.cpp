// Desktop notifications against a private session bus started by the test, with a recorder in
// the place of the desktop's notification service.
#include "DesktopNotifier.h"
#include "PrivateSessionBus.h"

#include <QSignalSpy>
#include <QTest>

class TstDesktopNotifier : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(FBus.Start(), qPrintable(FBus.Error()));
    }

    void deliveredToTheService_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("sentBody");
        QTest::newRow("plain") << "WRITE OK" << "The module's flash was written and verified."
                               << "The module's flash was written and verified.";
        // the service may read markup: the program's text stays text
        QTest::newRow("markup") << "Backup OK" << "Saved as \"<b>a&b</b>.bin\"."
                                << "Saved as &quot;&lt;b&gt;a&amp;b&lt;/b&gt;.bin&quot;.";
    }
    void deliveredToTheService()
    {
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, sentBody);
        TNotificationRecorder recorder;
        QDBusConnection service = FBus.Connect(QStringLiteral("service-") + QTest::currentDataTag());
        QVERIFY(recorder.Register(service));

        TDesktopNotifier notifier(FBus.Connect(QStringLiteral("client-") + QTest::currentDataTag()));
        QSignalSpy delivered(&notifier, &TDesktopNotifier::Delivered);
        notifier.Notify(title, body);
        QVERIFY(delivered.wait(60000));
        QCOMPARE(delivered.first().at(0).toBool(), true);
        QCOMPARE(recorder.Calls.size(), 1);
        QCOMPARE(recorder.Calls[0].AppName, QStringLiteral("VELMO WiFi ESP Tools"));
        QCOMPARE(recorder.Calls[0].Summary, title);
        QCOMPARE(recorder.Calls[0].Body, sentBody);

        service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(service.name());
    }

    // A bus without the service: the call fails at once, nothing is started in its place.
    void noServiceOnTheBus()
    {
        TDesktopNotifier notifier(FBus.Connect(QStringLiteral("client-alone")));
        QSignalSpy delivered(&notifier, &TDesktopNotifier::Delivered);
        notifier.Notify(QStringLiteral("WRITE failed"), QStringLiteral("No serial data received."));
        QVERIFY(delivered.wait(60000));
        QCOMPARE(delivered.first().at(0).toBool(), false);
    }

    // No bus at all: nothing is sent and nothing is waited for.
    void noBus()
    {
        QTemporaryDir dir;
        TDesktopNotifier notifier(QDBusConnection::connectToBus(QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")),
                                                                QStringLiteral("nowhere")));
        QSignalSpy delivered(&notifier, &TDesktopNotifier::Delivered);
        notifier.Notify(QStringLiteral("WRITE OK"), QString());
        QCoreApplication::processEvents();
        QCOMPARE(delivered.size(), 0);
    }

private:
    TPrivateSessionBus FBus;
};

QTEST_GUILESS_MAIN(TstDesktopNotifier)
#include "tst_desktopnotifier.moc"
