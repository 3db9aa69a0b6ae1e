/*
 * Canned esptool output that the flasher parser tests feed in place of a live process, kept as
 * QString constants and small builder functions. The transcripts cover whole flash_id, write and
 * read sessions, and failure endings such as stalls, lost adapters, MD5 mismatches, missing ports
 * and argument errors. Each comes in piped form and, where it differs, in terminal form with
 * carriage returns, backspaces or ANSI escape sequences. Write and read transcripts share a common
 * head string and append their own tail, and some progress output is generated by bar5 and
 * readProgress4 rather than written out. Strings use LF line ends, and crlf converts any of them
 * to CR LF.
 */
#pragma once
// Flasher output as esptool 4.x and 5.x print it (ESP8266EX, 4 MB), for the parser tests.
#include <QString>

namespace Transcripts {

// Closing line of several pySerial and connection failures; it carries no line feed, so each
// transcript that uses it appends "\n" itself.
inline const QString kTroubleshooting =
    QStringLiteral("For troubleshooting steps visit: https://docs.espressif.com/projects/esptool/en/latest/troubleshooting.html");

// 4.12 flash_id, COM3, piped (LF line ends; crlf() turns them into CR LF).
inline QString flashId4(const QString& port = QStringLiteral("COM3"))
{
    // The only placeholder is %1 in the serial port line, filled by the arg call below, so one
    // transcript serves COM3, /dev/ttyUSB0 or any other port a test passes.
    return QStringLiteral("esptool.py v4.12.0\n"
                          "Serial port %1\n"
                          "Connecting....\n"
                          "Detecting chip type... ESP8266\n"
                          "Chip is ESP8266EX\n"
                          "Features: WiFi\n"
                          "Crystal is 26MHz\n"
                          "MAC: 5c:cf:7f:12:34:56\n"
                          "Uploading stub...\n"
                          "Running stub...\n"
                          "Stub running...\n"
                          "Changing baud rate to 460800\n"
                          "Changed.\n"
                          "Manufacturer: ef\n"
                          "Device: 4016\n"
                          "Detected flash size: 4MB\n"
                          "Hard resetting via RTS pin...\n")
        .arg(port);
}

// 4.x flash_id with the optional lines: a configuration file, a port pyserial does not list, the
// crystal warning, a stub that already runs, an ESP8285.
inline const QString kFlashId4Variants = QStringLiteral(
    "esptool.py v4.12.0\n"
    "Loaded custom configuration from /home/chris/esptool.cfg\n"
    "Serial port /dev/ttyUSB0\n"
    "Connecting...\n"
    "Failed to get PID of a device on /dev/ttyUSB0, using standard reset sequence.\n"
    ".\n"
    "Detecting chip type... ESP8266\n"
    "Chip is ESP8285N08\n"
    "Features: WiFi, Embedded Flash\n"
    "WARNING: Detected crystal freq 41.01MHz is quite different to normalized freq 40MHz. Unsupported crystal in use?\n"
    "Crystal is 40MHz\n"
    "MAC: a4:e5:7c:0a:1b:2c\n"
    "Stub is already running. No upload is necessary.\n"
    "Manufacturer: c8\n"
    "Device: 4014\n"
    "Detected flash size: 1MB\n"
    "Hard resetting via RTS pin...\n");

// 5.3 flash_id without a terminal (no colours, stage lines kept).
inline const QString kFlashId5 = QStringLiteral(
    "Warning: DEPRECATED: 'esptool.py' is deprecated. Please use 'esptool' instead. The '.py' suffix will be removed in a future major release.\n"
    "Warning: Deprecated: Command 'flash_id' is deprecated. Use 'flash-id' instead.\n"
    "esptool v5.3.1\n"
    "Serial port /dev/ttyUSB0:\n"
    "Connecting....\n"
    "Detecting chip type... ESP8266\n"
    "Connected to ESP8266 on /dev/ttyUSB0:\n"
    "Chip type:          ESP8266EX\n"
    "Features:           Wi-Fi, 160MHz\n"
    "Warning: Detected crystal freq 20.39 MHz is quite different to normalized freq 26 MHz. Unsupported crystal in use?\n"
    "Crystal frequency:  26MHz\n"
    "MAC:                5c:cf:7f:12:34:56\n"
    "\n"
    "Uploading stub flasher...\n"
    "Running stub flasher...\n"
    "Stub flasher running.\n"
    "Changing baud rate to 460800...\n"
    "Changed.\n"
    "\n"
    "Flash Memory Information:\n"
    "=========================\n"
    "Manufacturer: ef\n"
    "Device: 4016\n"
    "Detected flash size: 4MB\n"
    "\n"
    "Hard resetting via RTS pin...\n");

// 5.3 flash_id with a terminal type set: colours, and finished stages wiped from the screen.
inline const QString kFlashId5Terminal = QStringLiteral(
    "\x1b[0;33mWarning: DEPRECATED: 'esptool.py' is deprecated. Please use 'esptool' instead. The '.py' suffix will be removed in a future major release.\x1b[0m\n"
    "esptool v5.3.1\n"
    "Serial port /dev/ttyUSB0:\n"
    "Connecting....\n"
    "Detecting chip type... ESP8266\n"
    "\x1b[1A\x1b[2K\x1b[1A\x1b[2K\x1b[1A\x1b[2K"
    "Connected to ESP8266 on /dev/ttyUSB0:\n"
    "\x1b[1;36mChip type:          \x1b[0mESP8266EX\n"
    "Features:           Wi-Fi, 160MHz\n"
    "Crystal frequency:  26MHz\n"
    "MAC:                5c:cf:7f:12:34:56\n"
    "\n"
    "Uploading stub flasher...\n"
    "Running stub flasher...\n"
    "\x1b[1A\x1b[2K\x1b[1A\x1b[2KStub flasher running.\n"
    "\n"
    "Flash Memory Information:\n"
    "=========================\n"
    "Manufacturer: ef\n"
    "Device: 4016\n"
    "Detected flash size: 4MB\n"
    "\n"
    "Hard resetting via RTS pin...\n");

// 4.12 write_flash, piped: one progress line per block, each with a line feed.
inline const QString kWrite4Head = QStringLiteral(
    "esptool.py v4.12.0\n"
    "Serial port COM3\n"
    "Connecting....\n"
    "Chip is ESP8266EX\n"
    "Features: WiFi\n"
    "Crystal is 26MHz\n"
    "MAC: 5c:cf:7f:12:34:56\n"
    "Uploading stub...\n"
    "Running stub...\n"
    "Stub running...\n"
    "Changing baud rate to 460800\n"
    "Changed.\n"
    "Configuring flash size...\n"
    "Flash will be erased from 0x00000000 to 0x00000fff...\n"
    "Flash will be erased from 0x00001000 to 0x0007afff...\n"
    "Flash params set to 0x0260\n"
    "Compressed 4080 bytes to 2936...\n");

// Built from kWrite4Head, which is defined above it in this header; inline variables defined in
// that order in every including translation unit are initialized in that order, so the head exists
// before this concatenation runs. The tail writes two regions: 4080 bytes at 0x0 in one progress
// line and 499636 bytes at 0x1000 in three, each followed by its Wrote and Hash lines.
inline const QString kWrite4 = kWrite4Head + QStringLiteral(
    "Writing at 0x00000000... (100 %)\n"
    "Wrote 4080 bytes (2936 compressed) at 0x00000000 in 0.1 seconds (effective 326.4 kbit/s)...\n"
    "Hash of data verified.\n"
    "Compressed 499636 bytes to 360211...\n"
    "Writing at 0x00001000... (4 %)\n"
    "Writing at 0x0000b9f3... (9 %)\n"
    "Writing at 0x00079e21... (100 %)\n"
    "Wrote 499636 bytes (360211 compressed) at 0x00001000 in 8.2 seconds (effective 487.5 kbit/s)...\n"
    "Hash of data verified.\n"
    "\n"
    "Leaving...\n"
    "Hard resetting via RTS pin...\n");

// The same on a terminal: each progress figure overwrites the last one (CR, no line feed).
inline const QString kWrite4Terminal = kWrite4Head + QStringLiteral(
    "\rWriting at 0x00000000... (100 %)"
    "\rWrote 4080 bytes (2936 compressed) at 0x00000000 in 0.1 seconds (effective 326.4 kbit/s)...\n"
    "Hash of data verified.\n"
    "Compressed 499636 bytes to 360211...\n"
    "\rWriting at 0x00001000... (4 %)"
    "\rWriting at 0x0000b9f3... (9 %)"
    "\rWriting at 0x00079e21... (100 %)"
    "\rWrote 499636 bytes (360211 compressed) at 0x00001000 in 8.2 seconds (effective 487.5 kbit/s)...\n"
    "Hash of data verified.\n"
    "\n"
    "Leaving...\n"
    "Hard resetting via RTS pin...\n");

// A write that stops answering at 40 % on a terminal: the traceback begins on the progress line.
inline const QString kWrite4Stall = kWrite4Head + QStringLiteral(
    "\rWriting at 0x00000000... (100 %)"
    "\rWrote 4080 bytes (2936 compressed) at 0x00000000 in 0.1 seconds (effective 326.4 kbit/s)...\n"
    "Hash of data verified.\n"
    "Compressed 499636 bytes to 360211...\n"
    "\rWriting at 0x00001000... (4 %)"
    "\rWriting at 0x0025e8e9... (40 %)Traceback (most recent call last):\n"
    "  File \"esptool/__init__.py\", line 1314, in _main\n"
    "    main()\n"
    "  File \"esptool/loader.py\", line 1296, in flash_defl_block\n"
    "    self.check_command(\n"
    "StopIteration\n"
    "\n"
    "A fatal error occurred: The chip stopped responding.\n");

// A write whose adapter goes away after 9 %.
inline const QString kWrite4SerialException = kWrite4Head + QStringLiteral(
    "Writing at 0x00001000... (4 %)\n"
    "Writing at 0x0000b9f3... (9 %)\n"
    "\n"
    "Lost connection, retrying...\n"
    "Waiting for the chip to reconnect..........\n"
    "\n"
    "A serial exception error occurred: write failed: [Errno 5] Input/output error\n"
    "Note: This error originates from pySerial. It is likely not a problem with esptool, but with the hardware connection or drivers.\n")
    + kTroubleshooting + QStringLiteral("\n");

// 4.12 write_flash whose second region reads back different from the file.
inline const QString kWrite4Mismatch = kWrite4Head + QStringLiteral(
    "Writing at 0x00000000... (100 %)\n"
    "Wrote 4080 bytes (2936 compressed) at 0x00000000 in 0.1 seconds (effective 326.4 kbit/s)...\n"
    "Hash of data verified.\n"
    "Compressed 128 bytes to 64...\n"
    "Writing at 0x003fc000... (100 %)\n"
    "Wrote 128 bytes (64 compressed) at 0x003fc000 in 0.0 seconds (effective 80.1 kbit/s)...\n"
    "File  md5: 0e0b3ea9a1d7ad4d9c5bc8b0b4b7e1b1\n"
    "Flash md5: 7d2a2bd3c4fc0a0c4d6c5a1e9fb4e0d2\n"
    "MD5 of 0xFF is 4f2d3c8a7b1e0d9c6b5a4f3e2d1c0b9a\n"
    "\n"
    "A fatal error occurred: MD5 of file does not match data in flash!\n");

// 5.3 write-flash of two files, the second one written without compression, and both verified.
inline const QString kWrite5Verified = QStringLiteral(
    "esptool v5.3.1\n"
    "Serial port COM3:\n"
    "Connecting....\n"
    "\n"
    "Configuring flash size...\n"
    "\n"
    "Writing 'boot_v1.7.bin' at 0x00000000...\n"
    "Flash will be erased from 0x00000000 to 0x00000fff...\n"
    "Compressed 4080 bytes to 2936...\n"
    "Wrote 4080 bytes (2936 compressed) at 0x00000000 in 0.1 seconds (326.4 kbit/s).\n"
    "Verifying written data...\n"
    "Hash of data verified.\n"
    "\n"
    "Writing 'esp_init_data_default_v08.bin' at 0x003fc000...\n"
    "Flash will be erased from 0x003fc000 to 0x003fcfff...\n"
    "Note: Cannot compress file 'esp_init_data_default_v08.bin' more than the original size, will flash uncompressed. "
    "Compressed size 130 bytes >= uncompressed 128 bytes.\n"
    "Wrote 128 bytes at 0x003fc000 in 0.0 seconds (41.0 kbit/s).\n"
    "Verifying written data...\n"
    "Hash of data verified.\n"
    "\n"
    "Hard resetting via RTS pin...\n");

// 5.3 write-flash whose region reads back different: the sums, the reset, the error on stderr.
inline const QString kWrite5Mismatch = QStringLiteral(
    "esptool v5.3.1\n"
    "Serial port COM3:\n"
    "Writing 'user1.bin' at 0x00001000...\n"
    "Wrote 499636 bytes (360211 compressed) at 0x00001000 in 8.2 seconds (487.5 kbit/s).\n"
    "Verifying written data...\n"
    "Input MD5: 0e0b3ea9a1d7ad4d9c5bc8b0b4b7e1b1\n"
    "Flash MD5: 7d2a2bd3c4fc0a0c4d6c5a1e9fb4e0d2\n"
    "\n"
    "Hard resetting via RTS pin...\n"
    "\n"
    "A fatal error occurred: MD5 of file does not match data in flash!\n");

// 5.3 write-flash progress bars (no terminal: every redraw ends with a line feed).
inline QString bar5(const QString& what, const QString& address, const QString& bar, const QString& percent,
                    const QString& counts)
{
    // The multi-argument arg fills %1 to %5 in one pass, so no substituted value is scanned again
    // for placeholders, and the literal % after %4 is followed by a space and left alone. The
    // percentage is right-justified to five characters, so "0.0" becomes "  0.0" and "99.9"
    // becomes " 99.9". Each line starts with a CR and ends with an LF, as a redraw does when
    // output is piped.
    return QStringLiteral("\r%1 %2 [%3] %4% %5 bytes... \n").arg(what, address, bar, percent.rightJustified(5), counts);
}

// Ends at the 99.9 % redraw with no Wrote, Hash or reset line after it, so tests see a write still
// in progress. Every bar is 30 characters wide: 30 spaces at the start, 14 '=' plus '>' plus 15
// spaces at half way, and 29 '=' plus '>' near the end.
inline const QString kWrite5 = QStringLiteral(
    "esptool v5.3.1\n"
    "Serial port COM3:\n"
    "Connecting....\n"
    "Connected to ESP8266 on COM3:\n"
    "Chip type:          ESP8266EX\n"
    "Features:           Wi-Fi, 160MHz\n"
    "Crystal frequency:  26MHz\n"
    "MAC:                5c:cf:7f:12:34:56\n"
    "\n"
    "Stub flasher running.\n"
    "\n"
    "Configuring flash size...\n"
    "\n"
    "Writing 'user1.bin' at 0x00001000...\n"
    "Flash will be erased from 0x00001000 to 0x0007afff...\n"
    "Compressed 499636 bytes to 360211...\n")
    + bar5("Writing at", "0x00001000", QString(30, u' '), "0.0", "0/360211")
    + bar5("Writing at", "0x0003c8f2", "==============>" + QString(15, u' '), "50.0", "180105/360211")
    + bar5("Writing at", "0x0007a9f1", QString(29, u'=') + ">", "99.9", "359875/360211");

// 4.12 read_flash of `size` bytes: the figures rub themselves out with backspaces; the progress
// stops after `upTo` bytes.
inline QString readProgress4(qint64 size, qint64 upTo)
{
    // Emits one figure per 4096-byte step, starting at 4096 rather than zero, and returns an empty
    // string when upTo is below 4096.
    QString out;
    for (qint64 done = 4096; done <= upTo; done += 4096) {
        // The percentage uses integer division, so 4096 of 65536 reads "4096 (6 %)" rather than
        // 6.25.
        const QString msg = QStringLiteral("%1 (%2 %)").arg(done).arg(100 * done / size);
        // Each figure except the last is followed by as many backspaces as it has characters,
        // which wipes it before the next one is printed. Only the step where done equals size ends
        // in a line feed. If upTo stops short of size, or size is not a multiple of 4096, no step
        // matches and the text ends on backspaces.
        out += done == size ? msg + u'\n' : msg + QString(msg.size(), u'\b');
    }
    return out;
}

// Shared start of both read transcripts, ending just before the progress figures.
inline const QString kRead4Head = QStringLiteral(
    "esptool.py v4.12.0\n"
    "Serial port COM3\n"
    "Connecting....\n"
    "Detecting chip type... ESP8266\n"
    "Chip is ESP8266EX\n"
    "Features: WiFi\n"
    "Crystal is 26MHz\n"
    "MAC: 5c:cf:7f:12:34:56\n"
    "Uploading stub...\n"
    "Running stub...\n"
    "Stub running...\n"
    "Changing baud rate to 460800\n"
    "Changed.\n"
    "Configuring flash size...\n");

// A complete 64 KiB read: sixteen figures from "4096 (6 %)" to "65536 (100 %)", followed by the
// closing Read and reset lines.
inline QString read4()
{
    return kRead4Head + readProgress4(65536, 65536)
           + QStringLiteral("65536 (100 %)\n"
                            "Read 65536 bytes at 0x00000000 in 1.5 seconds (349.5 kbit/s)...\n"
                            "Hard resetting via RTS pin...\n");
}

// A read whose adapter goes away at 25 %.
inline QString read4SerialException()
{
    // Progress stops at 16384 of 65536, the fourth step at 25 %. That step still ends in
    // backspaces, so the error text opens with its own line feed to start on a fresh line.
    return kRead4Head + readProgress4(65536, 16384)
           + QStringLiteral("\nA serial exception error occurred: device reports readiness to read but returned no data "
                            "(device disconnected or multiple access on port?)\n"
                            "Note: This error originates from pySerial. It is likely not a problem with esptool, but with the "
                            "hardware connection or drivers.\n")
           + kTroubleshooting + QStringLiteral("\n");
}

// Nothing answers on the port.
inline const QString kNoChip4 = QStringLiteral(
    "esptool.py v4.12.0\n"
    "Serial port COM3\n"
    "Connecting......................................\n"
    "\n"
    "A fatal error occurred: Failed to connect to ESP8266: No serial data received.\n")
    + kTroubleshooting + QStringLiteral("\n");

// The port does not exist.
inline const QString kPortMissing4 = QStringLiteral(
    "esptool.py v4.12.0\n"
    "Serial port /dev/ttyUSB0\n"
    "\n"
    "A fatal error occurred: Could not open /dev/ttyUSB0, the port is busy or doesn't exist.\n"
    "([Errno 2] could not open port /dev/ttyUSB0: [Errno 2] No such file or directory: '/dev/ttyUSB0')\n"
    "\n"
    "Hint: Check if the port is correct and ESP connected\n"
    "\n");

// 4.x: an empty -b value (argparse, on stderr).
inline const QString kEmptyBaud4 = QStringLiteral(
    "usage: esptool [-h]\n"
    "               [--chip {auto,esp8266,esp32}]\n"
    "               [--port PORT] [--baud BAUD] [--port-filter PORT_FILTER]\n"
    "               {write_flash,flash_id,read_flash,erase_flash}\n"
    "               ...\n"
    "esptool: error: argument --baud/-b: invalid arg_auto_int value: ''\n");

// 5.x: the same mistake ends in an uncaught ValueError.
inline const QString kEmptyBaud5 = QStringLiteral(
    "Warning: DEPRECATED: 'esptool.py' is deprecated. Please use 'esptool' instead. The '.py' suffix will be removed in a future major release.\n"
    "Traceback (most recent call last):\n"
    "  File \"/usr/local/bin/esptool.py\", line 8, in <module>\n"
    "    sys.exit(_main())\n"
    "  File \"esptool/cli_util.py\", line 149, in convert\n"
    "    return int(value)\n"
    "           ^^^^^^^^^^\n"
    "ValueError: invalid literal for int() with base 10: ''\n");

// 5.x: a usage error in rich-click's box.
inline const QString kUsageBox5 = QStringLiteral(
    "Usage: esptool.py write-flash [OPTIONS] <address> <filename>...\n"
    " Try 'esptool.py write-flash -h' for help\n"
    "╭─ Error ──────────────────────────────────────────────────────────────────────╮\n"
    "│ Invalid value for '--flash-size' / '-fs': '4M' is not one of 'detect',       │\n"
    "│ 'keep', '256KB', '512KB', '1MB', '2MB', '2MB-c1', '4MB', '4MB-c1'.            │\n"
    "╰──────────────────────────────────────────────────────────────────────────────╯\n");

// Takes its argument by value and returns the altered copy, so the shared constants passed in stay
// unchanged.
inline QString crlf(QString text)
{
    // Every LF becomes CR LF, including an LF already preceded by a CR; lone CRs used for terminal
    // redraws are left as they are.
    return text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
}

}
