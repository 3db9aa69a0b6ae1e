#pragma once
// The machine's serial ports, as the port box lists them: device paths (what the flasher's
// --port takes), sorted as text without regard to letter case.
#include <QString>
#include <QStringList>

struct TPortListEntry {
    QString Text;    // "/dev/ttyUSB0", or with names "/dev/ttyUSB0 Virtual com port"
    int Number = 0;  // the port's number (the digits at the end of its name)
};

// The number at the end of a port's name (0 when it ends in no digits).
int PortNumber(const QString& portPath);
// The kind of a port from its device name: ttyS* "Serial com port", ttyUSB*/ttyACM* "Virtual com
// port", rfcomm* "Bluetooth com port"; anything else gives its own name.
QString PortKindText(const QString& portPath);
// Entries for the given device paths, sorted case-insensitively in the user's locale order (so
// "/dev/ttyUSB10" comes before "/dev/ttyUSB2"). With names the path is padded to seven
// characters (and always followed by at least one blank) and the kind text follows.
QList<TPortListEntry> PortListEntries(const QStringList& portPaths, bool withNames);
// The device paths of the serial ports present now.
QStringList PresentSerialPorts();
// PresentSerialPorts() as entries' texts.
QStringList GetAvailableComPorts(bool withNames);
