/*
 * Checks the parser that turns the flasher's console output into facts (chip, MAC, progress,
 * errors, written regions). TFlasherOutputParser takes output in chunks through feed(chunk, echo);
 * each feed returns only the facts that chunk changed, finish() settles a last line that has no
 * line break, and total() holds everything gathered so far. ParseFlasherOutput parses a whole
 * output in one call. The General and Read parser kinds recognise different sets of facts. Results
 * are compared through facts(), which flattens a TFlasherOutput into ordered "name=value" strings.
 * The free helpers FlasherSplit, FlasherStripAnsi, FlasherErrorKind and FlasherErrorHead are also
 * tested directly.
 */
#include "FlasherOutputParser.h"
#include "FlasherTranscripts.h"
#include "OptionalPrinting.h"
#include <QtTest>

using namespace Transcripts;

namespace {

// Every fact of a result as "name=value" lines, so a table row states all of them and an
// unexpected fact fails the comparison as much as a missing one.
QStringList facts(const TFlasherOutput& r)
{
    QStringList f;
    // Unset optionals add nothing, while an empty value would still add "name=", so an absent fact
    // and an empty one stay distinct. The order of the calls below fixes the order of the strings,
    // so every expected list must follow it: caption, chip, flash, features, hint, crystal, mac,
    // macFresh, gauge, error, stop, missing.
    auto put = [&](const char* name, const std::optional<QString>& v) {
        if (v)
            f << QString::fromLatin1(name) + u'=' + *v;
    };
    put("caption", r.EspInfoCaption);
    put("chip", r.Chip);
    put("flash", r.FlashSize);
    put("features", r.Features);
    put("hint", r.FeaturesHint);
    put("crystal", r.Crystal);
    put("mac", r.MacAddr);
    if (r.MacFresh)
        f << QStringLiteral("macFresh");
    if (r.GaugePosition)
        f << QStringLiteral("gauge=%1").arg(*r.GaugePosition);
    put("error", r.LastFlasherError);
    if (r.Stop)
        f << QStringLiteral("stop");
    if (r.FlasherMissing)
        f << QStringLiteral("missing");
    return f;
}

// The facts the General parser draws from a 4.x flash_id run on the given port. The caption and
// the hint both carry a blank at each end, e.g. "hint= WiFi ".
QStringList identity4(const QString& port)
{
    return {QStringLiteral("caption= ESP Info on serial port: %1 ").arg(port), "chip=ESP8266EX", "flash=4MB",
            "features=WiFi", "hint= WiFi ", "crystal=26 MHz", "mac=5C:CF:7F:12:34:56", "macFresh"};
}

// The facts of a general-parser identity without the flash size (for transcripts without it).
QStringList identityHead4(const QString& port)
{
    QStringList f = identity4(port);
    // removeAll keeps the order of the other entries, so the result still matches the order
    // facts() produces.
    f.removeAll(QStringLiteral("flash=4MB"));
    return f;
}

// The Read parser sets no flash size, no hint and no macFresh for the same identity lines, as the
// readParser rows show.
QStringList readIdentity4()
{
    return {"caption= ESP Info on serial port: COM3 ", "chip=ESP8266EX", "features=WiFi", "crystal=26 MHz",
            "mac=5C:CF:7F:12:34:56"};
}

// Each chunk is fed with echo off, and finish() runs before total(), so a last line without a line
// break still counts. The result is total(), not the return value of the last feed, so it can be
// compared with a whole-output parse.
TFlasherOutput feedAll(TFlasherParserKind kind, const QStringList& chunks)
{
    TFlasherOutputParser p(kind);
    for (const QString& c : chunks)
        p.feed(c, false);
    p.finish();
    return p.total();
}

} // namespace

// The slots are declared here and defined below; each *_data slot fills a table that the slot of
// the same name runs once per row.
class TestFlasherOutputParser : public QObject
{
    Q_OBJECT

private slots:
    void splitRule_data();
    void splitRule();
    void generalParser_data();
    void generalParser();
    void readParser_data();
    void readParser();
    void wholeOutputInAnyChunks_data();
    void wholeOutputInAnyChunks();
    void lineSplitBetweenChunks();
    void endlessFatalError_data();
    void endlessFatalError();
    void stopRequestEndsTheChunk();
    void consoleEcho();
    void stripAnsi_data();
    void stripAnsi();
    void flasherNotStarted();
    void errorReporting_data();
    void errorReporting();
    void writtenRegions_data();
    void writtenRegions();
};

// FlasherSplit returns the part before the first marker and leaves the part after it in value.
// Only blanks are trimmed: in "\tname : value\r\n" the tab and the CR LF stay. With no marker the
// whole trimmed value is returned and value is emptied.
void TestFlasherOutputParser::splitRule_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("rest");

    QTest::newRow("marker inside") << "Chip is ESP8266EX" << "is" << "Chip" << "ESP8266EX";
    QTest::newRow("first occurrence only") << "a:b:c" << ":" << "a" << "b:c";
    QTest::newRow("blanks around both parts") << "  left  :  right  " << ":" << "left" << "right";
    QTest::newRow("only blanks are trimmed") << "\tname : value\r\n" << ":" << "\tname" << "value\r\n";
    QTest::newRow("no marker: all, then nothing") << "  no marker here " << "MHz" << "no marker here" << "";
    QTest::newRow("marker at the end") << "Crystal is 26MHz" << "MHz" << "Crystal is 26" << "";
    QTest::newRow("empty value") << "" << ":" << "" << "";
}

void TestFlasherOutputParser::splitRule()
{
    QFETCH(QString, value);
    QFETCH(QString, marker);
    QFETCH(QString, result);
    QFETCH(QString, rest);
    // value is passed by reference, so the next comparison checks what FlasherSplit left in it.
    QCOMPARE(FlasherSplit(value, marker), result);
    QCOMPARE(value, rest);
}

// The rows cover whole 4.x and 5.x transcripts in LF, CR LF and terminal form, then single lines
// that each exercise one rule of the General parser.
void TestFlasherOutputParser::generalParser_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("4.x flash_id, CR LF") << crlf(flashId4()) << identity4("COM3");
    QTest::newRow("4.x flash_id, LF") << flashId4("/dev/ttyUSB0") << identity4("/dev/ttyUSB0");
    QTest::newRow("4.x optional lines, ESP8285")
        << kFlashId4Variants
        << QStringList{"caption= ESP Info on serial port: /dev/ttyUSB0 ", "chip=ESP8285N08", "flash=1MB",
                       "features=WiFi, Embedded Flash", "hint= WiFi, Embedded Flash ", "crystal=40 MHz",
                       "mac=A4:E5:7C:0A:1B:2C", "macFresh"};
    const QStringList identity5 = {"caption= ESP Info on serial port: /dev/ttyUSB0 ", "chip=ESP8266EX", "flash=4MB",
                                   "features=Wi-Fi, 160MHz", "hint= Wi-Fi, 160MHz ", "crystal=26 MHz",
                                   "mac=5C:CF:7F:12:34:56", "macFresh"};
    QTest::newRow("5.x flash_id") << kFlashId5 << identity5;
    QTest::newRow("5.x flash_id, CR LF") << crlf(kFlashId5) << identity5;
    QTest::newRow("5.x flash_id on a terminal (colours, wiped stages)") << kFlashId5Terminal << identity5;

    // A crystal line without "MHz" takes the rest of the line, and " MHz" is added to it.
    QTest::newRow("crystal without MHz: the rest of the line") << "Crystal is 26\r\n" << QStringList{"crystal=26 MHz"};
    // Each "Serial port" line overwrites the caption, so the last port wins.
    QTest::newRow("two ports: the later one") << "Serial port COM3\r\nSerial port COM4\r\n"
                                              << QStringList{"caption= ESP Info on serial port: COM4 "};

    // The percentage is read from the parentheses on the "Writing at" line. If what stands there
    // is no number, as in "(block) (3 %)", or if the line has no parentheses, the gauge goes to
    // 100.
    QTest::newRow("progress 3 %") << "Writing at 0x00001000... (3 %)\r\n" << QStringList{"gauge=3"};
    QTest::newRow("progress that is no number") << "Writing at 0x00001000 (block) (3 %)\r\n" << QStringList{"gauge=100"};
    QTest::newRow("progress without parentheses") << "Writing at 0x00001000...\r\n" << QStringList{"gauge=100"};
    // The "(2936 compressed)" on the earlier "Wrote" line sets no gauge; only the "Writing at"
    // line's "(4 %)" does.
    QTest::newRow("a ( on an earlier line is not the percentage")
        << "Wrote 4080 bytes (2936 compressed) at 0x00000000 in 0.1 seconds (effective 326.4 kbit/s)...\r\n"
           "Hash of data verified.\r\nWriting at 0x00001000... (4 %)\r\n"
        << QStringList{"gauge=4"};
    QTest::newRow("4.x write, piped") << kWrite4 << identityHead4("COM3") + QStringList{"gauge=100"};
    QTest::newRow("4.x write, CR LF") << crlf(kWrite4) << identityHead4("COM3") + QStringList{"gauge=100"};
    QTest::newRow("4.x write on a terminal (CR only)") << kWrite4Terminal << identityHead4("COM3") + QStringList{"gauge=100"};
    // A stalled write keeps the last percentage reached, and its error keeps the line break.
    QTest::newRow("4.x write stops answering at 40 %")
        << kWrite4Stall << identityHead4("COM3") + QStringList{"gauge=40", "error=The chip stopped responding.\n"};
    QTest::newRow("4.x write loses the adapter at 9 %")
        << kWrite4SerialException << identityHead4("COM3") + QStringList{"gauge=9", "error=serial exception error"};
    // The 5.x bars end at 99.9 %, which gives 99: the fraction is cut off, not rounded.
    QTest::newRow("5.x write bars, 99.9 % is not finished")
        << kWrite5
        << QStringList{"caption= ESP Info on serial port: COM3 ", "chip=ESP8266EX", "features=Wi-Fi, 160MHz",
                       "hint= Wi-Fi, 160MHz ", "crystal=26 MHz", "mac=5C:CF:7F:12:34:56", "macFresh", "gauge=99"};
    QTest::newRow("5.x bar at 100 %")
        << bar5("Writing at", "0x0007aff4", QString(30, u'='), "100.0", "360211/360211") << QStringList{"gauge=100"};
    // Bars redrawn in place after CR and erase-to-end codes have no line break; the last drawn
    // value, 26.0 %, is the one reported.
    QTest::newRow("5.x bar redrawn in place")
        << "\r\x1b[KWriting at 0x00001000 [" + QString(30, u' ') + "]   0.0% 0/100 bytes... "
               "\r\x1b[KWriting at 0x00001032 [=======>" + QString(22, u' ') + "]  26.0% 26/100 bytes... "
        << QStringList{"gauge=26"};

    // After the fatal error marker, the error takes the rest of the output, including the
    // following lines and their own line ends.
    QTest::newRow("fatal error: the rest of the output, line ends kept")
        << crlf(kNoChip4)
        << QStringList{"caption= ESP Info on serial port: COM3 ",
                       "error=Failed to connect to ESP8266: No serial data received.\r\n" + kTroubleshooting + "\r\n"};
    QTest::newRow("fatal error: port missing with its hint")
        << kPortMissing4
        << QStringList{"caption= ESP Info on serial port: /dev/ttyUSB0 ",
                       "error=Could not open /dev/ttyUSB0, the port is busy or doesn't exist.\n"
                       "([Errno 2] could not open port /dev/ttyUSB0: [Errno 2] No such file or directory: '/dev/ttyUSB0')\n"
                       "\nHint: Check if the port is correct and ESP connected\n\n"};
    // An exception line gives the text after "SerialException: ", without its line end.
    QTest::newRow("exception line")
        << "serial.serialutil.SerialException: could not open port 'COM3': FileNotFoundError(2, 'The system cannot "
           "find the file specified.', None, 2)\r\n"
        << QStringList{"error=could not open port 'COM3': FileNotFoundError(2, 'The system cannot find the file "
                       "specified.', None, 2)"};
    // On a line holding both, the text after "error:" wins: "X Exception: first error: second"
    // gives "second".
    QTest::newRow("error: overrides Exception: on the same line") << "X Exception: first error: second\r\n"
                                                                  << QStringList{"error=second"};
    QTest::newRow("4.x usage error (empty -b)") << kEmptyBaud4
                                                << QStringList{"error=argument --baud/-b: invalid arg_auto_int value: ''"};
    QTest::newRow("5.x traceback (empty -b)") << kEmptyBaud5
                                              << QStringList{"error=invalid literal for int() with base 10: ''"};
    QTest::newRow("5.x usage box")
        << kUsageBox5
        << QStringList{"error=Invalid value for '--flash-size' / '-fs': '4M' is not one of 'detect', 'keep', '256KB', "
                       "'512KB', '1MB', '2MB', '2MB-c1', '4MB', '4MB-c1'."};

    // However the missing program shows itself (a shell message, an interpreter that is not there,
    // a Python module that is not there), it becomes the same fixed error plus stop and missing.
    // The matching relies on these English texts, so the French message below gives no facts at
    // all.
    const QStringList missing = {"error=ERROR! Python or esptool.py not installed!", "stop", "missing"};
    QTest::newRow("interpreter: not recognized")
        << "'esptool.py' is not recognized as an internal or external command,\r\noperable program or batch file.\r\n"
        << missing;
    QTest::newRow("shell: not found") << "sh: 1: esptool.py: not found\n" << missing;
    QTest::newRow("script without its Python") << "/usr/bin/env: 'python3': No such file or directory\n" << missing;
    QTest::newRow("Python without the flasher")
        << "Traceback (most recent call last):\n  File \"/usr/bin/esptool.py\", line 5, in <module>\n"
           "ModuleNotFoundError: No module named 'esptool'\n"
        << missing;
    QTest::newRow("interpreter answering in another language")
        << "'esptool.py' n'est pas reconnu en tant que commande interne\r\n" << QStringList{};
}

// Each row is parsed whole; chunked feeding is covered by wholeOutputInAnyChunks.
void TestFlasherOutputParser::generalParser()
{
    QFETCH(QString, output);
    QFETCH(QStringList, expected);
    QCOMPARE(facts(ParseFlasherOutput(TFlasherParserKind::General, output)), expected);
}

void TestFlasherOutputParser::readParser_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("4.x read, backspaces") << read4() << readIdentity4() + QStringList{"gauge=100"};
    QTest::newRow("4.x read, CR LF") << crlf(read4()) << readIdentity4() + QStringList{"gauge=100"};
    QTest::newRow("4.x read stopped at 25 % by the adapter")
        << read4SerialException() << readIdentity4() + QStringList{"gauge=25", "error=serial exception error"};
    // The gauge stays at 6: the exception stops the parser, the "(device disconnected?)" on the
    // exception line is not a percentage, and the "(12 %)" after it is ignored.
    QTest::newRow("exception: stop, and no percentage from that line")
        << "4096 (6 %)\b\b\b\b\b\b\b\b\b\bserial.serialutil.SerialException: read failed (device disconnected?)\r\n"
           "8192 (12 %)\r\n"
        << QStringList{"gauge=6", "error=read failed (device disconnected?)", "stop"};
    QTest::newRow("fatal error with parentheses is no percentage")
        << "A fatal error occurred: Packet content transfer stopped (received 8 bytes)\n"
        << QStringList{"error=Packet content transfer stopped (received 8 bytes)\n"};
    // Of the two bars, the later one at 50.0 % is the one reported.
    QTest::newRow("5.x read bars")
        << bar5("Reading from", "0x00001000", QString(30, u' '), "0.1", "4096/4194304")
               + bar5("Reading from", "0x00200000", "==============>" + QString(15, u' '), "50.0", "2097152/4194304")
        << QStringList{"gauge=50"};
    QTest::newRow("5.x flash_id: no hint, no flash size, no backup flag")
        << kFlashId5
        << QStringList{"caption= ESP Info on serial port: /dev/ttyUSB0 ", "chip=ESP8266EX", "features=Wi-Fi, 160MHz",
                       "crystal=26 MHz", "mac=5C:CF:7F:12:34:56"};
    // The Read parser does not recognise the missing-program message, so it yields nothing here.
    QTest::newRow("flasher missing is not read here") << "'esptool.py' is not recognized as an internal command\r\n"
                                                      << QStringList{};
}

void TestFlasherOutputParser::readParser()
{
    QFETCH(QString, output);
    QFETCH(QStringList, expected);
    QCOMPARE(facts(ParseFlasherOutput(TFlasherParserKind::Read, output)), expected);
}

// Each row's whole-output parse must give at least one fact, so a row that parses to nothing
// cannot pass the chunk comparison trivially.
void TestFlasherOutputParser::wholeOutputInAnyChunks_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("output");

    const int general = int(TFlasherParserKind::General);
    const int read = int(TFlasherParserKind::Read);
    QTest::newRow("4.x flash_id, CR LF") << general << crlf(flashId4());
    QTest::newRow("5.x flash_id on a terminal") << general << kFlashId5Terminal;
    QTest::newRow("4.x write on a terminal") << general << kWrite4Terminal;
    QTest::newRow("4.x write stall") << general << kWrite4Stall;
    QTest::newRow("4.x serial exception, CR LF") << general << crlf(kWrite4SerialException);
    QTest::newRow("5.x write bars") << general << kWrite5;
    QTest::newRow("4.x write, hash mismatch") << general << kWrite4Mismatch;
    QTest::newRow("5.x write, verified, CR LF") << general << crlf(kWrite5Verified);
    QTest::newRow("no chip") << general << kNoChip4;
    QTest::newRow("5.x usage box") << general << kUsageBox5;
    QTest::newRow("flasher missing") << general << QStringLiteral("'esptool.py' is not recognized as an internal command\r\n");
    QTest::newRow("4.x read") << read << read4();
    QTest::newRow("4.x read, serial exception") << read << read4SerialException();
    QTest::newRow("read, exception") << read
                                     << QStringLiteral("8192 (12 %)\b\b\b\b\b\b\b\b\b\b\bSomeException: gone (x)\r\n16384 (25 %)\n");
}

// However the pipe cuts the output, the parser ends with what the whole output says.
void TestFlasherOutputParser::wholeOutputInAnyChunks()
{
    QFETCH(int, kind);
    QFETCH(QString, output);
    const auto k = TFlasherParserKind(kind);
    const TFlasherOutput whole = ParseFlasherOutput(k, output);
    QVERIFY(!facts(whole).isEmpty());

    // Every cut position from 1 to size-1 is tried. On failure, the message shows up to 12
    // characters on each side of the cut, followed by both fact lists.
    for (qsizetype at = 1; at < output.size(); ++at) {
        const TFlasherOutput two = feedAll(k, {output.left(at), output.mid(at)});
        // sameFacts compares the two results, and facts() only serves to render the failure
        // message.
        if (!two.sameFacts(whole))
            QFAIL(qPrintable(QStringLiteral("cut at %1 (%2|%3): %4 instead of %5")
                                 .arg(at)
                                 .arg(output.mid(qMax<qsizetype>(0, at - 12), qMin<qsizetype>(at, 12)).toHtmlEscaped(),
                                      output.mid(at, 12).toHtmlEscaped(), facts(two).join(u';'), facts(whole).join(u';'))));
    }
    // Last, one character per chunk, so every line break, CR LF pair and escape sequence is split.
    QStringList characters;
    for (QChar c : output)
        characters << QString(c);
    QCOMPARE(facts(feedAll(k, characters)), facts(whole));
}

// A line cut between chunks is held back until its rest arrives. The MAC is reported in upper
// case, and MacFresh is set together with it.
void TestFlasherOutputParser::lineSplitBetweenChunks()
{
    TFlasherOutputParser p;
    TFlasherOutput first = p.feed(u"Features: WiFi\r\nMAC: 5c:cf:7f:1", false);
    QCOMPARE(first.Features, QStringLiteral("WiFi"));
    QVERIFY(!first.MacAddr); // waits for the rest of the line
    TFlasherOutput second = p.feed(u"2:34:56\r\nUploading stub...\r\n", false);
    QCOMPARE(second.MacAddr, QStringLiteral("5C:CF:7F:12:34:56"));
    QVERIFY(second.MacFresh);
    // Features was already reported by the first feed; the second feed's result holds only what
    // its own chunk set.
    QVERIFY(!second.Features); // only what this chunk set

    // A last line without a line break counts when the flasher ends.
    TFlasherOutputParser q;
    QVERIFY(!q.feed(u"Chip is ESP8266EX\nMAC: 5c:cf:7f:12:34:56", false).MacAddr);
    // finish() parses the held-back last line and returns what it set, while total() also keeps
    // the chip from the earlier feed.
    QCOMPARE(q.finish().MacAddr, QStringLiteral("5C:CF:7F:12:34:56"));
    QCOMPARE(q.total().Chip, QStringLiteral("ESP8266EX"));

    // A fatal error grows with every chunk that follows it.
    TFlasherOutputParser r;
    // After the marker, each feed returns the whole error gathered so far, not only the new part.
    // FlasherErrorHead then keeps the reason line without the troubleshooting text.
    QCOMPARE(r.feed(u"\nA fatal error occurred: Failed to connect to ESP8266: No serial data received.\n", false).LastFlasherError,
             QStringLiteral("Failed to connect to ESP8266: No serial data received.\n"));
    QCOMPARE(r.feed(QString(kTroubleshooting + u'\n'), false).LastFlasherError,
             QStringLiteral("Failed to connect to ESP8266: No serial data received.\n") + kTroubleshooting + u'\n');
    QCOMPARE(FlasherErrorHead(*r.total().LastFlasherError), QStringLiteral("Failed to connect to ESP8266: No serial data received.\n"));
}

// The first row sends many lines in pipe-sized chunks. The second sends one line with no line
// break at all in small chunks, so no line ever completes.
void TestFlasherOutputParser::endlessFatalError_data()
{
    QTest::addColumn<QString>("unit");   // what the flasher repeats after the error
    QTest::addColumn<int>("chunkSize");
    QTest::newRow("lines, pipe-sized chunks") << QStringLiteral("noise after the error\r\n") << 4096;
    QTest::newRow("one endless line, small chunks") << QStringLiteral("x") << 100;
}

// A flasher that goes on printing after its fatal error: the error keeps its head (the reason),
// stays bounded, is handed over only while it changes, and the console says once that the rest
// was left out.
void TestFlasherOutputParser::endlessFatalError()
{
    QFETCH(QString, unit);
    QFETCH(int, chunkSize);
    const qsizetype cap = TFlasherOutputParser::kMaxFatalErrorText;
    TFlasherOutputParser p;
    const QString head = QStringLiteral("A fatal error occurred: Failed to connect to ESP8266: Timed out\n");
    QString output = head + kTroubleshooting + u'\n';
    // The output grows to at least 1,000,000 characters, far past the cap.
    while (output.size() < 1000 * 1000)
        output += unit;
    int handedOver = 0;
    int notes = 0;
    for (qsizetype at = 0; at < output.size(); at += chunkSize) {
        // The last chunk may be shorter than chunkSize; mid simply returns what is left.
        const TFlasherOutput out = p.feed(QStringView(output).mid(at, chunkSize), false);
        if (out.LastFlasherError) {
            ++handedOver;
            QVERIFY(out.LastFlasherError->size() <= cap);
        }
        for (const TFlasherConsoleLine& l : out.Console)
            notes += l.Text.contains(QString::number(cap)) ? 1 : 0;
    }
    const TFlasherOutput last = p.finish();
    QVERIFY(!last.LastFlasherError); // nothing changed any more
    QCOMPARE(notes, 1);
    // An error is handed over only while it still grows below the cap, so the count stays near
    // cap/chunkSize. The extra 2 leave room for the first chunk and the chunk that reaches the
    // cap.
    QVERIFY(handedOver <= cap / chunkSize + 2);
    const QString error = *p.total().LastFlasherError;
    // the first characters after the marker, as the flasher printed them
    QCOMPARE(error, FlasherTrimSpaces(QStringView(output).mid(output.indexOf(u"occurred:") + 9, cap)));
    QCOMPARE(FlasherErrorHead(error), QStringLiteral("Failed to connect to ESP8266: Timed out\n"));
    // A connection timeout is neither a serial exception, a missing flasher nor a denied
    // permission, so it is classed as Other.
    QCOMPARE(FlasherErrorKind(error), TFlasherErrorKind::Other);
}

// A version line does not stop the parser. The missing-program message sets Stop and
// FlasherMissing in the same feed, so the caller can end the run at once.
void TestFlasherOutputParser::stopRequestEndsTheChunk()
{
    TFlasherOutputParser general;
    TFlasherOutput r = general.feed(u"esptool.py v4.12.0\r\n", false);
    QVERIFY(!r.Stop);
    r = general.feed(u"'esptool.py' is not recognized as an internal or external command,\r\n", false);
    QVERIFY(r.Stop);
    QVERIFY(r.FlasherMissing);
    QCOMPARE(r.errorKind(), TFlasherErrorKind::FlasherMissing);

    TFlasherOutputParser read(TFlasherParserKind::Read);
    r = read.feed(u"4096 (0 %)\b\b\b\b\b\b\b\b\b\b", false);
    // GaugePosition holds 0 here; a set 0 is different from an unset gauge.
    QCOMPARE(r.GaugePosition, 0);
    QVERIFY(!r.Stop);
    r = read.feed(u"serial.serialutil.SerialException: device reports readiness to read but returned no data\r\n", false);
    QVERIFY(r.Stop);
    QCOMPARE(r.LastFlasherError, QStringLiteral("device reports readiness to read but returned no data"));
    // what still arrives before the flasher is gone moves nothing
    QVERIFY(!read.feed(u"8192 (50 %)\r\n", false).GaugePosition);
}

// With echo on, the raw chunk goes to Console unchanged as one entry, including its line break and
// the cut-off partial line. Facts are parsed either way.
void TestFlasherOutputParser::consoleEcho()
{
    TFlasherOutputParser p;
    const QString chunk = QStringLiteral("Chip is ESP8266EX\r\nFeatures: Wi");
    TFlasherOutput r = p.feed(chunk, true);
    QCOMPARE(r.Console, (QList<TFlasherConsoleLine>{{chunk, 0x808080, false}}));
    QCOMPARE(r.Chip, QStringLiteral("ESP8266EX"));
    r = p.feed(u"Fi\r\n", false);
    QVERIFY(r.Console.isEmpty()); // the labels are filled all the same
    QCOMPARE(r.Features, QStringLiteral("WiFi"));

    // Colour codes never reach the console, even when a chunk ends inside one.
    r = p.feed(u"\x1b[0;33mWarning: x\x1b[0", true);
    QCOMPARE(r.Console, (QList<TFlasherConsoleLine>{{QStringLiteral("Warning: x"), 0x808080, false}}));
    r = p.feed(u"m\n", true);
    QCOMPARE(r.Console, (QList<TFlasherConsoleLine>{{QStringLiteral("\n"), 0x808080, false}}));
    // total() collects the console entries of every feed: the three echoed chunks, and none from
    // the feed with echo off.
    QCOMPARE(p.total().Console.size(), 3);
}

// FlasherStripAnsi removes complete escape sequences: "ESC [" parameter sequences ending in a
// letter, and "ESC ]" title sequences ending in BEL. CR stays in the text. An unfinished sequence
// at the end goes to rest instead of the result.
void TestFlasherOutputParser::stripAnsi_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stripped");
    QTest::addColumn<QString>("unfinished");

    QTest::newRow("plain") << "Chip is ESP8266EX\r\n" << "Chip is ESP8266EX\r\n" << "";
    QTest::newRow("colours") << "\x1b[1;31mA fatal error\x1b[0m\n" << "A fatal error\n" << "";
    QTest::newRow("line wipes and erase to end") << "\x1b[1A\x1b[2K\r\x1b[KWriting" << "\rWriting" << "";
    QTest::newRow("cut after ESC") << "text\x1b" << "text" << "\x1b";
    QTest::newRow("cut inside the parameters") << "text\x1b[1;3" << "text" << "\x1b[1;3";
    QTest::newRow("title sequence") << "a\x1b]0;esptool\x07" "b" << "ab" << "";
}

void TestFlasherOutputParser::stripAnsi()
{
    QFETCH(QString, text);
    QFETCH(QString, stripped);
    QFETCH(QString, unfinished);
    // rest starts as non-empty text, so the rows with an empty "unfinished" prove that
    // FlasherStripAnsi overwrites it rather than leaving it alone.
    QString rest = QStringLiteral("left over");
    QCOMPARE(FlasherStripAnsi(text, &rest), stripped);
    QCOMPARE(rest, unfinished);
}

// When the program could not be started at all, both parser kinds report the fixed missing-flasher
// error. This holds even for Read, which does not recognise the missing-program message in output.
void TestFlasherOutputParser::flasherNotStarted()
{
    for (TFlasherParserKind kind : {TFlasherParserKind::General, TFlasherParserKind::Read}) {
        TFlasherOutputParser p(kind);
        const TFlasherOutput r = p.flasherNotStarted();
        QCOMPARE(r.LastFlasherError, QStringLiteral("ERROR! Python or esptool.py not installed!"));
        QVERIFY(r.FlasherMissing);
        QCOMPARE(r.errorKind(), TFlasherErrorKind::FlasherMissing);
    }
}

// FlasherErrorKind classifies an error text. FlasherErrorHead trims surrounding blanks and cuts
// off the troubleshooting text, and an empty error gives kind None and an empty head.
void TestFlasherOutputParser::errorReporting_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("head");

    QTest::newRow("none") << "" << int(TFlasherErrorKind::None) << "";
    QTest::newRow("serial exception") << "serial exception error" << int(TFlasherErrorKind::SerialException)
                                      << "serial exception error";
    QTest::newRow("flasher missing") << "ERROR! Python or esptool.py not installed!" << int(TFlasherErrorKind::FlasherMissing)
                                     << "ERROR! Python or esptool.py not installed!";
    QTest::newRow("with troubleshooting address")
        << "Failed to connect to ESP8266: No serial data received.\r\n" + kTroubleshooting + "\r\n"
        << int(TFlasherErrorKind::Other) << "Failed to connect to ESP8266: No serial data received.\r\n";
    QTest::newRow("without it") << " Could not open COM3 " << int(TFlasherErrorKind::Other) << "Could not open COM3";
    // Linux: the port is there, this user may not open it (no driver is missing)
    QTest::newRow("permission denied")
        << " Could not open /dev/ttyUSB0, the port is busy or doesn't exist.\n([Errno 13] could not open port /dev/ttyUSB0: "
           "[Errno 13] Permission denied: '/dev/ttyUSB0')\n\nHint: Try to add user into dialout or uucp group.\n"
        << int(TFlasherErrorKind::PermissionDenied)
        << "Could not open /dev/ttyUSB0, the port is busy or doesn't exist.\n([Errno 13] could not open port /dev/ttyUSB0: "
           "[Errno 13] Permission denied: '/dev/ttyUSB0')\n\nHint: Try to add user into dialout or uucp group.\n";
    // Windows says "Access is denied" for a port another program holds: that stays a port fault
    QTest::newRow("windows busy port")
        << "Could not open COM3, the port is busy or doesn't exist.\n(could not open port 'COM3': PermissionError(13, "
           "'Access is denied.', None, 5))"
        << int(TFlasherErrorKind::Other)
        << "Could not open COM3, the port is busy or doesn't exist.\n(could not open port 'COM3': PermissionError(13, "
           "'Access is denied.', None, 5))";
}

// The kind is compared as an int because the table column holds ints.
void TestFlasherOutputParser::errorReporting()
{
    QFETCH(QString, error);
    QFETCH(int, kind);
    QFETCH(QString, head);
    QCOMPARE(int(FlasherErrorKind(error)), kind);
    QCOMPARE(FlasherErrorHead(error), head);
}

// Each "Wrote N bytes ... at A" line opens a region whose size is the uncompressed count, e.g.
// 4080, not 2936. A following "Hash of data verified." marks it verified. If another region or the
// end of the output comes first, it stays notVerified. A hash mismatch marks it mismatch and also
// sets the error.
void TestFlasherOutputParser::writtenRegions_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("regions"); // "address size check"
    QTest::addColumn<QString>("error");

    const QString wrote1 = QStringLiteral("Wrote 4080 bytes (2936 compressed) at 0x00000000 in 0.1 seconds (effective 326.4 kbit/s)...\n");
    const QString wrote2 = QStringLiteral("Wrote 499636 bytes (360211 compressed) at 0x00001000 in 8.2 seconds (effective 487.5 kbit/s)...\n");
    const QString verified = QStringLiteral("Hash of data verified.\n");
    const QStringList both = {"0x00000000 4080 verified", "0x00001000 499636 verified"};

    QTest::newRow("4.x piped") << kWrite4 << both << QString();
    QTest::newRow("4.x on a terminal") << kWrite4Terminal << both << QString();
    QTest::newRow("4.x CR LF") << crlf(kWrite4) << both << QString();
    QTest::newRow("5.x, one region uncompressed") << kWrite5Verified
                                                  << QStringList{"0x00000000 4080 verified", "0x003fc000 128 verified"}
                                                  << QString();
    QTest::newRow("4.x restore, uncompressed")
        << QStringLiteral("Wrote 4194304 bytes at 0x00000000 in 93.1 seconds (360.4 kbit/s)...\nHash of data verified.\n\nLeaving...\n")
        << QStringList{"0x00000000 4194304 verified"} << QString();
    QTest::newRow("the first region without its check") << wrote1 + wrote2 + verified
                                                         << QStringList{"0x00000000 4080 notVerified", "0x00001000 499636 verified"}
                                                         << QString();
    QTest::newRow("the last region without its check") << wrote1 + verified + wrote2 + "\nLeaving...\nHard resetting via RTS pin...\n"
                                                        << QStringList{"0x00000000 4080 verified", "0x00001000 499636 notVerified"}
                                                        << QString();
    QTest::newRow("the output ends right after the region") << wrote1.chopped(1)
                                                            << QStringList{"0x00000000 4080 notVerified"} << QString();
    // A check with no open region before it creates nothing; the second check finds none either.
    QTest::newRow("a check with no region before it") << verified + verified << QStringList{} << QString();
    QTest::newRow("4.x hash mismatch")
        << kWrite4Mismatch << QStringList{"0x00000000 4080 verified", "0x003fc000 128 mismatch"}
        << QStringLiteral("MD5 of file does not match data in flash!");
    QTest::newRow("5.x hash mismatch") << kWrite5Mismatch << QStringList{"0x00001000 499636 mismatch"}
                                       << QStringLiteral("MD5 of file does not match data in flash!");
    QTest::newRow("5.x region left empty")
        << wrote2 + "Input MD5: 0e0b\nFlash MD5: 7d2a\n\nA fatal error occurred: Write failed, the written flash region is empty.\n"
        << QStringList{"0x00001000 499636 mismatch"} << QStringLiteral("Write failed, the written flash region is empty.");
    // The stall comes before the second region's "Wrote" line, so only the first region is
    // reported.
    QTest::newRow("4.x stall in the second region") << kWrite4Stall << QStringList{"0x00000000 4080 verified"}
                                                    << QStringLiteral("The chip stopped responding.");
    QTest::newRow("a read is no write") << read4() << QStringList{} << QString();
}

// One entry per region the flasher reported written, settled by what followed it.
void TestFlasherOutputParser::writtenRegions()
{
    QFETCH(QString, output);
    QFETCH(QStringList, regions);
    QFETCH(QString, error);
    const TFlasherOutput r = ParseFlasherOutput(TFlasherParserKind::General, output);
    QStringList seen;
    for (const TFlashRegion& region : r.Regions) {
        // Any check other than Verified or NotVerified is shown as "mismatch".
        const char* check = region.Check == TFlashRegionCheck::Verified      ? "verified"
                            : region.Check == TFlashRegionCheck::NotVerified ? "notVerified"
                                                                             : "mismatch";
        // The address is printed as 8 lowercase hex digits padded with zeros, matching the
        // spelling of the expected rows.
        seen << QStringLiteral("0x%1 %2 %3").arg(region.Address, 8, 16, QLatin1Char('0')).arg(region.Size).arg(QLatin1String(check));
    }
    QCOMPARE(seen, regions);
    // Fatal errors keep their line ends, so the error is trimmed before comparing, and an unset
    // error compares as empty.
    QCOMPARE(r.LastFlasherError.value_or(QString()).trimmed(), error);
    // the read parser never reports regions
    QVERIFY(ParseFlasherOutput(TFlasherParserKind::Read, output).Regions.isEmpty());
}

// Runs every slot with a QCoreApplication, without a GUI application object.
QTEST_GUILESS_MAIN(TestFlasherOutputParser)
#include "tst_flasheroutputparser.moc"
