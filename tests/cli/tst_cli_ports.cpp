// velmo ports as a process, on a machine whose serial adapter umockdev makes up (the program
// inherits the mocked devices through umockdev-wrapper's environment).
#include "MockSerialTestbed.h" // before Qt: it brings GLib's headers

#include "VelmoRun.h"

#include <QtTest>

class TstCliPorts : public QObject
{
    Q_OBJECT

private slots:
    void adapterDetail()
    {
        if (!TMockSerialTestbed::Available())
            QSKIP("needs umockdev-wrapper (the test command runs it so)");
        TMockSerialTestbed adapter;
        const QString refused = adapter.Plug();
        QVERIFY2(refused.isEmpty(), qPrintable(refused));

        TVelmo velmo(QStringLiteral(VELMO));
        TVelmoRun r = velmo.Run({"ports", "--json"});
        QVERIFY2(r.Exit == 0, qPrintable(r.Describe()));
        const QJsonArray ports = r.Result().value("ports").toArray();
        QCOMPARE(ports.size(), 1);
        const QJsonObject p = ports[0].toObject();
        QCOMPARE(p.value("port").toString(), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(p.value("vid").toString(), QStringLiteral("0403"));
        QCOMPARE(p.value("pid").toString(), QStringLiteral("6001"));
        QCOMPARE(p.value("serial").toString(), QStringLiteral("A50285BI"));
        QCOMPARE(p.value("chip").toString(), QStringLiteral("FT232R"));
        QCOMPARE(p.value("manufacturer").toString(), QStringLiteral("FTDI"));

        // For a person: one line for the port with the same detail.
        r = velmo.Run({"ports"});
        QCOMPARE(r.Exit, 0);
        const QString text = QString::fromUtf8(r.Out);
        QVERIFY2(text.startsWith(QStringLiteral("/dev/ttyUSB0")) && text.contains(QStringLiteral("chip FT232R"))
                     && text.contains(QStringLiteral("USB 0403:6001")) && text.contains(QStringLiteral("serial A50285BI")),
                 qPrintable(text));

        // The adapter pulled out: no ports, still a success.
        adapter.Unplug();
        r = velmo.Run({"ports", "--json"});
        QCOMPARE(r.Exit, 0);
        QCOMPARE(r.Result().value("ports").toArray().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TstCliPorts)
#include "tst_cli_ports.moc"
