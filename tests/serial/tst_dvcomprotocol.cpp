// The serial component's byte rules: line ends, send frames, error texts and the assembly of
// received bytes into texts.
#include <QtTest>

#include "DvComProtocol.h"

namespace {
using Texts = QList<QByteArray>;

// Builds the receive options every line-mode row starts from, so the rows only switch the flags
// they test on top of a terminator and a double-CR marker.
TDvComRxOptions lineMode(const QString& lineEnd)
{
    TDvComRxOptions o;
    // The terminator is whatever DvComLineEnd makes of the setting, so "#CR#LF" yields "\r\n"
    // exactly as the lineEnd rows check, and "" yields no terminator at all.
    o.Terminator = DvComLineEnd(lineEnd);
    // This is the text the assembler hands out in place of a run of empty lines; the lineAssembly
    // rows compare against the same literal, so changing it here means changing those expected
    // texts too.
    o.DoubleCRstring = "#5A5A#";
    return o;
}
} // namespace

// Exercises the protocol functions and the receive assembler directly, with no port or device
// behind them; each _data function feeds its rows to the test of the same name.
class TestDvComProtocol : public QObject
{
    Q_OBJECT
private slots:
    // Rows show that only the upper-case markers "#CR" and "#LF" turn into control bytes, other
    // characters around them pass through literally, and a setting of only blanks counts as empty.
    void lineEnd_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("CR") << "#CR" << QByteArray("\r");
        QTest::newRow("LF") << "#LF" << QByteArray("\n");
        QTest::newRow("CR LF") << "#CR#LF" << QByteArray("\r\n");
        QTest::newRow("literal around markers") << ";#CR" << QByteArray(";\r");
        QTest::newRow("blank is none") << "   " << QByteArray();
        QTest::newRow("empty is none") << "" << QByteArray();
        QTest::newRow("lower case is literal") << "#cr" << QByteArray("#cr");
    }
    void lineEnd()
    {
        QFETCH(QString, setting);
        QFETCH(QByteArray, bytes);
        QCOMPARE(DvComLineEnd(setting), bytes);
    }

    // Frame is the built text and Bytes what goes on the wire. With CRC the checksum sits between
    // "$#" and "@": "AT\r" gives 65 + 84 + 13 = 162, "AT" gives 65 + 84 = 149, and Bytes gains a
    // trailing CR that plain frames lack.
    void frames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("generalCall");
        QTest::addColumn<bool>("crc");
        QTest::addColumn<bool>("rs485");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("bytes");

        // "AT\r": 65 + 84 + 13 = 162
        QTest::newRow("plain") << "AT\r" << false << false << false << false << "" << QByteArray("AT\r")
                               << QByteArray("AT\r");
        QTest::newRow("crc") << "AT\r" << false << true << false << false << "" << QByteArray("$#162@AT\r")
                             << QByteArray("$#162@AT\r\r");
        // RS485 puts the address byte in front: "7" becomes 0x07, and a general call replaces it
        // with 0xFF.
        QTest::newRow("crc rs485 address") << "AT\r" << false << true << true << false << "7"
                                           << QByteArray("\x07$#162@AT\r") << QByteArray("\x07$#162@AT\r\r");
        QTest::newRow("crc rs485 general call") << "AT\r" << true << true << true << false << "7"
                                                << QByteArray("\xFF$#162@AT\r")
                                                << QByteArray("\xFF$#162@AT\r\r");
        // The general-call flag only changes the prefix under RS485; without RS485 there is no
        // prefix byte at all.
        QTest::newRow("general call without rs485 has no prefix")
            << "AT" << true << true << false << false << "7" << QByteArray("$#149@AT") << QByteArray("$#149@AT\r");
        // Addresses that are not a number, or do not fit in a byte, are both expected to come out
        // as the 0x10 prefix.
        QTest::newRow("address not a number") << "A" << false << true << true << false << "x1"
                                              << QByteArray("\x10$#65@A") << QByteArray("\x10$#65@A\r");
        QTest::newRow("address too big for a byte") << "A" << false << false << true << false << "300"
                                                    << QByteArray("\x10" "A") << QByteArray("\x10" "A");
        // The address is trimmed before use, so " 33 " gives byte 33, which is "!".
        QTest::newRow("plain rs485 sends the address") << "A" << false << false << true << false << " 33 "
                                                       << QByteArray("!A") << QByteArray("!A");
        // "ł" is U+0142 (322): the checksum sums 16-bit codes, the frame is 8-bit (0xB3 in 1250).
        QTest::newRow("crc non-ASCII") << QString::fromUtf8("ł") << false << true << false << false << ""
                                       << QByteArray("$#322@\xB3") << QByteArray("$#322@\xB3\r");
        // Without the UTF8 option both the frame and the bytes are 8-bit: "ż" is 0xBF and "ł" is
        // 0xB3.
        QTest::newRow("plain 8-bit") << QString::fromUtf8("żł") << false << false << false << false << ""
                                     << QByteArray("\xBF\xB3") << QByteArray("\xBF\xB3");
        // UTF8 only changes Bytes; Frame keeps the 8-bit text in every row.
        QTest::newRow("plain UTF-8") << QString::fromUtf8("żł") << false << false << false << true << ""
                                     << QByteArray("\xBF\xB3") << QString::fromUtf8("żł").toUtf8();
        // "€" has an 8-bit code (0x80) while "→" has none and is sent as "?".
        QTest::newRow("no code for it") << QString::fromUtf8("€→") << false << false << false << false << ""
                                        << QByteArray("\x80?") << QByteArray("\x80?");
    }
    // generalCall is passed beside the options rather than inside them, so one options set serves
    // both kinds of send.
    void frames()
    {
        QFETCH(QString, text);
        QFETCH(bool, generalCall);
        QFETCH(bool, crc);
        QFETCH(bool, rs485);
        QFETCH(bool, utf8);
        QFETCH(QString, address);
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, bytes);
        TDvComFrameOptions o;
        o.UseCRC = crc;
        o.UseRS485 = rs485;
        o.UTF8 = utf8;
        o.RS485adr = address;
        const TDvComFrame f = DvComBuildFrame(text, generalCall, o);
        QCOMPARE(f.Frame, frame);
        QCOMPARE(f.Bytes, bytes);
    }

    // Named codes run from 9991 to 10003; outside that range the name is empty and the send text
    // falls back to "err - " plus the system text. The drop text follows a different split: 9991
    // and below give the system text, 9992 and above, including codes past the table, give the
    // frame-error text.
    void errorTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("sendText");
        QTest::addColumn<QString>("dropText");
        QTest::newRow("system error") << 5 << "" << "err - I/O" << "err - I/O";
        QTest::newRow("below the table") << 9990 << "" << "err - I/O" << "err - I/O";
        QTest::newRow("first") << 9991 << "ErrAlreadyOwned" << "9991 - Synaser Eror: ErrAlreadyOwned" << "err - I/O";
        QTest::newRow("in use") << 9992 << "ErrAlreadyInUse" << "9992 - Synaser Eror: ErrAlreadyInUse"
                                << "999 - Synaser ErrFrame";
        QTest::newRow("frame") << 9999 << "ErrFrame" << "9999 - Synaser Eror: ErrFrame" << "999 - Synaser ErrFrame";
        QTest::newRow("last") << 10003 << "ErrTxFull" << "10003 - Synaser Eror: ErrTxFull" << "999 - Synaser ErrFrame";
        QTest::newRow("above the table") << 10004 << "" << "err - I/O" << "999 - Synaser ErrFrame";
    }
    void errorTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        QFETCH(QString, sendText);
        QFETCH(QString, dropText);
        QCOMPARE(DvComErrorName(code), name);
        QCOMPARE(DvComSendErrorText(code, QStringLiteral("I/O")), sendText);
        QCOMPARE(DvComDropErrorText(code, QStringLiteral("I/O")), dropText);
    }

    // The thirteen names map to consecutive codes 9991 + i, so QSerialPort::NotOpenError lands on
    // index 3 (9994) and TimeoutError on index 6 (9997); NoError maps to 0.
    void errorTableComplete()
    {
        const QStringList names = {"ErrAlreadyOwned", "ErrAlreadyInUse", "ErrWrongParameter", "ErrPortNotOpen",
                                   "ErrNoDeviceAnswer", "ErrMaxBuffer", "ErrTimeout", "ErrNotRead", "ErrFrame",
                                   "ErrOverrun", "ErrRxOver", "ErrRxParity", "ErrTxFull"};
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(DvComErrorName(9991 + i), names.at(i));
        QCOMPARE(DvComErrorCode(QSerialPort::NotOpenError), 9994);
        QCOMPARE(DvComErrorCode(QSerialPort::TimeoutError), 9997);
        QCOMPARE(DvComErrorCode(QSerialPort::NoError), 0);
    }

    // Line mode: chunks as they arrive, "T" standing for one read that timed out.
    void lineAssembly_data()
    {
        QTest::addColumn<QString>("lineEnd");
        QTest::addColumn<bool>("noEnter");
        QTest::addColumn<bool>("doubleCR");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<Texts>("texts");

        QTest::newRow("two letters and CR") << "#CR" << false << false << false << Texts{"AB\r"} << Texts{"AB\r"};
        QTest::newRow("without the enter") << "#CR" << true << false << false << Texts{"AB\r"} << Texts{"AB"};
        // The "C" after the CR is not delivered; it stays pending until a later terminator.
        QTest::newRow("split line") << "#CR" << false << false << false << Texts{"A", "B", "\rC"}
                                    << Texts{"AB\r"};
        QTest::newRow("CR LF terminator") << "#CR#LF" << false << false << false << Texts{"OK\r\nNEXT\r", "\n"}
                                          << Texts{"OK\r\n", "NEXT\r\n"};
        QTest::newRow("CR LF, lone CR inside a line") << "#CR#LF" << true << false << false << Texts{"A\rB\r\n"}
                                                      << Texts{"A\rB"};
        // With a CR terminator the LF that follows a CR is dropped instead of starting the next
        // line.
        QTest::newRow("CR terminator drops the LF of CR LF") << "#CR" << false << false << false
                                                             << Texts{"OK\r\nNEXT\r"} << Texts{"OK\r", "NEXT\r"};
        QTest::newRow("empty line keeps its CR") << "#CR" << false << false << false << Texts{"\r"}
                                                 << Texts{"\r"};
        // With the enter removed an empty line has no text left and nothing is delivered.
        QTest::newRow("empty line without the enter") << "#CR" << true << false << false << Texts{"\r"} << Texts{};
        QTest::newRow("double CR in a line becomes one") << "#LF" << false << false << false
                                                         << Texts{"A\r\rB\n"} << Texts{"A\rB\n"};
        QTest::newRow("timed-out read delivers nothing") << "#CR" << false << false << false
                                                         << Texts{"AB", "T", "T", "C\r"} << Texts{"ABC\r"};
        // With CheckDoubleCRend, consecutive empty lines give a single marker, however many there
        // are.
        QTest::newRow("double CR marker from empty lines") << "#CR" << true << true << false << Texts{"OK\r\r\r"}
                                                           << Texts{"OK", "#5A5A#"};
        QTest::newRow("marker once per run of empty reads") << "#CR" << true << true << false
                                                            << Texts{"OK\r\r\r\r\r"} << Texts{"OK", "#5A5A#"};
        QTest::newRow("marker again after text") << "#CR" << true << true << false
                                                 << Texts{"A\r\r\rB\r\r\r"} << Texts{"A", "#5A5A#", "B", "#5A5A#"};
        // With the double-CR check on, this run of timed-out reads yields a marker before the line
        // is completed.
        QTest::newRow("marker from timed-out reads") << "#CR" << false << true << false
                                                     << Texts{"AB", "T", "T", "T", "C\r"}
                                                     << Texts{"#5A5A#", "ABC\r"};
        // A single empty line between texts is not enough for a marker.
        QTest::newRow("one empty read is no marker") << "#CR" << true << true << false << Texts{"A\r\rB\r"}
                                                     << Texts{"A", "B"};
        // Without a terminator each chunk is delivered on its own, and the rows expect a leading
        // LF and a doubled CR to be removed.
        QTest::newRow("no terminator: chunks") << "" << false << false << false << Texts{"AB", "\nC\r\r"}
                                               << Texts{"AB", "C\r"};
        // With UTF8 the received bytes are decoded and delivered as 8-bit text, so "żółw" arrives
        // as 0xBF 0xF3 0xB3 "w".
        QTest::newRow("UTF-8 line to 8-bit") << "#CR" << false << false << true
                                             << Texts{QString::fromUtf8("żółw\r").toUtf8()}
                                             << Texts{QByteArray("\xBF\xF3\xB3w\r")};
    }
    void lineAssembly()
    {
        QFETCH(QString, lineEnd);
        QFETCH(bool, noEnter);
        QFETCH(bool, doubleCR);
        QFETCH(bool, utf8);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(Texts, texts);
        TDvComRxOptions o = lineMode(lineEnd);
        o.DoNotAddEnterOnRxEvent = noEnter;
        o.CheckDoubleCRend = doubleCR;
        o.UTF8 = utf8;
        TDvComRxAssembler rx;
        rx.SetOptions(o);
        Texts got;
        for (const QByteArray& c : chunks)
            got += c == "T" ? rx.ReadTimedOut() : rx.Feed(c);
        QCOMPARE(got, texts);
    }

    // A chunk spelled "|" ends a burst; in these modes text comes out only at a burst end or at
    // the burst limit, never at a terminator.
    void rawModes_data()
    {
        QTest::addColumn<bool>("autoCR");
        QTest::addColumn<bool>("rxBin");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<Texts>("texts");
        // "|" marks the end of a burst.
        QTest::newRow("raw burst keeps everything") << false << false << Texts{"A\r", "\r\nB", "|"}
                                                    << Texts{"A\r\r\nB"};
        QTest::newRow("two bursts") << false << false << Texts{"A", "|", "B", "|"} << Texts{"A", "B"};
        // With AutoCR and RxBIN a burst that is only one LF is dropped, while a burst of two LFs
        // is kept.
        QTest::newRow("binary drops a lone LF") << true << true << Texts{"\n", "|", "\n\n", "|"}
                                                << Texts{"\n\n"};
        QTest::newRow("raw keeps a lone LF") << false << false << Texts{"\n", "|"} << Texts{"\n"};
        // Ending a burst with nothing received delivers no empty text.
        QTest::newRow("pause with nothing pending") << false << false << Texts{"|"} << Texts{};
    }
    void rawModes()
    {
        QFETCH(bool, autoCR);
        QFETCH(bool, rxBin);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(Texts, texts);
        // The CR terminator set here does not split raw input, as the first row shows by keeping
        // both CRs in one text.
        TDvComRxOptions o = lineMode("#CR");
        o.AutoCR = autoCR;
        o.RxBIN = rxBin;
        TDvComRxAssembler rx;
        rx.SetOptions(o);
        Texts got;
        for (const QByteArray& c : chunks)
            got += c == "|" ? rx.BurstEnded() : rx.Feed(c);
        QCOMPARE(got, texts);
    }

    // A stream that never pauses is still delivered, in pieces of the burst limit.
    void endlessBurstIsCut()
    {
        // AutoCR off selects the burst path, so the text is cut only by the burst limit.
        TDvComRxOptions o = lineMode("#CR");
        o.AutoCR = false;
        TDvComRxAssembler rx;
        rx.SetOptions(o);
        const QByteArray chunk(4096, 'x');
        Texts got;
        // 40 chunks of 4096 bytes make 163840 bytes with no burst end; the test expects exactly
        // two texts out of them, the first one kMaxBurst long, with the rest still held.
        for (int i = 0; i < 40; ++i)
            got += rx.Feed(chunk);
        QCOMPARE(got.size(), 2);
        QCOMPARE(got.at(0).size(), TDvComRxAssembler::kMaxBurst);
        QVERIFY(rx.HasPending());
    }
};

// Runs with a core application only, since no test here needs a window.
QTEST_GUILESS_MAIN(TestDvComProtocol)
#include "tst_dvcomprotocol.moc"
