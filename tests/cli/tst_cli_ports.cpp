// velmo ports as a process, on a machine whose serial adapter umockdev makes up (the program
// inherits the mocked devices through umockdev-wrapper's environment).
#include <umockdev.h> // before Qt: Qt's "signals" macro breaks GLib's headers

#include "MockSerialAdapter.h"
#include "VelmoRun.h"

#include <QTemporaryDir>
#include <QtTest>

class TstCliPorts : public QObject
{
    Q_OBJECT

private slots:
    void adapterDetail()
    {
        if (!qgetenv("LD_PRELOAD").contains("libumockdev-preload"))
            QSKIP("needs umockdev-wrapper (the test command runs it so)");
        UMockdevTestbed* tb = umockdev_testbed_new();
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("adapter.umockdev")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(MockSerialAdapter::kFtdiUsb0);
        f.close();
        GError* err = nullptr;
        QVERIFY(umockdev_testbed_add_from_file(tb, f.fileName().toLocal8Bit().constData(), &err));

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
        umockdev_testbed_remove_device(tb, MockSerialAdapter::kUsbDevice);
        r = velmo.Run({"ports", "--json"});
        QCOMPARE(r.Exit, 0);
        QCOMPARE(r.Result().value("ports").toArray().size(), 0);
        g_object_unref(tb);
    }
};

QTEST_GUILESS_MAIN(TstCliPorts)
#include "tst_cli_ports.moc"
