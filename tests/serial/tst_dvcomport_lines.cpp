// TDvComPort's modem lines on a mocked serial adapter: umockdev answers the modem-line ioctls
// (which a plain pseudo-terminal refuses) from a line state the test keeps, and records every
// change the component makes. Runs under umockdev-wrapper.
#include <umockdev.h> // before any Qt header: Qt's "signals" macro breaks GLib's headers

#include <sys/ioctl.h>
#include <termios.h>

#include <QtTest>

#include <QMutex>
#include <QMutexLocker>

#include "DvComPort.h"

namespace {

// One change of the output lines as the adapter saw it.
struct TLineOp {
    QByteArray Op;   // "SET", "BIS" (set bits), "BIC" (clear bits)
    int Bits = 0;    // the ioctl's argument (TIOCM_DTR, TIOCM_RTS, ...)
    int State = 0;   // the line state after it
    bool operator==(const TLineOp& o) const { return Op == o.Op && Bits == o.Bits && State == o.State; }
};

char* toString(const TLineOp& op)
{
    return qstrdup(QByteArray(op.Op + ' ' + QByteArray::number(op.Bits) + " -> "
                              + QByteArray::number(op.State)).constData());
}

// A USB serial adapter with modem lines, behind a device node of its own name (QSerialPort takes a
// lock file per name, so tests running side by side must not share one).
class TMockAdapter
{
public:
    explicit TMockAdapter(const QByteArray& name) : FNode("/dev/" + name)
    {
        FTestbed = umockdev_testbed_new();
        const QByteArray description = "P: /devices/virtual/tty/" + name + "\n"
                                       "N: " + name + "\n"
                                       "E: DEVNAME=/dev/" + name + "\n"
                                       "E: SUBSYSTEM=tty\n"
                                       "E: MAJOR=188\n"
                                       "E: MINOR=7\n"
                                       "A: dev=188:7\n";
        GError* err = nullptr;
        if (!umockdev_testbed_add_from_string(FTestbed, description.constData(), &err)) {
            FError = QString::fromUtf8(err->message);
            g_clear_error(&err);
            return;
        }
        FHandler = umockdev_ioctl_base_new();
        g_signal_connect(FHandler, "handle-ioctl", G_CALLBACK(&TMockAdapter::HandleIoctl), this);
        if (!umockdev_testbed_attach_ioctl(FTestbed, FNode.constData(), FHandler, &err)) {
            FError = QString::fromUtf8(err->message);
            g_clear_error(&err);
        }
    }
    ~TMockAdapter()
    {
        if (FHandler) {
            umockdev_testbed_detach_ioctl(FTestbed, FNode.constData(), nullptr);
            g_object_unref(FHandler);
        }
        g_object_unref(FTestbed);
    }

    QString Error() const { return FError; }
    QString Node() const { return QString::fromLatin1(FNode); }

    int State() const
    {
        QMutexLocker l(&FLock);
        return FState;
    }
    QList<TLineOp> Ops() const
    {
        QMutexLocker l(&FLock);
        return FOps;
    }
    void ClearOps()
    {
        QMutexLocker l(&FLock);
        FOps.clear();
    }
    // The device side moves its own lines (CTS, DSR, CD, RI).
    void SetInputLines(int bits, bool on)
    {
        QMutexLocker l(&FLock);
        FState = on ? (FState | bits) : (FState & ~bits);
    }

private:
    static gboolean HandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        return static_cast<TMockAdapter*>(self)->Ioctl(client);
    }

    gboolean Ioctl(UMockdevIoctlClient* client)
    {
        const gulong request = umockdev_ioctl_client_get_request(client);
        const char* op = nullptr;
        switch (request) {
        case TIOCMGET: op = "GET"; break;
        case TIOCMSET: op = "SET"; break;
        case TIOCMBIS: op = "BIS"; break;
        case TIOCMBIC: op = "BIC"; break;
        default: {
            // Everything else (termios, exclusive mode, flush) goes to the pseudo-terminal behind.
            int err = 0;
            const int r = umockdev_ioctl_client_execute(client, &err, nullptr);
            umockdev_ioctl_client_complete(client, r, err);
            return TRUE;
        }
        }
        UMockdevIoctlData* data =
            umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(int), nullptr);
        if (!data) {
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        int* arg = reinterpret_cast<int*>(data->data);
        {
            QMutexLocker l(&FLock);
            if (request == TIOCMGET) {
                *arg = FState;
            } else {
                const int bits = *arg;
                if (request == TIOCMSET)
                    FState = bits;
                else if (request == TIOCMBIS)
                    FState |= bits;
                else
                    FState &= ~bits;
                FOps.append(TLineOp{op, bits, FState});
            }
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(data);
        return TRUE;
    }

    QByteArray FNode;
    UMockdevTestbed* FTestbed = nullptr;
    UMockdevIoctlBase* FHandler = nullptr;
    QString FError;
    mutable QMutex FLock;
    int FState = 0;
    QList<TLineOp> FOps;
};

constexpr int kOut = TIOCM_DTR | TIOCM_RTS;

bool underWrapper()
{
    return qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("libumockdev-preload"));
}

} // namespace

class TestDvComPortLines : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(underWrapper(), "run this test under umockdev-wrapper");
    }

    // The lines are driven to the inverse of the properties, at the open and at once afterwards.
    void dtrRtsInverted_data()
    {
        QTest::addColumn<bool>("dtr");
        QTest::addColumn<bool>("rts");
        QTest::addColumn<int>("lines");
        QTest::newRow("both released") << true << true << 0;
        QTest::newRow("DTR asserted") << false << true << int(TIOCM_DTR);
        QTest::newRow("RTS asserted") << true << false << int(TIOCM_RTS);
        QTest::newRow("both asserted") << false << false << kOut;
    }
    void dtrRtsInverted()
    {
        QFETCH(bool, dtr);
        QFETCH(bool, rts);
        QFETCH(int, lines);
        TMockAdapter adapter("ttyVelmoLinesA");
        QVERIFY2(adapter.Error().isEmpty(), qPrintable(adapter.Error()));
        TDvComPort port;
        QSignalSpy connected(&port, &TDvComPort::OnConnected);
        QSignalSpy errors(&port, &TDvComPort::OnComError);
        port.SetComPort(adapter.Node());
        // Before the port is open the values are only stored.
        port.Set_DTR(dtr);
        port.Set_RTS(rts);
        port.SetActive(true);
        QCOMPARE(adapter.Ops().size(), 0);
        port.SetConnected(true);
        QVERIFY(connected.wait(5000));
        QTRY_COMPARE(adapter.State() & kOut, lines);

        // While open, each change is driven at once.
        port.Set_DTR(!dtr);
        QTRY_COMPARE(adapter.State() & TIOCM_DTR, dtr ? int(TIOCM_DTR) : 0);
        port.Set_RTS(!rts);
        QTRY_COMPARE(adapter.State() & TIOCM_RTS, rts ? int(TIOCM_RTS) : 0);
        QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().at(2).toString()));
        port.SetConnected(false);
        QVERIFY(!port.Active());
    }

    // The reset button's pulse: both lines asserted, DTR released, then RTS released, in this order.
    void resetPulseTransitions()
    {
        TMockAdapter adapter("ttyVelmoLinesB");
        QVERIFY2(adapter.Error().isEmpty(), qPrintable(adapter.Error()));
        TDvComPort port;
        QSignalSpy done(&port, &TDvComPort::OnResetPulseDone);
        QSignalSpy errors(&port, &TDvComPort::OnComError);
        QVERIFY(port.ResetPulse(adapter.Node()));
        QVERIFY(port.ResetPulseRunning());
        QVERIFY(done.wait(5000));
        QCOMPARE(done.count(), 1);
        QVERIFY2(done.first().at(1).toBool(), qPrintable(done.first().at(2).toString()));
        QVERIFY(errors.isEmpty());
        QVERIFY(!port.ResetPulseRunning());
        QVERIFY(!port.Active());
        QVERIFY(!port.Connected());
        QVERIFY(port._DTR());
        QVERIFY(port._RTS());

        const QList<TLineOp> expected = {
            // the open step applies the properties (both true: released)
            {"BIC", TIOCM_RTS, 0},
            {"BIC", TIOCM_DTR, 0},
            // the pulse
            {"BIS", TIOCM_DTR, TIOCM_DTR},
            {"BIS", TIOCM_RTS, kOut},
            {"BIC", TIOCM_DTR, TIOCM_RTS},
            {"BIC", TIOCM_RTS, 0},
        };
        QCOMPARE(adapter.Ops(), expected);

        // A second pulse on the same component runs the same way.
        adapter.ClearOps();
        QVERIFY(port.ResetPulse(adapter.Node()));
        QVERIFY(done.wait(5000));
        QVERIFY(done.last().at(1).toBool());
        QCOMPARE(adapter.Ops(), expected);
    }

    void modemLineEvents_data()
    {
        QTest::addColumn<int>("bit");
        QTest::addColumn<QByteArray>("event");
        QTest::newRow("CTS") << int(TIOCM_CTS) << QByteArray(SIGNAL(OnGetCTS(TDvComPort*)));
        QTest::newRow("DSR") << int(TIOCM_DSR) << QByteArray(SIGNAL(OnGetDSR(TDvComPort*)));
        QTest::newRow("DCD") << int(TIOCM_CAR) << QByteArray(SIGNAL(OnGetDCD(TDvComPort*)));
        QTest::newRow("RING") << int(TIOCM_RNG) << QByteArray(SIGNAL(OnGetRING(TDvComPort*)));
    }
    void modemLineEvents()
    {
        QFETCH(int, bit);
        QFETCH(QByteArray, event);
        TMockAdapter adapter("ttyVelmoLinesC");
        QVERIFY2(adapter.Error().isEmpty(), qPrintable(adapter.Error()));
        TDvComPort port;
        QSignalSpy connected(&port, &TDvComPort::OnConnected);
        QSignalSpy changed(&port, event.constData());
        int total = 0;
        for (auto sig : {&TDvComPort::OnGetCTS, &TDvComPort::OnGetDSR, &TDvComPort::OnGetDCD, &TDvComPort::OnGetRING})
            connect(&port, sig, this, [&total] { ++total; });
        port.SetComPort(adapter.Node());
        port.SetActive(true);
        port.SetConnected(true);
        QVERIFY(connected.wait(5000));
        QTest::qWait(100);
        QCOMPARE(changed.count(), 0); // all lines low, as the component starts

        auto state = [&] {
            return bit == TIOCM_CTS ? port._CTS() : bit == TIOCM_DSR ? port._DSR()
                 : bit == TIOCM_CAR ? port._DCD() : port._RING();
        };
        adapter.SetInputLines(bit, true);
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(state());
        adapter.SetInputLines(bit, false);
        QTRY_COMPARE(changed.count(), 2);
        QVERIFY(!state());
        QCOMPARE(total, 2); // the other lines did not move
        port.SetConnected(false);
    }
};

QTEST_GUILESS_MAIN(TestDvComPortLines)
#include "tst_dvcomport_lines.moc"
