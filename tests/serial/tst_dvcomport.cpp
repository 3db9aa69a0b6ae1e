// TDvComPort on a pseudo-terminal pair: reception, the send queue, the reader's life cycle, the
// errors, the timers and the reset pulse on ports that cannot pulse.
#include <QtTest>

#include <QSerialPort>
#include <cerrno>

#include "DvComPort.h"
#include "PtyPair.h"

namespace {

using Texts = QList<QByteArray>;

// Argument 1 of each OnRxString emission is the received text; the list keeps emission order.
Texts received(const QSignalSpy& spy)
{
    Texts t;
    for (const QList<QVariant>& args : spy)
        t << args.at(1).toByteArray();
    return t;
}

// A component opened on the slave of a fresh pty pair.
struct TOpenPort {
    // Members are destroyed in reverse order: first the spies, then the port, and the pty pair
    // last, after the port has released the slave.
    TPtyPair pty;
    TDvComPort port;
    // The spies are created with the port, so they also record signals emitted while Open runs.
    QSignalSpy connected{&port, &TDvComPort::OnConnected};
    QSignalSpy rx{&port, &TDvComPort::OnRxString};
    QSignalSpy errors{&port, &TDvComPort::OnComError};

    bool Open()
    {
        if (!pty.IsValid())
            return false;
        port.SetComPort(pty.SlavePath());
        port.SetActive(true);
        port.SetConnected(true);
        // connected may already have been emitted during SetConnected. In that case wait() sees no
        // new emission and times out, and the count covers that case.
        return connected.wait(5000) || connected.count() > 0;
    }
};

} // namespace

class TestDvComPort : public QObject
{
    Q_OBJECT
private slots:
    void defaults()
    {
        TDvComPort port;
        QCOMPARE(port.ComPort(), QStringLiteral("COM1"));
        QCOMPARE(port.LineEnd(), QStringLiteral("#CR"));
        QCOMPARE(port.DoubleCRstring(), QStringLiteral("#5A5A#"));
        QVERIFY(port._DTR());
        QVERIFY(port._RTS());
        QVERIFY(port.AutoCR());
        QCOMPARE(port.CheckInterval(), 5000);
        // The time-out is 6250 at interval 5000 and 600 at 200, so it follows the check interval
        // but is not a fixed multiple of it.
        QCOMPARE(port.ConnectionTimeoutInterval(), 6250);
        port.SetCheckInterval(200);
        QCOMPARE(port.ConnectionTimeoutInterval(), 600);
        // The queue reads -1 while no reader runs.
        QCOMPARE(port.GetQueue(), -1);
        QVERIFY(port.GetLine().isEmpty());
    }

    void lineAssembly_data()
    {
        QTest::addColumn<QString>("lineEnd");
        QTest::addColumn<bool>("autoCR");
        QTest::addColumn<bool>("noEnter");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<Texts>("texts");
        QTest::newRow("line with CR") << "#CR" << true << false << QByteArray("AB\r") << Texts{"AB\r"};
        // DoNotAddEnterOnRxEvent strips the line end from each delivered text.
        QTest::newRow("DoNotAddEnterOnRxEvent") << "#CR" << true << true << QByteArray("AB\r") << Texts{"AB"};
        // With #CR#LF only the pair ends a line, so the lone CR in "A\rB" stays inside the text.
        QTest::newRow("CR LF line end") << "#CR#LF" << true << false << QByteArray("OK\r\nA\rB\r\n")
                                        << Texts{"OK\r\n", "A\rB\r\n"};
        QTest::newRow("CR LF line end without enter") << "#CR#LF" << true << true << QByteArray("OK\r\nX\r\n")
                                                      << Texts{"OK", "X"};
        // With line end #CR, the LF after the first CR appears in no text.
        QTest::newRow("several lines in one chunk") << "#CR" << true << false << QByteArray("1\r\n2\r3\r")
                                                    << Texts{"1\r", "2\r", "3\r"};
        // Without AutoCR the chunk is delivered as it arrived, unsplit.
        QTest::newRow("raw burst") << "#CR" << false << false << QByteArray("A\rB\r\n") << Texts{"A\rB\r\n"};
    }
    void lineAssembly()
    {
        QFETCH(QString, lineEnd);
        QFETCH(bool, autoCR);
        QFETCH(bool, noEnter);
        QFETCH(QByteArray, input);
        QFETCH(Texts, texts);
        TOpenPort p;
        p.port.SetLineEnd(lineEnd);
        p.port.SetAutoCR(autoCR);
        p.port.SetDoNotAddEnterOnRxEvent(noEnter);
        QVERIFY(p.Open());
        QVERIFY(p.pty.Write(input));
        QTRY_COMPARE_WITH_TIMEOUT(p.rx.count(), texts.size(), 5000);
        QTest::qWait(150); // nothing more may follow
        QCOMPARE(received(p.rx), texts);
        // RxString holds the most recent text.
        QCOMPARE(p.port.RxString(), texts.last());
        // Reception sets AT_WORK.
        QVERIFY(p.port.AT_WORK());
    }

    // A line that arrives in pieces is one text; the pieces may be far apart.
    void lineInPieces()
    {
        TOpenPort p;
        QVERIFY(p.Open());
        QVERIFY(p.pty.Write("HEL"));
        // During the 250 ms between pieces, the partial line is held rather than delivered.
        QTest::qWait(250);
        QVERIFY(p.pty.Write("LO\r"));
        QTRY_COMPARE(p.rx.count(), 1);
        QCOMPARE(received(p.rx), Texts{"HELLO\r"});
    }

    void longLineIsDeliveredAsItStands_data()
    {
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QByteArray>("unit");
        QTest::newRow("plain bytes") << false << QByteArray("0123456789abcdef");
        // Two-byte characters: a text is never cut inside one.
        QTest::newRow("UTF-8 characters") << true << QByteArray("z\xc4\x85\xc5\x82");
    }
    // A device that never ends its line gets it delivered in texts of at most the longest line
    // while it sends (nothing piles up), in order, nothing lost; the line end still counts when it
    // comes split over two writes, and the next line is framed as usual.
    void longLineIsDeliveredAsItStands()
    {
        QFETCH(bool, utf8);
        QFETCH(QByteArray, unit);
        // cap is the longest text delivered before a line end, not counting the line end itself.
        const qsizetype cap = TDvComRxAssembler::kMaxLine;
        TOpenPort p;
        p.port.SetLineEnd(QStringLiteral("#CR#LF"));
        p.port.SetUTF8(utf8);
        QVERIFY(p.Open());
        QByteArray flood;
        // The flood is built from whole units, so a UTF-8 character is never split by the loop.
        while (flood.size() < 16 * cap)
            flood += unit;
        // The flood is written in 4096-byte slices, each checked.
        for (qsizetype at = 0; at < flood.size(); at += 4096)
            QVERIFY(p.pty.Write(flood.mid(at, 4096)));
        // Only the CR of the CR LF pair is sent for now.
        QVERIFY(p.pty.Write("\r"));
        // In UTF-8 mode texts arrive converted by DvComUtf8ToAnsi, so the expected bytes go
        // through the same conversion.
        const QByteArray expected = (utf8 ? DvComUtf8ToAnsi(flood) : flood) + "\r\n";
        auto all = [&p] { return received(p.rx).join(); };
        // Everything except at most cap bytes plus the 2-byte line end must arrive before the LF
        // is sent. This shows the long line is delivered while it is still open.
        QTRY_VERIFY_WITH_TIMEOUT(all().size() >= expected.size() - 2 - cap, 10000);
        // The LF completes a line end split over two writes.
        QVERIFY(p.pty.Write("\n"));
        QTRY_COMPARE_WITH_TIMEOUT(all().size(), expected.size(), 10000);
        QCOMPARE(all(), expected);
        for (const QByteArray& t : received(p.rx))
            QVERIFY(t.size() <= cap + 2);
        QVERIFY(received(p.rx).last().endsWith("\r\n"));

        const qsizetype before = p.rx.count();
        // After the flood, the next line is framed on its own.
        QVERIFY(p.pty.Write("OK\r\n"));
        QTRY_COMPARE(p.rx.count(), before + 1);
        QCOMPARE(received(p.rx).last(), QByteArray("OK\r\n"));
    }

    void doubleCRmarker_data()
    {
        QTest::addColumn<bool>("noEnter");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<Texts>("texts");
        // Empty lines count as empty reads when the enter is not added.
        QTest::newRow("empty lines") << true << QByteArray("OK\r\r\r\r") << QByteArray("NEXT\r")
                                     << Texts{"OK", "#5A5A#", "NEXT"};
        // A pending line that does not end counts one empty read per read time.
        QTest::newRow("line waiting for its end") << false << QByteArray("AB") << QByteArray("C\r")
                                                  << Texts{"#5A5A#", "ABC\r"};
    }
    void doubleCRmarker()
    {
        QFETCH(bool, noEnter);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(Texts, texts);
        TOpenPort p;
        // CheckDoubleCRend turns repeated empty reads into one marker, the default DoubleCRstring
        // "#5A5A#". In the first row the extra CRs after OK produce it, and in the second the
        // pending AB without a line end does.
        p.port.SetCheckDoubleCRend(true);
        p.port.SetDoNotAddEnterOnRxEvent(noEnter);
        QVERIFY(p.Open());
        QVERIFY(p.pty.Write(first));
        // The test waits for the marker first, so the second write comes after it.
        QTRY_VERIFY(received(p.rx).contains("#5A5A#"));
        QTest::qWait(600); // several more read times: the marker is not repeated
        QVERIFY(p.pty.Write(second));
        QTRY_COMPARE(p.rx.count(), texts.size());
        QTest::qWait(150);
        QCOMPARE(received(p.rx), texts);
    }

    void sendQueueOrder()
    {
        TOpenPort p;
        QSignalSpy sent(&p.port, &TDvComPort::OnSendStr);
        QSignalSpy progress(&p.port, &TDvComPort::OnTxProgress);
        p.port.SetLineEnd(QStringLiteral("#CR#LF"));
        QVERIFY(p.Open());
        const QStringList texts = {"first", "second", "third", "fourth", "fifth"};
        for (const QString& t : texts)
            QCOMPARE(p.port.SendString(t), 0);
        // This text goes out with no line end appended.
        p.port.SendStringWithoutLineEnd(QStringLiteral("raw"));
        const QByteArray expected = "first\r\nsecond\r\nthird\r\nfourth\r\nfifth\r\nraw";
        QCOMPARE(p.pty.Read(expected.size()), expected);
        QCOMPARE(sent.count(), texts.size()); // not for the text without line end
        for (int i = 0; i < texts.size(); ++i)
            QCOMPARE(sent.at(i).at(1).toString(), texts.at(i));
        // There is one progress signal per text, and the last reports 0, an empty queue.
        QTRY_COMPARE(progress.count(), texts.size() + 1);
        QCOMPARE(progress.last().at(1).toInt(), 0);
        QCOMPARE(p.port.GetQueue(), 0);
        QVERIFY(p.port.GetLine().isEmpty());
        // StrBuf keeps the last text sent.
        QCOMPARE(p.port.StrBuf(), QStringLiteral("raw"));
        // A pty may report ENOTTY for its missing modem lines; any other error fails the test.
        QVERIFY(p.errors.isEmpty() || p.errors.first().at(1).toInt() == ENOTTY);
    }

    void sendWithoutAutoCR()
    {
        TOpenPort p;
        p.port.SetAutoCR(false);
        QVERIFY(p.Open());
        p.port.SendString(QStringLiteral("AT"));
        p.port.SendString(QStringLiteral("+GMR"));
        QCOMPARE(p.pty.Read(6), QByteArray("AT+GMR"));
        // Nothing follows, because no CR was appended to either text.
        QCOMPARE(p.pty.ReadFor(100), QByteArray());
    }

    void crcFramesOnTheLine()
    {
        TOpenPort p;
        p.port.SetUseCRC(true);
        p.port.SetUseRS485(true);
        p.port.SetRS485adr(QStringLiteral("5"));
        QVERIFY(p.Open());
        p.port.SendString(QStringLiteral("AT"));         // "AT\r": 162
        p.port.SendString(QStringLiteral("AT"), true);   // general call
        // Each frame is the address byte (0x05 for address "5", 0xFF for the general call), then
        // "$#", the checksum, "@", the text with its CR, and a closing CR.
        const QByteArray expected = QByteArray("\x05$#162@AT\r\r") + QByteArray("\xFF$#162@AT\r\r");
        QCOMPARE(p.pty.Read(expected.size()), expected);
    }

    void utf8BothWays()
    {
        TOpenPort p;
        p.port.SetUTF8(true);
        QVERIFY(p.Open());
        p.port.SendString(QString::fromUtf8("żółw"));
        // Outgoing texts are encoded as UTF-8, with the CR added.
        const QByteArray out = QString::fromUtf8("żółw\r").toUtf8();
        QCOMPARE(p.pty.Read(out.size()), out);
        QVERIFY(p.pty.Write(QString::fromUtf8("łąka\r").toUtf8()));
        QTRY_COMPARE(p.rx.count(), 1);
        // Incoming UTF-8 is converted to one byte per character: five bytes for the five
        // characters of "łąka\r".
        QCOMPARE(p.rx.first().at(1).toByteArray(), QByteArray("\xB3\xB9ka\r"));
    }

    void nothingSentWhileClosed()
    {
        TDvComPort port;
        QSignalSpy sent(&port, &TDvComPort::OnSendStr);
        port.SendString(QStringLiteral("AT"));
        // Without a reader the queue reads -1 and the text is dropped.
        QCOMPARE(port.GetQueue(), -1);
        // A reader without an open port queues nothing either.
        port.SetActive(true);
        // A reader exists, but its port is not open.
        QCOMPARE(port.GetQueue(), 0);
        port.SendString(QStringLiteral("AT"));
        port.SendStringWithoutLineEnd(QStringLiteral("AT"));
        QCOMPARE(port.GetQueue(), 0);
        QCOMPARE(sent.count(), 0);
        QSignalSpy ended(&port, &TDvComPort::OnThreadEnd);
        port.SetActive(false);
        // Deactivating ends the reader asynchronously, and its end is signalled.
        QVERIFY(ended.wait(5000));
        QCOMPARE(port.GetQueue(), -1);
        QVERIFY(!port.Active());
    }

    // A pseudo-terminal has no modem lines: that is reported once and the port goes on working.
    void ptyWithoutModemLines()
    {
        TOpenPort p;
        // The modem lines cannot be set on a pty; opening with DTR low makes that fail with
        // ENOTTY.
        p.port.Set_DTR(false);
        QVERIFY(p.Open());
        QTRY_COMPARE(p.errors.count(), 1);
        // Argument 1 of OnComError is the errno, and argument 2 a message naming the lines and the
        // port path.
        QCOMPARE(p.errors.first().at(1).toInt(), ENOTTY);
        QVERIFY(p.errors.first().at(2).toString().contains(QLatin1String("DTR/RTS")));
        QVERIFY(p.errors.first().at(2).toString().contains(p.pty.SlavePath()));
        // Changing the lines again after the first error adds no second report, as the count at
        // the end shows.
        p.port.Set_DTR(true);
        p.port.Set_RTS(false);
        p.port.SendString(QStringLiteral("ping"));
        QCOMPARE(p.pty.Read(5), QByteArray("ping\r"));
        QVERIFY(p.pty.Write("pong\r"));
        QTRY_COMPARE(p.rx.count(), 1);
        QCOMPARE(p.rx.first().at(1).toByteArray(), QByteArray("pong\r"));
        // The refused modem lines do not disconnect the port.
        QVERIFY(p.port.Connected());
        QVERIFY(p.port.Active());
        QCOMPARE(p.errors.count(), 1);
    }

    void openFailureEndsTheReader()
    {
        TDvComPort port;
        QSignalSpy errors(&port, &TDvComPort::OnComError);
        QSignalSpy ended(&port, &TDvComPort::OnThreadEnd);
        QSignalSpy disconnected(&port, &TDvComPort::OnDisconnected);
        // The path does not exist, so opening fails with ENOENT.
        port.SetComPort(QStringLiteral("/dev/ttyVelmoMissing0"));
        port.SetActive(true);
        port.SetConnected(true);
        // The reader ends on its own after the failed open.
        QVERIFY(ended.wait(5000));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(1).toInt(), ENOENT);
        QVERIFY(!errors.first().at(2).toString().isEmpty());
        QCOMPARE(disconnected.count(), 1);
        QVERIFY(!port.Active());
        QVERIFY(!port.Connected());
        QCOMPARE(port.GetQueue(), -1);
    }

    void activeOffAndOnOpensAgain()
    {
        TOpenPort p;
        QSignalSpy active(&p.port, &TDvComPort::OnActive);
        QSignalSpy ended(&p.port, &TDvComPort::OnThreadEnd);
        QVERIFY(p.Open());
        p.port.SetActive(false);
        QVERIFY(ended.wait(5000));
        QVERIFY(!p.port.Active());
        // The reader ended, the port is to be connected again with the next reader.
        p.port.SetConnected(true);
        // Connected was set again just before, so the new reader opens the port.
        p.port.SetActive(true);
        // connected counts twice: once for the first Open and once for this one.
        QTRY_COMPARE(p.connected.count(), 2);
        p.port.SendString(QStringLiteral("again"));
        QCOMPARE(p.pty.Read(6), QByteArray("again\r"));
        // OnActive fires on each change of Active.
        QCOMPARE(active.count(), 3); // on, off, on
    }

    // Active := false followed at once by Active := true keeps one reader running.
    void activeOffOnAtOnce()
    {
        TOpenPort p;
        QVERIFY(p.Open());
        QSignalSpy ended(&p.port, &TDvComPort::OnThreadEnd);
        p.port.SetActive(false);
        // The second call comes before the first reader has had time to end.
        p.port.SetActive(true);
        QTest::qWait(200);
        QVERIFY(p.port.Active());
        // A queue count of 0 or more means a reader is present.
        QVERIFY(p.port.GetQueue() >= 0);
        // Either the old reader went on or a new one took over; the component is usable.
        p.port.SetConnected(true);
        QTRY_VERIFY(p.port.PortOpen());
        p.port.SendString(QStringLiteral("x"));
        QCOMPARE(p.pty.Read(2), QByteArray("x\r"));
    }

    void connectedFalseWaitsForTheReader()
    {
        TOpenPort p;
        QSignalSpy disconnected(&p.port, &TDvComPort::OnDisconnected);
        QSignalSpy ended(&p.port, &TDvComPort::OnThreadEnd);
        QVERIFY(p.Open());
        p.port.SetConnected(false);
        // Returns only when the reader has ended.
        QCOMPARE(ended.count(), 1);
        QCOMPARE(disconnected.count(), 1);
        QVERIFY(!p.port.Active());
        // Disconnecting also ends the reader, so Active is false and the queue reads -1.
        QCOMPARE(p.port.GetQueue(), -1);
    }

    void closeGuardStopsTheReader()
    {
        TOpenPort p;
        QVERIFY(p.Open());
        bool canClose = true;
        // With canClose true, the guard stops the reader and leaves canClose true.
        p.port.OwnerCloseQuery(canClose);
        QVERIFY(canClose);
        QVERIFY(!p.port.Active());
        // A close that the owner refused leaves the reader alone.
        TOpenPort q;
        QVERIFY(q.Open());
        canClose = false;
        // With the close refused, the reader keeps running.
        q.port.OwnerCloseQuery(canClose);
        QVERIFY(q.port.Active());
    }

    // The device goes away: the port's state cannot be read any more and the reader ends.
    void deviceGone()
    {
        TOpenPort p;
        QSignalSpy ended(&p.port, &TDvComPort::OnThreadEnd);
        QVERIFY(p.Open());
        const int before = int(p.errors.count());
        // Closing the master makes reads on the slave fail.
        p.pty.CloseMaster();
        QVERIFY(ended.wait(5000));
        // At least one new error appears, naming the slave path.
        QVERIFY(p.errors.count() > before);
        QVERIFY(p.errors.last().at(2).toString().contains(p.pty.SlavePath()));
        QVERIFY(!p.port.Active());
        QVERIFY(!p.port.Connected());
    }

    void purgeTxEmptiesTheQueue()
    {
        TOpenPort p;
        QVERIFY(p.Open());
        // Fill the pty until writes stall, so the queue holds items.
        const QString big(8192, QLatin1Char('x'));
        // 64 texts of 8192 bytes make 512 KiB, more than the pty holds while nobody reads the
        // master.
        for (int i = 0; i < 64; ++i)
            p.port.SendString(big);
        // GetLine is the text currently being written.
        QTRY_VERIFY(p.port.GetQueue() > 0 && !p.port.GetLine().isEmpty());
        QVERIFY(p.port.GetLine().startsWith("xxxx"));
        // PurgeTx drops both the queued texts and the current one, then reopens the port.
        p.port.PurgeTx();
        QCOMPARE(p.port.GetQueue(), 0);
        QVERIFY(p.port.GetLine().isEmpty());
        QTRY_COMPARE(p.connected.count(), 2); // reopened
        // Bytes the pty still held from before the purge are read away, so the next read sees only
        // "after\r".
        p.pty.ReadFor(300);                    // drop what was on its way
        p.port.SendString(QStringLiteral("after"));
        QCOMPARE(p.pty.Read(6), QByteArray("after\r"));
    }

    void checkTimerAndConnectionTimeout()
    {
        TOpenPort p;
        QSignalSpy timeouts(&p.port, &TDvComPort::OnATTimeOut);
        QSignalSpy disconnected(&p.port, &TDvComPort::OnDisconnected);
        p.port.SetCheckCmd(QStringLiteral("AT"));
        QVERIFY(p.Open());
        // The interval is changed after opening, and the timer is enabled only after that.
        p.port.SetCheckInterval(100);
        p.port.SetEnableCheckTimer(true);
        const QByteArray checks = p.pty.Read(2, 2000);
        // The check command goes out bare, without a CR.
        QVERIFY2(checks.startsWith("AT") && !checks.contains('\r'), checks.constData()); // no line end
        QVERIFY(timeouts.wait(3000));                    // nobody answers
        // The missed answer leads to disconnection, not to the end of the reader.
        QTRY_COMPARE(disconnected.count(), 1);
        QVERIFY(!p.port.Connected());
        QVERIFY(!p.port.AT_WORK());
        QVERIFY(p.port.Active()); // the reader stays, with the port closed
    }

    void answersKeepTheConnection()
    {
        TOpenPort p;
        QSignalSpy timeouts(&p.port, &TDvComPort::OnATTimeOut);
        QVERIFY(p.Open());
        p.port.SetCheckInterval(200);
        p.port.SetEnableCheckTimer(true);
        // Answer every check for a while: no time-out.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 2000) {
            // Short reads keep the loop responsive, and each check seen gets an "OK\r".
            if (p.pty.Read(2, 30).contains("AT"))
                p.pty.Write("OK\r");
        }
        QCOMPARE(timeouts.count(), 0);
        QVERIFY(p.port.Connected());
        // The answers are received as texts, more than three in 2 s.
        QVERIFY(p.rx.count() > 3);
    }

    void resetPulseErrors()
    {
        TPtyPair pty;
        QVERIFY(pty.IsValid());
        TDvComPort port;
        QSignalSpy done(&port, &TDvComPort::OnResetPulseDone);

        // No port.
        QVERIFY(port.ResetPulse(QStringLiteral("  ")));
        // A blank name was accepted for a pulse that then fails. A second pulse is refused at once
        // while that one is pending and emits nothing, as the final count of 4 shows.
        QVERIFY(!port.ResetPulse(QStringLiteral("/dev/x"))); // one pulse at a time
        QVERIFY(done.wait(2000));
        QCOMPARE(done.last().at(1).toBool(), false);
        QVERIFY(done.last().at(2).toString().contains(QLatin1String("no serial port")));

        // A port that does not exist.
        QVERIFY(port.ResetPulse(QStringLiteral("/dev/ttyVelmoMissing1")));
        QVERIFY(done.wait(5000));
        QCOMPARE(done.last().at(1).toBool(), false);
        QVERIFY(done.last().at(2).toString().contains(QLatin1String("cannot open port /dev/ttyVelmoMissing1")));
        QVERIFY(!port.Active());

        // A port another program holds.
        {
            // While another port has the slave open, the component's own open fails.
            QSerialPort other(pty.SlavePath());
            QVERIFY(other.open(QIODevice::ReadWrite));
            QVERIFY(port.ResetPulse(pty.SlavePath()));
            QVERIFY(done.wait(5000));
            QCOMPARE(done.last().at(1).toBool(), false);
            QVERIFY(done.last().at(2).toString().contains(QLatin1String("cannot open port")));
            QVERIFY(!port.Active());
        }

        // A port without modem lines opens but cannot pulse.
        QVERIFY(port.ResetPulse(pty.SlavePath()));
        QVERIFY(done.wait(5000));
        QCOMPARE(done.last().at(1).toBool(), false);
        QVERIFY(done.last().at(2).toString().contains(QLatin1String("DTR/RTS")));
        QVERIFY(!port.Active());
        QVERIFY(!port.Connected());
        // The pulse leaves ComPort set to the path it was given.
        QCOMPARE(port.ComPort(), pty.SlavePath());
        QCOMPARE(done.count(), 4);
    }

    void atCommandsAreStoredAndCopied()
    {
        TDvComPort a, b;
        a.ATCommands()->Add()->SetATcmd(QStringLiteral("AT+GMR"));
        a.ATCommands()->Add()->SetATcmd(QStringLiteral("AT+RST"));
        // Assign copies the items, so changing a's list afterwards leaves b's as it was.
        b.ATCommands()->Assign(*a.ATCommands());
        QCOMPARE(b.ATCommands()->Count(), 2);
        // DisplayName shows the command text.
        QCOMPARE(b.ATCommands()->Items(1)->DisplayName(), QStringLiteral("AT+RST"));
        a.ATCommands()->Items(0)->SetATcmd(QStringLiteral("changed"));
        QCOMPARE(b.ATCommands()->Items(0)->ATcmd(), QStringLiteral("AT+GMR"));
    }
};

QTEST_GUILESS_MAIN(TestDvComPort)
#include "tst_dvcomport.moc"
