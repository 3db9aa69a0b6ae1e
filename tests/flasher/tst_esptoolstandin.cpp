// The esptool.py stand-in as the program meets it: a process found through PATH, its output read
// in the chunks the pipe delivers and fed to the output parsers.
#include "EspStandin.h"
#include "TestFiles.h"
#include "FlasherOutputParser.h"
#include "FlasherTranscripts.h"
#include "OptionalPrinting.h"
#include "TestEnv.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/file.h>

using namespace TestFiles;

namespace {

// Holds the outcome of one run of the program found as esptool.py, as filled in by run().
struct TRun {
    bool Started = false;
    int ExitCode = -1;          // -1 when the process crashed or did not start
    QByteArray Out;             // standard output (with standard error when merged)
    QByteArray Err;             // standard error when the channels are kept apart
    QList<QByteArray> Chunks;   // standard output as the pipe delivered it

    // Decodes all of Out at once, whereas parseChunks decodes chunk by chunk; tests compare the
    // two results.
    QString text() const { return QString::fromUtf8(Out); }
};


// Where two images differ first, for a readable failure message.
QString firstDifference(const QByteArray& actual, const QByteArray& expected)
{
    // Returns an empty string when both arrays are equal, which callers treat as success. A size
    // mismatch is reported before any byte; otherwise it gives the first differing offset and both
    // bytes in hex, e.g. "byte 0x10 is 0x00 instead of 0xff".
    if (actual.size() != expected.size())
        return QStringLiteral("size %1 instead of %2").arg(actual.size()).arg(expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i])
            return QStringLiteral("byte 0x%1 is 0x%2 instead of 0x%3")
                .arg(i, 0, 16)
                .arg(quint8(actual[i]), 2, 16, QLatin1Char('0'))
                .arg(quint8(expected[i]), 2, 16, QLatin1Char('0'));
    }
    return QString();
}

// The parser fed with the chunks exactly as the pipe delivered them, decoded as the runner does.
TFlasherOutput parseChunks(TFlasherParserKind kind, const QList<QByteArray>& chunks)
{
    // One decoder serves all chunks, so a multi-byte UTF-8 sequence cut between two chunks is held
    // back and completed with the next one. A fresh decoder per chunk would turn each half into
    // replacement characters. finish() runs only after the last chunk, and total() returns the
    // merged result.
    QStringDecoder decoder(QStringDecoder::Utf8);
    TFlasherOutputParser parser(kind);
    for (const QByteArray& c : chunks)
        parser.feed(QString(decoder(c)), false);
    parser.finish();
    return parser.total();
}

} // namespace

// Runs the program that PATH resolves as esptool.py through QProcess, with per-test environment
// overrides. Its output is checked through the flasher output parsers and its flash contents
// through the EspStandin helpers, per port name.
class TestEsptoolStandin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void flashIdGivesTheIdentity_data();
    void flashIdGivesTheIdentity();
    void writeThenReadBack_data();
    void writeThenReadBack();
    void eraseLeavesErasedFlash_data();
    void eraseLeavesErasedFlash();
    void failureModes_data();
    void failureModes();
    void verificationFaults_data();
    void verificationFaults();
    void badBaudValue_data();
    void badBaudValue();
    void portHeldByAnotherProgram();
    void commandLinesAreRecorded();
    void realOutputInChunks_data();
    void realOutputInChunks();

private:
    TRun run(const QStringList& args, bool separateChannels = false);
    void setVersion(const QString& version, bool terminal);
    QStringList substitute(QStringList args) const;
    QString uniquePort(const QString& word = QString());

    QTemporaryDir FDir;
    // Lies under "state" inside FDir, and reaches every process through the environment.
    QString FStateDir;
    QString FFileA; // 3000 bytes for 0x0
    QString FFileB; // 70000 bytes for 0x10000
    // init() gives this a fresh name for each test function and data row, so an existing file can
    // only come from the current run.
    QString FOutFile;
    // Holds environment overrides for the next run() calls. init() empties it so that one row's
    // version or terminal setting never reaches the next.
    QMap<QString, QString> FEnv;
    // Shared by init() and uniquePort(), so output file names and port names never repeat within
    // one test process.
    int FPortCounter = 0;
};

void TestEsptoolStandin::initTestCase()
{
    QVERIFY(FDir.isValid());
    QVERIFY2(!TestEnv::testPathDir().isEmpty(), "VELMO_TEST_PATH is not set: run this test through ctest");
    TestEnv::preferTestPrograms();
    // The program found on PATH must live in the test path directory, so every run below reaches
    // that program and no other esptool.py installed on the machine.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("esptool.py"));
    QVERIFY(!program.isEmpty());
    QCOMPARE(QFileInfo(program).absolutePath(), QFileInfo(TestEnv::testPathDir()).absoluteFilePath());
    FStateDir = FDir.filePath(QStringLiteral("state"));
    qputenv(EspStandin::kStateDirVar, QFile::encodeName(FStateDir));

    QByteArray a = randomBytes(3000, 1);
    a[0] = 0x12; // not an image: the flash settings stay as they are
    // The blank in "first part.bin" makes every write below pass a path containing a space as one
    // argument.
    FFileA = FDir.filePath(QStringLiteral("first part.bin"));
    FFileB = FDir.filePath(QStringLiteral("second.bin"));
    QVERIFY(writeFile(FFileA, a));
    QVERIFY(writeFile(FFileB, randomBytes(70000, 2)));
}

void TestEsptoolStandin::init()
{
    FEnv.clear();
    // The counter goes up here as well, so this row's output name, e.g. "backup 4.bin", differs
    // from the previous one and a check for its absence is not fooled by a leftover file.
    FOutFile = FDir.filePath(QStringLiteral("backup %1.bin").arg(++FPortCounter));
}

QString TestEsptoolStandin::uniquePort(const QString& word)
{
    // Upper-cases the word into the name and puts the counter after "USB": the word "stall" with
    // the counter at 6 gives "/dev/ttySTALLUSB7".
    return QStringLiteral("/dev/tty%1USB%2").arg(word.toUpper()).arg(++FPortCounter);
}

void TestEsptoolStandin::setVersion(const QString& version, bool terminal)
{
    // With terminal set, version "5" gets kSmartVar and every other version gets kTtyVar. Without
    // it neither is written, and FEnv starts empty after init().
    FEnv[EspStandin::kVersionVar] = version;
    if (terminal)
        FEnv[version == u"5" ? EspStandin::kSmartVar : EspStandin::kTtyVar] = QStringLiteral("1");
}

QStringList TestEsptoolStandin::substitute(QStringList args) const
{
    // Only whole arguments equal to $A, $B or $OUT are replaced; any other text stays as it is.
    // The list is taken by value and the changed copy is returned.
    for (QString& a : args) {
        if (a == u"$A")
            a = FFileA;
        else if (a == u"$B")
            a = FFileB;
        else if (a == u"$OUT")
            a = FOutFile;
    }
    return args;
}

TRun TestEsptoolStandin::run(const QStringList& args, bool separateChannels)
{
    QProcess p;
    // The process gets the system environment with FEnv on top. PATH and the state variable set in
    // initTestCase therefore reach it, and FEnv entries replace any variable of the same name.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = FEnv.cbegin(); it != FEnv.cend(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    // Channels are merged by default so that Out holds both streams as one text, the way the
    // parsers read it. separateChannels keeps standard error in Err, which badBaudValue needs.
    p.setProcessChannelMode(separateChannels ? QProcess::SeparateChannels : QProcess::MergedChannels);
    p.start(QStringLiteral("esptool.py"), args);
    TRun r;
    // If the start fails within 10 seconds, the function returns at once with ExitCode still -1
    // and no output.
    r.Started = p.waitForStarted(10000);
    if (!r.Started)
        return r;
    // Each call stores what standard output has buffered since the last call as one new chunk.
    // Empty reads are skipped, so Chunks never holds an empty element.
    auto collect = [&] {
        const QByteArray chunk = p.readAllStandardOutput();
        if (!chunk.isEmpty()) {
            r.Chunks << chunk;
            r.Out += chunk;
        }
        if (separateChannels)
            r.Err += p.readAllStandardError();
    };
    // Waits at most one second per pass and collects after each wait, so the chunk boundaries
    // follow what arrived between passes. The loop ends only once the process is no longer
    // running.
    while (p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(1000);
        collect();
    }
    // This last collect picks up data still buffered when the process ended.
    p.waitForFinished();
    collect();
    // A crash gives -1, whatever exit code QProcess reports.
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// 4.x and 5.x spell the chip features differently, and the terminal row runs 5.x with its terminal
// setting. The caption and the MAC both depend on the port.
void TestEsptoolStandin::flashIdGivesTheIdentity_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("features");

    QTest::newRow("4.x") << "4" << false << "/dev/ttyUSB3" << "WiFi";
    QTest::newRow("4.x, Windows-style port name") << "4" << false << "COM7" << "WiFi";
    QTest::newRow("5.x") << "5" << false << "/dev/ttyUSB3" << "Wi-Fi, 160MHz";
    QTest::newRow("5.x on a terminal") << "5" << true << "/dev/ttyACM0" << "Wi-Fi, 160MHz";
}

void TestEsptoolStandin::flashIdGivesTheIdentity()
{
    QFETCH(QString, version);
    QFETCH(bool, terminal);
    QFETCH(QString, port);
    QFETCH(QString, features);
    setVersion(version, terminal);

    // the check's command line: esptool.py --port P -b 460800  flash_id
    const TRun r = run({"--port", port, "-b", "460800", "flash_id"});
    QVERIFY(r.Started);
    QCOMPARE(r.ExitCode, 0);
    const TFlasherOutput id = parseChunks(TFlasherParserKind::General, r.Chunks);
    // The caption keeps one blank on each side of its text.
    QCOMPARE(id.EspInfoCaption, QStringLiteral(" ESP Info on serial port: %1 ").arg(port));
    QCOMPARE(id.Chip, QStringLiteral("ESP8266EX"));
    QCOMPARE(id.Features, features);
    QCOMPARE(id.Crystal, QStringLiteral("26 MHz"));
    QCOMPARE(id.FlashSize, QStringLiteral("4MB"));
    QCOMPARE(id.MacAddr, EspStandin::macText(port).toUpper());
    QVERIFY(id.MacFresh);
    QCOMPARE(id.errorKind(), TFlasherErrorKind::None);

    // the same module answers with the same MAC every time
    const TRun again = run({"--port", port, "flash_id"});
    QCOMPARE(again.ExitCode, 0);
    QCOMPARE(ParseFlasherOutput(TFlasherParserKind::General, again.text()).MacAddr, id.MacAddr);
}

// The rows cover short options, the restore's bare write_flash, 5.x long options, and 5.x dashed
// names with -u. The test adds the port and the address and file pairs itself.
void TestEsptoolStandin::writeThenReadBack_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("connection"); // everything before the command, port excluded
    QTest::addColumn<QStringList>("write");      // the command and its options, without the pairs

    QTest::newRow("4.x, the write's command line")
        << "4" << QStringList{"--chip", "esp8266", "-b", "460800"}
        << QStringList{"write_flash", "-fs", "4MB-c1", "-fm", "dio", "-ff", "40m", "-z"};
    QTest::newRow("4.x, the restore's command line") << "4" << QStringList{"--chip", "esp8266", "-b", "115200"}
                                                     << QStringList{"write_flash"};
    QTest::newRow("5.x, long options") << "5" << QStringList{"--chip", "esp8266", "--baud", "921600"}
                                       << QStringList{"write_flash", "--flash_size", "4MB-c1", "--flash_mode", "dio",
                                                      "--flash_freq", "40m", "-z"};
    QTest::newRow("5.x, new names, uncompressed") << "5" << QStringList{} << QStringList{"write-flash", "--flash-size", "4MB", "-u"};
}

void TestEsptoolStandin::writeThenReadBack()
{
    QFETCH(QString, version);
    QFETCH(QStringList, connection);
    QFETCH(QStringList, write);
    setVersion(version, false);
    const QString port = uniquePort();
    const QByteArray a = readFile(FFileA);
    const QByteArray b = readFile(FFileB);

    // Uses -p instead of --port, and the pairs put A at 0x0 and B at 0x10000.
    const TRun w = run(QStringList{"-p", port} + connection + write + QStringList{"0x0", FFileA, "0x10000", FFileB});
    QVERIFY(w.Started);
    QCOMPARE(w.ExitCode, 0);
    const TFlasherOutput written = parseChunks(TFlasherParserKind::General, w.Chunks);
    // A complete write leaves the progress gauge at exactly 100.
    QCOMPARE(written.GaugePosition, 100);
    QCOMPARE(written.errorKind(), TFlasherErrorKind::None);

    // The sectors a file touches are erased before it is written; the rest keeps its content.
    QByteArray expected = EspStandin::factoryFlash(port);
    // A is 3000 bytes, inside one 0x1000 sector, so exactly that sector is erased first and its
    // bytes 3000 to 4095 stay 0xFF.
    expected.replace(0, 0x1000, QByteArray(0x1000, char(0xFF)));
    expected.replace(0, a.size(), a);
    // Rounds B up to whole 4096-byte sectors: (70000 + 4095) / 4096 = 18 sectors, or 73728 bytes.
    // So 0x10000 to 0x22000 is erased, and the last 3728 of those bytes remain 0xFF after B is
    // written.
    const qsizetype bSectors = (b.size() + 0xFFF) / 0x1000 * 0x1000;
    expected.replace(0x10000, bSectors, QByteArray(bSectors, char(0xFF)));
    expected.replace(0x10000, b.size(), b);

    // the backup's command line: esptool.py --port P -b 460800 read_flash 0x00000 0x400000  "file"
    const TRun r = run({"--port", port, "-b", "460800", "read_flash", "0x00000", "0x400000", FOutFile});
    QCOMPARE(r.ExitCode, 0);
    const TFlasherOutput read = parseChunks(TFlasherParserKind::Read, r.Chunks);
    QCOMPARE(read.GaugePosition, 100);
    QCOMPARE(read.errorKind(), TFlasherErrorKind::None);
    const QString difference = firstDifference(readFile(FOutFile), expected);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // a part of the flash read from an address
    const TRun part = run({"--port", port, "read_flash", "0x10000", "100", FOutFile});
    QCOMPARE(part.ExitCode, 0);
    QCOMPARE(readFile(FOutFile), b.left(100));
}

void TestEsptoolStandin::eraseLeavesErasedFlash_data()
{
    QTest::addColumn<QString>("version");
    QTest::newRow("4.x") << "4";
    QTest::newRow("5.x") << "5";
}

void TestEsptoolStandin::eraseLeavesErasedFlash()
{
    QFETCH(QString, version);
    setVersion(version, false);
    const QString port = uniquePort();
    // A fresh port's flash must be less than half erased bytes, so the all-0xFF check below can
    // only pass if the erase worked.
    QVERIFY(EspStandin::flashContents(port).count(char(0xFF)) < EspStandin::kFlashSize / 2);

    // the erase's command line: esptool.py --port P --chip esp8266 erase_flash
    const TRun e = run({"--port", port, "--chip", "esp8266", "erase_flash"});
    QCOMPARE(e.ExitCode, 0);
    QCOMPARE(parseChunks(TFlasherParserKind::General, e.Chunks).errorKind(), TFlasherErrorKind::None);
    QCOMPARE(EspStandin::flashContents(port), QByteArray(EspStandin::kFlashSize, char(0xFF)));

    // Reads the last 64 KiB, 0x3F0000 up to 0x400000, through the program itself as well as
    // through flashContents.
    const TRun r = run({"--port", port, "read_flash", "0x3F0000", "0x10000", FOutFile});
    QCOMPARE(r.ExitCode, 0);
    QCOMPARE(readFile(FOutFile), QByteArray(0x10000, char(0xFF)));
}

// Each row gives a version, a terminal setting, a port whose name carries the failure, the command
// after --port, and the parser kind. It also gives the expected exit code, the exact
// LastFlasherError, and substrings the merged output must contain. substitute() replaces $A, $B
// and $OUT.
void TestEsptoolStandin::failureModes_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("lines");

    const QStringList check = {"-b", "460800", "flash_id"};
    const QStringList write = {"--chip", "esp8266", "-b", "460800", "write_flash", "-fs", "4MB-c1", "-fm", "dio",
                               "-ff",    "40m",     "-z", "0x0",    "$A",          "0x10000", "$B"};
    const QStringList read = {"-b", "460800", "read_flash", "0x00000", "0x400000", "$OUT"};
    const QStringList erase = {"--chip", "esp8266", "erase_flash"};
    const int general = int(TFlasherParserKind::General);
    const QString url = Transcripts::kTroubleshooting;
    // Builds the missing-port error for p, repeating p in the three places the message names it.
    auto missing = [](const QString& p) {
        return QStringLiteral("Could not open %1, the port is busy or doesn't exist.\n([Errno 2] could not open port %1: "
                              "[Errno 2] No such file or directory: '%1')\n\nHint: Check if the port is correct and ESP connected\n\n")
            .arg(p);
    };
    const QString serialLines = "A serial exception error occurred: device reports readiness to read but returned no data";
    const QString pyserialNote = "Note: This error originates from pySerial.";

    QTest::newRow("4.x port missing, check")
        << "4" << false << "/dev/ttyMISSING1" << check << general << 2 << missing("/dev/ttyMISSING1")
        << QStringList{"Serial port /dev/ttyMISSING1\n\nA fatal error occurred: Could not open /dev/ttyMISSING1, the port is busy or doesn't exist.\n"};
    QTest::newRow("4.x port busy, write")
        << "4" << false << "/dev/ttyBUSY1" << write << general << 2
        << "Could not open /dev/ttyBUSY1, the port is busy or doesn't exist.\n([Errno 11] Could not exclusively lock port "
           "/dev/ttyBUSY1: [Errno 11] Resource temporarily unavailable)\n\n"
        << QStringList{"A fatal error occurred: Could not open /dev/ttyBUSY1"};
    QTest::newRow("4.x permission denied, erase")
        << "4" << false << "/dev/ttyDENIED1" << erase << general << 2
        << "Could not open /dev/ttyDENIED1, the port is busy or doesn't exist.\n([Errno 13] could not open port /dev/ttyDENIED1: "
           "[Errno 13] Permission denied: '/dev/ttyDENIED1')\n\nHint: Try to add user into dialout or uucp group.\n\n"
        << QStringList{"A fatal error occurred: Could not open /dev/ttyDENIED1"};
    QTest::newRow("4.x no chip, check")
        << "4" << false << "/dev/ttyNOCHIP1" << check << general << 2
        << "Failed to connect to Espressif device: No serial data received.\n" + url + "\n"
        << QStringList{"Connecting" + QString(38, u'.') + "\n\nA fatal error occurred: Failed to connect to Espressif device: No serial data received.\n" + url + "\n"};
    // The erase passes --chip, and its expected error names that chip where the check above uses a
    // generic wording. No output lines are checked for this row.
    QTest::newRow("4.x no chip, erase") << "4" << false << "/dev/ttyNOCHIP1" << erase << general << 2
                                        << "Failed to connect to ESP8266: No serial data received.\n" + url + "\n"
                                        << QStringList{};
    // Losing the adapter ends with exit code 1, while the other failures end with 2. The parser
    // must keep only this short phrase as the error.
    QTest::newRow("4.x adapter lost, write")
        << "4" << false << "/dev/ttySERIALFAIL1" << write << general << 1 << "serial exception error"
        << QStringList{"Writing at 0x", "\nLost connection, retrying...\nWaiting for the chip to reconnect", serialLines, pyserialNote, url};
    QTest::newRow("4.x adapter lost, check") << "4" << false << "/dev/ttySERIALFAIL1" << check << general << 1
                                             << "serial exception error" << QStringList{"Changed.\n\n" + serialLines};
    QTest::newRow("4.x adapter lost, read") << "4" << false << "/dev/ttySERIALFAIL1" << read << int(TFlasherParserKind::Read) << 1
                                            << "serial exception error" << QStringList{" %)\b\b", serialLines};
    QTest::newRow("4.x chip stops answering, write")
        << "4" << false << "/dev/ttySTALL1" << write << general << 2 << "The chip stopped responding.\n"
        << QStringList{"Traceback (most recent call last):\n", "StopIteration\n\nA fatal error occurred: The chip stopped responding.\n"};
    // On a terminal the traceback follows the progress text directly, with no line break between
    // them.
    QTest::newRow("4.x chip stops answering on a terminal") << "4" << true << "/dev/ttySTALL1" << write << general << 2
                                                            << "The chip stopped responding.\n" << QStringList{"%)Traceback (most recent call last):\n"};
    QTest::newRow("5.x port missing, check") << "5" << false << "/dev/ttyMISSING1" << check << general << 2
                                             << missing("/dev/ttyMISSING1") << QStringList{"Serial port /dev/ttyMISSING1:\n"};
    QTest::newRow("5.x no chip, write") << "5" << false << "/dev/ttyNOCHIP1" << write << general << 2
                                        << "Failed to connect to ESP8266: No serial data received.\n" + url + "\n" << QStringList{};
    QTest::newRow("5.x adapter lost, write") << "5" << false << "/dev/ttySERIALFAIL1" << write << general << 1
                                             << "serial exception error" << QStringList{"Writing at 0x", serialLines};
    QTest::newRow("5.x chip stops answering, write")
        << "5" << false << "/dev/ttySTALL1" << write << general << 2
        << "No more data to read from the serial port. This can have many causes, for troubleshooting steps visit: "
           "https://docs.espressif.com/projects/esptool/en/latest/troubleshooting.html\n"
        << QStringList{"\nHard resetting via RTS pin...\n\nA fatal error occurred: No more data"};
    // On a terminal 5.x puts an escape sequence before the message, and the parser must still find
    // the error behind it.
    QTest::newRow("5.x adapter lost on a terminal, read") << "5" << true << "/dev/ttySERIALFAIL1" << read
                                                          << int(TFlasherParserKind::Read) << 1 << "serial exception error"
                                                          << QStringList{"\x1b[1;31m\nA serial exception error occurred: "};
}

void TestEsptoolStandin::failureModes()
{
    QFETCH(QString, version);
    QFETCH(bool, terminal);
    QFETCH(QString, port);
    QFETCH(QStringList, command);
    QFETCH(int, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QFETCH(QStringList, lines);
    setVersion(version, terminal);
    const QByteArray before = EspStandin::flashContents(port);

    const TRun r = run(QStringList{"--port", port} + substitute(command));
    QVERIFY(r.Started);
    QCOMPARE(r.ExitCode, exitCode);
    const QString text = r.text();
    for (const QString& line : lines)
        QVERIFY2(text.contains(line), qPrintable(QStringLiteral("missing %1 in:\n%2").arg(line, text)));

    const TFlasherOutput parsed = parseChunks(TFlasherParserKind(kind), r.Chunks);
    QCOMPARE(parsed.LastFlasherError, error);
    // a run that failed never looks finished
    QVERIFY(!parsed.GaugePosition || *parsed.GaugePosition < 100);
    // init() gave this row an unused output name, so any file there would have come from this
    // failed run.
    QVERIFY(!QFile::exists(FOutFile));
    // This applies only to ports that fail before anything is written: the missing, busy and
    // chip-less ones.
    if (port.contains(u"MISSING") || port.contains(u"BUSY") || port.contains(u"NOCHIP"))
        QCOMPARE(EspStandin::flashContents(port), before); // nothing reached the flash
}

// The last file of a write is left unchecked, or reads back different: what 4.x and 5.x print
// then, and what the virtual flash holds.
void TestEsptoolStandin::verificationFaults_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("4.x unchecked") << "4" << "noverify" << 0 << QStringList{"Leaving..."};
    QTest::newRow("5.x unchecked") << "5" << "noverify" << 0 << QStringList{"Hard resetting via RTS pin..."};
    QTest::newRow("4.x mismatch") << "4" << "hashfail" << 2
                                  << QStringList{"\nFile  md5: ", "\nFlash md5: ", "\nMD5 of 0xFF is ",
                                                 "\n\nA fatal error occurred: MD5 of file does not match data in flash!\n"};
    QTest::newRow("5.x mismatch") << "5" << "hashfail" << 2
                                  << QStringList{"\nInput MD5: ", "\nFlash MD5: ", "\n\nHard resetting via RTS pin...\n",
                                                 "A fatal error occurred: MD5 of file does not match data in flash!"};
}

// The port word selects the fault, and both rows use the same write of A and B.
void TestEsptoolStandin::verificationFaults()
{
    QFETCH(QString, version);
    QFETCH(QString, word);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    setVersion(version, false);
    const QString port = uniquePort(word);
    const TRun r = run(QStringList{"--port", port} + substitute({"--chip", "esp8266", "-b", "460800", "write_flash", "-z",
                                                                  "0x0", "$A", "0x10000", "$B"}));
    QVERIFY(r.Started);
    QCOMPARE(r.ExitCode, exitCode);
    const QString text = r.text();
    for (const QString& line : lines)
        QVERIFY2(text.contains(line), qPrintable(QStringLiteral("missing %1 in:\n%2").arg(line, text)));
    // the first file is checked, the second is not
    QCOMPARE(text.count(QStringLiteral("Hash of data verified.")), 1);
    const TFlasherOutput parsed = parseChunks(TFlasherParserKind::General, r.Chunks);
    // Both files are parsed as regions, and only the second one's check result depends on the
    // word.
    QCOMPARE(parsed.Regions.size(), 2);
    QCOMPARE(parsed.Regions[1].Check, word == u"hashfail" ? TFlashRegionCheck::Mismatch : TFlashRegionCheck::NotVerified);

    const QByteArray b = readFile(FFileB);
    // Takes the flash from 0x10000 for B's length. All bytes but the first must equal B, and the
    // first equals B's only in the noverify case, so a mismatch leaves flash that differs from the
    // file in its first byte.
    const QByteArray flash = EspStandin::flashContents(port).mid(0x10000, b.size());
    QCOMPARE(flash.mid(1), b.mid(1));
    QCOMPARE(flash.at(0) == b.at(0), word == u"noverify");
}

// Each row runs with separate channels. stdOut is all of standard output, lastErrLine is the last
// non-empty line of standard error, and error is what the parser makes of both joined. 4.x writes
// nothing to standard output, while 5.x writes its deprecation warning there. A -b without a value
// takes the next word, e.g. write_flash, as its value, unless that word is an option.
void TestEsptoolStandin::badBaudValue_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("args"); // after --port P
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdOut");
    QTest::addColumn<QString>("lastErrLine");
    QTest::addColumn<QString>("error");

    const QStringList pairs = {"write_flash", "-fs", "4MB-c1", "-fm", "dio", "-ff", "40m", "-z", "0x0", "$A"};
    const QString pyWarning = "Warning: DEPRECATED: 'esptool.py' is deprecated. Please use 'esptool' instead. The '.py' "
                              "suffix will be removed in a future major release.\n";
    QTest::newRow("4.x empty value") << "4" << QStringList{"--chip", "esp8266", "-b", ""} + pairs << 2 << ""
                                     << "esptool: error: argument --baud/-b: invalid arg_auto_int value: ''"
                                     << "argument --baud/-b: invalid arg_auto_int value: ''";
    QTest::newRow("4.x value left out: -b takes the command")
        << "4" << QStringList{"--chip", "esp8266", "-b"} + pairs << 2 << ""
        << "esptool: error: argument --baud/-b: invalid arg_auto_int value: 'write_flash'"
        << "argument --baud/-b: invalid arg_auto_int value: 'write_flash'";
    QTest::newRow("4.x -b before another option") << "4" << QStringList{"-b", "--chip", "esp8266", "flash_id"} << 2 << ""
                                                  << "esptool: error: argument --baud/-b: expected one argument"
                                                  << "argument --baud/-b: expected one argument";
    QTest::newRow("5.x empty value") << "5" << QStringList{"--chip", "esp8266", "-b", ""} + pairs << 1 << pyWarning
                                     << "ValueError: invalid literal for int() with base 10: ''"
                                     << "invalid literal for int() with base 10: ''";
    QTest::newRow("5.x value left out") << "5" << QStringList{"--chip", "esp8266", "-b"} + pairs << 1 << pyWarning
                                        << "ValueError: invalid literal for int() with base 10: 'write_flash'"
                                        << "invalid literal for int() with base 10: 'write_flash'";
    QTest::newRow("5.x -b at the end") << "5" << QStringList{"-b"} << 2 << pyWarning
                                       << "╰" + QString(78, u'─') + "╯" << "Option '-b' requires an argument.";
}

void TestEsptoolStandin::badBaudValue()
{
    QFETCH(QString, version);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stdOut);
    QFETCH(QString, lastErrLine);
    QFETCH(QString, error);
    setVersion(version, false);
    const QString port = uniquePort();
    const QByteArray before = EspStandin::flashContents(port);

    const TRun r = run(QStringList{"--port", port} + substitute(args), true);
    QCOMPARE(r.ExitCode, exitCode);
    QCOMPARE(QString::fromUtf8(r.Out), stdOut);
    // Dropping empty lines keeps a trailing newline from making the last element empty.
    const QStringList errLines = QString::fromUtf8(r.Err).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(!errLines.isEmpty());
    QCOMPARE(errLines.last(), lastErrLine);
    // Only 4.x must begin its error output with the usage line.
    if (version == u"4")
        QVERIFY(errLines.first().startsWith(QStringLiteral("usage: esptool ")));
    // Joins Out and Err with standard output first, although the process wrote them to different
    // pipes.
    QCOMPARE(ParseFlasherOutput(TFlasherParserKind::General, QString::fromUtf8(r.Out + r.Err)).LastFlasherError, error);
    // A bad option must end the run with the flash unchanged.
    QCOMPARE(EspStandin::flashContents(port), before);
}

void TestEsptoolStandin::portHeldByAnotherProgram()
{
    const QString port = uniquePort();
    // The flash file has to exist before it can be opened and locked below.
    QVERIFY(EspStandin::setFlashContents(port, EspStandin::factoryFlash(port)));
    QFile holder(EspStandin::flashFilePath(port));
    QVERIFY(holder.open(QIODevice::ReadWrite));
    // An exclusive, non-blocking flock that must succeed at once, so the following run meets a
    // lock that is already held.
    QCOMPARE(::flock(holder.handle(), LOCK_EX | LOCK_NB), 0);

    const TRun busy = run({"--port", port, "flash_id"});
    QCOMPARE(busy.ExitCode, 2);
    // A held lock is reported as errno 11 with exit code 2, in the same wording as the busy row in
    // failureModes.
    QCOMPARE(ParseFlasherOutput(TFlasherParserKind::General, busy.text()).LastFlasherError,
             QStringLiteral("Could not open %1, the port is busy or doesn't exist.\n([Errno 11] Could not exclusively lock "
                            "port %1: [Errno 11] Resource temporarily unavailable)\n\n")
                 .arg(port));

    // Closing the file releases the flock, after which the same port must work again.
    holder.close();
    QCOMPARE(run({"--port", port, "flash_id"}).ExitCode, 0);
}

void TestEsptoolStandin::commandLinesAreRecorded()
{
    const QString log = FDir.filePath(QStringLiteral("runs.log"));
    // With kLogVar set, each run must append its arguments to the log as one JSON array per line.
    FEnv[EspStandin::kLogVar] = log;
    const QString port = uniquePort();
    // The empty baud value must appear in the log as an empty element.
    const QStringList first = {"--port", port, "-b", "", "flash_id"};
    const QStringList second = {"--port", port, "read_flash", "0x0", "16", FOutFile};
    run(first);
    run(second);
    const QList<QByteArray> lines = readFile(log).split('\n');
    // The two logged lines plus the empty piece after the final newline make three elements.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(QJsonDocument::fromJson(lines[0]).array().toVariantList(), QVariant(first).toList());
    QCOMPARE(QJsonDocument::fromJson(lines[1]).array().toVariantList(), QVariant(second).toList());
}

// The rows pair versions, terminal settings and commands, and a non-empty word turns the run into
// a failure.
void TestEsptoolStandin::realOutputInChunks_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("word"); // failure mode in the port name
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("kind");

    const QStringList check = {"-b", "460800", "flash_id"};
    const QStringList write = {"--chip", "esp8266", "-b", "460800", "write_flash", "-fs", "4MB-c1", "-fm", "dio",
                               "-ff",    "40m",     "-z", "0x0",    "$A",          "0x10000", "$B"};
    const QStringList read = {"-b", "460800", "read_flash", "0x00000", "0x400000", "$OUT"};
    const int general = int(TFlasherParserKind::General);
    const int readKind = int(TFlasherParserKind::Read);
    QTest::newRow("4.x check") << "4" << false << "" << check << general;
    QTest::newRow("5.x check on a terminal") << "5" << true << "" << check << general;
    QTest::newRow("4.x write on a terminal") << "4" << true << "" << write << general;
    QTest::newRow("5.x write") << "5" << false << "" << write << general;
    QTest::newRow("5.x write on a terminal") << "5" << true << "" << write << general;
    QTest::newRow("4.x read") << "4" << false << "" << read << readKind;
    QTest::newRow("4.x write stops answering on a terminal") << "4" << true << "stall" << write << general;
    QTest::newRow("4.x no chip") << "4" << false << "nochip" << check << general;
    QTest::newRow("5.x read loses the adapter on a terminal") << "5" << true << "serialfail" << read << readKind;
}

// Whatever chunks the pipe delivers, the parser ends where the whole output leads it.
void TestEsptoolStandin::realOutputInChunks()
{
    QFETCH(QString, version);
    QFETCH(bool, terminal);
    QFETCH(QString, word);
    QFETCH(QStringList, command);
    QFETCH(int, kind);
    setVersion(version, terminal);
    const auto k = TFlasherParserKind(kind);

    const TRun r = run(QStringList{"--port", uniquePort(word)} + substitute(command));
    QVERIFY(r.Started);
    const QString whole = r.text();
    // The whole output parsed in one go is the reference. It must have found the chip or an error,
    // and a gauge position unless the General kind is used.
    const TFlasherOutput expected = ParseFlasherOutput(k, whole);
    QVERIFY(expected.Chip || expected.LastFlasherError);
    QVERIFY(expected.GaugePosition || k == TFlasherParserKind::General);

    // The chunks are checked first as the pipe delivered them, then as the same bytes cut at fixed
    // widths.
    QVERIFY(parseChunks(k, r.Chunks).sameFacts(expected));
    // cut again, at places a pipe could cut as well (inside lines, escape sequences, CR LF pairs)
    for (int step : {1, 5, 7, 64}) {
        QList<QByteArray> pieces;
        // The last piece is shorter when the size is not a multiple of step. At step 1 every
        // multi-byte character is split across pieces.
        for (qsizetype i = 0; i < r.Out.size(); i += step)
            pieces << r.Out.mid(i, step);
        QVERIFY2(parseChunks(k, pieces).sameFacts(expected), qPrintable(QStringLiteral("pieces of %1 bytes").arg(step)));
    }
}

QTEST_GUILESS_MAIN(TestEsptoolStandin)
#include "tst_esptoolstandin.moc"
