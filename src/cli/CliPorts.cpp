// ports: the serial ports as the window's adapter detector sees them.
#include "CliCommands.h"

#include "ConsoleColors.h"
#include "DvUsbDetector.h"

#include <QJsonArray>
#include <QJsonObject>

// Lists the ports the detector reports, building one JSON object per port. A person gets a line
// per port as the loop goes; --json gets only the single result event that carries the array.
TCliExit CliPorts(TCliSession& s, const TCliCommand& cmd, const QStringList& args)
{
    QCommandLineParser p;
    if (auto done = s.Parse(p, cmd, args))
        return *done;
    if (!p.positionalArguments().isEmpty())
        return s.UsageError(QStringLiteral("ports takes no arguments"));
    TDvUsbDetector detector;
    // Refills DvComInfo from scratch, so the loop sees only the ports present now.
    detector.GetAvailableComPortsEx();
    QJsonArray ports;
    for (const TDvComInfo& c : detector.DvComInfo) {
        QJsonObject o;
        o.insert(QStringLiteral("port"), c.sPort);
        o.insert(QStringLiteral("type"), c.PortType);
        o.insert(QStringLiteral("chip"), c.Chip);
        // "VID_0403" -> "0403"
        o.insert(QStringLiteral("vid"), QString(c.VID).remove(QStringLiteral("VID_")));
        o.insert(QStringLiteral("pid"), QString(c.PID).remove(QStringLiteral("PID_")));
        o.insert(QStringLiteral("serial"), c.Serial);
        o.insert(QStringLiteral("manufacturer"), c.Manufacturer);
        ports.append(o);
        if (!s.Out.Json()) {
            // The name is padded to 14 columns so the types line up; chip, USB ids and serial are
            // added only when known, e.g. "  USB 0403:6001".
            QString line = c.sPort.leftJustified(14) + QLatin1Char(' ') + c.PortType;
            if (!c.Chip.isEmpty())
                line += QStringLiteral("  chip ") + c.Chip;
            if (!c.VID.isEmpty())
                line += QStringLiteral("  USB ") + o.value(QStringLiteral("vid")).toString() + QLatin1Char(':')
                        + o.value(QStringLiteral("pid")).toString();
            if (!c.Serial.isEmpty())
                line += QStringLiteral("  serial ") + c.Serial;
            s.Out.Line(line, ConsoleColor::White);
        }
    }
    // An empty list is still Ok: JSON gets an empty "ports" array, and a person gets a grey note.
    if (s.Out.Json())
        s.Out.Result(TCliExit::Ok, {{QStringLiteral("ports"), ports}});
    else if (ports.isEmpty())
        s.Out.Line(QStringLiteral("No serial ports."), ConsoleColor::Silver);
    return TCliExit::Ok;
}
