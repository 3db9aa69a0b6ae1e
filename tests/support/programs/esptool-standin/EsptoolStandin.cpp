// esptool.py stand-in: a virtual ESP8266EX with 4 MB of flash per serial port.
//
// The build installs it as "esptool.py" in the folder the tests put first in PATH. It answers the
// command lines the program builds, global options first:
//   esptool.py [--port P | -p P] [-b B | --baud B] [--chip esp8266] flash_id
//   esptool.py ... write_flash [-fs S] [-fm M] [-ff F] [-z | -u] <address> <file> [<address> <file>...]
//   esptool.py ... read_flash <address> <size> <file>
//   esptool.py ... erase_flash
// (5.x spellings such as write-flash and --flash-size are understood too) and prints what esptool
// 4.12 prints, or 5.3 with VELMO_ESPSIM_VERSION=5, one line at a time with a short pause after
// each, so that a reader gets the output in several chunks. The flash of each port is a file in
// the state folder; the MAC is derived from the port name (tests/support/EspStandin.h).
//
// Environment:
//   VELMO_ESPSIM_DIR       folder of the flash files (default: velmo-espsim in the temporary folder)
//   VELMO_ESPSIM_VERSION   4 (default) or 5
//   VELMO_ESPSIM_SMART     1: 5.x as on a terminal: ANSI colours, in-place progress, erased stages
//   VELMO_ESPSIM_TTY       1: 4.x write progress as on a terminal (CR, no line feed)
//   VELMO_ESPSIM_DELAY_MS  pause after each line in milliseconds (default 3)
//   VELMO_ESPSIM_LOG       append every run's arguments to this file (one JSON array per line)
//
// Failure modes, chosen by a word in the port name (letter case ignored):
//   missing     the port does not exist: "Could not open <port>, the port is busy or doesn't
//               exist." with "[Errno 2] ... No such file or directory" and a Hint line; exit 2
//   busy        another program holds the port ("[Errno 11] Could not exclusively lock port");
//               exit 2. Two runs on the same port at the same time fail in the same way.
//   denied      no access to the port ("[Errno 13] ... Permission denied", dialout hint); exit 2
//   nochip      nothing answers: "Connecting" and 35 dots, then "Failed to connect to ...: No
//               serial data received." and the troubleshooting address; exit 2
//   serialfail  the adapter goes away in the middle of the run: "A serial exception error
//               occurred: ..." with pySerial's note and the troubleshooting address; exit 1
//   stall       write_flash only: the chip stops answering in the middle of the write (4.x: a
//               traceback and "The chip stopped responding."; 5.x: "No more data to read from the
//               serial port. ..."); exit 2
//   hashfail    write_flash only: the last file's region (by address) reads back different from the file (its
//               first byte is off): the two MD5 sums instead of "Hash of data verified." and
//               "MD5 of file does not match data in flash!" as a fatal error; exit 2
//   noverify    write_flash only: the last file (by address) is written and reported, but no "Hash of data
//               verified." follows it (as a flasher that skips the check); exit 0
// Command-line mistakes: 4.x prints argparse's usage and "esptool: error: ..." on stderr and exits
// with 2 (an empty or non-numeric -b value among them); 5.x answers a bad -b value with a
// ValueError traceback (exit 1) and other mistakes with a usage box (exit 2).
#include "EspStandin.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sys/file.h>
#include <thread>

namespace {

// Appended to the serial-exception and no-chip messages as their last line.
const QString kTroubleshooting =
    QStringLiteral("For troubleshooting steps visit: https://docs.espressif.com/projects/esptool/en/latest/troubleshooting.html");
// Only a -b value above this prints the "Changing baud rate" lines; 9600 and 115200 print nothing
// about the rate.
constexpr qint64 kDefaultBaud = 115200;
// The erase unit: erased ranges, "Flash will be erased" end addresses and the overlap check all
// round to multiples of 4096.
constexpr qint64 kSector = 0x1000;
// Sent (compressed or raw) bytes per write progress step; 40000 sent bytes make 3 steps.
constexpr qint64 kWriteBlock = 0x4000;
// Read progress advances by this many bytes per step.
constexpr qint64 kReadBlock = 0x1000;

// Values --chip accepts; connectChip lets only "auto" and "esp8266" get past detection.
const QStringList kChips = {"auto",     "esp8266",  "esp32",    "esp32s2",  "esp32s3beta2", "esp32s3",  "esp32c3",
                            "esp32c6beta", "esp32h2beta1", "esp32h2beta2", "esp32c2", "esp32c6", "esp32c61", "esp32c5",
                            "esp32c5beta3", "esp32h2", "esp32h21", "esp32p4", "esp32h4"};
// Choices of the write_flash options, also quoted in full by usage errors through quotedChoices.
const QStringList kFlashSizes = {"detect", "keep", "256KB", "512KB", "1MB", "2MB", "2MB-c1",
                                 "4MB", "4MB-c1", "8MB", "16MB", "32MB", "64MB", "128MB"};
const QStringList kFlashModes = {"keep", "qio", "qout", "dio", "dout"};
const QStringList kFlashFreqs = {"keep", "80m", "60m", "48m", "40m", "30m", "26m", "24m", "20m", "16m", "15m", "12m"};

// Chosen once per run from the port name by faultOf; None lets a run go through normally.
enum class Fault { None, Missing, Busy, Denied, NoChip, SerialFail, Stall, HashFail, NoVerify };

// Everything the stand-in prints goes through here: one line at a time, flushed, then a pause.
class Console
{
public:
    // Reads the environment once per run. Smart needs V5 and Tty needs its absence, so the two
    // never both hold; an unset or non-numeric delay gives 3 ms and a negative one gives 0, which
    // turns pauses off.
    Console()
    {
        V5 = qgetenv(EspStandin::kVersionVar).trimmed() == "5";
        Smart = V5 && qgetenv(EspStandin::kSmartVar).trimmed() == "1";
        Tty = !V5 && qgetenv(EspStandin::kTtyVar).trimmed() == "1";
        bool ok = false;
        const int delay = qEnvironmentVariableIntValue(EspStandin::kDelayVar, &ok);
        DelayMs = ok ? qMax(0, delay) : 3;
    }

    bool V5 = false;
    bool Smart = false;
    bool Tty = false;
    int DelayMs = 3;

    // Writes the UTF-8 bytes with no line break and flushes at once, so a reader sees each piece
    // immediately; it does not pause.
    void raw(const QString& text, FILE* stream = stdout)
    {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
        std::fflush(stream);
    }
    void pause() const
    {
        if (DelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(DelayMs));
    }
    // The pause after each line is what makes a reader get the output in several chunks.
    void line(const QString& text = QString())
    {
        raw(text + u'\n');
        pause();
    }
    // 5.x: a line of a stage; on a terminal the stage's lines are wiped when it ends.
    void stageLine(const QString& text)
    {
        line(text);
        // Counted so that endStage knows how many screen lines to take back.
        ++StageLines;
    }
    void endStage()
    {
        // In Smart mode each counted line is removed with an ANSI cursor-up and erase-line pair;
        // the counter is reset in every mode so the next stage starts from zero.
        if (Smart && StageLines > 0) {
            QString wipe;
            for (int i = 0; i < StageLines; ++i)
                wipe += QStringLiteral("\x1b[1A\x1b[2K");
            raw(wipe);
        }
        StageLines = 0;
    }
    // A stage that fails stays on the screen.
    void dropStage() { StageLines = 0; }
    // A line printed by other means (a finished progress bar) that belongs to the current stage.
    void countStageLine() { ++StageLines; }
    void warning(const QString& text)
    {
        // Only Smart mode wraps warnings in colour codes; otherwise they are plain lines on
        // stdout.
        line(Smart ? QStringLiteral("\x1b[0;33m") + text + QStringLiteral("\x1b[0m") : text);
    }
    // 4.x prints its errors with print() (stdout), 5.x through its logger's error channel (stderr).
    void error(const QString& text)
    {
        if (!V5) {
            line(text);
            return;
        }
        // The 5.x path writes to stderr itself, then pauses just as line() does.
        raw((Smart ? QStringLiteral("\x1b[1;31m") + text + QStringLiteral("\x1b[0m") : text) + u'\n', stderr);
        pause();
    }
    void usage(const QString& text)
    {
        // Usage texts and tracebacks go to stderr without a pause, since they end the run.
        raw(text + u'\n', stderr);
    }

private:
    int StageLines = 0;
};

// One address/file pair of write_flash; Data is read whole while arguments are checked and may be
// changed by adjustImageHeader before writing.
struct WriteItem {
    qint64 Address = 0;
    QString Name; // as given on the command line
    QByteArray Data;
};

// The whole state of one run: main fills Args and ProgramName, parseGlobal the port, baud, chip
// and command, and the command functions read it. Flash is the open state file whose lock marks
// the port as held.
struct Session {
    Console Out;
    QStringList Args;       // without the program name
    QString ProgramName;    // argv[0]
    QString Port;
    bool PortGiven = false;
    qint64 Baud = kDefaultBaud;
    QString Chip = QStringLiteral("auto");
    QString Command;        // the 4.x name: write_flash
    QString CommandAsGiven; // write_flash or write-flash
    QStringList CommandArgs;
    QStringList OptionWarnings; // 5.x deprecation warnings for options
    Fault PortFault = Fault::None;
    QFile Flash;
};

// ---------------------------------------------------------------------------------------------
// small helpers

QString hex8(qint64 v)
{
    // Eight hex digits with a 0x prefix: 4096 becomes "0x00001000".
    return QStringLiteral("0x%1").arg(quint64(v), 8, 16, QLatin1Char('0'));
}

QString seconds(double t)
{
    return QString::asprintf("%.1f", t);
}

QString kbits(qint64 bytes, double t)
{
    // Kilobits per second from bytes and seconds: 4096 bytes in 0.5 s gives 4096 * 8 / 0.5 / 1000
    // = 65.536, printed "65.5".
    return QString::asprintf("%.1f", bytes * 8.0 / t / 1000.0);
}

double elapsedSeconds(const QElapsedTimer& timer)
{
    // Held at 1 ms or more so that kbits never divides by zero for a run that finishes instantly.
    return qMax(0.001, timer.nsecsElapsed() / 1e9);
}

// Python's int(x, 0): decimal, 0x.., 0o.., 0b...
std::optional<qint64> autoInt(const QString& text)
{
    // Worked cases: " 0x1_000 " becomes base 16 "1000", i.e. 4096; "-0x10" gives -16; "010" is
    // refused; "" gives nullopt.
    QString t = text.trimmed(); // int() ignores blanks around the number
    if (t.isEmpty())
        return std::nullopt;
    bool negative = false;
    if (t.startsWith(u'-') || t.startsWith(u'+')) {
        negative = t.startsWith(u'-');
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        base = 16;
    else if (t.startsWith(QStringLiteral("0o"), Qt::CaseInsensitive))
        base = 8;
    else if (t.startsWith(QStringLiteral("0b"), Qt::CaseInsensitive))
        base = 2;
    if (base != 10)
        t = t.mid(2);
    else if (t.size() > 1 && t.startsWith(u'0') && t.count(u'0') != t.size())
        return std::nullopt; // Python refuses leading zeros in decimal numbers
    // Underscores anywhere are dropped before conversion, so "1_000" reads as 1000.
    t.remove(u'_');
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    return negative ? -v : v;
}

// {"a", "b"} becomes "'a', 'b'", the form the usage errors list choices in.
QString quotedChoices(const QStringList& choices)
{
    QStringList q;
    for (const QString& c : choices)
        q << u'\'' + c + u'\'';
    return q.join(QStringLiteral(", "));
}

Fault faultOf(const QString& port)
{
    // Letter case is ignored; when a name holds several fault words, the first match in this
    // table's order wins.
    const QString p = port.toLower();
    const std::pair<const char*, Fault> words[] = {
        {EspStandin::kPortMissing, Fault::Missing}, {EspStandin::kPortBusy, Fault::Busy},
        {EspStandin::kPortDenied, Fault::Denied},   {EspStandin::kNoChip, Fault::NoChip},
        {EspStandin::kSerialFail, Fault::SerialFail}, {EspStandin::kStall, Fault::Stall},
        {EspStandin::kHashFail, Fault::HashFail},     {EspStandin::kNoVerify, Fault::NoVerify}};
    for (const auto& [word, fault] : words) {
        if (p.contains(QLatin1String(word)))
            return fault;
    }
    return Fault::None;
}

// ---------------------------------------------------------------------------------------------
// command-line mistakes

const char* kMainUsage4 =
    "usage: esptool [-h]\n"
    "               [--chip {auto,esp8266,esp32,esp32s2,esp32s3beta2,esp32s3,esp32c3,esp32c6beta,esp32h2beta1,esp32h2beta2,esp32c2,esp32c6,esp32c61,esp32c5,esp32c5beta3,esp32h2,esp32h21,esp32p4,esp32h4}]\n"
    "               [--port PORT] [--baud BAUD] [--port-filter PORT_FILTER]\n"
    "               [--before {default_reset,usb_reset,no_reset,no_reset_no_sync}]\n"
    "               [--after {hard_reset,soft_reset,no_reset,no_reset_stub,watchdog_reset}]\n"
    "               [--no-stub] [--trace] [--override-vddsdio [{1.8V,1.9V,OFF}]]\n"
    "               [--connect-attempts CONNECT_ATTEMPTS]\n"
    "               {load_ram,dump_mem,read_mem,write_mem,write_flash,run,image_info,make_image,elf2image,read_mac,chip_id,flash_id,read_flash_status,write_flash_status,read_flash,verify_flash,erase_flash,erase_region,read_flash_sfdp,merge_bin,get_security_info,version}\n"
    "               ...";

// Full usage text only for write_flash and read_flash; every other command gets a one-line usage.
QString commandUsage4(const QString& command)
{
    if (command == u"write_flash")
        return QStringLiteral(
            "usage: esptool write_flash [-h] [--erase-all]\n"
            "                           [--flash_freq {keep,80m,60m,48m,40m,30m,26m,24m,20m,16m,15m,12m}]\n"
            "                           [--flash_mode {keep,qio,qout,dio,dout}]\n"
            "                           [--flash_size FLASH_SIZE]\n"
            "                           [--spi-connection SPI_CONNECTION] [--no-progress]\n"
            "                           [--verify] [--encrypt]\n"
            "                           [--ignore-flash-encryption-efuse-setting] [--force]\n"
            "                           [--compress | --no-compress]\n"
            "                           <address> <filename> [<address> <filename> ...]");
    if (command == u"read_flash")
        return QStringLiteral("usage: esptool read_flash [-h] [--flash_freq {keep,80m,60m,48m,40m,30m,26m,24m,20m,16m,15m,12m}]\n"
                              "                          [--flash_mode {keep,qio,qout,dio,dout}]\n"
                              "                          [--flash_size FLASH_SIZE] [--no-progress]\n"
                              "                          address size filename");
    return QStringLiteral("usage: esptool %1 [-h]").arg(command);
}

QString hyphenated(const QString& command)
{
    // write_flash becomes write-flash, the 5.x spelling.
    QString c = command;
    return c.replace(u'_', u'-');
}

// Declared early because usageBox5 prints the deprecated-name warning ahead of its box.
void printDeprecatedName(Session& s);

// 5.x (rich-click): usage, a hint, then the complaint in a box titled "Error".
int usageBox5(Session& s, const QString& command, const QString& message)
{
    printDeprecatedName(s);
    const QString prog = QFileInfo(s.ProgramName).fileName();
    // Every box line is 80 columns: the top is "╭─ Error " (9) + 70 dashes + "╮", rows are "│ " +
    // 76 + " │", the bottom is 1 + 78 + 1.
    constexpr int kWidth = 80;
    QString text = command.isEmpty()
                       ? QStringLiteral("Usage: %1 [OPTIONS] COMMAND [ARGS]...\n Try '%1 -h' for help\n").arg(prog)
                       : QStringLiteral("Usage: %1 %2 [OPTIONS] ...\n Try '%1 %2 -h' for help\n").arg(prog, hyphenated(command));
    text += QStringLiteral("╭─ Error ") + QString(kWidth - 10, u'─') + QStringLiteral("╮\n");
    QStringList rows;
    QString row;
    // Greedy wrap at 76 columns: a word starts a new row when a space and the word would overflow;
    // a single word longer than 76 stays whole and makes its row wider.
    for (const QString& word : message.split(u' ')) {
        if (!row.isEmpty() && row.size() + 1 + word.size() > kWidth - 4) {
            rows << row;
            row.clear();
        }
        row += (row.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    rows << row;
    for (const QString& r : rows)
        text += QStringLiteral("│ ") + r.leftJustified(kWidth - 4) + QStringLiteral(" │\n");
    text += QStringLiteral("╰") + QString(kWidth - 2, u'─') + QStringLiteral("╯");
    s.Out.usage(text);
    return 2;
}

// Picks the 5.x box or the 4.x argparse text; an empty command means the main parser's usage. Each
// path exits with 2.
int usageError(Session& s, const QString& command, const QString& message4, const QString& message5)
{
    if (s.Out.V5)
        return usageBox5(s, command, message5);
    if (command.isEmpty())
        s.Out.usage(QString::fromLatin1(kMainUsage4) + QStringLiteral("\nesptool: error: ") + message4);
    else
        s.Out.usage(commandUsage4(command) + QStringLiteral("\nesptool %1: error: ").arg(command) + message4);
    return 2;
}

// 5.x converts the baud rate with a bare int(), whose ValueError nothing catches.
int baudTraceback5(Session& s, const QString& value)
{
    // The value appears quoted in the last line, as int() reports it; this run exits with 1, not
    // the usual 2 of usage mistakes.
    s.Out.usage(QStringLiteral(
                    "Traceback (most recent call last):\n"
                    "  File \"/usr/local/bin/esptool.py\", line 8, in <module>\n"
                    "    sys.exit(_main())\n"
                    "             ^^^^^^^\n"
                    "  File \"/usr/local/lib/python3.11/site-packages/esptool/__init__.py\", line 1360, in _main\n"
                    "    main()\n"
                    "  File \"/usr/local/lib/python3.11/site-packages/esptool/cli_util.py\", line 149, in convert\n"
                    "    return int(value)\n"
                    "           ^^^^^^^^^^\n"
                    "ValueError: invalid literal for int() with base 10: '%1'")
                    .arg(value));
    return 1;
}

// ---------------------------------------------------------------------------------------------
// the opening lines, the port and the chip

void printDeprecatedName(Session& s)
{
    // Only 5.x warns, and only when argv[0] ends with "esptool.py".
    if (s.Out.V5 && s.ProgramName.endsWith(QStringLiteral("esptool.py")))
        s.Out.warning(QStringLiteral("Warning: DEPRECATED: 'esptool.py' is deprecated. Please use 'esptool' instead. "
                                     "The '.py' suffix will be removed in a future major release."));
}

// The first output of a command whose arguments passed. In 5.x it also prints the option warnings
// collected while parsing and, when the command was spelled with an underscore, a deprecation for
// it.
void printVersion(Session& s, const QString& deprecatedCommand)
{
    if (!s.Out.V5) {
        s.Out.line(QStringLiteral("esptool.py v4.12.0"));
        return;
    }
    printDeprecatedName(s);
    for (const QString& w : s.OptionWarnings)
        s.Out.warning(w);
    if (!deprecatedCommand.isEmpty())
        s.Out.warning(QStringLiteral("Warning: Deprecated: Command '%1' is deprecated. Use '%2' instead.")
                          .arg(deprecatedCommand, hyphenated(deprecatedCommand)));
    s.Out.line(QStringLiteral("esptool v5.3.1"));
}

int fatal(Session& s, const QString& message)
{
    // The leading line break leaves a blank line before the message; 4.x prints it on stdout, 5.x
    // on stderr.
    s.Out.error(QStringLiteral("\nA fatal error occurred: ") + message);
    return 2;
}

int serialException(Session& s, bool reconnecting)
{
    // The reconnecting form, used when writing stops midway, prints ten paced dots before the
    // exception; every form exits with 1.
    if (reconnecting) {
        s.Out.line();
        s.Out.line(QStringLiteral("Lost connection, retrying..."));
        s.Out.raw(QStringLiteral("Waiting for the chip to reconnect"));
        for (int i = 0; i < 10; ++i) {
            s.Out.raw(QStringLiteral("."));
            s.Out.pause();
        }
        s.Out.line();
    }
    s.Out.error(QStringLiteral("\nA serial exception error occurred: device reports readiness to read but returned no "
                               "data (device disconnected or multiple access on port?)\n"
                               "Note: This error originates from pySerial. It is likely not a problem with esptool, but "
                               "with the hardware connection or drivers.\n")
                + kTroubleshooting);
    return 1;
}

int portError(Session& s, const QString& pyserial, const QString& hint)
{
    // The serial-port detail goes in parentheses and the optional hint on its own line after a
    // blank one.
    QString message = QStringLiteral("Could not open %1, the port is busy or doesn't exist.\n(%2)\n").arg(s.Port, pyserial);
    if (!hint.isEmpty())
        message += QStringLiteral("\nHint: ") + hint + u'\n';
    return fatal(s, message);
}

bool openFlash(Session& s)
{
    // The flash file is per port; on first use it is written with factory content through
    // QSaveFile, which commits the file in one step.
    const QString path = EspStandin::flashFilePath(s.Port);
    QDir().mkpath(EspStandin::stateDir());
    if (!QFileInfo::exists(path)) {
        QSaveFile fresh(path);
        if (fresh.open(QIODevice::WriteOnly)) {
            fresh.write(EspStandin::factoryFlash(s.Port));
            fresh.commit();
        }
    }
    s.Flash.setFileName(path);
    if (!s.Flash.open(QIODevice::ReadWrite))
        return false;
    // A state file of another length is resized to the 4 MB image before any command reads or
    // writes it.
    if (s.Flash.size() != EspStandin::kFlashSize)
        s.Flash.resize(EspStandin::kFlashSize);
    return true;
}

// "Serial port ..." and opening the port; 0 when the port is open.
int openPort(Session& s)
{
    // Printed only when no port was given, as a scan would find one.
    if (!s.PortGiven)
        s.Out.line(QStringLiteral("Found 1 serial ports"));
    if (s.Out.V5)
        s.Out.stageLine(QStringLiteral("Serial port %1:").arg(s.Port));
    else
        s.Out.line(QStringLiteral("Serial port %1").arg(s.Port));

    const QString& p = s.Port;
    const QString busy = QStringLiteral("[Errno 11] Could not exclusively lock port %1: [Errno 11] Resource temporarily unavailable").arg(p);
    // Name-chosen port faults are reported before the state file is touched, so such runs change
    // no flash.
    switch (s.PortFault) {
    case Fault::Missing:
        s.Out.dropStage();
        return portError(s, QStringLiteral("[Errno 2] could not open port %1: [Errno 2] No such file or directory: '%1'").arg(p),
                         QStringLiteral("Check if the port is correct and ESP connected"));
    case Fault::Busy:
        s.Out.dropStage();
        return portError(s, busy, QString());
    case Fault::Denied:
        s.Out.dropStage();
        return portError(s, QStringLiteral("[Errno 13] could not open port %1: [Errno 13] Permission denied: '%1'").arg(p),
                         QStringLiteral("Try to add user into dialout or uucp group."));
    default:
        break;
    }
    // A state file that cannot be opened read-write is shown as an I/O error on the port.
    if (!openFlash(s)) {
        s.Out.dropStage();
        return portError(s, QStringLiteral("[Errno 5] could not open port %1: [Errno 5] Input/output error: '%1'").arg(p),
                         QString());
    }
    // The port is opened exclusively: a second run on the same port finds it locked.
    if (::flock(s.Flash.handle(), LOCK_EX | LOCK_NB) != 0) {
        // A failed stage stays on screen, so its lines are forgotten instead of wiped.
        s.Out.dropStage();
        return portError(s, busy, QString());
    }
    // The lock stays until the process exits, because s.Flash is never closed before that.
    return 0;
}

// Connecting, the chip's identity, the stub and the baud rate; 0 when the chip is ready.
int connectChip(Session& s)
{
    Console& o = s.Out;
    const bool autoDetect = s.Chip == u"auto";
    o.raw(QStringLiteral("Connecting..."));
    o.pause();
    // No chip: 35 paced dots, then a fatal error naming a generic device when auto-detecting and
    // ESP8266 when --chip esp8266 was given.
    if (s.PortFault == Fault::NoChip) {
        for (int i = 0; i < 35; ++i) {
            o.raw(QStringLiteral("."));
            o.pause();
        }
        o.line();
        o.dropStage();
        return fatal(s, QStringLiteral("Failed to connect to %1: No serial data received.\n")
                            .arg(autoDetect ? QStringLiteral("Espressif device") : QStringLiteral("ESP8266"))
                        + kTroubleshooting);
    }
    // The successful connect prints one dot; in 5.x its line is a stage line and is wiped by the
    // endStage below.
    o.raw(QStringLiteral("."));
    if (o.V5)
        o.stageLine(QString());
    else
        o.line();
    if (autoDetect) {
        if (o.V5)
            o.stageLine(QStringLiteral("Detecting chip type... ESP8266"));
        else
            o.line(QStringLiteral("Detecting chip type... ESP8266"));
    } else if (s.Chip != u"esp8266") {
        // Any chip other than auto or esp8266 fails after connecting, with the requested name in
        // upper case.
        o.dropStage();
        return fatal(s, QStringLiteral("This chip is ESP8266, not %1. Wrong --chip argument?").arg(s.Chip.toUpper()));
    }

    const QString mac = EspStandin::macText(s.Port);
    if (!o.V5) {
        o.line(QStringLiteral("Chip is ESP8266EX"));
        o.line(QStringLiteral("Features: WiFi"));
        o.line(QStringLiteral("Crystal is 26MHz"));
        o.line(QStringLiteral("MAC: ") + mac);
        o.line(QStringLiteral("Uploading stub..."));
        o.line(QStringLiteral("Running stub..."));
        o.line(QStringLiteral("Stub running..."));
        // Only a rate above 115200 prints the change: -b 460800 prints it, -b 9600 does not.
        if (s.Baud > kDefaultBaud) {
            o.line(QStringLiteral("Changing baud rate to %1").arg(s.Baud));
            o.line(QStringLiteral("Changed."));
        }
        return 0;
    }
    // 5.x wipes the connecting stage before printing the identity block.
    o.endStage();
    o.line(QStringLiteral("Connected to ESP8266 on %1:").arg(s.Port));
    o.line(QStringLiteral("Chip type:          ESP8266EX"));
    o.line(QStringLiteral("Features:           Wi-Fi, 160MHz"));
    o.line(QStringLiteral("Crystal frequency:  26MHz"));
    o.line(QStringLiteral("MAC:                ") + mac);
    o.line();
    o.stageLine(QStringLiteral("Uploading stub flasher..."));
    o.stageLine(QStringLiteral("Running stub flasher..."));
    o.endStage();
    o.line(QStringLiteral("Stub flasher running."));
    if (s.Baud > kDefaultBaud) {
        o.line(QStringLiteral("Changing baud rate to %1...").arg(s.Baud));
        o.line(QStringLiteral("Changed."));
    }
    o.line();
    return 0;
}

int hardReset(Session& s)
{
    // Every successful command ends here with exit code 0.
    s.Out.line(QStringLiteral("Hard resetting via RTS pin..."));
    return 0;
}

// 5.x progress bar: prefix, 30 columns of bar, percentage, suffix; redrawn in place on a terminal.
void progressBar5(Session& s, const QString& prefix, double percent, const QString& suffix, bool pause = true)
{
    // 50% gives 15 filled columns: 14 '=' plus '>' plus 15 spaces, 30 in all; 0% is all spaces and
    // 100% all '='.
    const int filled = int(30 * percent / 100.0);
    QString bar;
    if (filled <= 0)
        bar = QString(30, u' ');
    else if (filled >= 30)
        bar = QString(30, u'=');
    else
        bar = QString(filled - 1, u'=') + u'>' + QString(30 - filled, u' ');
    const QString text = prefix + u'[' + bar + QStringLiteral("] ") + QString::asprintf("%5.1f", percent) + u'%' + suffix + u' ';
    // On a terminal each update rewrites the line, which ends with a line break only at 100% and
    // then counts as a stage line; otherwise each update is its own line.
    if (s.Out.Smart) {
        s.Out.raw(QStringLiteral("\r\x1b[K") + text + (percent >= 100.0 ? QStringLiteral("\n") : QString()));
        if (percent >= 100.0)
            s.Out.countStageLine();
    } else
        s.Out.raw(u'\r' + text + u'\n');
    if (pause)
        s.Out.pause();
}

// ---------------------------------------------------------------------------------------------
// the flash

void eraseRange(Session& s, qint64 from, qint64 to)
{
    // Both ends are clamped to the flash, and an end below the start becomes the start, so nothing
    // is written.
    from = qBound<qint64>(0, from, EspStandin::kFlashSize);
    to = qBound<qint64>(from, to, EspStandin::kFlashSize);
    s.Flash.seek(from);
    s.Flash.write(QByteArray(to - from, char(0xFF)));
}

void writeAt(Session& s, qint64 address, const QByteArray& data)
{
    // Each chunk is flushed at once, so a run that stops later keeps what it had written.
    s.Flash.seek(address);
    s.Flash.write(data);
    s.Flash.flush();
}

qint64 alignUp(qint64 v, qint64 to)
{
    // Rounds up to a multiple: (5000, 4096) gives 8192, (4096, 4096) gives 4096, 0 stays 0.
    return (v + to - 1) / to * to;
}

// ---------------------------------------------------------------------------------------------
// the commands

// The start of a command that takes no arguments of its own: check there are none, then open
// the port and connect to the chip. Non-zero is the exit code of a run that ends there.
int startArgumentlessCommand(Session& s)
{
    // Extra arguments are refused before anything else is printed, as the real parsers do.
    if (!s.CommandArgs.isEmpty())
        return usageError(s, s.Command, QStringLiteral("unrecognized arguments: ") + s.CommandArgs.join(u' '),
                          QStringLiteral("Got unexpected extra argument (%1)").arg(s.CommandArgs.first()));
    printVersion(s, s.CommandAsGiven.contains(u'_') ? s.CommandAsGiven : QString());
    if (const int rc = openPort(s); rc != 0)
        return rc;
    if (const int rc = connectChip(s); rc != 0)
        return rc;
    return 0;
}

int flashId(Session& s)
{
    if (const int rc = startArgumentlessCommand(s); rc != 0)
        return rc;
    // The serial failure strikes after connecting, before any flash information is printed.
    if (s.PortFault == Fault::SerialFail)
        return serialException(s, false);
    if (s.Out.V5) {
        s.Out.line(QStringLiteral("Flash Memory Information:"));
        s.Out.line(QStringLiteral("========================="));
    }
    s.Out.line(QStringLiteral("Manufacturer: ef"));
    s.Out.line(QStringLiteral("Device: 4016"));
    s.Out.line(QStringLiteral("Detected flash size: 4MB"));
    if (s.Out.V5)
        s.Out.line();
    return hardReset(s);
}

int eraseFlash(Session& s)
{
    if (const int rc = startArgumentlessCommand(s); rc != 0)
        return rc;
    QElapsedTimer timer;
    timer.start();
    if (s.Out.V5)
        s.Out.stageLine(QStringLiteral("Erasing flash memory (this may take a while)..."));
    else
        s.Out.line(QStringLiteral("Erasing flash (this may take a while)..."));
    // The serial failure strikes after the erasing line but before the flash is erased, so its
    // content stays unchanged.
    if (s.PortFault == Fault::SerialFail)
        return serialException(s, false);
    // The whole flash is set to 0xFF.
    eraseRange(s, 0, EspStandin::kFlashSize);
    s.Flash.flush();
    s.Out.pause();
    const double t = elapsedSeconds(timer);
    if (s.Out.V5) {
        s.Out.endStage();
        s.Out.line(QStringLiteral("Flash memory erased successfully in %1 seconds.").arg(seconds(t)));
        s.Out.line();
    } else {
        s.Out.line(QStringLiteral("Chip erase completed successfully in %1 seconds.").arg(seconds(t)));
    }
    return hardReset(s);
}

// "keep" leaves the image header untouched; compression is on unless -u or --no-compress is given.
struct FlashOptions {
    QString Size = QStringLiteral("keep");
    QString Mode = QStringLiteral("keep");
    QString Freq = QStringLiteral("keep");
    bool Compress = true;
};

// Size in bytes of a --flash_size choice; detect and keep mean the detected 4 MB.
qint64 flashSizeBytes(const QString& size)
{
    // Only named sizes are listed, so "detect" and "keep" fall through to the 4 MB flash.
    static const std::map<QString, qint64> sizes = {
        {"256KB", 0x40000},     {"512KB", 0x80000},     {"1MB", 0x100000},    {"2MB", 0x200000},
        {"2MB-c1", 0x200000},   {"4MB", 0x400000},      {"4MB-c1", 0x400000}, {"8MB", 0x800000},
        {"16MB", 0x1000000},    {"32MB", 0x2000000},    {"64MB", 0x4000000},  {"128MB", 0x8000000}};
    const auto it = sizes.find(size);
    return it == sizes.end() ? EspStandin::kFlashSize : it->second;
}

// The image at 0x0 carries the flash settings in header bytes 2 and 3; the flasher rewrites them.
void adjustImageHeader(Session& s, WriteItem& item, const FlashOptions& f)
{
    // Only the file at address 0 is adjusted, and only when at least one option asks for a change.
    if (item.Address != 0 || (f.Size == u"keep" && f.Mode == u"keep" && f.Freq == u"keep"))
        return;
    // Files shorter than 4 bytes or with another first byte get the warning and stay as they are.
    if (item.Data.size() < 4 || quint8(item.Data[0]) != 0xE9) {
        s.Out.warning(QStringLiteral("Warning: Image file at 0x0 doesn't look like an image file, so not changing any flash settings."));
        return;
    }
    static const std::map<QString, int> modes = {{"qio", 0}, {"qout", 1}, {"dio", 2}, {"dout", 3}};
    static const std::map<QString, int> freqs = {{"40m", 0x0}, {"26m", 0x1}, {"20m", 0x2}, {"80m", 0xF}};
    static const std::map<QString, int> sizes = {{"512KB", 0x00}, {"256KB", 0x10}, {"1MB", 0x20}, {"2MB", 0x30},
                                                 {"4MB", 0x40},   {"2MB-c1", 0x50}, {"4MB-c1", 0x60}, {"8MB", 0x80},
                                                 {"16MB", 0x90},  {"detect", 0x40}};
    // Byte 2 holds the mode; byte 3 holds the size in its high nibble and the frequency in its low
    // nibble. Choices missing from the maps keep the old bits.
    const quint8 oldMode = quint8(item.Data[2]);
    const quint8 oldSizeFreq = quint8(item.Data[3]);
    quint8 mode = oldMode;
    if (modes.count(f.Mode))
        mode = quint8(modes.at(f.Mode));
    quint8 sizeBits = oldSizeFreq & 0xF0;
    if (sizes.count(f.Size))
        sizeBits = quint8(sizes.at(f.Size));
    quint8 freqBits = oldSizeFreq & 0x0F;
    if (freqs.count(f.Freq))
        freqBits = quint8(freqs.at(f.Freq));
    // With -fm dio, -fs 4MB and -ff 80m: mode 2 and sizeFreq 0x40 | 0x0F = 0x4F, printed as
    // "0x024f".
    const quint8 sizeFreq = sizeBits | freqBits;
    // Nothing is printed when the options leave the header as it was.
    if (mode == oldMode && sizeFreq == oldSizeFreq)
        return;
    item.Data[2] = char(mode);
    item.Data[3] = char(sizeFreq);
    const QString params = QStringLiteral("0x%1").arg((mode << 8) | sizeFreq, 4, 16, QLatin1Char('0'));
    s.Out.line(s.Out.V5 ? QStringLiteral("Flash parameters set to %1.").arg(params) : QStringLiteral("Flash params set to %1").arg(params));
}

// Checks every argument before printing anything, then connects, checks that the files fit, writes
// them in address order with progress and verifies each. The port's fault decides where the run
// stops.
int writeFlash(Session& s)
{
    // Arguments first, as the real parsers check them before anything is printed.
    FlashOptions f;
    QStringList positional;
    const QStringList& a = s.CommandArgs;
    for (int i = 0; i < a.size(); ++i) {
        const QString arg = a[i];
        // Takes the next argument as the option's value: an exit code means an error, nullopt
        // success. Underscore spellings queue a 5.x deprecation warning that printVersion prints
        // later.
        auto valueOf = [&](const QString& name, const QStringList& choices, QString& target) -> std::optional<int> {
            if (i + 1 >= a.size())
                return usageError(s, s.Command, QStringLiteral("argument %1: expected one argument").arg(name),
                                  QStringLiteral("Option '%1' requires an argument.").arg(arg));
            const QString v = a[++i];
            if (!choices.contains(v))
                return usageError(s, s.Command,
                                  QStringLiteral("argument %1: invalid choice: '%2' (choose from %3)").arg(name, v, quotedChoices(choices)),
                                  QStringLiteral("Invalid value for '%1': '%2' is not one of %3.").arg(arg, v, quotedChoices(choices)));
            target = v;
            // Only the "--flash_" spellings warn; -fs and --flash-size do not.
            if (arg.startsWith(QStringLiteral("--flash_")))
                s.OptionWarnings << QStringLiteral("Warning: Deprecated: Option '%1' is deprecated. Use '%2' instead.")
                                        .arg(arg, QString(arg).replace(u'_', u'-'));
            return std::nullopt;
        };
        std::optional<int> rc;
        if (arg == u"-fs" || arg == u"--flash_size" || arg == u"--flash-size")
            rc = valueOf(QStringLiteral("--flash_size/-fs"), kFlashSizes, f.Size);
        else if (arg == u"-fm" || arg == u"--flash_mode" || arg == u"--flash-mode")
            rc = valueOf(QStringLiteral("--flash_mode/-fm"), kFlashModes, f.Mode);
        else if (arg == u"-ff" || arg == u"--flash_freq" || arg == u"--flash-freq")
            rc = valueOf(QStringLiteral("--flash_freq/-ff"), kFlashFreqs, f.Freq);
        else if (arg == u"-z" || arg == u"--compress")
            f.Compress = true;
        else if (arg == u"-u" || arg == u"--no-compress")
            f.Compress = false;
        else if (arg == u"-e" || arg == u"--erase-all" || arg == u"--verify" || arg == u"--no-progress" || arg == u"--force")
            continue; // accepted, nothing to do for a virtual chip
        else if (arg.startsWith(u'-') && arg.size() > 1 && !autoInt(arg))
            rc = usageError(s, s.Command, QStringLiteral("unrecognized arguments: ") + arg,
                            QStringLiteral("No such option: ") + arg);
        else
            positional << arg;
        // The first bad argument ends the run with its exit code.
        if (rc)
            return *rc;
    }
    const QString pairName = QStringLiteral("argument <address> <filename>");
    if (positional.isEmpty())
        return usageError(s, s.Command, QStringLiteral("the following arguments are required: <address> <filename>"),
                          QStringLiteral("Missing argument '<address> <filename>...'."));
    // An odd count means a trailing address with no file.
    if (positional.size() % 2 != 0)
        return usageError(s, s.Command, pairName + QStringLiteral(": Must be pairs of an address and the binary filename to write there"),
                          QStringLiteral("Invalid value for '<address> <filename>...': Must be pairs of an address and the binary filename to write there."));
    QList<WriteItem> items;
    for (int i = 0; i < positional.size(); i += 2) {
        const std::optional<qint64> address = autoInt(positional[i]);
        if (!address || *address < 0)
            return usageError(s, s.Command, pairName + QStringLiteral(": Address \"%1\" must be a number").arg(positional[i]),
                              QStringLiteral("Invalid value for '<address> <filename>...': Address \"%1\" must be a number.").arg(positional[i]));
        // Each file is read whole now; any file that cannot be opened is reported with the "No
        // such file" message.
        QFile file(positional[i + 1]);
        if (!file.open(QIODevice::ReadOnly))
            return usageError(s, s.Command,
                              pairName + QStringLiteral(": [Errno 2] No such file or directory: '%1'").arg(positional[i + 1]),
                              QStringLiteral("Invalid value for '<address> <filename>...': [Errno 2] No such file or directory: '%1'.").arg(positional[i + 1]));
        items.append({*address, positional[i + 1], file.readAll()});
    }
    // The flasher sorts the pairs by address and refuses files that share a sector.
    std::stable_sort(items.begin(), items.end(), [](const WriteItem& x, const WriteItem& y) { return x.Address < y.Address; });
    // Sorting is stable, so of two files at the same address the later one on the command line is
    // reported as the overlap.
    qint64 previousEnd = 0;
    for (const WriteItem& item : items) {
        const qint64 sectorStart = item.Address / kSector * kSector;
        if (sectorStart < previousEnd) {
            const QString message = QStringLiteral("Detected overlap at address: 0x%1 for file: %2").arg(item.Address, 0, 16).arg(item.Name);
            return usageError(s, s.Command, pairName + QStringLiteral(": ") + message,
                              QStringLiteral("Invalid value for '<address> <filename>...': %1.").arg(message));
        }
        // A file at 0x0 with 5000 bytes gives 8191: a file at 0x2000 (sector 8192) is accepted,
        // one at 0x1000 (sector 4096) overlaps.
        previousEnd = alignUp(item.Address + item.Data.size(), kSector) - 1;
    }

    printVersion(s, s.CommandAsGiven.contains(u'_') ? s.CommandAsGiven : QString());
    if (const int rc = openPort(s); rc != 0)
        return rc;
    if (const int rc = connectChip(s); rc != 0)
        return rc;
    Console& o = s.Out;
    o.line(QStringLiteral("Configuring flash size..."));
    // The smaller of the chosen size and the real 4 MB; "keep" and "detect" give 4 MB. With -fs
    // 1MB a 0x20000-byte file at 0xF0000 ends at 0x110000 and is refused.
    const qint64 sizeLimit = qMin(flashSizeBytes(f.Size), EspStandin::kFlashSize);
    for (const WriteItem& item : items) {
        if (item.Address + item.Data.size() > sizeLimit) {
            // 5.x quotes the name and shows the offset in hex; 4.x prints both bare, the offset in
            // decimal.
            const QString name = o.V5 ? u'\'' + item.Name + u'\'' : item.Name;
            const QString offset = o.V5 ? hex8(item.Address) : QString::number(item.Address);
            return fatal(s, QStringLiteral("File %1 (length %2) at offset %3 will not fit in %4 bytes of flash. %5")
                                .arg(name)
                                .arg(item.Data.size())
                                .arg(offset)
                                .arg(sizeLimit)
                                .arg(o.V5 ? QStringLiteral("Change the flash_size argument or flashing address.")
                                          : QStringLiteral("Change the --flash_size argument, or flashing address.")));
        }
    }
    // The end is the last byte of the last sector covered: 5000 bytes at 0x1000 give 0x00001000 to
    // 0x00002fff.
    auto erasedLine = [&](const WriteItem& item) {
        o.line(QStringLiteral("Flash will be erased from %1 to %2...")
                   .arg(hex8(item.Address), hex8(alignUp(item.Address + item.Data.size(), kSector) - 1)));
    };
    // 4.x lists every erase range before writing; 5.x prints each one inside the loop, just before
    // its file.
    if (!o.V5) {
        for (const WriteItem& item : items)
            erasedLine(item);
    }

    // Progress lines of the whole run, to know where a failure mode strikes.
    int progressDone = 0;
    int progressTotal = 0;
    bool compress = f.Compress;
    for (const WriteItem& item : items) {
        // qCompress puts a 4-byte length before the zlib data, so 4 is subtracted to get the bytes
        // sent.
        const qint64 sent = compress ? qCompress(item.Data, 9).size() - 4 : item.Data.size();
        // Each file has at least one step, and 5.x has one more line per file: its final 100% bar.
        progressTotal += int(qMax<qint64>(1, alignUp(sent, kWriteBlock) / kWriteBlock)) + (o.V5 ? 1 : 0);
    }
    // Failures strike halfway through the run's progress lines.
    const int failAt = s.PortFault == Fault::SerialFail || s.PortFault == Fault::Stall ? qMax(1, (progressTotal + 1) / 2) : -1;

    // Called right after the progress line numbered failAt, which is half the total rounded up (5
    // lines give 3). A serial failure exits with 1; a stall exits with 2.
    auto strike = [&]() -> int {
        if (s.PortFault == Fault::SerialFail)
            return serialException(s, true);
        if (o.V5) {
            o.line();
            o.line(QStringLiteral("Hard resetting via RTS pin..."));
            return fatal(s, QStringLiteral("No more data to read from the serial port. This can have many causes, ")
                                + QStringLiteral("for troubleshooting steps visit: https://docs.espressif.com/projects/esptool/en/latest/troubleshooting.html"));
        }
        // on a terminal the traceback starts right after the progress text, on the same line
        o.line(QStringLiteral("Traceback (most recent call last):\n"
                              "  File \"/usr/lib/python3/dist-packages/esptool/__init__.py\", line 1314, in _main\n"
                              "    main()\n"
                              "  File \"/usr/lib/python3/dist-packages/esptool/__init__.py\", line 1036, in main\n"
                              "    operation_func(esp, args)\n"
                              "  File \"/usr/lib/python3/dist-packages/esptool/cmds.py\", line 646, in write_flash\n"
                              "    esp.flash_defl_block(block, seq, timeout=timeout)\n"
                              "  File \"/usr/lib/python3/dist-packages/esptool/loader.py\", line 1296, in flash_defl_block\n"
                              "    self.check_command(\n"
                              "StopIteration\n"));
        // The 4.x stall message is printed with line() on stdout, without the blank line that
        // fatal puts first.
        o.line(QStringLiteral("A fatal error occurred: The chip stopped responding."));
        return 2;
    };

    // 5.x may switch compression off for the remaining files, so the loop starts from the option
    // again.
    compress = f.Compress;
    for (int n = 0; n < items.size(); ++n) {
        WriteItem& item = items[n];
        // 5.x prints a heading per file only when several files are written.
        if (o.V5 && items.size() > 1) {
            o.line();
            o.line(QStringLiteral("Writing '%1' at %2...").arg(item.Name, hex8(item.Address)));
        }
        // The header is changed before compressing, so the sizes reported and the bytes written
        // both include the new settings.
        adjustImageHeader(s, item, f);
        if (o.V5)
            erasedLine(item);
        const qint64 raw = item.Data.size();
        qint64 packed = raw;
        if (compress) {
            packed = qCompress(item.Data, 9).size() - 4;
            // Only 5.x falls back to an uncompressed write; 4.x reports the compressed size even
            // when it is not smaller.
            if (o.V5 && packed >= raw) {
                o.line(QStringLiteral("Note: Cannot compress file '%1' more than the original size, will flash uncompressed. "
                                      "Compressed size %2 bytes >= uncompressed %3 bytes.")
                           .arg(item.Name)
                           .arg(packed)
                           .arg(raw));
                compress = false; // 5.x keeps it off for the files that follow
                packed = raw;
            } else if (o.V5) {
                o.stageLine(QStringLiteral("Compressed %1 bytes to %2...").arg(raw).arg(packed));
            } else {
                o.line(QStringLiteral("Compressed %1 bytes to %2...").arg(raw).arg(packed));
            }
        }
        // The timer covers the erase too; the erase runs from the sector start below the address
        // to the sector end above the file, so 0x100 bytes at 0x1100 clear 0x1000 to 0x2000.
        QElapsedTimer timer;
        timer.start();
        // flash_begin erases the sectors the file covers
        eraseRange(s, item.Address / kSector * kSector, alignUp(item.Address + raw, kSector));
        s.Flash.flush();

        // 40000 sent bytes make 49152 / 16384 = 3 steps; an empty file still gets one.
        const qint64 blocks = qMax<qint64>(1, alignUp(packed, kWriteBlock) / kWriteBlock);
        // Maps sent bytes to raw bytes in proportion: raw 100000 and packed 40000 give 16384 *
        // 100000 / 40000 = 40960 after the first step, never more than raw.
        auto rawBefore = [&](qint64 sentBytes) { return packed == 0 ? 0 : qMin(raw, sentBytes * raw / packed); };
        qint64 written = 0;
        // 4.x stops before seq == blocks and prints blocks lines; 5.x also prints that last step
        // as the 100% bar.
        for (qint64 seq = 0; seq <= blocks; ++seq) {
            const bool last = seq == blocks;
            if (last && !o.V5)
                break;
            const qint64 sentBefore = qMin(packed, seq * kWriteBlock);
            if (o.V5) {
                const double pct = packed == 0 ? 100.0 : 100.0 * double(sentBefore) / double(packed);
                progressBar5(s, QStringLiteral("Writing at %1 ").arg(hex8(item.Address + rawBefore(sentBefore))), pct,
                             QStringLiteral(" %1/%2 bytes...").arg(sentBefore).arg(packed));
            } else {
                const QString text = QStringLiteral("Writing at %1... (%2 %)")
                                         .arg(hex8(item.Address + rawBefore(sentBefore)))
                                         .arg(100 * (seq + 1) / blocks);
                // A terminal gets only a carriage return, so each progress text overwrites the
                // previous one.
                if (o.Tty) {
                    o.raw(u'\r' + text);
                    o.pause();
                } else {
                    o.line(text);
                }
            }
            // The count runs across all files; a fault strikes after printing its line but before
            // that step's data is written, so the flash keeps what earlier steps wrote.
            if (++progressDone == failAt)
                return strike();
            // Data is written in chunks that follow the progress; the extra 5.x step writes
            // nothing.
            if (!last) {
                const qint64 upTo = rawBefore(qMin(packed, (seq + 1) * kWriteBlock));
                writeAt(s, item.Address + written, item.Data.mid(written, upTo - written));
                written = upTo;
            }
        }
        // Writes whatever the steps left unwritten.
        if (written < raw)
            writeAt(s, item.Address + written, item.Data.mid(written));
        const double t = elapsedSeconds(timer);
        QString wrote;
        if (o.V5) {
            // 5.x wipes the stage (compression line and progress bars) before the result line.
            o.endStage();
            wrote = compress ? QStringLiteral("Wrote %1 bytes (%2 compressed) at %3 in %4 seconds (%5 kbit/s).")
                                   .arg(raw).arg(packed).arg(hex8(item.Address), seconds(t), kbits(raw, t))
                             : QStringLiteral("Wrote %1 bytes at %2 in %3 seconds (%4 kbit/s).")
                                   .arg(raw).arg(hex8(item.Address), seconds(t), kbits(raw, t));
            o.line(wrote);
            o.stageLine(QStringLiteral("Verifying written data..."));
            o.endStage();
        } else {
            wrote = compress ? QStringLiteral("Wrote %1 bytes (%2 compressed) at %3 in %4 seconds (effective %5 kbit/s)...")
                                   .arg(raw).arg(packed).arg(hex8(item.Address), seconds(t), kbits(raw, t))
                             : QStringLiteral("Wrote %1 bytes at %2 in %3 seconds (%4 kbit/s)...")
                                   .arg(raw).arg(hex8(item.Address), seconds(t), kbits(raw, t));
            // On a terminal the result overwrites the last progress text.
            o.line(o.Tty ? u'\r' + wrote : wrote);
        }
        // The verify faults touch only the last file in address order; earlier files verify
        // normally.
        const bool lastItem = n == items.size() - 1;
        // The file is written and reported, but its hash line is skipped.
        if (lastItem && s.PortFault == Fault::NoVerify)
            continue;
        if (lastItem && s.PortFault == Fault::HashFail) {
            // the chip kept something else than it was sent
            QByteArray kept = item.Data;
            // The first byte is inverted in the stored flash too, so a later read_flash returns
            // the changed data; an empty file has no byte to change and both sums print alike.
            if (!kept.isEmpty())
                kept[0] = char(~quint8(kept[0]));
            writeAt(s, item.Address, kept);
            const auto md5 = [](const QByteArray& b) { return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex()); };
            if (o.V5) {
                o.line(QStringLiteral("Input MD5: ") + md5(item.Data));
                o.line(QStringLiteral("Flash MD5: ") + md5(kept));
                o.line();
                o.line(QStringLiteral("Hard resetting via RTS pin..."));
            } else {
                o.line(QStringLiteral("File  md5: ") + md5(item.Data));
                o.line(QStringLiteral("Flash md5: ") + md5(kept));
                // 4.x also prints the sum of an all-0xFF block as long as the file.
                o.line(QStringLiteral("MD5 of 0xFF is ") + md5(QByteArray(item.Data.size(), char(0xFF))));
            }
            return fatal(s, QStringLiteral("MD5 of file does not match data in flash!"));
        }
        o.line(QStringLiteral("Hash of data verified."));
    }
    o.line();
    if (!o.V5)
        o.line(QStringLiteral("Leaving..."));
    return hardReset(s);
}

// Checks the three positional arguments, connects, refuses a range past the flash, reads the data
// at once, prints paced progress, then writes the output file.
int readFlash(Session& s)
{
    const QStringList& a = s.CommandArgs;
    QStringList positional;
    for (const QString& arg : a) {
        if (arg == u"--no-progress")
            continue;
        if (arg.startsWith(u'-') && arg.size() > 1 && !autoInt(arg))
            return usageError(s, s.Command, QStringLiteral("unrecognized arguments: ") + arg, QStringLiteral("No such option: ") + arg);
        positional << arg;
    }
    // The missing ones are named: with one argument given, 4.x reports "size, filename" and 5.x
    // reports "SIZE".
    if (positional.size() < 3) {
        static const QStringList names = {"address", "size", "filename"};
        return usageError(s, s.Command, QStringLiteral("the following arguments are required: ") + names.mid(positional.size()).join(QStringLiteral(", ")),
                          QStringLiteral("Missing argument '%1'.").arg(names[positional.size()].toUpper()));
    }
    if (positional.size() > 3)
        return usageError(s, s.Command, QStringLiteral("unrecognized arguments: ") + positional.mid(3).join(u' '),
                          QStringLiteral("Got unexpected extra argument (%1)").arg(positional[3]));
    const std::optional<qint64> address = autoInt(positional[0]);
    const std::optional<qint64> size = autoInt(positional[1]);
    if (!address || *address < 0)
        return usageError(s, s.Command, QStringLiteral("argument address: invalid arg_auto_int value: '%1'").arg(positional[0]),
                          QStringLiteral("Invalid value for 'ADDRESS': '%1' is not a valid integer.").arg(positional[0]));
    if (!size || *size < 0)
        return usageError(s, s.Command, QStringLiteral("argument size: invalid arg_auto_size value: '%1'").arg(positional[1]),
                          QStringLiteral("Invalid value for 'SIZE': '%1' is not a valid integer.").arg(positional[1]));
    const QString fileName = positional[2];

    printVersion(s, s.CommandAsGiven.contains(u'_') ? s.CommandAsGiven : QString());
    if (const int rc = openPort(s); rc != 0)
        return rc;
    if (const int rc = connectChip(s); rc != 0)
        return rc;
    Console& o = s.Out;
    o.line(QStringLiteral("Configuring flash size..."));
    // 0x3FF000 + 0x2000 = 0x401000 goes past the 4 MB flash and is refused.
    if (*address + *size > EspStandin::kFlashSize)
        return fatal(s, QStringLiteral("Specified size 0x%1 is greater than detected flash size 0x%2.")
                            .arg(*address + *size, 0, 16)
                            .arg(EspStandin::kFlashSize, 0, 16));

    QElapsedTimer timer;
    timer.start();
    s.Flash.seek(*address);
    // The data is read in one go; the progress that follows is output only.
    const QByteArray data = s.Flash.read(*size);
    // A serial failure strikes once a quarter of the size has been reported but at least one
    // block: a 4 MB read stops at 0x100000.
    const qint64 failAfter = s.PortFault == Fault::SerialFail ? qMax<qint64>(kReadBlock, *size / 4) : -1;
    int sincePause = 0;
    // Starts after the first block, or at the size when smaller; 0x2800 bytes report 0x1000,
    // 0x2000 and then 0x2800 clamped, then break. A zero size skips the loop.
    for (qint64 done = qMin(kReadBlock, *size); done <= *size && *size > 0; done += kReadBlock) {
        done = qMin(done, *size);
        // a pause every few blocks is enough to split the output (a 4 MB read has 1024 of them)
        const bool pause = ++sincePause >= (o.V5 ? 16 : 64);
        if (pause)
            sincePause = 0;
        if (o.V5) {
            progressBar5(s, QStringLiteral("Reading from %1 ").arg(hex8(*address + done)), 100.0 * double(done) / double(*size),
                         QStringLiteral(" %1/%2 bytes...").arg(done).arg(*size), pause);
        } else {
            const QString msg = QStringLiteral("%1 (%2 %)").arg(done).arg(100 * done / *size);
            // 4.x follows each text with as many backspaces as it has characters, so the next
            // overwrites it; only the last ends with a line break.
            o.raw(done == *size ? msg + u'\n' : msg + QString(msg.size(), u'\b'));
            if (pause)
                o.pause();
        }
        if (failAfter > 0 && done >= failAfter)
            return serialException(s, false);
        if (done == *size)
            break;
    }
    const double t = elapsedSeconds(timer);
    if (!o.V5)
        o.line(QStringLiteral("%1 (100 %)").arg(*size));

    QFile out(fileName);
    // Any failure to write the file is reported as a FileNotFoundError traceback on stderr, with
    // exit code 1, after the progress.
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size()) {
        s.Out.usage(QStringLiteral("Traceback (most recent call last):\n"
                                   "  File \"/usr/lib/python3/dist-packages/esptool/cmds.py\", line 1345, in read_flash\n"
                                   "    with open(args.filename, \"wb\") as f:\n"
                                   "FileNotFoundError: [Errno 2] No such file or directory: '%1'").arg(fileName));
        return 1;
    }
    out.close();
    if (o.V5) {
        o.endStage();
        o.line(QStringLiteral("Read %1 bytes from %2 in %3 seconds (%4 kbit/s) to '%5'.")
                   .arg(*size).arg(hex8(*address), seconds(t), kbits(*size, t), fileName));
        o.line();
    } else {
        o.line(QStringLiteral("Read %1 bytes at %2 in %3 seconds (%4 kbit/s)...")
                   .arg(*size).arg(hex8(*address), seconds(t), kbits(*size, t)));
    }
    return hardReset(s);
}

using Command = std::function<int(Session&)>;

// Only these four commands run; keys are the 4.x names, and parseGlobal turns 5.x hyphens into
// underscores before looking one up.
const std::map<QString, Command>& commands()
{
    static const std::map<QString, Command> table = {
        {QStringLiteral("flash_id"), flashId},
        {QStringLiteral("write_flash"), writeFlash},
        {QStringLiteral("read_flash"), readFlash},
        {QStringLiteral("erase_flash"), eraseFlash},
    };
    return table;
}

// The 4.x commands that exist; one missing from commands() gets a fatal error instead of an
// invalid-choice error.
const QStringList kKnownCommands4 = {"load_ram", "dump_mem", "read_mem", "write_mem", "write_flash", "run", "image_info",
                                     "make_image", "elf2image", "read_mac", "chip_id", "flash_id", "read_flash_status",
                                     "write_flash_status", "read_flash", "verify_flash", "erase_flash", "erase_region",
                                     "read_flash_sfdp", "merge_bin", "get_security_info", "version"};

// Each run is logged before parsing, even one that then fails; the exclusive lock keeps lines from
// runs at the same time whole. Without the variable nothing is logged.
void logRun(const Session& s)
{
    const QString path = QString::fromLocal8Bit(qgetenv(EspStandin::kLogVar));
    if (path.isEmpty())
        return;
    QFile log(path);
    if (!log.open(QIODevice::Append))
        return;
    ::flock(log.handle(), LOCK_EX);
    log.write(QJsonDocument(QJsonArray::fromStringList(s.Args)).toJson(QJsonDocument::Compact) + '\n');
    log.flush();
    ::flock(log.handle(), LOCK_UN);
}

// Global options up to the command, the way argparse (4.x) or click (5.x) reads them.
int parseGlobal(Session& s)
{
    // Returns -1 when a known command was found and the session is ready, otherwise the exit code
    // of a run that ends here.
    const QStringList& a = s.Args;
    const bool v5 = s.Out.V5;
    // "-5" reads as a number and so is not an option.
    auto looksLikeOption = [](const QString& v) { return v.size() > 1 && v.startsWith(u'-') && !autoInt(v); };
    int i = 0;
    for (; i < a.size(); ++i) {
        QString arg = a[i];
        QString inlineValue;
        bool hasInline = false;
        // "--port=a=b" splits at the first '=' into "--port" and "a=b".
        if (arg.startsWith(QStringLiteral("--")) && arg.contains(u'=')) {
            inlineValue = arg.section(u'=', 1);
            arg = arg.section(u'=', 0, 0);
            hasInline = true;
        } else if (arg.size() > 2 && (arg.startsWith(QStringLiteral("-p")) || arg.startsWith(QStringLiteral("-b"))
                                      || arg.startsWith(QStringLiteral("-c")))
                   && !arg.startsWith(QStringLiteral("--"))) {
            // "-b115200" becomes "-b" with "115200".
            inlineValue = arg.mid(2);
            arg = arg.left(2);
            hasInline = true;
        }
        const bool takesValue = arg == u"--port" || arg == u"-p" || arg == u"--baud" || arg == u"-b" || arg == u"--chip"
                                || arg == u"-c" || arg == u"--before" || arg == u"--after" || arg == u"--connect-attempts"
                                || arg == u"--port-filter";
        if (takesValue) {
            const QString name = arg == u"-p" || arg == u"--port"   ? QStringLiteral("--port/-p")
                                 : arg == u"-b" || arg == u"--baud" ? QStringLiteral("--baud/-b")
                                 : arg == u"-c" || arg == u"--chip" ? QStringLiteral("--chip/-c")
                                                                     : arg;
            QString value;
            if (hasInline) {
                value = inlineValue;
            } else if (i + 1 >= a.size() || (!v5 && looksLikeOption(a[i + 1]))) {
                return usageError(s, QString(), QStringLiteral("argument %1: expected one argument").arg(name),
                                  QStringLiteral("Option '%1' requires an argument.").arg(a[i]));
            } else {
                value = a[++i];
            }
            if (name == u"--port/-p") {
                s.Port = value;
                s.PortGiven = true;
            } else if (name == u"--baud/-b") {
                const std::optional<qint64> baud = autoInt(value);
                // Zero, negative, empty or non-numeric rates fail: 5.x with its traceback (exit
                // 1), 4.x with a usage error (exit 2).
                if (!baud || *baud <= 0) {
                    if (v5) {
                        printDeprecatedName(s); // nothing else comes before the traceback
                        return baudTraceback5(s, value);
                    }
                    // The 5.x message is empty here because 5.x returned above.
                    return usageError(s, QString(), QStringLiteral("argument --baud/-b: invalid arg_auto_int value: '%1'").arg(value), QString());
                }
                s.Baud = *baud;
            } else if (name == u"--chip/-c") {
                if (!kChips.contains(value))
                    return usageError(s, QString(),
                                      QStringLiteral("argument --chip/-c: invalid choice: '%1' (choose from %2)").arg(value, quotedChoices(kChips)),
                                      QStringLiteral("Invalid value for '--chip' / '-c': '%1' is not one of %2.").arg(value, quotedChoices(kChips)));
                s.Chip = value;
            }
            // Values of --before, --after, --connect-attempts and --port-filter are taken and
            // ignored.
            continue;
        }
        if (arg == u"--no-stub" || arg == u"--trace")
            continue;
        if (looksLikeOption(arg))
            return usageError(s, QString(), QStringLiteral("unrecognized arguments: ") + arg, QStringLiteral("No such option: ") + arg);
        // The first word that is not an option is the command.
        break;
    }
    // With no command, 4.x prints the main usage on stdout and exits with 1; 5.x shows a box and
    // exits with 2.
    if (i >= a.size()) {
        if (v5)
            return usageBox5(s, QString(), QStringLiteral("Missing command."));
        s.Out.raw(QString::fromLatin1(kMainUsage4) + u'\n');
        return 1;
    }
    const QString given = a[i];
    QString command = given;
    // 5.x accepts both spellings by turning hyphens into underscores; 4.x accepts only
    // underscores.
    if (v5)
        command.replace(u'-', u'_');
    if (!commands().count(command)) {
        // Known 4.x commands outside the table get a fatal error (exit 2) rather than a usage
        // error.
        if (!v5 && kKnownCommands4.contains(command))
            return fatal(s, QStringLiteral("The stand-in does not answer %1.").arg(command));
        return usageError(s, QString(),
                          QStringLiteral("argument operation: invalid choice: '%1' (choose from %2)").arg(given, quotedChoices(kKnownCommands4)),
                          QStringLiteral("No such command '%1'.").arg(given));
    }
    s.Command = command;
    s.CommandAsGiven = given;
    s.CommandArgs = a.mid(i + 1);
    // The default port is set before faultOf, so fault words in it apply as well.
    if (!s.PortGiven)
        s.Port = EspStandin::defaultPort();
    s.PortFault = faultOf(s.Port);
    return -1;
}

} // namespace

// Logs the arguments, parses global options and dispatches; at() always finds the command because
// parseGlobal returns -1 only after finding it.
int main(int argc, char** argv)
{
    Session s;
    s.ProgramName = QString::fromLocal8Bit(argv[0]);
    for (int i = 1; i < argc; ++i)
        s.Args << QString::fromLocal8Bit(argv[i]);
    logRun(s);
    if (const int rc = parseGlobal(s); rc >= 0)
        return rc;
    return commands().at(s.Command)(s);
}
