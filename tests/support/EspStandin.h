#pragma once
// The virtual ESP8266EX behind the esptool.py stand-in (tests/support/programs/esptool-standin):
// where its flash lives, the MAC it reports for a port, and how a test chooses its behaviour.
// The stand-in program and the tests share this file, so both always agree.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace EspStandin {

// 4 MB of flash per port.
inline constexpr qint64 kFlashSize = 0x400000;

// Environment read by the stand-in.
inline constexpr char kStateDirVar[] = "VELMO_ESPSIM_DIR";   // folder of the flash files
inline constexpr char kVersionVar[] = "VELMO_ESPSIM_VERSION"; // "5": print as esptool 5.x
inline constexpr char kSmartVar[] = "VELMO_ESPSIM_SMART";     // "1": 5.x on a terminal (colours)
inline constexpr char kTtyVar[] = "VELMO_ESPSIM_TTY";         // "1": 4.x progress as on a terminal
inline constexpr char kDelayVar[] = "VELMO_ESPSIM_DELAY_MS";  // pause after each line (default 3)
inline constexpr char kLogVar[] = "VELMO_ESPSIM_LOG";         // records every run's arguments

// Words in a port name that make the stand-in fail (letter case ignored).
inline constexpr char kPortMissing[] = "missing";
inline constexpr char kPortBusy[] = "busy";
inline constexpr char kPortDenied[] = "denied";
inline constexpr char kNoChip[] = "nochip";
inline constexpr char kSerialFail[] = "serialfail";
inline constexpr char kStall[] = "stall";
inline constexpr char kHashFail[] = "hashfail";
inline constexpr char kNoVerify[] = "noverify";

// The port used when the command line names none.
QString defaultPort();
// The folder holding the flash files: $VELMO_ESPSIM_DIR, else "velmo-espsim" in the temporary folder.
QString stateDir();
// The file holding the flash of one port.
QString flashFilePath(const QString& port);
// The six bytes of the port's MAC address (fixed maker prefix 5c:cf:7f, the rest from the name).
QByteArray mac(const QString& port);
// The MAC as the flasher prints it: "5c:cf:7f:0a:1b:2c".
QString macText(const QString& port);
// A fresh chip's flash: a pattern that depends on the port (no erased areas), so that writes and
// erases are visible.
QByteArray factoryFlash(const QString& port);
// The whole flash of a port as it is now (the factory content when the port was never used).
QByteArray flashContents(const QString& port);
// Replaces the flash of a port (exactly kFlashSize bytes).
bool setFlashContents(const QString& port, const QByteArray& data);
// The argument lists of the runs recorded in the log file named by VELMO_ESPSIM_LOG, in order.
QList<QStringList> loggedRuns(const QString& logFile);

}
